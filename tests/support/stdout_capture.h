// Captures what the process writes to standard output (file descriptor 1 and stdio's stdout)
// while the object lives, for exact checks of log lines.
#pragma once

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since the capture began.
    std::string Text() const;

private:
    int m_savedStdout;
    int m_captureFile;
};
