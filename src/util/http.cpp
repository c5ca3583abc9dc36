// HTTP over libcurl. Redirects are followed here rather than by curl so that every hop passes the
// same address check (https, or http on a loopback address) and none leads from https to http.
#include "util/http.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "util/version.h"

namespace odk::http {

namespace {

using Clock = std::chrono::steady_clock;
// The first request is hop 0, so five redirects are followed and a sixth answers an error before
// it is requested.
constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;

// curl_global_init must run once before any handle is used; call_once keeps that true when sends
// start on several threads at once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_loopback(const std::string& host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// The scheme of an address the program may request, or the reason it may not.
struct UrlCheck {
  bool ok = false;
  bool https = false;
  std::string reason;
};

// Parsed with curl's own URL parser, so the scheme and host checked are the ones curl will use.
// The after-https test comes before the loopback one, so once any hop was https even a loopback
// http address is refused.
UrlCheck check_url(const std::string& url, bool after_https) {
  UrlCheck check;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) {
    check.reason = "out of memory";
    return check;
  }
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    check.reason = curl_url_strerror(rc);
    return check;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  // A part that cannot be read leaves its pointer null and becomes an empty string; curl_free
  // accepts null.
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme != nullptr ? lower(scheme) : "";
  std::string h = host != nullptr ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") {
    check.ok = true;
    check.https = true;
  } else if (s == "http" && after_https) {
    check.reason = "a redirect from https to http was refused";
  } else if (s == "http" && is_loopback(h)) {
    check.ok = true;
  } else {
    check.reason = "only https addresses can be used";
  }
  return check;
}

struct Transfer {
  CURL* curl = nullptr;
  size_t cap = 0;
  bool read_error_body = false;
  std::string body;
  bool over_cap = false;
  bool stopped = false;  // the callback ended the transfer on purpose
};

// curl calls this for each chunk of the body; answering fewer bytes than given makes curl end with
// CURLE_WRITE_ERROR, which send treats as a deliberate stop when `stopped` is set. The body of any
// 3xx is never kept, nor an error body unless the request asks for it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  bool redirect = status >= 300 && status < 400;
  if (redirect || (status >= 400 && !t->read_error_body)) {
    t->stopped = true;
    return 0;
  }
  // Example: cap 100, 95 bytes held and a 10-byte chunk: 5 bytes are kept, over_cap is set and the
  // transfer ends holding exactly the cap, so the subtraction never goes below zero.
  size_t room = t->cap - t->body.size();
  if (n > room) {
    // Never hold more than the cap: one byte past it is proof enough.
    t->body.append(data, room);
    t->over_cap = true;
    t->stopped = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Only these five codes are followed. Another 3xx ends the loop as a response with an empty body,
// since on_body keeps none.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Header app_header() { return {"X-ODK-App", std::string(version())}; }

Result<Agent> agent(uint64_t timeout_seconds) {
  global_init();
  // A throwaway handle shows that curl can create handles before an Agent is handed out.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return AppError::invalid("could not set up the HTTP client's TLS");
  curl_easy_cleanup(probe);
  return Agent(timeout_seconds);
}

Exchange Agent::send(const Request& request) const {
  global_init();
  Exchange exchange;
  // One deadline spans every hop: each hop's curl timeout is the time left, so following redirects
  // does not extend the total.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds_);
  std::string url = request.url;
  std::string method = request.method;
  // Only "POST" sends the body; every other method is requested with CURLOPT_HTTPGET.
  bool with_body = method == "POST";
  bool after_https = false;

  for (int hop = 0;; ++hop) {
    if (hop > kMaxRedirects) {
      exchange.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
      return exchange;
    }
    UrlCheck check = check_url(url, after_https);
    if (!check.ok) {
      exchange.error = check.reason;
      return exchange;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      exchange.error = "Operation timed out";
      return exchange;
    }

    // A new handle for each hop, so no option or state from the previous hop carries over.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      exchange.error = "could not start the HTTP client";
      return exchange;
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.cap = request.body_cap;
    transfer.read_error_body = request.read_error_body;
    // curl writes its detailed message here; it is used in preference to curl_easy_strerror when
    // filled.
    char error_text[CURL_ERROR_SIZE] = {0};

    struct curl_slist* headers = nullptr;
    for (const Header& h : request.headers)
      headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    if (with_body && !request.content_type.empty())
      headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
    // An empty "Expect:" keeps curl from sending "Expect: 100-continue" before a POST body and
    // waiting for the server's answer to it.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers,
                                                                             curl_slist_free_all);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Certificate locations can be overridden from the environment; empty values are ignored.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
      curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
      curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (with_body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      // CURLOPT_POSTFIELDS does not copy the data, so request.body must stay alive through
      // curl_easy_perform, which it does as the request is held by reference for the whole call.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A write error that on_body caused on purpose is no failure: the status and the body kept so
    // far are handled below. Otherwise status 0 means no response arrived (kNoResponse), and any
    // other status means the response began but its body failed.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped)) {
      exchange.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
      exchange.outcome =
          status == 0 ? Exchange::Outcome::kNoResponse : Exchange::Outcome::kBodyFailed;
      exchange.status = status;
      return exchange;
    }

    char* location = nullptr;
    // CURLINFO_REDIRECT_URL is already resolved against the current address. A redirect status
    // without a Location falls through and is returned as the response.
    if (is_redirect(status) && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      url = location;
      // Stays true once any hop used https, so the check on later hops refuses http.
      after_https = after_https || check.https;
      // As browsers do: 303 always, and 301 and 302 after a POST, go on as a GET without body.
      if (status == 303 || (with_body && (status == 301 || status == 302))) {
        method = "GET";
        with_body = false;
      }
      continue;
    }

    exchange.outcome = Exchange::Outcome::kResponse;
    exchange.status = status;
    exchange.body = std::move(transfer.body);
    exchange.over_cap = transfer.over_cap;
    return exchange;
  }
}

Result<std::string> get(std::string_view url, size_t cap) {
  // A fixed 20-second agent. A failed body below 400 reports curl's error, while at 400 or above
  // the status is reported even if the body failed: a 404 whose body broke off still gives "…
  // answered 404".
  ODK_ASSIGN_OR_RETURN(Agent a, agent(20));
  Request request;
  request.url = std::string(url);
  request.headers.push_back(app_header());
  request.body_cap = cap;
  Exchange exchange = a.send(request);
  switch (exchange.outcome) {
    case Exchange::Outcome::kNoResponse:
      return AppError::invalid("couldn't reach " + request.url + " (" + exchange.error + ")");
    case Exchange::Outcome::kBodyFailed:
      if (exchange.status < 400) return AppError::invalid(exchange.error);
      break;
    case Exchange::Outcome::kResponse: break;
  }
  if (exchange.status >= 400)
    return AppError::invalid(request.url + " answered " + std::to_string(exchange.status));
  // A body over the cap is an error; it is never returned cut short.
  if (exchange.over_cap) return AppError::invalid(request.url + " is larger than expected");
  return std::move(exchange.body);
}

// Letters, digits and "-._*" are kept, a space becomes '+', and every other byte becomes %XX in
// upper case, so "a b&c" becomes "a+b%26c". Fields are joined with '&' in their given order, and
// an empty list gives an empty text.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char* kHex = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '*') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace odk::http
