// Decodes outside bytes as MPEG audio through libmpg123: opening, reading to
// the end, seeking. Every call must end, stay within its counts and report
// failure rather than crash.
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/LameEncoder.h"
#include "formats/Mpg123AudioSource.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velk::files;

namespace
{
// Feeds arbitrary bytes to the MP3 source and turns a broken promise into std::abort, which
// libFuzzer reports as a crash. The entry point opens the bytes, checks the format, drains the
// source from the start against its announced length, then drains it again after seeks. A source
// that will not open, a negative read and a refused seek are normal outcomes and end quietly. The
// seed function goes the other way and encodes two short sines into byte vectors.
constexpr int Chunk = 4096;

// Reads at most `limit` frames; every value must be a finite sample.
long long drain(platform::Mpg123AudioSource& source, long long limit)
{
    const int channels = source.getNumOfChannels();
    // The rows are not resized after this, so the pointers collected from them stay valid for the
    // whole loop.
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels), std::vector<float>(Chunk));
    std::vector<float*> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    long long total = 0;
    while (total < limit)
    {
        const int got = source.decode(pointers.data(), Chunk);
        if (got < 0 || got > Chunk)
        {
            if (got > Chunk)
                std::abort();
            break;
        }
        if (got == 0)
            break;
        // Only the first got values are checked, since the rest of a row can still hold an earlier
        // chunk.
        for (const auto& row : rows)
            for (int i = 0; i < got; ++i)
                if (!std::isfinite(row[static_cast<std::size_t>(i)]))
                    std::abort();
        total += got;
    }
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs up to 262144 bytes pass, which also keeps the cast of the size to int exact.
    if (size > (1u << 18))
        return 0;
    auto stream = std::make_shared<MemoryStream>(data, static_cast<int>(size));
    auto source = platform::Mpg123AudioSource::open(stream);
    if (source == nullptr)
        return 0;
    // This has to come before drain, which sizes its rows by the channel count.
    if (source->getNumOfChannels() < 1 || source->getNumOfChannels() > 2 || source->getSampleRate() <= 0
        || source->getLength() < 0)
        std::abort();
    const long long length = source->getLength();
    const long long limit = 1 << 20;
    if (drain(*source, limit) > std::min(length, limit))
        std::abort();
    // A length of 9000 gives the targets 4500, 0, 9000 and 3001; with a length of 0 the last one
    // is 1, past the end.
    for (long long target : {length / 2, 0LL, length, length / 3 + 1})
        if (source->seek(target))
            drain(*source, 3 * Chunk);
    source->seek(length + 1);
    source->seek(-1);
    return 0;
}

// Tiny files from our own writer: constant bit rate mono at 8 kHz, variable
// bit rate stereo at 44.1 kHz.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    struct Seed
    {
        int channels;
        double rate;
        LameBitRateMode mode;
    };
    for (const Seed& seed : {Seed{1, 8000.0, LameBitRateMode::Constant}, Seed{2, 44100.0, LameBitRateMode::Variable}})
    {
        auto stream = std::make_shared<MemoryStream>();
        LameEncoder encoder;
        encoder.setProperty(Mp3FileFormat::Bitrate, velk::Variant(32), true);
        encoder.setProperty(Mp3FileFormat::BitrateMode, velk::Variant(seed.mode), true);
        encoder.setProperty(velk::files::metadata::Title, velk::Variant(std::string("seed")), true);
        if (!encoder.createStreamEncoder(stream, velk::audio::AudioFormat(seed.channels, seed.rate)))
            continue;
        velk::audio::Signal32 block(seed.channels, 3000);
        for (int c = 0; c < seed.channels; ++c)
            for (int i = 0; i < 3000; ++i)
                block.getWritePointer(c)[i] = float(0.5 * std::sin(0.05 * i * (c + 1)));
        encoder.write(block);
        // The encoder is closed before the bytes are copied, so that what it writes on closing is
        // in the seed.
        encoder.closeEncoder();
        seeds->push_back(stream->toVector());
    }
}
