/*
 * Checks ramps, delay lines, noise and modulation sources against results worked out separately:
 * counting signals whose values tell their position, closed formulas, or a second object driven in
 * another way. Delays and generators carry state from one call to the next, so many tests join the
 * output of several blocks and compare it with one continuous sequence. The random tests use fixed
 * seeds, which makes their statistical tolerances give the same verdict on repeated runs. The last
 * test also counts memory allocations around the processing call.
 */
#include "core/dsp/Delay.h"
#include "core/dsp/ModulationGenerator.h"
#include "core/dsp/NoiseGenerator.h"
#include "core/dsp/SignalGenerator.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/vector/NormalPairs.h"
#include "core/vector/SrcOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

using namespace velk::audio;

namespace
{
// The sample count comes from the first row, so there must be at least one row and none may be
// longer than the first.
Signal32 fromRows(const std::vector<std::vector<float>>& rows)
{
    Signal32 s(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t c = 0; c < rows.size(); ++c)
        std::copy(rows[c].begin(), rows[c].end(), s.getWritePointer(static_cast<int>(c)));
    return s;
}

// Returns a copy, so it can be taken straight from the temporary signal that process or generate
// returns.
std::vector<float> row(const Signal32& s, int c = 0)
{
    return std::vector<float>(s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
}

// Sample i of channel c is first + i + 1000 * c, which makes every value name its origin: 1001 is
// the first sample of channel 1 when first is 1. The values are whole numbers small enough for a
// float to hold exactly, so tests may compare them with EXPECT_EQ.
Signal32 counting(int channels, int n, float first)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = first + static_cast<float>(i) + 1000.0f * static_cast<float>(c);
    return s;
}

// The mean is not subtracted, so the result is a true correlation only for signals centred on
// zero. Sums are kept in double because 100000 float products would lose precision. A silent input
// makes the divisor 0 and the result NaN.
double correlation(const float* a, const float* b, int n)
{
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}
} // namespace

