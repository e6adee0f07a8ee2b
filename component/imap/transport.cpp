#include "component/imap/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace vellumir::component::imap {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// What OpenSSL's error queue says, emptied; fallback when it holds nothing.
std::string OpenSslErrors(const std::string& fallback)
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += text.empty() ? "" : "; ";
        text += buffer;
    }
    return text.empty() ? fallback : text;
}

std::string SystemError(int error) { return std::strerror(error); }

void SetTimeouts(int fd, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        throw ConnectionError("setsockopt() failed: " + SystemError(errno));
    }
}

// Connects one address within the timeout; the error's text when it fails.
std::optional<std::string> ConnectWithin(int fd, const addrinfo& address, std::chrono::milliseconds timeout)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return SystemError(errno);
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        if (ready == 0) {
            return std::string("timed out");
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return SystemError(errno);
        }
        if (error != 0) {
            return SystemError(error);
        }
    }
    fcntl(fd, F_SETFL, flags);
    return std::nullopt;
}

Socket ConnectTo(const ServerSettings& settings, const std::string& server)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(settings.port);
    if (const int error = getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw ConnectionError("cannot resolve " + settings.host + ": " + gai_strerror(error));
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    std::string failure = "no address";
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        Socket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (socket.Get() < 0) {
            failure = SystemError(errno);
            continue;
        }
        if (const std::optional<std::string> error = ConnectWithin(socket.Get(), *address, settings.timeout)) {
            failure = *error;
            continue;
        }
        SetTimeouts(socket.Get(), settings.timeout);
        return socket;
    }
    throw ConnectionError("cannot connect to " + server + ": " + failure);
}

std::unique_ptr<SSL_CTX, Transport::SslCtxFree> MakeTlsContext(const ServerSettings& settings)
{
    std::unique_ptr<SSL_CTX, Transport::SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        throw ConnectionError("cannot set up TLS: " + OpenSslErrors("SSL_CTX_new() failed"));
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        throw ConnectionError("cannot load the system's CA certificates: " + OpenSslErrors("unknown reason"));
    }
    if (!settings.extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(ctx.get(), settings.extraCaFile.c_str(), nullptr) != 1) {
        throw ConnectionError("cannot load the CA file " + settings.extraCaFile + ": " +
                              OpenSslErrors("unknown reason"));
    }
    return ctx;
}

bool IsIpAddress(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// While it lives, a SIGPIPE that a write on this thread raises is held, and discarded at the end.
// OpenSSL writes to the socket without MSG_NOSIGNAL, and writing to a connection that the server
// has closed would otherwise end the process; the failed write reports the loss instead. A
// SIGPIPE that was pending before is left as it was.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        m_wasPending = Pending();
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeHeld()
    {
        const int saved = errno;
        if (!m_wasPending && Pending()) {
            const timespec none{0, 0};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = saved;
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    static bool Pending()
    {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

}  // namespace

Socket::~Socket()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Socket::Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    return *this;
}

void Transport::SslCtxFree::operator()(ssl_ctx_st* ctx) const { SSL_CTX_free(ctx); }

void Transport::SslFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }

Transport::Transport(const ServerSettings& settings, std::string server)
    : m_socket(ConnectTo(settings, server)), m_server(std::move(server))
{
}

Transport::~Transport() = default;

void Transport::StartTls(const ServerSettings& settings)
{
    m_ctx = MakeTlsContext(settings);
    m_ssl.reset(SSL_new(m_ctx.get()));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_socket.Get()) != 1) {
        throw ConnectionError("cannot set up TLS: " + OpenSslErrors("SSL_new() failed"));
    }
    // The name is both what the certificate must name and, unless it is an address, the SNI.
    if (IsIpAddress(settings.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl.get()), settings.host.c_str());
    } else if (SSL_set1_host(m_ssl.get(), settings.host.c_str()) != 1 ||
               SSL_set_tlsext_host_name(m_ssl.get(), settings.host.c_str()) != 1) {
        throw ConnectionError("cannot set up TLS: " + OpenSslErrors("the host name is refused"));
    }
    int connected = 0;
    {
        const SigpipeHeld held;
        connected = SSL_connect(m_ssl.get());
    }
    if (connected != 1) {
        const long verification = SSL_get_verify_result(m_ssl.get());
        if (verification != X509_V_OK) {
            ERR_clear_error();
            throw ConnectionError("the certificate of " + m_server +
                                  " is not trusted: " + X509_verify_cert_error_string(verification));
        }
        throw ConnectionError("the TLS handshake with " + m_server + " failed: " +
                              OpenSslErrors(errno != 0 ? SystemError(errno) : "the server closed the connection"));
    }
}

void Transport::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t written = m_ssl ? WriteTls(bytes) : WritePlain(bytes);
        bytes.remove_prefix(written);
    }
}

std::size_t Transport::Read(char* buffer, std::size_t size)
{
    return m_ssl ? ReadTls(buffer, size) : ReadPlain(buffer, size);
}

bool Transport::Readable() const
{
    if (m_ssl && SSL_pending(m_ssl.get()) > 0) {
        return true;
    }
    pollfd waiting{m_socket.Get(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

std::size_t Transport::WritePlain(std::string_view bytes)
{
    const ssize_t written = ::send(m_socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
        if (errno == EINTR) {
            return 0;
        }
        throw ConnectionError(TransferFailure("sending to", errno));
    }
    return static_cast<std::size_t>(written);
}

std::size_t Transport::ReadPlain(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(m_socket.Get(), buffer, size, 0);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            throw ConnectionError("the server " + m_server + " closed the connection");
        }
        if (errno != EINTR) {
            throw ConnectionError(TransferFailure("reading from", errno));
        }
    }
}

std::size_t Transport::WriteTls(std::string_view bytes)
{
    for (;;) {
        errno = 0;
        int written = 0;
        {
            const SigpipeHeld held;
            written =
                SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
        }
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        if (!Interrupted(written)) {
            throw ConnectionError(TlsFailure("sending to", written));
        }
    }
}

std::size_t Transport::ReadTls(char* buffer, std::size_t size)
{
    for (;;) {
        errno = 0;
        int got = 0;
        {
            // Reading may write as well (an answer to the server's key update).
            const SigpipeHeld held;
            got = SSL_read(m_ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        }
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (!Interrupted(got)) {
            throw ConnectionError(TlsFailure("reading from", got));
        }
    }
}

// A signal (the user stopping the run) came while the call waited. A socket with a timeout is
// not restarted by SA_RESTART, and the connection is as good as before: the call is made again
// with the same arguments, as OpenSSL asks after a retryable failure.
bool Transport::Interrupted(int result) const
{
    const int error = errno;
    const int kind = SSL_get_error(m_ssl.get(), result);
    return error == EINTR && (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_SYSCALL);
}

std::string Transport::TransferFailure(const char* what, int error) const
{
    // A blocking socket with a timeout reports the timeout as EAGAIN.
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return std::string("timed out ") + what + " " + m_server;
    }
    return std::string(what) + " " + m_server + " failed: " + SystemError(error);
}

std::string Transport::TlsFailure(const char* what, int result) const
{
    switch (SSL_get_error(m_ssl.get(), result)) {
    case SSL_ERROR_ZERO_RETURN:
        return "the server " + m_server + " closed the connection";
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return TransferFailure(what, EAGAIN);
    case SSL_ERROR_SYSCALL:
        if (errno == 0) {
            return "the server " + m_server + " closed the connection";
        }
        return TransferFailure(what, errno);
    default:
        return std::string(what) + " " + m_server + " failed: " + OpenSslErrors("TLS error");
    }
}

}  // namespace vellumir::component::imap
