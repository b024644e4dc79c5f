/*
 * Checks the conversion between float samples and the raw bytes of integer and floating-point
 * formats in both byte orders. Two helpers push single values through encode or decode for the
 * byte tables, while the broader tests run whole buffers and compare them with the input, with a
 * sample-by-sample reference or with SoX. A converter needs its format first, because that choice
 * determines the sample size and the functions behind encode and decode. Both calls take a count
 * and a stride measured in samples, which is how one channel of an interleaved buffer is reached.
 */
#include "core/tests/support/TemporaryFolder.h"
#include "core/tests/support/ExternalTools.h"
#include "core/audio/NumberFormatConversion.h"
#include "core/Localization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using velk::audio::NumberFormat;
using velk::audio::NumberFormatConversion;

namespace
{
using Bytes = std::vector<uint8_t>;

// Returns a converter with its format already set, since neither the sample size nor encode and
// decode can be used before that.
NumberFormatConversion converter(NumberFormat f, bool be)
{
    NumberFormatConversion c;
    c.setFormat(f, be);
    return c;
}

// Encodes one value into a buffer sized by the format itself. The 0xAA fill makes a byte that
// encode leaves unwritten show up in the comparison instead of passing as a zero.
Bytes encodeOne(NumberFormat f, bool be, float x)
{
    auto c = converter(f, be);
    Bytes out(size_t(c.getBytesPerSample()), 0xAA);
    c.encode(&x, out.data(), 1, 1);
    return out;
}

// x starts at a value that none of the tables expects, so a decode that writes nothing fails the
// comparison.
float decodeOne(NumberFormat f, bool be, const Bytes& in)
{
    auto c = converter(f, be);
    float x = -123.0f;
    c.decode(in.data(), &x, 1, 1);
    return x;
}

// Bytes are compared as text so that a failure prints them readably. Every byte is followed by a
// space, the last included, which is why expected strings look like "80 ".
std::string hex(const Bytes& b)
{
    std::string s;
    // Two digits, the space and the terminating zero fill these four characters exactly.
    char buf[4];
    for (uint8_t v : b) { std::snprintf(buf, sizeof buf, "%02X ", v); s += buf; }
    return s;
}

struct Format { NumberFormat format; bool bigEndian; const char* name; };
// The order matters: the SoX test picks rows by index, so a row inserted in the middle would pair
// formats with the wrong arguments. The 8-bit formats appear once each, as a single byte has no
// byte order.
const Format allFormats[] = {
    { NumberFormat::UInt8, false, "u8" },     { NumberFormat::Int8, false, "s8" },
    { NumberFormat::Int16, false, "s16le" },  { NumberFormat::Int16, true, "s16be" },
    { NumberFormat::Int24, false, "s24le" },  { NumberFormat::Int24, true, "s24be" },
    { NumberFormat::Int32, false, "s32le" },  { NumberFormat::Int32, true, "s32be" },
    { NumberFormat::Float32, false, "f32le" }, { NumberFormat::Float32, true, "f32be" },
    { NumberFormat::Float64, false, "f64le" }, { NumberFormat::Float64, true, "f64be" },
};
} // namespace

// Encoded bytes of chosen values, each checked in both directions where the
// value is representable.
TEST(NumberFormats, GoldenBytes)
{
    struct Case { NumberFormat f; bool be; float x; Bytes bytes; bool decodesBack; };
    // Half a 16-bit step and one and a half steps are both exact in float, so they land precisely
    // on rounding ties.
    const float halfLsb16 = 0.5f / 32768.0f, oneAndHalfLsb16 = 1.5f / 32768.0f;
    // Values are scaled by half the code range: 0.5 * 32768 = 0x4000 in 16 bits, stored as 00 40
    // or 40 00, and 0.5 * 128 + 128 = 0xC0 in unsigned 8 bits. Ties at 16 bits go to the even
    // code, so 0.5 steps become 0 and 1.5 become 2. 24 bits round down instead: -2^-30 * 2^23 is a
    // tiny negative number and ends as -1, which is FF FF FF.
    const Case cases[] = {
        // 8-bit unsigned is offset binary around 128, as WAV and every other tool use it
        { NumberFormat::UInt8, false, 0.0f, { 0x80 }, true },
        { NumberFormat::UInt8, true, 0.0f, { 0x80 }, true },
        { NumberFormat::UInt8, false, -1.0f, { 0x00 }, true },
        { NumberFormat::UInt8, false, 1.0f, { 0xFF }, false },       // clamped to 127/128
        { NumberFormat::UInt8, false, 127.0f / 128.0f, { 0xFF }, true },
        { NumberFormat::UInt8, false, 0.5f, { 0xC0 }, true },
        { NumberFormat::UInt8, false, -2.0f, { 0x00 }, false },
        { NumberFormat::Int8, false, 0.0f, { 0x00 }, true },
        { NumberFormat::Int8, false, -1.0f, { 0x80 }, true },
        { NumberFormat::Int8, false, 1.0f, { 0x7F }, false },
        { NumberFormat::Int16, false, 1.0f, { 0xFF, 0x7F }, false },
        { NumberFormat::Int16, false, -1.0f, { 0x00, 0x80 }, true },
        { NumberFormat::Int16, false, 0.5f, { 0x00, 0x40 }, true },
        { NumberFormat::Int16, true, 0.5f, { 0x40, 0x00 }, true },
        { NumberFormat::Int16, false, halfLsb16, { 0x00, 0x00 }, false },       // tie to even
        { NumberFormat::Int16, false, oneAndHalfLsb16, { 0x02, 0x00 }, false }, // tie to even
        { NumberFormat::Int16, true, -1.0f / 32768.0f, { 0xFF, 0xFF }, true },
        { NumberFormat::Int24, false, -1.0f, { 0x00, 0x00, 0x80 }, true },
        { NumberFormat::Int24, false, 1.0f, { 0xFF, 0xFF, 0x7F }, false },
        { NumberFormat::Int24, false, -std::ldexp(1.0f, -30), { 0xFF, 0xFF, 0xFF }, false }, // toward -inf
        { NumberFormat::Int24, true, -1.0f, { 0x80, 0x00, 0x00 }, true },
        { NumberFormat::Int24, true, 0.5f + std::ldexp(1.0f, -23), { 0x40, 0x00, 0x01 }, true },
        { NumberFormat::Int24, false, 0.5f + std::ldexp(1.0f, -23), { 0x01, 0x00, 0x40 }, true },
        { NumberFormat::Int32, false, 1.0f, { 0xFF, 0xFF, 0xFF, 0x7F }, false },
        { NumberFormat::Int32, false, -1.0f, { 0x00, 0x00, 0x00, 0x80 }, true },
        { NumberFormat::Int32, true, -1.0f, { 0x80, 0x00, 0x00, 0x00 }, true },
        { NumberFormat::Int32, true, 0.25f, { 0x20, 0x00, 0x00, 0x00 }, true },
        { NumberFormat::Float32, true, 1.0f, { 0x3F, 0x80, 0x00, 0x00 }, true },
        { NumberFormat::Float32, false, 1.0f, { 0x00, 0x00, 0x80, 0x3F }, true },
        { NumberFormat::Float32, false, 2.5f, { 0x00, 0x00, 0x20, 0x40 }, true }, // never clamped
        { NumberFormat::Float64, false, 1.0f, { 0, 0, 0, 0, 0, 0, 0xF0, 0x3F }, true },
        { NumberFormat::Float64, true, -2.0f, { 0xC0, 0, 0, 0, 0, 0, 0, 0 }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << int(c.f) << (c.be ? " BE" : " LE") << " x=" << c.x);
        EXPECT_EQ(hex(encodeOne(c.f, c.be, c.x)), hex(c.bytes));
        // Clamped and rounded values cannot return, so they are left out; the others must come
        // back exactly, without tolerance.
        if (c.decodesBack) { EXPECT_EQ(decodeOne(c.f, c.be, c.bytes), c.x); }
    }
}

