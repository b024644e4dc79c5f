/*
 * The tests run editing tasks on audio clips, wait for the end each task reports, and then compare
 * the clip's samples, length, anchors and undo names with what they held before or with a computed
 * expectation. A recorder attached as the clip's listener collects a started event, progress
 * values and a final "completed" or "failed:" line, and tests block on its count of ends because a
 * task runs beside the test. A successful run leaves one undo step; a refused, cancelled or
 * failing one has to leave the audio bit for bit as it was with no undo step. A bare "failed:"
 * marks a cancelled task, while other failures carry a text after the colon. Later tests interfere
 * from outside, with throwing observers, file size limits, failing syncs and clips destroyed in
 * mid-run.
 */
#include "core/tests/support/TemporaryFolder.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/ReverseTask.h"
#include "document/SegmentFileSource.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/FailingSyncs.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <filesystem>
#include <chrono>
#include <thread>

using namespace velk;
using namespace velk::cliptest;
using editing::ApplyProcessorTask;

namespace
{
// Runs a task on the clip and waits for its end; returns the recorder's events.
std::vector<std::string> runTask(AudioClip& clip, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                 const Selection& selection, ClipRecorder& recorder, int blockSize = 2048)
{
    // The listener goes in before the task starts, so that the start event and a very quick end
    // are not missed.
    clip.addListener(&recorder);
    // A recorder may serve several runs, so the wait below is for one end more than it has seen.
    // With ended at 1 from an earlier run it waits for 2; waiting for a fixed 1 would return at
    // once.
    const int before = recorder.ended;
    // The task gets a plain pointer to the clip, so the caller has to keep the clip alive until
    // the wait returns.
    auto task = std::make_shared<ApplyProcessorTask>("Apply", &clip, selection, std::move(processor), blockSize,
                                                     1.0f, 1.0f);
    clip.startTask(task);
    EXPECT_TRUE(recorder.waitForEnds(before + 1));
    // Callers usually declare the recorder after the clip, so it is destroyed first. Removing it
    // here keeps the clip from calling a dead listener.
    clip.removeListener(&recorder);
    return recorder.events;
}

// Builds a clip on top of a file's audio by inserting the source's segment number c into channel c
// at position 0. Returns null when the file cannot be opened, which callers have to check before
// use.
std::shared_ptr<AudioClip> openFile(const std::string& path)
{
    // The manager is kept across calls, and the flag beside it makes sure the default formats are
    // registered once instead of again for each file.
    static files::MediaFileFormatManager formats;
    static bool registered = false;
    if (!registered)
    {
        formats.registerDefaultFileFormats();
        registered = true;
    }
    std::string error;
    auto source = audio::AudioFileSource::open(files::File(path), formats, error);
    if (source == nullptr)
        return nullptr;
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(source->getAudioFormat());
    const auto segments = source->getSegments();
    for (int c = 0; c < int(segments.size()); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[size_t(c)], false);
    return clip;
}

// Gives the frames from b up to, but not including, e on the chosen channels. With b equal to e it
// marks an insertion point, which the generator test relies on.
Selection channelSelection(long long b, long long e, ChannelSelection channels)
{
    Selection s = Selection::fromTimeRange(b, e);
    s.setChannelSelection(channels);
    return s;
}
} // namespace

