#pragma once

// The algorithmic reverb's panel: levels with a lock and a preset-ignore
// switch, the output on a level meter, the algorithm and its room controls,
// and two equalizer editors: the decay editor (reverb time by frequency, as
// a percentage of the reverb time) and the output equalizer.

#include "effects/creative/PanelFrame.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>

namespace velk::audio
{
class HalvaneProcessor;

class HalvaneUI : public ProcessorUI,
                  public CurveEditor::Listener,
                  public EqualizerCurveEditor::Listener,
                  public juce::Slider::Listener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 580;
    static constexpr int numBands = 5;
    // Panel properties kept between sessions.
    static constexpr int ignoreLevelsProperty = panel_frame::ignoreLevelsProperty,
                         lockLevelsProperty = panel_frame::lockLevelsProperty;
    // Band b of both editors: colour of hue b / 5.
    static const std::array<juce::uint32, numBands> bandColours;
    static const std::array<panel_frame::BandParameters, numBands> equalizerBands, decayBands;

    // The decay editor: shows percentages of the reverb time where the base
    // shows decibels.
    class ReverbTimeEditor : public EqualizerCurveEditor
    {
    public:
        void updateCursorText() override;
    };

    explicit HalvaneUI(HalvaneProcessor* processor);
    ~HalvaneUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Nothing: the meter's follower takes the output format to the meter on
    // the message thread; controls and editors wait for the next refresh.
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    void updateEqualizerBands();
    void updateReverbTimeBands();
    void updateReverbTimeHandles();

    // Decay percentages and editor decibels.
    static float timeToGain(float percent) { return 20.0f * std::log10(percent / 100.0f); }
    static float gainToTime(float decibels) { return 100.0f * std::pow(10.0f, decibels / 20.0f); }
    static float slopeToEditor(float percent) { return -20.0f * std::log10(1.0f - percent / 100.0f); }
    static float editorToSlope(float s) { return 100.0f * (1.0f - std::pow(10.0f, -s / 20.0f)); }

    ReverbTimeEditor& getReverbTimeEditor() noexcept { return reverbTimeEditor; }
    EqualizerCurveEditor& getEqualizer() noexcept { return equalizerEditor; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    float getLevelOffset() const noexcept { return levelSwitches.getOffset(); }
    float getMaximumFrequency() const noexcept { return maximumFrequency; }

private:
    int parameterOf(const juce::Component* control) const;
    const std::array<panel_frame::BandParameters, numBands>* bandsOf(const EqualizerCurveEditor* editor) const;
    void gestures(const EqualizerCurveEditor* editor, int band, bool open);
    void lightDecayButtons(int algorithm);

    HalvaneProcessor* reverb;
    ProcessorHeaderComponent header;
    juce::Component lowerPanel, upperPanel;
    Axis timeAxis;
    ProcessorParameterSlider erBoost{"ER Boost"}, reverbLevel{"Reverb Level"};
    juce::Label reverbLevelLabel;
    ProcessorParameterSlider roomSize{"Room Size"};
    juce::Label roomSizeLabel;
    ProcessorParameterSlider modulationRate{"Modulation Rate"};
    juce::Label modulationRateLabel;
    ProcessorParameterSlider modulationDepth{"Modulation Depth"};
    juce::Label modulationDepthLabel;
    ProcessorParameterSlider preDelay{"Pre-Delay"};
    juce::Label preDelayLabel;
    juce::ComboBox earlyReflectionsType;
    juce::Label earlyReflectionsModeLabel;
    ProcessorParameterSlider stereoSpread{"Stereo Spread"};
    juce::Label stereoSpreadLabel;
    ProcessorParameterSlider dryLevel{"Dry Level"};
    juce::Label dryLevelLabel;
    Axis rtFrequencyAxis;
    ReverbTimeEditor reverbTimeEditor;
    Axis gainAxis, eqFrequencyAxis;
    EqualizerCurveEditor equalizerEditor;
    juce::Label reverbTimeEditorLabel, equalizerLabel;
    ProcessorParameterSlider reverbTime{"Reverb Time"};
    juce::Label reverbTimeLabel, erLevelLabel;
    juce::ToggleButton dryMute, reverbMute, erMute;
    IconButton ignoreLevelsButton, lockLevelsButton;
    // Output equalizer then decay buttons, each in band order (low cut, low
    // shelf, peak, high shelf, high cut).
    std::array<IconButton, numBands> equalizerButtons, decayButtons;
    juce::Label swirlLabel, lateReverbModeLabel;
    juce::ComboBox algorithm;
    ProcessorParameterSlider swirl{"Swirl"};
    IconButton freeze;
    juce::Label bloomLabel;
    ProcessorParameterSlider bloom{"Bloom"};
    juce::Label dispersionLabel;
    ProcessorParameterSlider dispersion{"Dispersion"};
    LevelMeter levelMeter;
    Axis levelAxis;
    panel_frame::MeterFormatFollower meterFormat;

    panel_frame::LevelSwitches levelSwitches{*this, ignoreLevelsButton, lockLevelsButton, dryLevel, reverbLevel};
    float minimumFrequency = 20.0f, maximumFrequency = 24000.0f;
    float decayPercentMinimum = 50.0f, decayPercentMaximum = 200.0f;
};
} // namespace velk::audio
