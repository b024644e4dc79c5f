/*
 * Runs the hum removal panel: knobs and switches are bound to the processor's parameters, and a
 * log-frequency spectrum carries a marker for the fundamental and one per harmonic. Every 40 ms a
 * timer fetches the display spectrum and the harmonic status and refreshes curve and markers, so
 * parameter changes made elsewhere move the markers too. In the other direction, button clicks and
 * marker drags first store an undo state and then write parameters. Curve, vertical grid lines and
 * markers share one horizontal scale, defined by positionOf and its inverse frequencyOf.
 */
#include "effects/restoration/MolvarProcessor.h"

#include "core/PropertyContainer.h"
#include "effects/restoration/RepairPanelParts.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID MolvarProcessor::m_uuid = processor_ids::MolvarProcessor;

// ---------------------------------------------------------------------------

using namespace repairpanel;

MolvarUI::MolvarUI(MolvarProcessor* processor)
    : ProcessorUI(processor),
      molvar(processor),
      soloButton("Solo Hum",
                 widgets::tr("Listen to the signal that was removed during the zuveroz process (residual signal).")),
      oddButton("Odd Harmonics",
                widgets::tr("Enable this if you want to process only odd harmonics and leave even harmonics "
                            "unprocessed. Hum signals that are symmetrical around zero will contain only odd "
                            "harmonics.")),
      notchButton("Notch-filter Mode",
                  widgets::tr("Click to enable notch filter mode based on conventional linear filters. These affect "
                              "the wanted signal, but can be useful for severely damaged recordings.")),
      scanButton("scanButton", widgets::tr("Click to automatically fine tune the fundamental hum frequency")),
      midSideButton("MS Mode", widgets::tr("Enables mid and side channel processing mode")),
      markerGesture(processor)
{
    const auto centred = juce::Justification::centred;
    spectrumAxis.setName("spectrumAxis");
    spectrumAxis.setTitle(widgets::tr("Spectral level (dB)"));
    addAndMakeVisible(spectrumAxis);
    horizontalAxis.setName("horizontalAxis");
    horizontalAxis.setTitle(widgets::tr("Frequency (Hz)"));
    addAndMakeVisible(horizontalAxis);
    setUpSlider(*this, frequencyKnob, KnobStyle::rotary, 70, 20, "The fundamental frequency of the hum", this);
    // A skew below 1 gives the low values more of the knob's travel.
    frequencyKnob.setSkewFactor(0.8);
    setUpLabel(*this, frequencyLabel, "frequencyLabel", "Frequency\n(Hz)", centred);
    spectrumEditor.setName("spectrumCurveEditor");
    addAndMakeVisible(spectrumEditor);
    setUpSlider(*this, sensitivityKnob, KnobStyle::rotary, 70, 20,
                "The sensitivity of the hum signal detection in percent.", this);
    sensitivityKnob.setSkewFactor(0.5);
    setUpLabel(*this, detectionLabel, "detectionLabel", "Sensitiviy\n(%)", centred);
    setUpSlider(*this, harmonicsKnob, KnobStyle::rotary, 70, 20, "The number of harmonics to remove", this);
    harmonicsKnob.setSkewFactor(0.8);
    setUpLabel(*this, reductionLabel, "reductionLabel", "Harmonics", centred);
    setUpSlider(*this, adaptivityKnob, KnobStyle::rotary, 70, 20,
                "The maximum change rate of the fundamental frequency", this);
    setUpLabel(*this, adaptivityLabel, "adaptivityLabel", "Adaptivity\n(Hz/s)", centred);
    header.setName("header");
    addAndMakeVisible(header);
    setUpIconButton(*this, soloButton, "Solo hum", soloIcon, true, this);
    setUpIconButton(*this, oddButton, "Odd harmonics", oddHarmonicsIcon, true, this);
    setUpIconButton(*this, notchButton, "Notch filter", notchIcon, true, this);
    notchButton.setMarginProportion(0.3f);
    setUpIconButton(*this, scanButton, "S", scopeIcon, false, this);
    setUpIconButton(*this, midSideButton, "M/S mode", midSideIcon, true, this);

    setSize(panelWidth, panelHeight);
    updateParameterControls();

    spectrumAxis.setPlacement(Axis::left);
    spectrumAxis.setMarkerMode(Axis::automatic);
    spectrumAxis.setRange(-100.0, 0.0);
    horizontalAxis.setPlacement(Axis::bottom);
    // The logarithmic mapping and the limits must agree with positionOf; otherwise the axis labels
    // no longer line up with the curve, the grid and the markers.
    horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    horizontalAxis.setRange(minFrequency, maxFrequency);
    horizontalAxis.setMarkerMode(Axis::automatic);

    // setSize has already built a grid through resized(), but before the axes had their range and
    // marker mode, so it is built again here.
    updateGrid(getCurrentSampleRate());
    spectrumEditor.addListener(this);
    header.attach(this);
    timer.startTimer(40);
}