TEST(ApplyProcessorTask, GainOverOneSecondNullsAgainstSox)
{
    // The audio files live in a folder of their own, which has to outlast both clips because they
    // are opened from paths inside it.
    const velk::testsupport::TemporaryFolder dir("velk-apply");
    ASSERT_TRUE(dir.valid());
    const std::string in = (dir / "in.wav").string(), ref = (dir / "ref.wav").string();
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), c = (dir / "c.wav").string();
    const std::string f32 = " -D -e floating-point -b 32 ";
    // The reference is built by cutting the 3 seconds (132,300 frames) at 44100 and 88200, halving
    // the middle piece and joining the three as 32-bit float. The second number of trim is a
    // length, so "44100s 44100s" ends at 88200. Dither is off with -D, since its noise would break
    // the comparison. The commands are chained with &&, so one failing step fails the whole
    // script.
    const std::string script =
        "sox -D -n -r 44100 -c 2 -b 16 " + in + " synth 3 sine 440 sine 660 vol 0.7 2>/dev/null && " +
        "sox -D " + in + f32 + a + " trim 0s 44100s && sox -D " + in + f32 + b + " trim 44100s 44100s vol 0.5 && " +
        "sox -D " + in + f32 + c + " trim 88200s && sox -D " + a + " " + b + " " + c + f32 + ref;
    ASSERT_EQ(std::system(script.c_str()), 0) << script;

    auto clip = openFile(in);
    auto reference = openFile(ref);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(reference, nullptr);
    // The reference has hard cuts, so the clip must not blend its seams here.
    clip->smoothSplices = false;
    auto gain = std::make_shared<FactorProcessor>(0.5f);
    gain->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
    ClipRecorder recorder;
    runTask(*clip, gain, Selection::fromTimeRange(44100, 88200), recorder);
    EXPECT_EQ(recorder.events.back(), "completed");
    ASSERT_EQ(clip->getLength(), reference->getLength());
    // A 16-bit sample times 0.5 fits a float exactly, so the tolerance can be far below one 16-bit
    // step (about 3e-5).
    EXPECT_LE(peakDifference(readClip(*clip), readClip(*reference)), 1e-7f);
    EXPECT_EQ(clip->getUndoNames().front(), "Apply");

    // With smoothing on, only the two seams may differ: every sample farther
    // than a splice length from them is exact, and across each seam the
    // largest step between neighbours stays near the audio's own largest step
    // (the hard splice jumps by half the signal there).
    auto smoothed = openFile(in);
    smoothed->smoothSplices = true;
    ClipRecorder second;
    runTask(*smoothed, gain, Selection::fromTimeRange(44100, 88200), second);
    const Signal32 s = readClip(*smoothed), r = readClip(*reference);
    ASSERT_EQ(s.getNumOfSamples(), r.getNumOfSamples());
    const int splice = audio::AudioClip::getSpliceLength(44100.0);
    // Marks a window of one splice length on both sides of each seam, edges included. Outside
    // these windows the smoothed clip has to equal the reference exactly.
    auto nearSeam = [&](int k) { return std::abs(k - 44100) <= splice || std::abs(k - 88200) <= splice; };
    for (int c = 0; c < 2; ++c)
    {
        // The yardstick is taken per channel from the reference, away from the seams. It has to be
        // complete before the seam loop below uses it, which is why the two loops are not merged.
        float ownLargestStep = 0.0f;
        // Starts at 1 because the step is measured against the sample before.
        for (int k = 1; k < s.getNumOfSamples(); ++k)
        {
            if (!nearSeam(k))
            {
                ASSERT_EQ(s.getReadPointer(c)[k], r.getReadPointer(c)[k]) << "channel " << c << " sample " << k;
                ownLargestStep = std::max(ownLargestStep, std::fabs(r.getReadPointer(c)[k] - r.getReadPointer(c)[k - 1]));
            }
        }
        // Each step inside a seam's window may exceed the audio's own largest step by at most a
        // tenth, which leaves room for the blend's slope but not for a jump.
        for (int seam : {44100, 88200})
            for (int k = seam - splice; k <= seam + splice; ++k)
                EXPECT_LE(std::fabs(s.getReadPointer(c)[k] - s.getReadPointer(c)[k - 1]), 1.1f * ownLargestStep)
                    << "channel " << c << " sample " << k;
    }
}

TEST(ApplyProcessorTask, LatencyIsDroppedAndTheTailIsFedWithSilence)
{
    // The processor only delays, so once the task drops the leading latency the output must equal
    // the input. Any error in the count of dropped or added frames shows up as a shift or a
    // missing tail.
    const Signal32 audio = testSignal(2, 30000);
    struct Case
    {
        int delay;
        bool uneven;
        long long b, e;
    };
    // In the last case 100 frames pass through a delay of 300, so the wanted frames leave the
    // processor as its outputs 300 to 399. The task has to go on feeding silence after the
    // selection's audio has run out, although one block of 2048 would have held it all.
    const Case cases[] = {
        { 777, false, 0, 30000 },    // whole clip: bit for bit
        { 777, true, 0, 30000 },     // uneven and empty output blocks
        { 300, false, 1000, 11000 }, // 10,000 frames
        { 300, false, 5000, 5100 },  // shorter than a block minus the latency
    };
    for (const auto& c : cases)
    {
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        ClipRecorder recorder;
        runTask(*clip, std::make_shared<DelayProcessor>(c.delay, c.uneven), Selection::fromTimeRange(c.b, c.e),
                recorder);
        EXPECT_EQ(recorder.events.back(), "completed");
        EXPECT_EQ(clip->getLength(), 30000);
        // The comparison covers the whole clip, so frames outside the selected range are checked
        // as well.
        EXPECT_TRUE(sameBits(readClip(*clip), audio)) << c.delay << " " << c.b;
        // The length did not change, so the selection after the run has to span the same frames as
        // the one passed in.
        const auto selection = clip->getProperty<Selection>(AudioClip::SelectionProperty);
        EXPECT_EQ(selection.timeRange.start, c.b);
        EXPECT_EQ(selection.timeRange.end, c.e);
    }
}

