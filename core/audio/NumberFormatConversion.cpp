/*
 * Converts runs of samples between encoded bytes and 32-bit floats with a nominal range of -1 to
 * 1. setFormat picks one decode and one encode function for the chosen format and byte order, so
 * the format is settled once per block call, not per sample. Those functions are block loops
 * instantiated over small codec types that know how one sample lies in memory. Integer encoding
 * takes two steps, quantising a run to int32 and then storing it, while float formats are written
 * directly. The stride counts samples on the encoded side, and the float side is contiguous.
 */
#include "core/audio/NumberFormatConversion.h"

#include "core/Localization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::audio
{
namespace
{
using Byte = uint8_t;

// These go through memcpy because encoded samples may sit at any byte address, where a cast
// pointer could be misaligned. They use the host's byte order, and the codecs swap only for
// big-endian data, so the host is taken to be little-endian.
inline uint16_t load16(const Byte* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t load32(const Byte* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t load64(const Byte* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void store16(Byte* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store32(Byte* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(Byte* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Scaling, NaN to zero, clamping and rounding to the nearest integer with ties
// to even: the common step of the integer encoders, done for a run of samples
// at once so the per-format stores stay simple loops. 8- and 16-bit formats
// work in single precision, 24- and 32-bit ones in double precision.
enum class Precision { Single, Double };

// Declared without a body, so only the two specialisations below can be used.
template <Precision P>
struct Quantiser;

template <>
struct Quantiser<Precision::Single>
{
    // The limits apply after scaling, so they are in integer steps of the target format, not in
    // float sample units.
    float scale, lo, hi;

    int32_t one(float x) const
    {
        float v = x * scale;
        // NaN has to go before the limits: it fails both comparisons, would pass them unchanged,
        // and its conversion to int32_t is undefined. Infinities need no such step, as the limits
        // catch them.
        if (v != v) v = 0.0f;
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        // Ties go to even under the default rounding mode: with a scale of 128, an input of
        // 2.5/128 gives 2 and 3.5/128 gives 4.
        return int32_t(std::nearbyint(v));
    }

    // Four samples at a time where SSE2 exists, with the remainder going through one(). Both paths
    // must give the same result for the same input, or a sample's value would depend on its
    // position in the block.
    void run(const float* source, int32_t* out, int count) const
    {
        int i = 0;
#if defined(__SSE2__)
        const __m128 s = _mm_set1_ps(scale), l = _mm_set1_ps(lo), h = _mm_set1_ps(hi);
        for (; i + 4 <= count; i += 4)
        {
            __m128 v = _mm_mul_ps(_mm_loadu_ps(source + i), s);
            // The ordered compare yields all ones for a number and zero for NaN, so the AND turns
            // NaN lanes into 0. Left until after the limits, a NaN would come out of _mm_max_ps as
            // the lower limit, a full-scale negative sample.
            v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
            v = _mm_min_ps(_mm_max_ps(v, l), h);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_epi32(v));
        }
#endif
        for (; i < count; ++i) out[i] = one(source[i]);
    }
};

template <>
struct Quantiser<Precision::Double>
{
    // Double is needed because 2147483647 has no exact float: it would round up to 2147483648,
    // which does not fit int32_t. Here an input of 1.0 scales to 2147483648 and is limited to
    // 2147483647.
    static constexpr double scale = 2147483648.0, lo = -2147483648.0, hi = 2147483647.0;

    static int32_t one(float x)
    {
        double v = double(x) * scale;
        if (v != v) v = 0.0;
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        return int32_t(std::nearbyint(v));
    }

    void run(const float* source, int32_t* out, int count) const
    {
        int i = 0;
#if defined(__SSE2__)
        const __m128d s = _mm_set1_pd(scale), l = _mm_set1_pd(lo), h = _mm_set1_pd(hi);
        // Handles two doubles, with NaN zeroed before the limits as in the single-precision
        // version. The two int32 results land in the low 64 bits of the returned register.
        auto half = [&](__m128d v) {
            v = _mm_mul_pd(v, s);
            v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
            return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v, l), h));
        };
        for (; i + 4 <= count; i += 4)
        {
            const __m128 x = _mm_loadu_ps(source + i);
            const __m128i a = half(_mm_cvtps_pd(x));
            // movehl brings samples 2 and 3 down to the low half, since _mm_cvtps_pd widens only
            // the two lowest floats. The unpack below then joins both low halves in the original
            // order.
            const __m128i b = half(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(a, b));
        }
#endif
        for (; i < count; ++i) out[i] = one(source[i]);
    }
};

// A power of two, so multiplying by it adds no rounding of its own. Converting an int32 to float
// can round, though: 2147483647 decodes to exactly 1.0.
constexpr float k2pow31Inv = 1.0f / 2147483648.0f;
constexpr Quantiser<Precision::Single> k8Bit { 128.0f, -128.0f, 127.0f };
constexpr Quantiser<Precision::Single> k16Bit { 32768.0f, -32768.0f, 32767.0f };
constexpr Quantiser<Precision::Double> k32Bit {};

// ---- per-sample codecs ---------------------------------------------------
// Integer codecs give their quantiser and how one quantised value is stored;
// float codecs encode directly.

struct UInt8Codec
{
    static constexpr int bytes = 1;
    static constexpr auto quantiser = k8Bit;
    static float decode(const Byte* p) { return float(int(p[0]) - 128) * (1.0f / 128.0f); }
    // The quantiser keeps v within -128 to 127, so the sum fits a byte: -128 becomes 0, 0 becomes
    // 128 and 127 becomes 255.
    static void store(int32_t v, Byte* p) { p[0] = Byte(v + 128); }
};

struct Int8Codec
{
    static constexpr int bytes = 1;
    static constexpr auto quantiser = k8Bit;
    static float decode(const Byte* p) { return float(int8_t(p[0])) * (1.0f / 128.0f); }
    static void store(int32_t v, Byte* p) { p[0] = Byte(v); }
};

template <bool BE>
struct Int16Codec
{
    static constexpr int bytes = 2;
    static constexpr auto quantiser = k16Bit;
    static float decode(const Byte* p)
    {
        uint16_t u = load16(p);
        // The swap comes before the cast to int16_t, since the sign bit is in its place only once
        // the bytes are in host order.
        if constexpr (BE) u = __builtin_bswap16(u);
        return float(int16_t(u)) * (1.0f / 32768.0f);
    }
    static void store(int32_t v, Byte* p)
    {
        uint16_t u = uint16_t(v);
        if constexpr (BE) u = __builtin_bswap16(u);
        store16(p, u);
    }
};

template <bool BE>
struct Int24Codec
{
    static constexpr int bytes = 3;
    static constexpr auto quantiser = k32Bit;
    static float decode(const Byte* p)
    {
        // The three bytes fill the top of a 32-bit word, which puts the sample's sign bit at bit
        // 31 and lets it share the 32-bit scale. Little-endian bytes 00 00 40 give 0x40000000,
        // which decodes to 0.5.
        uint32_t u = BE ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8)
                        : (uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8);
        return float(int32_t(u)) * k2pow31Inv;
    }
    // The three upper bytes of the 32-bit value: v / 256 toward minus infinity.
    static void store(int32_t v, Byte* p)
    {
        // One 24-bit step is 256 steps of the quantised value. The limit 2147483647 becomes
        // 8388607, and -1 stays -1, stored as FF FF FF. A decoded 24-bit sample is an exact
        // multiple of 256 here, so it encodes back to the same bytes.
        const uint32_t u = uint32_t(v >> 8);
        if constexpr (BE) { p[0] = Byte(u >> 16); p[1] = Byte(u >> 8); p[2] = Byte(u); }
        else { p[0] = Byte(u); p[1] = Byte(u >> 8); p[2] = Byte(u >> 16); }
    }
};

template <bool BE>
struct Int32Codec
{
    static constexpr int bytes = 4;
    static constexpr auto quantiser = k32Bit;
    static float decode(const Byte* p)
    {
        uint32_t u = load32(p);
        if constexpr (BE) u = __builtin_bswap32(u);
        return float(int32_t(u)) * k2pow31Inv;
    }
    static void store(int32_t v, Byte* p)
    {
        uint32_t u = uint32_t(v);
        if constexpr (BE) u = __builtin_bswap32(u);
        store32(p, u);
    }
};

template <bool BE>
struct Float32Codec
{
    static constexpr int bytes = 4;
    static float decode(const Byte* p)
    {
        uint32_t u = load32(p);
        if constexpr (BE) u = __builtin_bswap32(u);
        float f; std::memcpy(&f, &u, 4); return f;
    }
    // Float formats have no quantiser, so values beyond 1.0 and NaN are written as they are. The
    // swap works on the raw bits in an integer, so the swapped pattern is never handled as a
    // float.
    static void encode(float x, Byte* p)
    {
        uint32_t u; std::memcpy(&u, &x, 4);
        if constexpr (BE) u = __builtin_bswap32(u);
        store32(p, u);
    }
};

template <bool BE>
struct Float64Codec
{
    static constexpr int bytes = 8;
    static float decode(const Byte* p)
    {
        uint64_t u = load64(p);
        if constexpr (BE) u = __builtin_bswap64(u);
        // Narrowing to float rounds away precision that a 64-bit source may carry; the encode
        // direction widens and is exact.
        double d; std::memcpy(&d, &u, 8); return float(d);
    }
    static void encode(float x, Byte* p)
    {
        const double d = x;
        uint64_t u; std::memcpy(&u, &d, 8);
        if constexpr (BE) u = __builtin_bswap64(u);
        store64(p, u);
    }
};

// ---- block loops -----------------------------------------------------------
// The contiguous case gets its own loop with a constant step so the compiler
// can vectorise it.

template <class Codec>
void decodeBlock(const void* source, float* __restrict destination, int count, int stride)
{
    // The __restrict qualifiers promise that source and destination do not overlap, so a buffer
    // cannot be converted in place.
    const Byte* __restrict s = static_cast<const Byte*>(source);
    if (stride == 1)
    {
        for (int i = 0; i < count; ++i) destination[i] = Codec::decode(s + ptrdiff_t(i) * Codec::bytes);
        return;
    }
    // Distance in bytes between two samples of one channel: interleaved 16-bit stereo has stride
    // 2, so 4 bytes. The caller points source at the channel's first sample. Widening to ptrdiff_t
    // before multiplying keeps long blocks from overflowing int.
    const ptrdiff_t step = ptrdiff_t(stride) * Codec::bytes;
    for (int i = 0; i < count; ++i) destination[i] = Codec::decode(s + ptrdiff_t(i) * step);
}

template <class Codec>
void encodeFloatBlock(const float* __restrict source, void* destination, int count, int stride)
{
    Byte* __restrict d = static_cast<Byte*>(destination);
    if (stride == 1)
    {
        for (int i = 0; i < count; ++i) Codec::encode(source[i], d + ptrdiff_t(i) * Codec::bytes);
        return;
    }
    const ptrdiff_t step = ptrdiff_t(stride) * Codec::bytes;
    for (int i = 0; i < count; ++i) Codec::encode(source[i], d + ptrdiff_t(i) * step);
}

// Integer formats: quantise a run into a small stack buffer, then store it.
template <class Codec>
void encodeIntegerBlock(const float* __restrict source, void* destination, int count, int stride)
{
    constexpr int run = 256;
    int32_t q[run];
    Byte* __restrict d = static_cast<Byte*>(destination);
    const ptrdiff_t step = ptrdiff_t(stride) * Codec::bytes;
    for (int start = 0; start < count; start += run)
    {
        // The last run may be short: 600 samples go as 256, 256 and 88, so q is never overrun.
        const int n = std::min(run, count - start);
        Codec::quantiser.run(source + start, q, n);
        Byte* out = d + ptrdiff_t(start) * step;
        if (stride == 1)
            for (int i = 0; i < n; ++i) Codec::store(q[i], out + ptrdiff_t(i) * Codec::bytes);
        else
            for (int i = 0; i < n; ++i) Codec::store(q[i], out + ptrdiff_t(i) * step);
    }
}

// Packed 24-bit: a sample's three bytes together with the byte before them
// (little-endian) or after them (big-endian) form one 32-bit word whose spare
// byte is masked off. The first (LE) or last (BE) sample, whose neighbour byte
// may lie outside the buffer, is read byte by byte.
template <bool BE>
void decodeInt24(const void* source, float* __restrict destination, int count, int stride)
{
    // The first or last sample is handled outside the loops below, so an empty block has to leave
    // here before either is touched.
    if (count <= 0) return;
    const Byte* s = static_cast<const Byte*>(source);
    const ptrdiff_t step = ptrdiff_t(stride) * 3;
    if constexpr (!BE)
    {
        destination[0] = Int24Codec<false>::decode(s);
        if (stride == 1)
        {
            // Starting one byte early puts the sample in the upper three bytes of the word: sample
            // 1 loads bytes 2 to 5, and the mask clears byte 2, which belongs to sample 0. The
            // load ends exactly at the sample's own last byte, so it never reads past the block.
            for (int i = 1; i < count; ++i)
                destination[i] = float(int32_t(load32(s + ptrdiff_t(i) * 3 - 1) & 0xFFFFFF00u)) * k2pow31Inv;
            return;
        }
        for (int i = 1; i < count; ++i)
            destination[i] = float(int32_t(load32(s + ptrdiff_t(i) * step - 1) & 0xFFFFFF00u)) * k2pow31Inv;
    }
    else
    {
        // Each load here reaches one byte beyond its sample, which is still inside the block for
        // all but the last one. With a count of 1 the loop does not run and only the bytewise
        // decode is used.
        const int last = count - 1;
        for (int i = 0; i < last; ++i)
            destination[i] = float(int32_t(__builtin_bswap32(load32(s + ptrdiff_t(i) * step)) & 0xFFFFFF00u)) * k2pow31Inv;
        destination[last] = Int24Codec<true>::decode(s + ptrdiff_t(last) * step);
    }
}

template <class Codec>
NumberFormatConversion::DecodeFunction decoderOf() { return &decodeBlock<Codec>; }
template <class Codec>
NumberFormatConversion::EncodeFunction encoderOf()
{
    // The choice rests on whether the codec has a member named quantiser, so a new integer codec
    // must define one along with store, and a float codec must offer encode instead.
    if constexpr (requires { Codec::quantiser; }) return &encodeIntegerBlock<Codec>;
    else return &encodeFloatBlock<Codec>;
}

void decodeFloat32Native(const void* source, float* destination, int count, int stride)
{
    // Must precede the memcpy, where a negative count would turn into a huge size_t.
    if (count <= 0) return;
    if (stride == 1) { std::memcpy(destination, source, size_t(count) * 4); return; }
    decodeBlock<Float32Codec<false>>(source, destination, count, stride);
}

void encodeFloat32Native(const float* source, void* destination, int count, int stride)
{
    if (count <= 0) return;
    if (stride == 1) { std::memcpy(destination, source, size_t(count) * 4); return; }
    encodeFloatBlock<Float32Codec<false>>(source, destination, count, stride);
}

} // namespace

void NumberFormatConversion::setFormat(NumberFormat newFormat, bool newBigEndian)
{
    format = newFormat;
    bigEndian = newBigEndian;
    bytesPerSample = bytesPerSampleOf(newFormat);

    switch (newFormat)
    {
        case NumberFormat::UInt8:
            // Single-byte formats have no byte order, so the flag is recorded above but does not
            // affect the choice here.
            decode = decoderOf<UInt8Codec>(); encode = encoderOf<UInt8Codec>(); break;
        case NumberFormat::Int8:
            decode = decoderOf<Int8Codec>(); encode = encoderOf<Int8Codec>(); break;
        case NumberFormat::Int16:
            if (newBigEndian) { decode = decoderOf<Int16Codec<true>>(); encode = encoderOf<Int16Codec<true>>(); }
            else { decode = decoderOf<Int16Codec<false>>(); encode = encoderOf<Int16Codec<false>>(); }
            break;
        case NumberFormat::Int24:
            // Decoding uses the word-at-a-time loop in place of the generic one; encoding stays
            // with the generic integer path.
            if (newBigEndian) { decode = &decodeInt24<true>; encode = encoderOf<Int24Codec<true>>(); }
            else { decode = &decodeInt24<false>; encode = encoderOf<Int24Codec<false>>(); }
            break;
        case NumberFormat::Int32:
            if (newBigEndian) { decode = decoderOf<Int32Codec<true>>(); encode = encoderOf<Int32Codec<true>>(); }
            else { decode = decoderOf<Int32Codec<false>>(); encode = encoderOf<Int32Codec<false>>(); }
            break;
        case NumberFormat::Float32:
            if (newBigEndian) { decode = decoderOf<Float32Codec<true>>(); encode = encoderOf<Float32Codec<true>>(); }
            else { decode = &decodeFloat32Native; encode = &encodeFloat32Native; }
            break;
        case NumberFormat::Float64:
            if (newBigEndian) { decode = decoderOf<Float64Codec<true>>(); encode = encoderOf<Float64Codec<true>>(); }
            else { decode = decoderOf<Float64Codec<false>>(); encode = encoderOf<Float64Codec<false>>(); }
            break;
        default:
            break; // unknown value: the previous functions stay, bytesPerSample is 0
    }
}

bool NumberFormatConversion::setPcmFormat(int bitsPerSample, bool newBigEndian)
{
    // Returns false with the current format untouched. Other depths are rounded up to whole bytes:
    // 12 bits selects Int16 and 20 bits selects Int24. Anything up to 8 bits is taken as unsigned,
    // so Int8 is reached only through setFormat.
    if (bitsPerSample <= 0 || bitsPerSample > 32) return false;
    switch ((bitsPerSample + 7) / 8)
    {
        case 1: setFormat(NumberFormat::UInt8, newBigEndian); return true;
        case 2: setFormat(NumberFormat::Int16, newBigEndian); return true;
        case 3: setFormat(NumberFormat::Int24, newBigEndian); return true;
        case 4: setFormat(NumberFormat::Int32, newBigEndian); return true;
        default: return false;
    }
}

std::vector<std::pair<NumberFormat, std::string>> NumberFormatConversion::getNumberFormatChoices()
{
    std::vector<std::pair<NumberFormat, std::string>> choices = {
        { NumberFormat::UInt8, "8 bit PCM" },    { NumberFormat::Int16, "16 bit PCM" },
        { NumberFormat::Int24, "24 bit PCM" },   { NumberFormat::Int32, "32 bit PCM" },
        { NumberFormat::Float32, "32 bit IEEE" }, { NumberFormat::Float64, "64 bit IEEE" },
    };
    // Only the label is translated, on each call; the enum value beside it is what identifies the
    // choice. Int8 is not among the choices.
    for (auto& choice : choices) choice.second = velk::localization::translate(choice.second);
    return choices;
}

} // namespace velk::audio
