// Serving requests: lookup, the synchronous path on the caller's thread, the asynchronous path
// through the worker pool, and the last line of defence against exceptions.
#include "app/dispatcher.h"

#include <exception>

namespace odk::app {

namespace {

// Reading the body happens inside the try, so an exception from parsing the arguments or from the
// worker becomes one Invalid failure reply naming the command, and nothing propagates to the
// window layer or a pool thread.
Reply run_guarded(const Command& command, const CommandContext& context, std::string_view body) {
  try {
    return command.run(context, Args::from_body(body));
  } catch (const std::exception& e) {
    return Reply::failure(
        AppError::invalid("command " + command.name + " stopped unexpectedly: " + e.what()));
  } catch (...) {
    return Reply::failure(AppError::invalid("command " + command.name + " stopped unexpectedly"));
  }
}

}  // namespace

// State is shared and const, so every asynchronous job can hold its own reference and the table
// and context stay alive after the dispatcher is gone.
Dispatcher::Dispatcher(CommandTable table, CommandContext context, WorkerPool& pool)
    : state_(std::make_shared<const State>(State{std::move(table), context})), pool_(pool) {}

void Dispatcher::dispatch(std::string_view name, std::string body, const ReplyFn& reply) const {
  const Command* command = state_->table.find(name);
  if (command == nullptr) {
    reply(Reply::failure(AppError::invalid("Command " + std::string(name) + " not found")));
    return;
  }
  if (command->kind == Kind::kSync) {
    reply(run_guarded(*command, state_->context, body));
    return;
  }
  try {
    // The job copies the shared state, which keeps the `command` pointer into its table valid;
    // `reply` is copied because the caller's reference may not outlive the job.
    pool_.submit([state = state_, command, body = std::move(body), reply]() {
      reply(run_guarded(*command, state->context, body));
    });
  } catch (const std::exception& e) {
    // If submit throws, the job never runs, so the reply is sent here on the calling thread to
    // keep exactly one reply per request.
    reply(Reply::failure(
        AppError::invalid("command " + command->name + " could not be started: " + e.what())));
  }
}

}  // namespace odk::app
