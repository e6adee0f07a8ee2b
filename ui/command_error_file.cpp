#include "ui/command_error_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

CommandErrorFile::CommandErrorFile() : m_descriptor(::memfd_create("vellumir-command-errors", MFD_CLOEXEC))
{
    if (m_descriptor < 0) {
        m_failure = qt_error_string(errno);
    }
}

CommandErrorFile::~CommandErrorFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

namespace {

// The lines of bytes, without their line ends; the end of the last one is not needed.
QStringList SplitLines(std::string bytes)
{
    if (bytes.ends_with('\n')) {
        bytes.pop_back();
    }
    if (bytes.empty()) {
        return {};
    }
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return lines;
}

}  // namespace

QStringList CommandErrorFile::TakeLines()
{
    QStringList lines;
    std::string bytes = TakeBytes(lines);
    if (m_midLine && lines.isEmpty() && bytes.starts_with('\n')) {
        bytes.erase(0, 1);  // the end of the line taken last
        m_midLine = false;
    }
    if (!bytes.empty()) {
        m_midLine = !bytes.ends_with('\n');
    }
    lines.append(SplitLines(std::move(bytes)));
    return lines;
}

std::string CommandErrorFile::TakeBytes(QStringList& notes)
{
    struct stat file {};
    if (m_descriptor < 0 || ::fstat(m_descriptor, &file) != 0 || file.st_size <= m_taken) {
        return {};
    }
    const off_t keptFrom = std::max(m_taken, file.st_size - static_cast<off_t>(kKeptBytes));
    // One byte before what is kept tells whether it starts with a whole line.
    const off_t readFrom = keptFrom > m_taken ? keptFrom - 1 : keptFrom;
    std::string bytes(static_cast<std::size_t>(file.st_size - readFrom), '\0');
    const ssize_t read = ::pread(m_descriptor, bytes.data(), bytes.size(), readFrom);
    if (read < 0) {
        notes.append(QStringLiteral("Cannot read its error output: %1").arg(qt_error_string(errno)));
        return {};
    }
    bytes.resize(static_cast<std::size_t>(read));
    const off_t taken = m_taken;
    m_taken = readFrom + read;
    if (readFrom < keptFrom) {
        // The rest of a line cut short goes with what is left out.
        const std::size_t firstLine = bytes.find('\n') + 1;
        bytes.erase(0, firstLine == 0 ? bytes.size() : firstLine);
        notes.append(QStringLiteral("(%1 bytes left out; the last %2 bytes follow)")
                         .arg(m_taken - taken - static_cast<off_t>(bytes.size()))
                         .arg(bytes.size()));
    }
    return bytes;
}
