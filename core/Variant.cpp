/*
 * Does the parsing, formatting and byte packing behind the text and byte forms of a held value,
 * apart from the templates that choose among these functions by type. Text passes through
 * parseInteger or strtod_l, is checked against the range of the target type, and only then comes
 * back as a value. Failures leave as exceptions, before the caller assigns anything. The Variant
 * methods at the end forward to the held object and do nothing, or return an empty result, when
 * there is none.
 */
#include "core/Variant.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace velk::variant_forms
{
namespace
{
// A fixed set of characters, so the result does not depend on the locale, and negative char values
// are harmless, which std::isspace does not promise.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Sign and magnitude of the leading base-10 integer of `text`.
struct ParsedInteger
{
    bool negative = false;
    unsigned long long magnitude = 0;
    // Once set it stays set, and magnitude then means nothing; both callers test this flag first.
    bool overflow = false;
};

// Stops at the first character that is not a digit and ignores the rest, so "12abc" gives 12. A
// lone sign has no digit and throws.
ParsedInteger parseInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    ParsedInteger result;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        result.negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    constexpr unsigned long long limit = std::numeric_limits<unsigned long long>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With
        // magnitude 1844674407370955161 the digit 5 still fits and gives exactly the limit, while
        // the digit 6 sets overflow.
        if (result.magnitude > (limit - digit) / 10)
            result.overflow = true;
        else
            result.magnitude = result.magnitude * 10 + digit;
    }
    if (i == firstDigit)
        throw std::invalid_argument("Variant::fromString: no number in text");
    return result;
}

[[noreturn]] void throwOutOfRange()
{
    throw std::out_of_range("Variant::fromString: number out of range");
}

// Created once, on first use, and kept until the process ends. Parsing with it makes "." the
// decimal point whatever locale the program has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}
} // namespace

// Reached from both getReference templates, and so from get, when held() finds no value of exactly
// the requested type.
void throwInvalidType()
{
    throw std::runtime_error(invalidTypeMessage);
}

long long parseSigned(const std::string& text, long long lowest, long long highest)
{
    const ParsedInteger parsed = parseInteger(text);
    if (parsed.overflow)
        throwOutOfRange();
    // Compare magnitudes so that the most negative value needs no negation overflow.
    if (parsed.negative)
    {
        // Negating in unsigned arithmetic is defined even for the lowest value: -2147483648
        // becomes the magnitude 2147483648, which has no positive 32-bit signed counterpart.
        const unsigned long long lowestMagnitude = lowest < 0 ? 0ull - static_cast<unsigned long long>(lowest) : 0ull;
        if (lowest >= 0 && parsed.magnitude != 0)
            throwOutOfRange();
        if (parsed.magnitude > lowestMagnitude)
            throwOutOfRange();
        // The subtraction wraps to the bit pattern of the negative number, so a magnitude of
        // 2147483648 comes back as -2147483648.
        return parsed.magnitude == 0 ? 0 : static_cast<long long>(0ull - parsed.magnitude);
    }
    if (highest < 0 || parsed.magnitude > static_cast<unsigned long long>(highest))
        throwOutOfRange();
    return static_cast<long long>(parsed.magnitude);
}

unsigned long long parseUnsigned(const std::string& text, unsigned long long highest)
{
    const ParsedInteger parsed = parseInteger(text);
    // "-0" is accepted as 0, but "-1" throws instead of wrapping to a huge number as strtoul
    // would.
    if (parsed.overflow || parsed.magnitude > highest || (parsed.negative && parsed.magnitude != 0))
        throwOutOfRange();
    return parsed.magnitude;
}

double parseDouble(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod_l sets errno on a range error but does not clear it on success, so an old ERANGE
    // would otherwise be taken for a new one.
    errno = 0;
    const double value = strtod_l(begin, &end, cLocale());
    const int error = errno;
    if (end == begin)
        throw std::invalid_argument("Variant::fromString: no number in text");
    // ERANGE can also report underflow; that result is tiny or zero and is kept. The text "inf"
    // yields infinity without ERANGE and passes too.
    if (error == ERANGE && std::isinf(value))
        throwOutOfRange();
    return value;
}

// Infinities and NaN skip the range test and convert as they are; only finite values can throw.
float narrowToFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    {
        // Values within half a unit of the largest float still round to it.
        const double largest = static_cast<double>(std::numeric_limits<float>::max());
        // Floats just below 2^128 lie 2^104 apart, so half a step is 2^103. The exact midpoint
        // must be refused, hence >=, because rounding to even would carry it up to infinity.
        const double halfUlp = std::ldexp(1.0, 127 - 24);
        if (std::fabs(value) >= largest + halfUlp)
            throwOutOfRange();
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

std::string formatFixed(double value)
{
    char small[64];
    // snprintf returns the full length needed even when the text is cut off. The largest double
    // takes 316 characters, so the small buffer is not enough for every value.
    const int length = std::snprintf(small, sizeof(small), "%f", value);
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) < sizeof(small))
        return std::string(small, static_cast<std::size_t>(length));
    // The extra character is room for the terminating NUL, which the resize below removes again.
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(large.data(), large.size(), "%f", value);
    large.resize(static_cast<std::size_t>(length));
    return large;
}

// 0x01020304 with width 4 gives 04 03 02 01 on any host, since shifts are used and not the memory
// layout. Width must be at most 8, as a shift by 64 or more is undefined.
std::vector<uint8_t> toLittleEndian(uint64_t bits, std::size_t width)
{
    std::vector<uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

// Short input changes just the low bytes: 0x11223344 with width 4 and bytes aa bb becomes
// 0x1122bbaa. Surplus bytes are ignored, and no bytes leave the value as it was.
uint64_t overlayLittleEndian(uint64_t bits, std::size_t width, const std::vector<uint8_t>& bytes)
{
    const std::size_t count = std::min({width, bytes.size(), sizeof(uint64_t)});
    for (std::size_t i = 0; i < count; ++i)
    {
        const unsigned shift = static_cast<unsigned>(8 * i);
        bits = (bits & ~(uint64_t{0xff} << shift)) | (uint64_t{bytes[i]} << shift);
    }
    return bits;
}
} // namespace velk::variant_forms

std::string Variant::toString() const
{
    return m_impl ? m_impl->toString() : std::string();
}

void Variant::fromString(const std::string& text)
{
    // The held object parses the text by its own type, so this call never changes which type is
    // held.
    if (m_impl)
        m_impl->fromString(text);
}

std::vector<uint8_t> Variant::toBinary() const
{
    return m_impl ? m_impl->toBinary() : std::vector<uint8_t>();
}

void Variant::fromBinary(const std::vector<uint8_t>& bytes)
{
    if (m_impl)
        m_impl->fromBinary(bytes);
}
