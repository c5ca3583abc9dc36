// Table extraction speed: a 100,000-row CSV statement and a 50,000 x 10 xlsx sheet, read through
// extract::read as the pipeline reads them. Reports rows per second and the process's peak memory.
// Then, each beside its anchor from the same run:
// - the CSV read warm (read again in one process) and as a process's first read (a fresh process
//   of this program per run), in MB/s, beside a scan of the same bytes for their line feeds.
//   Targets: at least 300 MB/s warm and 150 MB/s on the first read.
// - a statement of 100,000 and of 1,000,000 rows read and parsed in a fresh process: the peak
//   memory the parse adds beside the file's size (target: at most 5 times), the rows per second
//   (target: at least 20,000, the same at both sizes), and reading and parsing beside
//   categorising the rows with 1,000 realistic rules (target: reading at most categorising).
// - the xlsx sheet beside the CSV file of the same cells, each read in a process of its own for
//   its time and the peak memory the read adds, as ratios to the CSV's.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "parse/engine.h"
#include "parse/extract.h"
#include "parse/plugin_compile.h"
#include "parse/statement_values.h"
#include "rule_generator.h"
#include "rules/rule_sets.h"
#include "support/xlsx_builder.h"
#include "util/shared_text.h"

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

// The anchor of the CSV figures: the line feeds of the bytes, found as fast as the C library can.
std::size_t line_feeds(const std::string& bytes) {
  std::size_t count = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++count;
    p = static_cast<const char*>(hit) + 1;
  }
  return count;
}

double megabytes_per_second(std::size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CsvStatement(benchmark::State& state) {
  const std::string bytes = csv_statement(100000);
  std::size_t rows = 0;
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      auto content = odk::parse::extract::read("statement.csv", bytes, std::nullopt, std::nullopt);
      if (!content.ok()) state.SkipWithError(content.error().display().c_str());
      rows = content.ok() ? content->rows.size() : 0;
      benchmark::DoNotOptimize(content);
    });
    state.PauseTiming();
    anchor += seconds_of([&] { benchmark::DoNotOptimize(line_feeds(bytes)); });
    state.ResumeTiming();
  }
  report(state, rows);
  const auto runs = static_cast<double>(state.iterations());
  // Target: at least 300 MB/s.
  state.counters["mb_per_second"] = megabytes_per_second(bytes.size(), ours / runs);
  state.counters["newline_scan_mb_per_second"] = megabytes_per_second(bytes.size(), anchor / runs);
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
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ",";
      out += row[i];
    }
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

// A fresh process's first CSV read: this program started again with "--first-csv-read", which
// prints the seconds of the read and of the anchor's scan.
void first_csv_read() {
  const std::string bytes = csv_statement(100000);
  const double scan = seconds_of([&] { benchmark::DoNotOptimize(line_feeds(bytes)); });
  const double read = seconds_of([&] {
    auto content = odk::parse::extract::read("statement.csv", bytes, std::nullopt, std::nullopt);
    if (!content.ok()) std::exit(1);
    benchmark::DoNotOptimize(content);
  });
  std::printf("%zu %.9f %.9f\n", bytes.size(), read, scan);
}

// Runs this program again with `argument`; its one line of output, or empty on failure.
std::string run_again(const std::string& argument) {
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe " + argument;
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return {};
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, child) != nullptr;
  return pclose(child) == 0 && got ? std::string(line) : std::string();
}

void compare_first_csv_reads() {
  constexpr int kRuns = 7;
  std::vector<double> read_mbs, scan_mbs;
  for (int i = 0; i < kRuns; ++i) {
    std::size_t bytes = 0;
    double read = 0, scan = 0;
    if (std::sscanf(run_again("--first-csv-read").c_str(), "%zu %lf %lf", &bytes, &read, &scan) !=
        3) {
      std::printf("first CSV read: the child failed\n");
      return;
    }
    read_mbs.push_back(megabytes_per_second(bytes, read));
    scan_mbs.push_back(megabytes_per_second(bytes, scan));
  }
  std::printf("\nCSV of 100,000 rows, a process's first read (medians of %d fresh processes)\n",
              kRuns);
  std::printf("%-32s %10.0f MB/s   (target: at least 150)\n", "read", median(read_mbs));
  std::printf("%-32s %10.0f MB/s\n", "line-feed scan (anchor)", median(scan_mbs));
}

// The CSV of a statement of `rows` rows whose descriptions name the merchants of 1,000 rules.
std::string generated_statement(std::size_t rows,
                                const std::vector<odk::bench::Merchant>& merchants) {
  std::mt19937 random(11);
  std::string out = "Date,Description,Amount\n";
  for (std::size_t i = 0; i < rows; ++i) {
    const odk::bench::GeneratedRow row = odk::bench::generated_row(i, merchants, 1000, random);
    // Unquoted and in whole units, so that a million rows stay below the statement size limit.
    out += fmt::format("2024-{:02}-{:02},{},{}{}\n", row.month, row.day, row.description,
                       random() % 8 == 0 ? "" : "-", 1 + random() % 5000);
  }
  return out;
}

