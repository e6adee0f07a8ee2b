// The dialog class library on dialogs of its own: layout in dialog units, routing through
// message maps, the dialog manager's keys in a modal loop and not in a drain, the paced drain,
// and the controls and shell calls that behave unlike their Qt counterparts. What a control
// shows is read from its Qt widget.
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/dialog_window.h"
#include "platform/dialogs/message_queue.h"
#include "platform/dialogs/shell.h"
#include "platform/dialogs/win_app.h"
#include "tests/platform/dialogs/window_test.h"

namespace {

using namespace window_test;

constexpr WORD IDD_TEST = 200;
constexpr WORD IDD_LIST_ONLY = 201;
constexpr WORD IDD_UNKNOWN_CLASS = 202;
constexpr int IDC_FIRST = 10;
constexpr int IDC_SECOND = 11;
constexpr int IDC_GO = 12;
constexpr int IDC_OTHER = 13;
constexpr int IDC_NO_TABSTOP = 14;
constexpr int IDC_LINK = 15;
constexpr int IDC_LIST = 16;
constexpr int IDC_BAR = 17;
constexpr DWORD child = WS_CHILD | WS_VISIBLE;

// Entry order is the tab order and also the order in which colour requests arrive. Positions and
// sizes are in dialog units. The IDC_NO_TABSTOP button lacks WS_TABSTOP and has no message map
// entry. In the link markup, item 0 carries an href while item 1 has only an id, so a click on
// item 1 notifies an empty address.
constexpr DialogControlTemplate testControls[] = {
    {child | WS_BORDER | WS_TABSTOP, 0, 7, 7, 100, 14, IDC_FIRST, u"Edit", u""},
    {child | WS_BORDER | WS_TABSTOP, 0, 7, 25, 100, 14, IDC_SECOND, u"Edit", u""},
    {child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 120, 7, 50, 14, IDC_GO, u"Button", u"Go"},
    {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 120, 25, 50, 14, IDC_OTHER, u"Button", u"Other"},
    {child, 0, 7, 45, 60, 8, IDC_STATIC, u"Static", u"&Label"},
    {child | BS_PUSHBUTTON, 0, 120, 45, 50, 14, IDC_NO_TABSTOP, u"Button", u"Skipped"},
    {child | WS_TABSTOP, 0, 7, 60, 160, 14, IDC_LINK, WC_LINK,
     u"Visit <a href=\"https://one.example/\">one</a> or <a id=\"second\">two</a>"},
};

// A report list and a progress bar for the control tests. These tests open a plain CDialog, so no
// message map of their own is involved.
constexpr DialogControlTemplate listOnlyControls[] = {
    {child | LVS_REPORT | WS_BORDER | WS_TABSTOP, 0, 7, 7, 100, 40, IDC_LIST, WC_LISTVIEWW, u""},
    {child | WS_BORDER, 0, 7, 50, 100, 10, IDC_BAR, PROGRESS_CLASSW, u""},
};

// A single control of a class that dialogs cannot have, so making this dialog fails and DoModal
// gives -1.
constexpr DialogControlTemplate unknownClassControls[] = {
    {child | WS_TABSTOP, 0, 7, 7, 100, 14, IDC_FIRST, u"ComboBox", u""},
};

// The title "Routing" is what FindWindow looks for in the initialisation test. The 8-point font is
// the one whose base units the layout test converts dialog units with.
constexpr DialogTemplate testDialog{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
                                    0,
                                    180,
                                    80,
                                    u"Routing",
                                    8,
                                    u"MS Shell Dlg",
                                    testControls};
constexpr DialogTemplate listOnlyDialog{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
                                        0,
                                        120,
                                        70,
                                        u"List",
                                        8,
                                        u"MS Shell Dlg",
                                        listOnlyControls};
constexpr DialogTemplate unknownClassDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SHELLFONT,
                                            0,
                                            120,
                                            30,
                                            u"Unknown",
                                            8,
                                            u"MS Shell Dlg",
                                            unknownClassControls};
// Templates are looked up by ID in this table. An ID that is not listed, such as 999, makes
// DoModal give -1.
constexpr DialogResource testDialogs[] = {
    {IDD_TEST, &testDialog}, {IDD_LIST_ONLY, &listOnlyDialog}, {IDD_UNKNOWN_CLASS, &unknownClassDialog}};
// Only the dialog table is filled; the other resource tables are empty. SetUp hands this module to
// AfxWinInit.
const ResourceModule testModule{testDialogs, {}, {}, {}, VersionResource{{1, 0, 0, 0}, {1, 0, 0, 0}, u"", u"", u""}};

// A dialog that records what its message map routes to it.
class RoutingDialog : public CDialog {
public:
    RoutingDialog() : CDialog(IDD_TEST) {}

