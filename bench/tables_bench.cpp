// Table extraction speed: a 100,000-row CSV statement and a 50,000 x 10 xlsx sheet, read through
// extract::read as the pipeline reads them. Reports rows per second and the process's peak memory.
// Then the xlsx sheet beside the CSV file of the same cells, each read in a process of its own for
// its time and the peak memory the read adds, as ratios to the CSV's.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "parse/extract.h"
#include "support/xlsx_builder.h"

namespace {

std::string csv_statement(int rows) {
  std::string out = "Date,Description,Amount,Balance\n";
  for (int i = 0; i < rows; ++i)
    out += "2024-01-" + std::to_string(1 + i % 28) + ",\"Card payment, shop " + std::to_string(i) +
           "\",-" + std::to_string(i % 500) + "." + std::to_string(10 + i % 90) + "," +
           std::to_string(100000 - i) + ".00\n";
  return out;
}

std::string xlsx_statement(int rows, int cols) {
  odk::testing::XlsxBook book;
  book.cell_xf_formats = {0, 14};
  for (int i = 0; i < 50; ++i)
    book.shared_strings.push_back("<t>Shop " + std::to_string(i) + "</t>");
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
  // As spreadsheet programs write it, the sheet declares its used range.
  book.sheets = {
      {"Statement", data, false,
       "A1:" + std::string(1, static_cast<char>('A' + cols - 1)) + std::to_string(rows)}};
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

// The resident and peak resident memory of this process, in KiB, from /proc/self/status.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

struct Measure {
  double ms = 0;
  double peak_mib = 0;  // what the read adds to the memory in use before it
};

// Makes the input, then reads it once in a child process: the peak is reset once the input is in
// memory and freed memory has gone back, so the figure is the read's own.
Measure measure_in_child(const std::function<std::string()>& make, const char* path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string bytes = make();
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    auto content = odk::parse::extract::read(path, bytes, std::nullopt, std::nullopt);
    const auto end = std::chrono::steady_clock::now();
    Measure m;
    m.ms = content.ok() ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
    m.peak_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof m) != sizeof m) m.ms = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return m;
}

// The CSV file of exactly the cells the xlsx sheet gives.
std::string csv_of_same_cells(const std::string& xlsx) {
  auto content = odk::parse::extract::read("statement.xlsx", xlsx, std::nullopt, std::nullopt);
  std::string out;
  if (!content.ok()) return out;
  for (const auto& row : content->rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i];
    out += '\n';
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare_xlsx_with_csv() {
  constexpr int kRuns = 5;
  std::vector<double> xlsx_ms, xlsx_mib, csv_ms, csv_mib;
  for (int i = 0; i < kRuns; ++i) {  // alternating, so both see the same machine
    const Measure x = measure_in_child([] { return xlsx_statement(50000, 10); }, "statement.xlsx");
    const Measure c = measure_in_child([] { return csv_of_same_cells(xlsx_statement(50000, 10)); },
                                       "statement.csv");
    if (x.ms < 0 || c.ms < 0) {
      std::printf("xlsx against CSV: a read failed\n");
      return;
    }
    xlsx_ms.push_back(x.ms);
    xlsx_mib.push_back(x.peak_mib);
    csv_ms.push_back(c.ms);
    csv_mib.push_back(c.peak_mib);
  }
  const double xt = median(xlsx_ms), xm = median(xlsx_mib), ct = median(csv_ms),
               cm = median(csv_mib);
  std::printf(
      "\nxlsx 50,000 x 10 beside the CSV of the same cells (medians of %d alternating runs, each "
      "in its own process)\n",
      kRuns);
  std::printf("%-26s %12s %16s\n", "", "time (ms)", "peak added (MiB)");
  std::printf("%-26s %12.1f %16.1f\n", "xlsx", xt, xm);
  std::printf("%-26s %12.1f %16.1f\n", "CSV (anchor)", ct, cm);
  std::printf("%-26s %12.2f %16.2f   (target: at most 3 for both)\n", "ratio xlsx / CSV", xt / ct,
              xm / cm);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_xlsx_with_csv();
  return 0;
}
