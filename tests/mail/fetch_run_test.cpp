/*
 * Tests fetching bank statements from an IMAP mailbox: reading a fetch request, building search
 * criteria, listing the months of a range, picking statement attachments, reporting missing months
 * and writing the run's JSON. fetch_statements checks the request and the account before
 * connecting. It then searches the mailbox once per selected sender, downloads the found messages
 * in batches of ten without marking them seen, and saves statement attachments under the save path
 * by institution and month, emitting progress events that end in Done. The later tests run it
 * against a real IMAP server seeded through its mail folders and against a scripted TLS peer that
 * replays fixed server lines.
 */
#include "mail/fetch_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "support/env_guard.h"
#include "support/files.h"
#include "support/memory_secrets.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace odk::mail::fetch {
namespace {

namespace stdfs = std::filesystem;
using config::FetchedFile;
using config::SaveStatus;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

Date ymd(int y, unsigned m, unsigned d) { return Date{year(y), month(m), day(d)}; }

// Keeps each event as its name, a space and the dumped payload, so tests compare whole event lists
// as strings.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    events.push_back(std::string(name) + " " + json::dump(payload));
  }
  std::vector<std::string> events;
};

// The text that a progress event with these values produces, built through the same progress
// function the command uses.
std::string progress_line(const std::string& message, uint64_t done, uint64_t total) {
  return "fetch-progress " + json::dump(progress(message, done, total));
}

// A watched sender with only the fields that searches and reports read.
config::WatchedSender sender(std::string id, std::string address, std::string institution,
                             std::string subject = {}) {
  config::WatchedSender s;
  s.id = std::move(id);
  s.address = std::move(address);
  s.institution = std::move(institution);
  s.subject_contains = std::move(subject);
  return s;
}

// The object form takes its keys in any order, ignores unknown ones, accepts a month and day
// without leading zeros and leaves the sender ids empty when absent. The array form takes three or
// four elements in the order account, start, end, sender ids.
TEST(FetchRequestReader, ReadsTheObjectOrTheArrayForm) {
  struct Case {
    const char* name;
    const char* json;
    FetchRequest request;
  } cases[] = {
      {"object",
       R"({"accountId":"a","from":"2024-01-05","to":"2024-03-01","senderIds":["s"]})",
       {"a", ymd(2024, 1, 5), ymd(2024, 3, 1), {"s"}}},
      {"any order, unknown keys, no sender ids",
       R"({"to":"2024-3-1","extra":1,"from":"2024-01-05","accountId":"a"})",
       {"a", ymd(2024, 1, 5), ymd(2024, 3, 1), {}}},
      {"array of three",
       R"(["a","2024-01-05","2024-03-01"])",
       {"a", ymd(2024, 1, 5), ymd(2024, 3, 1), {}}},
      {"array of four",
       R"(["a","2024-01-05","2024-03-01",["s","t"]])",
       {"a", ymd(2024, 1, 5), ymd(2024, 3, 1), {"s", "t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = fetch_request_from_json(*json::parse(c.json));
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(*read, c.request);
  }
}

// Each message names one problem: a missing key, an impossible day or month, a date cut short,
// wrong separators, extra characters, a wrong JSON type or an array of the wrong length.
TEST(FetchRequestReader, NamesWhatIsWrong) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"accountId":"a","from":"2024-01-05"})", "missing field `to`"},
      {R"({"accountId":"a","from":"2024-02-30","to":"2024-03-01"})", "input is out of range"},
      {R"({"accountId":"a","from":"2024-13-01","to":"2024-03-01"})", "input is out of range"},
      {R"({"accountId":"a","from":"2024-01","to":"2024-03-01"})", "premature end of input"},
      {R"({"accountId":"a","from":"2024/01/05","to":"2024-03-01"})",
       "input contains invalid characters"},
      {R"({"accountId":"a","from":"2024-01-050","to":"2024-03-01"})", "trailing input"},
      {R"({"accountId":"a","from":20240105,"to":"2024-03-01"})",
       "invalid type: integer `20240105`, expected a formatted date string"},
      {R"({"accountId":"a","from":"2024-01-05","to":"2024-03-01","senderIds":null})",
       "invalid type: null, expected a sequence"},
      {R"(["a","2024-01-05"])", "invalid length 2, expected struct FetchRequest with 4 elements"},
      {R"(["a","2024-01-05","2024-03-01",[],1])",
       "invalid length 5, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct FetchRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = fetch_request_from_json(*json::parse(c.json));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().display(), c.error);
  }
}

