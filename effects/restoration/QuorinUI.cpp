/*
 * Builds the full and the reduced panel on a shared base that ties a spectrum editor, its axes and
 * the knobs to a noise reduction processor. Values travel both ways: updateParameterControls()
 * pulls the parameters into the controls without sending notifications from the buttons, and the
 * listener callbacks write the user's edits back. A derived constructor creates its controls first
 * and calls finishConstruction() last, because that call lays out and fills them. The emphasis
 * bands follow the same pattern, with updateBands() reading the parameters and
 * bandDefinitionChanged() writing them.
 */
#include "effects/restoration/QuorinUI.h"

#include "core/PropertyContainer.h"
#include "effects/restoration/QuorinProcessor.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <array>
#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using widgets::tr;
using Band = EqualizerCurveEditor::BandDefinition;

// The three parameters of each emphasis band.
constexpr std::array<std::array<int, 3>, 4> bandParameters = {{{10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21}}};
// Indexed by band number, in the same order as bandParameters.
const juce::Colour bandColours[4] = {juce::Colour(0xffff0000), juce::Colour(0xff008000), juce::Colour(0xff0000ff),
                                     juce::Colour(0xffee82ee)};
const juce::Colour thresholdColour(0xffeeac18);
// White at alpha 0x40, about a quarter opaque, so that what lies behind the spectrum stays
// visible.
const juce::Colour spectrumFill(0x40ffffff);

// The name is set as given, while the text goes through translation, so code that looks a label up
// by name does not depend on the language.
void setUpLabel(juce::Label& label, const char* name, const char* text, juce::Justification justification)
{
    label.setName(name);
    label.setText(tr(text), juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
}

// The mid/side symbol: two overlapping rings.
std::unique_ptr<juce::Drawable> midSideIcon()
{
    static const char* const svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
        R"(<circle cx="5.5" cy="8" r="4.5" fill="none" stroke="#000000" stroke-width="1.5"/>)"
        R"(<circle cx="10.5" cy="8" r="4.5" fill="none" stroke="#000000" stroke-width="1.5"/></svg>)";
    // If the markup does not parse, the result is null and the button is given no drawable.
    if (auto xml = juce::parseXML(svg))
        return juce::Drawable::createFromSVG(*xml);
    return {};
}

void setUpIconButton(IconButton& button, std::unique_ptr<juce::Drawable> icon, const char* text, bool withText)
{
    button.setIcon(std::move(icon));
    button.setButtonText(tr(text));
    if (withText)
        button.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    // A click must not flip the state by itself: the click handlers read the state from before the
    // click and work out the new value from it.
    button.setClickingTogglesState(false);
}

// Compared with whole numbers by the callers, hence the rounding of the float value.
int roundedMode(const BaseAudioProcessor& p)
{
    return static_cast<int>(std::lround(p.getParameterValue(Zuverozr::NoiseProfileModeIndex)));
}

// The limits are asked of the processor at each call, so the editor follows the parameter's own
// range instead of a copy of it.
float clampTo(const BaseAudioProcessor& p, int index, float value)
{
    float lo = 0.0f, hi = 0.0f;
    p.getParameterRange(index, lo, hi);
    return juce::jlimit(lo, hi, value);
}
} // namespace

// Shared part ------------------------------------------------------------------

