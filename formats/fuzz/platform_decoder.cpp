// Decodes outside bytes through the platform decoder (FFmpeg for everything
// that is not MPEG audio): opening, reading to the end, seeking, the
// metadata. Every call must end, stay within its counts and report failure
// rather than crash.
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"
#include "formats/PlatformAudioDecoder.h"
#include "formats/PlatformAudioEncoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velk::files;

namespace
{
// Opens arbitrary bytes with the platform decoder and aborts when the decoder contradicts itself.
// The entry point checks format, length and metadata types, reads from the start against the
// announced length, then repeats shorter reads after seeks. Bytes that will not open just end the
// run, but once open a negative read count is a failure. The seed function encodes one short sine
// to provide a starting file.
constexpr int Block = 4096;

long long drain(CoreAudioDecoder& decoder, long long limit)
{
    const int channels = decoder.getFormat().getNumOfChannels();
    velk::audio::Signal32 block(channels, Block);
    long long total = 0;
    while (total < limit)
    {
        const int got = decoder.read(block);
        if (got < 0 || got > Block)
            std::abort();
        // The whole block is checked, not just the got frames, so the values after a short read
        // must be finite too.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < Block; ++i)
                if (!std::isfinite(block.getReadPointer(c)[i]))
                    std::abort();
        total += got;
        // A short read means the end. Before each read the total is thus a multiple of 4096, and
        // as the limits passed in are multiples as well, it cannot overshoot them.
        if (got < Block)
            break;
    }
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    CoreAudioDecoder decoder;
    if (!decoder.openStream(std::make_shared<MemoryStream>(data, static_cast<int>(size))))
        return 0;
    const velk::audio::AudioFormat format = decoder.getFormat();
    const long long length = decoder.getNumOfSourceSamples();
    // Written as a negated comparison, the rate test also catches NaN.
    if (format.getNumOfChannels() < 1 || format.getNumOfChannels() > 64 || !(format.sampleRate > 0) || length < 0
        || decoder.getPosition() != 0)
        std::abort();
    for (const auto& [id, value] : decoder.getValues())
        if (id >= metadata::Title && id <= metadata::TrackNumber && !value.isType<std::string>())
            std::abort();
    const long long limit = 1 << 20;
    if (drain(decoder, limit) > std::min(length, limit))
        std::abort();
    // With a length of 0 the last target is -1, which the check below skips.
    for (long long target : {length / 2, 0LL, length, length - 1})
        if (target >= 0 && decoder.setPosition(target))
        {
            if (decoder.getPosition() != target)
                std::abort();
            drain(decoder, 2 * Block);
        }
    // A seek to the length itself may succeed or fail, but one frame further must be refused.
    if (decoder.setPosition(length + 1))
        std::abort();
    decoder.close();
    return 0;
}

// A tiny M4A file from our own writer.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto stream = std::make_shared<MemoryStream>();
    auto encoder = createPlatformAudioEncoder();
    encoder->setProperty(metadata::Title, velk::Variant(std::string("seed")), true);
    if (!encoder->createStreamEncoder(stream, velk::audio::AudioFormat(1, 8000)))
        return;
    velk::audio::Signal32 block(1, 2500);
    for (int i = 0; i < 2500; ++i)
        block.getWritePointer(0)[i] = float(0.5 * std::sin(0.07 * i));
    encoder->write(block);
    encoder->closeEncoder();
    seeds->push_back(stream->toVector());
}
