// The one place that catches nlohmann's exceptions for parsing and dumping.
#include "util/json.h"

#include <set>
#include <vector>

#include "util/record_messages.h"

namespace odk::json {

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return AppError::invalid(e.what());
  }
}

namespace {

// Thrown from inside the parser callback to abort parsing. It is not a Json::exception, so it is
// caught separately below.
struct DuplicateKey {
  std::string key;
};

}  // namespace

Result<Json> parse_unique_keys(std::string_view text) {
  // One set of seen keys for each object that is still open, innermost last. Nested objects get
  // their own set, so the same key may appear in different objects.
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& duplicate) {
    return AppError::invalid(record::duplicate_field(duplicate.key));
  } catch (const Json::exception& e) {
    return AppError::invalid(e.what());
  }
}

std::string dump(const Json& value) {
  // An indent of -1 gives a single line. The replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace odk::json
