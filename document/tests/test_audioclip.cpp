/*
 * Puts a clip through listener calls, queued tasks, undo, redo and copying, and checks the records
 * that describe an edit. A test builds its clip from a test signal, adds a recorder once the
 * set-up is done so that its counts cover just the steps under test, then edits and compares.
 * Edits are either bracketed by initChange and commitChange or made with deleteSelection, mute and
 * crop, which each leave one undo step of their own. Tasks run beside the test, so their events
 * may be read only after waiting for the recorder.
 */
#include "core/files/MemoryStream.h"
#include "document/AudioClip.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velk;
using namespace velk::cliptest;

namespace
{
// A run gives a start, one progress value and exactly one end, either failed or completed. Two
// tasks therefore leave four events and two progress entries in the recorder.
class SleepTask : public BaseTask
{
public:
    SleepTask(std::string name, int ms, bool fail = false) : m_name(std::move(name)), m_ms(ms), m_fail(fail) {}
    void run() override
    {
        notifyTaskStarted(m_name);
        // Sleeping between the start and the end leaves room for an overlap to show: if the clip
        // ran both tasks at once, the 1 ms task would end well before the 50 ms one and the order
        // of events would change.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_ms));
        notifyTaskStatusUpdate(50.0f);
        if (m_fail)
            notifyTaskFailed("broken");
        else
            notifyTaskCompleted();
    }

private:
    std::string m_name;
    int m_ms;
    bool m_fail;
};
} // namespace

TEST(AudioClip, ListenersAreCalledPerRegistrationAndRemovedTogether)
{
    auto clip = makeClip(testSignal(1, 1000));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    // The second registration is kept rather than merged with the first, so a single commit is
    // heard twice.
    clip->addListener(&recorder);
    clip->initChange(true, "Edit");
    clip->commitChange();
    EXPECT_EQ(recorder.contentChanges, 2);

    // One removal has to drop both registrations. If one stayed behind, the next commit would
    // raise the count to 3.
    clip->removeListener(&recorder);
    clip->initChange(true, "Edit");
    clip->commitChange();
    EXPECT_EQ(recorder.contentChanges, 2);
}

TEST(AudioClip, TasksRunOneAfterTheOtherAndReportThroughTheClip)
{
    auto clip = makeClip(testSignal(1, 1000));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    // The task that fails goes first, to show that a failure does not keep the next one from
    // starting.
    clip->startTask(std::make_shared<SleepTask>("first", 50, true));
    clip->startTask(std::make_shared<SleepTask>("second", 1));
    // A failure counts as an end here, as does a completion. Without this wait the checks below
    // would look at a list that is still growing.
    ASSERT_TRUE(recorder.waitForEnds(2));
    const std::vector<std::string> expected { "started:first", "failed:broken", "started:second", "completed" };
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(recorder.progress.size(), 2u);
    EXPECT_TRUE(clip->getRunningTasks().empty());

    // A task that was not started on this clip is not forwarded.
    SleepTask stranger("x", 0);
    clip->taskStarted(&stranger, "x");
    clip->taskFailed(&stranger, "y");
    EXPECT_EQ(recorder.events.size(), 4u);
}

TEST(AudioClip, UndoRestoresTheSelectionAndAsksTheViewsToShowIt)
{
    auto clip = makeClip(testSignal(2, 1000));
    // This is the selection that undo has to bring back. It is set before the edit opens and
    // before the recorder listens.
    clip->setProperty(AudioClip::SelectionProperty, Variant(Selection::fromTimeRange(10, 20)), true);
    ClipRecorder recorder;
    clip->addListener(&recorder);

    clip->initChange(true, "Edit");
    // Changed inside the edit, so undo must go back past it to 10..20, the selection at the time
    // of initChange.
    clip->setProperty(AudioClip::SelectionProperty, Variant(Selection::fromTimeRange(500, 600)), true);
    clip->deleteTimeRange({}, { 0, 100 }, true);
    clip->commitChange();
    EXPECT_EQ(clip->getLength(), 900);

    ASSERT_TRUE(clip->undo(1));
    EXPECT_EQ(clip->getLength(), 1000);
    // Exactly one request is recorded, and it carries 10..20. The plain setProperty calls above
    // therefore added none; this one comes from the undo.
    ASSERT_EQ(recorder.selections.size(), 1u);
    EXPECT_EQ(recorder.selections[0].timeRange.start, 10);
    EXPECT_EQ(recorder.selections[0].timeRange.end, 20);
    EXPECT_FALSE(recorder.moveCursors[0]);
    // One change for the commit and one for the undo.
    EXPECT_EQ(recorder.contentChanges, 2);
}

