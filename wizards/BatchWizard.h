#pragma once

// The batch processor's wizard tab: a source page where files and folders
// are gathered in a tree, a destination page for the processing chain (with
// its chain files and a preview of the source files through it), the output
// format with its encoder options, rate, channels and folder, and a progress
// page that follows the run in a log table with a bar and the current file.

#include "ui/widgets/Wizard.h"
#include "wizards/BatchProcessor.h"
#include "wizards/BatchTree.h"

#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorFactory.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce
namespace velk::audio
{
class AudioIO;
}

namespace velk::wizards
{
class BatchWizard : public Wizard
{
public:
    enum PageIds
    {
        sourcePage = 1,
        destinationPage = 2,
        progressPage = 3
    };

    // The settings file (may be null) gives the destination page the last
    // run's choices and takes those of each run that starts.
    // The plug-in services and the audio device may be null: the chain then
    // offers only built-in effects, and a preview reports that no device is
    // there.
    BatchWizard(const files::MediaFileFormatManager& formats, std::unique_ptr<audio::ProcessorFactory> factory,
                const juce::File& defaultDestination, audio::AudioIO* audioIO = nullptr,
                juce::AudioPluginFormatManager* pluginFormats = nullptr, juce::KnownPluginList* knownPlugins = nullptr,
                juce::PropertiesFile* storedSettings = nullptr);
    ~BatchWizard() override;

    BatchTree& getTree() noexcept { return tree; }
    BatchProcessor& getProcessor() noexcept { return processor; }
    const files::MediaFileFormatManager& getFormats() const noexcept { return formats; }
    // The chain every file of a run goes through; each run takes a copy.
    const std::shared_ptr<audio::CompositeAudioProcessor>& getChain() const noexcept { return chain; }
    audio::AudioIO* getAudioIO() const noexcept { return audioIO; }
    juce::AudioPluginFormatManager* getPluginFormats() const noexcept { return pluginFormats; }
    juce::KnownPluginList* getKnownPlugins() const noexcept { return knownPlugins; }
    juce::PropertiesFile* getStoredSettings() const noexcept { return storedSettings; }

    // Plays one source file once from its start through the chain, at the
    // file's own rate and layout. An error is shown in an alert; false then.
    bool play(const juce::File& file);
    // The files of the tree in its order, depth first.
    std::vector<juce::File> getSourceFiles() const;

    WizardPage* getPage(int pageId) const { return findPage(pageId); }

    // The tree changed outside the source page's own buttons.
    void treeChanged();

    // Closing before a run asks; closing during a run cancels it.
    bool queryClose() override;

private:
    BatchTree tree;
    const files::MediaFileFormatManager& formats;
    std::unique_ptr<audio::ProcessorFactory> factory;
    audio::AudioIO* audioIO;
    juce::AudioPluginFormatManager* pluginFormats;
    juce::KnownPluginList* knownPlugins;
    juce::PropertiesFile* storedSettings;
    std::shared_ptr<audio::CompositeAudioProcessor> chain;
    bool previewing = false;
    BatchProcessor processor;
};
} // namespace velk::wizards
