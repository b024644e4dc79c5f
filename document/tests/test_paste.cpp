/*
 * Pastes one clip's audio into another and compares the result with sox, with scipy spectra or
 * with the source samples themselves. A test fills a Clipboard from a source clip, then calls
 * paste on the target, which either finishes the edit at once and returns null or hands back a
 * task. In the second case a ClipRecorder, added as listener before the paste, waits for the
 * task's end, and the test must then run the task's completion or failure function before it reads
 * the clip. Tests that need exact samples turn smoothSplices off first, as smoothing alters the
 * frames around each seam.
 */
#include "core/audio/AudioFormat.h"
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/SpecialPasteTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>

using namespace velk;
using namespace velk::cliptest;
using audio::PasteMode;
using codectest::quoted;
using codectest::run;
using codectest::TempFolder;

namespace
{
// The phase moves by 0.3 radians per channel, so swapped or duplicated channels do not compare
// equal.
Signal32 tone(int channels, int length, double frequency, double rate, float amplitude = 0.5f)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = amplitude * float(std::sin(2.0 * M_PI * frequency * k / rate + 0.3 * c));
    return s;
}

// Time ranges are half-open: the clip's length as the end takes in its last frame, and a range
// from 0 to 10 covers ten frames.
void copyAll(AudioClip& clip, Clipboard& board)
{
    clip.copy(Selection::fromTimeRange(0, clip.getLength()), board);
}

// The position of a bit is the channel number: { false, true, false, true } picks channels 1 and
// 3. With b equal to e the time range is empty, yet the channel choice still applies.
Selection channelSelection(long long b, long long e, std::vector<bool> bits)
{
    Selection s = Selection::fromTimeRange(b, e);
    s.setChannelSelection(ChannelSelection(bits.begin(), bits.end()));
    return s;
}

// Runs the task's completion (or failure) function as the document view
// would, after its end.
bool finish(AudioClip& clip, ClipRecorder& recorder, const std::shared_ptr<editing::SpecialPasteTask>& task)
{
    (void) clip;
    // A direct paste has no task and would bring no end to wait for, so null is refused before the
    // wait. The events are read only once an end has arrived.
    if (task == nullptr || !recorder.waitForEnds(1))
        return false;
    // rfind with position 0 can match only at the start, which makes this a prefix test. Any
    // message behind the colon does not matter here.
    const bool failed = recorder.events.back().rfind("failed:", 0) == 0;
    if (failed)
        task->getFailureFunction()();
    else
        task->getPostTaskFunction()();
    // A failed task also gives false, but only after its failure function has run.
    return !failed;
}

// Copies frames from up to, but not including, from + count. The caller must keep that end within
// s; a count of 0 gives an empty signal.
Signal32 framesOf(const Signal32& s, int from, int count)
{
    Signal32 out(s.getNumOfChannels(), count);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + from, s.getReadPointer(c) + from + count, out.getWritePointer(c));
    return out;
}

// Positions come in list order, so comparing the whole vector also notices an anchor that was lost
// or doubled.
std::vector<long long> anchorPositions(const AudioClip& clip)
{
    std::vector<long long> positions;
    for (const auto& anchor : clip.getAnchorList())
        positions.push_back(anchor->getPosition());
    return positions;
}
} // namespace

