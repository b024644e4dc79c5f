/*
 * Binds one DynamicsProcessor to a fixed set of child components and receives their events as a
 * listener. Slider, combo box, button and curve handle changes come in through the callback
 * overrides, while updateParameterControls is the override for the opposite direction, from the
 * parameters to the controls. A timer member calls onTick on its own schedule for the moving
 * curves. The accessors hand out references to the panel's own members, so those references are
 * valid only while the panel exists.
 */
#pragma once

// The compressor/expander's panel: the transfer curve with threshold and
// ratio handles over the recent level and gain, two bar meters, a knob per
// continuous parameter, the automatic make-up and release switches, the
// oversampling and side-chain source selectors, the display range and the
// side-chain filter editor that slides over the lower half.

#include "effects/dynamics/DynamicsPanelSupport.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/DynamicsSideChain.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
// The listener interfaces are public bases, so the panel can register itself directly with its
// sliders, boxes, buttons and graph. Many controls share one callback, and the pointer argument
// tells which of them changed.
class DynamicsUI : public ProcessorUI,
                      public CurveEditor::Listener,
                   public juce::Slider::Listener,
                   public juce::ComboBox::Listener,
                   public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 728, panelHeight = 564;
    enum PanelProperties
    {
        // The id is paired with a stored name in the list of getPersistentProperties and comes
        // back in onPropertyChanged, so it must differ from the id of any property added here.
        gainRangeProperty = 0
    };
    enum CurveIds
    {
        // Distinct ids let the three curves live in one graph and be replaced separately.
        levelCurve = 0,
        gainCurve = 1,
        transferCurve = 2
    };
    // Both limits are negative, and the default lies 20 above the lowest: -60 against -80.
    static constexpr float lowestRange = -80.0f, defaultRange = -60.0f;

    // Being explicit keeps a bare processor pointer from turning into a panel by implicit
    // conversion.
    explicit DynamicsUI(DynamicsProcessor* processor);
    ~DynamicsUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;
    // Every 20 ms: the histories (and spectra) as curves.
    void onTick();
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;

    void updateMappingCurve();
    void updateHandles();
    void updateGainRange();
    float getGainRange() const;
    // Takes a position in a list, while getGainRange returns the range itself as a float, so the
    // result of one is no argument for the other.
    void chooseGainRange(int index);

    // The knob of a parameter (threshold for an index without one).
    ProcessorParameterSlider& getKnob(int parameter);
    CurveEditor& getGraph() noexcept { return graph; }
    SideChainComponent& getSideChain() noexcept { return sideChain; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    LevelMeter& getChangeMeter() noexcept { return changeMeter; }
    Axis& getInputLevelAxis() noexcept { return inputLevelAxis; }
    Axis& getOutputLevelAxis() noexcept { return outputLevelAxis; }
    juce::ComboBox& getOversamplingBox() noexcept { return oversamplingBox; }
    juce::ComboBox& getSourceBox() noexcept { return sourceCombo; }
    juce::Label& getSourceHeader() noexcept { return sourceHeader; }
    juce::TextButton& getAutoMakeUpButton() noexcept { return autoMakeUpButton; }
    juce::TextButton& getAutoReleaseButton() noexcept { return autoReleaseButton; }
    juce::TextButton& getRangeButton() noexcept { return rangeButton; }
    IconButton& getShowFilterButton() noexcept { return showFilterButton; }
    // Const for callers, unlike the references above, so opening and ending gestures stays with
    // the panel.
    const HandleGestures& getGestures() const noexcept { return gestures; }

private:
    void setUpKnob(ProcessorParameterSlider& knob, int textWidth, const char* tooltip);
    void setGrid();
    void selectItems();
    void showSideChain(bool show);

    // A plain pointer does not keep the processor alive, so the processor has to outlive every use
    // made of it here, timer ticks included.
    DynamicsProcessor* dynamics;
    dynamicspanel::FormatMailbox formatMailbox;
    SideChainComponent sideChain;
    HandleGestures gestures;
    bool countedAsViewer = false;
    // Set while the hidden side-chain editor missed a parameter update.
    bool sideChainStale = false;

    juce::Label makeUpLabel;
    CurveEditor graph;
    LevelMeter levelMeter, changeMeter;
    ProcessorParameterSlider attackKnob{"Attack time"};
    juce::Label attackLabel;
    ProcessorParameterSlider releaseKnob{"Release time"};
    juce::Label releaseLabel;
    ProcessorParameterSlider latencyKnob{"Latency"};
    juce::Label latencyLabel;
    Axis timeAxis;
    juce::Label oversamplingLabel;
    juce::ComboBox oversamplingBox{"Oversampling"};
    ProcessorParameterSlider makeUpKnob{"Make-up level"};
    ProcessorParameterSlider linkingKnob{"Channel linking"};
    juce::Label linkingLabel;
    Axis outputLevelAxis, inputLevelAxis;
    ProcessorParameterSlider thresholdKnob{"Threshold level"};
    juce::Label thresholdLabel;
    ProcessorParameterSlider ratioKnob{"Ratio"};
    juce::Label ratioLabel;
    ProcessorParameterSlider kneeKnob{"Knee"};
    juce::Label kneeLabel, ratioUnit;
    ProcessorParameterSlider holdKnob{"Hold time"};
    juce::Label holdLabel;
    juce::TextButton autoMakeUpButton{"Automatic make-up"};
    ProcessorHeaderComponent header;
    juce::Label sourceHeader;
    IconButton showFilterButton;
    juce::ComboBox sourceCombo{"sourceCombo"};
    juce::TextButton rangeButton{"dynamicRangeButton"};
    ProcessorParameterSlider mixKnob{"Mix"};
    juce::Label mixLabel;
    ProcessorParameterSlider rangeKnob{"Range"};
    juce::Label rangeLabel;
    juce::TextButton autoReleaseButton{"Auto-Release"};
    // Members are destroyed in reverse order of declaration, so the ticker, being last, goes
    // before the graph and meters that its callback can reach through the captured this. Add new
    // members above it.
    dynamicspanel::PanelTimer ticker{[this] { onTick(); }};
};
} // namespace velk::audio
