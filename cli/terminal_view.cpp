#include "cli/terminal_view.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>

#include "platform/com_ptr.h"
#include "platform/file_names.h"
#include "platform/termination_signals.h"
#include "store/com_error.h"
#include "store/failure_text.h"
#include "store/store_commit.h"
#include "store/store_stop.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The store gave up what it waited on besides its own work (its password command) because the run is stopping.
bool StoreStopped(const std::exception& error)
{
    const auto* failure = dynamic_cast<const com_error*>(&error);
    return failure != nullptr && failure->Error() == STORE_E_STOPPED;
}

}  // namespace

int ExitStatus(const RunOutcome& outcome)
{
    if (outcome.kind == RunOutcome::Kind::Failed) {
        return 2;
    }
    if (outcome.signal != 0) {
        return 128 + outcome.signal;
    }
    return outcome.figures.directoriesWithErrors > 0 ? 1 : 0;
}

std::string StopCause(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Ctrl-C";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

TerminalView::TerminalView(std::u16string directory, std::u16string sentName, TerminalSettings settings)
    : m_directory(std::move(directory)), m_sentName(std::move(sentName)), m_settings(settings)
{
}

RunOutcome TerminalView::Run()
{
    const Clock::time_point start = Clock::now();
    RunOutcome outcome;
    m_stopRequested = false;
    try {
        DoImport();
        m_count.Release();
        outcome.kind = m_stopRequested ? RunOutcome::Kind::Stopped : RunOutcome::Kind::Finished;
    } catch (const std::exception& error) {
        outcome.kind = StoreStopped(error) ? RunOutcome::Kind::Stopped : RunOutcome::Kind::Failed;
        outcome.failure = EncodeFileNameForDisplay(FailureText(error));
        outcome.commitFailure = CommitAfterFailure();
        m_count.Release();
    }
    ClearLine();
    outcome.signal = TerminationSignals::Received();
    // A store stopped without a signal of ours: Ctrl-C reached only the password command, which held the terminal.
    if (outcome.kind == RunOutcome::Kind::Stopped && outcome.signal == 0 && !m_stopRequested) {
        outcome.signal = SIGINT;
    }
    outcome.figures = Figures(start);
    return outcome;
}

// The messages written before a failure are still the store's to commit. Its release would do
// that where the counter no longer hears them and a failure reaches nobody; committed here,
// they are counted, and a failure of the commit is told.
std::string TerminalView::CommitAfterFailure()
{
    if (g_folderManager.IsEmpty()) {
        return {};
    }
    const ComPtr<IStoreCommit> commit = g_folderManager.As<IStoreCommit>();
    if (!commit) {
        return {};
    }
    const HRESULT hr = commit->Commit();
    if (SUCCEEDED(hr)) {
        return {};
    }
    try {
        RaiseErrorAfterCall(hr, commit.Get(), IID_IStoreCommit);
    } catch (const com_error& failure) {
        return EncodeFileNameForDisplay(FailureText(failure));
    }
}

RunFigures TerminalView::Figures(Clock::time_point start) const
{
    RunFigures figures;
    figures.directories = m_rows > 0 ? m_rows - 1 : 0;  // row 0 is "Analyzing..."
    figures.directoriesWithErrors = m_errorRows;
    figures.messages = m_count.Messages();
    figures.alreadyThere = m_count.AlreadyThere();
    figures.expunged = m_expungedMessages;
    figures.seconds = SecondsSince(start);
    return figures;
}

void TerminalView::DeleteAllRows()
{
    m_rows = 0;
    m_errorRows = 0;
    m_progressUpper = 0;
    m_position = 0;
    m_importing = false;
    m_count.Reset();
}

std::u16string TerminalView::ReadEditText(int controlId) { return controlId == IDC_SENT ? m_sentName : m_directory; }

void TerminalView::InsertRow(std::int32_t, const std::u16string&)
{
    ++m_rows;
    if (m_settings.logOnTerminal) {
        ClearLine();  // "Processing %s" follows
    }
}

void TerminalView::SetRowProgress(std::int32_t, const std::u16string& progressText)
{
    const bool error = progressText == kRowError;
    if (error) {
        ++m_errorRows;
    }
    if (m_settings.logOnTerminal && (error || progressText == kRowDone)) {
        ClearLine();  // "Processed %s (%d messages)" follows
    }
}

void TerminalView::SetProgressRange(std::int32_t upper)
{
    m_progressUpper = upper;
    m_importing = true;
    m_importStart = Clock::now();
    m_lastDraw.reset();  // show the import pass's total at its first entry, however soon that comes
}

void TerminalView::SetProgressPos(std::int32_t position) { m_position = position; }

void TerminalView::PumpMessages()
{
    if (TerminationSignals::Received() != 0) {
        m_stopRequested = true;
    }
    m_count.Watch();
    DrawProgressIfDue();
}

void TerminalView::DrawProgressIfDue()
{
    if (!m_settings.showProgress) {
        return;
    }
    // With the log on the same terminal, a line drawn during the analysis pass would run into
    // its "Processed" lines, which no view operation announces.
    if (!m_importing && m_settings.logOnTerminal) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (m_lastDraw && now - *m_lastDraw < kRedrawInterval) {
        return;
    }
    m_lastDraw = now;
    if (!m_importing) {
        ShowLine("Analyzing... " + std::to_string(m_totalEntries) + " entries");
        return;
    }
    ProgressFigures figures;
    figures.done = m_position;
    figures.total = m_progressUpper;
    figures.seconds = SecondsSince(m_importStart);
    ShowLine(FormatProgressLine(figures));
}

void TerminalView::ShowLine(const std::string& text)
{
    std::string line = "\r" + text;
    if (text.size() < m_shownLength) {
        line.append(m_shownLength - text.size(), ' ');
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_shownLength = std::max<std::size_t>(text.size(), 1);
}

void TerminalView::ClearLine()
{
    if (m_shownLength == 0) {
        return;
    }
    std::string blank = "\r" + std::string(m_shownLength, ' ') + "\r";
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    m_shownLength = 0;
}