TEST(Paste, DirectInsertEqualsSoxConcatenationAndUndoRestores)
{
    ASSERT_TRUE(codectest::haveTool("sox")) << "sox is required";
    TempFolder folder("paste_direct");
    const Signal32 original = quantised(testSignal(2, 20000, 3));
    const Signal32 pasted = quantised(testSignal(2, 7000, 9));
    auto clip = makeClip(original);
    // The comparison below is bit by bit, so the frames at the two seams must stay as they were.
    clip->smoothSplices = false;
    auto source = makeClip(pasted);
    Clipboard board;
    copyAll(*source, board);
    // Null means that the paste was complete when the call returned, so the clip can be read
    // without waiting for a task.
    EXPECT_EQ(clip->paste(Selection(), 12345, board, PasteMode::Insert, true), nullptr);

    // sox joins the three pieces of the original and the pasted audio.
    writeRaw(folder.file("a.f32"), framesOf(original, 0, 12345));
    writeRaw(folder.file("b.f32"), pasted);
    // The rest of the original is 20000 - 12345 = 7655 frames, and 12345 + 7000 + 7655 gives the
    // 27000 frames expected below.
    writeRaw(folder.file("c.f32"), framesOf(original, 12345, 20000 - 12345));
    // Raw files have no header, so sox needs type, rate and channel count in front of each input.
    const std::string in = " -t f32 -r 44100 -c 2 ";
    ASSERT_EQ(run("sox" + in + quoted(folder.file("a.f32")) + in + quoted(folder.file("b.f32")) + in
                  + quoted(folder.file("c.f32")) + " -t f32 " + quoted(folder.file("j.f32")))
                  .status,
              0);
    const std::vector<float> expected = rawFloats(folder.file("j.f32"));
    ASSERT_EQ(expected.size(), 27000u * 2u);
    const Signal32 result = readClip(*clip);
    ASSERT_EQ(result.getNumOfSamples(), 27000);
    // memcmp tells even 0.0 from -0.0. The counter goes up for every differing sample, since it is
    // evaluated whenever the bits differ, but only the first three are printed. The sox output is
    // interleaved: frame 5, channel 1 is float 11.
    int mismatches = 0;
    for (int k = 0; k < 27000; ++k)
        for (int c = 0; c < 2; ++c)
            if (std::memcmp(&expected[size_t(k) * 2 + c], result.getReadPointer(c) + k, 4) != 0 && mismatches++ < 3)
                ADD_FAILURE() << "frame " << k << " channel " << c << ": " << expected[size_t(k) * 2 + c] << " vs "
                              << result.getReadPointer(c)[k];
    EXPECT_EQ(mismatches, 0);
    // The newest undo name stands at the front, and a single undo step must take back the whole
    // paste.
    EXPECT_EQ(clip->getUndoNames().front(), "Paste");
    ASSERT_TRUE(clip->undo(1));
    EXPECT_TRUE(sameBits(readClip(*clip), original));
}

