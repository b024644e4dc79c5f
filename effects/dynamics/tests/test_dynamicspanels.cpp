// The compressor, limiter and multiband panels built for their processors:
// layout, what they show for the settings, handle drags as single undo steps
// and gestures (also when a panel closes mid-drag), the display range and
// its bounds, no combo echo, meter writers and the side-chain analysis
// viewers.
#include "dsp/dynamics/DynamicsCommon.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"
#include "ThemeTestSupport.h"
#include "ui/tests/support/MarkedAreas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace velk::audio
{
namespace
{
// Counts the gestures a host would see.
struct GestureRecorder : BaseAudioProcessor::Listener
{
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void parameterStartGesture(int index) override { begins.push_back(index); }
    void parameterEndGesture(int index) override { ends.push_back(index); }
    std::vector<int> begins, ends;
};

void pump(int ms = 60)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// A handle drag as the curve editor reports it: press, moves, release.
template <typename Panel>
void drag(Panel& panel, CurveEditor& editor, int id, float x, float y)
{
    auto handle = editor.handles[id];
    panel.handleDragStarted(&editor, id, handle);
    handle.x = x;
    handle.y = y;
    panel.handlePositionChanged(&editor, id, handle);
    editor.handles.set(id, handle);
    panel.handleDragEnded(&editor, id, handle);
}

juce::Point<int> pixelOf(const CurveEditor& editor, int id)
{
    const auto& h = editor.handles[id];
    return (editor.toPixels(h.x, h.y) + editor.getPosition().toFloat()).roundToInt();
}

bool anyGestureOpen(const BaseAudioProcessor& p)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
        if (p.isParameterGestureActive(i))
            return true;
    return false;
}

struct ShiftHeld
{
    ShiftHeld() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::shiftModifier); }
    ~ShiftHeld() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

AudioFormat stereo48k() { return AudioFormat(2, 48000.0); }
} // namespace

TEST(LimiterPanel, LayoutAndWhatItShowsForTheDefaults)
{
    LimitProcessor limiter;
    ASSERT_TRUE(limiter.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(limiter.createUserInterface());
    auto* panel = dynamic_cast<LimitUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds().getWidth(), 680);
    EXPECT_EQ(panel->getHeight(), 424);
    EXPECT_EQ(panel->getGraph().getBounds(), juce::Rectangle<int>(160, 64, 432, 168));
    EXPECT_EQ(panel->getLevelMeter().getBounds(), juce::Rectangle<int>(592, 64, 16, 168));
    EXPECT_EQ(panel->getChangeMeter().getBounds(), juce::Rectangle<int>(608, 64, 16, 168));
    EXPECT_EQ(panel->getLevelAxis().getBounds(), juce::Rectangle<int>(624, 48, 48, 200));
    EXPECT_EQ(panel->getRangeButton().getBounds(), juce::Rectangle<int>(628, 221, 26, 18));
    EXPECT_EQ(panel->getRangeButton().getButtonText(), "-30");
    EXPECT_EQ(panel->getOversamplingBox().getBounds(), juce::Rectangle<int>(572, 392, 84, 20));
    EXPECT_EQ(panel->getOversamplingBox().getText(), "4x");
    // Beside the release knob, above its value box.
    EXPECT_EQ(panel->getAutoReleaseButton().getBounds(), juce::Rectangle<int>(94, 368, 20, 22));
    EXPECT_TRUE(panel->getAutoReleaseButton().getToggleState());
    EXPECT_EQ(panel->getLevelAxis().getRange().start, -30.0);
    EXPECT_EQ(panel->getLevelMeter().scaleBottom, -30.0f);
    EXPECT_EQ(panel->getChangeMeter().meterMode, int32_t(LevelMeter::LevelMeterMode::gainReduction));

    // Labels placed once stay where they are.
    panel->setSize(900, 500);
    for (const char* name : {"inputLabel", "outputLabel"})
        for (auto* child : panel->getChildren())
            if (child->getName() == name)
                EXPECT_EQ(child->getY(), 56) << name;
    // The meters are fed while the panel lives, and only then.
    EXPECT_EQ(limiter.outputWriters.size(), 1u);
    EXPECT_EQ(limiter.gainWriters.size(), 1u);
    component.reset();
    EXPECT_TRUE(limiter.outputWriters.empty());
    EXPECT_TRUE(limiter.gainWriters.empty());
}

// Opening stores no undo state; an outside value of 3 shows "2x" and stays;
// only a user's choice writes the factor, as one undo step.
TEST(LimiterPanel, TheOversamplingBoxEchoesNothing)
{
    LimitProcessor limiter;
    std::unique_ptr<juce::Component> component(limiter.createUserInterface());
    auto* panel = dynamic_cast<LimitUI*>(component.get());
    pump();
    EXPECT_EQ(limiter.getNumUndoStates(), 0u);
    // From outside: the panel base delivers the change.
    limiter.setParameterValue(Limiter::Oversampling, 3.0f);
    pump();
    EXPECT_EQ(panel->getOversamplingBox().getText(), "2x");
    EXPECT_EQ(limiter.getParameterValue(Limiter::Oversampling), 3.0f);
    EXPECT_EQ(limiter.getNumUndoStates(), 0u);
    panel->getOversamplingBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(limiter.getParameterValue(Limiter::Oversampling), 1.0f);
    EXPECT_EQ(limiter.getNumUndoStates(), 1u);
    limiter.undo();
    EXPECT_EQ(limiter.getParameterValue(Limiter::Oversampling), 3.0f);
    panel->updateParameterControls();
    pump();
    EXPECT_EQ(limiter.getNumRedoStates(), 1u) << "the redo survives the refresh";
}

TEST(LimiterPanel, ShiftAutoReleaseAndRange)
{
    LimitProcessor limiter;
    std::unique_ptr<juce::Component> component(limiter.createUserInterface());
    auto* panel = dynamic_cast<LimitUI*>(component.get());
    {
        const ShiftHeld shift;
        panel->getSlider(Limiter::InputLevel).setValue(6.0, juce::sendNotificationSync);
    }
    EXPECT_EQ(limiter.getParameterValue(Limiter::InputLevel), 6.0f);
    EXPECT_EQ(limiter.getParameterValue(Limiter::OutputLevel), -6.0f);
    EXPECT_EQ(panel->getSlider(Limiter::OutputLevel).getValue(), -6.0);

    GestureRecorder recorder;
    limiter.BaseAudioProcessor::addListener(&recorder);
    panel->getAutoReleaseButton().triggerClick();
    pump();
    EXPECT_EQ(limiter.getParameterValue(Limiter::AutoRelease), 0.0f);
    EXPECT_EQ(recorder.begins, std::vector<int>{Limiter::AutoRelease});
    EXPECT_EQ(recorder.ends, std::vector<int>{Limiter::AutoRelease});
    limiter.BaseAudioProcessor::removeListener(&recorder);

    panel->chooseGainRange(5);
    EXPECT_EQ(panel->getProperty<float>(LimitUI::gainRangeProperty, 0.0f), -60.0f);
    EXPECT_EQ(panel->getRangeButton().getButtonText(), "-60");
    EXPECT_EQ(panel->getLevelAxis().getRange().start, -60.0);
    EXPECT_EQ(panel->getChangeMeter().scaleBottom, -60.0f);
}