NoiseSpectrumPanel::NoiseSpectrumPanel(Zuverozr* processor, const char* reductionName, const char* softKneeName,
                                       const char* attenuationName)
    : ProcessorUI(processor), noise(processor), reductionSlider(reductionName), softKneeSlider(softKneeName),
      maximumAttenuationSlider(attenuationName), profileFiles(*this, *processor)
{
    header.setName("header");
    addAndMakeVisible(header);
    curveEditor.setName("spectrumCurveEditor");
    addAndMakeVisible(curveEditor);

    spectrumAxis.setName("spectrumAxis");
    spectrumAxis.setPlacement(Axis::left);
    spectrumAxis.setTitle(tr("Spectral level (dB)"));
    // The same -120 to 0 dB is given to the editor below as its magnitude limits. The two must
    // agree, or the curves would not match the axis labels.
    spectrumAxis.setRange(-120.0, 0.0);
    emphasisAxis.setName("emphasisAxis");
    emphasisAxis.setPlacement(Axis::right);
    emphasisAxis.setTitle(tr("Emphasis filter (dB)"));
    horizontalAxis.setName("horizontalAxis");
    horizontalAxis.setPlacement(Axis::bottom);
    horizontalAxis.setTitle(tr("Frequency (Hz)"));
    horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    for (auto* axis : {&spectrumAxis, &emphasisAxis, &horizontalAxis})
        addAndMakeVisible(*axis);

    // The low shelf's gain range sets the scale for all four bands, and bandDefinitionChanged()
    // clamps every band's gain to that same range. The starting values of 12 dB either way stand
    // if the query leaves them untouched.
    float lo = -12.0f, hi = 12.0f;
    noise->getParameterRange(Zuverozr::LowShelfGainIndex, lo, hi);
    emphasisAxis.setRange(lo, hi);
    curveEditor.minGain = lo;
    curveEditor.maxGain = hi;
    curveEditor.minMagnitude = -120.0f;
    curveEditor.maxMagnitude = 0.0f;
    // The editor is given the addresses of axes that belong to this panel, so they have to exist
    // for as long as it uses them.
    curveEditor.frequencyAxis = &horizontalAxis;
    curveEditor.xAxis = &horizontalAxis;
    curveEditor.gainAxis = &emphasisAxis;
    curveEditor.magnitudeAxis = &spectrumAxis;
    // Hides the curve that sums the bands, both its line and its fill.
    curveEditor.setColour(EqualizerCurveEditor::sumCurveColourId, juce::Colours::transparentBlack);
    curveEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
}

NoiseSpectrumPanel::~NoiseSpectrumPanel()
{
    // Stopped before the listeners are taken off, so that no tick reaches a panel that is being
    // dismantled.
    refreshTimer.stopTimer();
    header.removeListener(this);
    curveEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    // The editor has two listener lists. Its own removeListener() hides the one it inherits, so
    // the inherited one is named in full, and the casts pick which of the panel's listener
    // interfaces is meant.
    curveEditor.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
    for (auto* knob : {&reductionSlider, &softKneeSlider, &maximumAttenuationSlider})
        knob->removeListener(this);
}

// The caller's text and tooltip are passed untranslated, as translation happens here. A skew below
// 1 gives the low values more of the knob's travel.
void NoiseSpectrumPanel::setUpKnob(ProcessorParameterSlider& knob, juce::Label& label, const char* labelText,
                                   const char* tooltip, double skew)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    knob.setTooltip(tr(tooltip));
    knob.setSkewFactor(skew);
    addAndMakeVisible(knob);
    // The temporary string lives until the call is over, and the label keeps its own copy of the
    // name.
    setUpLabel(label, (knob.getName() + "Label").toRawUTF8(), labelText, juce::Justification::centred);
    addAndMakeVisible(label);
}

void NoiseSpectrumPanel::setUpGateKnobs(const char* reductionText)
{
    setUpKnob(reductionSlider, reductionLabel, reductionText,
              "The reduction level in dB allows you to control the level of the subtracted noise signal.", 1.0);
    setUpKnob(softKneeSlider, softKneeLabel, "Soft\nknee (%)",
              "The amount of soft kneeing in percent to use in the noise gate", 0.8);
    setUpKnob(maximumAttenuationSlider, maximumAttenuationLabel, "Maximum\nattenuation (dB)",
              "The maximum attenuation allowed. You can use this to limit the amount of noise reduction if "
              "processing artifacts are audible.",
              0.8);
    // The two panels name their knobs differently, so the label names that setUpKnob() derives
    // from them are replaced with ones common to both.
    reductionLabel.setName("reductionLabel");
    softKneeLabel.setName("softKneeLabel");
    maximumAttenuationLabel.setName("maximumAttenuationLabel");
}

