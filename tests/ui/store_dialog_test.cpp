// The store dialog on the real store component: what it shows of the settings and where each value
// comes from, and what OK writes to store.conf (and what it refuses to write).
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "resources/resource.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/scoped_variable.h"
#include "tests/ui/main_dialog_test.h"
#include "ui/store_dlg.h"

namespace window_test {
namespace {

QLineEdit* Edit(const CDialog& dialog, int id) { return static_cast<QLineEdit*>(dialog.GetDlgItem(id)->GetSafeHwnd()); }
QString Label(const CDialog& dialog, int id)
{
    return static_cast<QLabel*>(dialog.GetDlgItem(id)->GetSafeHwnd())->text();
}
QRadioButton* Radio(const CDialog& dialog, int id)
{
    return static_cast<QRadioButton*>(dialog.GetDlgItem(id)->GetSafeHwnd());
}

// On its round button: the rest of the control's width is no part of the button.
void ClickRadio(const CDialog& dialog, int id)
{
    QRadioButton* radio = Radio(dialog, id);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->height() / 2, radio->height() / 2));
}

void TypeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void ClickOk(const CDialog& dialog)
{
    QTest::mouseClick(FindChildWithText(dialog.GetSafeHwnd(), QStringLiteral("OK")), Qt::LeftButton);
}

class StoreDialogTest : public WindowTest {
protected:
    void SetUp() override
    {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
        tree.File("home/.keep");
    }

    std::string SettingsFile() const { return tree.Path("config") + "/vellumir/store.conf"; }

    void WriteSettings(const std::string& text, mode_t mode = 0600)
    {
        tree.File("config/vellumir/store.conf", text);
        ASSERT_EQ(::chmod(SettingsFile().c_str(), mode), 0);
    }

    // The files the settings directory holds: a write leaves no temporary file behind.
    std::vector<std::string> SettingsDirectory() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tree.Path("config") + "/vellumir")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable store{"VELLUMIR_STORE", std::nullopt};
    ScopedVariable caFile{"VELLUMIR_TLS_CA_FILE", std::nullopt};
    ScopedVariable passwordFile{"VELLUMIR_PASSWORD_FILE", std::nullopt};
    ScopedVariable passwordCommand{"VELLUMIR_PASSWORD_COMMAND", std::nullopt};
    std::vector<std::u16string> boxes;
    ScopedDesktopServices desktop{{.messageBox = [this](const std::u16string& text, const std::u16string&, UINT) {
        boxes.push_back(text);
        return IDOK;
    }}};
};

