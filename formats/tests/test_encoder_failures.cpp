// Every encoder reports a stream that stops taking bytes, whichever part of
// the file it was writing.

#include "formats/tests/CodecTestSupport.h"

#include "formats/AiffEncoder.h"
#include "formats/FlacEncoder.h"
#include "formats/Metadata.h"
#include "formats/OggOpusEncoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace velk;
using namespace velk::codectest;
namespace md = velk::files::metadata;

namespace
{
struct FailureCase
{
    const char* name;
    std::function<std::unique_ptr<files::BaseAudioEncoder>()> make;
    audio::AudioFormat format;
    std::vector<long long> limits;
    // The header fits a limit at or above this one and no smaller one
    // (-1: not known).
    long long startsFrom;
    bool seekable;
    int blocks;
    int blockFrames;
    // The write failure is the only warning (else one of them).
    bool onlyWarning;
    // closeEncoder of an encoder that never started is false too.
    bool closeFailsUnstarted;
};

template <typename Encoder>
std::function<std::unique_ptr<files::BaseAudioEncoder>()> maker(std::function<void(files::BaseAudioEncoder&)> setup = {})
{
    return [setup] {
        auto encoder = std::make_unique<Encoder>();
        if (setup)
            setup(*encoder);
        return std::unique_ptr<files::BaseAudioEncoder>(std::move(encoder));
    };
}
} // namespace

TEST(EncoderFailures, AStreamThatStopsTakingBytesIsReported)
{
    const auto titled = [](files::BaseAudioEncoder& e) { e.setProperty(md::Title, Variant(std::string("Title")), false); };
    const auto vorbisQuality = [](files::BaseAudioEncoder& e) {
        e.setProperty(files::OggVorbisEncoder::FixedBitrate, Variant(false), true);
        e.setProperty(files::OggVorbisEncoder::Quality, Variant(50.0f), true);
    };
    const FailureCase cases[] = {
        {"wav", maker<files::WaveEncoder>(), {2, 44100.0}, {0, 20, 200, 4000}, 200, true, 4, 256, true, true},
        {"w64", maker<files::Wave64Encoder>(), {2, 44100.0}, {10, 100, 300, 2000}, 200, true, 1, 1000, true, false},
        {"aiff", maker<files::AiffEncoder>(titled), {2, 44100.0}, {10, 60, 500, 2000}, 60, true, 1, 700, true, false},
        {"flac", maker<files::FlacEncoder>(), {2, 44100.0}, {0, 10, 5000}, -1, true, 4, 8192, false, false},
        // The Ogg writers stream: their headers go through, the pages after
        // them do not.
        {"opus", maker<files::OggOpusEncoder>(), {2, 48000.0}, {3000}, 0, false, 10, 9600, true, false},
        {"vorbis", maker<files::OggVorbisEncoder>(vorbisQuality), {2, 44100.0}, {6000}, 0, false, 10, 8192, true,
         false},
    };
    const std::string failure = files::BaseAudioEncoder::getWriteFailureWarning("");
    for (const FailureCase& c : cases)
        for (long long limit : c.limits)
        {
            SCOPED_TRACE(testing::Message() << c.name << " limit " << limit);
            auto encoder = c.make();
            auto stream = std::make_shared<LimitedOutputStream>(limit, c.seekable);
            const bool started = encoder->createStreamEncoder(stream, c.format);
            if (c.startsFrom >= 0)
            {
                EXPECT_EQ(started, limit >= c.startsFrom);
            }
            if (!started)
            {
                if (c.closeFailsUnstarted)
                {
                    EXPECT_FALSE(encoder->closeEncoder());
                }
                continue;
            }
            for (int i = 0; i < c.blocks; ++i)
                encoder->write(sineSignal(c.format.getNumOfChannels(), c.blockFrames, c.format.sampleRate,
                                          (long long)i * c.blockFrames));
            EXPECT_FALSE(encoder->closeEncoder());
            std::list<std::string> warnings;
            encoder->getWarnings(warnings);
            if (c.onlyWarning)
            {
                EXPECT_EQ(warnings, std::list<std::string>{failure});
            }
            else
            {
                EXPECT_NE(std::find(warnings.begin(), warnings.end(), failure), warnings.end());
            }
            // Nothing past the limit reached the stream.
            EXPECT_LE((long long)stream->bytes().size(), limit);
        }
}
