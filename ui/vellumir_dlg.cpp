/*
 * Implements the main dialog and the import engine's view of it. The Import button drives a cycle.
 * When idle, a click checks the path and starts a run. While a run goes, the button reads Stop and
 * a click only sets m_stopRequested. After a run that completed, it reads Close and a click ends
 * the dialog. A run begins its log, hands over the store password, calls DoImport inside the click
 * handler while PumpMessages keeps the window alive, and ends the log with a summary. Each way out
 * of RunImport ends that log. A termination signal reaches the dialog through a socket notifier
 * and ends every modal loop.
 */
#include "ui/vellumir_dlg.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "engine/import_source.h"
#include "engine/run_summary.h"
#include "platform/dialogs/shell.h"
#include "platform/dialogs/message_queue.h"
#include "platform/dialogs/win_app.h"
#include "platform/home_directory.h"
#include "platform/termination_signals.h"
#include "platform/wide_print.h"
#include "resources/resource.h"
#include "store/failure_text.h"
#include "store/password_handover.h"
#include "ui/about_dlg.h"
#include "ui/password_dlg.h"
#include "ui/store_dlg.h"

CVellumirDlg::CVellumirDlg(CWnd* parent) : CDialog(IDD_VELLUMIR_DIALOG, parent)
{
    m_hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    // m_running has its default in the class. m_finished does not, so it is set here.
    m_finished = false;
}

CVellumirDlg::~CVellumirDlg() = default;

const MessageMap* CVellumirDlg::GetThisMessageMap()
{
    // Routes system-menu commands, painting, the drag icon, edits to the path and the two buttons.
    // Anything else falls through to the CDialog map.
    static constexpr MessageMapEntry entries[] = {
        MapSysCommand<&CVellumirDlg::OnSysCommand>(),
        MapPaint<&CVellumirDlg::OnPaint>(),
        MapQueryDragIcon<&CVellumirDlg::OnQueryDragIcon>(),
        MapCommand<&CVellumirDlg::OnEnChangePath>(EN_CHANGE, IDC_PATH),
        MapCommand<&CVellumirDlg::OnBnClickedImport>(BN_CLICKED, IDC_IMPORT),
        MapCommand<&CVellumirDlg::OnBnClickedBrowse>(BN_CLICKED, IDC_BROWSE),
    };
    static const MessageMap map{CDialog::GetThisMessageMap(), entries};
    return &map;
}

void CVellumirDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DIR_LIST, m_dirList);
    DDX_Control(dx, IDC_IMPORT, m_importButton);
    DDX_Control(dx, IDC_SENT, m_sentEdit);
    DDX_Control(dx, IDC_PATH, m_pathEdit);
    DDX_Control(dx, IDC_PROGRESS, m_progressBar);
}