MolvarUI::~MolvarUI()
{
    // Ticks and editor callbacks are cut off first, because both reach into widgets that are
    // destroyed right after this body.
    timer.stopTimer();
    spectrumEditor.removeListener(this);
}

double MolvarUI::positionOf(double frequency) const
{
    // 40 Hz gives 0, 200 Hz about 0.41 and 2000 Hz 1. Frequencies outside the limits give values
    // below 0 or above 1, which are not clamped here. The frequency must be above 0 for the
    // logarithm.
    return std::log10(frequency / minFrequency) / std::log10(double(maxFrequency) / minFrequency);
}

double MolvarUI::frequencyOf(double position) const
{
    // Halfway across, 0.5 gives 40 times the square root of 50, about 283 Hz, not the arithmetic
    // middle of 1020 Hz.
    return minFrequency * std::pow(10.0, position * std::log10(double(maxFrequency) / minFrequency));
}

void MolvarUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void MolvarUI::paintPanel(juce::Graphics& g)
{
    // Reached through the layer's callback; paint() itself only hands the graphics context to the
    // layer.
    paintBackground(g, getWidth(), getHeight());
}

void MolvarUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // Both axes reach 16 pixels past the editor at each end. The controls hang from the bottom
    // edge, so extra height goes to the spectrum alone. Changing the editor's bounds means
    // changing both axes with it.
    spectrumAxis.setBounds(8, 48, 48, h - 240);
    spectrumEditor.setBounds(56, 64, w - 80, h - 272);
    horizontalAxis.setBounds(40, h - 208, w - 48, 40);
    frequencyLabel.setBounds(40, h - 168, 96, 28);
    frequencyKnob.setBounds(40, h - 136, 96, 116);
    detectionLabel.setBounds(144, h - 168, 88, 28);
    sensitivityKnob.setBounds(144, h - 136, 88, 80);
    adaptivityLabel.setBounds(248, h - 168, 88, 28);
    adaptivityKnob.setBounds(248, h - 136, 88, 80);
    reductionLabel.setBounds(352, h - 168, 88, 28);
    harmonicsKnob.setBounds(352, h - 136, 88, 80);
    scanButton.setBounds(24, h - 44, 28, 28);
    oddButton.setBounds(156, h - 44, 144, 28);
    notchButton.setBounds(300, h - 44, 128, 28);
    midSideButton.setBounds(w - 152, h - 84, 128, 28);
    soloButton.setBounds(w - 152, h - 44, 128, 28);
    // Comes after the new bounds are set, since the horizontal grid lines are read back from the
    // spectrum axis.
    updateGrid(getCurrentSampleRate());
}

