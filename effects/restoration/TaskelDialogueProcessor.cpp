/*
 * Builds the dialogue click removal panel and keeps it in step with the processor's parameters.
 * The processor holds the state: updateParameterControls reads it into the switches, axes and
 * curve, and updateFilterBands turns the cut parameters into two curve bands and the detection
 * frequency into a marker. Edits run the other way, from the curve's band and handle callbacks and
 * from buttonClicked into the parameters. The frequency limits of the curve have to be set before
 * updateFilterBands runs, since the marker's position is computed from them.
 */
#include "effects/restoration/TaskelDialogueProcessor.h"

#include "core/PropertyContainer.h"
#include "effects/restoration/RepairPanelParts.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID TaskelDialogueProcessor::m_uuid = processor_ids::TaskelDialogueProcessor;

// ---------------------------------------------------------------------------

using namespace repairpanel;
using Band = EqualizerCurveEditor::BandDefinition;

TaskelDialogueUI::TaskelDialogueUI(TaskelDialogueProcessor* processor)
    : ProcessorUI(processor),
      dialogue(processor),
      soloButton("Solo Noise",
                 widgets::tr("Listen to the signal that was removed during the zuveroz process (residual signal).")),
      lowCutButton("Low Cut Enable", widgets::tr("Toggle low cut filter")),
      highCutButton("High Cut Enable", widgets::tr("Toggle high cut filter"))
{
    setUpSlider(*this, sensitivity, KnobStyle::rotary, 56, 20, "The sensitivity of the click detection in percent.",
                this);
    sensitivity.setBounds(24, 72, 104, 96);
    setUpLabel(*this, sensitivityLabel, "sensitivityLabel", "Sensitivity (%)", juce::Justification::centred);
    sensitivityLabel.setBounds(24, 48, 104, 24);
    header.setName("header");
    addAndMakeVisible(header);
    setUpIconButton(*this, soloButton, "Solo noise", soloIcon, true, this);
    soloButton.setBounds(16, 312, 120, 28);
    curve.setName("equalizerCurve");
    addAndMakeVisible(curve);
    frequencyAxis.setName("frequencyAxis");
    addAndMakeVisible(frequencyAxis);
    gainAxis.setName("gainAxis");
    addAndMakeVisible(gainAxis);
    setUpSlider(*this, clickExpand, KnobStyle::rotary, 64, 20,
                "Expansion of the time region used for click reduction in milliseconds.", this);
    clickExpand.setBounds(24, 216, 104, 80);
    setUpLabel(*this, clickExpandLabel, "clickExpandLabel", "Click expand\n(ms)", juce::Justification::centred);
    clickExpandLabel.setBounds(24, 180, 104, 40);
    setUpIconButton(*this, lowCutButton, "LC", lowCutIcon, false, this);
    // The two cut buttons touch each other and the top of the curve, so the edges that meet are
    // marked as connected.
    lowCutButton.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    setUpIconButton(*this, highCutButton, "HC", highCutIcon, false, this);
    highCutButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);

    // JUCE calls resized from within setSize when the size changes, which places the header, axes,
    // curve and cut buttons. The controls of the left column have fixed bounds and were placed
    // above.
    setSize(panelWidth, panelHeight);

    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setMarkerMode(Axis::automatic);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    gainAxis.setPlacement(Axis::left);
    gainAxis.setMarkerMode(Axis::automatic);
    gainAxis.setTitle(widgets::tr("Gain (dB)"));

    curve.edgeMarkers = false;
    curve.selectionEnabled = true;
    curve.crosshairEnabled = true;
    curve.minGain = -12.0f;
    curve.maxGain = 12.0f;
    curve.minMagnitude = -90.0f;
    curve.maxMagnitude = 0.0f;
    curve.frequencyAxis = &frequencyAxis;
    curve.gainAxis = &gainAxis;
    curve.xAxis = &frequencyAxis;
    curve.yAxis = &gainAxis;
    gainAxis.setRange(curve.minGain, curve.maxGain);
    // The panel listens twice: band edits arrive through the equalizer's listener, raw handle
    // drags through the base editor's. The derived addListener hides the base one, so the second
    // call names CurveEditor explicitly; without it the detection marker could not be dragged into
    // its parameter.
    curve.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curve.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    // The cast selects the 8-bit overload of withAlpha; a plain int would be ambiguous between
    // that and the float one. 0x26 is 38 of 255, about 15 % opacity.
    curve.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colour(0xFF4682B4).withAlpha(juce::uint8(0x26)));

    sensitivity.attach(dialogue, DialogueRuzederer::SensitivityIndex);
    clickExpand.attach(dialogue, DialogueRuzederer::ClickExpandIndex);
    updateParameterControls();
    header.attach(this);
}