// An insert on all channels moves a later marker by the frames put in less those replaced: 2000 +
// 1000 - 300 = 2700 for the selection 500 to 800. An overwrite leaves the marker alone, and so
// does an insert into some of the channels, even though the clip grows.
TEST(Paste, EdgeCases)
{
    struct Case
    {
        const char* name;
        int clipChannels;
        int boardChannels;
        int boardLength;
        PasteMode mode;
        Selection selection;
        long long position;
        long long expectedLength;
        // With equal rates and as many board channels as target channels the paste is direct.
        // Spreading mono over two channels takes a task.
        bool throughTask;
        std::vector<long long> anchors; // a marker at 2000 before the paste
    };
    const std::vector<Case> cases {
        { "insert at a position", 2, 2, 1000, PasteMode::Insert, Selection(), 500, 11000, false, { 3000 } },
        { "insert over a selection", 2, 2, 1000, PasteMode::Insert, Selection::fromTimeRange(500, 800), 0, 10700,
          false, { 2700 } },
        { "overwrite over a short selection", 2, 2, 1000, PasteMode::Overwrite, Selection::fromTimeRange(500, 900), 0,
          10000, false, { 2000 } },
        { "overwrite with nothing selected", 2, 2, 1000, PasteMode::Overwrite, Selection(), 500, 10000, false,
          { 2000 } },
        { "mono into both channels", 2, 1, 1000, PasteMode::Insert, Selection(), 500, 11000, true, { 3000 } },
        { "stereo into channels 1 and 3", 4, 2, 1000, PasteMode::Insert,
          channelSelection(500, 500, { false, true, false, true }), 500, 11000, false, { 2000 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Signal32 original = testSignal(c.clipChannels, 10000, 2);
        const Signal32 board = testSignal(c.boardChannels, c.boardLength, 5);
        auto clip = makeClip(original);
        clip->smoothSplices = false;
        clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 2000));
        auto source = makeClip(board);
        Clipboard clipboard;
    copyAll(*source, clipboard);
        ClipRecorder recorder;
        // The clip is given the recorder's address, so it must be removed again before the
        // recorder goes out of scope, which happens before the clip does.
        clip->addListener(&recorder);
        auto task = clip->paste(c.selection, c.position, clipboard, c.mode, true);
        EXPECT_EQ(task != nullptr, c.throughTask);
        if (task != nullptr)
        {
            ASSERT_TRUE(finish(*clip, recorder, task));
        }
        EXPECT_EQ(clip->getLength(), c.expectedLength);
        EXPECT_EQ(clip->getChangeDepth(), 0);
        EXPECT_EQ(anchorPositions(*clip), c.anchors);
        const Signal32 after = readClip(*clip);
        // A selection with some length decides where the paste goes, and the position counts only
        // without one: the selection 500 to 800 gives 500 although the position passed is 0.
        const long long p = c.selection.timeRange.end > c.selection.timeRange.start ? c.selection.timeRange.start
                                                                                    : c.position;
        if (c.mode == PasteMode::Overwrite)
        {
            // An overwrite stops at the end of the selection: min(400, 1000) = 400 frames for 500
            // to 900. An empty selection gives 0, so the clip must then stay as it was.
            const long long written = std::min<long long>(c.selection.timeRange.end - c.selection.timeRange.start,
                                                          c.boardLength);
            EXPECT_TRUE(sameBits(framesOf(after, int(p), int(written)), framesOf(board, 0, int(written))));
            EXPECT_TRUE(sameBits(framesOf(after, int(p + written), 10000 - int(p + written)),
                                 framesOf(original, int(p + written), 10000 - int(p + written))));
        }
        if (c.clipChannels == 4)
        {
            // Channel 1 gets source channel 0 and channel 3 source channel 1.
            EXPECT_EQ(after.getReadPointer(1)[500], board.getReadPointer(0)[0]);
            EXPECT_EQ(after.getReadPointer(3)[500], board.getReadPointer(1)[0]);
            // Channel 0 is not selected, so its frame 500 is not pushed back by the insert.
            EXPECT_EQ(after.getReadPointer(0)[500], original.getReadPointer(0)[500]);
        }
        // back() on an empty vector is undefined, so the test ends here if no selection was
        // reported.
        ASSERT_FALSE(recorder.selections.empty());
        EXPECT_TRUE(recorder.moveCursors.back());
        // The empty range behind the pasted audio.
        const long long inserted = c.mode == PasteMode::Insert ? c.boardLength
                                   : std::min<long long>(c.selection.timeRange.end - c.selection.timeRange.start,
                                                         c.boardLength);
        // Start and end are the same point: 500 + 1000 = 1500 after an insert, 500 + 400 = 900
        // after the short overwrite.
        EXPECT_EQ(recorder.selections.back().timeRange.start, p + inserted);
        EXPECT_EQ(recorder.selections.back().timeRange.end, p + inserted);
        clip->removeListener(&recorder);
    }
}

TEST(Paste, IntoAnEmptyClipTakesTheClipboardFormatAndSplices)
{
    const Signal32 board = testSignal(2, 3000, 4);
    auto source = makeClip(board, 48000.0);
    Clipboard clipboard;
    copyAll(*source, clipboard);
    // This clip has no audio yet, so the 48000 Hz board is not converted to another rate: the
    // paste is direct and its samples stay bit for bit.
    AudioClip clip;
    clip.smoothSplices = false;
    EXPECT_EQ(clip.paste(Selection(), 0, clipboard, PasteMode::Insert, true), nullptr);
    EXPECT_EQ(clip.getAudioFormat().sampleRate, 48000.0);
    EXPECT_TRUE(sameBits(readClip(clip), board));
}

