// The framework's pool of blocking worker threads on which asynchronous commands run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace odk::shell {

// Runs submitted jobs on up to `max_threads` threads, started as jobs arrive; jobs beyond that wait
// their turn in submission order. submit() may be called from any thread. A job that throws is
// the submitter's fault: wrap work so that it never throws (the dispatcher does). The destructor
// waits for the running and queued jobs to finish.
//
// At shutdown, close() stops the pool taking work: jobs submitted afterwards and jobs queued
// behind running ones are dropped unrun (destroyed on the calling thread, outside the pool's
// lock), while the running ones go on, and so do those a free thread was about to take; busy()
// tells when the last of them has ended.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job) ODK_EXCLUDES(mutex_);
  // Any thread.
  void close() ODK_EXCLUDES(mutex_);
  bool busy() ODK_EXCLUDES(mutex_);

 private:
  void work() ODK_EXCLUDES(mutex_);

  const std::size_t max_threads_;
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_ ODK_GUARDED_BY(mutex_);
  // Started under the lock; joined by the destructor once no submit() can run.
  std::vector<std::thread> threads_ ODK_GUARDED_BY(mutex_);
  std::size_t idle_ ODK_GUARDED_BY(mutex_) = 0;
  std::size_t running_ ODK_GUARDED_BY(mutex_) = 0;
  bool stopping_ ODK_GUARDED_BY(mutex_) = false;
  bool closed_ ODK_GUARDED_BY(mutex_) = false;
};

}  // namespace odk::shell
