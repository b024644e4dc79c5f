// Applying processors and edits to frequency bands and time-frequency regions.

#include "core/dsp/FourierTransform.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velk;
using namespace velk::cliptest;
using editing::ApplyProcessorTask;

namespace
{
// Bins are rate / fftSize, about 5.38 Hz, wide. The clips last two seconds, and the selection
// covers the second from 0.5 s to 1.5 s, which leaves half a second on either side to compare bit
// for bit.
constexpr double rate = 44100.0;
constexpr int fftSize = 8192;
// Tones on bin centres of the analysis transform, so each sits in one bin.
constexpr int lowBin = 93;   // about 500.6 Hz
constexpr int highBin = 930; // about 5006.5 Hz
constexpr float amplitude = 0.4f;
constexpr int length = 88200;
constexpr long long selStart = 22050;
constexpr long long selEnd = 66150;

// The product is formed in double before the division, so nothing is truncated: bin 93 gives 93 *
// 44100 / 8192, about 500.65 Hz.
double binFrequency(int bin)
{
    return bin * rate / fftSize;
}

// The two tones are simply added, so the peak stays below 0.8. The high tone is computed the same
// way with or without the low one, which lets a high-only signal serve as the expected result
// after the low tone is removed. Its phase moves by 0.3 rad per channel, so stereo channels
// differ.
Signal32 tones(int channels, bool low, bool high)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
        {
            double v = 0.0;
            if (low)
                v += amplitude * std::sin(2.0 * M_PI * binFrequency(lowBin) * k / rate);
            if (high)
                v += amplitude * std::sin(2.0 * M_PI * binFrequency(highBin) * k / rate + 0.3 * c);
            s.getWritePointer(c)[k] = float(v);
        }
    return s;
}

// Amplitude of the bin in a Hann-windowed transform of fftSize samples from `from`.
float toneLevel(const Signal32& audio, int channel, int from, int bin)
{
    Signal32 frame(1, fftSize);
    for (int k = 0; k < fftSize; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / fftSize);
        frame.getWritePointer(0)[k] = float(w * audio.getReadPointer(channel)[from + k]);
    }
    audio::FourierTransform fft;
    audio::ComplexSignal32 spectrum;
    fft.forwardReal(frame, spectrum);
    // A Hann window halves a bin-centred sine's amplitude; the sum is N/2.
    return std::abs(spectrum.getReadPointer(0)[bin]) * 4.0f / fftSize;
}

// Limits frequency through the selection's plain range, while region() draws the same kind of
// rectangle as a path. Both keep the time range, so a test can swap one for the other.
Selection band(double f0, double f1)
{
    Selection s = Selection::fromTimeRange(selStart, selEnd);
    s.hasFrequencyRange = true;
    s.frequencyRange = { float(f0), float(f1) };
    return s;
}

Selection region(double f0, double f1)
{
    Selection s = Selection::fromTimeRange(selStart, selEnd);
    audio::TimeFrequencyGeometry shape;
    shape.startPath(selStart, float(f0));
    shape.addLineTo(selEnd, float(f0));
    shape.addLineTo(selEnd, float(f1));
    shape.addLineTo(selStart, float(f1));
    shape.endPath();
    s.setFilterShape(shape);
    return s;
}

// Roughly 300.6 to 700.6 Hz: about 37 bins on each side of the low tone, and far below the high
// one.
Selection aroundLow()
{
    return band(binFrequency(lowBin) - 200.0, binFrequency(lowBin) + 200.0);
}

// Starts the task and blocks until it has ended. As the tests show, `dry` scales what lies outside
// the chosen band and `processed` what the processor returns for it: with both at 1 and a
// zero-gain processor the band's tone vanishes instead of surviving in the dry part.
void runTask(AudioClip& clip, std::shared_ptr<audio::BaseAudioProcessor> processor, const Selection& selection,
             ClipRecorder& recorder, float dry, float processed)
{
    // Listening has to begin before the task starts, or an early event could be missed.
    clip.addListener(&recorder);
    // A recorder may serve several runs, so the wait is for one end more than it has already seen.
    const int before = recorder.ended;
    clip.startTask(std::make_shared<ApplyProcessorTask>("Apply", &clip, selection, std::move(processor), 2048, dry,
                                                        processed));
    // An expectation rather than an assertion, so a timeout still reaches the removal of the
    // listener, which is a local object of the calling test.
    EXPECT_TRUE(recorder.waitForEnds(before + 1));
    clip.removeListener(&recorder);
}

