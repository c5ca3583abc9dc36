// Start-up of the program: command line, then the framework with the set-up step.
#include "app/run.h"

#include <cstdio>
#include <string_view>

#include "util/json.h"

namespace odk::app {
namespace {

Result<CommandHandler> setup(FrameworkServices&) {
  return CommandHandler([](const std::string& name, std::string, ReplyFn reply) {
    IpcReply r;
    r.status = 400;
    r.body = Json("Command " + name + " not found").dump();
    reply(std::move(r));
  });
}

}  // namespace

int run(int argc, char** argv, Framework framework) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  return framework(options, &setup);
}

}  // namespace odk::app
