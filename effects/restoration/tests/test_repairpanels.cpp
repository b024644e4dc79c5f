// The repair panels in memory: their layout at the places the screenshots
// check, what their controls write, which clicks and drags store undo steps
// and open gestures, and the live data of their timers.
#include "support/RepairTestSupport.h"

#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velk::audio
{
namespace
{
// Counts what the processor tells its listeners.
struct Recorder : BaseAudioProcessor::Listener
{
    // Registers itself here and leaves in the destructor, so a Recorder must be declared after its
    // processor and be destroyed before it. What happened before its construction is not counted.
    explicit Recorder(BaseAudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~Recorder() override { processor.removeListener(this); }
    void parameterChanged(int index, float, const void*) override { changes.push_back(index); }
    void parameterStartGesture(int index) override { starts.push_back(index); }
    void parameterEndGesture(int index) override { ends.push_back(index); }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    BaseAudioProcessor& processor;
    // Parameter indices in the order of arrival. Equal starts and ends show that as many gestures
    // were closed as opened, on the same parameters.
    std::vector<int> changes, starts, ends;
};

// Looks at the direct children and returns the first with exactly this name, or null. Components
// nested deeper are not found.
juce::Component* child(juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            return c;
    return nullptr;
}

// A void function because ASSERT_TRUE returns from it. A failure leaves this helper and is
// recorded, but the calling test goes on.
void setChannels(BaseAudioProcessor& p, int channels)
{
    const AudioFormat format(channels, 48000.0);
    ASSERT_TRUE(p.setFormat(format, format));
}

// Takes ownership of the new panel and casts it to its class. It reports a wrong class with
// EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then gets
// null. The tests declare the panel after its processor, so it is destroyed first.
template <typename Panel, typename Processor>
std::unique_ptr<Panel> panelOf(Processor& processor)
{
    std::unique_ptr<Panel> panel(dynamic_cast<Panel*>(processor.createUserInterface()));
    EXPECT_NE(panel, nullptr);
    return panel;
}

// triggerClick posts a message instead of acting at once. The dispatch loop runs for 30 ms to
// deliver it; without that a check after the click would still see the old state.
void click(juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
}
} // namespace

// A display redoes its work only when what it is made from changed: any
// value, length, channel count or missing buffer, or one of the leading
// numbers; the same values again (NaN included) change nothing.
TEST(ShownValues, OnlyAChangeOfTheValuesIsAChange)
{
    // Fills each channel with the same values, so a step that adds a channel changes the count and
    // nothing else.
    auto signal = [](std::initializer_list<float> values, int channels = 1) {
        Signal32 s(channels, int(values.size()));
        for (int c = 0; c < channels; ++c)
            std::copy(values.begin(), values.end(), s.getWritePointer(c));
        return s;
    };
    // NaN is unequal to itself, so a comparison with == would report a change each time although
    // the display is the same.
    const float nan = std::nanf("");
    const std::vector<Signal32> first{signal({1.0f, nan, 3.0f}), signal({4.0f, 5.0f})};
    struct Step
    {
        const char* what;
        float rate, width;
        std::vector<Signal32> signals;
        bool changed;
    };
    // The steps run in order on one object, and each expectation is relative to the step before.
    // So 3.5 is a change when it first appears and is then kept while the rate goes from 48000 to
    // 44100, which leaves the leading number as the sole change.
    const std::vector<Step> steps{
        {"first", 48000.0f, 320.0f, first, true},
        {"the same values, NaN included", 48000.0f, 320.0f, {signal({1.0f, nan, 3.0f}), signal({4.0f, 5.0f})}, false},
        {"one value", 48000.0f, 320.0f, {signal({1.0f, nan, 3.5f}), signal({4.0f, 5.0f})}, true},
        {"a leading number", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), signal({4.0f, 5.0f})}, true},
        {"a length", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), signal({4.0f, 5.0f, 6.0f})}, true},
        {"a channel count", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), signal({4.0f, 5.0f, 6.0f}, 2)}, true},
        {"a missing buffer", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), Signal32()}, true},
        {"an empty one", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), Signal32(1, 0)}, true},
        {"the same again", 44100.0f, 320.0f, {signal({1.0f, nan, 3.5f}), Signal32(1, 0)}, false},
    };
    repairpanel::ShownValues shown;
    for (const Step& step : steps)
    {
        shown.collect({step.rate, step.width}, step.signals);
        EXPECT_EQ(shown.changed(), step.changed) << step.what;
    }
}