// Must be called from the body of the derived constructor, once its controls exist. By then the
// calls to resized() and updateParameterControls() reach the derived versions; from the base
// constructor they would not.
void NoiseSpectrumPanel::finishConstruction(int width, int height)
{
    setSize(width, height);
    updateParameterControls();
    header.attach(this);
    header.setAdditionalCommand(noiseprofile::Commands::loadCommandId, tr("Load noise profile..."), true, false);
    header.setAdditionalCommand(noiseprofile::Commands::saveCommandId, tr("Save noise profile..."), true, false);
    // The listeners for the header, the editor and these knobs come after the controls have been
    // filled, so the initial values are not reported back as edits.
    header.addListener(this);
    curveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    for (auto* knob : {&reductionSlider, &softKneeSlider, &maximumAttenuationSlider})
        knob->addListener(this);
    // One tick every 40 ms gives up to 25 refreshes a second. It starts last, when all that a tick
    // could touch is ready.
    refreshTimer.startTimer(40);
}

// Each panel's resized() supplies its own rectangles. The header spans the panel's present width,
// so the panel must have its size before this runs.
void NoiseSpectrumPanel::placeSpectrum(juce::Rectangle<int> editor, juce::Rectangle<int> levelAxis,
                                       juce::Rectangle<int> gainAxis, juce::Rectangle<int> frequencyAxis)
{
    header.setBounds(0, 0, getWidth(), 48);
    curveEditor.setBounds(editor);
    spectrumAxis.setBounds(levelAxis);
    emphasisAxis.setBounds(gainAxis);
    horizontalAxis.setBounds(frequencyAxis);
    // Grid, handles, curves and indicator are worked out from the editor's size, so they are
    // updated after the new bounds are set.
    curveEditor.updateGrid();
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    curveEditor.updateNyquistIndicator();
}

void NoiseSpectrumPanel::storeUndoState()
{
    // Without a settings manager no undo step is stored, and the edit goes ahead all the same.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
}

// The shared last step of both panels' updateParameterControls(). Running it again is harmless to
// the parameters, as it reads them and writes none.
void NoiseSpectrumPanel::updateCommonControls()
{
    reductionSlider.attach(noise, Zuverozr::ReductionIndex);
    maximumAttenuationSlider.attach(noise, Zuverozr::MaximumAttenuationIndex);
    softKneeSlider.attach(noise, Zuverozr::SoftKneeIndex);

    // The display ends at half the sample rate, 24000 Hz for 48000 Hz. Axis and editor must get
    // the same two limits, or a handle would sit beside the frequency it stands for.
    highestFrequency = static_cast<float>(getCurrentSampleRate() * 0.5);
    horizontalAxis.setRange(lowestFrequency, highestFrequency);
    curveEditor.sampleRate = getCurrentSampleRate();
    curveEditor.minFrequency = lowestFrequency;
    curveEditor.maxFrequency = highestFrequency;
    curveEditor.updateGrid();
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    curveEditor.updateNyquistIndicator();
    horizontalAxis.repaint();
    curveEditor.repaint();
    updateBands();
}

void NoiseSpectrumPanel::paint(juce::Graphics& g)
{
    layer.paint(g);
}

// Both curves are scaled by the editor's own magnitude limits. The spectrum is drawn as a fill
// without a line and the threshold as a line without a fill, so the threshold stays readable where
// the two overlap.
void NoiseSpectrumPanel::refreshCurves()
{
    const double rate = getCurrentSampleRate();
    const Signal32 spectrum = noise->getInputMagnitudes();
    const types::Range<float> levels(curveEditor.minMagnitude, curveEditor.maxMagnitude);
    curveEditor.setMagnitudesCurve(spectrumCurve, spectrum, levels, rate, juce::Colours::transparentBlack,
                                   spectrumFill, 1.5f);
    const Signal32 thresholds = noise->getCurrentNoiseThresholds();
    curveEditor.setMagnitudesCurve(thresholdCurve, thresholds, levels, rate, thresholdColour,
                                   juce::Colours::transparentBlack, 1.5f);
}

// Receives the ids that finishConstruction() gave to the header's extra commands; other ids are
// ignored.
void NoiseSpectrumPanel::menuCommand(int id)
{
    if (id == noiseprofile::Commands::loadCommandId)
        loadProfile();
    else if (id == noiseprofile::Commands::saveCommandId)
        saveProfile();
}

