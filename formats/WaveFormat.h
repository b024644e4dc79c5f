#pragma once

// What the RIFF WAVE reader and writer share: chunk ids, the sub-format GUIDs
// of the extensible format record, speaker bits of the channel mask, and the
// value under which unknown chunks of a read file travel to the writer.

#include "core/UUID.h"
#include "core/audio/AudioFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velk::riff
{
// A chunk id as the little-endian number of its four bytes.
constexpr uint32_t fourCC(const char (&id)[5]) noexcept
{
    return uint32_t(uint8_t(id[0])) | (uint32_t(uint8_t(id[1])) << 8) | (uint32_t(uint8_t(id[2])) << 16)
           | (uint32_t(uint8_t(id[3])) << 24);
}

// The four characters of a chunk id.
std::string fourCCToString(uint32_t id);

// Format tags of the format record.
constexpr uint16_t WaveFormatPcm = 1;
constexpr uint16_t WaveFormatIeeeFloat = 3;
constexpr uint16_t WaveFormatExtensible = 0xFFFE;

// Sub-formats of the extensible record, stored as in the file (first three
// groups little-endian): 00000001-0000-0010-8000-00AA00389B71 and
// 00000003-0000-0010-8000-00AA00389B71.
inline constexpr UUID FormatSubtypeGuidPCM(0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
inline constexpr UUID FormatSubtypeGuidIEEE32(0x00000003, 0x0000, 0x0010,
                                              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});

// The channel-mask bit of a speaker; 0 for speakers without one (TSL, TSR,
// undefined).
uint32_t speakerMaskBit(audio::SpeakerId speaker) noexcept;

// The channel mask of a layout: the bits of its speakers from the first one
// while each has a bit above the previous one (the mask names channels in
// ascending bit order). Channels after that are left unassigned.
uint32_t channelMaskOf(const std::vector<audio::SpeakerId>& speakers) noexcept;
} // namespace velk::riff

namespace velk::files
{
// Chunks of a read file that no reader field holds, kept for writing back
// (the value of metadata::PreservedChunks).
struct UnknownDataChunks
{
    // Where the chunks come from: 1 for a RIFF WAVE file.
    int sourceFormat = 0;
    // Chunk id (its four characters) to payload bytes.
    std::map<std::string, std::vector<uint8_t>> chunks;

    bool operator==(const UnknownDataChunks&) const = default;
};
} // namespace velk::files
