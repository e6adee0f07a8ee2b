// Start-up: the application object runs exactly one main dialog modally and ends with it, and
// the program takes nothing from its command line.
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/win_app.h"
#include "tests/ui/window_test.h"
#include "ui/vellumir_app.h"

namespace window_test {
namespace {

class ApplicationTest : public WindowTest {};

TEST_F(ApplicationTest, InitInstanceRunsTheMainDialogAndReturnsFalse)
{
    ASSERT_TRUE(UnregisterClassW(WC_LISTVIEWW) || !IsWindowClassRegistered(WC_LISTVIEWW));
    CVellumirApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    EXPECT_TRUE(app.m_bResourceSmartUpdate);
    int dialogsSeen = 0;
    bool sawMainWindow = false;
    Scenario scenario({{"the main dialog is up", [] { return FindWindow(QStringLiteral("Vellumir")) != nullptr; },
                        [&] {
                            QWidget* window = FindWindow(QStringLiteral("Vellumir"));
                            dialogsSeen = static_cast<int>(VisibleTopLevels().size());
                            sawMainWindow = AfxGetMainWnd() != nullptr && AfxGetMainWnd()->GetSafeHwnd() == window;
                            QTest::keyClick(window, Qt::Key_Escape);
                        }}});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(scenario.Done()) << "the main dialog could be made: the common controls were registered";
    EXPECT_EQ(dialogsSeen, 1);
    EXPECT_TRUE(sawMainWindow);
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "no pointer to the dialog outlives it";
    ASSERT_NE(app.m_pszRegistryKey, nullptr);
    EXPECT_EQ(std::u16string(app.m_pszRegistryKey), u"Local AppWizard-Generated Applications");
    EXPECT_TRUE(AfxControlContainerEnabled());
    EXPECT_TRUE(IsWindowClassRegistered(WC_LISTVIEWW));
    EXPECT_TRUE(IsWindowClassRegistered(PROGRESS_CLASSW));
    EXPECT_TRUE(IsWindowClassRegistered(TOOLTIPS_CLASSW));
}

TEST_F(ApplicationTest, VersionBlockNamesTheApplication)
{
    EXPECT_EQ(QCoreApplication::applicationName(), "Vellumir");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.1");
    EXPECT_EQ(QCoreApplication::organizationName(), "Sorvane");
}

TEST_F(ApplicationTest, ProgramIgnoresItsCommandLine)
{
    // Were the arguments given to Qt, it would fail at once for want of that platform plugin.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELLUMIR_PROGRAM), {QStringLiteral("-platform"), QStringLiteral("nonexistent"),
                                                     QStringLiteral("/some/directory")});
    ASSERT_TRUE(program.waitForStarted());
    EXPECT_FALSE(program.waitForFinished(1500)) << program.readAllStandardError().toStdString();
    program.terminate();
    program.waitForFinished();
}

}  // namespace
}  // namespace window_test
