// Feeds outside bytes and texts to the byte and text readers of every held
// number type, string and enumeration. The first input byte picks the type and
// whether the rest is read as bytes or as text.
#include "core/Variant.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The enumerators are 1 and 2, but input can ask for other numbers, as the seed text 12abc does.
enum class Mode
{
    First = 1,
    Second = 2
};

template <typename T>
void exercise(T start, bool asText, const std::vector<uint8_t>& payload)
{
    Variant v(start);
    // The copy is made before v is changed, so the comparison at the end shows that a change
    // through one holder is seen through the other.
    Variant shared = v;
    if (asText)
    {
        const std::string text(payload.begin(), payload.end());
        // A text that is refused must leave the held value as it was, and both handlers compare
        // against this.
        const std::string before = v.toString();
        try
        {
            v.fromString(text);
        }
        catch (const std::invalid_argument&)
        {
            if (v.toString() != before)
                std::abort();
        }
        catch (const std::out_of_range&)
        {
            if (v.toString() != before)
                std::abort();
        }
    }
    else
    {
        // The payload may be shorter or longer than the type. The width check below holds either
        // way.
        v.fromBinary(payload);
    }

    // Both holders see one value, and the byte form has the value's width and reads back unchanged.
    const std::vector<uint8_t> bytes = shared.toBinary();
    if (bytes != v.toBinary())
        std::abort();
    // A string has no fixed width, so in byte mode its bytes must equal the payload exactly
    // instead.
    if constexpr (!std::is_same_v<T, std::string>)
    {
        if (bytes.size() != velk::variant_forms::byteWidth<T>())
            std::abort();
    }
    else if (!asText && bytes != payload)
    {
        std::abort();
    }
    // The round trip compares bytes rather than values, because a NaN is unequal to itself and
    // would fail a comparison of values.
    Variant again(start);
    again.fromBinary(bytes);
    if (again.toBinary() != bytes)
        std::abort();
    (void)v.toString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<uint8_t> payload(data + 1, data + size);
    // The top bit picks text and the low four bits pick the type, so 0x89 reads text into a Mode.
    // Bits 4 to 6 are ignored, and selectors 12 to 15 do nothing.
    const bool asText = (data[0] & 0x80) != 0;
    switch (data[0] & 0x0f)
    {
        case 0: exercise<int>(0x55aa55aa, asText, payload); break;
        case 1: exercise<unsigned int>(7u, asText, payload); break;
        case 2: exercise<short>(short(-5), asText, payload); break;
        case 3: exercise<bool>(true, asText, payload); break;
        case 4: exercise<long long>(-1ll, asText, payload); break;
        case 5: exercise<unsigned long long>(1ull << 63, asText, payload); break;
        case 6: exercise<float>(0.25f, asText, payload); break;
        case 7: exercise<double>(-8.5, asText, payload); break;
        case 8: exercise<std::string>(std::string("abc"), asText, payload); break;
        case 9: exercise<Mode>(Mode::Second, asText, payload); break;
        case 10: exercise<signed char>(static_cast<signed char>(3), asText, payload); break;
        case 11: exercise<unsigned short>(static_cast<unsigned short>(9), asText, payload); break;
        default: break;
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // Sets the text bit on the selector, so text(9, s) begins with 0x89. The terminating zero of s
    // is left out.
    auto text = [](uint8_t selector, const char* s) {
        std::vector<uint8_t> seed{static_cast<uint8_t>(0x80 | selector)};
        seed.insert(seed.end(), s, s + std::strlen(s));
        return seed;
    };
    // The byte seeds include payloads of the wrong width, such as two bytes for an int and nine
    // for a long long.
    seeds->push_back({0, 0x34, 0x12});
    seeds->push_back({4, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    seeds->push_back({7, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f});
    seeds->push_back({8, 'h', 'i', 0, 'x'});
    seeds->push_back({3, 2});
    // The text seeds sit at or just past the limits of their types, such as 70000 for a short, or
    // carry trailing characters.
    seeds->push_back(text(0, " -2147483648x"));
    seeds->push_back(text(1, "4294967296"));
    seeds->push_back(text(2, "70000"));
    seeds->push_back(text(5, "18446744073709551615"));
    seeds->push_back(text(6, "3.4028235e38"));
    seeds->push_back(text(7, "0x1.8p3"));
    seeds->push_back(text(7, "nan(123)"));
    seeds->push_back(text(9, "12abc"));
}