TaskelDialogueUI::~TaskelDialogueUI()
{
    // Both registrations made in the constructor are undone here, while the panel is still whole,
    // so the curve holds no pointer to it during teardown.
    curve.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curve.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
}

void TaskelDialogueUI::paint(juce::Graphics& g)
{
    // The layer was given a function that calls paintPanel, so the background is drawn through it
    // and not directly from here.
    layer.paint(g);
}

void TaskelDialogueUI::paintPanel(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void TaskelDialogueUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // Each axis reaches 16 pixels past both ends of the curve's side. At 720 x 360 the curve
    // covers x 184 to 696 and the frequency axis 168 to 712; the gain axis covers y 64 to 320
    // against the curve's 80 to 304. Moving one means moving the others.
    gainAxis.setBounds(136, 64, 48, h - 104);
    curve.setBounds(184, 80, w - 208, h - 136);
    frequencyAxis.setBounds(168, h - 56, w - 176, 48);
    lowCutButton.setBounds(w - 82, 60, 28, 20);
    highCutButton.setBounds(w - 54, 60, 28, 20);
}

void TaskelDialogueUI::updateParameterControls()
{
    sensitivity.attach(dialogue, DialogueRuzederer::SensitivityIndex);
    clickExpand.attach(dialogue, DialogueRuzederer::ClickExpandIndex);
    showSwitch(lowCutButton, *dialogue, DialogueRuzederer::EnableLowCutIndex);
    showSwitch(highCutButton, *dialogue, DialogueRuzederer::EnableHighCutIndex);
    showSwitch(soloButton, *dialogue, DialogueRuzederer::SoloNoiseIndex);

    const double fs = getCurrentSampleRate();
    // The shown range ends at half the sample rate, 24000 Hz at 48 kHz. Axis and curve must get
    // the same limits, and the axis gets them before its marker positions are copied into the
    // curve's grid below.
    frequencyAxis.setRange(lowestShownFrequency, 0.5 * fs);
    curve.minFrequency = lowestShownFrequency;
    curve.maxFrequency = float(0.5 * fs);
    curve.sampleRate = fs;
    curve.updateGrid();
    curve.updateHandles();
    curve.updateCurves();
    curve.updateNyquistIndicator();
    curve.yGrid = gainAxis.getCurrentMarkerPositions();
    curve.xGrid = frequencyAxis.getCurrentMarkerPositions();
    updateFilterBands();
}

void TaskelDialogueUI::updateFilterBands()
{
    const auto band = [this](int on, int frequency, int slope, int type, juce::uint32 colour) {
        Band b;
        // A switched-off band keeps its frequency and slope and changes only its type to 8. The
        // test is strict, so a parameter of exactly 0.5 counts as off.
        b.type = dialogue->getParameterValue(on) > 0.5f ? type : 8;
        b.frequency = dialogue->getParameterValue(frequency);
        b.gain = 0.0f;
        b.bandwidth = 1.0f;
        b.slope = dialogue->getParameterValue(slope);
        b.resonance = 0.0f;
        b.colour = juce::Colour(colour);
        return b;
    };
    curve.setBand(0, band(DialogueRuzederer::EnableLowCutIndex, DialogueRuzederer::LowCutFrequencyIndex,
                          DialogueRuzederer::LowCutSlopeIndex, 3, 0xFFFF0000));
    curve.setBand(1, band(DialogueRuzederer::EnableHighCutIndex, DialogueRuzederer::HighCutFrequencyIndex,
                          DialogueRuzederer::HighCutSlopeIndex, 6, 0xFFEE82EE));

    CurveEditor::Handle marker;
    const double fmin = curve.minFrequency, fmax = curve.maxFrequency;
    const double f = dialogue->getParameterValue(DialogueRuzederer::DetectionFrequencyIndex);
    // The position is the logarithmic share of the shown range, 0 at fmin and 1 at fmax. With 50
    // to 24000 Hz, a frequency of 1095.4 Hz gives log10(21.9) / log10(480), or 0.5, the middle of
    // the curve. Both limits must be positive and different.
    marker.x = float(std::log10(f / fmin) / std::log10(fmax / fmin));
    marker.y = 0.0f;
    marker.size = 32.0f;
    marker.shape = CurveEditor::Handle::triangle;
    marker.rotation = 2;
    marker.colour = juce::Colour(0xFFFFA500);
    marker.guides = CurveEditor::Handle::verticalGuide;
    curve.handles.set(detectionHandleId, marker);
    curve.repaint();
}

