// The session document: defaults, named changes with undo and redo, placement
// edits, tasks, and the clip files of new clip audio (judged by soxi).

#include "core/audio/BaseAudioProcessor.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

using namespace velk;
using namespace velk::editing;
using velk::audio::AudioFormat;
using velk::audio::SpeakerId;
using namespace velk::editing::sessiontest;

namespace
{
// The speaker order fixes the bits of the channel masks checked below: LFE is the fourth entry, so
// it owns bit 3, with the value 0x08.
const AudioFormat surround()
{
    return AudioFormat({SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS, SpeakerId::RS},
                       48000.0);
}

// The files need not exist, because the placement tests read only positions. The null last
// argument means that no task produces the clip, so it counts as ready at once. The clip ends at
// start plus length: clipAt(0, 10, 500) ends at 510 on the timeline.
std::shared_ptr<TimelineClip> clipAt(int track, int64_t start, int64_t length = 100)
{
    return std::make_shared<TimelineClip>(track, start, files::File("/nonexistent/a.wav"),
                                          files::File("/nonexistent/a.peaks"), stereoFormat(), length, nullptr);
}

// Sets the stereo format before it adds the tracks, so they start out in a session whose format is
// known. These tracks leave no undo step behind; the undo lists checked below begin with the first
// named change of the test itself.
std::shared_ptr<Timeline> sessionWithTracks(int count)
{
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereoFormat());
    for (int i = 0; i < count; ++i)
        session->addTrack();
    return session;
}

// Runs a shell command and returns what it prints to standard output, without trailing newlines
// and spaces, so that a result compares directly with a text such as "48000". A command that
// writes to standard error needs its own redirection. The exit status is dropped: a command that
// fails shows up as output that does not match, and a pipe that does not open gives an empty
// string.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        // fgets hands over at most 255 characters at a time, so a longer line arrives in pieces
        // and is joined here.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Counts the format changes that reach it through a chain.
class CountingProcessor : public audio::BaseAudioProcessor
{
public:
    bool setFormat(const AudioFormat& in, const AudioFormat& out) override
    {
        // Counts the call and still passes it to the base class, which keeps the processor's own
        // format state right.
        ++formats;
        return BaseAudioProcessor::setFormat(in, out);
    }
    // Hands the signal through unchanged. Overriding one overload hides the others of the base
    // class, and the using declaration after it makes them visible again.
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    using BaseAudioProcessor::process;
    std::string getName() const override { return "counter"; }
    int formats = 0;
};

// A task that does no work and reports its whole life inside run(): started, then one ending,
// failed or completed. Called directly, run() reports on the caller's thread, so a test can check
// the result on the next line; given to startTask, it goes through the session's own task
// handling.
class Task : public BaseTask
{
public:
    explicit Task(bool fail) : failing(fail) {}
    void run() override
    {
        notifyTaskStarted("working");
        if (failing)
            notifyTaskFailed("broken");
        else
            notifyTaskCompleted();
    }
    bool failing;
};
} // namespace