// Stored ranges of any value: limited to the menu's span, the default for
// what is not a finite float; the axes stay finite.
TEST(DynamicsPanels, StoredGainRangesAreBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        Variant stored;
        float limiter, others;
    };
    const Case cases[] = {{-50.0f, -50.0f, -50.0f}, {0.0f, -10.0f, -10.0f}, {25.0f, -10.0f, -10.0f},
                          {-200.0f, -60.0f, -80.0f}, {-70.0f, -60.0f, -70.0f}, {nan, -30.0f, -60.0f},
                          {-inf, -30.0f, -60.0f}, {int32_t(-20), -30.0f, -60.0f}, {std::string("x"), -30.0f, -60.0f}};
    LimitProcessor limiter;
    DynamicsProcessor compressor;
    TierloProcessor multiband;
    std::unique_ptr<juce::Component> l(limiter.createUserInterface()), c(compressor.createUserInterface()),
        m(multiband.createUserInterface());
    auto* lp = dynamic_cast<LimitUI*>(l.get());
    auto* cp = dynamic_cast<DynamicsUI*>(c.get());
    auto* mp = dynamic_cast<TierloUI*>(m.get());
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.stored.toString());
        lp->setProperty(0, k.stored, true);
        cp->setProperty(0, k.stored, true);
        mp->setProperty(0, k.stored, true);
        EXPECT_EQ(lp->getGainRange(), k.limiter);
        EXPECT_EQ(lp->getLevelAxis().getRange().start, double(k.limiter));
        EXPECT_EQ(cp->getGainRange(), k.others);
        EXPECT_EQ(cp->getInputLevelAxis().getRange().start, double(k.others));
        EXPECT_EQ(mp->getGainRange(), k.others);
        EXPECT_EQ(mp->getStrip(3).getInputLevelAxis().getRange().start, double(k.others));
        lp->onTick();
        cp->onTick();
        for (const auto& [editor, id] : {std::pair{&cp->getGraph(), 2}, std::pair{&mp->getStrip(0).getGraph(), 2}})
            for (const auto& p : editor->getCurve(id).points)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        for (int id = 0; id < 3; ++id)
            ASSERT_TRUE(std::isfinite(cp->getGraph().handles[id].x) && std::isfinite(cp->getGraph().handles[id].y));
    }
}

// The gain history hangs from the top by the gain's share of the range.
TEST(LimiterPanel, HistoriesBecomeFilledCurves)
{
    LimitProcessor limiter;
    ASSERT_TRUE(limiter.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(limiter.createUserInterface());
    auto* panel = dynamic_cast<LimitUI*>(component.get());
    const float gain = std::pow(10.0f, -12.0f / 20.0f), level = std::pow(10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 50; ++i)
    {
        panel->getChangeMeter().write(Signal32(2, 960, gain));
        panel->getLevelMeter().write(Signal32(2, 960, level));
    }
    for (int i = 0; i < 20; ++i)
    {
        panel->getChangeMeter().timerCallback();
        panel->getLevelMeter().timerCallback();
    }
    panel->onTick();
    const Curve gains = panel->getGraph().getCurve(1), levels = panel->getGraph().getCurve(0);
    ASSERT_GT(gains.points.size(), 10);
    EXPECT_EQ(gains.fillBase, 1.0f);
    EXPECT_EQ(gains.fillColour, juce::Colour(0x80FF0000));
    EXPECT_EQ(levels.fillBase, 0.0f);
    EXPECT_NEAR(gains.points.getLast().y, 0.6f, 1e-3f);
    EXPECT_NEAR(levels.points.getLast().y, 0.8f, 1e-3f);
    EXPECT_NEAR(gains.points.getFirst().y, 1.0f, 1e-6f) << "no change before the audio";
}

TEST(CompressorPanel, TransferDisplayForTheDefaults)
{
    DynamicsProcessor compressor;
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 728);
    EXPECT_EQ(panel->getHeight(), 564);
    auto& graph = panel->getGraph();
    EXPECT_EQ(graph.getBounds(), juce::Rectangle<int>(56, 96, 538, 268));
    EXPECT_EQ(panel->getChangeMeter().getBounds(), juce::Rectangle<int>(592, 96, 16, 268));
    EXPECT_EQ(panel->getLevelMeter().getBounds(), juce::Rectangle<int>(608, 96, 16, 268));
    EXPECT_EQ(panel->getRangeButton().getBounds(), juce::Rectangle<int>(25, 354, 26, 18));
    EXPECT_EQ(panel->getRangeButton().getButtonText(), "-60");
    EXPECT_NEAR(graph.handles[0].x, 0.8f, 1e-6f);
    EXPECT_EQ(graph.handles[0].y, 0.0f);
    EXPECT_EQ(graph.handles[0].colour, juce::Colour(0xFFEEAC18));
    EXPECT_EQ(graph.handles[0].guides, CurveEditor::Handle::verticalGuide);
    EXPECT_NEAR(graph.handles[1].y, 0.8f, 1e-6f);
    EXPECT_EQ(graph.handles[1].guides, CurveEditor::Handle::horizontalGuide);
    EXPECT_EQ(graph.handles[2].x, 1.0f);
    EXPECT_NEAR(graph.handles[2].y, 0.9f, 1e-6f);
    EXPECT_EQ(graph.handles[2].colour, juce::Colour(0xFF008000));
    const auto h0 = pixelOf(graph, 0), h2 = pixelOf(graph, 2);
    EXPECT_NEAR(h0.x, 486, 1);
    EXPECT_NEAR(h0.y, 364, 1);
    EXPECT_NEAR(h2.x, 594, 1);
    EXPECT_NEAR(h2.y, 123, 1);
    EXPECT_EQ(panel->getOversamplingBox().getText(), "Off");
    EXPECT_TRUE(panel->getAutoMakeUpButton().getToggleState());
    EXPECT_FALSE(panel->getKnob(Dynamics::MakeUpLevel).isEnabled());
    EXPECT_FALSE(panel->getSourceBox().isVisible());
    EXPECT_FALSE(panel->getSourceHeader().isVisible());
    EXPECT_FALSE(panel->getSideChain().isVisible());
    panel->enablePlugInMode();
    EXPECT_TRUE(panel->getSourceBox().isVisible());
    EXPECT_TRUE(panel->getSourceHeader().isVisible());
    pump();
    EXPECT_EQ(compressor.getNumUndoStates(), 0u) << "opening stores nothing";
}

// Curve 2 is the algorithm's static curve in display units at every column.
TEST(CompressorPanel, TheTransferCurveIsTheStaticCurve)
{
    struct Case
    {
        float threshold, ratio, knee;
    };
    DynamicsProcessor compressor;
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    for (const Case c : {Case{-12.0f, 2.0f, 8.0f}, Case{-12.0f, 0.5f, 0.0f}, Case{-20.0f, 4.0f, 24.0f}})
    {
        compressor.setParameterValue(Dynamics::ThresholdLevel, c.threshold);
        compressor.setParameterValue(Dynamics::Ratio, c.ratio);
        compressor.setParameterValue(Dynamics::Knee, c.knee);
        panel->updateParameterControls();
        const Curve curve = panel->getGraph().getCurve(DynamicsUI::transferCurve);
        const int n = panel->getGraph().getWidth();
        ASSERT_EQ(curve.points.size(), n);
        EXPECT_EQ(curve.lineColour, juce::Colours::white);
        EXPECT_EQ(curve.thickness, 1.5f);
        for (int i = 0; i < n; ++i)
        {
            const float level = -60.0f + 60.0f * float(i) / float(n - 1);
            const float expected = (dynamics::staticCurve(level, c.threshold, c.ratio, c.knee) + 60.0f) / 60.0f;
            ASSERT_NEAR(curve.points[i].y, expected, 1e-5f) << i;
        }
    }
    // The defaults end at -6 dB for 0 dB in.
    compressor.setParameterValue(Dynamics::ThresholdLevel, -12.0f);
    compressor.setParameterValue(Dynamics::Ratio, 2.0f);
    compressor.setParameterValue(Dynamics::Knee, 8.0f);
    panel->updateParameterControls();
    EXPECT_NEAR(panel->getGraph().getCurve(2).points.getLast().y, 0.9f, 1e-5f);
}

TEST(CompressorPanel, HandleDragsAreOneUndoStepAndOneGestureEach)
{
    DynamicsProcessor compressor;
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    auto& graph = panel->getGraph();
    GestureRecorder recorder;
    compressor.BaseAudioProcessor::addListener(&recorder);
    struct Case
    {
        int handle;
        float x, y;
        int parameter;
        float expected;
    };
    // Threshold by its two handles, then the ratio down to the threshold's
    // height (the largest ratio) and, expanding, to the left edge.
    const Case cases[] = {{0, 0.5f, 0.3f, Dynamics::ThresholdLevel, -30.0f},
                          {1, 0.2f, 1.0f, Dynamics::ThresholdLevel, 0.0f}};
    size_t undo = 0;
    for (const auto& c : cases)
    {
        drag(*panel, graph, c.handle, c.x, c.y);
        EXPECT_EQ(compressor.getParameterValue(c.parameter), c.expected) << c.handle;
        EXPECT_EQ(compressor.getNumUndoStates(), ++undo);
    }
    EXPECT_EQ(graph.handles[0].y, 0.0f) << "pinned to its edge";
    compressor.setParameterValue(Dynamics::ThresholdLevel, -12.0f);
    panel->updateParameterControls();
    drag(*panel, graph, 2, 0.3f, 0.2f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::Ratio), 100.0f);
    compressor.setParameterValue(Dynamics::Ratio, 0.5f);
    panel->updateParameterControls();
    EXPECT_NEAR(graph.handles[2].x, 0.4f, 1e-6f);
    EXPECT_EQ(graph.handles[2].y, 1.0f);
    drag(*panel, graph, 2, 0.0f, 0.5f);
    EXPECT_NEAR(compressor.getParameterValue(Dynamics::Ratio), 0.999f, 1e-4f);
    EXPECT_EQ(recorder.begins, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(recorder.ends, recorder.begins);
    compressor.undo();
    EXPECT_EQ(compressor.getParameterValue(Dynamics::Ratio), 0.5f);
    compressor.redo();
    EXPECT_NEAR(compressor.getParameterValue(Dynamics::Ratio), 0.999f, 1e-4f);

    // A panel closed during a drag ends what the drag opened.
    auto handle = graph.handles[0];
    panel->handleDragStarted(&graph, 0, handle);
    EXPECT_TRUE(compressor.isParameterGestureActive(Dynamics::ThresholdLevel));
    component.reset();
    EXPECT_FALSE(anyGestureOpen(compressor));
    EXPECT_EQ(recorder.begins.size(), recorder.ends.size());
    EXPECT_TRUE(compressor.outputWriters.empty());
    EXPECT_TRUE(compressor.gainWriters.empty());
    compressor.BaseAudioProcessor::removeListener(&recorder);
}

TEST(CompressorPanel, RangeMenuAndOversamplingPreset)
{
    DynamicsProcessor compressor;
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    panel->chooseGainRange(2);
    EXPECT_EQ(panel->getRangeButton().getButtonText(), "-30");
    EXPECT_EQ(panel->getInputLevelAxis().getRange().start, -30.0);
    EXPECT_EQ(panel->getOutputLevelAxis().getRange().start, -30.0);
    EXPECT_EQ(panel->getLevelMeter().scaleBottom, -30.0f);
    EXPECT_EQ(panel->getChangeMeter().scaleBottom, -30.0f);
    EXPECT_NEAR(panel->getGraph().handles[0].x, 0.6f, 1e-6f) << "-12 dB on a -30 dB range";

    // As a preset or an undo brings it (delivered by the panel base): shown
    // as "2x", kept, nothing stored.
    compressor.setParameterValue(Dynamics::Oversampling, 3.0f);
    pump();
    EXPECT_EQ(panel->getOversamplingBox().getText(), "2x");
    EXPECT_EQ(compressor.getParameterValue(Dynamics::Oversampling), 3.0f);
    EXPECT_EQ(compressor.getNumUndoStates(), 0u);
    panel->getOversamplingBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::Oversampling), 4.0f);
    EXPECT_EQ(compressor.getNumUndoStates(), 1u);
}

// The side-chain analysis runs while any panel shows its editor.
TEST(CompressorPanel, SideChainEditorAndItsViewers)
{
    DynamicsProcessor compressor;
    std::unique_ptr<juce::Component> a(compressor.createUserInterface()), b(compressor.createUserInterface());
    auto* first = dynamic_cast<DynamicsUI*>(a.get());
    auto* second = dynamic_cast<DynamicsUI*>(b.get());
    EXPECT_EQ(first->getShowFilterButton().getBounds(), juce::Rectangle<int>(0, 536, 150, 28));
    EXPECT_FALSE(compressor.analyzerEnabled.load());
    first->getShowFilterButton().triggerClick();
    pump();
    EXPECT_TRUE(first->getSideChain().isVisible());
    EXPECT_EQ(first->getSideChain().getBounds(), juce::Rectangle<int>(0, 296, 728, 240));
    second->getShowFilterButton().triggerClick();
    pump();
    EXPECT_TRUE(compressor.analyzerEnabled.load());
    second->getShowFilterButton().triggerClick();
    pump();
    EXPECT_FALSE(second->getSideChain().isVisible());
    EXPECT_TRUE(compressor.analyzerEnabled.load()) << "the first panel still looks";
    a.reset();
    EXPECT_FALSE(compressor.analyzerEnabled.load()) << "closed with the editor shown";
    EXPECT_EQ(compressor.getNumSpectrumViewers(), 0);

    auto& sideChain = second->getSideChain();
    EXPECT_EQ(sideChain.getCurveEditor().getBand(0).type, 8);
    const size_t undo = compressor.getNumUndoStates();
    sideChain.getBandButton(0).triggerClick();
    pump();
    EXPECT_EQ(compressor.getParameterValue(Dynamics::EnableLowCut), 1.0f);
    auto band = sideChain.getCurveEditor().getBand(0);
    EXPECT_EQ(band.type, 3);
    EXPECT_EQ(band.frequency, 200.0f);
    EXPECT_EQ(band.colour, juce::Colour(0xFFFF0000));
    second->updateParameterControls();
    EXPECT_TRUE(second->getShowFilterButton().getToggleState());
    GestureRecorder recorder;
    compressor.BaseAudioProcessor::addListener(&recorder);
    band.frequency = 50.0f;
    band.gain = 9.0f;
    sideChain.bandDefinitionChanged(&sideChain.getCurveEditor(), 0, band);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::LowCutFrequency), 50.0f);
    for (const int gain : {Dynamics::LowShelfGain, Dynamics::PeakGain, Dynamics::HighShelfGain})
        EXPECT_EQ(compressor.getParameterValue(gain), 0.0f);
    EXPECT_TRUE(recorder.begins.empty());
    // Out of range: limited, and the definition with it.
    auto peak = sideChain.getCurveEditor().getBand(2);
    peak.gain = 20.0f;
    peak.frequency = 5.0f;
    sideChain.bandDefinitionChanged(&sideChain.getCurveEditor(), 2, peak);
    EXPECT_EQ(peak.gain, 15.0f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::PeakGain), 15.0f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::PeakFrequency), 20.0f);
    EXPECT_EQ(compressor.getNumUndoStates(), undo) << "band edits store no undo state";

    compressor.setParameterValue(Dynamics::EnableHighShelf, 1.0f);
    compressor.setParameterValue(Dynamics::HighShelfFrequency, 9000.0f);
    compressor.setParameterValue(Dynamics::HighShelfGain, 6.0f);
    compressor.setParameterValue(Dynamics::HighShelfSlope, 30.0f);
    sideChain.resetBand(&sideChain.getCurveEditor(), 3);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::HighShelfFrequency), 4000.0f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::HighShelfGain), 0.0f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::HighShelfSlope), 12.0f);
    EXPECT_EQ(compressor.getParameterValue(Dynamics::EnableHighShelf), 1.0f);
    EXPECT_EQ(sideChain.getFrequencyAxis().getRange().end, 24000.0) << "no format yet: 48 kHz";
    compressor.BaseAudioProcessor::removeListener(&recorder);
}

