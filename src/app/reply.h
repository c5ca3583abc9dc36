// The one reply a request gets: a JSON result, raw bytes, or a failure carrying the error text.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json_fwd.h"

namespace odk::app {

// A worker result that goes back unchanged as a byte body instead of JSON.
struct RawBytes {
  std::string data;
};

class Reply {
 public:
  enum class Form {
    kJson,     // body() is JSON text (the result; `null` for commands that only change state)
    kBytes,    // body() is the raw bytes of the result
    kFailure,  // body() is one JSON string: the error's display text
  };

  static Reply json(const Json& value);
  static Reply bytes(std::string data);
  static Reply failure(const AppError& error);

  Form form() const { return form_; }
  bool ok() const { return form_ != Form::kFailure; }
  const std::string& body() const& { return body_; }
  std::string&& body() && { return std::move(body_); }
  // "application/json" for JSON and failures, "application/octet-stream" for bytes.
  std::string_view content_type() const;

 private:
  Reply(Form form, std::string body) : form_(form), body_(std::move(body)) {}

  Form form_;
  std::string body_;
};

}  // namespace odk::app
