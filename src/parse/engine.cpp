// The run of the parsing engine, in its fixed order: fields, raw rows, opening balance,
// transactions, balance rows.
#include "parse/engine.h"

#include <cmath>
#include <cstdint>

#include "parse/line_records.h"
#include "parse/statement_values.h"
#include "parse/table_records.h"
#include "util/huge_pages.h"
#include "util/text.h"

namespace odk::parse {
namespace {

// Two balances closer than this count as equal, which absorbs floating-point error in sums of
// two-decimal amounts.
constexpr double kBalanceTolerance = 0.005;

// Pages are separated by one line feed, with none after the last.
std::string join_pages(const std::vector<std::string_view>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) out += '\n';
    out += pages[i];
  }
  return out;
}

bool any_match(const std::vector<regex::Regex>& patterns, std::string_view text) {
  for (const auto& re : patterns)
    if (re.is_match(text)) return true;
  return false;
}

// The plugin's formats, then the defaults when those read nothing.
std::optional<Date> date_with_fallback(std::string_view text,
                                       const std::vector<std::string>& formats) {
  if (auto date = parse_date(text, formats)) return date;
  // With no plugin formats the first call already read with the defaults, so it is not repeated.
  if (formats.empty()) return std::nullopt;
  return parse_date(text, {});
}

// A Run holds one engine pass; take moves the output out, so each Run serves a single take.
class Run {
 public:
  Run(const Compiled& compiled, const Content& content)
      : c_(compiled), p_(compiled.plugin), content_(content) {}

  Output take() {
    // The statement's whole text only when a pattern reads it. One page (every table) is that
    // text as it is; only PDF pages are joined.
    std::string joined;
    std::string_view statement;
    // Otherwise `statement` stays empty and read_fields has no patterns to try. `joined` is
    // declared outside this branch because `statement` may view it.
    if (!c_.fields.empty() || c_.opening_balance) {
      if (pages().size() != 1) joined = join_pages(pages());
      statement = pages().size() == 1 ? pages()[0] : joined;
    }
    read_fields(statement);

    std::vector<RawRow> raw;
    // A table's rows go through one at a time, each read from the table when its turn comes.
    std::optional<TableRecords> table;
    if (content_.file_type == FileType::kPdf) {
      // Fields already read stay in the output, but no rows are produced.
      if (!c_.pdf) {
        out_.warnings.emplace_back("this plugin has no pdf rules");
        return std::move(out_);
      }
      raw = pdf_records(*c_.pdf, group_lines(c_.pdf->lines, pages()), out_.unmatched);
    } else {
      if (!p_.table) {
        out_.warnings.emplace_back("this plugin has no table rules");
        return std::move(out_);
      }
      // The table's records are only prepared here; rows are read one by one in each below.
      table.emplace(*p_.table, content_.rows, out_.warnings);
    }

    std::optional<double> opening;
    if (c_.opening_balance) {
      if (auto text = first_capture(*c_.opening_balance, statement)) opening = parse_amount(*text);
      // With balance signs, a missing opening balance leaves the first row without a previous
      // balance, so signed_amount warns and treats it as money out.
      if (c_.sign == Sign::kBalance && !opening)
        out_.warnings.emplace_back(
            "openingBalance not found; the first transaction's sign is a guess");
    }
    // This seeds the running balance that the kBalance sign compares against.
    previous_balance_ = opening;

    // There is at most one output row per table row or raw record, so transactions fill this
    // without regrowth; balance rows may still grow it.
    out_.rows.reserve(table ? content_.rows.size() : raw.size());
    advise_huge_pages(out_.rows.data(), out_.rows.capacity() * sizeof(Row));
    if (table)
      table->each([&](const RawRow& row, Table::Row cells) {
        // The cells are captured by value so the row's text is built only if the row ends up
        // unmatched.
        transaction(row, table->description_in(cells),
                    [cells] { return TableRecords::row_text(cells); });
      });
    // Raw PDF records pass no as-read text, so description_text has no place in the bytes to share
    // for them.
    for (const auto& row : raw) transaction(row, {}, [&row] { return row.text; });
    // Balance rows come last so their seq continues after the transactions and the last
    // transaction's date is known.
    if (c_.balances) balance_rows();
    return std::move(out_);
  }

 private:
  // The first pass appends found fields in pattern order. The second walks the patterns again with
  // a cursor into that list and warns for each name the cursor does not meet. For fields A, B, C
  // with B absent, the list is [A, C]: A advances, B differs from C and warns, C advances.
  void read_fields(std::string_view statement) {
    for (const auto& [name, re] : c_.fields)
      if (auto value = first_capture(re, statement))
        out_.fields.emplace_back(name, std::move(*value));
    size_t found = 0;
    for (const auto& [name, re] : c_.fields) {
      if (found < out_.fields.size() && out_.fields[found].first == name)
        ++found;
      else
        out_.warnings.push_back("field '" + name + "' not found");
    }
  }