TEST(Paste, ConvertingPasteMatchesSoxResamplingToTheLastFrame)
{
    ASSERT_TRUE(codectest::haveTool("sox")) << "sox is required";
    TempFolder folder("paste_rate");
    // Both cases hold one second of audio, so the expected frame count equals the target rate.
    struct Case
    {
        double from, to;
        int frames, expected;
    };
    for (const Case c : { Case { 44100.0, 48000.0, 44100, 48000 }, Case { 48000.0, 44100.0, 48000, 44100 } })
    {
        SCOPED_TRACE(c.from);
        // Two tones well inside the band.
        Signal32 board = tone(1, c.frames, 440.0, c.from, 0.4f);
        // The two amplitudes add up to at most 0.7, which leaves room below full scale.
        const Signal32 second = tone(1, c.frames, 3100.0, c.from, 0.3f);
        for (int k = 0; k < c.frames; ++k)
            board.getWritePointer(0)[k] += second.getReadPointer(0)[k];
        auto source = makeClip(board, c.from);
        Clipboard clipboard;
    copyAll(*source, clipboard);
        // The clip is 1000 silent frames long and the paste goes in at 1000, its end. Everything
        // read back from there on is converted audio alone.
        auto clip = makeClip(Signal32(1, 1000, 0.0f), c.to);
        clip->smoothSplices = false;
        ClipRecorder recorder;
        clip->addListener(&recorder);
        auto task = clip->paste(Selection(), 1000, clipboard, PasteMode::Insert, true);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(finish(*clip, recorder, task));
        ASSERT_EQ(clip->getLength(), 1000 + c.expected);
        const Signal32 ours = readClip(*clip, 1000, c.expected);

        writeRaw(folder.file("in.f32"), board);
        const std::string reference = folder.file("out.f32");
        // The options before the input describe the raw file, while the rate effect at the end
        // sets the new rate; -v is sox's very high quality setting.
        ASSERT_EQ(run("sox -t f32 -r " + std::to_string(int(c.from)) + " -c 1 " + quoted(folder.file("in.f32"))
                      + " -t f32 " + quoted(reference) + " rate -v " + std::to_string(int(c.to)))
                      .status,
                  0);
        const std::vector<float> theirs = rawFloats(reference);
        ASSERT_EQ(int(theirs.size()), c.expected);
        // Whole range and the last tenth separately, without any shift; the
        // first and last 64 frames hold the filters' edge transients.
        auto snr = [&](int from, int to) {
            // The ratio of reference energy to error energy in decibels: 60 dB allows the error a
            // millionth of the signal's energy. A shift by a single frame at 48000 Hz would
            // already bring these tones down to about 12 dB. The floor of 1e-30 keeps the division
            // finite when both are identical.
            double signal = 0.0, noise = 0.0;
            for (int k = from; k < to; ++k)
            {
                const double d = double(ours.getReadPointer(0)[k]) - theirs[size_t(k)];
                signal += double(theirs[size_t(k)]) * theirs[size_t(k)];
                noise += d * d;
            }
            return 10.0 * std::log10(signal / std::max(noise, 1e-30));
        };
        EXPECT_GE(snr(64, c.expected - 64), 60.0);
        // A slightly wrong conversion ratio drifts further with each frame and shows most at the
        // end, here frames 43200 to 47936 of 48000, where the whole-range figure could hide it.
        EXPECT_GE(snr(c.expected * 9 / 10, c.expected - 64), 60.0);
        clip->removeListener(&recorder);
    }
}

