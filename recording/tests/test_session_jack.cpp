// Recording into a clip on a real JACK server: the probe feeds a ramp whose
// every frame has its own value, so the committed audio is checked bit for
// bit against what was fed, and the clip around it against the original.

#include "support/RecordingJackFixture.h"

#include "document/tests/support/PageCacheCounts.h"
#include "recording/RecordingSession.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velk::recordingtest
{
namespace
{
using recording::RecordingSession;

class SessionOnJack : public RecordingOnJackTest
{
protected:
    void SetUp() override
    {
        RecordingOnJackTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        original = cliptest::readClip(*clip);
        session = std::make_unique<RecordingSession>(engine.get(), clip);
        ASSERT_EQ(session->begin(), "");
        connectProbe(false);
        feedRamp();
    }
    void TearDown() override
    {
        session.reset();
        RecordingOnJackTest::TearDown();
    }

    // Records for about `milliseconds` and pauses; the recorded length.
    long long recordFor(int milliseconds)
    {
        EXPECT_EQ(session->record(0.0), "");
        EXPECT_TRUE(waitForState(RecordingState::Recording));
        jacktest::runFor(milliseconds);
        session->pause();
        return session->getRecordedLength();
    }

    // Frames [from, from + n) of the original.
    bool originalEquals(const audio::Signal32& now, long long nowFrom, long long from, long long n)
    {
        for (int c = 0; c < 2; ++c)
            for (long long k = 0; k < n; ++k)
                if (now.getReadPointer(c)[nowFrom + k] != original.getReadPointer(c)[from + k])
                    return false;
        return true;
    }

    audio::Signal32 original;
    std::unique_ptr<RecordingSession> session;
};

// Record, pause, record again, insert: the clip grows by the recorded
// length, the recording sits at the cursor bit for bit (one jump where it
// was paused), the audio and anchors behind it move, labels land at their
// offsets, and one undo named "Record audio" takes it all back.
TEST_F(SessionOnJack, InsertPlacesBothTakesAtTheCursorAsOneUndoableChange)
{
    auto& anchors = static_cast<AnchorSupport&>(*clip);
    anchors.addAnchor(Anchor::create(AnchorType::Marker, 5 * serverRate, 0));
    anchors.addAnchor(Anchor::create(AnchorType::Marker, 100, 0));
    const long long cursor = serverRate; // 1 s
    session->insertPosition = cursor;
    session->selectionRange = {cursor, cursor};

    const long long first = recordFor(1500);
    ASSERT_GT(first, serverRate);
    auto label = session->makeLabel();
    EXPECT_EQ(label->getName(), "Label 3");
    EXPECT_EQ(label->getPosition(), first);
    session->addLabel(label);
    jacktest::runFor(200); // paused: nothing more is recorded
    EXPECT_EQ(session->getRecordedLength(), first);
    const long long length = recordFor(1000);
    ASSERT_GT(length, first + serverRate / 2);

    ASSERT_EQ(session->commit(false, nullptr), "");
    ASSERT_EQ(clip->getLength(), original.getNumOfSamples() + length);
    // The recording went on to the disk as it was written: the page cache
    // holds few dirty pages of it (about one a block) when the commit
    // syncs the recovery record.
    cliptest::PageCacheCounts cache;
    std::string reason;
    ASSERT_TRUE(cliptest::readPageCacheCounts(clip->getSegmentManager()->getAudioPath(), cache, reason)) << reason;
    EXPECT_GT(cache.cached, 0u);
    EXPECT_LE(cache.dirty, 8u) << "of " << length * 8 / 4096 << " pages";
    const auto now = cliptest::readClip(*clip);
    EXPECT_TRUE(originalEquals(now, 0, 0, cursor)) << "the audio before the cursor changed";
    EXPECT_TRUE(originalEquals(now, cursor + length, cursor, original.getNumOfSamples() - cursor))
        << "the audio after the cursor did not move by the recording";
    const int jumps = rampJumps(now, cursor, cursor + length);
    ASSERT_GE(jumps, 0) << "the recording is not the fed signal";
    EXPECT_LE(jumps, 1 + probe->getXruns());

    const auto markers = clip->getAnchorList({AnchorType::Marker});
    std::vector<long long> positions;
    for (const auto& anchor : markers)
        positions.push_back(anchor->getPosition());
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<long long>{100, cursor + first, 5 * serverRate + length}));
    EXPECT_EQ(session->getLabels().getNumOfAnchors(), 0u);

    ASSERT_EQ(clip->getUndoNames().size(), 1u);
    EXPECT_EQ(clip->getUndoNames().front(), "Record audio");
    clip->undo(1);
    EXPECT_EQ(clip->getLength(), original.getNumOfSamples());
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), original));
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 2u);
}

