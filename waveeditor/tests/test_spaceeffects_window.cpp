// "Echo...", "Chorus..." and "Reverb..." in the running editor's clip view
// on a private X server: each opens its apply window on its own panel, and
// processing gives what the binding gives alone with the same settings (the
// reverb: what the headless engine gives with the window's state).
#include "ui/tests/support/GuiTestSupport.h"

#include "document/tests/support/ClipTestSupport.h"
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/ChorusUI.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/EchoUI.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/HalvaneUI.h"
#include "effects/creative/tests/support/CreativeTestSupport.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/Reverberation.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;

constexpr long long length = 3 * 48000;

class SpaceEffects : public clipeffectstest::ClipEffectsTest
{
protected:
    void SetUp() override
    {
        clipeffectstest::ClipEffectsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(clip, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().getContentLength() == length; }, 15000));
        clip->smoothSplices = false;
    }

    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, int(length), 3), 48000.0);
    }

    size_t undoSteps() const { return clip->getUndoNames().size(); }
};

TEST_F(SpaceEffects, EachCommandOpensItsPanelAndAppliesAsTheBindingAlone)
{
    struct Case
    {
        int command;
        UUID id;
        int index;
        float value;
        float tolerance; // 0: bit for bit
    };
    // The late reverb's noise seeded alike in the window's reverb and the engine.
    struct FixedSeed
    {
        FixedSeed() { audio::RandomReverb::fixNoiseSeed(77u); }
        ~FixedSeed() { audio::RandomReverb::fixNoiseSeed(std::nullopt); }
    } seed;
    const Case cases[] = {
        {0x10073, audio::processor_ids::EchoProcessor, audio::Echo::TapDelayBase, 0.25f, 0.0f},
        // The chorus cross-fades a setting changed before its format over its
        // first block.
        {0x10078, audio::processor_ids::PlurivoProcessor, audio::Chorus::VoiceCountIndex, 6.0f, 1e-6f},
        // Two headless renders of the reverb are alike bit for bit, but the
        // window's differs from them in the last bit of a few samples.
        {0x10075, audio::processor_ids::HalvaneProcessor, audio::Reverberation::ReverbTime, 1.0f, 1e-6f},
    };
    size_t steps = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const audio::Signal32 before = cliptest::readClip(*clip);
        view->getEditor().setSelection(Selection::fromTimeRange(0, length));
        ASSERT_TRUE(perform(*view, c.command));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        auto* panel = window->getProcessorPanel();
        const bool ownPanel = c.command == 0x10073   ? dynamic_cast<audio::EchoUI*>(panel) != nullptr
                              : c.command == 0x10078 ? dynamic_cast<audio::PlurivoUI*>(panel) != nullptr
                                                     : dynamic_cast<audio::HalvaneUI*>(panel) != nullptr;
        ASSERT_TRUE(ownPanel);
        auto processor = window->getProcessor();
        ASSERT_EQ(processor->getUniqueIdentifier(), c.id);
        processor->setParameterValue(c.index, c.value);
        uitest::pump(100);
        const auto state = audio::creativetest::stateBytes(*processor);
        window->process();
        ASSERT_TRUE(pumpUntil([&] { return undoSteps() == steps + 1; }, 60000));
        ++steps;
        const audio::Signal32 after = cliptest::readClip(*clip);
        ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
        EXPECT_FALSE(cliptest::sameBits(after, before));
        {
            // Formatted before its settings change, as the window's was.
            std::shared_ptr<audio::BaseAudioProcessor> alone =
                c.id == audio::processor_ids::HalvaneProcessor
                    ? std::make_shared<audio::Reverberation>()
                    : audio::EngineProcessorFactory(nullptr, nullptr).createProcessor(c.id);
            const audio::AudioFormat stereo(2, 48000.0);
            alone->setFormat(stereo, stereo);
            ASSERT_TRUE(audio::creativetest::loadBytes(*alone, state));
            auto other = cliptest::makeClip(before, 48000.0);
            other->smoothSplices = false;
            cliptest::ClipRecorder recorder;
            other->addListener(&recorder);
            other->applyProcessor(Selection::fromTimeRange(0, length), alone);
            EXPECT_TRUE(recorder.waitForEnds(1));
            other->removeListener(&recorder);
            if (c.tolerance > 0.0f)
                EXPECT_LE(cliptest::peakDifference(cliptest::readClip(*other), after), c.tolerance);
            else
                EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*other), after))
                    << cliptest::peakDifference(cliptest::readClip(*other), after);
        }
        ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); },
                              15000));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
