// A track pane's meter while its session plays on a private JACK server
// (dummy driver, 48 kHz, period 256): it rests without signal, reads the
// track's sine after the track's volume, falls to silence after Stop (when
// nothing feeds it) and leaves the track with its pane.
#include "JackTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "meters/LevelMeter.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionDocumentView.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::editing;
using namespace velk::jacktest;
using namespace velk::editing::sessiontest;
using velk::audio::AudioIO;

namespace
{
float peakDb(const LevelMeter& meter)
{
    return meter.peakLevels.empty() || meter.peakLevels[0] <= 0.0f ? -200.0f : 20.0f * std::log10(meter.peakLevels[0]);
}

// Pumps the message loop until the meter's left peak lies within the
// range for a whole half second (or the time is up); the last reading.
float settledPeak(const LevelMeter& meter, float low, float high)
{
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    auto inRangeSince = juce::Time::getMillisecondCounter();
    bool inRange = false;
    while (juce::Time::getMillisecondCounter() < until)
    {
        uitest::pump(50);
        const float db = peakDb(meter);
        const bool now = db >= low && db <= high;
        if (now && !inRange)
            inRangeSince = juce::Time::getMillisecondCounter();
        inRange = now;
        if (inRange && juce::Time::getMillisecondCounter() - inRangeSince >= 500)
            break;
    }
    return peakDb(meter);
}

// Pumps the message loop until the meter's left peak falls below the level;
// the seconds it took, or a negative value when the time ran out.
double secondsUntilBelow(const LevelMeter& meter, float level, double timeout)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < timeout * 1000.0)
    {
        if (peakDb(meter) < level)
            return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        uitest::pump(20);
    }
    return -1.0;
}
} // namespace

TEST(SessionMeterOnJack, TheTrackMeterReadsThePlayingSignalAfterTheVolume)
{
    VELK_NEED_TOOLS("sox", "jackd");
    ASSERT_EQ(uitest::startPrivateDisplay(), "");
    testsupport::TemporaryFolder folder;
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereoFormat());
    JackServer server(48000, 256);
    ASSERT_TRUE(server.isRunning()) << "jackd did not start";
    auto manager = jackDeviceManager();
    auto io = std::make_unique<AudioIO>(*manager, jackSetup());
    // A 1 kHz sine at -6 dBFS.
    const auto tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 60 sine 1000 vol 0.5");
    session->addTrack();
    placeClip(*session, 0, 0, tone);
    auto view = std::make_unique<SessionDocumentView>("Session", session, io.get());
    view->setSize(1280, 800);
    auto* pane = view->getTrackPane(0);
    ASSERT_NE(pane, nullptr);
    const auto& meter = *pane->levelMeter;
    uitest::pump(300);
    EXPECT_LT(peakDb(meter), -90.0f) << "nothing plays yet";
    EXPECT_EQ(session->getTrackAtIndex(0)->getNumAnalyzerOutputs(), 1u);

    ASSERT_TRUE(view->togglePlayback());
    EXPECT_NEAR(settledPeak(meter, -6.52f, -5.52f), -6.02f, 0.5f);
    // A volume change re-targets the pane: the meter stays registered once
    // and reads the track after its volume.
    pane->volumeKnob->setValue(-6.0, juce::sendNotificationSync);
    uitest::pump(200);
    EXPECT_EQ(session->getTrackAtIndex(0)->getNumAnalyzerOutputs(), 1u);
    EXPECT_NEAR(settledPeak(meter, -12.54f, -11.54f), -12.04f, 0.5f);

    // Stopped, the meter falls at its drop rate (48 dB/s: about 1.6 s from
    // -12 dB) instead of holding the last level.
    io->stopPlayback();
    const double fall = secondsUntilBelow(meter, -90.0f, 15.0);
    EXPECT_GT(fall, 0.0) << "the meter still reads " << peakDb(meter) << " dB after Stop";
    EXPECT_GT(fall, 0.5) << "the meter dropped at once instead of falling";
    // It stays at rest once fallen.
    uitest::pump(500);
    EXPECT_LT(peakDb(meter), -90.0f);

    view.reset();
    EXPECT_EQ(session->getTrackAtIndex(0)->getNumAnalyzerOutputs(), 0u);
    io.reset();
    manager.reset();
}
