// The pipeline over an account whose statements are all stored already, as every sync after the
// first one finds them: 1,000 saved files, each only read, hashed and looked up, and one plugin
// compile. Target: under 1 s per run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include "store/pipeline.h"
#include "support/memory_secrets.h"
#include "util/fs.h"

namespace {

using namespace odk;
namespace stdfs = std::filesystem;

constexpr int kFiles = 1000;

constexpr const char* kPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
)yaml";

struct Tree {
  config::Settings settings;
  config::EmailAccount account;
};

// An account with one watched sender and kFiles statements in 100 month folders.
Tree make_tree() {
  const stdfs::path root = stdfs::temp_directory_path() / "odk-bench-pipeline";
  stdfs::remove_all(root);
  Tree tree;
  tree.settings.plugins_dir = (root / "Plugins").string();
  tree.settings.database_path = (root / "Statements" / "transactions.sqlite").string();
  tree.account.id = "acc";
  tree.account.label = "Me";
  tree.account.save_path = (root / "Statements").string();
  config::WatchedSender sender;
  sender.id = "bank";
  sender.address = "bank@example.com";
  sender.institution = "Bank";
  sender.parser_plugin = "bank-parser.yaml";
  tree.account.senders.push_back(sender);

  (void)fs::create_dirs(root / "Plugins");
  (void)fs::write_file(root / "Plugins" / "bank-parser.yaml", kPlugin);
  for (int i = 0; i < kFiles; ++i) {
    const int month = i / 10;
    const stdfs::path folder = root / "Statements" / "Bank" /
                               fmt::format("{:04}-{:02}", 2015 + month / 12, 1 + month % 12);
    (void)fs::create_dirs(folder);
    std::string csv = "Date,Text,Amount\n";
    for (int r = 0; r < 20; ++r)
      csv += fmt::format("2020-01-{:02},PAYMENT {} TO MERCHANT {},-{}.{:02}\n", 1 + r % 28, i, r,
                         10 + r, i % 100);
    (void)fs::write_file(folder / fmt::format("Me - Bank - statement {}.csv", i), csv);
  }
  return tree;
}

void BM_ThousandStoredFiles(benchmark::State& state) {
  const Tree tree = make_tree();
  testing::MemorySecretBackend backend;
  config::Secrets secrets(backend);
  const auto first = store::pipeline::process_with(
      tree.settings, tree.account, store::pipeline::saved_files(tree.account, std::nullopt), false,
      secrets);
  if (first.parsed != kFiles) state.SkipWithError("the first run did not store every file");
  for (auto _ : state) {
    const auto files = store::pipeline::saved_files(tree.account, std::nullopt);
    const auto summary =
        store::pipeline::process_with(tree.settings, tree.account, files, false, secrets);
    if (summary.already_parsed != kFiles) state.SkipWithError("a file was not recognised");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ThousandStoredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
