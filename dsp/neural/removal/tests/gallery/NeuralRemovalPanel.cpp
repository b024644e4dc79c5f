// velk-neuralremovalpanel: the neural removal panel on a real processor in a
// window, for the window tests that drive it with xdotool.
//
//   velk-neuralremovalpanel --scene panel|lowshelf|sine --title T [--size WxH]
//
// The processor runs a model whose mask keeps a quarter of every bin. Scenes:
// panel (all bands off), lowshelf (the low shelf on), sine (a sox-made 1 kHz
// sine runs through the processor at its real pace on a thread of its own).
// Printed, one line each: "ready"; "editor X Y W H" (the editor's bounds in
// the window); "handle ID X Y" when a handle of the editor moves; "cursor
// TEXT" when the editor's cursor text changes; "undo N" when the number of
// settings-undo steps changes; "start I" / "end I" for parameter gestures;
// "value I V" for parameter changes; "ratio R" (sine scene, every 250 ms):
// output level over input level of the last blocks.

#include "GalleryApplication.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

class Scene : public juce::Component, private juce::Timer
{
public:
    Scene(BaseRNAProcessor& p, int width, int height) : processor(p)
    {
        panel = std::make_unique<BaseRNAUI>(&processor);
        addAndMakeVisible(*panel);
        setSize(width, height);
        static_cast<BaseAudioProcessor&>(processor).addListener(&reporter);
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        static_cast<BaseAudioProcessor&>(processor).removeListener(&reporter);
        panel = nullptr;
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

    void announce()
    {
        const auto r = getLocalArea(&panel->getEditor(), panel->getEditor().getLocalBounds());
        say("editor " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
            + juce::String(r.getHeight()));
    }

private:
    void timerCallback() override
    {
        auto& editor = panel->getEditor();
        std::map<int, juce::Point<int>> now;
        for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(editor.handles); i.next();)
        {
            const auto at = editor.toPixels(i.getValue().x, i.getValue().y).roundToInt();
            now[i.getKey()] = getLocalPoint(&editor, at);
        }
        for (const auto& [id, at] : now)
            if (handles.find(id) == handles.end() || handles[id] != at)
                say("handle " + juce::String(id) + " " + juce::String(at.x) + " " + juce::String(at.y));
        handles = now;
        if (editor.cursorInfo != cursor)
        {
            cursor = editor.cursorInfo;
            say("cursor " + cursor);
        }
        const auto undo = processor.getNumUndoStates();
        if (undo != undoSteps)
        {
            undoSteps = undo;
            say("undo " + juce::String(int(undo)));
        }
    }

    BaseRNAProcessor& processor;
    uitest::ParameterReporter reporter{"start", "end"};
    std::unique_ptr<BaseRNAUI> panel;
    std::map<int, juce::Point<int>> handles;
    juce::String cursor;
    size_t undoSteps = 0;
};

// The sine through the processor at the pace of 48 kHz, 512 samples a block.
class Player
{
public:
    Player(BaseRNAProcessor& p, const std::filesystem::path& sine) : processor(p)
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(sine, error);
        samples.resize(error ? 0 : size_t(bytes) / sizeof(float));
        std::ifstream(sine, std::ios::binary)
            .read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        thread = std::thread([this] { run(); });
    }
    ~Player()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        const int frames = int(samples.size() / 2);
        if (frames < 512)
            return;
        Signal32 block(2, 512);
        int at = 0;
        double in = 0.0, out = 0.0;
        auto next = std::chrono::steady_clock::now(), report = next;
        while (running)
        {
            for (int i = 0; i < 512; ++i, at = (at + 1) % frames)
                for (int c = 0; c < 2; ++c)
                    block.getWritePointer(c)[i] = samples[size_t(2 * at + c)];
            const Signal32 y = processor.process(block, false);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    in += double(block.getReadPointer(c)[i]) * block.getReadPointer(c)[i];
            for (int c = 0; c < y.getNumOfChannels(); ++c)
                for (int i = 0; i < y.getNumOfSamples(); ++i)
                    out += double(y.getReadPointer(c)[i]) * y.getReadPointer(c)[i];
            next += std::chrono::microseconds(10667);
            if (next - report >= std::chrono::milliseconds(250))
            {
                say("ratio " + juce::String(in > 0.0 ? std::sqrt(out / in) : 0.0, 4));
                in = out = 0.0;
                report = next;
            }
            std::this_thread::sleep_until(next);
        }
    }

    BaseRNAProcessor& processor;
    std::vector<float> samples;
    std::atomic<bool> running {true};
    std::thread thread;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-neuralremovalpanel") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto scene = arguments.get("--scene", "panel");
        int width = BaseRNAUI::initialWidth, height = BaseRNAUI::initialHeight;
        if (const auto size = arguments.get("--size"); size.isNotEmpty())
        {
            width = size.upToFirstOccurrenceOf("x", false, false).getIntValue();
            height = size.fromFirstOccurrenceOf("x", false, false).getIntValue();
        }
        if (scene != "panel" && scene != "lowshelf" && scene != "sine")
            return fail("unknown scene " + scene);

        config = std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "XDG_CONFIG_HOME", (home.root() / "config").string());
        removaltest::MaskModel m;
        m.fft = 2048;
        m.hop = 1024;
        home.install("gallery.rna", removaltest::maskModelBytes(m, std::vector<float>(size_t(1025 * 2), 0.25f)));
        processor = std::make_unique<BaseRNAProcessor>("gallery.rna");
        if (!processor->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)))
            return fail("the gallery model does not load");
        processor->initializePresetHandling(processor.get());
        if (scene == "lowshelf")
            processor->setParameterValue(BaseRNAProcessor::LowShelfEnableIndex, 1.0f, nullptr, false);
        if (scene == "sine")
        {
            sine = home.root() / "sine.f32";
            const std::string command = "sox -n -t raw -r 48000 -c 2 -b 32 -e floating-point '" + sine.string()
                                        + "' synth 1 sine 1000 gain -6";
            if (std::system(command.c_str()) != 0)
                return fail("sox could not make the sine (Debian package sox)");
        }
        return std::make_unique<Scene>(*processor, width, height);
    }
    void announce(juce::Component& scene) override
    {
        static_cast<Scene&>(scene).announce();
        if (!sine.empty())
            player = std::make_unique<Player>(*processor, sine);
    }
    void stop() override { player = nullptr; }
    void release() override { processor = nullptr; }

private:
    std::unique_ptr<juce::Component> fail(const juce::String& reason)
    {
        std::cerr << "velk-neuralremovalpanel: " << reason << std::endl;
        setApplicationReturnValue(2);
        return nullptr;
    }

    removaltest::ModelHome home;
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> config;
    std::unique_ptr<BaseRNAProcessor> processor;
    std::filesystem::path sine;
    std::unique_ptr<Player> player;
};
} // namespace

START_JUCE_APPLICATION(Application)
