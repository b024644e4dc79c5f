// The region filter: sizes per rate, identity cases, band and time limits
// checked on the output spectrum and waveform, the region processor and reset.
#include "dsp/restoration/tests/support/TestFormats.h"
#include <gtest/gtest.h>

#include "core/dsp/FourierTransform.h"
#include "core/tests/support/ShiftingDelay.h"
#include "dsp/restoration/FilteringProcessor.h"

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using velk::FrequencyScale;
using velk::audio::AudioFormat;
using velk::audio::BaseAudioProcessor;
using velk::audio::FilteringProcessor;
using velk::audio::FourierTransform;
using velk::audio::ComplexSignal32;
using velk::audio::ProcessingInfo;
using velk::audio::Signal32;
using velk::audio::TimeFrequencyGeometry;

namespace
{
using velk::testing::rectangle;
using velk::testing::uniformNoise;

constexpr double rate = 48000.0;
// A quarter of the 2048-sample frame expected at 48 kHz. Region margins and edge tolerances below
// are counted in this unit, so it must agree with what getHopSize() reports at that rate.
constexpr int hop = 512; // at 48 kHz

AudioFormat makeFormat(int channels, double sampleRate = rate)
{
    AudioFormat f;
    f.sampleRate = sampleRate;
    f.createDefaultChannelMapping(channels);
    return f;
}



// Tones at exact bins of the measuring transform.
constexpr int measureSize = 16384;
// A whole bin means a whole number of periods in measureSize samples, so toneAmplitude can read
// the level from one bin. The frequency is bin * 48000 / 16384: bin 683 gives 2000.98 Hz.
struct Tone
{
    int bin;
    float amplitude;
    double hertz() const { return bin * rate / measureSize; }
};
// The band tests use 1000 to 4000 Hz: mid lies inside, low and high lie outside, all far enough
// from the limits that soft edges don't touch them.
const Tone low { 102, 0.2f };   // ~299 Hz
const Tone mid { 683, 0.3f };   // ~2001 Hz
const Tone high { 3072, 0.1f }; // 9000 Hz

Signal32 tones(int channels, int length, const std::vector<Tone>& list)
{
    Signal32 s(channels, length, 0.0f);
    // The channel index is added to the phase, in radians, so the channels carry different
    // waveforms and a mix-up between them would show.
    for (int c = 0; c < channels; ++c)
        for (const Tone& t : list)
            for (int i = 0; i < length; ++i)
                s.getWritePointer(c)[i] +=
                    t.amplitude * float(std::sin(2.0 * std::numbers::pi * t.bin * i / measureSize + c));
    return s;
}

// Runs a stream through the filter from a stream position, in blocks of
// varying length, then feeds silence until every input sample has come out.
Signal32 filter(FilteringProcessor& f, const Signal32& input, long long position = 0, bool resetFirst = true)
{
    // A caller passes false when the state left by its own reset() or flush() is what is being
    // tested; a reset at this point would hide it.
    if (resetFirst)
        f.reset();
    // Region times are counted on this stream position, not from the first sample fed: with
    // position 1000000, a region starting at 1020000 begins at input sample 20000.
    f.setProcessingPosition(position);
    const int channels = input.getNumOfChannels();
    const int total = input.getNumOfSamples();
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    // Apart from 4096 and 512 the lengths are no multiples of the hop, so block borders fall at
    // changing places within a hop. The single sample checks that a call may bring too little for
    // a new frame.
    const int blocks[] = { 1000, 37, 4096, 512, 1 };
    int pos = 0, step = 0;
    // Output lags behind input, so the loop runs on output collected, not on input fed. Once pos
    // passes total, the inner copy stops at once and the block stays at its zero fill.
    while (int(out[0].size()) < total)
    {
        const int len = blocks[step++ % 5];
        Signal32 block(channels, len, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < len && pos + i < total; ++i)
                block.getWritePointer(c)[i] = input.getReadPointer(c)[pos + i];
        pos += len;
        const Signal32 o = f.process(block, false);
        for (int c = 0; c < o.getNumOfChannels() && c < channels; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), o.getReadPointer(c),
                                  o.getReadPointer(c) + o.getNumOfSamples());
    }
    // Whatever came out beyond total belongs to the silence and is cut. Result sample i stands for
    // input sample i, because the filter returns fewer samples at the start instead of leading
    // zeros.
    Signal32 result(channels, total);
    for (int c = 0; c < channels; ++c)
        std::copy(out[size_t(c)].begin(), out[size_t(c)].begin() + total, result.getWritePointer(c));
    return result;
}

