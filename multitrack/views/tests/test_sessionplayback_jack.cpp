// The session tab's playback commands on a private JACK server (dummy
// driver): Space plays from the cursor and stops, P pauses and resumes,
// Shift+Space plays from the start, Ctrl+Space loops, Stop stops, each with
// the ticks the menus show; keys come through the command table's mappings.
// A selected time range becomes the engine's play range.

#include "Applications/Tessiva/ShellCommands.h"
#include "JackTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionDocumentView.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/base/CommandSet.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::editing;
using namespace velk::jacktest;
using namespace velk::editing::sessiontest;
using velk::audio::AudioIO;
using velk::audio::PlaybackState;

namespace
{
class PlaybackOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "jackd");
        ASSERT_EQ(uitest::startPrivateDisplay(), "");
        server = std::make_unique<JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->addTrack();
        placeClip(*session, 0, 0, makeSoxFile(folder.file("tone.wav"), 2, "synth 30 sine 1000 vol 0.5"));
        buildShellCommands(commands);
        SessionDocumentView::standaloneCommands = &commands;
        view = std::make_unique<SessionDocumentView>("Session", session, io.get());
        view->setSize(1280, 800);
        commandManager.registerAllCommandsForTarget(view.get());
    }

    void TearDown() override
    {
        view.reset();
        SessionDocumentView::standaloneCommands = nullptr;
        if (io != nullptr)
            io->stopPlayback();
        io.reset();
        manager.reset();
        server.reset();
    }

    // Waits (generously) until the editor's playback reaches the state.
    bool reaches(PlaybackState wanted)
    {
        for (int i = 0; i < 500 && view->getEditor().getPlaybackState() != wanted; ++i)
            uitest::pump(10);
        return view->getEditor().getPlaybackState() == wanted;
    }

    bool ticked(int id)
    {
        juce::ApplicationCommandInfo info(id);
        view->getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    }

    // Play from Cursor Position, Stop and Pause, as their menu entries show them.
    std::vector<bool> ticks() { return {ticked(0x10062), ticked(0x10066), ticked(0x10067)}; }

    testsupport::TemporaryFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::shared_ptr<Timeline> session;
    juce::ApplicationCommandManager commandManager;
    CommandSet commands{&commandManager};
    std::unique_ptr<SessionDocumentView> view;
};

TEST_F(PlaybackOnJack, SpacePauseAndStopFollowTheEngineWithTheirTicks)
{
    using Ticks = std::vector<bool>;
    EXPECT_EQ(ticks(), (Ticks{false, true, false})) << "stopped";
    const auto space = juce::KeyPress(juce::KeyPress::spaceKey);
    const auto pause = juce::KeyPress('p');

    view->getEditor().setCursorPosition(48000, false, false);
    ASSERT_TRUE(view->keyPressed(space));
    ASSERT_TRUE(reaches(PlaybackState::Playing));
    EXPECT_EQ(ticks(), (Ticks{true, false, false})) << "playing";

    ASSERT_TRUE(view->keyPressed(pause));
    ASSERT_TRUE(reaches(PlaybackState::Paused));
    EXPECT_EQ(ticks(), (Ticks{false, false, true})) << "paused";
    // P again resumes.
    ASSERT_TRUE(view->keyPressed(pause));
    ASSERT_TRUE(reaches(PlaybackState::Playing));

    // Space toggles playback off.
    ASSERT_TRUE(view->keyPressed(space));
    ASSERT_TRUE(reaches(PlaybackState::Stopped));
    EXPECT_EQ(ticks(), (Ticks{false, true, false}));

    // P while stopped starts playing; Stop stops.
    ASSERT_TRUE(view->keyPressed(pause));
    ASSERT_TRUE(reaches(PlaybackState::Playing));
    EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(0x10066)));
    ASSERT_TRUE(reaches(PlaybackState::Stopped));
}

TEST_F(PlaybackOnJack, ShiftSpacePlaysFromTheStartAndCtrlSpaceLoops)
{
    auto& editor = view->getEditor();
    editor.setCursorPosition(20 * 48000, false, false);
    ASSERT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    ASSERT_TRUE(reaches(PlaybackState::Playing));
    // Played from the start, the engine is well before the cursor's 20 s.
    uitest::pump(300);
    EXPECT_LT(io->getPosition(), int64_t(10) * 48000);
    ASSERT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE(editor.getLoopToggleState());
    EXPECT_TRUE(ticked(0x10064));
    EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(0x10066)));
    ASSERT_TRUE(reaches(PlaybackState::Stopped));
}

Selection timeSelection(long long start, long long end)
{
    Selection selection;
    selection.hasTimeRange = true;
    selection.timeRange = {start, end};
    return selection;
}

// Each new time range selected while the session plays is the engine's play
// range; the play position jumps to its start only from outside it.
TEST_F(PlaybackOnJack, ASelectedTimeRangeBecomesTheEnginesPlayRange)
{
    constexpr int64_t second = 48000;
    auto& editor = view->getEditor();
    ASSERT_TRUE(view->togglePlayback());
    ASSERT_TRUE(reaches(PlaybackState::Playing));
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > second / 10; }, 20000));

    struct Case
    {
        int64_t start, end;
        // The position lies in [low, high) right after the selection.
        int64_t low, high;
        const char* what;
    };
    const Case cases[] = {
        {10 * second, 12 * second, 10 * second, 12 * second, "a range after the position moves it to the start"},
        {5 * second, 25 * second, 10 * second, 12 * second + second, "a range around the position leaves it"},
        {2 * second, 4 * second, 2 * second, 4 * second, "a range before the position moves it to the start"},
    };
    for (const auto& c : cases)
    {
        editor.setSelection(timeSelection(c.start, c.end));
        const auto range = io->getPlaybackRange();
        EXPECT_EQ(range.start, c.start) << c.what;
        EXPECT_EQ(range.end, c.end) << c.what;
        const int64_t position = io->getPosition();
        EXPECT_GE(position, c.low) << c.what;
        EXPECT_LT(position, c.high) << c.what;
    }
    EXPECT_EQ(editor.getPlaybackState(), PlaybackState::Playing);

    // An empty range keeps the one set.
    editor.setSelection(timeSelection(6 * second, 6 * second));
    EXPECT_EQ(io->getPlaybackRange().start, 2 * second);
    EXPECT_EQ(io->getPlaybackRange().end, 4 * second);
    EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(0x10066)));
    ASSERT_TRUE(reaches(PlaybackState::Stopped));

    // Stopped, the range is set as well.
    editor.setSelection(timeSelection(7 * second, 9 * second));
    EXPECT_EQ(io->getPlaybackRange().start, 7 * second);
    EXPECT_EQ(io->getPlaybackRange().end, 9 * second);

    // Another document's playback keeps its own range.
    auto other = openWav(makeSoxFile(folder.file("other.wav"), 2, "synth 30 sine 440 vol 0.1"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(io->connectSource(other));
    io->play(0, {0, 20 * second}, false);
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 20000));
    editor.setSelection(timeSelection(15 * second, 16 * second));
    EXPECT_EQ(io->getPlaybackRange().start, 0);
    EXPECT_EQ(io->getPlaybackRange().end, 20 * second);
    EXPECT_LT(io->getPosition(), 10 * second);
    io->stopPlayback();
}
} // namespace
