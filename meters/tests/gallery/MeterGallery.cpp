// velk-metergallery: one meter panel in a window, fed with a test signal the
// way the engine feeds it (a thread hands over blocks while "playing"), for
// the window tests to photograph.
//
//   velk-metergallery --scene level|loudness|spectrum|correlation|time
//                     --signal sine20|fullscale|mono1k --size WxH --title T
//
// Prints "ready" once the window is shown.

#include "core/AsyncNotifications.h"
#include "meters/CorrelationMeter.h"
#include "meters/LevelMeter.h"
#include "meters/LoudnessMeter.h"
#include "meters/SpectrumAnalyzer.h"
#include "meters/TimeDisplay.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace velk;

// Plays a 1 kHz sine into a panel from its own thread, at about real-time speed. The panel is only
// referenced, so the feeder must be gone before the panel is.
class Feeder
{
public:
    Feeder(BaseAnalyzer& panel, const juce::String& signal) : target(panel)
    {
        const bool mono = signal == "mono1k";
        // sine20 gives 0.1, which is 20 dB below full scale; other names give 1.0.
        const double amplitude = signal == "sine20" ? 0.1 : 1.0;
        format = mono ? audio::AudioFormat({ audio::SpeakerId::M }, 48000)
                      : audio::AudioFormat({ audio::SpeakerId::L, audio::SpeakerId::R }, 48000);
        block = audio::Signal32(format.getNumOfChannels(), 2048);
        this->amplitude = amplitude;
    }
    ~Feeder()
    {
        // The flag ends the loop after the current block and the join waits for that, so the
        // thread no longer touches the panel or the members once they are destroyed. If start was
        // not called there is nothing to join.
        running = false;
        if (thread.joinable())
            thread.join();
    }
    void start()
    {
        // Format and state are set before the thread exists, so the first block meets a panel that
        // is already prepared.
        target.setFormat(format);
        target.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
        thread = std::thread([this] {
            int64_t position = 0;
            const double pi = 3.14159265358979323846;
            while (running)
            {
                for (int c = 0; c < block.getNumOfChannels(); ++c)
                {
                    float* row = block.getWritePointer(c);
                    // The phase comes from the absolute position: a period is 48 samples and 2048
                    // is no multiple of 48, so starting each block at zero would put a jump at its
                    // edge.
                    for (int i = 0; i < 2048; ++i)
                        row[i] = float(amplitude * std::sin(2 * pi * 1000.0 * double(position + i) / 48000.0));
                }
                // The position handed over is the one after the block; the first call gets 2048.
                position += 2048;
                target.addAudio(block, false, position);
                // Waits one block's duration, 42666 microseconds. The product 2048000000 just fits
                // a 32-bit int, whose limit is 2147483647, so a longer block needs a wider type.
                std::this_thread::sleep_for(std::chrono::microseconds(2048 * 1000000 / 48000));
            }
        });
    }

private:
    BaseAnalyzer& target;
    audio::AudioFormat format;
    audio::Signal32 block;
    double amplitude = 0.1;
    std::atomic<bool> running{true};
    std::thread thread;
};

// Its close box ends the loop even while nothing else wakes it.
class Window : public uitest::TestWindow
{
public:
    explicit Window(const juce::String& title) : TestWindow(title, juce::Colours::black) {}
    void closeButtonPressed() override { velk::stopMessageLoop(); }
};

class MeterGallery : public uitest::GalleryApplication
{
public:
    MeterGallery() : GalleryApplication("velk-metergallery") {}

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto scene = arguments.get("--scene", "level");
        std::unique_ptr<BaseAnalyzer> panel;
        if (scene == "level")
            panel = std::make_unique<LevelMeter>();
        else if (scene == "loudness")
            panel = std::make_unique<LoudnessMeter>();
        else if (scene == "spectrum")
            panel = std::make_unique<SpectrumAnalyzer>();
        else if (scene == "correlation")
            panel = std::make_unique<CorrelationMeter>();
        else if (scene == "time")
            panel = std::make_unique<TimeDisplay>();
        else
            return refuse("unknown scene " + scene);
        // The reference stays valid after the return below, which passes on ownership but does not
        // move the panel itself.
        feeder = std::make_unique<Feeder>(*panel, arguments.get("--signal", "sine20"));
        feeder->start();
        const auto size = arguments.getSize("--size", {136, 300});
        panel->setSize(size.x, size.y);
        return panel;
    }
    std::unique_ptr<uitest::TestWindow> createWindow(const juce::String& title) override
    {
        return std::make_unique<Window>(title);
    }
    // Destroying the feeder joins its thread, which has to happen while the panel still exists.
    void stop() override { feeder.reset(); }

    std::unique_ptr<Feeder> feeder;
};
} // namespace

START_JUCE_APPLICATION(MeterGallery)
