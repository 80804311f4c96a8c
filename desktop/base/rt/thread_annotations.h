// Which lock guards which state, and which functions need, take or give up a
// lock, said in a form the compiler checks: Clang's thread-safety analysis
// (-Wthread-safety, an error in the Clang tree) reads these attributes; other
// compilers see nothing. Used with rt::Mutex (base/rt/mutex.h), the lock
// type the analysis understands.
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void bump_locked() REQUIRES(mutex_);
//   void bump() EXCLUDES(mutex_);
#pragma once

// gRPC's copy of Abseil defines a few of the same names, with the same
// meaning; whichever header comes first defines them.

#if defined(__clang__)
#define QZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QZ_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), or an object that holds one while it lives.
#define CAPABILITY(name) QZ_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QZ_THREAD_ANNOTATION(scoped_lockable)

// A member (or what a member points to) read and written only under the lock.
#ifndef GUARDED_BY
#define GUARDED_BY(lock) QZ_THREAD_ANNOTATION(guarded_by(lock))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(lock) QZ_THREAD_ANNOTATION(pt_guarded_by(lock))
#endif

// The fixed order between two locks.
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) QZ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) QZ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif

// The caller holds the lock (exclusively, or at least shared).
#define REQUIRES(...) QZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QZ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes or gives up the lock (for a lock type: itself).
#define ACQUIRE(...) QZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QZ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QZ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QZ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QZ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) QZ_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// The caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) QZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The lock is held when this returns (a check the analysis cannot see through).
#define ASSERT_CAPABILITY(lock) QZ_THREAD_ANNOTATION(assert_capability(lock))
#define ASSERT_SHARED_CAPABILITY(lock) QZ_THREAD_ANNOTATION(assert_shared_capability(lock))

// The function gives a reference to this lock.
#define RETURN_CAPABILITY(lock) QZ_THREAD_ANNOTATION(lock_returned(lock))

// The analysis skips this function; say why beside it.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QZ_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