TEST(ApplyProcessorTask, LengthRatioAndGeneratorsMoveAnchors)
{
    const Signal32 audio = testSignal(1, 20000);
    {
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        // One anchor lies before the range, one inside it and one behind it, because each kind
        // follows a different rule.
        for (long long p : { 500, 2000, 5000 })
            clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, p));
        ClipRecorder recorder;
        runTask(*clip, std::make_shared<HalvingProcessor>(), Selection::fromTimeRange(1000, 3000), recorder);
        // The 2000 selected frames become 1000, so the clip shrinks from 20000 to 19000.
        EXPECT_EQ(clip->getLength(), 19000);
        std::vector<long long> positions;
        for (const auto& anchor : clip->getAnchorList())
            positions.push_back(anchor->getPosition());
        // 500 lies before the range and stays. 2000 is halfway into the range and is scaled with
        // it: 1000 + (2000 - 1000) / 2 = 1500. 5000 lies behind it and moves by the lost 1000
        // frames to 4000.
        EXPECT_EQ(positions, (std::vector<long long> { 500, 1500, 4000 }));
        const Signal32 after = readClip(*clip);
        // Output frame 10 of the range comes from input frame 20, as the processor halves the
        // number of frames.
        EXPECT_EQ(after.getReadPointer(0)[1000 + 10], audio.getReadPointer(0)[1000 + 20]);
        // The audio behind the range now starts at 2000, so old frame 3050 is found at 2050.
        EXPECT_EQ(after.getReadPointer(0)[3000 - 1000 + 50], audio.getReadPointer(0)[3000 + 50]);
    }
    {
        auto clip = makeClip(testSignal(2, 20000));
        clip->smoothSplices = false;
        // These positions sit just before, exactly at and well behind the insertion point, to pin
        // down which side an anchor on the point belongs to.
        for (long long p : { 9999, 10000, 15000 })
            clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, p));
        ClipRecorder recorder;
        // Only channel 1 receives the generated audio; channel 0 gets silence and stays aligned.
        runTask(*clip, std::make_shared<ConstantGenerator>(44100, 0.25f),
                channelSelection(10000, 10000, ChannelSelection { false, true }), recorder);
        EXPECT_EQ(recorder.events.back(), "completed");
        EXPECT_EQ(clip->getLength(), 20000 + 44100);
        std::vector<long long> positions;
        for (const auto& anchor : clip->getAnchorList())
            positions.push_back(anchor->getPosition());
        // The 44100 new frames push 10000 to 54100 and 15000 to 59100. An anchor exactly at the
        // insertion point therefore counts as behind it, while 9999 stays.
        EXPECT_EQ(positions, (std::vector<long long> { 9999, 54100, 59100 }));
        const Signal32 after = readClip(*clip);
        // Frame 20000 lies inside the inserted stretch from 10000 to 54100, so one channel holds
        // the generated value and the other silence.
        EXPECT_EQ(after.getReadPointer(1)[20000], 0.25f);
        EXPECT_EQ(after.getReadPointer(0)[20000], 0.0f);
        const Signal32 original = testSignal(2, 20000);
        // Old frame 10007 has to appear at 54107 in both channels. If the unselected channel had
        // not been filled with silence, it would still be at 10007 and the channels would have
        // drifted apart.
        EXPECT_EQ(after.getReadPointer(0)[54100 + 7], original.getReadPointer(0)[10007]);
        EXPECT_EQ(after.getReadPointer(1)[54100 + 7], original.getReadPointer(1)[10007]);
    }
}

TEST(ApplyProcessorTask, OnlySelectedChannelsAreReplacedAndUndoRestoresAll)
{
    const Signal32 audio = testSignal(2, 20000);
    auto clip = makeClip(audio);
    ClipRecorder recorder;
    runTask(*clip, std::make_shared<FactorProcessor>(0.0f), channelSelection(5000, 15000, ChannelSelection { false, true }),
            recorder);
    const Signal32 after = readClip(*clip);
    // The unselected channel is compared over its full length, so a blend at the seams must not
    // touch it either.
    EXPECT_TRUE(std::equal(after.getReadPointer(0), after.getReadPointer(0) + 20000, audio.getReadPointer(0)));
    // The middle of the range is 5000 frames from either seam, so smoothing there cannot affect
    // the value.
    EXPECT_EQ(after.getReadPointer(1)[10000], 0.0f);
    ASSERT_TRUE(clip->undo(1));
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
    // The record names the command and carries the processor.
    const auto& state = clip->getRedoStates().back();
    EXPECT_EQ(state.propertySnapshot.getProperty<audio::AudioClipCommandId>(1), audio::AudioClipCommandId::ApplyProcessor);
    EXPECT_EQ(state.propertySnapshot.getProperty<audio::ProcessorStateData>(2).name, "Factor");
}

