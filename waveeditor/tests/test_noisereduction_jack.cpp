// The noise reduction previewed from a clip view of the running editor on a
// private JACK server with the dummy driver (256-frame periods): with a sox
// 1 kHz tone previewed, the panel's spectrum peaks in the column of 1 kHz,
// and the apply window's bypass passes the input itself.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/restoration/QuorinUI.h"
#include "effects/restoration/tests/support/NoiseProfileSupport.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::run;

constexpr int rate = 48000;
constexpr long long begin = 48000, end = 96000;

class NoiseReductionOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox", "ffmpeg");
        startOnJackWithClipShown(rate, 8);
        if (HasFatalFailure())
            return;
        frames = soxclips::decodeF32(input, scratch);
        ASSERT_EQ(frames.size(), size_t(2 * 3 * rate));
    }
    // Three seconds of a 1 kHz tone with a little noise, made by sox.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        input = scratch.file("tone.wav");
        const std::string tone = scratch.file("sine.wav"), noise = scratch.file("noise.wav");
        if (!run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(tone)
                 + " synth 3 sine 1000 vol 0.4 2>/dev/null")
            || !run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(noise)
                    + " synth 3 whitenoise vol 0.003 2>/dev/null")
            || !run("sox -m " + soxclips::quoted(tone) + " " + soxclips::quoted(noise) + " " + soxclips::quoted(input)))
            return nullptr;
        return soxclips::openClip(input, formats);
    }

    // How many captured frames equal the dry selection at some loop offset
    // (64 frames in a row locate it).
    int64_t dryFrames() const
    {
        const int64_t n = probe->getCapturedFrames(), period = end - begin;
        const auto dry = [&](int c, int64_t p) { return frames[size_t(2 * (begin + p) + c)]; };
        int64_t matched = 0;
        for (int64_t i = 0; i + 64 < n;)
        {
            int64_t found = -1;
            for (int64_t p = 0; p < period && found < 0; ++p)
            {
                int k = 0;
                while (k < 64 && std::abs(probe->getCaptured(0)[size_t(i + k)] - dry(0, (p + k) % period)) <= 1e-6f)
                    ++k;
                if (k == 64)
                    found = p;
            }
            if (found < 0)
            {
                i += 64;
                continue;
            }
            for (int64_t p = found; i < n; ++i, p = (p + 1) % period)
            {
                bool same = true;
                for (int c = 0; c < 2; ++c)
                    same = same && std::abs(probe->getCaptured(c)[size_t(i)] - dry(c, p)) <= 1e-6f;
                if (!same)
                    break;
                ++matched;
            }
        }
        return matched;
    }

    testsupport::TemporaryFolder scratch{"velk-noisejack"};
    std::string input;
    std::vector<float> frames;
};

TEST_F(NoiseReductionOnJack, ThePreviewedToneShowsAt1KHzAndBypassPassesTheInput)
{
    view->getEditor().setSelection(Selection::fromTimeRange(begin, end));
    view->getEditor().setCursorPosition(begin, true, true);
    ASSERT_TRUE(perform(*view, 0x10086)); // "Quorin..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::QuorinUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);

    window->getTransportPanel().playButton.triggerClick();
    uitest::pump(50);
    auto* io = application->audioIO.get();
    ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    uitest::pump(1500);

    // The spectrum's highest point lies in the columns of the bin of 1 kHz.
    auto& editor = panel->getCurveEditor();
    ASSERT_TRUE(editor.hasCurve(audio::NoiseSpectrumPanel::spectrumCurve));
    const Curve spectrum = editor.getCurve(audio::NoiseSpectrumPanel::spectrumCurve);
    const float bestX = audio::noisetest::peakPosition(spectrum);
    EXPECT_NEAR(bestX, float(editor.xOf(1000.0)), 3.5f / float(editor.getWidth()));

    // Bypassed, the input itself comes through.
    window->getTransportPanel().bypassButton.triggerClick();
    uitest::pump(500);
    probe->startCapture();
    uitest::pump(2000);
    probe->stopCapture();
    window->getTransportPanel().stopButton.triggerClick();
    uitest::pump(200);
    EXPECT_GT(dryFrames(), end - begin) << "more than one loop of the dry selection";
    closeWindowOf(*window);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
