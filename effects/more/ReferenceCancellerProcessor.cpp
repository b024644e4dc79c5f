/*
 * Wraps the reference cancelling algorithm as an effect with presets, saves and restores its
 * estimated transfer function, and builds the panel. The panel's handlers store an undo state and
 * write parameters to the processor; updateParameterControls goes the other way and reloads the
 * controls, axes and emphasis bands from it. Band edits made in the curve editor are limited to
 * the parameter ranges before they are written. refreshDisplays fetches the input spectrum and the
 * transfer function and draws them as two curves, each scaled to its own axis. Saved response data
 * passes through decodeResponse before the algorithm receives it.
 */
#include "effects/more/ReferenceCancellerProcessor.h"

#include "core/PropertyContainer.h"
#include "dsp/restoration/FrameSizing.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace velk::audio
{
using R = ReferenceCancelling;

const UUID ReferenceCancellerProcessor::m_uuid = processor_ids::ReferenceCancellerProcessor;
// The algorithm's frames are the power of two nearest rate / 12.5.
const int ReferenceCancellerProcessor::largestBinCount = nearestPowerOfTwo(384000.0 / 12.5) / 2 + 1;
const int ReferenceCancellerProcessor::largestRowCount = 64;

ReferenceCancellerProcessor::ReferenceCancellerProcessor()
{
    initializePresetHandling(this);
}

ReferenceCancellerProcessor::~ReferenceCancellerProcessor() = default;

UUID ReferenceCancellerProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* ReferenceCancellerProcessor::createUserInterface()
{
    // The panel stores this pointer and uses it in its handlers, so the processor must live longer
    // than the panel.
    return new ReferenceCancellerUI(this);
}

void ReferenceCancellerProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // setCustomDataElements finds the estimate again by this name, so a renamed element would no
    // longer be restored from existing presets.
    elements.emplace_back(responseElementName, getEstimatedTransferFunction());
}

// Reads two 32-bit integers in native byte order, the row count and the row length, followed by
// the rows as 32-bit floats without gaps. One row of three values thus takes 8 + 1 * 3 * 4 = 20
// bytes, and any other size for those counts is refused. The longest row allowed comes from 384000
// / 12.5 = 30720, whose nearest power of two is 32768, giving 32768 / 2 + 1 = 16385 values.
std::optional<Signal32> ReferenceCancellerProcessor::decodeResponse(const uint8_t* bytes, size_t size)
{
    // Sizes below 8 have to stop here, since size - 8 further down is unsigned and would wrap to a
    // huge number.
    if (bytes == nullptr || size < 8)
        return std::nullopt;
    int32_t channels = 0, length = 0;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for an
    // integer.
    std::memcpy(&channels, bytes, 4);
    std::memcpy(&length, bytes + 4, 4);
    // The canceller stores one row; a few more are kept as stored, but not a
    // count that only an empty element can carry.
    if (channels < 1 || channels > largestRowCount || length < 0 || length > largestBinCount)
        return std::nullopt;
    // Checked before anything is sized by the counts.
    if (uint64_t(size - 8) != uint64_t(channels) * uint64_t(length) * 4u)
        return std::nullopt;
    // The limits above keep this allocation to at most 64 * 16385 floats, about 4 MB.
    Signal32 rows(channels, length);
    // The length test skips the loop for empty rows, so no row pointer is requested when there is
    // nothing to copy.
    for (int c = 0; c < channels && length > 0; ++c)
    {
        float* row = rows.getWritePointer(c);
        std::memcpy(row, bytes + 8 + size_t(c) * size_t(length) * 4u, size_t(length) * 4u);
        // One infinite, NaN or negative value rejects the whole element. The finite test is needed
        // besides the comparison, as a NaN compares false with 0.
        for (int i = 0; i < length; ++i)
            if (!std::isfinite(row[i]) || row[i] < 0.0f)
                return std::nullopt;
    }
    return rows;
}