void NoiseSpectrumPanel::sliderDragStarted(juce::Slider*)
{
    // The knob stores the undo state itself when its gesture opens.
}

void NoiseSpectrumPanel::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // Stored when the drag starts, before a value has moved, so one undo takes back the whole
    // drag.
    storeUndoState();
}

void NoiseSpectrumPanel::updateBands()
{
    // Switch parameters are floats, so anything above 0.5 counts as on.
    if (noise->getParameterValue(Zuverozr::EmphasisIndex) > 0.5f)
    {
        for (int band = 0; band < 4; ++band)
        {
            const auto& ids = bandParameters[size_t(band)];
            Band d;
            // The outer bands are shelves and the inner two are peaks, and the third parameter of
            // a band changes meaning with that. Band 0 reads parameter 12 as its slope and gets a
            // bandwidth of 1; band 1 reads parameter 15 as its bandwidth and gets the fixed peak
            // slope.
            const bool shelf = band == 0 || band == 3;
            d.type = band == 0 ? 0 : band == 3 ? 2 : 1;
            d.frequency = noise->getParameterValue(ids[0]);
            d.gain = noise->getParameterValue(ids[1]);
            d.bandwidth = shelf ? 1.0f : noise->getParameterValue(ids[2]);
            d.slope = shelf ? noise->getParameterValue(ids[2]) : peakSlope;
            d.fixedSlope = !shelf;
            d.colour = bandColours[band];
            curveEditor.setBand(band, d);
        }
    }
    else
    {
        for (int band = 0; band < 4; ++band)
            curveEditor.removeBand(band);
        // With the bands gone none may stay active; bandGestureChange() turns -1 away.
        curveEditor.setActiveBand(-1);
        curveEditor.updateHandles();
        curveEditor.updateCurves();
    }
    curveEditor.repaint();
}

// The definition is passed by reference and clamped in place, so the caller is left with the same
// values that the parameters receive. The limits come from the low bands' parameters and are
// applied to all four bands.
void NoiseSpectrumPanel::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    // The band number indexes a table of four, so any other number has to be turned away first.
    if (band < 0 || band > 3)
        return;
    d.frequency = clampTo(*noise, Zuverozr::LowShelfFrequencyIndex, d.frequency);
    d.gain = clampTo(*noise, Zuverozr::LowShelfGainIndex, d.gain);
    d.slope = clampTo(*noise, Zuverozr::LowShelfSlopeIndex, d.slope);
    d.bandwidth = clampTo(*noise, Zuverozr::LowMidBandwidthIndex, d.bandwidth);
    const auto& ids = bandParameters[size_t(band)];
    const bool shelf = band == 0 || band == 3;
    // The clamp above used the shelves' slope range and may have moved a peak's slope, so the
    // fixed value is put back.
    if (!shelf)
        d.slope = peakSlope;
    noise->setParameterValue(ids[0], d.frequency, nullptr, true);
    noise->setParameterValue(ids[1], d.gain, nullptr, true);
    // Band 3 stores its slope in parameter 21, while band 2 stores its bandwidth in parameter 18.
    // All three parameters are written, even if the user moved just one.
    noise->setParameterValue(ids[2], shelf ? d.slope : d.bandwidth, nullptr, true);
}

void NoiseSpectrumPanel::resetBand(EqualizerCurveEditor*, int band)
{
    // Band -1 stands for all bands. The loop relies on the twelve emphasis parameters being
    // numbered without a gap from the first shelf's frequency to the last shelf's slope.
    if (band == -1)
    {
        for (int index = Zuverozr::LowShelfFrequencyIndex; index <= Zuverozr::HighShelfSlopeIndex; ++index)
            noise->resetParameterValue(index);
    }
    else if (band >= 0 && band < 4)
    {
        for (const int index : bandParameters[size_t(band)])
            noise->resetParameterValue(index);
    }
    // A reset changes the parameters alone, so the editor's bands are loaded again from them.
    updateBands();
}

// Full panel -------------------------------------------------------------------

