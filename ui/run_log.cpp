/*
 * Keeps a run's lines in memory and writes each one to a file as well. Begin resets the state,
 * finds the directory, opens a new file and removes old ones. Add keeps a line and writes it, and
 * End adds the summary and closes the file. Every file failure goes through TellFileFailure, which
 * adds at most one line per run to the lines shown. A failed write drops the file, so the later
 * lines are kept in memory only.
 */
#include "ui/run_log.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/home_directory.h"

void RunLog::Begin(const QDateTime& start)
{
    m_lines.clear();
    // Closes a file that the last run left open before End.
    m_file.reset();
    m_failureTold = false;
    m_directory = RunLogDirectory();
    if (m_directory) {
        OpenFile(start);
        RemoveOldFiles();
    }
}

void RunLog::Add(const QString& line)
{
    m_lines.append(line);
    Write(line);
}

void RunLog::End(const QString& summary)
{
    Add(summary);
    m_file.reset();
}

void RunLog::OpenFile(const QDateTime& start)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(*m_directory).toStdString(), error);
    if (error) {
        TellFileFailure(*m_directory, QString::fromStdString(error.message()));
        return;
    }
    const QDir directory(*m_directory);
    // In UTC, so that the names sort as the runs started, also across a change of the clocks.
    const QString stem = start.toUTC().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss.zzz")) + QLatin1Char('Z');
    // Two runs may start within the same millisecond: the later takes the next free name.
    for (int attempt = 0;; ++attempt) {
        const QString name = attempt == 0 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        auto file = std::make_unique<QFile>(directory.filePath(name + QStringLiteral(".log")));
        // NewOnly fails on a name that exists, so an earlier run's file is never overwritten; only
        // the owner may read or write the file.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
            m_file = std::move(file);
            return;
        }
        // Only a clash with an existing file is tried again, with up to ten names (stem, stem-1 …
        // stem-9); any other error, or the tenth clash, leaves the run without a file.
        if (file->error() != QFileDevice::OpenError || !file->exists() || attempt == 9) {
            TellFileFailure(file->fileName(), file->errorString());
            return;
        }
    }
}

// The names sort as the runs started, so the oldest come first.
void RunLog::RemoveOldFiles()
{
    const QDir directory(*m_directory);
    QStringList names = directory.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    // The new file is counted, so with twelve files the first two names go; the first removal that
    // fails stops the removing.
    while (names.size() > kFilesKept) {
        QFile old(directory.filePath(names.takeFirst()));
        if (!old.remove()) {
            TellFileFailure(old.fileName(), old.errorString());
            return;
        }
    }
}

void RunLog::Write(const QString& line)
{
    if (!m_file) {
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    // Flushed after each line, so the file holds every line that was written even if the program
    // ends abruptly.
    if (m_file->write(bytes) != bytes.size() || !m_file->flush()) {
        const QString path = m_file->fileName();
        const QString reason = m_file->errorString();
        m_file.reset();
        TellFileFailure(path, reason);
    }
}

void RunLog::TellFileFailure(const QString& path, const QString& reason)
{
    if (m_failureTold) {
        return;
    }
    m_failureTold = true;
    m_lines.append(QStringLiteral("Cannot write the log file %1: %2").arg(path, reason));
}

std::optional<QString> RunLogDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return QFile::decodeName(state) + QStringLiteral("/vellumir");
    }
    const std::optional<std::string> home = HomeDirectory();
    if (!home) {
        return std::nullopt;
    }
    return QFile::decodeName(home->c_str()) + QStringLiteral("/.local/state/vellumir");
}
