#pragma once

// Reads a fuzz input front to back: bytes, little-endian words and floats,
// zeros once it is used up.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velk::fuzzing
{
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= uint32_t(byte()) << (8 * i);
        return w;
    }
    float number()
    {
        const uint32_t bits = word();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
};
} // namespace velk::fuzzing
