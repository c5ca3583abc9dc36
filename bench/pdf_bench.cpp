// Page text of a long generated statement, against poppler's own pdftotext on the same file.
// Target: no slower than 1.5x `pdftotext -raw`.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "parse/extract.h"
#include "support/pdf_builder.h"
#include "util/fs.h"

namespace {

constexpr int kPages = 200;
constexpr int kLinesPerPage = 50;

// 200 pages of 50 transaction lines: date, description and amount in three columns.
const std::string& statement() {
  static const std::string pdf = [] {
    std::vector<std::string> pages;
    for (int p = 0; p < kPages; ++p) {
      std::string content = "BT /F1 9 Tf\n";
      for (int l = 0; l < kLinesPerPage; ++l) {
        const int n = p * kLinesPerPage + l;
        const int y = 800 - l * 15;
        content += fmt::format(
            "1 0 0 1 40 {} Tm ({:02}/{:02}/2025) Tj\n1 0 0 1 120 {} Tm (UPI/{}/MERCHANT {} REF) "
            "Tj\n"
            "1 0 0 1 480 {} Tm ({}.{:02}) Tj\n",
            y, 1 + n % 28, 1 + n % 12, y, 100000 + n, n % 97, y, 10 + n % 9000, n % 100);
      }
      pages.push_back(content + "ET\n");
    }
    return odk::testing::text_pdf(pages, "0 0 595 842");
  }();
  return pdf;
}

void BM_OurPageText(benchmark::State& state) {
  const std::string& bytes = statement();
  for (auto _ : state) {
    auto content = odk::parse::extract::read("statement.pdf", bytes, std::nullopt, std::nullopt);
    if (!content.ok()) {
      state.SkipWithError(content.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(content);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_OurPageText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextRaw(benchmark::State& state) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) {
    state.SkipWithError("pdftotext is not installed (package poppler-utils)");
    return;
  }
  const auto file = std::filesystem::temp_directory_path() / "odk-bench-statement.pdf";
  if (!odk::fs::write_file(file, statement()).ok()) {
    state.SkipWithError("could not write the statement");
    return;
  }
  const std::string command = fmt::format("pdftotext -raw '{}' /dev/null", file.string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftotext failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PdftotextRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