// The shown side-chain editor's tick shows the spectrum of what was processed
// since the last tick, not only once processing's queue has filled: the
// 1 kHz bin of a sine, at each oversampling.
TEST(CompressorPanel, TickShowsTheSideChainProcessedSinceTheLastTick)
{
    for (int factor : {1, 4})
    {
        DynamicsProcessor compressor;
        compressor.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
        ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
        std::unique_ptr<juce::Component> component(compressor.createUserInterface());
        auto* panel = dynamic_cast<DynamicsUI*>(component.get());
        panel->getShowFilterButton().triggerClick();
        pump();
        ASSERT_TRUE(compressor.analyzerEnabled.load());
        auto& editor = panel->getSideChain().getCurveEditor();
        ASSERT_FALSE(editor.hasCurve(SideChainComponent::spectrumCurveId));
        // A fifth of a second, far less than processing would queue.
        for (int k = 0; k < 20; ++k)
        {
            Signal32 block(2, 480);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    block.getWritePointer(c)[i] =
                        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * (k * 480 + i) / 48000.0));
            compressor.process(block, false);
        }
        panel->onTick();
        EXPECT_TRUE(editor.hasCurve(SideChainComponent::spectrumCurveId)) << factor;
        std::lock_guard lock(compressor.analyzerMutex);
        ASSERT_EQ(compressor.sideChainSpectrum.getNumOfSamples(), 1025) << factor;
        const float* m = compressor.sideChainSpectrum.getReadPointer(0);
        EXPECT_NEAR(std::max_element(m, m + 1025) - m, 43, 1) << factor; // 1000 Hz in 2048-point frames
    }
}

// The hidden side-chain editor is brought up to date when it is shown: a
// preset or undo made while it was hidden shows there then.
TEST(CompressorPanel, HiddenSideChainEditorShowsChangesMadeMeanwhile)
{
    DynamicsProcessor compressor;
    ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    auto& sideChain = panel->getSideChain();
    ASSERT_FALSE(sideChain.isVisible());
    compressor.setParameterValue(Dynamics::EnableLowCut, 1.0f);
    compressor.setParameterValue(Dynamics::LowCutFrequency, 80.0f);
    compressor.setParameterValue(Dynamics::EnablePeak, 1.0f);
    compressor.setParameterValue(Dynamics::PeakGain, -6.0f);
    panel->updateParameterControls();
    panel->buttonClicked(&panel->getShowFilterButton());
    ASSERT_TRUE(sideChain.isVisible());
    EXPECT_TRUE(sideChain.getBandButton(0).getToggleState());
    EXPECT_TRUE(sideChain.getBandButton(2).getToggleState());
    EXPECT_EQ(sideChain.getCurveEditor().getBand(0).frequency, 80.0f);
    EXPECT_EQ(sideChain.getCurveEditor().getBand(2).gain, -6.0f);
    // Shown, it follows at once.
    compressor.setParameterValue(Dynamics::LowCutFrequency, 120.0f);
    panel->updateParameterControls();
    EXPECT_EQ(sideChain.getCurveEditor().getBand(0).frequency, 120.0f);
    panel->buttonClicked(&panel->getShowFilterButton());
    EXPECT_FALSE(sideChain.isVisible());
}

TEST(MultibandPanel, LayoutHandlesAndStripsForTheDefaults)
{
    TierloProcessor tierlo;
    ASSERT_TRUE(tierlo.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(tierlo.createUserInterface());
    auto* panel = dynamic_cast<TierloUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 1024);
    EXPECT_EQ(panel->getHeight(), 656);
    auto& editor = panel->getFilterEditor();
    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(56, 56, 632, 128));
    const int crossoverX[] = {261, 364, 467};
    for (int k = 0; k < 3; ++k)
    {
        ASSERT_TRUE(editor.handles.contains(1 + k));
        EXPECT_NEAR(pixelOf(editor, 1 + k).x, crossoverX[k], 1) << k;
        EXPECT_EQ(editor.handles[1 + k].colour, juce::Colour(k == 0 ? 0xFFEEAC18 : 0xFF808080));
    }
    const int bandX[] = {159, 313, 415, 577};
    for (int b = 0; b < 4; ++b)
    {
        const auto p = pixelOf(editor, 256 + b);
        EXPECT_NEAR(p.x, bandX[b], 1) << b;
        EXPECT_NEAR(p.y, 120, 1) << b;
        EXPECT_EQ(editor.handles[256 + b].size, 12.0f);
        EXPECT_EQ(editor.getCurve(1 + b).lineColour, juce::Colour::fromHSV(float(b) * 0.25f, 0.5f, 0.8f, 1.0f));
        auto& strip = panel->getStrip(b);
        EXPECT_EQ(strip.getBounds(), juce::Rectangle<int>(std::array{10, 264, 517, 771}[size_t(b)], 224, 243, 416));
        EXPECT_EQ(strip.getHeader().getText(),
                  juce::String(std::array{"Low Band", "Low Mid Band", "High Mid Band", "High Band"}[size_t(b)]));
        auto& g = strip.getGraph();
        EXPECT_NEAR(g.handles[0].x, 0.8f, 1e-6f);
        EXPECT_NEAR(g.handles[1].y, 0.8f, 1e-6f);
        EXPECT_NEAR(g.handles[2].y, 0.9f, 1e-6f);
        EXPECT_EQ(g.handles[2].x, 1.0f);
    }
    // The slope handles of crossover 0 at 200 Hz / e and 200 Hz * e.
    EXPECT_NEAR(panel->frequencyOfX(editor.handles[TierloUI::lowerSlopeHandle].x), 129.7, 0.1);
    EXPECT_NEAR(panel->frequencyOfX(editor.handles[TierloUI::upperSlopeHandle].x), 308.4, 0.1);
    EXPECT_FALSE(panel->getLatencyKnob().isEnabled()) << "linear phase";
    EXPECT_EQ(tierlo.bandOutputWriters[2].size(), 1u);
    component.reset();
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(tierlo.bandOutputWriters[size_t(b)].empty() && tierlo.bandGainWriters[size_t(b)].empty());
}