void MolvarUI::updateParameterControls()
{
    frequencyKnob.attach(molvar, Dehummer::FrequencyIndex);
    sensitivityKnob.attach(molvar, Dehummer::SensitivityIndex);
    adaptivityKnob.attach(molvar, Dehummer::AdaptivityIndex);
    harmonicsKnob.attach(molvar, Dehummer::HarmonicsIndex);
    showSwitch(oddButton, *molvar, Dehummer::OddHarmonicsIndex);
    showSwitch(notchButton, *molvar, Dehummer::NotchFilterIndex);
    showSwitch(soloButton, *molvar, Dehummer::SoloHumIndex);
    showSwitch(midSideButton, *molvar, Dehummer::MidSideIndex);
    // Switches are floats, on from 0.5 upwards. The sensitivity knob is greyed out while the notch
    // filter is on; buttonClicked keeps the same rule.
    sensitivityKnob.setEnabled(molvar->getParameterValue(Dehummer::NotchFilterIndex) < 0.5f);
    midSideButton.setEnabled(hasStereoInput(*molvar));
    updateHandles();
}

void MolvarUI::updateHandles()
{
    // Everything is rebuilt from scratch, so a lower number of harmonics leaves no stale markers
    // behind.
    spectrumEditor.handles.clear();
    CurveEditor::Handle fundamental;
    // The parameter is the source of the position, not the knob, so the marker is right even when
    // the value was set elsewhere.
    fundamental.x = float(positionOf(molvar->getParameterValue(Dehummer::FrequencyIndex)));
    fundamental.y = 1.0f;
    fundamental.size = 32.0f;
    fundamental.shape = CurveEditor::Handle::triangle;
    fundamental.rotation = 0;
    fundamental.colour = juce::Colour(0xFFEEAC18u);
    fundamental.guides = CurveEditor::Handle::verticalGuide;
    spectrumEditor.handles.set(fundamentalHandleId, fundamental);
    const auto status = molvar->getHarmonicDetectionStatus();
    for (size_t i = 0; i < status.size(); ++i)
    {
        CurveEditor::Handle marker;
        marker.x = float(positionOf(status[i].frequency));
        marker.y = 1.0f;
        marker.size = 20.0f;
        marker.shape = CurveEditor::Handle::none;
        marker.rotation = 0;
        marker.colour = juce::Colour(status[i].detected ? 0xFF008000u : 0xFFFF0000u);
        marker.guides = CurveEditor::Handle::verticalGuide;
        // Harmonics take the ids from 1 upwards, because 0 is the fundamental: entry 0 of the
        // status gets id 1. The drag handlers tell the two kinds apart by this.
        spectrumEditor.handles.set(int(i) + 1, marker);
    }
    spectrumEditor.repaint();
}

void MolvarUI::updateGrid(double sampleRate)
{
    std::vector<float> vertical;
    double step = 10.0;
    // The lines run 30, 40 … 100, then 200 … 1000, then 2000 and so on, stopping below half the
    // sample rate: 20000 is the last at 48 kHz. The step grows tenfold once the frequency reaches
    // ten steps. The line at 30 Hz falls at about -0.07, and those beyond 2000 Hz above 1.
    for (double f = 30.0; sampleRate / 2.0 > f; f += step)
    {
        vertical.push_back(float(positionOf(f)));
        if (10.0 * step <= f)
            step *= 10.0;
    }
    // The horizontal lines are the axis's own marker positions, so they depend on its current
    // range and size.
    spectrumEditor.yGrid = spectrumAxis.getCurrentMarkerPositions();
    spectrumEditor.xGrid = vertical;
    spectrumEditor.repaint();
}

// A marker drag is one undo step and one gesture on "Frequency": the panel
// writes the parameter itself instead of moving the knob, whose own change
// would open a second gesture and a second undo step that no drag end closes.
void MolvarUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Stored before the first move, so that undo returns to the frequency from before the drag.
    molvar->storeUndoState();
    if (id == fundamentalHandleId)
        markerGesture.open(Dehummer::FrequencyIndex);
}

void MolvarUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    markerGesture.endAll();
}

void MolvarUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id != fundamentalHandleId)
        return;
    // The marker moves sideways only; vertical dragging is cancelled.
    handle.y = 1.0f;
    float lo = 0.0f, hi = 0.0f;
    molvar->getParameterRange(Dehummer::FrequencyIndex, lo, hi);
    double f = frequencyOf(handle.x);
    // The drag position maps to the panel's 40 to 2000 Hz scale, while the parameter has limits of
    // its own, so the result is held within those.
    f = f < lo ? lo : std::min(f, double(hi));
    // The knob follows silently; a notification would make it write the parameter as well.
    frequencyKnob.setValue(f, juce::dontSendNotification);
    molvar->setParameterValue(Dehummer::FrequencyIndex, float(f), nullptr, true);
    updateHandles();
    handle.x = float(positionOf(f));
}

void MolvarUI::timerCallback()
{
    const double sr = getCurrentSampleRate();
    const Signal32 spectrum = molvar->getDisplaySpectrum();
    const int bins = spectrum.getNumOfSamples();
    const int width = spectrumEditor.getWidth();
    // Without a spectrum, or before the editor has a width, the last curve stays; the markers
    // below are refreshed regardless. The width check also guards the division in the ratio.
    if (spectrum.getData() != nullptr && bins > 0 && spectrum.getNumOfChannels() > 0 && width > 0)
    {
        const int channels = spectrum.getNumOfChannels();
        // The factor between neighbouring pixel columns: multiplying by it once per column goes
        // from 40 up to just below 2000 Hz in even logarithmic steps.
        const double ratio = std::pow(double(maxFrequency) / minFrequency, 1.0 / width);
        Curve curve;
        curve.fillColour = juce::Colour(0x40FFFFFFu);
        curve.lineColour = juce::Colours::transparentBlack;
        curve.thickness = 1.5f;
        int previous = -1;
        double f = minFrequency;
        for (int step = 0; step < width; ++step, f *= ratio)
        {
            // With 2048 bins at 48 kHz, 1000 Hz gives 85.3 and so bin 85. The clamp is needed
            // because at a low sample rate 2000 Hz can lie past the last bin.
            const int b = std::clamp(int(std::lround(f / (sr / 2.0 + 1.0) * bins)), 0, bins - 1);
            // The frequency only rises, so columns sharing a bin are adjacent and one point per
            // bin is enough. At 600 columns the first ones are merely 0.26 Hz apart.
            if (b == previous)
                continue;
            previous = b;
            double v = 0.0;
            for (int c = 0; c < channels; ++c)
                v += spectrum.getReadPointer(c)[b];
            v /= channels;
            // A mean of 0 has no logarithm and takes the -100 dB floor, drawn at height 0. A mean
            // of 0.1 is -20 dB and is drawn at 0.8.
            const double level = v > 0.0 ? std::max(-100.0, 20.0 * std::log10(v)) : -100.0;
            curve.points.add({float(positionOf(f)), float((level + 100.0) / 100.0)});
        }
        spectrumEditor.setCurve(0, curve);
        spectrumEditor.repaint();
    }
    updateHandles();
}

void MolvarUI::sliderValueChanged(juce::Slider*)
{
    updateHandles();
}

void MolvarUI::buttonClicked(juce::Button* button)
{
    // Must precede the parameter write in each branch, or undo would restore the value just set.
    molvar->storeUndoState();
    if (button == &soloButton)
        flipIntoParameter(*molvar, soloButton, Dehummer::SoloHumIndex);
    else if (button == &oddButton)
        flipIntoParameter(*molvar, oddButton, Dehummer::OddHarmonicsIndex);
    else if (button == &notchButton)
    {
        flipIntoParameter(*molvar, notchButton, Dehummer::NotchFilterIndex);
        // Applied at once, so the knob does not wait for the next updateParameterControls.
        sensitivityKnob.setEnabled(!notchButton.getToggleState());
    }
    else if (button == &midSideButton)
        flipIntoParameter(*molvar, midSideButton, Dehummer::MidSideIndex);
    else if (button == &scanButton)
        molvar->setParameterValueAndNotifyAsGesture(Dehummer::AutoFineTuneIndex, 1.0f);
}
} // namespace velk::audio
