#pragma once

// One band's strip of the multiband panel: the band's level curve with
// threshold and ratio handles over its recent level and gain, two bar
// meters, six knobs, the band's on and solo buttons, auto-release and the
// display range shared by all strips.

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/TierloProcessor.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class TierloUI;

class DynamicsBandControls : public juce::Component,
                             public CurveEditor::Listener,
                             public juce::Slider::Listener,
                             public juce::Button::Listener
{
public:
    static constexpr int stripWidth = 240, stripHeight = 448;

    DynamicsBandControls(TierloUI* panel, TierloProcessor* processor, int band);
    ~DynamicsBandControls() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void updateParameterControls();
    void updateMappingCurve();
    void updateHandles();
    void updateGainRange();
    void onTimer();

    int getBand() const noexcept { return band; }
    juce::Colour getColour() const noexcept { return colour; }
    CurveEditor& getGraph() noexcept { return graph; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    LevelMeter& getChangeMeter() noexcept { return changeMeter; }
    Axis& getInputLevelAxis() noexcept { return inputLevelAxis; }
    // The knob of a per-band parameter block (Tierlo::ThresholdLevel, …).
    ProcessorParameterSlider& getKnob(int parameterBase);
    IconButton& getActivateButton() noexcept { return activateButton; }
    IconButton& getSoloButton() noexcept { return soloButton; }
    juce::TextButton& getAutoReleaseButton() noexcept { return autoReleaseButton; }
    juce::TextButton& getRangeButton() noexcept { return rangeButton; }
    juce::Label& getHeader() noexcept { return headerLabel; }
    const HandleGestures& getGestures() const noexcept { return gestures; }

private:
    void setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip);
    void setGrid();
    float gainRange() const;

    TierloProcessor* processor;
    TierloUI* panel;
    int band;
    juce::Colour colour;
    HandleGestures gestures;

    ProcessorParameterSlider ratioKnob{"ratio"};
    juce::Label ratioUnit;
    LevelMeter levelMeter, changeMeter;
    ProcessorParameterSlider attackKnob{"attack"};
    juce::Label attackLabel;
    ProcessorParameterSlider releaseKnob{"release"};
    juce::Label releaseLabel;
    Axis outputLevelAxis, inputLevelAxis;
    ProcessorParameterSlider thresholdKnob{"threshold"};
    juce::Label thresholdLabel, ratioLabel;
    ProcessorParameterSlider kneeKnob{"knee"};
    juce::Label kneeLabel;
    ProcessorParameterSlider gainKnob{"gain"};
    juce::Label gainLabel;
    CurveEditor graph;
    juce::Label headerLabel;
    IconButton activateButton, soloButton;
    juce::TextButton rangeButton{"dynamicRangeButton"};
    juce::TextButton autoReleaseButton;
};
} // namespace velk::audio
