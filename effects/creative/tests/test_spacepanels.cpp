// The reverb, echo and chorus panels on live bindings: their layout, the
// handles and curves they draw, what mouse drags on the editors write (each
// drag one undo step), the level locks, and the meters fed by processing.
#include "support/PanelTestSupport.h"

#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/ChorusUI.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/EchoUI.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/HalvaneUI.h"
#include "effects/creative/ReducedReverbProcessor.h"
#include "effects/creative/ReverbUI.h"

#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace velk::audio
{
namespace
{
using Rect = juce::Rectangle<int>;
using R = Reverberation;

using namespace paneltest;

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);

// Builds an event by hand, so the editor's handlers can be called directly. The component is both
// event component and originator, so `at` and `down` are read in its own coordinates. The press
// time equals the event time, and the last argument marks the event as dragged whenever `at`
// differs from `down`: a release on the press point counts as a plain click.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods, juce::Point<float> down,
                         int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, now, down, now, clicks, at != down);
}

// A press on the editor at `from`, a drag to `to` and the release, as the
// mouse makes them.
void drag(CurveEditor& editor, juce::Point<float> from, juce::Point<float> to)
{
    editor.mouseDown(mouseAt(editor, from, leftButton, from));
    // Two drag events, one halfway and one at the target, make the editor handle an intermediate
    // position first. Tests that count undo steps therefore also show that several moves add up to
    // one step.
    const juce::Point<float> middle = (from + to) * 0.5f;
    // The press point stays `from` in the later events too, so a distance measured from the start
    // of the drag covers the whole way.
    editor.mouseDrag(mouseAt(editor, middle, leftButton, from));
    editor.mouseDrag(mouseAt(editor, to, leftButton, from));
    editor.mouseUp(mouseAt(editor, to, {}, from));
    // Parameters, handles and undo counts are compared after this call, so callers need no settle
    // of their own.
    settle();
}

// Plays both clicks with their click counts, 1 and then 2, and ends with mouseDoubleClick after
// the second release, which is the order JUCE uses. The last call has to be explicit because the
// handlers are called directly and JUCE's own dispatch takes no part.
void doubleClick(CurveEditor& editor, juce::Point<float> at)
{
    editor.mouseDown(mouseAt(editor, at, leftButton, at));
    editor.mouseUp(mouseAt(editor, at, {}, at));
    editor.mouseDown(mouseAt(editor, at, leftButton, at, 2));
    editor.mouseUp(mouseAt(editor, at, {}, at, 2));
    editor.mouseDoubleClick(mouseAt(editor, at, leftButton, at, 2));
    settle();
}

// Turns a handle's position, kept as fractions of the picture, into the pixels that drag and
// doubleClick expect. The id may be a band, a tap or one of the slope handles. The result is a
// snapshot: once a value has changed, ask again.
juce::Point<float> handleAt(CurveEditor& editor, int id)
{
    // A missing handle ends the test with its id in the message. Without the check, a lookup by a
    // missing id could give the drag a meaningless starting point.
    if (!editor.handles.contains(id))
        throw std::runtime_error("no handle " + std::to_string(id));
    const auto h = editor.handles[id];
    return editor.toPixels(h.x, h.y);
}

// triggerClick posts the click as a message instead of running it at once, so the button's effect
// can't be seen until settle has let messages through.
void click(juce::Button& button)
{
    button.triggerClick();
    settle();
}

// Blocks through the processor at its format, so its meters see them.
void feed(BaseAudioProcessor& processor, int channels, float level, int blocks)
{
    // One block of 512 samples is filled before the loop and handed to process again and again
    // without being refilled.
    Signal32 block(channels, 512);
    // The channels carry the same sine, shifted by one radian per channel, so they are not
    // identical. At 48 kHz, 0.05 radians per sample is a tone of about 382 Hz.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 512; ++i)
            block.getWritePointer(c)[i] = level * std::sin(0.05f * float(i) + float(c));
    for (int b = 0; b < blocks; ++b)
        processor.process(block, false);
}

// Returns the highest bar of the meter in dB.
float loudestBar(LevelMeter& meter)
{
    settle();
    // Calling the timer callback by hand updates the bars now, so the result doesn't depend on
    // when the meter's timer next fires.
    meter.timerCallback();
    // Starting far below any threshold used here means that a meter without bars returns -1000 and
    // fails the "above -40" checks, instead of passing by accident.
    float top = -1000.0f;
    for (float v : meter.peakLevels)
        top = std::max(top, v);
    return top;
}

