#pragma once

// Function attributes that build a kernel once per instruction set level and
// pick the best one at load time (GCC on x86-64; plain elsewhere).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELK_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
// Also a build for AVX-512 processors.
#define VELK_MULTIVERSION_V4 __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VELK_MULTIVERSION
#define VELK_MULTIVERSION_V4
#endif