  // `text_of` gives the raw row's text, asked for only when the row is not read; `as_read` is the
  // raw description where it lies in the content, when it is known.
  template <typename TextOf>
  void transaction(const RawRow& raw, std::string_view as_read, const TextOf& text_of) {
    // Transactions read dates with the plugin's formats only; unlike balance rows, they get no
    // fallback to the defaults when those formats fail.
    auto date = parse_date(raw.date, p_.date_formats);
    if (!date) {
      out_.unmatched.push_back(
          Unmatched{raw.page, text_of(), "date '" + raw.date + "' not recognised"});
      return;
    }
    std::string& description = description_;
    collapse_into(raw.description, description);
    // Skip patterns see the collapsed description, and skipped rows are counted rather than
    // reported as unmatched.
    if (any_match(c_.skip, description)) {
      ++out_.skipped;
      return;
    }
    // The balance is parsed first because the kBalance sign compares it with the previous one.
    auto balance = parse_amount(raw.balance);
    auto amount = signed_amount(raw, *date, description, balance);
    if (!amount) {
      out_.unmatched.push_back(Unmatched{raw.page, text_of(), no_amount_reason()});
      return;
    }
    // Only rows that gave an amount move the running balance; a row without a balance leaves it as
    // it was.
    if (balance) previous_balance_ = balance;
    // seq is 1-based and counts stored rows only, so skipped and unmatched rows leave no gap.
    out_.rows.push_back(transaction_row(out_.rows.size() + 1, *date,
                                        description_text(description, as_read), *amount, balance,
                                        raw.page));
  }

  // A description that stands unchanged in the file's bytes is a piece of them; any other is
  // copied.
  SharedText description_text(const std::string& description, std::string_view as_read) {
    // The text is shared only when collapsing changed nothing and content_.bytes gives a piece for
    // that view; otherwise it is copied into texts_.
    if (as_read == description)
      if (std::optional<SharedText> piece = content_.bytes.piece(as_read)) return std::move(*piece);
    return texts_.add(description);
  }

  // Why a row gave no amount: the section being read lacks the values the sign reads (the sign
  // is one for the plugin, decided over its pdf and table sections together), or the row's are
  // empty.
  std::string no_amount_reason() const {
    bool debit_credit = c_.sign == Sign::kDebitCredit;
    bool pdf = content_.file_type == FileType::kPdf;
    bool has_values;
    // This is called only after take found rules for the content's kind, so c_.pdf or p_.table is
    // set here.
    if (pdf) {
      const auto& re = c_.pdf->pattern;
      has_values =
          debit_credit ? re.has_group("debit") || re.has_group("credit") : re.has_group("amount");
    } else {
      const auto& cols = p_.table->columns;
      has_values = debit_credit ? cols.debit || cols.credit : cols.amount.has_value();
    }
    if (has_values)
      return debit_credit ? "no amount found: the debit and the credit are empty or zero"
                          : "no amount found: the amount is empty or not a number";
    std::string values = debit_credit ? "debit or credit" : "amount";
    std::string reason = "no amount found: the plugin's sign is " + std::string(sign_word(c_.sign));
    if (p_.sign == Sign::kAuto) reason += " (decided over its pdf and table sections together)";
    reason += pdf ? ", but its pdf.pattern has no " + values + " group"
                  : ", but its table columns have no " + values;
    reason += "; one parser can't read both, so read this format with a parser of its own";
    return reason;
  }

