// Reads outside bytes as a call from the page and as the arguments of a
// later launch: a call decodes or is refused with a reply that names why,
// and option parsing ends with a result.

#include "installer/backend/Backend.h"
#include "installer/backend/Bridge.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BridgeReply failure;
    const auto call = decodeCall(text, failure);
    if (!call && failure.error.empty())
        std::abort();
    if (!call)
        (void)encodeReply(failure);
    // The same bytes, split at NUL bytes, as the arguments of a launch.
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start <= text.size() && arguments.size() < 64)
    {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    (void)parseLaunchOptions(arguments);
    return 0;
}