TEST(AudioClip, CopiesShareStorageAndPoolButNotListenersOrRecoveryFile)
{
    auto clip = makeClip(testSignal(2, 1000));
    // Both settings differ from the true and 2048 that a clip built from plain audio shows further
    // down, so a copy that merely kept those values would fail.
    clip->smoothSplices = false;
    clip->spectralBlockSize = 512;
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 100));
    ClipRecorder recorder;
    clip->addListener(&recorder);

    AudioClip copy(*clip);
    EXPECT_NE(copy.getRecoveryPath(), clip->getRecoveryPath());
    EXPECT_FALSE(copy.getRecoveryPath().empty());
    EXPECT_EQ(copy.getSegmentManager(), clip->getSegmentManager());
    EXPECT_EQ(copy.getTaskPool(), clip->getTaskPool());
    EXPECT_FALSE(copy.smoothSplices);
    EXPECT_EQ(copy.spectralBlockSize, 512);
    EXPECT_EQ(copy.getLength(), 1000);
    ASSERT_EQ(copy.getNumOfAnchors(), 1u);
    // The list is copied together with its anchors: the count agrees, but the copy holds an anchor
    // object of its own.
    EXPECT_NE(copy.getAnchorList().front(), clip->getAnchorList().front());
    // A change made on the copy must neither reach the listener of the original nor appear in the
    // undo names of the original.
    copy.initChange(true, "x");
    copy.commitChange();
    EXPECT_EQ(recorder.contentChanges, 0);
    EXPECT_TRUE(clip->getUndoNames().empty());

    audio::SegmentedAudio plain;
    AudioClip fromLists(plain);
    EXPECT_FALSE(fromLists.zeroCrossingExpansion);
    EXPECT_TRUE(fromLists.smoothSplices);
    EXPECT_EQ(fromLists.spectralBlockSize, 2048);

    std::string path;
    {
        // The inner block ends the clip's life before the path is looked up, since the recovery
        // file has to be gone once its clip is destroyed.
        AudioClip temporary;
        path = temporary.getRecoveryPath();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AudioClipCommandInfo, RecordsCarrySelectionCommandAndProcessorSnapshot)
{
    using audio::AudioClipCommandId;
    using audio::AudioClipCommandInfo;
    using audio::ProcessorStateData;
    Selection selection = Selection::fromTimeRange(5, 50);
    selection.setChannelSelection(ChannelSelection { false, true });

    // Without a processor the record holds two values, the selection under 0 and the command under
    // 1. Asking for the snapshot under 2 throws instead of giving an empty one.
    const PropertyContainer plain = AudioClipCommandInfo::create(AudioClipCommandId::Crop, selection, nullptr);
    EXPECT_EQ(plain.getValues().size(), 2u);
    EXPECT_EQ(plain.getProperty<AudioClipCommandId>(1), AudioClipCommandId::Crop);
    EXPECT_EQ(plain.getProperty<Selection>(0).timeRange.end, 50);
    EXPECT_THROW(plain.getProperty<ProcessorStateData>(2), std::runtime_error);

    auto processor = std::make_shared<FactorProcessor>(0.25f);
    const PropertyContainer record =
        AudioClipCommandInfo::create(AudioClipCommandId::ApplyProcessor, selection, processor);
    processor->setParameterValue(0, 1.5f, nullptr, true); // later changes do not reach the record
    const auto snapshot = record.getProperty<ProcessorStateData>(2);
    EXPECT_EQ(snapshot.name, "Factor");
    EXPECT_EQ(snapshot.identifier, processor->getUniqueIdentifier());
    ASSERT_EQ(snapshot.parameters.size(), 1u);
    EXPECT_EQ(snapshot.parameters[0].name, "Factor");
    EXPECT_FLOAT_EQ(snapshot.parameters[0].value, 0.25f);
    EXPECT_EQ(snapshot.parameters[0].valueText, processor->formatParameterValue(0, 0.25f));
    ASSERT_NE(snapshot.state, nullptr);
    EXPECT_GT(snapshot.state->getLength(), 0);
    const ProcessorStateData copy(snapshot);
    // Copying a snapshot shares the saved state: both hold the same pointer.
    EXPECT_EQ(copy.state, snapshot.state);

    // A processor without parameters still yields a name and a state that is not null.
    const ProcessorStateData empty(std::make_shared<HalvingProcessor>());
    EXPECT_TRUE(empty.parameters.empty());
    EXPECT_EQ(empty.name, "Half");
    EXPECT_NE(empty.state, nullptr);
}

