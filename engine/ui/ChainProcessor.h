#pragma once

// The chain effect: a processing chain that behaves like any other effect.
// It owns the processor factory its chain loads members through, carries the
// whole chain as one custom-data element ("ChainState") so that presets,
// A/B, settings undo and last settings hold the chain, and has a panel with
// the header bar, a chain editor and load, save and clear buttons. Its
// identifier and name are the plain chain's, so a stored chain effect comes
// back as a plain chain.

#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorState.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ChainEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velk::audio
{
class ChainProcessor : public CompositeAudioProcessor, public BaseCustomData, public velk::ProcessorSettingsManager
{
public:
    static inline const std::string chainStateName = "ChainState";

    ChainProcessor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList);
    ~ChainProcessor() override;

    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // An empty list empties the chain; each element named exactly
    // "ChainState" is loaded; the listeners are told in every case.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // Removes every member and ends solo, in one step under the lock.
    void removeAllProcessors();

    juce::AudioPluginFormatManager* getFormatManager() const { return formatManager; }
    juce::KnownPluginList* getKnownList() const { return knownList; }

private:
    juce::AudioPluginFormatManager* formatManager;
    juce::KnownPluginList* knownList;
    std::unique_ptr<EngineProcessorFactory> ownFactory;
};

class ChainUI : public ProcessorUI, public juce::Button::Listener
{
public:
    explicit ChainUI(ChainProcessor* chain);
    ~ChainUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // The rows show no parameter values: a member's automation leaves them
    // (and a press on one of their buttons) alone.
    void updateParameterControl(int, float) override {}
    void buttonClicked(juce::Button* button) override;

    ProcessorHeaderComponent header;
    ChainEditor editor;
    IconButton loadButton, saveButton, clearButton;
};
} // namespace velk::audio
