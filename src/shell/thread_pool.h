// The framework's pool of blocking worker threads on which asynchronous commands run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace odk::shell {

// Runs submitted jobs on up to `max_threads` threads, started as jobs arrive; jobs beyond that wait
// their turn in submission order. submit() may be called from any thread. A job that throws is
// the submitter's fault: wrap work so that it never throws (the dispatcher does). The destructor
// waits for the running and queued jobs to finish.
//
// At shutdown, close() stops the pool taking work: jobs submitted afterwards and jobs still
// queued are dropped unrun (destroyed on the calling thread, outside the pool's lock), while the
// running ones go on; busy() tells when the last of them has ended.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);
  // Any thread.
  void close();
  bool busy();

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace odk::shell
