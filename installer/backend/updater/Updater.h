#pragma once

// The manager's self-update: the version list, the new executable fetched,
// its digest and signature checked in memory, then swapped in so that the
// executable's path always names a whole program.

#include "installer/backend/rt/Events.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::installer
{
struct ExecutableEntry
{
    std::string os, url, sha256;
};

struct ProductVersion
{
    std::string version;
    std::vector<ExecutableEntry> binaries;
};

// The system this build's executable entries are for.
inline constexpr const char* executableOs = "linux";
// The largest new executable taken.
inline constexpr size_t maxExecutableBytes = size_t(512) << 20;

// The version list (oldest first), members of the wrong type absent and
// "Binaries" matched in any letter case; nothing with the reason for a text
// that is not a list.
std::optional<std::vector<ProductVersion>> parseVersionList(std::string_view text, std::string& error);

// The 32-byte digest of 64 hexadecimal digits; nothing for any other text.
std::optional<std::string> digestFromHex(std::string_view hex);
std::string sha256Of(std::string_view bytes);

// The swap's file operations, which tests replace to fail or stop a step.
struct SwapSteps
{
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename;
    // Called before each numbered step (1 write the new file, 2 keep the old
    // one as a link, 3 rename the new one over, 4 remove the old one).
    std::function<void(int step)> before;
    SwapSteps();
};

// Replaces the executable at the path with the bytes: ".<name>.new" written
// 0755 and synced beside it, ".<name>.old" a hard link to the old file, then
// one rename over it. "" on success; else "apply_error" or, when the old
// file could not be put back, "rollback_error", with the reason in `detail`.
std::string replaceExecutable(const std::string& executable, std::string_view bytes, const SwapSteps& steps,
                              std::string& detail);

class Updater
{
public:
    Updater(std::string jsonUrl, std::shared_ptr<Events> events);

    bool updateAvailable(const std::string& runningVersion);
    // "" on success, else the error the page shows ("apply_error",
    // "rollback_error" or why the list or the executable could not be had).
    std::string update();
    // Starts the executable that `update` replaced in place of this process,
    // with the arguments less "-updateRunning" and the environment. Returns
    // only by ending the program (status 0) when that fails.
    [[noreturn]] void restart();

    // Removes leftovers "*<name>*.old" beside the executable.
    static void cleanup(const std::string& executable);

    std::string executable; // the running one, links resolved
    std::vector<std::string> arguments; // the program's own, name first
    SwapSteps steps;

private:
    std::optional<std::vector<ProductVersion>> fetchVersions(std::string& error);

    const std::string jsonUrl;
    std::shared_ptr<Events> events;
    std::string actualBinary;
};

// The path of the running executable, links resolved; its arguments.
std::string runningExecutable();
std::vector<std::string> runningArguments();
} // namespace velk::installer
