// velk-noisereductionpanels: the noise reduction panels on real processors
// in a window, for the window tests that drive them with xdotool.
//
//   velk-noisereductionpanels --title T [--panel full|light] [--emphasis]
//
// The processor is stereo at 48 kHz with a learned profile in "Static" and
// hears a 1 kHz tone, so that the spectrum and the threshold are drawn.
// Printed, one line each: "ready"; "control NAME X Y W H" (window
// coordinates) for the editor and the buttons; "handle B X Y" for each
// emphasis band shown; "value I V" for every parameter change; "start I" and
// "end I" for gestures; "undo N" when the number of undo steps changes.

#include "GalleryApplication.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

// A learned stereo profile, then a tone through the processor.
void prepare(Zuverozr& z, bool emphasis)
{
    const AudioFormat format(2, 48000.0);
    z.setFormat(format, format);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
    juce::Random random(7);
    Signal32 noise(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            noise.getWritePointer(c)[i] = 0.01f * (random.nextFloat() * 2.0f - 1.0f);
    z.process(noise, false);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    Signal32 tone(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            tone.getWritePointer(c)[i] = 0.3f * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0))
                                         + noise.getReadPointer(c)[i];
    z.process(tone, false);
    if (emphasis)
        z.setParameterValue(Zuverozr::EmphasisIndex, 1.0f);
}

class Scene : public juce::Component, private juce::Timer
{
public:
    Scene(BaseAudioProcessor& p, std::unique_ptr<NoiseSpectrumPanel> ui) : processor(p), panel(std::move(ui))
    {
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
        const auto tell = [this](const juce::String& name, juce::Component& c) {
            const auto r = getLocalArea(&c, c.getLocalBounds());
            say("control " + name + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " "
                + juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
        };
        auto& editor = panel->getCurveEditor();
        tell("editor", editor);
        if (auto* full = dynamic_cast<QuorinUI*>(panel.get()))
        {
            tell("learn", full->getLearnButton());
            tell("on", full->getOnButton());
            tell("dynamic", full->getDynamicButton());
            tell("emphasis", full->getEmphasisButton());
        }
        if (auto* light = dynamic_cast<QuorinLightUI*>(panel.get()))
        {
            tell("learn", light->getLearnButton());
            tell("emphasis", light->getEmphasisToggle());
        }
        for (int band = 0; band < 4; ++band)
        {
            const auto b = editor.getBand(band);
            if (b.frequency <= 0.0f)
                continue;
            const auto at = getLocalPoint(&editor, juce::Point<int>(int(std::lround(editor.xOf(b.frequency) * editor.getWidth())),
                                                                     int(std::lround(editor.yOf(b.gain) * editor.getHeight()))));
            say("handle " + juce::String(band) + " " + juce::String(at.x) + " " + juce::String(at.y));
        }
    }

private:
    void timerCallback() override
    {
        const auto* manager = dynamic_cast<ProcessorSettingsManager*>(&processor);
        const size_t undo = manager != nullptr ? manager->getNumUndoStates() : 0;
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
    }

    BaseAudioProcessor& processor;
    std::unique_ptr<NoiseSpectrumPanel> panel;
    uitest::ParameterReporter reporter{"start", "end"};
    size_t lastUndo = 0;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-noisereductionpanels") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const bool emphasis = arguments.has("--emphasis");
        std::unique_ptr<NoiseSpectrumPanel> ui;
        if (arguments.get("--panel", "full") == "light")
        {
            auto p = std::make_unique<QuorinLightProcessor>();
            prepare(*p, emphasis);
            ui = std::make_unique<QuorinLightUI>(p.get());
            processor = std::move(p);
        }
        else
        {
            auto p = std::make_unique<QuorinProcessor>();
            prepare(*p, emphasis);
            ui = std::make_unique<QuorinUI>(p.get());
            processor = std::move(p);
        }
        ui->refreshCurves();
        return std::make_unique<Scene>(*processor, std::move(ui));
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<BaseAudioProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
