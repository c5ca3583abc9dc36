/*
 * Tests the dispatcher, which looks a command name up in a table of plain functions registered
 * with their JSON key names, reads each argument in key order and turns the function's result into
 * a JSON, bytes or failure reply. Synchronous rows run on the calling thread and reply before
 * `dispatch` returns; asynchronous rows are handed to a worker pool and reply from the worker. A
 * queued pool holds those jobs until the test runs them, so each test decides when async work
 * happens. The test workers report what they saw through one shared record that each fixture test
 * resets.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "util/json.h"

namespace odk::app {
namespace {

// Holds submitted jobs until the test runs them, each on a thread of its own.
class QueuedPool : public WorkerPool {
 public:
  // Queues the job without running it, so an async reply cannot arrive before `run_all`.
  void submit(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  size_t pending() const { return jobs_.size(); }
  // Runs every queued job on a separate thread and waits for them; returns those threads' ids.
  std::vector<std::thread::id> run_all() {
    std::vector<std::thread::id> ids;
    for (auto& job : jobs_) {
      // The id is read before `join`, since a joined thread object no longer reports the id of the
      // thread it ran.
      std::thread worker([&] { job(); });
      ids.push_back(worker.get_id());
      worker.join();
    }
    jobs_.clear();
    return ids;
  }

 private:
  std::vector<std::function<void()>> jobs_;
};

// What the test workers saw; workers are plain functions, so they report through here.
struct Calls {
  // Number of test workers that ran since the last reset.
  int count = 0;
  // Thread that ran the latest worker, compared with the caller's or a pool thread's id.
  std::thread::id thread;
  // Summary text the latest worker built from its arguments.
  std::string last;
};
// Shared by all tests; fixture tests reset it in SetUp, but the plain TEST cases do not.
Calls calls;

void note(std::string what) {
  ++calls.count;
  calls.thread = std::this_thread::get_id();
  calls.last = std::move(what);
}

// Records the list length and the flag, e.g. ids [3] with false gives "1 keep".
Status remove_things(std::vector<std::int64_t> ids, bool delete_files) {
  note(std::to_string(ids.size()) + (delete_files ? " delete" : " keep"));
  return {};
}
// An absent passphrase shows as "none", so "/b.zip+none" proves the optional key was left out.
Result<std::string> export_things(const std::string& dest, bool include,
                                  std::optional<std::string> passphrase) {
  note(dest + (include ? "+" : "-") + passphrase.value_or("none"));
  return "exported to " + dest;
}
std::vector<std::string> list_things() {
  note("list");
  return {"a", "b"};
}
// Both branches return success, so a JSON null reply can only come from the empty optional.
Result<std::optional<std::string>> maybe_text(bool give) {
  note("maybe");
  if (give) return std::optional<std::string>("given");
  return std::optional<std::string>();
}
// Does not call `note`, so it never counts as a worker run.
Result<RawBytes> bytes_of(const std::string& text) { return RawBytes{text}; }
// "mail" and any other kind return errors, "throw" raises a std::exception and "throw-other"
// raises an int, which has no message to report.
Result<Json> fail_with(const std::string& kind) {
  note("fail");
  if (kind == "mail") return AppError::mail("connection \"lost\"");
  if (kind == "throw") throw std::runtime_error("boom");
  if (kind == "throw-other") throw 42;
  return AppError::invalid("Email account not found");
}
Result<std::int64_t> slow_count(const std::string& path) {
  note(path);
  return 7;
}
// The sink comes from the dispatcher's context rather than from a JSON key; only `label` is read
// from the body.
Status progress(EventSink& events, const std::string& label) {
  events.emit("fetch-progress", Json{{"label", label}});
  return {};
}
// The store parameter takes no key; the dispatcher supplies it from the context.
Status needs_store(SharedStore& /*store*/) {
  note("store");
  return {};
}
// Reports which locks it was handed, between two arguments read from JSON.
const Locks* handed_locks = nullptr;
// Locks sit between two JSON arguments, so the test shows context parameters take no key wherever
// they appear.
Result<std::string> with_locks(const std::string& before, Locks& locks, const std::string& after) {
  note("locks");
  handed_locks = &locks;
  return before + after;
}