// Checks the values that new objects carry before anyone sets them. The fallback given to
// getProperty differs from the expected value, for example 0 for a tempo of 120, so a property
// that is missing altogether fails the check instead of passing by chance.
TEST(Session, DefaultsOfSessionTrackBusAndClip)
{
    Timeline session;
    EXPECT_EQ(session.getBus(Timeline::MasterBus)->getProperty<std::string>(AudioBus::name, ""), "Master");
    EXPECT_EQ(session.getBus(Timeline::AuxiliaryBus)->getProperty<std::string>(AudioBus::name, ""), "Auxillary");
    EXPECT_EQ(session.getNumTracks(), 0);
    EXPECT_FLOAT_EQ(session.getProperty<float>(Timeline::tempo, 0.0f), 120.0f);
    EXPECT_EQ(session.getProperty<int32_t>(Timeline::meterNumerator, 0), 4);
    EXPECT_EQ(session.getProperty<int32_t>(Timeline::meterDenominator, 0), 4);
    EXPECT_EQ(session.getProperty<audio::NumberFormat>(Timeline::resolution, audio::NumberFormat::Float64),
              audio::NumberFormat::Int16);
    // The file name must hold a string even while it is empty; the type is checked apart from the
    // value, since an unset variant would otherwise look much the same.
    EXPECT_TRUE(session.getVariant(Timeline::sessionFilename).isType<std::string>());
    EXPECT_EQ(session.getProperty<std::string>(Timeline::sessionFilename, "x"), "");
    EXPECT_EQ(session.getLength(), 0);

    TimelineTrack track;
    EXPECT_EQ(track.getProperty<std::string>(TimelineTrack::trackName, ""), "Untitled");
    EXPECT_EQ(track.getProperty<int16_t>(TimelineTrack::trackChannelCount, 0), 2);
    EXPECT_EQ(track.getProperty<int16_t>(TimelineTrack::trackHeight, 0), 72);
    EXPECT_EQ(track.getProperty<float>(TimelineTrack::volume, 1.0f), 0.0f);
    EXPECT_EQ(track.getProperty<uint64_t>(TimelineTrack::channelStates, 9), 0u);
    EXPECT_EQ(track.sendLevels, std::vector<float>{1.0f});

    auto clip = clipAt(0, 10, 500);
    EXPECT_TRUE(clip->isReady());
    // Ready does not imply a progress of 100: a clip without a task stays at 0, while one whose
    // task completes goes to 100, as the task test shows.
    EXPECT_EQ(clip->getProgress(), 0.0f);
    // These two properties are absent by default, not present with an empty value, so code that
    // reads them has to supply a fallback.
    EXPECT_FALSE(clip->hasProperty(TimelineClip::title));
    EXPECT_FALSE(clip->hasProperty(TimelineClip::crossFadeFunction));
    EXPECT_FLOAT_EQ(clip->getProperty<float>(TimelineClip::startCurvature, 0.0f), 0.75f);
    EXPECT_FLOAT_EQ(clip->getProperty<float>(TimelineClip::endCurvature, 0.0f), 0.75f);
    // Both ends are derived from the length: 10 + 500 = 510 on the timeline, and 500 in the
    // source, which is read from its beginning.
    EXPECT_EQ(clip->timelineEnd, 510);
    EXPECT_EQ(clip->sourceEnd, 500);

    // Masks in 5.1: tracks leave out the low-frequency channel, buses do not.
    auto t = session.addTrack();
    auto kept = session.addTrack();
    // A mask chosen by hand, here the first channel alone, must survive both format changes that
    // follow.
    kept->setProperty(TimelineTrack::channelStates, uint64_t(1), true);
    // The first track still has the mask 0 here and gets 0x3 from the stereo format. The change to
    // 5.1 then leaves that value alone, because a track's mask is filled in once and not widened
    // later.
    session.setAudioRenderFormat(stereoFormat());
    session.setAudioRenderFormat(surround());
    EXPECT_EQ(t->getProperty<uint64_t>(TimelineTrack::channelStates, 0), 0x3u); // set at the stereo format
    auto fresh = session.addTrack();
    // Six channels give 0x3F; without bit 3, the LFE channel, 0x3F - 0x08 = 0x37 is left.
    EXPECT_EQ(fresh->getProperty<uint64_t>(TimelineTrack::channelStates, 0), 0x37u);
    EXPECT_EQ(kept->getProperty<uint64_t>(TimelineTrack::channelStates, 0), 0x1u);
    // The master bus went through the same two formats as the first track, yet it ends with all
    // six bits set: its mask follows the current format.
    EXPECT_EQ(session.getBus(Timeline::MasterBus)->getProperty<uint64_t>(AudioBus::channelStates, 0), 0x3Fu);

    // An analyser output added twice goes with one removal.
    struct Sink : audio::BaseAudioWriter
    {
        void write(const audio::Signal32&) override {}
    };
    auto sink = std::make_shared<Sink>();
    fresh->addAnalyzerOutput(sink);
    fresh->addAnalyzerOutput(sink);
    fresh->removeAnalyzerOutput(sink);
    EXPECT_EQ(fresh->getNumAnalyzerOutputs(), 0u);

    // The same format twice reaches a chain's processor once.
    auto counter = std::make_shared<CountingProcessor>();
    fresh->processorChain->addProcessor(0, counter);
    // Taken after the processor joins the chain, so that a format set by the joining itself does
    // not count. The track is at 5.1 here, which makes the first stereo call a real change and the
    // second a repeat.
    const int before = counter->formats;
    fresh->setAudioRenderFormat(stereoFormat());
    fresh->setAudioRenderFormat(stereoFormat());
    EXPECT_EQ(counter->formats - before, 1);
}

