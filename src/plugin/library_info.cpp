// Check and JSON writer of the library block.
#include "plugin/library_info.h"

#include "util/json_record.h"
#include "util/record_messages.h"
#include "util/text.h"

namespace odk::plugin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both characters must already be digits; "0" and "7" give 0 * 10 + 7 = 7.
int two_digits(char a, char b) { return (a - '0') * 10 + (b - '0'); }

// Ten bytes of digits and '-', dashes at the fifth and eighth place, month 01-12, day 01-31.
// No calendar check: the date only tells readers of the library when the plugin changed.
bool is_date_like(const std::string& s) {
  // Checking the length first keeps the fixed indexes 4 to 9 below in range.
  if (s.size() != 10) return false;
  // Rejects any byte that is neither an ASCII digit nor '-'. A dash is still allowed anywhere at
  // this point, so the next lines narrow down where dashes may be.
  for (char c : s)
    if (!is_digit(c) && c != '-') return false;
  if (s[4] != '-' || s[7] != '-') return false;
  // Needed because the loop above let dashes through. "2026--1-04" has its dashes at the fifth and
  // eighth place but a '-' at index 5, so it is refused here.
  if (!is_digit(s[5]) || !is_digit(s[6]) || !is_digit(s[8]) || !is_digit(s[9])) return false;
  int month = two_digits(s[5], s[6]);
  int day = two_digits(s[8], s[9]);
  // "2026-13-01" fails on month 13 and "2026-02-00" on day 0, while "2026-02-31" passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool has_white_space(std::string_view s) {
  // The loop never increments pos itself. It relies on decode_utf8 moving pos past each character
  // it decodes, so white space is judged per decoded character, not per byte.
  for (size_t pos = 0; pos < s.size();)
    if (text::is_white_space(text::decode_utf8(s, pos))) return true;
  return false;
}

bool is_email_domain(std::string_view entry) {
  if (!entry.starts_with('@')) return false;
  std::string_view domain = entry.substr(1);
  return domain.find('.') != std::string_view::npos && domain.find('@') == std::string_view::npos &&
         !has_white_space(domain);
}

Result<Author> read_author(const yaml::Node& node) {
  // Unknown keys inside author are refused here, the same way the block's own record refuses them.
  yaml::Record r(node, "struct Author", kAuthorKeys, yaml::UnknownKeys::kRejectPlain);
  Author author;
  author.name = r.required("name", yaml::read_text);
  author.link = r.value_or("link", std::string(), yaml::read_text);
  // The reads above return plain values, so any failure among them, including a missing name or an
  // unknown key, surfaces only through finish. The author is returned only when finish succeeds.
  ODK_TRY(r.finish());
  return author;
}

// Refuses keys outside `keys`, as the YAML readers of the block do.
Status only_keys(const Json& value, std::span<const std::string_view> keys) {
  // A value that is not an object passes this check, leaving its type error to the json::Record
  // reader that runs next.
  if (!value.is_object()) return Status();
  for (const auto& [key, ignored] : value.items()) {
    bool known = false;
    for (std::string_view k : keys) known = known || k == key;
    // Stops at the first unknown key in the object's iteration order, so only one unknown key is
    // reported.
    if (!known) return AppError::invalid(record::unknown_field(key, keys));
  }
  return Status();
}

// author_from_json on its own ignores extra keys. This wrapper adds the refusal for the author
// inside a library block, to match the YAML reader.
Result<Author> strict_author_from_json(const Json& value) {
  ODK_TRY(only_keys(value, kAuthorKeys));
  return author_from_json(value);
}

// Wraps json::read_list so the list reader has the same one-argument shape as the other readers
// passed to value_or.
Result<std::vector<std::string>> read_texts(const Json& value) {
  return json::read_list(value, json::read_text);
}

// Uses the same key order and the same omissions as to_json, so the YAML block and the JSON form
// list the same keys. The author's name is written even when it is empty.
yaml::Node write_yaml(const LibraryInfo& info) {
  yaml::Node block = yaml::Node::mapping();
  auto text_field = [&](const char* key, const std::string& value) {
    if (!value.empty()) block.add(key, yaml::Node::text(value));
  };
  text_field("country", info.country);
  text_field("institution", info.institution);
  text_field("statementType", info.statement_type);
  if (!info.email_domains.empty()) {
    yaml::Node list = yaml::Node::sequence();
    for (const auto& d : info.email_domains) list.push(yaml::Node::text(d));
    block.add("emailDomains", list);
  }
  if (info.author) {
    yaml::Node author = yaml::Node::mapping();
    author.add("name", yaml::Node::text(info.author->name));
    if (!info.author->link.empty()) author.add("link", yaml::Node::text(info.author->link));
    block.add("author", author);
  }
  text_field("maintainer", info.maintainer);
  text_field("updated", info.updated);
  return block;
}

}  // namespace

Result<std::optional<LibraryInfo>> read_yaml(const yaml::Node& node) {
  // A null value means the plugin has no block, and is not an error.
  if (node.is_null()) return std::optional<LibraryInfo>();
  yaml::Record r(node, "struct LibraryInfo", kLibraryKeys, yaml::UnknownKeys::kRejectPlain);
  LibraryInfo info;
  info.country = r.value_or("country", std::string(), yaml::read_text);
  info.institution = r.value_or("institution", std::string(), yaml::read_text);
  info.statement_type = r.value_or("statementType", std::string(), yaml::read_text);
  info.email_domains = r.value_or("emailDomains", std::vector<std::string>(), yaml::read_text_list);
  // author is absent when the key is missing; a mapping goes through read_author, with its
  // required name.
  info.author = r.optional("author", read_author);
  info.maintainer = r.value_or("maintainer", std::string(), yaml::read_text);
  info.updated = r.value_or("updated", std::string(), yaml::read_text);
  ODK_TRY(r.finish());
  return std::optional<LibraryInfo>(std::move(info));
}

