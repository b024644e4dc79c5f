#pragma once

// The running editor with a clip view, playing into a private JACK server
// (dummy driver, 256-frame periods) whose output a probe client captures.

#include "engine/tests/JackTestSupport.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include "document/tests/support/ClipTestSupport.h"

#include <cmath>
#include <memory>

namespace velk::clipeffectstest
{
class ClipViewOnJackTest : public ClipEffectsTest
{
protected:
    // Starts the server and a probe holding the seconds, then the editor
    // with its engine and the clip view.
    void startOnJack(int rate, int probeSeconds)
    {
        server = jacktest::startJackServer(rate, 256);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<jacktest::Probe>(probeSeconds, rate);
        ASSERT_TRUE(probe->isOk());
        startAudio = true;
        ClipEffectsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(application->audioIO, nullptr) << "the editor has no audio engine";
        ASSERT_NE(clip, nullptr);
    }

    // A stereo clip of a sine at the level (linear), both channels alike.
    static std::shared_ptr<audio::AudioClip> sineClip(int rate, int seconds, double frequency, float level)
    {
        audio::Signal32 s(2, rate * seconds);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.getNumOfSamples(); ++i)
                s.getWritePointer(c)[i] = level * float(std::sin(2.0 * 3.14159265358979 * frequency * i / rate));
        return cliptest::makeClip(s, double(rate));
    }

    // Starts the window's preview and the probe's capture once the engine
    // plays and the probe hears it; false when either does not come.
    bool startPreview(audio::ApplyProcessorComponent& window)
    {
        window.getTransportPanel().playButton.triggerClick();
        uitest::pump(50);
        auto* io = application->audioIO.get();
        if (!jacktest::waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Playing; }, 10000))
            return false;
        if (!jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000))
            return false;
        probe->startCapture();
        return true;
    }

    void TearDown() override
    {
        ClipEffectsTest::TearDown();
        probe.reset();
        server.reset();
    }

    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<jacktest::Probe> probe;
};
} // namespace velk::clipeffectstest