    // The function-local statics are built on the first call and shared by every RoutingDialog.
    // The map is chained to CDialog's map, so a message with no entry here is looked up there
    // next, and an unhandled command reaches the application (see
    // UnhandledCommandsGoToTheApplication).
    static const MessageMap* GetThisMessageMap()
    {
        static constexpr MessageMapEntry entries[] = {
            MapCommand<&RoutingDialog::OnChangeFirst>(EN_CHANGE, IDC_FIRST),
            MapCommand<&RoutingDialog::OnChangeSecond>(EN_CHANGE, IDC_SECOND),
            MapCommand<&RoutingDialog::OnClickedGo>(BN_CLICKED, IDC_GO),
            MapCommand<&RoutingDialog::OnClickedOther>(BN_CLICKED, IDC_OTHER),
            MapNotify<&RoutingDialog::OnClickLink>(NM_CLICK, IDC_LINK),
            MapCtlColor<&RoutingDialog::OnCtlColor>(),
        };
        static const MessageMap map{CDialog::GetThisMessageMap(), entries};
        return &map;
    }
    // Dispatch goes through this virtual, so without the override only CDialog's map would be
    // searched and none of the handlers below would run.
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    QWidget* Control(int id) const { return GetDlgItem(id)->GetSafeHwnd(); }
    // The static_cast holds only for IDs whose template class is Edit, which the tests rely on
    // being shown as a QLineEdit.
    QLineEdit* Edit(int id) const { return static_cast<QLineEdit*>(Control(id)); }
    // The template ID of a control's window; IDC_STATIC for the static text, which has none.
    int IdOf(const QWidget* window) const
    {
        // A linear scan of the template. The label is skipped because IDC_STATIC is not a unique
        // ID that GetDlgItem could resolve, so any window not matched falls through to IDC_STATIC.
        for (const DialogControlTemplate& item : testControls) {
            if (item.id != IDC_STATIC && Control(item.id) == window) {
                return item.id;
            }
        }
        return IDC_STATIC;
    }

    // Handler calls in the order they arrive; tests compare the whole sequence, so both duplicates
    // and order matter.
    std::vector<std::string> calls;
    // Recorded in arrival order: the dialog's own request first, then each control in template
    // order.
    std::vector<std::pair<int, UINT>> colourRequests;  // control ID (0: the dialog), control type
    // Runs inside the Go click handler, so a test can act while a command handler is still on the
    // stack.
    std::function<void(RoutingDialog&)> whileGoRuns;
    // Runs after the base OnInitDialog has returned, so the controls already exist when the hook
    // uses them.
    std::function<void(RoutingDialog&)> onInit;

protected:
    BOOL OnInitDialog() override
    {
        // The base runs first so the hook sees an initialised dialog; its result is passed on
        // unchanged.
        const BOOL result = CDialog::OnInitDialog();
        if (onInit) {
            onInit(*this);
        }
        return result;
    }
    void OnCancel() override
    {
        // Recorded before the base call, which ends the dialog with IDCANCEL, as the Escape and
        // close tests expect.
        calls.push_back("OnCancel");
        CDialog::OnCancel();
    }

private:
    void OnChangeFirst() { calls.push_back("EN_CHANGE 10"); }
    void OnChangeSecond() { calls.push_back("EN_CHANGE 11"); }
    void OnClickedGo()
    {
        calls.push_back("BN_CLICKED 12");
        if (whileGoRuns) {
            whileGoRuns(*this);
        }
    }
    void OnClickedOther() { calls.push_back("BN_CLICKED 13"); }
    // The header arrives as the start of an NMLINK. iLink is the clicked item's index and szUrl
    // its address, which is empty for an item without an href. Setting *result to 0 marks the
    // notification as handled normally.
    void OnClickLink(NMHDR* header, LRESULT* result)
    {
        const auto* link = reinterpret_cast<const NMLINK*>(header);
        calls.push_back("NM_CLICK " + std::to_string(link->item.iLink) + " " +
                        QString::fromUtf16(link->item.szUrl).toStdString());
        *result = 0;
    }
    HBRUSH OnCtlColor(CDC*, CWnd* control, UINT type)
    {
        // Requests for the dialog itself are recorded with ID 0; a control's window is mapped back
        // to its template ID. Returning nullptr gives no brush of its own.
        colourRequests.emplace_back(control == this ? 0 : IdOf(control->GetSafeHwnd()), type);
        return nullptr;
    }
};

// Each test gets a new fixture, so every test starts with a fresh RoutingDialog and an empty call
// log.
class DialogLibraryTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Registers the test module so the IDD_ constants resolve to the templates above, then
        // registers the common control classes that the link, list and progress controls need.
        AfxWinInit(&testModule);
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
    }

    RoutingDialog dialog;
};

