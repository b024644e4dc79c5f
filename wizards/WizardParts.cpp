/*
 * Gives the shell's two wizard tabs factories that build the wizards from the running
 * application's parts. Nothing is built at installation: a factory looks the application up when
 * it is called and throws if there is none. Both wizards get a processor factory of their own,
 * while formats, plugin lists, audio engine and user settings remain the application's. The
 * cleaning wizard's factory also reads its stored settings and hooks up the callback that writes
 * them back under the same keys.
 */
#include "wizards/WizardParts.h"

#include "Applications/Tessiva/AppFolders.h"
#include "Applications/Tessiva/ShellParts.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "wizards/BatchWizard.h"
#include "wizards/CleaningWizard.h"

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
                                        &application->knownPlugins, application->getUserSettings());
    };

    parts.cleaningWizard.factory = []() -> BaseDocumentView* {
        auto* application = getApp();
        if (application == nullptr)
            throw std::logic_error("The cleaning wizard needs the application");
        // Its chain copies need the repair effects' classes.
        audio::registerRestorationEffects();
        auto factory = std::make_unique<audio::EngineProcessorFactory>(&application->pluginFormats,
                                                                       &application->knownPlugins);
        wizards::CleaningWizard::Settings settings;
        settings.destination = appfolders::musicFolder();
        juce::PropertiesFile* stored = application->getUserSettings();
        if (stored != nullptr)
        {
            // A missing entry or a relative path leaves the music folder in place; juce::File
            // expects an absolute path here.
            const juce::String folder = stored->getValue("CleaningWizardDestinationFolder");
            if (juce::File::isAbsolutePath(folder))
                settings.destination = juce::File(folder);
            settings.album = stored->getValue("CleaningWizardAlbumName");
            // Text that is no number gives 0. The index is not bounded here; the wizard's
            // getOutputFormat answers one past the last with null.
            settings.formatIndex = stored->getValue("CleaningWizardFileFilterIndex", "0").getIntValue();
        }
        auto* wizard = new wizards::CleaningWizard(application->formats, std::move(factory), settings,
                                                   &application->pluginFormats, &application->knownPlugins,
                                                   application->audioIO.get(), stored);
        wizard->setClipboard(&application->clipboard);
        // The callback holds the raw pointer, so the properties have to outlive the wizard.
        // Without user settings no callback is set and nothing is stored.
        if (stored != nullptr)
            wizard->onSettingsUsed = [stored](const wizards::CleaningWizard::Settings& used) {
                stored->setValue("CleaningWizardDestinationFolder", used.destination.getFullPathName());
                stored->setValue("CleaningWizardAlbumName", used.album);
                stored->setValue("CleaningWizardFileFilterIndex", used.formatIndex);
            };
        return wizard;
    };
}
} // namespace velk
