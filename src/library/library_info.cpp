// Check and JSON writer of the library block.
#include "library/library_info.h"

#include "util/text.h"

namespace odk::library {
namespace {

// Reads a plugin's optional library block from YAML, checks its values, and writes it back as
// JSON. read_yaml maps a null node to none and otherwise reads each key into LibraryInfo;
// read_yaml_block is the variant that needs the block present. check does not fail. Instead it
// gathers one readable message per problem, each starting with the field's path under "library.".
// to_json leaves out every empty text field.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Assumes both characters are digits: '0' and '7' give 7.
int two_digits(char a, char b) { return (a - '0') * 10 + (b - '0'); }

// Ten bytes of digits and '-', dashes at the fifth and eighth place, month 01-12, day 01-31.
// No calendar check: the date only tells readers of the library when the plugin changed.
bool is_date_like(const std::string& s) {
  if (s.size() != 10) return false;
  for (char c : s)
    if (!is_digit(c) && c != '-') return false;
  if (s[4] != '-' || s[7] != '-') return false;
  if (!is_digit(s[5]) || !is_digit(s[6]) || !is_digit(s[8]) || !is_digit(s[9])) return false;
  int month = two_digits(s[5], s[6]);
  int day = two_digits(s[8], s[9]);
  // Only ranges are checked, so day 31 passes in every month, while month 00 or 13 fails.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool has_white_space(std::string_view s) {
  // The loop has no step of its own; it relies on decode_utf8 moving pos past each decoded
  // character.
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
  yaml::Record r(node, "struct Author", kAuthorKeys, yaml::UnknownKeys::kRejectPlain);
  Author author;
  author.name = r.required("name", yaml::read_text);
  author.link = r.value_or("link", std::string(), yaml::read_text);
  ODK_TRY(r.finish());
  return author;
}

}  // namespace

Result<std::optional<LibraryInfo>> read_yaml(const yaml::Node& node) {
  if (node.is_null()) return std::optional<LibraryInfo>();
  yaml::Record r(node, "struct LibraryInfo", kLibraryKeys, yaml::UnknownKeys::kRejectPlain);
  LibraryInfo info;
  info.country = r.value_or("country", std::string(), yaml::read_text);
  info.institution = r.value_or("institution", std::string(), yaml::read_text);
  info.statement_type = r.value_or("statementType", std::string(), yaml::read_text);
  info.email_domains = r.value_or("emailDomains", std::vector<std::string>(), yaml::read_text_list);
  info.author = r.optional("author", read_author);
  info.maintainer = r.value_or("maintainer", std::string(), yaml::read_text);
  info.updated = r.value_or("updated", std::string(), yaml::read_text);
  ODK_TRY(r.finish());
  return std::optional<LibraryInfo>(std::move(info));
}

std::vector<std::string> check(const LibraryInfo& info) {
  std::vector<std::string> problems;
  // An empty value is allowed. A non-empty one is checked untrimmed, so surrounding spaces make it
  // fail the ten-byte test.
  if (!info.updated.empty() && !is_date_like(info.updated))
    problems.push_back("library.updated: \"" + info.updated + "\" isn't a date like 2026-10-04");
  if (info.author) {
    if (text::is_blank(info.author->name))
      problems.emplace_back("library.author.name: required when author is set");
    std::string_view link = text::trim(info.author->link);
    // Only a trimmed, non-empty link is checked, and the scheme test is case-sensitive.
    if (!link.empty() && !link.starts_with("https://") && !link.starts_with("http://"))
      problems.emplace_back("library.author.link: must start with https:// or http://");
  }
  for (const auto& entry : info.email_domains) {
    std::string_view trimmed = text::trim(entry);
    // Each entry is trimmed before the test, and the message shows the trimmed text.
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
    // The author's name is always written, even when empty, while an empty link is left out.
    if (!info.author->link.empty()) author["link"] = info.author->link;
    object["author"] = std::move(author);
  }
  text_field("maintainer", info.maintainer);
  text_field("updated", info.updated);
  return object;
}

void write_json(Json& object, const std::optional<LibraryInfo>& info) {
  object["library"] = info ? to_json(*info) : Json(nullptr);
}

Result<LibraryInfo> read_yaml_block(const yaml::Node& node) {
  ODK_ASSIGN_OR_RETURN(auto info, read_yaml(node));
  // A null node reads as no block, which here becomes a type error naming LibraryInfo.
  if (!info) return yaml::invalid_type(node, "struct LibraryInfo");
  return std::move(*info);
}

}  // namespace odk::library
