// A mutex and its scoped holders that clang's thread-safety analysis can follow (the standard
// library's are not annotated). Thin wrappers over std::mutex: no extra state, no extra cost.
#pragma once

#include <condition_variable>
#include <mutex>

#include "util/thread_annotations.h"

namespace odk {

template <typename T>
class Locked;

class ODK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ODK_ACQUIRE() { mutex_.lock(); }
  void unlock() ODK_RELEASE() { mutex_.unlock(); }
  // Takes the mutex when it is free; never waits. Not for a mutex the calling thread holds.
  bool try_lock() ODK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class UniqueLock;
  template <typename T>
  friend class Locked;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction.
class ODK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ODK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ODK_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds the mutex from construction to destruction unless given up and taken again in between,
// and lets a condition variable give it up while waiting: wait() returns holding it again, so to
// the analysis it stays held.
class ODK_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ODK_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() ODK_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ODK_ACQUIRE() { lock_.lock(); }
  void unlock() ODK_RELEASE() { lock_.unlock(); }
  // Blocks until `wake` is notified (or wakes spuriously); the mutex is free meanwhile. Check
  // the awaited condition again after it returns.
  void wait(std::condition_variable& wake) { wake.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace odk
