#pragma once

// What the AIFF / AIFF-C reader and writer share: chunk ids, big-endian
// number access, the 80-bit extended sample rate and pascal strings.

#include "formats/ChunkIo.h"
#include "formats/PcmCodecSupport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::aiff
{
// A four-byte chunk, compression or record id, compared as stored.
struct ChunkSpecifier
{
    std::array<uint8_t, 4> bytes{};

    constexpr ChunkSpecifier() = default;
    constexpr ChunkSpecifier(const char (&id)[5]) noexcept
        : bytes{uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3])}
    {
    }
    static ChunkSpecifier fromBytes(const uint8_t* four) noexcept
    {
        ChunkSpecifier id;
        for (std::size_t i = 0; i < 4; ++i)
            id.bytes[i] = four[i];
        return id;
    }

    bool operator==(const ChunkSpecifier&) const = default;
    std::string toString() const { return std::string(reinterpret_cast<const char*>(bytes.data()), 4); }
};

inline constexpr ChunkSpecifier Form("FORM");
inline constexpr ChunkSpecifier AiffType("AIFF");
inline constexpr ChunkSpecifier AifcType("AIFC");
inline constexpr ChunkSpecifier Fver("FVER");
inline constexpr ChunkSpecifier Comm("COMM");
inline constexpr ChunkSpecifier Ssnd("SSND");
inline constexpr ChunkSpecifier Mark("MARK");
inline constexpr ChunkSpecifier Name("NAME");
inline constexpr ChunkSpecifier Auth("AUTH");
inline constexpr ChunkSpecifier Copyright("(c) ");
inline constexpr ChunkSpecifier Anno("ANNO");
inline constexpr ChunkSpecifier Appl("APPL");
// The signature of this system's application chunk and its value records.
inline constexpr ChunkSpecifier ApplSignature("VELK");
inline constexpr ChunkSpecifier GenreRecord("GENR");
inline constexpr ChunkSpecifier AlbumRecord("ALBM");
inline constexpr ChunkSpecifier DateRecord("DATE");
inline constexpr ChunkSpecifier IsrcRecord("ISRC");
inline constexpr ChunkSpecifier TrackRecord("TRCK");
inline constexpr ChunkSpecifier RegionRecord("REGN");

// The AIFF-C version stamp of the FVER chunk (May 23, 1990, 2:40 pm).
constexpr uint32_t AifcVersion1 = 0xA2805140u;

// Rates the reader accepts and the writer stores: 1 Hz up to (not including)
// 2^30 Hz.
constexpr double MinimumSampleRate = files::pcm::minimumSampleRate;
constexpr double MaximumSampleRate = files::pcm::maximumSampleRate;

using files::pcm::be16;
using files::pcm::be32;

// The sample rate stored in the 10 bytes of an 80-bit extended number, with
// its fraction dropped. False for a negative, zero, denormal, infinite or NaN
// number and for rates outside [MinimumSampleRate, MaximumSampleRate).
bool decodeSampleRate(const uint8_t* tenBytes, double& rate) noexcept;

// The 10 bytes of the integer part of `rate`. False (nothing written) for a
// rate outside [MinimumSampleRate, MaximumSampleRate) or NaN.
bool encodeSampleRate(double rate, uint8_t* tenBytes) noexcept;

// A pascal string as AIFF stores it: a count byte, at most 255 bytes of text
// (cut before an incomplete UTF-8 sequence), and a zero pad byte when that
// makes the total length even.
std::string makePascalString(const std::string& text);
} // namespace velk::aiff
