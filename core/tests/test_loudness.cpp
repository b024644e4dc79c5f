#include "core/dsp/ItuLoudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
using Rows = std::vector<std::vector<float>>;

// One segment of a tone sequence: seconds at a peak level in dBFS (or
// silence for -inf), on the given channels.
struct Segment
{
    double seconds;
    double peakDb;
};

Rows toneSequence(double fs, int channels, const std::vector<Segment>& segments, double frequency = 1000.0,
                  const std::vector<int>& active = {})
{
    size_t total = 0;
    for (const auto& s : segments)
        total += static_cast<size_t>(std::llround(s.seconds * fs));
    Rows rows(static_cast<size_t>(channels), std::vector<float>(total, 0.0f));
    size_t n = 0;
    for (const auto& s : segments)
    {
        const size_t count = static_cast<size_t>(std::llround(s.seconds * fs));
        const double amplitude = std::isfinite(s.peakDb) ? std::pow(10.0, s.peakDb / 20.0) : 0.0;
        for (size_t i = 0; i < count; ++i, ++n)
        {
            const float v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / fs));
            for (int c = 0; c < channels; ++c)
                if (active.empty() || std::find(active.begin(), active.end(), c) != active.end())
                    rows[static_cast<size_t>(c)][n] = v;
        }
    }
    return rows;
}

void feed(ItuLoudness& meter, const Rows& rows, int blockSize)
{
    const int channels = static_cast<int>(rows.size());
    const int total = static_cast<int>(rows[0].size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n(rows[static_cast<size_t>(c)].begin() + start, n, block.getWritePointer(c));
        meter.measure(block);
    }
}

ItuLoudness measureRows(const Rows& rows, double fs, int blockSize = 4096)
{
    ItuLoudness meter;
    meter.setFormat(AudioFormat(static_cast<int>(rows.size()), fs));
    feed(meter, rows, blockSize);
    return meter;
}

struct Reference
{
    double integrated, range, momentary, shortTerm;
};

Reference measureWithLibebur128(const Rows& rows, double fs)
{
    const int channels = static_cast<int>(rows.size());
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(fs),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S);
    if (channels == 6)
    {
        const int map[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                           EBUR128_RIGHT_SURROUND};
        for (int c = 0; c < 6; ++c)
            ebur128_set_channel(st, static_cast<unsigned>(c), map[c]);
    }
    const size_t total = rows[0].size();
    std::vector<float> interleaved(total * static_cast<size_t>(channels));
    for (size_t i = 0; i < total; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = rows[static_cast<size_t>(c)][i];
    ebur128_add_frames_float(st, interleaved.data(), total);
    Reference r{};
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    ebur128_loudness_momentary(st, &r.momentary);
    ebur128_loudness_shortterm(st, &r.shortTerm);
    ebur128_destroy(&st);
    return r;
}

// Noise with a 1/f spectrum (sum of octave-spaced first-order low-passes).
std::vector<float> pinkNoise(size_t n, unsigned seed, float gain)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> out(n);
    double state[8] = {}, a[8], scale[8];
    for (int k = 0; k < 8; ++k)
    {
        a[k] = std::exp(-2.0 * std::numbers::pi * (20.0 * std::pow(4.0, k)) / 48000.0);
        scale[k] = std::pow(2.0, k);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const double w = white(rng);
        double sum = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            state[k] = a[k] * state[k] + (1.0 - a[k]) * w;
            sum += state[k] * scale[k];
        }
        out[i] = gain * static_cast<float>(sum * 0.05);
    }
    return out;
}

// Programme-like material: a chord with a bass line, an amplitude envelope
// that swells and falls by 20 dB, bursts of noise, and a pause.
Rows musicLike(double fs, int channels, double seconds, unsigned seed)
{
    const size_t n = static_cast<size_t>(seconds * fs);
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    Rows rows(static_cast<size_t>(channels), std::vector<float>(n));
    const double notes[] = {55.0, 110.0, 220.0, 277.18, 329.63, 440.0, 880.0, 3520.0};
    for (int c = 0; c < channels; ++c)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const double t = i / fs;
            const double env = std::pow(10.0, (-10.0 + 10.0 * std::sin(2 * std::numbers::pi * t / 7.0 + c)) / 20.0);
            double v = 0.0;
            for (int k = 0; k < 8; ++k)
                v += std::sin(2 * std::numbers::pi * notes[k] * (1.0 + 0.001 * c) * t + k) / (k + 2);
            const bool burst = std::fmod(t, 2.5) < 0.3;
            const bool pause = t > seconds * 0.6 && t < seconds * 0.6 + 1.5;
            double s = 0.25 * env * v + (burst ? 0.05 * white(rng) : 0.0);
            if (pause)
                s = 0.0;
            rows[static_cast<size_t>(c)][i] = static_cast<float>(s);
        }
    }
    return rows;
}
// The loudness range from one short-term window per second (the first at
// 3 s), with percentile indices rounded to the nearest.
double rangeLikeLibebur128(const ItuLoudness& meter)
{
    std::vector<float> powers;
    for (size_t k = 30; k < meter.shortTermPowers.size(); k += 10)
        powers.push_back(meter.shortTermPowers[k]);
    const float absoluteGate = std::pow(10.0f, (-70.0f - meter.getWeightingOffset()) / 10.0f);
    double sum = 0.0;
    int count = 0;
    for (float p : powers)
        if (p > absoluteGate)
        {
            sum += p;
            ++count;
        }
    if (count == 0)
        return 0.0;
    const double relativeGate = sum / count * 0.01; // -20 LU
    std::vector<double> v;
    for (float p : powers)
        if (p > absoluteGate && p > relativeGate)
            v.push_back(10.0 * std::log10(p));
    if (v.size() < 2)
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size() - 1;
    return v[static_cast<size_t>(n * 0.95 + 0.5)] - v[static_cast<size_t>(n * 0.1 + 0.5)];
}
} // namespace

