// The file that the store's password command writes its standard error to during a run of the
// window, whose log shows what it says: the window has no terminal where a user would see it.
//
// The command runs while the window is inside a store call, and the window reads what it wrote
// only once the call has returned; so the command writes to a file in memory, never waiting for a
// reader as it would on a full pipe. What one read takes is bounded: the last kKeptBytes of what
// was written since the read before.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>

class CommandErrorFile {
public:
    static constexpr std::size_t kKeptBytes = 64 * 1024;

    // Makes the file; when it cannot be made, Descriptor() is -1 and Failure() says why.
    CommandErrorFile();
    ~CommandErrorFile();
    CommandErrorFile(const CommandErrorFile&) = delete;
    CommandErrorFile& operator=(const CommandErrorFile&) = delete;

    // Open for writing, for the command's standard error; -1 when the file could not be made.
    int Descriptor() const noexcept { return m_descriptor; }
    // Why the file could not be made; empty when it was.
    const QString& Failure() const noexcept { return m_failure; }

    // The lines written since the last call, without their line ends, a last one without an end
    // too. Past kKeptBytes, the first line says how many bytes were left out, and the lines
    // follow from the first whole one of the last kKeptBytes. A file that cannot be read gives
    // one line saying why.
    QStringList TakeLines();

private:
    // The bytes written since the last call, the last kKeptBytes of them at most from a line's
    // start; notes gets a line for what was left out, or for a failure to read.
    std::string TakeBytes(QStringList& notes);

    int m_descriptor;
    QString m_failure;
    off_t m_taken = 0;       // the bytes read, or left out, so far
    bool m_midLine = false;  // the last look took a line whose end was not written yet
};
