// The real window layer with a small command table of its own, so that the end-to-end tests can
// drive the transport (synchronous and asynchronous replies, raw bytes, failures, events from
// worker threads, the end of the program) through WebKitWebDriver. Every command name received is
// appended to the file named by ODK_E2E_LOG, and so are "finished <tag>" when a wait ends and
// "exit <status>" when the window layer returns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/framework.h"
#include "app/run.h"
#include "shell/shell.h"
#include "util/json.h"

namespace {

void log_line(const std::string& line) {
  if (const char* log = std::getenv("ODK_E2E_LOG"))
    std::ofstream(log, std::ios::app) << line << "\n";
}

using odk::Json;
using odk::app::Reply;

Reply json_reply(const Json& value) { return Reply::json(value); }
Reply failure(const std::string& text) { return Reply::failure(odk::AppError::invalid(text)); }

odk::Result<odk::app::CommandHandler> setup(odk::app::FrameworkServices& services) {
  const std::thread::id main_thread = std::this_thread::get_id();
  return odk::app::CommandHandler(
      [&services, main_thread](std::string_view name, std::string body, odk::app::ReplyFn reply) {
        log_line(std::string(name));
        Json args = Json::parse(body, nullptr, false);
        if (args.is_discarded()) args = Json::object();
        if (name == "echo") {
          reply(json_reply(
              {{"args", args}, {"onMainThread", std::this_thread::get_id() == main_thread}}));
        } else if (name == "wait") {
          // Sleeps on a worker thread, reporting each step as an event, then answers.
          const int steps = args.value("steps", 1);
          const int ms = args.value("ms", 10);
          const std::string tag = args.value("tag", "");
          services.submit([&services, reply, steps, ms, tag, main_thread] {
            for (int i = 1; i <= steps; ++i) {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              services.emit("test-progress", {{"tag", tag}, {"done", i}, {"total", steps}});
            }
            reply(json_reply(
                {{"tag", tag}, {"onMainThread", std::this_thread::get_id() == main_thread}}));
            log_line("finished " + tag);
          });
        } else if (name == "bytes") {
          reply(Reply::bytes(std::string("\0\xff\n", 3)));
        } else if (name == "fail") {
          reply(failure("it failed"));
        } else if (name == "forget") {
          // Drops the reply function without answering.
        } else {
          reply(failure("Command " + std::string(name) + " not found"));
        }
      });
}

int run_with_test_table(const odk::app::StartOptions& options, const odk::app::SetupStep&) {
  const int status = odk::shell::run(options, &setup);
  log_line("exit " + std::to_string(status));
  return status;
}

}  // namespace

int main(int argc, char** argv) { return odk::app::run(argc, argv, &run_with_test_table); }
