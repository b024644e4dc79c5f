#pragma once

// A panel that shows a list of an effect's parameters as a grid of knobs,
// switches and choice boxes under the header bar. The reduced reverb's
// panel is made of it until its equalizer editor exists.
// Message thread only.

#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk::audio
{
class ParameterGridUI : public ProcessorUI, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    enum class Kind
    {
        Knob,   // continuous: a rotary slider with its value box
        Switch, // on/off: a toggle that writes 1 or 0
        Choice  // whole numbers: a box of the parameter's value texts
    };
    struct Control
    {
        int index;
        const char* label; // the control carries the parameter's name
        Kind kind = Kind::Knob;
    };

    static constexpr int cellWidth = 96, cellHeight = 112, top = 56;

    ParameterGridUI(BaseAudioProcessor* processor, std::vector<Control> controls, int columns);
    ~ParameterGridUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // The control of a parameter index (null when not shown).
    juce::Component* getControl(int index) const;

private:
    struct Cell
    {
        Control control;
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<ProcessorParameterSlider> knob;
        std::unique_ptr<juce::ToggleButton> toggle;
        std::unique_ptr<juce::ComboBox> box;
    };
    BaseAudioProcessor* target;
    std::vector<Cell> cells;
    int columnCount;
    ProcessorHeaderComponent header;
};
} // namespace velk::audio