TEST(NumberFormats, DecodeTable)
{
    struct Case { NumberFormat f; bool be; Bytes bytes; float x; };
    // Decoding divides by the same scale: 0x81 gives (129 - 128) / 128 = 0.0078125. The largest
    // 24-bit code, 8388607, fits float's 24-bit significand and stays below 1, but the largest
    // 32-bit code, 2147483647, rounds up to 2^31 and comes out as exactly 1. The 64-bit case
    // narrows the double 0.1 to the nearest float.
    const Case cases[] = {
        { NumberFormat::UInt8, false, { 0x80 }, 0.0f },
        { NumberFormat::UInt8, false, { 0x81 }, 0.0078125f },
        { NumberFormat::UInt8, false, { 0x7F }, -0.0078125f },
        { NumberFormat::UInt8, false, { 0x00 }, -1.0f },
        { NumberFormat::UInt8, false, { 0xFF }, 0.9921875f },
        { NumberFormat::Int8, false, { 0x80 }, -1.0f },
        { NumberFormat::Int8, false, { 0x7F }, 0.9921875f },
        { NumberFormat::Int16, false, { 0x00, 0x80 }, -1.0f },
        { NumberFormat::Int16, true, { 0x80, 0x00 }, -1.0f },
        { NumberFormat::Int16, false, { 0xFF, 0x7F }, 32767.0f / 32768.0f },
        { NumberFormat::Int24, false, { 0xFF, 0xFF, 0x7F }, float(8388607.0 / 8388608.0) },
        { NumberFormat::Int24, true, { 0xFF, 0xFF, 0xFF }, -1.0f / 8388608.0f },
        { NumberFormat::Int32, false, { 0xFF, 0xFF, 0xFF, 0x7F }, 1.0f }, // single-precision product
        { NumberFormat::Int32, true, { 0x00, 0x00, 0x00, 0x01 }, std::ldexp(1.0f, -31) },
        { NumberFormat::Float64, false, { 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F }, float(0.1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << int(c.f) << " bytes " << hex(c.bytes));
        EXPECT_EQ(decodeOne(c.f, c.be, c.bytes), c.x);
    }
}

// Values on each format's own grid survive encode -> decode exactly; values
// off the grid land within one step; out-of-range values clamp.
TEST(NumberFormats, RoundTripAndClippingEveryFormat)
{
    // The fixed seed repeats the same samples on every run, so a failing index can be looked at
    // again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const Format& f : allFormats)
    {
        SCOPED_TRACE(f.name);
        auto c = converter(f.format, f.bigEndian);
        const int bits = c.getBytesPerSample() * 8;
        const bool isFloat = f.format == NumberFormat::Float32 || f.format == NumberFormat::Float64;
        // Int32 goes through a float on decode, so its exact grid is float's 24 bits.
        const int gridBits = isFloat ? 24 : std::min(bits, 24);
        // One step of the format's grid: 2^-7 for 8 bits, 2^-15 for 16 bits and 2^-23 for
        // everything wider.
        const float step = std::ldexp(1.0f, -(gridBits - 1));

        const int n = 4099; // odd, so no vector loop ends evenly
        std::vector<float> onGrid(n), offGrid(n), back(n);
        for (int i = 0; i < n; ++i)
        {
            offGrid[i] = dist(rng);
            // step is a power of two, so dividing and multiplying by it lose nothing, and floor
            // moves the sample down to a grid value. In 16 bits, 0.3 is 9830.4 steps and becomes
            // 9830 / 32768.
            onGrid[i] = std::floor(offGrid[i] / step) * step;
        }
        // Full negative scale and zero are put in by hand, because random samples would hardly
        // ever hit them exactly.
        onGrid[0] = -1.0f;
        onGrid[1] = 0.0f;
        Bytes buf(size_t(n) * size_t(c.getBytesPerSample()));
        c.encode(onGrid.data(), buf.data(), n, 1);
        c.decode(buf.data(), back.data(), n, 1);
        for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], onGrid[i]) << "i=" << i;

        c.encode(offGrid.data(), buf.data(), n, 1);
        c.decode(buf.data(), back.data(), n, 1);
        // Rounding to nearest would stay within half a step, but 24 bits round down and a sample
        // just under 1 can be clamped to the top code, so a whole step is allowed.
        for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], offGrid[i], isFloat ? 1e-7f : step) << "i=" << i;

        // Negative overload must come back as exactly -1, since the lowest code stands for that
        // value. Positive overload ends at the top code, which lies at most one step below 1, for
        // example 127 / 128 in 8 bits. The floating-point formats pass everything through,
        // infinities included.
        const float loud[] = { 1.0f, 1.5f, -1.5f, 100.0f, -100.0f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
        float loudBack[7];
        Bytes loudBuf(7 * size_t(c.getBytesPerSample()));
        c.encode(loud, loudBuf.data(), 7, 1);
        c.decode(loudBuf.data(), loudBack, 7, 1);
        for (int i = 0; i < 7; ++i)
        {
            // Equality is needed here, because the difference of two equal infinities is NaN and
            // would fail any tolerance.
            if (isFloat) { EXPECT_EQ(loudBack[i], loud[i]); }
            else if (loud[i] > 0) { EXPECT_NEAR(loudBack[i], 1.0f, step) << loud[i]; }
            else { EXPECT_EQ(loudBack[i], -1.0f) << loud[i]; }
        }
    }
}

