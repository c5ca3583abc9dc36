// TLS over a non-blocking TCP socket. Our own socket BIO waits with poll() so that every read and
// write has a time-out, and sends with MSG_NOSIGNAL so that a closed peer cannot raise SIGPIPE.
#include "mail/tls_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace odk::mail {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the BIO callbacks and State::failure: the callbacks record why they failed in
// last_errno or eof, and failure reads them after OpenSSL returns, since SSL_get_error alone gives
// no OS error.
struct Socket {
  int fd = -1;
  // The time-out applies to each single wait, not to a whole read or write.
  std::chrono::milliseconds timeout{0};
  int last_errno = 0;  // what ended the last failed read or write
  bool eof = false;
};

// Waits until the socket is ready for `events`; false with last_errno set on time-out or error.
bool wait_ready(Socket& s, short events) {
  // The deadline is fixed once, so EINTR retries don't extend it. Example: timeout 30000 ms,
  // interrupted after 12000 ms, the next poll gets about 18000 ms.
  Clock::time_point deadline = Clock::now() + s.timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{s.fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r == 0) {
      s.last_errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) {
      s.last_errno = errno;
      return false;
    }
  }
}

int bio_write(BIO* bio, const char* data, int size) {
  auto* s = static_cast<Socket*>(BIO_get_data(bio));
  // The retry flags are cleared and never set, so OpenSSL never sees a want-write: waiting happens
  // in here, and -1 is final.
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(s->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      s->last_errno = errno;
      return -1;
    }
    // Would block: wait until writable and try again; a time-out leaves ETIMEDOUT in last_errno.
    if (!wait_ready(*s, POLLOUT)) return -1;
  }
}

int bio_read(BIO* bio, char* data, int size) {
  auto* s = static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(s->fd, data, static_cast<size_t>(size), 0);
    if (n > 0) return static_cast<int>(n);
    // An orderly close by the peer sets eof, so failure() can tell it from an error.
    if (n == 0) {
      s->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      s->last_errno = errno;
      return -1;
    }
    if (!wait_ready(*s, POLLIN)) return -1;
  }
}

// Only a flush reports success; there is no buffer to flush, and every other control command
// answers 0.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  // Marked initialised at once; the Socket pointer is attached later in connect.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  // Created on first use and kept for the life of the process; the new index gives the BIO a type
  // of its own.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "odk poll socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

AppError os_error(int error_number) {
  return AppError::mail(AppError::io_errno(error_number).detail());
}

// The TLS library's description of the error on top of this thread's queue.
std::string tls_description(const char* fallback) {
  // The earliest queued error is taken and the rest cleared, so a later call never reports a stale
  // entry.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : fallback;
}

bool is_ip_literal(const std::string& host) {
  // Decides whether the certificate is checked against an IP address or a host name; the buffer
  // fits the larger IPv6 form.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

Result<int> connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return os_error(errno);
    return AppError::mail(std::string("failed to look up address information: ") +
                          gai_strerror(rc));
  }
  // The address list is freed on every return path.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);

  // One deadline is shared by all addresses. Example: timeout 10 s, the first address is refused
  // after 7 s, so the second gets 3 s.
  Clock::time_point deadline = Clock::now() + timeout;
  int last_error = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // A connection that completes at once is returned without waiting.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    Socket s{fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())};
    if (s.timeout.count() < 0) s.timeout = std::chrono::milliseconds(0);
    if (!wait_ready(s, POLLOUT)) {
      last_error = s.last_errno;
      ::close(fd);
      // A time-out ends the loop because the shared deadline is spent; other errors move on to the
      // next address.
      if (last_error == ETIMEDOUT) break;
      continue;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
    if (so_error == 0) return fd;
    last_error = so_error;
    ::close(fd);
  }
  // ECONNREFUSED is reported when no address recorded an error of its own.
  return os_error(last_error);
}

}  // namespace

struct TlsStream::State {
  Socket socket;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  bool usable = false;  // handshake done and no fatal error since: a close_notify may be sent

