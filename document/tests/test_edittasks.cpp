/*
 * Runs the reverse and automatic editing tasks on clips, and the reader that joins mono sources
 * into one multichannel block. The tests call run directly and then check the logged events, the
 * undo names and the samples. Where exact agreement with an independent result is wanted, the sox
 * command-line tool produces it, and those tests stop at once without it; the others work out the
 * expected frames by arithmetic. A task cancelled before it runs must report failure and leave
 * clip and undo list as they were.
 */
#include "document/AudioClip.h"
#include "document/AutoEditTask.h"
#include "document/ChannelInterleaveReader.h"
#include "document/ReverseTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using codectest::TempFolder;
using editing::AutoEditCommand;
using editing::AutoEditTask;
using editing::ReverseTask;

namespace
{
// Returns only when the task's run has finished, so callers can read the clip and the log straight
// away.
void reverse(const std::shared_ptr<AudioClip>& clip, const Selection& selection, TaskLog& log)
{
    ReverseTask task(clip, selection);
    task.addListener(&log);
    task.run();
}
} // namespace

TEST(ReverseTask, MatchesSoxAndKeepsAnchorsOutsideTheRange)
{
    ASSERT_TRUE(codectest::haveTool("sox")) << "sox is required";
    TempFolder folder("reverse_task");
    // The comparison below is exact, while sox converts floating-point samples to integers
    // internally. The input is therefore quantised before both sides use it.
    const Signal32 audio = quantised(testSignal(2, 200000, 5));
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 170000));
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 60000));
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Region, 40000, 20000)); // straddles the start
    const long long a = 50000, b = 150000;
    TaskLog log;
    reverse(clip, Selection::fromTimeRange(a, b), log);
    EXPECT_EQ(log.events, (std::vector<std::string> { "started:Reverse", "completed" }));
    EXPECT_EQ(clip->getUndoNames().front(), "Reverse");

    // sox: the head, the range reversed, the tail.
    const std::string in = folder.file("in.f32"), head = folder.file("h.f32"), mid = folder.file("m.f32"),
                      tail = folder.file("t.f32"), joined = folder.file("j.f32");
    writeRaw(in, audio);
    // Raw files have no header, so type, rate and channel count must be repeated before each file
    // name.
    const std::string raw = " -t f32 -r 44100 -c 2 ";
    // The suffix s makes sox count in samples instead of seconds, so the pieces split exactly at
    // frames 50000 and 150000.
    ASSERT_EQ(run("sox" + raw + quoted(in) + raw + quoted(head) + " trim 0 " + std::to_string(a) + "s").status, 0);
    ASSERT_EQ(run("sox" + raw + quoted(in) + raw + quoted(mid) + " trim " + std::to_string(a) + "s "
                  + std::to_string(b - a) + "s reverse")
                  .status,
              0);
    ASSERT_EQ(run("sox" + raw + quoted(in) + raw + quoted(tail) + " trim " + std::to_string(b) + "s").status, 0);
    // Given several inputs, sox plays them one after the other, so their order on the command line
    // is the order in the joined file.
    ASSERT_EQ(run("sox" + raw + quoted(head) + raw + quoted(mid) + raw + quoted(tail) + raw + quoted(joined)).status, 0);
    EXPECT_TRUE(interleaved(readClip(*clip)) == rawFloats(joined));

    std::vector<std::pair<long long, long long>> anchors;
    for (const auto& anchor : clip->getAnchorList())
        anchors.emplace_back(anchor->getPosition(), anchor->getLength());
    // The marker at 60000 lay inside the reversed range 50000 to 150000 and is gone. The marker at
    // 170000 lies behind the range and the region starts in front of it, so both keep position and
    // length, even though the region reaches 10000 frames into the range.
    EXPECT_EQ(anchors, (std::vector<std::pair<long long, long long>> { { 170000, 0 }, { 40000, 20000 } }));

    // Reversing the same range twice must give back the input bit for bit.
    reverse(clip, Selection::fromTimeRange(a, b), log);
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
}

