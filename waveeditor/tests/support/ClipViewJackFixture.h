#pragma once

// The running editor with a clip view, playing into a private JACK server
// (dummy driver, 256-frame periods) whose output a probe client captures.

#include "engine/tests/JackTestSupport.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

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