class SpacePanels : public ::testing::Test
{
protected:
    // As a fixture member this is built before the test body runs and destroyed after the body's
    // local processors and panels are gone, so JUCE's message manager outlives the components.
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_F(SpacePanels, ReverbPanelLaysOutAndShowsTheDefaults)
{
    HalvaneProcessor reverb;
    reverb.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    HalvaneUI panel(&reverb);
    settle();
    EXPECT_EQ(panel.getBounds(), Rect(0, 0, 800, 580));
    // The two halves are each 261 px high, which is 45 % of 580. The editors end at 364 + 420 =
    // 784, 16 px short of the right edge; the resize at the end of the test checks the same
    // margin.
    const std::pair<const char*, Rect> bounds[] = {
        {"upperPanel", {320, 48, 480, 261}},     {"lowerPanel", {320, 313, 480, 261}},
        {"reverbTimeEditor", {364, 72, 420, 197}}, {"equalizerEditor", {364, 334, 420, 200}},
        {"levelMeter", {286, 62, 24, 176}},      {"levelAxis", {243, 46, 44, 208}},
        {"lockLevelsButton", {84, 142, 20, 20}}, {"Swirl", {168, 492, 72, 72}},
        {"Bloom", {248, 492, 72, 72}},           {"dryLevelLabel", {20, 48, 72, 32}},
    };
    for (const auto& [name, rect] : bounds)
        EXPECT_EQ(childOf(panel, name).getBounds(), rect) << name;
    const char* bandNames[] = {"Low Cut", "Low Shelf", "Peak", "High Shelf", "High Cut"};
    // The buttons stand side by side in steps of 28 px. The last output button starts at 642 + 4 *
    // 28 = 754 and ends at 782, 18 px from the right edge, a distance that is checked again at a
    // width of 1000.
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ(childOf(panel, juce::String("Decay ") + bandNames[b] + " Enable").getBounds(),
                  Rect(643 + 28 * b, 52, 28, 20));
        EXPECT_EQ(childOf(panel, juce::String("EQ ") + bandNames[b] + " Enable").getBounds(),
                  Rect(642 + 28 * b, 313, 28, 20));
    }
    auto& ignore = childOf(panel, "ignoreLevelsButton");
    auto* header = dynamic_cast<ProcessorHeaderComponent*>(child(panel, "header"));
    // The next check dereferences the header, so the test has to stop here if the child is missing
    // or of another type.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ignore.getX(), header->getButton("previousPresetButton").getX() - 32);

    // Defaults: the first algorithm's controls, high cuts lit, the dry
    // signal muted and the others on.
    EXPECT_TRUE(childOf(panel, "Swirl").isVisible());
    EXPECT_TRUE(childOf(panel, "Bloom").isVisible());
    EXPECT_FALSE(childOf(panel, "Modulation Rate").isVisible());
    EXPECT_FALSE(childOf(panel, "Modulation Depth").isVisible());
    EXPECT_TRUE(childOf<juce::Button>(panel, "Decay High Cut Enable").getToggleState());
    EXPECT_TRUE(childOf<juce::Button>(panel, "EQ High Cut Enable").getToggleState());
    EXPECT_FALSE(childOf<juce::Button>(panel, "EQ Low Cut Enable").getToggleState());
    // The buttons called "Mute" are lit while their signal is heard, the reverse of the mute
    // parameter: a dark button here goes with a DryMute of 1.
    EXPECT_FALSE(childOf<juce::Button>(panel, "Dry Mute").getToggleState());
    EXPECT_TRUE(childOf<juce::Button>(panel, "Reverb Mute").getToggleState());
    EXPECT_TRUE(childOf<juce::Button>(panel, "ER Mute").getToggleState());
    EXPECT_EQ(childOf<juce::ComboBox>(panel, "EarlyReflectionsType").getText(), "Wide (medium)");
    // One colour for each band, from low cut to high cut, and the same in both editors. The hues
    // are 72 degrees apart: 0, 72, 144, 216 and 288.
    const juce::uint32 colours[] = {0xFFFF0000, 0xFFCCFF00, 0xFF00FF66, 0xFF0066FF, 0xFFCC00FF};
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ(panel.getEqualizer().getBand(b).colour.getARGB(), colours[b]);
        EXPECT_EQ(panel.getReverbTimeEditor().getBand(b).colour.getARGB(), colours[b]);
    }
    // 0x26 is an alpha of 38 out of 255, about 15 %. The cast picks the overload that takes a
    // byte; the float overload expects 0 to 1.
    EXPECT_EQ(panel.getEqualizer().findColour(EqualizerCurveEditor::sumCurveFillColourId),
              juce::Colours::steelblue.withAlpha(juce::uint8(0x26)));
    EXPECT_EQ(panel.getReverbTimeEditor().getBand(4).type, 6);
    EXPECT_EQ(panel.getEqualizer().getBand(0).type, 8) << "low cut off: no handle";

    // Resized, the left column keeps 320 px and each editor area 45 %.
    panel.setSize(1000, 700);
    // 45 % of 700 is 315. The lower panel's top fits 54 % of the height in both sizes: 313.2 cut
    // to 313 at 580, and 378 at 700. The upper editor stays 64 px lower than its panel is high,
    // 261 - 197 before and 315 - 251 now.
    EXPECT_EQ(childOf(panel, "upperPanel").getBounds(), Rect(320, 48, 680, 315));
    EXPECT_EQ(childOf(panel, "lowerPanel").getBounds(), Rect(320, 378, 680, 315));
    EXPECT_EQ(childOf(panel, "reverbTimeEditor").getBounds(), Rect(364, 72, 620, 251));
    EXPECT_EQ(childOf(panel, "Dry Level").getBounds(), Rect(20, 84, 72, 280));
    EXPECT_EQ(childOf(panel, "EQ High Cut Enable").getRight(), 1000 - 18);
}

