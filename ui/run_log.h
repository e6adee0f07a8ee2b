// The log of the window's runs: the lines of the current or last run, for the log window, and
// each run's log kept as a file in the state directory, the last ten runs.
//
// Writing the file never fails a run: a file that cannot be made or written is told once, as a
// line of the log the window shows, and the run's later lines go to the window only.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class RunLog {
public:
    static constexpr int kFilesKept = 10;

    RunLog() = default;
    ~RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Forgets the last run's lines and starts the file of a run that starts now, named for its
    // start (UTC), in RunLogDirectory() as it is now, removing the oldest files beyond the
    // last ten. Without a home directory no file is kept; the window still shows the lines.
    void Begin(const QDateTime& start);
    void Add(const QString& line);
    // Adds the last line and closes the file.
    void End(const QString& summary);

    // The lines so far, each failure line on a line of its own.
    const QStringList& Lines() const { return m_lines; }
    // The file of the current or last run; empty when it has none.
    QString FilePath() const { return m_file ? m_file->fileName() : QString(); }

private:
    void OpenFile(const QDateTime& start);
    void RemoveOldFiles();
    void Write(const QString& line);
    void TellFileFailure(const QString& path, const QString& reason);

    std::optional<QString> m_directory;  // where the files of the current or last run go
    QStringList m_lines;
    std::unique_ptr<QFile> m_file;  // none when there is no file, or it failed
    bool m_failureTold = false;
};

// $XDG_STATE_HOME/vellumir when that is an absolute path, else ~/.local/state/vellumir; none
// when no home directory is known.
std::optional<QString> RunLogDirectory();