// Elements with another name or without data are passed over, and one that fails to decode leaves
// the current estimate as it is. If several match, they are restored in order and the last is
// applied last.
void ReferenceCancellerProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    for (const auto& element : elements)
    {
        if (element.name != responseElementName || !element.data)
            continue;
        const auto* bytes = element.data->getData();
        const auto size = element.data->getLength();
        // A negative length would become an enormous size_t in the cast below.
        if (size < 0)
            continue;
        if (auto rows = decodeResponse(bytes, size_t(size)))
            restoreEstimatedTransferFunction(*rows);
    }
}

// ---------------------------------------------------------------------------

namespace
{
// The emphasis bands: editor type, parameters (-1: none) and colour.
struct Band
{
    // Exactly one of bandwidth and slope is a real index in every row of the table. resetBand
    // relies on this when it takes the larger of the two, and bandDefinitionChanged when it writes
    // the slope wherever the bandwidth is -1.
    int type, frequency, gain, bandwidth, slope;
    juce::uint32 colour;
};
// The position in this table is the band number exchanged with the curve editor, so reordering the
// rows would tie the handles to other parameters.
constexpr Band bands[4] = {
    {0, R::LowShelfFrequencyIndex, R::LowShelfGainIndex, -1, R::LowShelfSlopeIndex, 0xFFFF0000},
    {1, R::LowMidFrequencyIndex, R::LowMidGainIndex, R::LowMidBandWidthIndex, -1, 0xFF008000},
    {1, R::HighMidFrequencyIndex, R::HighMidGainIndex, R::HighMidBandWidthIndex, -1, 0xFF0000FF},
    {2, R::HighShelfFrequencyIndex, R::HighShelfGainIndex, -1, R::HighShelfSlopeIndex, 0xFFEE82EE}};

// The shape of the mark comes from its rectangle: paint passes a 12 by 12 square for the filled
// input spectrum and a 12 by 2 bar for the transfer function line.
void drawLegendRow(juce::Graphics& g, juce::Rectangle<float> mark, juce::Colour colour, juce::Rectangle<int> text,
                   const char* caption)
{
    g.setColour(colour);
    g.fillRect(mark);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f).withTypefaceStyle("Regular"));
    g.drawText(widgets::tr(caption), text, juce::Justification::centredLeft, true);
}
} // namespace