// SINCE is the first day and BEFORE the day after the last, since IMAP's BEFORE leaves out its own
// day; the day after rolls over month and year ends, and at the last day there is, BEFORE stays on
// that day. The address loses blanks and leading at signs, a subject is trimmed and dropped when
// blank, and quotes and backslashes are escaped with a backslash.
TEST(FetchRun, SearchCriteria) {
  struct Case {
    const char* name;
    config::WatchedSender sender;
    Date from;
    Date to;
    const char* criteria;
  } cases[] = {
      {"plain", sender("s", "bank@example.com", "B"), ymd(2024, 3, 5), ymd(2024, 4, 30),
       "SINCE 05-Mar-2024 BEFORE 01-May-2024 FROM \"bank@example.com\""},
      {"one day", sender("s", "b@x.com", "B"), ymd(2024, 2, 28), ymd(2024, 2, 28),
       "SINCE 28-Feb-2024 BEFORE 29-Feb-2024 FROM \"b@x.com\""},
      {"end of the year", sender("s", "b@x.com", "B"), ymd(2023, 12, 1), ymd(2023, 12, 31),
       "SINCE 01-Dec-2023 BEFORE 01-Jan-2024 FROM \"b@x.com\""},
      {"last day there is", sender("s", "b@x.com", "B"), ymd(9999, 12, 1), ymd(9999, 12, 31),
       "SINCE 01-Dec-9999 BEFORE 31-Dec-9999 FROM \"b@x.com\""},
      {"domain with at signs and blanks", sender("s", " @@bank.example\t", "B"), ymd(2024, 1, 1),
       ymd(2024, 1, 31), "SINCE 01-Jan-2024 BEFORE 01-Feb-2024 FROM \"bank.example\""},
      {"subject filter", sender("s", "b@x.com", "B", "  Your statement "), ymd(2024, 1, 1),
       ymd(2024, 1, 31),
       "SINCE 01-Jan-2024 BEFORE 01-Feb-2024 FROM \"b@x.com\" SUBJECT \"Your statement\""},
      {"blank subject filter", sender("s", "b@x.com", "B", " \t "), ymd(2024, 1, 1),
       ymd(2024, 1, 31), "SINCE 01-Jan-2024 BEFORE 01-Feb-2024 FROM \"b@x.com\""},
      {"quote and backslash escaped", sender("s", "a\"b\\c", "B", "x\"y"), ymd(2024, 1, 1),
       ymd(2024, 1, 31),
       "SINCE 01-Jan-2024 BEFORE 01-Feb-2024 FROM \"a\\\"b\\\\c\" SUBJECT \"x\\\"y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto criteria = search_criteria(c.sender, c.from, c.to);
    ASSERT_TRUE(criteria.ok()) << criteria.error().display();
    EXPECT_EQ(*criteria, c.criteria);
  }
  // A line break would end the command early and start another one.
  auto broken =
      search_criteria(sender("s", "b@x.com", "B", "a\r\nb"), ymd(2024, 1, 1), ymd(2024, 1, 2));
  ASSERT_FALSE(broken.ok());
  // A carriage return in the subject makes the criteria fail with a mail error naming the
  // character.
  EXPECT_EQ(broken.error().display(), "mail error: Invalid character in input: '\\r'");
}

// Each calendar month the range touches is listed once as year and month, across a year end too; a
// single day gives its one month.
TEST(FetchRun, MonthsOfTheRange) {
  struct Case {
    Date from;
    Date to;
    std::vector<std::string> months;
  } cases[] = {
      {ymd(2024, 1, 31), ymd(2024, 3, 1), {"2024-01", "2024-02", "2024-03"}},
      {ymd(2024, 5, 10), ymd(2024, 5, 10), {"2024-05"}},
      {ymd(2023, 11, 30), ymd(2024, 1, 1), {"2023-11", "2023-12", "2024-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.months.front());
    EXPECT_EQ(months_of_range(c.from, c.to), c.months);
  }
}

// A month counts as received for a sender only when a file of this run is dated in it and was
// saved or found already saved. Missing months come sender by sender in month order, those from
// the current month on are flagged not_yet, and a blank institution is replaced by the sender's
// address.
TEST(FetchRun, MissingMonthsCountOnlyStatementsOfThisRun) {
  const std::vector<config::WatchedSender> senders = {sender("a", "a@x.com", "Alpha"),
                                                      sender("b", "b@x.com", " ")};
  // Builds a fetched file with only the fields that decide whether it covers a month.
  auto file = [](std::string sender_id, std::optional<Date> received, SaveStatus save) {
    FetchedFile f;
    f.sender_id = std::move(sender_id);
    f.received = received;
    f.save = save;
    return f;
  };
  const std::vector<FetchedFile> files = {
      file("a", ymd(2024, 1, 20), SaveStatus::kSaved),
      file("a", ymd(2024, 2, 3), SaveStatus::kFailed),        // failed: does not cover
      file("a", std::nullopt, SaveStatus::kSaved),            // undated: does not cover
      file("b", ymd(2024, 3, 1), SaveStatus::kAlreadySaved),  // found again: covers
  };
  const auto missing =
      missing_statements(senders, files, ymd(2024, 1, 1), ymd(2024, 3, 31), "2024-03");
  const std::vector<MissingStatement> expected = {
      {"a", "a@x.com", "Alpha", "2024-02", false},
      {"a", "a@x.com", "Alpha", "2024-03", true},
      {"b", "b@x.com", "b@x.com", "2024-01", false},
      {"b", "b@x.com", "b@x.com", "2024-02", false},
  };
  EXPECT_EQ(missing, expected);
  // Months after the current one may still arrive too.
  EXPECT_TRUE(missing_statements({senders[0]}, {}, ymd(2024, 4, 1), ymd(2024, 4, 2), "2024-03")
                  .front()
                  .not_yet);
}

// An attachment with this content type, disposition file name, content-type name and content.
Attachment part(std::string type, std::optional<std::string> filename,
                std::optional<std::string> name, std::string bytes = "x") {
  return {std::move(type), std::move(filename), std::move(name), std::move(bytes)};
}

// The disposition file name wins over the content-type name and is trimmed, with a colon turned
// into an underscore. An unnamed PDF is named after the message number and its zero-based place
// among all attachments, skipped ones included: here 1, after the image at 0. Images are skipped
// whatever their name, with the type's case ignored; a PDF, CSV or spreadsheet is kept by type or
// by name, in part order.
TEST(FetchRun, StatementAttachments) {
  struct Case {
    const char* name;
    std::vector<Attachment> parts;
    std::vector<std::string> names;
  } cases[] = {
      {"disposition filename made safe",
       {part("application/pdf", " März: 2024.pdf ", "other.pdf")},
       {"März_ 2024.pdf"}},
      {"content-type name",
       {part("application/octet-stream", std::nullopt, "list.CSV")},
       {"list.CSV"}},
      {"unnamed pdf numbered among all parts, images skipped",
       {part("image/png", "logo.pdf", std::nullopt),
        part("application/pdf", std::nullopt, std::nullopt)},
       {"attachment-4711-1.pdf"}},
      {"image whatever its name", {part("IMAGE/jpeg", "scan.pdf", std::nullopt)}, {}},
      {"unnamed part of another type", {part("text/plain", std::nullopt, std::nullopt)}, {}},
      {"not a statement file", {part("application/zip", "all.zip", std::nullopt)}, {}},
      {"several in order",
       {part("application/pdf", "a.pdf", std::nullopt), part("text/csv", "b.csv", std::nullopt),
        part("application/vnd.ms-excel", "c.xls", std::nullopt)},
       {"a.pdf", "b.csv", "c.xls"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailMessage message;
    message.attachments = c.parts;
    std::vector<std::string> names;
    for (const EmailFile& f : statement_attachments(message, 4711)) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
  }
  MailMessage message;
  message.attachments = {part("application/pdf", "a.pdf", std::nullopt, "%PDF-1.4 bytes")};
  // The file's bytes are the attachment's content unchanged.
  EXPECT_EQ(statement_attachments(message, 1).front().bytes, "%PDF-1.4 bytes");
}

// The report and progress JSON keep a fixed key order, and a file without a message writes null
// for it.
TEST(FetchRun, ReportJsonKeepsItsKeyOrder) {
  FetchReport report;
  report.mailbox = "INBOX";
  report.emails_found = 3;
  report.emails_without_files = 1;
  report.emails_not_received = 2;
  FetchedFile file;
  file.received = ymd(2024, 1, 15);
  file.sender_id = "s";
  file.sender = "b@x.com";
  file.institution = "Bank";
  file.subject = "Statement";
  file.file_name = "P - Bank - a.pdf";
  file.path = "/s/Bank/2024-01/P - Bank - a.pdf";
  file.save = SaveStatus::kSaved;
  report.files = {file};
  report.missing = {{"s", "b@x.com", "Bank", "2024-02", true}};
  EXPECT_EQ(json::dump(Json(report)),
            R"({"mailbox":"INBOX","emailsFound":3,"emailsWithoutFiles":1,"emailsNotReceived":2,)"
            R"("files":[{"received":)"
            R"("2024-01-15","senderId":"s","sender":"b@x.com","institution":"Bank","subject":)"
            R"("Statement","fileName":"P - Bank - a.pdf","path":"/s/Bank/2024-01/P - Bank - )"
            R"(a.pdf","save":"saved","message":null}],"missing":[{"senderId":"s","sender":)"
            R"("b@x.com","institution":"Bank","month":"2024-02","notYet":true}]})");
  EXPECT_EQ(json::dump(progress("Done", 3, 3)), R"({"message":"Done","done":3,"total":3})");
}

// The command's own checks, which all come before any connection (nothing listens on port 1).
class FetchStatementsTest : public ::testing::Test {
 protected:
  // One account pointing at port 1 of the loopback address, with the temporary folder as save path
  // and a single sender.
  FetchStatementsTest() {
    config::EmailAccount account;
    account.id = "acc";
    account.label = "Personal";
    account.imap_host = "127.0.0.1";
    account.imap_port = 1;
    account.username = "u";
    account.mailbox = "INBOX";
    account.save_path = dir_.path().string();
    account.senders = {sender("s1", "a@x.com", "A")};
    config::ConfigFile file;
    file.accounts = {account};
    store_.lock()->file() = file;
  }
  // Runs the command and returns either the word report or the error text, so each case compares
  // one string.
  std::string outcome(FetchRequest request) {
    auto report = fetch_statements(store_, events_, secrets_, request);
    return report.ok() ? "report" : report.error().display();
  }

  testing::TempDir dir_;
  Locked<config::ConfigStore> store_;
  RecordingSink events_;
  testing::MemorySecretBackend backend_;
  // Built from the in-memory backend declared above it, so a case can put or erase the account's
  // password before a run.
  config::Secrets secrets_{backend_};
};

TEST_F(FetchStatementsTest, RefusesBeforeConnecting) {
  // The date order is checked before the account is looked up, then the account, then its saved
  // password, then whether any given sender id exists.
  struct Case {
    const char* name;
    FetchRequest request;
    bool stored_password;
    const char* error;
  } cases[] = {
      {"start after end, before the lookup",
       {"nobody", ymd(2024, 2, 2), ymd(2024, 2, 1), {}},
       true,
       "The start date is after the end date"},
      {"unknown account",
       {"nobody", ymd(2024, 2, 1), ymd(2024, 2, 1), {}},
       true,
       "Email account not found"},
      {"no saved password",
       {"acc", ymd(2024, 2, 1), ymd(2024, 2, 1), {}},
       false,
       "No saved password for this account; edit the account and enter it"},
      {"ids of no sender",
       {"acc", ymd(2024, 2, 1), ymd(2024, 2, 1), {"s9"}},
       true,
       "No watched senders selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.heal();
    if (c.stored_password)
      backend_.put(config::kSecretService, "imap:acc", "pw");
    else
      (void)backend_.erase(config::kSecretService, "imap:acc");
    EXPECT_EQ(outcome(c.request), c.error);
  }
  // No refused run emits an event or writes into the save path.
  EXPECT_TRUE(events_.events.empty());
  EXPECT_TRUE(stdfs::is_empty(dir_.path()));
}

// A disabled account is still fetched: the run reaches the connection, emits only the connecting
// progress and fails with the refused connection.
TEST_F(FetchStatementsTest, DoesNotLookAtTheEnabledFlag) {
  backend_.put(config::kSecretService, "imap:acc", "pw");
  store_.lock()->file().accounts[0].enabled = false;
  EXPECT_EQ(outcome({"acc", ymd(2024, 2, 1), ymd(2024, 2, 1), {}}),
            "mail error: Connection refused (os error 111)");
  EXPECT_EQ(events_.events,
            std::vector<std::string>{progress_line("Connecting to 127.0.0.1…", 0, 0)});
}

// ---------------------------------------------------------------------------------------------
// Against a real Dovecot (tests/peers/imap.sh): the user dave, one mail folder per test, filled by
// the test itself.

std::string env(const char* name) {
  // Reads an environment variable, an unset one giving an empty string.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Seeded {
  std::string raw;
  Date arrival;  // the IMAP internal date
};

// A message with these headers (a Date line only when `date` is not empty) and MIME parts.
struct Mime {
  std::string from;
  std::string subject;
  std::string date;
  std::vector<std::string> parts;  // complete parts (headers, blank line, body); none: text only
};

// Builds message text with CRLF line ends: a plain text body when there are no parts, otherwise a
// multipart/mixed message whose text body comes first, then the given parts, then the closing
// boundary.
std::string render(const Mime& m) {
  std::string out =
      "From: " + m.from + "\r\nTo: dave@example.com\r\nSubject: " + m.subject + "\r\n";
  if (!m.date.empty()) out += "Date: " + m.date + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  if (m.parts.empty()) return out + "Content-Type: text/plain\r\n\r\nNothing attached.\r\n";
  out +=
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n--XYZ\r\n"
      "Content-Type: text/plain\r\n\r\nYour statement is attached.\r\n";
  for (const std::string& part : m.parts) out += "--XYZ\r\n" + part;
  return out + "--XYZ--\r\n";
}

// A base64 part with this content type line and, when it is not empty, this disposition.
std::string attachment(const std::string& type_line, const std::string& disposition,
                       const std::string& bytes) {
  std::string out = "Content-Type: " + type_line + "\r\n";
  if (!disposition.empty()) out += "Content-Disposition: " + disposition + "\r\n";
  return out + "Content-Transfer-Encoding: base64\r\n\r\n" + base64::encode(bytes) + "\r\n";
}

std::string pdf_part(const std::string& name, const std::string& bytes) {
  return attachment("application/pdf", "attachment; filename=\"" + name + "\"", bytes);
}

class FetchRunPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port comes from the environment; atoi gives 0 when it is missing or not a number, and
    // the test then fails instead of skipping.
    port_ = static_cast<uint16_t>(std::atoi(env("ODK_IMAP_PORT").c_str()));
    ASSERT_NE(port_, 0) << "run through tests/peers/imap.sh";
  }

  // Makes the mail folder `name` of dave hold exactly these messages.
  void seed(const std::string& name, const std::vector<Seeded>& messages) {
    const stdfs::path mail = env("ODK_IMAP_MAIL");
    const stdfs::path folder = mail / "dave" / "Maildir" / ("." + name);
    // Removing the folder first keeps messages of earlier runs out of it.
    stdfs::remove_all(folder);
    // The cur, new and tmp folders make it a maildir; the messages are written into new, numbered
    // from 001 in the order given.
    for (const char* sub : {"cur", "new", "tmp"}) stdfs::create_directories(folder / sub);
    for (size_t i = 0; i < messages.size(); ++i) {
      const stdfs::path file = folder / "new" / fmt::format("{:03}.eml", i + 1);
      testing::put_file(file, messages[i].raw);
      // Dovecot takes a maildir file's modification time as the message's arrival.
      const std::chrono::sys_seconds arrival =
          std::chrono::sys_days(messages[i].arrival) + std::chrono::hours(12);
      stdfs::last_write_time(file, std::chrono::file_clock::from_sys(arrival));
    }
    // Dovecot runs as the owner of the mail tree and must be able to move and index the files.
    struct stat owner {};
    ASSERT_EQ(::stat(mail.c_str(), &owner), 0);
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
      ASSERT_EQ(::chown(entry.path().c_str(), owner.st_uid, owner.st_gid), 0);
    // The folder itself is not among the iterator's entries, so its owner is set separately.
    ASSERT_EQ(::chown(folder.c_str(), owner.st_uid, owner.st_gid), 0);
  }

  // An account on the test server; the blanks around the save path show that the run trims it
  // before saving.
  config::EmailAccount account(const std::string& mailbox,
                               std::vector<config::WatchedSender> senders) const {
    config::EmailAccount a;
    a.id = "acc";
    a.label = "Personal";
    a.email = "dave@example.com";
    a.imap_host = "localhost";
    a.imap_port = port_;
    a.username = "dave";
    a.mailbox = mailbox;
    a.save_path = " " + dir_.path().string() + " ";
    a.senders = std::move(senders);
    return a;
  }

  // Runs the command with a fresh store holding only this account and the server's password,
  // clearing the earlier events first.
  Result<FetchReport> fetch(const config::EmailAccount& a, Date from, Date to) {
    Locked<config::ConfigStore> store;
    store.lock()->file().accounts = {a};
    testing::MemorySecretBackend backend;
    backend.put(config::kSecretService, "imap:acc", "dave-secret");
    config::Secrets secrets(backend);
    events_.events.clear();
    return fetch_statements(store, events_, secrets, {"acc", from, to, {}});
  }

  // Every file under the save path with its content, by path relative to it.
  std::map<std::string, std::string> saved_files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_.path()))
      if (entry.is_regular_file())
        out[stdfs::relative(entry.path(), dir_.path()).string()] = *fs::read_file(entry.path());
    return out;
  }

  // Whether any message of the folder carries \Seen.
  bool any_seen(const std::string& mailbox) {
    ConnectionInfo info;
    info.credential = Credential::password("dave-secret");
    info.host = "localhost";
    info.port = port_;
    info.username = "dave";
    info.mailbox = mailbox;
    // Opens a connection of its own, apart from any run's session.
    auto opened = open(info);
    EXPECT_TRUE(opened.ok()) << opened.error().display();
    // A failed open or fetch counts as seen, so the caller's EXPECT_FALSE fails as well.
    if (!opened.ok()) return true;
    // Fetches the flags of every message, from UID 1 to the highest.
    auto flags = opened->first.uid_fetch("1:*", "(FLAGS)");
    EXPECT_TRUE(flags.ok());
    if (!flags.ok()) return true;
    for (const FetchedItems& m : *flags)
      for (const ImapValue& flag : m.find("FLAGS")->items)
        if (flag.is_atom("\\Seen")) return true;
    return false;
  }

  // Sets SSL_CERT_FILE to the test CA's file for the fixture's lifetime, so the server's
  // certificate can be checked.
  testing::EnvGuard trust_{"SSL_CERT_FILE", env("ODK_TEST_CA")};
  testing::TempDir dir_;
  RecordingSink events_;
  uint16_t port_ = 0;
};