TEST(MultibandPanel, DragsOfCrossoversBandsAndSlopes)
{
    TierloProcessor tierlo;
    ASSERT_TRUE(tierlo.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(tierlo.createUserInterface());
    auto* panel = dynamic_cast<TierloUI*>(component.get());
    auto& editor = panel->getFilterEditor();
    GestureRecorder recorder;
    tierlo.BaseAudioProcessor::addListener(&recorder);

    // The middle crossover stops at the right one.
    drag(*panel, editor, 2, 0.95f, 0.4f);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::CrossoverFrequency + 1), 2000.0f);
    EXPECT_EQ(editor.handles[2].y, 0.0f);
    EXPECT_EQ(tierlo.getNumUndoStates(), 1u);
    tierlo.undo();
    panel->updateParameterControls();
    // A band handle at the top: +15 dB, x kept.
    const float x = editor.handles[257].x;
    drag(*panel, editor, 257, 0.1f, 1.0f);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::OutputBandGain + 1), 15.0f);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::OutputBandGain + 0), 0.0f);
    EXPECT_NEAR(editor.handles[257].x, x, 1e-6f);
    {
        const ShiftHeld shift;
        drag(*panel, editor, 256, 0.5f, 0.0f);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(tierlo.getParameterValue(Tierlo::OutputBandGain + b), -15.0f) << b;
        drag(*panel, editor, TierloUI::upperSlopeHandle, editor.handles[1].x, 0.5f);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(tierlo.getParameterValue(Tierlo::CrossoverSlope + k), 48.0f) << k;
    }
    EXPECT_EQ(recorder.begins, (std::vector<int>{25, 37, 36, 37, 38, 39, 27, 28, 29}));
    EXPECT_EQ(recorder.ends, recorder.begins);
    EXPECT_EQ(tierlo.getNumUndoStates(), 3u);
    // Double-clicks reset a crossover and a band gain.
    tierlo.setParameterValue(Tierlo::CrossoverFrequency, 300.0f);
    auto h = editor.handles[1];
    panel->handleDoubleClick(&editor, 1, h);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::CrossoverFrequency), 200.0f);
    panel->handleDoubleClick(&editor, 256, h);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::OutputBandGain), 0.0f);

    // Mid-drag close.
    h = editor.handles[258];
    panel->handleDragStarted(&editor, 258, h);
    EXPECT_TRUE(tierlo.isParameterGestureActive(Tierlo::OutputBandGain + 2));
    component.reset();
    EXPECT_FALSE(anyGestureOpen(tierlo));
    tierlo.BaseAudioProcessor::removeListener(&recorder);
}

// With band index 1 disabled the display follows the crossovers the
// algorithm uses; the drawn bands agree with its designed responses.
TEST(MultibandPanel, BandCurvesFollowTheDesignedResponses)
{
    for (const bool withBand : {true, false})
        for (const float slope : {12.0f, 24.0f, 48.0f})
        {
            SCOPED_TRACE(juce::String(slope) + (withBand ? " all bands" : " band 1 off"));
            TierloProcessor tierlo;
            ASSERT_TRUE(tierlo.setFormat(stereo48k(), stereo48k()));
            // Crossovers high enough for the design length to resolve the
            // steepest slope.
            for (const float f : {6000.0f, 2000.0f, 600.0f})
                tierlo.setParameterValue(Tierlo::CrossoverFrequency + (f > 5000.0f ? 2 : f > 1000.0f ? 1 : 0), f);
            tierlo.setParameterValue(Tierlo::CrossoverSlope + 0, slope);
            tierlo.setParameterValue(Tierlo::CrossoverSlope + 1, 24.0f);
            tierlo.setParameterValue(Tierlo::CrossoverSlope + 2, 48.0f);
            tierlo.setParameterValue(Tierlo::BandModes + 1, withBand ? 1.0f : 0.0f);
            tierlo.reset();
            tierlo.process(Signal32(2, 2048, 0.0f), false);
            std::unique_ptr<juce::Component> component(tierlo.createUserInterface());
            auto* panel = dynamic_cast<TierloUI*>(component.get());
            auto& editor = panel->getFilterEditor();
            EXPECT_EQ(editor.hasCurve(2), withBand);
            EXPECT_EQ(editor.handles.contains(257), withBand);
            EXPECT_EQ(editor.handles.contains(1), withBand) << "crossover 0 between bands 0 and 1";
            EXPECT_TRUE(editor.handles.contains(2));
            const int n = editor.getWidth();
            for (int b = 0; b < 4; ++b)
            {
                if (!editor.hasCurve(1 + b))
                    continue;
                const Curve curve = editor.getCurve(1 + b);
                const Signal32& h = tierlo.getBandResponses()[size_t(b)];
                for (int i = 0; i < n; i += 7)
                {
                    const double y = curve.points[i].y;
                    const double drawn = y * 30.0 - 15.0;
                    if (drawn <= -15.0 + 1e-3)
                        continue;
                    const double f = 20.0 * std::pow(48000.0 / 40.0, double(i) / double(n));
                    std::complex<double> sum = 0.0;
                    for (int t = 0; t < h.getNumOfSamples(); ++t)
                        sum += double(h.getReadPointer(0)[t]) * std::polar(1.0, -2.0 * 3.14159265358979 * f * t / 48000.0);
                    const double actual = 20.0 * std::log10(std::abs(sum) + 1e-30);
                    if (actual < -15.0)
                        continue;
                    // The designed filters are windowed FIRs of about 40 ms,
                    // which round the ideal slopes by up to 1 dB next to a
                    // crossover; a wrong crossover slope is off by several
                    // dB there.
                    ASSERT_NEAR(drawn, std::min(actual, 15.0), 1.0) << "band " << b << " at " << f << " Hz";
                }
            }
        }
}

TEST(MultibandPanel, StripKnobsButtonsAndRange)
{
    TierloProcessor tierlo;
    std::unique_ptr<juce::Component> component(tierlo.createUserInterface());
    auto* panel = dynamic_cast<TierloUI*>(component.get());
    auto& strip = panel->getStrip(1);
    // Outside changes reach the panel and its strips.
    tierlo.setParameterValue(Tierlo::Phase, 0.0f);
    tierlo.setParameterValue(Tierlo::Knee + 1, 3.0f);
    pump();
    EXPECT_TRUE(panel->getLatencyKnob().isEnabled());
    EXPECT_EQ(strip.getKnob(Tierlo::Knee).getValue(), 3.0);
    {
        const ShiftHeld shift;
        strip.getKnob(Tierlo::ThresholdLevel).setValue(-30.0, juce::sendNotificationSync);
    }
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(tierlo.getParameterValue(Tierlo::ThresholdLevel + b), -30.0f) << b;
    strip.getKnob(Tierlo::Ratio).setValue(4.0, juce::sendNotificationSync);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::Ratio + 1), 4.0f);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::Ratio + 0), 2.0f);

    strip.getActivateButton().triggerClick();
    pump();
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::BandModes + 1), 0.0f);
    strip.getSoloButton().triggerClick();
    pump();
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::BandModes + 1), 2.0f);
    EXPECT_TRUE(strip.getActivateButton().getToggleState());
    EXPECT_TRUE(strip.getSoloButton().getToggleState());

    panel->chooseGainRange(7);
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_EQ(panel->getStrip(b).getRangeButton().getButtonText(), "-80");
        EXPECT_EQ(panel->getStrip(b).getInputLevelAxis().getRange().start, -80.0);
        EXPECT_EQ(panel->getStrip(b).getChangeMeter().scaleBottom, -80.0f);
    }
    // Dragging a strip's threshold handle: one gesture, ended with the strip.
    auto& graph = strip.getGraph();
    auto h = graph.handles[0];
    strip.handleDragStarted(&graph, 0, h);
    h.x = 0.5f;
    strip.handlePositionChanged(&graph, 0, h);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::ThresholdLevel + 1), -40.0f);
    component.reset();
    EXPECT_FALSE(anyGestureOpen(tierlo));
}
} // namespace velk::audio

namespace velk::audio
{
namespace
{
// The panel after some audio, painted in the dark theme.
juce::Image paintAfterAudio(BaseAudioProcessor& p, juce::Component& panel, const std::string& name)
{
    for (int i = 0; i < 60; ++i)
    {
        Signal32 block(2, 960);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 960; ++k)
                block.getWritePointer(c)[k] = 0.7f * std::sin(float(i * 960 + k) * 0.13f + float(c));
        p.process(block, false);
        pump(20); // as a preview feeds the meters, in time
    }
    const juce::Image image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    uitest::keepScreenshot(image, name);
    // The same at twice the pixels, for a look at a high-density screen.
    if (std::getenv("VELK_SCREENSHOT_DIR") != nullptr)
        uitest::keepScreenshot(panel.createComponentSnapshot(panel.getLocalBounds(), true, 2.0f),
                               name.substr(0, name.size() - 4) + "-x2.png");
    return image;
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The 20 ms stereo tone block number `block` at the level through the
// compressor, then the panel's meters as their timers would run.
void feedToneBlock(BaseAudioProcessor& compressor, DynamicsUI& panel, int block, float db)
{
    const float amplitude = std::pow(10.0f, db / 20.0f);
    Signal32 samples(2, 960);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 960; ++k)
            samples.getWritePointer(c)[k] = amplitude * std::sin(float(block * 960 + k) * 0.05f + float(c));
    compressor.process(samples, false);
    panel.getLevelMeter().timerCallback();
    panel.getChangeMeter().timerCallback();
}
} // namespace

TEST(DynamicsPanels, PaintInTheDarkThemeWithTheirColours)
{
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    {
        DynamicsProcessor compressor;
        ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
        std::unique_ptr<juce::Component> component(compressor.createUserInterface());
        auto* panel = dynamic_cast<DynamicsUI*>(component.get());
        paintAfterAudio(compressor, *panel, "dynamics-panel.png");
        panel->getShowFilterButton().triggerClick();
        pump();
        const auto image = paintAfterAudio(compressor, *panel, "dynamics-sidechain.png");
        EXPECT_TRUE(near(image.getPixelAt(10, 516), juce::Colour(0xFF33363E))) << image.getPixelAt(10, 516).toString();
        // Its top edge: halfway along the light-to-dark fade that starts 8
        // pixels above it.
        const auto top = juce::Colour(0xFF8C8F95).interpolatedWith(juce::Colour(0xFF33363E), 0.5f);
        EXPECT_TRUE(near(image.getPixelAt(300, 296), top, 3)) << image.getPixelAt(300, 296).toString();
        // The curve ends at handle 2.
        const auto curve = panel->getGraph().getCurve(2);
        EXPECT_NEAR(curve.points.getLast().y, panel->getGraph().handles[2].y, 1e-5f);
    }
    {
        LimitProcessor limiter;
        ASSERT_TRUE(limiter.setFormat(stereo48k(), stereo48k()));
        limiter.setParameterValue(Limiter::InputLevel, 12.0f);
        std::unique_ptr<juce::Component> component(limiter.createUserInterface());
        const auto image = paintAfterAudio(limiter, *component, "limit-panel.png");
        // The captions are the background under their tints.
        const auto background = image.getPixelAt(300, 270);
        for (const auto& [x, tint] : {std::pair{100, juce::Colour(0x4030801E)}, std::pair{300, juce::Colour(0x40801E1E)}})
        {
            const auto expected = background.overlaidWith(tint);
            const auto seen = image.getPixelAt(x == 100 ? 20 : 470, 283);
            EXPECT_TRUE(near(seen, expected)) << seen.toString() << " " << expected.toString();
        }
    }
    {
        TierloProcessor tierlo;
        ASSERT_TRUE(tierlo.setFormat(stereo48k(), stereo48k()));
        std::unique_ptr<juce::Component> component(tierlo.createUserInterface());
        auto* panel = dynamic_cast<TierloUI*>(component.get());
        const auto image = paintAfterAudio(tierlo, *panel, "tierlo-panel.png");
        // Strip headers: the band colour brightened at the top, over the panel.
        for (int b = 0; b < 4; ++b)
        {
            const auto& strip = panel->getStrip(b);
            const auto colour = juce::Colour::fromHSV(float(b) * 0.25f, 0.5f, 0.5f, 1.0f);
            const auto bottom = image.getPixelAt(strip.getX() + 20, strip.getY() + 23);
            EXPECT_TRUE(near(bottom, colour, 12)) << b << " " << bottom.toString() << " " << colour.toString();
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// A tick repaints only where the histories moved, and what a window then
// shows (the old picture with the marked areas painted over) is the graph
// painted afresh, at scale 1 and 2.
TEST(CompressorPanel, TicksRepaintOnlyWhereTheHistoriesMoved)
{
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    DynamicsProcessor compressor;
    ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    auto& graph = panel->getGraph();
    int block = 0;
    // A 20 ms block whose level swells and fades over two seconds across the
    // threshold (so that the gain changes too), then the meters as their
    // timers would run.
    auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b, ++block)
            feedToneBlock(compressor, *panel, block, -14.0f + 6.0f * std::sin(float(block) * 0.0628f));
    };
    feed(260); // full five-second histories
    panel->onTick();
    const auto gains = graph.getCurve(DynamicsUI::gainCurve).points;
    ASSERT_FALSE(gains.isEmpty());
    const auto [low, high] = std::minmax_element(gains.begin(), gains.end(), [](auto p, auto q) { return p.y < q.y; });
    ASSERT_GT(high->y - low->y, 0.02f) << "the gain history moves";
    auto paint = [&](juce::Image& image, float scale, const juce::RectangleList<int>* only) {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        if (only == nullptr || g.reduceClipRegion(*only))
            graph.paintEntireComponent(g, true);
    };
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        const int w = int(float(graph.getWidth()) * scale), h = int(float(graph.getHeight()) * scale);
        juce::Image shown(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        paint(shown, scale, nullptr);
        auto marks = std::make_unique<uitest::MarkedAreas>(graph);
        auto* marked = marks.get();
        graph.setCachedComponentImage(marks.release());
        double markedArea = 0.0;
        const int ticks = 12;
        for (int t = 0; t < ticks; ++t)
        {
            feed(1);
            panel->onTick();
            marked->areas.clipTo(graph.getLocalBounds());
            for (const auto& r : marked->areas)
                markedArea += double(r.getWidth()) * double(r.getHeight());
            paint(shown, scale, &marked->areas);
            marked->areas.clear();
        }
        graph.setCachedComponentImage(nullptr);
        const double share = markedArea / (double(ticks) * graph.getWidth() * graph.getHeight());
        EXPECT_GT(share, 0.0) << "the histories moved";
        // The marks join into a few rectangles, each over the heights its
        // stretch of the histories spans.
        EXPECT_LT(share, 0.5) << "a tick repaints what moved, not the graph";
        juce::Image fresh(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        paint(fresh, scale, nullptr);
        uitest::keepScreenshot(shown, scale > 1.5f ? "dynamics-ticked-x2.png" : "dynamics-ticked.png");
        uitest::keepScreenshot(fresh, scale > 1.5f ? "dynamics-fresh-x2.png" : "dynamics-fresh.png");
        int worst = 0, where = -1;
        const juce::Image::BitmapData a(shown, juce::Image::BitmapData::readOnly),
            b(fresh, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto p = a.getPixelColour(x, y), q = b.getPixelColour(x, y);
                const int d = std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                        std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha())});
                if (d > worst)
                {
                    worst = d;
                    where = y * w + x;
                }
            }
        EXPECT_LE(worst, 1) << "at (" << where % w << ", " << where / w << ")";
    }
    component.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk::audio