ReferenceCancellerUI::ReferenceCancellerUI(ReferenceCancellerProcessor* processor)
    : ProcessorUI(processor), canceller(processor)
{
    namespace pf = panel_frame;
    const struct
    {
        ProcessorParameterSlider* slider;
        juce::Label* label;
        const char* sliderName;
        const char* labelName;
        const char* text;
        const char* tip;
    } knobs[] = {
        {&reductionSlider, &reductionLabel, "reductionSlider", "reductionLabel", "Reduction\nlevel (%)",
         "The amount of reduction in percent"},
        {&ambienceSlider, &ambienceLabel, "ambienceSlider", "ambienceLabel", "Ambience\nlevel (%)",
         "The amount of ambience reduction in percent"},
        {&reverbTimeSlider, &reverbTimeLabel, "reverbTimeSlider", "reverbTimeLabel", "Reverb\ntime (sec)",
         "The reverberation time in seconds"},
        {&timeAlignSlider, &timeAlignLabel, "timeAlignSlider", "timeAlignLabel", "Time align\n(ms)",
         "The time alignment of the combined and the reference signals in milliseconds (negative values delay "
         "the reference signal and positive values delay the combined signal)"},
    };
    for (const auto& k : knobs)
    {
        pf::setUpSlider(*k.slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 60, 20);
        k.slider->setName(k.sliderName);
        k.slider->setTooltip(widgets::tr(k.tip));
        k.slider->addListener(this);
        pf::setUpLabel(*k.label, k.labelName, k.text, 13.0f, juce::Justification::centred);
    }
    // A factor below 1 gives the low end more of the knob's travel: a value a tenth of the way up
    // the range sits at 0.1 to the power 0.7, about 20 percent of the turn.
    reverbTimeSlider.setSkewFactor(0.7);
    curveEditor.setName("spectrumCurveEditor");

    const struct
    {
        juce::Button* button;
        const char* name;
        const char* text;
        const char* tip;
    } buttons[] = {
        {&analysisToggle, "analysisToggle", "Analysis mode", "Enable or disable the estimation of the transfer function"},
        {&resetButton, "resetButton", "Reset", "Reset the estimation of the transfer function"},
        {&emphasisToggle, "emphasisToggle", "Use emphasis filter",
         "Enable or disable the transfer function emphasis curve"},
        {&differenceToggle, "differenceToggle", "Difference monitoring", "Enable to listen to the removed signal"},
    };
    for (const auto& b : buttons)
    {
        b.button->setName(b.name);
        b.button->setButtonText(widgets::tr(b.text));
        b.button->setTooltip(widgets::tr(b.tip));
        b.button->addListener(this);
    }
    // The item ids start at 1 because JUCE keeps 0 for no selection. The parameter holds the item
    // index instead, 0 for left and 1 for right.
    pf::setUpComboBox(referenceChannelBox, "referenceChannelComboBox", {{"Left channel", 1}, {"Right channel", 2}});
    referenceChannelBox.setTooltip(
        widgets::tr("Choose the channel that contains the reference signal (left or right)"));
    referenceChannelBox.addListener(this);
    pf::setUpLabel(referenceChannelLabel, "new label", "Reference channel", 13.0f, juce::Justification::centredLeft);
    header.setName("header");

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &reductionSlider, &reductionLabel, &levelAxis, &frequencyAxis, &reverbTimeSlider, &reverbTimeLabel,
             &curveEditor, &transferAxis, &emphasisToggle, &ambienceSlider, &ambienceLabel, &differenceToggle,
             &analysisToggle, &timeAlignSlider, &timeAlignLabel, &resetButton, &referenceChannelBox,
             &referenceChannelLabel, &header})
        addAndMakeVisible(*c);

    // This runs resized() and with it updateGrid() before the axes below have their placement and
    // ranges. The grid from that first pass is replaced when updateParameterControls builds it
    // again.
    setSize(panelWidth, panelHeight);
    curveEditor.minMagnitude = -100.0f;
    curveEditor.maxMagnitude = 0.0f;
    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(-100.0, 0.0);
    levelAxis.setTitle(widgets::tr("Spectral level (dB)"));
    // The low shelf's gain range serves as the scale of the right axis, of the curve editor's
    // handles and, in refreshDisplays, of the transfer function, so that the three line up.
    processor->getParameterRange(R::LowShelfGainIndex, gainLow, gainHigh);
    transferAxis.setPlacement(Axis::right);
    transferAxis.setRange(gainLow, gainHigh);
    transferAxis.setTitle(widgets::tr("Transfer function / emphasis filter (dB)"));
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    curveEditor.minGain = gainLow;
    curveEditor.maxGain = gainHigh;
    curveEditor.frequencyAxis = &frequencyAxis;
    curveEditor.gainAxis = &transferAxis;
    curveEditor.magnitudeAxis = &levelAxis;
    curveEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    // The panel listens to the editor in two roles. The qualified calls and the casts name the
    // listener list meant each time, and the destructor has to undo both.
    curveEditor.EqualizerCurveEditor::addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    // Called after the gain limits and the axis pointers are set, since it draws the bands and
    // takes the grid from the axes.
    updateParameterControls();
    header.attach(this);
    header.addListener(this);
    // Started last, when the controls and axes are ready; 40 ms is 25 ticks a second.
    spectrumTimer.startTimer(40);
}

ReferenceCancellerUI::~ReferenceCancellerUI()
{
    // Stopped before anything is disconnected, so no tick arrives while the panel is being taken
    // down.
    spectrumTimer.stopTimer();
    header.removeListener(this);
    curveEditor.EqualizerCurveEditor::removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
    for (juce::Slider* s : {static_cast<juce::Slider*>(&reductionSlider), static_cast<juce::Slider*>(&ambienceSlider),
                            static_cast<juce::Slider*>(&reverbTimeSlider), static_cast<juce::Slider*>(&timeAlignSlider)})
        s->removeListener(this);
    for (juce::Button* b : {static_cast<juce::Button*>(&analysisToggle), static_cast<juce::Button*>(&resetButton),
                            static_cast<juce::Button*>(&emphasisToggle), static_cast<juce::Button*>(&differenceToggle)})
        b->removeListener(this);
    referenceChannelBox.removeListener(this);
}

