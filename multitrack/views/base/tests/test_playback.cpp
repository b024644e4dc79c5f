// The editor base playing through the real engine on a private JACK server
// with the dummy driver: the cursor follows the engine's position on the
// 25 ms tick, the page-jump view follows it across the right edge, and a
// stop leaves the cursor at the engine's position.
#include "support/GestureEditor.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace velk;
using namespace velk::editortest;
using velk::audio::PlaybackState;
using velk::jacktest::runFor;
using velk::jacktest::waitFor;
using Range = BaseViewRange::TimeRange;

constexpr int rate = 48000;

// What the editor tells while it plays: each cursor report with the
// engine's position at that moment, and each view.
struct Follower : BaseEditor::Listener
{
    struct Report
    {
        long long cursor, engine;
        Range view;
        double time;
    };
    void cursorPositionChanged(BaseEditor* e) override
    {
        reports.push_back({e->getCursorPosition(), e->getAudioIO()->getPosition(), e->getViewRange(),
                           juce::Time::getMillisecondCounterHiRes()});
    }
    void viewChanged(BaseEditor* e) override { views.push_back(e->getViewRange()); }
    std::vector<Report> reports;
    std::vector<Range> views;
};

class PlaybackOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        // JACK keeps a registry of a few servers per machine; while other
        // test programs hold its places, the start is tried again.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            server = std::make_unique<jacktest::JackServer>(rate, 256);
            if (server->isRunning())
                break;
            server.reset();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ASSERT_NE(server, nullptr) << "jackd did not start";
        manager = jacktest::jackDeviceManager();
        io = std::make_unique<audio::AudioIO>(*manager, jacktest::jackSetup());
        // Two seconds; the view shows half a second over 1000 pixels.
        editor = std::make_unique<GestureEditor>(cliptest::makeClip(cliptest::testSignal(2, 2 * rate), rate), io.get());
        editor->setBounds(0, 0, 1000, 100);
        editor->setViewBounds({0, 0, 1000, 100});
        editor->setViewTimeRange({0, rate / 2});
        editor->addListener(&follower);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeListener(&follower);
        editor.reset();
        io.reset();
        manager.reset();
        server.reset();
    }

    Follower follower;
    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> io;
    std::unique_ptr<GestureEditor> editor;
};

TEST_F(PlaybackOnJack, TheCursorFollowsAndThePageJumpsAtTheRightEdge)
{
    editor->playbackScrollMode = BaseEditor::PageJump;
    juce::String error;
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    ASSERT_EQ(editor->getPlaybackState(), PlaybackState::Playing);
    runFor(1300);
    ASSERT_EQ(editor->getPlaybackState(), PlaybackState::Playing);

    // About one report per 25 ms tick, each the engine's position of the
    // tick (the engine reads on in blocks meanwhile).
    const auto& r = follower.reports;
    ASSERT_GT(r.size(), 20u);
    EXPECT_LT(r.size(), 70u);
    for (size_t i = 1; i < r.size(); ++i)
    {
        EXPECT_GE(r[i].cursor, r[i - 1].cursor) << i;
        EXPECT_LE(r[i].cursor, r[i].engine) << i;
        EXPECT_LE(r[i].engine - r[i].cursor, 4096) << i;
    }
    const double meanTick = (r.back().time - r.front().time) / double(r.size() - 1);
    EXPECT_GT(meanTick, 20.0);
    EXPECT_LT(meanTick, 60.0); // a loaded machine delays timer messages

    // Page jumps: each time the position passed the view's end, the view
    // starts at that tick's position, keeping its width.
    int jumps = 0;
    for (size_t i = 1; i < r.size(); ++i)
        if (r[i].view != r[i - 1].view)
        {
            ++jumps;
            EXPECT_GT(r[i].cursor, r[i - 1].view.end) << "jumped before the edge";
            EXPECT_EQ(r[i].view.start, r[i].cursor);
            EXPECT_EQ(r[i].view.end - r[i].view.start, rate / 2);
        }
        else
            EXPECT_LE(r[i].cursor, r[i].view.end) << "the cursor left the view without a jump";
    EXPECT_GE(jumps, 1);
    EXPECT_LE(jumps, 3);
    io->stopPlayback();
}