TEST(ApplyProcessorTask, OutputFormatChangesKeepTheRestOfTheClipAligned)
{
    const Signal32 audio = testSignal(1, 20000);
    {
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        auto widen = std::make_shared<ChannelCountProcessor>(2);
        widen->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
        ClipRecorder recorder;
        runTask(*clip, widen, Selection::fromTimeRange(5000, 6000), recorder);
        EXPECT_EQ(recorder.events.back(), "completed");
        ASSERT_EQ(clip->getNumOfChannels(), 2);
        EXPECT_EQ(clip->getLength(), 20000);
        const Signal32 after = readClip(*clip);
        EXPECT_TRUE(std::equal(after.getReadPointer(0), after.getReadPointer(0) + 20000, audio.getReadPointer(0)));
        // 4999 is the last frame before the range and 6000 the first one behind it. The added
        // channel has to be silent at both, which fixes the range as 5000 up to but not including
        // 6000.
        EXPECT_EQ(after.getReadPointer(1)[4999], 0.0f);
        // The processor's second output is the first one inverted, so a mere copy of channel 0
        // would be noticed.
        EXPECT_EQ(after.getReadPointer(1)[5500], -audio.getReadPointer(0)[5500]);
        EXPECT_EQ(after.getReadPointer(1)[6000], 0.0f);
        // Undo has to take back the clip's channel count along with its audio.
        ASSERT_TRUE(clip->undo(1));
        EXPECT_EQ(clip->getNumOfChannels(), 1);
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
    {
        // Over the whole clip the clip takes the processor's layout.
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        auto widen = std::make_shared<ChannelCountProcessor>(2);
        widen->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
        ClipRecorder recorder;
        runTask(*clip, widen, Selection::fromTimeRange(0, 20000), recorder);
        ASSERT_EQ(clip->getNumOfChannels(), 2);
        EXPECT_EQ(clip->getLength(), 20000);
        const Signal32 after = readClip(*clip);
        // With the whole clip replaced there is no untouched part to pad, so the new channel
        // carries processed audio from frame 0 on.
        EXPECT_EQ(after.getReadPointer(1)[0], -audio.getReadPointer(0)[0]);
        EXPECT_TRUE(std::equal(after.getReadPointer(0), after.getReadPointer(0) + 20000, audio.getReadPointer(0)));
    }
    {
        // Another rate over part of the clip is refused before anything changes.
        auto clip = makeClip(audio);
        auto gain = std::make_shared<FactorProcessor>(1.0f);
        gain->setFormat(clip->getAudioFormat(), AudioFormat(1, 22050.0));
        ClipRecorder recorder;
        runTask(*clip, gain, Selection::fromTimeRange(5000, 6000), recorder);
        // A match at position 0 means the event starts with "failed:". The next check asks for a
        // text behind it, which tells a refusal from a cancelled task.
        EXPECT_EQ(recorder.events.back().rfind("failed:", 0), 0u);
        EXPECT_NE(recorder.events.back(), "failed:");
        EXPECT_TRUE(clip->getUndoNames().empty());
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
}

TEST(ApplyProcessorTask, AnalysisPassesShareTheProgressAndBypassedMembersAreSilent)
{
    Signal32 audio = testSignal(1, 40000);
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    auto first = std::make_shared<PeakNormaliser>();
    auto halve = std::make_shared<FactorProcessor>(0.5f);
    auto skipped = std::make_shared<PeakNormaliser>();
    auto second = std::make_shared<PeakNormaliser>();
    const AudioFormat format(1, 44100.0);
    // The order matters: the member at index 2 is the one bypassed below, and the second
    // normaliser has to come after the halving to hear its result.
    for (auto p : std::vector<std::shared_ptr<audio::BaseAudioProcessor>> { first, halve, skipped, second })
    {
        p->setFormat(format, format);
        chain->addProcessor(-1, p);
    }
    chain->setFormat(format, format);
    chain->setBypassed(2, true);

    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    ClipRecorder recorder;
    // With blocks of 256 frames, 40000 frames take 157 blocks, the last one partly filled, so the
    // frame counts below also test the short final block.
    runTask(*clip, chain, Selection::fromTimeRange(0, 40000), recorder, 256);
    EXPECT_EQ(recorder.events.back(), "completed");
    EXPECT_EQ(skipped->analysedFrames, 0);
    // Exactly 40000 means one full pass for each active normaliser, with no frames left out or
    // analysed twice.
    EXPECT_EQ(first->analysedFrames, 40000);
    EXPECT_EQ(second->analysedFrames, 40000);
    EXPECT_EQ(first->lastBlocks, 1);
    EXPECT_EQ(second->lastBlocks, 1);
    // The second pass heard the first member and the halving one.
    EXPECT_NEAR(second->m_peak, 0.5f, 1e-6f);
    // The result: normalised to 1, halved, normalised again (bypassed member not heard).
    float peak = 0.0f;
    const Signal32 after = readClip(*clip);
    for (int k = 0; k < 40000; ++k)
        peak = std::max(peak, std::fabs(after.getReadPointer(0)[k]));
    EXPECT_NEAR(peak, 1.0f, 1e-5f);

    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_FLOAT_EQ(recorder.progress.back(), 100.0f);
    // Two analysis passes and one processing pass share the progress equally, so the passes end at
    // 33.3, 66.7 and 100 percent. The bypassed member must not take a share, or the marks would
    // fall elsewhere.
    bool sawFirstEnd = false, sawSecondEnd = false;
    for (float p : recorder.progress)
    {
        // The narrow tolerance accepts only a report made right at the end of a pass, so
        // throttling must not swallow these.
        sawFirstEnd = sawFirstEnd || std::fabs(p - 100.0f / 3.0f) < 1e-3f;
        sawSecondEnd = sawSecondEnd || std::fabs(p - 200.0f / 3.0f) < 1e-3f;
    }
    EXPECT_TRUE(sawFirstEnd);
    EXPECT_TRUE(sawSecondEnd);
    EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()));
}

TEST(ApplyProcessorTask, ProgressIsThrottled)
{
    auto clip = makeClip(testSignal(2, 2000000));
    clip->smoothSplices = false;
    ClipRecorder recorder;
    // The time is taken around the whole run, start and wait included, so it is never shorter than
    // the stretch in which reports are made. The limit grows with it, which keeps the test valid
    // on slow machines: a run of half a second may report 27 times.
    const auto begin = std::chrono::steady_clock::now();
    runTask(*clip, std::make_shared<FactorProcessor>(0.5f), Selection::fromTimeRange(0, 2000000), recorder, 64);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(recorder.events.back(), "completed");
    // 31,250 blocks, but at most 50 reports per second plus the final one.
    EXPECT_LE(double(recorder.progress.size()), seconds * 50.0 + 2.0);
    EXPECT_FLOAT_EQ(recorder.progress.back(), 100.0f);
}