// A record read by its own reader, as the subsystems' records are.
struct Point {
  std::int64_t x = 0;
};
// A non-object or an object without `x` is refused; `x` goes through the integer reader, so its
// type errors keep that reader's wording.
Result<Point> point_from_json(const Json& value) {
  if (!value.is_object() || !value.contains("x")) return AppError::invalid("missing field `x`");
  ODK_ASSIGN_OR_RETURN(std::int64_t x, JsonArg<std::int64_t>::read(value["x"]));
  return Point{x};
}

}  // namespace

// Specialised in `odk::app`, where the template lives, so the dispatcher reads `Point` arguments
// through `point_from_json`.
template <>
struct JsonArg<Point> : JsonArgFrom<&point_from_json> {};

namespace {

// A null or absent point reaches the worker as an empty optional and gives -1; `{"x":21}` gives
// 42.
Result<std::int64_t> double_x(std::optional<Point> point) {
  note("point");
  return point ? point->x * 2 : -1;
}

// Writes through the store's lock, so the change is visible to any later command holding the same
// store.
Status set_folder(SharedStore& store, const std::string& folder) {
  store.lock()->file().settings.odk_folder = folder;
  return {};
}
Result<std::string> get_folder(SharedStore& store) {
  return store.lock()->file().settings.odk_folder;
}

// Records each event as its name, a space and its payload dumped to JSON text.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    events.push_back(std::string(name) + " " + json::dump(payload));
  }
  std::vector<std::string> events;
};

// The second and later arguments to `sync` and `async` are the JSON keys, in the order the
// worker's JSON-read parameters appear; store, sink and locks parameters take none, and
// `async_fail` reuses `fail_with` on a worker.
CommandTable test_table() {
  CommandTable table;
  table.sync("remove_things", &remove_things, "ids", "deleteFiles");
  table.sync("export_things", &export_things, "dest", "includeStatements", "passphrase");
  table.sync("list_things", &list_things);
  table.sync("maybe_text", &maybe_text, "give");
  table.sync("bytes_of", &bytes_of, "text");
  table.sync("fail_with", &fail_with, "kind");
  table.sync("needs_store", &needs_store);
  table.sync("with_locks", &with_locks, "before", "after");
  table.sync("double_x", &double_x, "point");
  table.async("slow_count", &slow_count, "path");
  table.async("async_fail", &fail_with, "kind");
  table.async("progress", &progress, "label");
  return table;
}

// A request and the error text it must be answered with.
struct FailureCase {
  const char* name;
  const char* command;
  const char* body;
  const char* expected;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Clears what earlier tests recorded in the shared record.
  void SetUp() override { calls = Calls(); }

  // Dispatches and returns the reply when it came before dispatch() returned.
  std::optional<Reply> call(std::string_view name, std::string body) {
    // Stays empty when the command was queued, which is how callers tell an async reply from a
    // sync one.
    std::optional<Reply> got;
    dispatcher_.dispatch(name, std::move(body), [&](Reply r) { got = std::move(r); });
    return got;
  }

  // Each synchronous request is answered at once with its failure text, and no worker runs.
  template <std::size_t N>
  void expect_answered_unrun(const FailureCase (&cases)[N]) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::optional<Reply> reply = call(c.command, c.body);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->form(), Reply::Form::kFailure);
      // A failure body is the error text encoded as a JSON string, quotes and escapes included.
      EXPECT_EQ(reply->body(), json::dump(Json(c.expected)));
    }
    EXPECT_EQ(calls.count, 0);
  }

  // Declared before `dispatcher_`, which is built from them, so both exist first.
  QueuedPool pool_;
  RecordingSink sink_;
  // The context has a sink but no store and no locks, which the missing-context test relies on.
  Dispatcher dispatcher_{test_table(), CommandContext{nullptr, &sink_}, pool_};
};

