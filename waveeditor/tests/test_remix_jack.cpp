// "Remix..." from a clip view of the running editor on a private JACK server
// (dummy driver): with small stem models in the models folder the panel's
// meters move once the preview plays, and closing the window during the
// preview leaves no meter in the processor's writer lists; without models
// "Process" reports the refused format and the clip stays as it was.
#include "GuiTestSupport.h"
#include "support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "document/ApplyProcessorTask.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "dsp/restoration/tests/support/StemModels.h"
#include "effects/more/RemixProcessor.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace velk
{
namespace
{
using audio::RemixProcessor;
using audio::SourceSeparation;
using clipeffectstest::changedPixels;
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr int rate = 48000;

class RemixOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        startOnJackWithClipShown(rate, 4);
        if (HasFatalFailure())
            return;
        // After the editor's start, which gives it data folders of its own:
        // the remix looks its models up when the command creates it.
        home.emplace();
        if (withModels())
            for (int i = 0; i < SourceSeparation::modelCount; ++i)
                home->install(SourceSeparation::getModelFileName(i),
                              testing::stems::constantMask(testing::stems::masks[i], 2, double(rate)));
    }
    virtual bool withModels() const { return true; }

    std::shared_ptr<audio::AudioClip> makeClip() override { return sineClip(rate, 4, 440.0, 0.5f); }

    audio::ApplyProcessorComponent* openRemix()
    {
        view->getEditor().setSelection(Selection::fromTimeRange(0, rate * 4));
        if (!perform(*view, 0x100B1))
            return nullptr;
        return waitForApplyWindow();
    }

    static int writersOf(const RemixProcessor& remix)
    {
        int n = 0;
        for (int s = 0; s < SourceSeparation::stemCount; ++s)
            n += remix.getNumStemWriters(s);
        return n;
    }

    std::optional<removaltest::ModelHome> home;
};

class RemixWithoutModels : public RemixOnJack
{
protected:
    bool withModels() const override { return false; }
};

TEST_F(RemixOnJack, MetersMoveDuringThePreviewAndClosingLeavesNoWriter)
{
    auto* window = openRemix();
    ASSERT_NE(window, nullptr);
    auto remix = std::dynamic_pointer_cast<RemixProcessor>(window->getProcessor());
    ASSERT_NE(remix, nullptr);
    ASSERT_TRUE(remix->hasModels());
    auto* panel = dynamic_cast<audio::RemixUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(writersOf(*remix), 5);
    auto& meter = panel->getStrip(SourceSeparation::Bass).meter;
    uitest::pump(300);
    const juce::Image still = meter.createComponentSnapshot(meter.getLocalBounds());

    ASSERT_TRUE(startPreview(*window)) << "the preview did not play on JACK";
    const auto started = juce::Time::getMillisecondCounter();
    int changed = 0;
    while (changed == 0 && juce::Time::getMillisecondCounter() - started < 2000)
    {
        uitest::pump(20);
        changed = changedPixels(still, meter.createComponentSnapshot(meter.getLocalBounds()));
    }
    EXPECT_GT(changed, 0) << "the bass meter stayed still";
    EXPECT_GT(probe->getCapturedFrames(), 0) << "the preview reached the server";

    // Closed while the preview runs.
    closeWindowOf(*window);
    pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
    pumpUntil([&] { return writersOf(*remix) == 0; }, 5000);
    EXPECT_EQ(writersOf(*remix), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(RemixWithoutModels, ProcessReportsTheRefusedFormatAndLeavesTheClip)
{
    juce::Component::SafePointer<audio::ApplyProcessorComponent> window(openRemix());
    ASSERT_NE(window.getComponent(), nullptr);
    const audio::Signal32 before = cliptest::readClip(*view->getClip());
    // Processing hides the window and it goes away soon after, unless the
    // setting keeps it open.
    window->getTransportPanel().mainButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !errors.isEmpty(); }, 20000)) << "no report";
    EXPECT_EQ(errors, juce::StringArray(juce::String(editing::refusedFormatMessage("Remix"))));
    uitest::pump(300);
    EXPECT_TRUE(view->getClip()->getUndoNames().empty());
    const audio::Signal32 after = cliptest::readClip(*view->getClip());
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(after.getReadPointer(c), before.getReadPointer(c),
                              sizeof(float) * size_t(after.getNumOfSamples())),
                  0);
    if (window != nullptr)
        closeWindowOf(*window);
    pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
}
} // namespace
} // namespace velk