namespace
{
// Cancels the task from inside its own progress callback, at the first report. The base class runs
// first, so the report is recorded before the cancel takes effect.
class CancellingRecorder : public ClipRecorder
{
public:
    void taskStatusUpdate(AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& text,
                          float percent) override
    {
        ClipRecorder::taskStatusUpdate(clip, task, text, percent);
        task->cancel();
    }
};
} // namespace

TEST(ApplyProcessorTask, CancellingReportsOneEmptyFailureAndChangesNothing)
{
    const Signal32 audio = testSignal(2, 200000);
    // Runs once with a processor that needs an analysis pass and once without, so that the first
    // report, and with it the cancel, comes in different phases.
    for (bool analysis : { false, true })
    {
        auto clip = makeClip(audio);
        std::shared_ptr<audio::BaseAudioProcessor> processor;
        if (analysis)
            processor = std::make_shared<PeakNormaliser>();
        else
            processor = std::make_shared<FactorProcessor>(0.5f);
        CancellingRecorder recorder;
        runTask(*clip, processor, Selection::fromTimeRange(0, 200000), recorder);
        // Failures are counted, not just looked for, because a cancelled task must not report its
        // end twice.
        int failures = 0;
        for (const auto& e : recorder.events)
            failures += e.rfind("failed", 0) == 0 ? 1 : 0;
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(recorder.events.back(), "failed:");
        EXPECT_TRUE(clip->getUndoNames().empty());
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
}

namespace
{
// Cancels its task once the progress reaches a share.
class MidwayCanceller : public ClipRecorder
{
public:
    // The share is given in percent from 0 to 100, the scale of the reported progress. Reports can
    // be sparse, so the cancel comes with the first one at or above the share, not exactly on it.
    explicit MidwayCanceller(float percent) : m_percent(percent) {}
    void taskStatusUpdate(AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& text,
                          float percent) override
    {
        ClipRecorder::taskStatusUpdate(clip, task, text, percent);
        if (percent >= m_percent)
            task->cancel();
    }

private:
    float m_percent;
};

// The factor at the pace of a slow effect.
class SlowFactorProcessor : public FactorProcessor
{
public:
    using FactorProcessor::FactorProcessor;
    // At 2048 frames a block, 3,000,000 frames take 1465 calls, so the sleeps alone last about 0.3
    // seconds. That spreads the run over several throttled reports and leaves one between 40 and
    // 100 percent to cancel on.
    Signal32 process(const Signal32& input, bool bypass) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return FactorProcessor::process(input, bypass);
    }
};
} // namespace

// Cancelled midway through a store of several blocks written behind it, the
// apply leaves the clip and the manager's files as they were; its writes end
// with it, so the next apply, whose store takes the same place in the file,
// holds exactly its own audio.
TEST(ApplyProcessorTask, CancellingMidwayEndsTheWritesAndTheNextApplyHoldsItsOwnAudio)
{
    // As stereo float this makes 24 MB of output, enough for several writes to be under way when
    // the cancel arrives.
    const int length = 3000000;
    const Signal32 audio = testSignal(2, length);
    auto clip = makeClip(audio, 48000.0);
    MidwayCanceller canceller(40.0f);
    runTask(*clip, std::make_shared<SlowFactorProcessor>(0.5f), Selection::fromTimeRange(0, length), canceller);
    EXPECT_EQ(canceller.events.back(), "failed:");
    ASSERT_FALSE(canceller.progress.empty());
    // Proves that the cancel came before the work was finished; otherwise the checks below would
    // say nothing about an interrupted store.
    EXPECT_LT(canceller.progress.back(), 100.0f);
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
    ASSERT_NE(clip->getSegmentManager(), nullptr);
    // The cancelled store has to give its place in the file back, so the end of the stored audio
    // returns to 0 and the next store starts there.
    EXPECT_EQ(clip->getSegmentManager()->getAudioEnd(), 0);

    ClipRecorder recorder;
    // The factor differs from the cancelled run's 0.5, so a late write left over from that run
    // would show up as wrong samples.
    runTask(*clip, std::make_shared<FactorProcessor>(0.25f), Selection::fromTimeRange(0, length), recorder);
    EXPECT_EQ(recorder.events.back(), "completed");
    Signal32 expected(2, length);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < length; ++k)
            expected.getWritePointer(c)[k] = audio.getReadPointer(c)[k] * 0.25f;
    EXPECT_TRUE(sameBits(readClip(*clip), expected));
}

TEST(ApplyProcessorTask, FormatChangingEffectsInARegionAndMissingProcessorsFailClearly)
{
    const Signal32 audio = testSignal(1, 10000);
    auto clip = makeClip(audio);
    Selection band = Selection::fromTimeRange(100, 5000);
    // The frequency range turns the selection into a region of time and frequency, where a
    // processor that changes the channel count has to be refused.
    band.hasFrequencyRange = true;
    band.frequencyRange = { 100.0f, 1000.0f };
    ClipRecorder recorder;
    runTask(*clip, std::make_shared<ChannelCountProcessor>(2), band, recorder);
    runTask(*clip, nullptr, Selection::fromTimeRange(100, 5000), recorder);
    // Each of the two runs adds a start and an end, so the failures sit at indices 1 and 3.
    ASSERT_EQ(recorder.events.size(), 4u);
    for (int i : { 1, 3 })
    {
        EXPECT_EQ(recorder.events[size_t(i)].rfind("failed:", 0), 0u);
        // "failed:" alone has 7 characters, so a size above 8 requires a message of at least two.
        EXPECT_GT(recorder.events[size_t(i)].size(), 8u);
    }
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
}

