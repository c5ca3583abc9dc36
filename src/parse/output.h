// What the parsing engine yields for one statement: fields, rows, unread lines and warnings,
// with the JSON form the interface receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parse/statement_values.h"
#include "util/json_fwd.h"
#include "util/shared_text.h"

namespace odk::parse {

enum class RowType : uint8_t { kTransaction, kBalance };

// "transaction" or "balance", as in JSON and in the store.
std::string_view row_type_word(RowType type);

// Which of a row's debit and credit shows its amount: a debit is minus the amount, a credit the
// amount itself, and a row has at most one of them.
enum class AmountColumn : uint8_t { kNeither, kDebit, kCredit };

// One row, kept compact: a large statement holds a million of them.
struct Row {
  uint64_t seq = 0;        // position in Output::rows, counted from 1
  SharedText description;  // white space collapsed
  double amount = 0;       // positive for money in; 0 on balance rows
  std::optional<double> balance;
  std::optional<uint32_t> page;  // PDF page counted from 1; none for table rows
  Date date;
  RowType row_type = RowType::kTransaction;
  AmountColumn amount_column = AmountColumn::kNeither;

  std::optional<double> debit() const {
    return amount_column == AmountColumn::kDebit ? std::optional<double>(-amount) : std::nullopt;
  }
  std::optional<double> credit() const {
    return amount_column == AmountColumn::kCredit ? std::optional<double>(amount) : std::nullopt;
  }
  bool operator==(const Row&) const = default;
};

// A record or line the engine could not read.
struct Unmatched {
  std::optional<uint32_t> page;
  std::string text;
  std::string reason;
  bool operator==(const Unmatched&) const = default;
};

struct Output {
  std::vector<std::pair<std::string, std::string>> fields;  // found fields, ascending by name
  std::vector<Row> rows;  // transactions in reading order, then balance rows
  std::vector<Unmatched> unmatched;
  std::vector<std::string> warnings;
  uint64_t skipped = 0;  // transactions dropped by the plugin's skip patterns
};

// The row's debit and credit follow from its amount: a debit below zero, a credit above.
Row transaction_row(uint64_t seq, Date date, SharedText description, double amount,
                    std::optional<double> balance, std::optional<uint32_t> page);

// {"fields":[[name,value]…],"rows":[…],"unmatched":[…],"warnings":[…],"skipped":n}, keys in this
// order; rows as {"seq","rowType","date","description","debit","credit","amount","balance","page"}
// and unmatched entries as {"page","text","reason"}. A number that is not finite is null.
Json to_json(const Output& output);
Json to_json(const Row& row);

}  // namespace odk::parse