  // Also cleans up a State left half built by a failed connect. close_notify is sent only while
  // usable, through the socket, so the fd is closed last; SSL_free also frees the BIO handed over
  // by SSL_set_bio.
  ~State() {
    if (ssl != nullptr) {
      if (usable) {
        ERR_clear_error();
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (socket.fd >= 0) ::close(socket.fd);
    ERR_clear_error();
  }

  // The error after a failed SSL call that returned `ret`. `closed` is set when the peer ended
  // the connection.
  AppError failure(int ret, bool& closed) {
    int code = SSL_get_error(ssl, ret);
    // Any failure makes the stream unusable, so the destructor sends no close_notify afterwards.
    usable = false;
    closed = false;
    // A close_notify, an EOF seen by bio_read, or a reset or broken pipe all count as the peer
    // ending the connection.
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && socket.eof) ||
        (code == SSL_ERROR_SYSCALL &&
         (socket.last_errno == ECONNRESET || socket.last_errno == EPIPE))) {
      ERR_clear_error();
      closed = true;
      return AppError::mail("Connection Lost");
    }
    // Other OS errors recorded by the BIO, such as ETIMEDOUT from wait_ready, are reported with
    // their own description.
    if (code == SSL_ERROR_SYSCALL && socket.last_errno != 0) {
      ERR_clear_error();
      return os_error(socket.last_errno);
    }
    return AppError::mail(tls_description("TLS error"));
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::~TlsStream() = default;

Result<std::unique_ptr<TlsStream>> TlsStream::connect(const std::string& host, uint16_t port,
                                                      const Timeouts& timeouts) {
  auto state = std::make_unique<State>();
  ERR_clear_error();
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (state->ctx == nullptr) return AppError::mail(tls_description("could not set up TLS"));
  // The server's chain must verify against the system's default trusted certificates, or the
  // handshake fails.
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(state->ctx) != 1)
    return AppError::mail(tls_description("could not load the trusted certificates"));
  // IMAP frames its own data, so a missing close_notify cannot truncate anything unnoticed.
  SSL_CTX_set_options(state->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);

  // The connect time-out covers only the TCP connection; the I/O time-out then bounds each wait of
  // the handshake and of later reads and writes.
  ODK_ASSIGN_OR_RETURN(state->socket.fd, connect_tcp(host, port, timeouts.connect));
  state->socket.timeout = timeouts.io;

  state->ssl = SSL_new(state->ctx);
  if (state->ssl == nullptr) return AppError::mail(tls_description("could not set up TLS"));
  X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
  if (is_ip_literal(host)) {
    // An IP literal is matched against the certificate's addresses, and no SNI name is set, since
    // SNI carries only host names.
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(state->ssl, host.c_str()) != 1 ||
        SSL_set_tlsext_host_name(state->ssl, host.c_str()) != 1)
      return AppError::mail(tls_description("could not set the server name"));
  }
  BIO* bio = BIO_new(socket_method());
  if (bio == nullptr) return AppError::mail(tls_description("could not set up TLS"));
  BIO_set_data(bio, &state->socket);
  // One BIO serves both directions, and the SSL object takes ownership of it.
  SSL_set_bio(state->ssl, bio, bio);

  ERR_clear_error();
  int ret = SSL_connect(state->ssl);
  if (ret != 1) {
    // A failed certificate check is reported with its own reason before the general error
    // analysis.
    long verify = SSL_get_verify_result(state->ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return AppError::mail(std::string("certificate verify failed: ") +
                            X509_verify_cert_error_string(verify));
    }
    bool closed = false;
    AppError error = state->failure(ret, closed);
    // A close during the handshake gets a message of its own instead of "Connection Lost".
    if (closed) return AppError::mail("the handshake process was interrupted");
    return error;
  }
  state->usable = true;
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(state)));
}

Result<size_t> TlsStream::read_some(char* data, size_t size) {
  ERR_clear_error();
  // last_errno is reset on every call, so failure() never reads an errno left by an earlier call.
  state_->socket.last_errno = 0;
  size_t got = 0;
  int ret = SSL_read_ex(state_->ssl, data, size, &got);
  if (ret == 1) return got;
  bool closed = false;
  AppError error = state_->failure(ret, closed);
  // Read side: a peer that closed reads as 0 bytes, the end of the stream, although the stream is
  // no longer usable.
  if (closed) return size_t{0};
  return error;
}

Status TlsStream::write_all(std::string_view data) {
  while (!data.empty()) {
    ERR_clear_error();
    state_->socket.last_errno = 0;
    size_t written = 0;
    // The loop goes on after any count shorter than the rest of the data.
    int ret = SSL_write_ex(state_->ssl, data.data(), data.size(), &written);
    if (ret != 1) {
      bool closed = false;
      // Write side: unlike read_some, a closed peer is returned as the "Connection Lost" error.
      return state_->failure(ret, closed);
    }
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace odk::mail
