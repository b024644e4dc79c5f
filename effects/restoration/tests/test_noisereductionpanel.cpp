// The noise reduction panels on real processors: the mode display of each
// Noise Profile Mode, the buttons and groups that write it, the emphasis
// bands and their gestures, the mid/side switch by channel count, the undo
// steps, and the drawn spectrum, threshold and handles.
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"
#include "support/NoiseProfileSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velk::audio
{
namespace
{
using Mode = Zuverozr::NoiseProfileMode;

// Runs the message loop for a while, so that what a parameter write or a click posts to the
// message thread can reach the panel. The tests call it before they read button states that follow
// a parameter.
void pump(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Every gesture the processor announces, as "start I" and "end I".
class GestureLog : public BaseAudioProcessor::Listener
{
public:
    // Value writes are left out of the log on purpose of the comparison: an empty list means no
    // gestures, even when parameters were written.
    void parameterChanged(int, float, const void*) override {}
    void parameterStartGesture(int index) override { events.push_back("start " + std::to_string(index)); }
    void parameterEndGesture(int index) override { events.push_back("end " + std::to_string(index)); }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    // Kept in order of arrival, so a test can compare the whole sequence and see how starts and
    // ends are nested.
    std::vector<std::string> events;
};

// Gives input and output the same format at 48 kHz. Stereo is only the default; the mid/side test
// passes 1 and 6 channels too. The reference type lets the full and the reduced processor both use
// it.
void setStereo(Zuverozr& z, int channels = 2)
{
    const AudioFormat format(channels, 48000.0);
    z.setFormat(format, format);
}

// The colour at a point of the editor, in the panel's software rendering.
juce::Colour pixelAt(NoiseSpectrumPanel& panel, juce::Point<int> inEditor)
{
    // The snapshot covers the whole panel at scale 1, so one image pixel is one panel pixel. The
    // editor's position is then added, because the point is counted from the editor's own corner.
    const juce::Image shot = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    const auto at = panel.getCurveEditor().getPosition() + inEditor;
    return shot.getPixelAt(at.x, at.y);
}

// xOf() and yOf() give fractions of the editor's size, so they are multiplied by width and height
// and rounded. In an editor 616 pixels wide a fraction of 0.5 becomes pixel 308.
juce::Point<int> editorPoint(NoiseSpectrumPanel& panel, double frequency, double gain)
{
    auto& e = panel.getCurveEditor();
    return {int(std::lround(e.xOf(frequency) * e.getWidth())), int(std::lround(e.yOf(gain) * e.getHeight()))};
}
} // namespace

TEST(NoiseReductionPanel, EachModeShowsItsGroupToggledAndEnabledControls)
{
    QuorinProcessor p;
    setStereo(p);
    // The panel gets a plain pointer to the processor. Declaring the processor first makes it
    // outlive the panel, since locals are destroyed in reverse order.
    QuorinUI panel(&p);
    struct Row
    {
        Mode mode;
        // The expected states of one mode. The adaptive group has no column, because it must be
        // the opposite of profileGroup.
        bool profileGroup, learn, on, dynamic, dynamicEnabled, adaptationEnabled;
    };
    // Learn is the one profile mode in which the dynamic button is disabled, and Adaptive the one
    // mode in which the adaptation slider is enabled. Dynamic keeps On toggled as well, since it
    // still uses the profile.
    const Row rows[] = {
        {Mode::Adaptive, false, false, false, false, false, true},
        {Mode::Static, true, false, true, false, true, false},
        {Mode::Learn, true, true, false, false, false, false},
        {Mode::Dynamic, true, false, true, true, true, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(int(r.mode));
        // The mode is written to the processor and not through the panel, so each row checks the
        // way from parameter to display. Without the pump the controls could still show the
        // previous row.
        p.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(r.mode)));
        pump();
        EXPECT_EQ(panel.getProfileGroup().enabledState, r.profileGroup);
        EXPECT_EQ(panel.getAdaptiveGroup().enabledState, !r.profileGroup);
        EXPECT_EQ(panel.getLearnButton().getToggleState(), r.learn);
        EXPECT_EQ(panel.getOnButton().getToggleState(), r.on);
        EXPECT_EQ(panel.getDynamicButton().getToggleState(), r.dynamic);
        EXPECT_EQ(panel.getDynamicButton().isEnabled(), r.dynamicEnabled);
        EXPECT_EQ(panel.getAdaptationSlider().isEnabled(), r.adaptationEnabled);
    }
    // Bounds of the groups and the profile buttons.
    EXPECT_EQ(panel.getCurveEditor().getBounds(), juce::Rectangle<int>(64, 56, 616, 184));
    EXPECT_EQ(panel.getProfileGroup().getBounds(), juce::Rectangle<int>(384, 284, 332, 80));
    EXPECT_EQ(panel.getAdaptiveGroup().getBounds(), juce::Rectangle<int>(384, 376, 332, 96));
    // The window tests expect the same three button positions, so a change of layout has to be
    // made in both places.
    EXPECT_EQ(panel.getLearnButton().getPosition(), juce::Point<int>(398, 324));
    EXPECT_EQ(panel.getOnButton().getPosition(), juce::Point<int>(498, 324));
    EXPECT_EQ(panel.getDynamicButton().getPosition(), juce::Point<int>(548, 324));
}

TEST(NoiseReductionPanel, ButtonsAndGroupsWriteTheModeAsGestures)
{
    QuorinProcessor p;
    setStereo(p);
    QuorinUI panel(&p);
    GestureLog log;
    static_cast<BaseAudioProcessor&>(p).addListener(&log);
    // The parameter is a float; rounding gives the mode number: 0 Adaptive, 1 Static, 2 Learn, 3
    // Dynamic.
    auto mode = [&] { return int(std::lround(p.getParameterValue(Zuverozr::NoiseProfileModeIndex))); };
    // Calls the panel's handler directly instead of clicking the button. The button's enabled
    // state is therefore not consulted, and the handler itself has to refuse a click that means
    // nothing in the current mode.
    auto click = [&](juce::Button& b) {
        panel.buttonClicked(&b);
        pump();
    };

    // "Dynamic profile" does nothing in Adaptive, even clicked by program.
    click(panel.getDynamicButton());
    // No mode was written before this, so the check also needs the processor to start in Adaptive.
    EXPECT_EQ(mode(), 0);
    // The profile group's title leaves Adaptive for Static; in Static it changes nothing.
    panel.toggleStateChanged(&panel.getProfileGroup(), true);
    pump();
    EXPECT_EQ(mode(), 1);
    panel.toggleStateChanged(&panel.getProfileGroup(), true);
    EXPECT_EQ(mode(), 1);
    // From here each click starts in the mode the one before left, so the order matters: Static to
    // Learn, Learn kept, Static, Dynamic, Dynamic kept, Static, and at last Adaptive.
    click(panel.getLearnButton());
    EXPECT_EQ(mode(), 2);
    click(panel.getDynamicButton());
    EXPECT_EQ(mode(), 2) << "nothing in Learn";
    click(panel.getOnButton());
    EXPECT_EQ(mode(), 1) << "On in Learn gives Static";
    click(panel.getDynamicButton());
    EXPECT_EQ(mode(), 3);
    click(panel.getOnButton());
    EXPECT_EQ(mode(), 3) << "On keeps the dynamic use";
    click(panel.getDynamicButton());
    EXPECT_EQ(mode(), 1);
    panel.toggleStateChanged(&panel.getAdaptiveGroup(), true);
    pump();
    EXPECT_EQ(mode(), 0);
    // Every write was one gesture on parameter 4.
    ASSERT_FALSE(log.events.empty());
    // Takes the events in pairs, so each start must be followed directly by its end; start, start,
    // end, end would fail. The number of pairs is not checked.
    for (size_t i = 0; i < log.events.size(); i += 2)
    {
        EXPECT_EQ(log.events[i], "start 4");
        EXPECT_EQ(log.events[i + 1], "end 4");
    }

    // The switches flip their parameters, one undo step each click.
    struct Switch
    {
        IconButton& button;
        int parameter;
    };
    for (const Switch s : {Switch{panel.getMidSideButton(), Zuverozr::MidSideIndex},
                           Switch{panel.getSoloButton(), Zuverozr::SoloNoiseIndex},
                           Switch{panel.getEmphasisButton(), Zuverozr::EmphasisIndex}})
    {
        // Counted anew for each switch, because the clicks before have added steps of their own.
        // Two clicks must then add exactly two.
        const size_t undo = p.getNumUndoStates();
        click(s.button);
        // The first click must give 1 and the second 0, so each switch has to be off when its turn
        // comes.
        EXPECT_EQ(p.getParameterValue(s.parameter), 1.0f) << s.parameter;
        click(s.button);
        EXPECT_EQ(p.getParameterValue(s.parameter), 0.0f) << s.parameter;
        EXPECT_EQ(p.getNumUndoStates(), undo + 2);
    }
    // The estimation box writes parameter 5.
    panel.getEstimationBox().setSelectedId(2, juce::sendNotificationSync);
    // Item ids start at 1, as JUCE keeps 0 for no selection, so id 2 is value 1. The synchronous
    // notification runs the handler before setSelectedId() returns, and no pump is needed.
    EXPECT_EQ(p.getParameterValue(Zuverozr::EstimationModeIndex), 1.0f);
    // The log is destroyed before the processor, so it has to leave the listener list first.
    static_cast<BaseAudioProcessor&>(p).removeListener(&log);
}

TEST(NoiseReductionPanel, MidSideIsOnlyForStereoAndTheAxisFollowsTheRate)
{
    // One count below stereo, stereo itself and one above. The format is set before the panel is
    // built, so this checks the state the panel takes at construction.
    for (const int channels : {1, 2, 6})
    {
        QuorinProcessor p;
        setStereo(p, channels);
        QuorinUI panel(&p);
        EXPECT_EQ(panel.getMidSideButton().isEnabled(), channels == 2) << channels;
    }
    QuorinProcessor p;
    // A rate other than the 48 kHz of setStereo(): half of 44100 is 22050, so an axis with a fixed
    // end at 24000 would fail.
    const AudioFormat format(2, 44100.0);
    p.setFormat(format, format);
    QuorinUI panel(&p);
    EXPECT_FLOAT_EQ(panel.getHighestFrequency(), 22050.0f);
    EXPECT_DOUBLE_EQ(panel.getFrequencyAxis().getRange().end, 22050.0);
    EXPECT_DOUBLE_EQ(panel.getFrequencyAxis().getRange().start, 20.0);
}

// Emphasis bands: none while off; on, four of the table's colours at the
// default frequencies; edits are clamped; a full panel's band drag opens and
// closes gestures on the band's three parameters, the reduced one's none.
TEST(NoiseReductionPanel, EmphasisBandsTheirLimitsAndGestures)
{
    QuorinProcessor p;
    setStereo(p);
    QuorinUI panel(&p);
    // A frequency of 0 marks a band as absent from the editor.
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ(panel.getCurveEditor().getBand(band).frequency, 0.0f) << "no band while off";
    panel.buttonClicked(&panel.getEmphasisButton());
    pump();
    const float frequencies[] = {100, 500, 2000, 8000};
    const juce::uint32 colours[] = {0xffff0000, 0xff008000, 0xff0000ff, 0xffee82ee};
    for (int band = 0; band < 4; ++band)
    {
        const auto b = panel.getCurveEditor().getBand(band);
        EXPECT_FLOAT_EQ(b.frequency, frequencies[band]);
        EXPECT_EQ(b.colour.getARGB(), colours[band]);
        // Band 0 has type 0, bands 1 and 2 have type 1, and band 3 has type 2.
        EXPECT_EQ(b.type, band == 0 ? 0 : band == 3 ? 2 : 1);
        // The handle is drawn in its colour.
        const auto colour = pixelAt(panel, editorPoint(panel, frequencies[band], 0.0));
        // Adds up the differences of the three channels, which leaves room for blending at the
        // handle. Red drawn as (225, 30, 30) is off by 30 + 30 + 30 = 90 and passes.
        EXPECT_LT(std::abs(colour.getRed() - juce::Colour(colours[band]).getRed())
                      + std::abs(colour.getGreen() - juce::Colour(colours[band]).getGreen())
                      + std::abs(colour.getBlue() - juce::Colour(colours[band]).getBlue()),
                  120)
            << "band " << band << " drawn " << colour.toDisplayString(true);
    }

    // A definition beyond the limits stops at them; a peak keeps its slope.
    auto d = panel.getCurveEditor().getBand(1);
    d.frequency = 40000.0f;
    d.gain = 30.0f;
    d.slope = 48.0f;
    d.bandwidth = 9.0f;
    // The definition is passed by reference and corrected in place: the slope of 48 is read back
    // as 12 below. Frequency, gain and bandwidth are checked in the parameters, where 40000, 30
    // and 9 arrive as 20000, 12 and 3.
    panel.bandDefinitionChanged(&panel.getCurveEditor(), 1, d);
    EXPECT_EQ(p.getParameterValue(Zuverozr::LowMidFrequencyIndex), 20000.0f);
    EXPECT_EQ(p.getParameterValue(Zuverozr::LowMidGainIndex), 12.0f);
    EXPECT_EQ(p.getParameterValue(Zuverozr::LowMidBandwidthIndex), 3.0f);
    EXPECT_EQ(d.slope, 12.0f);
    // Band -1 stands for all bands. The loop after it relies on the emphasis parameters having
    // consecutive indices.
    panel.resetBand(&panel.getCurveEditor(), -1);
    for (int i = Zuverozr::LowShelfFrequencyIndex; i <= Zuverozr::HighShelfSlopeIndex; ++i)
        EXPECT_EQ(p.getParameterValue(i), p.getParameterDescription(i).defaultValue) << i;

    // Gestures of a band drag.
    GestureLog log;
    static_cast<BaseAudioProcessor&>(p).addListener(&log);
    panel.getCurveEditor().setActiveBand(2);
    CurveEditor::Handle handle;
    const size_t undo = p.getNumUndoStates();
    // Start and end are called with no movement between them, so the undo step is expected even
    // though no value changes.
    panel.handleDragStarted(&panel.getCurveEditor(), 2, handle);
    panel.handleDragEnded(&panel.getCurveEditor(), 2, handle);
    // Band 2 owns parameters 16 to 18. All three gestures open before the first one closes.
    EXPECT_EQ(log.events, (std::vector<std::string>{"start 16", "start 17", "start 18", "end 16", "end 17", "end 18"}));
    EXPECT_EQ(p.getNumUndoStates(), undo + 1);
    static_cast<BaseAudioProcessor&>(p).removeListener(&log);

    QuorinLightProcessor light;
    setStereo(light);
    QuorinLightUI lightPanel(&light);
    GestureLog lightLog;
    static_cast<BaseAudioProcessor&>(light).addListener(&lightLog);
    // A JUCE toggle button changes its state before it tells its listeners. The test does the
    // same: it sets the state silently, then calls the handler once.
    lightPanel.getEmphasisToggle().setToggleState(true, juce::dontSendNotification);
    lightPanel.buttonClicked(&lightPanel.getEmphasisToggle());
    lightPanel.getCurveEditor().setActiveBand(2);
    // Read after the emphasis was switched on, so that only the drag is counted.
    const size_t lightUndo = light.getNumUndoStates();
    lightPanel.handleDragStarted(&lightPanel.getCurveEditor(), 2, handle);
    lightPanel.handleDragEnded(&lightPanel.getCurveEditor(), 2, handle);
    EXPECT_TRUE(lightLog.events.empty());
    EXPECT_EQ(light.getNumUndoStates(), lightUndo + 1);
    EXPECT_FLOAT_EQ(lightPanel.getCurveEditor().getBand(3).frequency, 8000.0f);
    static_cast<BaseAudioProcessor&>(light).removeListener(&lightLog);
}

TEST(NoiseReductionPanel, TheReducedPanelLearnsAndSwitchesWithPlainWrites)
{
    QuorinLightProcessor p;
    setStereo(p);
    QuorinLightUI panel(&p);
    EXPECT_EQ(panel.getCurveEditor().getBounds(), juce::Rectangle<int>(56, 64, 608, 192));
    EXPECT_EQ(panel.getLearnButton().getBounds(), juce::Rectangle<int>(328, 328, 150, 28));
    EXPECT_FALSE(panel.getLearnButton().getToggleState());
    GestureLog log;
    static_cast<BaseAudioProcessor&>(p).addListener(&log);
    // The button alternates: a click outside Learn gives mode 2, and a click in Learn gives mode
    // 1, never a return to Adaptive.
    panel.buttonClicked(&panel.getLearnButton());
    pump();
    EXPECT_EQ(p.getParameterValue(Zuverozr::NoiseProfileModeIndex), 2.0f);
    EXPECT_TRUE(panel.getLearnButton().getToggleState());
    panel.buttonClicked(&panel.getLearnButton());
    pump();
    EXPECT_EQ(p.getParameterValue(Zuverozr::NoiseProfileModeIndex), 1.0f);
    // From "Adaptive" (a preset, say) the next click learns.
    p.setParameterValue(Zuverozr::NoiseProfileModeIndex, 0.0f);
    pump();
    EXPECT_FALSE(panel.getLearnButton().getToggleState());
    panel.buttonClicked(&panel.getLearnButton());
    EXPECT_EQ(p.getParameterValue(Zuverozr::NoiseProfileModeIndex), 2.0f);
    panel.getResidualToggle().setToggleState(true, juce::dontSendNotification);
    panel.buttonClicked(&panel.getResidualToggle());
    EXPECT_EQ(p.getParameterValue(Zuverozr::SoloNoiseIndex), 1.0f);
    // The log has listened since before the first click, so this covers the learn clicks as well
    // as the residual toggle.
    EXPECT_TRUE(log.events.empty()) << "plain writes, no gestures";
    static_cast<BaseAudioProcessor&>(p).removeListener(&log);
}

// The refresh draws the spectrum with a white fill and the threshold in
// amber; a 1 kHz tone peaks in the spectrum's column of 1 kHz.
TEST(NoiseReductionPanel, TheRefreshDrawsTheSpectrumAndTheThreshold)
{
    QuorinProcessor p;
    noisetest::learnProfile(p, 2, Mode::Static);
    QuorinUI panel(&p);
    Signal32 tone(2, 48000);
    // One second of a 1 kHz sine at half amplitude, 48 samples to a period, the same in both
    // channels.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            tone.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
    p.process(tone, false);
    // Called directly instead of waiting for a timer, and after process(), so that there is a
    // spectrum to draw.
    panel.refreshCurves();
    auto& editor = panel.getCurveEditor();
    ASSERT_TRUE(editor.hasCurve(NoiseSpectrumPanel::spectrumCurve));
    ASSERT_TRUE(editor.hasCurve(NoiseSpectrumPanel::thresholdCurve));
    const Curve spectrum = editor.getCurve(NoiseSpectrumPanel::spectrumCurve);
    const Curve threshold = editor.getCurve(NoiseSpectrumPanel::thresholdCurve);
    // An alpha of 0x40 is 64 of 255, about a quarter opaque. With the line's alpha at 0, the fill
    // alone shows the spectrum.
    EXPECT_EQ(spectrum.fillColour.getARGB(), 0x40ffffffu);
    EXPECT_EQ(spectrum.lineColour.getAlpha(), 0);
    EXPECT_EQ(threshold.lineColour.getARGB(), 0xffeeac18u);
    // The highest point of the spectrum lies at 1 kHz.
    const float bestX = noisetest::peakPosition(spectrum);
    // Within the columns of the bin that holds 1 kHz.
    EXPECT_NEAR(bestX, float(editor.xOf(1000.0)), 3.5f / float(editor.getWidth()));
}
} // namespace velk::audio