TEST_F(FetchRunPeerTest, SavesTheStatementAttachmentsOfTheSelectedSenders) {
  const std::string march = "%PDF-1.4 March statement";
  const std::string unnamed = "%PDF-1.4 unnamed";
  const std::string undated = "date,amount\n2024-01-02,5\n";
  // Four messages fall in the range from the first sender's domain; one is before the range and
  // one comes from another domain.
  seed("Statements",
       {
           // UID 1: named the RFC 2231 way; from an address both senders' searches find.
           {render({"First Bank <statements@bank.example>",
                    "March statement",
                    "Mon, 15 Jan 2024 10:00:00 +0100",
                    {attachment("application/pdf",
                                "attachment;\r\n filename*=UTF-8''Kontoauszug%20M%C3%A4rz.pdf",
                                march)}}),
            ymd(2024, 1, 15)},
           // UID 2: an image, then an unnamed PDF.
           {render({"alerts@bank.example",
                    "Card statement",
                    "Thu, 15 Feb 2024 08:00:00 +0000",
                    {attachment("image/png", "inline; filename=\"logo.png\"", "PNG"),
                     attachment("application/pdf", "", unnamed)}}),
            ymd(2024, 2, 15)},
           // UID 3: nothing attached.
           {render({"alerts@bank.example", "News", "Fri, 16 Feb 2024 08:00:00 +0000", {}}),
            ymd(2024, 2, 16)},
           // UID 4: no Date header.
           {render({"alerts@bank.example",
                    "Undated",
                    "",
                    {attachment("text/csv", "attachment; filename=\"statement.csv\"", undated)}}),
            ymd(2024, 1, 20)},
           // Outside the range, and from someone else.
           {render({"statements@bank.example",
                    "Old",
                    "Fri, 15 Dec 2023 08:00:00 +0000",
                    {pdf_part("old.pdf", "old")}}),
            ymd(2023, 12, 15)},
           {render({"friend@other.example",
                    "Hi",
                    "Sat, 17 Feb 2024 08:00:00 +0000",
                    {pdf_part("party.pdf", "party")}}),
            ymd(2024, 2, 17)},
       });
  // The first sender's address has blanks and a leading at sign and matches the whole domain; the
  // second matches one address. UID 1 is found by both searches but handled once, for the first
  // sender, so both months are missing for the second, whose empty institution falls back to its
  // address.
  const auto a = account("Statements", {sender("s1", " @bank.example ", "First Bank"),
                                        sender("s2", "statements@bank.example", "")});
  const stdfs::path first_bank = dir_ / "First Bank";
  // Left by an earlier version under the bare name: the same bytes are adopted, others stay.
  testing::put_file(first_bank / "2024-01" / "Kontoauszug März.pdf", march);
  // A file with the bare name but other bytes is not adopted: the run saves its own prefixed file
  // beside it.
  testing::put_file(first_bank / "undated" / "statement.csv", "other bytes");

  auto report = fetch(a, ymd(2024, 1, 1), ymd(2024, 2, 29));
  ASSERT_TRUE(report.ok()) << report.error().display();
  // Progress quotes each sender's address as configured, blanks included, and the download counts
  // the four found messages once each.
  EXPECT_EQ(events_.events,
            (std::vector<std::string>{
                progress_line("Connecting to localhost…", 0, 0),
                progress_line("Searching for emails from  @bank.example …", 0, 0),
                progress_line("Searching for emails from statements@bank.example…", 0, 0),
                progress_line("Downloading emails 1–4 of 4…", 0, 4),
                progress_line("Done", 4, 4),
            }));

  // Saved names start with the account label and the institution.
  const std::string prefix = "Personal - First Bank - ";
  // Files go into a folder per institution and month of the Date header; the message without a
  // Date header goes into undated and reports a null received date.
  const std::string jan = (first_bank / "2024-01" / (prefix + "Kontoauszug März.pdf")).string();
  // The unnamed PDF of UID 2 is numbered by that UID and its place 1 after the image.
  const std::string feb = (first_bank / "2024-02" / (prefix + "attachment-2-1.pdf")).string();
  const std::string csv = (first_bank / "undated" / (prefix + "statement.csv")).string();
  // UID 3 has no statement file and counts among the emails without files. The March PDF is
  // alreadySaved because the bare-named file in its month folder holds the same bytes; it is moved
  // to the prefixed name instead of being written again.
  Json expected = {
      {"mailbox", "Statements"},
      {"emailsFound", 4},
      {"emailsWithoutFiles", 1},
      {"emailsNotReceived", 0},
      {"files", Json::array({
                    {{"received", "2024-01-15"},
                     {"senderId", "s1"},
                     {"sender", " @bank.example "},
                     {"institution", "First Bank"},
                     {"subject", "March statement"},
                     {"fileName", prefix + "Kontoauszug März.pdf"},
                     {"path", jan},
                     {"save", "alreadySaved"},
                     {"message", nullptr}},
                    {{"received", "2024-02-15"},
                     {"senderId", "s1"},
                     {"sender", " @bank.example "},
                     {"institution", "First Bank"},
                     {"subject", "Card statement"},
                     {"fileName", prefix + "attachment-2-1.pdf"},
                     {"path", feb},
                     {"save", "saved"},
                     {"message", nullptr}},
                    {{"received", nullptr},
                     {"senderId", "s1"},
                     {"sender", " @bank.example "},
                     {"institution", "First Bank"},
                     {"subject", "Undated"},
                     {"fileName", prefix + "statement.csv"},
                     {"path", csv},
                     {"save", "saved"},
                     {"message", nullptr}},
                })},
      {"missing", Json::array({
                      {{"senderId", "s2"},
                       {"sender", "statements@bank.example"},
                       {"institution", "statements@bank.example"},
                       {"month", "2024-01"},
                       {"notYet", false}},
                      {{"senderId", "s2"},
                       {"sender", "statements@bank.example"},
                       {"institution", "statements@bank.example"},
                       {"month", "2024-02"},
                       {"notYet", false}},
                  })},
  };
  EXPECT_EQ(json::dump(Json(*report)), json::dump(expected));

  const std::map<std::string, std::string> files = {
      {"First Bank/2024-01/" + prefix + "Kontoauszug März.pdf", march},
      {"First Bank/2024-02/" + prefix + "attachment-2-1.pdf", unnamed},
      {"First Bank/undated/" + prefix + "statement.csv", undated},
      {"First Bank/undated/statement.csv", "other bytes"},
  };
  // The adopted file no longer exists under its bare name, while the bare CSV with other bytes
  // stays as it was.
  EXPECT_EQ(saved_files(), files);

  // Again: everything is already there, and nothing is written.
  auto again = fetch(a, ymd(2024, 1, 1), ymd(2024, 2, 29));
  ASSERT_TRUE(again.ok()) << again.error().display();
  ASSERT_EQ(again->files.size(), 3u);
  for (const FetchedFile& f : again->files) EXPECT_EQ(f.save, SaveStatus::kAlreadySaved);
  EXPECT_EQ(saved_files(), files);

  // The downloads never set the seen flag on a message.
  EXPECT_FALSE(any_seen("Statements"));
}