// MulDiv computes a*b/c, rounds to the nearest integer with halves away from zero, and gives -1
// when c is 0 or the result does not fit. For example, 306*7 = 2142 and 2142/4 = 535.5, which
// rounds to 536.
TEST(MulDivTest, RoundsToNearestWithHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {7, 7, 4, 12},           // 12.25
        {306, 7, 4, 536},        // 535.5 rounds up
        {133, 13, 8, 216},       // 216.125
        {1, 6, 4, 2},            // 1.5 rounds up
        {-1, 6, 4, -2},          // -1.5 rounds away from zero
        {5, 3, -2, -8},          // -7.5
        {5, 3, 0, -1},           // division by zero
        {0x7FFFFFFF, 4, 2, -1},  // does not fit
    };
    for (const Case& c : cases) {
        // On failure the operands are streamed, so the failing case can be identified.
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

// Horizontal dialog units are quarters of the base width and vertical ones are eighths of the base
// height. For example, with a base width of 6 pixels, the Go button's x of 120 lands at 120*6/4 =
// 180 pixels.
TEST_F(DialogLibraryTest, ControlsArePlacedInDialogUnitsOfTheDialogFont)
{
    RunModal(dialog, [this] {
        const QSize units = DialogBaseUnits(DialogFont(testDialog));
        // The lower bounds below matter: a zero base unit would make every expected rectangle
        // empty and let the comparisons pass without checking anything.
        const RECT unit{0, 0, units.width(), units.height()};
        // Base units come from the font: a sans-serif at 8 points is several pixels wide and high.
        ASSERT_GE(unit.right, 5);
        ASSERT_GE(unit.bottom, 10);
        for (const DialogControlTemplate& item : testControls) {
            // The label has no unique ID to fetch its window by, so it is not checked.
            if (item.id == IDC_STATIC) {
                continue;
            }
            QWidget* control = dialog.Control(item.id);
            const QRect expected(MulDiv(item.x, unit.right, 4), MulDiv(item.y, unit.bottom, 8),
                                 MulDiv(item.cx, unit.right, 4), MulDiv(item.cy, unit.bottom, 8));
            EXPECT_EQ(control->geometry(), expected) << "control " << item.id;
        }
        // The dialog's own size is converted with the same rule as its controls.
        EXPECT_EQ(dialog.GetSafeHwnd()->size(),
                  QSize(MulDiv(testDialog.cx, unit.right, 4), MulDiv(testDialog.cy, unit.bottom, 8)));
        // The modal run returns only once EndDialog is called.
        dialog.EndDialog(IDOK);
    });
}

TEST_F(DialogLibraryTest, NotificationsReachTheHandlerOfTheirControl)
{
    RunModal(dialog, [this] {
        // Each typed character sends its own EN_CHANGE, and setting the text from code sends one
        // as well, so two entries for 11 come before the one for 10.
        QTest::keyClicks(dialog.Edit(IDC_SECOND), "ab");
        dialog.Edit(IDC_FIRST)->setText("set by program");
        QTest::mouseClick(dialog.Control(IDC_OTHER), Qt::LeftButton);
        // The click on IDC_NO_TABSTOP records nothing because that button has no map entry.
        QTest::mouseClick(dialog.Control(IDC_NO_TABSTOP), Qt::LeftButton);  // no entry: nothing
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.calls,
              (std::vector<std::string>{"EN_CHANGE 11", "EN_CHANGE 11", "EN_CHANGE 10", "BN_CLICKED 13"}));
}

TEST_F(DialogLibraryTest, LinkClickNotifiesItsItemAndAddress)
{
    RunModal(dialog, [this] {
        auto* link = static_cast<QLabel*>(dialog.Control(IDC_LINK));
        // The signal's argument is the item index as text; index 7 names no item, so no NM_CLICK
        // is sent for it.
        emit link->linkActivated(QStringLiteral("1"));
        emit link->linkActivated(QStringLiteral("0"));
        emit link->linkActivated(QStringLiteral("7"));  // no such item: nothing
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"NM_CLICK 1 ", "NM_CLICK 0 https://one.example/"}));
}

// An item's address is read back from what a click on it notifies.
TEST_F(DialogLibraryTest, LinkItemAddressesFollowTheMarkupAndTheBufferLimit)
{
    // longest fills the L_MAX_URL_LENGTH buffer exactly, leaving room for the terminator; tooLong
    // needs one character more than that.
    const std::string longest(L_MAX_URL_LENGTH - 1, 'a');
    const std::string tooLong(L_MAX_URL_LENGTH, 'b');
    RunModal(dialog, [&] {
        CLinkCtrl link;
        // A load-direction exchange attaches the dialog's existing link window to the CLinkCtrl,
        // so SetItemUrl acts on the shown control. The exchange object lives only until the end of
        // the statement.
        DDX_Control(std::make_unique<CDataExchange>(&dialog, FALSE).get(), IDC_LINK, link);
        auto* shown = static_cast<QLabel*>(dialog.Control(IDC_LINK));
        emit shown->linkActivated(QStringLiteral("0"));
        emit shown->linkActivated(QStringLiteral("1"));
        // The markup defines items 0 and 1 only.
        EXPECT_FALSE(link.SetItemUrl(2, u"https://none.example/")) << "there is no item 2";

        EXPECT_TRUE(link.SetItemUrl(1, QString::fromStdString(longest).toStdU16String().c_str()));
        emit shown->linkActivated(QStringLiteral("1"));
        EXPECT_FALSE(link.SetItemUrl(1, QString::fromStdString(tooLong).toStdU16String().c_str()));
        emit shown->linkActivated(QStringLiteral("1"));  // a refused address changes nothing
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"NM_CLICK 0 https://one.example/", "NM_CLICK 1 ",
                                                      "NM_CLICK 1 " + longest, "NM_CLICK 1 " + longest}));
}

