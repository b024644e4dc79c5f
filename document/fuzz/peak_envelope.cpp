// Decodes a peak envelope stream from outside bytes (the peak files of a
// session are read the same way) with a format and read pattern taken from
// the input's first bytes. Reads must stay inside the stream and every level
// past its end must read as zero.
#include "core/files/MemoryStream.h"
#include "document/PeakEnvelope.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::EnvelopeDecoder;
using velk::audio::EnvelopeEncoder;
using velk::audio::Signal32;
using velk::files::MemoryStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    const int channels = 1 + data[0] % 8;
    const long long start = (long long)(int8_t)data[1] * 3;
    const int levels = 1 + data[2] % 64;
    const int reads = 1 + data[3] % 4;
    auto stream = std::make_shared<MemoryStream>(data + 4, int(size - 4));
    const long long stored = (long long)(size - 4) / (8LL * channels);

    EnvelopeDecoder decoder(stream, AudioFormat(channels, 44100));
    decoder.seek(start);
    Signal32 minimum(channels, levels), maximum(channels, levels);
    for (int r = 0; r < reads; ++r)
    {
        const long long first = decoder.getLevelPosition();
        if (!decoder.readEnvelope(minimum, maximum) || decoder.getLevelPosition() != first + levels)
            std::abort();
        for (int k = 0; k < levels; ++k)
        {
            const long long level = first + k;
            if (level >= 0 && level < stored)
                continue;
            for (int c = 0; c < channels; ++c)
                if (minimum.getReadPointer(c)[k] != 0.0f || maximum.getReadPointer(c)[k] != 0.0f)
                    std::abort();
        }
    }
    if (stream->getLength() != (long long)(size - 4))
        std::abort(); // reading must not grow the stream
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto stream = std::make_shared<MemoryStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(2, 44100));
    Signal32 block(2, 441 * 6);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumOfSamples(); ++i)
            block.getWritePointer(c)[i] = float((i * (c + 3)) % 200 - 100) / 100.0f;
    encoder.write(block);
    std::vector<uint8_t> seed { 1, 0, 8, 2 };
    const auto bytes = stream->toVector();
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds->push_back(seed);
}
