// The dynamics effects previewed from a clip view of the running editor on a
// private JACK server (dummy driver), their output captured by a probe: the
// limiter's ceiling holds and its gain history hangs from the top by the
// steady gain, the multiband panel shows a 3 kHz tone's gain change in the
// high band alone and its spectrum peaking at 3 kHz, and closing a panel
// during the preview leaves no meter with the processor.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr int rate = 48000;

class DynamicsOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJackWithClipShown(rate, 6);
    }

    // Four seconds of a full-scale 3 kHz sine.
    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 4, 3000.0, 1.0f); }

    audio::ApplyProcessorComponent* open(int command)
    {
        view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
        EXPECT_TRUE(perform(*view, command));
        return waitForApplyWindow();
    }

    // Plays the preview for the seconds with the probe capturing it.
    bool preview(audio::ApplyProcessorComponent& window, double seconds)
    {
        if (!startPreview(window))
            return false;
        const auto until = juce::Time::getMillisecondCounter() + juce::uint32(seconds * 1000.0);
        while (juce::Time::getMillisecondCounter() < until)
            uitest::pump(20);
        return probe->getCapturedFrames() > int64_t(rate * seconds / 2);
    }

    float capturedPeak(int64_t skip) const
    {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int64_t i = skip; i < probe->getCapturedFrames(); ++i)
                peak = std::max(peak, std::abs(probe->getCaptured(c)[size_t(i)]));
        return peak;
    }

    // Closes the window while the preview plays.
    void closeDuringPreview(audio::ApplyProcessorComponent& window)
    {
        closeWindowOf(window);
        pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
        uitest::pump(200);
    }
};

TEST_F(DynamicsOnJack, LimiterCeilingAndGainHistoryThenCloseDuringPreview)
{
    auto* window = open(0x10072);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::LimitUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto processor = std::dynamic_pointer_cast<audio::LimitProcessor>(window->getProcessor());
    ASSERT_NE(processor, nullptr);
    panel->getSlider(audio::Limiter::InputLevel).setValue(12.0, juce::sendNotificationSync);
    panel->getOversamplingBox().setSelectedId(1, juce::sendNotificationSync);
    ASSERT_EQ(processor->getParameterValue(audio::Limiter::Oversampling), 1.0f);
    ASSERT_TRUE(preview(*window, 2.5)) << "the preview did not play on JACK";
    EXPECT_GT(capturedPeak(rate / 2), 0.5f);
    EXPECT_LE(capturedPeak(rate / 2), std::pow(10.0f, -1.0f / 20.0f) * 1.0001f);
    // The steady gain as the gain writer reports it, and the red area down to
    // its share of the range.
    const auto history = panel->getChangeMeter().getPeakHistory();
    ASSERT_GT(history.getNumOfSamples(), 0);
    const float gainDb = 20.0f * std::log10(history.getReadPointer(0)[history.getNumOfSamples() - 1]);
    EXPECT_LT(gainDb, -6.0f);
    panel->onTick();
    const float y = panel->getGraph().getCurve(1).points.getLast().y;
    const float hang = (1.0f - y) * float(panel->getGraph().getHeight());
    EXPECT_NEAR(hang, gainDb / -30.0f * float(panel->getGraph().getHeight()), 2.0f);
    EXPECT_FALSE(processor->outputWriters.empty());

    closeDuringPreview(*window);
    EXPECT_TRUE(processor->outputWriters.empty());
    EXPECT_TRUE(processor->gainWriters.empty());
}

TEST_F(DynamicsOnJack, MultibandShowsTheToneInTheHighBandAloneThenCloseDuringPreview)
{
    auto* window = open(0x10071);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::TierloUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto processor = std::dynamic_pointer_cast<audio::TierloProcessor>(window->getProcessor());
    ASSERT_NE(processor, nullptr);
    panel->getInputSlider().setValue(-6.0, juce::sendNotificationSync);
    ASSERT_TRUE(preview(*window, 2.5)) << "the preview did not play on JACK";
    panel->onTick();
    for (int b = 0; b < 4; ++b)
    {
        const auto curve = panel->getStrip(b).getGraph().getCurve(1);
        ASSERT_GT(curve.points.size(), 0) << b;
        const bool red = curve.points.getLast().y < 0.99f;
        EXPECT_EQ(red, b == 3) << "band " << b << " at " << curve.points.getLast().y;
    }
    const auto spectrum = panel->getFilterEditor().getCurve(0);
    ASSERT_GT(spectrum.points.size(), 10) << "no spectrum";
    EXPECT_EQ(panel->getFilterEditor().getCurve(0).fillColour, juce::Colour(0x80FFFFFF));
    int top = 0;
    for (int i = 0; i < spectrum.points.size(); ++i)
        if (spectrum.points[i].y > spectrum.points[top].y)
            top = i;
    EXPECT_NEAR(panel->frequencyOfX(spectrum.points[top].x), 3000.0, 3000.0 * 0.03);

    closeDuringPreview(*window);
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_TRUE(processor->bandOutputWriters[size_t(b)].empty()) << b;
        EXPECT_TRUE(processor->bandGainWriters[size_t(b)].empty()) << b;
    }
}

TEST_F(DynamicsOnJack, CompressorClosedDuringPreviewWithItsSideChainShown)
{
    auto* window = open(0x10070);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::DynamicsUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto processor = std::dynamic_pointer_cast<audio::DynamicsProcessor>(window->getProcessor());
    ASSERT_NE(processor, nullptr);
    panel->getShowFilterButton().triggerClick();
    ASSERT_TRUE(preview(*window, 1.5)) << "the preview did not play on JACK";
    EXPECT_TRUE(processor->analyzerEnabled.load());
    panel->onTick();
    EXPECT_TRUE(panel->getSideChain().getCurveEditor().hasCurve(audio::SideChainComponent::spectrumCurveId))
        << "the side-chain spectrum is shown";
    closeDuringPreview(*window);
    EXPECT_TRUE(processor->outputWriters.empty());
    EXPECT_TRUE(processor->gainWriters.empty());
    EXPECT_FALSE(processor->analyzerEnabled.load());
}
} // namespace
} // namespace velk