TEST_F(DialogLibraryTest, ControlsAndTheDialogAreAskedForTheirColours)
{
    // Every colour request happens before the test body runs, so the dialog can be ended at once.
    // The label is reported as IDC_STATIC, and the link is asked for static colours.
    RunModal(dialog, [this] { dialog.EndDialog(IDOK); });
    EXPECT_EQ(dialog.colourRequests, (std::vector<std::pair<int, UINT>>{
                                         {0, CTLCOLOR_DLG},
                                         {IDC_FIRST, CTLCOLOR_EDIT},
                                         {IDC_SECOND, CTLCOLOR_EDIT},
                                         {IDC_GO, CTLCOLOR_BTN},
                                         {IDC_OTHER, CTLCOLOR_BTN},
                                         {IDC_STATIC, CTLCOLOR_STATIC},
                                         {IDC_NO_TABSTOP, CTLCOLOR_BTN},
                                         {IDC_LINK, CTLCOLOR_STATIC},
                                     }));
}

struct KeyCase {
    const char* name;
    // focusAfter gives the expected focus after the key; 0 means the focus must not move.
    int focus;     // control that has the focus
    int disabled;  // control disabled first, 0 for none
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int focusAfter;  // 0: unchanged
    std::vector<std::string> calls;
};

class DialogKeyTest : public DialogLibraryTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, DialogManagerKeysInTheModalLoop)
{
    const KeyCase& c = GetParam();
    RunModal(dialog, [this, &c] {
        // The control is disabled before the focus is set, so Tab has to skip it, or Enter finds
        // the default button disabled.
        if (c.disabled != 0) {
            dialog.GetDlgItem(c.disabled)->EnableWindow(FALSE);
        }
        // The focus is set first because the check below compares the dialog's focus widget, not
        // the widget that received the key.
        dialog.Control(c.focus)->setFocus();
        QTest::keyClick(dialog.Control(c.focus), c.key, c.modifiers);
        const int focusAfter = c.focusAfter == 0 ? c.focus : c.focusAfter;
        EXPECT_EQ(dialog.GetSafeHwnd()->focusWidget(), dialog.Control(focusAfter)) << c.name;
        // In the Escape case, OnCancel has already ended the dialog, so EndDialog is called only
        // if nothing else ended it.
        if (!dialog.IsEndingModal()) {
            dialog.EndDialog(IDOK);
        }
    });
    EXPECT_EQ(dialog.calls, c.calls) << c.name;
}