TEST_F(SpacePanels, ReverbPanelAlgorithmButtonsAndLevelLocks)
{
    HalvaneProcessor reverb;
    reverb.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100));
    HalvaneUI panel(&reverb);
    settle();

    // "Legacy Hall": modulation controls, the decay cuts and peak dark and
    // disabled, the shelves' fixed slope written back.
    reverb.setParameterValue(25, 1.0f);
    settle();
    auto& algorithm = childOf<juce::ComboBox>(panel, "Algorithm");
    // Counted right before the selection, so the difference covers the algorithm change together
    // with the two slopes written back as its consequence: all of it has to be a single step.
    const size_t undo = reverb.getNumUndoStates();
    // Combo box ids start at 1, since JUCE keeps 0 for "nothing selected", so id 2 is parameter
    // value 1. The synchronous notification runs the box's listeners before the call returns.
    algorithm.setSelectedId(2, juce::sendNotificationSync);
    settle();
    EXPECT_EQ(reverb.getParameterValue(R::Algorithm), 1.0f);
    EXPECT_EQ(reverb.getNumUndoStates(), undo + 1);
    EXPECT_TRUE(childOf(panel, "Modulation Rate").isVisible());
    EXPECT_FALSE(childOf(panel, "Swirl").isVisible());
    for (const char* name : {"Decay Low Cut Enable", "Decay Peak Enable", "Decay High Cut Enable"})
    {
        EXPECT_FALSE(childOf<juce::Button>(panel, name).isEnabled()) << name;
        EXPECT_FALSE(childOf<juce::Button>(panel, name).getToggleState()) << name;
    }
    for (int index : {24, 33})
        EXPECT_NEAR(reverb.getParameterValue(index), 87.4f, 0.05f) << index;
    // The same type that the output low cut has while it is off, so the peak is also gone from the
    // decay curve and not merely dark on its button.
    EXPECT_EQ(panel.getReverbTimeEditor().getBand(2).type, 8);

    // A lit filter button writes 0 and goes dark when the change returns.
    auto& highCut = childOf<juce::Button>(panel, "EQ High Cut Enable");
    ASSERT_TRUE(highCut.getToggleState());
    highCut.triggerClick();
    // The posted click needs a short run of the message loop to reach the button. A full settle is
    // held back until the parameter has been checked, which keeps the write apart from the later
    // update of the button's light.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    EXPECT_EQ(reverb.getParameterValue(53), 0.0f);
    settle();
    EXPECT_FALSE(highCut.getToggleState());

    // Locked with Dry 6 dB above Reverb: Reverb to -10 moves Dry to -4.
    reverb.setParameterValue(R::DryLevel, 0.0f);
    reverb.setParameterValue(R::ReverbLevel, -6.0f);
    settle();
    click(childOf<juce::Button>(panel, "lockLevelsButton"));
    EXPECT_TRUE(panel.getProperty<bool>(HalvaneUI::lockLevelsProperty, false));
    // The offset is Dry minus Reverb at the moment of locking: 0 - (-6) = 6. Moving Reverb to -10
    // then gives -10 + 6 = -4 for Dry.
    EXPECT_FLOAT_EQ(panel.getLevelOffset(), 6.0f);
    childOf<juce::Slider>(panel, "Reverb Level").setValue(-10.0, juce::sendNotificationSync);
    settle();
    EXPECT_NEAR(reverb.getParameterValue(R::DryLevel), -4.0f, 1e-4f);

    // Ignore on: a preset changes the reverb mute and ER boost only.
    click(childOf<juce::Button>(panel, "ignoreLevelsButton"));
    auto xml = reverb.createPresetXml("p");
    ASSERT_NE(xml, nullptr);
    HalvaneProcessor other;
    // These values differ from the ones the first processor holds at this point, for instance a
    // DryMute of 0 against 1. A level that stays put after loading was therefore really ignored,
    // and a boost of 3 must have come from the preset.
    other.setParameterValue(R::DryLevel, -20.0f);
    other.setParameterValue(R::ReverbLevel, -30.0f);
    other.setParameterValue(R::DryMute, 0.0f);
    other.setParameterValue(R::ReverbMute, 1.0f);
    other.setParameterValue(R::ErBoost, 3.0f);
    auto otherXml = other.createPresetXml("o");
    ASSERT_TRUE(reverb.loadPresetXml(*otherXml));
    EXPECT_NEAR(reverb.getParameterValue(R::DryLevel), -4.0f, 1e-4f);
    EXPECT_NEAR(reverb.getParameterValue(R::ReverbLevel), -10.0f, 1e-4f);
    EXPECT_EQ(reverb.getParameterValue(R::DryMute), 1.0f);
    EXPECT_EQ(reverb.getParameterValue(R::ReverbMute), 1.0f);
    EXPECT_EQ(reverb.getParameterValue(R::ErBoost), 3.0f);
    std::vector<std::pair<int, std::string>> keys;
    panel.getPersistentProperties(keys);
    // Guards the index below: with fewer than two keys, size() - 2 would wrap around. The last two
    // entries are compared, so keys listed before them may change without breaking the test.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], (std::pair<int, std::string>{1, "LockLevels"}));
    EXPECT_EQ(keys.back(), (std::pair<int, std::string>{0, "IgnoreLevels"}));
}