TEST(TaskelPanel, LayoutMeterAndButtons)
{
    TaskelProcessor taskel;
    setChannels(taskel, 2);
    auto panel = panelOf<TaskelUI>(taskel);
    EXPECT_EQ(panel->getMeter().getBounds(), juce::Rectangle<int>(344, 56, 432, 232));
    EXPECT_EQ(panel->getMidSideButton().getBounds(), juce::Rectangle<int>(344, 332, 128, 28));
    for (const char* name : {"Crackle Sensitivity", "Click Sensitivity", "Thump Sensitivity", "Enable Decrackle",
                             "Enable Ruzeder", "Enable Dethump", "Click Expand", "Click Time Skew", "Thump Cut-off",
                             "MS Mode", "Solo Noise", "reductionMeter", "verticalAxis", "horizontalAxis",
                             "clickLegendLabel", "crackleLegendLabel", "header", "crackeSensitivityLabel"})
        EXPECT_NE(child(*panel, name), nullptr) << name;

    // "MS Mode" only for stereo, following format changes.
    struct Case
    {
        int channels;
        bool enabled;
    };
    // Stereo comes twice, the second time after six channels, so the button must also be enabled
    // again and not just be disabled.
    for (const Case c : {Case{1, false}, Case{2, true}, Case{3, false}, Case{6, false}, Case{2, true}})
    {
        setChannels(taskel, c.channels);
        panel->updateParameterControls();
        EXPECT_EQ(panel->getMidSideButton().isEnabled(), c.enabled) << c.channels;
    }

    // Each click of the icon buttons flips button and parameter: one undo step.
    Recorder recorder(taskel);
    for (auto* button : {&panel->getMidSideButton(), &panel->getSoloButton()})
    {
        const int index = button == &panel->getMidSideButton() ? Ruzederer::MidSideModeIndex : Ruzederer::SoloNoiseIndex;
        for (int k = 0; k < 2; ++k)
        {
            const size_t undo = taskel.getNumUndoStates();
            click(*button);
            EXPECT_EQ(taskel.getNumUndoStates(), undo + 1);
            EXPECT_EQ(button->getToggleState(), k == 0);
            EXPECT_EQ(taskel.getParameterValue(index), k == 0 ? 1.0f : 0.0f);
        }
    }
    EXPECT_EQ(recorder.starts, recorder.ends);
    EXPECT_EQ(recorder.starts.size(), 4u);
    // A toggle that flips itself: the parameter follows.
    click(panel->getCrackleToggle());
    EXPECT_EQ(taskel.getParameterValue(Ruzederer::EnableDecrackleIndex), 0.0f);

    // A host change updates the controls.
    taskel.setParameterValue(Ruzederer::SoloNoiseIndex, 1.0f);
    panel->updateParameterControls();
    EXPECT_TRUE(panel->getSoloButton().getToggleState());
}