TEST(ReverseTask, ChannelsEmptyRangesAndUndo)
{
    const Signal32 audio = testSignal(2, 30000, 6);
    // The two flags say which channels should come out reversed; the name appears in the trace
    // when a case fails.
    struct Case
    {
        const char* name;
        Selection selection;
        bool reversesChannel0, reversesChannel1;
    };
    Selection left = Selection::fromTimeRange(1000, 9000);
    left.setChannelSelection(ChannelSelection { true, false });
    const std::vector<Case> cases {
        { "channel 0 only", left, true, false },
        { "an empty range", Selection::fromTimeRange(500, 500), false, false },
        { "both channels", Selection::fromTimeRange(1000, 9000), true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        TaskLog log;
        reverse(clip, c.selection, log);
        EXPECT_EQ(log.events.back(), "completed");
        // Holds for the empty range too: the task completes and records its step although no
        // sample changes.
        EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Reverse" }));
        const Signal32 after = readClip(*clip);
        ASSERT_EQ(after.getNumOfSamples(), 30000);
        for (int ch = 0; ch < 2; ++ch)
        {
            const bool reversed = ch == 0 ? c.reversesChannel0 : c.reversesChannel1;
            // Within 1000 to 9000, frame k receives the old frame 1000 + 9000 - 1 - k, so frame
            // 1000 shows 8999. Frame 20000 lies outside every case's range and must not change.
            EXPECT_EQ(after.getReadPointer(ch)[1000], audio.getReadPointer(ch)[reversed ? 8999 : 1000]);
            EXPECT_EQ(after.getReadPointer(ch)[20000], audio.getReadPointer(ch)[20000]);
        }
        clip->undo(1);
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
}

TEST(ReverseTask, CancelLeavesTheClipAlone)
{
    const Signal32 audio = testSignal(1, 200000, 7);
    auto clip = makeClip(audio);
    TaskLog log;
    ReverseTask task(clip, Selection::fromTimeRange(0, 200000));
    task.addListener(&log);
    // The request comes before run, so the task has to remember it and still report an end to its
    // listeners.
    task.cancel();
    task.run();
    // A cancelled task ends with the failure event, but with no message after the colon.
    EXPECT_EQ(log.events.back(), "failed:");
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
}

namespace
{
// 1 s tone, 1 s at -60 dB, 1 s tone at 44.1 kHz (or the given pieces).
Signal32 toneAndPause(std::vector<std::pair<int, float>> pieces)
{
    // The total length is needed first, since the signal is allocated once and then filled piece
    // by piece.
    int n = 0;
    for (const auto& p : pieces)
        n += p.first;
    Signal32 s(2, n);
    int at = 0;
    for (const auto& [length, amplitude] : pieces)
    {
        // The phase follows the absolute frame at + k, not the frame within the piece, so the tone
        // runs on unbroken and only its amplitude jumps between pieces. At 441 Hz one period is
        // exactly 100 frames.
        for (int k = 0; k < length; ++k)
            for (int c = 0; c < 2; ++c)
                s.getWritePointer(c)[at + k] = amplitude * float(std::cos(2 * M_PI * 441.0 * (at + k) / 44100.0));
        at += length;
    }
    return s;
}
} // namespace

TEST(AutoEditTask, SilenceRemovalCropAndCancel)
{
    {
        auto clip = makeClip(toneAndPause({ { 44100, 0.5f }, { 44100, 0.001f }, { 44100, 0.5f } }));
        clip->smoothSplices = false;
        TaskLog log;
        // An empty selection makes the task scan the whole clip.
        AutoEditTask task(AutoEditCommand::RemoveSilence, clip, Selection());
        task.addListener(&log);
        task.run();
        EXPECT_EQ(log.events, (std::vector<std::string> { "started:Automatic silence removal", "completed" }));
        ASSERT_EQ(task.getCuts().size(), 1u);
        const auto cut = task.getCuts().front();
        // The pause is not removed entirely: 2205 frames stay after the first tone and 6615 before
        // the second. Of 44100 frames, 35280 go, which is 0.8 s, from about 46305 to 81585.
        EXPECT_NEAR(double(cut.end - cut.start), 0.8 * 44100, 1.0);
        EXPECT_NEAR(double(cut.start), 44100 + 2205, 1.0);
        EXPECT_EQ(clip->getLength(), 3 * 44100 - (cut.end - cut.start));
        EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Automatic silence removal" }));
    }
    {
        // Quiet ends around a second of tone; the very last sample stays.
        const Signal32 audio = toneAndPause({ { 22050, 0.0f }, { 44100, 0.5f }, { 22050, 0.0f } });
        auto clip = makeClip(audio);
        clip->smoothSplices = false;
        AutoEditTask task(AutoEditCommand::Crop, clip, Selection());
        task.run();
        ASSERT_EQ(task.getCuts().size(), 2u);
        const long long first = 22050 - 2205;          // start padding 0.05 s
        const long long lastKept = 22050 + 44100 + 6615; // end padding 0.15 s
        // The cuts are listed from the end of the clip to its start. In that order, removing one
        // does not shift the positions of the next.
        EXPECT_EQ(task.getCuts()[1].start, 0);
        EXPECT_EQ(task.getCuts()[1].end, first);
        EXPECT_EQ(task.getCuts()[0].start, lastKept);
        EXPECT_EQ(task.getCuts()[0].end, 88200 - 1);
        // The kept part runs from 19845 to 72765, which is 52920 frames, and the final sample left
        // standing by the second cut's end at 88199 adds one more.
        EXPECT_EQ(clip->getLength(), lastKept - first + 1);
        EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Automatic crop" }));
    }
    {
        // A pause at the very end is found when the scan ends; a quiet clip
        // is not cropped at all.
        auto ending = makeClip(toneAndPause({ { 44100, 0.5f }, { 22050, 0.0f } }));
        AutoEditTask removal(AutoEditCommand::RemoveSilence, ending, Selection());
        removal.run();
        ASSERT_EQ(removal.getCuts().size(), 1u);
        // No tone follows the pause, yet the same 6615 frames are held back before the clip's end
        // at 66150.
        EXPECT_EQ(removal.getCuts()[0].end, 66150 - 6615);
        const Signal32 quiet = toneAndPause({ { 30000, 0.001f } });
        auto silent = makeClip(quiet);
        AutoEditTask crop(AutoEditCommand::Crop, silent, Selection());
        crop.run();
        EXPECT_TRUE(crop.getCuts().empty());
        EXPECT_TRUE(sameBits(readClip(*silent), quiet));
    }
    {
        const Signal32 audio = toneAndPause({ { 44100, 0.5f }, { 44100, 0.0f }, { 44100, 0.5f } });
        auto clip = makeClip(audio);
        TaskLog log;
        AutoEditTask task(AutoEditCommand::RemoveSilence, clip, Selection());
        task.addListener(&log);
        task.cancel();
        task.run();
        EXPECT_EQ(log.events.back(), "failed:");
        EXPECT_TRUE(clip->getUndoNames().empty());
        EXPECT_TRUE(sameBits(readClip(*clip), audio));
    }
}

TEST(ChannelInterleaveReader, JoinsMonoFilesLikeSoxMerge)
{
    ASSERT_TRUE(codectest::haveTool("sox")) << "sox is required";
    TempFolder folder("interleave");
    files::MediaFileFormatManager formats;
    // The formats must be registered before a decoder for the files below can be requested.
    formats.registerDefaultFileFormats();
    std::vector<std::shared_ptr<audio::BaseAudioReader>> sources;
    std::string paths;
    // The lengths differ on purpose: the joined reader may deliver only as many frames as its
    // shortest source has, here 900.
    const int lengths[] = { 1000, 900, 950 };
    for (int i = 0; i < 3; ++i)
    {
        const std::string path = folder.file("ch" + std::to_string(i) + ".wav");
        // Each file gets a tone of its own, 300, 600 and 900 Hz, so channels joined in the wrong
        // order would not match.
        ASSERT_EQ(run("sox -n -r 48000 -c 1 -b 16 " + quoted(path) + " synth " + std::to_string(lengths[i])
                      + "s sine " + std::to_string(300 * (i + 1)))
                      .status,
                  0);
        std::string error;
        sources.push_back(formats.createAudioDecoderFromFile(files::File(path), error, nullptr));
        ASSERT_NE(sources.back(), nullptr) << error;
        paths.append(" ").append(quoted(path));
    }
    audio::ChannelInterleaveReader reader(sources);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getNumOfSourceSamples(), 900);
    EXPECT_EQ(reader.getFormat().getNumOfChannels(), 3);
    ASSERT_TRUE(reader.setPosition(0));
    Signal32 block(3, 900);
    reader.read(block);
    const std::string merged = folder.file("merged.wav");
    // With -M sox puts each input on its own channel and runs to the longest one, so the result is
    // trimmed to the 900 frames of the reader.
    ASSERT_EQ(run("sox -M" + paths + " " + quoted(merged) + " trim 0 900s").status, 0);
    EXPECT_TRUE(interleaved(block) == codectest::soxSamples(merged));

    // A stereo source, or one of another rate, is refused.
    auto stereo = std::make_shared<SignalSource>(Signal32(2, 100, 0.0f), 48000.0);
    auto otherRate = std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 44100.0);
    for (auto& odd : { stereo, otherRate })
    {
        // The first source is mono at 48000 Hz. One partner differs from it in channel count, the
        // other in rate, and either is reason enough to refuse.
        audio::ChannelInterleaveReader refused({ sources[0], odd->createAudioReader(0) });
        EXPECT_FALSE(refused.isValid());
        // A refused reader reports an empty format, not that of its first source.
        EXPECT_EQ(refused.getFormat().getNumOfChannels(), 0);
    }
}