TEST_F(SpacePanels, ReverbEditorsDragWithinTheirRangesOneUndoStepEach)
{
    HalvaneProcessor reverb;
    reverb.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100));
    // The bands are switched on before their handles are looked up, because a band that is off has
    // no handle and handleAt would throw.
    reverb.setParameterValue(21, 1.0f); // decay low shelf
    reverb.setParameterValue(40, 1.0f); // output low shelf
    reverb.setParameterValue(44, 1.0f); // output peak
    HalvaneUI panel(&reverb);
    panel.setBounds(0, 0, 800, 580);
    settle();
    auto& decay = panel.getReverbTimeEditor();
    auto& eq = panel.getEqualizer();

    // The decay shelf dragged far above the top stores 200 % and stays at
    // the top; one undo step for the drag.
    size_t undo = reverb.getNumUndoStates();
    const auto shelf = handleAt(decay, 1);
    // The editor is about 200 px high, so 400 px upwards (y grows downwards) ends well outside it
    // and the value has to be held at its limit.
    drag(decay, shelf, shelf.translated(0.0f, -400.0f));
    EXPECT_FLOAT_EQ(reverb.getParameterValue(23), 200.0f);
    // The editor works in dB: 200 % is a factor of 2, and 20 * log10(2) is 6.0206.
    EXPECT_NEAR(decay.getBand(1).gain, 6.0206f, 1e-3f);
    EXPECT_EQ(reverb.getNumUndoStates(), undo + 1);
    // A gesture left open would still mark the parameter as being edited after the mouse button is
    // up.
    EXPECT_FALSE(reverb.isParameterGestureActive(23)) << "the drag's gestures are closed";

    // The output low shelf dragged below the bottom: -12 dB.
    undo = reverb.getNumUndoStates();
    const auto low = handleAt(eq, 1);
    drag(eq, low, low.translated(0.0f, 400.0f));
    EXPECT_FLOAT_EQ(reverb.getParameterValue(42), -12.0f);
    EXPECT_EQ(reverb.getNumUndoStates(), undo + 1);

    // A double-click on the peak handle resets its values, not its switch.
    reverb.setParameterValue(45, 5000.0f);
    // Frequency, gain and bandwidth are all moved away from the values expected after the reset,
    // so that an unchanged value can't pass.
    reverb.setParameterValue(46, 6.0f);
    reverb.setParameterValue(47, 2.0f);
    // The new values have to reach the editor first: handleAt must find the peak at 5000 Hz and 6
    // dB, or the double-click would land on the background.
    settle();
    doubleClick(eq, handleAt(eq, 2));
    EXPECT_EQ(reverb.getParameterValue(45), 2000.0f);
    EXPECT_EQ(reverb.getParameterValue(46), 0.0f);
    EXPECT_EQ(reverb.getParameterValue(47), 1.0f);
    EXPECT_EQ(reverb.getParameterValue(44), 1.0f);

    // The decay slope of 50 %/oct. reads as 6.02 in the editor and as
    // "50.0 %/oct." on its slope handle.
    EXPECT_NEAR(decay.getBand(1).slope, 6.0206f, 1e-3f);
    // The slope handle belongs to the active band, so the band is chosen and the handles are
    // rebuilt before the handle's position is asked for.
    decay.setActiveBand(1);
    decay.updateHandles();
    const auto slope = handleAt(decay, EqualizerCurveEditor::upperSlopeHandleId);
    // The text is read while the button is held on the slope handle; the release below ends the
    // press without any movement.
    decay.mouseDown(mouseAt(decay, slope, leftButton, slope));
    decay.updateCursorText();
    EXPECT_EQ(decay.cursorInfo, "50.0 %/oct.");
    decay.mouseUp(mouseAt(decay, slope, {}, slope));

    // At 44.1 kHz: verticals at 20 .. 90, 100 .. 900, 1000 .. 9000, 10 and
    // 20 kHz; fifteen horizontals from 50 % up.
    ASSERT_EQ(decay.xGrid.size(), 8u + 9u + 9u + 2u);
    // Grid positions are fractions of the width on a logarithmic axis from 20 Hz to 22050 Hz, and
    // the span is about 3.042 decades. Index 8 is 100 Hz, the first line after the eight from 20
    // to 90: 0.699 / 3.042 = 0.230. The last line, 20 kHz, lies at 3 / 3.042 = 0.986.
    const double span = std::log10(22050.0 / 20.0);
    EXPECT_NEAR(decay.xGrid[0], 0.0f, 1e-6f);
    EXPECT_NEAR(decay.xGrid[8], float(std::log10(100.0 / 20.0) / span), 1e-6f);
    EXPECT_NEAR(decay.xGrid.back(), float(std::log10(1000.0) / span), 1e-6f);
    ASSERT_EQ(decay.yGrid.size(), 15u);
    // Index 5 is 100 % when counting from 50 % in steps of ten. On a logarithmic axis from 50 to
    // 200 % it lies at log(2) / log(4) = 0.5, exactly in the middle.
    EXPECT_NEAR(decay.yGrid[5], float(std::log(2.0) / std::log(4.0)), 1e-6f);
    EXPECT_FLOAT_EQ(panel.getMaximumFrequency(), 22050.0f);
}

TEST_F(SpacePanels, ReverbMeterFollowsTheOutputAcrossFormatChanges)
{
    HalvaneProcessor reverb;
    HalvaneUI panel(&reverb);
    EXPECT_FLOAT_EQ(panel.getMaximumFrequency(), 24000.0f) << "no format: half of 48 kHz";
    reverb.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    EXPECT_FLOAT_EQ(panel.getMaximumFrequency(), 24000.0f);
    settle();
    EXPECT_EQ(panel.getLevelMeter().format.getNumOfChannels(), 2);
    // 40 blocks are 20480 samples, about 0.43 s at 48 kHz. The dry signal is muted by default, so
    // the level that shows up here has to come from the effect.
    feed(reverb, 2, 0.5f, 40);
    EXPECT_GT(loudestBar(panel.getLevelMeter()), -40.0f);
    reverb.setFormat(AudioFormat(6, 48000), AudioFormat(6, 48000));
    // The processor already delivers six channels while the meter may still be set up for two.
    // These blocks check that the mismatch is survived; the level is measured after the meter has
    // caught up.
    feed(reverb, 6, 0.5f, 4); // before the meter has the new format
    settle();
    EXPECT_EQ(panel.getLevelMeter().format.getNumOfChannels(), 6);
    feed(reverb, 6, 0.5f, 40);
    EXPECT_GT(loudestBar(panel.getLevelMeter()), -40.0f);
}

