/*
 * Adds presets and an editing panel to the high-frequency synthesis. The processor's parameters
 * are the one store of the settings: the panel draws its sliders and curve bands from them and
 * writes handle moves straight back. A fixed table links each band number to its parameters and
 * serves both directions. Undo states are stored when a drag starts, ahead of the changes it
 * makes. A separate timer fetches the input and output spectra and lays them under the bands.
 */
#include "effects/more/DoderedoProcessor.h"

#include "core/PropertyContainer.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <memory>

namespace velk::audio
{
const UUID DoderedoProcessor::m_uuid = processor_ids::DoderedoProcessor;

DoderedoProcessor::DoderedoProcessor()
{
    initializePresetHandling(this);
}

DoderedoProcessor::~DoderedoProcessor() = default;

UUID DoderedoProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

// The caller owns the panel. It keeps a plain pointer to this processor, which its timer reads
// through, so the panel must be deleted before the processor.
juce::Component* DoderedoProcessor::createUserInterface()
{
    return new DoderedoUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
using H = HighFrequencySynthesis;

// The curve editor's bands: type, the parameters (-1: none, gain 0) and the
// handle colour.
struct Band
{
    int type, frequency, gain, slope;
    juce::uint32 colour;
};
// The row number is the band number that the curve editor hands back in its callbacks, so a
// changed order renumbers the handles. The first and last rows have no gain parameter, and every
// use of gain has to test for -1.
constexpr Band bands[4] = {
    {3, H::LowCutFrequencyIndex, -1, H::LowCutSlopeIndex, 0xFFFF0000},
    {0, H::LowShelfFrequencyIndex, H::LowShelfGainIndex, H::LowShelfSlopeIndex, 0xFF008000},
    {2, H::HighShelfFrequencyIndex, H::HighShelfGainIndex, H::HighShelfSlopeIndex, 0xFF0000FF},
    {6, H::HighCutFrequencyIndex, -1, H::HighCutSlopeIndex, 0xFFEE82EE}};
} // namespace

// Builds the controls first, then sizes the panel, then fills in ranges and bands. The timer
// starts last, so the first tick finds everything in place.
DoderedoUI::DoderedoUI(DoderedoProcessor* processor) : ProcessorUI(processor), doderedo(processor)
{
    namespace pf = panel_frame;
    for (auto* slider : {&drySlider, &effectSlider})
    {
        // Room for "-48.00 dB" in the value box.
        pf::setUpSlider(*slider, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 66, 20);
        slider->addListener(this);
    }
    pf::setUpLabel(dryLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, juce::Justification::centred);
    dryLabel.setBounds(8, 56, 64, 32);
    pf::setUpLabel(doderedoLabel, "doderedoLevelLabel", "Doderedo\nlevel (dB)", 13.0f, juce::Justification::centred);
    doderedoLabel.setBounds(80, 56, 64, 32);
    curveEditor.setName("equalizerCurve");
    frequencyAxis.setName("frequencyAxis");
    levelAxis.setName("m_levelAxis");
    gainAxis.setName("gainAxis");
    header.setName("header");
    for (juce::Component* c : std::initializer_list<juce::Component*>{&drySlider, &dryLabel, &doderedoLabel, &curveEditor,
                                                                      &frequencyAxis, &levelAxis, &effectSlider,
                                                                      &gainAxis, &header})
        addAndMakeVisible(*c);

    curveEditor.selectionEnabled = true;
    curveEditor.crosshairEnabled = true;
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    gainAxis.setPlacement(Axis::left);
    gainAxis.setTitle(widgets::tr("Gain (dB)"));
    levelAxis.setPlacement(Axis::right);
    levelAxis.setTitle(widgets::tr("Spectral level (dB)"));
    // Calls resized() at once, before the axes have their ranges. The grid it makes is replaced
    // when updateParameterControls() runs further down.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    drySlider.attach(processor, H::DryLevelIndex);
    effectSlider.attach(processor, H::EffectLevelIndex);
    // The limits are given twice, to the editor that draws the curves and to the axes that label
    // them. Both must agree, or a handle at 6 dB would not stand beside the 6 on the scale.
    curveEditor.minGain = -12.0f;
    curveEditor.maxGain = 12.0f;
    curveEditor.minMagnitude = -90.0f;
    curveEditor.maxMagnitude = 0.0f;
    gainAxis.setRange(-12.0, 12.0);
    levelAxis.setRange(-90.0, 0.0);
    curveEditor.frequencyAxis = &frequencyAxis;
    curveEditor.gainAxis = &gainAxis;
    curveEditor.magnitudeAxis = &levelAxis;
    // The panel listens to the editor in two roles, through two separate addListener functions.
    // The qualified names and casts pick the right one of each, and the destructor has to undo
    // both.
    curveEditor.EqualizerCurveEditor::addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    updateFilterBands();
    updateParameterControls();
    // A tick every 40 ms gives 25 spectrum updates a second.
    spectrumTimer.startTimer(40);
}

// The timer stops first, so that no tick reaches a panel that is being taken apart. The listeners
// go while the controls are still alive.
DoderedoUI::~DoderedoUI()
{
    spectrumTimer.stopTimer();
    curveEditor.EqualizerCurveEditor::removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
    for (auto* slider : {&drySlider, &effectSlider})
        slider->removeListener(this);
}

void DoderedoUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// The axes reach 16 px past the curve area at both ends, so they have to move with it. At 720 by
// 344 the curve covers x 200 to 664 and y 56 to 288, the gain axis y 40 to 304 and the frequency
// axis x 184 to 680.
void DoderedoUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // 2 px wider than the layout's 64 about their centres, for the value text.
    drySlider.setBounds(7, 96, 66, h - 112);
    effectSlider.setBounds(79, 96, 66, h - 112);
    gainAxis.setBounds(152, 40, 48, h - 80);
    curveEditor.setBounds(200, 56, w - 256, h - 112);
    levelAxis.setBounds(w - 56, 40, 48, h - 80);
    frequencyAxis.setBounds(184, h - 56, w - 224, 48);
    // Comes last because the grid is read from the axes' markers, which have to be those of the
    // new bounds.
    updateGrid();
}