// Compares the half-open range from..to over all channels of a; a negative to means the end of a.
// b needs at least as many channels and samples as that range covers.
float maxDifference(const Signal32& a, const Signal32& b, int from = 0, int to = -1)
{
    if (to < 0)
        to = a.getNumOfSamples();
    float worst = 0.0f;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = from; i < to; ++i)
            worst = std::max(worst, std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i]));
    return worst;
}

// Largest magnitude in the half-open range from..to over all channels. An empty range gives 0,
// which would pass any upper limit, so callers must keep from below to.
float maxAbs(const Signal32& a, int from, int to)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = from; i < to; ++i)
            worst = std::max(worst, std::fabs(a.getReadPointer(c)[i]));
    return worst;
}

// Amplitude of a tone in channel 0, from a Hann-windowed transform of
// measureSize samples starting at `start`.
float toneAmplitude(const Signal32& s, int start, const Tone& t)
{
    // The segment needs start + measureSize samples in s. Callers start one measureSize into a
    // stream four times as long, away from both ends.
    Signal32 segment(1, measureSize);
    for (int i = 0; i < measureSize; ++i)
    {
        // Dividing by measureSize and not by measureSize - 1 makes the window periodic. An
        // exact-bin tone then reaches only its own bin and the two beside it, so low, mid and high
        // don't disturb each other's reading.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / measureSize);
        segment.getWritePointer(0)[i] = float(w * s.getReadPointer(0)[start + i]);
    }
    FourierTransform fft;
    ComplexSignal32 spectrum;
    // A real tone of amplitude A puts A * N / 2 into its bin, and the window halves that to A * N
    // / 4, hence the factor 4 / N on return. For mid: 0.3 * 16384 / 4 = 1228.8, and 1228.8 * 4 /
    // 16384 = 0.3.
    fft.forwardReal(segment, spectrum);
    // The window's coherent gain is 1/2.
    return float(std::abs(spectrum.getReadPointer(0)[t.bin]) * 4.0 / measureSize);
}

std::shared_ptr<FilteringProcessor> makeFilter(int channels, float dry, float processed,
                                               const TimeFrequencyGeometry& region)
{
    auto f = std::make_shared<FilteringProcessor>();
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(f->setFormat(makeFormat(channels), makeFormat(channels)));
    f->setParameterValue(FilteringProcessor::DryGainIndex, dry);
    f->setParameterValue(FilteringProcessor::ProcessedGainIndex, processed);
    f->setFilterGeometry(region);
    return f;
}

// Halves its input.
class HalfGain : public BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override
    {
        // Returning the input unscaled is what makes bypass visible from outside: the inside of
        // the region comes back at full level and no longer at half.
        if (bypass)
            return input;
        return 0.5f * input;
    }
};

