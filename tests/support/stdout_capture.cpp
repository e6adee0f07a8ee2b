#include "tests/support/stdout_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    unlink(pattern.c_str());
    return file;
}

}  // namespace

StdoutCapture::StdoutCapture() : m_savedStdout(-1), m_captureFile(CreateUnlinkedFile())
{
    std::fflush(stdout);
    m_savedStdout = dup(STDOUT_FILENO);
    if (m_savedStdout < 0 || dup2(m_captureFile, STDOUT_FILENO) < 0) {
        const int error = errno;
        close(m_captureFile);
        throw std::system_error(error, std::generic_category(), "redirecting standard output");
    }
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    dup2(m_savedStdout, STDOUT_FILENO);
    close(m_savedStdout);
    close(m_captureFile);
}

std::string StdoutCapture::Text() const
{
    std::fflush(stdout);
    std::string text;
    char block[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(m_captureFile, block, sizeof block, offset);
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}