TEST_F(DispatcherTest, UnknownNameIsNotFoundAndRunsNothing) {
  // Names must match exactly: case, a trailing space and the empty name all fail.
  for (std::string_view name : {"remove_Things", "slow_count ", "", "Slow_count"}) {
    SCOPED_TRACE(name);
    std::optional<Reply> reply = call(name, "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->form(), Reply::Form::kFailure);
    EXPECT_EQ(reply->body(), json::dump(Json("Command " + std::string(name) + " not found")));
  }
  EXPECT_EQ(calls.count, 0);
  EXPECT_EQ(pool_.pending(), 0u);
}

TEST_F(DispatcherTest, SynchronousCommandRepliesOnTheCallingThreadBeforeReturning) {
  std::optional<Reply> reply =
      call("export_things", R"({"dest":"/b.zip","includeStatements":true})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->form(), Reply::Form::kJson);
  EXPECT_EQ(reply->body(), R"("exported to /b.zip")");
  EXPECT_EQ(reply->content_type(), "application/json");
  EXPECT_EQ(calls.last, "/b.zip+none");
  EXPECT_EQ(calls.thread, std::this_thread::get_id());
  EXPECT_EQ(pool_.pending(), 0u);
}

// Keys are read in registered order and the first failure ends the request: in the fraction case
// the bad flag is never reported, and in the missing-keys case the wrong-typed passphrase is never
// read.
TEST_F(DispatcherTest, FirstFailingArgumentEndsTheRequest) {
  const FailureCase cases[] = {
      {"text among ids, flag missing", "remove_things", R"({"ids":[1,"2"]})",
       "invalid args `ids` for command `remove_things`: invalid type: string \"2\", expected i64"},
      {"fraction among ids, flag of wrong type", "remove_things",
       R"({"ids":[0.5],"deleteFiles":3})",
       "invalid args `ids` for command `remove_things`: invalid type: floating point `0.5`, "
       "expected i64"},
      {"good ids, flag of wrong type", "remove_things", R"({"ids":[1],"deleteFiles":"yes"})",
       "invalid args `deleteFiles` for command `remove_things`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"both required keys missing", "export_things", R"({"passphrase":5})",
       "invalid args `dest` for command `export_things`: command export_things missing required "
       "key dest"},
      {"record its reader refuses", "double_x", R"({"point":{"y":1}})",
       "invalid args `point` for command `double_x`: missing field `x`"},
      {"optional of wrong type after good keys", "export_things",
       R"({"dest":"x","includeStatements":false,"passphrase":5})",
       "invalid args `passphrase` for command `export_things`: invalid type: integer `5`, "
       "expected a string"},
  };
  expect_answered_unrun(cases);
}

TEST_F(DispatcherTest, ExtraKeysAreIgnored) {
  // Keys no worker reads are ignored, whatever their values.
  std::optional<Reply> reply = call("list_things", R"({"unexpected":[1,2],"x":{"y":null}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), R"(["a","b"])");
  reply = call("remove_things", R"({"deleteFiles":true,"ids":[],"more":"ignored"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "null");
  EXPECT_EQ(calls.last, "0 delete");
}

// Each case shows one result type becoming its reply form and body.
TEST_F(DispatcherTest, ResultsBecomeTheirReplyForms) {
  struct Case {
    const char* name;
    const char* command;
    const char* body;
    Reply::Form form;
    std::string expected;
  };
  // The byte string is built with an explicit length of five, so the embedded NUL stays in the
  // expected body.
  const Case cases[] = {
      {"nothing is null", "remove_things", R"({"ids":[3],"deleteFiles":false})", Reply::Form::kJson,
       "null"},
      {"optional text given", "maybe_text", R"({"give":true})", Reply::Form::kJson, R"("given")"},
      {"optional text none", "maybe_text", R"({"give":false})", Reply::Form::kJson, "null"},
      {"raw bytes unchanged", "bytes_of", R"({"text":"a\u0000b\"c"})", Reply::Form::kBytes,
       std::string("a\0b\"c", 5)},
      {"record through its reader", "double_x", R"({"point":{"x":21}})", Reply::Form::kJson, "42"},
      {"optional record null", "double_x", R"({"point":null})", Reply::Form::kJson, "-1"},
      {"empty raw bytes", "bytes_of", R"({"text":""})", Reply::Form::kBytes, ""},
      {"Invalid error is its text", "fail_with", R"({"kind":"invalid"})", Reply::Form::kFailure,
       R"("Email account not found")"},
      {"Mail error has its prefix", "fail_with", R"({"kind":"mail"})", Reply::Form::kFailure,
       R"("mail error: connection \"lost\"")"},
      {"thrown exception", "fail_with", R"({"kind":"throw"})", Reply::Form::kFailure,
       R"("command fail_with stopped unexpectedly: boom")"},
      {"thrown non-exception", "fail_with", R"({"kind":"throw-other"})", Reply::Form::kFailure,
       R"("command fail_with stopped unexpectedly")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Reply> reply = call(c.command, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->form(), c.form);
    EXPECT_EQ(reply->body(), c.expected);
  }
  // Bytes replies carry a different content type from JSON replies.
  EXPECT_EQ(call("bytes_of", R"({"text":"x"})")->content_type(), "application/octet-stream");
}

TEST_F(DispatcherTest, BodyThatIsNotJsonFailsTheFirstArgument) {
  // A body that does not parse becomes a bytes payload, so the first key read fails.
  std::optional<Reply> reply = call("export_things", "\x01\x02 raw");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(),
            json::dump(Json("invalid args `dest` for command `export_things`: command "
                            "export_things expected a value for key dest but the IPC call used a "
                            "bytes payload")));
  // A command without arguments reads nothing, so it still runs.
  reply = call("list_things", "\x01\x02 raw");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok());
}

TEST_F(DispatcherTest, AsynchronousCommandRepliesFromTheWorkerAfterDispatchReturns) {
  std::optional<Reply> reply;
  std::thread::id reply_thread;
  dispatcher_.dispatch("slow_count", R"({"path":"/s"})", [&](Reply r) {
    reply = std::move(r);
    reply_thread = std::this_thread::get_id();
  });
  // Nothing has run yet: the job waits in the pool until `run_all`.
  EXPECT_FALSE(reply);
  EXPECT_EQ(calls.count, 0);
  ASSERT_EQ(pool_.pending(), 1u);
  const std::vector<std::thread::id> workers = pool_.run_all();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "7");
  // The reply came from the worker thread, not the thread that called dispatch.
  EXPECT_EQ(reply_thread, workers.front());
  EXPECT_EQ(calls.thread, workers.front());
}

