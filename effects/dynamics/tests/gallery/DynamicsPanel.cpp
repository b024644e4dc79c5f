// velk-dynamicspanel: the compressor's panel on a real processor in a window,
// for the window tests that drive its handles with xdotool.
//
//   velk-dynamicspanel --title T
//
// Printed, one line each: "ready"; "handle ID X Y" for the transfer curve's
// handles (window coordinates, again after every change); "value I V" for
// every parameter change (the value stored); "begin I" and "end I" for gestures; "undo N" when
// the number of settings undo steps changes.

#include "core/AsyncNotifications.h"
#include "GuiTestSupport.h"
#include "effects/dynamics/DynamicsUI.h"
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
    // The stored value (the parameter limits what it is asked for).
    void parameterChanged(int index, float, const void*) override
    {
        say("value " + juce::String(index) + " " + juce::String(processor->getParameterValue(index), 4));
        changed = true;
    }
    bool changed = false;
    BaseAudioProcessor* processor = nullptr;
    void parameterStartGesture(int index) override { say("begin " + juce::String(index)); }
    void parameterEndGesture(int index) override { say("end " + juce::String(index)); }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
};

class Scene : public juce::Component, private juce::Timer
{
public:
    explicit Scene(DynamicsProcessor& p) : processor(p), panel(&p)
    {
        addAndMakeVisible(panel);
        setSize(panel.getWidth(), panel.getHeight());
        reporter.processor = &processor;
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
        auto& graph = panel.getGraph();
        for (int id = 0; id < 3; ++id)
        {
            const auto& h = graph.handles[id];
            const auto p = getLocalPoint(&graph, graph.toPixels(h.x, h.y)).roundToInt();
            say("handle " + juce::String(id) + " " + juce::String(p.x) + " " + juce::String(p.y));
        }
    }

private:
    void timerCallback() override
    {
        const size_t undo = processor.getNumUndoStates();
        if (reporter.changed)
        {
            reporter.changed = false;
            announce();
        }
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
    }

    DynamicsProcessor& processor;
    DynamicsUI panel;
    Reporter reporter;
    size_t lastUndo = 0;
};

class Application : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-dynamicspanel"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-dynamicspanel";
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "--title")
                title = args[i + 1];
        processor = std::make_unique<DynamicsProcessor>();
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
    std::unique_ptr<DynamicsProcessor> processor;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(Application)
