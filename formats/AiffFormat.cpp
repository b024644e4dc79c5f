#include "formats/AiffFormat.h"

#include <algorithm>
#include <cmath>

namespace velk::aiff
{
bool decodeSampleRate(const uint8_t* b, double& rate) noexcept
{
    if ((b[0] & 0x80) != 0)
        return false;
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];
    // All ones: infinity or NaN. Exponent 0: zero or denormal.
    if (exponent == 0x7FFF || exponent == 0 || mantissa == 0)
        return false;
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    if (!(value >= MinimumSampleRate && value < MaximumSampleRate))
        return false;
    rate = std::floor(value);
    return true;
}

bool encodeSampleRate(double rate, uint8_t* b) noexcept
{
    if (!(rate >= MinimumSampleRate && rate < MaximumSampleRate))
        return false;
    const auto r = uint64_t(rate);
    int high = 63;
    while (((r >> high) & 1) == 0)
        --high;
    const int exponent = 16383 + high;
    const uint64_t mantissa = r << (63 - high);
    b[0] = uint8_t(exponent >> 8);
    b[1] = uint8_t(exponent);
    for (int i = 0; i < 8; ++i)
        b[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
    return true;
}

std::string makePascalString(const std::string& text)
{
    std::size_t count = std::min<std::size_t>(text.size(), 255);
    if (count < text.size())
        // Do not split a character: back off over continuation bytes and the
        // lead byte of the sequence that no longer fits.
        while (count > 0 && (uint8_t(text[count]) & 0xC0) == 0x80)
            --count;
    std::string out(1, char(uint8_t(count)));
    out.append(text, 0, count);
    if (out.size() % 2 != 0)
        out.push_back('\0');
    return out;
}
} // namespace velk::aiff