QuorinUI::QuorinUI(QuorinProcessor* processor)
    : NoiseSpectrumPanel(processor, "Reduction", "Soft-Knee", "Maximum Attenuation"),
      midSideButton("MS Mode", tr("Enables mid and side channel processing mode")),
      emphasisButton("Emphasis", tr("Enable or disable the noise profile emphasis curve")),
      soloButton("Solo Noise",
                 tr("Listen to the signal that was removed during the zuveroz process (residual signal).")),
      learnButton("Noise Profile Mode",
                  tr("Activates the noise learning mode. The audio should only contain noise when active.")),
      onButton("Noise Profile Mode", tr("Enables the processing")),
      dynamicButton("Noise Profile Mode", tr("Enables dynamic noise print"))
{
    setUpGateKnobs("Reduction\n(dB)");
    setUpKnob(reactionTimeSlider, reactionTimeLabel, "Reaction\ntime (ms)",
              "The maximum allowed reaction time. Short reaction times results in a quicker response, but can "
              "increase noise burst artifacts.",
              1.0);
    reactionTimeLabel.setName("reactionTimeLabel");

    setUpIconButton(midSideButton, midSideIcon(), "M/S mode", true);
    setUpIconButton(emphasisButton, images::create("Emphasis"), "Emphasis", true);
    setUpIconButton(soloButton, images::create("Solo"), "Solo noise", true);
    // The three profile buttons share one name because they all act on the same mode parameter.
    setUpIconButton(learnButton, images::create("Ear"), "Learn", true);
    setUpIconButton(onButton, images::create("PowerOff"), "On", false);
    setUpIconButton(dynamicButton, images::create("Refresh"), "Dynamic profile", true);
    // The joined edges match resized(), where the buttons of each pair touch: 18 + 112 = 130 for
    // the first pair and 398 + 100 = 498 for the second.
    midSideButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    emphasisButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    learnButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    onButton.setConnectedEdges(juce::Button::ConnectedOnLeft);

    profileGroup.setName(tr("Noise Profile"));
    adaptiveGroup.setName(tr("Adaptive"));
    addAndMakeVisible(profileGroup);
    addAndMakeVisible(adaptiveGroup);
    for (auto* button : {&midSideButton, &emphasisButton, &soloButton, &learnButton, &onButton, &dynamicButton})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }

    setUpLabel(noiseTypeLabel, "noiseTypeLabel", "Noise type:", juce::Justification::centredLeft);
    setUpLabel(adaptationLabel, "adaptionTimeLabel", "Adaptation time (s):", juce::Justification::centredLeft);
    addAndMakeVisible(noiseTypeLabel);
    addAndMakeVisible(adaptationLabel);
    // The ids start at 1 because a combo box uses 0 for no selection. The parameter value is the
    // id less 1.
    estimationBox.addItem(tr("Broadband"), 1);
    estimationBox.addItem(tr("Combined"), 2);
    estimationBox.addListener(this);
    addAndMakeVisible(estimationBox);
    adaptationSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    adaptationSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 52, 20);
    // With this skew a value a tenth of the way up the range sits at about 0.1 to the power 0.4,
    // or 40 percent of the travel, which leaves room for fine setting of short times.
    adaptationSlider.setSkewFactor(0.4);
    adaptationSlider.setTooltip(tr("Adaptivity of the noise floor estimation in seconds."));
    addAndMakeVisible(adaptationSlider);
    // The group boxes lie behind their buttons.
    profileGroup.toBack();
    adaptiveGroup.toBack();

    profileGroup.addListener(this);
    adaptiveGroup.addListener(this);
    // The base class listens to the three gate knobs; the two sliders that exist in this panel
    // alone are added here.
    reactionTimeSlider.addListener(this);
    adaptationSlider.addListener(this);
    // Comes last because it lays out and fills every control created above.
    finishConstruction(QuorinProcessor::panelWidth, QuorinProcessor::panelHeight);
}

QuorinUI::~QuorinUI()
{
    // Stopped here as well as in the base destructor, because this class's controls are gone by
    // the time that one runs.
    refreshTimer.stopTimer();
    profileGroup.removeListener(this);
    adaptiveGroup.removeListener(this);
    estimationBox.removeListener(this);
    reactionTimeSlider.removeListener(this);
    adaptationSlider.removeListener(this);
    for (auto* button : {&midSideButton, &emphasisButton, &soloButton, &learnButton, &onButton, &dynamicButton})
        button->removeListener(this);
}

void QuorinUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // The lower controls keep a fixed distance from the bottom edge, and the spectrum takes the
    // remaining height. At 736 x 480 the editor covers x 64 to 680 and y 56 to 240. The side axes
    // run from y 40 to 256 and the frequency axis from x 48 to 696, so each reaches 16 pixels past
    // the editor at both ends. Changing one rectangle means changing the others with it.
    placeSpectrum({64, 56, w - 120, h - 296}, {16, 40, 48, h - 264}, {w - 56, 40, 48, h - 264},
                  {48, h - 240, w - 88, 40});
    reductionSlider.setBounds(16, h - 164, 88, 96);
    reductionLabel.setBounds(16, h - 196, 88, 32);
    softKneeSlider.setBounds(104, h - 164, 88, 96);
    softKneeLabel.setBounds(104, h - 196, 88, 32);
    maximumAttenuationSlider.setBounds(192, h - 164, 88, 96);
    maximumAttenuationLabel.setBounds(184, h - 196, 104, 32);
    reactionTimeSlider.setBounds(284, h - 164, 88, 96);
    reactionTimeLabel.setBounds(276, h - 196, 104, 32);
    midSideButton.setBounds(18, h - 44, 112, 28);
    emphasisButton.setBounds(130, h - 44, 112, 28);
    soloButton.setBounds(248, h - 44, 120, 28);
    // The group frames share the panel's coordinates with their buttons, which are siblings and
    // not children, so moving a frame does not move what lies in it.
    profileGroup.setBounds(384, h - 196, 332, 80);
    learnButton.setBounds(398, h - 156, 100, 28);
    onButton.setBounds(498, h - 156, 34, 28);
    dynamicButton.setBounds(548, h - 156, 152, 28);
    adaptiveGroup.setBounds(384, h - 104, 332, 96);
    noiseTypeLabel.setBounds(392, h - 76, 128, 32);
    estimationBox.setBounds(516, h - 70, 186, 20);
    adaptationLabel.setBounds(392, h - 48, 128, 32);
    adaptationSlider.setBounds(508, h - 48, 194, 34);
}

void QuorinUI::updateParameterControls()
{
    reactionTimeSlider.attach(noise, Zuverozr::ReactionTimeIndex);
    adaptationSlider.attach(noise, Zuverozr::AdaptationTimeIndex);
    // Mode 0 is the adaptive one, 2 learns, and 1 and 3 apply a profile, with 3 the dynamic kind.
    // The group frames and the three profile buttons are all derived from this one number, so they
    // cannot contradict each other.
    const int m = roundedMode(*noise);
    adaptiveGroup.enabledState = m == 0;
    profileGroup.enabledState = m != 0;
    adaptiveGroup.repaint();
    profileGroup.repaint();
    learnButton.setToggleState(m == 2, juce::dontSendNotification);
    onButton.setToggleState(m == 1 || m == 3, juce::dontSendNotification);
    dynamicButton.setToggleState(m == 3, juce::dontSendNotification);
    // The dynamic choice can be made just while a profile is applied; in modes 0 and 2 the button
    // is greyed out.
    dynamicButton.setEnabled(m == 1 || m == 3);
    adaptationSlider.setEnabled(m == 0);
    soloButton.setToggleState(noise->getParameterValue(Zuverozr::SoloNoiseIndex) > 0.5f, juce::dontSendNotification);
    emphasisButton.setToggleState(noise->getParameterValue(Zuverozr::EmphasisIndex) > 0.5f,
                                  juce::dontSendNotification);
    midSideButton.setToggleState(noise->getParameterValue(Zuverozr::MidSideIndex) > 0.5f, juce::dontSendNotification);
    // Mid and side are formed from a pair of channels, so the button needs exactly two.
    midSideButton.setEnabled(noise->getInputFormat().getNumOfChannels() == 2);
    // Parameter value 0 selects id 1 and value 1 selects id 2; comboBoxChanged() takes the 1 off
    // again.
    estimationBox.setSelectedId(
        static_cast<int>(std::lround(noise->getParameterValue(Zuverozr::EstimationModeIndex))) + 1,
        juce::dontSendNotification);
    updateCommonControls();
}

