// Command arguments built from a JSON value, as the interface would send them.
#pragma once

#include "app/command_args.h"
#include "util/json.h"

namespace odk::testing {

// The arguments of a request whose body is `value` written as JSON text.
inline app::Args args_from_json(const Json& value) {
  return app::Args::from_body(json::dump(value));
}

}  // namespace odk::testing
