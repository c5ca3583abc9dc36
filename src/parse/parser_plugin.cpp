// Words, defaults and the YAML reader of the parser-plugin record.
#include "parse/parser_plugin.h"

#include "util/yaml.h"

namespace odk::parse {
namespace {

// Every record reader below passes this unknown-key policy to yaml::Record.
constexpr auto kPlain = yaml::UnknownKeys::kRejectPlain;

// Lists of the format: null is the empty list.
const auto read_texts = yaml::list_reader(yaml::read_text);

// read_variant returns the position of the matched word. The cast holds only while kFileTypeWords
// lists its words in the order of the FileType enumerators.
Result<FileType> read_file_type(const yaml::Node& node) {
  ODK_ASSIGN_OR_RETURN(size_t index, yaml::read_variant(node, kFileTypeWords, "enum FileType",
                                                        record::Quoting::kPlain));
  return static_cast<FileType>(index);
}

const auto read_file_types = yaml::list_reader(read_file_type);

// The cast depends on kSignWords following the order of enum Sign: auto, debitCredit, signed,
// crDr, balance.
Result<Sign> read_sign(const yaml::Node& node) {
  ODK_ASSIGN_OR_RETURN(size_t index,
                       yaml::read_variant(node, kSignWords, "enum Sign", record::Quoting::kPlain));
  return static_cast<Sign>(index);
}

// A null `fields` gives an empty map, and any other non-mapping is a type error. Both the name and
// the pattern of each entry must be text.
Result<std::map<std::string, std::string>> read_fields(const yaml::Node& node) {
  std::map<std::string, std::string> fields;
  if (node.is_null()) return fields;
  if (!node.is_mapping()) return yaml::invalid_type(node, "a map");
  for (const auto& entry : node.entries()) {
    ODK_ASSIGN_OR_RETURN(std::string name, yaml::read_text(entry.key));
    ODK_ASSIGN_OR_RETURN(std::string pattern, yaml::read_text(entry.value));
    // The reader refuses a repeated key; this only guards names that merge keys brought in twice.
    if (!fields.emplace(std::move(name), std::move(pattern)).second)
      return yaml::error_at(entry.key, record::duplicate_field(entry.key.text()));
  }
  return fields;
}

Result<PdfRules> read_pdf(const yaml::Node& node) {
  // The key reads below return plain values, and r.finish() is where this record can fail, so it
  // has to run before the result is returned.
  yaml::Record r(node, "struct PdfRules", kPdfKeys, kPlain);
  PdfRules pdf;
  pdf.start = r.required("start", yaml::read_text);
  // An absent or null `end` or `ignore` is an empty list.
  pdf.end = r.value_or("end", std::vector<std::string>(), read_texts);
  pdf.ignore = r.value_or("ignore", std::vector<std::string>(), read_texts);
  pdf.pattern = r.required("pattern", yaml::read_text);
  ODK_TRY(r.finish());
  return pdf;
}

Result<Columns> read_columns(const yaml::Node& node) {
  // A `columns` key with nothing after it is a mapping without keys.
  if (node.is_null()) return yaml::error_at(node, record::missing_field("date"));
  yaml::Record r(node, "struct Columns", kColumnsKeys, kPlain);
  Columns columns;
  columns.date = r.required("date", yaml::read_text);
  columns.description = r.required("description", yaml::read_text);
  // All five of amount, debit, credit, balance and type are optional here. Whether a usable set is
  // present is judged later, by compilation.
  columns.amount = r.optional("amount", yaml::read_text);
  columns.debit = r.optional("debit", yaml::read_text);
  columns.credit = r.optional("credit", yaml::read_text);
  columns.balance = r.optional("balance", yaml::read_text);
  columns.type = r.optional("type", yaml::read_text);
  ODK_TRY(r.finish());
  return columns;
}

Result<TableRules> read_table(const yaml::Node& node) {
  yaml::Record r(node, "struct TableRules", kTableKeys, kPlain);
  TableRules table;
  table.sheet = r.optional("sheet", yaml::read_text);
  table.header_contains = r.value_or("headerContains", std::vector<std::string>(), read_texts);
  // `columns` is the only required key of a table block, and read_columns handles a null value.
  table.columns = r.required("columns", read_columns);
  ODK_TRY(r.finish());
  return table;
}

Result<BalanceRules> read_balances(const yaml::Node& node) {
  yaml::Record r(node, "struct BalanceRules", kBalancesKeys, kPlain);
  BalanceRules balances;
  balances.pattern = r.required("pattern", yaml::read_text);
  // Unlike pdf.start, balances.start may be left out.
  balances.start = r.optional("start", yaml::read_text);
  balances.end = r.value_or("end", std::vector<std::string>(), read_texts);
  balances.ignore = r.value_or("ignore", std::vector<std::string>(), read_texts);
  balances.date_field = r.optional("dateField", yaml::read_text);
  ODK_TRY(r.finish());
  return balances;
}

}  // namespace

// Indexes the word table by the enumerator's value, so the two must stay in the same order.
std::string_view sign_word(Sign sign) { return kSignWords[static_cast<size_t>(sign)]; }

std::vector<std::string> default_credit_markers() { return {"cr", "credit"}; }

Result<ParserPlugin> parse_plugin(std::string_view text) {
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  // A root of only ~ or null is an empty mapping, which then lacks its name.
  if (root.is_null()) return yaml::error_at(root, record::missing_field("name"));
  yaml::Record r(root, "struct ParserPlugin", kPluginKeys, kPlain);
  ParserPlugin p;
  p.name = r.required("name", yaml::read_text);
  p.description = r.value_or("description", std::string(), yaml::read_text);
  // An absent version is 1, and a present one must read as an unsigned 32-bit number.
  p.version = r.value_or("version", uint32_t{1}, yaml::read_u32);
  p.file_types = r.required("fileTypes", read_file_types);
  p.date_formats = r.value_or("dateFormats", std::vector<std::string>(), read_texts);
  p.fields = r.value_or("fields", std::map<std::string, std::string>(), read_fields);
  p.opening_balance = r.optional("openingBalance", yaml::read_text);
  p.pdf = r.optional("pdf", read_pdf);
  p.table = r.optional("table", read_table);
  // An absent sign is kAuto, which is left for compilation to resolve.
  p.sign = r.value_or("sign", Sign::kAuto, read_sign);
  // An absent `creditMarkers` gives "cr" and "credit", while an explicit null gives an empty list.
  p.credit_markers = r.value_or("creditMarkers", default_credit_markers(), read_texts);
  p.skip = r.value_or("skip", std::vector<std::string>(), read_texts);
  p.balances = r.optional("balances", read_balances);
  p.library = r.optional("library", plugin::read_yaml_block);
  ODK_TRY(r.finish());
  return p;
}

}  // namespace odk::parse
