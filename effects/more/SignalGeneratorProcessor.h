#pragma once

// Test signals inserted at the selection start: a sine, an exponential or a
// linear sweep, or white, pink or brown noise at a level in decibels. The
// input block gives only the channel count and length.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/NoiseGenerator.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace velk::audio
{
class SignalGeneratorProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    enum Parameters
    {
        SignalDuration = 0,
        SignalTypeIndex = 1,
        SignalLevel = 2,
        StartFrequency = 3,
        EndFrequency = 4,
        numParameters
    };

    enum SignalType : int32_t
    {
        Sine = 0,
        ExponentialSweep = 1,
        LinearSweep = 2,
        WhiteNoise = 3,
        PinkNoise = 4,
        BrownNoise = 5
    };

    static const UUID m_uuid;

    SignalGeneratorProcessor();
    ~SignalGeneratorProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    // An insert of round(duration x rate) samples.
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

private:
    void generateTone(Signal32& out, int32_t type);
    void generateNoise(Signal32& out, int32_t type, int n);

    TypedProcessorParameter<float> duration;
    TypedProcessorParameter<SignalType> type;
    TypedProcessorParameter<float> level;
    TypedProcessorParameter<float> startFrequency;
    TypedProcessorParameter<float> endFrequency;

    double phaseSum = 0.0;
    double sweepPosition = 0.0;
    double positionIncrement = 0.0;
    NoiseGenerator noiseGenerator;
    Signal32 noiseFilterState; // channels x 7: b0 .. b6
    // The brown noise's 20 Hz high-pass: normalised taps b0 b1 b2 a1 a2 and
    // two transposed direct form II states per channel.
    std::array<double, 5> highPassTaps{};
    std::vector<double> highPassState;
    float pinkGain = 0.0f;
    float brownGain = 0.0f;
    Signal32 output;
};

class SignalGeneratorUI : public ProcessorUI, public juce::ComboBox::Listener, public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 256;

    explicit SignalGeneratorUI(SignalGeneratorProcessor* processor);
    ~SignalGeneratorUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}
    void comboBoxChanged(juce::ComboBox* box) override;

private:
    SignalGeneratorProcessor* generator;
    juce::Label typeLabel, durationLabel, amplitudeLabel, startLabel, endLabel;
    juce::ComboBox typeCombo;
    ProcessorParameterSlider durationSlider{"durationSlider"};
    ProcessorParameterSlider amplitudeSlider{"amplitudeSlider"};
    ProcessorParameterSlider startSlider{"startFrequencySlider"};
    ProcessorParameterSlider endSlider{"endFrequencySlider"};
    ProcessorHeaderComponent header;
};
} // namespace velk::audio
