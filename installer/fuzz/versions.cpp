// Reads outside bytes as version texts and as a version list: two texts
// (split at the first line break) compare antisymmetrically and each equals
// itself; a list is read or refused with a reason.

#include "installer/backend/updater/Updater.h"
#include "installer/backend/updater/Version.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk::installer;

namespace
{
int sign(int v)
{
    return (v > 0) - (v < 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto line = text.find('\n');
    const auto a = parseVersion(text.substr(0, line));
    const auto b = parseVersion(line == std::string::npos ? std::string() : text.substr(line + 1));
    if (a && compareVersions(*a, *a) != 0)
        std::abort();
    if (a && b && sign(compareVersions(*a, *b)) != -sign(compareVersions(*b, *a)))
        std::abort();
    if (a && a->numbers.size() < 3)
        std::abort();
    std::string error;
    if (!parseVersionList(text, error) && error.empty())
        std::abort();
    return 0;
}
