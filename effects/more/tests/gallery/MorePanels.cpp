// velk-morepanels: one of the time stretch, transpose, phase rotation and
// signal generator panels on a real processor in a window, for the window
// tests that drive them with xdotool.
//
//   velk-morepanels --title T --panel stretch|transpose|rotate|generator [--channels N]
//
// Printed, one line each: "control NAME X Y W H VISIBLE ENABLED" for every
// named child (window coordinates), again after each change as "state ...";
// "value I V" for every parameter change the processor hears; "undo N" when
// the number of settings undo steps changes; "ready".

#include "GuiTestSupport.h"
#include "core/AsyncNotifications.h"
#include "core/Range.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TimeStretchProcessor.h"
#include "effects/more/TransposeProcessor.h"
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

class Scene : public juce::Component, private juce::Timer, private BaseAudioProcessor::Listener
{
public:
    Scene(std::shared_ptr<BaseAudioProcessor> p) : processor(std::move(p))
    {
        panel.reset(dynamic_cast<juce::Component*>(processor->createUserInterface()));
        addAndMakeVisible(*panel);
        setSize(panel->getWidth(), panel->getHeight());
        processor->addListener(this);
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        processor->removeListener(this);
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

    void announce(const char* word)
    {
        std::function<void(juce::Component&)> walk = [&](juce::Component& parent) {
            for (auto* child : parent.getChildren())
            {
                if (child->getName().isNotEmpty())
                {
                    const auto r = getLocalArea(child, child->getLocalBounds());
                    say(juce::String(word) + " " + child->getName().replaceCharacter(' ', '_') + " " +
                        juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " " +
                        juce::String(r.getHeight()) + " " + juce::String(int(child->isVisible())) + " " +
                        juce::String(int(child->isEnabled())));
                    if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
                        say(juce::String("text ") + child->getName() + " " + editor->getText());
                }
            }
        };
        walk(*panel);
    }

private:
    void parameterChanged(int index, float value, const void*) override
    {
        juce::MessageManager::callAsync([index, value] { say("value " + juce::String(index) + " " + juce::String(value, 4)); });
    }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}

    void timerCallback() override
    {
        size_t undo = 0;
        if (auto* settings = dynamic_cast<ProcessorSettingsManager*>(processor.get()))
            undo = settings->getNumUndoStates();
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
        if (++ticks % 4 == 0)
        {
            announce("state");
            say("tick");
        }
    }

    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<juce::Component> panel;
    size_t lastUndo = 0;
    int ticks = 0;
};

class Application : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-morepanels"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-morepanels", kind = "stretch";
        int channels = 2;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--panel")
                kind = args[i + 1];
            else if (args[i] == "--channels")
                channels = args[i + 1].getIntValue();
        }
        if (kind == "transpose")
            processor = std::make_shared<TransposeProcessor>();
        else if (kind == "rotate")
            processor = std::make_shared<RotatePhaseProcessor>();
        else if (kind == "generator")
            processor = std::make_shared<SignalGeneratorProcessor>();
        else
        {
            processor = std::make_shared<TimeStretchProcessor>();
            // A 2 s selection.
            processor->setProperty(3, Variant(types::Range<long long>(48000, 48000 + 96000)), false);
        }
        processor->setFormat(AudioFormat(channels, 48000.0), AudioFormat(channels, 48000.0));
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        auto content = std::make_unique<Scene>(processor);
        auto* scene = content.get();
        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentOwned(content.release(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        juce::MessageManager::callAsync([scene] {
            scene->announce("control");
            say("ready");
        });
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
    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(Application)