TEST_F(SpacePanels, ReducedReverbPanelLayoutBandsAndSpan)
{
    ReverbProcessor reverb; // no format: the span reaches 24 kHz
    ReverbUI panel(&reverb);
    panel.setBounds(0, 0, panel.getWidth(), panel.getHeight());
    settle();
    EXPECT_EQ(panel.getBounds(), Rect(0, 0, 800, 360));
    const std::map<std::string, Rect> expected = {
        {"lowerPanel", {280, 56, 520, 292}},        {"equalizerEditor", {324, 76, 460, 224}},
        {"lockLevelsButton", {99, 133, 18, 18}},    {"dryLevelSlider", {24, 88, 80, 136}},
        {"reverbLevelSlider", {112, 88, 80, 136}},  {"earlyReflectionsLevelSlider", {200, 88, 80, 136}},
        {"reverbTimeSlider", {15, 264, 88, 80}},    {"roomSizeSlider", {104, 264, 88, 80}},
        {"preDelaySlider", {192, 264, 88, 80}},     {"gainAxis", {280, 56, 44, 256}},
        {"eqFrequencyAxis", {312, 300, 488, 40}},   {"equalizerLabel", {320, 52, 436, 24}},
        {"dryToggle", {15, 202, 24, 24}},           {"reverbToggle", {103, 202, 24, 24}},
        {"earlyReflectionsToggle", {191, 202, 24, 24}}, {"reverbLevelLabel", {112, 56, 80, 32}},
    };
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ(childOf(panel, name).getBounds(), bounds) << name;
    auto& header = childOf<ProcessorHeaderComponent>(panel, "header");
    EXPECT_EQ(childOf(panel, "ignoreLevelsButton").getX(), header.getButton("previousPresetButton").getX() - 32);
    EXPECT_FLOAT_EQ(panel.getMaximumFrequency(), 24000.0f);
    EXPECT_TRUE(panel.getProperty<bool>(ReverbUI::ignoreLevelsProperty, false)) << "ignore starts on";

    // Four bands; the peak only while its switch is on.
    auto& eq = panel.getEqualizer();
    // Collects the bands that have a handle at the moment. The loop ends at numBands, so handles
    // with other ids, such as those for slopes, don't disturb the comparison.
    auto shown = [&eq] {
        std::set<int> ids;
        for (int b = 0; b < ReverbUI::numBands; ++b)
            if (eq.handles.contains(b))
                ids.insert(b);
        return ids;
    };
    EXPECT_EQ(shown(), (std::set<int>{0, 1, 3, 4}));
    reverb.setParameterValue(44, 1.0f);
    // Delivers the waiting parameter change to the panel directly, so the handles can be compared
    // without a settle.
    panel.deliverPendingChanges();
    EXPECT_EQ(shown(), (std::set<int>{0, 1, 2, 3, 4}));
    reverb.setParameterValue(44, 0.0f);
    panel.deliverPendingChanges();
    EXPECT_EQ(shown(), (std::set<int>{0, 1, 3, 4}));

    // A low cut dragged to the left edge (10 Hz) stays at 20 Hz, on screen
    // and in its parameter, one undo step, and tells no listener.
    struct Heard : BaseAudioProcessor::Listener
    {
        // Notes the index of each parameter reported; settings and format notifications are
        // deliberately left empty, as the test is about parameter writes.
        void parameterChanged(int index, float, const void*) override { indices.push_back(index); }
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        std::vector<int> indices;
    } heard;
    static_cast<BaseAudioProcessor&>(reverb).addListener(&heard);
    const size_t undo = reverb.getNumUndoStates();
    const auto lowCut = handleAt(eq, 0);
    // One pixel from the left edge is still inside the picture but below the parameter's range, so
    // both the stored value and the band on screen must be held at 20 Hz.
    drag(eq, lowCut, {1.0f, lowCut.y});
    EXPECT_FLOAT_EQ(reverb.getParameterValue(38), 20.0f);
    EXPECT_FLOAT_EQ(eq.getBand(0).frequency, 20.0f);
    EXPECT_EQ(reverb.getNumUndoStates(), undo + 1);
    // A switch writes its mute with one undo step, unheard too.
    auto& dry = childOf<juce::Button>(panel, "dryToggle");
    // The switch is lit while the signal is heard, so clicking a lit one stores a mute of 1 and
    // clicking a dark one stores 0. Reading the state first keeps the check independent of the
    // default.
    const bool wasOn = dry.getToggleState();
    click(dry);
    EXPECT_EQ(reverb.getParameterValue(R::DryMute), wasOn ? 1.0f : 0.0f);
    EXPECT_EQ(reverb.getNumUndoStates(), undo + 2);
    // `heard` was declared after the processor and is destroyed before it, so it has to be taken
    // off the list while it still exists. It also misses the format change below, which is not
    // part of the check.
    static_cast<BaseAudioProcessor&>(reverb).removeListener(&heard);
    // front() on an empty vector would be undefined, but gtest evaluates the streamed message just
    // when the expectation fails, and then there is at least one index.
    EXPECT_TRUE(heard.indices.empty()) << heard.indices.front();

    // A format gives the span half its rate at the next refresh.
    reverb.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100));
    panel.deliverPendingChanges();
    EXPECT_FLOAT_EQ(panel.getMaximumFrequency(), 22050.0f);
}