TEST(TaskelPanel, MeterScrollsTheRatesCappedAtFullScale)
{
    TaskelProcessor taskel;
    setChannels(taskel, 1);
    auto panel = panelOf<TaskelUI>(taskel);
    EXPECT_FALSE(panel->getMeter().hasCurve(0)) << "no curves before the first tick";
    // Called directly, so the test controls the number of ticks. The first one already fills the
    // curves to 100 points, the length of the history.
    panel->timerCallback();
    ASSERT_TRUE(panel->getMeter().hasCurve(0));
    ASSERT_TRUE(panel->getMeter().hasCurve(1));
    EXPECT_EQ(panel->getMeter().getCurve(0).lineColour, juce::Colour(0xFFFF0000));
    EXPECT_EQ(panel->getMeter().getCurve(1).lineColour, juce::Colour(0xFF00FF00));
    EXPECT_EQ(panel->getMeter().getCurve(0).points.size(), 100);
    EXPECT_EQ(panel->getClickHistory().size(), 100u);

    // Loud clicks far above 300 per second: the newest value is capped at 1.
    Signal32 block(1, 48000);
    // One click in 40 samples at 48000 Hz makes 1200 per second, four times the full scale of 300.
    // The rest is a repeating pattern from -0.006 to 0.006; the product fits an int, as 48000 *
    // 7919 is about 380 million.
    for (int i = 0; i < 48000; ++i)
        block.getWritePointer(0)[i] = (i % 40 == 3) ? 0.9f : 0.001f * float((i * 7919) % 13 - 6);
    repairtest::processInBlocks(taskel, block);
    panel->timerCallback();
    // The sum is checked because the impulses may be counted as clicks or as crackles.
    EXPECT_GT(panel->getClickHistory().back() + panel->getCrackleHistory().back(), 0.0f);
    for (float v : panel->getClickHistory())
        EXPECT_LE(v, 1.0f);
    // The length stays at 100 after another tick, so a new value takes the place of an old one;
    // the last point is drawn at the right edge, x = 1.
    EXPECT_EQ(panel->getClickHistory().size(), 100u);
    EXPECT_FLOAT_EQ(panel->getMeter().getCurve(0).points.getLast().x, 1.0f);
}

TEST(DialoguePanel, LayoutBandsMarkerAndButtons)
{
    TaskelDialogueProcessor dialogue;
    setChannels(dialogue, 2);
    auto panel = panelOf<TaskelDialogueUI>(dialogue);
    auto& curve = panel->getCurve();
    EXPECT_EQ(curve.getBounds(), juce::Rectangle<int>(184, 80, 512, 224));
    EXPECT_EQ(panel->getLowCutButton().getBounds().getPosition(), juce::Point<int>(638, 60));
    EXPECT_EQ(panel->getHighCutButton().getBounds().getPosition(), juce::Point<int>(666, 60));

    // The detection marker at 6000 Hz on 50 .. 24000 Hz.
    ASSERT_TRUE(curve.handles.contains(TaskelDialogueUI::detectionHandleId));
    // A copy. The panel's handlers take it by reference and correct it, which is how the checks
    // below see the marker's final place.
    auto marker = curve.handles[TaskelDialogueUI::detectionHandleId];
    // The axis is logarithmic: log10(6000 / 50) / log10(24000 / 50) = 2.0792 / 2.6812 = 0.7755.
    EXPECT_NEAR(marker.x, 0.7755, 1e-4);
    EXPECT_EQ(marker.colour, juce::Colour(0xFFFFA500));
    EXPECT_EQ(marker.guides, CurveEditor::Handle::verticalGuide);
    // Bands: low cut on (high-pass), high cut off.
    EXPECT_EQ(curve.getBand(0).type, 3);
    // 8 is the type of a band that is off; the low cut takes it too once its button is switched
    // off below.
    EXPECT_EQ(curve.getBand(1).type, 8);
    EXPECT_FLOAT_EQ(curve.getBand(0).frequency, 1000.0f);

    // A drag of the marker to the left edge stores 100 Hz, the minimum, and
    // the marker stays on the bottom line; it is an undo step.
    const size_t undo = dialogue.getNumUndoStates();
    // The undo step is stored when the drag starts, before the parameter changes, so undoing it
    // can bring back the frequency from before the drag.
    panel->handleDragStarted(&curve, TaskelDialogueUI::detectionHandleId, marker);
    EXPECT_EQ(dialogue.getNumUndoStates(), undo + 1);
    marker.x = 0.0f;
    marker.y = 0.6f;
    panel->handlePositionChanged(&curve, TaskelDialogueUI::detectionHandleId, marker);
    EXPECT_EQ(marker.y, 0.0f);
    // x = 0 stands for 50 Hz on the axis, below the parameter's minimum, so the value stops at 100
    // Hz. The update then moves the marker to log10(2) / log10(480) = 0.1123.
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::DetectionFrequencyIndex), 100.0f);
    panel->updateParameterControls();
    EXPECT_NEAR(curve.handles[TaskelDialogueUI::detectionHandleId].x, std::log10(2.0) / std::log10(480.0), 1e-5);

    // Band edits are clamped and written back; a reset restores 1000 Hz and
    // 12 dB per octave, not the switch.
    EqualizerCurveEditor::BandDefinition band = curve.getBand(0);
    // Both values lie outside their ranges, 20 to 20000 Hz and 6 to 240 dB per octave. The panel
    // clamps the band it was handed as well as the parameters, so curve and settings agree.
    band.frequency = 5.0f;
    band.slope = 400.0f;
    panel->bandDefinitionChanged(&curve, 0, band);
    EXPECT_EQ(band.frequency, 20.0f);
    EXPECT_EQ(band.slope, 240.0f);
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::LowCutFrequencyIndex), 20.0f);
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::LowCutSlopeIndex), 240.0f);
    panel->resetBand(&curve, 0);
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::LowCutFrequencyIndex), 1000.0f);
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::LowCutSlopeIndex), 12.0f);
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::EnableLowCutIndex), 1.0f);

    // The three buttons flip their parameters and store no undo step.
    const size_t before = dialogue.getNumUndoStates();
    click(panel->getLowCutButton());
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::EnableLowCutIndex), 0.0f);
    panel->updateParameterControls();
    EXPECT_EQ(curve.getBand(0).type, 8);
    EXPECT_FLOAT_EQ(curve.getBand(0).frequency, 1000.0f) << "an off band keeps its frequency";
    click(panel->getHighCutButton());
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::EnableHighCutIndex), 1.0f);
    click(panel->getSoloButton());
    EXPECT_EQ(dialogue.getParameterValue(DialogueRuzederer::SoloNoiseIndex), 1.0f);
    EXPECT_EQ(dialogue.getNumUndoStates(), before);
}

