/*
 * Builds the dereverberation panel and keeps it in step with the processor's parameters. State
 * flows two ways: updateParameterControls pulls the parameters into buttons, knobs, axes and curve
 * handles, while clicks and drags write parameters back, with an undo state stored first for
 * clicks and for drags of the filter handles. refreshDisplay draws the processor's latest
 * analysis, copying it under the processing lock and building curves after releasing it. The plot
 * has two views, spectra over frequency and, while early reflections are being learnt, an impulse
 * response over time; the ER mode parameter picks between them.
 */
#include "effects/restoration/DereverbUI.h"

#include "core/PropertyContainer.h"
#include "effects/restoration/DereverbEffect.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

const juce::Colour inputFill(0x60BBAC60), outputFill(0x60A0A0A0), reverbLine(0xFFEEAC18);
const juce::Colour handleColour(0xFFB0C4DE);

// The drawing is joined to the svg frame by the compiler's merging of adjacent string literals, so
// the argument must itself be a literal and not a variable.
#define VELK_ICON(path) \
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)" path "</svg>"
const char* const earSvg = VELK_ICON(
    R"(<path d="M20 26 C20 10 46 10 46 28 C46 40 34 40 34 52 C34 58 24 58 24 52" fill="none" stroke="#fff" stroke-width="5"/>)");
const char* const powerSvg = VELK_ICON(
    R"(<path d="M22 16 A20 20 0 1 0 42 16" fill="none" stroke="#fff" stroke-width="5"/><path d="M32 8 V32" stroke="#fff" stroke-width="5"/>)");
const char* const eyeSvg = VELK_ICON(
    R"(<path d="M6 32 C18 14 46 14 58 32 C46 50 18 50 6 32 Z" fill="none" stroke="#fff" stroke-width="4"/><circle cx="32" cy="32" r="8" fill="#fff"/>)");
const char* const soloSvg = VELK_ICON(
    R"(<path d="M10 24 H22 L36 12 V52 L22 40 H10 Z" fill="#fff"/><path d="M44 22 C50 28 50 36 44 42" fill="none" stroke="#fff" stroke-width="4"/>)");
const char* const emphasisSvg = VELK_ICON(
    R"(<path d="M4 44 H18 C28 44 26 16 34 16 C42 16 42 32 50 32 H60" fill="none" stroke="#fff" stroke-width="5"/>)");
#undef VELK_ICON

// Switch parameters are stored as floats, so the test is against the midpoint between 0 and 1 and
// not for equality with 1.
bool on(const BaseAudioProcessor& p, int index)
{
    return p.getParameterValue(index) > 0.5f;
}

// Mode parameters are floats too. Rounding to the nearest whole number lets a stored 1.9999 count
// as mode 2, where a plain cast would give 1.
int rounded(const BaseAudioProcessor& p, int index)
{
    return int(std::lround(p.getParameterValue(index)));
}
} // namespace

// Drops the unit from the base class's text, because the knobs' labels already name it. With the
// suffix " dB", the text "-6.0 dB" becomes "-6.0". Text that does not end with the suffix is
// passed through as it is.
juce::String UnitlessParameterSlider::getTextFromValue(double value)
{
    const juce::String text = ProcessorParameterSlider::getTextFromValue(value);
    const juce::String unit = getTextValueSuffix();
    return unit.isNotEmpty() && text.endsWith(unit) ? text.dropLastCharacters(unit.length()) : text;
}

// Works in a fixed order: children are set up and added, the size is set, the gain range is read,
// then the axes and the editor get their ranges. The parameters are pulled in after that, because
// updateParameterControls needs the gain range and the configured editor. The timer starts last,
// so no tick meets a panel that is still being built.
MorrinUI::MorrinUI(MorrinProcessor* processor) : ProcessorUI(processor), morrin(processor)
{
    using D = Dereverberation;
    sourceReverbGroup.setText(widgets::tr("Reverb Estimation"));
    addAndMakeVisible(sourceReverbGroup);
    setUpKnob(sensitivitySlider, "The sensitivity of the AI based reverb detection in percent.");
    earlyReflectionsGroup.setText(widgets::tr("Early Reflections"));
    addAndMakeVisible(earlyReflectionsGroup);
    setUpKnob(dryLevelSlider, "The level of the estimated direct signal in the output mix");
    setUpLabel(dryLevelLabel, "outputDryLevelLabel", "Dry\nlevel (dB)", juce::Justification::centred);
    spectrumAxis.setName("spectrumAxis");
    addAndMakeVisible(spectrumAxis);
    horizontalAxis.setName("horizontalAxis");
    addAndMakeVisible(horizontalAxis);
    setUpKnob(reverbTimeSlider, "The input reverberation time in seconds");
    // A skew below 1 gives short times more of the knob's travel: half way round is 0.5^(1/0.7),
    // about 37 percent of the range instead of 50.
    reverbTimeSlider.setSkewFactor(0.7);
    setUpLabel(reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (sec)", juce::Justification::centred);
    editor.setName("spectrumCurveEditor");
    addAndMakeVisible(editor);
    emphasisAxis.setName("emphasisAxis");
    addAndMakeVisible(emphasisAxis);
    setUpKnob(inputReverbSlider, "The amount of reverberation in the input signal specified in dB. Start at low "
                                 "level and increase until the reverberation is reduced without affecting the "
                                 "direct signal.");
    setUpLabel(reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", juce::Justification::centred);
    setUpKnob(reverbLevelSlider, "The level of the estimated reverb signal in the output mix");
    setUpLabel(outputReverbLevelLabel, "outputReverbLevelLabel", "Reverb\nlevel (dB)", juce::Justification::centred);
    setUpKnob(smoothingSlider, "Spectral smoothing for artifact reduction (in percent). Lower values increase the "
                               "level of reverb reduction");
    setUpLabel(smoothingLabel, "smoothingLabel", "Spectral\nsmoothing (%)", juce::Justification::centred);
    dryToggle.setButtonText({});
    setUpButton(dryToggle, "Enable or disable the estimated dry signal");
    reverbToggle.setButtonText({});
    setUpButton(reverbToggle, "Enable or disable the estimated reverb signal");
    setUpLabel(inputLegendLabel, "inputLegendLabel", "Input", juce::Justification::centredLeft);
    setUpLabel(outputLegendLabel, "outputLegendLabel", "Output", juce::Justification::centredLeft);
    setUpLabel(reverbLegendLabel, "reverbLegendLabel", "Reverberation", juce::Justification::centredLeft);
    autoButton.setButtonText("A");
    setUpButton(autoButton, "Automatically estimates the source reverb settings based on the input audio signal.");
    learnButton.setButtonText(widgets::tr("Learn"));
    learnButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    setUpButton(learnButton, "Click to start the early reflections estimation");
    powerButton.setButtonText(widgets::tr("Enable"));
    powerButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    setUpButton(powerButton, "Click to enable or disable the early reflections filter");
    header.setName("header");
    addAndMakeVisible(header);
    curveButton.setButtonText(widgets::tr("Enable"));
    curveButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    setUpButton(curveButton, "Click to show or hide the early reflections filter controls");
    otherButton.setButtonText(widgets::tr("Other"));
    otherButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    setUpButton(otherButton, "Enables conventional reverb estimation based on reverb time and reverb level. ");
    voiceButton.setButtonText(widgets::tr("Voice"));
    voiceButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    setUpButton(voiceButton, "Enables AI based reverb estimation for voice, vocals and dialogue.");
    residualButton.setButtonText(widgets::tr("Difference"));
    setUpButton(residualButton,
                "Enables or disables the difference monitoring. Use this to listen to the signal being removed.");
    emphasisButton.setButtonText(widgets::tr("Emphasis"));
    setUpButton(emphasisButton, "Enable or disable the reverb profile emphasis curve");
    setUpLabel(sensitivityLabel, "sensitivityLabel", "Sensitivity (%)", juce::Justification::centred);

    // Setting the size runs resized, which places the children. The editor thus has its width
    // before updateCurveEditor samples one frequency per pixel.
    setSize(panelWidth, panelHeight);
    readGainRange();

    spectrumAxis.setPlacement(Axis::left);
    spectrumAxis.setRange(minimumLevel, maximumLevel);
    spectrumAxis.setTitle(widgets::tr("Spectral level (dB)"));
    emphasisAxis.setPlacement(Axis::right);
    emphasisAxis.setRange(gainMinimum, gainMaximum);
    emphasisAxis.setTitle(widgets::tr("Emphasis filter (dB)"));
    horizontalAxis.setPlacement(Axis::bottom);
    horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    horizontalAxis.setTitle(widgets::tr("Frequency (Hz)"));

    updateFrequencyRange();
    // The gain limits map curve heights to decibels and must match those of the emphasis axis, or
    // handles would not line up with its scale.
    editor.minGain = gainMinimum;
    editor.maxGain = gainMaximum;
    // The spectra are drawn over the level axis's range.
    editor.minMagnitude = minimumLevel;
    editor.maxMagnitude = maximumLevel;
    editor.gridStep = 0.125f;
    editor.updateGrid();
    editor.updateHandles();
    editor.updateCurves();
    // The panel listens to the editor in two roles: plain handles report through the base class's
    // listener, and equalizer bands through the derived one. The qualified call and the casts
    // select which list is meant. The destructor has to undo both.
    editor.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    editor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    editor.setColour(0x2001001, juce::Colours::transparentBlack);

    learnButton.setIcon(widgets::drawableFromSvg(earSvg));
    learnButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    curveButton.setIcon(widgets::drawableFromSvg(eyeSvg));
    curveButton.setStyleFlags(IconButton::iconStyle);
    powerButton.setIcon(widgets::drawableFromSvg(powerSvg));
    powerButton.setStyleFlags(IconButton::iconStyle);
    residualButton.setIcon(widgets::drawableFromSvg(soloSvg));
    residualButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    emphasisButton.setIcon(widgets::drawableFromSvg(emphasisSvg));
    emphasisButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);

    header.attach(this);
    header.addListener(this);
    (void)D::NumParameters;
    // Everything the parameters show up in exists by now, so this one call brings the whole panel
    // to the processor's current state.
    updateParameterControls();
    // The interval is in milliseconds, so 40 asks for about 25 ticks a second.
    displayTimer.startTimer(40);
}

// Stops the timer before anything else, so no tick comes in while the panel is taken apart. The
// listeners are then removed one for one as the constructor added them.
MorrinUI::~MorrinUI()
{
    displayTimer.stopTimer();
    header.removeListener(this);
    editor.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
    editor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
}

// The component name stays untranslated so that it is a stable identifier, while the visible text
// goes through the translation. The text is set without notification, as nothing was edited by the
// user.
void MorrinUI::setUpLabel(juce::Label& label, const char* name, const char* text, juce::Justification justification)
{
    label.setName(name);
    label.setText(widgets::tr(text), juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
    label.setJustificationType(justification);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(label);
}

// Gives a knob its look and registers the listener, but binds it to no parameter. The binding is
// made by attach in updateParameterControls, so a new knob needs a line in both places.
void MorrinUI::setUpKnob(ProcessorParameterSlider& slider, const char* tooltip)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 54, 20);
    slider.setTooltip(widgets::tr(tooltip));
    slider.addListener(this);
    addAndMakeVisible(slider);
}

// Buttons set up here report to buttonClicked, which tells them apart by address. A button added
// without a branch there would store an undo state and do nothing else.
void MorrinUI::setUpButton(juce::Button& button, const char* tooltip)
{
    button.setTooltip(widgets::tr(tooltip));
    button.addListener(this);
    addAndMakeVisible(button);
}

// The low shelf's gain range stands for every gain in the plot: the four bands, the early
// reflections gain handle and the emphasis axis. These parameters therefore have to share one
// range.
void MorrinUI::readGainRange()
{
    morrin->getParameterRange(Dereverberation::LowShelfGainIndex, gainMinimum, gainMaximum);
}

// Sets the plotted range from 20 Hz to half the sample rate, so 48000 Hz gives 24000 Hz. The
// limits are written before the update calls because the grid, handles and curves are placed with
// them. Running it on each parameter refresh also picks up a changed sample rate.
void MorrinUI::updateFrequencyRange()
{
    lowestFrequency = 20.0f;
    highestFrequency = float(getCurrentSampleRate() * 0.5);
    editor.minFrequency = lowestFrequency;
    editor.maxFrequency = highestFrequency;
    editor.sampleRate = getCurrentSampleRate();
    editor.updateGrid();
    editor.updateHandles();
    editor.updateCurves();
    editor.updateNyquistIndicator();
    editor.repaint();
}

// Tells whether there is a learnt result to apply. The lock is needed because the processor can
// replace the magnitudes while the panel looks at them. The answer can be out of date once the
// lock is released, so it only steers the buttons.
bool MorrinUI::hasMagnitudes() const
{
    const Lock lock(morrin->getProcessingLock());
    return morrin->earlyReflectionMagnitudes.getData() != nullptr
           && morrin->earlyReflectionMagnitudes.getNumOfSamples() > 0;
}

void MorrinUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

// Draws the background and the legend's colour marks, which sit 4 pixels left of the legend labels
// placed in resized. Input and output get squares because they are drawn as filled areas, and the
// reverberation a 2 pixel bar because it is drawn as a line. Moving the legend means changing both
// methods.
void MorrinUI::paintPanel(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    paintBackground(g, w, h);
    g.setColour(juce::Colour(0xFFBBAC60));
    g.fillRect(w - 136, h - 137, 12, 12);
    g.setColour(juce::Colour(0x80A0A0A0));
    g.fillRect(w - 136, h - 121, 12, 12);
    g.setColour(reverbLine);
    g.fillRect(w - 136, h - 101, 12, 2);
}

// The left column keeps fixed positions, the bottom row hangs from the height, the legend and its
// buttons from both edges, and the editor takes what is left. The sensitivity knob overlaps the
// reverb time and level knobs on purpose: updateParameterControls shows either one set or the
// other.
void MorrinUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    sourceReverbGroup.setBounds(16, 56, 208, 224);
    sensitivitySlider.setBounds(66, 156, 112, 100);
    earlyReflectionsGroup.setBounds(16, 296, 208, 92);
    dryLevelSlider.setBounds(378, h - 96, 88, 80);
    dryLevelLabel.setBounds(378, h - 128, 88, 32);
    // Each axis reaches 16 pixels past the editor at both ends. The vertical ones run from 48 to h
    // - 152 where the editor runs from 64 to h - 168; the horizontal one runs from 264 to w - 36
    // against 280 to w - 52. Change them together, or the markers drift away from the curves.
    spectrumAxis.setBounds(236, 48, 44, h - 200);
    horizontalAxis.setBounds(264, h - 168, w - 300, 42);
    reverbTimeSlider.setBounds(36, 172, 88, 80);
    reverbTimeLabel.setBounds(36, 136, 88, 32);
    editor.setBounds(280, 64, w - 332, h - 232);
    emphasisAxis.setBounds(w - 52, 48, 44, h - 200);
    inputReverbSlider.setBounds(120, 172, 88, 80);
    reverbLevelLabel.setBounds(120, 140, 88, 32);
    reverbLevelSlider.setBounds(478, h - 96, 88, 80);
    outputReverbLevelLabel.setBounds(478, h - 128, 88, 32);
    smoothingSlider.setBounds(248, h - 96, 88, 80);
    smoothingLabel.setBounds(240, h - 128, 112, 32);
    dryToggle.setBounds(371, h - 38, 23, 24);
    reverbToggle.setBounds(471, h - 38, 23, 24);
    inputLegendLabel.setBounds(w - 120, h - 140, 56, 16);
    outputLegendLabel.setBounds(w - 120, h - 124, 56, 16);
    reverbLegendLabel.setBounds(w - 120, h - 108, 96, 16);
    autoButton.setBounds(29, 231, 22, 22);
    // Learn, curve and power share edges at x = 128 and x = 168, matching their connected edges,
    // so they look like one strip. Voice and Other meet the same way at x = 120.
    learnButton.setBounds(32, 338, 96, 28);
    powerButton.setBounds(168, 338, 40, 28);
    header.setBounds(0, 0, w, 48);
    curveButton.setBounds(128, 338, 40, 28);
    otherButton.setBounds(120, 96, 88, 28);
    voiceButton.setBounds(32, 96, 88, 28);
    residualButton.setBounds(w - 136, h - 44, 120, 28);
    emphasisButton.setBounds(w - 136, h - 80, 120, 28);
    sensitivityLabel.setBounds(32, 136, 176, 16);
}

// Pulls the state of the whole panel from the parameters, so it can be called after any change
// whatever caused it. Toggle states are set without notification; otherwise showing a value would
// count as a click, store an undo state and write the parameter again.
void MorrinUI::updateParameterControls()
{
    using D = Dereverberation;
    reverbTimeSlider.attach(morrin, D::ReverbTimeIndex);
    inputReverbSlider.attach(morrin, D::InputReverbLevelIndex);
    dryLevelSlider.attach(morrin, D::DryLevelIndex);
    reverbLevelSlider.attach(morrin, D::ReverbLevelIndex);
    sensitivitySlider.attach(morrin, D::SensitivityIndex);
    smoothingSlider.attach(morrin, D::SpectralSmoothingIndex);

    emphasisButton.setToggleState(on(*morrin, D::EnableEmphasisIndex), juce::dontSendNotification);
    dryToggle.setToggleState(on(*morrin, D::EnableDryIndex), juce::dontSendNotification);
    reverbToggle.setToggleState(on(*morrin, D::EnableReverbIndex), juce::dontSendNotification);
    residualButton.setToggleState(on(*morrin, D::ResidualModeIndex), juce::dontSendNotification);
    // "A" mirrors its parameter, also when a preset, an undo step or a host set it.
    const bool estimating = on(*morrin, D::EstimateReverbTimeIndex);
    autoButton.setToggleState(estimating, juce::dontSendNotification);
    // While the time is being estimated the knob is only a readout, which refreshDisplay keeps
    // current, so the user must not turn it.
    reverbTimeSlider.setEnabled(!estimating);

    const int e = rounded(*morrin, D::ERModeIndex);
    // Asked once and reused, so that all the button states below agree even if the magnitudes
    // change in between. Without magnitudes, power and curve are shown off and disabled, as there
    // is nothing to apply. The curve button also needs the filter to be enabled, so it is disabled
    // during learning.
    const bool m = hasMagnitudes();
    learnButton.setToggleState(e == D::EREstimate, juce::dontSendNotification);
    powerButton.setToggleState(e == D::EREnabled && m, juce::dontSendNotification);
    curveButton.setToggleState(on(*morrin, D::EnableERCurveIndex) && m, juce::dontSendNotification);
    powerButton.setEnabled(m);
    curveButton.setEnabled(e == D::EREnabled && m);

    const bool voice = rounded(*morrin, D::ProcessingModeIndex) == D::Voice;
    voiceButton.setToggleState(voice, juce::dontSendNotification);
    otherButton.setToggleState(!voice, juce::dontSendNotification);
    sensitivitySlider.setVisible(voice);
    sensitivityLabel.setVisible(voice);
    // The casts give the list a single element type, since a braced list of different component
    // pointers would not compile. These controls belong to the conventional estimation and are the
    // counterpart of the sensitivity controls above.
    for (juce::Component* c : {static_cast<juce::Component*>(&reverbTimeSlider),
                               static_cast<juce::Component*>(&reverbTimeLabel),
                               static_cast<juce::Component*>(&inputReverbSlider),
                               static_cast<juce::Component*>(&reverbLevelLabel),
                               static_cast<juce::Component*>(&autoButton)})
        c->setVisible(!voice);

    // The frequency limits come first because updateCurveEditor divides by them when it places
    // handles.
    updateFrequencyRange();
    updateAxisSettings();
    updateCurveEditor();
}

// Switches the plot between its two views. The ER mode is read afresh, so calling this again with
// nothing changed gives the same result. Each branch sets range, title, mapping and grid in full,
// because the other branch may have left its own behind.
void MorrinUI::updateAxisSettings()
{
    const double rate = getCurrentSampleRate();
    impulseView = rounded(*morrin, Dereverberation::ERModeIndex) == Dereverberation::EREstimate;
    if (impulseView)
    {
        spectrumAxis.setRange(-impulseResponseSpan, 0.0);
        spectrumAxis.setTitle(widgets::tr("Amplitude (dB)"));
        emphasisAxis.setVisible(false);
        // The time axis starts at 0, which has no logarithm, so the logarithmic mapping has to be
        // removed before the range is set.
        horizontalAxis.setValueMapping(nullptr);
        int length = 0;
        {
            // Only the frame size is copied under the lock; the axis work below does not hold up
            // the processing.
            const Lock lock(morrin->getProcessingLock());
            length = morrin->longFrameSize;
        }
        // Half the long frame in milliseconds: a frame of 8192 at 48000 Hz gives 4096 * 1000 /
        // 48000, about 85.3 ms. Without a valid rate the range is empty, which avoids dividing by
        // zero.
        horizontalAxis.setRange(0.0, rate > 0.0 ? double(length / 2) * 1000.0 / rate : 0.0);
        horizontalAxis.setTitle(widgets::tr("Time (ms)"));
        editor.frequencyGrid = false;
        // The grid lines are taken from the axes' markers, so both ranges must be set before this
        // point.
        editor.yGrid = spectrumAxis.getCurrentMarkerPositions();
        editor.xGrid = horizontalAxis.getCurrentMarkerPositions();
    }
    else
    {
        spectrumAxis.setRange(minimumLevel, maximumLevel);
        spectrumAxis.setTitle(widgets::tr("Spectral level (dB)"));
        emphasisAxis.setVisible(true);
        horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
        horizontalAxis.setRange(20.0, rate * 0.5);
        horizontalAxis.setTitle(widgets::tr("Frequency (Hz)"));
        editor.frequencyGrid = true;
        editor.updateGrid();
    }
    spectrumAxis.repaint();
    horizontalAxis.repaint();
    editor.repaint();
}

// Rebuilds what can be dragged in the plot: the early reflections handles with their response
// curve, and the emphasis bands. Both are removed while learning, because the horizontal axis then
// shows time and a frequency position would mean nothing. Curve 3 is owned here; curves 0 to 2
// belong to refreshDisplay.
void MorrinUI::updateCurveEditor()
{
    using D = Dereverberation;
    const int e = rounded(*morrin, D::ERModeIndex);
    const float span = gainMaximum - gainMinimum;
    if (on(*morrin, D::EnableERCurveIndex) && e != D::EREstimate)
    {
        // The value counts powers of ten, as the logarithm is to base 10. From 20 to 24000 Hz it
        // is log10(1200), about 3.08, so a cut at 200 Hz is placed at 1 / 3.08, about 0.32 of the
        // width.
        const double octaves = std::log10(highestFrequency / lowestFrequency);
        // Handle positions are fractions of the plot, with y = 1 at the upper gain limit. Setting
        // a handle under an existing id updates it, so repeated calls do not pile up handles.
        auto place = [&](int id, float x, float y, int rotation, int guides) {
            CurveEditor::Handle h;
            h.x = x;
            h.y = y;
            h.size = 32.0f;
            h.shape = CurveEditor::Handle::triangle;
            h.rotation = rotation;
            h.colour = handleColour;
            h.guides = guides;
            editor.handles.set(id, h);
        };
        // The gain handle is held at the right edge and moves only up and down; the two cut
        // handles below are held at the top and move only sideways. handlePositionChanged enforces
        // the same limits during a drag.
        place(gainHandleId, 1.0f, (morrin->getParameterValue(D::ERFilterGainIndex) - gainMinimum) / span, 1,
              CurveEditor::Handle::horizontalGuide);
        for (const auto& [id, index] : {std::pair<int, int>{lowCutHandleId, D::ERLowCutIndex},
                                        std::pair<int, int>{highCutHandleId, D::ERHighCutIndex}})
            place(id, float(std::log10(morrin->getParameterValue(index) / lowestFrequency) / octaves), 1.0f, 2,
                  CurveEditor::Handle::verticalGuide);
        // One frequency per pixel column, and at least one, so that the vector is never empty
        // before the editor has a width.
        const int n = std::max(editor.getWidth(), 1);
        std::vector<float> frequencies(static_cast<size_t>(n));
        // The product with octaves comes first, which keeps the division in floating point.
        // Written as i / n it would be an integer division and give 0 for every column.
        for (int i = 0; i < n; ++i)
            frequencies[size_t(i)] = float(lowestFrequency * std::pow(10.0, octaves * i / n));
        const Signal32 response = morrin->getEarlyReflectionsFilter(frequencies);
        // The response is read only if it has exactly one value per column, since the loop indexes
        // it up to n. Otherwise an older curve is removed, as it would no longer fit the handles.
        if (response.getData() != nullptr && response.getNumOfSamples() == n)
        {
            Signal32 curve(1, n);
            // The floor of 1e-9 stands for -180 dB and keeps the logarithm finite where the filter
            // passes nothing. The result is scaled to the same 0 to 1 height as the gain handle.
            for (int i = 0; i < n; ++i)
                curve.getWritePointer(0)[i] =
                    (20.0f * std::log10(std::max(response.getReadPointer(0)[i], 1e-9f)) - gainMinimum) / span;
            editor.setCurve(3, Curve(curve, juce::Colours::transparentBlack, handleColour.withAlpha(juce::uint8(0x33)),
                                     1.5f));
        }
        else
            editor.removeCurve(3);
    }
    else
    {
        for (const int id : {gainHandleId, lowCutHandleId, highCutHandleId})
            editor.removeHandle(id);
        editor.removeCurve(3);
    }

    if (on(*morrin, D::EnableEmphasisIndex) && e != D::EREstimate)
    {
        // Holds parameter indices, not values; -1 means that the band has no such parameter.
        // Shelves then get a bandwidth of 1, and the peak bands the constant peakBandSlope with
        // fixedSlope set.
        struct Band
        {
            int type, frequency, gain, bandwidth, slope;
            juce::uint32 colour;
        };
        // The order is the band number used everywhere else: low shelf, low mid, high mid, high
        // shelf. bandGestureChange, bandDefinitionChanged and resetBand rely on it.
        const Band bands[4] = {{0, D::LowShelfFrequencyIndex, D::LowShelfGainIndex, -1, D::LowShelfSlopeIndex, 0xFFFF0000},
                               {1, D::LowMidFrequencyIndex, D::LowMidGainIndex, D::LowMidBandwidthIndex, -1, 0xFF008000},
                               {1, D::HighMidFrequencyIndex, D::HighMidGainIndex, D::HighMidBandwidthIndex, -1, 0xFF0000FF},
                               {2, D::HighShelfFrequencyIndex, D::HighShelfGainIndex, -1, D::HighShelfSlopeIndex,
                                0xFFEE82EE}};
        for (int b = 0; b < 4; ++b)
        {
            EqualizerCurveEditor::BandDefinition d;
            d.type = bands[b].type;
            d.frequency = morrin->getParameterValue(bands[b].frequency);
            d.gain = morrin->getParameterValue(bands[b].gain);
            d.bandwidth = bands[b].bandwidth >= 0 ? morrin->getParameterValue(bands[b].bandwidth) : 1.0f;
            d.slope = bands[b].slope >= 0 ? morrin->getParameterValue(bands[b].slope) : peakBandSlope;
            d.fixedSlope = bands[b].type == 1;
            d.colour = juce::Colour(bands[b].colour);
            editor.setBand(b, d);
        }
    }
    else
    {
        for (int b = 0; b < 4; ++b)
            editor.removeBand(b);
        for (int id = 0x1000; id <= 0x1004; ++id)
            editor.removeCurve(id);
        editor.updateHandles();
        editor.updateCurves();
        // With no active band, handleDragStarted passes -1 to bandGestureChange, which ignores it,
        // so no gesture opens for a band that is gone.
        editor.setActiveBand(-1);
    }
    editor.repaint();
}

// Reduces an impulse response to one height per pixel column, keeping the largest absolute sample
// over all channels. Taking the peak keeps a single short reflection visible where an average
// would flatten it. An empty response or a width of 0 or less gives an empty vector, which the
// caller treats as nothing new to draw.
std::vector<float> MorrinUI::impulseEnvelope(const Signal32& response, int width)
{
    const long long L = response.getNumOfSamples();
    if (width <= 0 || L <= 0 || response.getData() == nullptr)
        return {};
    // With 4096 samples on 512 columns the step is 8, so column 1 covers samples 8 to 15. With
    // fewer samples than columns the step stays 1 and neighbouring columns repeat a sample.
    const long long step = L / width >= 2 ? L / width : 1;
    std::vector<float> values(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
    {
        // The product is formed in 64 bits, as column times length can exceed 32 bits for a long
        // response.
        const long long start = (static_cast<long long>(i) * L) / width;
        float peak = 0.0f;
        for (int c = 0; c < response.getNumOfChannels(); ++c)
            for (long long k = start; k < std::min(start + step, L); ++k)
                peak = std::max(peak, std::fabs(response.getReadPointer(c)[k]));
        // Maps decibels to height: a peak of 1 is 0 dB and gives 1, and a peak at minus
        // impulseResponseSpan gives 0. This matches the range updateAxisSettings gives the axis.
        values[size_t(i)] = (20.0f * std::log10(peak) + impulseResponseSpan) / impulseResponseSpan;
    }
    return values;
}

// Redraws the curves that follow the signal and changes no parameter. It takes the learning branch
// or the spectrum branch by the current ER mode, and both use curve 2, so each view overwrites the
// other's line.
void MorrinUI::refreshDisplay()
{
    using D = Dereverberation;
    if (autoButton.getToggleState())
    {
        float low = 0.0f, high = 0.0f;
        morrin->getParameterRange(D::ReverbTimeIndex, low, high);
        // The range is set before the value because a slider limits its value to its range. No
        // notification is sent, or the estimate would come back as if the user had turned the
        // knob.
        reverbTimeSlider.setRange(low, high, reverbTimeSlider.getInterval());
        reverbTimeSlider.setValue(morrin->getParameterValue(D::ReverbTimeIndex), juce::dontSendNotification);
    }
    const double rate = getCurrentSampleRate();
    if (rounded(*morrin, D::ERModeIndex) == D::EREstimate)
    {
        Signal32 estimate;
        {
            const Lock lock(morrin->getProcessingLock());
            estimate = morrin->getImpulseResponseEstimate(false);
        }
        const auto values = impulseEnvelope(estimate, editor.getWidth());
        // An empty estimate leaves curve 2 as it is, so the plot does not flicker before the first
        // result.
        if (!values.empty())
        {
            Signal32 curve(1, int(values.size()));
            std::copy(values.begin(), values.end(), curve.getWritePointer(0));
            editor.setCurveAndRepaint(2, Curve(curve, reverbLine, juce::Colours::transparentBlack, 1.5f));
        }
        // The input and output spectra have no place on a time axis, so they go when learning
        // starts and are set again by the branch below once it ends.
        editor.removeCurve(0);
        editor.removeCurve(1);
        return;
    }
    // Handles are copied under the lock; the curves are made after it.
    Signal32 input, output, reverb, emphasis;
    {
        const Lock lock(morrin->getProcessingLock());
        input = morrin->lastInputMagnitudes;
        output = morrin->lastOutputMagnitudes;
        reverb = morrin->reverbMagnitudes;
        emphasis = morrin->emphasisGains;
    }
    const types::Range<float> levels(editor.minMagnitude, editor.maxMagnitude);
    editor.setMagnitudesCurve(0, input, levels, rate, juce::Colours::transparentBlack, inputFill, 1.5f);
    editor.setMagnitudesCurve(1, output, levels, rate, juce::Colours::transparentBlack, outputFill, 1.5f);
    // The emphasis is applied only if both signals have the same shape, because the loop indexes
    // them together. If they differ, the plain reverb magnitudes are drawn.
    if (reverb.getData() != nullptr && emphasis.getData() != nullptr
        && reverb.getNumOfChannels() == emphasis.getNumOfChannels()
        && reverb.getNumOfSamples() == emphasis.getNumOfSamples())
    {
        // The product goes into a new signal. The copies above are handles, so multiplying in
        // place could change the magnitudes the processor is using.
        Signal32 product(reverb.getNumOfChannels(), reverb.getNumOfSamples());
        for (int c = 0; c < reverb.getNumOfChannels(); ++c)
            for (int k = 0; k < reverb.getNumOfSamples(); ++k)
                product.getWritePointer(c)[k] = reverb.getReadPointer(c)[k] * emphasis.getReadPointer(c)[k];
        reverb = product;
    }
    editor.setMagnitudesCurve(2, reverb, levels, rate, reverbLine, juce::Colours::transparentBlack, 1.5f);
}

// Takes any parameter index, not just gains. It suits clicks, where the change is complete at
// once; drags open and close their gestures themselves.
void MorrinUI::setGain(int index, float value)
{
    morrin->setParameterValueAndNotifyAsGesture(index, value);
}

// The undo state is stored before any branch, so it holds the values from before the click. The
// branches read the toggle state in two ways: for the dry and reverb toggles it is already the new
// value, for the other switching buttons it is still the old one. A lit Difference button
// therefore writes 0, while a lit dry toggle writes 1.
void MorrinUI::buttonClicked(juce::Button* button)
{
    using D = Dereverberation;
    morrin->storeUndoState();
    if (button == &dryToggle)
        setGain(D::EnableDryIndex, dryToggle.getToggleState() ? 1.0f : 0.0f);
    else if (button == &reverbToggle)
        setGain(D::EnableReverbIndex, reverbToggle.getToggleState() ? 1.0f : 0.0f);
    else if (button == &autoButton)
    {
        const bool estimating = !autoButton.getToggleState();
        autoButton.setToggleState(estimating, juce::dontSendNotification);
        setGain(D::EstimateReverbTimeIndex, estimating ? 1.0f : 0.0f);
        reverbTimeSlider.setEnabled(!estimating);
    }
    else if (button == &learnButton)
    {
        // A lit Learn button means that learning is running, so the click ends it and applies the
        // result. Otherwise the old magnitudes are dropped first and learning starts without them;
        // the refresh below then finds none and disables the power button.
        if (learnButton.getToggleState())
            setGain(D::ERModeIndex, float(D::EREnabled));
        else
        {
            {
                const Lock lock(morrin->getProcessingLock());
                morrin->earlyReflectionMagnitudes = Signal32();
            }
            setGain(D::ERModeIndex, float(D::EREstimate));
        }
        updateParameterControls();
        updateAxisSettings();
    }
    else if (button == &powerButton)
    {
        if (powerButton.getToggleState())
        {
            setGain(D::ERModeIndex, float(D::ERDisabled));
            // Switching the filter off also hides its curve controls, which would otherwise shape
            // something inactive. Switching it on again does not bring them back; that takes a
            // click on the curve button.
            curveButton.setToggleState(false, juce::dontSendNotification);
            setGain(D::EnableERCurveIndex, 0.0f);
        }
        else
            setGain(D::ERModeIndex, float(D::EREnabled));
        updateAxisSettings();
    }
    else if (button == &curveButton)
    {
        setGain(D::EnableERCurveIndex, curveButton.getToggleState() ? 0.0f : 1.0f);
        updateParameterControls();
        updateCurveEditor();
    }
    else if (button == &otherButton)
        setGain(D::ProcessingModeIndex, float(D::Other));
    else if (button == &voiceButton)
        setGain(D::ProcessingModeIndex, float(D::Voice));
    else if (button == &residualButton)
        setGain(D::ResidualModeIndex, residualButton.getToggleState() ? 0.0f : 1.0f);
    else if (button == &emphasisButton)
    {
        setGain(D::EnableEmphasisIndex, emphasisButton.getToggleState() ? 0.0f : 1.0f);
        updateCurveEditor();
    }
}

// Handles only the three early reflections handles; other ids are left alone. The undo state is
// stored before the gestures open, so one undo step takes back the whole drag.
void MorrinUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    using D = Dereverberation;
    if (id != gainHandleId && id != lowCutHandleId && id != highCutHandleId)
        return;
    morrin->storeUndoState();
    bandGestureChange(true, &editor, editor.getActiveBand());
    morrin->beginParameterGesture(id == gainHandleId ? D::ERFilterGainIndex
                                  : id == lowCutHandleId ? D::ERLowCutIndex
                                                         : D::ERHighCutIndex);
}

// Turns a handle position back into a parameter, the inverse of the placement in
// updateCurveEditor. The handle is changed through the reference, which holds it to its edge
// whatever the mouse does. The readout asks the processor for the value instead of showing the
// computed one, so it shows what was really stored.
void MorrinUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    using D = Dereverberation;
    if (id == gainHandleId)
    {
        handle.x = 1.0f;
        // Height is linear in decibels: if the range were -12 to 12 dB, a height of 0.75 would
        // give -12 + 24 * 0.75 = 6 dB.
        morrin->setParameterValue(D::ERFilterGainIndex, gainMinimum + (gainMaximum - gainMinimum) * handle.y, nullptr,
                                  true);
        editor.cursorInfo = juce::String(morrin->getParameterValue(D::ERFilterGainIndex), 1) + " dB";
    }
    else if (id == lowCutHandleId || id == highCutHandleId)
    {
        handle.y = 1.0f;
        const int index = id == lowCutHandleId ? D::ERLowCutIndex : D::ERHighCutIndex;
        // The position is logarithmic in frequency: between 20 and 24000 Hz the middle, 0.5, gives
        // 20 * sqrt(1200), about 693 Hz, and not the arithmetic mean.
        const double f = editor.minFrequency * std::pow(double(editor.maxFrequency) / editor.minFrequency, handle.x);
        morrin->setParameterValue(index, float(f), nullptr, true);
        editor.cursorInfo = juce::String(morrin->getParameterValue(index), 1) + " Hz";
    }
}

// Closes what handleDragStarted opened, in the reverse order. The ids and their parameters must
// match there and here, or a gesture would stay open.
void MorrinUI::handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&)
{
    using D = Dereverberation;
    if (id != gainHandleId && id != lowCutHandleId && id != highCutHandleId)
        return;
    morrin->endParameterGesture(id == gainHandleId ? D::ERFilterGainIndex
                                : id == lowCutHandleId ? D::ERLowCutIndex
                                                       : D::ERHighCutIndex);
    bandGestureChange(false, &editor, editor.getActiveBand());
}

// Opens or closes the gestures of the three parameters of one band. A band number outside 0 to 3,
// such as -1 for none, does nothing.
void MorrinUI::bandGestureChange(bool start, EqualizerCurveEditor*, int band)
{
    if (band < 0 || band > 3)
        return;
    for (int k = 0; k < 3; ++k)
    {
        // The twelve band parameters must lie in one run, three per band in band order: band 2
        // covers offsets 6 to 8 from the low shelf frequency. Inserting a parameter among them
        // would break this and resetBand.
        const int index = Dereverberation::LowShelfFrequencyIndex + 3 * band + k;
        if (start)
        {
            // A gesture may already be open for this parameter, and it must not be begun a second
            // time.
            if (!morrin->isParameterGestureActive(index))
                morrin->beginParameterGesture(index);
        }
        else
            morrin->endParameterGesture(index);
    }
}

// Limits an edited band and writes it to the parameters. The definition is changed through the
// reference, so the caller gets the limited values back. One band's range serves for all:
// frequency and slope limits come from the low shelf, bandwidth limits from the low mid band.
void MorrinUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    using D = Dereverberation;
    float low = 0.0f, high = 0.0f;
    morrin->getParameterRange(D::LowShelfFrequencyIndex, low, high);
    d.frequency = juce::jlimit(low, high, d.frequency);
    readGainRange();
    d.gain = juce::jlimit(gainMinimum, gainMaximum, d.gain);
    morrin->getParameterRange(D::LowShelfSlopeIndex, low, high);
    d.slope = juce::jlimit(low, high, d.slope);
    morrin->getParameterRange(D::LowMidBandwidthIndex, low, high);
    d.bandwidth = juce::jlimit(low, high, d.bandwidth);
    auto write = [this](int index, float value) { morrin->setParameterValue(index, value, nullptr, true); };
    switch (band)
    {
        case 0:
            write(D::LowShelfFrequencyIndex, d.frequency);
            write(D::LowShelfGainIndex, d.gain);
            write(D::LowShelfSlopeIndex, d.slope);
            break;
        case 1:
        case 2:
            // Peak bands have no slope parameter, so the fixed slope is put back in case the edit
            // or the limiting above changed it. For shelves it is the bandwidth that is not
            // written.
            d.slope = peakBandSlope;
            write(band == 1 ? D::LowMidFrequencyIndex : D::HighMidFrequencyIndex, d.frequency);
            write(band == 1 ? D::LowMidGainIndex : D::HighMidGainIndex, d.gain);
            write(band == 1 ? D::LowMidBandwidthIndex : D::HighMidBandwidthIndex, d.bandwidth);
            break;
        case 3:
            write(D::HighShelfFrequencyIndex, d.frequency);
            write(D::HighShelfGainIndex, d.gain);
            write(D::HighShelfSlopeIndex, d.slope);
            break;
        default: break;
    }
}

// Band -1 resets all twelve parameters, and 0 to 3 resets that band's three: band 1 takes offsets
// 3 to 5. Any other number resets nothing.
void MorrinUI::resetBand(EqualizerCurveEditor*, int band)
{
    const int first = Dereverberation::LowShelfFrequencyIndex;
    if (band == -1)
        for (int i = first; i < first + 12; ++i)
            morrin->resetParameterValue(i);
    else if (band >= 0 && band <= 3)
        for (int i = first + 3 * band; i < first + 3 * band + 3; ++i)
            morrin->resetParameterValue(i);
    // The bands are read back from the parameters, so the plot shows the values after the reset.
    updateCurveEditor();
}
} // namespace velk::audio
