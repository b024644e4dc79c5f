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
#include "Applications/Tessiva/ShellFiles.h"
#include "engine/ProcessorFactory.h"
#include "ui/properties/PropertyEditor.h"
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

// The late reverb's noise seeded alike in the window's reverb and the engine.
struct FixedSeed
{
    FixedSeed() { audio::RandomReverb::fixNoiseSeed(77u); }
    ~FixedSeed() { audio::RandomReverb::fixNoiseSeed(std::nullopt); }
};

// The clip's samples after the processor alone has been applied to all of a
// clip holding these, in blocks of the length given (the editor's clip
// applies in blocks of its spectrogram's transform length).
audio::Signal32 appliedAlone(const audio::Signal32& samples, const std::shared_ptr<audio::BaseAudioProcessor>& p,
                             int blockSize)
{
    auto other = cliptest::makeClip(samples, 48000.0);
    other->smoothSplices = false;
    other->spectralBlockSize = blockSize;
    cliptest::ClipRecorder recorder;
    other->addListener(&recorder);
    other->applyProcessor(Selection::fromTimeRange(0, length), p);
    EXPECT_TRUE(recorder.waitForEnds(1));
    other->removeListener(&recorder);
    return cliptest::readClip(*other);
}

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
    const FixedSeed seed;
    const Case cases[] = {
        {0x10073, audio::processor_ids::EchoProcessor, audio::Echo::TapDelayBase, 0.25f, 0.0f},
        // The chorus cross-fades a setting changed before its format over its
        // first block.
        {0x10078, audio::processor_ids::PlurivoProcessor, audio::Chorus::VoiceCountIndex, 6.0f, 1e-6f},
        {0x10075, audio::processor_ids::HalvaneProcessor, audio::Reverberation::ReverbTime, 1.0f, 0.0f},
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
            const audio::Signal32 headless = appliedAlone(before, alone, clip->spectralBlockSize);
            if (c.tolerance > 0.0f)
                EXPECT_LE(cliptest::peakDifference(headless, after), c.tolerance);
            else
                EXPECT_TRUE(cliptest::sameBits(headless, after)) << cliptest::peakDifference(headless, after);
        }
        ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); },
                              15000));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// The reverb's preferences page in its window: the latency chosen in its box
// with the keys reaches the processor, the settings file keeps it, and the
// next "Reverb..." window starts from it and applies what the engine gives
// without latency.
TEST_F(SpaceEffects, ReverbLatencyChosenOnItsPreferencesPageIsKeptForTheNextWindow)
{
    view->getEditor().setSelection(Selection::fromTimeRange(0, length));
    ASSERT_TRUE(perform(*view, 0x10075));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::HalvaneUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    auto processor = window->getProcessor();
    ASSERT_EQ(processor->getProperty<int>(audio::HalvaneProcessor::LatencyProperty, -1), 0);
    panel->showPreferences();
    std::vector<PropertyEditor*> pages;
    ASSERT_TRUE(pumpUntil([&] {
        pages.clear();
        clipeffectstest::collect(*panel, pages);
        return pages.size() == 1 && pages[0]->isShowing();
    }, 5000));
    std::vector<juce::String> labels;
    juce::ComboBox* latency = nullptr;
    juce::ComboBox* scale = nullptr;
    for (const auto& row : pages[0]->getRows())
    {
        if (auto* label = dynamic_cast<juce::Label*>(row->getLabelComponent()))
            labels.push_back(label->getText().trimCharactersAtEnd(":"));
        auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent());
        if (row->getPropertyId() == audio::HalvaneProcessor::LatencyProperty)
            latency = box;
        else if (row->getPropertyId() == audio::HalvaneProcessor::LogarithmicReverbTimeProperty)
            scale = box;
    }
    for (const char* text : {"Processing Settings", "Processing latency (samples)", "Reverb Time Scale"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), juce::String(text)), labels.end()) << text;
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(latency->getNumItems(), 6);
    EXPECT_EQ(scale->getNumItems(), 2);

    // Opened with a click on "No latency", "2048" is three items down; the
    // page's OK hands it over.
    const auto centre = latency->getScreenBounds().getCentre();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"}));
    uitest::pump(500);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(uitest::xdotool({"key", "Down"}));
        uitest::pump(100);
    }
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([&] { return latency->getText() == "2048"; }, 5000)) << latency->getText();
    ASSERT_NE(pages[0]->getOkButton(), nullptr);
    const auto ok = pages[0]->getOkButton()->getScreenBounds().getCentre();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--sync", std::to_string(ok.x), std::to_string(ok.y)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"}));
    EXPECT_TRUE(pumpUntil(
        [&] { return processor->getProperty<int>(audio::HalvaneProcessor::LatencyProperty, -1) == 2048; }, 10000))
        << processor->getProperty<int>(audio::HalvaneProcessor::LatencyProperty, -1);

    const auto file = shellfiles::lastSettingsFile(BaseApplication::getLastSettingsFolder(),
                                                   juce::String(processor->getName()), ".uilast");
    file.deleteFile();
    closeWindowOf(*window);
    ASSERT_TRUE(pumpUntil([&] { return file.existsAsFile(); }, 15000)) << file.getFullPathName();
    ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
    const auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    const auto* preferences = root->getChildByName("PROCESSORPREFERENCES");
    ASSERT_NE(preferences, nullptr) << root->toString();
    ASSERT_NE(preferences->getChildByName("Latency"), nullptr) << root->toString();
    EXPECT_EQ(preferences->getChildByName("Latency")->getStringAttribute("Value"), "2048");

    // The next window starts at 2048, and what it applies is what the engine
    // alone gives without latency: as long, and bit for bit when the engine
    // runs in the pool's blocks of half the latency.
    const FixedSeed seed;
    const audio::Signal32 before = cliptest::readClip(*clip);
    ASSERT_TRUE(perform(*view, 0x10075));
    window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getProcessor()->getProperty<int>(audio::HalvaneProcessor::LatencyProperty, -1), 2048);
    const auto state = audio::creativetest::stateBytes(*window->getProcessor());
    window->process();
    ASSERT_TRUE(pumpUntil([&] { return undoSteps() == 1; }, 60000));
    const audio::Signal32 after = cliptest::readClip(*clip);
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
    EXPECT_FALSE(cliptest::sameBits(after, before));
    auto engine = std::make_shared<audio::Reverberation>();
    const audio::AudioFormat stereo(2, 48000.0);
    engine->setFormat(stereo, stereo);
    ASSERT_TRUE(audio::creativetest::loadBytes(*engine, state));
    const audio::Signal32 headless = appliedAlone(before, engine, 1024);
    EXPECT_TRUE(cliptest::sameBits(headless, after)) << cliptest::peakDifference(headless, after);
    ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