TEST_F(FetchRunPeerTest, DownloadsInBatchesOfTen) {
  std::vector<Seeded> messages;
  // Twenty-five messages from one sender, one on each of the first 25 days of a month, each with
  // its own PDF.
  for (int i = 1; i <= 25; ++i)
    messages.push_back(
        {render({"batch@bank.example",
                 fmt::format("Statement {}", i),
                 fmt::format("Wed, {} Mar 2024 09:00:00 +0000", i),
                 {pdf_part(fmt::format("s{:02}.pdf", i), fmt::format("%PDF {}", i))}}),
         ymd(2024, 3, static_cast<unsigned>(i))});
  seed("Batches", messages);
  auto report = fetch(account("Batches", {sender("s", "batch@bank.example", "Batch Bank")}),
                      ymd(2024, 3, 1), ymd(2024, 3, 31));
  ASSERT_TRUE(report.ok()) << report.error().display();
  // Each batch announces its range and the count done before it; the last batch holds the
  // remaining five.
  EXPECT_EQ(events_.events,
            (std::vector<std::string>{
                progress_line("Connecting to localhost…", 0, 0),
                progress_line("Searching for emails from batch@bank.example…", 0, 0),
                progress_line("Downloading emails 1–10 of 25…", 0, 25),
                progress_line("Downloading emails 11–20 of 25…", 10, 25),
                progress_line("Downloading emails 21–25 of 25…", 20, 25),
                progress_line("Done", 25, 25),
            }));
  EXPECT_EQ(report->emails_found, 25u);
  EXPECT_EQ(report->files.size(), 25u);
  EXPECT_EQ(saved_files().size(), 25u);
  // Statements in the range's only month leave nothing missing.
  EXPECT_TRUE(report->missing.empty());
  EXPECT_FALSE(any_seen("Batches"));
}

