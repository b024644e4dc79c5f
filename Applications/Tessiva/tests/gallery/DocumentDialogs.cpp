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
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <iostream>

namespace
{
using namespace velk;

class DocumentDialogs : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tessiva"; }
    const juce::String getApplicationVersion() override { return "7.7.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String scene = "about", title = "velk-documentdialogs", source;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--scene")
                scene = args[i + 1];
            else if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--source")
                source = args[i + 1];
        }
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());

        std::unique_ptr<juce::Component> content;
        if (scene == "session")
        {
            NewSessionDialog::setDefaults(settings, 1);
            auto page = std::make_unique<PropertyEditor>("New Session", &settings, PropertyEditor::window);
            PropertyEditor::addDialogRows(*page, NewSessionDialog::buildRows(settings));
            content = std::move(page);
        }
        else if (scene == "shortcuts")
        {
            buildShellCommands(commandSet);
            commandManager.getKeyMappings()->resetToDefaultMappings();
            content = std::make_unique<CustomizeShortcutsComponent>(*commandManager.getKeyMappings());
        }
        else if (scene == "cdimport")
        {
            auto dialog = std::make_unique<ExtractCDAudioComponent>(
                nullptr, source.isEmpty() ? std::nullopt : std::optional<juce::StringArray>(juce::StringArray(source)));
            dialog->deviceComboBox.setSelectedId(1, juce::dontSendNotification);
            dialog->showTracksOfSelectedDevice();
            content = std::move(dialog);
        }
        else
            content = std::make_unique<AboutApplication>();

        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentOwned(content.release(), true);
        window->setVisible(true);
        std::cout << "ready" << std::endl;
    }

    void shutdown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

private:
    std::unique_ptr<DarkTheme> theme;
    PropertyContainer settings;
    juce::ApplicationCommandManager commandManager;
    CommandSet commandSet{&commandManager};
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(DocumentDialogs)
