/*
 * Shows five filter bands on an equaliser graph and writes edits straight into the processor's
 * parameters. The rows table ties a band index to its parameters, look and button, and the band
 * loops walk it alongside the buttons array. The processor holds the state:
 * updateParameterControls() and updateBands() copy it to the view, while bandDefinitionChanged(),
 * resetBand() and buttonClicked() carry edits back. Nothing here listens to the processor, so the
 * owner must call updateParameterControls() after outside changes.
 */
#include "effects/dynamics/DynamicsSideChain.h"

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

namespace velk::audio
{
namespace
{
using widgets::tr;
using P = Dynamics::Parameter;

// One band's wiring. Where an index is -1 the band lacks that parameter, and updateBands() uses
// fixedGain or fixedBandwidth instead.
struct BandRow
{
    const char* text;
    const char* tooltip;
    const char* icon;
    int enable, frequency, gain, bandwidth, slope; // -1: no such parameter
    float fixedGain, fixedBandwidth;
    int type;
    juce::uint32 colour;
};

// Type handed to the graph for a band that is switched off, in place of the row's own.
constexpr int disabledType = 8;

// The row number is the band number throughout, so the order must match the buttons array; the
// constructor also picks tooltips by fixed row numbers.
const BandRow rows[SideChainComponent::numBands] = {
    {"LC", "Low cut filter", "Low cut", P::EnableLowCut, P::LowCutFrequency, -1, -1, P::LowCutSlope, 0.0f, 1.0f, 3,
     0xFFFF0000},
    {"LS", "Low shelf filter", "Low shelf", P::EnableLowShelf, P::LowShelfFrequency, P::LowShelfGain, -1,
     P::LowShelfSlope, 0.0f, 0.0f, 0, 0xFF008000},
    {"P", "Peak filter", "Bell", P::EnablePeak, P::PeakFrequency, P::PeakGain, P::PeakBandwidth, P::PeakSlope, 0.0f,
     0.0f, 1, 0xFFFFA500},
    {"HS", "High shelf filter", "High shelf", P::EnableHighShelf, P::HighShelfFrequency, P::HighShelfGain, -1,
     P::HighShelfSlope, 0.0f, 0.0f, 2, 0xFF0000FF},
    {"HC", "High cut filter", "High cut", P::EnableHighCut, P::HighCutFrequency, -1, -1, P::HighCutSlope, 0.0f, 1.0f,
     6, 0xFFEE82EE},
};

float clampTo(const BaseAudioProcessor& p, int index, float value)
{
    float lo = 0.0f, hi = 0.0f;
    p.getParameterRange(index, lo, hi);
    return std::clamp(value, lo, hi);
}
} // namespace

// The buttons array follows the row order from low to high, not the order the buttons are declared
// in.
SideChainComponent::SideChainComponent(DynamicsProcessor* p)
    : processor(p),
      lowCutButton("lowCutButton", tr(rows[0].tooltip)),
      highCutButton("highCutButton", tr(rows[4].tooltip)),
      lowShelfButton("lowShelfButton", tr(rows[1].tooltip)),
      highShelfButton("highShelfButton", tr(rows[3].tooltip)),
      peakButton("peakButton", tr(rows[2].tooltip)),
      buttons{&lowCutButton, &lowShelfButton, &peakButton, &highShelfButton, &highCutButton}
{
    curveEditor.setName("equalizerCurveEditor");
    addAndMakeVisible(curveEditor);
    gainAxis.setName("gainAxis");
    addAndMakeVisible(gainAxis);
    frequencyAxis.setName("frequencyAxis");
    addAndMakeVisible(frequencyAxis);
    dynamicspanel::setUpLabel(title, "new label", tr("Side chain filter"));
    title.setJustificationType(juce::Justification::centredLeft);
    title.setBounds(36, 8, 460, 24);
    addAndMakeVisible(title);
    for (int b = 0; b < numBands; ++b)
    {
        auto& button = *buttons[size_t(b)];
        button.setButtonText(tr(rows[b].text));
        // A click must not flip the button itself: buttonClicked() reads the state still shown and
        // writes its opposite.
        button.setClickingTogglesState(false);
        button.setIcon(images::create(rows[b].icon));
        button.addListener(this);
    }
    lowCutButton.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    highCutButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    for (auto* middle : {&lowShelfButton, &highShelfButton, &peakButton})
        middle->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                  | juce::Button::ConnectedOnBottom);
    for (auto* button : {&lowCutButton, &highCutButton, &lowShelfButton, &highShelfButton, &peakButton})
        addAndMakeVisible(*button);
    spectralLevelAxis.setName("spectralLevelAxis");
    addAndMakeVisible(spectralLevelAxis);

    setSize(editorWidth, editorHeight);
    gainAxis.setTitle(tr("Filter gain (dB)"));
    spectralLevelAxis.setTitle(tr("Spectral level (dB)"));
    spectralLevelAxis.setPlacement(Axis::right);
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(tr("Frequency (Hz)"));

    curveEditor.selectionEnabled = true;
    curveEditor.crosshairEnabled = true;
    curveEditor.addListener(this);
    curveEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    curveEditor.setActiveBand(0);
    curveEditor.minGain = -15.0f;
    curveEditor.maxGain = 15.0f;
    // The same -60 to 0 dB that showSpectrum() passes; change both together to keep curve and axis
    // in step.
    curveEditor.minMagnitude = -60.0f;
    curveEditor.maxMagnitude = 0.0f;
    updateParameterControls();
}

