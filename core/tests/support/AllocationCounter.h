#pragma once

// Replaces the global allocation functions so that every allocation of the
// process is counted, letting a test or benchmark show that a loop made none.
//
// Replacement allocation functions may be defined only once per program:
// include this header in exactly ONE translation unit of an executable.
//
// ThreadSanitizer brings its own allocation functions: in that build the
// counters exist but stay at 0, and VELK_COUNTS_ALLOCATIONS is not defined,
// so that tests can leave out what only the count shows.

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELK_NO_ALLOCATION_COUNTER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELK_NO_ALLOCATION_COUNTER 1
#endif

namespace
{
[[maybe_unused]] std::atomic<long long> g_allocations{0};
// The same count for the calling thread alone, for code that runs while
// other threads allocate.
[[maybe_unused]] thread_local long long t_allocations = 0;
} // namespace

#if !defined(VELK_NO_ALLOCATION_COUNTER)
#define VELK_COUNTS_ALLOCATIONS 1

namespace
{

// Kept out of line so the compiler does not pair free() with new at call sites.
__attribute__((noinline)) void release(void* p) noexcept
{
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return ::operator new(size, align);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
#endif
