// Seeks and short reads at the end of the compressed codecs, one table of
// cases: every seek lands on its sample, a read past the end is short and
// zero-filled, and positions outside the stream are refused.

#include "formats/tests/CodecTestSupport.h"

#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/OggOpusDecoder.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace velk;
using namespace velk::codectest;
namespace md = velk::files::metadata;

namespace
{
// The lag (within +-4 samples) at which block matches the reference best.
int bestLag(const audio::Signal32& block, const audio::Signal32& reference, int n, long long offset)
{
    int best = 0;
    double smallest = 1e9;
    for (int lag = -4; lag <= 4; ++lag)
    {
        if (offset + lag < 0 || offset + lag + n > reference.getNumOfSamples())
            continue;
        const double difference = maxDifference(block, reference, n - 8, 4, offset + lag + 4);
        if (difference < smallest)
        {
            smallest = difference;
            best = lag;
        }
    }
    return best;
}

bool allZero(const audio::Signal32& block, int from)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        if (!std::all_of(block.getReadPointer(c) + from, block.getReadPointer(c) + block.getNumOfSamples(),
                         [](float v) { return v == 0.0f; }))
            return false;
    return true;
}

struct SeekCase
{
    const char* name;
    audio::Signal32 signal;
    std::function<std::unique_ptr<files::BaseAudioEncoder>()> encoder;
    std::function<std::unique_ptr<files::BaseAudioDecoder>()> decoder;
    // Lossless codecs compare with the signal; lossy ones with a linear
    // decode (read in blocks of linearBlock).
    bool lossless;
    int linearBlock;
    std::vector<long long> positions;
    int blockLength;
    double tolerance;
    // After a seek, a decoder that restarts its prediction differs from the
    // linear decode by coding noise only: its samples are checked for the
    // lag instead.
    bool checkLag;
    int tail;
    int endBlock;
    long long goodSeek;
    // Checks of one codec on the decoder, after the common ones.
    std::function<void(files::BaseAudioDecoder&, const audio::Signal32& reference)> more;
};
} // namespace

TEST(CodecSeeks, ShortReadsAtTheEndAndSeeksAreSampleExact)
{
    const auto vorbisQuality = [] {
        auto e = std::make_unique<files::OggVorbisEncoder>();
        e->setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), true);
        e->setProperty(files::OggVorbisEncoder::Quality, Variant(50.0f), true);
        return std::unique_ptr<files::BaseAudioEncoder>(std::move(e));
    };
    const auto flac24 = [] {
        auto e = std::make_unique<files::FlacEncoder>();
        e->setProperty(md::SampleNumberFormat, Variant(audio::NumberFormat::Int24), true);
        return std::unique_ptr<files::BaseAudioEncoder>(std::move(e));
    };
    const SeekCase cases[] = {
        {"opus", sineSignal(2, 96000), [] { return std::make_unique<files::OggOpusEncoder>(); },
         [] { return std::make_unique<files::OggOpusDecoder>(); }, false, 777,
         {50000, 0, 1, 959, 95000, 31234}, 2000, 0.1, true, 1000, 4096, 40000,
         [](files::BaseAudioDecoder& decoder, const audio::Signal32&) {
             // Seeking to the current position keeps the decoded samples.
             ASSERT_TRUE(decoder.setPosition(10000));
             audio::Signal32 part(2, 100), kept(2, 100);
             decoder.read(part);
             decoder.read(kept);
             ASSERT_TRUE(decoder.setPosition(10000));
             decoder.read(part);
             EXPECT_TRUE(decoder.setPosition(10100));
             decoder.read(part);
             EXPECT_EQ(maxDifference(part, kept, 100), 0.0);
         }},
        {"vorbis", sineSignal(2, 60000, 48000.0), vorbisQuality,
         [] { return std::make_unique<files::OggVorbisDecoder>(); }, false, 1234,
         {30000, 0, 1, 2047, 59000, 12345}, 512, 1e-6, false, 1000, 4096, 40000, {}},
        {"flac", gridSignal(2, 50000, 24, 5), flac24, [] { return std::make_unique<files::FlacDecoder>(); }, true, 0,
         {0, 1, 4095, 4096, 4097, 33333, 12, 49999}, 777, 0.0, false, 400, 1000, 100,
         [](files::BaseAudioDecoder& decoder, const audio::Signal32& reference) {
             // Seeking to where the reader stands keeps its place, also after
             // the checksum pass finished the library.
             audio::Signal32 again(2, 50);
             EXPECT_TRUE(decoder.setPosition(150));
             EXPECT_EQ(decoder.read(again), 50);
             EXPECT_EQ(maxDifference(again, reference, 50, 0, 150), 0.0);
         }},
    };
    for (const SeekCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto encoder = c.encoder();
        const Encoded encoded = encodeToMemory(*encoder, {2, 48000.0}, {c.signal});
        auto decoder = c.decoder();
        ASSERT_TRUE(openBytes(*decoder, encoded.bytes));
        const long long total = decoder->getNumOfSourceSamples();
        ASSERT_EQ(total, c.signal.getNumOfSamples());
        const audio::Signal32 reference = c.lossless ? c.signal : readAll(*decoder, c.linearBlock);

        for (long long position : c.positions)
        {
            SCOPED_TRACE(position);
            ASSERT_TRUE(decoder->setPosition(position));
            EXPECT_EQ(decoder->getPosition(), position);
            audio::Signal32 block(2, c.blockLength);
            const int got = decoder->read(block);
            EXPECT_EQ(got, int(std::min<long long>(c.blockLength, total - position)));
            EXPECT_LE(maxDifference(block, reference, got, 0, position), c.tolerance);
            EXPECT_EQ(decoder->getPosition(), position + got);
            if (c.checkLag)
            {
                EXPECT_EQ(bestLag(block, reference, got, position), 0);
            }
        }

        ASSERT_TRUE(decoder->setPosition(total - c.tail));
        audio::Signal32 block(2, c.endBlock, 1.0f);
        EXPECT_EQ(decoder->read(block), c.tail);
        EXPECT_LE(maxDifference(block, reference, c.tail, 0, total - c.tail), c.tolerance);
        EXPECT_TRUE(allZero(block, c.tail));
        EXPECT_EQ(decoder->getPosition(), total);
        EXPECT_EQ(decoder->read(block), 0);
        EXPECT_EQ(block.getMaxLevels(), (std::vector<float>{0.0f, 0.0f}));

        // The end itself is a position; beyond it and before 0 are not.
        EXPECT_TRUE(decoder->setPosition(total));
        EXPECT_EQ(decoder->read(block), 0);
        for (long long beyond : {1LL, 10LL})
        {
            EXPECT_FALSE(decoder->setPosition(total + beyond));
            EXPECT_EQ(decoder->getPosition(), total + beyond);
            EXPECT_EQ(decoder->read(block), 0);
        }
        EXPECT_FALSE(decoder->setPosition(-1));
        EXPECT_FALSE(decoder->setPosition(-5));
        // A later good seek reads again.
        ASSERT_TRUE(decoder->setPosition(c.goodSeek));
        const int n = int(std::min<long long>(c.endBlock, total - c.goodSeek));
        EXPECT_EQ(decoder->read(block), n);
        EXPECT_LE(maxDifference(block, reference, n, 0, c.goodSeek), c.tolerance);
        if (c.more)
            c.more(*decoder, reference);
    }
}