TEST(BrevinPanel, HandlesFollowTheThresholdsAndDragsAreOneGesture)
{
    BrevinProcessor brevin;
    setChannels(brevin, 2);
    auto panel = panelOf<BrevinUI>(brevin);
    auto& editor = panel->getHistogramEditor();
    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(344, 76, 432, 252));
    // A threshold lies at 0.5 plus or minus half its linear value: 10^(-6 / 20) = 0.5012 puts the
    // positive handle at 0.5 + 0.2506 and the negative one at 0.5 - 0.2506.
    EXPECT_NEAR(editor.handles[BrevinUI::positiveHandleId].x, 0.7506, 1e-4);
    EXPECT_NEAR(editor.handles[BrevinUI::negativeHandleId].x, 0.2494, 1e-4);
    EXPECT_EQ(editor.handles[BrevinUI::positiveHandleId].colour, juce::Colour(0xFF90EE90));
    EXPECT_EQ(editor.handles[BrevinUI::negativeHandleId].colour, juce::Colour(0xFFFF0000));
    struct Case
    {
        float db, offset;
    };
    // 0 dB reaches the edges at 1 and 0, and -48 dB lies 0.002 from the centre, so the two handles
    // do not quite meet there.
    for (const Case c : {Case{0.0f, 0.5f}, Case{-6.0f, 0.2506f}, Case{-48.0f, 0.00199f}})
    {
        EXPECT_NEAR(BrevinUI::positionOf(BrevinUI::positiveHandleId, c.db), 0.5f + c.offset, 1e-4);
        EXPECT_NEAR(BrevinUI::positionOf(BrevinUI::negativeHandleId, c.db), 0.5f - c.offset, 1e-4);
    }

    // Unlink so that the drag moves one threshold; past the centre the
    // positive handle gives -48 dB and returns to its place.
    brevin.setParameterValue(Radudaper::LinkThresholdsIndex, 0.0f);
    Recorder recorder(brevin);
    auto handle = editor.handles[BrevinUI::positiveHandleId];
    const size_t undo = brevin.getNumUndoStates();
    panel->handleDragStarted(&editor, BrevinUI::positiveHandleId, handle);
    // The first two moves are ordinary: 0.7 is a linear value of 0.4, about -8 dB, and 0.55 is 0.1
    // or -20 dB. 0.3 lies on the negative side, where the positive threshold stops at its minimum
    // of -48 dB.
    for (float x : {0.7f, 0.55f, 0.3f})
    {
        handle.x = x;
        handle.y = 0.2f;
        panel->handlePositionChanged(&editor, BrevinUI::positiveHandleId, handle);
        EXPECT_EQ(handle.y, 1.0f);
    }
    panel->handleDragEnded(&editor, BrevinUI::positiveHandleId, handle);
    EXPECT_EQ(brevin.getParameterValue(Radudaper::PositiveThresholdIndex), -48.0f);
    EXPECT_NEAR(handle.x, 0.5f + 0.5f * std::pow(10.0f, -48.0f / 20.0f), 1e-6);
    EXPECT_EQ(brevin.getNumUndoStates(), undo + 1);
    EXPECT_EQ(recorder.starts, std::vector<int>{Radudaper::PositiveThresholdIndex});
    EXPECT_EQ(recorder.ends, std::vector<int>{Radudaper::PositiveThresholdIndex});
    EXPECT_EQ(brevin.getParameterValue(Radudaper::NegativeThresholdIndex), -6.0f);

    // Double clicks reset: the red handle the negative threshold only, the
    // background both.
    brevin.setParameterValue(Radudaper::NegativeThresholdIndex, -20.0f);
    // The handle passed is still the copy of the positive one; the id decides which threshold is
    // reset, so the positive one stays at -48 dB.
    panel->handleDoubleClick(&editor, BrevinUI::negativeHandleId, handle);
    EXPECT_EQ(brevin.getParameterValue(Radudaper::NegativeThresholdIndex), -6.0f);
    EXPECT_EQ(brevin.getParameterValue(Radudaper::PositiveThresholdIndex), -48.0f);
    panel->backGroundDoubleClick(&editor, {0.5f, 0.5f});
    // The negative threshold is already at -6 dB from the double click before, so the positive one
    // shows that the background resets more than the last handle used.
    EXPECT_EQ(brevin.getParameterValue(Radudaper::PositiveThresholdIndex), -6.0f);

    // "Link thresholds" twice: parameter 2 back where it was, two undo steps.
    panel->updateParameterControls();
    // Still 0 from the unlinking above; two clicks switch it on and off again, each with its own
    // undo step.
    const float link = brevin.getParameterValue(Radudaper::LinkThresholdsIndex);
    const size_t linkUndo = brevin.getNumUndoStates();
    click(panel->getLinkButton());
    click(panel->getLinkButton());
    EXPECT_EQ(brevin.getParameterValue(Radudaper::LinkThresholdsIndex), link);
    EXPECT_EQ(brevin.getNumUndoStates(), linkUndo + 2);
}

TEST(BrevinPanel, HistogramCurvesAppearOnceAudioWasProcessed)
{
    BrevinProcessor brevin;
    setChannels(brevin, 2);
    auto panel = panelOf<BrevinUI>(brevin);
    panel->timerCallback();
    EXPECT_FALSE(panel->getHistogramEditor().hasCurve(0)) << "no audio yet: no curves";
    repairtest::processInBlocks(brevin, repairtest::testSignal(2, 20000, 48000.0));
    panel->timerCallback();
    ASSERT_TRUE(panel->getHistogramEditor().hasCurve(0));
    ASSERT_TRUE(panel->getHistogramEditor().hasCurve(1));
    const auto input = panel->getHistogramEditor().getCurve(0);
    EXPECT_EQ(input.lineColour, juce::Colour(0x40FFFFFF));
    EXPECT_EQ(panel->getHistogramEditor().getCurve(1).lineColour, juce::Colour(0xFFEEAC18));
    EXPECT_EQ(input.points.size(), 512);
    for (const auto& p : input.points)
    {
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 1.0f);
    }
}

TEST(MixerPanel, OneTabPerOutputWithOneColumnPerInput)
{
    ChannelMixerProcessor mixer;
    setChannels(mixer, 2);
    auto panel = panelOf<ChannelMixerUI>(mixer);
    EXPECT_EQ(child(*panel, "header")->getBounds(), juce::Rectangle<int>(0, 0, 840, 56));
    EXPECT_EQ(panel->getTabs().getBounds(), juce::Rectangle<int>(16, 48, 808, 336));
    EXPECT_EQ(panel->getTabs().getTabBarDepth(), 32);
    ASSERT_EQ(panel->getTabs().getNumTabs(), 2);
    EXPECT_EQ(panel->getTabs().getTabNames(), juce::StringArray({"Left", "Right"}));
    auto* left = panel->getStrip(0);
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(left->getNumColumns(), 2);
    // Sets the size a strip has inside the tabs, 336 less the 32 of the tab bar, and so lays out
    // its columns: 96 apart, with labels at 16 and 112.
    left->setSize(808, 304);
    EXPECT_EQ(left->getLabel(0).getText(), "Left (%)");
    EXPECT_EQ(left->getLabel(1).getText(), "Right (%)");
    EXPECT_EQ(left->getLabel(0).getX(), 16);
    EXPECT_EQ(left->getLabel(1).getX(), 112);
    // The symbol is given as UTF-8 bytes, so the result does not depend on the encoding the
    // compiler assumes for this source.
    EXPECT_EQ(left->getInvertButton(1).getButtonText(), juce::String::fromUTF8("Invert (\xc3\x98)"));

    // A slider writes its level; an inversion click writes without undo.
    left->getSlider(1).setValue(100.0, juce::sendNotificationSync);
    EXPECT_EQ(mixer.getParameterValue(ChannelMixerProcessor::levelIndex(0, 1)), 100.0f);
    const size_t undo = mixer.getNumUndoStates();
    click(left->getInvertButton(0));
    EXPECT_EQ(mixer.getParameterValue(ChannelMixerProcessor::invertIndex(0, 0)), 1.0f);
    EXPECT_EQ(mixer.getNumUndoStates(), undo);
    // The button shows on exactly above one half.
    mixer.setParameterValue(ChannelMixerProcessor::invertIndex(1, 1), 1.0f);
    panel->updateParameterControls();
    EXPECT_TRUE(panel->getStrip(1)->getInvertButton(1).getToggleState());

    // Another two-channel layout keeps the tabs; mono rebuilds them.
    const AudioFormat other(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::C}, 48000.0);
    ASSERT_TRUE(mixer.setFormat(other, other));
    panel->updateParameterControls();
    // The second speaker is now the centre, yet its tab is still called Right: the tabs are
    // rebuilt when the number of channels changes, not when the layout alone does.
    EXPECT_EQ(panel->getTabs().getTabNames(), juce::StringArray({"Left", "Right"}));
    setChannels(mixer, 1);
    panel->updateParameterControls();
    ASSERT_EQ(panel->getTabs().getNumTabs(), 1);
    // The strip is asked for anew, as left points to one from before the rebuild.
    EXPECT_EQ(panel->getStrip(0)->getNumColumns(), 1);
}

