// Start-up of the program: command line, legacy-folder migration, then the framework with the
// set-up step that loads the configuration store and builds the command dispatcher.
#include "app/run.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/command_rows.h"
#include "app/startup.h"

namespace odk::app {
namespace {

// The managed state, the program's locks and the dispatcher that serves them; kept alive by the
// command handler and by every asynchronous job the dispatcher has started.
struct Served {
  explicit Served(config::ConfigStore loaded) : store(std::move(loaded)) {}
  SharedStore store;
  Locks locks;
  std::unique_ptr<const Dispatcher> dispatcher;
};

Result<CommandHandler> set_up(const Environment& env, FrameworkServices& services) {
  ODK_ASSIGN_OR_RETURN(config::ConfigStore loaded, setup(env, std::cerr));
  auto served = std::make_shared<Served>(std::move(loaded));
  CommandContext context;
  context.store = &served->store;
  context.events = &services;
  context.locks = &served->locks;
  served->dispatcher = std::make_unique<const Dispatcher>(build_command_table(), context, services);
  // setup() has located the folders already; without an application folder the opener still opens
  // the home folder and the configured ones.
  const Result<Locations> where = locate(env);
  const std::filesystem::path app_folder =
      where.ok() ? (*where).app_folder : std::filesystem::path();
  services.set_open_folders(
      [served, app_folder] { return opener_folders(app_folder, *served->store.lock()); });
  return CommandHandler([served](std::string_view name, std::string body, const ReplyFn& reply) {
    served->dispatcher->dispatch(name, std::move(body), reply);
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
  const Environment env = Environment::from_process();
  migrate_legacy_folders(env, std::cerr);
  return framework(options, [env](FrameworkServices& services) { return set_up(env, services); });
}

}  // namespace odk::app