// A NaN (from a broken processor) must not reach an integer file as garbage:
// it is written as silence.
TEST(NumberFormats, NanEncodesAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In unsigned 8 bits silence is the midpoint 0x80, not a zero byte.
    EXPECT_EQ(hex(encodeOne(NumberFormat::UInt8, false, nan)), "80 ");
    EXPECT_EQ(hex(encodeOne(NumberFormat::Int16, true, nan)), "00 00 ");
    EXPECT_EQ(hex(encodeOne(NumberFormat::Int24, false, nan)), "00 00 00 ");
    EXPECT_EQ(hex(encodeOne(NumberFormat::Int32, false, nan)), "00 00 00 00 ");
}

// Every 16-bit and 8-bit code decodes to a float that encodes back to it.
TEST(NumberFormats, EveryShortCodeRoundTrips)
{
    for (const Format& f : allFormats)
    {
        const auto c = converter(f.format, f.bigEndian);
        if (c.getBytesPerSample() > 2) continue;
        SCOPED_TRACE(f.name);
        // This gives 256 codes for one byte and 65536 for two.
        const int codes = 1 << (8 * c.getBytesPerSample());
        Bytes in(size_t(codes) * size_t(c.getBytesPerSample())), out(in.size());
        for (int v = 0; v < codes; ++v)
        {
            // The low byte goes first whatever the format's byte order. For a big-endian format
            // this merely visits the codes in another sequence, as each pair of bytes still occurs
            // once.
            if (c.getBytesPerSample() == 1) in[size_t(v)] = uint8_t(v);
            else { in[2 * size_t(v)] = uint8_t(v); in[2 * size_t(v) + 1] = uint8_t(v >> 8); }
        }
        std::vector<float> x(static_cast<size_t>(codes));
        c.decode(in.data(), x.data(), codes, 1);
        c.encode(x.data(), out.data(), codes, 1);
        // Comparing bytes rather than floats means that a scale or rounding error of a single step
        // in either direction shows up as a changed code.
        EXPECT_EQ(in, out);
    }
}

// Channel c of an interleaved buffer: only that channel's bytes are read and
// written, for every format, in the strided and the contiguous loops.
TEST(NumberFormats, StridedChannelsOfInterleavedBuffer)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (const Format& f : allFormats)
    {
        SCOPED_TRACE(f.name);
        const auto c = converter(f.format, f.bigEndian);
        const int bps = c.getBytesPerSample();
        const int channels = 3, n = 37;
        std::vector<std::vector<float>> rows(channels, std::vector<float>(n));
        for (auto& r : rows) for (float& v : r) v = dist(rng);

        Bytes interleaved(size_t(channels * n * bps), 0x5A);
        // channel 1 only: the other channels' bytes must stay 0x5A
        c.encode(rows[1].data(), interleaved.data() + bps, n, channels);
        for (int i = 0; i < n; ++i)
            for (int ch : { 0, 2 })
                for (int b = 0; b < bps; ++b)
                    ASSERT_EQ(interleaved[size_t((i * channels + ch) * bps + b)], 0x5A) << i << " " << ch;
        // The outer channels are written only now, because the check above needs their bytes
        // untouched.
        for (int ch : { 0, 2 }) c.encode(rows[size_t(ch)].data(), interleaved.data() + ch * bps, n, channels);

        // the same samples one by one give the reference
        for (int ch = 0; ch < channels; ++ch)
        {
            std::vector<float> strided(n), single(n);
            c.decode(interleaved.data() + ch * bps, strided.data(), n, channels);
            // With a count of 1 the stride has nothing to advance, so every sample is located by
            // the test's own arithmetic and not by the loop under test.
            for (int i = 0; i < n; ++i)
                c.decode(interleaved.data() + (i * channels + ch) * bps, &single[size_t(i)], 1, 1);
            EXPECT_EQ(strided, single) << "channel " << ch;
            // The same row encoded with stride 1 must give the same bytes sample for sample, so
            // the strided and the contiguous loops have to round and order bytes alike.
            Bytes contiguous(size_t(n * bps));
            c.encode(rows[size_t(ch)].data(), contiguous.data(), n, 1);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(0, std::memcmp(&contiguous[size_t(i * bps)], &interleaved[size_t((i * channels + ch) * bps)], size_t(bps)));
        }
    }
    // the example of a 16-bit stereo buffer: channel 1 starts at byte 2
    const auto c = converter(NumberFormat::Int16, false);
    // The pairs are left 0, right 0x4000, left 0, right 0xC000. Starting at byte 2 with stride 2
    // reads just the right ones: 16384 / 32768 = 0.5 and -16384 / 32768 = -0.5.
    const Bytes stereo = { 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0 };
    float right[2];
    c.decode(stereo.data() + 2, right, 2, 2);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(right[1], -0.5f);
}

