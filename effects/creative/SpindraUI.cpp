/*
 * Builds the panel, lays it out and plots the filter's magnitude response. The sliders are
 * attached to processor parameters, while the mode box is written and read by hand in
 * comboBoxChanged and updateParameterControls. A new size, a new mode, a moved time constant and
 * an update from outside all end in updateCurve, which asks the processor for magnitudes and
 * scales them to the gain axis. The axis range constants are shared by the axes and the curve, so
 * both must keep using them to stay aligned.
 */
#include "effects/creative/SpindraUI.h"

#include "effects/creative/PanelFrame.h"
#include "effects/creative/SpindraProcessor.h"

#include <cmath>
#include <vector>

namespace velk::audio
{
SpindraUI::SpindraUI(SpindraProcessor* processor) : ProcessorUI(processor), spindra(processor)
{
    panel_frame::setUpLabel(filterModeLabel, "filterModeLabel", "Filter mode:", 15.0f);
    filterModeLabel.setBounds(8, 56, 128, 24);
    gainCurveEditor.setName("gainCurveEditor");
    frequencyAxis.setName("frequencyAxis");
    gainAxis.setName("gainAxis");
    panel_frame::setUpComboBox(filterModeCombo, "Filter mode", {{"Emphasis", 1}, {"Deemphasis", 2}});
    advancedGroup.setName("advancedGroup");
    advancedGroup.setText(juce::translate("Time constants"));
    // Decoded explicitly, because juce::String expects plain ASCII from a char literal and would
    // split these two bytes into two wrong characters.
    const juce::String mu = juce::String::fromUTF8("\xce\xbc");
    panel_frame::setUpLabel(timeConstant1Label, "timeConstant1Label", "T1 (" + mu + "s):", 15.0f,
                            juce::Justification::centredRight, false);
    panel_frame::setUpLabel(timeConstant2Label, "timeConstant2Label", "T2 (" + mu + "s):", 15.0f,
                            juce::Justification::centredRight, false);
    panel_frame::setUpLabel(timeConstant3Label, "timeConstant3Label", "T3 (" + mu + "s):", 15.0f,
                            juce::Justification::centredRight, false);
    for (auto* slider : {&t1Slider, &t2Slider, &t3Slider})
        panel_frame::setUpSlider(*slider, juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft, 74, 24);
    panel_frame::setUpLabel(frequencyResponseLabel, "frequencyResponseLabel", "Frequency response", 13.0f,
                            juce::Justification::bottomLeft);
    frequencyResponseLabel.setBounds(56, 126, 520, 16);
    panel_frame::setUpLabel(outputLevelLabel, "outputLevelLabel", "Output level (dB):", 15.0f);
    outputLevelLabel.setBounds(8, 88, 128, 24);
    panel_frame::setUpSlider(outputLevelSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 60, 20);
    header.setName("header");
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&filterModeLabel, &gainCurveEditor, &frequencyAxis, &gainAxis,
                                                 &filterModeCombo, &advancedGroup, &timeConstant1Label,
                                                 &timeConstant2Label, &timeConstant3Label, &t1Slider, &t2Slider,
                                                 &t3Slider, &frequencyResponseLabel, &outputLevelLabel,
                                                 &outputLevelSlider, &header})
        addAndMakeVisible(child);

    filterModeCombo.addListener(this);
    for (auto* slider : {&t1Slider, &t2Slider, &t3Slider, &outputLevelSlider})
        slider->addListener(this);

    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setRange(minimumFrequency, maximumFrequency);
    frequencyAxis.setTitle(juce::translate("Frequency (Hz)"));
    gainAxis.setPlacement(Axis::left);
    gainAxis.setRange(minimumGain, maximumGain);
    gainAxis.setTitle(juce::translate("Gain (dB)"));

    // setSize calls resized at once, which reads the axis markers and draws the curve, so the axes
    // need their mapping and range before this line.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    outputLevelSlider.attach(processor, Spindra::OutputLevelIndex);
    t1Slider.attach(processor, Spindra::T1Index);
    t2Slider.attach(processor, Spindra::T2Index);
    t3Slider.attach(processor, Spindra::T3Index);
    updateParameterControls();
}

SpindraUI::~SpindraUI()
{
    // The listeners go while the panel is still whole, before its members are destroyed.
    filterModeCombo.removeListener(this);
    for (auto* slider : {&t1Slider, &t2Slider, &t3Slider, &outputLevelSlider})
        slider->removeListener(this);
}

void SpindraUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void SpindraUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // At 680 by 440 the curve covers x 56 to 656 and y 144 to 312. The frequency axis starts at y
    // 312 and spans x 40 to 672, the gain axis ends at x 56 and spans y 128 to 328. Each axis thus
    // reaches 16 pixels past both ends of the curve, and the offsets must change together.
    gainCurveEditor.setBounds(56, 144, w - 80, h - 272);
    frequencyAxis.setBounds(40, h - 128, w - 48, 48);
    gainAxis.setBounds(8, 128, 48, h - 240);
    filterModeCombo.setBounds(152, 56, w - 168, 24);
    advancedGroup.setBounds(16, h - 80, w - 40, 72);
    timeConstant1Label.setBounds(40, h - 48, 72, 24);
    timeConstant2Label.setBounds(240, h - 48, 72, 24);
    timeConstant3Label.setBounds(440, h - 48, 72, 24);
    t1Slider.setBounds(120, h - 48, 104, 24);
    t2Slider.setBounds(312, h - 48, 104, 24);
    t3Slider.setBounds(512, h - 48, 104, 24);
    outputLevelSlider.setBounds(144, 88, w - 160, 24);
    header.setBounds(0, 0, w, 48);
    // The grid is taken only after the axes have their new bounds, and the curve is sampled again
    // because its point count is the editor's width.
    gainCurveEditor.yGrid = gainAxis.getCurrentMarkerPositions();
    gainCurveEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
    updateCurve();
}

void SpindraUI::updateParameterControls()
{
    // Without notification: a mode from outside is no choice of the user.
    const int mode = static_cast<int>(std::lround(spindra->getParameterValue(Spindra::FilterModeIndex)));
    // The parameter holds the item index, not the item id: 0 selects Emphasis (id 1) and 1 selects
    // Deemphasis (id 2).
    filterModeCombo.setSelectedItemIndex(mode, juce::dontSendNotification);
    // Called directly, since the silent selection does not reach comboBoxChanged. The curve is
    // computed from the processor, so it need not wait for the sliders.
    updateCurve();
    for (auto* slider : {&outputLevelSlider, &t1Slider, &t2Slider, &t3Slider})
        panel_frame::refreshSlider(*slider, spindra);
}

void SpindraUI::updateCurve()
{
    // The panel holds only the base pointer, which lacks the response function; if the cast fails
    // the curve stays as it was.
    const auto* filter = dynamic_cast<SpindraProcessor*>(spindra);
    if (filter == nullptr)
        return;
    const int n = gainCurveEditor.getWidth();
    std::vector<float> frequencies(size_t(std::max(n, 0)));
    // Equal ratios between columns match the logarithmic axis: with 600 columns, column 0 is 20
    // Hz, column 599 is 20 kHz and the middle lies near 632 Hz. A single column takes exponent 0,
    // which avoids dividing 0 by 0.
    for (int i = 0; i < n; ++i)
        frequencies[size_t(i)] = static_cast<float>(
            minimumFrequency
            * std::pow(double(maximumFrequency) / minimumFrequency, n > 1 ? double(i) / double(n - 1) : 0.0));
    Signal32 heights = filter->evaluateReponseCurve(frequencies);
    float* y = heights.getWritePointer(0);
    for (int i = 0; i < n; ++i)
    {
        // Magnitude 1 is 0 dB and lands at (0 + 24) / 48 = 0.5; magnitude 2 is about 6 dB and
        // lands near 0.625. Magnitude 0 gives minus infinity, which the clamp turns into 0. NaN
        // needs its own test, because std::clamp would pass it through.
        const float db = 20.0f * std::log10(y[i]);
        const float h = (db - minimumGain) / (maximumGain - minimumGain);
        y[i] = std::isnan(h) ? 0.0f : std::clamp(h, 0.0f, 1.0f);
    }
    panel_frame::showCurve(gainCurveEditor, heights);
}

void SpindraUI::comboBoxChanged(juce::ComboBox* box)
{
    // Stored before the write below, while the processor still holds the previous mode.
    panel_frame::storeUndoState(spindra);
    if (box != &filterModeCombo)
        return;
    spindra->setParameterValue(Spindra::FilterModeIndex, float(filterModeCombo.getSelectedItemIndex()), nullptr, true);
    updateCurve();
}

void SpindraUI::sliderValueChanged(juce::Slider* slider)
{
    // Only the time constants redraw the curve; the output level slider is listened to as well but
    // falls through here.
    if (slider == &t1Slider || slider == &t2Slider || slider == &t3Slider)
        updateCurve();
}
} // namespace velk::audio