// EBU Tech 3341 minimum requirements: stereo 1 kHz tone sequences.
TEST(ItuLoudness, EbuTech3341ToneSequences)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        double integrated;
    };
    const Case cases[] = {
        {"case 1", {{20, -23}}, -23.0},
        {"case 2", {{20, -33}}, -33.0},
        {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    for (double fs : {44100.0, 48000.0})
        for (const auto& c : cases)
        {
            const ItuLoudness meter = measureRows(toneSequence(fs, 2, c.segments), fs, 1000);
            EXPECT_NEAR(meter.getIntegratedLoudness(), c.integrated, 0.1) << c.name << " at " << fs;
        }
    // Momentary and short-term of a steady tone read its level.
    const ItuLoudness steady = measureRows(toneSequence(48000, 2, {{20, -23}}), 48000);
    EXPECT_NEAR(steady.getMomentaryLoudness(), -23.0, 0.1);
    EXPECT_NEAR(steady.getShortTermLoudness(), -23.0, 0.1);
    EXPECT_NEAR(steady.getMaxMomentaryLoudness(), -23.0, 0.1);
    EXPECT_NEAR(steady.getMaxShortTermLoudness(), -23.0, 0.1);
    (void)inf;
}

// EBU Tech 3342 loudness range test signals.
TEST(ItuLoudness, EbuTech3342LoudnessRange)
{
    struct Case
    {
        std::vector<Segment> segments;
        double range;
    };
    const Case cases[] = {
        {{{20, -20}, {20, -30}}, 10.0},
        {{{20, -20}, {20, -15}}, 5.0},
        {{{20, -20}, {20, -40}}, 20.0},
        {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    for (double fs : {44100.0, 48000.0})
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const ItuLoudness meter = measureRows(toneSequence(fs, 2, cases[i].segments), fs);
            EXPECT_NEAR(meter.getLoudnessRange(), cases[i].range, 1.0) << "case " << i + 1 << " at " << fs;
        }
}

// Windows primed with the silence before the start take no part in the
// gated results: a steady tone has no loudness range, however short.
TEST(ItuLoudness, SteadyToneHasNoRange)
{
    for (double seconds : {3.5, 5.0, 10.0, 20.0})
    {
        const ItuLoudness meter = measureRows(toneSequence(48000, 2, {{seconds, -20}}), 48000, 512);
        EXPECT_NEAR(meter.getLoudnessRange(), 0.0, 0.02) << seconds << " s";
        EXPECT_NEAR(meter.getIntegratedLoudness(), -20.0, 0.05) << seconds << " s";
        // the meters still show the windows reaching before the start
        EXPECT_EQ(meter.getNumPrimedMomentaryWindows(), 4);
        EXPECT_EQ(meter.getNumPrimedShortTermWindows(), 30);
        ASSERT_GT(meter.momentaryPowers.size(), 4u);
        EXPECT_LT(meter.momentaryPowers[2], meter.momentaryPowers[6] * 0.6f);
    }
    // Shorter than one momentary window: nothing to gate.
    const ItuLoudness brief = measureRows(toneSequence(48000, 2, {{0.3, -20}}), 48000);
    EXPECT_EQ(brief.getIntegratedLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(brief.getLoudnessRange(), 0.0f);
}

TEST(ItuLoudness, ChannelWeightsAndWindows)
{
    const double fs = 48000;
    // stereo 1 kHz at -20 dBFS peak reads -20 LUFS once a window lies inside it
    const ItuLoudness front = measureRows(toneSequence(fs, 2, {{2, -20}}), fs);
    EXPECT_NEAR(front.getMomentaryLoudness(), -20.0, 0.02);

    // the same tone on the surround pair of 5.1 is 1.49 dB louder; on LFE silent
    const ItuLoudness surround = measureRows(toneSequence(fs, 6, {{2, -20}}, 1000.0, {4, 5}), fs);
    EXPECT_NEAR(surround.getMomentaryLoudness() - front.getMomentaryLoudness(), 10 * std::log10(1.41), 0.005);
    const ItuLoudness lfe = measureRows(toneSequence(fs, 6, {{2, -20}}, 1000.0, {3}), fs);
    EXPECT_EQ(lfe.getMomentaryLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(lfe.getIntegratedLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(lfe.getLoudnessRange(), 0.0f);

    // the first window comes with the first sample and is silent; the maximum
    // ignores it
    ItuLoudness meter;
    meter.setFormat(AudioFormat(2, fs));
    meter.measure(Signal32());
    EXPECT_TRUE(meter.momentaryPowers.empty());
    meter.measure(Signal32(2, 1, 0.5f));
    ASSERT_EQ(meter.momentaryPowers.size(), 1u);
    ASSERT_EQ(meter.shortTermPowers.size(), 1u);
    EXPECT_EQ(meter.momentaryPowers[0], 0.0f);
    EXPECT_EQ(meter.getMaxMomentaryLoudness(), -std::numeric_limits<float>::infinity());
    // a window is evaluated once a sample past its end has arrived
    meter.measure(Signal32(2, 4799, 0.5f));
    EXPECT_EQ(meter.momentaryPowers.size(), 1u);
    meter.measure(Signal32(2, 1, 0.5f));
    EXPECT_EQ(meter.momentaryPowers.size(), 2u);
    EXPECT_GT(meter.momentaryPowers[1], 0.0f);

    // silence reads -inf everywhere and range 0
    const ItuLoudness silent = measureRows(Rows(2, std::vector<float>(48000 * 5, 0.0f)), fs);
    EXPECT_EQ(silent.getIntegratedLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(silent.getMomentaryLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(silent.getMaxShortTermLoudness(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(silent.getLoudnessRange(), 0.0f);
}

// The window powers equal the channel-weighted mean square of the K-weighted
// input over [k * step - length, k * step), for any block division and for
// rates whose windows are not whole numbers of steps.
TEST(ItuLoudness, WindowPowersMatchDirectEvaluation)
{
    for (double fs : {11025.0, 44100.0})
    {
        const Rows rows = musicLike(fs, 2, 8.0, 3);
        const int n = static_cast<int>(rows[0].size());
        Signal32 all(2, n);
        for (int c = 0; c < 2; ++c)
            std::copy(rows[c].begin(), rows[c].end(), all.getWritePointer(c));
        IirFilter32 hp, hs;
        hp.setFilter(2, ItuLoudness::createKWeightingHighPass(fs));
        hs.setFilter(2, ItuLoudness::createKWeightingHighShelf(fs));
        Signal32 squared = hs.process(hp.process(all));
        for (int c = 0; c < 2; ++c)
        {
            float* p = squared.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                p[i] *= p[i];
        }

        for (int blockSize : {1, 7, 1102, 5000})
        {
            if (blockSize == 1 && fs > 20000)
                continue;
            ItuLoudness meter = measureRows(rows, fs, blockSize);
            const int step = meter.getStepLength();
            EXPECT_EQ(step, static_cast<int>(std::nearbyint(0.1 * fs)));
            ASSERT_EQ(meter.momentaryPowers.size(), static_cast<size_t>((n - 1) / step + 1));
            for (int which = 0; which < 2; ++which)
            {
                const int length = which == 0 ? meter.getMomentaryLength() : meter.getShortTermLength();
                const auto& powers = which == 0 ? meter.momentaryPowers : meter.shortTermPowers;
                for (size_t k = 0; k < powers.size(); ++k)
                {
                    const int end = static_cast<int>(k) * step;
                    const int start = std::max(0, end - length);
                    Signal32 window(2, length, 0.0f);
                    for (int c = 0; c < 2; ++c)
                        std::copy(squared.getReadPointer(c) + start, squared.getReadPointer(c) + end,
                                  window.getWritePointer(c) + (length - (end - start)));
                    const float expected = meter.calculateBlockLevel(window);
                    ASSERT_NEAR(powers[k], expected, 1e-5 * expected + 1e-12)
                        << fs << " Hz, block " << blockSize << ", window " << k << (which ? " short" : " momentary");
                }
            }
        }
    }
}

// Agreement with libebur128 on tones, noise and programme-like material at
// three rates and three layouts.
TEST(ItuLoudness, AgreesWithLibebur128)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (int channels : {1, 2, 6})
        {
            struct Material
            {
                const char* name;
                Rows rows;
            };
            std::vector<Material> materials;
            const size_t n = static_cast<size_t>(12 * fs);
            for (double f : {25.0, 100.0, 1000.0, 10000.0})
            {
                Rows r = toneSequence(fs, channels, {{12, -18}}, f);
                materials.push_back({"tone", std::move(r)});
            }
            Rows noise(static_cast<size_t>(channels));
            std::mt19937 rng(11);
            std::normal_distribution<float> white(0.0f, 0.1f);
            for (int c = 0; c < channels; ++c)
            {
                noise[static_cast<size_t>(c)].resize(n);
                for (auto& v : noise[static_cast<size_t>(c)])
                    v = white(rng);
            }
            materials.push_back({"white noise", noise});
            Rows pink(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                pink[static_cast<size_t>(c)] = pinkNoise(n, 20 + c, 0.01f);
            materials.push_back({"pink noise", pink});
            materials.push_back({"music-like", musicLike(fs, channels, 20.0, 5)});

            for (auto& m : materials)
            {
                // End one sample past a window, where libebur128's current
                // momentary and short-term windows end as well.
                const size_t step = static_cast<size_t>(std::nearbyint(0.1 * fs));
                for (auto& row : m.rows)
                    row.resize((row.size() - 1) / step * step + 1);
                ItuLoudness meter = measureRows(m.rows, fs, 4096);
                const Reference ref = measureWithLibebur128(m.rows, fs);
                const std::string where =
                    std::string(m.name) + " at " + std::to_string(fs) + " Hz, " + std::to_string(channels) + " ch";
                EXPECT_NEAR(meter.getIntegratedLoudness(), ref.integrated, 0.1) << where;
                EXPECT_NEAR(meter.getMomentaryLoudness(), ref.momentary, 0.1) << where;
                EXPECT_NEAR(meter.getShortTermLoudness(), ref.shortTerm, 0.1) << where;
                // libebur128 takes a short-term window every second for the
                // range and rounds the percentile indices; from the same
                // windows that gives its figure. Our own range uses every
                // window (10 per second), which for steady material agrees.
                EXPECT_NEAR(rangeLikeLibebur128(meter), ref.range, 0.02) << where;
                // On steady material the two methods agree closely; on music,
                // whose short-term level moves within each second, sampling one
                // window in ten moves the percentiles of these 20 s by up to
                // about two loudness units (measured: 1.0 LU in stereo, 2.2 LU
                // in 5.1). The line above shows that the method is the whole
                // difference.
                const bool steady = std::string(m.name) != "music-like";
                EXPECT_NEAR(meter.getLoudnessRange(), ref.range, steady ? 0.1 : 2.5) << where;
            }
        }
}

TEST(ItuLoudness, IntegratedGates)
{
    const double fs = 48000;
    // Quiet programme: -55 LUFS with a -68 LUFS stretch (between -70 and
    // the relative gate) that must not count, and a -75 stretch below -70.
    const ItuLoudness meter = measureRows(toneSequence(fs, 2, {{10, -55}, {10, -68}, {10, -75}}), fs);
    EXPECT_NEAR(meter.getIntegratedLoudness(), -55.0, 0.1);
    // switching the relative gate off lets the -68 stretch in
    const float ungated = meter.getIntegratedLoudness(-70.0f, -std::numeric_limits<float>::infinity());
    EXPECT_LT(ungated, -56.0f);
    // and the absolute gate off as well lets everything in
    const float all = meter.getIntegratedLoudness(-std::numeric_limits<float>::infinity(),
                                                  -std::numeric_limits<float>::infinity());
    EXPECT_LT(all, ungated);
}

TEST(ItuLoudness, FormatChangesAndReset)
{
    ItuLoudness meter;
    meter.setFormat(AudioFormat(2, 44100));
    EXPECT_EQ(meter.getMomentaryLength(), 17640);
    EXPECT_EQ(meter.getShortTermLength(), 132300);
    EXPECT_EQ(meter.getStepLength(), 4410);
    feed(meter, toneSequence(44100, 2, {{5, -20}}), 1024);
    const float first = meter.getIntegratedLoudness();
    meter.reset();
    EXPECT_TRUE(meter.momentaryPowers.empty());
    EXPECT_EQ(meter.getMaxMomentaryLoudness(), -std::numeric_limits<float>::infinity());
    feed(meter, toneSequence(44100, 2, {{5, -20}}), 333);
    EXPECT_FLOAT_EQ(meter.getIntegratedLoudness(), first);

    // A rate without a usable step measures nothing rather than dividing by 0.
    meter.setFormat(AudioFormat(2, 0.0));
    meter.measure(Signal32(2, 100, 0.5f));
    EXPECT_TRUE(meter.momentaryPowers.empty());
    EXPECT_EQ(meter.getIntegratedLoudness(), -std::numeric_limits<float>::infinity());
}
