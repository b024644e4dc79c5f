// The track and master panes of a session tab playing on a private JACK
// server (dummy driver, 48 kHz, period 256), captured by the probe and
// judged by sox: the volume knob's level is heard, mute and solo silence the
// tracks they should, the send knob stores its gain, and every pane edit
// marks the session modified without an undo step.

#include "JackTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionDocumentView.h"
#include "workspace/NativeFileChooser.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace velk;
using namespace velk::editing;
using namespace velk::jacktest;
using namespace velk::editing::sessiontest;
using velk::audio::AudioIO;

namespace
{
class PanesOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "jackd");
        ASSERT_EQ(uitest::startPrivateDisplay(), "");
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        server = std::make_unique<JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(20, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
    }

    void TearDown() override
    {
        view.reset();
        if (io != nullptr)
            io->stopPlayback();
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // Tracks of a 1 kHz sine at -6 dBFS, the view on them, playing.
    void playTracks(int tracks)
    {
        const auto tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 30 sine 1000 vol 0.5");
        for (int t = 0; t < tracks; ++t)
        {
            session->addTrack();
            placeClip(*session, t, 0, tone);
        }
        view = std::make_unique<SessionDocumentView>("Session", session, io.get());
        view->setSize(1280, 800);
        ASSERT_TRUE(view->togglePlayback());
        ASSERT_TRUE(probe->connectEngine(true, false));
        uitest::pump(400);
    }

    // The RMS level of the left channel over half a second, in dB, by sox.
    double heardLevel()
    {
        probe->startCapture();
        const int64_t from = probe->getCapturedFrames();
        uitest::pump(700);
        probe->stopCapture();
        const int64_t to = probe->getCapturedFrames();
        const std::string raw = folder.file("capture.f32");
        {
            std::ofstream out(raw, std::ios::binary | std::ios::trunc);
            const auto& left = probe->getCaptured(0);
            const int64_t start = std::max(from, to - 24000);
            out.write(reinterpret_cast<const char*>(left.data() + start), std::streamsize((to - start) * 4));
        }
        std::string text;
        // sox prints its statistics on the error stream.
        EXPECT_EQ(uitest::run({"sh", "-c", "sox -t f32 -r 48000 -c 1 '" + raw + "' -n stats 2>&1"}, &text), 0);
        const auto at = text.find("RMS lev dB");
        if (at == std::string::npos)
        {
            ADD_FAILURE() << text;
            return 0.0;
        }
        // Silence reads "-inf", which stod takes.
        return std::stod(text.substr(at + 10));
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::unique_ptr<SessionDocumentView> view;
};
} // namespace

TEST_F(PanesOnJack, TheVolumeKnobLowersWhatIsHeard)
{
    playTracks(1);
    const double before = heardLevel();
    EXPECT_NEAR(before, -9.03, 0.1) << "a sine at half scale";
    auto& knob = *view->getTrackPane(0)->volumeKnob;
    knob.onDragStart();
    knob.setValue(-3.0, juce::sendNotificationSync);
    knob.setValue(-6.0, juce::sendNotificationSync);
    knob.onDragEnd();
    uitest::pump(300);
    EXPECT_NEAR(heardLevel() - before, -6.0, 0.05);
    EXPECT_TRUE(session->isModified());
    EXPECT_TRUE(session->getUndoNames().empty()) << "a pane edit is no undo step";
}

TEST_F(PanesOnJack, MuteAndSoloSilenceTheirTracks)
{
    playTracks(2);
    const double both = heardLevel();
    EXPECT_NEAR(both, -9.03 + 6.02, 0.1) << "two sines in phase";
    struct Step
    {
        const char* what;
        std::function<void()> press;
        double level;
    };
    const Step steps[] = {
        {"mute track 0", [&] { view->getTrackPane(0)->muteButton.triggerClick(); }, -9.03},
        {"solo track 0 (muted)", [&] { view->getTrackPane(0)->soloButton.triggerClick(); }, -INFINITY},
        {"unmute track 0", [&] { view->getTrackPane(0)->muteButton.triggerClick(); }, -9.03},
        {"solo track 1 too", [&] { view->getTrackPane(1)->soloButton.triggerClick(); }, -9.03 + 6.02},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.press();
        uitest::pump(300);
        if (std::isinf(step.level))
            EXPECT_LT(heardLevel(), -100.0);
        else
            EXPECT_NEAR(heardLevel(), step.level, 0.1);
    }
    EXPECT_TRUE(view->getTrackPane(1)->soloButton.getToggleState());
}

TEST_F(PanesOnJack, TheMasterKnobAndTheSendKnobAreHeard)
{
    playTracks(1);
    const double before = heardLevel();
    view->getMasterPane().masterVolume->setValue(-12.0, juce::sendNotificationSync);
    uitest::pump(300);
    const double lowered = heardLevel();
    EXPECT_NEAR(lowered - before, -12.0, 0.05);
    EXPECT_NEAR(session->getBus(Timeline::MasterBus)->getProperty<float>(AudioBus::volume, 0.0f), -12.0f, 1e-6f);
    view->getTrackPane(0)->sendKnob->setValue(12.0, juce::sendNotificationSync);
    ASSERT_EQ(session->getTrackAtIndex(0)->sendLevels.size(), 2u);
    EXPECT_NEAR(session->getTrackAtIndex(0)->sendLevels[1], 3.98f, 0.01f);
    // The send bus adds the track at 0 dB beside the lowered master (at +12
    // dB the sum would pass full scale).
    view->getTrackPane(0)->sendKnob->setValue(0.0, juce::sendNotificationSync);
    uitest::pump(300);
    const double master = std::pow(10.0, -12.0 / 20.0), send = 1.0;
    EXPECT_NEAR(heardLevel() - lowered, 20.0 * std::log10((master + send) / master), 0.05);
    // A muted send bus drops its return.
    session->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::isMuted, true, true);
    uitest::pump(300);
    EXPECT_NEAR(heardLevel(), lowered, 0.05);
}

// An export stops the session's playback and runs its chains alone: while it
// runs, Space plays nothing; once it has ended, Space plays again.
TEST_F(PanesOnJack, AnExportStopsPlaybackAndKeepsItOffUntilItEnds)
{
    playTracks(1);
    ASSERT_EQ(view->getEditor().getPlaybackState(), audio::PlaybackState::Playing);
    const std::string mix = folder.file("mix.flac");
    ui::NativeFileChooser::showHook = [&mix](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        chooser.results.push_back(mix);
        return true;
    };
    // Two hours, so that it is still running when the keys come.
    view->exportAudioFile(0, int64_t(48000) * 7200);
    ui::NativeFileChooser::showHook = nullptr;
    ASSERT_TRUE(session->isExporting());
    EXPECT_EQ(view->getEditor().getPlaybackState(), audio::PlaybackState::Stopped) << "the export left playback on";
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    ASSERT_TRUE(session->isExporting()) << "the export ended too soon to tell";
    EXPECT_EQ(view->getEditor().getPlaybackState(), audio::PlaybackState::Stopped) << "Space played during the export";

    view->cancelButtonClicked(&view->getStatusBar());
    for (int i = 0; i < 500 && session->getNumRunningTasks() > 0; ++i)
        uitest::pump(10);
    ASSERT_EQ(session->getNumRunningTasks(), 0u);
    EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_EQ(view->getEditor().getPlaybackState(), audio::PlaybackState::Playing);
}
