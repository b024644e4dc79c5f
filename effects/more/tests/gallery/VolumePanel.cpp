// velk-volumepanel: the volume effect's panel on a real processor in a
// window, for the window tests that drive it with xdotool.
//
//   velk-volumepanel --title T
//
// Printed, one line each: "ready"; "control NAME X Y W H" for the slider, its
// text box and the invert toggle (window coordinates); "value I V" for every
// parameter change the processor hears; "undo N" when the number of settings
// undo steps changes.

#include "core/AsyncNotifications.h"
#include "GuiTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
using namespace velk;
using namespace velk::audio;

void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

class Reporter : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int index, float value, const void*) override
    {
        say("value " + juce::String(index) + " " + juce::String(value, 4));
    }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
};

class Scene : public juce::Component, private juce::Timer
{
public:
    explicit Scene(VolumeProcessor& p) : processor(p), panel(&p)
    {
        addAndMakeVisible(panel);
        setSize(panel.getWidth(), panel.getHeight());
        static_cast<BaseAudioProcessor&>(processor).addListener(&reporter);
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        static_cast<BaseAudioProcessor&>(processor).removeListener(&reporter);
    }
    void resized() override { panel.setBounds(getLocalBounds()); }

    void announce()
    {
        auto& slider = panel.getLevelSlider();
        juce::Component* textBox = nullptr;
        for (auto* child : slider.getChildren())
            if (dynamic_cast<juce::Label*>(child) != nullptr)
                textBox = child;
        const auto tell = [this](const char* name, juce::Component& c) {
            const auto r = getLocalArea(&c, c.getLocalBounds());
            say(juce::String("control ") + name + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " "
                + juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
        };
        tell("slider", slider);
        if (textBox != nullptr)
            tell("textbox", *textBox);
        tell("invert", panel.getInvertToggle());
    }

private:
    void timerCallback() override
    {
        const size_t undo = processor.getNumUndoStates();
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
    }

    VolumeProcessor& processor;
    VolumeUI panel;
    Reporter reporter;
    size_t lastUndo = 0;
};

class Application : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-volumepanel"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-volumepanel";
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "--title")
                title = args[i + 1];
        processor = std::make_unique<VolumeProcessor>();
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        auto content = std::make_unique<Scene>(*processor);
        auto* scene = content.get();
        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentOwned(content.release(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        scene->announce();
        say("ready");
    }

    void shutdown() override
    {
        window = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme = nullptr;
        processor = nullptr;
    }

    void systemRequestedQuit() override { velk::stopMessageLoop(); }

private:
    std::unique_ptr<VolumeProcessor> processor;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(Application)
