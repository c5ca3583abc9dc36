/*
 * Tests preview_parse, which reads one file for a parser plugin given as YAML text. It returns a
 * Preview with the file type, its pages, the first table rows, any read error, the plugin's
 * compile problems and the engine output. The result stays ok when the file or the plugin is bad;
 * only a keyring failure fails the whole call. PDF passwords come from the senders in the shared
 * config store and from secrets in a memory backend. The file also tests export_csv, which writes
 * the stored transaction rows to a CSV file.
 */
#include "workflow/parser_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/config_store.h"
#include "parse/plugin_compile.h"
#include "store/schema.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kCsvPlugin = R"yaml(name: Bank
fileTypes: [csv]
dateFormats: ["%Y-%m-%d"]
table:
  columns: {date: Date, description: Text, amount: Amount}
)yaml";
// One header line and two data rows. Preview rows keep the header, while the engine output has
// only the two data rows.
constexpr const char* kStatement =
    "Date,Text,Amount\n2024-03-02,Salary,1000\n2024-03-03,Shop,-20\n";

class ParserPreview : public ::testing::Test {
 protected:
  stdfs::path file(const std::string& name, const std::string& content) {
    const stdfs::path path = dir_ / "files" / name;
    testing::put_file(path, content);
    return path;
  }
  Result<Preview> preview(const std::string& plugin, const stdfs::path& path,
                          const PasswordSource& source = PasswordSource::none()) {
    // Passes the path as text. Without a password source the preview tries no password.
    return preview_parse(store_, secrets_, plugin, path.string(), source);
  }
  Json preview_json(const std::string& plugin, const stdfs::path& path,
                    const PasswordSource& source = PasswordSource::none()) {
    auto got = preview(plugin, path, source);
    EXPECT_TRUE(got.ok()) << got.error().display();
    // An error yields a null Json after failing the test.
    return got.ok() ? Json(*got) : Json();
  }

  testing::TempDir dir_;
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

TEST_F(ParserPreview, ShowsTheFileAndTheEngineOutput) {
  const Json got = preview_json(kCsvPlugin, file("march.csv", kStatement));
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  // The key order of the JSON form is part of the checked result.
  EXPECT_EQ(keys, (std::vector<std::string>{"fileType", "pages", "rows", "readError",
                                            "pluginErrors", "output"}));
  EXPECT_EQ(got["fileType"], "csv");
  EXPECT_EQ(got["pages"].size(), 1u);
  EXPECT_EQ(got["rows"], Json::parse(R"([["Date","Text","Amount"],["2024-03-02","Salary","1000"],
                                          ["2024-03-03","Shop","-20"]])"));
  EXPECT_TRUE(got["readError"].is_null());
  EXPECT_EQ(got["pluginErrors"], Json::array());
  ASSERT_TRUE(got["output"].is_object());
  EXPECT_EQ(got["output"]["rows"].size(), 2u);
  EXPECT_EQ(got["output"]["rows"][1]["description"], "Shop");
}

TEST_F(ParserPreview, PluginProblemsStillShowTheFile) {
  struct Case {
    const char* name;
    std::string plugin;
    // A problems count of 0 means any nonzero count is accepted.
    size_t problems;
  } cases[] = {
      {"not YAML", "name: [unclosed", 1},
      {"no date formats", "name: Bank\nfileTypes: [csv]\ndateFormats: []\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = preview(c.plugin, file("march.csv", kStatement));
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->plugin_errors.empty());
    if (c.problems) {
      EXPECT_EQ(got->plugin_errors.size(), c.problems);
    }
    // std::get throws unless compiling the YAML failed, so this also requires that compiling
    // fails. The preview must report the same problems.
    EXPECT_EQ(got->plugin_errors, std::get<parse::Problems>(parse::compile_plugin_yaml(c.plugin)));
    EXPECT_FALSE(got->output.has_value());
    EXPECT_FALSE(got->read_error.has_value());
    // The file is still read and shown: one page and the header plus two rows.
    EXPECT_EQ(got->pages.size(), 1u);
    EXPECT_EQ(got->rows.size(), 3u);
  }
}

TEST_F(ParserPreview, FilesThatCannotBeRead) {
  testing::put_file(dir_ / "files" / "notes.txt", "Date,Text,Amount\n");
  struct Case {
    const char* name;
    stdfs::path path;
    PasswordSource source;
    std::optional<parse::FileType> type;
    std::string error;
  } cases[] = {
      {"plain text", dir_ / "files" / "notes.txt", PasswordSource::automatic(), std::nullopt,
       "not a PDF, CSV or Excel file"},
      {"plain text, typed", dir_ / "files" / "notes.txt", PasswordSource::typed("x"), std::nullopt,
       "not a PDF, CSV or Excel file"},
      {"missing", dir_ / "files" / "gone.pdf", PasswordSource::none(), parse::FileType::kPdf,
       "No such file or directory (os error 2)"},
      {"a folder", dir_ / "files.xlsx", PasswordSource::none(), parse::FileType::kExcel, ""},
  };
  // The cases were built before this, so the folder exists only from here on, before any case
  // runs.
  ASSERT_TRUE(fs::create_dirs(dir_ / "files.xlsx").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = preview(kCsvPlugin, c.path, c.source);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->file_type, c.type);
    ASSERT_TRUE(got->read_error.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(*got->read_error, c.error);
    }
    EXPECT_TRUE(got->pages.empty());
    EXPECT_TRUE(got->rows.empty());
    EXPECT_FALSE(got->output.has_value());
    EXPECT_TRUE(got->plugin_errors.empty());
  }
}

