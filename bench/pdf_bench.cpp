// Page text of a long generated statement, each figure beside its anchor from the same run, all in
// this process from the same bytes in memory:
// - our page text, beside poppler's own text extraction (its text device in raw order, as
//   `pdftotext -raw` runs it) writing into an output that drops the text. Target: ratio at most
//   1.5.
// - beside it, the same pages drawn into a device that takes every character and keeps none: what
//   poppler spends reading the content and its fonts, below which no text extraction goes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "parse/extract.h"
#include "parse/pdf_reader.h"
#include "support/pdf_builder.h"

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

// The document read from the bytes in memory, as our reader opens it; none when it fails to open.
std::unique_ptr<PDFDoc> open(const std::string& bytes) {
  odk::parse::pdf::ensure_ready();
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream);
  if (!doc->isOk()) return nullptr;
  return doc;
}

// Takes every character poppler draws and keeps nothing of it.
class NullDevice final : public OutputDev {
 public:
  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }
  void drawChar(GfxState*, double, double, double, double, double, double, CharCode, int,
                const Unicode*, int) override {}
};

void drop_text(void*, const char*, int) {}

// One side of a comparison: its seconds, or below 0 when the work failed.
using TimedRun = std::function<double()>;

double seconds_of(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const bool done = work();
  const double taken =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return done ? taken : -1;
}

// Our page text of every page: the document opened and every page read.
double our_page_text() {
  return seconds_of([] {
    auto content =
        odk::parse::extract::read("statement.pdf", statement(), std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(content);
    return content.ok() && content->pages.size() == kPages;
  });
}

// Poppler's text extraction of every page, as `pdftotext -raw` asks for it, into no output.
double poppler_text() {
  return seconds_of([] {
    auto doc = open(statement());
    if (!doc) return false;
    TextOutputDev device(&drop_text, nullptr, /*physLayoutA=*/false, /*fixedPitchA=*/0,
                         /*rawOrderA=*/true);
    if (!device.isOk()) return false;
    doc->displayPages(&device, 1, doc->getNumPages(), 72, 72, 0, /*useMediaBox=*/true,
                      /*crop=*/false, /*printing=*/false);
    return doc->getNumPages() == kPages;
  });
}

// Every page drawn into the device that keeps nothing.
double poppler_null_device() {
  return seconds_of([] {
    auto doc = open(statement());
    if (!doc) return false;
    NullDevice device;
    doc->displayPages(&device, 1, doc->getNumPages(), 72, 72, 0, /*useMediaBox=*/true,
                      /*crop=*/false, /*printing=*/false);
    return doc->getNumPages() == kPages;
  });
}

// Ours, then each anchor, once per iteration in that order; the benchmark's time is ours, each
// anchor's mean is a counter under its name, and `ratio_NAME` is ours beside it.
void compare(benchmark::State& state, const TimedRun& ours,
             const std::vector<std::pair<const char*, TimedRun>>& anchors) {
  std::vector<double> sums(anchors.size() + 1, 0);
  for (auto _ : state) {
    std::vector<double> times{ours()};
    for (const auto& anchor : anchors) times.push_back(anchor.second());
    if (*std::min_element(times.begin(), times.end()) < 0) {
      state.SkipWithError("a document could not be read");
      return;
    }
    state.SetIterationTime(times[0]);
    for (size_t i = 0; i < times.size(); ++i) sums[i] += times[i];
  }
  const double runs = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  for (size_t i = 0; i < anchors.size(); ++i) {
    state.counters[fmt::format("{}_ms", anchors[i].first)] = sums[i + 1] / runs * 1000;
    state.counters[fmt::format("ratio_{}", anchors[i].first)] =
        sums[i + 1] > 0 ? sums[0] / sums[i + 1] : 0;
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// Target: ratio_poppler_text at most 1.5.
void BM_OurPageTextBesidePoppler(benchmark::State& state) {
  compare(state, our_page_text,
          {{"poppler_text", poppler_text}, {"poppler_null_device", poppler_null_device}});
}
BENCHMARK(BM_OurPageTextBesidePoppler)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
