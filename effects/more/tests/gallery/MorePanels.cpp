// velk-morepanels: one of the time stretch, transpose, phase rotation,
// signal generator, volume curve, recover, Doderedo, pitch correction, remix
// and reference canceller panels on a real processor in a window (recover
// without a model, remix with the models the environment's folders hold), for
// the window tests that drive them with xdotool.
//
//   velk-morepanels --title T --panel stretch|transpose|rotate|generator|curve|recover|doderedo|pitch|remix|canceller
//                   [--channels N] [--rate R] [--feed FILE] [--close FILE]
//
// With --feed, a thread runs noise through the processor (as a preview does)
// once FILE exists, and prints "feeding"; with --close, the panel is deleted
// once that file exists, and "writers N" gives the stem writers the remix
// still holds.
// Printed, one line each: "control NAME X Y W H VISIBLE ENABLED" for every
// named child (window coordinates), again after each change as "state ...";
// "value I V" for every parameter change the processor hears; "undo N" when
// the number of settings undo steps changes; for the volume curve "curve N
// V0 V1 ..." (point count and values) when its points change; for pitch
// correction "pitchcurve N A B C" (value count and the mean of each third)
// when its curve changes, "clipundo N" for the clip's undo steps and
// "valuey V Y" (window y of a few curve values); for the remix and Doderedo
// "param I V" when a parameter's value differs from the last one printed
// (Doderedo's all once at the start); "ready".

#include "GalleryApplication.h"
#include "core/Range.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/DoderedoProcessor.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "effects/more/RecoverProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/RemixProcessor.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TimeStretchProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

