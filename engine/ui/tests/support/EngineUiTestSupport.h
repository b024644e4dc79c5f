#pragma once

// Shared by the engine window tests: the application's plug-in objects (a
// known list of the Debian LV2 plug-ins and the project's test VST3s),
// processors with simple panels, an apply-window target that logs its calls
// and a catcher of the menus and warnings the windows show.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ChainEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::enginetest
{
extern const char* const swhAmp;
extern const char* const lspCompressorMono;

struct PlugInHost
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::string gain, latency; // identifier strings of the test VST3s

    PlugInHost();
    // Adds the plug-in of the file or URI; its identifier string, empty when
    // the format finds none.
    std::string add(const char* formatName, const juce::String& fileOrIdentifier);
    // Adds every LV2 plug-in under /usr/lib/lv2.
    void addDebianLv2();
};

// One host for the whole test program.
PlugInHost& host();

// Appends the hosted plug-in of `amp` (parameter 0 at 0.3), a built-in
// (Remove DC Offset, bypassed) and the test VST3 gain (at 0.25 of 0 .. 2).
// False when a plug-in has no instance.
bool addHostedMembers(audio::CompositeAudioProcessor& chain, const std::string& amp);

// A processor of a kind with a panel of a size, or none.
class PanelProcessor : public audio::BaseAudioProcessor
{
public:
    PanelProcessor(int kind, int width, int height, bool withPanel = true)
        : kind(kind), width(width), height(height), withPanel(withPanel)
    {
    }
    audio::ProcessingInfo getProcessingInfo() const override;
    bool hasUserInterface() const override { return withPanel; }
    juce::Component* createUserInterface() override;
    std::string getName() const override { return name; }

    std::string name = "Panel Processor";
    int kind, width, height;
    bool withPanel;
    // The panel holds a button that takes the keyboard focus ("previousButton",
    // 24 x 24 at its top left), as a preset bar's does, and bare room beside.
    bool withFocusableButton = false;
};

// A processor whose panel is a framework plug-in editor of a size.
class EditorProcessor : public audio::BaseAudioProcessor
{
public:
    EditorProcessor(int width, int height);
    ~EditorProcessor() override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

private:
    std::unique_ptr<juce::AudioProcessor> plugIn;
    int width, height;
};

// Multiplies by a factor (its parameter 0); named after the factor.
class GainProcessor : public audio::BaseAudioProcessor
{
public:
    explicit GainProcessor(float factor = 1.0f, bool withPanel = true);
    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    std::string getName() const override;
    bool hasUserInterface() const override { return withPanel; }
    juce::Component* createUserInterface() override;
    float factor;
    bool withPanel;
};

class LoggingTarget : public audio::ApplyProcessorComponent::TargetListener
{
public:
    void applyProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>) override;
    void previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass) override;
    void stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool leaving) override;
    void componentClosed(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>) override;
    void bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass) override;
    std::vector<std::string> log;
};

// Catches the chain editor's menus and the warning boxes while it lives.
class MenuAndAlertCatcher
{
public:
    MenuAndAlertCatcher();
    ~MenuAndAlertCatcher();

    struct Shown
    {
        juce::PopupMenu menu;
        std::function<void(int)> choose;
    };
    std::vector<Shown> menus;
    std::vector<std::pair<std::string, std::string>> alerts; // title, message
};

// The items of a menu and its sub-menus, depth first: "path/text=id" with
// " (disabled)" for items that cannot be picked.
std::vector<std::string> listMenu(const juce::PopupMenu& menu, const std::string& path = {});
// The id of the first item with that text (any depth); 0 when none.
int findItem(const juce::PopupMenu& menu, const juce::String& text);

// The names of the chain's members in order.
std::vector<std::string> memberNames(const audio::CompositeAudioProcessor& chain);

// Runs the message loop for a while.
void pumpMessages(int milliseconds);
} // namespace velk::enginetest