BOOL CVellumirDlg::OnInitDialog()
{
    // Base initialisation runs before any member control is used below.
    CDialog::OnInitDialog();

    RECT client;
    m_dirList.GetClientRect(&client);
    // The Directory column takes the list's client width less 100, and Progress takes the 100. For
    // example, a 400-pixel list gives columns of 300 and 100.
    m_dirList.InsertColumn(0, u"Directory", LVCFMT_LEFT, client.right - client.left - 100);
    m_dirList.InsertColumn(1, u"Progress", LVCFMT_LEFT, 100);

    // Tooltips are added only if the control was created. PreTranslateMessage relays every message
    // to it so that they appear.
    if (m_toolTip.Create(this)) {
        m_toolTip.AddTool(&m_pathEdit, u"Select the path specified in the bottom edit in Plendrix application");
        m_toolTip.AddTool(
            &m_sentEdit,
            u"Set your 'Sent' folder name in Thunderbird. This folder will be redirected to the store's Sent "
            u"folder");
        m_toolTip.Activate(TRUE);
    }

    m_running = false;

    // About and Store are added only when their strings load, while Show Log is always added. Each
    // command id must keep its low four bits clear, since OnSysCommand masks them off.
    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        WCHAR aboutText[256];
        if (LoadStringW(AfxGetResourceHandle(), IDS_ABOUTBOX, aboutText, 256) > 0) {
            systemMenu->AppendMenuW(MF_SEPARATOR);
            systemMenu->AppendMenuW(MF_STRING, IDM_ABOUTBOX, aboutText);
        }
        systemMenu->AppendMenuW(MF_STRING, IDM_SHOWLOG, u"Show &Log");
        WCHAR storeText[256];
        if (LoadStringW(AfxGetResourceHandle(), IDS_STORE, storeText, 256) > 0) {
            systemMenu->AppendMenuW(MF_STRING, IDM_STORE, storeText);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_sentEdit.SetWindowTextW(u"Sent");
    // The button stays disabled until the path edit holds text; OnEnChangePath enables it when the
    // length is above 0.
    m_importButton.EnableWindow(FALSE);
    WatchTerminationSignals();
    return TRUE;
}

void CVellumirDlg::WatchTerminationSignals()
{
    const int wake = TerminationSignals::WakeDescriptor();
    // A negative descriptor means this program does not handle termination signals, so nothing is
    // watched.
    if (wake < 0) {
        return;
    }
    // The pipe wakes the event loop that waits, whichever it is: the dialog's own, a run's drain,
    // or that of a box opened from either. A signal that came before the dialog was made is seen
    // at its first loop.
    m_terminationWatch = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
    QObject::connect(m_terminationWatch.get(), &QSocketNotifier::activated, [this] { OnTerminationSignal(); });
}

// Nobody may be there to answer a box, so every loop that waits for the user ends. A run stops
// between two entries and commits before the dialog's loop can end; without a run it ends now.
void CVellumirDlg::OnTerminationSignal()
{
    // Left enabled, the notifier would fire again on every pass of every loop.
    m_terminationWatch->setEnabled(false);  // the pipe stays readable
    if (m_running) {
        // This is the same flag a Stop click sets. Without a run, ending the loops closes the
        // dialog directly.
        m_stopRequested = true;
    }
    EndAllModalLoops();
}

BOOL CVellumirDlg::PreTranslateMessage(MSG* msg)
{
    m_toolTip.RelayEvent(msg);
    return CDialog::PreTranslateMessage(msg);
}

void CVellumirDlg::OnSysCommand(UINT commandId, LPARAM lParam)
{
    // Windows uses the low four bits of system command ids itself, so they are masked off before
    // comparing.
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else if ((commandId & 0xFFF0) == IDM_STORE) {
        CStoreDlg store(this);
        store.DoModal();
    } else if ((commandId & 0xFFF0) == IDM_SHOWLOG) {
        ShowLog(true);
    } else {
        CDialog::OnSysCommand(commandId, lParam);
    }
}

void CVellumirDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int iconWidth = GetSystemMetrics(SM_CXICON);
        const int iconHeight = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // The +1 rounds up when centring. For example, a client 37 wide with a 32-wide icon gives
        // (37 − 32 + 1) / 2 = 3.
        const int x = (rect.right - rect.left - iconWidth + 1) / 2;
        const int y = (rect.bottom - rect.top - iconHeight + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CVellumirDlg::OnQueryDragIcon() { return m_hIcon; }

void CVellumirDlg::OnEnChangePath() { m_importButton.EnableWindow(m_pathEdit.GetWindowTextLengthW() > 0); }

void CVellumirDlg::OnBnClickedImport()
{
    // The order matters. A click can arrive while a run is in this same handler, because
    // PumpMessages drains the queue. Checking m_running before starting keeps that click a Stop
    // rather than a nested run. Checking m_finished first makes the Close click end the dialog.
    if (m_finished) {
        EndDialog(IDOK);
        return;
    }
    if (m_running) {
        m_stopRequested = true;
        return;
    }
    if (CheckImportPath()) {
        RunImport();
    }
}

std::u16string CVellumirDlg::ImportPath() { return ExpandHomeDirectory(EditText(IDC_PATH)); }

// A path that cannot be read would make a run that fails at once and leaves only Close; the user
// corrects it in the dialog as it was.
bool CVellumirDlg::CheckImportPath()
{
    // An empty optional means the path is acceptable. Otherwise it holds the text that is shown to
    // the user.
    const std::optional<std::u16string> refusal = SourceRefusal(ImportPath());
    if (refusal) {
        AfxMessageBox(refusal->c_str(), MB_ICONERROR | MB_OK);
    }
    return !refusal;
}

void CVellumirDlg::RunImport()
{
    // First, so that whatever fails from here on is this run's, in its log.
    BeginRunLog();
    // Lives through the run: the store's folder manager is made with the password in it.
    StorePasswordHandover password(TerminationSignals::WakeDescriptor(), m_commandErrors->Descriptor());
    try {
        if (!HandOverStorePassword(password)) {
            return;
        }
    } catch (const std::exception& failure) {
        RecoverFromFailedRun(FailureText(failure));
        return;
    }
    // The run is marked running only after the password is settled. On the refusal paths m_running
    // was never set.
    m_running = true;
    // Cleared for each run, so a Stop from the previous run does not stop this one.
    m_stopRequested = false;
    m_importButton.SetWindowTextW(u"Stop");
    try {
        DoImport();
        // Release on success matches the Release in RecoverFromFailedRun, so both paths leave the
        // holder empty for the next run.
        m_runCount.Release();
    } catch (const std::exception& failure) {
        RecoverFromFailedRun(FailureText(failure));
        return;
    }
    EndRunLog();
    m_importButton.SetWindowTextW(u"Import");
    // A stopped run goes back to Import with the bar reset. A run that completed turns the button
    // into Close.
    if (m_stopRequested) {
        m_progressBar.SetPos(0);
    } else {
        m_finished = true;
        m_importButton.SetWindowTextW(u"Close");
    }
    m_running = false;
}

bool CVellumirDlg::HandOverStorePassword(StorePasswordHandover& handover)
{
    // An empty account name means no password is needed, so the dialog is skipped and PutInPlace
    // still runs.
    if (const std::u16string account = handover.AccountNeedingPassword(); !account.empty()) {
        CPasswordDlg dialog(account, this);
        if (dialog.DoModal() != IDOK) {
            // The run's log was begun: it says why this run imported nothing.
            AddLogLine(u"Import cancelled at the password dialog");
            EndRunLog();
            return false;
        }
        const std::u16string refusal = handover.TakePassword(dialog.Password());
        // The dialog's copy is cleared right after the handover, whether or not the store refused
        // the password.
        dialog.ClearPassword();
        if (!refusal.empty()) {
            RecoverFromFailedRun(refusal);
            return false;
        }
    }
    handover.PutInPlace();
    return true;
}

void CVellumirDlg::RecoverFromFailedRun(const std::u16string& message)
{
    // The holder must be empty again before the next run can create its instance.
    m_runCount.Release();
    // The message is also printed to standard output and flushed, so it appears at once even when
    // that output is a pipe.
    wprintf(u"Import failed: %s\n", message.c_str());
    std::fflush(stdout);
    AddLogLine(u"Import failed: " + message);
    EndRunLog();
    m_importButton.SetWindowTextW(u"Import");
    m_progressBar.SetPos(0);
    m_running = false;
    // After a termination signal the dialog is ending, and nobody may be there to close a box.
    if (TerminationSignals::Received() == 0) {
        AfxMessageBox(message.c_str(), MB_ICONERROR | MB_OK);
    }
}

void CVellumirDlg::OnBnClickedBrowse()
{
    // Zero-initialised, so only the title is set and every other browse option keeps its default.
    BROWSEINFOW browse{};
    browse.lpszTitle = u"Pick a Directory";
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
    if (item == nullptr) {
        return;
    }
    WCHAR path[MAX_PATH];
    if (SHGetPathFromIDListW(item, path)) {
        m_pathEdit.SetWindowTextW(path);
    }
    // The item is freed with the shell's allocator whether or not it could be turned into a path.
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator))) {
        allocator->Free(item);
        allocator->Release();
    }
}

