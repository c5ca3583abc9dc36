/*
 * Checks that one bank's quarter, delivered as a PDF, a CSV download and an xlsx export with
 * differently written descriptions, is stored only once, whichever way each copy enters. Quarter
 * builds a temporary installation: three parser plugins and a rule plugin, and one account with a
 * sender per format, each tied to that format's parser. It offers one method per way in, each
 * answering the stored and repeat counts, while figures() summarises the database so runs can be
 * compared. The test stores the PDF first, records the figures, then feeds the CSV and xlsx the
 * same way and expects nothing new and unchanged figures.
 */
#include "workflow/statement_repeats.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/statement_layout.h"
#include "store/schema.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"
#include "support/xlsx_builder.h"
#include "workflow/parser_runs.h"
#include "workflow/statement_updates.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

// One bank's quarter of account 1111, as its PDF, its CSV download and its xlsx export give it:
// the same rows, with the descriptions in the case, spacing and punctuation of each format.
enum Format { kPdf, kCsv, kXlsx };
// The enum values double as indexes into kPlugins, kPluginTexts, kNames, kInstitutions and the
// senders list, so the order here must match theirs.
constexpr Format kFormats[] = {kPdf, kCsv, kXlsx};

constexpr const char* kPlugins[] = {"pdf-parser.yaml", "csv-parser.yaml", "xlsx-parser.yaml"};
// Each parser takes the account number from the text through its own pattern. The PDF parser
// starts a row at a leading date and splits it by the named groups; the table parsers map their
// own column headers to date, description and amount.
constexpr const char* kPluginTexts[] = {
    R"yaml(name: Bank PDF
fileTypes: [pdf]
dateFormats: ['%Y-%m-%d']
fields: {accountNumber: 'Account (\d+)'}
pdf:
  start: '^\d{4}-\d\d-\d\d '
  pattern: '^(?<date>\d{4}-\d\d-\d\d) (?<description>.+) (?<amount>-?\d+\.\d\d)$'
)yaml",
    R"yaml(name: Bank CSV
fileTypes: [csv]
dateFormats: ['%Y-%m-%d']
fields: {accountNumber: 'Account: (\d+)'}
table:
  columns: {date: Date, description: Text, amount: Amount}
)yaml",
    R"yaml(name: Bank Excel
fileTypes: [excel]
dateFormats: ['%Y-%m-%d']
fields: {accountNumber: 'Account (\d+)'}
table:
  columns: {date: Booked, description: Details, amount: Value}
)yaml"};
constexpr const char* kNames[] = {"q2.pdf", "q2.csv", "q2.xlsx"};
constexpr const char* kInstitutions[] = {"Bank", "Bank CSV", "Bank Excel"};
// Salary rows become income and Shop rows become expenses; the card fee matches neither, which is
// why the figures show one of each.
constexpr const char* kRulePlugin = R"yaml(name: Main
rules:
- {kind: income, type: active, category: Job, match: {description: Salary}}
- {kind: expense, type: essential, category: Food, match: {description: Shop}}
)yaml";

// Every format carries the same three rows, 1000.00, -20.50 and -5.00, totalling 974.50; only the
// wording of the descriptions differs.
std::string quarter(Format format) {
  switch (format) {
    case kPdf:
      // One page whose text lines step down 12 units each, on a 400 by 200 media box.
      return testing::text_pdf({"BT /F1 10 Tf 10 180 Td (Account 1111) Tj 0 -12 Td (Statement) Tj "
                                "0 -12 Td (2024-04-02 Salary ACME Ltd. 1000.00) Tj "
                                "0 -12 Td (2024-05-03 Shop, Main St. -20.50) Tj "
                                "0 -12 Td (2024-06-10 Card fee -5.00) Tj ET"},
                               "0 0 400 200");
    case kCsv:
      // The account line comes before the header row, and the Shop description is quoted and holds
      // a double space.
      return "Account: 1111\nDate,Text,Amount\n2024-04-02,SALARY ACME LTD,1000.00\n"
             "2024-05-03,\"SHOP  MAIN ST\",-20.50\n2024-06-10,CARD FEE,-5.00\n";
    case kXlsx: {
      // Shared strings are numbered in push order from 0 to 9. s() writes a cell pointing at one
      // of them and n() writes a plain number. Row 1 holds the account, row 2 the headers, and
      // rows 3 to 5 the transactions.
      testing::XlsxBook book;
      for (const char* text :
           {"Account 1111", "Booked", "Details", "Value", "2024-04-02", "Salary - ACME Ltd",
            "2024-05-03", "Shop Main St", "2024-06-10", "Card-fee"})
        book.shared_strings.push_back(fmt::format("<t>{}</t>", text));
      auto s = [](const char* cell, int index) {
        return fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", cell, index);
      };
      auto n = [](const char* cell, const char* value) {
        return fmt::format("<c r=\"{}\"><v>{}</v></c>", cell, value);
      };
      book.sheets.push_back({"Sheet1", "<row r=\"1\">" + s("A1", 0) + "</row><row r=\"2\">" +
                                           s("A2", 1) + s("B2", 2) + s("C2", 3) +
                                           "</row><row r=\"3\">" + s("A3", 4) + s("B3", 5) +
                                           n("C3", "1000") + "</row><row r=\"4\">" + s("A4", 6) +
                                           s("B4", 7) + n("C4", "-20.5") + "</row><row r=\"5\">" +
                                           s("A5", 8) + s("B5", 9) + n("C5", "-5") + "</row>"});
      return testing::xlsx_file(book);
    }
  }
  // Reached only if format holds a value outside the enum.
  return "";
}

