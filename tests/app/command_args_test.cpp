/*
 * Checks how `read_arg` turns a command's argument body into typed values, and the exact error
 * text it gives when it cannot. Each case builds an `Args` from a request body and reads one key
 * as a string, flag, optional text, integer list or configuration record. A failed read is
 * compared through its displayed error, so a wrong message shows up as a plain string mismatch. A
 * body that is not JSON becomes a bytes payload, which every typed read refuses. Configuration
 * records go through their own readers, so their failures carry those readers' words after the
 * shared key and command prefix.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config_args.h"

namespace odk::app {
namespace {

// Every test builds its arguments from body text, the form an IPC call delivers.
Args body(std::string_view text) { return Args::from_body(text); }

// Returns the displayed error, or a fixed sentinel when the read succeeds, so EXPECT_EQ on the
// result prints the actual message when the wording drifts.
template <typename T>
std::string failure_of(std::string_view key, const Args& args) {
  Result<T> read = read_arg<T>("cmd", key, args);
  if (read.ok()) return "(read succeeded)";
  return read.error().display();
}

TEST(CommandArgs, MissingRequiredKeyNamesCommandAndKey) {
  EXPECT_EQ(failure_of<std::string>("path", body("{}")),
            "invalid args `path` for command `cmd`: command cmd missing required key path");
  // An empty body is an empty object, and JSON that is not an object has no keys.
  EXPECT_EQ(failure_of<bool>("write", body("")),
            "invalid args `write` for command `cmd`: command cmd missing required key write");
  // A top-level array is valid JSON but not an object, so the key is reported missing rather than
  // mistyped.
  EXPECT_EQ(failure_of<bool>("write", body("[true]")),
            "invalid args `write` for command `cmd`: command cmd missing required key write");
}

TEST(CommandArgs, OptionalIsNoneWhenMissingOrNull) {
  // An absent key, an explicit null and a body holding only other keys all read as an empty
  // optional without failing.
  for (std::string_view text : {R"({})", R"({"filePassword":null})", R"({"other":"x"})"}) {
    SCOPED_TRACE(text);
    Result<std::optional<std::string>> read =
        read_arg<std::optional<std::string>>("cmd", "filePassword", body(text));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->has_value());
  }
  // An empty string is a given value, not none; `value_or("none")` would expose a wrong empty
  // optional as "none".
  Result<std::optional<std::string>> given =
      read_arg<std::optional<std::string>>("cmd", "filePassword", body(R"({"filePassword":""})"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->value_or("none"), "");
}

TEST(CommandArgs, ValuesOfTheRightFormAreRead) {
  // Covers non-ASCII text, a negative entry, the largest 64-bit integer and an empty array in one
  // body.
  const Args args = body(R"({"s":"tëxt","b":false,"ids":[1,-2,9223372036854775807],"e":[]})");
  EXPECT_EQ(*read_arg<std::string>("cmd", "s", args), "tëxt");
  EXPECT_EQ(*read_arg<bool>("cmd", "b", args), false);
  EXPECT_EQ(*read_arg<std::vector<std::int64_t>>("cmd", "ids", args),
            (std::vector<std::int64_t>{1, -2, INT64_MAX}));
  // An empty JSON array reads as an empty vector rather than as a missing value.
  EXPECT_TRUE(read_arg<std::vector<std::string>>("cmd", "e", args)->empty());
}

TEST(CommandArgs, WrongJsonFormFailsOnTheKey) {
  struct Case {
    const char* name;
    const char* body;
    std::string (*read)(const Args&);
    const char* expected;
  };
  // Each case pairs a body with a typed read and its full message; the reader keeps JSON's own
  // form, so 2.0 is a fraction and never an integer.
  const Case cases[] = {
      {"number for text", R"({"k":3})",
       [](const Args& a) { return failure_of<std::string>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: integer `3`, expected a string"},
      {"null for required text", R"({"k":null})",
       [](const Args& a) { return failure_of<std::string>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {"text for flag", R"({"k":"true"})", [](const Args& a) { return failure_of<bool>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"number for optional text", R"({"k":1})",
       [](const Args& a) { return failure_of<std::optional<std::string>>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"text among integers", R"({"k":[1,"2"]})",
       [](const Args& a) { return failure_of<std::vector<std::int64_t>>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: string \"2\", expected i64"},
      {"fraction among integers", R"({"k":[1,2.5]})",
       [](const Args& a) { return failure_of<std::vector<std::int64_t>>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: floating point `2.5`, expected i64"},
      {"whole-valued fraction", R"({"k":[2.0]})",
       [](const Args& a) { return failure_of<std::vector<std::int64_t>>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: floating point `2.0`, expected i64"},
      {"integer beyond 64 bits", R"({"k":[9223372036854775808]})",
       [](const Args& a) { return failure_of<std::vector<std::int64_t>>("k", a); },
       "invalid args `k` for command `cmd`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"object for a list", R"({"k":{}})",
       [](const Args& a) { return failure_of<std::vector<std::string>>("k", a); },
       "invalid args `k` for command `cmd`: invalid type: map, expected a sequence"},
  };
  // SCOPED_TRACE names the failing case, since every case checks the same key `k`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(body(c.body)), c.expected);
  }
}

// The body does not parse as JSON, so it is kept as bytes and no key can be read from it.
TEST(CommandArgs, BytesPayloadFailsEveryRead) {
  const Args args = body("%PDF-1.7 not json");
  ASSERT_TRUE(args.is_bytes());
  EXPECT_EQ(failure_of<std::string>("path", args),
            "invalid args `path` for command `cmd`: command cmd expected a value for key path but "
            "the IPC call used a bytes payload");
  // Even an optional read fails here: a bytes payload is not the same as an absent key, which
  // would give an empty optional.
  EXPECT_EQ(failure_of<std::optional<std::string>>("to", args),
            "invalid args `to` for command `cmd`: command cmd expected a value for key to but the "
            "IPC call used a bytes payload");
}

// The record errors carry no "missing required key" wording: the key is present, and the message
// after the prefix is the record reader's own.
TEST(CommandArgs, ConfigurationRecordsUseTheirOwnReaders) {
  const Args args = body(R"({"sender":{"id":"s1","address":"bank@example.com"},
                             "account":[],"settings":{"autoFetchOnStartup":true}})");
  EXPECT_EQ(failure_of<config::WatchedSender>("sender", args),
            "invalid args `sender` for command `cmd`: missing field `institution`");
  EXPECT_EQ(failure_of<config::EmailAccount>("account", args),
            "invalid args `account` for command `cmd`: invalid type: sequence, expected struct "
            "EmailAccount");
  // A settings object giving only `autoFetchOnStartup` is accepted, so its reader does not require
  // the other settings fields.
  Result<config::Settings> settings = read_arg<config::Settings>("cmd", "settings", args);
  ASSERT_TRUE(settings.ok());
  EXPECT_TRUE(settings->auto_fetch_on_startup);
}

}  // namespace
}  // namespace odk::app
