// The stem remix effect with small constant-mask stem models in a models
// folder of its own: applied from the factory through the clip's apply task
// with "Other" at -6 dB and "Bass" muted it equals the plain stem separation
// with the same models and settings; without usable models it is created but
// applying fails with the refused-format report and the clip's file stays
// byte for byte (cmp); the mixer panel lays out its five strips, its mute
// button sets the parameter and stores an undo step, its meters move with
// processed audio, and closing panels while another thread processes leaves
// no writer behind.
#include "support/MoreTestSupport.h"

#include "dsp/restoration/tests/support/StemModels.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/RemixProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace velk::audio
{
namespace
{
using namespace moretest;
using S = SourceSeparation;

void installModels(const removaltest::ModelHome& home)
{
    for (int i = 0; i < S::modelCount; ++i)
        home.install(S::getModelFileName(i), velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2,
                                                                                 rate));
}

std::shared_ptr<BaseAudioProcessor> fromFactory()
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    return factory.createProcessor(processor_ids::RemixProcessor);
}


void setMix(BaseAudioProcessor& p)
{
    p.setParameterValue(S::gainIndex(S::Other), -6.0f);
    p.setParameterValue(S::muteIndex(S::Bass), 1.0f);
}

Signal32 noiseBlock(int n, float level)
{
    Signal32 block(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            block.getWritePointer(c)[i] = level * float(((i * 7919 + c * 104729) % 2001) - 1000) / 1000.0f;
    return block;
}
} // namespace