// Among enabled WS_TABSTOP controls, the tab order is FIRST, SECOND, GO, OTHER, LINK. The static
// and IDC_NO_TABSTOP are skipped, Tab from LINK wraps to FIRST, and Shift+Tab from FIRST goes back
// to LINK. Enter in an edit presses Go because it is the BS_DEFPUSHBUTTON. Cases are named by
// index.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(
        KeyCase{"tab moves to the next tab stop", IDC_FIRST, 0, Qt::Key_Tab, Qt::NoModifier, IDC_SECOND, {}},
        KeyCase{"tab skips controls without WS_TABSTOP and statics",
                IDC_OTHER,
                0,
                Qt::Key_Tab,
                Qt::NoModifier,
                IDC_LINK,
                {}},
        KeyCase{"tab wraps around", IDC_LINK, 0, Qt::Key_Tab, Qt::NoModifier, IDC_FIRST, {}},
        KeyCase{"tab skips disabled controls", IDC_FIRST, IDC_SECOND, Qt::Key_Tab, Qt::NoModifier, IDC_GO, {}},
        KeyCase{"shift+tab goes back", IDC_FIRST, 0, Qt::Key_Backtab, Qt::ShiftModifier, IDC_LINK, {}},
        KeyCase{"enter in an edit presses the default button",
                IDC_SECOND,
                0,
                Qt::Key_Return,
                Qt::NoModifier,
                0,
                {"BN_CLICKED 12"}},
        KeyCase{"enter on a push button presses that button",
                IDC_OTHER,
                0,
                Qt::Key_Return,
                Qt::NoModifier,
                0,
                {"BN_CLICKED 13"}},
        KeyCase{"enter does nothing while the default button is disabled",
                IDC_FIRST,
                IDC_GO,
                Qt::Key_Enter,
                Qt::NoModifier,
                0,
                {}},
        KeyCase{"escape cancels", IDC_FIRST, 0, Qt::Key_Escape, Qt::NoModifier, 0, {"OnCancel"}},
        KeyCase{"other keys go to the control", IDC_FIRST, 0, Qt::Key_X, Qt::NoModifier, 0, {"EN_CHANGE 10"}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(DialogLibraryTest, EscapeEndsTheDialogWithCancel)
{
    // Escape reaches OnCancel, whose base ends the dialog, so RunModal returns IDCANCEL.
    const INT_PTR result = RunModal(dialog, [this] { QTest::keyClick(dialog.Control(IDC_FIRST), Qt::Key_Escape); });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogLibraryTest, DrainDispatchesWithoutDialogKeys)
{
    // Inside a handler, keys reach the controls through the drain but are no dialog keys.
    dialog.whileGoRuns = [](RoutingDialog& d) {
        // Escape, Return and Tab are delivered to the edit as ordinary keys. Escape does not
        // cancel, Tab does not move focus, Return does not press Go again, and only "z" changes
        // the text.
        d.Control(IDC_FIRST)->setFocus();
        PostKey(d.Control(IDC_FIRST), Qt::Key_Escape);
        PostKey(d.Control(IDC_FIRST), Qt::Key_Return);
        PostKey(d.Control(IDC_FIRST), Qt::Key_Tab);
        PostKey(d.Control(IDC_FIRST), Qt::Key_Z, Qt::NoModifier, "z");
        // The drain is repeated so that the checks below do not depend on how much a single drain
        // delivers.
        for (int i = 0; i < 10; ++i) {
            DrainMessageQueue();
        }
        EXPECT_FALSE(d.IsEndingModal());
        EXPECT_EQ(d.GetSafeHwnd()->focusWidget(), d.Control(IDC_FIRST));
        EXPECT_EQ(d.Edit(IDC_FIRST)->text(), "z");
    };
    const INT_PTR result = RunModal(dialog, [this] {
        QTest::mouseClick(dialog.Control(IDC_GO), Qt::LeftButton);
        // Once the handler has returned, the modal loop handles keys again, so this Escape
        // cancels. "EN_CHANGE 10" in the log comes from the "z" typed during the drain.
        QTest::keyClick(dialog.Control(IDC_FIRST), Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"BN_CLICKED 12", "EN_CHANGE 10", "OnCancel"}));
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogLibraryTest, CloseRequestInsideAHandlerEndsTheDialogAfterItReturns)
{
    bool visibleAfterClose = false;
    dialog.whileGoRuns = [&visibleAfterClose](RoutingDialog& d) {
        // The close request is only marked while the handler runs; the dialog stays shown until
        // the handler returns. The close is then carried out as OnCancel with IDCANCEL.
        QCoreApplication::postEvent(d.GetSafeHwnd(), new QCloseEvent());
        for (int i = 0; i < 5; ++i) {
            DrainMessageQueue();
        }
        visibleAfterClose = d.IsEndingModal() && d.GetSafeHwnd()->isVisible();
    };
    const INT_PTR result = RunModal(dialog, [this] { QTest::mouseClick(dialog.Control(IDC_GO), Qt::LeftButton); });
    EXPECT_TRUE(visibleAfterClose) << "marked to end, but still shown while the handler runs";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"BN_CLICKED 12", "OnCancel"}));
}

TEST_F(DialogLibraryTest, SystemMenuHoldsCloseAndOpensWithAltSpaceAndRightClick)
{
    // The system menu must hold exactly one action, Close with its Alt+F4 hint. Clicking that
    // action closes the dialog as a cancel.
    const auto chooseClose = [] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        const QList<QAction*> actions = popup->actions();
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0]->text(), "&Close\tAlt+F4");
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(actions[0]).center());
    };
    // Both ways of opening the menu are checked, each on a fresh dialog with its own scenario.
    for (const bool keyboard : {true, false}) {
        RoutingDialog opened;
        // The scenario runs chooseClose once a popup becomes active, so the menu is answered while
        // the modal loop waits.
        Scenario scenario({{"choose Close", [] { return QApplication::activePopupWidget() != nullptr; }, chooseClose}});
        const INT_PTR result = RunModal(opened, [&opened, keyboard] {
            if (keyboard) {
                // Alt+Space is posted rather than sent, so it travels through the queue to the
                // modal loop's key handling.
                PostKey(opened.Control(IDC_FIRST), Qt::Key_Space, Qt::AltModifier);
            } else {
                QTest::mouseClick(opened.GetSafeHwnd(), Qt::RightButton, {}, QPoint(2, 2));
            }
            // Waiting keeps events flowing so the popup can open and the scenario can choose
            // Close.
            WaitUntil([&opened] { return opened.IsEndingModal(); });
        });
        EXPECT_TRUE(scenario.Done()) << (keyboard ? "Alt+Space" : "right click");
        EXPECT_EQ(result, IDCANCEL) << (keyboard ? "Alt+Space" : "right click");
    }
}

TEST_F(DialogLibraryTest, AltF4AsksTheDialogToClose)
{
    const INT_PTR result =
        RunModal(dialog, [this] { QTest::keyClick(dialog.Control(IDC_SECOND), Qt::Key_F4, Qt::AltModifier); });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"OnCancel"});
}

