#pragma once

// For the fuzz targets of both ends of the transfer pipe: the payloads that
// a frame reader delivers when the bytes come in pieces of the given size.
// Aborts on a payload that no frame may carry.

#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace velk::transfer
{
inline std::vector<std::string> splitFrames(const uint8_t* data, size_t size, size_t piece)
{
    FrameReader reader;
    std::vector<std::string> payloads;
    for (size_t i = 0; i < size; i += piece)
        reader.feed(data + i, std::min(piece, size - i), [&](const uint8_t* p, size_t n) {
            if (n == 0 || n > maxPayloadBytes)
                std::abort();
            payloads.emplace_back(reinterpret_cast<const char*>(p), n);
        });
    return payloads;
}
} // namespace velk::transfer