void QuorinUI::handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle)
{
    // The base version stores the undo state, and that has to happen before the gesture opens and
    // values start to change.
    NoiseSpectrumPanel::handleDragStarted(editor, id, handle);
    bandGestureChange(true, &curveEditor, curveEditor.getActiveBand());
}

void QuorinUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    bandGestureChange(false, &curveEditor, curveEditor.getActiveBand());
}

// Opens or closes a gesture on all three parameters of a band, since a single drag can change more
// than one of them. Both ends of a drag come through here with the editor's active band, and with
// none active nothing is opened or closed.
void QuorinUI::bandGestureChange(bool starting, EqualizerCurveEditor*, int band)
{
    if (band < 0 || band > 3)
        return;
    for (const int index : bandParameters[size_t(band)])
    {
        if (!noise->hasParameter(index))
            continue;
        if (starting)
            noise->beginParameterGesture(index);
        else
            noise->endParameterGesture(index);
    }
}

// Choosing the profile group moves to mode 1 from mode 0 alone, so a click on its frame while
// learning or in the dynamic mode does not throw that mode away. The refresh afterwards sets both
// frames from the mode, which leaves exactly one of them enabled.
void QuorinUI::toggleStateChanged(OptionGroupComponent* group, bool)
{
    if (group == &adaptiveGroup)
        noise->setParameterValueAndNotifyAsGesture(Zuverozr::NoiseProfileModeIndex, 0.0f);
    else if (group == &profileGroup && roundedMode(*noise) == 0)
        noise->setParameterValueAndNotifyAsGesture(Zuverozr::NoiseProfileModeIndex, 1.0f);
    updateParameterControls();
}

// The button does not toggle on a click, so its state is turned over here first and the new state
// is then sent as the parameter's value.
void QuorinUI::flipSwitch(IconButton& button, int parameter)
{
    button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
    noise->setParameterValueAndNotifyAsGesture(parameter, button.getToggleState() ? 1.0f : 0.0f);
}

void QuorinUI::buttonClicked(juce::Button* button)
{
    // Has to come before the parameter changes, so that the stored state is the one from before
    // the click.
    storeUndoState();
    // Learning is not a toggle here: a second click sets mode 2 again, and the user leaves it
    // through the On button or the adaptive group.
    if (button == &learnButton)
        noise->setParameterValueAndNotifyAsGesture(Zuverozr::NoiseProfileModeIndex, 2.0f);
    else if (button == &onButton)
        noise->setParameterValueAndNotifyAsGesture(Zuverozr::NoiseProfileModeIndex,
                                                    dynamicButton.getToggleState() ? 3.0f : 1.0f);
    else if (button == &dynamicButton)
    {
        // The state read is the one from before the click, so a lit button goes from mode 3 to 1
        // and an unlit one from 1 to 3. The button's look is not changed here;
        // updateParameterControls() sets it from the mode.
        if (onButton.getToggleState())
            noise->setParameterValueAndNotifyAsGesture(Zuverozr::NoiseProfileModeIndex,
                                                        dynamicButton.getToggleState() ? 1.0f : 3.0f);
    }
    else if (button == &midSideButton)
        flipSwitch(midSideButton, Zuverozr::MidSideIndex);
    else if (button == &soloButton)
        flipSwitch(soloButton, Zuverozr::SoloNoiseIndex);
    else if (button == &emphasisButton)
    {
        flipSwitch(emphasisButton, Zuverozr::EmphasisIndex);
        // Switching emphasis adds or removes the bands in the editor, which flipSwitch() does not
        // do.
        updateBands();
    }
}

void QuorinUI::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &estimationBox)
        noise->setParameterValueAndNotifyAsGesture(Zuverozr::EstimationModeIndex,
                                                    static_cast<float>(estimationBox.getSelectedId() - 1));
}

// Reduced panel ----------------------------------------------------------------

