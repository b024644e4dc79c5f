#pragma once

// The reduced reverb's panel: dry, reverb and early-reflection levels with
// their switches, a level lock and a preset-ignore switch, reverb time, room
// size and pre-delay, and the output equalizer on a curve editor. The other
// parameters of the engine stay as the defaults, a preset or a host left
// them. Band edits and switch writes go without notification.

#include "effects/creative/PanelFrame.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velk::audio
{
class ReverbProcessor;

class ReverbUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public EqualizerCurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 360;
    static constexpr int numBands = 5;
    // Panel properties kept between sessions.
    static constexpr int ignoreLevelsProperty = panel_frame::ignoreLevelsProperty,
                         lockLevelsProperty = panel_frame::lockLevelsProperty;
    static const std::array<juce::uint32, numBands> bandColours;

    explicit ReverbUI(ReverbProcessor* processor);
    ~ReverbUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;

    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void updateBands();

    EqualizerCurveEditor& getEqualizer() noexcept { return equalizerEditor; }
    float getLevelOffset() const noexcept { return levelSwitches.getOffset(); }
    float getMaximumFrequency() const noexcept { return maximumFrequency; }

private:
    void showFrequencySpan();

    ReverbProcessor* reverb;
    ProcessorHeaderComponent header;
    juce::Component lowerPanel;
    ProcessorParameterSlider erBoost{"earlyReflectionsLevelSlider"}, reverbLevel{"reverbLevelSlider"};
    juce::Label reverbLevelLabel;
    ProcessorParameterSlider roomSize{"roomSizeSlider"};
    juce::Label roomSizeLabel;
    ProcessorParameterSlider preDelay{"preDelaySlider"};
    juce::Label preDelayLabel;
    ProcessorParameterSlider dryLevel{"dryLevelSlider"};
    juce::Label dryLevelLabel;
    Axis gainAxis, eqFrequencyAxis;
    EqualizerCurveEditor equalizerEditor;
    juce::Label equalizerLabel;
    ProcessorParameterSlider reverbTime{"reverbTimeSlider"};
    juce::Label reverbTimeLabel, erLevelLabel;
    juce::ToggleButton dryToggle, reverbToggle, erToggle;
    IconButton ignoreLevelsButton, lockLevelsButton;

    panel_frame::LevelSwitches levelSwitches{*this, ignoreLevelsButton, lockLevelsButton, dryLevel, reverbLevel,
                                              {37, 40, 49, 53}};
    float minimumFrequency = 10.0f, maximumFrequency = 24000.0f;
};
} // namespace velk::audio