TEST_F(SpacePanels, ReducedReverbLevelLockAndPresetIgnoreSet)
{
    ReverbProcessor reverb;
    reverb.setParameterValue(R::DryLevel, -6.0f);
    reverb.setParameterValue(R::ReverbLevel, -12.0f);
    ReverbUI panel(&reverb);
    panel.setBounds(0, 0, 800, 360);
    settle();
    click(childOf<juce::Button>(panel, "lockLevelsButton"));
    // Dry minus Reverb: -6 - (-12) = 6.
    EXPECT_FLOAT_EQ(panel.getLevelOffset(), 6.0f);
    struct Move
    {
        const char* slider;
        double to;
        int other;
        float follows;
    };
    // The second move starts from where the first one left the levels, and the offset of 6 holds
    // in both directions: Dry at -3 gives Reverb -9, then Reverb at -15 gives Dry -9.
    for (const Move m : {Move{"dryLevelSlider", -3.0, R::ReverbLevel, -9.0f},
                         Move{"reverbLevelSlider", -15.0, R::DryLevel, -9.0f}})
    {
        childOf<juce::Slider>(panel, m.slider).setValue(m.to, juce::sendNotificationSync);
        settle();
        EXPECT_NEAR(reverb.getParameterValue(m.other), m.follows, 1e-4f) << m.slider;
    }

    // A preset whose bands are off and levels differ: with a panel shown the
    // four band switches stay, and the levels too while ignore is on (the
    // default); with ignore off the levels follow. A processor that never
    // had a panel takes everything.
    ReverbProcessor source;
    // The four band switches are off in the preset but on by default in a fresh processor, so
    // their state after loading tells whether the preset's value was taken.
    for (int index : {37, 40, 49, 53})
        source.setParameterValue(index, 0.0f);
    source.setParameterValue(R::DryLevel, -20.0f);
    source.setParameterValue(R::ReverbLevel, -30.0f);
    source.setParameterValue(R::ErBoost, 3.0f);
    const auto xml = source.createPresetXml("p");
    ASSERT_NE(xml, nullptr);
    struct Load
    {
        bool panelShown, ignoreOn;
    };
    // The three cases are a panel with ignore left on, a panel with ignore switched off, and no
    // panel at all, where nothing is held back.
    for (const Load l : {Load{true, true}, Load{true, false}, Load{false, false}})
    {
        SCOPED_TRACE(::testing::Message() << "panel " << l.panelShown << " ignore " << l.ignoreOn);
        ReverbProcessor target;
        target.setParameterValue(R::DryLevel, -1.0f);
        if (l.panelShown)
        {
            // This panel is destroyed at the end of the block, before the preset is loaded. What
            // is ignored afterwards therefore depends on what the panel left behind in the
            // processor, not on a living panel.
            ReverbUI shown(&target);
            if (!l.ignoreOn)
                click(childOf<juce::Button>(shown, "ignoreLevelsButton"));
        }
        ASSERT_TRUE(target.loadPresetXml(*xml));
        for (int index : {37, 40, 49, 53})
            EXPECT_EQ(target.getParameterValue(index), l.panelShown ? 1.0f : 0.0f) << index;
        // -1 was set on the target and -20 is in the preset, so the two outcomes can't be mixed
        // up. The boost below follows the preset in all three cases.
        EXPECT_FLOAT_EQ(target.getParameterValue(R::DryLevel), l.ignoreOn ? -1.0f : -20.0f);
        EXPECT_FLOAT_EQ(target.getParameterValue(R::ErBoost), 3.0f);
    }
}