namespace velk::audio
{
namespace
{
// The graph painted on its own into a clear image at the scale, composed or
// drawn by the renderer, within only when given.
juce::Image paintGraph(CurveEditor& graph, bool composed, float scale, const juce::RectangleList<int>* only = nullptr)
{
    graph.composedPaint = composed;
    juce::Image image(juce::Image::ARGB, int(float(graph.getWidth()) * scale), int(float(graph.getHeight()) * scale),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    if (only == nullptr || g.reduceClipRegion(*only))
        graph.paintEntireComponent(g, true);
    return image;
}

// The largest difference in any channel and where it is; inside is the area
// where b should be a (elsewhere b should be untouched), in pixels.
std::pair<int, juce::Point<int>> worstDifference(const juce::Image& a, const juce::Image& b,
                                                 const juce::RectangleList<int>& inside)
{
    const juce::Image::BitmapData p(a, juce::Image::BitmapData::readOnly), q(b, juce::Image::BitmapData::readOnly);
    std::pair<int, juce::Point<int>> worst{0, {}};
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto u = inside.containsPoint({x, y}) ? p.getPixelColour(x, y).getARGB() : 0u,
                       v = q.getPixelColour(x, y).getARGB();
            for (int shift = 0; shift < 32; shift += 8)
            {
                const int d = std::abs(int((u >> shift) & 0xFF) - int((v >> shift) & 0xFF));
                if (d > worst.first)
                    worst = {d, {x, y}};
            }
        }
    return worst;
}
} // namespace

// The graph composes its picture in one of its own and blends the fills
// itself: what it shows is what the renderer draws straight into the
// context, pixel for pixel, at scale 1 and 2, painted whole and clipped,
// with a handle selected, a moved threshold (its guides), an extra curve
// with a line and an opaque fill, and a lone fill clear of the edges.
TEST(CompressorPanel, ComposedGraphShowsTheRenderersPixels)
{
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    DynamicsProcessor compressor;
    ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    auto& graph = panel->getGraph();
    ASSERT_TRUE(graph.composedPaint);
    // Five seconds whose level swells and fades across the threshold, so
    // that both histories' fills have ragged edges.
    for (int block = 0; block < 260; ++block)
        feedToneBlock(compressor, *panel, block, -16.0f + 10.0f * std::sin(float(block) * 0.09f));
    panel->onTick();

    auto paint = [&](bool composed, float scale, const juce::RectangleList<int>* only) {
        return paintGraph(graph, composed, scale, only);
    };

    juce::RectangleList<int> strips;
    strips.add({0, 0, 90, graph.getHeight()});
    strips.add({200, 30, 140, 120});
    strips.add({graph.getWidth() - 60, 0, 60, graph.getHeight()});
    enum Change
    {
        none,
        selectedHandle,
        movedThreshold,
        opaqueCurve,
        loneFill
    };
    struct Case
    {
        const char* name;
        Change change;
        bool clipped;
    };
    const Case cases[] = {
        {"defaults", none, false},
        {"clipped to three strips", none, true},
        {"ratio handle selected", selectedHandle, false},
        {"threshold at -30 dB, its guides moved", movedThreshold, false},
        {"threshold moved, clipped", movedThreshold, true},
        {"a line over an opaque fill", opaqueCurve, false},
        {"a line over an opaque fill, clipped", opaqueCurve, true},
        // The first fill copies the backdrop's rows above and below itself.
        {"only a fill hanging from 0.75", loneFill, false},
        {"only a fill hanging from 0.75, clipped", loneFill, true},
    };
    for (const auto& c : cases)
    {
        switch (c.change)
        {
        case none: break;
        case selectedHandle:
        {
            auto handle = graph.handles[2];
            handle.selected = true;
            graph.handles.set(2, handle);
            break;
        }
        case movedThreshold:
            compressor.setParameterValue(Dynamics::ThresholdLevel, -30.0f);
            panel->updateParameterControls();
            break;
        case opaqueCurve:
        {
            juce::Array<float> values;
            for (int i = 0; i < 40; ++i)
                values.add(0.3f + 0.25f * std::sin(float(i) * 0.7f));
            graph.setCurve(7, Curve(values, juce::Colour(0xFF30A0FF), juce::Colour(0xFF204060)));
            break;
        }
        case loneFill:
        {
            // In the level history's place: the first curve drawn.
            for (const int id : {int(DynamicsUI::gainCurve), 7})
                graph.removeCurve(id);
            juce::Array<float> values;
            for (int i = 0; i < 60; ++i)
                values.add(0.4f + 0.15f * std::sin(float(i) * 0.4f));
            Curve hanging(values, juce::Colours::transparentBlack, juce::Colour(0x60FFD040));
            hanging.fillBase = 0.75f;
            graph.setCurve(DynamicsUI::levelCurve, hanging);
            break;
        }
        }
        for (const float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(int(scale)));
            // Clipped, the reference is the whole picture within the clip: the
            // renderer's own clipped paint can differ from it by one level
            // where a clip edge splits an antialiased run (a pixel then takes
            // the blend with extra alpha instead of the run's multiplied
            // colour), and the composed fills are clipped by the copy alone.
            const auto direct = paint(false, scale, nullptr);
            const auto composed = paint(true, scale, c.clipped ? &strips : nullptr);
            juce::RectangleList<int> inside(direct.getBounds());
            if (c.clipped)
            {
                inside = strips;
                inside.transformAll(juce::AffineTransform::scale(scale));
            }
            const auto [worst, where] = worstDifference(direct, composed, inside);
            EXPECT_EQ(worst, 0) << "at (" << where.x << ", " << where.y << ")";
            if (!c.clipped)
            {
                const std::string suffix = std::to_string(int(&c - cases)) + (scale > 1.5f ? "-x2.png" : ".png");
                uitest::keepScreenshot(direct, "dynamics-graph-direct-" + suffix);
                uitest::keepScreenshot(composed, "dynamics-graph-composed-" + suffix);
            }
        }
    }
    component.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
// Two panels over the same audio, one composing its graph and one leaving it
// to the renderer, painted whole after every tick of new data at one scale
// (so that each keeps its backdrop from paint to paint): the same pixels at
// every paint, also once the first fill's colour changes, after the
// threshold moved its guides and at a second paint over that backdrop.
TEST(CompressorPanel, ComposedGraphOverNewDataShowsTheRenderersPixels)
{
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    for (const float scale : {1.0f, 2.0f})
    {
        struct Side
        {
            DynamicsProcessor compressor;
            std::unique_ptr<juce::Component> component;
            DynamicsUI* panel = nullptr;
        };
        Side sides[2];
        for (auto& side : sides)
        {
            ASSERT_TRUE(side.compressor.setFormat(stereo48k(), stereo48k()));
            side.component.reset(side.compressor.createUserInterface());
            side.panel = dynamic_cast<DynamicsUI*>(side.component.get());
        }
        int block = 0;
        for (int paint = 0; paint < 7; ++paint)
        {
            const std::string label = "paint " + std::to_string(paint) + " at scale " + std::to_string(int(scale));
            for (int k = 0; k < 12; ++k, ++block)
                for (auto& side : sides)
                    feedToneBlock(side.compressor, *side.panel, block, -18.0f + 12.0f * std::sin(float(block) * 0.11f));
            for (auto& side : sides)
            {
                side.panel->onTick();
                auto& graph = side.panel->getGraph();
                if (paint >= 3)
                {
                    // Another colour for the level history, the first fill.
                    auto level = graph.getCurve(DynamicsUI::levelCurve);
                    level.fillColour = juce::Colour(0x7040A0E0);
                    graph.setCurve(DynamicsUI::levelCurve, level);
                }
                if (paint == 5)
                {
                    side.compressor.setParameterValue(Dynamics::ThresholdLevel, -36.0f);
                    side.panel->updateParameterControls();
                }
            }
            const auto composed = paintGraph(sides[0].panel->getGraph(), true, scale);
            const auto direct = paintGraph(sides[1].panel->getGraph(), false, scale);
            const auto [worst, where] = worstDifference(direct, composed, juce::RectangleList<int>(direct.getBounds()));
            EXPECT_EQ(worst, 0) << label << ": at (" << where.x << ", " << where.y << ")";
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// The composed picture is kept between paints of an unchanged graph; each
// change below, made without a repaint of its own, must show in the next
// composed paint as the renderer draws it, whole and after a clipped paint
// left only part of the picture composed.
TEST(CompressorPanel, KeptComposedPictureFollowsEveryChange)
{
    // The dark theme, and the same with a deeper shadow.
    struct DeepShadow : DarkTheme
    {
        using DarkTheme::DarkTheme;
        juce::Colour getShadowColour() override { return juce::Colour(0x90000000); }
    };
    auto dark = uitest::makeTheme(false);
    DeepShadow deeper(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(dark.get());
    DynamicsProcessor compressor;
    ASSERT_TRUE(compressor.setFormat(stereo48k(), stereo48k()));
    std::unique_ptr<juce::Component> component(compressor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    auto& graph = panel->getGraph();
    for (int block = 0; block < 120; ++block)
        feedToneBlock(compressor, *panel, block, -20.0f + 8.0f * std::sin(float(block) * 0.13f));
    panel->onTick();

    juce::RectangleList<int> strips;
    strips.add({0, 0, 90, graph.getHeight()});
    strips.add({200, 30, 140, 120});
    // Points first … last of a curve raised by dy.
    auto nudge = [&](int id, int first, int last, float dy) {
        auto curve = graph.getCurve(id);
        for (int i = first; i <= last && i < curve.points.size(); ++i)
            curve.points.getReference(i).y += dy;
        graph.setCurve(id, curve);
    };
    auto editHandle = [&](int id, auto&& change) {
        auto handle = graph.handles[id];
        change(handle);
        graph.handles.set(id, handle);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        // Composed paints after the change, each within these areas, before
        // the whole one that is checked.
        std::vector<juce::RectangleList<int>> before = {};
    };
    // Two overlapping halves whose inner sides lie within the picture, the
    // right one painted first.
    const int w = graph.getWidth(), h = graph.getHeight();
    const std::vector<juce::RectangleList<int>> halves = {juce::RectangleList<int>({w / 3, 0, w - w / 3, h}),
                                                          juce::RectangleList<int>({0, 0, w / 2, h})};
    const Case cases[] = {
        {"nothing changed", [] {}},
        {"a history's curve replaced",
         [&] {
             juce::Array<float> values;
             for (int i = 0; i < 50; ++i)
                 values.add(0.2f + 0.1f * std::cos(float(i) * 0.5f));
             graph.setCurve(DynamicsUI::levelCurve, Curve(values, juce::Colours::transparentBlack,
                                                          juce::Colour(0x80D3D3D3)));
         }},
        // Same look and number of points: only the columns around the moved
        // points are composed again.
        {"a history's points moved in a few columns", [&] { nudge(DynamicsUI::levelCurve, 20, 24, 0.15f); }},
        {"both histories' points moved far apart", [&] {
             nudge(DynamicsUI::levelCurve, 3, 5, -0.1f);
             nudge(DynamicsUI::gainCurve, 150, 160, 0.2f);
         }},
        {"a history's points moved, clipped paint first", [&] { nudge(DynamicsUI::gainCurve, 60, 70, -0.2f); },
         {strips}},
        {"a curve's colour", [&] {
             auto c = graph.getCurve(DynamicsUI::transferCurve);
             c.lineColour = juce::Colour(0xFF20E0FF);
             graph.setCurve(DynamicsUI::transferCurve, c);
         }},
        {"a curve removed", [&] { graph.removeCurve(DynamicsUI::gainCurve); }},
        {"the ratio handle moved", [&] { editHandle(2, [](auto& h) { h.y -= 0.2f; }); }},
        {"the ratio handle selected", [&] { editHandle(2, [](auto& h) { h.selected = true; }); }},
        {"a handle's colour", [&] { editHandle(2, [](auto& h) { h.colour = juce::Colour(0xFF8040C0); }); }},
        {"a handle's label", [&] { editHandle(2, [](auto& h) { h.label = "R"; }); }},
        {"the outline's colour", [&] { graph.setColour(CurveEditor::curveEditorOutlineColourId, juce::Colours::red); }},
        {"the handle text's colour",
         [&] { graph.setColour(CurveEditor::curveEditorHandleTextColourId, juce::Colours::yellow); }},
        {"a theme with a deeper shadow", [&] { graph.setLookAndFeel(&deeper); }},
        {"the vertical margin", [&] { graph.verticalMargin = 6.0f; }},
        {"a curve added, clipped paint first",
         [&] {
             juce::Array<float> values;
             for (int i = 0; i < 40; ++i)
                 values.add(0.5f + 0.3f * std::sin(float(i) * 0.3f));
             graph.setCurve(7, Curve(values, juce::Colour(0xFF30A0FF), juce::Colour(0x60204060)));
         },
         {strips}},
        {"unchanged after a clipped paint", [] {}, {strips}},
        // The second half's right side splits the lines' runs, which leaves
        // that column a level off: the whole paint must not take it from there.
        {"the ratio handle moved, then two clipped halves", [&] { editHandle(2, [](auto& h) { h.y += 0.1f; }); },
         halves},
    };
    for (const float scale : {1.0f, 2.0f})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(int(scale)));
            paintGraph(graph, true, scale); // composed and kept
            c.change();
            for (const auto& clip : c.before)
                paintGraph(graph, true, scale, &clip);
            const auto composed = paintGraph(graph, true, scale);
            const auto direct = paintGraph(graph, false, scale);
            const auto [worst, where] = worstDifference(direct, composed, juce::RectangleList<int>(direct.getBounds()));
            EXPECT_EQ(worst, 0) << "at (" << where.x << ", " << where.y << ")";
        }
    graph.setLookAndFeel(nullptr);
    component.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk::audio