TEST_F(DispatcherTest, AsynchronousFailuresUseTheSameWords) {
  const FailureCase cases[] = {
      {"missing argument", "slow_count", "{}",
       "invalid args `path` for command `slow_count`: command slow_count missing required key "
       "path"},
      {"worker error", "async_fail", R"({"kind":"invalid"})", "Email account not found"},
      {"worker throws", "async_fail", R"({"kind":"throw"})",
       "command async_fail stopped unexpectedly: boom"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Reply> reply;
    dispatcher_.dispatch(c.command, c.body, [&](Reply r) { reply = std::move(r); });
    // Even the missing-argument failure arrives only after the worker runs, so an async command's
    // argument errors are reported from the pool too.
    EXPECT_FALSE(reply);
    pool_.run_all();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->form(), Reply::Form::kFailure);
    EXPECT_EQ(reply->body(), json::dump(Json(c.expected)));
  }
}

TEST_F(DispatcherTest, EventsGoToTheSinkOfTheContext) {
  std::optional<Reply> reply;
  dispatcher_.dispatch("progress", R"({"label":"April"})", [&](Reply r) { reply = std::move(r); });
  pool_.run_all();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "null");
  EXPECT_EQ(sink_.events, std::vector<std::string>{R"(fetch-progress {"label":"April"})"});
}

