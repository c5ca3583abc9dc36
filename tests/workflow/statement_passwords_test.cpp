/*
 * Tests how a file-password source (none, auto, sender or typed) is read from JSON, how it expands
 * into an ordered list of candidate passwords drawn from the secret store, how resolve_password
 * picks the candidate that opens a file on disk, and how read_with tries candidates against bytes
 * in memory. The fixture builds two accounts in SetUp and copies them into the shared config
 * store. It keeps secrets in an in-memory backend, so a test calls store_password before asking
 * for candidates or a resolved password. The encrypted PDF is built once from kPlainPdf and shared
 * by every test.
 */
#include "workflow/statement_passwords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/statement_layout.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/pdf_builder.h"
#include "support/qpdf.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::workflow {
namespace {

namespace stdfs = std::filesystem;
using Candidates = std::vector<Candidate>;

// An unencrypted two-line statement, written as the plain file and also used as the source of the
// locked copy; ReadWith expects the locked copy to come back as two pages.
const std::string kPlainPdf = testing::text_pdf({
    "BT /F1 10 Tf 20 180 Td (2025-01-02 Coffee -3.50) Tj ET",
    "BT /F1 10 Tf 20 180 Td (Closing balance 96.50) Tj ET",
});

// Opens with the user password "right" (or the owner password "owner").
const std::string& locked_pdf() {
  // A function-local static, so qpdf runs on the first call only and later calls share the bytes;
  // 256 is the AES key length in qpdf's --encrypt syntax.
  static const std::string bytes = testing::qpdf(kPlainPdf, "--encrypt right owner 256 --");
  return bytes;
}

// Answers "(read)" on success, so a prefix check against an expected failure text fails visibly
// instead of passing on an empty string; on failure it also checks that the error kind is
// kInvalid.
std::string failure_of(const Result<parse::Content>& read) {
  if (read.ok()) return "(read)";
  EXPECT_EQ(read.error().kind(), AppError::Kind::kInvalid);
  return read.error().display();
}

// Each case expects either a source or an exact error text. Extra fields are ignored (a numeric
// password on auto, a password on sender), key order does not matter, and a typed password keeps
// its spaces and may be empty.
TEST(PasswordSourceJson, ReadsEachKindAndRefusesBadForms) {
  struct Case {
    const char* json;
    std::optional<PasswordSource> source;
    const char* error;
  } cases[] = {
      {R"({"kind":"none"})", PasswordSource::none(), ""},
      {R"({"kind":"auto","password":5,"accountId":null})", PasswordSource::automatic(), ""},
      {R"({"accountId":"a1","senderId":"s1","kind":"sender"})", PasswordSource::sender("a1", "s1"),
       ""},
      {R"({"kind":"sender","accountId":"a1","senderId":"s1","password":"x"})",
       PasswordSource::sender("a1", "s1"), ""},
      {R"({"kind":"typed","password":""})", PasswordSource::typed(""), ""},
      {R"({"kind":"typed","password":" p w "})", PasswordSource::typed(" p w "), ""},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"file"})", std::nullopt,
       "unknown variant `file`, expected one of `none`, `auto`, `sender`, `typed`"},
      {R"({"kind":"sender","accountId":"a1"})", std::nullopt, "missing field `senderId`"},
      {R"({"kind":"sender","senderId":"s1"})", std::nullopt, "missing field `accountId`"},
      {R"({"kind":"sender","accountId":1,"senderId":"s1"})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"typed"})", std::nullopt, "missing field `password`"},
      {R"({"kind":"typed","password":null})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"("auto")", std::nullopt,
       "invalid type: string \"auto\", expected internally tagged enum PasswordSource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = password_source_from_json(Json::parse(c.json));
    // A case with a source must read and compare equal; a case without one must fail with exactly
    // the listed message.
    if (c.source) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      EXPECT_EQ(*read, *c.source);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().display(), c.error);
    }
  }
}

class StatementPasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bank (first) and Card both keep a password; Shop has none flagged; Loan is flagged but its
    // entry is missing.
    accounts_.push_back(account("acc-1", "Home",
                                {sender("bank", "Bank", true), sender("shop", "Shop", false),
                                 sender("card", "Card", true)}));
    accounts_.push_back(account("acc-2", "Work", {sender("loan", "Loan", true)}));
    // candidates() reads accounts_ directly while resolve() reads the config store, so both must
    // hold the same account list.
    store_.lock()->file().accounts = accounts_;
  }

  // The address is derived from the id; only has_file_password decides whether the auto source
  // looks at this sender.
  static config::WatchedSender sender(std::string id, std::string institution, bool flagged) {
    config::WatchedSender s;
    s.id = std::move(id);
    s.address = s.id + "@example.com";
    s.institution = std::move(institution);
    s.has_file_password = flagged;
    return s;
  }
  static config::EmailAccount account(std::string id, std::string label,
                                      std::vector<config::WatchedSender> senders) {
    config::EmailAccount a;
    a.id = std::move(id);
    a.label = std::move(label);
    a.senders = std::move(senders);
    return a;
  }
  // Writes where config::Secrets reads: the service kSecretService under the key built from the
  // account and sender ids.
  void store_password(const std::string& account_id, const std::string& sender_id,
                      const std::string& password) {
    backend_.put(config::kSecretService, config::statement_secret_key(account_id, sender_id),
                 password);
  }
  // Passes the fixture's own account list, not the config store's.
  Result<Candidates> candidates(const PasswordSource& source, const std::string& path) {
    return password_candidates(source, accounts_, path, secrets_);
  }
  // A file of sender `index` of the first account, named as the fetch run names it.
  std::string fetched_name(size_t index, const std::string& name) const {
    // For example, index 2 gives Card's prefix followed by the name, which is how the auto source
    // recognises Card's files.
    return config::file_prefix(accounts_[0], accounts_[0].senders[index]) + name;
  }
  // Unlike candidates(), this goes through the config store and may open the file at path to test
  // each candidate.
  Result<std::optional<std::string>> resolve(const PasswordSource& source,
                                             const std::optional<std::string>& path) {
    return resolve_password(store_, secrets_, source, path);
  }

  testing::TempDir dir_;
  std::vector<config::EmailAccount> accounts_;
  // Members are built in declaration order, so dir_ exists before store_ takes a path inside it,
  // and backend_ exists before secrets_ is built on it.
  config::SharedStore store_{dir_ / "config.yaml", config::ConfigFile{}};
  testing::MemorySecretBackend backend_;
  config::Secrets secrets_{backend_};
};