TEST(MolvarPanel, MarkersAtTheirFrequenciesAndNotchMode)
{
    MolvarProcessor molvar;
    setChannels(molvar, 2);
    auto panel = panelOf<MolvarUI>(molvar);
    auto& editor = panel->getSpectrumEditor();
    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(56, 64, 600, 152));
    // The positions fit a logarithmic axis from 40 to 2000 Hz: log10(50 / 40) / log10(50) =
    // 0.0570. On it 100, 150 and 250 Hz lie at 0.2342, 0.3379 and 0.4684.
    EXPECT_NEAR(editor.handles[0].x, 0.0570, 1e-4);
    EXPECT_EQ(editor.handles[0].colour, juce::Colour(0xFFEEAC18));
    molvar.setParameterValue(Dehummer::HarmonicsIndex, 3.0f);
    struct Case
    {
        bool odd;
        std::array<double, 3> positions;
    };
    for (const Case c : {Case{true, {0.0570, 0.3379, 0.4684}}, Case{false, {0.0570, 0.2342, 0.3379}}})
    {
        molvar.setParameterValue(Dehummer::OddHarmonicsIndex, c.odd ? 1.0f : 0.0f);
        panel->updateParameterControls();
        // Handle 0 sets the frequency; the harmonics follow as handles 1 to 3, the first of them
        // at the same place as handle 0.
        ASSERT_EQ(editor.handles.size(), 4);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(editor.handles[i + 1].x, c.positions[size_t(i)], 1e-4) << i;
            EXPECT_EQ(editor.handles[i + 1].colour, juce::Colour(0xFFFF0000)) << "not detected yet";
        }
    }
    // Notch mode: every marker green, "Sensitivity" disabled.
    click(panel->getNotchButton());
    EXPECT_EQ(molvar.getParameterValue(Dehummer::NotchFilterIndex), 1.0f);
    EXPECT_FALSE(panel->getSensitivityKnob().isEnabled());
    panel->updateHandles();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(editor.handles[i].colour, juce::Colour(0xFF008000));
    // "MS Mode" for stereo only.
    setChannels(molvar, 1);
    panel->updateParameterControls();
    EXPECT_FALSE(panel->getMidSideButton().isEnabled());
}

