/*
 * Walks the input once from front to back, picks a sequence length from each lead byte, and copies
 * the sequence whole only after its following bytes pass their range checks. The string overload
 * forwards to the pointer version, so both obey the same rules.
 */
#include "core/Utf8Text.h"

namespace velk::text
{
std::string wellFormedUtf8(const char* data, std::size_t size)
{
    std::string out;
    out.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    auto inRange = [&](std::size_t at, unsigned char low, unsigned char high) {
        // The bounds test comes first, so a sequence cut off at the end of the input fails instead
        // of reading past it.
        return at < size && bytes[at] >= low && bytes[at] <= high;
    };
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        if (lead == 0)
        {
            ++i;
            continue;
        }
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = inRange(i + 1, 0x80, 0xbf) ? 2 : 0;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
            const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
            length = inRange(i + 1, low, high) && inRange(i + 2, 0x80, 0xbf) ? 3 : 0;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
            length = inRange(i + 1, low, high) && inRange(i + 2, 0x80, 0xbf) && inRange(i + 3, 0x80, 0xbf) ? 4 : 0;
        }
        if (length == 0)
        {
            out += "\xef\xbf\xbd";
            // Skips one byte, not the whole attempted sequence, so the following bytes are judged
            // afresh: e2 82 41 gives two U+FFFD and then "A".
            ++i;
        }
        else
        {
            out.append(data + i, length);
            i += length;
        }
    }
    return out;
}

std::string wellFormedUtf8(const std::string& text)
{
    return wellFormedUtf8(text.data(), text.size());
}
} // namespace velk::text
