// Playback of a clip view in the running editor goes through the main
// window's processing chain, switched by the panel's enable button; its
// output captured on a private JACK server with the dummy driver.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/ProcessingChainPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::run;

// Plays a three-second stereo noise clip twice, first with the chain enabled and then bypassed,
// and compares the frames captured on JACK with the clip's own samples. The fixture builds the
// clip and keeps its decoded channels in dry, while HalfGain in the chain makes the enabled run
// differ by exactly 0.5. After each capture has stopped, countMatches follows the captured frames
// through dry at the expected gain and counts those that fit and those that do not.
constexpr int rate = 48000;

// Halves its input unless bypassed.
class HalfGain : public audio::BaseAudioProcessor
{
public:
    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override
    {
        audio::Signal32 out = input;
        // Halving a float only lowers its exponent, so outside the denormal range it is exact and
        // countMatches may compare with ==.
        if (!bypass)
            for (int c = 0; c < out.getNumOfChannels(); ++c)
                for (int i = 0; i < out.getNumOfSamples(); ++i)
                    out.getWritePointer(c)[i] *= 0.5f;
        return out;
    }
    std::string getName() const override { return "Half"; }
};

class ChainPlaybackOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox", "ffmpeg");
        startOnJackWithClipShown(rate, 4);
        // A fatal failure inside the helper only leaves the helper, so it has to be asked for here
        // before the clip is decoded.
        if (HasFatalFailure())
            return;
        const auto frames = soxclips::decodeF32(input, scratch);
        // Two channels of 3 s at 48000 Hz are 288000 interleaved values; frame i of channel c sits
        // at 2 * i + c.
        ASSERT_EQ(frames.size(), size_t(2 * 3 * rate));
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < frames.size() / 2; ++i)
                dry[c].push_back(frames[2 * i + size_t(c)]);
    }

    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        input = scratch.file("noise.wav");
        if (!run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(input) +
                 " synth 3 pinknoise vol 0.3 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(input, formats);
    }

    // Frames of the capture that are the clip times the gain at one running
    // position (relocated after a missed cycle), and those that are not.
    std::pair<int64_t, int64_t> countMatches(float gain) const
    {
        const int64_t n = probe->getCapturedFrames();
        const int64_t length = int64_t(dry[0].size());
        const auto& left = probe->getCaptured(0);
        const auto& right = probe->getCaptured(1);
        // Checks only the upper end of p; callers pass p >= 0 and an i inside the capture.
        auto at = [&](int64_t i, int64_t p) {
            return p < length && left[size_t(i)] == dry[0][size_t(p)] * gain
                   && right[size_t(i)] == dry[1][size_t(p)] * gain;
        };
        // Asks for 64 matching frames in a row, so one sample that happens to be equal does not
        // fix a wrong position. It gives -1 when no more than 64 frames of the capture are left.
        auto locate = [&](int64_t i) -> int64_t {
            for (int64_t p = 0; p + 64 < length && i + 64 < n; ++p)
            {
                int k = 0;
                while (k < 64 && at(i + k, p + k))
                    ++k;
                if (k == 64)
                    return p;
            }
            return -1;
        };
        int64_t matched = 0, other = 0, p = -1;
        for (int64_t i = 0; i < n; ++i)
        {
            if (left[size_t(i)] == 0.0f && right[size_t(i)] == 0.0f)
            {
                // The position moves on through silence: 5 silent frames at p = 10 give 15, and
                // the next sounding frame is compared with 16.
                p = p >= 0 ? p + 1 : p; // silence before or after the clip
                continue;
            }
            if (p >= 0 && at(i, p + 1))
                ++p;
            else if ((p = locate(i)) < 0)
            {
                // p is now -1, so the next sounding frame is searched for again from the clip's
                // start.
                ++other;
                continue;
            }
            ++matched;
        }
        return {matched, other};
    }

    testsupport::TemporaryFolder scratch{"velk-chainplayback"};
    std::string input;
    std::vector<float> dry[2];
};

TEST_F(ChainPlaybackOnJack, PlaybackRunsThroughTheChainWhileItIsEnabled)
{
    auto* panel = application->getProcessingChainEditor();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getTargetEditor(), &view->getEditor());
    auto half = std::make_shared<HalfGain>();
    half->setFormat(panel->chain->getInputFormat(), panel->chain->getOutputFormat());
    panel->chain->addProcessor(-1, half);

    struct Case
    {
        bool enabled;
        float gain;
    };
    auto* io = application->audioIO.get();
    for (const Case c : {Case{true, 0.5f}, Case{false, 1.0f}})
    {
        panel->setBypassState(!c.enabled);
        view->startPlayback(true, false);
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
        ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
        // Capture starts while the clip is already running, so its first frame lies somewhere
        // inside the clip and must be located.
        probe->startCapture();
        jacktest::runFor(1500);
        probe->stopCapture();
        io->stopPlayback();
        ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() != audio::PlaybackState::Playing; }, 5000));
        const auto [matched, other] = countMatches(c.gain);
        // At least half a second, 24000 frames, must match; a capture of pure silence would
        // otherwise pass with no other frames.
        EXPECT_GT(matched, rate / 2) << "enabled " << c.enabled;
        EXPECT_EQ(other, 0) << "enabled " << c.enabled;
    }
    panel->setBypassState(false);
    panel->chain->removeProcessor(0);
}
} // namespace
} // namespace velk
