/*
 * Hosts an effect panel inside the plug-in's editor window and keeps the two the same size. A
 * resize of the editor is passed to the panel in resized(), and a resize of the panel comes back
 * through the component listener. The editor owns the panel, and parameter highlights and lookups
 * are handed on to it.
 */
#include "PlugIns/shell/ProcessorEditorWrapper.h"
#include "juce/PendingEventWake.h"

#include "PlugIns/shell/ProcessorWrapper.h"
#include "ui/panels/ProcessorUI.h"

namespace velk
{
ProcessorEditorWrapper::ProcessorEditorWrapper(juce::Component* component, ProcessorWrapper* wrapper)
    : juce::AudioProcessorEditor(wrapper), panel(dynamic_cast<audio::ProcessorUI*>(component)),
      processor(wrapper->getBaseAudioProcessor()), owner(wrapper)
{
    startPendingEventWake();
    if (panel == nullptr)
    {
        // Not an effect panel: shown all the same, without its settings.
        delete component;
        return;
    }
    addAndMakeVisible(panel);
    panel->addComponentListener(this);
    // Hosts resize only an editor that says it can; the panel keeps its own
    // limits.
    setResizable(true, false);
    setSize(panel->getWidth(), panel->getHeight());
}

ProcessorEditorWrapper::~ProcessorEditorWrapper()
{
    if (panel == nullptr)
        return;
    // The order matters: listening stops first, the panel's settings are saved while it still
    // exists, and only then is it deleted. The owner must still be alive here.
    panel->removeComponentListener(this);
    owner->saveUiProperties(panel);
    delete panel;
}

void ProcessorEditorWrapper::resized()
{
    if (panel != nullptr)
        panel->setBounds(0, 0, getWidth(), getHeight());
}

void ProcessorEditorWrapper::setControlHighlight(juce::AudioProcessorEditor::ParameterControlHighlightInfo info)
{
    if (panel != nullptr)
        panel->setAutomationHighlight(info.parameterIndex, info.isHighlighted, info.suggestedColour);
}

int ProcessorEditorWrapper::getControlParameterIndex(juce::Component& component)
{
    // -1 tells the host that no parameter belongs to the component.
    return panel != nullptr ? panel->getControlParameterIndex(&component) : -1;
}

void ProcessorEditorWrapper::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // This does not loop with resized(): setting a size that is already in force triggers no
    // further callback.
    if (&component == panel && wasResized)
        setSize(panel->getWidth(), panel->getHeight());
}
} // namespace velk
