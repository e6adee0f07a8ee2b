// The About box: drawn on white, its link opens the maker's address with the desktop's handler
// and leaves the box open, and OK, Escape and the close box end it.
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "tests/platform/dialogs/window_test.h"
#include "ui/about_dlg.h"
#include "ui/maker_address.h"

namespace window_test {
namespace {

// The item with ID 1009 is the link, and its window handle is cast straight to QLabel.
QLabel* Link(const CDialog& about) { return static_cast<QLabel*>(about.GetDlgItem(1009)->GetSafeHwnd()); }

void ClickLink(const CDialog& about)
{
    QLabel* link = Link(about);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
}

class AboutBoxTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The common control classes are registered before each test, ahead of any dialog being
        // created.
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
    }

    // The URLs handed to the desktop's open handler, in order.
    std::vector<std::u16string> opened;
    // Replaces the desktop services for the fixture's life, so a link click is recorded and
    // reported as a success instead of launching anything.
    ScopedDesktopServices desktop{{.openUrl = [this](const std::u16string& url) {
        opened.push_back(url);
        return true;
    }}};
};

TEST_F(AboutBoxTest, EverythingIsDrawnOnWhite)
{
    CAboutDlg about;
    RunModal(about, [&about] {
        QWidget* window = about.GetSafeHwnd();
        EXPECT_EQ(window->windowTitle(), "About Vellumir");
        const QImage image = window->grab().toImage();
        const QWidget* name = FindChildWithText(window, QStringLiteral("Vellumir"));
        const QWidget* ok = FindChildWithText(window, QStringLiteral("OK"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(ok, nullptr);
        // Each sample point lies just outside a control's rectangle, so a control that paints a
        // non-white background beyond its content fails the check.
        const QPoint background[] = {
            {2, 2},                                                // the dialog
            {window->width() - 3, window->height() - 3},           // the dialog
            name->geometry().topRight() + QPoint(-2, 1),           // behind the static text
            Link(about)->geometry().bottomLeft() + QPoint(1, -1),  // behind the link
            ok->geometry().topLeft() + QPoint(-2, -2),             // around the button
        };
        for (const QPoint& point : background) {
            // The streamed coordinates name the point that failed.
            EXPECT_EQ(image.pixelColor(point), QColor(Qt::white)) << point.x() << ", " << point.y();
        }
        // Ending the dialog from inside the callback is what lets RunModal return.
        about.EndDialog(IDOK);
    });
}

TEST_F(AboutBoxTest, TextsFitTheirControls)
{
    CAboutDlg about;
    RunModal(about, [&about] {
        for (const QLabel* label : about.GetSafeHwnd()->findChildren<QLabel*>()) {
            // sizeHint is the width the text needs, so a label narrower than that would clip its
            // text.
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        }
        about.EndDialog(IDOK);
    });
}

TEST_F(AboutBoxTest, LinkOpensTheMakersAddressAndTheBoxStaysOpen)
{
    CAboutDlg about;
    RunModal(about, [&about, this] {
        EXPECT_EQ(Link(about)->text().contains("Sorvane"), true);
        ClickLink(about);
        EXPECT_EQ(opened, std::vector<std::u16string>{MakerWebAddress});
        // Both checks follow the click: the link must neither end the modal loop nor hide the
        // window.
        EXPECT_FALSE(about.IsEndingModal());
        EXPECT_TRUE(about.GetSafeHwnd()->isVisible());
        // Clicking OK ends the dialog, so RunModal returns.
        QTest::mouseClick(FindChildWithText(about.GetSafeHwnd(), QStringLiteral("OK")), Qt::LeftButton);
    });
}

TEST_F(AboutBoxTest, AddressesTooLongForTheLinkAreNotSet)
{
    // The 25-character prefix plus the filling gives L_MAX_URL_LENGTH - 1 characters, the longest
    // address expected to be accepted; the assertion below confirms the arithmetic.
    const std::u16string longest = u"https://vellumir.example/" + std::u16string(L_MAX_URL_LENGTH - 1 - 25, u'a');
    ASSERT_EQ(longest.size(), static_cast<std::size_t>(L_MAX_URL_LENGTH - 1));
    // One character longer than the longest accepted address.
    const std::u16string tooLong = longest + u"a";
    // Each pair is an address and what a click should open: the longest address opens once, the
    // one that is too long opens nothing.
    for (const auto& [address, expected] : {std::pair(longest, std::vector<std::u16string>{longest}),
                                            std::pair(tooLong, std::vector<std::u16string>{})}) {
        // opened is shared across iterations, so it is emptied before each dialog.
        opened.clear();
        CAboutDlg about(address);
        RunModal(about, [&about] {
            ClickLink(about);
            // Escape ends the dialog after the click, whether or not anything was opened.
            QTest::keyClick(about.GetSafeHwnd(), Qt::Key_Escape);
        });
        EXPECT_EQ(opened, expected) << address.size() << " characters";
    }
}

TEST_F(AboutBoxTest, OkEscapeAndTheCloseBoxEndIt)
{
    struct Case {
        const char* name;
        std::function<void(CAboutDlg&)> act;
        INT_PTR result;
    };
    // Enter ends the dialog like OK, while Escape and the close box both end it with IDCANCEL.
    const Case cases[] = {
        {"OK", [](CAboutDlg& a) { QTest::mouseClick(FindChildWithText(a.GetSafeHwnd(), "OK"), Qt::LeftButton); }, IDOK},
        {"Enter", [](CAboutDlg& a) { QTest::keyClick(a.GetSafeHwnd(), Qt::Key_Return); }, IDOK},
        {"Escape", [](CAboutDlg& a) { QTest::keyClick(a.GetSafeHwnd(), Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](CAboutDlg& a) { a.GetSafeHwnd()->close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        CAboutDlg about;
        // RunModal returns the dialog's result code, and each case gets a fresh dialog.
        EXPECT_EQ(RunModal(about, [&] { c.act(about); }), c.result) << c.name;
    }
}

}  // namespace
}  // namespace window_test