// Follows six named changes through undo and redo and checks what returns, what stays as it is and
// what an invalid value or an unrecorded edit leaves untouched.
TEST(Session, NamedChangesUndoAndRedo)
{
    auto session = sessionWithTracks(2);
    auto clip = clipAt(1, 0);
    // The title contains #CLIP# itself and must come out unchanged in the name of the change,
    // "Import odd #CLIP# name".
    clip->setProperty(TimelineClip::title, std::string("odd #CLIP# name"), true);
    session->insertClip(clip, true);
    session->insertTrack(0, std::make_shared<TimelineTrack>(), true);
    session->removeTrackAtIndex(session->getNumTracks(), true); // no such track: nothing
    for (int i = 0; i < 3; ++i)
        session->addAnchor(std::make_shared<Anchor>(AnchorType::Marker, 100 * i));
    auto region = std::make_shared<Anchor>(AnchorType::Region, 5, 10);
    session->addAnchor(region);
    // Names are listed newest first. There are six for seven calls, since removing a track that
    // does not exist records nothing.
    EXPECT_EQ(session->getUndoNames(),
              (std::list<std::string>{"Add Region marker", "Add Label", "Add Label", "Add Label",
                                      "Insert audio track", "Import odd #CLIP# name"}));
    EXPECT_EQ(session->getAnchorList({AnchorType::Marker}).back()->getProperty<std::string>(0, ""), "Label 3");
    // Regions are numbered apart from markers: this one is number 1 although three labels came
    // before it.
    EXPECT_EQ(region->getProperty<std::string>(0, ""), "Region marker 1");
    // The clip went in on track 1; the track inserted at index 0 moved it to 2, and its own track
    // number has to follow.
    EXPECT_EQ(session->getTrackAtIndex(2)->clips.front()->trackIndex, 2);

    // Undo of the insertion brings back the tracks with the same clip ids.
    session->getBus(Timeline::MasterBus)->setProperty(AudioBus::volume, -7.0f, true);
    // Kept from before the undo, to compare the pointer afterwards: the restored track must use
    // the same chain object, not an equal one.
    auto chain = session->getTrackAtIndex(2)->processorChain;
    // Takes back the region, the three labels and the inserted track. Of the six steps only the
    // import remains, so the clip is still there and is on track 1 again.
    ASSERT_TRUE(session->undo(5));
    EXPECT_TRUE(session->getAnchorList().empty());
    ASSERT_EQ(session->getNumTracks(), 2);
    ASSERT_EQ(session->getTrackAtIndex(1)->clips.size(), 1u);
    EXPECT_EQ(session->getTrackAtIndex(1)->clips.front()->clipId, clip->clipId);
    EXPECT_EQ(session->getTrackAtIndex(1)->clips.front()->trackIndex, 1);
    EXPECT_EQ(session->getTrackAtIndex(1)->processorChain, chain);
    // The volume was set outside any named change, and undoing older changes must not reset it.
    EXPECT_FLOAT_EQ(session->getBus(Timeline::MasterBus)->getProperty<float>(AudioBus::volume, 0.0f), -7.0f);
    ASSERT_TRUE(session->redo(1));
    EXPECT_EQ(session->getNumTracks(), 3);

    // A value that is no session changes nothing.
    EXPECT_THROW(session->setContentFromVariant(Variant(42)), std::runtime_error);
    EXPECT_EQ(session->getNumTracks(), 3);
    // Five steps were undone and one redone, which leaves four. The value that was refused must
    // not clear them either.
    EXPECT_EQ(session->getRedoNames().size(), 4u);

    // Unrecorded edits still tell the listeners.
    struct Counter : Timeline::Listener
    {
        void contentChanged(Timeline*) override { ++calls; }
        int calls = 0;
    } listener;
    session->addListener(&listener);
    const size_t undoSteps = session->getUndoNames().size();
    session->insertTrack(-1, std::make_shared<TimelineTrack>(), false);
    session->removeTrackAtIndex(0, false);
    session->insertClip(clipAt(0, 0), false);
    // The count is exact: the three edits above make two contentChanged calls between them.
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(session->getUndoNames().size(), undoSteps);
    // The session holds a plain pointer to a listener that lives on the stack and is destroyed
    // before the session, so it has to be removed here.
    session->removeListener(&listener);
}

