// The file commands, called the way the interface calls them: through the program's table.
#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_rows.h"
#include "app/dispatcher.h"
#include "parse/plugin_format_guide.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace odk::app {
namespace {

// Synchronous commands must never reach the pool.
class RefusingPool : public WorkerPool {
 public:
  // Every submit records a failure, so a command that hands its work to the pool instead of
  // replying at once fails the test.
  void submit(std::function<void()> /*job*/) override { ADD_FAILURE() << "job submitted"; }
};

// Unlike the rows tests, calls go through the dispatcher with the arguments serialised to JSON
// text, so name lookup and argument parsing happen as they do for the interface.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // The callback captures got by reference, which only holds because a synchronous command replies
  // before dispatch returns. When no reply came, a failure reply is returned so that the body
  // comparison that follows still fails visibly.
  Reply call(std::string_view name, const Json& args) {
    std::optional<Reply> got;
    dispatcher_.dispatch(name, json::dump(args), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got) << "no reply before dispatch returned";
    return got ? std::move(*got) : Reply::failure(AppError::invalid("(no reply)"));
  }
  // Failure bodies are JSON-encoded strings, so expected texts get the same quotes and escapes
  // before they are compared.
  static std::string text(const char* error) { return json::dump(Json(error)); }

  testing::TempDir dir_;
  RefusingPool pool_;
  // The context is default-constructed: these commands run with no store or locks handed to them.
  Dispatcher dispatcher_{build_command_table(), CommandContext{}, pool_};
};

// Lookup is exact: changing the case of one letter gives the not-found failure even though the
// file exists and the arguments are valid.
TEST_F(ShellCommandsTest, ReadFileBytesNameIsCaseSensitive) {
  const auto file = dir_ / "s.pdf";
  ASSERT_TRUE(fs::write_file(file, "x").ok());
  Reply reply = call("read_File_Bytes", Json{{"path", file.string()}});
  EXPECT_EQ(reply.body(), text("Command read_File_Bytes not found"));
}

// A kBytes reply carries the raw file content rather than JSON. The cases cover zero bytes, bytes
// that are not valid text, and 200003 bytes.
TEST_F(ShellCommandsTest, ReadFileBytesAnswersTheBytesUnchanged) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The explicit length 9 keeps the NUL and the bytes after it; built from the literal alone, the
  // string would stop at "%PDF".
  const Case cases[] = {
      {"empty file", ""},
      {"binary with NUL and invalid UTF-8", std::string("%PDF\0\xff\xfe\r\n", 9)},
      {"larger than one read", std::string(200000, 'z') + "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / "f.bin";
    ASSERT_TRUE(fs::write_file(file, c.content).ok());
    Reply reply = call("read_file_bytes", Json{{"path", file.string()}});
    EXPECT_EQ(reply.form(), Reply::Form::kBytes);
    EXPECT_EQ(reply.body(), c.content);
  }
}

// Argument errors name the key and the command; file system errors carry the operating system's
// message and error number, 21 for a folder and 2 for a missing file.
TEST_F(ShellCommandsTest, ReadFileBytesFailures) {
  struct Case {
    const char* name;
    Json args;
    const char* expected;
  };
  const Case cases[] = {
      {"no path", Json::object(),
       "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing "
       "required key path"},
      {"a folder", Json{{"path", dir_.path().string()}}, "I/O error: Is a directory (os error 21)"},
      {"a missing file", Json{{"path", (dir_ / "none.pdf").string()}},
       "I/O error: No such file or directory (os error 2)"},
      {"path of the wrong type", Json{{"path", 12}},
       "invalid args `path` for command `read_file_bytes`: invalid type: integer `12`, expected "
       "a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call("read_file_bytes", c.args);
    EXPECT_EQ(reply.form(), Reply::Form::kFailure);
    EXPECT_EQ(reply.body(), text(c.expected));
  }
}

// Each case removes the file first, so "before" alone decides whether a file exists when the
// command runs. Success answers JSON null, and the file must hold exactly the text: an empty text
// empties or creates the file, and a shorter text leaves nothing of the longer old content behind.
TEST_F(ShellCommandsTest, SaveTextFileWritesExactlyTheText) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string text;
  };
  const Case cases[] = {
      {"new file", std::nullopt, "date;amount\n2024-01-02;3.50\n"},
      {"empty text empties an existing file", "old content", ""},
      {"empty text creates an empty file", std::nullopt, ""},
      {"shorter text leaves no tail", "a much longer earlier content", "short"},
      {"non-ASCII text", "x", "Café €\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / "table.csv";
    std::filesystem::remove(file);
    if (c.before) {
      ASSERT_TRUE(fs::write_file(file, *c.before).ok());
    }
    Reply reply = call("save_text_file", Json{{"path", file.string()}, {"text", c.text}});
    EXPECT_EQ(reply.form(), Reply::Form::kJson);
    EXPECT_EQ(reply.body(), "null");
    EXPECT_EQ(*fs::read_file(file), c.text);
  }
}

// The write fails with error 2 and the missing parent folder is not created on the way.
TEST_F(ShellCommandsTest, SaveTextFileIntoAMissingFolderCreatesNothing) {
  const auto folder = dir_ / "missing";
  Reply reply = call("save_text_file", Json{{"path", (folder / "t.csv").string()}, {"text", "x"}});
  EXPECT_EQ(reply.body(), text("I/O error: No such file or directory (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Writing over a folder fails with error 21, and the folder keeps its contents.
TEST_F(ShellCommandsTest, SaveTextFileOverAFolderFailsAndKeepsIt) {
  ASSERT_TRUE(fs::create_dirs(dir_ / "d" / "inner").ok());
  Reply reply = call("save_text_file", Json{{"path", (dir_ / "d").string()}, {"text", "x"}});
  EXPECT_EQ(reply.body(), text("I/O error: Is a directory (os error 21)"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "d" / "inner"));
}

// Argument parsing fails before the file is touched, so the old content stays.
TEST_F(ShellCommandsTest, SaveTextFileMissingTextChangesNothing) {
  const auto file = dir_ / "keep.csv";
  ASSERT_TRUE(fs::write_file(file, "kept").ok());
  Reply reply = call("save_text_file", Json{{"path", file.string()}});
  EXPECT_EQ(reply.body(), text("invalid args `text` for command `save_text_file`: command "
                               "save_text_file missing required key text"));
  EXPECT_EQ(*fs::read_file(file), "kept");
}

// Two calls must give the same body, the whole guide encoded as one JSON string.
TEST_F(ShellCommandsTest, PluginFormatAnswersTheGuideWhole) {
  Reply first = call("plugin_format", Json::object());
  Reply second = call("plugin_format", Json::object());
  EXPECT_EQ(first.body(), json::dump(Json(std::string(parse::plugin_format_guide()))));
  EXPECT_EQ(second.body(), first.body());
}

}  // namespace
}  // namespace odk::app
