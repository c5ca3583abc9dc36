// Start-up of the program: command line, then the framework with the set-up step.
#include "app/run.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/command_rows.h"

namespace odk::app {
namespace {

Result<CommandHandler> setup(FrameworkServices& services) {
  CommandContext context;
  context.events = &services;
  auto dispatcher = std::make_shared<const Dispatcher>(build_command_table(), context, services);
  return CommandHandler([dispatcher](std::string_view name, std::string body, ReplyFn reply) {
    dispatcher->dispatch(name, std::move(body), std::move(reply));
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