// Replaces the recovery writer with one that counts its calls and creates an empty file, which
// makes the moments at which the session asks for a copy visible.
TEST(Session, RecoveryHookRunsAfterEveryChangeAndTheFileGoesWithTheSession)
{
    testsupport::TemporaryFolder folder;
    // Declared outside the inner block, because the path is still needed after the session is
    // gone.
    files::File recovery;
    {
        auto session = sessionWithTracks(1);
        recovery = session->getRecoveryFile();
        EXPECT_EQ(std::filesystem::path(recovery.getFullPath()).filename().string().rfind("session", 0), 0u);
        int writes = 0;
        session->setRecoveryWriter([&](Timeline&, const files::File& file) {
            ++writes;
            std::FILE* f = std::fopen(file.getFullPath().c_str(), "w");
            if (f != nullptr)
                std::fclose(f);
        });
        session->insertTrack(0, std::make_shared<TimelineTrack>(), true);
        session->undo(1);
        session->redo(1);
        // One call each for the insertion, the undo and the redo; the track made before the writer
        // was set does not count.
        EXPECT_EQ(writes, 3);
        EXPECT_TRUE(recovery.exists());

        // A take reports its length at most once a second and its end once.
        auto take = clipAt(0, 1000, 0);
        session->insertClip(take, false);
        session->setRecordingClip(take);
        for (int i = 1; i <= 50; ++i)
            session->updateRecordingClip(i * 100, false);
        // Fifty updates add one write to the three before. This relies on the loop finishing well
        // within a second.
        EXPECT_EQ(writes, 4);
        // The final update writes even though the second has not passed, sets the end to 1000 +
        // 6000 = 7000 and releases the recording clip.
        session->updateRecordingClip(6000, true);
        EXPECT_EQ(writes, 5);
        EXPECT_EQ(take->timelineEnd, 7000);
        EXPECT_EQ(session->getRecordingClip(), nullptr);
    }
    // The file was created by the writer of this test, but removing it is the session's part when
    // it is destroyed.
    EXPECT_FALSE(recovery.exists());
}

// An appended track that holds clips already (a copy of another) numbers
// them; the tracks before keep theirs.
TEST(Session, AnAppendedTrackNumbersItsOwnClips)
{
    auto session = sessionWithTracks(2);
    session->insertClip(clipAt(1, 0), false);
    auto copy = std::make_shared<TimelineTrack>(*session->getTrackAtIndex(1), TimelineTrack::ClipCopies::New);
    ASSERT_EQ(copy->clips.size(), 1u);
    // The track lands at index 2, and its clip must take that number while the clip it was copied
    // from stays at 1.
    session->addTrack(copy);
    EXPECT_EQ(session->getTrackAtIndex(1)->clips.at(0)->trackIndex, 1);
    EXPECT_EQ(session->getTrackAtIndex(2)->clips.at(0)->trackIndex, 2);
}

