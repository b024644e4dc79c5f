// velk-dynamicspanel: the compressor's, the limiter's or the multiband
// compressor's panel on a real processor in a window, for the window tests
// that drive it with xdotool.
//
//   velk-dynamicspanel --title T [--panel multiband|limiter]
//
// Printed, one line each: "ready"; "handle ID X Y" for the transfer curve's
// handles, or the multiband filter editor's visible ones (window
// coordinates, again after every change); for the limiter "thumb I X Y" and
// "shown I V" for the input and output sliders' thumbs and shown values, and
// "autorelease X Y" for its switch's centre; "value I V" for
// every parameter change (the value stored); "begin I" and "end I" for gestures; "undo N" when
// the number of settings undo steps changes.

#include "GalleryApplication.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"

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

// Handles of an editor in the scene's coordinates, said one a line.
void announceHandles(juce::Component& scene, CurveEditor& editor, std::initializer_list<int> ids)
{
    for (const int id : ids)
    {
        if (!editor.handles.contains(id))
            continue;
        const auto h = editor.handles[id];
        const auto p = scene.getLocalPoint(&editor, editor.toPixels(h.x, h.y)).roundToInt();
        say("handle " + juce::String(id) + " " + juce::String(p.x) + " " + juce::String(p.y));
    }
}

void announcePanel(juce::Component& scene, DynamicsUI& panel)
{
    announceHandles(scene, panel.getGraph(), {0, 1, 2});
}

void announcePanel(juce::Component& scene, TierloUI& panel)
{
    announceHandles(scene, panel.getFilterEditor(),
                    {TierloUI::firstCrossoverHandle, TierloUI::firstCrossoverHandle + 1,
                     TierloUI::firstCrossoverHandle + 2, TierloUI::firstBandHandle, TierloUI::firstBandHandle + 1,
                     TierloUI::firstBandHandle + 2, TierloUI::firstBandHandle + 3, TierloUI::upperSlopeHandle,
                     TierloUI::lowerSlopeHandle});
}

void announcePanel(juce::Component& scene, LimitUI& panel)
{
    for (const int index : {int(Limiter::InputLevel), int(Limiter::OutputLevel)})
    {
        auto& slider = panel.getSlider(index);
        const float along = slider.getPositionOfValue(slider.getValue());
        const auto p = scene.getLocalPoint(&slider, juce::Point<float>(slider.getWidth() * 0.5f, along)).roundToInt();
        say("thumb " + juce::String(index) + " " + juce::String(p.x) + " " + juce::String(p.y));
        say("shown " + juce::String(index) + " " + juce::String(slider.getValue(), 4));
    }
    auto& button = panel.getAutoReleaseButton();
    const auto c = scene.getLocalPoint(&button, button.getLocalBounds().getCentre());
    say("autorelease " + juce::String(c.x) + " " + juce::String(c.y));
}

class SceneBase : public juce::Component
{
public:
    virtual void announce() = 0;
};

template <typename Processor, typename Panel>
class Scene : public SceneBase, private juce::Timer
{
public:
    explicit Scene(Processor& p) : processor(p), panel(&p)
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

    void announce() override { announcePanel(*this, panel); }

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

    Processor& processor;
    Panel panel;
    Reporter reporter;
    size_t lastUndo = 0;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-dynamicspanel") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        if (arguments.get("--panel") == "multiband")
        {
            auto tierlo = std::make_unique<TierloProcessor>();
            tierlo->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
            auto scene = std::make_unique<Scene<TierloProcessor, TierloUI>>(*tierlo);
            processor = std::move(tierlo);
            return scene;
        }
        if (arguments.get("--panel") == "limiter")
        {
            auto limiter = std::make_unique<LimitProcessor>();
            limiter->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
            auto scene = std::make_unique<Scene<LimitProcessor, LimitUI>>(*limiter);
            processor = std::move(limiter);
            return scene;
        }
        auto compressor = std::make_unique<DynamicsProcessor>();
        auto scene = std::make_unique<Scene<DynamicsProcessor, DynamicsUI>>(*compressor);
        processor = std::move(compressor);
        return scene;
    }
    void announce(juce::Component& scene) override { static_cast<SceneBase&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<BaseAudioProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