// Without Record, a commit changes nothing and adds no undo step.
TEST_F(SessionOnJack, CommitWithoutRecordingChangesNothing)
{
    session->insertPosition = 1000;
    for (bool overwrite : {false, true})
    {
        EXPECT_EQ(session->commit(overwrite, [] { return true; }), "");
        EXPECT_EQ(clip->getLength(), original.getNumOfSamples());
        EXPECT_TRUE(clip->getUndoNames().empty());
    }
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), original));
}

// Overwrite: which range the recording replaces for each selection, and
// whether the crop question is asked.
TEST_F(SessionOnJack, OverwriteReplacesTheRecordedLengthOrCropsToTheSelection)
{
    const long long cursor = 2 * serverRate;
    struct Case
    {
        const char* name;
        long long selectionBegin, selectionEnd; // relative to the cursor
        bool answer;                            // to the crop question
        bool asked;
        bool cropped;
    };
    const long long shortSelection = serverRate / 5;
    const Case cases[] = {
        {"empty selection", 0, 0, true, false, false},
        {"selection longer than the recording", 0, 4 * serverRate, true, false, false},
        {"crop: yes", 0, shortSelection, true, true, true},
        {"crop: no", 0, shortSelection, false, true, false},
        {"selection ending before the cursor", -serverRate, -serverRate / 2, true, false, false},
        {"selection ending at the cursor", -serverRate, 0, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        clip->undo(int(clip->getUndoNames().size()));
        ASSERT_EQ(clip->getLength(), original.getNumOfSamples());
        session->insertPosition = cursor;
        session->selectionRange = {cursor + c.selectionBegin, cursor + c.selectionEnd};
        const long long length = recordFor(700);
        ASSERT_GT(length, shortSelection * 2);
        bool asked = false;
        ASSERT_EQ(session->commit(true, [&] {
            asked = true;
            return c.answer;
        }),
                  "");
        EXPECT_EQ(asked, c.asked);
        const long long replaced = c.cropped ? shortSelection : length;
        ASSERT_EQ(clip->getLength(), original.getNumOfSamples()) << "the length changed";
        const auto now = cliptest::readClip(*clip);
        EXPECT_TRUE(originalEquals(now, 0, 0, cursor));
        const int jumps = rampJumps(now, cursor, cursor + replaced);
        EXPECT_GE(jumps, 0) << "the replaced part is not the recording: " << firstOffRamp(now, cursor, cursor + replaced);
        EXPECT_LE(jumps, probe->getXruns());
        EXPECT_TRUE(originalEquals(now, cursor + replaced, cursor + replaced,
                                   original.getNumOfSamples() - cursor - replaced))
            << "the audio after the replaced part moved or changed";
        EXPECT_EQ(clip->getUndoNames().size(), 1u);
        // The next case starts a new recording.
        session->clear();
        ASSERT_EQ(session->begin(), "");
        // The device was opened again: its ports are new.
        connectProbe(false);
    }
}

// A pre-roll of 2 s with the cursor 1 s into the clip: the engine waits 2 s
// while the output plays 1 s of silence and then the clip's first second;
// then it records. Pause and Record again resume without a pre-roll.
TEST_F(SessionOnJack, PreRollPlaysTheAudioBeforeTheCursorThenRecords)
{
    connectProbe(true);
    session->insertPosition = serverRate;
    probe->startCapture();
    ASSERT_EQ(session->record(2.0), "");
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Waiting);
    EXPECT_EQ(engine->timerStartMode.load(), 1);
    EXPECT_DOUBLE_EQ(engine->timerStartDelay.load(), 2.0);
    EXPECT_GT(session->getRemainingPreRoll(), 1.5);
    jacktest::runFor(1000);
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Waiting);
    EXPECT_EQ(session->getRecordedLength(), 0);
    EXPECT_NEAR(session->getRemainingPreRoll(), 1.0, 0.3);
    ASSERT_TRUE(waitForState(RecordingState::Recording, 3000));
    jacktest::runFor(500);
    probe->stopCapture();
    session->pause();
    const long long first = session->getRecordedLength();
    EXPECT_GT(first, serverRate / 4);

    // What played: silence, then exactly the clip's first second.
    const auto& left = probe->getCaptured(0);
    const auto& right = probe->getCaptured(1);
    const int64_t captured = probe->getCapturedFrames();
    const float* clipLeft = original.getReadPointer(0);
    int64_t onset = jacktest::firstAbove(left.data(), captured, 0.0f);
    ASSERT_GE(onset, 0) << "nothing was played";
    // The clip's first sample may be tiny: find where its first second starts.
    while (onset > 0 && left[size_t(onset)] != clipLeft[0])
        --onset;
    ASSERT_EQ(left[size_t(onset)], clipLeft[0]);
    for (int64_t k = 0; k < serverRate; ++k)
    {
        ASSERT_EQ(left[size_t(onset + k)], clipLeft[k]) << "played frame " << k;
        ASSERT_EQ(right[size_t(onset + k)], original.getReadPointer(1)[k]) << "played frame " << k;
    }
    for (int64_t k = onset + serverRate; k < onset + serverRate + 4800 && k < captured; ++k)
        ASSERT_EQ(left[size_t(k)], 0.0f) << "the pre-roll played past the cursor";

    // Resume: recording at once, appended.
    ASSERT_EQ(session->record(2.0), "");
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Recording);
    jacktest::runFor(300);
    session->pause();
    EXPECT_GT(session->getRecordedLength(), first);
}

