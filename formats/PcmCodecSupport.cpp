/*
 * Moves samples between interleaved bytes in a stream and the separate float rows of a block, and
 * handles the RIFF records that describe them. Reading and writing both go through a
 * NumberFormatConversion that must be set up beforehand and a scratch buffer owned by the caller,
 * which grows when needed and is not shrunk. Streams may deliver or take less than asked, so byte
 * counts are tracked throughout and single requests are held to 2^30 bytes, which an int can
 * count. riffNumberFormat ties the frame size to the sample format, and the strided access in the
 * frame functions depends on that match.
 */
#include "formats/PcmCodecSupport.h"
#include "formats/ChunkIo.h"
#include "formats/MetadataValues.h"

#include "core/UUID.h"
#include "formats/Metadata.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::files::pcm
{

long long clampedPosition(long long frame, long long frames) noexcept
{
    // Of 100 frames, a request for 250 gives 99 and one for -5 gives 0. With no frames the inner
    // maximum turns -1 into 0.
    if (frame < 0)
        return 0;
    return std::min(frame, std::max(0LL, frames - 1));
}

int readInterleavedFrames(InputStream& stream, long long dataStart, long long position, long long frames,
                          std::size_t frameBytes, int channels, audio::NumberFormatConversion& converter,
                          std::vector<uint8_t>& buffer, audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    // The part of the block that the data can fill: at position 90 of 100 frames, a block of 64
    // gets 10. A position past the end gives a negative difference, which becomes 0.
    const long long k = std::clamp<long long>(frames - position, 0, n);

    const std::size_t bytes = std::size_t(n) * frameBytes;
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    std::size_t got = 0;
    if (k > 0)
    {
        const long long target = dataStart + position * (long long)frameBytes;
        const std::size_t wanted = std::size_t(k) * frameBytes;
        // Sequential reading finds the stream already in place and saves the seek. When the seek
        // fails, got stays 0 and the whole block becomes silence.
        if (stream.getPosition() == target || stream.setPosition(target))
            while (got < wanted)
            {
                const int chunk = int(std::min<std::size_t>(wanted - got, std::size_t(1) << 30));
                // A short read is no end yet; the loop asks again until nothing more comes.
                const int r = stream.read(buffer.data() + got, chunk);
                if (r <= 0)
                    break;
                got += std::size_t(r);
            }
    }
    // Frames that did not arrive, whole or in part, read as silence.
    const std::size_t whole = got / frameBytes * frameBytes;
    // Unsigned 8-bit samples have their zero level at 0x80; zero bytes would decode to the lowest
    // value instead.
    const int silence = converter.getFormat() == audio::NumberFormat::UInt8 ? 0x80 : 0;
    // The buffer may still hold the frames of an earlier call, so the tail is always overwritten.
    // It starts at a frame border: with 4-byte frames and 10 bytes read, bytes 8 and 9 are
    // overwritten too.
    std::memset(buffer.data() + whole, silence, bytes - whole);

    const int bytesPerSample = converter.getBytesPerSample();
    const int decoded = std::min(block.getNumOfChannels(), channels);
    // Each channel starts at its own sample of the first frame and then steps over all channels.
    // In 16-bit stereo, channel 1 begins at byte 2 and moves on by 4 bytes.
    for (int c = 0; c < decoded; ++c)
        converter.decode(buffer.data() + std::size_t(c) * std::size_t(bytesPerSample), block.getWritePointer(c), n,
                         channels);
    for (int c = decoded; c < block.getNumOfChannels(); ++c)
        std::fill_n(block.getWritePointer(c), n, 0.0f);

    return int(got / frameBytes);
}
// The channel count must not be 0, as the float case divides by it. The format and the converter
// may already be changed when the result is false, so neither should be used then.
bool riffNumberFormat(const uint8_t* fmt, int channels, uint32_t blockAlign, audio::NumberFormatConversion& converter,
                      audio::NumberFormat& format)
{
    using audio::NumberFormat;
    const uint16_t formatTag = le16(fmt);
    const int bits = le16(fmt + 14);
    if (formatTag == riff::WaveFormatPcm)
    {
        if (!converter.setPcmFormat(bits, false))
            return false;
        format = converter.getFormat();
    }
    else if (formatTag == riff::WaveFormatIeeeFloat)
    {
        // The width comes from the frame size, not from the bits field: 16 bytes for 2 channels
        // make 8, hence Float64. The division drops a remainder, so 9 bytes for 2 channels pass
        // here as Float32, but the test at the end refuses them because 9 is not 8.
        const uint32_t perChannel = blockAlign / uint32_t(channels);
        if (perChannel == 4)
            format = NumberFormat::Float32;
        else if (perChannel == 8)
            format = NumberFormat::Float64;
        else
            return false;
    }
    else if (formatTag == riff::WaveFormatExtensible)
    {
        // Reads bytes 24 to 39 of the record, so the caller must have made sure that the long form
        // is there. Float samples are told apart by the bits field in this form.
        const UUID subFormat = UUID::fromBytes(fmt + 24);
        if (subFormat == riff::FormatSubtypeGuidPCM)
        {
            if (!converter.setPcmFormat(bits, false))
                return false;
            format = converter.getFormat();
        }
        else if (subFormat == riff::FormatSubtypeGuidIEEE32 && bits == 32)
            format = NumberFormat::Float32;
        else if (subFormat == riff::FormatSubtypeGuidIEEE32 && bits == 64)
            format = NumberFormat::Float64;
        else
            return false;
    }
    else
        return false;

    // A frame must be exactly one sample per channel, else reads would run
    // over the frame.
    return uint64_t(blockAlign) == uint64_t(channels) * uint64_t(audio::bytesPerSampleOf(format));
}

std::vector<uint8_t> readPayload(InputStream& stream, long long length, uint64_t size, uint64_t limit)
{
    const long long remaining = std::max(0LL, length - stream.getPosition());
    // Limiting the count before the allocation keeps a wrong size field harmless: a claimed 4 GB
    // in a file with 1000 bytes left reserves 1000 at most.
    const uint64_t count = std::min({size, limit, uint64_t(remaining)});
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < bytes.size())
    {
        const int r = stream.read(bytes.data() + got, int(std::min<std::size_t>(bytes.size() - got, 1u << 30)));
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    // Cuts off the zeros of the part that was not delivered, so the size tells the caller how much
    // is real.
    bytes.resize(got);
    return bytes;
}

int riffInfoProperty(uint32_t id) noexcept
{
    using namespace metadata;
    using riff::fourCC;
    // The labels need fourCC to be a constant expression, and two equal ids would not compile.
    switch (id)
    {
        case fourCC("INAM"): return Title;
        case fourCC("IART"): return Artist;
        case fourCC("IPRD"): return Album;
        case fourCC("ICRD"): return PublicationDate;
        case fourCC("IGNR"): return Genre;
        case fourCC("ICOP"): return Copyright;
        case fourCC("ICMT"): return Description;
        case fourCC("ISRC"): return Isrc;
        case fourCC("TRCK"): return TrackNumber;
        default: return -1;
    }
}

bool writeAllBytes(OutputStream* stream, const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0)
    {
        const int chunk = int(std::min<std::size_t>(count, std::size_t(1) << 30));
        // With a count of 0 the loop is not entered, so the stream is not looked at.
        if (stream == nullptr || stream->write(bytes, chunk) != chunk)
            return false;
        bytes += chunk;
        count -= std::size_t(chunk);
    }
    return true;
}

bool exceedsFullScale(const audio::Signal32& block, int channels, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const float* samples = block.getReadPointer(c);
        // An OR of comparisons vectorises where a float maximum does not.
        int over = 0;
        // The inner loop has no early exit, which would prevent the vectorising; the test for one
        // comes after each row. Exactly 1.0 is not over, and NaN compares false and is not
        // reported.
        for (int i = 0; i < n; ++i)
            over |= int(std::fabs(samples[i]) > 1.0f);
        if (over != 0)
            return true;
    }
    return false;
}

std::size_t writeInterleavedFrames(OutputStream& stream, const audio::Signal32& block, int n, int channels,
                                   std::size_t frameBytes, audio::NumberFormatConversion& converter,
                                   std::vector<uint8_t>& buffer, bool& complete)
{
    const int available = std::min(block.getNumOfChannels(), channels);
    // frameBytes should be the channel count times the sample size. In a larger frame the bytes in
    // between would keep whatever the buffer held before.
    const std::size_t bytes = std::size_t(n) * frameBytes;
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    const int bytesPerSample = converter.getBytesPerSample();
    for (int c = 0; c < available; ++c)
        converter.encode(block.getReadPointer(c), buffer.data() + std::size_t(c) * std::size_t(bytesPerSample), n,
                         channels);
    if (available < channels)
    {
        // Missing rows are written as silence.
        std::vector<float> silence(std::size_t(n), 0.0f);
        // Silence goes through the converter because it is not made of zero bytes in every format,
        // unsigned 8-bit being the exception.
        for (int c = available; c < channels; ++c)
            converter.encode(silence.data(), buffer.data() + std::size_t(c) * std::size_t(bytesPerSample), n,
                             channels);
    }

    complete = true;
    std::size_t done = 0;
    while (done < bytes)
    {
        const int chunk = int(std::min<std::size_t>(bytes - done, std::size_t(1) << 30));
        const int taken = stream.write(buffer.data() + done, chunk);
        // A partial write still counts before the loop ends: if 600 of 1000 bytes are taken, the
        // result is 600 with complete false. The result can therefore end inside a frame.
        if (taken > 0)
            done += std::size_t(taken);
        if (taken != chunk)
        {
            complete = false;
            break;
        }
    }
    return done;
}

void writeRiffFormatRecord(ByteWriter& out, const RiffFormatRecord& record)
{
    out.u16(record.formatTag);
    out.u16(record.channels);
    out.u32(record.sampleRate);
    out.u32(record.bytesPerSecond);
    out.u16(record.blockAlign);
    out.u16(record.bitsPerSample);
    // The extension size is written in the short form too, so that record has 18 bytes. The long
    // one adds 2 for the valid bits, 4 for the mask and 16 for the sub-format, 40 in all.
    out.u16(record.extended ? 22 : 0);
    if (!record.extended)
        return;
    // The valid bits repeat the container size, so samples with fewer valid bits than stored ones
    // cannot be expressed.
    out.u16(record.bitsPerSample);
    out.u32(record.channelMask);
    uint8_t guid[16];
    record.subFormat.copyBytesTo(guid);
    out.bytes(guid, 16);
}

void writeBextPayload(ByteWriter& out, const PropertyContainer& properties)
{
    using namespace metadata;
    // The widths are fixed by the layout: 256 + 32 + 32 + 10 + 8 are 338 bytes, and the 8 of the
    // time reference make 346. The zeros at the end fill up to 610 from there, so a changed field
    // width must change that number as well.
    out.text(get<BextDescription>(properties, ""), 256);
    out.text(get<BextOriginator>(properties, ""), 32);
    out.text(get<BextOriginatorReference>(properties, ""), 32);
    out.text(get<BextOriginationDate>(properties, ""), 10);
    out.text(get<BextOriginationTime>(properties, ""), 8);
    out.u64(get<BextTimeReference>(properties, 0ull));
    // Version, UMID, loudness, reserved bytes and coding history stay zero.
    out.zeros(610 - 346);
}
} // namespace velk::files::pcm
