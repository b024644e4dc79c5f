// velk-chainpanelgallery: the processing-chain panel with two members in a
// window of 300 x 200 (or the size given), bound to no editor, for the tests
// that photograph it. The status labels read as a 48 kHz device gives them.
//
//   velk-chainpanelgallery --title T [--size WxH] [--bounds FILE] [--level DB]
//
// Standard output: "ready" once the window shows, then "level V" whenever
// the output level slider changes; with --bounds the named children's bounds
// are written to FILE first. --level sets the slider before it shows.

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
        juce::String title = "velk-chainpanelgallery", boundsFile;
        int width = 300, height = 200;
        double level = 0.0;
        for (int i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--size")
            {
                width = juce::jlimit(1, 2000, args[i + 1].upToFirstOccurrenceOf("x", false, false).getIntValue());
                height = juce::jlimit(1, 2000, args[i + 1].fromFirstOccurrenceOf("x", false, false).getIntValue());
            }
            else if (args[i] == "--bounds")
                boundsFile = args[i + 1];
            else if (args[i] == "--level")
                level = args[i + 1].getDoubleValue();
        theme = std::make_unique<velk::DarkTheme>(velk::localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());

        auto panel = std::make_unique<velk::DockableChainEditor>(nullptr, &formats, &known, nullptr);
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Amplifier"));
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Gain"));
        panel->chainEditor->updateElements();
        panel->getSrcLabel().setText("SRC off", juce::dontSendNotification);
        panel->getSrcLabel().setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c)));
        panel->getRateLabel().setText("48000 Hz", juce::dontSendNotification);
        panel->getLevelSlider().setValue(level, juce::dontSendNotification);
        panel->getLevelSlider().onValueChange = [slider = &panel->getLevelSlider()] {
            std::cout << "level " << juce::String(slider->getValue(), 1) << std::endl;
        };
        panel->setSize(width, height);
        if (boundsFile.isNotEmpty())
            velk::uitest::dumpNamedBounds(*panel, juce::File(boundsFile));
        window = std::make_unique<velk::uitest::TestWindow>(title);
        window->setContentOwned(panel.release(), true);
        window->setResizable(false, false);
        window->centreWithSize(width, height);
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
