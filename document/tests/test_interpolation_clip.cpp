/*
 * Exercises the clip edits that rewrite samples in place: filling a gap, crossfading a loop and
 * smoothing a splice. None of them may change the clip's length. The tests compare the samples
 * read back with the input, mostly through changedSpan, so that a write outside the allowed frames
 * or into an unselected channel is noticed. Limits on gap length and the growth of the seam with
 * the sample rate are checked too.
 */
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::cliptest;

namespace
{
// Channel c gets c + 1 times the base frequency, so the channels differ and a mix-up between them
// shows.
Signal32 sine(int channels, int length, double rate = 44100.0, double hz = 440.0)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = float(0.5 * std::sin(2.0 * M_PI * hz * (c + 1) * k / rate));
    return s;
}

// First and one-past-last frame where a and b differ in the channel; {-1, -1} when equal.
std::pair<int, int> changedSpan(const Signal32& a, const Signal32& b, int channel)
{
    // The result is only an envelope: frames between its ends may be equal in both signals.
    int first = -1, last = -1;
    for (int k = 0; k < a.getNumOfSamples(); ++k)
        if (a.getReadPointer(channel)[k] != b.getReadPointer(channel)[k])
        {
            if (first < 0)
                first = k;
            last = k + 1;
        }
    return { first, last };
}
} // namespace

TEST(ClipInterpolation, FillsAGapOfOneChannelFromBothSides)
{
    Signal32 audio = sine(2, 44100);
    Signal32 clicked = audio;
    // Only the second channel is damaged, for 50 frames, and the clean signal is kept to measure
    // how close the repair comes.
    for (int k = 20000; k < 20050; ++k)
        clicked.getWritePointer(1)[k] = 0.9f;
    auto clip = makeClip(clicked);
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 20010));
    Selection selection = Selection::fromTimeRange(20000, 20050);
    selection.setChannelSelection(ChannelSelection { false, true });
    std::string error;
    ASSERT_TRUE(clip->interpolate(selection, error)) << error;

    const Signal32 after = readClip(*clip);
    EXPECT_EQ(clip->getLength(), 44100);
    EXPECT_EQ(changedSpan(after, clicked, 0).first, -1);
    const auto span = changedSpan(after, clicked, 1);
    // The bounds are inequalities because a filled frame at the edge may happen to equal the old
    // one.
    EXPECT_GE(span.first, 20000);
    EXPECT_LE(span.second, 20050);
    float worst = 0.0f;
    for (int k = 20000; k < 20050; ++k)
        worst = std::max(worst, std::fabs(after.getReadPointer(1)[k] - audio.getReadPointer(1)[k]));
    EXPECT_LT(worst, 0.08f); // the click was up to 1.4 away
    // The marker sits inside the gap and stays, since interpolation replaces frames without
    // removing time.
    EXPECT_EQ(clip->getAnchorList().front()->getPosition(), 20010);
    EXPECT_EQ(clip->getUndoNames().front(), "Interpolate");

    ASSERT_TRUE(clip->undo(1));
    // Undo brings back the clicked signal, not the clean one.
    EXPECT_TRUE(sameBits(readClip(*clip), clicked));
}

TEST(ClipInterpolation, RefusesEmptyAndTooLongGaps)
{
    auto clip = makeClip(sine(1, 100000));
    struct Case
    {
        long long length;
        bool accepted;
        const char* message;
    };
    // At 44100 Hz the limit of 200 ms is 8820 frames. The limit itself is refused, 8819 is the
    // longest gap accepted, and a single frame is enough.
    const Case cases[] = {
        { 0, false, "Nothing is selected." },
        { 8820, false, "The selected time range is longer than the maximum interpolation length (200 ms)." },
        { 8819, true, "" },
        { 1, true, "" },
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ(clip->interpolate(Selection::fromTimeRange(40000, 40000 + c.length), error), c.accepted)
            << c.length;
        EXPECT_EQ(error, c.message);
    }
    // Only the two accepted cases leave an undo step; the refusals return a message and record
    // nothing.
    EXPECT_EQ(clip->getUndoNames().size(), 2u);
    EXPECT_EQ(clip->getLength(), 100000);
}

TEST(ClipLoopCrossFade, ReplacesTheFadeAroundTheLoopEnd)
{
    const Signal32 audio = testSignal(2, 30000);
    struct Case
    {
        int fade;
        long long s, e;
        int first, last;
    };
    // The fade is centred on the loop end and capped at twice the loop length. In the first case
    // the loop has 100 frames, so the 1000 asked for shrink to 200, from 10000 to 10200. In the
    // second, 301 / 2 rounds down to 150, giving 19850 to 20151.
    const Case cases[] = {
        { 1000, 10000, 10100, 10000, 10200 }, // L = 2 * loop length
        { 301, 10000, 20000, 20000 - 150, 20000 - 150 + 301 }, // odd L
    };
    for (const auto& c : cases)
    {
        for (bool power : { false, true })
        {
            auto clip = makeClip(audio);
            clip->crossFadeLoop({ c.s, c.e }, power, c.fade);
            const Signal32 after = readClip(*clip);
            EXPECT_EQ(clip->getLength(), 30000);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto span = changedSpan(after, audio, ch);
                EXPECT_GE(span.first, c.first);
                EXPECT_LE(span.second, c.last);
                // More than half of the span must really change, so a crossfade that did nothing
                // would fail.
                EXPECT_GT(span.second - span.first, (c.last - c.first) / 2);
            }
            // The middle of the fade (the loop end) carries the audio around the loop start.
            const int L = c.last - c.first;
            const int mid = c.first + L / 2;
            // The index comes down to c.s, the loop start. In the first case frame 10000 + 100 =
            // 10100, the loop end, must sound like frame 10000, whichever fade curve is used.
            const float expected = audio.getReadPointer(0)[c.s - L / 2 + L / 2];
            EXPECT_NEAR(after.getReadPointer(0)[mid], expected, 0.02f);
            EXPECT_EQ(clip->getUndoNames().front(), "Loop crossfade");
        }
    }
}

TEST(ClipSpliceDeclick, SeamLengthFollowsTheRate)
{
    // The length grows in steps, not in proportion to the rate: 44100 and 48000 Hz share 1024,
    // half the rate halves it, and 96000 Hz doubles it.
    EXPECT_EQ(audio::AudioClip::getSpliceLength(44100.0), 1024);
    EXPECT_EQ(audio::AudioClip::getSpliceLength(48000.0), 1024);
    EXPECT_EQ(audio::AudioClip::getSpliceLength(22050.0), 512);
    EXPECT_EQ(audio::AudioClip::getSpliceLength(96000.0), 2048);
}

TEST(ClipSpliceDeclick, ReplacesTheSeamOfSelectedChannelsOnly)
{
    // A step at 50,000 in both channels.
    Signal32 audio = sine(2, 100000);
    for (int c = 0; c < 2; ++c)
        for (int k = 50000; k < 100000; ++k)
            audio.getWritePointer(c)[k] += 0.4f;
    auto clip = makeClip(audio);
    // Both positions lie too close to an end of the clip, and the call then leaves the samples
    // alone. The second is 1000 frames from the end, more than half a seam of 1024, so the edit
    // needs more audio around it than it replaces.
    clip->spliceRuzeder(500, {});
    clip->spliceRuzeder(100000 - 1000, {});
    EXPECT_TRUE(sameBits(readClip(*clip), audio));

    clip->spliceRuzeder(50000, ChannelSelection { false, true });
    const Signal32 after = readClip(*clip);
    EXPECT_EQ(changedSpan(after, audio, 0).first, -1);
    const auto span = changedSpan(after, audio, 1);
    // Half a seam of 1024 on each side of 50000 gives 49488 to 50512.
    EXPECT_GE(span.first, 49488);
    EXPECT_LE(span.second, 50512);
    EXPECT_GT(span.second - span.first, 900);
    // The 0.4 jump is mostly gone: no step inside the replaced span exceeds
    // the sine's own largest step by more than a tenth of it (measured: 0.016
    // above, from a 0.4 jump).
    float ownLargestStep = 0.0f;
    for (int k = 1; k < 100000; ++k)
        if (k != 50000)
            ownLargestStep = std::max(ownLargestStep, std::fabs(audio.getReadPointer(1)[k] - audio.getReadPointer(1)[k - 1]));
    float largestStep = 0.0f;
    // Starts no lower than 1 because each step reads the frame before it. Running past the end of
    // the span also covers the join back to the untouched audio.
    for (int k = std::max(1, span.first); k <= span.second + 1; ++k)
        largestStep = std::max(largestStep, std::fabs(after.getReadPointer(1)[k] - after.getReadPointer(1)[k - 1]));
    // The second channel is an 880 Hz sine of amplitude 0.5 with steps of at most about 0.063, so
    // the limit is near 0.103, far below the jump of 0.4.
    EXPECT_LE(largestStep, ownLargestStep + 0.4f / 10);
    EXPECT_EQ(clip->getLength(), 100000);
}

TEST(ClipSpliceDeclick, AudioWithoutAClickChangesOnlySlightly)
{
    const Signal32 audio = sine(1, 100000);
    auto clip = makeClip(audio);
    clip->spliceRuzeder(50000, {});
    // The signal has no jump at 50000, so the replacement must stay close to what was there
    // before.
    EXPECT_LT(peakDifference(readClip(*clip), audio), 0.05f);
}
