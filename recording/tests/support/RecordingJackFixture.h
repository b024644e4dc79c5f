#pragma once

// A private JACK server (dummy driver, 48 kHz, 256-frame periods), a probe
// that feeds the engine's inputs and captures its outputs, the engine on it
// and a 48 kHz stereo clip whose temporary audio lives in a folder of the
// test's own.

#include "document/tests/support/ClipTestSupport.h"
#include "engine/tests/JackTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "document/TemporarySegmentManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace velk::recordingtest
{
using audio::AudioIO;
using audio::RecordingState;

constexpr int serverRate = 48000;
constexpr int serverPeriod = 256;

class RecordingOnJackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        server = jacktest::startJackServer(serverRate, serverPeriod);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<jacktest::Probe>(30, serverRate);
        ASSERT_TRUE(probe->isOk());
        manager = jacktest::jackDeviceManager();
        engine = std::make_unique<AudioIO>(*manager, jacktest::jackSetup());
        engine->setErrorReporter([](const std::string&, const std::string&) {});
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.path().string()));
        clip = cliptest::makeClip(cliptest::testSignal(2, serverRate * 10), serverRate);
    }

    void TearDown() override
    {
        engine.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // The ramp of the engine tests on the probe's outputs (left +, right -).
    void feedRamp()
    {
        probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
            for (int i = 0; i < n; ++i)
            {
                left[i] = jacktest::rampValue(frame + i);
                right[i] = -jacktest::rampValue(frame + i);
            }
        });
        probe->setFeeding(true);
    }

    // The probe's outputs go to the engine's inputs (and the engine's
    // outputs to the probe with `outputs`), once the engine's device runs.
    void connectProbe(bool outputs)
    {
        ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(outputs, true); }, 5000))
            << "the engine's ports did not appear";
        jacktest::runFor(100);
    }

    bool waitForState(RecordingState state, int milliseconds = 10000)
    {
        return jacktest::waitFor([&] { return engine->getRecordingState() == state; }, milliseconds);
    }

    // Number of places in [begin, end) where the ramp does not go on by one
    // frame (the most of either channel); -1 when a sample is no ramp value
    // at all. Jumps less than two periods apart count once: a late cycle
    // that repeats a stale period jumps back where it starts and on where it
    // ends. The right channel must be the negated left, or with `apart`,
    // that counts the frames where it is not (a late cycle can give one
    // port a stale period and the other a fresh one).
    static int rampJumps(const audio::Signal32& audio, long long begin, long long end, long long* apart = nullptr)
    {
        int most = 0;
        for (int c = 0; c < 2; ++c)
        {
            const float sign = c == 0 ? 1.0f : -1.0f;
            constexpr long long oneGap = 2 * serverPeriod;
            int jumps = 0;
            long long lastJump = begin - oneGap - 1;
            int64_t frame = -1;
            for (long long k = begin; k < end; ++k)
            {
                const float value = sign * audio.getReadPointer(c)[k];
                if (!(value >= 0.25f && value < 0.375f))
                    return -1;
                const int64_t found = jacktest::rampFrame(value, frame < 0 ? 0 : frame + 1);
                if (jacktest::rampValue(found) != value)
                    return -1;
                if (frame >= 0 && found != frame + 1)
                {
                    if (k - lastJump > oneGap)
                        ++jumps;
                    lastJump = k;
                }
                frame = found;
            }
            most = std::max(most, jumps);
        }
        long long skewed = 0;
        for (long long k = begin; k < end; ++k)
            skewed += audio.getReadPointer(1)[k] != -audio.getReadPointer(0)[k] ? 1 : 0;
        if (apart != nullptr)
            *apart = skewed;
        else if (skewed != 0)
            return -1;
        return most;
    }

    // Where rampJumps finds its first sample off the ramp, for messages.
    static std::string firstOffRamp(const audio::Signal32& audio, long long begin, long long end)
    {
        for (long long k = begin; k < end; ++k)
        {
            const float left = audio.getReadPointer(0)[k];
            if (!(left >= 0.25f && left < 0.375f) || audio.getReadPointer(1)[k] != -left)
                return "frame " + std::to_string(k - begin) + " of " + std::to_string(end - begin) + " is "
                       + std::to_string(left) + ", " + std::to_string(audio.getReadPointer(1)[k]);
        }
        return "none";
    }

    jacktest::TempFolder folder;
    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<jacktest::Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> engine;
    std::shared_ptr<audio::AudioClip> clip;
};
} // namespace velk::recordingtest
