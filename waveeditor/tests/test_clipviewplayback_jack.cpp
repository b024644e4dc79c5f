// The running editor with a clip view playing through its engine on a private
// JACK server (dummy driver, 48 kHz, 256-frame periods): the transport
// buttons of the toolbar follow the engine's state, "Play Looped" repeats a
// time selection without a gap in the captured output, and a long Play All
// with the view following the cursor and scrolling every tick counts no
// underrun in the engine (VELK_PLAY_SECONDS sets its length; 10 s by
// default); "Play at Half Speed" plays a second of 1 kHz as two seconds of
// 500 Hz (numpy judges the capture).
#include "document/tests/support/ClipTestSupport.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "meters/TimeDisplay.h"
#include "waveeditor/ClipViewCommands.h"
#include "waveeditor/tests/support/ClipViewJackFixture.h"

#include "core/tests/support/ExternalTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::run;

constexpr int serverRate = 48000;

int playSeconds()
{
    if (const char* text = std::getenv("VELK_PLAY_SECONDS"); text != nullptr && std::atoi(text) > 0)
        return std::atoi(text);
    return 10;
}

class ClipViewOnJack : public clipeffectstest::ClipViewOnJackTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox");
        startOnJackWithClipShown(serverRate, 12);
    }

    // Two tones at 44.1 kHz, so playback resamples to the server's rate, a
    // few seconds longer than the run.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        const std::string path = scratch.file("tones.wav");
        if (!run("sox -n -r 44100 -c 2 -b 16 " + soxclips::quoted(path) + " synth "
                 + std::to_string(playSeconds() + 5) + " sine 440 sine 660 vol 0.5 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(path, formats);
    }

    audio::AudioIO& engine() { return *application->audioIO; }
    juce::Button* button(int commandId) { return window().getToolbar()->findButton(commandId); }
    bool waitForState(audio::PlaybackState wanted)
    {
        return pumpUntil([&] { return engine().getPlaybackState() == wanted; }, 15000);
    }

    testsupport::TemporaryFolder scratch{"velk-clipviewplayback"};
};