void CVellumirDlg::BeginRunLog()
{
    // The duration uses the steady clock, so changes to the wall clock cannot distort the seconds
    // in the summary. The wall-clock time only stamps the log.
    m_runStart = std::chrono::steady_clock::now();
    m_runLog.Begin(QDateTime::currentDateTime());
    // The window is replaced with the new run's lines, so the previous run's lines disappear from
    // it.
    m_logWindow.Replace(m_runLog.Lines());
    // Replaces the previous run's error file with a fresh one for this run.
    m_commandErrors.emplace();
    if (!m_commandErrors->Failure().isEmpty()) {
        AppendToLog(QStringLiteral("Cannot keep the password command's error output for this log (%1): it goes to "
                                   "standard error")
                        .arg(m_commandErrors->Failure()));
    }
}

void CVellumirDlg::EndRunLog()
{
    // Pending password-command output is logged before the summary, so it falls inside the run's
    // log.
    LogCommandErrors();
    RunFigures figures;
    // For example, m_nextRow 5 gives 4 directories. When m_nextRow is 0, max keeps the count at 0
    // rather than −1.
    figures.directories = std::max(0, m_nextRow - 1);  // row 0 is "Analyzing..."
    figures.directoriesWithErrors = m_errorRowCount;
    figures.messages = m_runCount.Messages();
    figures.alreadyThere = m_runCount.AlreadyThere();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_runStart).count();
    const QString summary = QString::fromStdString(FormatSummary(figures));
    m_runLog.End(summary);
    // The log window opens only when some row ended in error and no termination signal came.
    // Otherwise the summary is just appended to the window.
    if (m_errorRowCount > 0 && TerminationSignals::Received() == 0) {
        ShowLog(false);
    } else {
        m_logWindow.Append(summary);
    }
}

