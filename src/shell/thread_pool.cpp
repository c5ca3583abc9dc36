// Worker threads for asynchronous commands.
#include "shell/thread_pool.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace odk::shell {

ThreadPool::ThreadPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  UniqueLock lock(mutex_);
  if (closed_) {
    lock.unlock();
    job = nullptr;  // its captures (a reply function, say) go away here, not under the lock
    return;
  }
  jobs_.push_back(std::move(job));
  // Blocking jobs (a mail fetch, a download) must not wait behind each other while threads remain.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void ThreadPool::close() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    // The first jobs in the queue have a thread of their own already (one started for them, or an
    // idle one woken) that has not taken them yet: they have started as far as their submitters
    // can tell, and run. Only the jobs waiting for a running one to end are dropped.
    const std::size_t free = threads_.size() - running_;
    const auto kept = static_cast<std::ptrdiff_t>(std::min(free, jobs_.size()));
    dropped.assign(std::make_move_iterator(jobs_.begin() + kept),
                   std::make_move_iterator(jobs_.end()));
    jobs_.erase(jobs_.begin() + kept, jobs_.end());
  }
  dropped.clear();
}

bool ThreadPool::busy() {
  MutexLock lock(mutex_);
  return running_ > 0 || !jobs_.empty();
}

void ThreadPool::work() {
  UniqueLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (!stopping_ && jobs_.empty()) lock.wait(wake_);
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // the captures go before the job counts as ended
    lock.lock();
    --running_;
  }
}

}  // namespace odk::shell
