// Times the window program's import of a tree: with the main dialog shown (offscreen, or on the
// display Qt is given), and with no window at all (a plain engine whose view does nothing).
// See README.md for the command line and the output.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "engine/import_engine.h"
#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "platform/dialogs/qt_application.h"
#include "platform/dialogs/win_app.h"
#include "resources/module.h"
#include "store/com_error.h"
#include "ui/vellumir_dlg.h"

namespace {

struct Options {
    std::string tree;
    std::string store;  // empty: a temporary directory
    std::u16string sent = u"Sent";
    std::string mode = "window";  // window, plain or both
    int repeat = 1;
};

struct RunResult {
    double seconds = 0;
    double cpuSeconds = 0;   // user + system time of the process
    double viewSeconds = 0;  // spent in the view operations and drains (window only)
    bool completed = false;
    int entries = 0;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::u16string Utf16(const std::string& text)
{
    return QString::fromLocal8Bit(text).toStdU16String();
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: vellumir-window-bench [--store DIR] [--sent NAME] [--mode window|plain|both] [--repeat N] DIRECTORY\n");
}

std::optional<Options> ParseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--store" && hasValue) {
            options.store = argv[++i];
        } else if (argument == "--sent" && hasValue) {
            options.sent = Utf16(argv[++i]);
        } else if (argument == "--mode" && hasValue) {
            options.mode = argv[++i];
        } else if (argument == "--repeat" && hasValue) {
            options.repeat = std::atoi(argv[++i]);
        } else if (!argument.starts_with("--") && options.tree.empty()) {
            options.tree = argument;
        } else {
            return std::nullopt;
        }
    }
    const bool knownMode = options.mode == "window" || options.mode == "plain" || options.mode == "both";
    if (options.tree.empty() || !knownMode || options.repeat < 1) {
        return std::nullopt;
    }
    return options;
}

// The engine with no window: its view keeps nothing and its drain does nothing.
class PlainRun : public ImportEngine {
public:
    PlainRun(std::u16string path, std::u16string sent) : m_path(std::move(path)), m_sent(std::move(sent)) {}

protected:
    void DeleteAllRows() override {}
    std::u16string ReadEditText(int controlId) override { return controlId == IDC_PATH ? m_path : m_sent; }
    void InsertRow(std::int32_t, const std::u16string&) override {}
    void SetRowProgress(std::int32_t, const std::u16string&) override {}
    void SetProgressRange(std::int32_t) override {}
    void SetProgressPos(std::int32_t) override {}
    void PumpMessages() override {}

private:
    std::u16string m_path;
    std::u16string m_sent;
};

// The main dialog, shown, into which the benchmark types the path and presses Import.
class TimedDialog : public CVellumirDlg {
public:
    TimedDialog(std::u16string path, std::u16string sent) : m_path(std::move(path)), m_sent(std::move(sent)) {}

    RunResult result;

protected:
    // The view operations, timed: what the window adds to the run.
    void InsertRow(std::int32_t row, const std::u16string& text) override
    {
        Timed([&] { CVellumirDlg::InsertRow(row, text); });
    }
    void SetRowProgress(std::int32_t row, const std::u16string& text) override
    {
        Timed([&] { CVellumirDlg::SetRowProgress(row, text); });
    }
    void SetProgressRange(std::int32_t upper) override { Timed([&] { CVellumirDlg::SetProgressRange(upper); }); }
    void SetProgressPos(std::int32_t position) override { Timed([&] { CVellumirDlg::SetProgressPos(position); }); }
    void PumpMessages() override { Timed([&] { CVellumirDlg::PumpMessages(); }); }

    BOOL OnInitDialog() override
    {
        const BOOL focus = CVellumirDlg::OnInitDialog();
        QTimer::singleShot(1, [this] { Run(); });
        return focus;
    }

private:
    template <class Operation>
    void Timed(const Operation& operation)
    {
        m_viewClock.start();
        operation();
        m_viewNanoseconds += m_viewClock.nsecsElapsed();
    }