// Stop is lit while nothing plays, Play while the engine plays and Pause
// while it is paused; each change of the engine's state reaches the buttons.
TEST_F(ClipViewOnJack, TheTransportButtonsFollowTheEnginesState)
{
    struct Lit
    {
        bool play, stop, pause;
    };
    const auto expectLit = [&](const char* when, Lit lit) {
        // The toolbar hears of the state through the command manager's
        // asynchronous refresh.
        const bool settled = pumpUntil(
            [&] {
                return button(0x10062)->getToggleState() == lit.play && button(0x10066)->getToggleState() == lit.stop
                       && button(0x10067)->getToggleState() == lit.pause;
            },
            15000);
        EXPECT_TRUE(settled) << when << ": play " << button(0x10062)->getToggleState() << ", stop "
                             << button(0x10066)->getToggleState() << ", pause "
                             << button(0x10067)->getToggleState();
    };
    for (int id : {0x10062, 0x10066, 0x10067})
    {
        ASSERT_NE(button(id), nullptr) << std::hex << id;
        EXPECT_TRUE(button(id)->isEnabled()) << std::hex << id << " with an engine";
    }
    expectLit("before playing", {false, true, false});

    ASSERT_TRUE(perform(*view, 0x10061)); // Play All
    ASSERT_TRUE(waitForState(audio::PlaybackState::Playing));
    expectLit("playing", {true, false, false});

    ASSERT_TRUE(perform(*view, 0x10067)); // Pause
    ASSERT_TRUE(waitForState(audio::PlaybackState::Paused));
    expectLit("paused", {false, false, true});

    ASSERT_TRUE(perform(*view, 0x10067)); // Pause again goes on
    ASSERT_TRUE(waitForState(audio::PlaybackState::Playing));
    expectLit("going on", {true, false, false});

    ASSERT_TRUE(perform(*view, 0x10066)); // Stop
    ASSERT_TRUE(waitForState(audio::PlaybackState::Stopped));
    expectLit("stopped", {false, true, false});
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// "Play Looped" with a time selection of 48 kHz noise (no resampling, so
// every frame is told apart): once the capture meets the range, each frame
// that follows is the next frame of the range, round after round.
TEST_F(ClipViewOnJack, PlayLoopedRepeatsTheSelectionWithoutAGap)
{
    const std::string path = scratch.file("noise.wav");
    ASSERT_TRUE(run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(path)
                    + " synth 2 whitenoise vol 0.3 2>/dev/null"));
    auto noise = soxclips::openClip(path, formats);
    ASSERT_NE(noise, nullptr);
    ClipDocumentView& looped = openView(noise, "noise.wav");
    auto& editor = looped.getEditor();
    const long long begin = 12000, length = 14400; // 0.3 s
    const audio::Signal32 range = cliptest::readClip(*noise, begin, length);
    editor.setSelection(Selection::fromTimeRange(begin, begin + length));
    editor.setCursorPosition(begin, true, true);
    ASSERT_TRUE(perform(looped, 0x10064)); // Play Looped
    ASSERT_TRUE(editor.getLoopToggleState());

    // A cycle the loaded machine missed (an xrun) would break the stream:
    // such a capture is made again.
    int xruns = 0;
    bool connected = false;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ASSERT_TRUE(perform(looped, 0x10062)); // Play from Cursor Position
        ASSERT_TRUE(waitForState(audio::PlaybackState::Playing));
        if (!connected)
            connected = pumpUntil([&] { return probe->connectEngine(true, false); }, 10000);
        ASSERT_TRUE(connected) << "the engine's ports";
        const int before = probe->getXruns();
        probe->startCapture();
        uitest::pump(1600);
        probe->stopCapture(); // while it still plays
        xruns = probe->getXruns() - before;
        ASSERT_EQ(engine().getPlaybackState(), audio::PlaybackState::Playing) << "looping never ends by itself";
        ASSERT_TRUE(perform(looped, 0x10066));
        ASSERT_TRUE(waitForState(audio::PlaybackState::Stopped));
        if (xruns == 0)
            break;
    }

    const int64_t frames = probe->getCapturedFrames();
    const auto same = [&](int64_t i, long long p) {
        for (int c = 0; c < 2; ++c)
            if (probe->getCaptured(c)[size_t(i)] != range.getReadPointer(c)[p])
                return false;
        return true;
    };
    // Where the capture first meets the range: 64 frames in a row.
    int64_t first = -1;
    long long at = 0;
    for (int64_t i = 0; i + 64 <= frames && first < 0; ++i)
        for (long long p = 0; p < length && first < 0; ++p)
            if (probe->getCaptured(0)[size_t(i)] == range.getReadPointer(0)[p])
            {
                int k = 0;
                while (k < 64 && same(i + k, (p + k) % length))
                    ++k;
                if (k == 64)
                {
                    first = i;
                    at = p;
                }
            }
    ASSERT_GE(first, 0) << "the range was not heard";
    int64_t wrong = 0, firstWrong = -1;
    for (int64_t i = first; i < frames; ++i)
        if (!same(i, (at + (i - first)) % length) && wrong++ == 0)
            firstWrong = i;
    EXPECT_EQ(wrong, 0) << "from capture frame " << firstWrong << " on, " << xruns << " xruns";
    EXPECT_GT(frames - first, 3 * length) << "at least three rounds";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// Play All while the view keeps the cursor in its middle: the view moves on
