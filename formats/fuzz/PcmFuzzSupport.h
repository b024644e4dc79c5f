#pragma once

// What the fuzz targets of the uncompressed-sample readers share: the
// open/read/seek round every input goes through, and the encoder that makes
// their seed files.

#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace velk::fuzz
{
// Opens the bytes with an anchor set, then reads and seeks through them.
// Opening must end with true or false, reads must stay within their block and
// the positions within the file. formatIsSound checks what the format reports
// once open; anchorsAreSound checks the anchors read. Failures abort.
template <class Decoder>
int exercisePcmDecoder(const uint8_t* data, size_t size, const std::function<bool(const Decoder&)>& formatIsSound,
                       const std::function<bool(const AnchorSupport&)>& anchorsAreSound)
{
    if (size > (1u << 22))
        return 0;
    auto stream = std::make_shared<files::MemoryStream>(data, int(size));
    auto anchors = std::make_shared<AnchorSupport>();
    Decoder decoder;
    decoder.setAnchorSupport(anchors);
    if (!decoder.openStream(stream))
        return 0;

    const long long frames = decoder.getNumOfSourceSamples();
    const int channels = decoder.getFormat().getNumOfChannels();
    if (channels <= 0 || frames < 0 || frames > (long long)size || (formatIsSound && !formatIsSound(decoder)))
        std::abort();
    // Wide files read in short blocks so one input stays cheap.
    const int length = channels > 64 ? 4 : 257;
    audio::Signal32 block(channels, length);
    for (int i = 0; i < 8; ++i)
    {
        const int got = decoder.read(block);
        if (got < 0 || got > length || decoder.getPosition() > frames)
            std::abort();
        if (got == 0)
            break;
    }
    decoder.setPosition(frames / 2);
    if (decoder.getPosition() < 0 || decoder.getPosition() > frames)
        std::abort();
    decoder.read(block);
    decoder.setPosition(-1);
    decoder.setPosition(frames + 10);
    if (decoder.read(block) > 1)
        std::abort();
    if (anchorsAreSound && !anchorsAreSound(*anchors))
        std::abort();
    decoder.close();
    return 0;
}

// A file of `frames` frames of a sine per channel, written by Encoder with
// setup applied before it opens and whileOpen after the samples, before it
// closes; empty when it cannot be made.
template <class Encoder>
std::vector<uint8_t> encodeSine(const audio::AudioFormat& format, audio::NumberFormat numberFormat, int frames,
                                const std::function<void(Encoder&)>& setup,
                                const std::function<void(Encoder&)>& whileOpen = {})
{
    Encoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(numberFormat), false);
    if (setup)
        setup(encoder);
    auto stream = std::make_shared<files::MemoryStream>();
    if (!encoder.createStreamEncoder(stream, format))
        return {};
    audio::Signal32 block(format.getNumOfChannels(), frames);
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            block.getWritePointer(c)[i] = 0.5f * float(std::sin(0.05 * (i + 7 * c)));
    encoder.write(block);
    if (whileOpen)
        whileOpen(encoder);
    encoder.closeEncoder();
    return stream->toVector();
}
} // namespace velk::fuzz
