// Sending a prepared plugin to the plugin library's sharing service and remembering the share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/shared_store.h"
#include "plugin/library_info.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "util/locks.h"

namespace odk::library {

// The sharing service's built-in address; ODK_SHARE_URL, when set, replaces it whole.
inline constexpr std::string_view kShareUrl = "https://ondrake.tarvo.app/api/submit-plugin";
// Named in the message when the service cannot be reached, whichever address was used.
inline constexpr std::string_view kShareHost = "ondrake.tarvo.app";

// The service's answer: where the submission waits and its number.
struct ShareResult {
  std::string url;
  uint64_t number = 0;
  bool operator==(const ShareResult&) const = default;
};
void to_json(Json& out, const ShareResult& result);

// The address submissions go to: ODK_SHARE_URL when set and valid UTF-8 (even empty), else the
// built-in one. Read afresh at every call.
std::string share_url();

// POSTs the JSON body (45-second time-out, X-ODK-App) and reads the answer: a ShareResult, or
// Invalid with "couldn't reach {host} ({why}). Check your internet connection and try again.",
// the service's own `error` text, "the website answered {status}" for an error status whose body
// is a ShareResult, or "unexpected reply from the website". Blocks.
Result<ShareResult> post_share(std::string_view url, std::string_view body);

// The first word holding "/pull/" when it ends, after its last "/", in a decimal u64 (one leading
// "+" allowed): the word and that number. Later words are never tried.
std::optional<std::pair<std::string, uint64_t>> waiting_pull(std::string_view text);

// Command `share_send` (asynchronous): builds the draft from the details, refuses while it has
// problems ("Fix these first:\n…"), posts it, records the share (also for an error that names a
// waiting pull link; a failed save of the records is not reported) and, when asked, writes the
// shared text over the plugin file (Io error when that fails, though the share went through).
// The records are changed under `locks.shared_records`.
Result<ShareResult> share_send(config::SharedStore& store, Locks& locks,
                               const std::string& file_name, const plugin::LibraryInfo& details,
                               bool save_details);

}  // namespace odk::library
