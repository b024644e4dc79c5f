#pragma once

// The multiband compressor's panel: the four band responses over the output
// spectrum with crossover, band-gain and slope handles (Shift at the start
// of a drag moves all bands or all slopes), the input and output levels,
// phase mode, latency and channel linking, above the four band strips.

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/TierloBandControls.h"
#include "effects/dynamics/TierloProcessor.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace velk::audio
{
class TierloUI : public ProcessorUI,
                  public CurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 1024, panelHeight = 656;
    enum PanelProperties
    {
        gainRangeProperty = 0
    };
    static constexpr float lowestRange = -80.0f, defaultRange = -60.0f;
    static constexpr float filterGainRange = 15.0f, minimumSpectrumLevel = -100.0f;
    static constexpr int spectrumCurve = 0, firstBandCurve = 1;
    static constexpr int firstCrossoverHandle = 1, firstBandHandle = 256;
    static constexpr int upperSlopeHandle = 4096, lowerSlopeHandle = 4097;

    explicit TierloUI(TierloProcessor* processor);
    ~TierloUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleFocusChanged(CurveEditor* editor, int id) override;
    void handleDoubleClick(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    // Every 20 ms: the histories (and spectra) as curves.
    void onTick();
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // The band's frequencies: from the crossover below it (when a band in
    // use lies below) up to the crossover below the next band in use.
    void getBandRange(int band, float& low, float& high) const;
    void updateFilterHandles();
    void updateBandCurves();
    // The strips' shared display range, limited to its menu's span.
    float getGainRange() const;
    void chooseGainRange(int index);

    // Normalised x of a frequency and back, 20 Hz to half the rate.
    float xOfFrequency(double f) const;
    double frequencyOfX(float x) const;
    static juce::Colour bandColour(int band);

    CurveEditor& getFilterEditor() noexcept { return filterEditor; }
    DynamicsBandControls& getStrip(int band) noexcept { return *strips[size_t(band)]; }
    ProcessorParameterSlider& getInputSlider() noexcept { return inputSlider; }
    ProcessorParameterSlider& getOutputSlider() noexcept { return outputSlider; }
    ProcessorParameterSlider& getLatencyKnob() noexcept { return latencyKnob; }
    ProcessorParameterSlider& getLinkingKnob() noexcept { return linkingKnob; }
    juce::ComboBox& getPhaseBox() noexcept { return phaseBox; }
    Axis& getFrequencyAxis() noexcept { return frequencyAxis; }
    int getSelectedCrossover() const noexcept { return selectedCrossover; }
    const HandleGestures& getGestures() const noexcept { return gestures; }

private:
    bool isEnabled(int band) const;
    void setGrid();

    TierloProcessor* tierlo;
    dynamicspanel::FormatMailbox formatMailbox;
    int selectedCrossover = 0;
    bool dragAllBands = false;
    HandleGestures gestures;

    Axis levelAxis, frequencyAxis;
    juce::Label outputLabel;
    ProcessorParameterSlider outputSlider{"Output level"};
    CurveEditor filterEditor;
    Axis filterGainAxis;
    std::array<std::unique_ptr<DynamicsBandControls>, Tierlo::numBands> strips;
    ProcessorHeaderComponent header;
    juce::Label inputLabel;
    ProcessorParameterSlider inputSlider{"Input level"};
    juce::ComboBox phaseBox{"Phase mode"};
    juce::Label phaseLabel;
    ProcessorParameterSlider latencyKnob{"Latency"};
    juce::Label latencyLabel;
    ProcessorParameterSlider linkingKnob{"Channel linking"};
    juce::Label linkingLabel;
    dynamicspanel::PanelTimer ticker{[this] { onTick(); }};
};
} // namespace velk::audio
