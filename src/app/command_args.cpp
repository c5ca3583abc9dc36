// Argument reading: the texts of the interface's own argument failures.
#include "app/command_args.h"

#include <limits>

namespace odk::app {

Args Args::from_body(std::string_view body) {
  if (body.empty()) return Args(Json::object(), false);
  Result<Json> parsed = json::parse(body);
  if (!parsed.ok()) return Args(Json(), true);
  return Args(std::move(parsed).value(), false);
}

const Json* Args::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  return it == value_.end() ? nullptr : &*it;
}

std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

Result<std::int64_t> JsonArg<std::int64_t>::read(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return AppError::invalid("number " + std::to_string(n) +
                               " does not fit a signed 64-bit integer");
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float())
    return AppError::invalid("type must be integer, but is the fraction " + json::dump(value));
  return AppError::invalid(std::string("type must be integer, but is ") + value.type_name());
}

namespace detail {

AppError invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return AppError::invalid(std::move(text));
}

AppError bytes_payload(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return invalid_args(key, command, text);
}

AppError missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return invalid_args(key, command, text);
}

}  // namespace detail
}  // namespace odk::app