TEST_F(FetchRunPeerTest, FindingNothingEndsWithDone) {
  seed("Quiet", {{render({"friend@other.example", "Hi", "Sat, 17 Feb 2024 08:00:00 +0000", {}}),
                  ymd(2024, 2, 17)}});
  auto report = fetch(account("Quiet", {sender("s", "bank.example", "Bank")}), ymd(2024, 2, 1),
                      ymd(2024, 2, 29));
  ASSERT_TRUE(report.ok()) << report.error().display();
  // An empty search still ends with Done at zero counts, and the range's one month is reported
  // missing.
  EXPECT_EQ(events_.events.back(), progress_line("Done", 0, 0));
  EXPECT_EQ(report->emails_found, 0u);
  ASSERT_EQ(report->missing.size(), 1u);
  EXPECT_EQ(report->missing[0].month, "2024-02");
}

TEST_F(FetchRunPeerTest, PassesOnTheSignInError) {
  Locked<config::ConfigStore> store;
  store.lock()->file().accounts = {account("INBOX", {sender("s", "bank.example", "Bank")})};
  testing::MemorySecretBackend backend;
  backend.put(config::kSecretService, "imap:acc", "wrong");
  config::Secrets secrets(backend);
  auto report =
      fetch_statements(store, events_, secrets, {"acc", ymd(2024, 1, 1), ymd(2024, 1, 2), {}});
  ASSERT_FALSE(report.ok());
  // A wrong password fails the run with the server's answer after only the connecting progress.
  EXPECT_EQ(report.error().display(), "mail error: No Response: Authentication failed.");
  EXPECT_EQ(events_.events.size(), 1u);
}

