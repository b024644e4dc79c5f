#pragma once

// The channel mixer: every output channel a weighted sum of the input
// channels, a level from 0 to 100 % and a polarity switch per pair, for up to
// ten channels; its panel has one tab per output channel.

#include "core/UUID.h"
#include "core/audio/ChannelFormatConversion.h"
#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace velk::audio
{
class ChannelMixerProcessor : public ChannelFormatConversion, public velk::ProcessorSettingsManager
{
public:
    static constexpr int maxChannels = 10;
    static constexpr int invertOffset = maxChannels * maxChannels;
    static const UUID m_uuid;

    static constexpr int levelIndex(int output, int input) { return maxChannels * output + input; }
    static constexpr int invertIndex(int output, int input) { return invertOffset + levelIndex(output, input); }

    ChannelMixerProcessor();
    ~ChannelMixerProcessor() override;

    // Formats of more than ten channels are refused and change nothing; the
    // converter's answer otherwise, with the mixer's matrix installed.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    // Rebuilds the matrix when a parameter changed since the previous block.
    Signal32 process(const Signal32& block, bool bypass) override;
    using ChannelFormatConversion::process;

    // The N x N matrix of the levels and polarities, N the input's channels.
    void updateWeightMatrix();

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

private:
    // Output blocks for the estimated block size.
    void reserveOutputs();

    std::array<TypedProcessorParameter<float>, invertOffset> m_levels;
    std::array<BoolProcessorParameter, invertOffset> m_inverts;
    // Built in place, so that a change during playback allocates nothing.
    Signal32 m_weights;
    SignalBlockPool m_outputPool;
};

class ChannelMixerUI;

// One tab: the columns of one output channel, one per input channel.
class OutputChannelControls : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    OutputChannelControls(ChannelMixerUI& owner, ChannelMixerProcessor& processor, const AudioFormat& format,
                          int outputChannel);
    ~OutputChannelControls() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    // Buttons, slider ranges and values from the parameters.
    void synchronise();

    int getOutputChannel() const noexcept { return output; }
    int getNumColumns() const noexcept { return int(sliders.size()); }
    juce::Label& getLabel(int i) { return *labels[size_t(i)]; }
    ProcessorParameterSlider& getSlider(int i) { return *sliders[size_t(i)]; }
    juce::ToggleButton& getInvertButton(int i) { return *inverts[size_t(i)]; }

private:
    ChannelMixerUI& owner;
    std::vector<SpeakerId> speakers;
    double sampleRate = 0.0;
    ChannelMixerProcessor& processor;
    int output = 0;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<ProcessorParameterSlider>> sliders;
    std::vector<std::unique_ptr<juce::ToggleButton>> inverts;
};

class ChannelMixerUI : public ProcessorUI
{
public:
    static constexpr int panelWidth = 840, panelHeight = 400;

    explicit ChannelMixerUI(ChannelMixerProcessor* processor);
    ~ChannelMixerUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    OutputChannelControls* getStrip(int output);

private:
    ChannelMixerProcessor* mixer;
    ProcessorHeaderComponent header;
    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};
    // No live display: a whole paint copies the header and the tabs from the
    // picture. Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {},
                                  [this](juce::Graphics& g) { paintBackground(g, getWidth(), getHeight()); }};
};
} // namespace velk::audio
