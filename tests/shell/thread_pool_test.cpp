#include "shell/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

TEST(ThreadPool, AfterCloseRunsOnlyWhatHadStartedAndDropsTheRest) {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool release = false;
  std::atomic<int> ran = 0;
  // A dropped job's captures go away unrun: this one counts its own destruction.
  struct Witness {
    explicit Witness(std::atomic<int>* d) : destroyed(d) {}
    ~Witness() { ++*destroyed; }
    std::atomic<int>* destroyed;
  };
  std::atomic<int> destroyed = 0;
  ThreadPool pool(1);
  pool.submit([&] {
    std::unique_lock lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    ++ran;
  });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started; });
  }
  auto queued = std::make_shared<Witness>(&destroyed);
  pool.submit([&, queued] { ++ran; });
  queued.reset();
  EXPECT_TRUE(pool.busy());

  pool.close();
  EXPECT_EQ(destroyed, 1) << "the queued job is dropped at once";
  auto late = std::make_shared<Witness>(&destroyed);
  pool.submit([&, late] { ++ran; });
  late.reset();
  EXPECT_EQ(destroyed, 2) << "a job submitted after close is dropped";
  EXPECT_TRUE(pool.busy()) << "the running job goes on";

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  while (pool.busy()) std::this_thread::yield();
  EXPECT_EQ(ran, 1);
}

TEST(ThreadPool, AJobGivenToAFreeThreadRunsThoughThePoolClosesBeforeTheThreadTakesIt) {
  // A job a free thread is about to take has started as far as its submitter can tell (the window
  // closed right after a command was accepted): close() must not drop it. A fresh pool starts a
  // thread for the job; a pool whose thread waits idle wakes it.
  for (const bool warm : {false, true}) {
    for (int round = 0; round < 200; ++round) {
      std::atomic<int> ran = 0;
      ThreadPool pool(2);
      if (warm) {
        pool.submit([] {});
        while (pool.busy()) std::this_thread::yield();
      }
      pool.submit([&] { ++ran; });
      pool.close();
      while (pool.busy()) std::this_thread::yield();
      ASSERT_EQ(ran, 1) << (warm ? "idle thread" : "new thread") << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace odk::shell
