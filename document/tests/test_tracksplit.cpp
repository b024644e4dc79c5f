// Track detection on sox-made recordings: pieces separated by pauses become
// regions or split markers in one undoable change.

#include "core/Anchor.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "document/TrackSplitAnalysisTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using editing::TrackSplitAnalysisTask;

namespace
{
// The parts (seconds, sox synth arguments) one after another, mono.
std::shared_ptr<AudioClip> recording(const velk::testsupport::TemporaryFolder& folder, int rate,
                                     const std::vector<std::pair<double, std::string>>& parts)
{
    // Each part is rendered to its own file and sox then joins them in list order, so part
    // boundaries fall at the running sum of the durations. Failures are reported with EXPECT
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    std::string files;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        // Names depend only on the index, so a second call with the same folder overwrites p0.wav,
        // p1.wav and all.raw. Earlier clips don't suffer, as their samples were already read into
        // memory.
        const std::string part = folder.file(std::string("p").append(std::to_string(i)).append(".wav"));
        EXPECT_EQ(run("sox -n -r " + std::to_string(rate) + " -c 1 -b 32 -e floating-point " + quoted(part) +
                      " synth " + std::to_string(parts[i].first) + " " + parts[i].second)
                      .status,
                  0);
        files += quoted(part) + " ";
    }
    // Given several inputs, sox concatenates them. The raw float output has no header, which is
    // why the rate has to be handed to makeClip separately.
    EXPECT_EQ(run("sox " + files + "-t f32 " + quoted(folder.file("all.raw"))).status, 0);
    const std::vector<float> samples = rawFloats(folder.file("all.raw"));
    Signal32 s(1, int(samples.size()));
    std::copy(samples.begin(), samples.end(), s.getWritePointer(0));
    return makeClip(s, rate);
}

std::vector<std::shared_ptr<Anchor>> split(const std::shared_ptr<AudioClip>& clip,
                                           TrackSplitAnalysisTask::SplitAnchorType type)
{
    auto task = std::make_shared<TrackSplitAnalysisTask>(type, clip);
    TaskLog log;
    task->addListener(&log);
    // Called directly rather than through a scheduler, so the log and the clip's anchors can be
    // checked as soon as it returns.
    task->run();
    EXPECT_EQ(log.events.back(), "completed");
    // This is the clip's whole anchor list, not just what this run added, so a caller that splits
    // one clip twice must undo the first result.
    const AnchorList list = clip->getAnchorList();
    return { list.begin(), list.end() };
}

// As amplitude factors these are 0.3 and 0.001, so a pause is about 50 dB below a piece but not
// digital silence.
const std::string piece = "pinknoise vol 0.3", quiet = "pinknoise vol -60dB";
} // namespace

TEST(TrackSplit, ThreePiecesBecomeThreeTracksInOneStep)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-tracksplit");
    ASSERT_TRUE(folder.valid());
    const int rate = 16000;
    auto clip = recording(folder, rate, { { 60, piece }, { 3, quiet }, { 90, piece }, { 3, quiet }, { 120, piece } });
    const long long length = clip->getLength();
    ASSERT_EQ(length, 276LL * rate);
    // Each later start is the sum of what precedes it: 60 + 3 = 63 s, and 63 + 90 + 3 = 156 s.
    const long long starts[] = { 0, 63LL * rate, 156LL * rate };
    // 50 ms, which is 800 samples at this rate.
    const long long tolerance = rate / 20;

    const size_t undoBefore = clip->getUndoStates().size();
    const auto regions = split(clip, TrackSplitAnalysisTask::SplitAnchorType::Regions);
    ASSERT_EQ(regions.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(regions[k]->getType(), AnchorType::Region);
        EXPECT_EQ(regions[k]->getName(), "Track" + std::to_string(k + 1));
        EXPECT_NEAR(double(regions[k]->getPosition()), double(starts[k]), double(tolerance)) << k;
        if (k > 0)
        {
            // Track 1 therefore runs from 0 to about 63 s although its sound stops at 60 s.
            EXPECT_EQ(regions[k - 1]->getEnd(), regions[k]->getPosition()) << "the pause belongs to the track before";
        }
    }
    EXPECT_EQ(regions[2]->getEnd(), length) << "the last track ends at the clip's end";
    EXPECT_EQ(clip->getUndoStates().size(), undoBefore + 1);
    EXPECT_EQ(clip->getUndoStates().back().name, "Automatic track splitting");
    // One undo must remove all three regions together; it also leaves the clip empty for the
    // marker run below.
    clip->undo(1);
    EXPECT_EQ(clip->getNumOfAnchors(), 0u);

    const auto markers = split(clip, TrackSplitAnalysisTask::SplitAnchorType::SplitMarkers);
    ASSERT_EQ(markers.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(markers[k]->getType(), AnchorType::TrackSplit);
        EXPECT_EQ(markers[k]->getLength(), 0);
        // Compared exactly, since both runs analyse the same audio. The region objects are still
        // readable after the undo because the vector shares ownership of them.
        EXPECT_EQ(markers[k]->getPosition(), regions[k]->getPosition());
    }
}

TEST(TrackSplit, ShortPausesAndOutOfBandSoundDoNotCount)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-tracksplit");
    ASSERT_TRUE(folder.valid());
    {
        SCOPED_TRACE("a 1.5 s pause");
        // Same levels as in the test above, where 3 s pauses do split; only the pause length
        // differs.
        auto clip = recording(folder, 16000, { { 30, piece }, { 1.5, quiet }, { 30, piece } });
        const auto tracks = split(clip, TrackSplitAnalysisTask::SplitAnchorType::Regions);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0]->getPosition(), 0);
        EXPECT_EQ(tracks[0]->getEnd(), clip->getLength());
    }
    {
        SCOPED_TRACE("sound only below 150 Hz or above 3 kHz");
        // The higher rate is needed because 16000 Hz can't carry a 15 kHz tone. The two loud sines
        // must count as one 5 s pause, putting the second track at 25 + 2.5 + 2.5 = 30 s.
        auto clip = recording(folder, 44100,
                              { { 25, piece }, { 2.5, "sine 20 vol 0.3" }, { 2.5, "sine 15000 vol 0.3" }, { 25, piece } });
        const auto tracks = split(clip, TrackSplitAnalysisTask::SplitAnchorType::Regions);
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_NEAR(double(tracks[1]->getPosition()), 30.0 * 44100, 44100 / 20.0);
        EXPECT_EQ(tracks[1]->getEnd(), clip->getLength());
    }
    {
        SCOPED_TRACE("a 10 s opening joins the next track");
        // The 3 s pause is long enough to split elsewhere, so the single track here comes from the
        // short opening.
        auto clip = recording(folder, 16000, { { 10, piece }, { 3, quiet }, { 30, piece } });
        const auto tracks = split(clip, TrackSplitAnalysisTask::SplitAnchorType::Regions);
        ASSERT_EQ(tracks.size(), 1u);
    }
    {
        SCOPED_TRACE("shorter than the minimum track: no anchor");
        auto clip = recording(folder, 16000, { { 5, piece } });
        // The task must still report completion, which split() checks, even though it adds
        // nothing.
        EXPECT_TRUE(split(clip, TrackSplitAnalysisTask::SplitAnchorType::Regions).empty());
    }
}
