#pragma once

// The phase rotation effect: the rotation algorithm with presets and a panel
// of one angle column per channel, paged when they do not fit.

#include "core/UUID.h"
#include "dsp/dynamics/PhaseRotation.h"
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
class RotatePhaseProcessor : public PhaseRotation, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    RotatePhaseProcessor();
    ~RotatePhaseProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class RotatePhaseUI : public ProcessorUI, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 640, panelHeight = 216;
    static constexpr int columnWidth = 104;

    explicit RotatePhaseUI(RotatePhaseProcessor* processor);
    ~RotatePhaseUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Also follows a new channel count: the paging returns to the first
    // channel.
    void updateParameterControls() override;
    // Message thread, posted by the base with the format read under the
    // processor's lock: the columns follow the copy kept here.
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    void updateLayout();
    int getFirstChannel() const noexcept { return firstChannel; }

private:
    int channelCount() const;

    RotatePhaseProcessor* rotation;
    ProcessorHeaderComponent header;
    std::array<std::unique_ptr<ProcessorParameterSlider>, PhaseRotation::maxChannels> sliders;
    std::array<juce::Label, PhaseRotation::maxChannels> channelLabels, unitLabels;
    IconButton adaptiveButton{"Adaptive mode", {}};
    IconButton linkButton{"Link channels", {}};
    IconButton previousButton{"previousButton", {}};
    IconButton nextButton{"nextButton", {}};
    // The processor's input format as last posted; the worker may be
    // setting a new one meanwhile.
    AudioFormat shownFormat;
    int firstChannel = 0;
    int shownChannels = -1;
};
} // namespace velk::audio
