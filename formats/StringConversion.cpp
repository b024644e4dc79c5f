/*
 * Converts text between UTF-8, UTF-16 and ISO-8859-1 one code point at a time. UTF-8 input goes
 * through decodeUtf8 and UTF-8 output through appendUtf8, so the checks for malformed bytes sit in
 * one place. Malformed input discards what was converted so far and gives an empty string, the
 * same result as empty input; isValidUTF8 tells the two apart for UTF-8 text.
 */
#include "formats/StringConversion.h"

namespace velk
{
namespace
{
// Decodes one code point at text[i]; advances i. -1 for malformed input.
long decodeUtf8(const std::string& text, std::size_t& i)
{
    // Without the cast, a signed char holding 0xC3 would be negative and pass for ASCII.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
    {
        ++i;
        return lead;
    }
    int extra = 0;
    long code = 0;
    // The smallest code point that needs this sequence length. The bytes C0 80 decode to 0, below
    // 0x80, and are refused as overlong.
    long minimum = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        extra = 1;
        code = lead & 0x1F;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        extra = 2;
        code = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        extra = 3;
        code = lead & 0x07;
        minimum = 0x10000;
    }
    else
        return -1;
    // The last continuation byte must lie inside the text. On a failure i stays where it was, so a
    // caller that loops has to stop at -1.
    if (i + static_cast<std::size_t>(extra) >= text.size())
        return -1;
    for (int k = 1; k <= extra; ++k)
    {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80)
            return -1;
        // Six payload bits per byte: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    i += static_cast<std::size_t>(extra) + 1;
    return code;
}

void appendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80)
        out += static_cast<char>(code);
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
} // namespace

std::u16string StringConversion::convertToUTF16(const std::string& text)
{
    std::u16string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const long code = decodeUtf8(text, i);
        if (code < 0)
            return {};
        if (code == 0)
            break;
        if (code >= 0x10000)
        {
            // U+1F600 leaves v = 0xF600: the upper bits 0x3D give 0xD83D, the lower ten 0x200 give
            // 0xDE00.
            const long v = code - 0x10000;
            result += static_cast<char16_t>(0xD800 + (v >> 10));
            result += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        else
            result += static_cast<char16_t>(code);
    }
    return result;
}

std::string StringConversion::convertFromUTF16(const std::u16string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char16_t unit = text[i];
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            const unsigned long code = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10)
                                       + (static_cast<unsigned long>(text[i + 1]) - 0xDC00);
            appendUtf8(result, code);
            // The low surrogate is used up here, on top of the loop's own step.
            ++i;
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            return {};
        else
            appendUtf8(result, unit);
    }
    return result;
}

std::string StringConversion::convertFromLatin1(const uint8_t* text, std::size_t length)
{
    std::string result;
    if (text == nullptr)
        return result;
    result.reserve(length);
    for (std::size_t i = 0; i < length && text[i] != 0; ++i)
        appendUtf8(result, text[i]);
    return result;
}

// Unlike the other conversions, a zero does not end the text; it is copied like any character up
// to 0xFF.
std::string StringConversion::convertToLatin1(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const long code = decodeUtf8(text, i);
        if (code < 0)
            return {};
        result += code <= 0xFF ? static_cast<char>(code) : '?';
    }
    return result;
}

bool StringConversion::isValidUTF8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
        if (decodeUtf8(text, i) < 0)
            return false;
    return true;
}
} // namespace velk
