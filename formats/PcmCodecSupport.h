#pragma once

// What the uncompressed-sample readers and writers (WAVE, Wave64, AIFF) share.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/audio/NumberFormatConversion.h"
#include "core/audio/Signals.h"
#include "core/files/Streams.h"
#include "formats/ChunkIo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::files::pcm
{
// Sample rates the readers accept: [minimumSampleRate, maximumSampleRate).
inline constexpr double minimumSampleRate = 1.0;
inline constexpr double maximumSampleRate = 1073741824.0; // 2^30
constexpr bool isAcceptedSampleRate(double rate) noexcept
{
    return rate >= minimumSampleRate && rate < maximumSampleRate;
}

// The read position for a requested frame: clamped into [0, frames - 1] (0
// when there are none).
long long clampedPosition(long long frame, long long frames) noexcept;

// Reads block.getNumOfSamples() interleaved frames of frameBytes each, from
// frame `position` of the sample data at byte dataStart of the stream, which
// holds `frames` frames in all. Frames that are missing (past the end, or not
// delivered by the stream, whole or in part) read as silence; channels of the
// block beyond `channels` are zeroed. Returns the number of whole frames read.
int readInterleavedFrames(InputStream& stream, long long dataStart, long long position, long long frames,
                          std::size_t frameBytes, int channels, audio::NumberFormatConversion& converter,
                          std::vector<uint8_t>& buffer, audio::Signal32& block);

// The sample format named by a RIFF format record (16 bytes at least, 40 for
// the extensible form), with the converter set up for integer samples. False
// for formats that cannot be read, and when a frame (blockAlign bytes) is not
// exactly one sample per channel.
bool riffNumberFormat(const uint8_t* fmt, int channels, uint32_t blockAlign, audio::NumberFormatConversion& converter,
                      audio::NumberFormat& format);

// Reads a chunk payload of `size` bytes at the stream's position, but no more
// than `limit` and than what remains of a stream of `length` bytes; short
// when the stream delivers less.
std::vector<uint8_t> readPayload(InputStream& stream, long long length, uint64_t size, uint64_t limit);

// The metadata property of a RIFF INFO item id (INAM, IART ...); -1 for ids
// without one.
int riffInfoProperty(uint32_t id) noexcept;

// Writes count bytes to the stream in pieces an int can count. False when
// there is no stream or it takes fewer bytes than given (the rest is then
// not written).
bool writeAllBytes(OutputStream* stream, const void* data, std::size_t count);

// True when one of the first n samples of rows [0, channels) of the block
// lies outside [-1, 1].
bool exceedsFullScale(const audio::Signal32& block, int channels, int n) noexcept;

// Encodes the first n frames of the block as interleaved frames of
// frameBytes each (channels the block lacks as silence) and writes them to
// the stream. Returns the bytes the stream took; `complete` is false when it
// took fewer than given.
std::size_t writeInterleavedFrames(OutputStream& stream, const audio::Signal32& block, int n, int channels,
                                   std::size_t frameBytes, audio::NumberFormatConversion& converter,
                                   std::vector<uint8_t>& buffer, bool& complete);

// The RIFF format record (WAVE and Wave64), with or without the 22-byte
// extension of valid bits, channel mask and sub-format.
struct RiffFormatRecord
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool extended = false;
    uint32_t channelMask = 0;
    UUID subFormat = stock_uuids::emptyUUID;
};
void writeRiffFormatRecord(ByteWriter& out, const RiffFormatRecord& record);

// The fixed fields of a broadcast extension payload (610 bytes: texts, time
// reference, the rest zero) from the bext metadata of `properties`.
void writeBextPayload(ByteWriter& out, const PropertyContainer& properties);
} // namespace velk::files::pcm
