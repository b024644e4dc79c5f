/*
 * Tests the early reflections without the whole engine: their parameters, the impulse responses
 * built for a speaker layout, and the convolution that applies them. Most tests go through a
 * fixture that formats a late reverb first, hands it to the reflections and then formats these.
 * Settings that shape the responses or the convolver are made before that format call, since the
 * results are read right after it. Expected positions and lengths are in samples, mostly at 48
 * kHz.
 */
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"

#include "core/tests/support/AllocationCounter.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace velk::audio;
using S = SpeakerId;

namespace
{
const std::vector<SpeakerId> kStereo = {S::L, S::R};
// The LFE sits at index 3; the repeatability test picks out its pairs by that number.
const std::vector<SpeakerId> kSurround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS};

// A late reverb that asks for a minimum length and returns zero bases.
class LongLateReverb : public FdnReverb
{
public:
    explicit LongLateReverb(int minimum) : m_minimum(minimum) {}
    int getMinimumEarlyReflectionLength() const override { return m_minimum; }

private:
    int m_minimum;
};

// The reflections together with the late reverb they depend on. er is given the address of late,
// so late is declared first and destroyed last, and a formatted fixture must not be copied or
// moved.
struct Fixture
{
    FdnReverb late;
    EarlyReflections er;

    bool format(std::vector<SpeakerId> in, std::vector<SpeakerId> out, double rate = 48000.0)
    {
        // late gets its format before er does, because er takes a minimum length and the base
        // responses from it. The result returned is that of er.
        late.setFormat(AudioFormat(in, rate), AudioFormat(out, rate));
        er.lateReverb = &late;
        return er.setFormat(AudioFormat(std::move(in), rate), AudioFormat(std::move(out), rate));
    }
};

// Sum of squares of one channel. A float squared does not underflow in double, so a result of
// exactly 0.0 means that each sample is zero; the tests below rely on this.
double energy(const Signal32& s, int c)
{
    double e = 0.0;
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        e += double(s.getReadPointer(c)[i]) * s.getReadPointer(c)[i];
    return e;
}
} // namespace

TEST(EarlyReflections, ParametersAndPatternNames)
{
    EarlyReflections er;
    EXPECT_EQ(er.getNumOfParameters(), 93);
    const int filled[] = {4, 7, 8, 10, 87, 88, 89, 90, 91, 92};
    int count = 0;
    for (int i = 0; i < 93; ++i)
        count += er.hasParameter(i) ? 1 : 0;
    // Ten hits in the count, with each of the ten listed ids filled, together mean that the other
    // 83 slots are empty.
    EXPECT_EQ(count, 10);
    for (int i : filled)
        EXPECT_TRUE(er.hasParameter(i)) << i;
    EXPECT_EQ(er.getParameterDescription(8).name, "ReverbTime");
    EXPECT_EQ(er.getParameterDescription(87).name, "ER Left/Right Pan");
    EXPECT_EQ(er.getParameterDescription(92).name, "ER Bottom/Top Divergence");
    EXPECT_FLOAT_EQ(er.getParameterValue(7), 12.0f);
    EXPECT_EQ(er.formatParameterValue(7, 12.0f), "Wide (medium)");
    EXPECT_EQ(er.formatParameterValue(7, 0.4f), "Room");
    // Patterns run from 0 to 14, so 15 is one past the last.
    EXPECT_EQ(er.formatParameterValue(7, 15.0f), "Invalid");
    er.setParameterValue(7, 13.5f); // halves to even
    EXPECT_FLOAT_EQ(er.getParameterValue(7), 14.0f);
    // Out of range: the value stays at 14, the last pattern.
    er.setParameterValue(7, 40.0f);
    EXPECT_FLOAT_EQ(er.getParameterValue(7), 14.0f);
    EXPECT_TRUE(er.getParameterDescription(7).isDiscrete);
    EXPECT_EQ(EarlyReflections::patternNames().size(), 15u);
}

