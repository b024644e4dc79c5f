// velk-volumepanel: the volume effect's panel on a real processor in a
// window, for the window tests that drive it with xdotool.
//
//   velk-volumepanel --title T
//
// Printed, one line each: "ready"; "control NAME X Y W H" for the slider, its
// text box and the invert toggle (window coordinates); "value I V" for every
// parameter change the processor hears; "undo N" when the number of settings
// undo steps changes.

#include "GalleryApplication.h"
#include "effects/more/VolumeProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

using Reporter = uitest::ParameterReporter;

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

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-volumepanel") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments&) override
    {
        processor = std::make_unique<VolumeProcessor>();
        return std::make_unique<Scene>(*processor);
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<VolumeProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
