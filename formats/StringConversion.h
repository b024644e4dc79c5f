#pragma once

// Conversions between UTF-8, UTF-16 and ISO-8859-1 text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk
{
class StringConversion
{
public:
    // UTF-8 to UTF-16 units (code points above 0xFFFF as surrogate pairs),
    // ending at the first zero. Invalid UTF-8 gives an empty result.
    static std::u16string convertToUTF16(const std::string& text);
    // UTF-16 units up to the first zero unit to UTF-8, joining surrogate
    // pairs. An unpaired surrogate gives an empty result.
    static std::string convertFromUTF16(const std::u16string& text);
    // ISO-8859-1 bytes up to the first zero byte (or `length`) to UTF-8.
    static std::string convertFromLatin1(const uint8_t* text, std::size_t length);
    // UTF-8 to ISO-8859-1: characters outside it become '?'. Invalid UTF-8
    // gives an empty result.
    static std::string convertToLatin1(const std::string& text);
    // True when the bytes are well-formed UTF-8 (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    static bool isValidUTF8(const std::string& text);
};
} // namespace velk
