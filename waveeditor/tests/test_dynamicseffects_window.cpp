// "Dynamics...", "Limit..." and "Tierlo..." from a clip view of the running
// editor: each opens its panel in the apply window, is set there as a user
// would, and processes the clip into what the effect alone makes of it with
// the saved settings (its latency dropped, its tail flushed, other blocks).
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/files/MemoryStream.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr int clipLength = 48000 * 3;

// A 997 Hz tone in steps from -40 to 0 dBFS with pink-ish noise under it.
audio::Signal32 testMaterial()
{
    audio::Signal32 s(2, clipLength);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int c = 0; c < 2; ++c)
    {
        float* p = s.getWritePointer(c);
        float smooth = 0.0f;
        for (int i = 0; i < clipLength; ++i)
        {
            const int step = std::min(4, i * 5 / clipLength);
            const double amplitude = std::pow(10.0, (-40.0 + 10.0 * step) / 20.0);
            smooth = 0.9f * smooth + 0.1f * noise(random);
            p[i] = float(0.9 * amplitude * std::sin(2.0 * 3.14159265358979 * 997.0 * i / 48000.0 + c)) + smooth;
        }
    }
    return s;
}

// The processor alone: the state loaded, the clip and a flush of silence in
// blocks of 777, the output latency dropped.
audio::Signal32 reference(audio::BaseAudioProcessor& p, const audio::Signal32& input)
{
    const int n = input.getNumOfSamples(), channels = input.getNumOfChannels();
    const int skip = std::max(p.getProcessingInfo().outputLatency, 0);
    audio::Signal32 out(channels, n, 0.0f);
    int fed = 0, produced = 0;
    while (produced < n + skip)
    {
        const int m = 777;
        audio::Signal32 block(channels, m, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < m && fed + i < n; ++i)
                block.getWritePointer(c)[i] = input.getReadPointer(c)[fed + i];
        fed += m;
        const audio::Signal32 r = p.process(block, false);
        for (int i = 0; i < r.getNumOfSamples(); ++i, ++produced)
        {
            const int at = produced - skip;
            if (at >= 0 && at < n)
                for (int c = 0; c < channels; ++c)
                    out.getWritePointer(c)[at] = r.getReadPointer(c)[i];
        }
        if (fed > n + skip + 48000 * 2)
            break;
    }
    return out;
}

double residualDb(const audio::Signal32& a, const audio::Signal32& b)
{
    double residual = 0.0, signal = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
        {
            const double d = double(a.getReadPointer(c)[i]) - b.getReadPointer(c)[i];
            residual += d * d;
            signal += double(b.getReadPointer(c)[i]) * b.getReadPointer(c)[i];
        }
    return residual == 0.0 ? -400.0 : 10.0 * std::log10(residual / signal);
}

std::shared_ptr<files::MemoryStream> stateOf(audio::BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>(2048);
    EXPECT_TRUE(p.saveState(stream));
    stream->setPosition(0);
    return stream;
}

template <typename Panel>
void dragHandle(Panel& panel, CurveEditor& editor, int id, float x, float y)
{
    auto handle = editor.handles[id];
    panel.handleDragStarted(&editor, id, handle);
    handle.x = x;
    handle.y = y;
    panel.handlePositionChanged(&editor, id, handle);
    panel.handleDragEnded(&editor, id, handle);
}

class DynamicsEffectsWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override { return cliptest::makeClip(testMaterial(), 48000.0); }

    struct Case
    {
        const char* name;
        int command;
        std::function<bool(juce::Component*)> setUp; // false: not the panel
        std::function<std::unique_ptr<audio::BaseAudioProcessor>()> make;
    };

    void applyAndCompare(const Case& c)
    {
        SCOPED_TRACE(c.name);
        pumpUntil([&] { return view->getEditor().getContentLength() == clipLength; }, 5000);
        view->getClip()->smoothSplices = false;
        const size_t undoBefore = view->getClip()->getUndoNames().size();
        const audio::Signal32 input = cliptest::readClip(*view->getClip());
        view->getEditor().setSelection(Selection::fromTimeRange(0, clipLength));
        BaseApplication::getLastSettingsFolder().getChildFile(juce::String(c.name) + ".uilast").deleteFile();
        ASSERT_TRUE(perform(*view, c.command));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(c.setUp(window->getProcessorPanel())) << "the effect's own panel";
        auto settings = stateOf(*window->getProcessor());
        window->process();
        ASSERT_TRUE(pumpUntil([&] { return view->getClip()->getUndoNames().size() == undoBefore + 1; }, 60000));
        pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000);
        const audio::Signal32 output = cliptest::readClip(*view->getClip());
        ASSERT_EQ(output.getNumOfSamples(), clipLength);
        // The panel's settings file keeps its display range.
        const auto uilast = BaseApplication::getLastSettingsFolder().getChildFile(juce::String(c.name) + ".uilast");
        ASSERT_TRUE(pumpUntil([&] { return uilast.existsAsFile(); }, 15000)) << uilast.getFullPathName();
        EXPECT_TRUE(uilast.loadFileAsString().contains("GainRange"));

        auto alone = c.make();
        ASSERT_TRUE(alone->loadState(settings));
        const audio::AudioFormat format(2, 48000.0);
        ASSERT_TRUE(alone->setFormat(format, format));
        alone->reset();
        const audio::Signal32 expected = reference(*alone, input);
        EXPECT_LT(residualDb(output, expected), -100.0);
        EXPECT_GT(residualDb(output, input), -60.0) << "the effect changed the clip";
        EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    }
};

TEST_F(DynamicsEffectsWindow, DynamicsWithTheThresholdDraggedRatioFourAndFourTimesOversampling)
{
    applyAndCompare({"Dynamics", 0x10070,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::DynamicsUI*>(c);
                         if (panel == nullptr)
                             return false;
                         dragHandle(*panel, panel->getGraph(), 0, 0.5f, 0.0f);
                         panel->getKnob(audio::Dynamics::Ratio).setValue(4.0, juce::sendNotificationSync);
                         panel->getOversamplingBox().setSelectedId(3, juce::sendNotificationSync);
                         auto* p = panel->getProcessor();
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::ThresholdLevel), -30.0f);
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::Ratio), 4.0f);
                         EXPECT_EQ(p->getParameterValue(audio::Dynamics::Oversampling), 4.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::DynamicsProcessor>(); }});
}

TEST_F(DynamicsEffectsWindow, LimitWithTwentyDecibelsOfInput)
{
    applyAndCompare({"Limit", 0x10072,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::LimitUI*>(c);
                         if (panel == nullptr)
                             return false;
                         panel->getSlider(audio::Limiter::InputLevel).setValue(20.0, juce::sendNotificationSync);
                         EXPECT_EQ(panel->getProcessor()->getParameterValue(audio::Limiter::InputLevel), 20.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::LimitProcessor>(); }});
    // The ceiling holds in the sample peaks.
    const auto output = cliptest::readClip(*view->getClip());
    EXPECT_LE(output.getMaxLevels()[0], std::pow(10.0f, -0.9f / 20.0f));
}

TEST_F(DynamicsEffectsWindow, TierloWithTheSecondCrossoverDraggedAndRatioThreeAtFour)
{
    applyAndCompare({"Tierlo", 0x10071,
                     [](juce::Component* c) {
                         auto* panel = dynamic_cast<audio::TierloUI*>(c);
                         if (panel == nullptr)
                             return false;
                         auto& editor = panel->getFilterEditor();
                         dragHandle(*panel, editor, 2, panel->xOfFrequency(1000.0), 0.0f);
                         panel->getStrip(2).getKnob(audio::Tierlo::Ratio).setValue(4.0, juce::sendNotificationSync);
                         auto* p = panel->getProcessor();
                         EXPECT_NEAR(p->getParameterValue(audio::Tierlo::CrossoverFrequency + 1), 1000.0f, 0.5f);
                         EXPECT_EQ(p->getParameterValue(audio::Tierlo::Ratio + 2), 4.0f);
                         return true;
                     },
                     [] { return std::make_unique<audio::TierloProcessor>(); }});
}
} // namespace
} // namespace velk