void ReferenceCancellerUI::paint(juce::Graphics& g)
{
    const int h = getHeight();
    paintBackground(g, getWidth(), h);
    drawLegendRow(g, {532.0f, float(h - 176), 12.0f, 12.0f}, juce::Colour(inputFill), {552, h - 186, 184, 30},
                  "Input signal");
    drawLegendRow(g, {532.0f, float(h - 152), 12.0f, 2.0f}, juce::Colour(legendBar), {552, h - 166, 184, 30},
                  "Estimated transfer function");
}

void ReferenceCancellerUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // The axes extend 16 pixels beyond the curve editor at each end: the editor spans 64 to h -
    // 200, this axis 48 to h - 184. The editor's right edge, 56 + w - 112 = w - 56, is where the
    // transfer axis begins.
    levelAxis.setBounds(8, 48, 48, h - 232);
    curveEditor.setBounds(56, 64, w - 112, h - 264);
    transferAxis.setBounds(w - 56, 48, 48, h - 232);
    frequencyAxis.setBounds(40, h - 200, w - 80, 40);
    reductionLabel.setBounds(22, h - 152, 88, 32);
    reductionSlider.setBounds(22, h - 112, 88, 96);
    ambienceLabel.setBounds(114, h - 152, 88, 32);
    ambienceSlider.setBounds(114, h - 112, 88, 96);
    reverbTimeLabel.setBounds(208, h - 152, 88, 32);
    reverbTimeSlider.setBounds(208, h - 112, 88, 96);
    timeAlignLabel.setBounds(320, h - 152, 88, 32);
    timeAlignSlider.setBounds(320, h - 112, 88, 96);
    referenceChannelLabel.setBounds(432, h - 136, 264, 20);
    referenceChannelBox.setBounds(436, h - 118, 268, 24);
    analysisToggle.setBounds(432, h - 82, 128, 24);
    resetButton.setBounds(584, h - 82, 118, 24);
    emphasisToggle.setBounds(432, h - 58, 208, 24);
    differenceToggle.setBounds(432, h - 34, 208, 24);
    // Comes after the axes have their bounds, because marker positions depend on the size of the
    // axis.
    updateGrid();
}

void ReferenceCancellerUI::updateGrid()
{
    // The horizontal grid lines follow the gain marks of the right axis, not the level marks of
    // the left one.
    curveEditor.yGrid = transferAxis.getCurrentMarkerPositions();
    curveEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
    curveEditor.updateGrid();
    curveEditor.repaint();
}

// Reloads the panel from the processor. The combo box and the toggles are set without
// notification; otherwise every refresh would come back through the change handlers, store undo
// states and write the parameters again.
void ReferenceCancellerUI::updateParameterControls()
{
    reductionSlider.attach(canceller, R::ReductionLevelIndex);
    ambienceSlider.attach(canceller, R::AmbienceLevelIndex);
    reverbTimeSlider.attach(canceller, R::ReverbTimeIndex);
    timeAlignSlider.attach(canceller, R::TimeAlignIndex);
    const int channel = int(canceller->getParameterValue(R::ReferenceChannelIndex));
    referenceChannelBox.setSelectedItemIndex(channel, juce::dontSendNotification);
    analysisToggle.setToggleState(canceller->getParameterValue(R::AnalysisModeIndex) > 0.5f,
                                  juce::dontSendNotification);
    emphasisToggle.setToggleState(canceller->getParameterValue(R::EnableEmphasisFilterIndex) > 0.5f,
                                  juce::dontSendNotification);
    differenceToggle.setToggleState(canceller->getParameterValue(R::ResidualModeIndex) > 0.5f,
                                    juce::dontSendNotification);
    // Half the sample rate is the highest frequency shown, so at 48000 Hz the axis ends at 24000
    // Hz.
    highestFrequency = float(getCurrentSampleRate() / 2.0);
    frequencyAxis.setRange(lowestFrequency, highestFrequency);
    frequencyAxis.repaint();
    // The editor gets the same limits as the axis, which keeps curves and handles above the
    // matching frequency marks.
    panel_frame::setFrequencySpan(curveEditor, lowestFrequency, highestFrequency, getCurrentSampleRate());
    // The new range moves the markers, so the grid is taken from the axis again after it.
    updateGrid();
    // Presets, undo and hosts change the band parameters too.
    updateBands();
}

