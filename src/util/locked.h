// A value that is only reached while its mutex is held: the shape of the program's shared state.
#pragma once

#include <mutex>
#include <utility>

#include "util/mutex.h"

namespace odk {

// Owns a T and the one mutex that guards it. Callers reach the value only through lock(), whose
// guard holds the mutex until it goes out of scope. There is no poisoning: a holder that fails
// (error or exception) releases the mutex on unwinding and later callers find the data as it was
// left. A reference `Locked<T>&` may name an incomplete T; only the owner needs the full type.
template <typename T>
class Locked {
 public:
  template <typename... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  // Blocks until the mutex is free. Never call it while holding another Locked's guard.
  // The analysis cannot follow a lock handed out inside a returned guard; the guard is the only
  // way to the value, which it reaches only while it holds the mutex.
  Guard lock() ODK_NO_THREAD_SAFETY_ANALYSIS { return Guard(mutex_.mutex_, value_); }

 private:
  Mutex mutex_;
  T value_ ODK_GUARDED_BY(mutex_);
};

}  // namespace odk
