#include "tests/platform/platform_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/file_names.h"

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vellumir-platform-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buffer.data();
    std::filesystem::permissions(m_path, std::filesystem::perms(0755));
}

TempDir::~TempDir()
{
    std::error_code ignored;  // a failed clean-up of a temporary folder must not fail a test
    std::filesystem::remove_all(m_path, ignored);
}

std::u16string TempDir::WidePath() const { return DecodeFileName(m_path); }

std::string TempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    const std::string path = m_path + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string TempDir::MakeDirectory(const std::string& name) const
{
    const std::string path = m_path + "/" + name;
    std::filesystem::create_directory(path);
    return path;
}

std::u16string Widen(const std::string& utf8) { return DecodeFileName(utf8); }

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_savedStdout = ::dup(STDOUT_FILENO);
    if (m_file == nullptr || m_savedStdout < 0 || ::dup2(::fileno(m_file), STDOUT_FILENO) < 0) {
        throw std::runtime_error("cannot capture standard output");
    }
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish()
{
    if (m_file == nullptr) {
        return {};
    }
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
    std::string bytes;
    std::rewind(m_file);
    for (int c = std::fgetc(m_file); c != EOF; c = std::fgetc(m_file)) {
        bytes.push_back(static_cast<char>(c));
    }
    std::fclose(m_file);
    m_file = nullptr;
    return bytes;
}

namespace {

int WaitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunInChild(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::_exit(body());
    }
    return WaitForExit(pid);
}

int RunAsNobody(const std::function<int()>& body)
{
    return RunInChild([&body] {
        constexpr int kCannotDrop = 125;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            return kCannotDrop;
        }
        return body();
    });
}

WriterProcess::WriterProcess(const std::string& path)
{
    int opened[2];
    int release[2];
    if (::pipe(opened) != 0 || ::pipe(release) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        ::close(opened[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_WRONLY);
        const char answer = fd >= 0 ? 'y' : 'n';
        if (::write(opened[1], &answer, 1) != 1) {
            ::_exit(2);
        }
        char ignored = 0;
        // Returns when the parent closes its end.
        ::_exit(::read(release[0], &ignored, 1) < 0 ? 3 : 0);
    }
    ::close(opened[1]);
    ::close(release[0]);
    m_release = release[1];
    char answer = 'n';
    m_opened = ::read(opened[0], &answer, 1) == 1 && answer == 'y';
    ::close(opened[0]);
}

WriterProcess::~WriterProcess()
{
    ::close(m_release);
    if (m_pid > 0) {
        WaitForExit(m_pid);
    }
}
