#include "shell/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace odk::shell {
namespace {

TEST(ThreadPool, RunsBlockingJobsSideBySideUpToItsThreads) {
  // Every job waits until all of them have started: this finishes only if they run at once.
  constexpr int kJobs = 6;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> finished = 0;
  {
    ThreadPool pool(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return started == kJobs; });
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, kJobs);
}

TEST(ThreadPool, QueuesJobsBeyondItsThreadsAndRunsThemAll) {
  std::atomic<int> done = 0;
  {
    ThreadPool pool(2);
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace odk::shell