// A marker drag is one undo step with one gesture on "Frequency" from its
// start to its end; the right edge sets 500 Hz, the left edge 40 Hz.
TEST(MolvarPanel, AMarkerDragIsOneUndoStepAndOneGesture)
{
    MolvarProcessor molvar;
    setChannels(molvar, 2);
    auto panel = panelOf<MolvarUI>(molvar);
    auto& editor = panel->getSpectrumEditor();
    Recorder recorder(molvar);
    const size_t undo = molvar.getNumUndoStates();
    auto handle = editor.handles[0];
    panel->handleDragStarted(&editor, 0, handle);
    // The handler writes the corrected position back into handle, and the loop then sets the next
    // x as a mouse would. At x = 1 the axis stands at 2000 Hz, so the frequency stops at its
    // maximum of 500 and the handle returns to log10(12.5) / log10(50) = 0.6456.
    for (float x : {0.2f, 0.5f, 0.8f, 1.0f})
    {
        handle.x = x;
        panel->handlePositionChanged(&editor, 0, handle);
        // Lets pending messages arrive between the moves. A delayed control update that closed the
        // gesture or stored another undo step would show up in the counts below.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    EXPECT_EQ(molvar.getParameterValue(Dehummer::FrequencyIndex), 500.0f);
    EXPECT_NEAR(handle.x, panel->positionOf(500.0), 1e-6);
    EXPECT_EQ(handle.y, 1.0f);
    EXPECT_TRUE(recorder.ends.empty()) << "the gesture stays open until the drag ends";
    panel->handleDragEnded(&editor, 0, handle);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(molvar.getNumUndoStates(), undo + 1);
    EXPECT_EQ(recorder.starts, std::vector<int>{Dehummer::FrequencyIndex});
    EXPECT_EQ(recorder.ends, std::vector<int>{Dehummer::FrequencyIndex});
    EXPECT_FALSE(molvar.isParameterGestureActive(Dehummer::FrequencyIndex));
    EXPECT_NEAR(panel->getFrequencyKnob().getValue(), 500.0, 1e-3);

    handle.x = 0.0f;
    panel->handleDragStarted(&editor, 0, handle);
    panel->handlePositionChanged(&editor, 0, handle);
    panel->handleDragEnded(&editor, 0, handle);
    EXPECT_EQ(molvar.getParameterValue(Dehummer::FrequencyIndex), 40.0f);

    // A harmonic marker changes nothing but stores its undo step.
    const float before = molvar.getParameterValue(Dehummer::FrequencyIndex);
    // Handle 1 is the marker of the first harmonic. It goes through the same three calls as handle
    // 0, but the frequency stays at the 40 Hz set just before.
    auto harmonic = editor.handles[1];
    panel->handleDragStarted(&editor, 1, harmonic);
    harmonic.x = 0.9f;
    panel->handlePositionChanged(&editor, 1, harmonic);
    panel->handleDragEnded(&editor, 1, harmonic);
    EXPECT_EQ(molvar.getParameterValue(Dehummer::FrequencyIndex), before);
}
} // namespace velk::audio
