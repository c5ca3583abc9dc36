// Table extraction speed: a 100,000-row CSV statement and a 50,000 x 10 xlsx sheet, read through
// extract::read as the pipeline reads them. Reports rows per second and the process's peak memory.
#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>

#include "parse/extract.h"
#include "support/xlsx_builder.h"

namespace {

std::string csv_statement(int rows) {
  std::string out = "Date,Description,Amount,Balance\n";
  for (int i = 0; i < rows; ++i)
    out += "2024-01-" + std::to_string(1 + i % 28) + ",\"Card payment, shop " + std::to_string(i) + "\",-" +
           std::to_string(i % 500) + "." + std::to_string(10 + i % 90) + "," + std::to_string(100000 - i) + ".00\n";
  return out;
}

std::string xlsx_statement(int rows, int cols) {
  odk::testing::XlsxBook book;
  book.cell_xf_formats = {0, 14};
  for (int i = 0; i < 50; ++i) book.shared_strings.push_back("<t>Shop " + std::to_string(i) + "</t>");
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\">";
    for (int c = 0; c < cols; ++c) {
      const std::string ref = std::string(1, static_cast<char>('A' + c)) + n;
      if (c == 0) {
        data += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(45292 + r % 365) + "</v></c>";
      } else if (c % 3 == 1) {
        data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r % 50) + "</v></c>";
      } else {
        data += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 10 + c) + ".25</v></c>";
      }
    }
    data += "</row>";
  }
  book.sheets = {{"Statement", data}};
  return odk::testing::xlsx_file(book);
}

void report(benchmark::State& state, std::size_t rows) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CsvStatement(benchmark::State& state) {
  const std::string bytes = csv_statement(100000);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto content = odk::parse::extract::read("statement.csv", bytes, std::nullopt, std::nullopt);
    if (!content.ok()) state.SkipWithError(content.error().display().c_str());
    rows = content.ok() ? content->rows.size() : 0;
    benchmark::DoNotOptimize(content);
  }
  report(state, rows);
}
BENCHMARK(BM_CsvStatement)->Unit(benchmark::kMillisecond);

void BM_XlsxStatement(benchmark::State& state) {
  const std::string bytes = xlsx_statement(50000, 10);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto content = odk::parse::extract::read("statement.xlsx", bytes, std::nullopt, std::nullopt);
    if (!content.ok()) state.SkipWithError(content.error().display().c_str());
    rows = content.ok() ? content->rows.size() : 0;
    benchmark::DoNotOptimize(content);
  }
  report(state, rows);
}
BENCHMARK(BM_XlsxStatement)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
