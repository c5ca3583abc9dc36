// The submission, the reading of the service's answer and the share records it leaves.
#include "library/share_send.h"

#include <cstdlib>

#include "config/config_store.h"
#include "library/share_draft.h"
#include "library/share_records.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::library {
namespace {

// Passed to the HTTP agent for the whole exchange.
constexpr uint64_t kTimeoutSeconds = 45;

Result<ShareResult> read_share_result(const Json& value) {
  if (!value.is_object()) return json::invalid_type(value, "struct ShareResult");
  json::Record r(value, "struct ShareResult");
  ShareResult result;
  result.url = r.required("url", json::read_text);
  result.number = r.required("number", json::read_u64);
  ODK_TRY(r.finish());
  return result;
}

// The answer's text as a ShareResult, or the error text it carries.
Result<ShareResult> read_reply(std::string_view text) {
  // A success reply is tried first. Only when it does not fit ShareResult is an "error" string
  // looked for. Anything else becomes the generic message.
  auto parsed = json::parse(text);
  if (parsed.ok()) {
    if (auto result = read_share_result(*parsed); result.ok()) return result;
    if (parsed->is_object()) {
      auto error = parsed->find("error");
      if (error != parsed->end() && error->is_string())
        return AppError::invalid(error->get<std::string>());
    }
  }
  return AppError::invalid("unexpected reply from the website");
}

// Load, update and save run under records_lock, so two shares at once cannot drop each other's
// entry.
void record_share(const std::filesystem::path& plugin_file, const std::string& file_name,
                  const ShareDraft& draft, const std::string& url, uint64_t number,
                  Mutex& records_lock) {
  std::filesystem::path folder = plugin_file.parent_path();
  // A bare file name has no parent, so the current folder is used.
  if (folder.empty()) folder = ".";
  MutexLock lock(records_lock);
  SharedRecords records = load_shared_records(folder);
  // Replaces any earlier record of the same file; the date is today's local date.
  records.insert_or_assign(
      file_name, Shared{draft.path, draft.version, url, number, text::local_time_now("%Y-%m-%d")});
  // The share went through; a records file that cannot be written must not hide that.
  (void)save_shared_records(folder, records);
}

bool is_digits(std::string_view s) {
  // Empty counts as no digits, so a word ending in "/pull/" is rejected.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void to_json(Json& out, const ShareResult& result) {
  out = Json::object();
  out["url"] = result.url;
  out["number"] = result.number;
}

std::string share_url() {
  // The environment override is used only when it is valid UTF-8; otherwise the built-in kShareUrl
  // is used.
  if (const char* value = std::getenv("ODK_SHARE_URL"); value && text::is_valid_utf8(value))
    return value;
  return std::string(kShareUrl);
}

Result<ShareResult> post_share(std::string_view url, std::string_view body) {
  ODK_ASSIGN_OR_RETURN(http::Agent agent, http::agent(kTimeoutSeconds));
  http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.push_back(http::app_header());
  request.content_type = "application/json";
  request.body = std::string(body);
  request.read_error_body = true;
  const http::Exchange exchange = agent.send(request);
  // No response at all: the message names the host and carries the agent's error.
  if (exchange.outcome == http::Exchange::Outcome::kNoResponse)
    return AppError::invalid("couldn't reach " + std::string(kShareHost) + " (" + exchange.error +
                             "). Check your internet connection and try again.");
  // An outcome other than these two means a status arrived but its body was not read;
  // exchange.error says why.
  const bool body_read = exchange.outcome == http::Exchange::Outcome::kResponse;
  if (exchange.status < 400) {
    if (!body_read) return AppError::invalid(exchange.error);
    return read_reply(exchange.body);
  }
  // On status 400 or above, the body's error text is returned when it has one. A body that reads
  // as a valid result gives "the website answered 409" for status 409.
  auto reply = read_reply(body_read ? exchange.body : std::string());
  if (reply.ok())
    return AppError::invalid("the website answered " + std::to_string(exchange.status));
  return std::move(reply).error();
}

std::optional<std::pair<std::string, uint64_t>> waiting_pull(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    while (start < text.size()) {
      size_t next = start;
      if (!text::is_white_space(text::decode_utf8(text, next))) break;
      start = next;
    }
    size_t end = start;
    while (end < text.size()) {
      size_t next = end;
      if (text::is_white_space(text::decode_utf8(text, next))) break;
      end = next;
    }
    pos = end;
    const std::string_view word = text.substr(start, end - start);
    if (word.find("/pull/") == std::string_view::npos) continue;
    std::string_view digits = word.substr(word.rfind('/') + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!is_digits(digits)) return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
      const uint64_t d = static_cast<uint64_t>(c - '0');
      // Stops before number * 10 + d would pass UINT64_MAX, returning none instead of wrapping.
      if (number > (UINT64_MAX - d) / 10) return std::nullopt;
      number = number * 10 + d;
    }
    return std::pair<std::string, uint64_t>(std::string(word), number);
  }
  return std::nullopt;
}

Result<ShareResult> share_send(config::SharedStore& store, Locks& locks,
                               const std::string& file_name, const plugin::LibraryInfo& details,
                               bool save_details) {
  ODK_ASSIGN_OR_RETURN(LoadedDraft loaded, load_share_draft(store, file_name, details));
  const ShareDraft& draft = loaded.draft;
  // Any problem refuses the send; every problem is listed, one per line, after "Fix these first:".
  if (!draft.problems.empty()) {
    std::string message = "Fix these first:";
    for (const std::string& p : draft.problems) message += "\n" + p;
    return AppError::invalid(message);
  }
  Json submission = Json::object();
  submission["path"] = draft.path;
  submission["content"] = draft.yaml;
  submission["name"] = draft.plugin_name;
  submission["version"] = draft.version;
  // normalised always sets an author, so this is its name, "Anonymous" at the least.
  submission["author"] = draft.library.author ? draft.library.author->name : std::string();
  submission["appVersion"] = http::app_header().value;
  const std::string body = json::dump(submission);

  auto answer = post_share(share_url(), body);
  if (!answer.ok()) {
    const std::string text = answer.error().display();
    // A failed post whose error text names a pull request is still recorded, under that word and
    // number.
    if (auto pull = waiting_pull(text))
      record_share(loaded.file, file_name, draft, pull->first, pull->second, locks.shared_records);
    return std::move(answer).error();
  }
  // The share is recorded before the details are written back. A failing write then returns an
  // error although the share went through and is recorded.
  record_share(loaded.file, file_name, draft, answer->url, answer->number, locks.shared_records);
  if (save_details) ODK_TRY(fs::write_atomic(loaded.file, draft.yaml));
  return std::move(answer).value();
}

}  // namespace odk::library