TEST(Remix, AppliedFromTheFactoryEqualsTheStemSeparationWithTheSameModels)
{
    VELK_NEED_TOOLS("sox");
    removaltest::ModelHome home;
    installModels(home);
    testsupport::TemporaryFolder folder;
    auto created = fromFactory();
    ASSERT_NE(created, nullptr);
    auto* remix = dynamic_cast<RemixProcessor*>(created.get());
    ASSERT_NE(remix, nullptr);
    EXPECT_TRUE(remix->hasModels());
    EXPECT_EQ(created->getName(), "Remix");
    // A new processor: unity gains, nothing muted or soloed, no sensitivity.
    ASSERT_EQ(created->getNumOfParameters(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(created->getParameterValue(i), 0.0f) << created->getParameterDescription(i).name;
    setMix(*created);

    const Selection selection = Selection::fromTimeRange(4800, 3 * 48000);
    auto clip = soxClip(folder, "synth 4 pinknoise vol 0.5", 2);
    const Signal32 before = cliptest::readClip(*clip);
    applyThroughClip(*clip, created, selection);

    auto plain = std::make_shared<SourceSeparation>();
    ASSERT_TRUE(plain->loadModelFiles(files::File(home.models().string())));
    setMix(*plain);
    auto reference = cliptest::makeClip(before, rate);
    reference->smoothSplices = false;
    applyThroughClip(*reference, plain, selection);

    const Signal32 after = cliptest::readClip(*clip);
    EXPECT_LE(largestDifference(after, cliptest::readClip(*reference)), 1e-6f);
    // The masks did their work: 0.1 + 0.2 + 0 (bass) + 0.15 + 0.25 at -6 dB.
    const double expected = 0.1 + 0.2 + 0.15 + 0.25 * std::pow(10.0, -6.0 / 20.0);
    double in = 0.0, out = 0.0;
    for (int i = 48000; i < 2 * 48000; ++i)
    {
        in += double(before.getReadPointer(0)[i]) * before.getReadPointer(0)[i];
        out += double(after.getReadPointer(0)[i]) * after.getReadPointer(0)[i];
    }
    EXPECT_NEAR(std::sqrt(out / in), expected, 0.01);
}

// No models, one missing, a damaged one: the processor is created, refuses
// every format, and applying it fails with the refused-format report; the
// clip saved before and after is the same file for cmp.
TEST(Remix, WithoutUsableModelsApplyingFailsAndLeavesTheClip)
{
    VELK_NEED_TOOLS("sox", "cmp");
    const struct
    {
        const char* what;
        int models;     // stem models installed
        bool damageOne; // the drums model cut short
    } cases[] = {{"no model", 0, false}, {"three of four", 3, false}, {"a damaged one", 4, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        removaltest::ModelHome home;
        for (int i = 0; i < c.models; ++i)
        {
            auto bytes = velk::testing::stems::constantMask(0.2f, 2, rate);
            if (c.damageOne && i == S::Drums)
                bytes.resize(bytes.size() / 2);
            home.install(S::getModelFileName(i), bytes);
        }
        auto created = fromFactory();
        ASSERT_NE(created, nullptr) << "creation does not depend on the models";
        EXPECT_FALSE(dynamic_cast<RemixProcessor&>(*created).hasModels());
        EXPECT_FALSE(created->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));

        testsupport::TemporaryFolder folder;
        auto clip = soxClip(folder, "synth 2 pinknoise", 2);
        const std::string before = saveClip(*clip, folder, "before.f32");
        const auto events = applyToClip(*clip, created, Selection::fromTimeRange(4800, 43200));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "failed:" + editing::refusedFormatMessage("Remix"));
        const std::string after = saveClip(*clip, folder, "after.f32");
        EXPECT_TRUE(run("cmp -s " + before + " " + after)) << "the clip changed";
    }
}

TEST(Remix, StateComesBackByteForByte)
{
    removaltest::ModelHome home;
    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    setMix(*p);
    p->setParameterValue(S::sensitivityIndex(S::Vocals), 35.0f);
    const auto bytes = stateBytes(*p);
    auto again = fromFactory();
    ASSERT_TRUE(loadBytes(*again, bytes));
    EXPECT_EQ(stateBytes(*again), bytes);
    EXPECT_EQ(again->getParameterValue(S::muteIndex(S::Bass)), 1.0f);
    EXPECT_EQ(again->getParameterValue(S::gainIndex(S::Other)), -6.0f);
}

class RemixPanel : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    removaltest::ModelHome home;
    std::shared_ptr<RemixProcessor> remix;

    void SetUp() override
    {
        installModels(home);
        remix = std::make_shared<RemixProcessor>();
        ASSERT_TRUE(remix->hasModels());
        ASSERT_TRUE(remix->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    }
    int writers() const
    {
        int n = 0;
        for (int s = 0; s < S::stemCount; ++s)
            n += remix->getNumStemWriters(s);
        return n;
    }
};

// At 632 x 480 the mixer area is 600 wide from x 16 and 392 high from y 64:
// five strips of 120, each gain slider 56 x 208.
TEST_F(RemixPanel, StripsSitWhereTheLayoutPutsThem)
{
    std::unique_ptr<RemixUI> panel(dynamic_cast<RemixUI*>(remix->createUserInterface()));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 632);
    EXPECT_EQ(panel->getHeight(), 480);
    ASSERT_EQ(panel->getNumStrips(), 5);
    for (int s = 0; s < 5; ++s)
    {
        SCOPED_TRACE(s);
        auto& st = panel->getStrip(s);
        const int x = 16 + 120 * s;
        EXPECT_EQ(st.name.getText(), juce::String(S::getStemName(s)));
        EXPECT_EQ(st.name.getBounds(), juce::Rectangle<int>(x, 64, 120, 16));
        EXPECT_EQ(st.gain->getBounds(), juce::Rectangle<int>(x + 30, 96, 60, 208));
        EXPECT_EQ(st.gainAxis.getBounds(), juce::Rectangle<int>(x, 96, 78, 188));
        EXPECT_EQ(st.meter.getBounds(), juce::Rectangle<int>(x + 78, 110, 12, 156));
        EXPECT_EQ(st.solo->getBounds(), juce::Rectangle<int>(x + 32, 312, 28, 24));
        EXPECT_EQ(st.mute->getBounds(), juce::Rectangle<int>(x + 60, 312, 28, 24));
        EXPECT_EQ(st.sensitivityLabel.getBounds(), juce::Rectangle<int>(x, 348, 120, 20));
        EXPECT_EQ(st.sensitivity->getBounds(), juce::Rectangle<int>(x + 30, 368, 60, 88));
        EXPECT_EQ(st.gain->getParameterIndex(), S::gainIndex(s));
        EXPECT_EQ(st.sensitivity->getParameterIndex(), S::sensitivityIndex(s));
    }
    // Narrower than five columns: the columns overlap their strips but stay
    // within the panel's slices.
    panel->setSize(432, 440);
    EXPECT_EQ(panel->getWidth(), 632) << "the smallest size holds";
    EXPECT_EQ(panel->getHeight(), 440);
    EXPECT_EQ(panel->getStrip(0).gain->getHeight(), 168);
}