// Splice smoothing off, so that the audio outside the selection keeps its bits.
std::shared_ptr<AudioClip> plainClip(const Signal32& samples)
{
    auto clip = makeClip(samples, rate);
    clip->smoothSplices = false;
    return clip;
}

// Frames [from, to) of every channel.
Signal32 part(const Signal32& s, long long from, long long to)
{
    Signal32 out(s.getNumOfChannels(), int(to - from));
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + from, s.getReadPointer(c) + to, out.getWritePointer(c));
    return out;
}

// Outside [selStart, selEnd) the result holds the original bits.
void expectUntouchedOutside(const Signal32& result, const Signal32& original)
{
    // The ranges below are cut by the original's length, so the lengths must agree first. This
    // also shows that removing a region leaves the clip as long as it was.
    ASSERT_EQ(result.getNumOfSamples(), original.getNumOfSamples());
    EXPECT_TRUE(sameBits(part(result, 0, selStart), part(original, 0, selStart)));
    EXPECT_TRUE(sameBits(part(result, selEnd, length), part(original, selEnd, length)));
}

// Well inside the selection, away from the soft edges of the region.
constexpr int probe = int(selStart) + 8192;
} // namespace

TEST(SpectralApply, ZeroGainInABandRemovesThatToneOnly)
{
    const Signal32 original = tones(1, true, true);
    const Signal32 highOnly = tones(1, false, true);
    // The range and the drawn shape must give the same outcome, each on a fresh clip.
    for (const Selection& selection : { aroundLow(), region(300.0, 700.0) })
    {
        auto clip = plainClip(original);
        ClipRecorder recorder;
        runTask(*clip, std::make_shared<FactorProcessor>(0.0f), selection, recorder, 1.0f, 1.0f);
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[1], "completed");

        const Signal32 result = readClip(*clip);
        expectUntouchedOutside(result, original);
        // Checks the measurement itself on the unprocessed audio before it is used to judge the
        // result.
        EXPECT_NEAR(toneLevel(original, 0, probe, lowBin), amplitude, 0.01f);
        // One percent of 0.4 is 0.004, so the tone has to fall by at least 40 dB.
        EXPECT_LT(toneLevel(result, 0, probe, lowBin), 0.01f * amplitude);
        EXPECT_NEAR(toneLevel(result, 0, probe, highBin), amplitude, 0.01f * amplitude);
        // Sample by sample the other tone is left in place: no shift in time.
        const Signal32 middle = part(result, probe, probe + 20000);
        // toneLevel() cannot see a shift, but this can: one sample of delay at 5006.5 Hz would
        // give a difference of about 0.28, against a limit of 0.004.
        EXPECT_LT(peakDifference(middle, part(highOnly, probe, probe + 20000)), 0.01f * amplitude);

        EXPECT_EQ(clip->getUndoNames().size(), 1u);
        ASSERT_TRUE(clip->undo(1));
        EXPECT_TRUE(sameBits(readClip(*clip), original));
    }
}

