#pragma once

// The effect of the shell's test products: a gain with the parameter shapes
// hosts meet (linear, logarithmic, an empty slot, discrete), a latency and a
// further count the host sets, and modes that misbehave on purpose.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <string>
#include <vector>

namespace velk::shelltest
{
class ShellTestEffect : public audio::BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    enum Index
    {
        gainIndex = 0,
        frequencyIndex = 1,
        modeIndex = 3,
        decayIndex = 4,
        latencyIndex = 5,
        furtherIndex = 6
    };
    enum Mode
    {
        plain = 0,
        shortBlocks = 1, // returns 16 samples fewer than given
        throwing = 2,    // throws std::runtime_error
        monoOutput = 3,  // one channel, whatever the input
        emptyOutput = 4  // no samples
    };
    // The processor property kept in the suite's settings file.
    static constexpr int displayModeProperty = 8192;
    static constexpr int shortBy = 16;
    static constexpr const char* thrownText = "shell test effect: failing on purpose";

    // name: the processor's name; sideChain declares a second input bus;
    // withPanel false gives a processor without a panel.
    ShellTestEffect(std::string name, bool sideChain = false, bool withPanel = true);

    std::string getName() const override { return name; }
    UUID getUniqueIdentifier() const override;
    bool allowChannelCountChange() const override { return true; }
    // "Frequency" ends at the Nyquist frequency below 40 kHz.
    bool setFormat(const audio::AudioFormat& input, const audio::AudioFormat& output) override;
    audio::ProcessingInfo getProcessingInfo() const override;
    // Makes the output blocks for the prepared format and block size.
    void reset() override;
    bool hasUserInterface() const override { return withPanel; }
    juce::Component* createUserInterface() override;
    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    void process(const std::vector<audio::Signal32>& inputs, std::vector<audio::Signal32>& outputs,
                 bool bypass) override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;

    // Blocks given to process and to the vector form (message thread reads).
    std::atomic<int> blocks{0};
    std::atomic<int> vectorBlocks{0};

private:
    audio::Signal32& outputBlock(int channels, int length);

    std::string name;
    bool withPanel;
    audio::TypedProcessorParameter<float> gain, frequency, decay;
    audio::TypedProcessorParameter<int> mode, latency, further;
    // Outputs still queued by the host are left alone until it lets go.
    std::vector<audio::Signal32> outputPool;
};

// Header bar, the translated "Gain" label and slider, resizable; keeps its
// size in the suite's settings file.
class ShellTestPanel : public audio::ProcessorUI
{
public:
    static constexpr int defaultWidth = 480, defaultHeight = 300;
    explicit ShellTestPanel(audio::BaseAudioProcessor* processor);
    void updateParameterControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    audio::ProcessorHeaderComponent header;
    juce::Label gainLabel;
    audio::ProcessorParameterSlider gainSlider{"Gain"};
    juce::TextButton growButton{"Grow"};
};
} // namespace velk::shelltest