TEST(SignalGenerator, SinusRamps)
{
    const Signal32 up = SignalGenerator<float>::generateSinusRamp(1, 4, 0.0f, 1.0f);
    ASSERT_EQ(up.getNumOfChannels(), 1);
    // The ramp is a raised cosine, (1 - cos(pi * i / 4)) / 2, so sample 1 is (1 - 0.7071) / 2 =
    // 0.1464. The end value is not reached inside the ramp; it belongs to the sample that follows.
    const float upExpected[] = {0.0f, 0.1464466f, 0.5f, 0.8535534f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(up.getReadPointer(0)[i], upExpected[i]);

    const Signal32 down = SignalGenerator<float>::generateSinusRamp(2, 4, 1.0f, 0.0f);
    ASSERT_EQ(down.getNumOfChannels(), 2);
    // Mirrors the rising ramp: at any index the two add up to 1 (0.8536 + 0.1464), which lets a
    // cross-fade between equal signals keep their level.
    const float downExpected[] = {1.0f, 0.8535534f, 0.5f, 0.1464466f};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(down.getReadPointer(c)[i], downExpected[i]);

    // With one sample the ramp consists of its start value alone.
    const Signal32 single = SignalGenerator<float>::generateSinusRamp(1, 1, 0.3f, 0.9f);
    ASSERT_EQ(single.getNumOfSamples(), 1);
    EXPECT_FLOAT_EQ(single.getReadPointer(0)[0], 0.3f);
    const Signal32 flat = SignalGenerator<float>::generateSinusRamp(1, 5, 0.7f, 0.7f);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(flat.getReadPointer(0)[i], 0.7f);
    EXPECT_EQ(SignalGenerator<float>::generateSinusRamp(0, 5, 0.0f, 1.0f).getNumOfChannels(), 0);
}

TEST(Delay, FixedDelay)
{
    Delay<float> d;
    d.delaySamples = 3;
    // The line starts filled with zeros. After five inputs it still holds 3, 4 and 5, and the next
    // call hands out the first two of them.
    EXPECT_EQ(row(d.process(fromRows({{1, 2, 3, 4, 5}}))), (std::vector<float>{0, 0, 0, 1, 2}));
    EXPECT_EQ(row(d.process(fromRows({{6, 7}}))), (std::vector<float>{3, 4}));

    // any delay, any block division: a pure delay
    for (int delay : {0, 1, 100, 5000})
        for (int block : {1, 64, 1000})
        {
            Delay<float> line;
            line.delaySamples = delay;
            std::vector<float> out;
            // Long enough for the 5000-sample delay to show both its silence and its signal. With
            // blocks of 64 the last one is only 32 long, so a change of block size is covered too.
            const int total = 12000;
            for (int start = 0; start < total; start += block)
            {
                const int n = std::min(block, total - start);
                // The count goes on from start + 1 across blocks and never produces 0, so a 0 in
                // the output can only be the line's initial silence.
                const std::vector<float> y = row(line.process(counting(2, n, static_cast<float>(start + 1))));
                out.insert(out.end(), y.begin(), y.end());
            }
            for (int i = 0; i < total; ++i)
                ASSERT_EQ(out[i], i < delay ? 0.0f : static_cast<float>(i - delay + 1))
                    << "delay " << delay << " block " << block << " at " << i;
        }
}

// Both directions use ramps as long as the new delay, 4 samples and then 10. The fade replaces the
// queued samples, and new input follows it unfaded.
TEST(Delay, LengthChangesCrossFade)
{
    const Signal32 down = SignalGenerator<float>::generateSinusRamp(1, 4, 1.0f, 0.0f);
    const Signal32 up = SignalGenerator<float>::generateSinusRamp(1, 4, 0.0f, 1.0f);

    // 10 -> 4: the next output starts with a 4-sample fade from the oldest
    // queued samples to the most recent ones.
    Delay<float> d;
    d.delaySamples = 10;
    d.process(counting(1, 20, 1.0f)); // queue now holds 11 .. 20
    d.delaySamples = 4;
    const std::vector<float> y = row(d.process(counting(1, 6, 21.0f)));
    for (int i = 0; i < 4; ++i)
    {
        // The queue 11 .. 20 is read at both ends: 11 .. 14 fade out while 17 .. 20 fade in. At i
        // = 2 both gains are 0.5 and the result is 13 * 0.5 + 19 * 0.5 = 16.
        const float oldest = 11.0f + i, recent = 17.0f + i;
        EXPECT_FLOAT_EQ(y[i], oldest * down.getReadPointer(0)[i] + recent * up.getReadPointer(0)[i]) << i;
    }
    // From here on the line is a plain 4-sample delay: input 21 entered at index 0 and leaves at
    // index 4.
    EXPECT_EQ(y[4], 21.0f);
    EXPECT_EQ(y[5], 22.0f);

    // 4 -> 10: the queued content fades out in place while a copy fades in
    // six samples later.
    Delay<float> e;
    e.delaySamples = 4;
    e.process(counting(1, 8, 1.0f)); // queue holds 5 .. 8
    e.delaySamples = 10;
    const std::vector<float> z = row(e.process(counting(1, 12, 9.0f)));
    const Signal32 down10 = SignalGenerator<float>::generateSinusRamp(1, 10, 1.0f, 0.0f);
    const Signal32 up10 = SignalGenerator<float>::generateSinusRamp(1, 10, 0.0f, 1.0f);
    for (int i = 0; i < 10; ++i)
    {
        // The two copies of 5 .. 8 do not overlap: samples 0 to 3 hold the fading one, 4 and 5 are
        // silent, and 6 to 9 hold the rising one. At i = 9 the value is 8 * 0.2061, about 1.65.
        float expected = 0.0f;
        if (i < 4)
            expected += (5.0f + i) * down10.getReadPointer(0)[i];
        if (i >= 6)
            expected += (5.0f + (i - 6)) * up10.getReadPointer(0)[i - 6];
        EXPECT_FLOAT_EQ(z[i], expected) << i;
    }
    EXPECT_EQ(z[10], 9.0f);

    // a channel change restarts the line
    const Signal32 stereo = e.process(counting(2, 12, 1.0f));
    // The old mono queue is dropped without a fade, so the stereo line starts with ten zeros and
    // then gives its own first sample.
    EXPECT_EQ(e.numChannels, 2);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(stereo.getReadPointer(1)[i], 0.0f);
    EXPECT_EQ(stereo.getReadPointer(1)[10], 1000.0f + 1.0f);
}

TEST(NoiseGenerator, CorrelationAndSeeds)
{
    const int n = 100000;
    NoiseGenerator g;
    // A third argument of 1 makes the channels copies of one source, so they are compared bit for
    // bit.
    g.initializeGaussian(3, 0.5f, 1.0f, 42);
    Signal32 same = g.generate(n);
    for (int c = 1; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(same.getReadPointer(c)[i], same.getReadPointer(0)[i]);
    EXPECT_NEAR(same.getRmsLevels()[0], 0.5, 0.01);

    for (float rho : {0.0f, 0.5f, 0.9f})
    {
        g.initializeGaussian(2, 1.0f, rho, 7);
        const Signal32 s = g.generate(n);
        // The argument is the square of the resulting correlation: 0.5 gives 0.707 and 0.9 gives
        // 0.949, while the power of a channel stays the same.
        EXPECT_NEAR(correlation(s.getReadPointer(0), s.getReadPointer(1), n), std::sqrt(rho), 0.02) << rho;
        EXPECT_NEAR(s.getRmsLevels()[1], 1.0, 0.02) << "power preserved at " << rho;
        EXPECT_NEAR(s.getSums()[0] / n, 0.0, 0.02);
    }

    // the same seed gives the same sequence after re-initialisation (one
    // channel: across calls of any size); another seed gives another
    g.initializeUniform(2, 0.25f, 0.0f, 1234);
    const Signal32 first = g.generate(500);
    g.initializeUniform(2, 0.25f, 0.0f, 1234);
    const Signal32 again = g.generate(500);
    EXPECT_EQ(row(first, 0), row(again, 0));
    EXPECT_EQ(row(first, 1), row(again, 1));
    g.initializeGaussian(1, 1.0f, 0.0f, 1234);
    // The declarators run from left to right, so a1 holds the first 1000 values and a2 the next
    // 24, which together match one call for 1024.
    Signal32 a1 = g.generate(1000), a2 = g.generate(24);
    g.initializeGaussian(1, 1.0f, 0.0f, 1234);
    Signal32 b = g.generate(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(b.getReadPointer(0)[i], i < 1000 ? a1.getReadPointer(0)[i] : a2.getReadPointer(0)[i - 1000]);
    g.initializeUniform(2, 0.25f, 0.0f, 1235);
    EXPECT_NE(row(g.generate(500), 0), row(first, 0));

    g.initializeUniform(1, 0.25f, 0.0f, 9);
    const Signal32 u = g.generate(n);
    EXPECT_GE(u.getMinLevels()[0], -0.25f);
    EXPECT_LT(u.getMaxLevels()[0], 0.25f);
    // A uniform spread over -0.25 .. 0.25 has an RMS of 0.25 / sqrt(3), about 0.144, so for this
    // source the level argument is the peak and not the RMS.
    EXPECT_NEAR(u.getRmsLevels()[0], 0.25 / std::sqrt(3.0), 0.002);

    // A generator that was not initialised has no channels, and generate returns a signal without
    // any.
    NoiseGenerator none;
    EXPECT_EQ(none.generate(10).getNumOfChannels(), 0);
}

// The Gaussian values are the Box-Muller pairs of the uniform draws, cosine
// first and sine next, the sine kept across calls: the same floats as the
// library's logarithm, cosine and sine give (a last-bit difference at most),
// over calls of odd and even lengths, across the generator's chunks.
TEST(NoiseGenerator, GaussianValuesAreBoxMullerPairsOfTheDraws)
{
    NoiseGenerator g;
    g.initializeGaussian(1, 1.0f, 0.0f, 2024);
    velk::vec::RandomGenerator draws(2024);
    std::vector<float> expected;
    while (expected.size() < 40000)
    {
        // Taking 1 - draw turns a draw of 0 into log(1) = 0 instead of the logarithm of zero. The
        // order of the two draws matters, as the generator uses the first for the radius and the
        // second for the angle.
        const double u1 = 1.0 - draws.nextUnit(), u2 = draws.nextUnit();
        const double r = std::sqrt(-2.0 * std::log(u1)), theta = 2.0 * std::numbers::pi * u2;
        expected.push_back(static_cast<float>(r * std::cos(theta)));
        expected.push_back(static_cast<float>(r * std::sin(theta)));
    }
    std::vector<float> values;
    // A first call of length 1 takes only the cosine of a pair, so the next call has to begin with
    // the sine that was kept. The other odd lengths move the pair boundary again and again.
    const int lengths[] = {1, 2, 7, 511, 512, 513, 4096, 3, 1000};
    // 4096 is the longest call in the list, so the condition keeps the collected values from
    // running past the 40000 expected ones. The loop ends with more than 35904 values.
    for (int k = 0; values.size() + 4096 <= expected.size(); ++k)
    {
        const int n = lengths[k % 9];
        const Signal32 s = g.generate(n);
        values.insert(values.end(), s.getReadPointer(0), s.getReadPointer(0) + n);
    }
    ASSERT_GT(values.size(), 30000u);
    int differing = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float e = expected[i];
        // Allows one float step beside e. The step is taken towards 2e + 1, which for 0.5 is
        // upwards to 2 and for -2 is away from zero to -3; for e = 0 the step is still larger than
        // zero.
        ASSERT_LE(std::fabs(values[i] - e), std::fabs(std::nextafter(e, 2.0f * e + 1.0f) - e)) << i;
        differing += values[i] != e;
    }
    // Both sides round from double, so a tiny difference there changes the float only when the
    // value lies almost exactly between two floats. More than two such cases would point to a real
    // difference.
    EXPECT_LE(differing, 2);
}

// The pairs' own logarithm, cosine and sine stay within a few units in the
// last place of the library's, at the ends of their ranges, at the quadrant
// boundaries and in between.
TEST(NoiseGenerator, BoxMullerPairsMatchTheLibraryFunctions)
{
    // This is 2^-32. Adding it to or taking it from a boundary such as 0.25 gives a point just
    // beside it, so both sides of a quadrant change are tried.
    constexpr double step = 1.0 / 4294967296.0;
    std::vector<double> u1 = {1.0, 1.0 - step, 0.5, 0.5 + step, 0.5 - step, std::sqrt(0.5), std::sqrt(0.5) + step,
                              std::sqrt(0.5) - step, 0.25, 0.125 + step, step, 2.0 * step, 1e-6, 0.9999};
    std::vector<double> u2 = {0.0, step, 0.125, 0.25 - step, 0.25, 0.25 + step, 0.375, 0.5 - step, 0.5, 0.5 + step,
                              0.625, 0.75 - step, 0.75, 0.75 + step, 0.875, 1.0 - step};
    velk::vec::RandomGenerator random(5);
    std::vector<double> a, b;
    for (double x : u1)
        for (double y : u2)
        {
            a.push_back(x);
            b.push_back(y);
        }
    // The 14 * 16 = 224 chosen pairs come first, then 100000 random ones for the ranges in
    // between.
    for (int i = 0; i < 100000; ++i)
    {
        a.push_back(1.0 - random.nextUnit());
        b.push_back(random.nextUnit());
    }
    const int n = static_cast<int>(a.size());
    std::vector<double> cosines(a.size()), sines(a.size());
    velk::vec::detail::boxMullerPairs(a.data(), b.data(), cosines.data(), sines.data(), n);
    for (int i = 0; i < n; ++i)
    {
        // When a is 1 the radius is 0 and both results must be practically zero, since the
        // tolerance then rests on the floor of 1e-300.
        const double r = std::sqrt(-2.0 * std::log(a[size_t(i)])), theta = 2.0 * std::numbers::pi * b[size_t(i)];
        // The radius's last places, and for the cosine and sine theirs on
        // the scale of the radius.
        const double tolerance = 4.0 * std::numeric_limits<double>::epsilon() * std::max(r, 1e-300);
        ASSERT_NEAR(cosines[size_t(i)], r * std::cos(theta), tolerance) << a[size_t(i)] << " " << b[size_t(i)];
        ASSERT_NEAR(sines[size_t(i)], r * std::sin(theta), tolerance) << a[size_t(i)] << " " << b[size_t(i)];
    }
}

// Generators seeded alike on several threads at once give exactly the
// sequence of a generator run alone: no state is shared between them.
TEST(NoiseGenerator, IndependentAcrossThreads)
{
    NoiseGenerator reference;
    reference.initializeGaussian(2, 1.0f, 0.3f, 99);
    std::vector<float> expected;
    // The threads below use the same 50 calls of 333 samples, so any difference must come from
    // running side by side and not from how the calls are divided.
    for (int k = 0; k < 50; ++k)
    {
        const Signal32 s = reference.generate(333);
        expected.insert(expected.end(), s.getReadPointer(1), s.getReadPointer(1) + 333);
    }
    // Sized before the threads start. Each thread appends to its own element and the outer vector
    // does not change, so no lock is needed.
    std::vector<std::vector<float>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            NoiseGenerator g;
            g.initializeGaussian(2, 1.0f, 0.3f, 99);
            for (int k = 0; k < 50; ++k)
            {
                const Signal32 s = g.generate(333);
                results[t].insert(results[t].end(), s.getReadPointer(1), s.getReadPointer(1) + 333);
            }
        });
    // The results are read only after all threads have been joined.
    for (auto& th : threads)
        th.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

TEST(ModulationGenerator, Waveforms)
{
    ModulationGenerator m;
    m.setNumChannels(1);
    m.setSampleRate(48000);
    m.setModulation(ModulationGenerator::Triangular, 0.0f, 6000.0f, 1.0f, 0.0f, 0.0f);
    const std::vector<float> tri = row(m.generate(8));
    // At 6000 Hz and 48000 samples per second a period is 8 samples. The triangle starts at its
    // lowest point and peaks at sample 4, half a period later.
    const float expected[] = {-1, -0.5f, 0, 0.5f, 1, 0.5f, 0, -0.5f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(tri[i], expected[i], 1e-5) << i;

    // phases spread evenly over the channels, or kept together
    m.setNumChannels(2);
    m.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 100.0f, 2.0f, 0.0f, 0.0f);
    Signal32 s = m.generate(480);
    for (int i = 0; i < 480; ++i)
    {
        // The sine source starts at its maximum, hence the cosine. With a last argument of 0 two
        // channels lie half a period apart, which makes the second the negative of the first.
        const double expected0 = 2.0 * std::cos(2 * std::numbers::pi * 100.0 / 48000.0 * i);
        EXPECT_NEAR(s.getReadPointer(0)[i], expected0, 1e-5);
        EXPECT_NEAR(s.getReadPointer(1)[i], -expected0, 1e-5);
    }
    m.setModulation(ModulationGenerator::Sinusoidal, 0.5f, 100.0f, 2.0f, 0.0f, 1.0f);
    s = m.generate(100);
    EXPECT_EQ(row(s, 0), row(s, 1));
    // Offset plus amplitude at the start of the period: 0.5 + 2.0 * 1.
    EXPECT_FLOAT_EQ(s.getReadPointer(0)[0], 2.5f); // offset added

    // the phase runs on from block to block
    ModulationGenerator whole, split;
    for (auto* g : {&whole, &split})
    {
        g->setNumChannels(1);
        g->setSampleRate(44100);
        g->setModulation(ModulationGenerator::Sinusoidal, 0.0f, 3.0f, 1.0f, 0.25f, 0.0f);
    }
    const std::vector<float> all = row(whole.generate(3000));
    std::vector<float> pieces = row(split.generate(1000));
    for (int k = 0; k < 2; ++k)
    {
        const std::vector<float> p = row(split.generate(1000));
        pieces.insert(pieces.end(), p.begin(), p.end());
    }
    // A period lasts 44100 / 3 = 14700 samples, so a phase restarted at sample 1000 would be off
    // by about 0.4. The tolerance only covers rounding that builds up differently over the blocks.
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR(all[i], pieces[i], 1e-4) << i;

    // amplitude 0: zeros (and the offset)
    m.setModulation(ModulationGenerator::Sinusoidal, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.generate(10).getMaxLevels()[0], 0.0f);
    m.setModulation(ModulationGenerator::None, 0.0f, 100.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.generate(10).getMaxLevels()[1], 0.0f);
}

TEST(ModulationGenerator, RandomIsSmoothBoundedAndSeeded)
{
    // For the random source the phase argument picks the sequence: equal phases repeat it and
    // other phases give another one.
    auto make = [](float phase) {
        ModulationGenerator g;
        g.setNumChannels(2);
        g.setSampleRate(48000);
        g.setModulation(ModulationGenerator::Random, 0.0f, 2.0f, 10.0f, phase, 0.0f);
        return g;
    };
    ModulationGenerator a = make(0.125f), b = make(0.125f), c = make(0.5f);
    const Signal32 x = a.generate(96000), y = b.generate(96000), z = c.generate(96000);
    EXPECT_EQ(row(x, 0), row(y, 0));
    EXPECT_NE(row(x, 0), row(z, 0));
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LE(x.getMaxLevels()[ch], 10.0f);
        EXPECT_GE(x.getMinLevels()[ch], -10.0f);
        EXPECT_GT(x.getRmsLevels()[ch], 0.1f); // it does move
        // smooth: a 2 Hz low-pass moves little from sample to sample
        double worstStep = 0.0;
        for (int i = 1; i < 96000; ++i)
            worstStep = std::max(worstStep, static_cast<double>(std::abs(x.getReadPointer(ch)[i] - x.getReadPointer(ch)[i - 1])));
        // A sine of amplitude 10 at 2 Hz moves at most 0.0026 per sample, so this limit is wide
        // for a smooth curve but far below the jumps that unfiltered noise of this size would
        // make.
        EXPECT_LT(worstStep, 0.05);
    }
    // spread 0: the channels wander independently
    EXPECT_LT(std::abs(correlation(x.getReadPointer(0), x.getReadPointer(1), 96000)), 0.9);
    // a frequency of 0 keeps the source still instead of producing infinities
    ModulationGenerator still;
    still.setNumChannels(1);
    still.setSampleRate(48000);
    still.setModulation(ModulationGenerator::Random, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    const Signal32 q = still.generate(100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q.getReadPointer(0)[i], 0.0f);
}

TEST(FractionalDelay, LengthsAndPlainDelay)
{
    FractionalDelay d;
    EXPECT_EQ(d.getOversampling(), 2);
    EXPECT_EQ(d.getInterpolatorLength(), 15);
    d.setFormat(2, 48000);
    d.setDelay(0.0078125f, ModulationGenerator::Sinusoidal, 0.001953125f, 0.5f, 0.0f, 0.0f);
    // Lengths count at the doubled rate of 96 kHz: 0.0078125 s is 750 samples and the depth is
    // 187.5, so 750 + 2 * 187.5 + 15 = 1140. The times are powers of two, so these products carry
    // no rounding error.
    EXPECT_EQ(d.getHistoryLength(), 1140);
    EXPECT_FLOAT_EQ(d.getDepthSamples(), 187.5f);

    // Unmodulated, no depth, an even total offset: the input comes back
    // exactly, (historyLength + 7) / 2 samples later (7: the interpolator's
    // centre tap). 2^-10 s at 96 kHz is 93.75, so ceil + 15 = 109.
    d.setDelay(0.0009765625f, ModulationGenerator::None, 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(d.getHistoryLength(), 109);
    // 116 samples at the doubled rate are exactly 58 at the input rate. An odd sum would end
    // between two input samples, and the output could not be compared with the input directly.
    const int delay = (109 + 7) / 2;
    std::vector<float> in(4000), out;
    for (int i = 0; i < 4000; ++i)
        in[i] = static_cast<float>(0.5 * std::sin(0.01 * i) + 0.2 * std::sin(0.3 * i));
    for (int start = 0; start < 4000; start += 500)
    {
        Signal32 block(2, 500);
        for (int c = 0; c < 2; ++c)
            std::copy_n(in.begin() + start, 500, block.getWritePointer(c));
        const Signal32 y = d.process(block);
        ASSERT_EQ(y.getNumOfSamples(), 500);
        out.insert(out.end(), y.getReadPointer(1), y.getReadPointer(1) + 500);
    }
    // The first 58 outputs are silence, and sample 58 is the first input sample.
    for (int i = 0; i < 4000; ++i)
        ASSERT_NEAR(out[i], i < delay ? 0.0f : in[i - delay], 1e-6) << i;
}

TEST(FractionalDelay, ModulatedSweepStaysInRange)
{
    FractionalDelay d;
    d.setFormat(1, 48000);
    // The depth is 0.002 * 96000 = 192 samples, so the offset moves between 0 and 384. At 5 Hz a
    // sweep takes 20 blocks of 10 ms, and the 100 blocks cover five of them.
    d.setDelay(0.005f, ModulationGenerator::Sinusoidal, 0.002f, 5.0f, 0.0f, 1.0f);
    const float depth = d.getDepthSamples();
    double peak = 0.0;
    float lowest = 1e9f, highest = -1e9f;
    for (int k = 0; k < 100; ++k)
    {
        Signal32 block(1, 480);
        for (int i = 0; i < 480; ++i)
            block.getWritePointer(0)[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 500.0 * (k * 480 + i) / 48000.0));
        const Signal32 y = d.process(block);
        // The first three blocks are left out because the line fills and the tone sets in there;
        // after that the peak reflects the steady tone.
        if (k > 2)
            peak = std::max(peak, static_cast<double>(std::max(y.getMaxLevels()[0], -y.getMinLevels()[0])));
        lowest = std::min(lowest, d.getCurrentOffsets()[0]);
        highest = std::max(highest, d.getCurrentOffsets()[0]);
    }
    // the whole sweep is used and never leaves 0 .. 2 depth
    EXPECT_NEAR(lowest, 0.0f, 1.0f);
    EXPECT_NEAR(highest, 2.0f * depth, 1.0f);
    // the interpolated read keeps the level of the tone
    EXPECT_NEAR(peak, 0.5, 0.02);

    d.reset();
    // After a reset the offset is back in the middle of the sweep, at one depth, and not at either
    // end.
    EXPECT_FLOAT_EQ(d.getCurrentOffsets()[0], depth);
}

// Reserved for its longest block and span, a delay allocates nothing while
// it processes or its modulation changes, and sounds as one that was not
// reserved (which sizes its buffers as blocks come).
TEST(FractionalDelay, ReservedDelayProcessesAndChangesWithoutAllocating)
{
    // A case is one modulation type with its settings before and after the change. Depths are in
    // seconds and stay within 0.01, the value on which the reserved span is based.
    struct Case
    {
        const char* name;
        ModulationGenerator::ModulationType type;
        float depth, rate;         // before the change
        float laterDepth, laterRate; // set after block 10
    };
    const Case cases[] = {
        {"random, deeper and faster", ModulationGenerator::Random, 0.002f, 1.0f, 0.01f, 3.0f},
        {"random, shallower", ModulationGenerator::Random, 0.01f, 0.5f, 0.001f, 0.5f},
        {"sine", ModulationGenerator::Sinusoidal, 0.003f, 2.0f, 0.006f, 0.2f},
        {"unmodulated", ModulationGenerator::None, 0.004f, 0.0f, 0.0f, 0.0f},
    };
    // The lengths vary but stay within the 512 that are reserved, so short blocks follow long ones
    // and the other way round.
    const int blocks[] = {512, 512, 100, 512, 37};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FractionalDelay reserved, plain;
        for (FractionalDelay* d : {&reserved, &plain})
        {
            d->setFormat(2, 48000);
            d->setDelay(0.0f, c.type, c.depth, c.rate, 0.25f, 0.0f);
        }
        // The offset can reach twice the depth, so the span is 2 * 0.01 s for the deepest case. It
        // covers the later, larger setting as well, not just the one in force now.
        reserved.reserve(512, 2.0f * 0.01f);
        long long made = 0;
        for (int k = 0; k < 40; ++k)
        {
            const int n = blocks[k % 5];
            const Signal32 x = counting(2, n, static_cast<float>(k * 512));
            // Both delays change before the same block, so they have to stay equal through the
            // change as well as before and after it.
            if (k == 10)
                for (FractionalDelay* d : {&reserved, &plain})
                    d->setDelay(0.0f, c.type, c.laterDepth, c.laterRate, 0.25f, 0.0f);
            // Only the reserved delay's process call lies between the two readings. The input
            // block, the plain delay and the copies made by row may allocate and are kept out of
            // the count.
            const long long before = t_allocations;
            const Signal32 got = reserved.process(x);
            made += t_allocations - before;
            const Signal32 want = plain.process(x);
            ASSERT_EQ(row(got, 0), row(want, 0)) << "block " << k;
            ASSERT_EQ(row(got, 1), row(want, 1)) << "block " << k;
        }
#if defined(VELK_COUNTS_ALLOCATIONS)
        // The count is checked only in builds that define the macro; the comparison with the plain
        // delay runs in all of them.
        EXPECT_EQ(made, 0);
#endif
    }
}