TEST_F(DispatcherTest, CommandNeedingAMissingContextPartFailsWithoutRunning) {
  // The fixture context has no store and no locks, so both commands are refused before their
  // workers run.
  const FailureCase cases[] = {
      {"no store", "needs_store", "{}",
       "command needs_store needs the configuration store, which the program did not provide"},
      {"no locks", "with_locks", R"({"before":"a","after":"b"})",
       "command with_locks needs the program's locks, which the program did not provide"},
  };
  expect_answered_unrun(cases);
}

TEST(Dispatcher, LocksComeFromTheContextAndTakeNoKey) {
  Locks locks;
  QueuedPool pool;
  // The third context member supplies the locks; store and sink are left empty.
  Dispatcher dispatcher(test_table(), CommandContext{nullptr, nullptr, &locks}, pool);
  // Reset because the pointer is shared across tests and may still hold an earlier test's address.
  handed_locks = nullptr;
  std::optional<Reply> reply;
  // The body's "locks" key is ignored; the worker gets the context's locks object itself.
  dispatcher.dispatch("with_locks", R"({"before":"a","after":"b","locks":{}})",
                      [&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), R"("ab")");
  EXPECT_EQ(handed_locks, &locks);
  // The row's keys leave out the locks parameter.
  EXPECT_EQ(dispatcher.table().find("with_locks")->keys,
            (std::vector<std::string>{"before", "after"}));
}

TEST_F(DispatcherTest, RowsRecordKindKeysAndStore) {
  const Command* row = dispatcher_.table().find("export_things");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, Kind::kSync);
  EXPECT_EQ(row->keys, (std::vector<std::string>{"dest", "includeStatements", "passphrase"}));
  EXPECT_FALSE(row->takes_store);
  row = dispatcher_.table().find("needs_store");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->takes_store);
  EXPECT_TRUE(row->keys.empty());
  row = dispatcher_.table().find("progress");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, Kind::kAsync);
  EXPECT_EQ(row->keys, std::vector<std::string>{"label"});
}

TEST(Dispatcher, StoreCommandsShareTheOneStore) {
  CommandTable table;
  table.sync("set_folder", &set_folder, "folder");
  table.async("get_folder", &get_folder);
  // The store is built in memory from an empty configuration at a path that is never written in
  // this test.
  SharedStore store(config::ConfigStore("/nowhere/config.yaml", config::ConfigFile{}));
  QueuedPool pool;
  Dispatcher dispatcher(std::move(table), CommandContext{&store, nullptr}, pool);

  std::optional<Reply> reply;
  dispatcher.dispatch("set_folder", R"({"folder":"/ledger"})",
                      [&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "null");
  EXPECT_EQ(store.lock()->file().settings.odk_folder, "/ledger");

  // Changed directly after the sync command ran, so the async read below shows both commands share
  // this one store rather than a copy.
  store.lock()->file().settings.odk_folder = "/changed";
  reply.reset();
  // An empty body is accepted because `get_folder` reads no keys.
  dispatcher.dispatch("get_folder", "", [&](Reply r) { reply = std::move(r); });
  pool.run_all();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), R"("/changed")");
}

TEST(Dispatcher, PendingJobKeepsTheTableAlive) {
  QueuedPool pool;
  std::optional<Reply> reply;
  {
    Dispatcher dispatcher(test_table(), CommandContext{}, pool);
    // The dispatcher is destroyed before the queued job runs, yet the job still replies, so the
    // job must keep the table alive itself.
    dispatcher.dispatch("slow_count", R"({"path":"late"})", [&](Reply r) { reply = std::move(r); });
  }
  pool.run_all();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "7");
}

}  // namespace
}  // namespace odk::app