class Scene : public juce::Component, private juce::Timer, private BaseAudioProcessor::Listener
{
public:
    Scene(std::shared_ptr<BaseAudioProcessor> p, juce::String feed, juce::String close)
        : processor(std::move(p)), feedFile(std::move(feed)), closeFile(std::move(close))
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
        running = false;
        if (feeder.joinable())
            feeder.join();
        processor->removeListener(this);
    }
    void resized() override
    {
        if (panel != nullptr)
            panel->setBounds(getLocalBounds());
    }

    void announce(const char* word)
    {
        if (panel == nullptr)
            return;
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

    // Where the pitch curve's values lie in the window.
    void announceCurveRows()
    {
        auto* pitch = dynamic_cast<PitchCorrectUI*>(panel.get());
        if (pitch == nullptr || pitch->getOverlay() == nullptr)
            return;
        const auto origin = getLocalPoint(&pitch->getEditor(), juce::Point<int>());
        for (float v : {-0.5f, 0.0f, 0.5f})
            say("valuey " + juce::String(v, 1) + " " +
                juce::String(origin.y + pitch->getOverlay()->getBounds().getY() +
                             juce::roundToInt(pitch->getOverlay()->yOfValue(v))));
    }

private:
    void parameterChanged(int index, float value, const void*) override
    {
        juce::MessageManager::callAsync([index, value] { say("value " + juce::String(index) + " " + juce::String(value, 4)); });
    }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}

    // Noise blocks of 10 ms through the processor at about their pace.
    void feed()
    {
        const int channels = processor->getInputFormat().getNumOfChannels();
        Signal32 block(channels, 480);
        unsigned seed = 1;
        while (running.load())
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 480; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    block.getWritePointer(c)[i] = 0.5f * (float(seed >> 8) / float(1 << 24) - 0.5f);
                }
            processor->process(block, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void timerCallback() override
    {
        if (feedFile.isNotEmpty() && !feeder.joinable() && juce::File(feedFile).exists())
        {
            feeder = std::thread([this] { feed(); });
            say("feeding");
        }
        if (closeFile.isNotEmpty() && panel != nullptr && juce::File(closeFile).exists())
        {
            panel = nullptr;
            if (auto* remix = dynamic_cast<RemixProcessor*>(processor.get()))
            {
                int writers = 0;
                for (int s = 0; s < SourceSeparation::stemCount; ++s)
                    writers += remix->getNumStemWriters(s);
                say("writers " + juce::String(writers));
            }
        }
        size_t undo = 0;
        if (auto* settings = dynamic_cast<ProcessorSettingsManager*>(processor.get()))
            undo = settings->getNumUndoStates();
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
        if (auto* curve = dynamic_cast<VolumeCurveProcessor*>(processor.get()))
        {
            juce::String line = "curve " + juce::String(int(curve->getCurve().points.size()));
            for (const auto& point : curve->getCurve().points)
                line << " " << juce::String(point.value, 4);
            if (line != lastCurve)
                say(line);
            lastCurve = line;
        }
        if (auto* pitch = dynamic_cast<PitchCorrectProcessor*>(processor.get()))
        {
            const auto values = pitch->getCurve();
            const size_t third = values.size() / 3;
            juce::String line = "pitchcurve " + juce::String(int(values.size()));
            for (size_t part = 0; part < 3 && third > 0; ++part)
            {
                double sum = 0.0;
                for (size_t i = part * third; i < (part + 1) * third; ++i)
                    sum += values[i];
                line << " " << juce::String(sum / double(third), 3);
            }
            if (line != lastCurve)
                say(line);
            lastCurve = line;
            if (auto source = pitch->getSource())
            {
                const auto undo = juce::String("clipundo ") + juce::String(int(source->getUndoNames().size()));
                if (undo != lastClipUndo)
                    say(undo);
                lastClipUndo = undo;
            }
        }
        // The remix's buttons set their parameters without telling the
        // listeners: their values are watched here. Doderedo's are too, each
        // told once at the start, so that a test reads every band parameter
        // whether it moved or not.
        const bool doderedo = dynamic_cast<DoderedoProcessor*>(processor.get()) != nullptr;
        if (doderedo || dynamic_cast<RemixProcessor*>(processor.get()) != nullptr)
        {
            watched.resize(size_t(processor->getNumOfParameters()),
                           doderedo ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
            for (int i = 0; i < processor->getNumOfParameters(); ++i)
                if (processor->getParameterValue(i) != watched[size_t(i)])
                {
                    watched[size_t(i)] = processor->getParameterValue(i);
                    say("param " + juce::String(i) + " " + juce::String(watched[size_t(i)], 4));
                }
        }
        if (++ticks % 4 == 0)
        {
            announce("state");
            say("tick");
        }
    }

    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<juce::Component> panel;
    juce::String feedFile, closeFile;
    std::atomic<bool> running{true};
    std::thread feeder;
    std::vector<float> watched;
    size_t lastUndo = 0;
    juce::String lastCurve, lastClipUndo;
    int ticks = 0;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-morepanels") { announceLater = true; }

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto kind = arguments.get("--panel", "stretch");
        const int channels = arguments.getInt("--channels", 2);
        if (kind == "transpose")
            processor = std::make_shared<TransposeProcessor>();
        else if (kind == "rotate")
            processor = std::make_shared<RotatePhaseProcessor>();
        else if (kind == "generator")
            processor = std::make_shared<SignalGeneratorProcessor>();
        else if (kind == "doderedo")
            processor = std::make_shared<DoderedoProcessor>();
        else if (kind == "recover")
            processor = std::make_shared<RecoverProcessor>();
        else if (kind == "pitch")
        {
            // 3 s of a 440 Hz sine, all of it selected.
            pitchClip = cliptest::makeClip(sine(channels, 3), 48000.0);
            auto pitch = std::make_shared<PitchCorrectProcessor>();
            pitchClip->setProcessorHostInfo(Selection::fromTimeRange(0, 3 * 48000), pitch);
            pitch->setSource(pitchClip);
            processor = pitch;
        }
        else if (kind == "remix")
            processor = std::make_shared<RemixProcessor>();
        else if (kind == "canceller")
            processor = std::make_shared<ReferenceCancellerProcessor>();
        else if (kind == "curve")
        {
            // 5 s of a 440 Hz sine, the selection 1-3 s.
            auto clip = cliptest::makeClip(sine(channels, 5), 48000.0);
            auto curve = std::make_shared<VolumeCurveProcessor>();
            curve->setAudioSource(clip);
            clip->setProcessorHostInfo(Selection::fromTimeRange(48000, 3 * 48000), curve);
            processor = curve;
        }
        else
        {
            processor = std::make_shared<TimeStretchProcessor>();
            // A 2 s selection.
            processor->setProperty(3, Variant(types::Range<long long>(48000, 48000 + 96000)), false);
        }
        const double rate = arguments.getInt("--rate", 48000);
        processor->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate));
        return std::make_unique<Scene>(processor, arguments.get("--feed"), arguments.get("--close"));
    }
    void announce(juce::Component& scene) override
    {
        auto& s = static_cast<Scene&>(scene);
        s.announceCurveRows();
        s.announce("control");
    }
    void release() override
    {
        processor = nullptr;
        pitchClip = nullptr;
    }

private:
    // A 440 Hz sine at half scale, 48 kHz.
    static Signal32 sine(int channels, int seconds)
    {
        Signal32 signal(channels, seconds * 48000);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < signal.getNumOfSamples(); ++i)
                signal.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        return signal;
    }

    std::shared_ptr<BaseAudioProcessor> processor;
    std::shared_ptr<AudioClip> pitchClip;
};
} // namespace

START_JUCE_APPLICATION(Application)