TEST(Paste, MixOfAToneIntoItselfDoublesEverySample)
{
    const Signal32 t = tone(2, 10000, 1000.0, 44100.0, 0.25f);
    auto clip = makeClip(t);
    clip->smoothSplices = false;
    auto source = makeClip(t);
    Clipboard clipboard;
    copyAll(*source, clipboard);
    ClipRecorder recorder;
    clip->addListener(&recorder);
    auto task = clip->paste(Selection::fromTimeRange(0, 10000), 0, clipboard, PasteMode::Mix, true);
    // finish gives false for a null task, so this also requires that a mix goes through a task,
    // even with equal rates and channel counts.
    ASSERT_TRUE(finish(*clip, recorder, task));
    const Signal32 after = readClip(*clip);
    ASSERT_EQ(after.getNumOfSamples(), 10000);
    // Adding a float to itself only raises its exponent, so the doubled value is exact and ==
    // needs no tolerance.
    bool doubled = true;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 10000; ++k)
            doubled = doubled && after.getReadPointer(c)[k] == 2.0f * t.getReadPointer(c)[k];
    EXPECT_TRUE(doubled);
    EXPECT_EQ(clip->getUndoNames().front(), "Mix paste");
    clip->removeListener(&recorder);
}

TEST(Paste, CancelledAndFailedPastesLeaveNothingBehind)
{
    for (const bool cancel : { true, false })
    {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        TempFolder folder(cancel ? "paste_cancel" : "paste_fail");
        const Signal32 original = testSignal(2, 50000, 6);
        auto clip = makeClip(original);
        clip->smoothSplices = false;
        clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 30000));
        // Gives the clip some history before the paste: one more undo entry, and the marker moved
        // from 30000 to 29990. Both must survive.
        clip->deleteSelection(Selection::fromTimeRange(0, 10));
        const Signal32 before = readClip(*clip);
        const auto undoBefore = clip->getUndoNames();
        // Mono at 48000 Hz differs from the target in channel count and rate, so the paste needs a
        // task that can be cancelled or fail.
        auto source = makeClip(testSignal(1, 40000, 8), 48000.0);
        Clipboard clipboard;
    copyAll(*source, clipboard);

        ClipRecorder recorder;
        clip->addListener(&recorder);
        // The gate is opened only after the paste has been requested and, in the first run,
        // cancelled. The wait below counts two ends, the gate's and the paste's.
        auto gate = std::make_shared<GateTask>();
        clip->startTask(gate);
        if (!cancel)
            // The clip's manager has no files yet: no store can be made here.
            audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.file("missing")));
        auto task = clip->paste(Selection::fromTimeRange(1000, 20000), 0, clipboard, PasteMode::Insert, true);
        ASSERT_NE(task, nullptr);
        if (cancel)
            task->cancel();
        gate->open();
        ASSERT_TRUE(recorder.waitForEnds(2));
        // The folder is set through a static function and so reaches beyond this clip. Without the
        // reset, later tests would be pointed at the missing folder.
        audio::TemporarySegmentManager::setTemporaryFolder(files::File());
        EXPECT_EQ(recorder.events.back().rfind("failed:", 0), 0u);
        // Both runs report a failure, but a cancelled task has nothing behind the colon, while a
        // real failure adds its message.
        EXPECT_EQ(recorder.events.back() == "failed:", cancel);
        task->getFailureFunction()();

        // Checked only after the failure function has run: depth 0 means that no change is left
        // open.
        EXPECT_EQ(clip->getChangeDepth(), 0);
        EXPECT_TRUE(sameBits(readClip(*clip), before));
        // A completed paste would have moved this marker: 40000 frames become 36750 at 44100 Hz
        // and replace 19000, which would put it at 47740.
        EXPECT_EQ(anchorPositions(*clip), (std::vector<long long> { 29990 }));
        EXPECT_EQ(clip->getUndoNames(), undoBefore);
        // A further edit must add exactly one entry of its own, which shows that the history still
        // works after the paste was given up.
        clip->mute(Selection::fromTimeRange(0, 100));
        EXPECT_EQ(clip->getUndoNames().size(), undoBefore.size() + 1);
        EXPECT_EQ(clip->getUndoNames().front(), "Mute");
        clip->removeListener(&recorder);
    }
}