odk::rules::RuleSets thousand_rules(const std::vector<odk::bench::Merchant>& merchants) {
  std::vector<odk::rules::CompiledRules> sets;
  for (int p = 0; p < 20; ++p) {
    auto compiled = odk::rules::compile_yaml(fmt::format("gen-{:02}-rule.yaml", p),
                                             odk::bench::plugin_text(merchants, p * 50, 50));
    if (auto* set = std::get_if<odk::rules::CompiledRules>(&compiled))
      sets.push_back(std::move(*set));
  }
  return odk::rules::RuleSets(std::move(sets));
}

// The processor seconds this process has spent in the kernel: for reading and parsing, mostly the
// faults of the fresh memory their values go into.
double kernel_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// A statement read and parsed in a fresh process ("--statement ROWS"): prints the file's size, the
// rows, the seconds of reading and of parsing, the peak memory they added in KiB, the seconds of
// categorising the parsed rows with 1,000 rules, and the kernel's processor seconds during reading
// and parsing.
void statement_in_this_process(std::size_t rows) {
  const std::vector<odk::bench::Merchant> merchants = odk::bench::make_merchants(2000);
  // Held as the program holds a statement file it read: its rows' texts may share the bytes.
  const odk::SharedText bytes = odk::SharedText::adopt(generated_statement(rows, merchants));
  auto plugin = odk::parse::compile_plugin_yaml(
      "name: Bank\nfileTypes: [csv]\ndateFormats: [\"%Y-%m-%d\"]\ntable:\n  columns: {date: Date, "
      "description: Description, amount: Amount}\n");
  if (!std::holds_alternative<odk::parse::Compiled>(plugin)) std::exit(1);
  const odk::rules::RuleSets sets = thousand_rules(merchants);
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = status_kib("VmRSS");
  const double kernel_before = kernel_seconds();
  std::optional<odk::parse::Output> output;
  double read = 0, parse = 0;
  {
    std::optional<odk::parse::Content> content;
    read = seconds_of([&] {
      auto got = odk::parse::extract::read("statement.csv", bytes, std::nullopt, std::nullopt);
      if (!got.ok()) std::exit(2);
      content = std::move(*got);
    });
    parse = seconds_of(
        [&] { output = odk::parse::run(std::get<odk::parse::Compiled>(plugin), *content); });
  }
  const long peak = status_kib("VmHWM") - before;
  const double kernel = kernel_seconds() - kernel_before;
  std::vector<std::string> dates;
  for (const odk::parse::Row& row : output->rows)
    dates.push_back(odk::parse::format_date(row.date));
  std::size_t matched = 0;
  const double categorise = seconds_of([&] {
    for (std::size_t i = 0; i < output->rows.size(); ++i) {
      const odk::parse::Row& row = output->rows[i];
      matched += odk::rules::first_match(sets, {row.description, "bank-parser.yaml", dates[i],
                                                row.amount, row.row_type})
                     .has_value();
    }
  });
  benchmark::DoNotOptimize(matched);
  std::printf("%zu %zu %.9f %.9f %ld %.9f %.9f\n", bytes.size(), output->rows.size(), read, parse,
              peak, categorise, kernel);
}

void compare_statement_sizes() {
  std::printf(
      "\nA statement read and parsed in a fresh process, beside its file and beside categorising "
      "its rows with 1,000 rules\n");
  std::printf("%10s %9s %9s %9s %10s %9s %12s %10s %10s %12s\n", "rows", "file MB", "read s",
              "parse s", "peak MB", "peak/file", "rows/s", "categ. s", "kernel s", "(r+p)/categ.");
  for (const std::size_t rows : {std::size_t{100000}, std::size_t{1000000}}) {
    std::size_t bytes = 0, parsed = 0;
    double read = 0, parse = 0, categorise = 0, kernel = 0;
    long peak = 0;
    if (std::sscanf(run_again("--statement " + std::to_string(rows)).c_str(),
                    "%zu %zu %lf %lf %ld %lf %lf", &bytes, &parsed, &read, &parse, &peak,
                    &categorise, &kernel) != 7 ||
        parsed == 0) {
      std::printf("%10zu   the child failed\n", rows);
      continue;
    }
    const double file_mb = static_cast<double>(bytes) / 1e6;
    const double peak_mb = static_cast<double>(peak) * 1024 / 1e6;
    std::printf("%10zu %9.1f %9.3f %9.3f %10.1f %9.2f %12.0f %10.3f %10.3f %12.2f\n", parsed,
                file_mb, read, parse, peak_mb, peak_mb / file_mb,
                static_cast<double>(parsed) / (read + parse), categorise, kernel,
                (read + parse) / categorise);
  }
  std::printf(
      "(targets: peak at most 5 times the file, at least 20,000 rows/s at both sizes, read + parse "
      "at most the categorising)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--first-csv-read") == 0) {
    first_csv_read();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--statement") == 0) {
    statement_in_this_process(std::stoul(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_first_csv_reads();
  compare_statement_sizes();
  compare_xlsx_with_csv();
  return 0;
}