// A server that drops the connection while the third batch is asked for.
class FetchRunScriptPeerTest : public FetchRunPeerTest {
 protected:
  // An empty SetUp lets these tests run without the IMAP server's port; the scripted peer supplies
  // its own.
  void SetUp() override {}
};

TEST_F(FetchRunScriptPeerTest, AFailedBatchKeepsTheEarlierFilesAndEmitsNoDone) {
  using Peer = testing::ScriptedTlsPeer;
  // Builds the answer to one batch: each message as a FETCH line carrying its body as a literal of
  // its size, then the tagged OK for that command.
  auto batch = [](int first, int last, int tag) {
    std::string out;
    for (int uid = first; uid <= last; ++uid) {
      const std::string raw = render({"b@bank.example",
                                      "S",
                                      "Mon, 15 Jan 2024 10:00:00 +0000",
                                      {pdf_part(fmt::format("s{}.pdf", uid), "pdf")}});
      // The doubled braces print literal braces, so the size appears as an IMAP literal length.
      out += fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
    }
    // A message nobody searched for is passed over.
    if (first == 1) out += "* 99 FETCH (UID 99 BODY[] {4}\r\nab\r\n)\r\n";
    return out + fmt::format("a{} OK done\r\n", tag);
  };
  // The search returns 25 UIDs, so the batches are 1 to 10, 11 to 20 and 21 to 25.
  std::string search = "* SEARCH";
  for (int uid = 1; uid <= 25; ++uid) search += " " + std::to_string(uid);
  // The script answers the greeting and the first three commands, then the first two batches;
  // after reading the third batch command it sends nothing more, and the connection is lost.
  Peer peer(env("ODK_TEST_CERT"), env("ODK_TEST_KEY"),
            {Peer::send("* OK ready\r\n"), Peer::read_line(), Peer::send("a1 OK\r\n"),
             Peer::read_line(), Peer::send("* 25 EXISTS\r\na2 OK\r\n"), Peer::read_line(),
             Peer::send(search + "\r\na3 OK\r\n"), Peer::read_line(), Peer::send(batch(1, 10, 4)),
             Peer::read_line(), Peer::send(batch(11, 20, 5)), Peer::read_line()});
  config::EmailAccount a = account("INBOX", {sender("s", "b@bank.example", "Bank")});
  a.imap_port = peer.port();
  // run is given the account and credential directly, without a store or secrets.
  auto report =
      run(events_, a, Credential::password("p"), {"acc", ymd(2024, 1, 1), ymd(2024, 1, 31), {}});
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(), "mail error: Connection Lost");
  // The twenty files of the two answered batches stay saved, and the last event is the progress of
  // the failed batch, with no Done.
  EXPECT_EQ(saved_files().size(), 20u);
  ASSERT_FALSE(events_.events.empty());
  EXPECT_EQ(events_.events.back(), progress_line("Downloading emails 21–25 of 25…", 20, 25));

  const auto lines = peer.finish();
  ASSERT_EQ(lines.size(), 6u);
  // The recorded commands show the criteria sent and that bodies are fetched with BODY.PEEK in
  // batches of at most ten UIDs.
  EXPECT_EQ(lines[2], "a3 UID SEARCH SINCE 01-Jan-2024 BEFORE 01-Feb-2024 FROM \"b@bank.example\"");
  EXPECT_EQ(lines[3], "a4 UID FETCH 1,2,3,4,5,6,7,8,9,10 (UID BODY.PEEK[])");
  EXPECT_EQ(lines[5], "a6 UID FETCH 21,22,23,24,25 (UID BODY.PEEK[])");
}

