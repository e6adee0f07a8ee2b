#include "tests/component/imap/scripted_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace scripted {

FdCloser::~FdCloser()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string Peer::ReadLine()
{
    for (;;) {
        const std::size_t end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        Fill();
    }
}

std::string Peer::ReadBytes(std::size_t count)
{
    while (m_buffer.size() < count) {
        Fill();
    }
    std::string bytes = m_buffer.substr(0, count);
    m_buffer.erase(0, count);
    return bytes;
}

std::string Peer::ReadToEnd()
{
    std::string rest = std::exchange(m_buffer, {});
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got == 0) {
            return rest;
        }
        if (got < 0) {
            throw std::runtime_error("the client neither closed the connection nor sent anything for 10 s");
        }
        rest.append(chunk, static_cast<std::size_t>(got));
    }
}

bool Peer::SendsWithin(int milliseconds)
{
    pollfd waiting{m_fd, POLLIN, 0};
    return !m_buffer.empty() || ::poll(&waiting, 1, milliseconds) > 0;
}

void Peer::Write(const std::string& text)
{
    ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

bool Peer::Offer(const std::string& text)
{
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t sent = ::send(m_fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void Peer::Fill()
{
    char chunk[65536];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
        throw std::runtime_error("the client closed the connection or sent nothing for 10 s");
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
}

ScriptedServer::ScriptedServer(std::function<void(Peer&)> script)
    : ScriptedServer(std::vector<std::function<void(Peer&)>>{std::move(script)})
{
}

ScriptedServer::ScriptedServer(std::vector<std::function<void(Peer&)>> scripts)
    : m_listener(::socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.Get(), 1) != 0 ||
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // A connection that never comes ends the script with a failure too.
    const timeval patience{10, 0};
    ::setsockopt(m_listener.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    m_thread = std::thread([this, patience, scripts = std::move(scripts)] {
        // A child the client runs (a password command) ends with SIGCHLD, which would break this
        // thread's accept() or recv() off with EINTR were it delivered here.
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &child, nullptr);
        try {
            for (const std::function<void(Peer&)>& script : scripts) {
                FdCloser connection(::accept(m_listener.Get(), nullptr, nullptr));
                if (connection.Get() < 0) {
                    throw std::runtime_error("the client did not connect within 10 s");
                }
                // A client that stops sending ends the script with a failure instead of hanging it.
                ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
                Peer peer(connection.Get());
                script(peer);
            }
        } catch (...) {
            m_failure = std::current_exception();
        }
    });
}

ScriptedServer::~ScriptedServer()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

vellumir::component::imap::ServerSettings ScriptedServer::Settings(vellumir::component::imap::TlsMode tls) const
{
    vellumir::component::imap::ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = m_port;
    settings.tls = tls;
    settings.timeout = std::chrono::seconds(10);
    return settings;
}

void ScriptedServer::Finish()
{
    m_thread.join();
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

// Written out rather than taken from OpenSSL, which the COM tests that share this file do not link.
std::string Base64(const std::string& bytes)
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
        group |= left > 1 ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 : 0;
        group |= left > 2 ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) : 0;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string Greeting(const std::string& capabilities)
{
    return "* OK [CAPABILITY IMAP4rev1 " + capabilities + "] ready\r\n";
}

std::string Preauthenticated(const std::string& capabilities)
{
    return "* PREAUTH [CAPABILITY IMAP4rev1 " + capabilities + "] logged in already\r\n";
}

std::string LoggedIn(const std::string& tag, const std::string& capabilities)
{
    return tag + " OK [CAPABILITY IMAP4rev1 " + capabilities + "] Logged in\r\n";
}

std::string TestName(std::string_view why)
{
    std::string name;
    bool wordStart = true;
    for (const char c : why) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

}  // namespace scripted