TEST_F(ParserPreview, LongTablesShowTheirFirstRowsButAreReadWhole) {
  std::string csv = "Date,Text,Amount\n";
  for (int i = 0; i < 1200; ++i) csv += "2024-03-02,Row " + std::to_string(i) + ",1\n";
  auto got = preview(kCsvPlugin, file("long.csv", csv));
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->rows.size(), kPreviewRows);
  // Shown rows include the header, so a last shown row of "Row 498" means the cap kPreviewRows is
  // 500. The output still holds all 1200 data rows.
  EXPECT_EQ(got->rows.back()[1], "Row 498");
  ASSERT_TRUE(got->output.has_value());
  EXPECT_EQ(got->output->rows.size(), 1200u);
}

TEST_F(ParserPreview, PdfPagesAndPasswords) {
  const std::string plain = testing::text_pdf(
      {"BT /F1 10 Tf 20 180 Td (One) Tj ET", "BT /F1 10 Tf 20 180 Td (Two) Tj ET"});
  const stdfs::path pdf = file("plain.pdf", plain);
  const stdfs::path locked = file("locked.pdf", testing::qpdf(plain, "--encrypt right o 256 --"));

  auto shown = preview(kCsvPlugin, pdf);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->pages.size(), 2u);
  // A PDF gives pages but no table rows. The CSV plugin still produces an output for it.
  EXPECT_TRUE(shown->rows.empty());
  EXPECT_TRUE(shown->output.has_value());

  config::EmailAccount account;
  account.id = "acc";
  for (const char* id : {"s1", "s2"}) {
    config::WatchedSender sender;
    sender.id = id;
    sender.address = std::string(id) + "@bank.example";
    sender.has_file_password = true;
    account.senders.push_back(sender);
    // Both senders of the account ask for a file password and have a wrong one stored. An
    // automatic source then tries them and none opens the file.
    backend_.put(config::kSecretService, config::statement_secret_key("acc", id),
                 std::string("wrong-") + id);
  }
  store_.lock()->file().accounts.push_back(account);
  auto refused = preview(kCsvPlugin, locked, PasswordSource::automatic());
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->read_error, std::string(kNoPasswordOpens));
  EXPECT_FALSE(refused->output.has_value());

  // Once one sender's secret is right, the automatic source opens the file.
  backend_.put(config::kSecretService, config::statement_secret_key("acc", "s2"), "right");
  auto opened = preview(kCsvPlugin, locked, PasswordSource::automatic());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->pages.size(), 2u);
  EXPECT_FALSE(opened->read_error.has_value());

  // A failing keyring read fails the whole preview instead of becoming a read_error.
  backend_.fail(testing::MemorySecretBackend::Op::kRead);
  auto failed = preview(kCsvPlugin, locked, PasswordSource::automatic());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kKeyring);
}

class CsvExport : public ParserPreview {
 protected:
  stdfs::path db_path() const { return dir_ / "Statements" / "transactions.sqlite"; }
};

TEST_F(CsvExport, FreshInstallationWritesTheHeaderAlone) {
  const stdfs::path out = dir_ / "out.csv";
  auto written = export_csv(store_, out.string());
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, 0u);
  // Exporting on a fresh setup creates the database, and the file holds only the header line.
  EXPECT_TRUE(stdfs::exists(db_path()));
  auto text = fs::read_file(out);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
}

TEST_F(CsvExport, WritesEveryStoredRow) {
  {
    auto conn = store::open(db_path());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(store::save(*conn, testing::hash_of('a'), dir_ / "a.csv", "bank-parser.yaml",
                            testing::output_of({{"2024-03-02", "Salary", 1000},
                                                {"2024-03-03", "Shop", -20},
                                                {"2024-03-31", "Closing", 0, 980, std::nullopt,
                                                 parse::RowType::kBalance}}))
                    .ok());
  }
  const stdfs::path out = dir_ / "out.csv";
  auto written = export_csv(store_, out.string());
  ASSERT_TRUE(written.ok()) << written.error().display();
  // The balance row is counted with the two others, so every stored row is exported.
  EXPECT_EQ(*written, 3u);
  EXPECT_NE(fs::read_file(out)->find("Shop"), std::string::npos);
}

TEST_F(CsvExport, Failures) {
  auto missing_folder = export_csv(store_, (dir_ / "no" / "out.csv").string());
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().kind(), AppError::Kind::kInvalid);
  // A missing output folder is an invalid request carrying the OS message.
  EXPECT_EQ(missing_folder.error().display(), "No such file or directory (os error 2)");

  testing::put_file(db_path(), "this is not a database, only some text long enough to be read");
  auto bad_db = export_csv(store_, (dir_ / "out.csv").string());
  ASSERT_FALSE(bad_db.ok());
  // A file that is not a database gives a "database: " error, and no output file is created.
  EXPECT_TRUE(bad_db.error().display().starts_with("database: ")) << bad_db.error().display();
  EXPECT_FALSE(stdfs::exists(dir_ / "out.csv"));
}

}  // namespace
}  // namespace odk::workflow