TEST(ClipProcessing, HostInfoAndApplyThroughTheClip)
{
    AudioClip empty;
    auto unused = std::make_shared<FactorProcessor>(0.5f);
    // A clip without audio starts no task and does not even hand the host information over:
    // property 3, which holds the selected range further down, stays unset.
    empty.applyProcessor(Selection::fromTimeRange(0, 10), unused);
    EXPECT_TRUE(empty.getRunningTasks().empty());
    EXPECT_FALSE(unused->hasProperty(3));

    const Signal32 audio = testSignal(2, 20000);
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    clip->setProperty(AudioClip::TempoProperty, Variant(90.0f), true);
    clip->setProperty(AudioClip::MeterNumeratorProperty, Variant(int32_t(3)), true);
    Selection selection = Selection::fromTimeRange(1000, 2000);
    // Only channel 0 is selected, so channel 1 serves as the untouched reference at the end.
    selection.setChannelSelection(ChannelSelection { true, false });
    auto gain = std::make_shared<FactorProcessor>(0.5f);
    ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->applyProcessor(selection, gain);
    ASSERT_TRUE(recorder.waitForEnds(1));
    clip->removeListener(&recorder);
    // The command's name is made of "Apply " and the processor's own name, and the undo step
    // carries it too.
    EXPECT_EQ(recorder.events.front(), "started:Apply Factor");
    EXPECT_EQ(recorder.events.back(), "completed");

    const auto range = gain->getProperty<types::Range<long long>>(3);
    EXPECT_EQ(range.start, 1000);
    EXPECT_EQ(range.end, 2000);
    EXPECT_FLOAT_EQ(gain->getProperty<float>(0), 90.0f);
    EXPECT_EQ(gain->getProperty<int32_t>(1), 3);
    // The clip was given a numerator but no value for this property, so 4 comes from a default.
    EXPECT_EQ(gain->getProperty<int32_t>(2), 4);
    EXPECT_EQ(gain->getProperty<ChannelSelection>(7), (ChannelSelection { true, false }));
    EXPECT_TRUE(gain->getInputFormat() == clip->getAudioFormat());
    // The processor's tempo property goes back to the clip.
    EXPECT_FLOAT_EQ(clip->getProperty<float>(AudioClip::TempoProperty), 90.0f);

    EXPECT_EQ(clip->getUndoNames().front(), "Apply Factor");
    const Signal32 after = readClip(*clip);
    EXPECT_EQ(after.getReadPointer(0)[1500], audio.getReadPointer(0)[1500] * 0.5f);
    EXPECT_EQ(after.getReadPointer(1)[1500], audio.getReadPointer(1)[1500]);
    ASSERT_TRUE(clip->undo(1));
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
}

TEST(ClipProcessing, AClipWithoutTempoGetsOneOnlyFromAProcessorThatChangedIt)
{
    struct Case
    {
        bool throughTheClip; // host information first, with its default tempo
        float processorTempo; // 0: none set
        bool tempoAfter;
    };
    // The default tempo of 120 counts as unchanged, whether the clip supplied it or the processor
    // held it beforehand, so the clip stays without a tempo. Only a different value, here 100, is
    // taken over.
    for (const Case c : {Case{true, 0.0f, false}, Case{false, 120.0f, false}, Case{false, 100.0f, true}})
    {
        SCOPED_TRACE(testing::Message() << "through the clip " << c.throughTheClip << ", tempo " << c.processorTempo);
        auto clip = makeClip(testSignal(2, 8000));
        auto gain = std::make_shared<FactorProcessor>(0.5f);
        // Set directly on the processor and run as a bare task, this value is not overwritten by
        // the clip's host information first.
        if (c.processorTempo > 0.0f)
            gain->setProperty(0, Variant(c.processorTempo), true);
        ClipRecorder recorder;
        if (c.throughTheClip)
        {
            clip->addListener(&recorder);
            clip->applyProcessor(Selection::fromTimeRange(100, 200), gain);
            ASSERT_TRUE(recorder.waitForEnds(1));
            clip->removeListener(&recorder);
            EXPECT_FLOAT_EQ(gain->getProperty<float>(0), 120.0f) << "the host information's default";
        }
        else
            runTask(*clip, gain, Selection::fromTimeRange(100, 200), recorder);
        EXPECT_EQ(clip->hasProperty(AudioClip::TempoProperty), c.tempoAfter);
        if (c.tempoAfter)
        {
            EXPECT_FLOAT_EQ(clip->getProperty<float>(AudioClip::TempoProperty), c.processorTempo);
        }
    }
}

namespace
{
// Throws once when the clip's selection is stored, as a broken observer might.
class ThrowingObserver : public PropertyContainer::Listener
{
public:
    void propertyChanged(int id, const Variant&) override
    {
        if (id == AudioClip::SelectionProperty && armed)
        {
            // Disarmed before the throw, so that storing the selection again while the changes are
            // rolled back does not throw a second time. The flag also tells the test that the
            // throw took place.
            armed = false;
            throw std::runtime_error("observer failed");
        }
    }
    bool armed = true;
};
} // namespace