    void Run()
    {
        m_pathEdit.SetWindowTextW(m_path.c_str());
        m_sentEdit.SetWindowTextW(m_sent.c_str());
        QElapsedTimer clock;
        const double cpuBefore = CpuSeconds();
        clock.start();
        static_cast<QPushButton*>(m_importButton.GetSafeHwnd())->click();
        result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        result.cpuSeconds = CpuSeconds() - cpuBefore;
        result.completed = m_finished;
        result.entries = m_totalEntries;
        result.viewSeconds = static_cast<double>(m_viewNanoseconds) / 1e9;
        EndDialog(IDOK);
    }

    std::u16string m_path;
    std::u16string m_sent;
    QElapsedTimer m_viewClock;
    qint64 m_viewNanoseconds = 0;
};

RunResult RunPlain(const Options& options)
{
    PlainRun run(Utf16(options.tree), options.sent);
    QElapsedTimer clock;
    const double cpuBefore = CpuSeconds();
    clock.start();
    RunResult result;
    try {
        run.DoImport();
        result.completed = true;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "plain import failed: %s\n", failure.what());
    }
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.cpuSeconds = CpuSeconds() - cpuBefore;
    result.entries = run.m_totalEntries;
    return result;
}

RunResult RunWindow(const Options& options)
{
    // A failed run shows a message box; nobody would close it here, so it goes to standard error.
    const ScopedDesktopServices desktop({.messageBox = [](const std::u16string& text, const std::u16string&, UINT) {
        std::fprintf(stderr, "window import failed: %s\n", QString::fromStdU16String(text).toLocal8Bit().constData());
        return IDOK;
    }});
    TimedDialog dialog(Utf16(options.tree), options.sent);
    dialog.DoModal();
    return dialog.result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void UseStore(const std::filesystem::path& store)
{
    std::filesystem::create_directories(store);
    setenv("VELLUMIR_STORE", store.c_str(), 1);
}

void Report(const char* name, const RunResult& result, bool window)
{
    std::printf("%s_seconds=%.3f\n%s_cpu_seconds=%.3f\n%s_entries=%d\n", name, result.seconds, name,
                result.cpuSeconds, name, result.entries);
    if (window) {
        std::printf("window_view_seconds=%.3f\n", result.viewSeconds);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        Usage();
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QtWinApplication application(qtArgc, argv);
    AfxWinInit(VellumirResources());
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);

    std::optional<std::filesystem::path> temporary;
    std::filesystem::path storeRoot = options->store;
    if (storeRoot.empty()) {
        char pattern[] = "/tmp/vellumir-window-bench-XXXXXX";
        storeRoot = mkdtemp(pattern);
        temporary = storeRoot;
    }

    bool completed = true;
    std::vector<double> plainSeconds;
    std::vector<double> windowSeconds;
    std::vector<double> plainCpu;
    std::vector<double> windowCpu;
    for (int round = 1; round <= options->repeat; ++round) {
        // With both, each import goes into a store of its own; otherwise into the one given.
        const std::string suffix = options->repeat > 1 ? "-" + std::to_string(round) : "";
        if (options->mode != "window") {
            UseStore(options->mode == "both" ? storeRoot / ("plain" + suffix) : storeRoot);
            const RunResult plain = RunPlain(*options);
            Report("plain", plain, false);
            completed = completed && plain.completed;
            plainSeconds.push_back(plain.seconds);
            plainCpu.push_back(plain.cpuSeconds);
        }
        if (options->mode != "plain") {
            UseStore(options->mode == "both" ? storeRoot / ("window" + suffix) : storeRoot);
            const RunResult window = RunWindow(*options);
            Report("window", window, true);
            completed = completed && window.completed;
            windowSeconds.push_back(window.seconds);
            windowCpu.push_back(window.cpuSeconds);
        }
    }
    if (options->mode == "both") {
        // Medians over the rounds: a run's time depends on the disk as much as on the program.
        std::printf("plain_median_seconds=%.3f\nwindow_median_seconds=%.3f\nratio=%.3f\ncpu_ratio=%.3f\n",
                    Median(plainSeconds), Median(windowSeconds), Median(windowSeconds) / Median(plainSeconds),
                    Median(windowCpu) / Median(plainCpu));
    }
    if (temporary) {
        std::filesystem::remove_all(*temporary);
    }
    AfxWinTerm();
    return completed ? 0 : 1;
}
