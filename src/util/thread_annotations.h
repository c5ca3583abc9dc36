// Lock annotations for clang's thread-safety analysis (-Wthread-safety): which mutex guards a
// member, which locks a function needs, takes or gives back. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define ODK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ODK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex" in the analysis' messages).
#define ODK_CAPABILITY(name) ODK_THREAD_ANNOTATION(capability(name))
// An RAII type that holds a lock from its construction to its destruction.
#define ODK_SCOPED_CAPABILITY ODK_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only while the lock is held.
#define ODK_GUARDED_BY(lock) ODK_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose target is reached only while the lock is held.
#define ODK_PT_GUARDED_BY(lock) ODK_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds these locks when it calls.
#define ODK_REQUIRES(...) ODK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes these locks and returns holding them.
#define ODK_ACQUIRE(...) ODK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function tries to take these locks and holds them when it answers `result`.
#define ODK_TRY_ACQUIRE(...) ODK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function gives back these locks, which the caller held.
#define ODK_RELEASE(...) ODK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must not hold these locks (the function takes them itself).
#define ODK_EXCLUDES(...) ODK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Locks taken in this order: this one only after (or before) the ones named.
#define ODK_ACQUIRED_AFTER(...) ODK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ODK_ACQUIRED_BEFORE(...) ODK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The function returns a reference to this lock.
#define ODK_RETURN_CAPABILITY(lock) ODK_THREAD_ANNOTATION(lock_returned(lock))
// The analysis does not look into this function (say why where it is used).
#define ODK_NO_THREAD_SAFETY_ANALYSIS ODK_THREAD_ANNOTATION(no_thread_safety_analysis)