TEST_F(SpacePanels, EchoPanelDrawsTheTrainAndEditsTapsWithTheMouse)
{
    EchoProcessor echo;
    echo.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    EchoUI panel(&echo);
    settle();
    auto& editor = panel.getDelayEditor();
    EXPECT_EQ(panel.getBounds(), Rect(0, 0, 720, 480));
    EXPECT_EQ(editor.getBounds(), Rect(192, 56, 504, 184));
    EXPECT_EQ(childOf<juce::GroupComponent>(panel, "delayGroup").getText(), "Delay Tap 1");
    EXPECT_EQ(childOf<juce::Button>(panel, "rangeButton").getButtonText(), "1.00");
    ASSERT_TRUE(editor.handles.contains(0));
    EXPECT_NEAR(editor.handles[0].x, 0.1f, 1e-6f);
    // Height stands for gain over a range of 60 dB, y = 1 + dB / 60, so 0.9 is -6 dB and the
    // middle of the picture is -30 dB.
    EXPECT_NEAR(editor.handles[0].y, 0.9f, 1e-6f);
    EXPECT_EQ(editor.handles[0].colour, juce::Colour(238, 172, 24));

    // One tap at 0.25 s, -6 dB gain and feedback, ping-pong: spikes 0.9,
    // 0.8 and 0.7 at a quarter, half and three quarters of the width,
    // alternating rows, none at the right edge.
    echo.setParameterValue(Echo::TapDelayBase, 0.25f);
    // Each repeat loses another 6 dB, which is 0.1 in height: 0.9 at 0.25 s, 0.8 at 0.5 s and 0.7
    // at 0.75 s. The next one would fall on 1 s, the right edge.
    echo.setParameterValue(Echo::TapFeedbackBase, -6.0f);
    panel.updateParameterControls();
    const int W = editor.getWidth();
    // Reduces a curve to its spikes, keyed by pixel column; points on the base line are skipped. x
    // runs from 0 to 1 over the W - 1 steps between columns, so multiplying by that gives the
    // column back: with W = 504 the spikes stand at 126, 252 and 378.
    auto spikesOf = [&](int row) {
        std::map<int, float> spikes;
        for (const auto& p : editor.getCurve(row).points)
            if (p.y > 0.0f)
                spikes[juce::roundToInt(p.x * float(W - 1))] = p.y;
        return spikes;
    };
    EXPECT_EQ(spikesOf(0), (std::map<int, float>{{W / 4, 0.9f}, {3 * W / 4, 0.7f}}));
    EXPECT_EQ(spikesOf(1), (std::map<int, float>{{W / 2, 0.8f}}));
    EXPECT_EQ(editor.getCurve(0).lineColour, juce::Colours::white);
    EXPECT_EQ(editor.getCurve(1).lineColour, juce::Colours::steelblue);

    // A background double-click with taps 1 and 2 on enables tap 3 there
    // and focuses it.
    echo.setParameterValue(Echo::EnableTapBase + 1, 1.0f);
    settle();
    doubleClick(editor, editor.toPixels(0.5f, 0.5f));
    EXPECT_EQ(echo.getParameterValue(Echo::EnableTapBase + 2), 1.0f);
    // The click at (0.5, 0.5) is 0.5 s on the axis of 1 s and 1 - 30 / 60 in height, so -30 dB.
    // The tolerances allow for rounding to pixels.
    EXPECT_NEAR(echo.getParameterValue(Echo::TapDelayBase + 2), 0.5f, 0.01f);
    EXPECT_NEAR(echo.getParameterValue(Echo::TapGainBase + 2), -30.0f, 0.5f);
    // Taps are counted from 0 in the code and from 1 in the group's title.
    EXPECT_EQ(panel.getFocusedTap(), 2);
    EXPECT_EQ(childOf<juce::GroupComponent>(panel, "delayGroup").getText(), "Delay Tap 3");

    // In beats with quarter triplets and an axis of 2, a handle dragged to
    // x 0.3 stores 2/3 beat, without an undo step.
    childOf<juce::ComboBox>(panel, "timeModeCombo").setSelectedId(2, juce::sendNotificationSync);
    childOf<juce::ComboBox>(panel, "snapModeCombo").setSelectedId(3, juce::sendNotificationSync);
    settle();
    EXPECT_EQ(echo.getTimeUnit(), Echo::Beats);
    // The menu handler is called with the item's id, so no menu has to open. The unit is switched
    // to beats beforehand, which is why this item means an axis of 2 beats.
    panel.timeRangeChosen(EchoUI::firstRangeItem + 3);
    EXPECT_EQ(panel.getTimeAxisMaximum(), 2.0);
    EXPECT_EQ(childOf<juce::Button>(panel, "rangeButton").getButtonText(), "2.00");
    const size_t undo = echo.getNumUndoStates();
    const auto from = handleAt(editor, 0);
    // x 0.3 on an axis of 2 is 0.6 beats; the nearest multiple of a quarter triplet, 2/3 of a
    // beat, is 0.667, and that is what must be stored. The height is kept, so the drag aims at the
    // delay alone.
    drag(editor, from, editor.toPixels(0.3f, editor.handles[0].y));
    EXPECT_NEAR(echo.getParameterValue(Echo::TapDelayBase), 2.0f / 3.0f, 1e-3f);
    EXPECT_EQ(echo.getNumUndoStates(), undo);

    // Tempi: 20 and 400 refused, 20.5 accepted.
    auto& bpm = childOf<juce::TextEditor>(panel, "bpmTextEditor");
    for (const auto& [text, expected] : {std::pair<const char*, float>{"20", 120.0f}, {"400", 120.0f},
                                         {"20.5", 20.5f}})
    {
        // `false` sets the text without a change notification; the tempo is then taken over by the
        // return key handler called next. The two refused entries come first, so the tempo is
        // still 120 when they are checked.
        bpm.setText(text, false);
        panel.textEditorReturnKeyPressed(bpm);
        EXPECT_EQ(echo.getProperty<float>(Echo::TempoProperty, 120.0f), expected) << text;
    }
}

