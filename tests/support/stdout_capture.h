// Captures what the process writes to standard output (file descriptor 1 and stdio's stdout), or
// to standard error (2 and stderr), while the object lives, for exact checks of log lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class StdoutCapture {
public:
    // stream: STDOUT_FILENO or STDERR_FILENO.
    explicit StdoutCapture(int stream = STDOUT_FILENO);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since the capture began.
    std::string Text() const;

private:
    std::FILE* Stdio() const;

    int m_stream;
    int m_saved;
    int m_captureFile;
};