TEST_F(PlaybackOnJack, WhenPlaybackStopsTheCursorStandsAtTheEnginesPosition)
{
    juce::String error;
    // Stopped by the user: the engine goes back to the play start; with
    // "always play from cursor" it keeps its position.
    struct Case
    {
        bool keepPosition;
    };
    for (const Case c : {Case{false}, Case{true}})
    {
        io->alwaysPlayFromCursor.store(c.keepPosition);
        editor->setCursorPosition(12000, false, false);
        ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
        runFor(400);
        ASSERT_GT(editor->getCursorPosition(), 12000) << "the cursor follows";
        io->stopPlayback();
        const long long engine = io->getPosition();
        EXPECT_EQ(engine > 12000, c.keepPosition);
        ASSERT_TRUE(waitFor([&] { return editor->getCursorPosition() == engine; }, 1000))
            << "cursor " << editor->getCursorPosition() << ", engine " << engine;
        runFor(100);
        EXPECT_EQ(editor->getCursorPosition(), engine) << "nothing moves it afterwards";
    }

    // Played to the end of the selection: the cursor stands where the
    // engine stopped.
    io->alwaysPlayFromCursor.store(false);
    editor->setSelection(Selection::fromTimeRange(24000, 36000));
    editor->setCursorPosition(24000, false, false);
    ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 3000));
    runFor(100);
    EXPECT_EQ(editor->getCursorPosition(), io->getPosition());

    // Another reader's stop does not move this editor's cursor.
    editor->setCursorPosition(5000, false, false);
    editor->playbackStateChanged(editor->clip->createAudioReader(0), PlaybackState::Stopped);
    runFor(50);
    EXPECT_EQ(editor->getCursorPosition(), 5000);
}
// A selection gesture ended while this editor plays re-targets the engine:
// the selection becomes the play range (the position jumps into it), or the
// whole content when the selection ends before the play position.
TEST_F(PlaybackOnJack, ASelectionMadeWhilePlayingBecomesThePlayRange)
{
    editor->playbackScrollMode = BaseEditor::NoScrolling;
    editor->nextGesture = BaseEditor::SelectionGesture;
    juce::String error;
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    runFor(200);
    ASSERT_LT(io->getPosition(), 60000);
    editor->setSelection(Selection::fromTimeRange(60000, 70000)); // what the gesture selects
    gesture(*editor, left(), {100, 50}, {{200, 50}});
    EXPECT_EQ(io->getPlaybackRange(), (types::Range<int64_t>(60000, 70000)));
    EXPECT_EQ(editor->playRange, (types::Range<long long>(60000, 70000)));
    EXPECT_GE(io->getPosition(), 60000) << "the position jumped into the new range";
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);

    editor->setSelection(Selection::fromTimeRange(0, 1000));
    gesture(*editor, left(), {100, 50}, {{200, 50}});
    EXPECT_EQ(io->getPlaybackRange(), (types::Range<int64_t>(0, 2 * rate)));
    EXPECT_GE(io->getPosition(), 60000) << "inside the range: no jump";
    io->stopPlayback();
}
} // namespace

namespace
{
// Pausing: without a connected reader nothing happens; with one the reader
// and the engine pause once, told to the listeners once, and a second pause
// does nothing.
TEST_F(PlaybackOnJack, PauseActsOnceAndOnlyWithAConnectedReader)
{
    struct States : audio::AudioIO::Listener
    {
        void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, PlaybackState state) override
        {
            states.push_back(state);
        }
        std::vector<PlaybackState> states;
    } states;
    io->addListener(&states);
    editor->pause();
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_TRUE(states.states.empty()) << "no reader, nothing told";

    juce::String error;
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    runFor(200);
    states.states.clear();
    editor->pause();
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Paused);
    EXPECT_EQ(editor->getPlaybackState(), PlaybackState::Paused);
    const long long at = io->getPosition();
    editor->pause();
    runFor(200);
    EXPECT_EQ(states.states, std::vector<PlaybackState> { PlaybackState::Paused });
    EXPECT_EQ(io->getPosition(), at) << "the paused engine stays";
    io->stopPlayback();
    io->removeListener(&states);
}
} // namespace
