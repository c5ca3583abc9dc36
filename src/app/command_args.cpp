// Argument reading: the texts of the interface's own argument failures.
#include "app/command_args.h"

namespace odk::app {

// An empty body reads as an empty object, so optional arguments come back as none. Text that fails
// to parse sets the bytes flag, and read_arg then refuses every key.
Args Args::from_body(std::string_view body) {
  if (body.empty()) return Args(Json::object(), false);
  Result<Json> parsed = json::parse(body);
  if (!parsed.ok()) return Args(Json(), true);
  return Args(std::move(parsed).value(), false);
}

const Json* Args::find(std::string_view key) const {
  // Valid JSON that is not an object, such as an array, has no keys.
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  return it == value_.end() ? nullptr : &*it;
}

std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  // "[json.exception.type_error.302] type must be string" becomes "type must be string". Text
  // without the "] " is kept whole.
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

namespace detail {

AppError invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return AppError::invalid(std::move(text));
}

AppError bytes_payload(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  // invalid_args wraps this message again, so the reply names the command and the key twice.
  return invalid_args(key, command, text);
}

AppError missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return invalid_args(key, command, text);
}

}  // namespace detail
}  // namespace odk::app
