// The compile steps run in a fixed order and each runs whatever the earlier ones found, so a
// plugin's author sees every problem at once.
#include "parse/plugin_compile.h"

#include <algorithm>

#include "util/text.h"

namespace odk::parse {
namespace {

// One store for the whole program, built on first use; every plugin pattern is compiled through
// it, and forget_kept_patterns trims it.
regex::CompiledForms& kept_forms() {
  static regex::CompiledForms forms;
  return forms;
}

// Collects problems instead of stopping at the first one, so a failed pattern only drops what
// depends on it and later checks still run.
class Compiler {
 public:
  // On failure it records one "label: invalid regex: …" problem and returns nothing, which tells
  // the caller to leave out whatever needed this pattern.
  std::optional<regex::Regex> pattern(const std::string& label, const std::string& text) {
    auto re = kept_forms().compile(text);
    if (re.ok()) return std::move(re).value();
    problems_.push_back(label + ": invalid regex: " + re.error().detail());
    return std::nullopt;
  }

  // Compiles every entry; the result holds only the entries that compiled.
  std::vector<regex::Regex> patterns(const std::string& label,
                                     const std::vector<std::string>& texts, bool* all_ok) {
    std::vector<regex::Regex> out;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Each entry is labelled by its index, so the second entry of "pdf.end" is reported as
      // "pdf.end[1]". all_ok may be null, as it is at every call here.
      auto re = pattern(label + "[" + std::to_string(i) + "]", texts[i]);
      if (re)
        out.push_back(std::move(*re));
      else if (all_ok)
        *all_ok = false;
    }
    return out;
  }

  void add(std::string message) { problems_.push_back(std::move(message)); }
  void add_all(std::vector<std::string> messages) {
    for (auto& m : messages) problems_.push_back(std::move(m));
  }
  Problems& problems() { return problems_; }

