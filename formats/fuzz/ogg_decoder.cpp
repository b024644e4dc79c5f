// Opens outside bytes as Ogg Vorbis and as Ogg Opus, then reads and seeks
// through them. The page checksums are made valid first, so that changed
// bytes reach the codecs rather than only the page check. Opening must end
// with true or false, reads must stay within their block.
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"
#include "formats/OggOpusDecoder.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"

#include <ogg/ogg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace velk;

namespace
{
// Sets the checksum of every whole page found.
void fixPageChecksums(std::vector<uint8_t>& bytes)
{
    std::size_t at = 0;
    while (at + 27 <= bytes.size())
    {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0)
        {
            ++at;
            continue;
        }
        const std::size_t segments = bytes[at + 26];
        const std::size_t headerLength = 27 + segments;
        if (at + headerLength > bytes.size())
            break;
        std::size_t bodyLength = 0;
        for (std::size_t i = 0; i < segments; ++i)
            bodyLength += bytes[at + 27 + i];
        if (at + headerLength + bodyLength > bytes.size())
            break;
        ogg_page page;
        page.header = bytes.data() + at;
        page.header_len = long(headerLength);
        page.body = bytes.data() + at + headerLength;
        page.body_len = long(bodyLength);
        ogg_page_checksum_set(&page);
        at += headerLength + bodyLength;
    }
}

void exercise(files::BaseAudioDecoder& decoder, const std::vector<uint8_t>& bytes, int maxChannels)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    if (!decoder.openStream(stream))
        return;
    const int channels = decoder.getFormat().getNumOfChannels();
    const long long frames = decoder.getNumOfSourceSamples();
    if (channels < 1 || channels > maxChannels || frames < 0 || decoder.getFormat().sampleRate <= 0)
        std::abort();
    audio::Signal32 block(channels, 1000);
    for (int i = 0; i < 6; ++i)
    {
        const int got = decoder.read(block);
        if (got < 0 || got > 1000)
            std::abort();
        if (got == 0)
            break;
    }
    for (long long position : {frames / 2, frames - 10, 3ll, frames + 5, -1ll, 0ll})
    {
        const bool sought = decoder.setPosition(position);
        const int got = decoder.read(block);
        if (got < 0 || got > 1000 || (!sought && got != 0))
            std::abort();
    }
    decoder.close();
}
} // namespace

// Two library functions lose memory on broken streams that they refuse, also when
// called directly: opus_tags_parse inside a failed op_open_callbacks (opusfile 0.12)
// and ov_open_callbacks when it fails (vorbisfile 1.3.7). Only those are suppressed:
// a missing op_free or ov_clear of ours still shows, through the decoder state
// allocated while reading. The suppressions need whole allocation stacks, and the
// libraries have no frame pointers, hence the slow unwinder.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:opus_tags_parse\nleak:ov_open_callbacks\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    fixPageChecksums(bytes);
    files::OggVorbisDecoder vorbis;
    exercise(vorbis, bytes, 255);
    files::OggOpusDecoder opus;
    exercise(opus, bytes, 255);
    return 0;
}

namespace
{
audio::Signal32 tone(int channels, int frames, double rate)
{
    audio::Signal32 block(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.getWritePointer(c)[i] = 0.4f * float(std::sin(2.0 * M_PI * 330.0 * (c + 1) * i / rate));
    return block;
}

std::vector<uint8_t> encode(files::BaseAudioEncoder& encoder, int channels, double rate, int frames)
{
    encoder.setProperty(files::metadata::Artist, Variant(std::string("artist")), false);
    auto stream = std::make_shared<files::MemoryStream>();
    if (!encoder.createStreamEncoder(stream, {channels, rate}))
        return {};
    encoder.write(tone(channels, frames, rate));
    encoder.closeEncoder();
    return stream->toVector();
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    {
        files::OggVorbisEncoder encoder;
        encoder.setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), false);
        encoder.setProperty(files::OggVorbisEncoder::Quality, Variant(0.0f), false);
        seeds->push_back(encode(encoder, 1, 8000.0, 3000));
    }
    {
        files::OggVorbisEncoder encoder;
        encoder.setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(true), false);
        encoder.setProperty(files::OggVorbisEncoder::Bitrate, Variant(64), false);
        seeds->push_back(encode(encoder, 2, 22050.0, 5000));
    }
    {
        files::OggOpusEncoder encoder;
        encoder.setProperty(files::OggOpusEncoder::Bitrate, Variant(16), false);
        seeds->push_back(encode(encoder, 1, 48000.0, 4800));
    }
    {
        files::OggOpusEncoder encoder;
        encoder.setProperty(files::OggOpusEncoder::Bitrate, Variant(96), false);
        seeds->push_back(encode(encoder, 6, 48000.0, 2000));
    }
}