// Problems come in a fixed order: updated, then the author's name and link, then each email domain
// in list order. Every problem is collected; nothing stops early.
std::vector<std::string> check(const LibraryInfo& info) {
  std::vector<std::string> problems;
  if (!info.updated.empty() && !is_date_like(info.updated))
    problems.push_back("library.updated: \"" + info.updated + "\" isn't a date like 2026-10-04");
  if (info.author) {
    // Reading only ensures that name is present, so a blank name is caught here instead.
    if (text::is_blank(info.author->name))
      problems.emplace_back("library.author.name: required when author is set");
    std::string_view link = text::trim(info.author->link);
    if (!link.empty() && !link.starts_with("https://") && !link.starts_with("http://"))
      problems.emplace_back("library.author.link: must start with https:// or http://");
  }
  // Each bad entry gets its own message, so a bad entry repeated twice is reported twice.
  for (const auto& entry : info.email_domains) {
    std::string_view trimmed = text::trim(entry);
    if (!is_email_domain(trimmed))
      problems.push_back("library.emailDomains: \"" + std::string(trimmed) +
                         "\" should look like @examplebank.com");
  }
  return problems;
}

Json to_json(const LibraryInfo& info) {
  Json object = Json::object();
  auto text_field = [&](const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
  };
  text_field("country", info.country);
  text_field("institution", info.institution);
  text_field("statementType", info.statement_type);
  if (!info.email_domains.empty()) object["emailDomains"] = info.email_domains;
  if (info.author) {
    Json author = Json::object();
    author["name"] = info.author->name;
    if (!info.author->link.empty()) author["link"] = info.author->link;
    object["author"] = std::move(author);
  }
  text_field("maintainer", info.maintainer);
  text_field("updated", info.updated);
  return object;
}

void write_json(Json& object, const std::optional<LibraryInfo>& info) {
  // Writes an explicit null rather than leaving the key out, so "library" is always present in the
  // object.
  object["library"] = info ? to_json(*info) : Json(nullptr);
}

Result<LibraryInfo> read_yaml_block(const yaml::Node& node) {
  ODK_ASSIGN_OR_RETURN(auto info, read_yaml(node));
  // read_yaml turns null into no block, but here the caller expects a block, so null becomes a
  // type error at the node's position.
  if (!info) return yaml::invalid_type(node, "struct LibraryInfo");
  return std::move(*info);
}

Result<Author> author_from_json(const Json& value) {
  json::Record r(value, "struct Author");
  Author author;
  author.name = r.required("name", json::read_text);
  author.link = r.value_or("link", std::string(), json::read_text);
  ODK_TRY(r.finish());
  return author;
}

Result<LibraryInfo> library_info_from_json(const Json& value) {
  // json::Record does not refuse unknown keys (author_from_json relies on that), so they are
  // refused up front, before any field is read.
  ODK_TRY(only_keys(value, kLibraryKeys));
  json::Record r(value, "struct LibraryInfo");
  LibraryInfo info;
  info.country = r.value_or("country", std::string(), json::read_text);
  info.institution = r.value_or("institution", std::string(), json::read_text);
  info.statement_type = r.value_or("statementType", std::string(), json::read_text);
  info.email_domains = r.value_or("emailDomains", std::vector<std::string>(), read_texts);
  // The strict reader is used, so unknown keys inside author are refused too.
  info.author = r.optional("author", strict_author_from_json);
  info.maintainer = r.value_or("maintainer", std::string(), json::read_text);
  info.updated = r.value_or("updated", std::string(), json::read_text);
  ODK_TRY(r.finish());
  return info;
}

// Walks the trimmed text byte by byte. "  Acme Bank (UK)  " gives "acme-bank-uk": each of the
// space and '(' would add a '-', but the second is skipped while one is already last. ')' adds a
// trailing '-', which the loop after this one removes. A leading separator never adds '-', because
// out is still empty. Each byte of a non-ASCII character counts as a separator.
std::string slug(std::string_view text) {
  std::string out;
  for (char c : text::trim(text)) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || is_digit(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string with_library(std::string_view text, const LibraryInfo& info) {
  std::vector<std::string_view> kept;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return is dropped only when a line feed follows it, which turns CRLF lines into
    // LF lines. A lone '\r' at the very end of the text stays.
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    // When no line feed was found, start moves past text.size(), which ends the loop.
    start = end + 1;
    // Empty and indented lines are not top level, so they take the state of the last top-level
    // line. Blank lines inside or right after a library block are therefore removed with it. A
    // comment starting in the first column is top level and ends the block.
    const bool top_level = !line.empty() && line[0] != ' ' && line[0] != '\t';
    if (top_level) {
      // Every top-level line starting "library:" opens a block to skip, so each such block in the
      // text is removed, not only the first.
      inside = line.starts_with("library:");
      if (inside) continue;
    } else if (inside) {
      continue;
    }
    kept.push_back(line);
  }
  while (!kept.empty() && text::is_blank(kept.back())) kept.pop_back();

  yaml::Node root = yaml::Node::mapping();
  root.add("library", write_yaml(info));
  auto rendered = yaml::write(root);
  // trim_end drops whatever the writer ends with, so the single '\n' added after the block below
  // is the text's last character.
  std::string block = rendered.ok() ? std::string(text::trim_end(*rendered)) : std::string();

  std::string out;
  // Kept lines are joined with '\n' only, whatever line endings the input had.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(kept[i]);
  }
  // When no line is kept (the text held only a library block or was empty), the result starts with
  // this '\n', followed by the block.
  out += '\n';
  out += block;
  out += '\n';
  return out;
}

}  // namespace odk::plugin
