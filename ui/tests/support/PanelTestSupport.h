#pragma once

// Effect panels over real processors for the interface tests and the
// gallery: processors bound to a settings manager, a chain holding the
// Debian LV2 plug-in ZamComp, and a panel with the header bar and one
// slider per parameter.

#include "core/audio/CompositeAudioProcessor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::uitest
{
// A processor type with its settings side, as an effect binding is.
template <class P>
class Bound : public P, public ProcessorSettingsManager
{
public:
    Bound() { this->initializePresetHandling(this); }
};

// The chain with its settings side; call initializePresetHandling(this)
// once its children are in.
class BoundChain : public audio::CompositeAudioProcessor, public ProcessorSettingsManager
{
};

// A processor whose name has a colon and a blank, for folder names.
template <class P>
class EchoWideOf : public P
{
public:
    std::string getName() const override { return "Echo: Wide"; }
};

// "urn:zamaudio:ZamComp" hosted in a new wrapper at 48 kHz; null with the
// reason in `error` when it cannot be had.
std::shared_ptr<audio::BaseAudioProcessor> makeZamComp(std::string& error);

// A chain holding ZamComp, presets initialised; null with the reason.
std::shared_ptr<BoundChain> makeZamCompChain(std::string& error);

// Header bar on top, then per parameter a name label and a slider named
// after the parameter. Counts its refreshes.
class ParameterSliderPanel : public audio::ProcessorUI
{
public:
    static constexpr int rowHeight = 32;

    explicit ParameterSliderPanel(audio::BaseAudioProcessor* processor, int width = 800, int height = 0);
    ~ParameterSliderPanel() override;

    void updateParameterControls() override;
    void updateParameterControl(int index, float value) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    audio::ProcessorHeaderComponent header;
    std::vector<std::unique_ptr<audio::ProcessorParameterSlider>> sliders;
    std::vector<std::unique_ptr<juce::Label>> labels;
    // Message thread only.
    int fullRefreshes = 0;
    int singleRefreshes = 0;

    audio::ProcessorParameterSlider* sliderFor(int index) const;
};
} // namespace velk::uitest
