// velk-dynamicspanel: the compressor's panel on a real processor in a window,
// for the window tests that drive its handles with xdotool.
//
//   velk-dynamicspanel --title T
//
// Printed, one line each: "ready"; "handle ID X Y" for the transfer curve's
// handles (window coordinates, again after every change); "value I V" for
// every parameter change (the value stored); "begin I" and "end I" for gestures; "undo N" when
// the number of settings undo steps changes.

#include "GalleryApplication.h"
#include "effects/dynamics/DynamicsUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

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

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-dynamicspanel") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments&) override
    {
        processor = std::make_unique<DynamicsProcessor>();
        return std::make_unique<Scene>(*processor);
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<DynamicsProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
