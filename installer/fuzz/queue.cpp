// Reads outside bytes as downloads.json: the sets either parse or are
// refused; what parses writes again to a text that reads back to the same
// sets, and no file path points outside the download folder.

#include "installer/backend/downloader/QueueFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string folder = "/cfg/downloads";
    std::string error;
    const auto sets = parseQueue(text, folder, error);
    if (!sets)
        return 0;
    const auto written = serialiseQueue(*sets);
    const auto again = parseQueue(written, folder, error);
    if (!again || serialiseQueue(*again) != written)
        std::abort();
    for (const auto* set : {&sets->active, &sets->queued, &sets->complete})
        for (const auto& [id, record] : *set)
        {
            if (id.empty() || id != record.installerId)
                std::abort();
            const auto& path = record.filePath;
            if (!path.empty() && (path.rfind(folder + "/", 0) != 0 || path.find("/../") != std::string::npos
                                  || path.find("/./") != std::string::npos))
                std::abort();
        }
    return 0;
}
