#pragma once

// The running editor with a clip view, playing into a private JACK server
// (dummy driver, 256-frame periods) whose output a probe client captures.

#include "engine/tests/JackTestSupport.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include "document/tests/support/ClipTestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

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

    // startOnJack, then waits until the view shows the whole clip.
    void startOnJackWithClipShown(int rate, int probeSeconds)
    {
        startOnJack(rate, probeSeconds);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().getContentLength() == clip->getLength(); }, 15000))
            << "the view does not show the clip";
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

    struct Sounding
    {
        bool judged = false;
        double seconds = 0.0;   // from the first to the last sample above 0.05
        double frequency = 0.0; // the strongest tone of its middle half, in Hz
        double rms = 0.0;       // the level of its middle half, linear
    };
    // The probe's first captured channel as numpy hears it, written to
    // `file` first. Rate 48 kHz.
    Sounding soundingTone(const std::string& file)
    {
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(probe->getCaptured(0).data()),
                      std::streamsize(probe->getCapturedFrames() * int64_t(sizeof(float))));
        }
        const char* const script = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
loud = np.flatnonzero(np.abs(x) > 0.05)
a, b = loud[0], loud[-1]
m = x[a + (b - a) // 4:b - (b - a) // 4]
n = 1 << 22
s = np.abs(np.fft.rfft(m * np.hanning(len(m)), n))
k = int(np.argmax(s[1:])) + 1
l, c, r = np.log(s[k - 1:k + 2])
print(repr((b - a) / 48000.0), repr((k + 0.5 * (l - r) / (l - 2 * c + r)) * 48000.0 / n), repr(np.sqrt(np.mean(m * m))))
)";
        std::string text;
        if (FILE* pipe = ::popen(("/usr/bin/python3 -c '" + std::string(script) + "' " + file).c_str(), "r"))
        {
            char buffer[256];
            while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
                text += buffer;
            ::pclose(pipe);
        }
        Sounding out;
        out.judged = std::sscanf(text.c_str(), "%lf %lf %lf", &out.seconds, &out.frequency, &out.rms) == 3;
        EXPECT_TRUE(out.judged) << text;
        return out;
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
