#pragma once

// Outside programs that tests use as judges (sox, ffmpeg, flac, python3 ...).
// A developer without one sees the test skipped with the program's name; with
// VELK_REQUIRE_TOOLS set (the CI path sets it) a missing program fails the test,
// so a green run never hides checks that did not run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace velk::testsupport
{
inline bool toolsRequired()
{
    const char* value = std::getenv("VELK_REQUIRE_TOOLS");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

inline bool programPresent(const std::string& name)
{
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

// Whether `what` is available. When it is not and tools are required, the current
// test gets a (non-fatal) failure naming it; callers then skip or leave out the
// checks that need it, and the run is still red.
inline bool requirement(bool available, const std::string& what)
{
    if (!available)
    {
        if (toolsRequired())
            ADD_FAILURE() << "required for this test but missing: " << what;
        else
            std::printf("[  MISSING ] %s: the checks that need it are left out\n", what.c_str());
    }
    return available;
}

inline bool haveTool(const std::string& name)
{
    return requirement(programPresent(name), name);
}

inline bool haveTools(std::initializer_list<const char*> names)
{
    bool all = true;
    for (const char* name : names)
        all = haveTool(name) && all;
    return all;
}

// Python 3 with the named modules, e.g. haveTool("numpy") would not do.
inline bool havePythonModules(const std::string& modules)
{
    const bool present = programPresent("/usr/bin/python3")
                         && std::system(("/usr/bin/python3 -c 'import " + modules + "' >/dev/null 2>&1").c_str()) == 0;
    return requirement(present, "/usr/bin/python3 with " + modules);
}
} // namespace velk::testsupport

// Skips the rest of the test (fails it under VELK_REQUIRE_TOOLS) unless every
// program named is on PATH. Use at the top of a test or fixture SetUp.
#define VELK_NEED_TOOLS(...)                                                                      \
    do                                                                                            \
    {                                                                                             \
        if (!::velk::testsupport::haveTools({__VA_ARGS__}))                                       \
            GTEST_SKIP() << "an outside program this test needs is not installed";               \
    } while (false)

// The same for any other precondition (a device file, a module, a codec in sox).
#define VELK_NEED(condition, what)                                                                \
    do                                                                                            \
    {                                                                                             \
        if (!::velk::testsupport::requirement((condition), (what)))                              \
            GTEST_SKIP() << "not available here: " << (what);                                    \
    } while (false)