// The lines are taken from the gain and frequency axes; the level axis on the right adds none.
// Call it after a change to the size or range of either axis.
void DoderedoUI::updateGrid()
{
    curveEditor.yGrid = gainAxis.getCurrentMarkerPositions();
    curveEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
    curveEditor.updateGrid();
    curveEditor.repaint();
}

// Rebuilds all four bands from the parameters, so whatever the editor held before is overwritten.
void DoderedoUI::updateFilterBands()
{
    for (int b = 0; b < 4; ++b)
    {
        EqualizerCurveEditor::BandDefinition d;
        d.type = bands[b].type;
        d.frequency = doderedo->getParameterValue(bands[b].frequency);
        d.gain = bands[b].gain >= 0 ? doderedo->getParameterValue(bands[b].gain) : 0.0f;
        // No parameter in the table sets a bandwidth, so it stays at 1 for every band.
        d.bandwidth = 1.0f;
        d.slope = doderedo->getParameterValue(bands[b].slope);
        d.colour = juce::Colour(bands[b].colour);
        curveEditor.setBand(b, d);
    }
    curveEditor.repaint();
}

// Brings the whole panel in line with the processor, including a changed sample rate, on which the
// frequency range depends.
void DoderedoUI::updateParameterControls()
{
    updateFilterBands();
    panel_frame::refreshSlider(drySlider, doderedo);
    panel_frame::refreshSlider(effectSlider, doderedo);
    const double rate = getCurrentSampleRate();
    // The scale reaches at least 20 kHz and goes on to half the sample rate where that is higher:
    // 48 kHz gives 24000, while 32 kHz, or a rate of 0, gives 20000.
    const double top = std::max(20000.0, rate / 2.0);
    frequencyAxis.setRange(lowestFrequency, top);
    frequencyAxis.repaint();
    // The editor must have the same range as the axis, and have it before the update calls below,
    // which work from these fields.
    curveEditor.minFrequency = lowestFrequency;
    curveEditor.maxFrequency = float(top);
    curveEditor.sampleRate = rate;
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    curveEditor.updateNyquistIndicator();
    updateGrid();
}

// Stored once as the drag starts, not on each value change, so a single undo takes back the whole
// drag.
void DoderedoUI::sliderDragStarted(juce::Slider*)
{
    doderedo->storeUndoState();
}

void DoderedoUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    doderedo->storeUndoState();
}

// Takes a handle move into the parameters. The definition is changed in place, so the editor gets
// the limited values back and the handle cannot rest outside a parameter's range.
void DoderedoUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    if (band < 0 || band > 3)
        return;
    const Band& b = bands[band];
    // The limits are asked from the processor on each call, so none are repeated here. With a
    // range of 1 to 4, a value of 6 becomes 4 and 0.5 becomes 1.
    auto clamped = [this](int index, float value) {
        float low = 0.0f, high = 0.0f;
        doderedo->getParameterRange(index, low, high);
        return value < low ? low : (value > high ? high : value);
    };
    d.frequency = clamped(b.frequency, d.frequency);
    // A band without a gain parameter is held at 0 dB, whatever height its handle was dragged to.
    if (b.gain >= 0)
        d.gain = clamped(b.gain, d.gain);
    else
        d.gain = 0.0f;
    d.slope = clamped(b.slope, d.slope);
    doderedo->setParameterValue(b.frequency, d.frequency, nullptr, true);
    if (b.gain >= 0)
        doderedo->setParameterValue(b.gain, d.gain, nullptr, true);
    doderedo->setParameterValue(b.slope, d.slope, nullptr, true);
}

// The -1 of a missing gain is skipped. The bands are read again afterwards, because the editor
// still holds the values from before the reset.
void DoderedoUI::resetBand(EqualizerCurveEditor*, int band)
{
    if (band >= 0 && band <= 3)
        for (const int index : {bands[band].frequency, bands[band].gain, bands[band].slope})
            if (index >= 0)
                doderedo->resetParameterValue(index);
    updateFilterBands();
}

// Runs on each timer tick. Where the processor has no samples to show, the call is skipped and the
// curve drawn last stays.
void DoderedoUI::refreshDisplays()
{
    const double rate = getCurrentSampleRate();
    // The spectra use the same -90 to 0 dB span as the level axis, so they can be read against it.
    const types::Range<float> levels(curveEditor.minMagnitude, curveEditor.maxMagnitude);
    const Signal32 input = doderedo->getInputDisplay();
    const Signal32 output = doderedo->getOutputDisplay();
    if (input.getData() != nullptr && input.getNumOfSamples() > 0)
        curveEditor.setMagnitudesCurve(1, input, levels, rate, juce::Colours::transparentBlack,
                                       juce::Colour(0x40FFAACC), 1.5f);
    // Both spectra are coloured with an alpha of 0x40, 64 of 255, so neither hides the other where
    // they overlap.
    if (output.getData() != nullptr && output.getNumOfSamples() > 0)
        curveEditor.setMagnitudesCurve(2, output, levels, rate, juce::Colours::transparentBlack,
                                       juce::Colour(0x40AAFFCC), 1.5f);
}
} // namespace velk::audio
