// The command handler: takes a command name and the request body, runs the command and delivers
// exactly one reply through a callback. The window layer calls it for every request of the page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "app/reply.h"

namespace odk::app {

// Runs the jobs of asynchronous commands. Provided by the window layer (tests use their own).
class WorkerPool {
 public:
  virtual ~WorkerPool() = default;
  // Runs `job` exactly once, on a worker thread, normally after submit() has returned. Jobs may
  // block for a long time (network, large files) and may run concurrently with each other. The
  // pool must run every job it accepted, or keep the process from using what the job refers to
  // (see Dispatcher), before it is destroyed.
  virtual void submit(std::function<void()> job) = 0;
};

// Receives the one reply of a request. For a synchronous command it is called on the thread that
// called dispatch(), before dispatch() returns; for an asynchronous command it is called on a
// worker thread of the pool after dispatch() has returned, so the window layer moves the reply to
// its main thread itself. It must not throw.
using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  // `pool` and the store and event sink named by `context` are not owned: they must outlive the
  // dispatcher and every job it has submitted. The table is kept alive by every job that uses it,
  // so destroying the dispatcher while jobs still run is safe for the table itself.
  Dispatcher(CommandTable table, CommandContext context, WorkerPool& pool);

  // Serves one request. `name` is compared byte for byte with the table; an unknown name answers
  // the failure "Command <name> not found" and runs nothing. `body` is the request body: a JSON
  // object of arguments (an empty body counts as `{}`).
  //
  // Synchronous commands read their arguments and run their worker right here, on the calling
  // thread (the main thread: they block the window while they work). Asynchronous commands are
  // moved whole into one pool job, which reads the arguments, runs the worker and replies; their
  // argument failures therefore also arrive from the worker thread, worded the same way.
  //
  // A worker that throws is answered with an Invalid error describing the failure; no exception
  // leaves dispatch() or a pool job. dispatch() itself never takes the store lock.
  void dispatch(std::string_view name, std::string body, const ReplyFn& reply) const;

  const CommandTable& table() const { return state_->table; }

 private:
  struct State {
    CommandTable table;
    CommandContext context;
  };
  std::shared_ptr<const State> state_;
  WorkerPool& pool_;
};

}  // namespace odk::app
