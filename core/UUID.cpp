/*
 * Makes random identifiers and converts them between fields, stored bytes and text. A new
 * identifier starts as 16 bytes from fillSystemRandom, gets its fixed bits set there and only then
 * becomes fields through fromBytes, which getBytes reverses. The text form works on the fields
 * instead, so the digits of its first three groups do not follow the stored byte order. No state
 * is shared between calls.
 */
#include "core/UUID.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace velk
{
namespace
{
// True only when all of `size` was read. A read may deliver less than asked, so the loop continues
// behind the bytes already there.
bool readUrandom(uint8_t* out, size_t size) noexcept
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(fd);
    return done == size;
}

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool fillSystemRandom(void* buffer, size_t size) noexcept
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (done == size)
        return true;
    // Bytes already delivered stay: if 10 of 16 arrived, the device file supplies the last 6.
    return readUrandom(out + done, size - done);
}

UUID::UUID()
{
    std::array<uint8_t, 16> b{};
    if (!fillSystemRandom(b.data(), b.size()))
    {
        // No kernel source at all: the standard library's device, drawn per
        // identifier so that threads never share a generator state.
        try
        {
            std::random_device device;
            for (size_t i = 0; i < b.size(); i += 4)
            {
                // Four draws of four bytes replace the whole array, including what the failed call
                // left there.
                const uint32_t r = device();
                std::memcpy(b.data() + i, &r, 4);
            }
        }
        catch (...)
        {
            // Leave what we have; the version bits below are still set.
        }
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    // Keeps six random bits and sets the top two to 10, so 0xFF becomes 0xBF. With this byte at
    // least 0x80, a generated identifier never equals the all-zero one.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    *this = fromBytes(b);
}

UUID UUID::fromBytes(const void* sixteenBytes) noexcept
{
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), sixteenBytes, 16);
    return fromBytes(b);
}

std::array<uint8_t, 16> UUID::getBytes() const noexcept
{
    std::array<uint8_t, 16> b;
    b[0] = uint8_t(data1);
    b[1] = uint8_t(data1 >> 8);
    b[2] = uint8_t(data1 >> 16);
    b[3] = uint8_t(data1 >> 24);
    b[4] = uint8_t(data2);
    b[5] = uint8_t(data2 >> 8);
    b[6] = uint8_t(data3);
    b[7] = uint8_t(data3 >> 8);
    for (int i = 0; i < 8; ++i)
        b[size_t(8 + i)] = data4[i];
    return b;
}

void UUID::copyBytesTo(void* sixteenBytes) const noexcept
{
    const auto b = getBytes();
    std::memcpy(sixteenBytes, b.data(), 16);
}

std::string UUID::toString() const
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(35);
    auto put = [&](uint64_t value, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i)
            s.push_back(digits[(value >> (4 * i)) & 0xF]);
    };
    put(data1, 8);
    s.push_back('-');
    put(data2, 4);
    s.push_back('-');
    put(data3, 4);
    s.push_back('-');
    // No dash goes between these bytes, which makes the last group 16 digits; put keeps leading
    // zeros, so 0x0A gives "0a".
    for (uint8_t byte : data4)
        put(byte, 2);
    return s;
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    // Braces go only as a pair; a single one stays and fails the checks below.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);

    // Dash positions of the two accepted forms.
    const bool shortForm = text.size() == 35 && text[8] == '-' && text[13] == '-' && text[18] == '-';
    const bool longForm = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-'
                          && text[23] == '-';
    if (!shortForm && !longForm)
        return std::nullopt;

    // Both forms leave exactly 32 digits, 35 less 3 dashes or 36 less 4, so the writes stay inside
    // the array.
    uint8_t nibbles[32];
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || (longForm && i == 23);
        if (dash)
            continue;
        const int v = hexValue(text[i]);
        if (v < 0)
            return std::nullopt;
        nibbles[count++] = uint8_t(v);
    }
    if (count != 32)
        return std::nullopt;

    auto number = [&](int first, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 4) | nibbles[first + i];
        return v;
    };
    std::array<uint8_t, 8> d4;
    for (int i = 0; i < 8; ++i)
        d4[size_t(i)] = uint8_t(number(16 + 2 * i, 2));
    // The first digit of a group is the highest: "33221100" becomes data1 0x33221100, whose stored
    // bytes are 00 11 22 33.
    return UUID(uint32_t(number(0, 8)), uint16_t(number(8, 4)), uint16_t(number(12, 4)), d4);
}
} // namespace velk
