#include "wizards/WizardParts.h"

#include "Applications/Tessiva/AppFolders.h"
#include "Applications/Tessiva/ShellParts.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "engine/ProcessorFactory.h"
#include "wizards/BatchWizard.h"

#include <stdexcept>

namespace velk
{
void installWizardParts(ShellParts& parts)
{
    parts.batchProcessor.factory = []() -> BaseDocumentView* {
        auto* application = getApp();
        if (application == nullptr)
            throw std::logic_error("The batch processor needs the application");
        auto factory = std::make_unique<audio::EngineProcessorFactory>(&application->pluginFormats,
                                                                       &application->knownPlugins);
        return new wizards::BatchWizard(application->formats, std::move(factory), appfolders::musicFolder(),
                                        application->audioIO.get(), &application->pluginFormats,
                                        &application->knownPlugins);
    };
}
} // namespace velk