void CVellumirDlg::ShowLog(bool activate) { m_logWindow.Show(GetSafeHwnd(), m_runLog.Lines(), activate); }

void CVellumirDlg::AddLogLine(const std::u16string& line)
{
    LogCommandErrors();
    AppendToLog(QString::fromStdU16String(line));
}

void CVellumirDlg::LogCommandErrors()
{
    // Before the first run there is no error file to read.
    if (!m_commandErrors) {
        return;
    }
    for (const QString& line : m_commandErrors->TakeLines()) {
        AppendToLog(QStringLiteral("Password command: ") + line);
    }
}

void CVellumirDlg::AppendToLog(const QString& line)
{
    // The line goes to both the run log and the window, so an open window mirrors the log.
    m_runLog.Add(line);
    m_logWindow.Append(line);
}

void CVellumirDlg::DeleteAllRows()
{
    m_dirList.DeleteAllItems();
    m_errorRowCount = 0;
    // The error and message counts are reset with the rows, so the summary counts only this run.
    m_runCount.Reset();
}

std::u16string CVellumirDlg::ReadEditText(int controlId)
{
    // The path control goes through ImportPath, so the engine reads the same expanded path that
    // CheckImportPath accepted.
    return controlId == IDC_PATH ? ImportPath() : EditText(controlId);
}

std::u16string CVellumirDlg::EditText(int controlId)
{
    CWnd* edit = GetDlgItem(controlId);
    // If the control is missing, the result is an empty string.
    if (edit == nullptr) {
        return {};
    }
    const int length = edit->GetWindowTextLengthW();
    // One extra character leaves room for the terminator, then the string is cut to the count
    // actually copied. For example, "Sent" uses a buffer of 5 and ends at length 4.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    text.resize(static_cast<std::size_t>(edit->GetWindowTextW(text.data(), length + 1)));
    return text;
}

void CVellumirDlg::InsertRow(std::int32_t row, const std::u16string& directoryText)
{
    m_dirList.InsertItem(row, directoryText.c_str());
}

void CVellumirDlg::SetRowProgress(std::int32_t row, const std::u16string& progressText)
{
    m_dirList.SetItemText(row, 1, progressText.c_str());
    // A row counts as an error only when its progress text equals kRowError exactly. EndRunLog
    // reads this count.
    if (progressText == kRowError) {
        ++m_errorRowCount;
    }
}

// The lower bound is always 0, so a position is the number of steps done out of upper.
void CVellumirDlg::SetProgressRange(std::int32_t upper) { m_progressBar.SetRange32(0, upper); }

void CVellumirDlg::SetProgressPos(std::int32_t position) { m_progressBar.SetPos(position); }

void CVellumirDlg::PumpMessages()
{
    // The run count is watched on each pump, before queued messages such as a Stop click are
    // handled.
    m_runCount.Watch();
    DrainMessageQueue();
}