// One installation with a mailbox that watches the bank under three senders, one per format, each
// with its own parser.
class Quarter {
 public:
  // Plugins go into dir_/Plugins, and the account saves under dir_/Statements, where the database
  // will also be created.
  Quarter() {
    for (Format f : kFormats) testing::put_file(dir_ / "Plugins" / kPlugins[f], kPluginTexts[f]);
    testing::put_file(dir_ / "Plugins" / "main-rules.yaml", kRulePlugin);
    account_.id = "acc";
    account_.label = "Me";
    account_.email = "me@example.com";
    account_.save_path = (dir_ / "Statements").string();
    for (Format f : kFormats) {
      config::WatchedSender s;
      // Sender ids are s0, s1 and s2, following the Format values.
      s.id = fmt::format("s{}", static_cast<int>(f));
      s.address = s.id + "@bank.example";
      s.institution = kInstitutions[f];
      s.parser_plugin = kPlugins[f];
      account_.senders.push_back(s);
    }
    // The config store gets a copy, while account_ stays here to build folder and file names the
    // same way the workflow does.
    store_.lock()->file().accounts.push_back(account_);
  }

  // The months the files arrive in: the PDF in June, the downloads in July.
  static std::string month_of(Format f) { return f == kPdf ? "2024-06" : "2024-07"; }

  // Saves the file in its sender's month folder, as the fetch run does.
  void mail(Format f) {
    // The file is saved under month_of(f) in the sender's folder, with that sender's prefix, so a
    // data update for that month finds it.
    const config::WatchedSender& s = account_.senders[f];
    testing::put_file(config::sender_folder(account_, s) / month_of(f) /
                          (config::file_prefix(account_, s) + kNames[f]),
                      quarter(f));
  }
  // Saves the file in a downloads folder of its own, outside the statements folders.
  stdfs::path download(Format f) {
    // Each format gets a folder of its own under Downloads, named after its plugin, so a run on
    // that folder sees only that one file.
    const stdfs::path path = dir_ / "Downloads" / kPlugins[f] / kNames[f];
    testing::put_file(path, quarter(f));
    return path;
  }

