// velk-chainpanelgallery: the processing-chain panel with two members in a
// window of 300 x 200 (or the size given), bound to no editor, for the tests
// that photograph it. The status labels read as a 48 kHz device gives them.
//
//   velk-chainpanelgallery --title T [--size WxH] [--bounds FILE] [--level DB]
//
// Standard output: "ready" once the window shows, then "level V" whenever
// the output level slider changes; with --bounds the named children's bounds
// are written to FILE first. --level sets the slider before it shows.

#include "GalleryApplication.h"
#include "core/LanguageCode.h"
#include "engine/ui/ProcessingChainPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-chainpanelgallery") {}

private:
    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments& arguments) override
    {
        const auto size = arguments.getSize("--size", {300, 200});
        width = juce::jlimit(1, 2000, size.x);
        height = juce::jlimit(1, 2000, size.y);
        auto panel = std::make_unique<velk::DockableChainEditor>(nullptr, &formats, &known, nullptr);
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Amplifier"));
        panel->chain->addProcessor(-1, std::make_shared<NamedProcessor>("Gain"));
        panel->chainEditor->updateElements();
        panel->getSrcLabel().setText("SRC off", juce::dontSendNotification);
        panel->getSrcLabel().setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c)));
        panel->getRateLabel().setText("48000 Hz", juce::dontSendNotification);
        panel->getLevelSlider().setValue(arguments.get("--level", "0").getDoubleValue(), juce::dontSendNotification);
        panel->getLevelSlider().onValueChange = [slider = &panel->getLevelSlider()] {
            velk::uitest::say("level " + juce::String(slider->getValue(), 1));
        };
        panel->setSize(width, height);
        if (const auto bounds = arguments.get("--bounds"); bounds.isNotEmpty())
            velk::uitest::dumpNamedBounds(*panel, juce::File(bounds));
        return panel;
    }

    void prepareWindow(velk::uitest::TestWindow& window, juce::Component&) override
    {
        window.setResizable(false, false);
        window.centreWithSize(width, height);
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    int width = 300, height = 200;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
