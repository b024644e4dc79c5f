// velk-documentdialogs: one of the editor's document dialogs in a window of
// its own, for looking at and for the window tests to photograph.
//
//   velk-documentdialogs --scene about|session|shortcuts|cdimport [--source CUE] --title T
//
// Prints "ready" once the window is shown; its close box ends the program.

#include "Applications/Tessiva/AboutWindow.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/NewSessionDialog.h"
#include "Applications/Tessiva/ShortcutEditor.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/BaseApplication.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/tests/support/GalleryApplication.h"


namespace
{
using namespace velk;

class DocumentDialogs : public uitest::GalleryApplication
{
public:
    DocumentDialogs() : GalleryApplication("velk-documentdialogs") {}

    // The about box shows the editor's own name and version.
    const juce::String getApplicationName() override { return "Tessiva"; }
    const juce::String getApplicationVersion() override { return "7.7.0"; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto scene = arguments.get("--scene", "about");
        if (scene == "session")
        {
            NewSessionDialog::setDefaults(settings, 1);
            auto page = std::make_unique<PropertyEditor>("New Session", &settings, PropertyEditor::window);
            PropertyEditor::addDialogRows(*page, NewSessionDialog::buildRows(settings));
            return page;
        }
        if (scene == "shortcuts")
        {
            buildShellCommands(commandSet);
            commandManager.getKeyMappings()->resetToDefaultMappings();
            return std::make_unique<CustomizeShortcutsComponent>(*commandManager.getKeyMappings());
        }
        if (scene == "cdimport")
        {
            const auto source = arguments.get("--source");
            auto dialog = std::make_unique<ExtractCDAudioComponent>(
                nullptr, source.isEmpty() ? std::nullopt : std::optional<juce::StringArray>(juce::StringArray(source)));
            dialog->deviceComboBox.setSelectedId(1, juce::dontSendNotification);
            dialog->showTracksOfSelectedDevice();
            return dialog;
        }
        return std::make_unique<AboutApplication>();
    }

    PropertyContainer settings;
    juce::ApplicationCommandManager commandManager;
    CommandSet commandSet{&commandManager};
};
} // namespace

START_JUCE_APPLICATION(DocumentDialogs)
