#pragma once

// The stem remix effect: the stem separation with presets and a mixer panel
// of five strips (gain, solo, mute, sensitivity and a level meter fed with
// the stem). The four stem models are looked up at creation in the neural
// models' folders; a processor without them is still created (chains and
// presets keep it) but refuses every format, so it is never applied
// unprocessed.

#include "core/UUID.h"
#include "dsp/restoration/SourceSeparation.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/themes/ModernTheme.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace velk::audio
{
class RemixProcessor : public SourceSeparation, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    // The value is not used (the view passes its cursor, the factory 0).
    explicit RemixProcessor(long long unused = 0);
    ~RemixProcessor() override;

    std::string getName() const override { return "Remix"; }
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // False as well while the four stem models are not loaded.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // The remix, with the stems handed to their writers as the multi-output
    // form does.
    Signal32 process(const Signal32& block, bool bypass) override;
    using SourceSeparation::process;

    bool hasModels() const { return getNumModels() == modelCount; }

    // The folder that holds the vocals model, first choice first.
    static std::filesystem::path modelFolder();

private:
    std::vector<Signal32> m_singleInput{1};
    // One block per output set from the start: the first block allocates no list.
    std::vector<Signal32> m_outputs = std::vector<Signal32>(size_t(stemCount + 1));
};

class RemixUI : public ProcessorUI, public juce::Button::Listener, public ProcessorHeaderComponent::Listener
{
public:
    static constexpr int panelWidth = 632, panelHeight = 480, minimumHeight = 440;
    static constexpr juce::uint32 muteOnColour = 0xFFFF4A4A;

    explicit RemixUI(RemixProcessor* processor);
    ~RemixUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void buttonClicked(juce::Button* button) override;
    void showCustomAboutWindow(bool& handled) override;

    void createMixerControls();
    void layoutMixer();

    // One mixer strip.
    struct Strip
    {
        juce::Label name, gainLabel, sensitivityLabel;
        Axis gainAxis;
        LevelMeter meter;
        std::unique_ptr<ProcessorParameterSlider> gain, sensitivity;
        std::unique_ptr<IconButton> solo, mute;
    };
    Strip& getStrip(int stem) { return *strips[size_t(stem)]; }
    int getNumStrips() const { return int(strips.size()); }

private:
    ModernTheme theme{localization::English};
    RemixProcessor* remix;
    ProcessorHeaderComponent header;
    std::vector<std::unique_ptr<Strip>> strips;
    std::array<BaseAudioWriter*, SourceSeparation::stemCount> writers{};
};
} // namespace velk::audio
