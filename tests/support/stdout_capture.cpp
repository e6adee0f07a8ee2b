/*
 * Points a file descriptor at an anonymous temporary file while the object lives. The constructor
 * flushes the matching stdio stream, keeps a duplicate of the descriptor and redirects it to the
 * file. Text rereads the file from its start. The destructor flushes again and puts the saved
 * descriptor back.
 */
#include "tests/support/stdout_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

int CreateUnlinkedFile()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vellumir-stdout-XXXXXX").string();
    const int file = mkstemp(pattern.data());
    if (file < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    // Unlinking at once leaves the file reachable only through its descriptor, so it disappears
    // when the descriptor is closed.
    unlink(pattern.c_str());
    return file;
}

}  // namespace

StdoutCapture::StdoutCapture(int stream) : m_stream(stream), m_saved(-1), m_captureFile(CreateUnlinkedFile())
{
    std::fflush(Stdio());
    m_saved = dup(m_stream);
    if (m_saved < 0 || dup2(m_captureFile, m_stream) < 0) {
        const int error = errno;
        close(m_captureFile);
        throw std::system_error(error, std::generic_category(), "redirecting descriptor " + std::to_string(m_stream));
    }
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(Stdio());
    dup2(m_saved, m_stream);
    close(m_saved);
    close(m_captureFile);
}

std::FILE* StdoutCapture::Stdio() const { return m_stream == STDERR_FILENO ? stderr : stdout; }

std::string StdoutCapture::Text() const
{
    std::fflush(Stdio());
    std::string text;
    char block[4096];
    for (off_t offset = 0;;) {
        // pread leaves the shared file offset alone, so later writes through the redirected
        // descriptor still go after what is already there.
        const ssize_t got = pread(m_captureFile, block, sizeof block, offset);
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}
