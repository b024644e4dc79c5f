#pragma once

// The filter removal panel: the correction filter's magnitude over a
// logarithmic frequency axis, the input and output spectra, an emphasis curve
// of up to twelve points edited on the display, the estimation controls with
// the source filter's load and save buttons, and the target profile with its
// filter load button.

#include "core/audio/Signals.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <list>
#include <vector>

namespace velk::audio
{
class LustrenProcessor;

namespace LustrenEditorConstants
{
inline constexpr std::array<int, 6> gainRanges = {6, 12, 18, 24, 30, 36};
inline constexpr std::array<int, 3> analyzerRanges = {60, 90, 120};
} // namespace LustrenEditorConstants

class LustrenUI : public ProcessorUI,
                  public EqualizerCurveEditor::Listener,
                  public CurveEditor::Listener,
                  ProcessorHeaderComponent::Listener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 760, panelHeight = 480;
    enum PanelProperty
    {
        GainRangeProperty = 0,
        AnalyzerRangeProperty = 1
    };
    static constexpr int correctionCurveId = 1, emphasisCurveId = 2, inputCurveId = 16, outputCurveId = 17;

    explicit LustrenUI(LustrenProcessor* processor);
    ~LustrenUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void backGroundDoubleClick(CurveEditor*, juce::Point<float> p) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void getCursorInfoFromPoint(CurveEditor*, juce::Point<float> p, juce::String& text) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // Every 50 ms: the correction curve and the spectra.
    void refreshDisplay();
    void updateGainRange();
    void updateAnalyzerRange();
    void updateEmphasisGrid();
    // The axes' labels: -g … g in 12 steps (6 below 6 dB), -x … 0 in 6 steps
    // for 90 dB and 12 otherwise.
    static std::list<Axis::Marker> gainMarkers(double g);
    static std::list<Axis::Marker> levelMarkers(double x);
    void updateEmphasisHandles();
    void updateEmphasisCurve();
    void sortHandles();
    // The display curve of a spectrum over P steps from 20 Hz to half the
    // rate, levels lo … hi dB.
    Curve createCurve(const Signal32& spectrum, juce::Colour line, juce::Colour fill, int points, float lo,
                      float hi) const;
    // Picks a ".filter" file and loads it as source or target filter.
    void loadFilter(bool source);
    void saveFilter();

    CurveEditor& getEditor() noexcept { return editor; }
    Axis& getGainAxis() noexcept { return gainAxis; }
    Axis& getSpectrumAxis() noexcept { return spectrumAxis; }
    juce::TextButton& getGainRangeButton() noexcept { return gainRangeButton; }
    juce::TextButton& getAnalyzerRangeButton() noexcept { return analyzerRangeButton; }
    juce::TextButton& getLearnButton() noexcept { return learnButton; }
    juce::ComboBox& getTargetBox() noexcept { return targetBox; }
    juce::TextButton& getSourceLoadButton() noexcept { return loadSourceButton; }
    juce::TextButton& getTargetLoadButton() noexcept { return loadTargetButton; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }

private:
    struct DisplayTimer : juce::Timer
    {
        explicit DisplayTimer(LustrenUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplay(); }
        LustrenUI& panel;
    };

    float gainRange() const;
    float analyzerRange() const;
    double frequencySpan() const;
    double xOfFrequency(double f) const;
    double frequencyOfX(double x) const;
    void showError(const std::string& message);

    LustrenProcessor* lustren;
    juce::GroupComponent targetGroup{"targetGroup"};
    juce::GroupComponent estimationGroup{"filterEstimationGroup"};
    CurveEditor editor;
    ProcessorParameterSlider masterGainSlider{"MasterGain"};
    juce::Label masterGainLabel;
    Axis gainAxis;
    Axis frequencyAxis;
    Axis spectrumAxis;
    ProcessorParameterSlider filterLengthSlider{"FilterLength"};
    juce::Label filterLengthLabel;
    juce::TextButton saveButton{"saveFilterButton"};
    juce::TextButton loadTargetButton{"loadTargetFilterButton"};
    juce::ToggleButton emphasisToggle{"EnableEmphasis"};
    juce::Label thresholdLabel;
    ProcessorParameterSlider thresholdSlider{"EstimationThreshold"};
    juce::ToggleButton analyzerToggle{"EnableAnalyzers"};
    juce::TextButton learnButton{"EstimationMode"};
    juce::TextButton gainRangeButton{"gainRangeButton"};
    juce::TextButton analyzerRangeButton{"analyzerRangeButton"};
    juce::ComboBox targetBox{"TargetModel"};
    ProcessorHeaderComponent header;
    juce::TextButton loadSourceButton{"loadSourceFilterButton"};
    DisplayTimer displayTimer{*this};
    // The background and the legend, beneath the children.
    void paintPanel(juce::Graphics& g);
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&editor}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio
