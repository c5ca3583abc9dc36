// A scripted TLS server on 127.0.0.1 for one connection: it plays its steps (send bytes, read one
// line, stall until the client gives up) and records the lines it read. For server behaviour a
// real server will not show on demand.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace odk::testing {

class ScriptedTlsPeer {
 public:
  struct Step {
    enum class Kind { kSend, kReadLine, kStall };
    Kind kind;
    std::string text;
  };
  static Step send(std::string text) { return {Step::Kind::kSend, std::move(text)}; }
  static Step read_line() { return {Step::Kind::kReadLine, {}}; }
  // Sends nothing more and waits until the client closes the connection.
  static Step stall() { return {Step::Kind::kStall, {}}; }

  ScriptedTlsPeer(const std::string& cert_file, const std::string& key_file,
                  std::vector<Step> script)
      : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedTlsPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  ScriptedTlsPeer(const ScriptedTlsPeer&) = delete;
  ScriptedTlsPeer& operator=(const ScriptedTlsPeer&) = delete;

  uint16_t port() const { return port_; }

  // Waits until the script has ended (or the client closed) and returns the lines read, each
  // without its line break.
  std::vector<std::string> finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;  // no client came
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      bool open = true;
      for (const Step& step : script_) {
        if (!open) break;
        switch (step.kind) {
          case Step::Kind::kSend:
            open = SSL_write(ssl, step.text.data(), static_cast<int>(step.text.size())) > 0;
            break;
          case Step::Kind::kReadLine: {
            std::string line;
            char c = 0;
            while ((open = SSL_read(ssl, &c, 1) == 1) && c != '\n') line += c;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (open) received_.push_back(line);
            break;
          }
          case Step::Kind::kStall: {
            char c = 0;
            while (SSL_read(ssl, &c, 1) == 1) {
            }
            open = false;
            break;
          }
        }
      }
      if (open) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::vector<Step> script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::vector<std::string> received_;
};

}  // namespace odk::testing