TEST_F(DialogLibraryTest, UnhandledCommandsGoToTheApplication)
{
    class HelpApp : public CWinApp {
    public:
        static const MessageMap* GetThisMessageMap()
        {
            // A command code of 0 matches the MAKEWPARAM(ID_HELP, 0) sent below.
            static constexpr MessageMapEntry entries[] = {MapCommand<&HelpApp::OnHelpCommand>(0, ID_HELP)};
            static const MessageMap map{CWinApp::GetThisMessageMap(), entries};
            return &map;
        }
        const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
        void OnHelpCommand() { ++helpCommands; }
        int helpCommands = 0;
    } app;
    RunModal(dialog, [this] {
        // No map entry for ID_HELP exists in RoutingDialog, and the test expects the command to
        // land in this application object exactly once.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(app.helpCommands, 1);
}

TEST_F(DialogLibraryTest, DialogThatCannotBeMadeGivesMinusOne)
{
    CDialog unknownClass(IDD_UNKNOWN_CLASS);
    // A failed creation gives -1 and leaves no window behind.
    EXPECT_EQ(RunModal(unknownClass, [] {}), -1) << "a control class that dialogs cannot have";
    EXPECT_EQ(unknownClass.GetSafeHwnd(), nullptr);
    CDialog missing(999);
    EXPECT_EQ(missing.DoModal(), -1) << "no such template";

    // cbSize must match the structure size exactly; one byte more is refused.
    const INITCOMMONCONTROLSEX wrongSize{sizeof(INITCOMMONCONTROLSEX) + 1, ICC_WIN95_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&wrongSize));
}

TEST_F(DialogLibraryTest, EndDialogDuringInitialisationEndsBeforeTheDialogShows)
{
    bool shown = false;
    // EndDialog called during OnInitDialog makes DoModal return that value, here 77, without the
    // dialog ever being shown.
    dialog.onInit = [](RoutingDialog& d) { d.EndDialog(77); };
    // The timer fires at the first event processing, either inside DoModal if a loop runs there,
    // or in the processEvents below. Either way, no window titled "Routing" may be found.
    QTimer::singleShot(0, [&shown] { shown = FindWindow("Routing") != nullptr; });
    EXPECT_EQ(dialog.DoModal(), 77);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(DialogLibraryTest, ProgressPositionStaysInsideItsRange)
{
    CDialog controls(IDD_LIST_ONLY);
    RunModal(controls, [&controls] {
        auto& bar = *static_cast<CProgressCtrl*>(controls.GetDlgItem(IDC_BAR));
        const auto* shown = static_cast<const QProgressBar*>(bar.GetSafeHwnd());
        EXPECT_EQ(std::pair(shown->minimum(), shown->maximum()), std::pair(0, 100)) << "the control's default range";
        // SetPos returns the previous position and clamps the new one, so 150 shows as the maximum
        // of 100. SetRange32(0, 10) then pulls 100 in to 10, and SetPos(-5) returns 10 and shows
        // 0.
        EXPECT_EQ(bar.SetPos(150), 0);
        EXPECT_EQ(shown->value(), 100);
        bar.SetRange32(0, 10);
        EXPECT_EQ(shown->value(), 10) << "a smaller range pulls the position in";
        EXPECT_EQ(bar.SetPos(-5), 10);
        EXPECT_EQ(shown->value(), 0);
        // An empty range must not be passed on as-is, since a QProgressBar whose minimum equals
        // its maximum shows a busy indicator.
        bar.SetRange32(0, 0);
        EXPECT_EQ(bar.SetPos(3), 0);
        EXPECT_NE(shown->maximum(), shown->minimum()) << "an empty range must not show Qt's busy indicator";
        EXPECT_EQ(shown->value(), shown->minimum());
        controls.EndDialog(IDOK);
    });
}

// An import moves the bar once per entry: each move must be painted with the window's next paint,
// not at once, or thousands of moves cost thousands of paints.
TEST_F(DialogLibraryTest, ProgressMovesArePaintedLaterNotAtOnce)
{
    // Counts paint events of the bar without consuming them; returning false lets each paint
    // proceed.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    };
    CDialog controls(IDD_LIST_ONLY);
    RunModal(controls, [&controls] {
        auto& bar = *static_cast<CProgressCtrl*>(controls.GetDlgItem(IDC_BAR));
        auto* shown = static_cast<QProgressBar*>(bar.GetSafeHwnd());
        bar.SetRange32(0, 10);
        // Flushes the paints caused by the range change, so the counter starts from a settled bar.
        QCoreApplication::processEvents();
        PaintCounter counter;
        shown->installEventFilter(&counter);
        // Ten moves with no event processing in between: each must only schedule a paint, while
        // the value itself is updated at once.
        for (int position = 1; position <= 10; ++position) {
            bar.SetPos(position);
        }
        EXPECT_EQ(counter.paints, 0) << "the bar was painted while the caller was still moving it";
        EXPECT_EQ(shown->value(), 10);
        // Processing events delivers the scheduled paint, which must show the last value.
        QCoreApplication::processEvents();
        EXPECT_GE(counter.paints, 1) << "the moves were never painted";
        shown->removeEventFilter(&counter);
        controls.EndDialog(IDOK);
    });
}

TEST_F(DialogLibraryTest, ListRowsKeepTheirIndexesAndTexts)
{
    CDialog controls(IDD_LIST_ONLY);
    RunModal(controls, [&controls] {
        auto& list = *static_cast<CListCtrl*>(controls.GetDlgItem(IDC_LIST));
        const auto* shown = static_cast<const QTreeWidget*>(list.GetSafeHwnd());
        const auto text = [shown](int row, int column) { return shown->topLevelItem(row)->text(column); };
        // Inserting at column 0 shifts the existing columns right, so the widths 40 and 30 become
        // columns 1 and 2 behind the new 20.
        EXPECT_EQ(list.InsertColumn(0, u"A", LVCFMT_LEFT, 40), 0);
        EXPECT_EQ(list.InsertColumn(1, u"B", LVCFMT_LEFT, 30), 1);
        EXPECT_EQ(list.InsertColumn(0, u"Before", LVCFMT_LEFT, 20), 0) << "columns after it move right";
        EXPECT_EQ(shown->columnWidth(0), 20);
        EXPECT_EQ(shown->columnWidth(1), 40);
        EXPECT_EQ(shown->columnWidth(2), 30);
        EXPECT_EQ(list.InsertItem(0, u"first"), 0);
        // An index past the end appends, so the row lands at the current count of 1. Inserting at
        // 1 then pushes it to row 2, giving first, between, past the end.
        EXPECT_EQ(list.InsertItem(5, u"past the end"), 1);
        EXPECT_EQ(list.InsertItem(1, u"between"), 1);
        EXPECT_TRUE(list.SetItemText(2, 2, u"(1 / 3)"));
        // With three rows, row 3 is out of range; with three columns, column 3 is too; both return
        // FALSE and change nothing.
        EXPECT_FALSE(list.SetItemText(3, 1, u"no such row"));
        EXPECT_FALSE(list.SetItemText(0, 3, u"no such column"));
        ASSERT_EQ(shown->topLevelItemCount(), 3);
        EXPECT_EQ(text(0, 0), "first");
        EXPECT_EQ(text(1, 0), "between");
        EXPECT_EQ(text(2, 0), "past the end");
        EXPECT_EQ(text(2, 2), "(1 / 3)");
        EXPECT_TRUE(list.DeleteAllItems());
        EXPECT_EQ(shown->topLevelItemCount(), 0);
        controls.EndDialog(IDOK);
    });
}

// Counts the paints of one widget and when the last one happened.
class PaintCounter : public QObject {
public:
    // Installs itself on the widget at construction. lastPaint stays -1 until a paint arrives, and
    // it is meaningful only once clock has been started.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastPaint = clock.nsecsElapsed();
        }
        return false;
    }
    QElapsedTimer clock;
    int paints = 0;
    qint64 lastPaint = -1;
};