TEST(SpectralApply, RegionProcessorLatencyIsDroppedAndOnlyChosenChannelsChange)
{
    // A pure delay inside the band, mixed back with the rest, gives the input
    // again only when its latency is dropped.
    const Signal32 original = tones(2, true, true);
    Selection selection = aroundLow();
    // The flags go by channel index: channel 0 is left out and channel 1 is processed.
    selection.setChannelSelection(ChannelSelection { false, true });
    auto clip = plainClip(original);
    ClipRecorder recorder;
    runTask(*clip, std::make_shared<DelayProcessor>(300), selection, recorder, 1.0f, 1.0f);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1], "completed");
    const Signal32 result = readClip(*clip);
    expectUntouchedOutside(result, original);
    // 300 samples are about 3.41 periods of the low tone, so a latency left in place would show as
    // a difference of about 0.77.
    EXPECT_LT(peakDifference(result, original), 1e-4f);
    // Channel 0 was not chosen: all of it keeps its bits.
    Signal32 first(1, length);
    // Channel 1 went through the filter and matches only within the tolerance above, so channel 0
    // is copied out to be compared by its bits.
    std::copy(result.getReadPointer(0), result.getReadPointer(0) + length, first.getWritePointer(0));
    Signal32 firstOriginal(1, length);
    std::copy(original.getReadPointer(0), original.getReadPointer(0) + length, firstOriginal.getWritePointer(0));
    EXPECT_TRUE(sameBits(first, firstOriginal));

    // Processed gain 0 with the same delay removes the band's tone in place.
    runTask(*clip, std::make_shared<DelayProcessor>(300), aroundLow(), recorder, 1.0f, 0.0f);
    const Signal32 removed = readClip(*clip);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LT(toneLevel(removed, c, probe, lowBin), 0.01f * amplitude);
        EXPECT_NEAR(toneLevel(removed, c, probe, highBin), amplitude, 0.01f * amplitude);
    }
    // Both runs are taken back together, one undo step each.
    ASSERT_TRUE(clip->undo(2));
    EXPECT_TRUE(sameBits(readClip(*clip), original));
}

TEST(SpectralApply, SpectralDeleteCutAndMuteRemoveTheRegionOnly)
{
    struct Case
    {
        const char* name;
        std::function<void(AudioClip&, const Selection&, Clipboard&)> edit;
    };
    // A common signature lets one loop drive the three edits; those that need no clipboard ignore
    // it.
    const Case cases[] = {
        { "Delete", [](AudioClip& c, const Selection& s, Clipboard&) { c.deleteSelection(s); } },
        { "Cut", [](AudioClip& c, const Selection& s, Clipboard& b) { c.cut(s, b, true); } },
        { "Mute", [](AudioClip& c, const Selection& s, Clipboard&) { c.mute(s); } },
    };
    const Signal32 original = tones(1, true, true);
    for (const Case& edit : cases)
    {
        SCOPED_TRACE(edit.name);
        // The high tone's region this time, drawn as a shape.
        const Selection selection = region(binFrequency(highBin) - 300.0, binFrequency(highBin) + 300.0);
        auto clip = plainClip(original);
        Clipboard clipboard;
        ClipRecorder recorder;
        clip->addListener(&recorder);
        edit.edit(*clip, selection, clipboard);
        // The edits report start and end through the listener like a task, so the clip is read
        // only after the end has arrived.
        ASSERT_TRUE(recorder.waitForEnds(1));
        clip->removeListener(&recorder);
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[0], std::string("started:") + edit.name);
        EXPECT_EQ(recorder.events[1], "completed");

        const Signal32 result = readClip(*clip);
        expectUntouchedOutside(result, original);
        EXPECT_LT(toneLevel(result, 0, probe, highBin), 0.01f * amplitude);
        EXPECT_NEAR(toneLevel(result, 0, probe, lowBin), amplitude, 0.01f * amplitude);
        const auto names = clip->getUndoNames();
        // Asserted, since front() on an empty list is undefined.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.front(), edit.name);
        ASSERT_TRUE(clip->undo(1));
        EXPECT_TRUE(sameBits(readClip(*clip), original));
    }
}

TEST(SpectralApply, EffectsThatChangeTheFormatAreRefusedInARegion)
{
    const Signal32 original = tones(1, true, true);
    auto clip = plainClip(original);
    ClipRecorder recorder;
    // The clip is mono and the processor asks for two channels, which cannot be mixed back into
    // part of the spectrum.
    runTask(*clip, std::make_shared<ChannelCountProcessor>(2), aroundLow(), recorder, 1.0f, 1.0f);
    ASSERT_EQ(recorder.events.size(), 2u);
    // rfind with position 0 is a test for the prefix.
    EXPECT_EQ(recorder.events[1].rfind("failed:", 0), 0u);
    // The prefix has 7 characters, so a message of at least two more must follow it.
    EXPECT_GT(recorder.events[1].size(), 8u);
    // A refused task must leave neither an undo step nor a changed sample.
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(sameBits(readClip(*clip), original));
}