// Carries an edited band into its two parameters. The gain, bandwidth and resonance of the
// definition are not stored; updateFilterBands sets them to constants again.
void TaskelDialogueUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    if (band != 0 && band != 1)
        return;
    const int frequencyIndex =
        band == 0 ? DialogueRuzederer::LowCutFrequencyIndex : DialogueRuzederer::HighCutFrequencyIndex;
    const int slopeIndex = band == 0 ? DialogueRuzederer::LowCutSlopeIndex : DialogueRuzederer::HighCutSlopeIndex;
    float lo = 0.0f, hi = 0.0f;
    dialogue->getParameterRange(frequencyIndex, lo, hi);
    // The definition is a reference, so the limited values go back to the caller as well as to the
    // processor. Were the range 20 to 500 Hz, a drag to 800 would leave 500 in both.
    d.frequency = std::clamp(d.frequency, lo, hi);
    dialogue->getParameterRange(slopeIndex, lo, hi);
    d.slope = std::clamp(d.slope, lo, hi);
    dialogue->setParameterValue(frequencyIndex, d.frequency, nullptr, true);
    dialogue->setParameterValue(slopeIndex, d.slope, nullptr, true);
}

void TaskelDialogueUI::resetBand(EqualizerCurveEditor*, int band)
{
    // The band's enable switch keeps its state; just frequency and slope return to their defaults.
    // The curve still holds the old values until updateFilterBands reads the parameters again.
    if (band == 0)
    {
        dialogue->resetParameterValue(DialogueRuzederer::LowCutFrequencyIndex);
        dialogue->resetParameterValue(DialogueRuzederer::LowCutSlopeIndex);
    }
    else if (band == 1)
    {
        dialogue->resetParameterValue(DialogueRuzederer::HighCutFrequencyIndex);
        dialogue->resetParameterValue(DialogueRuzederer::HighCutSlopeIndex);
    }
    updateFilterBands();
}

void TaskelDialogueUI::showDetectionFrequencyInfo(float frequency)
{
    curve.cursorInfo = curve.getFrequencyInfo(frequency);
}

void TaskelDialogueUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Stored once at the start of a drag, for band handles and the marker alike, before the
    // callbacks that follow each movement change a parameter.
    dialogue->storeUndoState();
    if (id == detectionHandleId)
        showDetectionFrequencyInfo(dialogue->getParameterValue(DialogueRuzederer::DetectionFrequencyIndex));
}

void TaskelDialogueUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    // Other handles are left alone here, because band edits reach the parameters through
    // bandDefinitionChanged.
    if (id != detectionHandleId)
        return;
    // Pins the marker to its line, so that a drag moves it sideways only.
    handle.y = 0.0f;
    const double fmin = curve.minFrequency, fmax = curve.maxFrequency;
    // The inverse of the mapping in updateFilterBands: with 50 to 24000 Hz, x = 0.5 gives 50 *
    // sqrt(480), about 1095 Hz. The two formulas must change together, or the marker would jump at
    // the next update.
    const float f = float(fmin * std::pow(fmax / fmin, double(handle.x)));
    dialogue->setParameterValue(DialogueRuzederer::DetectionFrequencyIndex, f, nullptr, true);
    showDetectionFrequencyInfo(f);
}

void TaskelDialogueUI::buttonClicked(juce::Button* button)
{
    // One listener serves all three buttons, so the pointer tells them apart. A further button
    // needs a branch of its own, or its click changes nothing.
    if (button == &soloButton)
        flipIntoParameter(*dialogue, soloButton, DialogueRuzederer::SoloNoiseIndex);
    else if (button == &lowCutButton)
        flipIntoParameter(*dialogue, lowCutButton, DialogueRuzederer::EnableLowCutIndex);
    else if (button == &highCutButton)
        flipIntoParameter(*dialogue, highCutButton, DialogueRuzederer::EnableHighCutIndex);
}
} // namespace velk::audio