// The engine's timer record through the session: a start after 5 s and a
// stop after 10 s of recording give exactly 480,000 frames.
TEST_F(SessionOnJack, TimerRecordWaitsThenRecordsExactlyTheStopTime)
{
    engine->timerStartMode = 1;
    engine->timerStartDelay = 5.0;
    engine->timerStopMode = 1;
    engine->timerStopDuration = 10.0;
    ASSERT_EQ(session->startTimerRecord(0.0), "");
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Waiting);
    jacktest::runFor(4000);
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Waiting);
    ASSERT_TRUE(waitForState(RecordingState::Recording, 3000));
    ASSERT_TRUE(waitForState(RecordingState::Idle, 13000));
    EXPECT_EQ(session->getRecordedLength(), 10 * serverRate);
    session->insertPosition = 0;
    ASSERT_EQ(session->commit(false, nullptr), "");
    EXPECT_EQ(clip->getLength(), original.getNumOfSamples() + 10 * serverRate);
}

// Storage that cannot be made: Record reports it and nothing starts; the
// engine refusing to arm (another client records) is reported likewise.
TEST_F(SessionOnJack, FailuresToArmAreReportedAndLeaveTheStateStopped)
{
    // A folder below a plain file cannot be made, whoever runs the test.
    const auto blocked = folder.path() / "plain-file";
    std::ofstream(blocked.string()) << "x";
    audio::TemporarySegmentManager::setTemporaryFolder(files::File((blocked / "temporary").string()));
    auto fresh = cliptest::makeClip(cliptest::testSignal(2, 1000), serverRate);
    {
        RecordingSession other(engine.get(), fresh);
        EXPECT_NE(other.begin(), "") << "a second session armed beside the first";
        EXPECT_EQ(other.record(0.0), "Unable to create new audio segment.");
        EXPECT_EQ(engine->getRecordingState(), RecordingState::Idle);
    }
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.path().string()));

    // The other session's end left the first one armed.
    auto third = std::make_shared<RecordingSession>(engine.get(), fresh);
    const std::string refused = third->record(0.0);
    EXPECT_EQ(refused, "Another window is recording.");
    EXPECT_EQ(engine->getRecordingState(), RecordingState::Idle);
    EXPECT_TRUE(engine->isArmed());
}
} // namespace
} // namespace velk::recordingtest
