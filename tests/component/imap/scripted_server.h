// A scripted IMAP server on 127.0.0.1 for tests of the client and the store: each test writes the
// server's side of one connection, byte for byte, and checks what the client sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "component/imap/imap_connection.h"

namespace scripted {

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser();
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The server's end of one connection, for a script to read and write.
class Peer {
public:
    explicit Peer(int fd) : m_fd(fd) {}

    std::string ReadLine();
    std::string ReadBytes(std::size_t count);
    // What the client sends until it closes the connection.
    std::string ReadToEnd();
    // Whether the client sends anything more within the time; what it sends stays to be read.
    bool SendsWithin(int milliseconds);
    void Write(const std::string& text);
    // Writes the text unless the client has closed the connection: false then, for a script that
    // floods the client until it gives up.
    bool Offer(const std::string& text);

private:
    void Fill();

    int m_fd;
    std::string m_buffer;
};

// Accepts one connection on a free port of 127.0.0.1 and runs the script on it in a thread.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(Peer&)> script);
    // One connection after another, each with the next script, until every script has run.
    explicit ScriptedServer(std::vector<std::function<void(Peer&)>> scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    vellumir::component::imap::ServerSettings
    Settings(vellumir::component::imap::TlsMode tls = vellumir::component::imap::TlsMode::None) const;

    // Waits for the script to end; a script that threw fails the test.
    void Finish();

private:
    FdCloser m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::exception_ptr m_failure;
};

// An untagged OK greeting that announces IMAP4rev1 and the capabilities given.
std::string Greeting(const std::string& capabilities);

// A PREAUTH greeting: the session starts logged in, for scripts of commands after the login.
std::string Preauthenticated(const std::string& capabilities);

// The tagged OK to a login that says, as servers do, what is offered once logged in.
std::string LoggedIn(const std::string& tag, const std::string& capabilities);

// The bytes in base64, as a SASL exchange carries them.
std::string Base64(const std::string& bytes);

// A row's reason as a test name: its letters and digits, each word capitalised.
std::string TestName(std::string_view why);

}  // namespace scripted