// A server that answered UID FETCH with other messages left the report short of what it found:
// the messages asked for that never came are counted, and one sent twice is handled once.
TEST_F(FetchRunScriptPeerTest, CountsTheMessagesThatDidNotCome) {
  using Peer = testing::ScriptedTlsPeer;
  auto message = [](int uid) {
    const std::string raw = render({"b@bank.example",
                                    "S",
                                    "Mon, 15 Jan 2024 10:00:00 +0000",
                                    {pdf_part(fmt::format("s{}.pdf", uid), "pdf")}});
    return fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", uid, uid, raw.size(), raw);
  };
  // Asked for 1, 2 and 3: sends 1 twice and 99, which nobody searched for.
  Peer peer(env("ODK_TEST_CERT"), env("ODK_TEST_KEY"),
            {Peer::send("* OK ready\r\n"), Peer::read_line(), Peer::send("a1 OK\r\n"),
             Peer::read_line(), Peer::send("* 25 EXISTS\r\na2 OK\r\n"), Peer::read_line(),
             Peer::send("* SEARCH 1 2 3\r\na3 OK\r\n"), Peer::read_line(),
             Peer::send(message(1) + message(1) + message(99) + "a4 OK\r\n"), Peer::read_line(),
             Peer::send("a5 OK\r\n")});
  config::EmailAccount a = account("INBOX", {sender("s", "b@bank.example", "Bank")});
  a.imap_port = peer.port();
  auto report =
      run(events_, a, Credential::password("p"), {"acc", ymd(2024, 1, 1), ymd(2024, 1, 31), {}});
  ASSERT_TRUE(report.ok()) << report.error().display();
  // Three UIDs were found; the second copy of UID 1 is handled once and UID 99 is passed over, so
  // one file is saved and UIDs 2 and 3 count as not received.
  EXPECT_EQ(report->emails_found, 3u);
  EXPECT_EQ(report->files.size(), 1u);
  EXPECT_EQ(report->emails_without_files, 0u);
  EXPECT_EQ(report->emails_not_received, 2u);
  EXPECT_EQ(saved_files().size(), 1u);
  peer.finish();
}

}  // namespace
}  // namespace odk::mail::fetch