TEST(ApplyProcessorTask, AFailureWhileCommittingLeavesTheClipAsItWas)
{
    const Signal32 audio = testSignal(2, 20000);
    auto clip = makeClip(audio);
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 3000));
    ThrowingObserver observer;
    // The qualified name selects the listeners for properties; the clip has another addListener
    // for its task events, which the recorder uses.
    clip->PropertyContainer::addListener(&observer);
    ClipRecorder recorder;
    // If committed, this would cut the clip to 18000 frames and move the anchor from 3000 to 2000,
    // so the length and anchor checks below would expose a half-finished rollback.
    runTask(*clip, std::make_shared<HalvingProcessor>(), Selection::fromTimeRange(1000, 5000), recorder);
    clip->PropertyContainer::removeListener(&observer);
    EXPECT_FALSE(observer.armed);
    EXPECT_EQ(recorder.events.back(), "failed:Unable to commit changes to target");
    // Each change opened before the exception has to be closed again; a depth left above 0 would
    // mean the clip still counts itself as being changed.
    EXPECT_EQ(clip->getChangeDepth(), 0);
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getLength(), 20000);
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
    ASSERT_EQ(clip->getNumOfAnchors(), 1u);
    EXPECT_EQ(clip->getAnchorList().front()->getPosition(), 3000);
}