// Delays by k samples and reports them as leading output to drop.
class LeadingDelay : public BaseAudioProcessor
{
public:
    // The constructor itself calls reset(), so resets is already 1 before a test has done
    // anything; tests have to compare against a count taken beforehand.
    explicit LeadingDelay(int k) : m_k(k) { reset(); }
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        // The first m_k samples out after a reset are the zeros of the empty history. Reporting
        // them as output latency tells the host processor how many to discard.
        info.outputLatency = m_k;
        return info;
    }
    void reset() override
    {
        // Leaves k empty rows, since the channel count isn't known until the first block.
        // process() reads a missing channel as 0 and sizes the rows when it writes them.
        m_history.assign(size_t(m_k), {});
        ++resets;
    }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override
    {
        const int n = input.getNumOfSamples();
        const int channels = input.getNumOfChannels();
        Signal32 out(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            // History and input are joined into k + n samples: the first n go out and the last k
            // become the new history. With k = 2, history a b and input x y z, the output is a b x
            // and y z is kept. It also works for blocks shorter than k.
            std::vector<float> line;
            for (const auto& h : m_history)
                line.push_back(h.size() > size_t(c) ? h[size_t(c)] : 0.0f);
            line.insert(line.end(), input.getReadPointer(c), input.getReadPointer(c) + n);
            std::copy(line.begin(), line.begin() + n, out.getWritePointer(c));
            for (int i = 0; i < m_k; ++i)
            {
                auto& h = m_history[size_t(i)];
                // resize() keeps values already present, so writing channel 0's history leaves
                // channel 1's old samples in place until its own turn.
                h.resize(size_t(channels));
                h[size_t(c)] = line[size_t(n + i)];
            }
        }
        return out;
    }
    int resets = 0;

private:
    int m_k;
    std::vector<std::vector<float>> m_history; // k samples x channels
};

// Region edges are soft, so the rectangle reaches 8 hops (4096 samples) past both ends of the
// stream, and from below 0 Hz to twice the Nyquist frequency. No edge then falls on a sample or
// bin that is checked.
TimeFrequencyGeometry everything(int length)
{
    return rectangle(-8 * hop, length + 8 * hop, -100.0f, float(rate));
}
} // namespace

