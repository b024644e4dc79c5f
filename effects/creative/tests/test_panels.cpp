// The six panels on live bindings: their layout, what each control writes,
// the undo steps it stores, what the refresh from outside changes, and the
// curves they draw.
#include "support/PanelTestSupport.h"

#include "effects/creative/DitherProcessor.h"
#include "effects/creative/DitherUI.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/FadeUI.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/HarmonizeUI.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/ModulateUI.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/NormalizeUI.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/creative/SpindraUI.h"

#include "core/Range.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace velk::audio
{
namespace
{
using R = juce::Rectangle<int>;

using namespace paneltest;

// The curve's height at the point nearest to x (0 .. 1 of the width).
float curveAt(const CurveEditor& editor, float x)
{
    const auto curve = editor.getCurve(0);
    const int n = curve.points.size();
    // An empty curve gives NaN, which fails the EXPECT_NEAR checks, and it keeps the clamp below
    // from an upper bound of -1.
    if (n == 0)
        return std::nanf("");
    // The index rounds to the nearest point: with 600 points, x = 0.5 gives 299.5 and so point
    // 300. The clamp keeps an x outside 0 .. 1 on the end points.
    return curve.points[std::clamp(int(std::lround(x * float(n - 1))), 0, n - 1)].y;
}

// A user's choice in a box: its handler runs as for a click.
void choose(juce::ComboBox& box, int id)
{
    // The handler runs inside this call. A ComboBox sends no change for the item it already shows,
    // so a caller that counts undo steps must pick another id.
    box.setSelectedId(id, juce::sendNotificationSync);
    settle();
}

void click(juce::Button& button)
{
    // triggerClick() only posts the click. Without settle() after it, the checks that follow would
    // read the state from before the click.
    button.triggerClick();
    settle();
}

class Panels : public ::testing::Test
{
protected:
    // As a fixture member this is built before the test body and destroyed after it, so JUCE's
    // message manager outlives the processors and panels that the tests hold as locals.
    juce::ScopedJuceInitialiser_GUI gui;
};

// A box change from the panel, then Undo: Redo stays possible, as the
// refresh from outside does not count as a choice.
template <typename Processor>
void boxChangeKeepsRedo(Processor& processor, juce::ComboBox& box, int id, int parameter, float expected)
{
    // The caller must pass an id other than the selected one and a value other than the present
    // one. Otherwise no step is stored and the comparison after Undo proves nothing.
    const float before = processor.getParameterValue(parameter);
    const size_t undo = processor.getNumUndoStates();
    choose(box, id);
    EXPECT_EQ(processor.getParameterValue(parameter), expected);
    EXPECT_EQ(processor.getNumUndoStates(), undo + 1);
    processor.undo();
    settle();
    EXPECT_EQ(processor.getParameterValue(parameter), before);
    // Undo makes the panel set its box back. If that refresh ran as a choice, it would store a new
    // undo step and the redo state would be lost, so exactly one must remain.
    EXPECT_EQ(processor.getNumRedoStates(), 1u) << "the refresh stored nothing";
    processor.redo();
    settle();
    EXPECT_EQ(processor.getParameterValue(parameter), expected);
}
} // namespace

TEST_F(Panels, FadeLaysOutItsCurveUnderTheRulerAndWritesTheDirection)
{
    FadeProcessor fade;
    fade.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    // Set before the panel is built, as the ruler is expected to show this range from the start.
    // At 48000 samples a second it runs from 2 s to 4 s.
    fade.setProperty(3, Variant(types::Range<long long>{96000, 192000}), false);
    FadeUI panel(&fade);
    EXPECT_EQ(panel.getBounds(), R(0, 0, 680, 400));
    EXPECT_EQ(panel.getCurveEditor().getBounds(), R(56, 208, 608, 176));
    // The ruler shares the curve's left edge (56) and width (608), so a time stands above its
    // point on the curve. It ends at 160 + 48 = 208, where the curve begins.
    EXPECT_EQ(panel.getTimeRuler().getBounds(), R(56, 160, 608, 48));
    EXPECT_EQ(panel.getTimeRuler().viewRange, (types::Range<long long>{96000, 192000}));
    EXPECT_EQ(panel.getTimeRuler().sampleRate, 48000.0);
    EXPECT_EQ(childOf<juce::Label>(panel, "fadeFunctionLabel").getBounds(), R(8, 56, 128, 24));
    EXPECT_EQ(panel.getRangeSlider().getBounds(), R(136, 88, 528, 24));

    // Linear in: corner to corner; the range only for the level curves.
    for (int function = FadeProcessor::Exponential; function <= 6; ++function)
    {
        // In this box the item id is the parameter value itself, unlike the method box of
        // NormalizeUI, where the value is the id less one.
        choose(panel.getFunctionBox(), function);
        EXPECT_EQ(fade.getParameterValue(FadeProcessor::FadeFunctionIndex), float(function));
        EXPECT_EQ(panel.getRangeSlider().isEnabled(), function == FadeProcessor::Exponential ||
                                                          function == FadeProcessor::Logarithmic)
            << function;
    }
    choose(panel.getFunctionBox(), FadeProcessor::Linear);
    click(panel.getFadeInToggle());
    EXPECT_NEAR(curveAt(panel.getCurveEditor(), 0.0f), 0.0f, 1e-6f);
    // The allowance is two columns of the 608 pixel width, about 0.0033, since a linear curve
    // rises by about 1/608 per column. The start has no such slack and must be 0.
    EXPECT_NEAR(curveAt(panel.getCurveEditor(), 1.0f), 1.0f, 2.0f / 608.0f);
    EXPECT_NEAR(curveAt(panel.getCurveEditor(), 0.5f), 0.5f, 2.0f / 608.0f);
    EXPECT_EQ(panel.getCurveEditor().getCurve(0).lineColour, juce::Colour(238, 172, 24));

    // "Fade out": 1, one undo step, the other toggle off.
    const size_t undo = fade.getNumUndoStates();
    click(panel.getFadeOutToggle());
    EXPECT_EQ(fade.getParameterValue(FadeProcessor::FadeDirectionIndex), 1.0f);
    // Two toggles change here, but the one that goes off by itself must not add a second step.
    EXPECT_EQ(fade.getNumUndoStates(), undo + 1);
    EXPECT_FALSE(panel.getFadeInToggle().getToggleState());
    EXPECT_NEAR(curveAt(panel.getCurveEditor(), 0.0f), 1.0f, 1e-6f);

    // The box still shows Linear from above, so Sinusoidal is a real change, as the helper needs.
    boxChangeKeepsRedo(fade, panel.getFunctionBox(), FadeProcessor::Sinusoidal, FadeProcessor::FadeFunctionIndex,
                       float(FadeProcessor::Sinusoidal));
}

TEST_F(Panels, NormalizeDisablesTheGatesForPeaksAndTheirTogglesStoreNoUndo)
{
    NormalizeProcessor normalize;
    NormalizeUI panel(&normalize);
    EXPECT_EQ(panel.getBounds(), R(0, 0, 800, 184));
    EXPECT_EQ(panel.getMethodBox().getBounds(), R(248, 56, 536, 24));
    auto& target = childOf<ProcessorParameterSlider>(panel, "targetLevelSlider");
    auto& absolute = childOf<ProcessorParameterSlider>(panel, "absoluteGateSlider");
    auto& relative = childOf<ProcessorParameterSlider>(panel, "relativeGateSlider");
    auto& absoluteToggle = childOf<juce::ToggleButton>(panel, "absoluteGateToggle");
    auto& relativeToggle = childOf<juce::ToggleButton>(panel, "relativeGateToggle");
    EXPECT_EQ(target.getBounds(), R(240, 88, 544, 24));
    EXPECT_EQ(absolute.getBounds(), R(240, 120, 544, 24));
    EXPECT_EQ(relative.getBounds(), R(240, 152, 544, 24));
    EXPECT_EQ(panel.getTargetLabel().getText(), "Target level (LUFS/LKFS):");

    // Item ids start at 1 and the parameter at 0: id 2 writes 1.0, and id 4 at the end of this
    // test writes 3.0.
    choose(panel.getMethodBox(), 2); // "True peak"
    EXPECT_EQ(normalize.getParameterValue(NormalizeProcessor::Method), 1.0f);
    EXPECT_EQ(panel.getTargetLabel().getText(), "Target level (dB):");
    for (juce::Component* c : std::initializer_list<juce::Component*>{&absolute, &relative, &absoluteToggle,
                                                                     &relativeToggle})
        EXPECT_FALSE(c->isEnabled()) << c->getName();

    // Back to loudness: a gate slider only while its toggle is on; the
    // toggle stores no undo step.
    choose(panel.getMethodBox(), 1);
    // Counted after the return to loudness, so that the steps of the two method choices stay out
    // of the comparison.
    const size_t undo = normalize.getNumUndoStates();
    click(absoluteToggle);
    EXPECT_EQ(normalize.getParameterValue(NormalizeProcessor::EnableAbsoluteGate), 0.0f);
    EXPECT_EQ(normalize.getNumUndoStates(), undo);
    // The toggle itself must stay usable, or the gate could not be switched on again. The relative
    // gate does not depend on it.
    EXPECT_TRUE(absoluteToggle.isEnabled());
    EXPECT_FALSE(absolute.isEnabled());
    EXPECT_TRUE(relative.isEnabled());

    boxChangeKeepsRedo(normalize, panel.getMethodBox(), 4, NormalizeProcessor::Method, 3.0f);
}

TEST_F(Panels, SpindraDrawsTheResponseAndAModeIsOneUndoStep)
{
    SpindraProcessor spindra;
    SpindraUI panel(&spindra);
    auto& curve = panel.getCurveEditor();
    EXPECT_EQ(panel.getBounds(), R(0, 0, 680, 440));
    EXPECT_EQ(curve.getBounds(), R(56, 144, 600, 168));
    // Maps -24 .. +24 dB to the plot's 0 .. 1: 0 dB gives 0.5, 19.27 dB gives 43.27 / 48 = 0.901,
    // and -19.62 dB gives 4.38 / 48 = 0.091.
    const auto height = [](double db) { return float((db + 24.0) / 48.0); };
    const auto points = curve.getCurve(0).points;
    // One point per pixel column of the 600 wide plot. This is an ASSERT because the fixed indices
    // below would otherwise run past the end of a shorter curve.
    ASSERT_EQ(points.size(), 600);
    // The column of 1 kHz on the logarithmic axis, both ends.
    const int kilohertz = int(std::lround(599.0 * std::log(1000.0 / 20.0) / std::log(1000.0)));
    // The axis runs from 20 Hz to 20 kHz, a ratio of 1000, so 1 kHz lies at 599 * ln 50 / ln 1000
    // = 339.2, column 339. The allowance is one pixel of the height of 168, about 0.29 dB; the
    // ends get two.
    EXPECT_NEAR(points[kilohertz].y, 0.5f, 0.5f / 168.0f * 2.0f);
    EXPECT_NEAR(points[0].y, height(19.27), 2.0f / 168.0f);
    EXPECT_NEAR(points[599].y, height(-19.62), 2.0f / 168.0f);
    EXPECT_EQ(curve.getCurve(0).lineColour, juce::Colour(0xFFEEAC18));

    const size_t undo = spindra.getNumUndoStates();
    choose(panel.getModeBox(), 1); // "Emphasis"
    EXPECT_EQ(spindra.getParameterValue(Spindra::FilterModeIndex), 0.0f);
    EXPECT_EQ(spindra.getNumUndoStates(), undo + 1);
    // This mode mirrors the former curve about 0 dB, so the expected heights are the same figures
    // with the sign turned. The curve is fetched anew, as points still holds the old one.
    EXPECT_NEAR(curve.getCurve(0).points[0].y, height(-19.27), 2.0f / 168.0f);
    EXPECT_NEAR(curve.getCurve(0).points[599].y, height(19.62), 2.0f / 168.0f);

    // With these three parameters at 0 the response is flat, which puts each point at 0.5, the
    // height of 0 dB.
    for (int index : {Spindra::T1Index, Spindra::T2Index, Spindra::T3Index})
        spindra.setParameterValue(index, 0.0f);
    settle();
    for (const auto& p : curve.getCurve(0).points)
        ASSERT_NEAR(p.y, 0.5f, 1e-5f);
    // Back to the defaults before the helper runs. The mode is still the first item, so choosing
    // id 2 there is a change.
    for (int index : {Spindra::T1Index, Spindra::T2Index, Spindra::T3Index})
        spindra.resetParameterValue(index);
    settle();
    boxChangeKeepsRedo(spindra, panel.getModeBox(), 2, Spindra::FilterModeIndex, 1.0f);
}

TEST_F(Panels, DitherPlotsTheNoiseShapeAndKeepsAResolutionFromOutside)
{
    DitherProcessor dither;
    dither.setFormat(AudioFormat(2, 44100), AudioFormat(2, 44100));
    DitherUI panel(&dither);
    auto& plot = panel.getPlot();
    EXPECT_EQ(panel.getBounds(), R(0, 0, 640, 424));
    EXPECT_EQ(plot.getBounds(), R(66, 64, 560, 192));
    EXPECT_EQ(int(dither.getCoefficients().size()), 44);
    EXPECT_EQ(plot.getCurve(0).points.size(), 560);
    EXPECT_EQ(plot.getCurve(0).lineColour, juce::Colour(0xFFEEAC18));
    EXPECT_FALSE(dither.hasProperty(5)) << "opening the panel writes nothing";

    // "Dither level" leaves the curve; shaping off draws the flat 0 dB line.
    const auto shaped = plot.getCurve(0).points;
    childOf<ProcessorParameterSlider>(panel, "Dither level").setValue(30.0, juce::sendNotificationSync);
    settle();
    // Shows that the new level did arrive, so the unchanged curve checked next is not just a
    // change that never got through.
    EXPECT_EQ(dither.getParameterValue(Dithering::DitherLevel), 30.0f);
    EXPECT_TRUE(plot.getCurve(0).points == shaped);
    // This count also serves the check after the resolution of 18: neither the toggle nor the
    // parameter set from outside may raise it.
    const size_t undo = dither.getNumUndoStates();
    click(panel.getShapingToggle());
    EXPECT_EQ(dither.getParameterValue(Dithering::NoiseShaping), 0.0f);
    EXPECT_EQ(dither.getNumUndoStates(), undo) << "the toggle stores no undo step";
    for (const auto& p : plot.getCurve(0).points)
        ASSERT_EQ(p.y, 0.5f);

    // A resolution that is no item: the box empties, the parameter stays and
    // the format property says "leave it".
    dither.setParameterValue(Dithering::TargetResolution, 18.0f);
    settle();
    // Id 0 is the ComboBox's state with nothing selected. Emptying the box must not run as a
    // choice, which would overwrite the 18 in the parameter.
    EXPECT_EQ(panel.getResolutionBox().getSelectedId(), 0);
    EXPECT_EQ(dither.getParameterValue(Dithering::TargetResolution), 18.0f);
    // The fallback of -1 tells a property that was never written from the 0 that the panel is
    // expected to write.
    EXPECT_EQ(dither.getProperty<int32_t>(5, -1), 0);
    EXPECT_EQ(dither.getNumUndoStates(), undo);
    // An item from outside: the property follows it.
    dither.setParameterValue(Dithering::TargetResolution, 20.0f);
    settle();
    EXPECT_EQ(dither.getProperty<int32_t>(5, -1), 20);
    // The user's choice writes both.
    boxChangeKeepsRedo(dither, panel.getResolutionBox(), 24, Dithering::TargetResolution, 24.0f);
    // The helper ends on a Redo, so this reads the property in the redone state, not straight
    // after the choice.
    EXPECT_EQ(dither.getProperty<int32_t>(5, -1), 24);
}

TEST_F(Panels, ModulateBoxesWriteTheModeAndShapeAndFollowUndoQuietly)
{
    ModulateProcessor modulate;
    ModulateUI panel(&modulate);
    EXPECT_EQ(panel.getBounds(), R(0, 0, 600, 272));
    EXPECT_EQ(child(panel, "dryLevelSlider")->getBounds(), R(7, 92, 66, 164));
    EXPECT_EQ(child(panel, "effectLevelSlider")->getBounds(), R(79, 92, 66, 164));
    EXPECT_EQ(panel.getEffectModeBox().getBounds(), R(320, 56, 264, 24));
    EXPECT_EQ(panel.getShapeBox().getBounds(), R(320, 96, 264, 24));
    EXPECT_EQ(childOf<juce::Label>(panel, "modulationDepthLabel").getText(), "Modulation\nDepth (ms)");

    size_t undo = modulate.getNumUndoStates();
    // The second item comes first because the box opens on the first, and choosing that one at
    // once would send no change and store no step.
    choose(panel.getEffectModeBox(), 2);
    EXPECT_EQ(modulate.getParameterValue(Modulation::EffectModeIndex), 1.0f);
    // The expected count grows with each choice, so a choice that stores no step or two steps
    // fails at its own line.
    EXPECT_EQ(modulate.getNumUndoStates(), ++undo);
    choose(panel.getEffectModeBox(), 1);
    EXPECT_EQ(modulate.getParameterValue(Modulation::EffectModeIndex), 0.0f);
    EXPECT_EQ(modulate.getNumUndoStates(), ++undo);
    choose(panel.getShapeBox(), 3);
    // The shape box uses the value as its id, while the mode box is offset by one. That is why the
    // values 1.0 and 2.0 set from outside below both end on id 2.
    EXPECT_EQ(modulate.getParameterValue(Modulation::ModulationShapeIndex), 3.0f);
    EXPECT_EQ(modulate.getNumUndoStates(), ++undo);

    // Settings from outside refresh both boxes and store nothing.
    modulate.setParameterValue(Modulation::EffectModeIndex, 1.0f);
    modulate.setParameterValue(Modulation::ModulationShapeIndex, 2.0f);
    settle();
    EXPECT_EQ(panel.getEffectModeBox().getSelectedId(), 2);
    EXPECT_EQ(panel.getShapeBox().getSelectedId(), 2);
    EXPECT_EQ(modulate.getNumUndoStates(), undo);
}

TEST_F(Panels, HarmonizeVoicesWriteTheirOwnParameters)
{
    HarmonizeProcessor harmonize;
    HarmonizeUI panel(&harmonize);
    EXPECT_EQ(panel.getBounds(), R(0, 0, 688, 520));
    // The boxes form two columns and two rows, 16 pixels apart: the second column starts at 16 +
    // 320 + 16 = 352, the second row at 56 + 200 + 16 = 272.
    EXPECT_EQ(HarmonizeUI::voiceBox(0), R(16, 56, 320, 200));
    EXPECT_EQ(HarmonizeUI::voiceBox(1), R(352, 56, 320, 200));
    EXPECT_EQ(HarmonizeUI::voiceBox(2), R(16, 272, 320, 200));
    EXPECT_EQ(HarmonizeUI::voiceBox(3), R(352, 272, 320, 200));
    EXPECT_EQ(panel.getTimbreToggle().getY(), 485);
    EXPECT_EQ(panel.getSmoothingSlider().getWidth(), 312);
    // Control bounds are in panel coordinates: this box lies 88 right of and 40 below the corner
    // of voice box 1, and the button checked next 280 and 40 from that of voice box 3.
    EXPECT_EQ(panel.getVoice(1).intervalCombo.getBounds(), R(440, 96, 160, 24));
    EXPECT_EQ(panel.getVoice(3).downButton.getBounds(), R(632, 312, 24, 24));

    // Defaults: voice 1 on, every box at the prime, every up arrow lit.
    EXPECT_TRUE(panel.getVoice(0).enableToggle.getToggleState());
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_EQ(panel.getVoice(v).intervalCombo.getText(), "Prime");
        EXPECT_TRUE(panel.getVoice(v).upButton.getToggleState());
        EXPECT_FALSE(panel.getVoice(v).downButton.getToggleState());
    }

    size_t undo = harmonize.getNumUndoStates();
    click(panel.getVoice(2).enableToggle);
    // With voices counted from 0, the indices checked here are v for the enable toggle (2), 4 + v
    // for the interval (1 gives 5) and 8 + v for the direction (3 gives 11).
    EXPECT_EQ(harmonize.getParameterValue(2), 1.0f);
    choose(panel.getVoice(1).intervalCombo, 13);
    // The interval is the item id less one, so id 13 writes 12.
    EXPECT_EQ(harmonize.getParameterValue(5), 12.0f);
    click(panel.getVoice(3).downButton);
    EXPECT_EQ(harmonize.getParameterValue(11), 1.0f);
    EXPECT_TRUE(panel.getVoice(3).downButton.getToggleState());
    EXPECT_FALSE(panel.getVoice(3).upButton.getToggleState());
    click(panel.getVoice(3).downButton); // again: still a step
    // The four steps are the enable toggle, the interval and the two clicks on the down arrow. The
    // second click leaves the value at 1 but still counts.
    EXPECT_EQ(harmonize.getNumUndoStates(), undo + 4);
    click(panel.getTimbreToggle());
    EXPECT_EQ(harmonize.getParameterValue(24), 0.0f);
    EXPECT_FALSE(panel.getSmoothingSlider().isEnabled());

    // The voice boxes over the background.
    juce::Image image(juce::Image::ARGB, 688, 520, true);
    {
        // The inner scope ends the Graphics before pixels are read, so that its drawing is
        // complete in the image.
        juce::Graphics g(image);
        // Called directly, paint() draws the panel without its child components, so no control can
        // cover the sampled pixels.
        panel.paint(g);
    }
    // Builds the wanted pixel independently of paint(): the bare background at a point 5 pixels
    // inside the box, (21, 61) for voice 0, with the voice's colour blended over it by its alpha.
    const auto expectedOver = [&](int v) {
        const auto box = HarmonizeUI::voiceBox(v);
        juce::Image background(juce::Image::ARGB, 688, 520, true);
        {
            juce::Graphics b(background);
            panel.paintBackground(b, 688, 520);
        }
        return background.getPixelAt(box.getX() + 5, box.getY() + 5)
            .overlaidWith(juce::Colour(HarmonizeUI::voiceColours[size_t(v)]));
    };
    for (int v = 0; v < 4; ++v)
    {
        const auto box = HarmonizeUI::voiceBox(v);
        const auto got = image.getPixelAt(box.getX() + 5, box.getY() + 5), want = expectedOver(v);
        // Two steps out of 255 allow for rounding in the blend, which the renderer and
        // overlaidWith() may do differently.
        EXPECT_NEAR(got.getRed(), want.getRed(), 2) << v;
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 2) << v;
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 2) << v;
    }
}
// Every panel drawn in the program's theme, kept beside the test program as
// <panel>.png for a look; each has its own pixels, not an empty frame.
TEST_F(Panels, EveryPanelDrawsInTheTheme)
{
    // Must outlive the panels drawn with it. Each panel dies at the end of its loop turn, and the
    // default is reset before this local goes out of scope.
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    FadeProcessor fade;
    NormalizeProcessor normalize;
    SpindraProcessor spindra;
    DitherProcessor dither;
    ModulateProcessor modulate;
    HarmonizeProcessor harmonize;
    fade.setProperty(3, Variant(types::Range<long long>{0, 96000}), false);
    // The element type is spelled out because six pointers to different classes have no common
    // type to deduce.
    for (BaseAudioProcessor* p : std::initializer_list<BaseAudioProcessor*>{&fade, &normalize, &spindra, &dither,
                                                                           &modulate, &harmonize})
    {
        p->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
        // The caller owns the returned component, so the unique_ptr deletes it at the end of the
        // turn, while its processor still exists.
        std::unique_ptr<juce::Component> panel(p->createUserInterface());
        ASSERT_NE(panel, nullptr);
        settle();
        const juce::Image image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
        std::set<juce::uint32> colours;
        // A 7 pixel grid is enough to tell a drawn panel from a bare one and keeps the reads few:
        // a 680 x 400 panel gives 98 x 58 = 5684 samples.
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                colours.insert(image.getPixelAt(x, y).getARGB());
        EXPECT_GT(colours.size(), 8u) << p->getName();
        for (const auto& fault : uitest::layoutFaults(*panel))
            ADD_FAILURE() << p->getName() << ": " << fault;
        const auto file = folder.getChildFile("panel-" + juce::String(p->getName()) + ".png");
        // FileOutputStream writes on at the end of an existing file, so without this a second run
        // would append its picture to the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    // Puts JUCE's own default back, so that later components do not refer to the destroyed theme.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk::audio
