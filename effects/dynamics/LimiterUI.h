#pragma once

// The limiter's panel: input and output sliders, the pre-compressor and
// peak-suppression knobs, auto-release and oversampling, two bar meters of
// the output and the gain change, and five seconds of both as filled areas
// over a chosen level range.

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class LimitUI : public ProcessorUI,
                public juce::Slider::Listener,
                public juce::ComboBox::Listener,
                public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 424;
    enum PanelProperties
    {
        gainRangeProperty = 0
    };
    static constexpr float lowestRange = -60.0f, defaultRange = -30.0f;

    explicit LimitUI(LimitProcessor* processor);
    ~LimitUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;
    void sliderDragStarted(juce::Slider* slider) override;
    // Every 20 ms: the histories (and spectra) as curves.
    void onTick();
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    void updateGainRange();
    // The range in use: the stored one, limited to its menu's span.
    float getGainRange() const;
    // The menu's choice, as a click on one of its items does.
    void chooseGainRange(int index);

    ProcessorParameterSlider& getSlider(int parameter);
    juce::ComboBox& getOversamplingBox() noexcept { return oversamplingBox; }
    juce::TextButton& getAutoReleaseButton() noexcept { return autoReleaseButton; }
    juce::TextButton& getRangeButton() noexcept { return rangeButton; }
    CurveEditor& getGraph() noexcept { return graph; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    LevelMeter& getChangeMeter() noexcept { return changeMeter; }
    Axis& getLevelAxis() noexcept { return levelAxis; }
    Axis& getTimeAxis() noexcept { return timeAxis; }

private:
    void setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip);
    void setGrid();
    void selectOversampling();

    LimitProcessor* limiter;
    dynamicspanel::FormatMailbox formatMailbox;
    ProcessorParameterSlider inputSlider{"Input level"};
    juce::Label inputLabel, outputLabel;
    CurveEditor graph;
    LevelMeter levelMeter, changeMeter;
    ProcessorParameterSlider attackKnob{"Attack time"};
    juce::Label attackLabel;
    ProcessorParameterSlider releaseKnob{"Release time"};
    juce::Label releaseLabel;
    ProcessorParameterSlider lookAheadKnob{"Look-ahead time"};
    juce::Label lookAheadLabel;
    Axis timeAxis;
    ProcessorParameterSlider peakLinkingKnob{"Peak channel linking"};
    juce::Label peakLinkingLabel, oversamplingLabel;
    juce::ComboBox oversamplingBox{"Oversampling"};
    Axis levelAxis;
    ProcessorParameterSlider outputSlider{"Output level"};
    ProcessorParameterSlider compressorLinkingKnob{"Compressor channel linking"};
    juce::Label compressorLinkingLabel, preCompressorLabel, peakSuppressionLabel;
    ProcessorHeaderComponent header;
    juce::TextButton autoReleaseButton{"Auto-Release"};
    juce::TextButton rangeButton{"dynamicRangeButton"};
    dynamicspanel::PanelTimer ticker{[this] { onTick(); }};
};
} // namespace velk::audio
