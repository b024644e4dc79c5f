// Reads outside bytes as a response head: a head is read or refused; the
// numbers of a read one are possible (no negative length, a range inside
// its total).

#include "installer/backend/downloader/Downloader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto head = parseResponseHead(text, error);
    if (!head)
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (head->status < 100 || head->status > 599 || head->contentLength.value_or(0) < 0)
        std::abort();
    if (head->rangeFirst.has_value() != head->rangeLast.has_value())
        std::abort();
    if (head->rangeFirst && *head->rangeFirst > *head->rangeLast)
        std::abort();
    if (head->rangeLast && head->rangeTotal && *head->rangeLast >= *head->rangeTotal)
        std::abort();
    return 0;
}
