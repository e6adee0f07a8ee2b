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

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        ReleaseStore();
        outcome.kind = m_stopRequested ? RunOutcome::Kind::Stopped : RunOutcome::Kind::Finished;
    } catch (const std::exception& error) {
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.failure = EncodeFileNameForDisplay(FailureText(error));
        outcome.commitFailure = CommitAfterFailure();
        ReleaseStore();
    }
    ClearLine();
    outcome.signal = TerminationSignals::Received();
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

// Undoes the run's hold on the store: the holder's (which DoImport leaves behind when a
// failure passes) and the counter's, whose release is the folder manager's last.
void TerminalView::ReleaseStore()
{
    ReadDuplicateCount();
    m_duplicates = ComPtr<IStoreDuplicates>();
    g_folderManager = OEFolderManagerWrapper();
    m_counterConnection.Disconnect();
}

// The messages the store accepted without storing them: its folders held them already.
void TerminalView::ReadDuplicateCount()
{
    LONGLONG count = 0;
    if (m_duplicates && SUCCEEDED(m_duplicates->GetDuplicateCount(&count))) {
        m_alreadyThere = count;
    }
}

RunFigures TerminalView::Figures(Clock::time_point start) const
{
    RunFigures figures;
    figures.directories = m_rows > 0 ? m_rows - 1 : 0;  // row 0 is "Analyzing..."
    figures.directoriesWithErrors = m_errorRows;
    figures.messages = MessagesSoFar();
    figures.alreadyThere = m_alreadyThere;
    figures.expunged = m_expungedMessages;
    figures.seconds = SecondsSince(start);
    return figures;
}

std::optional<std::int64_t> TerminalView::MessagesSoFar() const
{
    if (!m_counterTried) {
        return 0;  // no store instance was had, so none can have made a message
    }
    if (!m_countingWorked) {
        return std::nullopt;
    }
    return m_messageCounter.Count();
}

void TerminalView::DeleteAllRows()
{
    m_rows = 0;
    m_errorRows = 0;
    m_progressUpper = 0;
    m_position = 0;
    m_importing = false;
    m_counterTried = false;
    m_countingWorked = false;
    m_messageCounter.Reset();
    m_duplicates = ComPtr<IStoreDuplicates>();
    m_alreadyThere.reset();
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
    ConnectMessageCounter();
    DrawProgressIfDue();
}

void TerminalView::ConnectMessageCounter()
{
    if (m_counterTried || g_folderManager.IsEmpty()) {
        return;
    }
    m_counterTried = true;
    m_countingWorked =
        m_counterConnection.Connect(g_folderManager.GetInterfacePtr(), IID_IOEFolderManagerEvents, &m_messageCounter);
    m_duplicates = g_folderManager.As<IStoreDuplicates>();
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
