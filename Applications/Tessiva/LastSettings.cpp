/*
 * Brings back an effect's stored settings and the state of its panel when its window opens.
 * loadLastSettings works on the processor alone, while restorePanelState needs the window with the
 * panel already inside it. Files that are absent or can't be read leave things as they are.
 */
#include "Applications/Tessiva/LastSettings.h"

#include "Applications/Tessiva/ShellFiles.h"
#include "engine/HostedPluginProcessor.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

namespace velk::lastsettings
{
namespace
{
// Searches depth first, testing the component itself before its children, and returns the first
// panel met or null.
audio::ProcessorUI* findPanel(juce::Component& component)
{
    if (auto* panel = dynamic_cast<audio::ProcessorUI*>(&component))
        return panel;
    for (auto* child : component.getChildren())
        if (auto* panel = findPanel(*child))
            return panel;
    return nullptr;
}

juce::String nameOf(const audio::BaseAudioProcessor& processor)
{
    return juce::String::fromUTF8(processor.getName().c_str());
}
} // namespace

void loadLastSettings(audio::BaseAudioProcessor& processor, const juce::File& folder)
{
    // Plug-ins are tested first, as their file goes by identifier and is loaded as a stream. This
    // branch always returns, so a plug-in without a file never falls back to one stored under its
    // name.
    if (auto* plugIn = dynamic_cast<audio::JuceProcessorWrapper*>(&processor))
    {
        const auto file = shellfiles::lastSettingsFile(
            folder, juce::String::fromUTF8(plugIn->pluginIdentifier.c_str()), ".last");
        if (!file.existsAsFile())
            return;
        auto stream = std::make_shared<files::FileStream>();
        if (stream->open(files::File(file.getFullPathName().toStdString()), files::FileStream::Read,
                         files::FileStream::OpenExisting))
            plugIn->loadState(stream);
        return;
    }
    const auto file = shellfiles::lastSettingsFile(folder, nameOf(processor), ".last");
    // A processor that is no ProcessorSettingsManager has nothing to import into and is left
    // alone.
    if (auto* manager = dynamic_cast<ProcessorSettingsManager*>(&processor); manager != nullptr && file.existsAsFile())
        manager->importFromPresetFile(file, {}, false);
}

void restorePanelState(juce::Component& window, audio::BaseAudioProcessor& processor,
                                          const juce::File& folder)
{
    auto* panel = findPanel(window);
    if (panel == nullptr)
        return;
    const auto text = shellfiles::readText(shellfiles::lastSettingsFile(folder, nameOf(processor), ".uilast"));
    // A file that can't be read and a text that can't be parsed both end as an empty state, and
    // nothing is applied.
    const auto state = text ? shellfiles::readPanelState(*text) : std::nullopt;
    if (!state)
        return;
    shellfiles::applyStoredSettings(*panel, state->panel);
    // The processor's part is applied only to the kind of processor that loadLastSettings can
    // import into; the panel's part is applied either way.
    if (dynamic_cast<ProcessorSettingsManager*>(&processor) != nullptr)
        shellfiles::applyStoredSettings(processor, state->processor);
}

} // namespace velk::lastsettings
