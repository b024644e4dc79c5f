// velk-repairpanels: one repair effect's panel on a real processor in a
// window, for the window tests that drive it with xdotool.
//
//   velk-repairpanels --panel taskel|dialogue|brevin|mixer|molvar|room
//                     [--channels N] [--feed] --title T
//
// The processor gets N channels at 48 kHz (2 unless told). With --feed a
// timer processes test audio every 40 ms, so that meters and histograms
// show live data. Printed, one line each: "control NAME X Y W H" for every
// named child of the panel (window coordinates, blanks in names as "_");
// "ready"; "value I V" for each parameter change; "gesture start I" and
// "gesture end I"; "undo N" when the number of settings undo steps changes.

#include "GalleryApplication.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "effects/restoration/RoomFingerprint.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

std::unique_ptr<BaseAudioProcessor> makeProcessor(const juce::String& name)
{
    if (name == "taskel")
        return std::make_unique<TaskelProcessor>();
    if (name == "dialogue")
        return std::make_unique<TaskelDialogueProcessor>();
    if (name == "brevin")
        return std::make_unique<BrevinProcessor>();
    if (name == "mixer")
        return std::make_unique<ChannelMixerProcessor>();
    if (name == "room")
    {
        // A test voice model (a fixed mask) in a models folder of its own.
        static removaltest::ModelHome home;
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(removaltest::MaskModel {}));
        return std::make_unique<MatchProcessor>();
    }
    return std::make_unique<MolvarProcessor>();
}

class Scene : public juce::Component, private juce::Timer
{
public:
    Scene(BaseAudioProcessor& p, bool feedAudio) : processor(p), feed(feedAudio)
    {
        panel.reset(processor.createUserInterface());
        addAndMakeVisible(*panel);
        setSize(panel->getWidth(), panel->getHeight());
        processor.addListener(&reporter);
        settings = dynamic_cast<ProcessorSettingsManager*>(&processor);
        startTimer(40);
    }
    ~Scene() override
    {
        stopTimer();
        processor.removeListener(&reporter);
        panel = nullptr;
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

    void announce()
    {
        for (auto* child : panel->getChildren())
        {
            if (child->getName().isEmpty())
                continue;
            const auto r = getLocalArea(child, child->getLocalBounds());
            say("control " + child->getName().replace(" ", "_") + " " + juce::String(r.getX()) + " "
                + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
        }
    }

private:
    void timerCallback() override
    {
        if (settings != nullptr)
        {
            const size_t undo = settings->getNumUndoStates();
            if (undo != lastUndo)
                say("undo " + juce::String(int(undo)));
            lastUndo = undo;
        }
        if (!feed)
            return;
        // 40 ms of a loud tone with 100 clicks per second and a 50 Hz hum.
        const int channels = processor.getInputFormat().getNumOfChannels();
        const int n = 1920;
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                const double t = double(position + i) / 48000.0;
                x[i] = float(std::clamp(1.2 * std::sin(2 * 3.141592653589793 * 1000 * t), -1.0, 1.0) * 0.5 +
                             0.1 * std::sin(2 * 3.141592653589793 * 50 * t) +
                             0.03 * std::sin(2 * 3.141592653589793 * 150 * t));
                if ((position + i) % 480 == 11)
                    x[i] += 0.7f;
            }
        }
        position += n;
        processor.process(block, false);
    }

    BaseAudioProcessor& processor;
    bool feed = false;
    std::unique_ptr<juce::Component> panel;
    ProcessorSettingsManager* settings = nullptr;
    uitest::ParameterReporter reporter{"gesture start", "gesture end"};
    size_t lastUndo = 0;
    long long position = 0;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-repairpanels") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        processor = makeProcessor(arguments.get("--panel", "taskel"));
        const AudioFormat format(arguments.getInt("--channels", 2), 48000.0);
        processor->setFormat(format, format);
        return std::make_unique<Scene>(*processor, arguments.has("--feed"));
    }
    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).announce(); }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<BaseAudioProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