QuorinLightUI::QuorinLightUI(QuorinLightProcessor* processor)
    : NoiseSpectrumPanel(processor, "reductionSlider", "softKneeSlider", "maximumAttenuationSlider")
{
    setUpGateKnobs("Reduction (dB)");

    learnButton.setName("learnButton");
    learnButton.setButtonText(tr("Learn"));
    learnButton.setTooltip(tr("Click to enable or disable the noise learn mode."));
    emphasisToggle.setName("toggleEmphasis");
    emphasisToggle.setButtonText(tr("Use emphasis filter"));
    emphasisToggle.setTooltip(tr("Enable or disable the noise profile emphasis curve"));
    residualToggle.setName("residualToggle");
    residualToggle.setButtonText(tr("Listen to removed signal"));
    residualToggle.setTooltip(
        tr("Listen to the signal that was removed during the zuveroz process (residual signal)."));
    // The list names its element type, so buttons of different classes can share one loop.
    for (juce::Button* button : std::initializer_list<juce::Button*>{&learnButton, &emphasisToggle, &residualToggle})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    finishConstruction(QuorinLightProcessor::panelWidth, QuorinLightProcessor::panelHeight);
}

QuorinLightUI::~QuorinLightUI()
{
    refreshTimer.stopTimer();
    for (juce::Button* button : std::initializer_list<juce::Button*>{&learnButton, &emphasisToggle, &residualToggle})
        button->removeListener(this);
}

void QuorinLightUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // Laid out like the full panel, with the axes again reaching 16 pixels past the editor at both
    // ends: at 720 x 440 the editor covers y 64 to 256 and the side axes y 48 to 272.
    placeSpectrum({56, 64, w - 112, h - 248}, {8, 48, 48, h - 216}, {w - 56, 48, 48, h - 216},
                  {40, h - 184, w - 80, 40});
    reductionSlider.setBounds(16, h - 104, 88, 88);
    reductionLabel.setBounds(16, h - 136, 88, 32);
    softKneeSlider.setBounds(112, h - 104, 88, 88);
    softKneeLabel.setBounds(112, h - 136, 88, 32);
    maximumAttenuationSlider.setBounds(208, h - 104, 88, 88);
    maximumAttenuationLabel.setBounds(200, h - 136, 104, 32);
    learnButton.setBounds(328, h - 112, 150, 28);
    emphasisToggle.setBounds(324, h - 73, 228, 24);
    residualToggle.setBounds(324, h - 48, 228, 24);
}

void QuorinLightUI::updateParameterControls()
{
    // Mode 2 lights the button; the other modes all look the same in this panel.
    learnButton.setToggleState(roundedMode(*noise) == 2, juce::dontSendNotification);
    residualToggle.setToggleState(noise->getParameterValue(Zuverozr::SoloNoiseIndex) > 0.5f,
                                  juce::dontSendNotification);
    emphasisToggle.setToggleState(noise->getParameterValue(Zuverozr::EmphasisIndex) > 0.5f,
                                  juce::dontSendNotification);
    updateCommonControls();
}

void QuorinLightUI::buttonClicked(juce::Button* button)
{
    storeUndoState();
    // The two toggles have already changed when this runs, so their state is sent as it is.
    if (button == &residualToggle)
        noise->setParameterValue(Zuverozr::SoloNoiseIndex, residualToggle.getToggleState() ? 1.0f : 0.0f, nullptr,
                                 true);
    else if (button == &emphasisToggle)
    {
        noise->setParameterValue(Zuverozr::EmphasisIndex, emphasisToggle.getToggleState() ? 1.0f : 0.0f, nullptr,
                                 true);
        updateBands();
    }
    else if (button == &learnButton)
    {
        // The learn button is turned over by hand, unlike the toggles. Switching it on sets mode
        // 2, and switching it off sets mode 1, which applies the profile.
        learnButton.setToggleState(!learnButton.getToggleState(), juce::dontSendNotification);
        noise->setParameterValue(Zuverozr::NoiseProfileModeIndex, learnButton.getToggleState() ? 2.0f : 1.0f,
                                 nullptr, true);
    }
}
} // namespace velk::audio
