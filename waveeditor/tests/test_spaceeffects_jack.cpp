// "Reverb..." previewed from a clip view of the running editor on a private
// JACK server: the output meter of the reverb panel moves within half a
// second of the preview starting.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/creative/HalvaneUI.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk
{
namespace
{
using clipeffectstest::changedPixels;
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr int rate = 48000;

class SpaceEffectsOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJackWithClipShown(rate, 4);
    }

    // Four seconds of a 440 Hz tone at -6 dBFS.
    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 4, 440.0, 0.5f); }
};

TEST_F(SpaceEffectsOnJack, ReverbMeterMovesWithinHalfASecondOfThePreview)
{
    view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
    ASSERT_TRUE(perform(*view, 0x10075));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::HalvaneUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto& meter = panel->getLevelMeter();
    uitest::pump(300);
    const juce::Image still = meter.createComponentSnapshot(meter.getLocalBounds());

    ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK";
    const auto started = juce::Time::getMillisecondCounter();
    int changed = 0;
    while (changed == 0 && juce::Time::getMillisecondCounter() - started < 500)
    {
        uitest::pump(20);
        changed = changedPixels(still, meter.createComponentSnapshot(meter.getLocalBounds()));
    }
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_GT(changed, 0) << "the meter stayed still for " << took << " ms";
    EXPECT_GT(probe->getCapturedFrames(), 0) << "the preview reached the server";

    closeWindowOf(*window);
    pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
}
} // namespace
} // namespace velk