TEST(ApplyProcessorTask, ADiskThatFillsFailsTheTaskAndKeepsTheClip)
{
    // The clip's first store starts at offset 0 of a new file; 200,000
    // stereo float frames fill 1.6 MB of it.
    const Signal32 audio = testSignal(2, 200000);
    // 200,000 frames of two 4-byte samples make 1,600,000 bytes. A limit of 65536 stops the store
    // early, while 1,595,904 lets nearly all of it through, so the error comes as late as possible
    // and must still be noticed.
    const rlim_t storeBytes = 200000 * 2 * sizeof(float);
    struct Case
    {
        const char* task;
        rlim_t limit; // early, or only the last write of the store fails
    };
    for (const Case& c : { Case { "apply", 65536 }, Case { "apply", storeBytes - 4096 }, Case { "reverse", 65536 },
                           Case { "reverse", storeBytes - 4096 } })
    {
        SCOPED_TRACE(std::string(c.task) + " limited to " + std::to_string(c.limit));
        auto clip = makeClip(audio);
        ClipRecorder recorder;
        clip->addListener(&recorder);
        std::shared_ptr<BaseTask> task;
        if (std::string(c.task) == "apply")
            task = std::make_shared<ApplyProcessorTask>("Apply", clip.get(), Selection::fromTimeRange(0, 200000),
                                                        std::make_shared<FactorProcessor>(0.5f), 2048, 1.0f, 1.0f);
        else
            task = std::make_shared<editing::ReverseTask>(clip, Selection::fromTimeRange(0, 200000));
        // The wait belongs inside the call, because the task writes beside the test and has to end
        // while the limit is in force.
        ASSERT_TRUE(withFileSizeLimit(c.limit, [&] {
            clip->startTask(task);
            EXPECT_TRUE(recorder.waitForEnds(1));
        }));
        clip->removeListener(&recorder);
        EXPECT_EQ(recorder.events.back(), std::string("failed:") + editing::temporaryFileMessage);
        EXPECT_TRUE(clip->getUndoNames().empty());
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
}

// A store whose data cannot be synced is not committed: the task fails as on
// a full disk and the clip keeps its audio. Run in a child process, since the
// failing syncs cannot be taken back.
TEST(ApplyProcessorTask, ASyncThatFailsFailsTheTaskAndKeepsTheClip)
{
    // This style starts the test program afresh for the child instead of only forking it, which
    // matters because threads from tasks may exist and a plain fork would copy their locks without
    // the threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        // Exit code 2 means the syncs could not be made to fail, 1 that a task ended wrongly, and
        // 0 that both kinds behaved. The parent sees only this code and the child's error output,
        // so the child checks by hand instead of using test macros.
        if (!cliptest::failDataSyncs())
        {
            std::fprintf(stderr, "no seccomp filter: %s\n", std::strerror(errno));
            std::_Exit(2);
        }
        const Signal32 audio = testSignal(2, 200000);
        for (const char* kind : { "apply", "reverse" })
        {
            auto clip = makeClip(audio);
            ClipRecorder recorder;
            clip->addListener(&recorder);
            std::shared_ptr<BaseTask> task;
            if (std::string(kind) == "apply")
                task = std::make_shared<ApplyProcessorTask>("Apply", clip.get(), Selection::fromTimeRange(0, 200000),
                                                            std::make_shared<FactorProcessor>(0.5f), 2048, 1.0f, 1.0f);
            else
                task = std::make_shared<editing::ReverseTask>(clip, Selection::fromTimeRange(0, 200000));
            clip->startTask(task);
            const bool ended = recorder.waitForEnds(1);
            clip->removeListener(&recorder);
            // Without an end there may be no final event to read, so a text that can never match
            // takes its place.
            const std::string last = ended ? recorder.events.back() : "no end";
            if (last != std::string("failed:") + editing::temporaryFileMessage || !clip->getUndoNames().empty()
                || !sameBits(readClip(*clip), audio))
            {
                std::fprintf(stderr, "%s: ended with \"%s\", %zu undo steps\n", kind, last.c_str(),
                             clip->getUndoNames().size());
                std::_Exit(1);
            }
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(ApplyProcessorTask, DestroyingTheClipCancelsAndWaitsForItsTask)
{
    auto clip = makeClip(testSignal(2, 2000000));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->startTask(std::make_shared<ApplyProcessorTask>("Apply", clip.get(), Selection::fromTimeRange(0, 2000000),
                                                         std::make_shared<FactorProcessor>(0.5f), 64, 1.0f, 1.0f));
    // A short pause lets the task get under way. With 64 frames a block it has 31,250 blocks to go
    // through, so it should still be busy when the clip is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This drops the test's only reference. The task holds a plain pointer to the clip, so the
    // clip must cancel it and wait for it before its memory goes.
    clip.reset();
    // No further waiting is allowed: the end must already have been reported when the reset
    // returns.
    ASSERT_TRUE(recorder.waitForEnds(1, 0));
    EXPECT_EQ(recorder.events.back(), "failed:");
}

namespace
{
// Told of the task's end before the clip is, and slow about it.
struct SlowFirstListener : BaseTask::Listener
{
    // Both kinds of end are slowed down, since the task may be completed or cancelled by the time
    // the clip goes. The 50 ms widen the gap between the task marking its end and the clip hearing
    // of it.
    void taskCompleted(BaseTask*) override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    void taskFailed(BaseTask*, const std::string&) override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
};
} // namespace

// The clip waits until every listener of the task has heard of its end, not
// just until the task has marked it: otherwise it goes while the task still
// reports to it.
TEST(ApplyProcessorTask, ADestroyedClipStillTellsItsListenersOfTheEndBeforeItGoes)
{
    // The clip is dropped once after the first event has arrived and once right after the start,
    // when the task may not have begun to run.
    for (const bool startedFirst : {true, false})
    {
        SCOPED_TRACE(startedFirst);
        auto clip = makeClip(testSignal(2, 2000000));
        ClipRecorder recorder;
        clip->addListener(&recorder);
        SlowFirstListener slow;
        auto task = std::make_shared<ApplyProcessorTask>("Apply", clip.get(), Selection::fromTimeRange(0, 2000000),
                                                         std::make_shared<FactorProcessor>(0.5f), 64, 1.0f, 1.0f);
        // Added before the task is handed to the clip, so that it comes ahead of the clip among
        // the task's listeners.
        task->addListener(&slow);
        clip->startTask(task);
        // Waits up to about 5 seconds for the first event; with startedFirst false the condition
        // fails at once and the loop is skipped.
        for (int i = 0; startedFirst && i < 5000; ++i)
        {
            {
                // The recorder is filled from the task's side, so its events are read under its
                // lock. The lock is released before the sleep, or the recorder could not add the
                // event being waited for.
                const std::lock_guard<std::mutex> lock(recorder.m);
                if (!recorder.events.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clip.reset();
        EXPECT_TRUE(recorder.waitForEnds(1, 0));
        // The test still holds the task, so it can be asked after the clip is gone.
        EXPECT_TRUE(task->hasEnded());
        task->removeListener(&slow);
    }
}

TEST(ApplyProcessorTask, AnEffectThatRefusesTheClipsFormatFailsAndChangesNothing)
{
    // Keeps the formats it is given, as most effects do, yet answers false
    // for more than one channel.
    struct MonoOnly : FactorProcessor
    {
        MonoOnly() : FactorProcessor(0.5f) {}
        bool setFormat(const AudioFormat& input, const AudioFormat& output) override
        {
            // The formats are stored even when the answer is false, so reading them back looks
            // like success. Only the return value tells the refusal.
            FactorProcessor::setFormat(input, output);
            return input.getNumOfChannels() == 1;
        }
        std::string getName() const override { return "Mono Only"; }
    };
    // Two channels are refused and one is accepted; the second round shows that the failure comes
    // from the format and not from the processor as such.
    for (int channels : {2, 1})
    {
        const Signal32 audio = testSignal(channels, 20000);
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        ClipRecorder recorder;
        // Through the clip, which gives the format first, and as a bare task.
        clip->addListener(&recorder);
        clip->applyProcessor(Selection::fromTimeRange(1000, 2000), std::make_shared<MonoOnly>());
        ASSERT_TRUE(recorder.waitForEnds(1));
        clip->removeListener(&recorder);
        runTask(*clip, std::make_shared<MonoOnly>(), Selection::fromTimeRange(0, 20000), recorder);
        // Start events are filtered out, leaving one entry for each of the two runs that share the
        // recorder.
        std::vector<std::string> ends;
        for (const auto& e : recorder.events)
            if (e.rfind("failed", 0) == 0 || e == "completed")
                ends.push_back(e);
        if (channels == 2)
        {
            const std::string refused = "failed:Mono Only cannot process this clip's format.";
            EXPECT_EQ(ends, (std::vector<std::string> {refused, refused}));
            EXPECT_TRUE(clip->getUndoNames().empty());
            EXPECT_TRUE(sameBits(readClip(*clip), audio));
        }
        else
        {
            EXPECT_EQ(ends, (std::vector<std::string> {"completed", "completed"}));
            // Each of the two successful runs leaves its own undo step.
            EXPECT_EQ(clip->getUndoNames().size(), 2u);
        }
    }
}