TEST(Paste, ChannelSubsetThroughTheTaskKeepsOtherChannelsAndAnchors)
{
    const Signal32 original = testSignal(2, 20000, 7);
    auto clip = makeClip(original);
    clip->smoothSplices = false;
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 15000));
    // 4800 frames at 48000 Hz last 0.1 s, just as the 4410 frames selected below do at 44100 Hz,
    // so the converted audio fills the selection.
    auto source = makeClip(testSignal(1, 4800, 2), 48000.0);
    Clipboard clipboard;
    copyAll(*source, clipboard);
    ClipRecorder recorder;
    clip->addListener(&recorder);
    auto task = clip->paste(channelSelection(5000, 9410, { true, false }), 0, clipboard, PasteMode::Overwrite, true);
    ASSERT_TRUE(finish(*clip, recorder, task));
    const Signal32 after = readClip(*clip);
    ASSERT_EQ(after.getNumOfSamples(), 20000);
    // Channel 1 untouched, anchors in place.
    bool untouched = true;
    for (int k = 0; k < 20000; ++k)
        untouched = untouched && after.getReadPointer(1)[k] == original.getReadPointer(1)[k];
    EXPECT_TRUE(untouched);
    EXPECT_EQ(anchorPositions(*clip), (std::vector<long long> { 15000 }));
    // Frame 6000 lies within 5000 to 9410. A changed value there shows that the task did write to
    // channel 0; the content itself is not compared.
    EXPECT_NE(after.getReadPointer(0)[6000], original.getReadPointer(0)[6000]);
    clip->removeListener(&recorder);
}

TEST(Paste, SpectralPasteCarriesOnlyTheRegion)
{
    ASSERT_TRUE(codectest::haveTool("python3")) << "python3 with numpy and scipy is required";
    TempFolder folder("paste_spectral");
    const double rate = 44100.0;
    // The board has one tone inside the copied band, 500 Hz, and one outside it, 5000 Hz. The
    // target's 2000 Hz is in neither, so each can be measured on its own.
    Signal32 board = tone(1, 88200, 500.0, rate, 0.3f);
    const Signal32 high = tone(1, 88200, 5000.0, rate, 0.3f);
    for (int k = 0; k < 88200; ++k)
        board.getWritePointer(0)[k] += high.getReadPointer(0)[k];
    const Signal32 target = tone(1, 88200, 2000.0, rate, 0.3f);
    auto source = makeClip(board, rate);
    // The region runs from 0.5 s to 1.0 s of the board and from 300 to 700 Hz.
    Selection band = Selection::fromTimeRange(22050, 44100);
    band.hasFrequencyRange = true;
    band.frequencyRange = { 300.0f, 700.0f };
    Clipboard clipboard;
    source->copy(band, clipboard);

    auto clip = makeClip(target, rate);
    clip->smoothSplices = false;
    ClipRecorder recorder;
    clip->addListener(&recorder);
    auto task = clip->paste(Selection(), 33075, clipboard, PasteMode::Insert, true);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(finish(*clip, recorder, task));
    clip->removeListener(&recorder);
    // Although the mode is Insert, a region with a frequency range does not lengthen the clip: it
    // is laid over the audio already there.
    ASSERT_EQ(clip->getLength(), 88200);
    writeRaw(folder.file("out.f32"), readClip(*clip));
    writeRaw(folder.file("target.f32"), target);
    writeRaw(folder.file("board.f32"), board);
    // Pasted at 33075, the region covers 0.75 s to 1.25 s. A window of 4096 frames reaches about
    // 46 ms to either side, so the frames between 0.80 s and 1.20 s see nothing from outside the
    // region. level takes the strongest of three bins around a frequency and averages it over
    // time; the four differences are printed in the order in which they are read below.
    const std::string script = R"(
import numpy as np, sys
from scipy.signal import stft
d = sys.argv[1]
def spec(name):
    f, t, z = stft(np.fromfile(d + '/' + name + '.f32', dtype='<f4'), fs=44100, nperseg=4096, noverlap=3072)
    return f, t, np.abs(z)
f, t, out = spec('out')
_, _, tgt = spec('target')
_, _, brd = spec('board')
inside = (t > 0.80) & (t < 1.20)
before = (t > 0.2) & (t < 0.6)
def level(s, hz, frames):
    k = np.argmin(np.abs(f - hz))
    return 20 * np.log10(s[k - 1:k + 2, frames].max(axis=0).mean())
print(level(out, 500, inside) - level(brd, 500, inside))
print(level(out, 500, before) - level(brd, 500, inside))
print(level(out, 2000, inside) - level(tgt, 2000, inside))
print(level(out, 5000, inside) - level(brd, 5000, inside))
)";
    std::ofstream(folder.file("measure.py")) << script;
    const auto result = run("/usr/bin/python3 " + quoted(folder.file("measure.py")) + " " + quoted(folder.file("")), true);
    ASSERT_EQ(result.status, 0) << result.out;
    std::istringstream values(result.out);
    // Output that ends early leaves these values in place, and each of them fails its own check,
    // so a short report cannot pass.
    double toneInside = -99, toneBefore = 0, kept = 99, leaked = 0;
    values >> toneInside >> toneBefore >> kept >> leaked;
    EXPECT_GT(toneInside, -1.0) << result.out;  // the 500 Hz tone over the region's time
    EXPECT_LT(toneBefore, -30.0) << result.out; // and not before it
    // The target's own tone must be neither removed nor doubled, which would show as about 6 dB,
    // and the board's 5000 Hz must stay behind.
    EXPECT_LT(std::fabs(kept), 0.5) << result.out;
    EXPECT_LT(leaked, -40.0) << result.out;
}

