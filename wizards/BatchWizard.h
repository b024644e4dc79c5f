#pragma once

// The batch processor's wizard tab: a source page where files and folders
// are gathered in a tree, a destination page for the output format, rate,
// channels and folder, and a progress page that follows the run in a log
// table with a bar and the current file.

#include "ui/widgets/Wizard.h"
#include "wizards/BatchProcessor.h"
#include "wizards/BatchTree.h"

#include "core/audio/ProcessorFactory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

    BatchWizard(const files::MediaFileFormatManager& formats, std::unique_ptr<audio::ProcessorFactory> factory,
                const juce::File& defaultDestination);
    ~BatchWizard() override;

    BatchTree& getTree() noexcept { return tree; }
    BatchProcessor& getProcessor() noexcept { return processor; }
    const files::MediaFileFormatManager& getFormats() const noexcept { return formats; }

    // The tree changed outside the source page's own buttons.
    void treeChanged();

    // Closing before a run asks; closing during a run cancels it.
    bool queryClose() override;

private:
    BatchTree tree;
    const files::MediaFileFormatManager& formats;
    std::unique_ptr<audio::ProcessorFactory> factory;
    BatchProcessor processor;
};
} // namespace velk::wizards