TEST(NumberFormats, SelectionAndChoices)
{
    struct Pcm { int bits; bool be; bool ok; NumberFormat f; };
    // Bit depths are rounded up to whole bytes: 12 takes 16 bits, 20 takes 24 and 1 takes 8, where
    // one byte selects the unsigned format. 0, -8 and 40, which would need five bytes, are
    // refused.
    const Pcm pcm[] = {
        { 8, true, true, NumberFormat::UInt8 },   { 12, true, true, NumberFormat::Int16 },
        { 16, false, true, NumberFormat::Int16 }, { 20, false, true, NumberFormat::Int24 },
        { 24, true, true, NumberFormat::Int24 },  { 32, false, true, NumberFormat::Int32 },
        { 1, false, true, NumberFormat::UInt8 },  { 0, false, false, NumberFormat::Float64 },
        { 40, false, false, NumberFormat::Float64 }, { -8, false, false, NumberFormat::Float64 },
    };
    for (const Pcm& p : pcm)
    {
        NumberFormatConversion c;
        // The converter starts from a format that no accepted depth selects, so a refused call can
        // be seen to leave the earlier format and its 8-byte size in place.
        c.setFormat(NumberFormat::Float64, false);
        EXPECT_EQ(c.setPcmFormat(p.bits, p.be), p.ok) << p.bits;
        EXPECT_EQ(c.getFormat(), p.f) << p.bits;
        // The byte order is recorded even for 8 bits, where it makes no difference to the data.
        if (p.ok) { EXPECT_EQ(c.isBigEndian(), p.be); }
        else { EXPECT_EQ(c.getBytesPerSample(), 8); }
    }

    const int sizes[] = { 1, 1, 2, 3, 4, 4, 8 };
    // The cast ties the enumerators' numeric values 0 to 6 to these sizes, so moving one to the
    // place of another size fails here.
    for (int f = 0; f < 7; ++f) EXPECT_EQ(converter(NumberFormat(f), false).getBytesPerSample(), sizes[f]);

    // an unknown value keeps the working functions but has no sample size
    NumberFormatConversion c;
    c.setFormat(NumberFormat::Int16, false);
    // 9 lies beyond the last enumerator. The size drops to 0, yet encode still runs the 16-bit
    // function chosen before and writes 0.5 as 00 40.
    c.setFormat(NumberFormat(9), false);
    EXPECT_EQ(c.getBytesPerSample(), 0);
    float x = 0.5f;
    uint8_t out[2] = {};
    c.encode(&x, out, 1, 1);
    EXPECT_EQ(out[1], 0x40);
    NumberFormatConversion fresh;
    // This converter never had a valid format, so there is no earlier function to fall back on,
    // and decode throws what calling an empty std::function throws.
    fresh.setFormat(NumberFormat(-1), false);
    EXPECT_THROW(fresh.decode(out, &x, 1, 1), std::bad_function_call);

    const auto choices = NumberFormatConversion::getNumberFormatChoices();
    ASSERT_EQ(choices.size(), 6u);
    // Signed 8 bits is a valid format but not among the choices. The order counts, since entries
    // are compared by position.
    const std::pair<NumberFormat, std::string> expected[] = {
        { NumberFormat::UInt8, "8 bit PCM" },     { NumberFormat::Int16, "16 bit PCM" },
        { NumberFormat::Int24, "24 bit PCM" },    { NumberFormat::Int32, "32 bit PCM" },
        { NumberFormat::Float32, "32 bit IEEE" }, { NumberFormat::Float64, "64 bit IEEE" },
    };
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(choices[i], expected[i]);

    // The translator is shared by the whole process, so it is cleared directly after the call.
    // Left in place, it would put angle brackets around texts that later tests fetch.
    velk::localization::initTranslation([](const std::string& t) { return "<" + t + ">"; });
    const auto translated = NumberFormatConversion::getNumberFormatChoices();
    velk::localization::initTranslation({});
    EXPECT_EQ(translated[1].second, "<16 bit PCM>");
}

