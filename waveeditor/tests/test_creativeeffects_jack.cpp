// "Fade..." previewed from a clip view of the running editor on a private
// JACK server, with the cursor before the selection: for every curve, in and
// out, what the server receives from the lead-in and the looped selection is
// finite and never louder than the clip, and the curve starts at the
// selection, not at the cursor.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/FadeUI.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;
using F = audio::FadeProcessor;

constexpr int rate = 48000;
constexpr long long cursor = rate / 2, begin = rate, end = 2 * rate; // 0.5 s, then 1 s to 2 s
constexpr float level = 0.5f;

class FadeOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJackWithClipShown(rate, 4);
    }

    // Three seconds of a 440 Hz tone at -6 dBFS.
    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 3, 440.0, level); }
};

TEST_F(FadeOnJack, PreviewFromBeforeTheSelectionSendsOnlyFiniteSamplesForEveryCurve)
{
    // The view's own play makes the engine's ports, so that the probe listens
    // before the preview starts and hears its lead-in from the cursor on.
    auto* io = application->audioIO.get();
    view->getEditor().setSelection(Selection::fromTimeRange(begin, end));
    ASSERT_TRUE(perform(*view, 0x10062));
    ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000));
    ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    io->stopPlayback();
    uitest::pump(300);

    ASSERT_TRUE(perform(*view, 0x1006E));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(dynamic_cast<audio::FadeUI*>(window->getProcessorPanel()), nullptr);
    auto processor = window->getProcessor();
    ASSERT_EQ(processor->getUniqueIdentifier(), F::m_uuid);

    for (int function = F::Exponential; function <= F::PowerSinusoidal; ++function)
        for (const int direction : {F::FadeIn, F::FadeOut})
        {
            SCOPED_TRACE(testing::Message() << "curve " << function << ", direction " << direction);
            processor->setParameterValue(F::FadeFunctionIndex, float(function));
            processor->setParameterValue(F::FadeDirectionIndex, float(direction));
            uitest::pump(50);
            view->getEditor().setSelection(Selection::fromTimeRange(begin, end));
            view->getEditor().setCursorPosition(cursor, true, true);
            probe->startCapture();
            window->play();
            ASSERT_TRUE(jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; },
                                          10000));
            // From the play's start: the lead-in, then half the selection.
            const int64_t started = probe->getCapturedFrames();
            ASSERT_TRUE(jacktest::waitFor(
                [&] { return probe->getCapturedFrames() >= started + (begin - cursor) + (end - begin) / 2; }, 10000));
            probe->stopCapture();
            window->stopPreview();
            uitest::pump(200);
            EXPECT_EQ(io->getPlaybackState(), audio::PlaybackState::Stopped);

            const int64_t n = probe->getCapturedFrames();
            int64_t nonFinite = 0, firstNonFinite = -1, louder = 0, firstHeard = -1;
            double energy = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < n; ++i)
                {
                    const float x = probe->getCaptured(c)[size_t(i)];
                    if (!std::isfinite(x))
                    {
                        ++nonFinite;
                        if (firstNonFinite < 0 || i < firstNonFinite)
                            firstNonFinite = i;
                        continue;
                    }
                    louder += std::abs(x) > level + 1e-6f ? 1 : 0;
                    if (std::abs(x) > 1e-3f && (firstHeard < 0 || i < firstHeard))
                        firstHeard = i;
                    energy += double(x) * x;
                }
            EXPECT_EQ(nonFinite, 0) << "of " << n << " frames, the first at " << firstNonFinite;
            EXPECT_EQ(louder, 0) << "samples above the clip's level";
            EXPECT_GT(energy, 1.0) << "the preview was heard";
            // These curves give 0 before a fade-in: the lead-in from the
            // cursor is silent, as long as it is, since the probe listened
            // before the play started.
            const bool silentBefore = direction == F::FadeIn && function != F::Sinusoidal
                                      && function != F::PowerSinusoidal;
            if (silentBefore)
            {
                EXPECT_GE(firstHeard, begin - cursor) << "the fade did not start at the selection";
            }
        }

    closeWindowOf(*window);
    pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