  // What the road stored and how many repeats it reported.
  struct Told {
    uint64_t stored = 0;
    uint64_t repeats = 0;
    bool operator==(const Told&) const = default;
  };
  // Adds up parsed statements and reported repeats over all accounts, and expects every account to
  // report no errors.
  Told told(const std::vector<AccountUpdate>& updates) {
    Told out;
    for (const AccountUpdate& u : updates) {
      EXPECT_EQ(u.summary.errors, std::vector<std::string>{}) << u.account;
      out.stored += u.summary.parsed;
      out.repeats += u.summary.repeats;
    }
    return out;
  }
  Told update(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    return told(update_data(store_, locks_, secrets_, {}, from, to));
  }
  // On failure the expectation records it and the road counts as zero stored and zero repeats.
  Told reread(const std::string& month) {
    auto updates = reread_statements(store_, locks_, secrets_, month, month);
    EXPECT_TRUE(updates.ok());
    return updates.ok() ? told(*updates) : Told{};
  }
  // The report's summary is wrapped in an AccountUpdate labelled "added" so told() can count it
  // like the other roads.
  Told add(Format f) {
    auto report = add_statements(store_, locks_, secrets_, account_.id, account_.senders[f].id,
                                 month_of(f), {download(f).string()});
    EXPECT_TRUE(report.ok());
    return report.ok() ? told({AccountUpdate{"added", report->summary}}) : Told{};
  }
  Told run_on_folder(Format f) {
    const stdfs::path file = download(f);
    // No password and no extra option: only the folder and the named plugin decide what is read.
    auto report = run_plugin(store_, secrets_, kPlugins[f], file.parent_path().string(),
                             PasswordSource::none(), std::nullopt);
    EXPECT_TRUE(report.ok()) << report.error().display();
    Told out;
    if (!report.ok()) return out;
    for (const RunFile& one : report->files) {
      EXPECT_EQ(one.error, std::nullopt) << one.path;
      // A file noted as a repeat is counted as a repeat only; a file counts as stored only if it
      // has no error, was not skipped and repeats nothing.
      if (one.repeat_of) ++out.repeats;
      if (!one.error && !one.skipped && !one.repeat_of) ++out.stored;
    }
    return out;
  }

  // The store's figures: statements, rows, their sum and the derived income and expense rows.
  std::string figures() {
    // Opens the database the account's save path leads to and folds everything into one line of
    // text, so two runs compare as strings.
    auto conn = store::open(dir_ / "Statements" / "transactions.sqlite");
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return "";
    return testing::query_column(
        *conn,
        "SELECT (SELECT COUNT(*) FROM statements) || ' statement(s), ' || COUNT(*) || ' rows, "
        "total ' || printf('%.2f', SUM(amount)) || ', income ' || (SELECT COUNT(*) FROM income) "
        "|| ', expenses ' || (SELECT COUNT(*) FROM expenses) FROM transactions");
  }

 private:
  testing::TempDir dir_;
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  config::EmailAccount account_;
  Locks locks_;
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

TEST(StatementRepeats, AQuarterInThreeFormatsIsStoredOnceByEveryRoad) {
  // What broke: the PDF read for the sender, the bank's CSV added by hand in another month and
  // its xlsx run on a folder were each stored, and the quarter's money counted three times.
  struct Road {
    // Each road stores one format into the given Quarter and answers what it stored and how many
    // repeats it saw.
    const char* name;
    std::function<Quarter::Told(Quarter&, Format)> store;
  } roads[] = {
      {"data update",
       [](Quarter& q, Format f) {
         q.mail(f);
         return q.update(std::nullopt, std::nullopt);
       }},
      {"Read now",
       [](Quarter& q, Format f) {
         q.mail(f);
         return q.update(Quarter::month_of(f), Quarter::month_of(f));
       }},
      {"Add statement", [](Quarter& q, Format f) { return q.add(f); }},
      {"re-read",
       [](Quarter& q, Format f) {
         q.mail(f);
         return q.reread(Quarter::month_of(f));
       }},
      {"Run on a folder", [](Quarter& q, Format f) { return q.run_on_folder(f); }},
      {"Run on a folder, then by mail",
       [](Quarter& q, Format f) {
         if (f == kPdf) return q.run_on_folder(f);
         q.mail(f);
         return q.update(std::nullopt, std::nullopt);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // A fresh installation for each road, so no road sees another's database.
    Quarter q;
    // The first copy must be stored as a new statement with no repeat.
    EXPECT_EQ(road.store(q, kPdf), (Quarter::Told{1, 0}));
    const std::string single = q.figures();
    // 1000.00 - 20.50 - 5.00 = 974.50; only the Salary row is income and only the Shop row is an
    // expense.
    EXPECT_EQ(single, "1 statement(s), 3 rows, total 974.50, income 1, expenses 1");
    for (Format f : {kCsv, kXlsx}) {
      SCOPED_TRACE(kNames[f]);
      // A road over a range of months meets the earlier repeat again and reports it again.
      const Quarter::Told told = road.store(q, f);
      EXPECT_EQ(told.stored, 0u);
      // At least one rather than exactly one, since a road over all months also meets the earlier
      // CSV again while storing the xlsx.
      EXPECT_GE(told.repeats, 1u);
      EXPECT_EQ(q.figures(), single);
    }
  }
}

}  // namespace
}  // namespace odk::workflow