// SoX reads the bytes we write as the same numbers we decode them to: the
// byte orders, the 8-bit zero point and the scales agree with an outside tool.
TEST(NumberFormats, SoxReadsOurBytesAsWeDo)
{
    VELK_NEED_TOOLS("sox");
    const velk::testsupport::TemporaryFolder dir("velk-nf");

    struct SoxFormat { Format f; const char* args; };
    // SoX gets headerless files, so these arguments are all it knows about encoding, width and
    // byte order, and they must match the row taken from allFormats.
    const SoxFormat soxFormats[] = {
        { allFormats[0], "-e unsigned-integer -b 8" },
        { allFormats[1], "-e signed-integer -b 8" },
        { allFormats[2], "-e signed-integer -b 16 -L" },   { allFormats[3], "-e signed-integer -b 16 -B" },
        { allFormats[4], "-e signed-integer -b 24 -L" },   { allFormats[5], "-e signed-integer -b 24 -B" },
        { allFormats[6], "-e signed-integer -b 32 -L" },   { allFormats[7], "-e signed-integer -b 32 -B" },
        { allFormats[8], "-e floating-point -b 32 -L" },   { allFormats[9], "-e floating-point -b 32 -B" },
        { allFormats[10], "-e floating-point -b 64 -L" },  { allFormats[11], "-e floating-point -b 64 -B" },
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int n = 1000;
    std::vector<float> signal(n);
    for (float& v : signal) v = dist(rng);
    // Silence has to stay in position 0, because the last check of the loop reads that sample.
    signal[0] = 0.0f;
    signal[1] = -1.0f;
    signal[2] = 0.5f;

    for (const SoxFormat& s : soxFormats)
    {
        SCOPED_TRACE(s.f.name);
        const auto c = converter(s.f.format, s.f.bigEndian);
        Bytes raw(size_t(n * c.getBytesPerSample()));
        c.encode(signal.data(), raw.data(), n, 1);
        const auto in = dir / (std::string(s.f.name) + ".raw");
        const auto out = dir / (std::string(s.f.name) + ".f32");
        // The stream is a temporary that closes at the end of this statement, which flushes the
        // data before SoX opens the file.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        // -D turns off SoX's dither, which could add noise to the samples. The result is requested
        // as little-endian 32-bit floats for every format, so that it can be read straight into a
        // float vector on a little-endian host.
        const std::string cmd = "sox -D -t raw -r 8000 -c 1 " + std::string(s.args) + " '" + in.string() +
                                "' -t raw -e floating-point -b 32 -L '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

        std::ifstream f(out, std::ios::binary);
        std::vector<float> sox(n);
        f.read(reinterpret_cast<char*>(sox.data()), std::streamsize(n * 4));
        // A short file would leave the tail of the vector at zero, so the number of bytes read is
        // checked before the samples are compared.
        ASSERT_EQ(f.gcount(), n * 4);
        std::vector<float> ours(n);
        c.decode(raw.data(), ours.data(), n, 1);
        // SoX keeps 32-bit integers internally, so 64-bit floats and 32-bit
        // integers agree to its resolution; everything narrower exactly.
        const float tol = c.getBytesPerSample() >= 4 ? 1e-6f : 0.0f;
        for (int i = 0; i < n; ++i) ASSERT_NEAR(sox[size_t(i)], ours[size_t(i)], tol) << "i=" << i;
        EXPECT_EQ(sox[0], 0.0f); // silence stays silence, 8-bit included
    }
}