// Ignores which parameter changed and reloads everything, so a change to a band parameter also
// reaches the curve editor.
void ReferenceCancellerUI::updateParameterControl(int, float)
{
    updateParameterControls();
}

// Makes the curve editor show what the parameters hold. With the emphasis filter on, the four
// bands are set from them; with it off, bands and their curves are removed and no band stays
// active. The parameters keep their values, so switching the filter on again brings the same bands
// back.
void ReferenceCancellerUI::updateBands()
{
    if (canceller->getParameterValue(R::EnableEmphasisFilterIndex) > 0.5f)
    {
        for (int b = 0; b < 4; ++b)
        {
            const Band& band = bands[b];
            EqualizerCurveEditor::BandDefinition d;
            d.type = band.type;
            d.frequency = canceller->getParameterValue(band.frequency);
            d.gain = canceller->getParameterValue(band.gain);
            // A shelf has no bandwidth parameter and gets 1 to fill the field; likewise the two
            // mid bands get the fixed peakSlope below.
            d.bandwidth = band.bandwidth >= 0 ? canceller->getParameterValue(band.bandwidth) : 1.0f;
            d.slope = band.slope >= 0 ? canceller->getParameterValue(band.slope) : peakSlope;
            d.colour = juce::Colour(band.colour);
            curveEditor.setBand(b, d);
        }
    }
    else
    {
        for (int b = 0; b < 4; ++b)
            curveEditor.removeBand(b);
        for (const int curve : {4097, 4098, 4099, 4100, EqualizerCurveEditor::activeBandCurveId})
            curveEditor.removeCurve(curve);
        curveEditor.updateHandles();
        curveEditor.updateCurves();
        curveEditor.setActiveBand(-1);
    }
    curveEditor.repaint();
}

void ReferenceCancellerUI::sliderDragStarted(juce::Slider*)
{
    // Saved once at the start of the drag, before the value moves, so that undo returns to the
    // setting the drag began with.
    canceller->storeUndoState();
}

void ReferenceCancellerUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    canceller->storeUndoState();
}

// Takes an edit from the curve editor to the parameters. The definition is passed by reference, so
// the limited values also go back to the caller. Limiting happens before the band number is
// checked and therefore applies to an unknown band too, though nothing is written for it.
void ReferenceCancellerUI::bandDefinitionChanged(EqualizerCurveEditor*, int band,
                                                 EqualizerCurveEditor::BandDefinition& d)
{
    // Every band shares the ranges of the low shelf and the low mid band.
    auto clamp = [this](int index, float value) {
        // The range is asked for on every call, so the limits are those of the parameter itself
        // and a frequency dragged past the upper end becomes exactly that upper end.
        float low = 0.0f, high = 0.0f;
        canceller->getParameterRange(index, low, high);
        return std::clamp(value, low, high);
    };
    d.frequency = clamp(R::LowShelfFrequencyIndex, d.frequency);
    d.gain = clamp(R::LowShelfGainIndex, d.gain);
    d.slope = clamp(R::LowShelfSlopeIndex, d.slope);
    d.bandwidth = clamp(R::LowMidBandWidthIndex, d.bandwidth);
    if (band < 0 || band > 3)
        return;
    const Band& b = bands[band];
    canceller->setParameterValue(b.frequency, d.frequency, nullptr, true);
    canceller->setParameterValue(b.gain, d.gain, nullptr, true);
    if (b.bandwidth >= 0)
    {
        // Gives an edited mid band the same slope that updateBands sets, so the band keeps its
        // shape when it is next redrawn from the parameters.
        d.slope = peakSlope;
        canceller->setParameterValue(b.bandwidth, d.bandwidth, nullptr, true);
    }
    else
        canceller->setParameterValue(b.slope, d.slope, nullptr, true);
}

