/*
 * Ties the Ruzederer processing class to its panel through the RepairBinding template, and
 * declares that panel. The two classes refer to each other: the binding names TaskelUI as a
 * template argument, and the panel's constructor takes a TaskelProcessor pointer. While the panel
 * lives, its PanelTimer member calls timerCallback and its PanelLayer member calls paintPanel.
 * Both callbacks capture the panel itself, so the order of the last members in the class matters.
 */
#pragma once

// The click, crackle and thump removal effect with presets, and its panel
// with a scrolling meter of the corrected events per second.

#include "core/UUID.h"
#include "effects/restoration/RepairBinding.h"
#include "dsp/restoration/Ruzederer.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "effects/restoration/RepairPanelParts.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
class TaskelUI;

// The class passes itself to its own base, so RepairBinding is instantiated while this class and
// TaskelUI are both still incomplete. The template may name them there but cannot use their size
// or members until later.
class TaskelProcessor : public RepairBinding<Ruzederer, TaskelProcessor, TaskelUI>
{
public:
    static const UUID m_uuid;
};

class TaskelUI : public ProcessorUI, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 376;
    static constexpr int historyLength = 100;
    static constexpr float fullScale = 300.0f; // events per second at the top

    explicit TaskelUI(TaskelProcessor* processor);
    ~TaskelUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // The timer's tick.
    void timerCallback();

    // juce::Slider::Listener declares this one pure virtual, so an override has to exist even
    // though it does nothing.
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    CurveEditor& getMeter() noexcept { return meter; }
    IconButton& getMidSideButton() noexcept { return midSideButton; }
    IconButton& getSoloButton() noexcept { return soloButton; }
    juce::ToggleButton& getCrackleToggle() noexcept { return crackleToggle; }
    // Returns the live vector, not a copy: the reference shows later changes and is valid only as
    // long as the panel.
    const std::vector<float>& getClickHistory() const noexcept { return clickHistory; }
    const std::vector<float>& getCrackleHistory() const noexcept { return crackleHistory; }

private:
    // The background and the legend's marks, beneath the children.
    void paintPanel(juce::Graphics& g);

    TaskelProcessor* taskel;
    ProcessorParameterSlider clickSensitivity{"Click Sensitivity"};
    Axis verticalAxis, horizontalAxis;
    juce::Label clickSensitivityLabel;
    ProcessorParameterSlider clickExpand{"Click Expand"};
    juce::Label clickExpandLabel;
    ProcessorParameterSlider crackleSensitivity{"Crackle Sensitivity"};
    juce::Label crackleSensitivityLabel;
    CurveEditor meter;
    juce::ToggleButton clickToggle, crackleToggle;
    ProcessorParameterSlider thumpSensitivity{"Thump Sensitivity"};
    juce::Label thumpSensitivityLabel;
    juce::ToggleButton thumpToggle;
    ProcessorParameterSlider clickTimeSkew{"Click Time Skew"};
    juce::Label clickTimeSkewLabel;
    juce::Label clickLegend, crackleLegend;
    ProcessorParameterSlider thumpCutoff{"Thump Cut-off"};
    juce::Label thumpCutoffLabel;
    ProcessorHeaderComponent header;
    IconButton midSideButton;
    IconButton soloButton;
    std::vector<float> clickHistory, crackleHistory;
    // Members are destroyed in reverse order, so the timer goes before the histories, the meter
    // and the sliders above it. Moved above them, it could still tick while they are already gone.
    repairpanel::PanelTimer timer{[this] { timerCallback(); }};
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&meter}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio
