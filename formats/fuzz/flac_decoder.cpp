// Opens outside bytes as a FLAC file, then reads and seeks through it.
// Opening must end with true or false, reads must stay within their block
// and the positions within the file.
#include "core/files/MemoryStream.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit keeps each input cheap and the cast to int below in range.
    if (size > (1u << 20))
        return 0;
    auto stream = std::make_shared<files::MemoryStream>(data, int(size));
    files::FlacDecoder decoder;
    if (!decoder.openStream(stream))
        return 0;
    const int channels = decoder.getFormat().getNumOfChannels();
    const long long frames = decoder.getNumOfSourceSamples();
    // A FLAC stream has one to eight channels. The frame count is not held against the input size,
    // as the PCM targets do, because compressed blocks can describe far more frames than they have
    // bytes.
    if (channels < 1 || channels > 8 || frames < 0)
        std::abort();
    audio::Signal32 block(channels, 1500);
    // At most six reads, 9000 frames, so a long stream does not slow the run; an earlier end of
    // the data stops the loop.
    for (int i = 0; i < 6; ++i)
    {
        const int got = decoder.read(block);
        if (got < 0 || got > 1500 || decoder.getPosition() > frames)
            std::abort();
        if (got == 0)
            break;
    }
    // Mixes targets inside and outside the file. In a file of 4 frames, frames - 10 is -6 and has
    // to be refused like -1. The closing 0 comes after two refused seeks, so it tests whether the
    // decoder copes with a seek after a failure.
    for (long long position : {frames / 2, frames - 10, 3ll, frames + 1, -1ll, 0ll})
    {
        const bool sought = decoder.setPosition(position);
        // Works in one direction only: the decoder may refuse a valid position, but must not
        // accept an invalid one. The position just after the last frame counts as valid.
        if (sought && (position < 0 || position > frames))
            std::abort();
        const int got = decoder.read(block);
        // After a refused seek the read has to deliver nothing, not samples from the old position.
        if (got < 0 || got > 1500 || (!sought && got != 0))
            std::abort();
    }
    std::list<std::string> warnings;
    decoder.getWarnings(warnings);
    decoder.close();
    return 0;
}

namespace
{
std::vector<uint8_t> encode(int channels, double rate, audio::NumberFormat format, int frames, bool withComments)
{
    files::FlacEncoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(format), false);
    // Derives a level from 0 to 8 from the length, so the seeds differ in it: 300 frames give 3,
    // 700 give 7, 200 give 2 and 4100 give 5.
    encoder.setProperty(files::FlacEncoder::CompressionLevel, Variant(frames % 9), false);
    if (withComments)
    {
        encoder.setProperty(files::metadata::Title, Variant(std::string("title")), false);
        encoder.setProperty(files::metadata::TrackNumber, Variant(std::string("1")), false);
    }
    auto stream = std::make_shared<files::MemoryStream>();
    if (!encoder.createStreamEncoder(stream, {channels, rate}))
        return {};
    audio::Signal32 block(channels, frames);
    // The second term adds a repeating 0, 0.02, 0.04, 0.01, 0.03 to the sine, which makes it less
    // smooth to predict. The peak stays near 0.54, well below full scale.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.getWritePointer(c)[i] = 0.5f * float(std::sin(0.03 * (i + 11 * c))) + 0.01f * float((i * 7) % 5);
    encoder.write(block);
    encoder.closeEncoder();
    return stream->toVector();
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    using audio::NumberFormat;
    seeds->push_back(encode(1, 8000.0, NumberFormat::UInt8, 300, false));
    seeds->push_back(encode(2, 44100.0, NumberFormat::Int16, 700, true));
    seeds->push_back(encode(6, 48000.0, NumberFormat::Int24, 200, true));
    // 4100 frames need at least three reads of the 1500-frame block.
    seeds->push_back(encode(8, 96000.0, NumberFormat::Int16, 4100, false));
}
