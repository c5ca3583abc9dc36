// The test side of tests/peers/http_standin.py: sets the stand-in's routes and reads back the
// requests it received. Talks to the stand-in with libcurl directly, not through the code under
// test.
#pragma once

#include <cstdlib>
#include <string>

#include <curl/curl.h>

#include "util/json.h"

namespace odk::testing {

class HttpStandIn {
 public:
  // `env_name` names the variable that holds the stand-in's base address, e.g. ODK_HTTP_URL.
  explicit HttpStandIn(const char* env_name) {
    const char* url = std::getenv(env_name);
    base_ = url != nullptr ? url : "";
  }

  bool available() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + path; }

  // Replaces every route and clears the request log.
  void set_routes(const Json& routes) const { call("/__routes", json::dump(routes)); }

  // Every request since the routes were set, as {method, path, headers, body}.
  Json requests() const {
    auto parsed = json::parse(call("/__log", ""));
    return parsed.ok() ? *parsed : Json();
  }

 private:
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::string call(const std::string& path, const std::string& body) const {
    std::string reply;
    CURL* curl = curl_easy_init();
    std::string address = base_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (const char* ca = std::getenv("ODK_TEST_CA")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return reply;
  }

  std::string base_;
};

}  // namespace odk::testing
