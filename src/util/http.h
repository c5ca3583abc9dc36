// Blocking HTTP requests over libcurl with an overall time-out and a cap on the body read.
// Only https reaches remote hosts (plain http is accepted for loopback addresses alone, where test
// stand-ins run); certificates and host names are always checked, and no redirect leads from
// https to http. SSL_CERT_FILE, when set, names the file of trusted certificates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace odk::http {

struct Header {
  std::string name;
  std::string value;
};

// The header that names this program and its version ("X-ODK-App: 1.0.8").
Header app_header();

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<Header> headers;
  std::string content_type;  // sent with the body when not empty
  std::string body;
  // At most this many body bytes are kept; see Exchange::over_cap.
  size_t body_cap = std::numeric_limits<size_t>::max();
  // Read the body of an answer with status 400 or above too (services that explain errors in it).
  bool read_error_body = false;
};

// The outcome of one request. A request either got no response at all (kNoResponse: the address
// was refused, name resolution, connecting, TLS, a refused redirect, time-out before the status
// line, a malformed response), got a response whose body could not be read to its end
// (kBodyFailed, e.g. the time-out struck while reading it), or got a response (kResponse).
struct Exchange {
  enum class Outcome { kResponse, kNoResponse, kBodyFailed };

  Outcome outcome = Outcome::kNoResponse;
  long status = 0;
  std::string body;       // at most body_cap bytes; for statuses of 400 and above only on request
  bool over_cap = false;  // more than body_cap bytes arrived; reading stopped at once
  std::string error;      // the HTTP client's description when the outcome is not kResponse
};

// An HTTP agent for the requests of one operation: every request must end within the overall
// time-out (connecting alone is limited to 30 seconds); redirects are followed, at most five in a
// row. May be used by one thread at a time.
class Agent {
 public:
  explicit Agent(uint64_t timeout_seconds) : timeout_seconds_(timeout_seconds) {}
  Exchange send(const Request& request) const;

 private:
  uint64_t timeout_seconds_;
};

// Builds an agent; the error (an Invalid error) carries the description of why TLS could not be
// set up.
Result<Agent> agent(uint64_t timeout_seconds);

// A GET with the X-ODK-App header and a time-out of 20 seconds. Failures are Invalid errors with
// one of these texts: "couldn't reach {url} ({description})" without a response, "{url} answered
// {status}" for a status of 400 or above, the description of a failed body read alone, and
// "{url} is larger than expected" for a body longer than `cap` (exactly `cap` bytes are fine).
Result<std::string> get(std::string_view url, size_t cap);

// The fields as application/x-www-form-urlencoded, in the given order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace odk::http
