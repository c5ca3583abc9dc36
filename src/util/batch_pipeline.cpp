// The helper threads and the ordered queue behind BatchPipeline.
#include "util/batch_pipeline.h"

#include <sched.h>

#include <algorithm>

namespace odk {

unsigned spare_processors(unsigned keep, unsigned most) {
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A process pinned to fewer processors than the machine has runs on those only.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::min(processors > keep ? processors - keep : 0u, most);
}

BatchQueue::BatchQueue(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
}

BatchQueue::~BatchQueue() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  work_or_stop_.notify_all();
  helpers_.clear();  // joins
}

void BatchQueue::hand_in(std::unique_ptr<BatchJob> job) {
  {
    MutexLock lock(mutex_);
    slots_.push_back(Slot{std::move(job), false});
  }
  work_or_stop_.notify_one();
}

std::unique_ptr<BatchJob> BatchQueue::take(bool wait) {
  UniqueLock lock(mutex_);
  for (;;) {
    if (slots_.empty()) return nullptr;
    if (slots_.front().done) {
      std::unique_ptr<BatchJob> job = std::move(slots_.front().job);
      slots_.pop_front();
      --started_;
      return job;
    }
    if (!wait) return nullptr;
    if (started_ < slots_.size()) {
      lock.unlock();
      run_next();
      lock.lock();
      continue;
    }
    lock.wait(job_done_);
  }
}

bool BatchQueue::run_next() {
  Slot* slot = nullptr;
  {
    MutexLock lock(mutex_);
    if (started_ == slots_.size()) return false;
    slot = &slots_[started_++];
  }
  // Only this thread touches the job until it is marked done; the slot stays put until then.
  slot->job->run();
  {
    MutexLock lock(mutex_);
    slot->done = true;
  }
  job_done_.notify_all();
  return true;
}

void BatchQueue::help() {
  for (;;) {
    {
      UniqueLock lock(mutex_);
      while (!stopping_ && started_ == slots_.size()) lock.wait(work_or_stop_);
      if (stopping_) return;
    }
    run_next();
  }
}

}  // namespace odk
