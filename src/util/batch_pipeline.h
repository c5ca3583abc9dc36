// An ordered parallel map over batches: the caller hands batches in as it makes them, helper
// threads map them meanwhile, and the caller takes the results back in the order it handed the
// batches in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace odk {

// The processors this process may run on, less `keep` for the caller's own work, and at most
// `most`; never below 0.
unsigned spare_processors(unsigned keep, unsigned most);

// One batch's work as the queue holds it, whatever the batch's types.
class BatchJob {
 public:
  virtual ~BatchJob() = default;
  // Called once, on a helper thread or on the caller's thread inside BatchQueue::take().
  virtual void run() = 0;
};

// The jobs of a BatchPipeline in the order handed in, and the helper threads that run them.
// hand_in() and take() belong to one thread, the owner; the helpers only run jobs.
class BatchQueue {
 public:
  // Starts `helpers` threads; with none, take() runs every job on the owner's thread.
  explicit BatchQueue(unsigned helpers);
  // Stops the helpers once each has finished the job it holds; jobs not yet started are dropped
  // unrun.
  ~BatchQueue();
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  bool helped() const { return !helpers_.empty(); }

  void hand_in(std::unique_ptr<BatchJob> job) ODK_EXCLUDES(mutex_);

  // The oldest job not yet taken, once it has run. With `wait` false, none unless it already
  // has; with `wait` true the owner runs the jobs no helper has started meanwhile, and waits for
  // those the helpers hold. None when every job handed in has been taken.
  std::unique_ptr<BatchJob> take(bool wait) ODK_EXCLUDES(mutex_);

 private:
  struct Slot {
    std::unique_ptr<BatchJob> job;
    bool done = false;
  };

  // Runs the oldest job nobody has started; false when there is none.
  bool run_next() ODK_EXCLUDES(mutex_);
  void help() ODK_EXCLUDES(mutex_);

  Mutex mutex_;
  std::condition_variable work_or_stop_;  // a job was handed in, or the queue is stopping
  std::condition_variable job_done_;
  // From the oldest job not taken; a slot stays where it is until taken, so that the thread
  // running its job may hold on to it.
  std::deque<Slot> slots_ ODK_GUARDED_BY(mutex_);
  size_t started_ ODK_GUARDED_BY(mutex_) = 0;  // of slots_, those begun, all at the front
  bool stopping_ ODK_GUARDED_BY(mutex_) = false;
  std::vector<std::jthread> helpers_;  // last: they stop and join before the rest goes
};

// Maps each batch of type In to a result of type Out with `map`, on the helper threads, while the
// owner goes on; the owner takes the results back in the order it handed the batches in. `map`
// runs on several threads at once, each call on its own batch. An exception out of `map` comes
// out of take() for that batch.
template <typename In, typename Out>
class BatchPipeline {
 public:
  using Map = std::function<Out(In)>;

  BatchPipeline(unsigned helpers, Map map) : map_(std::move(map)), queue_(helpers) {}

  // False when the owner maps every batch itself, inside take().
  bool helped() const { return queue_.helped(); }

  void hand_in(In batch) { queue_.hand_in(std::make_unique<Job>(map_, std::move(batch))); }

  // The result of the oldest batch not yet taken, as BatchQueue::take() gives its job.
  std::optional<Out> take(bool wait) {
    std::unique_ptr<BatchJob> job = queue_.take(wait);
    if (!job) return std::nullopt;
    return static_cast<Job&>(*job).result();
  }

 private:
  class Job : public BatchJob {
   public:
    Job(const Map& map, In batch) : map_(map), batch_(std::move(batch)) {}
    void run() override {
      try {
        result_.emplace(map_(std::move(*batch_)));
      } catch (...) {
        error_ = std::current_exception();
      }
      batch_.reset();
    }
    Out result() {
      if (error_) std::rethrow_exception(error_);
      return std::move(*result_);
    }

   private:
    const Map& map_;
    std::optional<In> batch_;
    std::optional<Out> result_;
    std::exception_ptr error_;
  };

  Map map_;  // before queue_: the helpers call it until the queue has stopped them
  BatchQueue queue_;
};

}  // namespace odk