SideChainComponent::~SideChainComponent()
{
    curveEditor.removeListener(this);
    for (auto* button : buttons)
        button->removeListener(this);
}

double SideChainComponent::getCurrentSampleRate() const
{
    // While no rate is known, half of 0 would put the upper frequency limit below the lower one of
    // 20 Hz.
    const double rate = processor->getInputFormat().sampleRate;
    return rate > 0.0 ? rate : 48000.0;
}

// Brings the view in line with the parameters. Limits and axes are set before the grid, handles
// and curves are rebuilt, so that these use the new values. At 44100 Hz the graph ends at 22050
// Hz.
void SideChainComponent::updateParameterControls()
{
    for (int b = 0; b < numBands; ++b)
        buttons[size_t(b)]->setToggleState(processor->getParameterValue(rows[b].enable) > 0.5f,
                                           juce::dontSendNotification);
    const double rate = getCurrentSampleRate();
    frequencyAxis.setRange(20.0, rate / 2.0);
    curveEditor.sampleRate = rate;
    curveEditor.minFrequency = 20.0f;
    curveEditor.maxFrequency = float(rate / 2.0);
    curveEditor.frequencyAxis = &frequencyAxis;
    curveEditor.gainAxis = &gainAxis;
    curveEditor.magnitudeAxis = &spectralLevelAxis;
    curveEditor.updateGrid();
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    curveEditor.updateNyquistIndicator();
    updateBands();
}

void SideChainComponent::updateBands()
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& row = rows[b];
        auto value = [&](int index, float fixed) { return index < 0 ? fixed : processor->getParameterValue(index); };
        EqualizerCurveEditor::BandDefinition d;
        // Switches are floats, so above 0.5 counts as on. A band that is off still hands over its
        // frequency, gain, bandwidth and slope.
        d.type = processor->getParameterValue(row.enable) > 0.5f ? row.type : disabledType;
        d.frequency = processor->getParameterValue(row.frequency);
        d.gain = value(row.gain, row.fixedGain);
        d.bandwidth = value(row.bandwidth, row.fixedBandwidth);
        d.slope = processor->getParameterValue(row.slope);
        d.colour = juce::Colour(row.colour);
        curveEditor.setBand(b, d);
    }
    curveEditor.repaint();
}

void SideChainComponent::showSpectrum(const Signal32& magnitudes)
{
    curveEditor.setMagnitudesCurve(spectrumCurveId, magnitudes, {-60.0f, 0.0f}, getCurrentSampleRate(),
                                   juce::Colours::transparentBlack, juce::Colour(0x4CFFFFFF), 1.0f);
}

void SideChainComponent::paint(juce::Graphics& g)
{
    // The gradient spans y -8 to 8, so the top edge starts halfway and from 8 down the end colour
    // fills the rest.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF8C8F95), 104.0f, -8.0f, juce::Colour(0xFF33363E), 104.0f,
                                           8.0f, false));
    g.fillAll();
}

void SideChainComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    curveEditor.setBounds(40, 28, w - 88, h - 76);
    gainAxis.setBounds(0, 12, 40, h - 44);
    frequencyAxis.setBounds(24, h - 48, w - 56, 40);
    // Five 28-pixel buttons end at the graph's right edge and stand on its top: at 616 by 240 they
    // run from x 428 to 568 and from y 8 to 28.
    for (int b = 0; b < numBands; ++b)
        buttons[size_t(b)]->setBounds(w - 188 + 28 * b, h - 232, 28, 20);
    spectralLevelAxis.setBounds(w - 48, 12, 48, h - 44);
}

// Edits write the band's parameters (limited to their ranges) and keep the
// definition within them; no undo state, no gesture.
void SideChainComponent::bandDefinitionChanged(EqualizerCurveEditor*, int band,
                                               EqualizerCurveEditor::BandDefinition& d)
{
    // One band's ranges stand in for all five, so this relies on the bands sharing them. d is a
    // reference, so the graph gets the limited values back and not just the parameters.
    d.frequency = clampTo(*processor, P::LowCutFrequency, d.frequency);
    d.gain = clampTo(*processor, P::LowShelfGain, d.gain);
    d.slope = clampTo(*processor, P::HighCutSlope, d.slope);
    if (band < 0 || band >= numBands)
        return;
    const auto& row = rows[band];
    processor->setParameterValue(row.frequency, d.frequency, nullptr, true);
    if (row.gain >= 0)
        processor->setParameterValue(row.gain, d.gain, nullptr, true);
    if (row.bandwidth >= 0)
        processor->setParameterValue(row.bandwidth, d.bandwidth, nullptr, true);
    processor->setParameterValue(row.slope, d.slope, nullptr, true);
}

// Band -1 resets all five; other out-of-range numbers do nothing. The enable switch isn't reset,
// so a band stays on or off.
void SideChainComponent::resetBand(EqualizerCurveEditor*, int band)
{
    if (band < -1 || band >= numBands)
        return;
    for (int b = 0; b < numBands; ++b)
    {
        if (band != -1 && b != band)
            continue;
        for (const int index : {rows[b].frequency, rows[b].gain, rows[b].bandwidth, rows[b].slope})
            if (index >= 0)
                processor->resetParameterValue(index);
    }
    updateBands();
}

void SideChainComponent::buttonClicked(juce::Button* button)
{
    for (int b = 0; b < numBands; ++b)
        if (button == buttons[size_t(b)])
            processor->setParameterValue(rows[b].enable, button->getToggleState() ? 0.0f : 1.0f, nullptr, true);
    // Reads the parameter back, so button and band show the state it really took.
    updateParameterControls();
}
} // namespace velk::audio
