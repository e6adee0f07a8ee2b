// The import engine's view on a terminal: rows and progress become counts and a progress line
// on standard error, PumpMessages turns a termination signal (Ctrl-C, SIGTERM, SIGHUP) into
// Stop, and a run ends in an outcome that becomes the exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/run_count.h"
#include "cli/progress_line.h"
#include "engine/import_engine.h"

struct RunOutcome {
    enum class Kind { Finished, Stopped, Failed };
    Kind kind = Kind::Finished;
    // Failed: the failure's text as the window shows it, in UTF-8; Stopped: the store's text when it gave up
    // what it waited on for the stop (its password command), else empty.
    std::string failure;
    // Failed: the text of the commit of what was written before the failure, when that failed
    // too (it tells of more messages lost); empty otherwise.
    std::string commitFailure;
    int signal = 0;  // the termination signal that came (and stopped the run); 0 for none
    RunFigures figures;
};

// 0 every directory "Done", 1 some directory "Error", 2 failed; otherwise, once a termination
// signal has come, 128 + its number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int ExitStatus(const RunOutcome& outcome);

// What the user calls the signal that stopped a run: "Ctrl-C", "SIGTERM", "SIGHUP".
std::string StopCause(int signal);

struct TerminalSettings {
    bool showProgress = false;   // standard error is a terminal
    bool logOnTerminal = false;  // standard output is a terminal too: clear the line before log lines
};

class TerminalView final : public ImportEngine {
public:
    TerminalView(std::u16string directory, std::u16string sentName, TerminalSettings settings);
    ~TerminalView() override = default;

    // One import run: DoImport, then the store released (which makes the run durable).
    // Failures leave DoImport as exceptions; they are caught here, what the store took before
    // the failure is committed, the store is let go, and the outcome carries their texts. A
    // termination signal that came before the run (while TerminationSignals lives) stops it at
    // its first drain.
    RunOutcome Run();

protected:
    void DeleteAllRows() override;
    std::u16string ReadEditText(int controlId) override;
    void InsertRow(std::int32_t row, const std::u16string& directoryText) override;
    void SetRowProgress(std::int32_t row, const std::u16string& progressText) override;
    void SetProgressRange(std::int32_t upper) override;
    void SetProgressPos(std::int32_t position) override;
    void PumpMessages() override;

private:
    using Clock = std::chrono::steady_clock;

    std::string CommitAfterFailure();
    void DrawProgressIfDue();
    void ShowLine(const std::string& text);
    void ClearLine();
    RunFigures Figures(Clock::time_point start) const;

    const std::u16string m_directory;
    const std::u16string m_sentName;
    const TerminalSettings m_settings;

    RunCount m_count;

    std::int32_t m_rows = 0;
    std::int32_t m_errorRows = 0;
    std::int32_t m_progressUpper = 0;
    std::int32_t m_position = 0;
    bool m_importing = false;
    Clock::time_point m_importStart;
    std::optional<Clock::time_point> m_lastDraw;  // none before the first line of a run
    std::size_t m_shownLength = 0;                // width of the progress line now on the terminal, 0 for none
};