TEST_F(RemixPanel, MuteAndSoloButtonsSetTheirParametersAfterAnUndoStep)
{
    std::unique_ptr<RemixUI> panel(dynamic_cast<RemixUI*>(remix->createUserInterface()));
    auto& bass = panel->getStrip(S::Bass);
    bass.mute->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(remix->getParameterValue(S::muteIndex(S::Bass)), 1.0f);
    EXPECT_TRUE(bass.mute->getToggleState());
    EXPECT_EQ(remix->getNumUndoStates(), 1u);
    bass.mute->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(remix->getParameterValue(S::muteIndex(S::Bass)), 0.0f);
    panel->getStrip(S::Drums).solo->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(remix->getParameterValue(S::soloIndex(S::Drums)), 1.0f);
    EXPECT_EQ(remix->getNumUndoStates(), 3u);
    // The undo steps bring the switches back, and the panel shows them.
    remix->undo();
    remix->undo();
    panel->deliverPendingChanges();
    EXPECT_EQ(remix->getParameterValue(S::soloIndex(S::Drums)), 0.0f);
    EXPECT_EQ(remix->getParameterValue(S::muteIndex(S::Bass)), 1.0f);
    EXPECT_TRUE(bass.mute->getToggleState());
    EXPECT_FALSE(panel->getStrip(S::Drums).solo->getToggleState());
}

TEST_F(RemixPanel, MetersFollowTheirStemsWhileTheProcessorRuns)
{
    std::unique_ptr<RemixUI> panel(dynamic_cast<RemixUI*>(remix->createUserInterface()));
    EXPECT_EQ(writers(), 5);
    remix->setParameterValue(S::muteIndex(S::Piano), 1.0f);
    for (int b = 0; b < 40; ++b)
        remix->process(noiseBlock(1024, 0.5f), false);
    float level[5];
    for (int s = 0; s < 5; ++s)
    {
        auto& meter = panel->getStrip(s).meter;
        meter.timerCallback();
        level[s] = 0.0f;
        for (float v : meter.peakLevels)
            level[s] = std::max(level[s], v);
    }
    // Peaks of the stems 12 dB down: the masks' ratios; the muted piano is
    // silent.
    EXPECT_NEAR(level[S::Vocals], 0.5f * 0.1f * std::pow(10.0f, -0.6f), 0.002f);
    EXPECT_NEAR(level[S::Bass] / level[S::Vocals], 3.0f, 0.05f);
    EXPECT_NEAR(level[S::Other] / level[S::Drums], 0.25f / 0.15f, 0.05f);
    EXPECT_EQ(level[S::Piano], 0.0f);
    panel.reset();
    EXPECT_EQ(writers(), 0);
}

// Panels opened and closed while another thread processes (as a preview
// does): every write lands in a live meter, and none is left registered.
TEST_F(RemixPanel, ClosingPanelsWhileProcessingLeavesNoWriter)
{
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread worker([&] {
        const Signal32 block = noiseBlock(512, 0.3f);
        while (running.load())
        {
            remix->process(block, false);
            ++blocks;
            // A preview's blocks come with gaps; back to back, the worker
            // could keep the processing lock from the closing panel for good.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 8; ++round)
    {
        std::unique_ptr<RemixUI> panel(dynamic_cast<RemixUI*>(remix->createUserInterface()));
        const int at = blocks.load();
        while (blocks.load() < at + 4)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        EXPECT_EQ(writers(), 5);
        panel.reset();
        EXPECT_EQ(writers(), 0);
    }
    running = false;
    worker.join();
    EXPECT_EQ(writers(), 0);
}
} // namespace velk::audio