// Works through the limits of placing clips by hand: equal starts, tracks that do not exist,
// shifted track numbers and moves that would leave the timeline.
TEST(Session, PlacementEdgeCases)
{
    auto session = sessionWithTracks(4);
    auto a = clipAt(0, 100), b = clipAt(0, 50), c = clipAt(0, 100);
    for (auto& clip : {a, b, c})
        session->insertClip(clip, false);
    // Clips are sorted by start, and equal starts keep the order of insertion: a and c both start
    // at 100, and a went in first.
    EXPECT_EQ(session->getTrackAtIndex(0)->clips, (TimelineTrack::ClipVector{b, a, c}));
    session->insertClip(clipAt(4, 0), false); // no such track
    // The clip for track 4 was dropped, as the tracks are 0 to 3. The length is the latest end,
    // 100 + 100.
    EXPECT_EQ(session->getLength(), 200);

    // Insert first: every clip's track number grows by one.
    auto far = clipAt(3, 1000);
    session->insertClip(far, false);
    session->insertTrack(0, std::make_shared<TimelineTrack>(), false);
    EXPECT_EQ(a->trackIndex, 1);
    EXPECT_EQ(far->trackIndex, 4);
    session->removeTrackAtIndex(0, false);
    EXPECT_EQ(far->trackIndex, 3);

    struct Move
    {
        int64_t time;
        int track;
        int64_t expectedTime;
        int expectedTrack;
    };
    // The two clips start at 300 and 1000 on tracks 0 and 3, the first and the last. They move as
    // one group, so the earliest start limits the time: -500 becomes -300, while -20 fits. They
    // already span all four tracks, which leaves no room up or down, and any track offset becomes
    // 0.
    const Move moves[] = {{-500, 2, -300, 0}, {-20, -1, -20, 0}, {10, 5, 10, 0}, {0, -3, 0, 0}};
    auto first = clipAt(0, 300);
    session->insertClip(first, false);
    for (const Move& m : moves)
    {
        int64_t t = m.time;
        int k = m.track;
        // Time and track offset are passed by reference and corrected in place, hence the fresh
        // copies for each case.
        session->validateClipsMove({first, far}, t, k);
        EXPECT_EQ(t, m.expectedTime) << m.time << " " << m.track;
        EXPECT_EQ(k, m.expectedTrack) << m.time << " " << m.track;
    }

    // setClipBounds ahead of the clip before it reorders the list.
    session->setClipBounds(c, 10, 110);
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.front(), c);

    // duplicate: new ids, sorted by start then track.
    TimelineClipList list{clipAt(2, 100), clipAt(0, 100), clipAt(5, 50)};
    const TimelineClipList copies = list.duplicate();
    std::vector<std::pair<int64_t, int>> order;
    for (const auto& clip : copies)
        order.emplace_back(clip->timelineStart, clip->trackIndex);
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, int>>{{50, 5}, {100, 0}, {100, 2}}));
    // The source at the back starts at 50 and so its copy comes first; these two are the pair to
    // compare.
    EXPECT_NE(copies.front()->clipId, list.back()->clipId);
}

// Moves random groups of clips ten thousand times and then checks the rules the edits must keep:
// no start below 0, track numbers that match the track holding the clip, sorted lists and no clip
// lost or doubled.
TEST(Session, RandomMovesKeepTracksSortedAndClipsOnTheTimeline)
{
    auto session = sessionWithTracks(5);
    // The fixed seed repeats the same moves on the next run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<std::shared_ptr<TimelineClip>> all;
    for (int i = 0; i < 40; ++i)
    {
        all.push_back(clipAt(int(random() % 5), int64_t(random() % 10000)));
        session->insertClip(all.back(), false);
    }
    for (int i = 0; i < 10000; ++i)
    {
        TimelineClipList list;
        for (int k = 0; k < 3; ++k)
            list.push_back(all[random() % all.size()]);
        // The same clip can be drawn more than once; without this it would be in the list twice
        // for a single move.
        list.unique();
        // Gives -2000 to 2000. The cast comes before the subtraction, since the generator's values
        // are unsigned and would wrap around instead of going negative. The track offset below
        // runs from -3 to 3 in the same way, so many moves reach past an edge.
        int64_t t = int64_t(random() % 4001) - 2000;
        int k = int(random() % 7) - 3;
        session->moveClips(list, t, k);
    }
    size_t total = 0;
    for (int i = 0; i < session->getNumTracks(); ++i)
    {
        const auto& clips = session->getTrackAtIndex(i)->clips;
        total += clips.size();
        for (size_t j = 0; j < clips.size(); ++j)
        {
            EXPECT_GE(clips[j]->timelineStart, 0);
            EXPECT_EQ(clips[j]->trackIndex, i);
            if (j > 0)
            {
                EXPECT_LE(clips[j - 1]->timelineStart, clips[j]->timelineStart);
            }
        }
    }
    EXPECT_EQ(total, all.size());
}

