#pragma once

// Shifts the pitch by up to an octave plus a fine tuning: a resampler moves
// the pitch by changing the speed, a time-scale modifier optionally brings
// the duration back, and a formant scaler optionally keeps the timbre.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include <memory>

namespace velk::audio
{
class FormantScaling;
class SampleRateConversion;
class TimeScaleModification;

class TransposeProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    enum Parameters
    {
        Interval = 0,
        Direction = 1,
        FineTuning = 2,
        MaintainDuration = 3,
        MaintainTimbre = 4,
        TimbreSmoothing = 5,
        numParameters
    };

    enum TransposeDirection : int32_t
    {
        Up = 0,
        Down = 1
    };

    static const UUID m_uuid;

    TransposeProcessor();
    ~TransposeProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Every stage and kept block sized for blocks up to samples.
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // 2^(semitones / 12) of the current parameters.
    float getPitchRatio() const;

private:
    // The kept blocks and the resampler's output for the estimated block size.
    void reserveBlocks();
    // Room for length samples in every kept block (twice that when it grows).
    void reserveTimbreRoom(int channels, int length);

    std::shared_ptr<TimeScaleModification> stretcher;
    std::shared_ptr<SampleRateConversion> resampler;
    std::array<Signal32, 4> timbreBlocks;
    size_t nextTimbreBlock = 0;
    int timbreRoom = 0;
    std::shared_ptr<FormantScaling> formants;

    TypedProcessorParameter<int> interval;
    TypedProcessorParameter<TransposeDirection> direction;
    TypedProcessorParameter<float> fineTuning;
    BoolProcessorParameter maintainDuration;
    BoolProcessorParameter maintainTimbre;
    TypedProcessorParameter<float> timbreSmoothing;
};

class TransposeUI : public ProcessorUI,
                    public juce::Slider::Listener,
                    public juce::ComboBox::Listener,
                    public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 640, panelHeight = 180;

    explicit TransposeUI(TransposeProcessor* processor);
    ~TransposeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

private:
    TransposeProcessor* transpose;
    juce::Label intervalLabel, fineTuneLabel, smoothingLabel;
    juce::ComboBox intervalCombo;
    IconButton upButton{"upButton", {}};
    IconButton downButton{"downButton", {}};
    ProcessorParameterSlider fineTuneSlider{"fineTuneSlider"};
    juce::ToggleButton maintainDurationToggle, maintainTimbreToggle;
    ProcessorParameterSlider smoothingSlider{"smoothingSlider"};
    ProcessorHeaderComponent header;
};
} // namespace velk::audio