TEST(Paste, SeamsAreSmoothedWhenAsked)
{
    // A jump at each seam of a direct and of a converting paste; smoothing
    // changes only the samples around the seams.
    const Signal32 original(2, 20000, 0.5f);
    for (const double boardRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE(boardRate);
        // Both clips start out alike. Only one has smoothing turned off; the other keeps the
        // default, so the comparison also relies on smoothing being on by default.
        auto plain = makeClip(original), smooth = makeClip(original);
        plain->smoothSplices = false;
        auto source = makeClip(Signal32(2, 4000, -0.5f), boardRate);
        Clipboard clipboard;
        copyAll(*source, clipboard);
        for (auto* clip : { plain.get(), smooth.get() })
        {
            // A recorder for each clip lets finish wait for one end without counting that of the
            // other paste.
            ClipRecorder recorder;
            clip->addListener(&recorder);
            auto task = clip->paste(Selection(), 8000, clipboard, PasteMode::Insert, true);
            if (task != nullptr)
            {
                ASSERT_TRUE(finish(*clip, recorder, task));
            }
            clip->removeListener(&recorder);
        }
        const Signal32 a = readClip(*plain), b = readClip(*smooth);
        ASSERT_EQ(a.getNumOfSamples(), b.getNumOfSamples());
        // Behind the paste lie 20000 - 8000 = 12000 original frames, so counting from the end
        // finds the second seam whatever length the conversion gave: 24000 - 12000 = 12000 for the
        // direct paste, 23675 - 12000 = 11675 for the converted one.
        const int seamEnd = a.getNumOfSamples() - 12000;
        const int splice = AudioClip::getSpliceLength(44100.0);
        int changedNearSeams = 0, changedElsewhere = 0;
        for (int k = 0; k < a.getNumOfSamples(); ++k)
        {
            const bool near = std::abs(k - 8000) <= splice || std::abs(k - seamEnd) <= splice;
            if (a.getReadPointer(0)[k] != b.getReadPointer(0)[k])
                ++(near ? changedNearSeams : changedElsewhere);
        }
        EXPECT_GT(changedNearSeams, 0);
        EXPECT_EQ(changedElsewhere, 0);
    }
}
