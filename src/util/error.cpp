// Display, debugging and command forms of AppError.
#include "util/error.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace odk {

namespace {

// Name used by debug(); the line after the switch covers values outside the listed kinds.
const char* kind_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::kIo: return "Io";
    case AppError::Kind::kYamlRead: return "YamlRead";
    case AppError::Kind::kYamlWrite: return "YamlWrite";
    case AppError::Kind::kKeyring: return "Keyring";
    case AppError::Kind::kMail: return "Mail";
    case AppError::Kind::kInvalid: return "Invalid";
  }
  return "Invalid";
}

}  // namespace

// The number is kept and appended, e.g. error 2 gives "<system message> (os error 2)". The GNU
// strerror_r may return the buffer or its own static text, so its return value is used rather than
// the buffer.
AppError AppError::io_errno(int error_number) {
  // strerror is not thread-safe; strerror_r (GNU form) is.
  char buffer[256];
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return AppError(Kind::kIo,
                  std::string(message) + " (os error " + std::to_string(error_number) + ")",
                  error_number);
}

// System and generic codes go through io_errno so they read and carry their number like errno
// failures; codes of other categories keep only their own message.
AppError AppError::io(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_errno(ec.value());
  return io_message(ec.message());
}

AppError AppError::io_message(std::string description) {
  return AppError(Kind::kIo, std::move(description));
}
AppError AppError::yaml_read(std::string description) {
  return AppError(Kind::kYamlRead, std::move(description));
}
AppError AppError::yaml_write(std::string description) {
  return AppError(Kind::kYamlWrite, std::move(description));
}
AppError AppError::keyring(std::string description) {
  return AppError(Kind::kKeyring, std::move(description));
}
AppError AppError::mail(std::string text) { return AppError(Kind::kMail, std::move(text)); }
AppError AppError::invalid(std::string text) { return AppError(Kind::kInvalid, std::move(text)); }
// The cause's full display text, prefix included, becomes the detail of an invalid error.
AppError AppError::invalid(const AppError& cause) { return invalid(cause.display()); }

std::string AppError::display() const {
  switch (kind_) {
    case Kind::kIo: return "I/O error: " + detail_;
    case Kind::kYamlRead: return "could not read YAML: " + detail_;
    case Kind::kYamlWrite: return "could not write YAML: " + detail_;
    case Kind::kKeyring: return "keyring error: " + detail_;
    case Kind::kMail: return "mail error: " + detail_;
    // Invalid errors are shown as their text alone, with no prefix.
    case Kind::kInvalid: return detail_;
  }
  return detail_;
}

std::string AppError::debug() const {
  // The detail is dumped as a quoted, escaped JSON string, e.g. a mail error with detail abc gives
  // Mail("abc").
  return std::string(kind_name(kind_)) + "(" + nlohmann::json(detail_).dump() + ")";
}

std::string AppError::to_command_error() const {
  // Replace invalid UTF-8 rather than throw: an error must always be reportable.
  return nlohmann::json(display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace odk