// 3000 text changes, each followed by a drain. Paints must be limited to about one per screen
// frame, yet the final text must still be painted. For example, if the loop takes 500 ms, the
// bound is 500/16 = 31, plus 2, which is 33 paints.
TEST_F(DialogLibraryTest, DrainsPaintAtTheScreenRateAndPaintTheLastState)
{
    CDialog controls(IDD_LIST_ONLY);
    RunModal(controls, [&controls] {
        auto& list = *static_cast<CListCtrl*>(controls.GetDlgItem(IDC_LIST));
        list.InsertColumn(0, u"Progress", LVCFMT_LEFT, 90);
        list.InsertItem(0, u"");
        // A QTreeWidget paints its rows on its viewport, so that is the widget whose paints are
        // counted.
        PaintCounter counter(static_cast<QTreeWidget*>(list.GetSafeHwnd())->viewport());
        // Lets the first paints of the new row settle, so they are not counted against the drains.
        ProcessEventsFor(std::chrono::milliseconds(50));
        counter.clock.start();
        counter.paints = 0;
        constexpr int updates = 3000;
        qint64 lastUpdate = 0;
        for (int i = 1; i <= updates; ++i) {
            list.SetItemText(0, 0, QString::number(i).toStdU16String().c_str());
            // The time of the last change is kept so the final paint can be shown to come after
            // it.
            lastUpdate = counter.clock.nsecsElapsed();
            DrainMessageQueue();
        }
        const double elapsedMs = static_cast<double>(counter.clock.nsecsElapsed()) / 1e6;
        // The 16 ms divisor is slightly below a 60 Hz frame, and the two extra paints allow for a
        // paint at the start and one at a frame boundary.
        const int paintsWhileDraining = counter.paints;
        std::fprintf(stderr, "%d paints in %.1f ms\n", paintsWhileDraining, elapsedMs);
        // At 60 Hz at most one paint per 16.7 ms, plus the first one.
        EXPECT_LE(paintsWhileDraining, static_cast<int>(elapsedMs / 16.0) + 2)
            << updates << " drains in " << elapsedMs << " ms";
        EXPECT_GE(paintsWhileDraining, 1);
        // Waiting up to 500 ms gives the deferred paint time to show the final text after the
        // loop.
        EXPECT_TRUE(WaitUntil([&] { return counter.lastPaint > lastUpdate; }, std::chrono::milliseconds(500)))
            << "the state after the last drain was never painted";
        controls.EndDialog(IDOK);
    });
}

