#pragma once

// The editor a host shows: the effect's own panel as its only child, the
// editor's size following the panel's and the other way round.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velk
{
namespace audio
{
class BaseAudioProcessor;
class ProcessorUI;
} // namespace audio
class ProcessorWrapper;

class ProcessorEditorWrapper : public juce::AudioProcessorEditor, public juce::ComponentListener
{
public:
    // Takes the panel (a ProcessorUI) over.
    ProcessorEditorWrapper(juce::Component* panel, ProcessorWrapper* owner);
    ~ProcessorEditorWrapper() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void setControlHighlight(ParameterControlHighlightInfo info) override;
    int getControlParameterIndex(juce::Component& component) override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    audio::ProcessorUI* getPanel() const { return panel; }

private:
    audio::ProcessorUI* panel;
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    ProcessorWrapper* owner;
};
} // namespace velk