TEST_F(StoreDialogTest, ShowsEachValueAndWhereItComesFrom)
{
    struct Field {
        int edit;
        int origin;
        QString value;
        QString shownOrigin;
        bool readOnly;
    };
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        std::optional<std::string> storeVariable;
        std::optional<std::string> caVariable;
        bool server;
        std::vector<Field> fields;
    };
    const std::string file = "Settings file: " + tree.Path("config") + "/vellumir/store.conf";
    const Case cases[] = {
        {"nothing set: the default Maildir",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         {{IDC_STORE_DIRECTORY, IDC_STORE_DIRECTORY_FROM, "~/Maildir", "default", false},
          {IDC_STORE_CA_FILE, IDC_STORE_CA_FILE_FROM, "", "not set", false},
          {IDC_STORE_PREFIX, IDC_STORE_PREFIX_FROM, "", "not set", false}}},
        {"a server in store.conf, its CA file from the environment",
         "# mine\nstore=imaps://me@mail.example\nfolder-prefix=Old\n",
         std::nullopt,
         "/etc/ca.pem",
         true,
         {{IDC_STORE_ADDRESS, IDC_STORE_ADDRESS_FROM, "imaps://me@mail.example", "from store.conf", false},
          {IDC_STORE_CA_FILE, IDC_STORE_CA_FILE_FROM, "/etc/ca.pem", "set by VELLUMIR_TLS_CA_FILE (not written)", true},
          {IDC_STORE_PREFIX, IDC_STORE_PREFIX_FROM, "Old", "from store.conf", false}}},
        {"the environment's directory wins over store.conf",
         "store=~/Mail\n",
         "/srv/mail",
         std::nullopt,
         false,
         {{IDC_STORE_DIRECTORY, IDC_STORE_DIRECTORY_FROM, "/srv/mail", "set by VELLUMIR_STORE (not written)", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tree.Path("config"));
        if (c.settings) {
            WriteSettings(*c.settings);
        }
        const ScopedVariable storeVariable("VELLUMIR_STORE", c.storeVariable);
        const ScopedVariable caVariable("VELLUMIR_TLS_CA_FILE", c.caVariable);
        CStoreDlg dialog;
        RunModal(dialog, [&] {
            EXPECT_EQ(dialog.GetSafeHwnd()->windowTitle(), "Store");
            EXPECT_EQ(Radio(dialog, IDC_STORE_SERVER)->isChecked(), c.server);
            EXPECT_EQ(Radio(dialog, IDC_STORE_MAILDIR)->isChecked(), !c.server);
            EXPECT_EQ(Radio(dialog, IDC_STORE_SERVER)->isEnabled(), !c.storeVariable.has_value())
                << "the kind of store is the store setting's";
            EXPECT_EQ(Edit(dialog, IDC_STORE_ADDRESS)->isEnabled(), c.server);
            EXPECT_EQ(Edit(dialog, IDC_STORE_DIRECTORY)->isEnabled(), !c.server);
            for (const Field& field : c.fields) {
                EXPECT_EQ(Edit(dialog, field.edit)->text(), field.value);
                EXPECT_EQ(Label(dialog, field.origin), field.shownOrigin);
                EXPECT_EQ(Edit(dialog, field.edit)->isReadOnly(), field.readOnly) << field.value.toStdString();
            }
            EXPECT_EQ(Label(dialog, IDC_STORE_FILE).toStdString(), file);
            QTest::keyClick(dialog.GetSafeHwnd(), Qt::Key_Escape);
        });
        EXPECT_FALSE(std::filesystem::exists(SettingsFile()) && !c.settings) << "Cancel writes nothing";
    }
    EXPECT_THAT(boxes, ::testing::IsEmpty());
}

TEST_F(StoreDialogTest, OkWritesTheChangesKeepingCommentsOtherLinesAndTheMode)
{
    WriteSettings("\xef\xbb\xbf# where mail goes\nsent-items = Sent\n\nstore = ~/Old\n  # the end\n", 0640);
    CStoreDlg dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        ClickRadio(dialog, IDC_STORE_SERVER);
        EXPECT_TRUE(Edit(dialog, IDC_STORE_ADDRESS)->isEnabled());
        TypeInto(Edit(dialog, IDC_STORE_ADDRESS), "imaps://me@mail.example:993");
        TypeInto(Edit(dialog, IDC_STORE_CA_FILE), "~/ca.pem");
        TypeInto(Edit(dialog, IDC_STORE_PREFIX), "Archive");
        ClickOk(dialog);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_THAT(boxes, ::testing::IsEmpty());
    EXPECT_EQ(FileContents(SettingsFile()), "\xef\xbb\xbf# where mail goes\nsent-items = Sent\n\n"
                                            "store=imaps://me@mail.example:993\n  # the end\n"
                                            "tls-ca-file=~/ca.pem\nfolder-prefix=Archive\n");
    EXPECT_EQ(FileMode(SettingsFile()), 0640u);
    EXPECT_EQ(SettingsDirectory(), std::vector<std::string>{"store.conf"});

    // Back to a directory, the server's other settings kept for a later change back; an emptied
    // prefix would remove its line, but a Maildir leaves the server's fields alone.
    CStoreDlg again;
    RunModal(again, [&] {
        EXPECT_EQ(Edit(again, IDC_STORE_ADDRESS)->text(), "imaps://me@mail.example:993");
        ClickRadio(again, IDC_STORE_MAILDIR);
        TypeInto(Edit(again, IDC_STORE_DIRECTORY), "/srv/mail");
        ClickOk(again);
    });
    EXPECT_EQ(FileContents(SettingsFile()), "\xef\xbb\xbf# where mail goes\nsent-items = Sent\n\n"
                                            "store=/srv/mail\n  # the end\n"
                                            "tls-ca-file=~/ca.pem\nfolder-prefix=Archive\n");
}

TEST_F(StoreDialogTest, ANewSettingsFileIsMadeForTheOwnerAlone)
{
    const auto umask = ::umask(0);
    CStoreDlg dialog;
    RunModal(dialog, [&] {
        const std::optional<std::u16string> picked = QString::fromStdString(tree.Path("store")).toStdU16String();
        const ScopedDesktopServices picker({.pickFolder = [&](const std::u16string&) { return picked; }});
        QTest::mouseClick(FindChildWithText(dialog.GetSafeHwnd(), QStringLiteral("Browse")), Qt::LeftButton);
        EXPECT_EQ(Edit(dialog, IDC_STORE_DIRECTORY)->text().toStdString(), tree.Path("store"));
        ClickOk(dialog);
    });
    ::umask(umask);
    EXPECT_EQ(FileContents(SettingsFile()), "store=" + tree.Path("store") + "\n");
    EXPECT_EQ(FileMode(SettingsFile()), 0600u);
}

TEST_F(StoreDialogTest, ValuesTheStoreRefusesAreShownAndNothingIsWritten)
{
    struct Case {
        const char* name;
        bool server;
        int edit;
        QString typed;
        std::string shown;  // a part of the box's text
    };
    const std::string where = "store= in " + SettingsFile();
    const Case cases[] = {
        {"an address without a user", true, IDC_STORE_ADDRESS, "imaps://mail.example", "imaps://mail.example"},
        {"an address with a path", true, IDC_STORE_ADDRESS, "imaps://me@mail.example/INBOX", where},
        {"a path as the address", true, IDC_STORE_ADDRESS, "/srv/mail", "imaps://user@host or imap://user@host"},
        {"a relative directory", false, IDC_STORE_DIRECTORY, "Mail", "is not an absolute path"},
        {"a relative CA file", true, IDC_STORE_CA_FILE, "ca.pem", "is not an absolute path"},
    };
    const std::string settings = "# keep me\nstore=imaps://me@mail.example\n";
    WriteSettings(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        CStoreDlg dialog;
        RunModal(dialog, [&] {
            ClickRadio(dialog, c.server ? IDC_STORE_SERVER : IDC_STORE_MAILDIR);
            TypeInto(Edit(dialog, c.edit), c.typed);
            ClickOk(dialog);
            EXPECT_TRUE(dialog.GetSafeHwnd()->isVisible()) << "the dialog stays for a corrected value";
            QTest::keyClick(dialog.GetSafeHwnd(), Qt::Key_Escape);
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_THAT(QString::fromStdU16String(boxes[0]).toStdString(), ::testing::HasSubstr(c.shown));
        EXPECT_EQ(FileContents(SettingsFile()), settings);
    }
}

TEST_F(StoreDialogTest, ASettingsFileWithAnErrorIsShownAndNotRewritten)
{
    const std::string settings = "store=~/Mail\nstore=~/Other\n";
    WriteSettings(settings);
    const std::string error = "The setting store= is given twice in " + SettingsFile() + ", on lines 1 and 2";
    CStoreDlg dialog;
    RunModal(dialog, [&] {
        EXPECT_THAT(Label(dialog, IDC_STORE_FILE).toStdString(), ::testing::HasSubstr(error));
        EXPECT_TRUE(ShowsWholeText(*static_cast<QLabel*>(dialog.GetDlgItem(IDC_STORE_FILE)->GetSafeHwnd())))
            << "the error is shown whole, not clipped";
        TypeInto(Edit(dialog, IDC_STORE_DIRECTORY), "/srv/mail");
        ClickOk(dialog);
        EXPECT_TRUE(dialog.GetSafeHwnd()->isVisible());
        QTest::keyClick(dialog.GetSafeHwnd(), Qt::Key_Escape);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(QString::fromStdU16String(boxes[0]).toStdString(), ::testing::HasSubstr(error));
    EXPECT_EQ(FileContents(SettingsFile()), settings);
}

TEST_F(StoreDialogTest, AValueTheEnvironmentSetsIsLeftAlone)
{
    const ScopedVariable server("VELLUMIR_STORE", "imaps://me@mail.example");
    WriteSettings("store=~/Mail\n");
    CStoreDlg dialog;
    RunModal(dialog, [&] {
        QTest::keyClicks(Edit(dialog, IDC_STORE_ADDRESS), "x");
        EXPECT_EQ(Edit(dialog, IDC_STORE_ADDRESS)->text(), "imaps://me@mail.example") << "read-only";
        ClickRadio(dialog, IDC_STORE_MAILDIR);
        EXPECT_TRUE(Radio(dialog, IDC_STORE_SERVER)->isChecked()) << "the kind stays the variable's";
        TypeInto(Edit(dialog, IDC_STORE_PREFIX), "Imported");
        ClickOk(dialog);
    });
    EXPECT_THAT(boxes, ::testing::IsEmpty());
    EXPECT_EQ(FileContents(SettingsFile()), "store=~/Mail\nfolder-prefix=Imported\n");
}

TEST_F(StoreDialogTest, TheSystemMenuOpensIt)
{
    ProbeDlg main;
    Scenario scenario({
        {"choose Store", [] { return QApplication::activePopupWidget() != nullptr; },
         [] {
             auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             for (QAction* action : popup->actions()) {
                 if (action->text() == "&Store...") {
                     QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
                     return;
                 }
             }
             ADD_FAILURE() << "no Store entry";
             popup->close();
         }},
        {"read and close the store dialog", [] { return FindWindow(QStringLiteral("Store")) != nullptr; },
         [] {
             QWidget* window = FindWindow(QStringLiteral("Store"));
             EXPECT_NE(FindChildWithText(window, QStringLiteral("Local Maildir")), nullptr);
             QTest::keyClick(window, Qt::Key_Escape);
         }},
    });
    RunModal(main, [&] {
        QTest::keyClick(main.PathEdit(), Qt::Key_Space, Qt::AltModifier);
        EXPECT_TRUE(scenario.Done()) << ::testing::PrintToString(scenario.Pending());
        EXPECT_EQ(main.Label(), "Import");
        main.EndDialog(IDCANCEL);
    });
}

}  // namespace
}  // namespace window_test