TEST(EarlyReflections, ResponseLengthsFollowPatternRoomAndLateReverb)
{
    struct Case
    {
        int pattern;
        float room;
        double rate;
        int minimum;
        int want;
    };
    // The wanted length is the larger of the pattern's own length and the late reverb's minimum:
    // 12000 lifts 7170 and 6635 to 12000 but leaves 13434 alone. Own lengths follow the sample
    // rate: 6635 x 44100 / 48000 = 6095.9, so 6096.
    const Case cases[] = {
        {12, 40, 48000, 0, 6635},  {12, 40, 44100, 0, 6096},    {0, 40, 48000, 0, 7170},
        {0, 0, 48000, 0, 2124},    {9, 100, 48000, 0, 25501},   {5, 100, 48000, 0, 41041},
        {0, 40, 48000, 12000, 12000}, {12, 40, 48000, 12000, 12000}, {5, 40, 48000, 12000, 13434},
        {6, 40, 48000, 12000, 13434},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.pattern << " " << c.room << " " << c.rate << " " << c.minimum);
        LongLateReverb late(c.minimum);
        const AudioFormat f(kStereo, c.rate);
        late.setFormat(f, f);
        EarlyReflections er;
        er.lateReverb = &late;
        er.setParameterValue(7, static_cast<float>(c.pattern));
        er.setParameterValue(10, c.room);
        // One format call builds the responses from the two parameters just set and leaves no
        // parameter marked as modified, which the end of the loop checks.
        ASSERT_TRUE(er.setFormat(f, f));
        EXPECT_EQ(er.getImpulseResponseLength(), c.want);
        ASSERT_EQ(er.getImpulseResponses().size(), 2u);
        EXPECT_EQ(er.getImpulseResponses()[0].getNumOfSamples(), c.want);
        EXPECT_FALSE(er.wereParametersModified(0, 92));
    }
}

TEST(EarlyReflections, RenderingsAreRepeatableAndRefusedFormatsKeepThem)
{
    Fixture a, b;
    ASSERT_TRUE(a.format(kSurround, kSurround));
    ASSERT_TRUE(b.format(kSurround, kSurround));
    const auto& ra = a.er.getImpulseResponses();
    const auto& rb = b.er.getImpulseResponses();
    ASSERT_EQ(ra.size(), 6u);
    // o is the output and i the input: the response for an output holds one channel per input.
    for (std::size_t o = 0; o < 6; ++o)
        for (int i = 0; i < 6; ++i)
        {
            const float* x = ra[o].getReadPointer(i);
            const float* y = rb[o].getReadPointer(i);
            const bool lfe = o == 3 || i == 3;
            double e = 0.0;
            for (int n = 0; n < ra[o].getNumOfSamples(); ++n)
            {
                ASSERT_EQ(x[n], y[n]);
                e += double(x[n]) * x[n];
            }
            if (lfe)
                EXPECT_EQ(e, 0.0) << "pairs with the LFE keep the late reverb's (zero) base";
            else
                EXPECT_GT(e, 0.0) << o << " " << i;
        }

    const int before = a.er.getImpulseResponseLength();
    // A room size of 100 would give another length, so an unchanged length after the refused
    // format shows that the old responses are still there. The input and output rates of that
    // format differ.
    a.er.setParameterValue(10, 100.0f);
    EXPECT_FALSE(a.er.setFormat(AudioFormat(kSurround, 44100.0), AudioFormat(kSurround, 48000.0)));
    EXPECT_EQ(a.er.getImpulseResponseLength(), before);
    EXPECT_EQ(a.er.process(reverbtest::impulse(6, 512), false).getNumOfChannels(), 6);
}

// Side and distance: with one speaker in and out, reflections whose side is
// -1 vanish; on a stereo pair the cross paths take them instead. "Wide
// (short)" at 40 %: the first burst (side +1) alone fills samples 374 ..
// 747, the last (side -1) alone 2620 .. 2993.
TEST(EarlyReflections, SideSelectsDirectAndCrossPaths)
{
    // Energy of one input's response from sample "from" up to, but not including, "to".
    auto window = [](const Signal32& ir, int channel, int from, int to) {
        double sum = 0.0;
        for (int j = from; j < to; ++j)
            sum += double(ir.getReadPointer(channel)[j]) * ir.getReadPointer(channel)[j];
        return sum;
    };
    struct Case
    {
        std::vector<SpeakerId> layout;
        int output;
        bool firstHeard, lastHeard;
    };
    const Case cases[] = {
        {{S::M}, 0, true, false},
        {kStereo, 0, true, false}, // left to left
        {kStereo, 1, false, true}, // left to right
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.layout.size() << " speakers, output " << c.output);
        Fixture f;
        f.er.setParameterValue(7, 11.0f);
        ASSERT_TRUE(f.format(c.layout, c.layout));
        const Signal32& ir = f.er.getImpulseResponses()[static_cast<std::size_t>(c.output)];
        // Exact zeros can be asked for because the first and the last burst do not overlap with
        // others: each window below holds reflections of a single side.
        EXPECT_EQ(window(ir, 0, 0, 374), 0.0);
        const double first = window(ir, 0, 374, 748);
        const double last = window(ir, 0, 2620, 2994);
        EXPECT_EQ(first > 0.0, c.firstHeard);
        EXPECT_EQ(last > 0.0, c.lastHeard);
        EXPECT_GT(first + last, 0.0);
    }
}