 private:
  Problems problems_;
};

bool lists(const std::vector<FileType>& types, FileType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// For example, group_message("pdf", "date") gives "pdf.pattern: needs a (?P<date>...) group".
std::string group_message(const char* block, const char* group) {
  return std::string(block) + ".pattern: needs a (?P<" + group + ">...) group";
}

}  // namespace

// Takes the plugin by value so that it can be moved into the result; p is only an alias of it.
Compilation compile_plugin(ParserPlugin plugin) {
  Compiler c;
  const auto& p = plugin;

  if (p.library) c.add_all(plugin::check(*p.library));

  std::vector<std::pair<std::string, regex::Regex>> fields;
  // A field whose regex fails is left out of fields, and its problem is recorded under
  // "fields.<name>".
  for (const auto& [name, text] : p.fields)
    if (auto re = c.pattern("fields." + name, text)) fields.emplace_back(name, std::move(*re));

  std::optional<regex::Regex> opening_balance;
  if (p.opening_balance) opening_balance = c.pattern("openingBalance", *p.opening_balance);

  std::optional<CompiledBalances> balances;
  if (p.balances) {
    const auto& b = *p.balances;
    auto end = c.patterns("balances.end", b.end, nullptr);
    auto ignore = c.patterns("balances.ignore", b.ignore, nullptr);
    std::optional<regex::Regex> start;
    if (b.start) start = c.pattern("balances.start", *b.start);
    auto pattern = c.pattern("balances.pattern", b.pattern);
    // Balances are built only when the pattern compiled and, if a start was given, the start
    // compiled too. Otherwise the group check further down is skipped, so a broken regex gets no
    // second message.
    if (pattern && (!b.start || start)) {
      std::optional<LineGroups> lines;
      if (start) lines = LineGroups{std::move(*start), std::move(end), std::move(ignore)};
      balances = CompiledBalances{std::move(lines), std::move(*pattern)};
    }
  }

  auto skip = c.patterns("skip", p.skip, nullptr);

  std::optional<CompiledPdf> pdf;
  if (p.pdf) {
    // All four patterns are compiled even when start fails, so every regex error in the section is
    // reported together.
    auto start = c.pattern("pdf.start", p.pdf->start);
    auto end = c.patterns("pdf.end", p.pdf->end, nullptr);
    auto ignore = c.patterns("pdf.ignore", p.pdf->ignore, nullptr);
    auto pattern = c.pattern("pdf.pattern", p.pdf->pattern);
    if (start && pattern)
      pdf = CompiledPdf{LineGroups{std::move(*start), std::move(end), std::move(ignore)},
                        std::move(*pattern)};
  }

  bool has_pdf_type = lists(p.file_types, FileType::kPdf);
  if (p.balances) {
    const auto& b = *p.balances;
    if (b.start && !has_pdf_type)
      c.add("balances.start: only works for PDF statements (fileTypes has no pdf)");
    if (!b.start && (!b.end.empty() || !b.ignore.empty()))
      c.add("balances.end / balances.ignore: only used with balances.start");
  }

  if (balances) {
    for (const char* group : {"description", "balance"})
      if (!balances->pattern.has_group(group)) c.add(group_message("balances", group));
  }

  // Checked against the written field names, not the compiled ones, so a field with a bad regex
  // does not also bring a dateField problem.
  if (p.balances && p.balances->date_field && !p.fields.contains(*p.balances->date_field))
    c.add("balances.dateField: '" + *p.balances->date_field + "' isn't one of the fields");

  if (text::is_blank(p.name)) c.add("name: required");
  if (p.file_types.empty()) c.add("fileTypes: list at least one of pdf, csv, excel");
  if (has_pdf_type && !p.pdf) c.add("pdf: required because fileTypes includes pdf");
  if ((lists(p.file_types, FileType::kCsv) || lists(p.file_types, FileType::kExcel)) && !p.table)
    c.add("table: required because fileTypes includes csv or excel");

  // The flags are merged over the pdf and table sections. A pdf amount group plus a table debit
  // column makes debit_credit true, so auto resolves to debitCredit for both formats.
  bool debit_credit = false, amount = false, balance = false, type = false;
  if (pdf) {
    const auto& re = pdf->pattern;
    for (const char* group : {"date", "description"})
      if (!re.has_group(group)) c.add(group_message("pdf", group));
    if (!re.has_group("amount") && !re.has_group("debit") && !re.has_group("credit"))
      c.add("pdf.pattern: needs an amount, debit or credit group");
    debit_credit = re.has_group("debit") || re.has_group("credit");
    amount = re.has_group("amount");
    balance = re.has_group("balance");
    type = re.has_group("type");
  }
  if (p.table) {
    const auto& cols = p.table->columns;
    if (!cols.amount && !cols.debit && !cols.credit)
      c.add("table.columns: needs amount, debit or credit");
    debit_credit = debit_credit || cols.debit || cols.credit;
    amount = amount || cols.amount.has_value();
    balance = balance || cols.balance.has_value();
    type = type || cols.type.has_value();
  }

  Sign sign = p.sign;
  // For example, with type and balance but no debit or credit, auto resolves to kCrDr.
  if (sign == Sign::kAuto) {
    sign = debit_credit ? Sign::kDebitCredit
           : type       ? Sign::kCrDr
           : balance    ? Sign::kBalance
                        : Sign::kSigned;
  }

  if (p.pdf || p.table) {
    // An else-if chain: only the first unmet requirement is reported.
    if (sign == Sign::kDebitCredit && !debit_credit)
      c.add("sign: debitCredit needs debit/credit values");
    else if (sign == Sign::kCrDr && !type)
      c.add("sign: crDr needs a type value");
    else if (sign == Sign::kBalance && !balance)
      c.add("sign: balance needs a balance value");
    else if (!debit_credit && !amount)
      c.add("sign: needs an amount value");
  }

  // A Compiled is returned only when the list is empty, so the result is never both a plugin and
  // problems.
  if (!c.problems().empty()) return std::move(c.problems());
  // plugin is moved here as its last use; p refers to it and must not be read after this point.
  Compiled compiled{std::move(plugin),
                    std::move(fields),
                    std::move(skip),
                    std::move(pdf),
                    std::move(balances),
                    std::move(opening_balance),
                    sign};
  return compiled;
}

Compilation compile_plugin_yaml(std::string_view text) {
  auto plugin = parse_plugin(text);
  // A reading failure becomes the only problem; nothing is compiled then.
  if (!plugin.ok()) return Problems{plugin.error().detail()};
  return compile_plugin(std::move(plugin).value());
}

void forget_kept_patterns() { kept_forms().drop_unheld(); }

}  // namespace odk::parse
