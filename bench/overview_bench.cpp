// The statement overview over ten years of statements: 20 watched senders, 120 month folders each
// with 3 saved files, two of every three stored in the database and some of the rest remembered as
// failed. Target: under 0.5 s for one overview.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>

#include "bench_dir.h"
#include "config/statement_layout.h"
#include "store/schema.h"
#include "store/statements.h"
#include "util/fs.h"
#include "util/text.h"
#include "workflow/overview.h"

namespace {

using namespace odk;
namespace stdfs = std::filesystem;

// The sizes give 20 × 120 × 3 = 7,200 files. Of these, 4,800 are stored with 10 rows each (48,000
// rows), 480 are marked as failed, and 1,920 are neither.
constexpr int kSenders = 20;
constexpr int kMonths = 120;
constexpr int kFilesPerMonth = 3;
constexpr int kRowsPerStatement = 10;

// The failure map is keyed by "institution/month/file name", relative to the save folder.
struct Tree {
  std::vector<config::EmailAccount> accounts;
  stdfs::path db;
  store::pipeline::FailureMap failures;
};

// The ten rows fall on days 1 to 10 of the month, with amounts from -12.5 down to -21.5.
parse::Output statement_rows(int year, unsigned month) {
  parse::Output out;
  for (int r = 0; r < kRowsPerStatement; ++r) {
    const parse::Date date{std::chrono::year{year}, std::chrono::month{month},
                           std::chrono::day{static_cast<unsigned>(1 + r)}};
    out.rows.push_back(parse::transaction_row(static_cast<uint64_t>(r + 1), date,
                                              SharedText(fmt::format("PAYMENT {}", r)), -12.5 - r,
                                              std::nullopt, 1));
  }
  return out;
}

Tree make_tree() {
  const stdfs::path root = bench::bench_dir("odk-bench-overview");
  stdfs::remove_all(root);
  Tree tree;
  tree.db = root / "Statements" / "transactions.sqlite";
  auto conn = store::open(tree.db);
  // When the store does not open, the tree comes back with no accounts, and the benchmark's own
  // open then decides whether it runs.
  if (!conn.ok()) return tree;

  config::EmailAccount account;
  account.id = "acc";
  account.label = "Personal";
  account.email = "me@mail.example";
  account.save_path = text::path_text(root / "Statements");
  for (int s = 0; s < kSenders; ++s) {
    config::WatchedSender sender;
    sender.id = fmt::format("s{}", s);
    sender.address = fmt::format("statements@bank{}.example", s);
    sender.institution = fmt::format("Bank {}", s);
    // Senders 0, 4, 8, 12 and 16 have no parser plugin, so their statements are saved under
    // "other-parser.yaml".
    if (s % 4 != 0) sender.parser_plugin = fmt::format("bank{}-parser.yaml", s);
    account.senders.push_back(sender);
  }

  for (int s = 0; s < kSenders; ++s) {
    const config::WatchedSender& sender = account.senders[s];
    const stdfs::path folder = config::sender_folder(account, sender);
    const std::string prefix = config::file_prefix(account, sender);
    for (int m = 0; m < kMonths; ++m) {
      // m runs over 2015-01 to 2024-12; m=13 gives the key "2016-02".
      const int year = 2015 + m / 12;
      const unsigned month = static_cast<unsigned>(m % 12 + 1);
      const std::string month_key = fmt::format("{:04}-{:02}", year, month);
      (void)fs::create_dirs(folder / month_key);
      for (int f = 0; f < kFilesPerMonth; ++f) {
        const std::string name = fmt::format("{}statement {}.pdf", prefix, f);
        const stdfs::path path = folder / month_key / name;
        // Each file's bytes are its own path, so every file hashes differently.
        const std::string bytes = text::path_text(path);
        (void)fs::write_file(path, bytes);
        // Files 0 and 1 of each month are stored. File 2 is marked as failed only when m % 5 == 0,
        // which is 24 months per sender.
        if (f < 2) {
          (void)store::save(*conn, store::file_hash(bytes), path,
                            sender.parser_plugin.value_or("other-parser.yaml"),
                            statement_rows(year, month));
        } else if (m % 5 == 0) {
          tree.failures[fmt::format("{}/{}/{}", config::safe_name(sender.institution), month_key,
                                    name)] = "could not read it";
        }
      }
    }
  }
  tree.accounts.push_back(std::move(account));
  return tree;
}

void BM_Overview20Senders120Months3Files(benchmark::State& state) {
  // The tree is built once, outside the timed loop. UseRealTime makes wall-clock time count,
  // file-system waits included.
  const Tree tree = make_tree();
  auto conn = store::open(tree.db);
  if (!conn.ok()) {
    state.SkipWithError(conn.error().display().c_str());
    return;
  }
  size_t entries = 0;
  for (auto _ : state) {
    auto result = workflow::overview(tree.accounts, &*conn, tree.failures, "2025-06");
    if (!result.ok()) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    // The entry count is kept from the last iteration only.
    entries = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Overview20Senders120Months3Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
