#pragma once

// Function attributes that build a kernel once per instruction set level and
// pick the best one at load time (GCC on x86-64; plain elsewhere).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELK_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
// Also a build for AVX-512 processors.
#define VELK_MULTIVERSION_V4 __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
// A function built for AVX-512 processors only, for callers that choose it
// themselves with velk::vec::processorHasV4().
#define VELK_HAVE_V4_TARGET 1
#define VELK_TARGET_V4 __attribute__((target("arch=x86-64-v4")))
namespace velk::vec
{
// The same test the clones above are chosen by (libgcc also checks that
// the system saves the wide registers).
inline bool processorHasV4()
{
    return __builtin_cpu_supports("x86-64-v4");
}
} // namespace velk::vec
#else
#define VELK_MULTIVERSION
#define VELK_MULTIVERSION_V4
#define VELK_HAVE_V4_TARGET 0
#endif