// A number from 0 to 3 resets that band, and -1 resets the whole run of emphasis parameters. Any
// other number resets nothing, but the bands are still redrawn.
void ReferenceCancellerUI::resetBand(EqualizerCurveEditor*, int band)
{
    if (band >= 0 && band <= 3)
    {
        // The missing one of bandwidth and slope is -1, so the maximum picks the index that
        // exists. For the low shelf that is its slope, for a low mid band its bandwidth.
        for (const int index : {bands[band].frequency, bands[band].gain, std::max(bands[band].bandwidth, bands[band].slope)})
            canceller->resetParameterValue(index);
    }
    else if (band == -1)
        for (int index = R::LowShelfFrequencyIndex; index <= R::HighShelfSlopeIndex; ++index)
            canceller->resetParameterValue(index);
    updateBands();
}

void ReferenceCancellerUI::buttonClicked(juce::Button* button)
{
    // Stored before any branch writes, so the undo state holds the old settings. JUCE has already
    // flipped a toggle when this is called, which makes the state read below the new one.
    canceller->storeUndoState();
    const float on = button->getToggleState() ? 1.0f : 0.0f;
    if (button == &emphasisToggle)
    {
        canceller->setParameterValue(R::EnableEmphasisFilterIndex, on, nullptr, true);
        // The bands appear or vanish in the curve editor together with the filter.
        updateBands();
    }
    else if (button == &differenceToggle)
        canceller->setParameterValue(R::ResidualModeIndex, on, nullptr, true);
    else if (button == &analysisToggle)
        canceller->setParameterValue(R::AnalysisModeIndex, on, nullptr, true);
    else if (button == &resetButton)
        canceller->resetEstimation();
}

void ReferenceCancellerUI::comboBoxChanged(juce::ComboBox* box)
{
    canceller->storeUndoState();
    // The index is -1 when nothing is selected, and that must not be written as a channel.
    if (box == &referenceChannelBox && box->getSelectedItemIndex() >= 0)
        canceller->setParameterValue(R::ReferenceChannelIndex, float(box->getSelectedItemIndex()), nullptr, true);
}

// Fetches both spectra first and draws afterwards. A missing or empty result leaves the curve
// drawn last in place instead of clearing it.
void ReferenceCancellerUI::refreshDisplays()
{
    // The panel's copy of the rate: the processor's format is the
    // processing thread's.
    const double rate = getCurrentSampleRate();
    // The clock covers just the two fetches, not the drawing, and longestHold keeps the longest
    // time seen so far.
    const auto started = std::chrono::steady_clock::now();
    const Signal32 input = canceller->getInputDisplaySpectrum();
    const Signal32 transfer = canceller->getEffectiveTransferFunction();
    longestHold = std::max(longestHold, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - started));
    // The input is drawn as a fill without an outline, scaled to the -100 to 0 dB of the left
    // axis.
    if (input.getData() != nullptr && input.getNumOfSamples() > 0)
        curveEditor.setMagnitudesCurve(0, input, {curveEditor.minMagnitude, curveEditor.maxMagnitude}, rate,
                                       juce::Colours::transparentBlack, juce::Colour(inputFill), 1.5f);
    // The transfer function is drawn as a line without a fill, scaled to the gain limits of the
    // right axis. Its own curve number keeps it from replacing the input spectrum.
    if (transfer.getData() != nullptr && transfer.getNumOfSamples() > 0)
        curveEditor.setMagnitudesCurve(2, transfer, {gainLow, gainHigh}, rate, juce::Colour(transferLine),
                                       juce::Colours::transparentBlack, 1.5f);
}
} // namespace velk::audio
