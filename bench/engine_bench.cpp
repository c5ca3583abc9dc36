// Speed of the parsing engine on synthetic statements: lines of PDF text and rows of a table per
// second. Targets: 1,000 pages of 60 lines (about 2,000 records, 4 fields, 20 skip patterns) and a
// 100,000-row table each in under 0.5 s on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <variant>

#include "parse/engine.h"
#include "parse/plugin_compile.h"
#include "parse/table.h"

namespace {

using namespace odk::parse;

// Compiles the plugin, or prints a message and aborts the whole run, so that a plugin that fails
// to compile is never timed as if it had worked.
Compiled compiled(ParserPlugin plugin) {
  auto result = compile_plugin(std::move(plugin));
  if (!std::holds_alternative<Compiled>(result)) {
    std::fprintf(stderr, "benchmark plugin does not compile\n");
    std::abort();
  }
  return std::move(std::get<Compiled>(result));
}

// Pads only values below 10, so 7 gives "07" and 28 stays "28"; callers pass days from 1 to 28
// only.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Each page: 5 header lines (ignored), 2 records of a start line and 4 wrapped lines, a page
// total that ends the record, and 44 footer lines that belong to no record.
Content pdf_pages(int pages) {
  Content content;
  content.file_type = FileType::kPdf;
  for (int p = 0; p < pages; ++p) {
    std::string page;
    page += "Acme Bank Ltd - Statement of account\nAccount No: 000123456789\n";
    page += "Statement period: 01/04/2026 to 30/04/2026\nDate Description Amount Balance\n";
    page += "Branch: Main Road\n";
    for (int r = 0; r < 2; ++r) {
      // The day cycles from 1 to 28, so every date exists in April: p=13, r=1 gives 27 % 28 + 1 =
      // 28, and p=14, r=0 gives 1.
      int day = (p * 2 + r) % 28 + 1;
      page +=
          two_digits(day) + "/04/2026 UPI/" + std::to_string(100000 + p * 2 + r) + "/MERCHANT\n";
      page += "   PAYMENT TO SHOP NUMBER " + std::to_string(p) + "\n";
      page += "   REF 2026APR" + std::to_string(p * 7 + r) + "\n";
      page += "   CITY NAME\n";
      page += "   1,234.56 Dr 98,765.43\n";
    }
    page += "Page total 2,469.12\n";
    for (int f = 0; f < 44; ++f)
      page += "Footer line " + std::to_string(f) + " of the statement terms\n";
    content.pages.push_back(std::move(page));
  }
  return content;
}

ParserPlugin pdf_plugin() {
  ParserPlugin p;
  p.name = "Bench PDF";
  p.file_types = {FileType::kPdf};
  // No generated line holds "Closing balance", so that field is searched for on every run and
  // never found.
  p.fields = {{"account", "Account No: (\\d+)"},
              {"period", "Statement period: (.+?)\\n"},
              {"closing", "Closing balance ([\\d,.]+)"},
              {"branch", "Branch: (.+)"}};
  // The first pattern matches start lines such as "01/04/2026 UPI/100001/MERCHANT". The named
  // groups take date, description, amount, Cr or Dr, and balance.
  p.pdf =
      PdfRules{"^\\d\\d/\\d\\d/\\d{4} ",
               {"^Page total"},
               {"^Acme Bank", "^Date Description"},
               "^(?P<date>\\d\\d/\\d\\d/\\d{4}) (?P<description>.*?) (?P<amount>[\\d,]+\\.\\d\\d) "
               "(?P<type>Cr|Dr) (?P<balance>[\\d,]+\\.\\d\\d)$"};
  // The 20 case-insensitive patterns match no generated line, so each line pays for all 20 tests
  // without a hit.
  for (int i = 0; i < 20; ++i) p.skip.push_back("(?i)^skipword" + std::to_string(i) + "\\b");
  return p;
}

Content table_rows(int rows) {
  odk::parse::TableRows table;
  table.push_back({"Txn Date", "Narration", "Withdrawal", "Deposit", "Balance"});
  for (int r = 0; r < rows; ++r) {
    // Two rows of every three are withdrawals: r=0 is a 9,000.00 deposit, and r=1 and r=2 are
    // 1,250.00 withdrawals.
    bool debit = r % 3 != 0;
    table.push_back({two_digits(r % 28 + 1) + "/04/2026",
                     "NEFT-" + std::to_string(r) + "-ACME TRADERS", debit ? "1,250.00" : "",
                     debit ? "" : "9,000.00", "45,678.90"});
  }
  return table_content(table, FileType::kCsv);
}

ParserPlugin table_plugin() {
  ParserPlugin p;
  p.name = "Bench table";
  p.file_types = {FileType::kCsv};
  p.table = TableRules{
      std::nullopt,
      {},
      Columns{"Txn Date", "Narration", std::nullopt, "Withdrawal", "Deposit", "Balance"}};
  for (int i = 0; i < 20; ++i) p.skip.push_back("(?i)^skipword" + std::to_string(i) + "\\b");
  return p;
}

void BM_PdfPages(benchmark::State& state) {
  // The plugin and its input are built before the loop, so only run() is timed.
  const Compiled plugin = compiled(pdf_plugin());
  const Content content = pdf_pages(static_cast<int>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) {
    Output out = run(plugin, content);
    rows = out.rows.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["records"] = static_cast<double>(rows);
  // Each page is 5 header, 10 record, 1 total and 44 footer lines, which makes 60; 1,000 pages
  // give 60,000 lines an iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 60);  // lines
}
BENCHMARK(BM_PdfPages)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TableRows(benchmark::State& state) {
  const Compiled plugin = compiled(table_plugin());
  const Content content = table_rows(static_cast<int>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) {
    Output out = run(plugin, content);
    rows = out.rows.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Counts data rows only; the header row pushed first is left out.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