// Covers the life of a task as others see it: the function run after it, the clips waiting for its
// result and clips destroyed while it still reports.
TEST(Session, PostTaskFunctionsAndBusyClips)
{
    auto session = sessionWithTracks(1);
    // Atomic, because the functions that change it may run on a task's thread while the test
    // waits.
    std::atomic<int> posts{0};
    auto good = std::make_shared<Task>(false), bad = std::make_shared<Task>(true);
    good->setPostTaskFunction([&] { ++posts; });
    // Adds 100 so that a wrong call can be told from the right one: the total would be 101 instead
    // of 1.
    bad->setPostTaskFunction([&] { posts += 100; });
    session->startTask(good);
    session->startTask(bad);
    // Waits for at most 2000 rounds of a millisecond or a little more, so a task that hangs fails
    // the next check instead of blocking the run.
    for (int i = 0; i < 2000 && session->getNumRunningTasks() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(session->getNumRunningTasks(), 0u);
    // Read as soon as no task is running, so the function has to run before its task leaves the
    // count.
    EXPECT_EQ(posts.load(), 1);

    // A copy of a clip still being written stays busy until its task ends.
    auto task = std::make_shared<Task>(false);
    task->setStatusText("Importing");
    auto busy = std::make_shared<TimelineClip>(0, 0, files::File("/x.wav"), files::File("/x.peaks"), stereoFormat(), 10,
                                               task);
    // The task is not started; the test reports on its behalf. This comes before the copy is made,
    // so the copy must take over the 40 it was not there to hear.
    task->notifyTaskStatusUpdate(40.0f);
    EXPECT_FALSE(busy->isReady());
    TimelineClip copy(*busy, true);
    EXPECT_FALSE(copy.isReady());
    EXPECT_FLOAT_EQ(copy.getProgress(), 40.0f);
    // One report reaches both clips: the copy listens to the task itself and does not depend on
    // the original.
    task->notifyTaskCompleted();
    EXPECT_TRUE(busy->isReady());
    EXPECT_TRUE(copy.isReady());
    EXPECT_FLOAT_EQ(copy.getProgress(), 100.0f);

    // A failed clip shows its error; a clip released while its task reports
    // is never called afterwards.
    auto failing = std::make_shared<Task>(true);
    auto failed = std::make_shared<TimelineClip>(0, 0, files::File("/y.wav"), files::File("/y.peaks"), stereoFormat(), 10,
                                                 failing);
    // Called directly, so the failure has been reported when the call returns.
    failing->run();
    EXPECT_FALSE(failed->isReady());
    EXPECT_EQ(failed->getStatusText(), "broken");
    // The clip lets go of the task once it has failed but keeps the error text.
    EXPECT_EQ(failed->getProducingTask(), nullptr);
    auto reporter = std::make_shared<Task>(false);
    std::atomic<bool> stop{false};
    std::thread updates([&] {
        while (!stop)
            reporter->notifyTaskStatusUpdate(1.0f);
    });
    // Each clip is a temporary that registers with the task and is destroyed at the end of the
    // statement, while the other thread keeps reporting. Registering, removing and notifying
    // therefore overlap.
    for (int i = 0; i < 200; ++i)
        std::make_shared<TimelineClip>(0, 0, files::File("/z.wav"), files::File("/z.peaks"), stereoFormat(), 10, reporter);
    stop = true;
    updates.join();
    // All 200 clips must have taken themselves off the list when they were destroyed.
    EXPECT_EQ(reporter->getListeners().size(), 0u);
}

// Writes real clip files and has an outside tool read them, so a mistake shared by the project's
// own writer and reader cannot hide.
TEST(Session, ClipWritersChooseReservedNamesAndReportFailures)
{
    VELK_NEED_TOOLS("soxi");
    testsupport::TemporaryFolder folder;
    // The session does not create these folders for a writer: the last part of the test removes
    // them and expects a refusal.
    std::filesystem::create_directories(folder / "Audio Files");
    std::filesystem::create_directories(folder / "Peak Files");
    auto session = sessionWithTracks(1);
    session->setProperty(Timeline::sessionFolder, folder.path().string(), true);

    audio::Signal32 block(2, 4800, 0.25f);
    files::File wav1, peaks1, wav2, peaks2;
    auto first = session->createAudioClipWriter("Take", stereoFormat(), wav1, peaks1);
    // The first writer is still open here. Its name is taken from the moment it is made, so two
    // takes started together cannot end up in one file.
    auto second = session->createAudioClipWriter("Take", stereoFormat(), wav2, peaks2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(wav1.getFullPath(), folder.file("Audio Files/Take.wav"));
    EXPECT_EQ(peaks1.getFullPath(), folder.file("Peak Files/Take.peaks"));
    // Made before the first finished: still another name.
    EXPECT_EQ(wav2.getFullPath(), folder.file("Audio Files/Take 2.wav"));
    EXPECT_EQ(peaks2.getFullPath(), folder.file("Peak Files/Take 2.peaks"));
    first->write(block);
    second->write(audio::Signal32(2, 100, 0.5f));
    // Destroying a writer finishes its files, so both are released before their lengths are read.
    first.reset();
    second.reset();
    EXPECT_EQ(run("soxi -r '" + wav1.getFullPath() + "'"), "48000");
    // 16 bits come from the session's default resolution, Int16.
    EXPECT_EQ(run("soxi -b '" + wav1.getFullPath() + "'"), "16");
    EXPECT_EQ(run("soxi -s '" + wav1.getFullPath() + "'"), "4800");
    EXPECT_EQ(run("soxi -s '" + wav2.getFullPath() + "'"), "100");
    EXPECT_GT(std::filesystem::file_size(peaks1.getFullPath()), 0u);

    // Applies to writers made from here on; the name continues with "Take 3" whatever the
    // resolution.
    session->setProperty(Timeline::resolution, audio::NumberFormat::Int24, true);
    files::File wav3, peaks3;
    auto third = session->createAudioClipWriter("Take", stereoFormat(), wav3, peaks3);
    ASSERT_NE(third, nullptr);
    third->write(block);
    third.reset();
    EXPECT_EQ(run("soxi -b '" + wav3.getFullPath() + "'"), "24");
    EXPECT_EQ(wav3.getFullPath(), folder.file("Audio Files/Take 3.wav"));

    // A take written in place can be read while it grows.
    files::File wav4, peaks4;
    auto take = session->createAudioClipWriter("Live", stereoFormat(), wav4, peaks4, nullptr, true);
    ASSERT_NE(take, nullptr);
    take->write(block);
    EXPECT_TRUE(wav4.exists());
    // The writer is still open while sox reads the file. stat prints its report to standard error,
    // hence the redirection, and one line with "Samples" shows that the file was readable.
    EXPECT_EQ(run("sox '" + wav4.getFullPath() + "' -n stat 2>&1 | grep -c Samples"), "1");
    take.reset();
    EXPECT_EQ(run("soxi -s '" + wav4.getFullPath() + "'"), "4800");

    // A clip's media source: readers of its files, missing when either is gone.
    struct Gone
    {
        bool audio, peaks;
    };
    for (const Gone g : {Gone{false, false}, Gone{true, false}, Gone{false, true}})
    {
        files::File a, p;
        auto w = session->createAudioClipWriter("Source", stereoFormat(), a, p);
        ASSERT_NE(w, nullptr);
        w->write(block);
        w.reset();
        if (g.audio)
            std::filesystem::remove(a.getFullPath());
        if (g.peaks)
            std::filesystem::remove(p.getFullPath());
        ClipMediaSource source(a, p, stereoFormat(), 4800);
        // One lost file is enough to make the source missing, but each reader depends on its own
        // file alone: with the audio gone the envelope still opens, and the other way round.
        EXPECT_EQ(source.isMissing(), g.audio || g.peaks) << g.audio << g.peaks;
        EXPECT_EQ(source.createAudioReader(0) == nullptr, g.audio) << g.audio << g.peaks;
        EXPECT_EQ(source.createEnvelopeReader() == nullptr, g.peaks) << g.audio << g.peaks;
    }

    // Missing or read-only folders: no writer and the reason.
    std::string reason;
    files::File wav5, peaks5;
    // The peaks folder goes first, while the audio folder is still there, so the refusal is tested
    // for one missing folder and then for both.
    std::filesystem::remove_all(folder / "Peak Files");
    EXPECT_EQ(session->createAudioClipWriter("Other", stereoFormat(), wav5, peaks5, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    // Emptied so that the next check cannot pass on the text of the refusal before.
    reason.clear();
    std::filesystem::remove_all(folder / "Audio Files");
    EXPECT_EQ(session->createAudioClipWriter("Other", stereoFormat(), wav5, peaks5, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    // A session without a folder writes nothing into the working folder.
    reason.clear();
    Timeline homeless;
    EXPECT_EQ(homeless.createAudioClipWriter("Other", stereoFormat(), wav5, peaks5, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    // A relative path, looked up in the working folder of the test: that is where the file would
    // land if the empty session folder were simply put in front of the name.
    EXPECT_FALSE(std::filesystem::exists("Audio Files/Other.wav"));
}
