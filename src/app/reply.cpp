// Building replies: the dispatcher is the only place that turns an AppError into reply text.
#include "app/reply.h"

#include "util/json.h"

namespace odk::app {

Reply Reply::json(const Json& value) { return Reply(Form::kJson, json::dump(value)); }

Reply Reply::bytes(std::string data) { return Reply(Form::kBytes, std::move(data)); }

Reply Reply::failure(const AppError& error) {
  return Reply(Form::kFailure, error.to_command_error());
}

std::string_view Reply::content_type() const {
  return form_ == Form::kBytes ? "application/octet-stream" : "application/json";
}

}  // namespace odk::app
