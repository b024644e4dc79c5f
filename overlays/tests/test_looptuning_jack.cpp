// The loop tuning panel's play button on a JACK dummy server: the engine's
// output, captured by a test client, repeats with the loop's length (the
// autocorrelation of 2 s of pink noise looped over 1000 samples peaks at a
// lag of 1000, judged with numpy), and pause stops it.

#include "engine/tests/JackTestSupport.h"
#include "overlays/LoopTuningComponent.h"
#include "overlays/tests/support/DetailsTestEditor.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velk;
using namespace velk::jacktest;

namespace
{
// Prints one number, the lag between 500 and 1500 samples at which the capture best matches
// itself. The first 4800 samples, 0.1 s at 48 kHz, are dropped, and the mean is removed so that a
// constant offset cannot raise the sum at every lag. The window leaves out lag 0, which would win
// trivially, and 2000, where a 1000-sample loop matches again.
const char* periodJudge = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
x = x[4800:]
x = x - x.mean()
lags = np.arange(500, 1501)
r = [np.dot(x[:-l], x[l:]) for l in lags]
print(lags[int(np.argmax(r))])
)";
} // namespace

TEST(LoopPanelOnJack, PlayLoopsTheLoopAndPauseStops)
{
    VELK_NEED_TOOLS("sox", "jackd");
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    testsupport::TemporaryFolder folder{"velk-loopjack"};
    ASSERT_TRUE(folder.valid());
    auto clip = vistest::soxClip(folder, "noise.wav", 48000, 1, "synth 2 pinknoise vol 0.3", "-R");
    ASSERT_NE(clip, nullptr);

    auto server = std::make_unique<JackServer>(48000, 256);
    ASSERT_TRUE(server->isRunning()) << "jackd did not start";
    auto probe = std::make_unique<Probe>(4, 48000);
    ASSERT_TRUE(probe->isOk());
    auto manager = jackDeviceManager();
    auto io = std::make_unique<audio::AudioIO>(*manager, jackSetup());
    {
        // This scope ends before the resets below, so the panel, which was given the raw engine
        // pointer, is gone before the engine is.
        detailstest::DetailsEditor editor(clip);
        detailstest::Adapter adapter(editor);
        // Selected before the panel is built, which takes its loop from the selection: 25000 -
        // 24000 gives the 1000 samples expected as the lag.
        editor.setSelection(Selection::fromTimeRange(24000, 25000));
        LoopTuningComponent panel(adapter, io.get());
        auto* play = dynamic_cast<juce::Button*>(panel.findChild("playButton"));
        auto* pause = dynamic_cast<juce::Button*>(panel.findChild("pauseButton"));
        ASSERT_TRUE(play != nullptr && pause != nullptr);
        EXPECT_TRUE(play->isVisible()) << "with an engine the transport shows";
        panel.buttonClicked(play);
        ASSERT_TRUE(probe->connectEngine(true, false));
        runFor(200);
        probe->startCapture();
        // 1.5 s at 48 kHz is about 72000 frames, so the check for more than 48000 tolerates a late
        // start.
        runFor(1500);
        probe->stopCapture();
        EXPECT_TRUE(play->getToggleState());
        const auto& captured = probe->getCaptured(0);
        const int64_t frames = probe->getCapturedFrames();
        ASSERT_GT(frames, 48000);
        {
            // The inner scope closes the stream, so the data is on file before Python reads it.
            std::ofstream out(folder.file("out.f32"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(captured.data()), std::streamsize(frames * 4));
        }
        const auto lag = vistest::python(folder, periodJudge, folder.file("out.f32"));
        ASSERT_EQ(lag.size(), 1u);
        EXPECT_NEAR(lag[0], 1000.0, 1.0);

        panel.buttonClicked(pause);
        EXPECT_TRUE(pause->getToggleState());
        EXPECT_FALSE(play->getToggleState());
        // The engine's state is polled for up to 2 s, while the buttons must have switched at
        // once.
        EXPECT_TRUE(waitFor([&] { return io->getPlaybackState() != audio::PlaybackState::Playing; }, 2000));
    }
    // The engine goes before the device manager it was built on, and the server last, after its
    // clients.
    io.reset();
    manager.reset();
    probe.reset();
    server.reset();
}
