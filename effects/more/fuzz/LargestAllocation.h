#pragma once

// The fuzz targets' checks: an abort on a broken property, and the largest
// single allocation made between start and stop, seen through the
// sanitizers' allocation hook (without a sanitizer runtime nothing is seen,
// so the bound goes unchecked).

#include <cstddef>
#include <cstdlib>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace velk::fuzzcheck
{
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

class LargestAllocation
{
public:
    static void start()
    {
        (void)hooked;
        largest = 0;
        counting = true;
    }
    static size_t stop()
    {
        counting = false;
        return largest;
    }

private:
    static void onAllocation(const volatile void*, size_t size)
    {
        if (counting && size > largest)
            largest = size;
    }
    static void onFree(const volatile void*) {}

    static inline bool counting = false;
    static inline size_t largest = 0;
    static inline const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
};
} // namespace velk::fuzzcheck
