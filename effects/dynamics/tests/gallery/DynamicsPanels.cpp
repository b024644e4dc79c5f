// velk-dynamicspanels: one of the equalizer or de-esser panels on a real
// processor at 48 kHz in a window, for the window tests that drive it with
// xdotool.
//
//   velk-dynamicspanels --panel full|reduced|deesser --title T
//
// Printed, one line each: "ready"; "handle ID X Y" for the handles a test
// drags (window coordinates); "target X Y" where band 1's handle doubles its
// frequency at +6 dB (the equalizers); "value I V" for every parameter
// change; "begin I" and "end I" for gestures; "undo N" when the number of
// settings undo steps changes; "button gainRange X Y" (the equalizers) and
// "gainrange T" whenever the gain range button's text changes.

#include "GalleryApplication.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

class Scene : public juce::Component, private juce::Timer
{
public:
    Scene(BaseAudioProcessor& p, ProcessorSettingsManager& s) : processor(p), settings(s)
    {
        panel.reset(processor.createUserInterface());
        addAndMakeVisible(*panel);
        setSize(panel->getWidth(), panel->getHeight());
        processor.addListener(&reporter);
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        processor.removeListener(&reporter);
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

    void announce()
    {
        auto tell = [this](const juce::String& what, CurveEditor& editor, juce::Point<float> normalised) {
            const auto p = getLocalPoint(&editor, editor.toPixels(normalised.x, normalised.y).roundToInt());
            say(what + " " + juce::String(p.x) + " " + juce::String(p.y));
        };
        if (auto* eq = dynamic_cast<EqualizerPanel*>(panel.get()))
        {
            auto& editor = eq->getCurveEditor();
            const auto band = editor.getBand(0);
            tell("handle 0", editor, {editor.handles[0].x, editor.handles[0].y});
            tell("target", editor,
                 {float(editor.xOf(2.0 * band.frequency)), float(editor.yOf(6.0))});
            auto& range = eq->getGainRangeButton();
            const auto centre = getLocalPoint(&range, range.getLocalBounds().getCentre());
            say("button gainRange " + juce::String(centre.x) + " " + juce::String(centre.y));
        }
        else if (auto* deEsser = dynamic_cast<SibrelUI*>(panel.get()))
        {
            auto& editor = deEsser->getCurveEditor();
            for (const int id : {SibrelUI::thresholdHandle, SibrelUI::upperFrequencyHandle})
                tell("handle " + juce::String(id), editor, {editor.handles[id].x, editor.handles[id].y});
            tell("top", editor, {0.0f, 1.0f});
        }
    }

private:
    void timerCallback() override
    {
        const size_t undo = settings.getNumUndoStates();
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
        if (auto* eq = dynamic_cast<EqualizerPanel*>(panel.get()))
        {
            const auto text = eq->getGainRangeButton().getButtonText();
            if (text != lastRange)
                say("gainrange " + text);
            lastRange = text;
        }
    }

    BaseAudioProcessor& processor;
    ProcessorSettingsManager& settings;
    std::unique_ptr<juce::Component> panel;
    uitest::ParameterReporter reporter{"begin", "end"};
    size_t lastUndo = 0;
    juce::String lastRange;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-dynamicspanels") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto kind = arguments.get("--panel", "full");
        ProcessorSettingsManager* settings = nullptr;
        if (kind == "reduced")
        {
            auto p = std::make_unique<RodezivuRuvavProcessor>();
            settings = p.get();
            processor = std::move(p);
        }
        else if (kind == "deesser")
        {
            auto p = std::make_unique<SibrelProcessor>();
            settings = p.get();
            processor = std::move(p);
        }
        else
        {
            auto p = std::make_unique<EqualizeProcessor>();
            settings = p.get();
            processor = std::move(p);
        }
        processor->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
        return std::make_unique<Scene>(*processor, *settings);
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<BaseAudioProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
