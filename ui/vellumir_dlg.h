// The main dialog: the directory path and Sent folder name, the Import / Stop / Close button,
// the progress list and bar. It is also the import engine's view: the run works on its controls
// and run state, inside the button's handler, on the user-interface thread.
//
// Beside it, reached from the system menu, the log window shows the lines of the current or last
// run and the run's summary; a run that ends with a directory in error opens it by itself.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/import_engine.h"
#include "engine/run_count.h"
#include "platform/dialogs/dialog.h"
#include "ui/command_error_file.h"
#include "ui/log_window.h"
#include "ui/run_log.h"

class QSocketNotifier;
class StorePasswordHandover;

class CVellumirDlg : public CDialog, public ImportEngine {
public:
    explicit CVellumirDlg(CWnd* parent = nullptr);
    ~CVellumirDlg() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT commandId, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnEnChangePath();
    void OnBnClickedImport();
    void OnBnClickedBrowse();

    // The engine's view operations.
    void DeleteAllRows() override;
    std::u16string ReadEditText(int controlId) override;
    void InsertRow(std::int32_t row, const std::u16string& directoryText) override;
    void SetRowProgress(std::int32_t row, const std::u16string& progressText) override;
    void SetProgressRange(std::int32_t upper) override;
    void SetProgressPos(std::int32_t position) override;
    void PumpMessages() override;
    void AddLogLine(const std::u16string& line) override;

    HICON m_hIcon;
    CListCtrl m_dirList;
    CButton m_importButton;
    CEdit m_sentEdit;
    bool m_running = false;
    bool m_finished;
    CToolTipCtrl m_toolTip;
    CEdit m_pathEdit;
    CProgressCtrl m_progressBar;

private:
    std::u16string EditText(int controlId);
    // The path the run imports from: the path edit's, "~" standing for the home directory.
    std::u16string ImportPath();
    // False, having told the user why in a message box, when the path is nothing a run can read.
    bool CheckImportPath();
    void RunImport();
    // Where the store needs a password that no setting gives, asks for it in the password dialog
    // and hands it over; false when the run is not to start (Cancel, or the store refused it,
    // which is reported as a failed run is).
    bool HandOverStorePassword(StorePasswordHandover& handover);
    // Begins the run's log, and the file the password command writes its standard error to.
    void BeginRunLog();
    // Ends the run's log with the summary of the run; opens the log window when a directory ended
    // in error.
    void EndRunLog();
    void ShowLog(bool activate);
    // What the password command wrote on its standard error since the last look, each line a line
    // of the log, before the line that follows it.
    void LogCommandErrors();
    void AppendToLog(const QString& line);
    // A run that raised a failure: release the store, report the failure's text, and be Idle again.
    void RecoverFromFailedRun(const std::u16string& message);
    // Where the program handles termination signals (TerminationSignals, which must outlive the
    // dialog), a signal is Stop and Close together, from any loop that is running.
    void WatchTerminationSignals();
    void OnTerminationSignal();

    std::unique_ptr<QSocketNotifier> m_terminationWatch;
    RunLog m_runLog;
    // The current or last run's: it stays open while the run's folder managers may live.
    std::optional<CommandErrorFile> m_commandErrors;
    LogWindow m_logWindow;
    RunCount m_runCount;
    std::int32_t m_errorRowCount = 0;
    std::chrono::steady_clock::time_point m_runStart;
};