// Three passwords are stored, including one for Shop, which is not flagged. Loan is flagged but
// has none, so it never appears.
TEST_F(StatementPasswords, CandidatesFollowTheSource) {
  store_password("acc-1", "bank", "bank-pw");
  store_password("acc-1", "card", "card-pw");
  store_password("acc-1", "shop", "never-flagged");
  // A file two folders deep whose own name carries Card's prefix.
  const std::string card_file = "/s/Card/2025-01/" + fetched_name(2, "jan.pdf");
  struct Case {
    const char* name;
    PasswordSource source;
    std::string path;
    Candidates expected;
  } cases[] = {
      {"none", PasswordSource::none(), card_file, {std::nullopt}},
      {"typed", PasswordSource::typed(" secret "), "", {" secret "}},
      {"typed empty is none", PasswordSource::typed(""), card_file, {std::nullopt}},
      {"sender stored", PasswordSource::sender("acc-1", "card"), "", {"card-pw"}},
      {"sender unflagged still read",
       PasswordSource::sender("acc-1", "shop"),
       "",
       {"never-flagged"}},
      {"sender unknown", PasswordSource::sender("acc-9", "nobody"), "", {std::nullopt}},
      {"auto, no prefix",
       PasswordSource::automatic(),
       "/s/x.pdf",
       {std::nullopt, "bank-pw", "card-pw"}},
      {"auto, Card's file",
       PasswordSource::automatic(),
       card_file,
       {"card-pw", std::nullopt, "bank-pw"}},
      {"auto, name alone",
       PasswordSource::automatic(),
       fetched_name(0, "a.pdf"),
       {"bank-pw", std::nullopt, "card-pw"}},
      {"auto, prefix is case-sensitive",
       PasswordSource::automatic(),
       "/s/" + text::to_lower(fetched_name(2, "a.pdf")),
       {std::nullopt, "bank-pw", "card-pw"}},
      {"auto, prefix only in a folder name",
       PasswordSource::automatic(),
       "/s/" + fetched_name(2, "x") + "/other.pdf",
       {std::nullopt, "bank-pw", "card-pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = candidates(c.source, c.path);
    ASSERT_TRUE(got.ok()) << got.error().display();
    // Candidate lists compare in order, so the position of std::nullopt matters as much as the
    // passwords.
    EXPECT_EQ(*got, c.expected);
  }
}

// With no prefix, Bank and Card both give "same", which appears once, and the second account's
// flagged Loan follows. For Bank's file the list is "same", no-password, "same", loan-pw: the
// repeat is separated by no-password, so it is not collapsed.
TEST_F(StatementPasswords, AutoCollapsesOnlyEqualNeighbours) {
  store_password("acc-1", "bank", "same");
  store_password("acc-1", "card", "same");
  store_password("acc-2", "loan", "loan-pw");
  EXPECT_EQ(*candidates(PasswordSource::automatic(), "x.pdf"),
            (Candidates{std::nullopt, "same", "loan-pw"}));
  // Bank's file: the same password in both groups stays twice.
  EXPECT_EQ(*candidates(PasswordSource::automatic(), fetched_name(0, "x.pdf")),
            (Candidates{"same", std::nullopt, "same", "loan-pw"}));
}

// Bank's prefix matches, but with nothing stored the list is just the no-password attempt.
TEST_F(StatementPasswords, AutoWithoutStoredPasswordsIsNoPasswordAlone) {
  EXPECT_EQ(*candidates(PasswordSource::automatic(), fetched_name(0, "x.pdf")),
            (Candidates{std::nullopt}));
}

TEST_F(StatementPasswords, SecretStoreFailureIsTheError) {
  store_password("acc-1", "bank", "bank-pw");
  // From here on every read of the in-memory store fails with the message checked below.
  backend_.fail(testing::MemorySecretBackend::Op::kRead);
  // Both auto and sender sources read the store, so both surface the keyring error; resolve
  // reports it with kind kKeyring instead of falling back to no password.
  for (const PasswordSource& source :
       {PasswordSource::automatic(), PasswordSource::sender("acc-1", "bank")}) {
    auto got = candidates(source, "x.pdf");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(),
              "keyring error: Platform secure storage failure: the test store is down");
    auto resolved = resolve(source, "x.pdf");
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().kind(), AppError::Kind::kKeyring);
  }
  // Sources that need no stored secret never ask the store.
  EXPECT_TRUE(candidates(PasswordSource::typed("t"), "x.pdf").ok());
}