TEST_F(SpacePanels, ChorusPanelEqualizerLockAndSpan)
{
    PlurivoProcessor chorus;
    chorus.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100));
    PlurivoUI panel(&chorus);
    settle();
    EXPECT_EQ(panel.getBounds(), Rect(0, 0, 720, 440));
    const std::pair<const char*, Rect> bounds[] = {
        {"equalizerEditor", {264, 76, 424, 160}}, {"levelMeter", {200, 64, 24, 192}},
        {"lockLevelsButton", {80, 149, 22, 22}}, {"EqualizerEnabled", {264, 56, 28, 20}},
        {"EQ Low Cut Enable", {548, 56, 28, 20}}, {"EQ Low Shelf Enable", {576, 56, 28, 20}},
        {"EQ Peak Enable", {604, 56, 28, 20}},    {"EQ High Shelf Enable", {632, 56, 28, 20}},
        {"EQ High Cut Enable", {660, 56, 28, 20}},
    };
    for (const auto& [name, rect] : bounds)
        EXPECT_EQ(childOf(panel, name).getBounds(), rect) << name;
    auto& eq = panel.getEqualizer();
    EXPECT_FLOAT_EQ(eq.maxFrequency, 22050.0f);

    // Off: bands and sum grey; the switch brings the colours back, values
    // unchanged.
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(eq.getBand(b).colour.getARGB(), 0xff808080u) << b;
    EXPECT_EQ(eq.findColour(EqualizerCurveEditor::sumCurveFillColourId), juce::Colour(0x26808080));
    // Read before the switch is clicked and compared afterwards, to show that the equalizer's
    // switch changes colours and leaves the band's frequency alone.
    const auto before = chorus.getParameterValue(Chorus::PostLowShelfCutOffIndex);
    click(childOf<juce::Button>(panel, "EqualizerEnabled"));
    EXPECT_EQ(chorus.getParameterValue(Chorus::EqualizerEnabledIndex), 1.0f);
    EXPECT_EQ(eq.getBand(1).colour.getARGB(), 0xffccff00u);
    EXPECT_EQ(eq.findColour(EqualizerCurveEditor::sumCurveFillColourId),
              juce::Colours::steelblue.withAlpha(juce::uint8(0x26)));
    EXPECT_EQ(chorus.getParameterValue(Chorus::PostLowShelfCutOffIndex), before);

    // A drag of the low shelf is one undo step; a double-click restores it
    // and keeps its switch.
    size_t undo = chorus.getNumUndoStates();
    const auto shelf = handleAt(eq, 1);
    // 60 px to the right raises the frequency and 30 px up raises the gain, from the defaults of
    // 200 Hz and 0 dB that the double-click below brings back.
    drag(eq, shelf, shelf.translated(60.0f, -30.0f));
    EXPECT_GT(chorus.getParameterValue(Chorus::PostLowShelfCutOffIndex), 300.0f);
    EXPECT_GT(chorus.getParameterValue(Chorus::PostLowShelfGainIndex), 1.0f);
    EXPECT_EQ(chorus.getNumUndoStates(), undo + 1);
    doubleClick(eq, handleAt(eq, 1));
    EXPECT_EQ(chorus.getParameterValue(Chorus::PostLowShelfCutOffIndex), 200.0f);
    EXPECT_EQ(chorus.getParameterValue(Chorus::PostLowShelfGainIndex), 0.0f);
    EXPECT_EQ(chorus.getParameterValue(Chorus::PostLowShelfSlopeIndex), 12.0f);
    EXPECT_EQ(chorus.getParameterValue(Chorus::EnableLowShelfIndex), 1.0f);

    // The peak's bandwidth below 0.01 stores 0.01.
    auto peak = eq.getBand(2);
    peak.bandwidth = 0.001f;
    // The handler is called directly with a value below the limit. It corrects the caller's own
    // band as well as the parameter, so the editor goes on with the 0.01 that was stored.
    panel.bandDefinitionChanged(&eq, 2, peak);
    EXPECT_FLOAT_EQ(chorus.getParameterValue(Chorus::PostBandWidthIndex), 0.01f);
    EXPECT_FLOAT_EQ(peak.bandwidth, 0.01f);

    // Lock at -6: effect 10 gives dry 4, effect 18 dry 12, dry -48 effect -42.
    chorus.setParameterValue(Chorus::DryLevelIndex, -6.0f);
    chorus.setParameterValue(Chorus::EffectLevelIndex, 0.0f);
    settle();
    click(panel.getLockButton());
    // Dry minus effect: -6 - 0 = -6. The effect slider at 10 gives dry 10 - 6 = 4, and the dry
    // slider at -48 gives effect -48 + 6 = -42.
    EXPECT_FLOAT_EQ(panel.getLevelLockOffset(), -6.0f);
    const struct
    {
        bool effect;
        double to;
        float dry, wet;
    } moves[] = {{true, 10.0, 4.0f, 10.0f}, {true, 18.0, 12.0f, 18.0f}, {false, -48.0, -48.0f, -42.0f}};
    // The moves build on one another without a reset, and both levels are checked after each, so
    // the slider that was moved must keep its own value too.
    for (const auto& m : moves)
    {
        (m.effect ? panel.getEffectSlider() : panel.getDrySlider()).setValue(m.to, juce::sendNotificationSync);
        settle();
        EXPECT_NEAR(chorus.getParameterValue(Chorus::DryLevelIndex), m.dry, 1e-4f) << m.to;
        EXPECT_NEAR(chorus.getParameterValue(Chorus::EffectLevelIndex), m.wet, 1e-4f) << m.to;
    }
}

TEST_F(SpacePanels, ChorusMeterTakesTheFormatItRunsAt)
{
    PlurivoProcessor chorus;
    PlurivoUI panel(&chorus);
    settle();
    EXPECT_FLOAT_EQ(panel.getEqualizer().maxFrequency, 24000.0f) << "no format: half of 48 kHz";
    // The panel stays open across both formats: first from no format to two channels, then from
    // two to six, with the meter required to follow each time.
    for (int channels : {2, 6})
    {
        chorus.setFormat(AudioFormat(channels, 48000), AudioFormat(channels, 48000));
        feed(chorus, channels, 0.5f, 2); // possibly before the meter follows
        settle();
        EXPECT_EQ(panel.getLevelMeter().format.getNumOfChannels(), channels);
        feed(chorus, channels, 0.5f, 40);
        EXPECT_GT(loudestBar(panel.getLevelMeter()), -40.0f) << channels;
    }
}

TEST_F(SpacePanels, EveryPanelDrawsInTheTheme)
{
    DarkTheme theme(localization::English);
    // JUCE keeps a plain pointer to the default look, not a copy. It is set before the panels are
    // created and taken back at the end, before `theme` goes out of scope.
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    HalvaneProcessor reverb;
    EchoProcessor echo;
    PlurivoProcessor chorus;
    chorus.setParameterValue(Chorus::DryLevelIndex, -60.0f); // the widest level text
    for (BaseAudioProcessor* p : std::initializer_list<BaseAudioProcessor*>{&reverb, &echo, &chorus})
    {
        p->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
        // The caller owns the panel. Holding it inside the loop destroys it before the next one is
        // built and well before its processor.
        std::unique_ptr<juce::Component> panel(p->createUserInterface());
        ASSERT_NE(panel, nullptr);
        settle();
        const juce::Image image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
        // Looks at every seventh pixel in both directions, which is enough to tell a drawn panel
        // from a blank or nearly uniform picture.
        std::set<juce::uint32> colours;
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                colours.insert(image.getPixelAt(x, y).getARGB());
        EXPECT_GT(colours.size(), 8u) << p->getName();
        // Each fault becomes a failure of its own and the test goes on, so one run lists the
        // faults of all three panels.
        for (const auto& fault : uitest::layoutFaults(*panel))
            ADD_FAILURE() << p->getName() << ": " << fault;
        const auto file = folder.getChildFile("panel-" + juce::String(p->getName()).removeCharacters(" ") + ".png");
        // A JUCE FileOutputStream opens an existing file at its end, so without deleting it first
        // a second run would append its picture to the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk::audio
