/*
 * Declares a panel made of separately allocated Voice control sets, a timbre switch with its
 * smoothing slider, and a header. The panel is itself the listener type for its sliders, combo
 * boxes and buttons, but the slider callbacks are empty, so its own reactions start in
 * comboBoxChanged() and buttonClicked(). One voice index, 0 to 3, serves voiceColours, voiceBox()
 * and getVoice() alike.
 */
#pragma once

// The harmonizer panel: four voice boxes (switch, interval, direction, fine
// tuning, volume and pan) and the timbre row.

#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace velk::audio
{
class HarmonizeProcessor;

class HarmonizeUI : public ProcessorUI,
                    public juce::Slider::Listener,
                    public juce::ComboBox::Listener,
                    public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 688, panelHeight = 520;
    static constexpr int numVoices = 4;
    // Voice box colours, a quarter opaque over the background.
    static constexpr std::array<juce::uint32, numVoices> voiceColours = {0x40600000, 0x40254000, 0x40006060,
                                                                         0x40000060};

    struct Voice
    {
        explicit Voice(int number);
        juce::Label intervalLabel, fineTuneLabel;
        ProcessorParameterSlider fineTuneSlider;
        juce::ComboBox intervalCombo;
        IconButton upButton, downButton;
        juce::Label volumeLabel;
        ProcessorParameterSlider volumeSlider;
        juce::Label panLabel;
        ProcessorParameterSlider panSlider;
        juce::ToggleButton enableToggle;
    };

    explicit HarmonizeUI(HarmonizeProcessor* processor);
    ~HarmonizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    // Empty on purpose of the interface: sliderValueChanged() is pure virtual in
    // juce::Slider::Listener, so the panel could not be instantiated without a body for it.
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    // The voice's box in panel coordinates (voice 0 .. 3).
    static juce::Rectangle<int> voiceBox(int voice);

    // The index is not checked, and a negative one turns into a huge size_t, so callers must stay
    // within 0 to numVoices - 1. The entry must also have been filled, as the pointer is
    // dereferenced directly.
    Voice& getVoice(int voice) noexcept { return *voices[size_t(voice)]; }
    juce::ToggleButton& getTimbreToggle() noexcept { return maintainTimbreToggle; }
    ProcessorParameterSlider& getSmoothingSlider() noexcept { return smoothingSlider; }

private:
    BaseAudioProcessor* harmonize;
    // Voice has no default constructor because it needs its number, so the array holds pointers
    // that start out null.
    std::array<std::unique_ptr<Voice>, numVoices> voices;
    juce::ToggleButton maintainTimbreToggle;
    ProcessorParameterSlider smoothingSlider{"smoothingSlider"};
    juce::Label smoothingLabel;
    ProcessorHeaderComponent header;
};
} // namespace velk::audio