// Bank holds "wrong" and Card holds "right", so auto on the unprefixed locked file tries
// no-password, then "wrong", then "right", and "right" opens it. The plain PDF opens on the first
// attempt, so the answer is no password. A CSV, a missing file, or an absent or empty path also
// give no password without an error. A single candidate is returned untried even for a missing
// file, a typed password is returned without looking at the file, and none stays empty.
TEST_F(StatementPasswords, ResolveFindsThePasswordThatOpensThePdf) {
  const stdfs::path locked = dir_ / "locked.pdf";
  const stdfs::path plain = dir_ / "plain.pdf";
  const stdfs::path table = dir_ / "table.csv";
  testing::put_file(locked, locked_pdf());
  testing::put_file(plain, kPlainPdf);
  // A CSV, which needs no password, stored with a .csv name.
  testing::put_file(table, "Date,Amount\n2025-01-02,1\n");
  store_password("acc-1", "bank", "wrong");
  store_password("acc-1", "card", "right");
  struct Case {
    const char* name;
    PasswordSource source;
    std::optional<std::string> path;
    std::optional<std::string> expected;
  } cases[] = {
      {"auto, right one second", PasswordSource::automatic(), locked.string(), "right"},
      {"auto, plain PDF opens without", PasswordSource::automatic(), plain.string(), std::nullopt},
      {"auto, no PDF", PasswordSource::automatic(), table.string(), std::nullopt},
      {"auto, missing file", PasswordSource::automatic(), (dir_ / "gone.pdf").string(),
       std::nullopt},
      {"auto, no path", PasswordSource::automatic(), std::nullopt, std::nullopt},
      {"auto, empty path", PasswordSource::automatic(), "", std::nullopt},
      {"one candidate is answered untried", PasswordSource::sender("acc-1", "bank"),
       (dir_ / "gone.pdf").string(), "wrong"},
      {"typed, file not looked at", PasswordSource::typed("typed"), std::nullopt, "typed"},
      {"none", PasswordSource::none(), locked.string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve(c.source, c.path);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(*got, c.expected);
  }

  // With both stored passwords wrong, nothing opens the locked file, and resolve answers no
  // password rather than an error.
  store_password("acc-1", "card", "also wrong");
  EXPECT_EQ(*resolve(PasswordSource::automatic(), locked.string()), std::nullopt);
}

// Each case is bytes under a name, a candidate list and the expected start of the failure text;
// "(empty)" means the error text itself is empty.
TEST(ReadWith, TriesCandidatesUntilOneOpens) {
  // The first 40 bytes of a valid PDF: unreadable no matter which password is tried.
  const std::string damaged = kPlainPdf.substr(0, 40);
  const std::string csv = "Date,Amount\n2025-01-02,1\n";
  struct Case {
    const char* name;
    std::string path;
    std::string bytes;
    Candidates candidates;
    std::string failure;  // empty: read
  } cases[] = {
      {"wrong then right", "s.pdf", locked_pdf(), {"wrong", "right"}, ""},
      {"no password then right", "s.pdf", locked_pdf(), {std::nullopt, "right"}, ""},
      {"one wrong typed", "s.pdf", locked_pdf(), {"wrong"}, "wrong statement file password"},
      {"no password for a locked PDF",
       "s.pdf",
       locked_pdf(),
       {std::nullopt},
       "the PDF is password-protected; choose a file password"},
      {"none of several",
       "s.pdf",
       locked_pdf(),
       {"a", std::nullopt, "b"},
       std::string(kNoPasswordOpens)},
      {"table file ignores passwords", "s.csv", csv, {"a", "b"}, ""},
      {"damaged file stops at once", "s.pdf", damaged, {"a", "right"}, "could not read PDF"},
      {"unknown type", "s.txt", csv, {std::nullopt, "a"}, "not a PDF, CSV or Excel file"},
      {"no candidates", "s.pdf", locked_pdf(), {}, "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is written to disk: the bytes are passed in, and the path only names the file type
    // through its extension.
    auto read = read_with(c.path, SharedText(c.bytes), c.candidates, std::nullopt);
    if (c.failure.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      // A successful read is checked only by having some page text.
      EXPECT_FALSE(read->page_texts().empty());
    } else if (c.failure == "(empty)") {
      EXPECT_EQ(failure_of(read), "");
    } else {
      EXPECT_TRUE(failure_of(read).starts_with(c.failure)) << failure_of(read);
    }
  }
  // The locked file opens with the second candidate and yields the two pages of kPlainPdf.
  auto opened = read_with("s.pdf", SharedText(locked_pdf()), {"wrong", "right"}, std::nullopt);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->pages.size(), 2u);
}

}  // namespace
}  // namespace odk::workflow
