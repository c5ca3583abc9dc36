// A TLS client connection over TCP with connect, read and write time-outs, for the IMAP session.
// The server's certificate chain is always checked against the trusted roots (OpenSSL's default
// paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and its name against the host connected to.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mail/imap_response.h"
#include "util/error.h"

namespace odk::mail {

struct Timeouts {
  // For name resolution's results together: from the first connect attempt to an open socket.
  std::chrono::milliseconds connect{30000};
  // For every single read or write (and each step of the handshake): how long the server may
  // stay silent or refuse to take data.
  std::chrono::milliseconds io{60000};
};

// One TLS connection; closed when dropped. Owned by one thread at a time. Every failure is a Mail
// error: an operating-system error "… (os error N)" (a time-out is "Connection timed out (os error
// 110)"), "failed to look up address information: …", the TLS library's description (a failed
// certificate check reads "certificate verify failed: …"), "the handshake process was interrupted"
// when the server closes during the handshake, or "Connection Lost" when it closes afterwards.
class TlsStream : public Transport {
 public:
  static Result<std::unique_ptr<TlsStream>> connect(const std::string& host, uint16_t port,
                                                    const Timeouts& timeouts);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Result<size_t> read_some(char* data, size_t size) override;
  Status write_all(std::string_view data);

  struct State;

 private:
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace odk::mail