// The folder picker goes through the desktop service, which receives the title. A cancel gives a
// null item. The path must fit in MAX_PATH characters with its terminator, so with the usual 260 a
// 259-character path fits and a 260-character path gives FALSE and an empty buffer.
TEST(ShellTest, FolderPickerGivesAFileSystemPathThatFits)
{
    struct Case {
        const char* name;
        std::optional<std::u16string> picked;
        BOOL gotPath;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, FALSE},
        {"short path", u"/home/user/export", TRUE},
        {"longest path that fits", u"/" + std::u16string(MAX_PATH - 2, u'x'), TRUE},
        {"path too long for MAX_PATH", u"/" + std::u16string(MAX_PATH - 1, u'x'), FALSE},
    };
    for (const Case& c : cases) {
        std::u16string title;
        // The replacement service lasts only for this case's scope and reports the case's pick.
        const ScopedDesktopServices desktop({.pickFolder = [&](const std::u16string& t) {
            title = t;
            return c.picked;
        }});
        BROWSEINFOW browse{};
        browse.lpszTitle = u"Pick";
        PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
        EXPECT_EQ(title, u"Pick") << c.name;
        EXPECT_EQ(item != nullptr, c.picked.has_value()) << c.name;
        if (item == nullptr) {
            continue;
        }
        WCHAR path[MAX_PATH];
        EXPECT_EQ(SHGetPathFromIDListW(item, path), c.gotPath) << c.name;
        EXPECT_EQ(std::u16string(path), c.gotPath ? *c.picked : u"") << c.name;
        // The item is freed through the shell allocator, which hands it back with Free before the
        // allocator is released.
        IMalloc* allocator = nullptr;
        ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
        allocator->Free(item);
        allocator->Release();
    }
}

// Only an address with a scheme opens, and only with the "open" verb or no verb. Empty text,
// absolute or relative paths, and other verbs are refused. As in Win32, a result above 32 means
// success, and openUrl is called only when the call succeeds.
TEST(ShellTest, OnlyAddressesAreOpenedAndOnlyWithTheOpenVerb)
{
    struct Case {
        const char16_t* operation;
        const char16_t* file;
        bool opens;
    };
    const Case cases[] = {
        {u"open", u"https://vellumir.example/", true},
        {nullptr, u"mailto:someone@vellumir.example", true},
        {u"open", u"", false},                // the empty address of a link item without one
        {u"open", u"/usr/bin/xterm", false},  // no scheme: could name a program
        {u"open", u"relative/path", false},
        {u"edit", u"https://vellumir.example/", false},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> opened;
        // Each opened address is recorded, so a refused call can be shown to have reached no
        // service.
        const ScopedDesktopServices desktop({.openUrl = [&](const std::u16string& url) {
            opened.push_back(url);
            return true;
        }});
        const auto result =
            reinterpret_cast<UINT_PTR>(ShellExecuteW(nullptr, c.operation, c.file, nullptr, nullptr, SW_SHOWNORMAL));
        const std::u16string file(c.file);
        EXPECT_EQ(result > 32, c.opens) << QString::fromStdU16String(file).toStdString();
        EXPECT_EQ(opened, c.opens ? std::vector<std::u16string>{file} : std::vector<std::u16string>{});
    }
}

}  // namespace

namespace {

// The queued call runs from the modal loop's event dispatch. The low-priority event posted inside
// it must still be delivered by the drain, not left for the loop after the call returns.
TEST_F(DialogLibraryTest, DrainDeliversPostedEventsAlsoInsideAQueuedCall)
{
    // A run may begin from a queued call (a posted event) in the modal loop; what is posted
    // during it must still come through the run's drains.
    class Receiver : public QObject {
    public:
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::User) {
                ++received;
                return true;
            }
            return QObject::event(e);
        }
        int received = 0;
    } receiver;
    int receivedInDrain = -1;
    // Queued, so the lambda runs only once DoModal's loop processes events, and it ends the dialog
    // itself.
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User), Qt::LowEventPriority);
            DrainMessageQueue();
            receivedInDrain = receiver.received;
            dialog.EndDialog(IDOK);
        },
        Qt::QueuedConnection);
    dialog.DoModal();
    EXPECT_EQ(receivedInDrain, 1);
}

}  // namespace