// Redo gives back exactly what each edit made: the samples and the markers.
TEST(AudioClip, RedoRestoresTheSamplesAndAnchorsOfEachEdit)
{
    auto clip = makeClip(testSignal(2, 20000));
    clip->addAnchor(Anchor::create(AnchorType::Marker, 3000), false);
    clip->addAnchor(Anchor::create(AnchorType::Region, 9000, 4000), false);
    clip->addAnchor(Anchor::create(AnchorType::Marker, 18000), false);

    struct State
    {
        Signal32 samples;
        std::vector<std::pair<long long, long long>> anchors;
    };
    auto now = [&] {
        State state{readClip(*clip), {}};
        for (const auto& anchor : clip->getAnchorList())
            state.anchors.emplace_back(anchor->getPosition(), anchor->getLength());
        return state;
    };
    auto expectState = [&](const State& expected, const char* when) {
        const State actual = now();
        // Samples are compared bit for bit, with no tolerance, so an undo or redo that comes out
        // merely close fails.
        EXPECT_TRUE(sameBits(actual.samples, expected.samples)) << when;
        EXPECT_EQ(actual.anchors, expected.anchors) << when;
    };

    const State original = now();
    clip->deleteSelection(Selection::fromTimeRange(1000, 2000));
    const State afterDelete = now();
    clip->mute(Selection::fromTimeRange(5000, 6000));
    const State afterMute = now();
    clip->crop(Selection::fromTimeRange(500, 15000));
    const State afterCrop = now();
    // The delete leaves 19000 of 20000 samples, the mute keeps that length, and the crop keeps 500
    // up to 15000, which is 14500.
    ASSERT_EQ(clip->getLength(), 14500);

    // Undo two, redo one, then a new edit drops what was left to redo.
    ASSERT_TRUE(clip->undo(2));
    expectState(afterDelete, "after undoing two");
    ASSERT_TRUE(clip->redo(1));
    expectState(afterMute, "after redoing one");
    ASSERT_TRUE(clip->redo(1));
    expectState(afterCrop, "after redoing the crop");
    ASSERT_TRUE(clip->undo(3));
    expectState(original, "after undoing all");
    for (const State* expected : {&afterDelete, &afterMute, &afterCrop})
    {
        ASSERT_TRUE(clip->redo(1));
        expectState(*expected, "redoing step by step");
    }
    // Steps back over the crop, which then waits to be redone. The new mute discards it, so redo
    // has no names left and returns false, and undoing that mute lands on afterMute again.
    ASSERT_TRUE(clip->undo(1));
    clip->mute(Selection::fromTimeRange(100, 200));
    EXPECT_TRUE(clip->getRedoNames().empty());
    EXPECT_FALSE(clip->redo(1));
    ASSERT_TRUE(clip->undo(1));
    expectState(afterMute, "after undoing the new edit");
}