// every tick and each move renders the lanes again, on screen, while the
// engine counts no underrun.
TEST_F(ClipViewOnJack, PlayAllWithTheViewFollowingAndScrollingCountsNoUnderrun)
{
    const int seconds = playSeconds();
    auto& editor = view->getEditor();
    editor.playbackScrollMode = BaseEditor::KeepCursorInMiddle;
    editor.setViewTimeRange({0, 2 * 44100}); // two seconds wide: it scrolls
    uitest::pump(200);

    ASSERT_TRUE(perform(*view, 0x10061)); // Play All
    ASSERT_TRUE(waitForState(audio::PlaybackState::Playing));
    const int64_t underrunsBefore = engine().getNumOfUnderruns();
    const int xrunsBefore = server->countClientXruns();
    const int imagesBefore = editor.getNumImagesDelivered();
    int viewMoves = 0;
    long long lastStart = editor.getViewRange().start;
    const auto until = juce::Time::getMillisecondCounter() + juce::uint32(seconds * 1000);
    while (juce::Time::getMillisecondCounter() < until)
    {
        uitest::pump(20);
        ASSERT_EQ(engine().getPlaybackState(), audio::PlaybackState::Playing);
        if (editor.getViewRange().start != lastStart)
        {
            ++viewMoves;
            lastStart = editor.getViewRange().start;
        }
    }
    const int64_t underruns = engine().getNumOfUnderruns() - underrunsBefore;
    const int images = editor.getNumImagesDelivered() - imagesBefore;
    std::printf("%d s of Play All with the view following: %lld underruns, %d server xruns, %d view moves, "
                "%d renders\n",
                seconds, (long long)underruns, server->countClientXruns() - xrunsBefore, viewMoves, images);
    EXPECT_EQ(underruns, 0);
    // The view followed: it moved and rendered many times a second.
    EXPECT_GT(viewMoves, 5 * seconds);
    EXPECT_GT(images, 5 * seconds);
    const long long position = engine().getPosition();
    const auto range = editor.getViewRange();
    EXPECT_TRUE(range.start > 0 && range.contains(editor.getCursorPosition()))
        << "view " << range.start << " to " << range.end << ", cursor " << editor.getCursorPosition()
        << ", engine " << position;

    ASSERT_TRUE(perform(*view, 0x10066));
    ASSERT_TRUE(waitForState(audio::PlaybackState::Stopped));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
// "Play at Half Speed" of a second of 1 kHz at 48 kHz: the capture holds
// two seconds of 500 Hz (numpy: the length of the sounding part and the
// frequency of its middle).
TEST_F(ClipViewOnJack, PlayAtHalfSpeedPlaysAnOctaveLowerForTwiceAsLong)
{
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    const std::string path = scratch.file("tone.wav");
    ASSERT_TRUE(run("sox -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(path)
                    + " synth 1 sine 1000 vol 0.5 2>/dev/null"));
    auto tone = soxclips::openClip(path, formats);
    ASSERT_NE(tone, nullptr);
    ClipDocumentView& halfSpeed = openView(tone, "tone.wav");
    auto& editor = halfSpeed.getEditor();
    ASSERT_TRUE(pumpUntil([&] { return editor.getContentLength() == tone->getLength(); }, 15000));
    editor.setCursorPosition(0, true, true);
    ASSERT_FALSE(ClipViewCommands::isUnavailable(0x100C6));

    bool connected = false;
    ASSERT_TRUE(perform(halfSpeed, 0x100C6));
    connected = pumpUntil([&] { return probe->connectEngine(true, false); }, 10000);
    ASSERT_TRUE(connected) << "the engine's ports";
    probe->startCapture();
    ASSERT_TRUE(pumpUntil([&] { return engine().getPlaybackState() == audio::PlaybackState::Stopped; }, 15000))
        << "half-speed playback of a second ends by itself";
    uitest::pump(300);
    probe->stopCapture();
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    const auto heard = soundingTone(scratch.file("captured.f32"));
    ASSERT_TRUE(heard.judged);
    const double seconds = heard.seconds, frequency = heard.frequency;
    EXPECT_NEAR(frequency, 500.0, 1.0);
    EXPECT_NEAR(seconds, 2.0, 0.05) << "the sounding part of the capture";
}

// The view's time format (the editing setting's mode, the clip's tempo,
// meter and offset) reaches the engine and every analyser on it, of either
// source, and one added later.
TEST_F(ClipViewOnJack, TheTimeFormatReachesTheEngineAndItsAnalysers)
{
    auto* io = application->audioIO.get();
    TimeDisplay output, input, later;
    io->addAnalyzer(audio::AudioIO::AudioSource::Output, &output);
    io->addAnalyzer(audio::AudioIO::AudioSource::Input, &input);
    auto& editing = editing::properties::_gPropertiesContainer;
    const int oldMode = editing.getProperty<int>(editing_settings::timeMode, 0);
    editing.setProperty(editing_settings::timeMode, int(smpte25), false);
    clip->setProperty(0x1011, 90.0f, false);
    clip->setProperty(0x100F, 3, false);
    clip->setProperty(0x1034, 4800ULL, false);
    view->updateSettings();
    const auto check = [](const TimeFormatSettings& f, const char* who) {
        EXPECT_EQ(f.timeMode, smpte25) << who;
        EXPECT_EQ(f.beatsPerMinute, 90.0) << who;
        EXPECT_EQ(f.beatsPerBar, 3) << who;
        EXPECT_EQ(f.sampleOffset, 4800) << who;
    };
    check(io->getTimeFormat(), "the engine");
    check(output.timeFormat, "an output analyser");
    check(input.timeFormat, "an input analyser");
    io->addAnalyzer(audio::AudioIO::AudioSource::Output, &later);
    check(later.timeFormat, "an analyser added later");

    // A view behind another tab keeps its format to itself until its tab is
    // selected again.
    view->setCurrent(false);
    clip->setProperty(0x1011, 140.0f, false);
    view->updateSettings();
    check(io->getTimeFormat(), "the engine while another view is current");
    view->setCurrent(true);
    EXPECT_EQ(io->getTimeFormat().beatsPerMinute, 140.0);
    EXPECT_EQ(output.timeFormat.beatsPerMinute, 140.0);
    editing.setProperty(editing_settings::timeMode, oldMode, false);
    for (auto* a : {&output, &input, &later})
        io->removeAnalyzer(a);
}

} // namespace
} // namespace velk
