// Crash tests with a real kill: a writer runs in a child process that is killed with SIGKILL at a
// chosen moment, so the files on disk are left as a crash then would leave them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace odk::testing {

enum class ChildEnd { kKilled, kFinished };

namespace kill_detail {

// Forks a child that runs `work` and leaves with _exit, running no destructors; -1 when the fork
// failed (reported as a test failure).
inline pid_t start(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) ADD_FAILURE() << "fork failed";
  if (child == 0) {
    work();
    ::_exit(0);
  }
  return child;
}

// Kills the child with SIGKILL and reaps it: killed, or it had already finished its work.
inline ChildEnd stop(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? ChildEnd::kKilled
                                                            : ChildEnd::kFinished;
}

}  // namespace kill_detail

// Runs `work` in a forked child, waits in the parent with `wait_for_kill` (which returns when the
// child should die) and kills the child with SIGKILL. Answers whether the kill came first or the
// child had already finished its work.
inline ChildEnd run_killed(const std::function<void()>& work,
                           const std::function<void()>& wait_for_kill) {
  const pid_t child = kill_detail::start(work);
  if (child < 0) return ChildEnd::kFinished;
  wait_for_kill();
  return kill_detail::stop(child);
}

// The same, killed as soon as `moment` answers true (asked again and again while the child runs),
// or not at all when the child finishes first.
inline ChildEnd run_killed_when(const std::function<void()>& work,
                                const std::function<bool()>& moment) {
  const pid_t child = kill_detail::start(work);
  if (child < 0) return ChildEnd::kFinished;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return ChildEnd::kFinished;
    if (moment()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return kill_detail::stop(child);
}

// The same, killed once `delay` has passed since the fork.
inline ChildEnd run_killed_after(const std::function<void()>& work,
                                 std::chrono::microseconds delay) {
  return run_killed(work, [delay] { std::this_thread::sleep_for(delay); });
}

// Kill delays spread over a run that takes `whole` when nothing stops it: `count` of them, from
// just after the start to a little beyond the end, the same on every run of the test.
inline std::vector<std::chrono::microseconds> kill_delays(std::chrono::microseconds whole,
                                                          int count) {
  std::vector<std::chrono::microseconds> out;
  for (int i = 0; i < count; ++i) out.push_back(whole * (i + 1) * 12 / (count * 10));
  return out;
}

}  // namespace odk::testing