TEST(FilteringProcessor, SizesAndLatencyFollowTheRate)
{
    struct Case
    {
        double rate;
        int fft, hopSize;
    };
    // The hop is a quarter of the frame in each row, down to the smallest case of 4 and 1 at 100
    // Hz. The 50 Hz format further down must be refused.
    const Case cases[] = { { 44100, 2048, 512 }, { 48000, 2048, 512 }, { 96000, 4096, 1024 },
                           { 22050, 1024, 256 }, { 8000, 256, 64 },    { 100, 4, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        FilteringProcessor f;
        ASSERT_TRUE(f.setFormat(makeFormat(2, c.rate), makeFormat(2, c.rate)));
        EXPECT_EQ(f.getFftSize(), c.fft);
        EXPECT_EQ(f.getFrameLength(), c.fft);
        EXPECT_EQ(f.getHopSize(), c.hopSize);
        EXPECT_EQ(f.getProcessingInfo().blockLatency, 3 * c.hopSize); // Hann analysis, frame of four hops
        EXPECT_EQ(f.getProcessingInfo().outputLatency, 0);
    }

    FilteringProcessor f;
    ASSERT_TRUE(f.setFormat(makeFormat(2), makeFormat(2)));
    EXPECT_FALSE(f.setFormat(makeFormat(2), makeFormat(1)));
    EXPECT_FALSE(f.setFormat(makeFormat(2, 48000), makeFormat(2, 44100)));
    EXPECT_FALSE(f.setFormat(makeFormat(2, 50), makeFormat(2, 50))); // no usable hop
    EXPECT_FALSE(f.setFormat(makeFormat(2, 0), makeFormat(2, 0)));
    // The four refusals came after a valid 48 kHz format, so an implementation that stored sizes
    // before checking the format would show up as a changed hop.
    EXPECT_EQ(f.getHopSize(), hop); // refused formats keep the sizes

    EXPECT_EQ(f.getName(), "Dynamic Filter");
    ASSERT_EQ(f.getNumOfParameters(), 3);
    const auto dry = f.getParameterDescription(0);
    EXPECT_EQ(dry.name, "Dry Gain");
    EXPECT_EQ(dry.unit, "Linear");
    EXPECT_EQ(dry.defaultValue, 0.0f);
    EXPECT_EQ(dry.maxValue, std::numeric_limits<float>::max());
    EXPECT_EQ(f.getParameterDescription(1).name, "Processed Gain");
    EXPECT_EQ(f.getParameterDescription(1).defaultValue, 1.0f);
    EXPECT_EQ(f.getParameterDescription(2).name, "FrequencyScale");
    // The scale is an enumeration carried in a float parameter; the band test sets it with
    // float(int(scale)).
    EXPECT_EQ(f.getParameterValue(2), 2.0f);
    EXPECT_EQ(f.getParameterDescription(2).maxValue, 3.0f);
}

TEST(FilteringProcessor, IdentityCases)
{
    const int length = 40000;
    const Signal32 input = uniformNoise(2, length, 3);
    struct Case
    {
        const char* name;
        float dry, processed;
        TimeFrequencyGeometry region;
        bool silent;
    };
    // Dry gain applies to what lies outside the region and processed gain to what lies inside. At
    // 1 and 1 the two parts must add up to the input even across the band's soft edges; with one
    // gain at 0, a full or an empty region gives either everything or silence.
    const Case cases[] = {
        { "full region, processed only", 0.0f, 1.0f, everything(length), false },
        { "band, dry and processed", 1.0f, 1.0f, rectangle(5000, 20000, 1000.0f, 4000.0f), false },
        { "empty region, dry only", 1.0f, 0.0f, TimeFrequencyGeometry(), false },
        { "full region, dry only", 1.0f, 0.0f, everything(length), true },
        { "empty region, processed only", 0.0f, 1.0f, TimeFrequencyGeometry(), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto f = makeFilter(2, c.dry, c.processed, c.region);
        const Signal32 out = filter(*f, input);
        if (c.silent)
            EXPECT_LT(maxAbs(out, 0, length), 1e-6f);
        else
            EXPECT_LT(maxDifference(out, input), 2e-6f);
    }
}

TEST(FilteringProcessor, PassesTheBandAndRemovesOutsideIt)
{
    const int length = 4 * measureSize;
    const Signal32 input = tones(2, length, { low, mid, high });
    const TimeFrequencyGeometry band = rectangle(-8 * hop, length + 8 * hop, 1000.0f, 4000.0f);
    const int at = measureSize; // well inside the stream

    // The scale must not change which tones pass: 299, 2001 and 9000 Hz are judged against the
    // same 1000 to 4000 Hz limits under all four.
    for (FrequencyScale scale : { FrequencyScale::Linear, FrequencyScale::Mel, FrequencyScale::Logarithmic,
                                  FrequencyScale::Bark })
    {
        SCOPED_TRACE(int(scale));
        auto keep = makeFilter(2, 0.0f, 1.0f, band);
        keep->setParameterValue(FilteringProcessor::FrequencyScaleIndex, float(int(scale)));
        const Signal32 kept = filter(*keep, input);
        EXPECT_NEAR(toneAmplitude(kept, at, mid), mid.amplitude, 0.003f);
        EXPECT_LT(toneAmplitude(kept, at, low), 1e-4f);
        EXPECT_LT(toneAmplitude(kept, at, high), 1e-4f);

        // The same region with the gains swapped gives the complement: mid disappears while low
        // and high stay at their level.
        auto remove = makeFilter(2, 1.0f, 0.0f, band);
        remove->setParameterValue(FilteringProcessor::FrequencyScaleIndex, float(int(scale)));
        const Signal32 removed = filter(*remove, input);
        EXPECT_LT(toneAmplitude(removed, at, mid), 1e-4f);
        EXPECT_NEAR(toneAmplitude(removed, at, low), low.amplitude, 0.002f);
        EXPECT_NEAR(toneAmplitude(removed, at, high), high.amplitude, 0.002f);
    }
}

TEST(FilteringProcessor, RespectsTimeLimitsAtAnyStreamPosition)
{
    const int length = 60000;
    const Signal32 input = uniformNoise(1, length, 8);
    const int t0 = 20000, t1 = 40000;
    // Neither 1000000 nor 123457 is a multiple of the 512 hop (the remainders are 64 and 65), so
    // the limits are also tested at positions off the hop grid.
    for (long long position : { 0LL, 1000000LL, 123457LL })
    {
        SCOPED_TRACE(position);
        auto f = makeFilter(1, 0.0f, 1.0f,
                            rectangle(position + t0, position + t1, -100.0f, float(rate)));
        const Signal32 out = filter(*f, input, position);
        // Two hops, 1024 samples, are left on each side of a limit for the fade. Samples 21024 to
        // 38975 must match the input, and those before 18976 or from 41024 on must be silent.
        EXPECT_LT(maxDifference(out, input, t0 + 2 * hop, t1 - 2 * hop), 2e-6f);
        EXPECT_LT(maxAbs(out, 0, t0 - 2 * hop), 1e-6f);
        EXPECT_LT(maxAbs(out, t1 + 2 * hop, length), 1e-6f);
        // The edges are soft but present: something passes near each limit.
        EXPECT_GT(maxAbs(out, t0 - hop, t0 + hop), 0.05f);
        EXPECT_LT(maxAbs(out, t0 - hop, t0 + hop), 0.6f);
    }
}

TEST(FilteringProcessor, RegionProcessorWorksOnTheInsideOnly)
{
    const int length = 4 * measureSize;
    const Signal32 input = tones(1, length, { low, mid, high });
    const TimeFrequencyGeometry band = rectangle(-8 * hop, length + 8 * hop, 1000.0f, 4000.0f);
    auto f = makeFilter(1, 1.0f, 1.0f, band);
    f->setRegionProcessor(std::make_shared<HalfGain>());
    const Signal32 out = filter(*f, input);
    // mid goes through HalfGain and comes out at 0.15. low and high take the dry path at gain 1
    // and keep their level.
    EXPECT_NEAR(toneAmplitude(out, measureSize, mid), 0.5f * mid.amplitude, 0.002f);
    EXPECT_NEAR(toneAmplitude(out, measureSize, low), low.amplitude, 0.002f);
    EXPECT_NEAR(toneAmplitude(out, measureSize, high), high.amplitude, 0.002f);

    // Bypass reaches the region processor only.
    f->reset();
    // The filter still splits and rejoins the signal under bypass. With HalfGain passing its input
    // through and both gains at 1, the sum must be the input again, still behind by the filter's
    // latency.
    f->setProcessingPosition(0);
    Signal32 bypassed;
    std::vector<float> collected;
    for (int pos = 0; pos + 4096 <= length; pos += 4096)
    {
        Signal32 block(1, 4096);
        std::copy(input.getReadPointer(0) + pos, input.getReadPointer(0) + pos + 4096, block.getWritePointer(0));
        const Signal32 o = f->process(block, true);
        if (o.getNumOfSamples() > 0)
            collected.insert(collected.end(), o.getReadPointer(0), o.getReadPointer(0) + o.getNumOfSamples());
    }
    // collected is shorter than the input, since no silence is fed to push the last samples out;
    // the loop therefore runs over what arrived.
    for (size_t i = 0; i < collected.size(); ++i)
        ASSERT_NEAR(collected[i], input.getReadPointer(0)[i], 2e-6f);
}

TEST(FilteringProcessor, RegionProcessorLeadingOutputIsDroppedAfterEachReset)
{
    const int length = 30000;
    const Signal32 input = uniformNoise(2, length, 4);
    // The delays are a single sample, less than a hop, and more than two whole frames of 2048, so
    // the samples to drop may end inside one block or spread over several.
    for (int k : { 1, 300, 5000 })
    {
        SCOPED_TRACE(k);
        for (float dry : { 0.0f, 1.0f })
        {
            auto f = makeFilter(2, dry, 1.0f, everything(length));
            auto child = std::make_shared<LeadingDelay>(k);
            f->setRegionProcessor(child);
            // Counts the constructor's reset and any made while the child was attached. Both
            // filter() calls below reset the filter, which must pass each on to the child.
            const int resetsBefore = child->resets;
            // Two runs: the second must not hear the first's tail.
            filter(*f, uniformNoise(2, 7000, 99));
            const Signal32 out = filter(*f, input);
            EXPECT_GE(child->resets, resetsBefore + 2);
            EXPECT_LT(maxDifference(out, input), 2e-6f);
        }
    }
}

// A change of the region processor's latency in the middle of the stream is
// followed: the processed part stays in place on both sides of it, and what
// a shrinkage skipped is silent.
TEST(FilteringProcessor, RegionProcessorLatencyChangeIsFollowed)
{
    const int length = 30000;
    const Signal32 input = uniformNoise(2, length, 4);
    struct Shift
    {
        int from, to;
    };
    // Both directions are run: a growing latency makes the child's output fall behind, a shrinking
    // one makes it jump ahead and skip samples.
    for (const Shift c : {Shift{300, 2000}, Shift{2000, 300}})
        for (float dry : {0.0f, 1.0f})
        {
            SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", dry " + std::to_string(dry));
            auto f = makeFilter(2, dry, 1.0f, everything(length));
            auto child = std::make_shared<velk::testsupport::ShiftingDelay>(c.from, c.to, 12000);
            f->setRegionProcessor(child);
            const Signal32 out = filter(*f, input);
            // The expected signal is built around changedAt, so a run without a change has to stop
            // before the comparison.
            ASSERT_GT(child->changedAt, 0) << "the change happened";
            const Signal32 expected = velk::testsupport::shiftedExpectation(input, c.from, c.to, child->changedAt);
            EXPECT_LT(maxDifference(out, expected), 2e-6f);
        }
}

TEST(FilteringProcessor, ResetMakesTheNextRunIndependent)
{
    const Signal32 a = uniformNoise(2, 11111, 5);
    const Signal32 b = uniformNoise(2, 20000, 6);
    const TimeFrequencyGeometry region = rectangle(3000, 15000, 500.0f, 6000.0f);
    // Unequal gains and a region covering part of the time and of the band let both paths and all
    // edges contribute, so state left over in either would alter the output.
    auto fresh = makeFilter(2, 0.3f, 1.5f, region);
    const Signal32 expected = filter(*fresh, b);
    for (bool byFlush : { false, true })
    {
        SCOPED_TRACE(byFlush ? "flush" : "reset");
        auto used = makeFilter(2, 0.3f, 1.5f, region);
        // Stop in the middle of a stream, as a reader that seeks does.
        used->reset();
        used->setProcessingPosition(777);
        // 11111 samples are 21 hops and 359 more, so the stream is abandoned with a hop partly
        // filled.
        used->process(a, false);
        if (byFlush)
            used->flush();
        else
            used->reset();
        const Signal32 got = filter(*used, b, 0, false);
        // Exact equality is meant: the same input on the same starting state runs the same
        // arithmetic, so a single leftover sample would show.
        EXPECT_EQ(maxDifference(got, expected), 0.0f);
    }
}

TEST(FilteringProcessor, OutputComesInWholeHopsAfterTheLatency)
{
    auto f = makeFilter(1, 0.0f, 1.0f, everything(100000));
    f->reset();
    f->setProcessingPosition(0);
    int fed = 0, produced = 0;
    const Signal32 block = uniformNoise(1, 100, 1);
    for (int i = 0; i < 100; ++i)
    {
        const Signal32 o = f->process(block, false);
        // After 1500 samples (1500 - 1024) / 512 is 0 and nothing is out; after 1600 it is 1 and
        // 512 are out. max() is needed because early values are negative: at 100 the division
        // gives -1. At most 1535 samples are held back, within the reported latency of three hops.
        fed += 100;
        produced += o.getNumOfSamples();
        // b = 1: after M samples, H * floor((M - 2H) / H) have come out.
        ASSERT_EQ(produced, hop * std::max(0, (fed - 2 * hop) / hop)) << "after " << fed;
    }
    // The vector form runs the same filter.
    std::vector<Signal32> outputs;
    f->process(std::vector<Signal32> { uniformNoise(1, 2048, 2) }, outputs, false);
    ASSERT_EQ(outputs.size(), 1u);
    // The stream goes on from 10000 samples fed and 17 hops out. With 2048 more, (12048 - 1024) /
    // 512 gives 21 hops, so this call returns 4 of them.
    EXPECT_EQ(outputs[0].getNumOfSamples(), 2048);
}
