// Helpers of the platform tests: temporary folders, captured standard output, child processes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// Readable and searchable by everyone, so that unprivileged children reach what lies inside.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& Path() const { return m_path; }
    std::u16string WidePath() const;
    // Creates a file with these bytes; gives its path.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;
    std::string MakeDirectory(const std::string& name) const;

private:
    std::string m_path;
};

// UTF-16 text from UTF-8 bytes (ASCII and the test's literal names).
std::u16string Widen(const std::string& utf8);

// Everything written to standard output while it lives, through stdio or the descriptor.
class StdoutCapture {
public:
    StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture();

    // Stops capturing and gives the bytes.
    std::string Finish();

private:
    int m_savedStdout = -1;
    std::FILE* m_file = nullptr;
};

// Runs body in a forked child and gives its exit status (body's return value), or -1 when
// the child did not end normally.
int RunInChild(const std::function<int()>& body);

// Like RunInChild, but the child first drops to the unprivileged user and group 65534.
int RunAsNobody(const std::function<int()>& body);

// A child process that holds path open for writing until it is destroyed.
class WriterProcess {
public:
    explicit WriterProcess(const std::string& path);
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;
    ~WriterProcess();

    // Whether the child opened the file.
    bool Opened() const { return m_opened; }

private:
    int m_pid = -1;
    int m_release = -1;  // closing it lets the child go
    bool m_opened = false;
};
