// The byte stream under the IMAP connection: a TCP socket to the server, TLS over it (the server's
// certificate and host name verified), time-outs on every wait, and no SIGPIPE when the server has
// gone. It knows nothing of the protocol it carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "component/server_address.h"

// OpenSSL's handles, named as its headers declare them.
struct ssl_ctx_st;
struct ssl_st;

namespace vellumir::component::imap {

class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decided by the server address with the tls setting.
using component::TlsMode;

struct ServerSettings {
    std::string host;
    std::uint16_t port = 993;
    TlsMode tls = TlsMode::Implicit;
    // A PEM file of CA certificates trusted besides the system's; empty for none.
    std::string extraCaFile;
    // For connecting and for every wait on the server.
    std::chrono::milliseconds timeout{30000};
};

class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The byte stream to the server: the socket alone, or TLS over it once StartTls has run. Every
// failure is a ConnectionError naming server.
class Transport {
public:
    // Connects to the first of the host's addresses that answers within the settings' time-out.
    Transport(const ServerSettings& settings, std::string server);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The TLS handshake, verifying the server's certificate against the system's CAs (and the
    // settings' extra file) and its name against settings.host.
    void StartTls(const ServerSettings& settings);

    void Write(std::string_view bytes);
    // Some bytes into buffer; waits for them. Throws when the connection ends or the wait times out.
    std::size_t Read(char* buffer, std::size_t size);
    // Whether a Read would find bytes without waiting for the server.
    bool Readable() const;

    bool Encrypted() const { return m_ssl != nullptr; }

    struct SslCtxFree {
        void operator()(ssl_ctx_st* ctx) const;
    };
    struct SslFree {
        void operator()(ssl_st* ssl) const;
    };

private:
    std::size_t WritePlain(std::string_view bytes);
    std::size_t ReadPlain(char* buffer, std::size_t size);
    std::size_t WriteTls(std::string_view bytes);
    std::size_t ReadTls(char* buffer, std::size_t size);
    bool Interrupted(int result) const;
    std::string TransferFailure(const char* what, int error) const;
    std::string TlsFailure(const char* what, int result) const;

    Socket m_socket;
    std::string m_server;
    std::unique_ptr<ssl_ctx_st, SslCtxFree> m_ctx;
    std::unique_ptr<ssl_st, SslFree> m_ssl;
};

}  // namespace vellumir::component::imap