  std::optional<double> signed_amount(const RawRow& raw, Date date, const std::string& description,
                                      std::optional<double> balance) {
    switch (c_.sign) {
      case Sign::kDebitCredit: {
        auto debit = parse_amount(raw.debit);
        auto credit = parse_amount(raw.credit);
        bool has_debit = debit && *debit != 0;
        bool has_credit = credit && *credit != 0;
        if (!has_debit && !has_credit) return std::nullopt;
        // Zero and unreadable values count as absent, and input signs are dropped. A debit of
        // "12.50" with an empty credit gives −12.5; when both are present the result is credit −
        // debit.
        return (has_credit ? std::fabs(*credit) : 0.0) - (has_debit ? std::fabs(*debit) : 0.0);
      }
      case Sign::kCrDr: {
        auto amount = parse_amount(raw.amount);
        if (!amount) return std::nullopt;
        // A case-insensitive substring match of any marker makes a credit; an empty marker matches
        // every type.
        std::string type = text::to_lower(raw.type);
        for (const auto& marker : p_.credit_markers)
          if (type.find(text::to_lower(marker)) != std::string::npos) return std::fabs(*amount);
        return -std::fabs(*amount);
      }
      case Sign::kBalance: {
        auto amount = parse_amount(raw.amount);
        if (!amount) return std::nullopt;
        double a = std::fabs(*amount);
        // Example: previous 100, amount 25 and balance 125 give +25, while balance 75 gives −25.
        // The credit test runs first, so a zero amount comes out positive.
        if (previous_balance_ && balance) {
          double p = *previous_balance_, b = *balance;
          if (std::fabs(p + a - b) < kBalanceTolerance) return a;
          if (std::fabs(p - a - b) < kBalanceTolerance) return -a;
        }
        out_.warnings.push_back(format_date(date) + " " + description +
                                ": balance doesn't explain the amount; treated as money out");
        return -a;
      }
      case Sign::kSigned:
      case Sign::kAuto:  // resolved by compilation; read as signed should one ever arrive
        return parse_amount(raw.amount);
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
  }

  void balance_rows() {
    const auto& balances = *c_.balances;
    const auto& formats = p_.date_formats;
    std::optional<Date> statement_date;
    // The statement date comes from the output field named by balances.dateField, read with the
    // fallback to the default formats.
    if (p_.balances && p_.balances->date_field) {
      for (const auto& [name, value] : out_.fields)
        if (name == *p_.balances->date_field) {
          statement_date = date_with_fallback(value, formats);
          break;
        }
    }
    std::optional<Date> last_transaction;
    if (!out_.rows.empty()) last_transaction = out_.rows.back().date;
    size_t before = out_.rows.size();
    bool is_pdf = content_.file_type == FileType::kPdf;
    auto page_of = [&](uint32_t page) {
      return is_pdf ? std::optional<uint32_t>(page) : std::nullopt;
    };

    // `grouped` marks records made by balances.lines. Those are expected to be balance rows, so a
    // miss is reported; plain lines make up most of a page, so their misses are ignored.
    auto candidate = [&](std::optional<uint32_t> page, std::string_view text, bool grouped) {
      auto match = balances.pattern.find(text);
      if (!match) {
        if (grouped)
          out_.unmatched.push_back(
              Unmatched{page, std::string(text), "balances.pattern didn't match"});
        return;
      }
      auto group = [&](const char* name) {
        auto g = match->group(name);
        return g ? std::string(text::trim(*g)) : std::string();
      };
      std::string description = collapse(group("description"));
      auto balance = parse_amount(group("balance"));
      std::string date_text = group("date");
      std::optional<Date> date;
      // Dates are tried in order: the row's own date group, then the statement date, then the last
      // transaction's date.
      if (!date_text.empty()) date = date_with_fallback(date_text, formats);
      if (!date) date = statement_date;
      if (!date) date = last_transaction;
      if (!date) {
        out_.unmatched.push_back(
            Unmatched{page, collapse(text),
                      "balance row has no date (add a date group or balances.dateField)"});
        return;
      }
      if (!balance || description.empty()) {
        out_.unmatched.push_back(
            Unmatched{page, collapse(text), "balance row needs a description and a balance"});
        return;
      }
      // Balance rows carry amount 0 and the balance; their page stays empty for tables.
      Row row;
      row.seq = out_.rows.size() + 1;
      row.row_type = RowType::kBalance;
      row.date = *date;
      row.description = texts_.add(description);
      row.amount = 0;
      row.balance = balance;
      row.page = page;
      out_.rows.push_back(std::move(row));
    };

    if (balances.lines) {
      for (const auto& record : group_lines(*balances.lines, pages()))
        candidate(page_of(record.page), collapse(record.text), true);
    } else {
      for (size_t i = 0; i < pages().size(); ++i)
        for (std::string_view line : split_lines(pages()[i]))
          candidate(page_of(static_cast<uint32_t>(i + 1)), line, false);
    }
    // `before` excludes the transactions, so this warns only when this step added nothing.
    if (out_.rows.size() == before)
      out_.warnings.emplace_back("balances: the pattern matched no lines");
  }

  const Compiled& c_;
  const ParserPlugin& p_;
  // The page texts, taken once they are needed: a table lays its text out only then.
  const std::vector<std::string_view>& pages() {
    if (!pages_) pages_ = content_.page_texts();
    return *pages_;
  }

  const Content& content_;
  std::optional<std::vector<std::string_view>> pages_;
  Output out_;
  // The rows' descriptions, laid one after another into a few large blocks.
  TextBlocks texts_;
  std::string description_;  // the description being read, its room kept from row to row
  std::optional<double> previous_balance_;
};

}  // namespace

// A fresh Run is built for each call, because take moves its output out.
Output run(const Compiled& plugin, const Content& content) { return Run(plugin, content).take(); }

}  // namespace odk::parse
