/*
 * Builds the dither panel and draws the noise shaping filter's gain over frequency.
 * updateParameterControls brings the parameters into the controls, recomputes the frequency grid
 * from the sample rate and ends by redrawing the curve. The curve is also redrawn after a change
 * of size, filter length or maximum level. The resolution has two outlets that must stay in step,
 * the parameter and property 5, so both the box's callback and the refresh take care of the
 * property.
 */
#include "effects/creative/DitherUI.h"

#include "effects/creative/DitherProcessor.h"
#include "effects/creative/PanelFrame.h"

#include <cmath>

namespace velk::audio
{
DitherUI::DitherUI(DitherProcessor* processor) : ProcessorUI(processor), dither(processor)
{
    spectralLevelAxis.setName("spectralLevelAxis");
    frequencyAxis.setName("frequencyAxis");
    noiseShapingEditor.setName("noiseShapingEditor");
    panel_frame::setUpLabel(resolutionLabel, "resolutionLabel", "Target resolution (bits)", 13.0f,
                            juce::Justification::topLeft);
    // The item ids are the bit counts themselves, so a selected id can be written to the parameter
    // without a lookup.
    panel_frame::setUpComboBox(resolutionCombo, "Target resolution", {{"8", 8}, {"12", 12}, {"16", 16}, {"20", 20}, {"24", 24}},
                               false);
    resolutionCombo.setTooltip(juce::translate("The number of bits used in the quantization"));
    resolutionCombo.addListener(this);
    struct Knob
    {
        ProcessorParameterSlider& slider;
        juce::Label& label;
        const char* labelName;
        const char* caption;
        const char* tooltip;
    };
    const Knob knobs[] = {
        {filterLengthSlider, filterLengthLabel, "filterLengthLabel", "Filter\nlength (ms)",
         "The length of the noise shaping filter. Longer filter lengths give better frequency resolution, but "
         "increases CPU usage."},
        {ditherLevelSlider, ditherLevelLabel, "ditherLevelLabel", "Dither\nlevel (%)",
         "The amount of dithering from. 100 % represents 2 LSB (peak to peak) which is recommended to ensure "
         "complete decorrelation of the quantization noise."},
        {maxLevelSlider, maxFilterGainLabel, "maxFilterGainLabel", "Max. noise\nshaping (dB)",
         "Maximum gain of the noise shaping filter"}};
    for (const auto& knob : knobs)
    {
        knob.slider.setTooltip(juce::translate(knob.tooltip));
        panel_frame::setUpSlider(knob.slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 60, 20);
        knob.slider.addListener(this);
        panel_frame::setUpLabel(knob.label, knob.labelName, knob.caption, 13.0f, juce::Justification::centredTop);
    }
    ditherLevelSlider.setSkewFactor(0.5);
    panel_frame::setUpLabel(noiseCurveLabel, "noiseCurveLabel", "Quantization noise level", 13.0f);
    noiseCurveLabel.setBounds(64, 48, 520, 16);
    header.setName("header");
    shapingToggle.setName("enableNoiseShapingToggle");
    shapingToggle.setTooltip(juce::translate("Click to enable or disable noise shaping"));
    shapingToggle.setButtonText(juce::translate("Enable noise shaping"));
    shapingToggle.addListener(this);
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &spectralLevelAxis, &frequencyAxis, &noiseShapingEditor, &resolutionLabel, &resolutionCombo,
             &filterLengthSlider, &filterLengthLabel, &ditherLevelSlider, &ditherLevelLabel, &maxLevelSlider,
             &maxFilterGainLabel, &noiseCurveLabel, &header, &shapingToggle})
        addAndMakeVisible(child);

    setSize(panelWidth, panelHeight);
    header.attach(this);
    maxLevelSlider.attach(processor, Dithering::MaximumShapingLevel);
    ditherLevelSlider.attach(processor, Dithering::DitherLevel);
    filterLengthSlider.attach(processor, Dithering::FilterLength);
    ditherLevelSlider.setSkewFactor(0.5);
    // Gives the box a first selection. updateParameterControls compares against it and so writes
    // property 5 on opening only if the parameter leads to a different selection.
    resolutionCombo.setSelectedId(16, juce::dontSendNotification);
    spectralLevelAxis.setPlacement(Axis::left);
    spectralLevelAxis.setRange(minimumLevel, maximumLevel);
    spectralLevelAxis.setTitle(juce::translate("Noise shaping filter gain (dB)"));
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(juce::translate("Frequency (Hz)"));
    // Comes last because it needs the attached sliders, the logarithmic axis and the final editor
    // width.
    updateParameterControls();
}

DitherUI::~DitherUI()
{
    // The listeners are removed while the controls still exist, since members are destroyed only
    // after this body.
    resolutionCombo.removeListener(this);
    for (auto* slider : {&filterLengthSlider, &ditherLevelSlider, &maxLevelSlider})
        slider->removeListener(this);
    shapingToggle.removeListener(this);
}

void DitherUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void DitherUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    spectralLevelAxis.setBounds(18, 48, 48, h - 200);
    frequencyAxis.setBounds(48, h - 168, w - 48, 40);
    noiseShapingEditor.setBounds(66, 64, w - 80, h - 232);
    resolutionLabel.setBounds(16, h - 128, 208, 16);
    resolutionCombo.setBounds(20, h - 110, 216, 24);
    filterLengthSlider.setBounds(352, h - 96, 96, 84);
    filterLengthLabel.setBounds(352, h - 128, 96, 32);
    ditherLevelSlider.setBounds(248, h - 96, 96, 84);
    ditherLevelLabel.setBounds(248, h - 128, 96, 32);
    maxLevelSlider.setBounds(456, h - 96, 96, 84);
    maxFilterGainLabel.setBounds(456, h - 128, 96, 32);
    header.setBounds(0, 0, w, 48);
    shapingToggle.setBounds(20, h - 72, 216, 24);
    // The curve has one point per pixel of the editor's width, so a new width calls for a new
    // curve.
    updateNoiseShapingCurve();
}

void DitherUI::updateParameterControls()
{
    for (auto* slider : {&maxLevelSlider, &ditherLevelSlider, &filterLengthSlider})
        panel_frame::refreshSlider(*slider, dither);

    // Without notification: a resolution from outside is no choice of the
    // user. The property the apply task reads follows the box.
    const int bits = static_cast<int>(std::lround(dither->getParameterValue(Dithering::TargetResolution)));
    const int shownBefore = resolutionCombo.getSelectedId();
    resolutionCombo.setSelectedId(bits, juce::dontSendNotification);
    const int shown = resolutionCombo.getSelectedId();
    // The property is written only when the displayed resolution has really changed, so a refresh
    // with unchanged values leaves it alone.
    if (shown != shownBefore)
        dither->setProperty(5, Variant(int32_t(shown)), true);

    const double fs = getCurrentSampleRate();
    minimumFrequency = 20.0f;
    maximumFrequency = static_cast<float>(fs / 2.0);
    std::vector<float> vertical;
    // At or below 20 Hz the logarithmic span would be zero, negative or undefined, so the grid
    // then has no vertical lines.
    if (fs / 2.0 > 20.0)
    {
        // The lines fall on 20, 30 up to 100, then 200, 300 up to 1000 and so on. At 48 kHz the
        // last one is 20000, as the next, 30000, lies above half the sample rate.
        double g = 20.0, step = 10.0;
        const double span = std::log10((fs / 2.0) / 20.0);
        while (g < fs / 2.0)
        {
            // Position as a fraction of the width on a logarithmic scale: at 48 kHz, 200 Hz gives
            // log10(10) / log10(1200), about 0.325.
            vertical.push_back(static_cast<float>(std::log10(g / 20.0) / span));
            // The step grows tenfold once a full decade is reached: at g = 100 it goes from 10 to
            // 100, and the next line is 200.
            if (10.0 * step <= g)
                step *= 10.0;
            g += step;
        }
    }
    noiseShapingEditor.yGrid = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f};
    noiseShapingEditor.xGrid = vertical;
    noiseShapingEditor.repaint();
    frequencyAxis.setRange(minimumFrequency, maximumFrequency);
    frequencyAxis.repaint();
    shapingToggle.setToggleState(dither->getParameterValue(Dithering::NoiseShaping) > 0.5f, juce::dontSendNotification);
    updateNoiseShapingCurve();
}

void DitherUI::updateNoiseShapingCurve()
{
    auto* algorithm = dynamic_cast<DitherProcessor*>(dither);
    if (algorithm == nullptr)
        return;
    // Asks for as many points as the editor has pixels across, over the same frequency limits as
    // the axis.
    const int m = noiseShapingEditor.getWidth();
    Signal32 levels = algorithm->getWeightingCurve(minimumFrequency, maximumFrequency, m);
    if (levels.getNumOfChannels() < 1)
        return;
    float* y = levels.getWritePointer(0);
    for (int i = 0; i < levels.getNumOfSamples(); ++i)
    {
        // Maps the level to the editor's height, 0 at minimumLevel and 1 at maximumLevel; a level
        // halfway between them gives 0.5.
        const float h = (y[i] - minimumLevel) / (maximumLevel - minimumLevel);
        // NaN needs its own test because std::clamp would let it through; infinite values are
        // caught by the clamp.
        y[i] = std::isnan(h) ? 0.0f : std::clamp(h, 0.0f, 1.0f);
    }
    panel_frame::showCurve(noiseShapingEditor, levels);
}

void DitherUI::comboBoxChanged(juce::ComboBox* box)
{
    // Stored before the writes below, so that undo finds the earlier resolution.
    panel_frame::storeUndoState(dither);
    if (box != &resolutionCombo)
        return;
    const int id = resolutionCombo.getSelectedId();
    dither->setParameterValue(Dithering::TargetResolution, float(id), nullptr, true);
    dither->setProperty(5, Variant(int32_t(id)), true);
}

void DitherUI::sliderValueChanged(juce::Slider* slider)
{
    // The dither level has no part in the filter curve, so moving that slider causes no redraw.
    if (slider == &filterLengthSlider || slider == &maxLevelSlider)
        updateNoiseShapingCurve();
}

void DitherUI::buttonClicked(juce::Button* button)
{
    if (button != &shapingToggle)
        return;
    // Writes the state as it stands after the click, so the toggle has to have flipped by then.
    dither->setParameterValue(Dithering::NoiseShaping, shapingToggle.getToggleState() ? 1.0f : 0.0f, nullptr, true);
}
} // namespace velk::audio
