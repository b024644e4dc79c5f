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
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
using namespace velk;

class Feeder
{
public:
    Feeder(BaseAnalyzer& panel, const juce::String& signal) : target(panel)
    {
        const bool mono = signal == "mono1k";
        const double amplitude = signal == "sine20" ? 0.1 : 1.0;
        format = mono ? audio::AudioFormat({ audio::SpeakerId::M }, 48000)
                      : audio::AudioFormat({ audio::SpeakerId::L, audio::SpeakerId::R }, 48000);
        block = audio::Signal32(format.getNumOfChannels(), 2048);
        this->amplitude = amplitude;
    }
    ~Feeder()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    void start()
    {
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
                    for (int i = 0; i < 2048; ++i)
                        row[i] = float(amplitude * std::sin(2 * pi * 1000.0 * double(position + i) / 48000.0));
                }
                position += 2048;
                target.addAudio(block, false, position);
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

class Window : public juce::DocumentWindow
{
public:
    explicit Window(const juce::String& title) : juce::DocumentWindow(title, juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar(true);
    }
    void closeButtonPressed() override { velk::stopMessageLoop(); }
};

class MeterGallery : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-metergallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String scene = "level", signal = "sine20", title = "velk-metergallery";
        int width = 136, height = 300;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--scene")
                scene = args[i + 1];
            else if (args[i] == "--signal")
                signal = args[i + 1];
            else if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--size")
            {
                width = args[i + 1].upToFirstOccurrenceOf("x", false, false).getIntValue();
                height = args[i + 1].fromFirstOccurrenceOf("x", false, false).getIntValue();
            }
        }
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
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
        {
            std::cerr << "velk-metergallery: unknown scene " << scene << std::endl;
            setApplicationReturnValue(2);
            quit();
            return;
        }
        feeder = std::make_unique<Feeder>(*panel, signal);
        feeder->start();
        panel->setSize(width, height);
        window = std::make_unique<Window>(title);
        window->setContentNonOwned(panel.get(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        std::cout << "ready" << std::endl;
    }

    void shutdown() override
    {
        feeder.reset();
        window.reset();
        panel.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme.reset();
    }

private:
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<BaseAnalyzer> panel;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION(MeterGallery)
