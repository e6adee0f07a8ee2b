// Start-up: the application object runs exactly one main dialog modally and ends with it, the
// program takes nothing from its command line, and a termination signal ends it cleanly.
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/win_app.h"
#include "tests/platform/dialogs/window_test.h"
#include "ui/vellumir_app.h"

namespace window_test {
namespace {

class ApplicationTest : public WindowTest {};

TEST_F(ApplicationTest, InitInstanceRunsTheMainDialogAndReturnsFalse)
{
    // Constructing the application object registers it as the current one, which AfxGetApp checks
    // next.
    CVellumirApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    EXPECT_TRUE(app.m_bResourceSmartUpdate);
    int dialogsSeen = 0;
    bool sawMainWindow = false;
    // The scenario waits for the main dialog's window, records what is visible at that moment,
    // then presses Escape so the dialog ends and InitInstance returns.
    Scenario scenario({{"the main dialog is up", [] { return FindWindow(QStringLiteral("Vellumir")) != nullptr; },
                        [&] {
                            QWidget* window = FindWindow(QStringLiteral("Vellumir"));
                            // Counted while the dialog is up: one visible top-level window means
                            // no second dialog was opened.
                            dialogsSeen = static_cast<int>(VisibleTopLevels().size());
                            sawMainWindow = AfxGetMainWnd() != nullptr && AfxGetMainWnd()->GetSafeHwnd() == window;
                            QTest::keyClick(window, Qt::Key_Escape);
                        }}});
    // InitInstance blocks in the modal dialog and returns false, so the application ends with the
    // dialog instead of running on.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(scenario.Done()) << "the main dialog was shown";
    EXPECT_EQ(dialogsSeen, 1);
    EXPECT_TRUE(sawMainWindow);
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "no pointer to the dialog outlives it";
    ASSERT_NE(app.m_pszRegistryKey, nullptr);
    EXPECT_EQ(std::u16string(app.m_pszRegistryKey), u"Local AppWizard-Generated Applications");
    EXPECT_TRUE(AfxControlContainerEnabled());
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
    // The child inherits the test's environment except for the offscreen platform, so the program
    // needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELLUMIR_PROGRAM),
                  {QStringLiteral("-platform"), QStringLiteral("nonexistent"), QStringLiteral("/some/directory")});
    ASSERT_TRUE(program.waitForStarted());
    // Still running after 1.5 s is the pass condition; if the program exited early, its standard
    // error shows why.
    EXPECT_FALSE(program.waitForFinished(1500)) << program.readAllStandardError().toStdString();
    // On Unix terminate sends SIGTERM, and the wait reaps the child before the QProcess goes out
    // of scope.
    program.terminate();
    program.waitForFinished();
}

// Whether the process has a handler of its own for signal: its caught-signals mask in /proc.
bool Catches(qint64 pid, int signal)
{
    // When the status file cannot be opened the answer is false, and the caller's wait simply
    // times out.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            // SigCgt holds a hexadecimal mask after its 7-character label; bit n-1 stands for
            // signal n, so on Linux SIGTERM (15) is bit 14.
            const qulonglong caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return ((caught >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

TEST_F(ApplicationTest, ATerminationSignalEndsTheIdleProgramWith128PlusItsNumber)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(VELLUMIR_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
        // A signal sent before the program installs its handler would end it with the default
        // action, so the test first waits for the handler to show in the mask.
        EXPECT_TRUE(WaitUntil([&] { return Catches(program.processId(), signal); }, std::chrono::seconds(10)))
            << "the program never took the signal over";
        EXPECT_FALSE(program.waitForFinished(500)) << "the window stays up until the signal";
        kill(static_cast<pid_t>(program.processId()), signal);
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
        // 128 + n is the code a shell reports for a death by signal n; here the program exits
        // normally with it, for example 143 for SIGTERM.
        EXPECT_EQ(program.exitCode(), 128 + signal);
        // Cleans up when the wait timed out, so no stray process outlives the iteration.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }
}

}  // namespace
}  // namespace window_test
