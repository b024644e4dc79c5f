#pragma once

// Counts the mutexes a thread locks and the waits it enters while counting
// is on, by standing in for the C library's pthread_mutex_lock,
// pthread_cond_wait, pthread_cond_timedwait and sem_wait (the executable's
// definitions take precedence over the library's, for calls from the
// libraries too). Include it in one source file of a test executable only.
// The hooks allocate nothing: locks of other mutexes than the allowed ones
// are kept in a fixed array.

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <vector>

namespace locktest
{
struct State
{
    bool counting = false;
    std::array<const void*, 8> allowed{};
    size_t numAllowed = 0;
    long long allowedLocks = 0;
    long long otherLocks = 0;
    long long waits = 0;
};

inline thread_local State state;

// Starts counting on this thread with these mutexes allowed.
inline void start(const std::vector<const void*>& allowed)
{
    state = State();
    for (const void* a : allowed)
        if (state.numAllowed < state.allowed.size())
            state.allowed[state.numAllowed++] = a;
    state.counting = true;
}

inline State stop()
{
    state.counting = false;
    return state;
}

inline void countLock(const void* mutex)
{
    if (!state.counting)
        return;
    for (size_t i = 0; i < state.numAllowed; ++i)
        if (state.allowed[i] == mutex)
        {
            ++state.allowedLocks;
            return;
        }
    ++state.otherLocks;
}

template <typename Fn>
Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace locktest

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // The loader's own locking does not come through here, so looking the
    // library's function up cannot recurse.
    using Fn = int (*)(pthread_mutex_t*);
    static const Fn real = locktest::next<Fn>("pthread_mutex_lock");
    locktest::countLock(mutex);
    return real(mutex);
}

extern "C" int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex)
{
    using Fn = int (*)(pthread_cond_t*, pthread_mutex_t*);
    static const Fn real = locktest::next<Fn>("pthread_cond_wait");
    if (locktest::state.counting)
        ++locktest::state.waits;
    return real(cond, mutex);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until)
{
    using Fn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const Fn real = locktest::next<Fn>("pthread_cond_timedwait");
    if (locktest::state.counting)
        ++locktest::state.waits;
    return real(cond, mutex, until);
}

extern "C" int sem_wait(sem_t* semaphore)
{
    using Fn = int (*)(sem_t*);
    static const Fn real = locktest::next<Fn>("sem_wait");
    if (locktest::state.counting)
        ++locktest::state.waits;
    return real(semaphore);
}