// Front to surround: the cross delay (18 ms x 2.6) comes on top, and the
// opposite pair (q = -1) hears only the side -1 reflections: the first one
// of "Wide (medium)" is at 6 ms x 2.6, so its burst starts at sample 2995.
TEST(EarlyReflections, FrontToSurroundArrivesLater)
{
    Fixture f;
    ASSERT_TRUE(f.format({S::L}, {S::L, S::LS}));
    const auto& irs = f.er.getImpulseResponses();
    // Index of the first sample that is not 0, or -1 for silence, which matches neither expected
    // position.
    auto firstNonZero = [](const Signal32& s) {
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            if (s.getReadPointer(0)[i] != 0.0f)
                return i;
        return -1;
    };
    // The Hann window is 0 at its first sample.
    EXPECT_EQ(firstNonZero(irs[0]), 375);
    // Cross delay and first reflection add up to (18 + 6) ms x 2.6 = 62.4 ms, or 2995.2 samples at
    // 48 kHz. The burst starts at 2995 with the window's zero, so 2996 is the first sample heard.
    EXPECT_EQ(firstNonZero(irs[1]), 2996);
}

TEST(EarlyReflections, PanningAndProcessing)
{
    Fixture f;
    // Id 87 is the left/right pan; at 100 the reflections go to the right output alone.
    f.er.setParameterValue(87, 100.0f);
    ASSERT_TRUE(f.format(kStereo, kStereo));
    const auto& irs = f.er.getImpulseResponses();
    EXPECT_EQ(energy(irs[0], 0) + energy(irs[0], 1), 0.0) << "the left output gets no reflections";
    EXPECT_GT(energy(irs[1], 0), 0.0);

    Fixture g;
    g.er.setEstimatedBlockSize(512);
    ASSERT_TRUE(g.format(kStereo, kStereo));
    const int L = g.er.getImpulseResponseLength();
    Signal32 x(2, 4 * 512, 0.0f);
    // The impulse lies 488 samples into the second block, so the response has to cross block
    // borders. Output sample n must equal tap n - 1000 of input 0; the signal ends at 2048, which
    // leaves the first 1048 taps to compare.
    x.getWritePointer(0)[1000] = 1.0f;
    const Signal32 y = reverbtest::render(g.er, x, 512);
    for (int o = 0; o < 2; ++o)
        for (int n = 0; n < 1000 + L && n < y.getNumOfSamples(); ++n)
        {
            const float want = n < 1000 ? 0.0f : g.er.getImpulseResponses()[static_cast<std::size_t>(o)].getReadPointer(0)[n - 1000];
            ASSERT_NEAR(y.getReadPointer(o)[n], want, 1e-6f) << o << " " << n;
        }

    // Bypass: silence, and the history goes on as if the block was not there.
    Signal32 first(2, 512, 0.0f);
    first.getWritePointer(1)[100] = 1.0f;
    const Signal32 zeros(2, 512, 0.0f);
    // Clears what the render above left in the history. Both runs below must start from the same
    // state to be compared sample by sample.
    g.er.reset();
    g.er.process(first, false);
    const Signal32 plain = g.er.process(zeros, false);
    g.er.reset();
    g.er.process(first, false);
    // The bypassed block is full of ones: had it entered the history, or had the history moved on
    // by a block, the block after it would differ from plain.
    const Signal32 quiet = g.er.process(Signal32(2, 512, 1.0f), true);
    const Signal32 resumed = g.er.process(zeros, false);
    EXPECT_EQ(quiet.getNumOfChannels(), 2);
    EXPECT_EQ(energy(quiet, 0) + energy(quiet, 1), 0.0);
    EXPECT_GT(energy(plain, 0), 0.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(resumed.getReadPointer(c)[i], plain.getReadPointer(c)[i]);
}

TEST(EarlyReflections, SteadyStateProcessingDoesNotAllocate)
{
    Fixture f;
    f.er.setEstimatedBlockSize(512);
    ASSERT_TRUE(f.format(kStereo, kSurround));
    const Signal32 x(2, 512, 0.25f);
    // These blocks run before the count starts, so buffers made on first use do not show up in it.
    for (int i = 0; i < 20; ++i)
        f.er.process(x, false);
    const long long before = g_allocations.load();
    for (int i = 0; i < 100; ++i)
    {
        // Blocks 0, 10, 20 and so on are bypassed, so both paths are counted. The returned signal
        // falls inside the count too, so handing out the result may not allocate either.
        const Signal32 y = f.er.process(x, i % 10 == 0);
        ASSERT_EQ(y.getNumOfChannels(), 6);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

// A block length of a power of two runs the convolver in uniform partitions
// (responses of more than 64 of them with a coarse second level); any other
// length keeps the doubling layout. Both give the same reflections within
// float rounding, through ragged calls, a primed history and a reset.
TEST(EarlyReflections, UniformLayoutKeepsTheOutput)
{
    // partition and coarse are the sizes expected of the convolver, 0 where that level is not
    // used. Where a coarse level is expected it is four fine partitions long, such as 4 x 512 =
    // 2048.
    struct Case
    {
        EarlyReflectionsType pattern;
        std::vector<SpeakerId> out;
        int block;
        int partition;
        int coarse;
        float roomSize = 100.0f;
    };
    const Case cases[] = {
        {EarlyReflectionsType::MonoPlate, kStereo, 512, 512, 2048}, // 81 partitions
        {EarlyReflectionsType::WideMedium, kStereo, 512, 512, 0}, // 33 partitions: cheaper without a coarse level
        {EarlyReflectionsType::WideMedium, kStereo, 256, 256, 1024}, // 65 partitions, just past the threshold
        {EarlyReflectionsType::MonoPlate, kSurround, 256, 256, 1024},
        {EarlyReflectionsType::Room, kStereo, 4096, 4096, 0}, // fewer than 65 partitions: no coarse level
        {EarlyReflectionsType::Room, kStereo, 1024, 1024, 0, 0.0f}, // 2124 taps: no coarse level
        {EarlyReflectionsType::MonoPlate, kStereo, 500, 0, 0},
    };
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    Signal32 x(2, 96000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = noise(rng);
    // Longer than the response of the first case, whose 81 partitions of 512 cover 41472 samples.
    Signal32 past(2, 50000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < past.getNumOfSamples(); ++i)
            past.getWritePointer(c)[i] = noise(rng);

    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << "pattern " << int(k.pattern) << " outputs " << k.out.size() << " block "
                                          << k.block);
        Fixture fast, plain;
        for (Fixture* f : {&fast, &plain})
        {
            f->er.setParameterValue(reverb::EarlyReflectionsPattern, float(int(k.pattern)));
            f->er.setParameterValue(reverb::RoomSize, k.roomSize);
        }
        // The estimate has to be in place before the format call, after which the layout is
        // checked. An estimate of 0 gives plain the doubling layout, the reference for fast.
        fast.er.setEstimatedBlockSize(k.block);
        plain.er.setEstimatedBlockSize(0);
        ASSERT_TRUE(fast.format(kStereo, k.out));
        ASSERT_TRUE(plain.format(kStereo, k.out));
        EXPECT_EQ(fast.er.getConvolver().getUniformPartitionSize(), k.partition);
        EXPECT_EQ(fast.er.getConvolver().getCoarsePartitionSize(), k.coarse);
        EXPECT_EQ(plain.er.getConvolver().getUniformPartitionSize(), 0);

        // Whole blocks, then ragged calls; a primed history and a reset
        // between them.
        const std::vector<int> calls{k.block, k.block, k.block, k.block / 3, k.block - k.block / 3, 1, 3000, k.block};
        // With a block of 512 a round of eight calls takes 512, 512, 512, 170, 342, 1, 3000 and
        // 512 samples, 5561 together, so the second round already starts off the block grid.
        double worst = 0.0, peak = 0.0;
        int pos = 0;
        for (int step = 0; pos < x.getNumOfSamples(); ++step)
        {
            // Both fixtures are primed at the same step, before its input is processed, so their
            // outputs stay comparable. With a block of 512 this happens at sample 40633, again not
            // a multiple of the block.
            if (step == 60)
                for (Fixture* f : {&fast, &plain})
                    f->er.primeHistory(past);
            if (step == 120)
                for (Fixture* f : {&fast, &plain})
                    f->er.reset();
            // The last call is cut to what is left of x.
            const int n = std::min(calls[std::size_t(step) % calls.size()], x.getNumOfSamples() - pos);
            Signal32 in(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy(x.getReadPointer(c) + pos, x.getReadPointer(c) + pos + n, in.getWritePointer(c));
            const Signal32 a = fast.er.process(in, false);
            const Signal32 b = plain.er.process(in, false);
            ASSERT_EQ(a.getNumOfChannels(), int(k.out.size()));
            for (int c = 0; c < a.getNumOfChannels(); ++c)
                for (int i = 0; i < n; ++i)
                {
                    worst = std::max(worst, double(std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
                    peak = std::max(peak, double(std::fabs(b.getReadPointer(c)[i])));
                }
            pos += n;
        }
        // Silence from both fixtures would give a difference of 0 and pass the next check; the
        // floor on the peak rules that out. The bound scales with the peak: a peak of 0.5 allows a
        // difference of 5e-6.
        EXPECT_GT(peak, 1e-3);
        EXPECT_LE(worst, 1e-5 * peak);
    }
}
