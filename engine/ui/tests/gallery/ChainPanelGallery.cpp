// velk-chainpanelgallery: the processing-chain panel with two members in a
// window of 300 x 200, bound to no editor, for the tests that photograph it.
//
//   velk-chainpanelgallery --title T
//
// Standard output: "ready" once the window shows.

#include "GuiTestSupport.h"
#include "core/LanguageCode.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
// A member that only has a name.
class NamedProcessor : public velk::audio::BaseAudioProcessor
{
public:
    explicit NamedProcessor(std::string n) : name(std::move(n)) {}
    std::string getName() const override { return name; }

private:
    std::string name;
};

class Gallery : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-chainpanelgallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        juce::String title = "velk-chainpanelgallery";
        for (int i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "--title")
                title = args[i + 1];
        theme = std::make_unique<velk::DarkTheme>(velk::localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());

        auto panel = std::make_unique<velk::DockableChainEditor>(nullptr, &formats, &known, nullptr);
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Amplifier"));
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Gain"));
        panel->chainEditor->updateElements();
        panel->setSize(300, 200);
        window = std::make_unique<velk::uitest::TestWindow>(title);
        window->setContentOwned(panel.release(), true);
        window->setResizable(false, false);
        window->centreWithSize(300, 200);
        window->setVisible(true);
        std::cout << "ready" << std::endl;
    }

    void shutdown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme.reset();
    }

private:
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<velk::DarkTheme> theme;
    std::unique_ptr<velk::uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
