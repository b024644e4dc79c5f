// The sinusoid tracker against a numpy model of its measurement and
// stability rules, block sequence by block sequence, plus the clamping,
// stability and finiteness properties the hum subtraction relies on.
#include <gtest/gtest.h>

#include "dsp/restoration/SinusoidalSynthesis.h"
#include "support/ExternalTools.h"

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using velk::audio::Signal32;
using velk::audio::SinusoidalSynthesis;
using namespace velk::testing;

namespace
{
struct Result
{
    // These four, followed by the stability flag, are in the order in which the model prints its
    // columns.
    float amplitude, phase, factor, correction;
    bool stable;
};

// One case: a tone whose amplitude changes per block.
struct Case
{
    const char* name;
    double rate;
    // Kept apart from the tone's own frequency so that a case can analyse slightly beside the
    // tone.
    float frequency; // analysed frequency
    float toneFrequency;
    int blockLength;
    float sensitivity;
    std::vector<float> amplitudes; // per block
};

// The sample counter runs on across blocks, so only the amplitude jumps at a block boundary and
// the phase stays continuous. A counter restarted per block would look like a phase jump to the
// tracker and change its stability decisions.
std::vector<float> tone(const Case& c)
{
    std::vector<float> x;
    const double w = 2.0 * std::numbers::pi * c.toneFrequency / c.rate;
    long long n = 0;
    for (float a : c.amplitudes)
        for (int i = 0; i < c.blockLength; ++i, ++n)
            x.push_back(float(a * std::cos(w * double(n) + 0.7)));
    return x;
}

// Drives one tracker through the blocks in order, because each result depends on the state the
// previous block left. Channel count, rate and sensitivity are set before reset, and the stability
// flag is read right after its block, before the next one can replace it.
std::vector<Result> track(const Case& c, const std::vector<float>& x)
{
    SinusoidalSynthesis tracker;
    tracker.m_numChannels = 1;
    tracker.m_sampleRate = c.rate;
    tracker.m_sensitivity = c.sensitivity;
    tracker.reset();
    std::vector<Result> results;
    for (size_t b = 0; b < c.amplitudes.size(); ++b)
    {
        Signal32 block(1, c.blockLength);
        std::copy(x.begin() + long(b) * c.blockLength, x.begin() + long(b + 1) * c.blockLength,
                  block.getWritePointer(0));
        Result r {};
        tracker.analyseSignal(block, 0, c.frequency, r.amplitude, r.phase, r.factor, r.correction);
        r.stable = tracker.isStable(0);
        // The caller ends the first-block state, as analyseSignal is not relied on to do so. If it
        // stayed set, later blocks would again be treated as the start of a tone.
        tracker.m_firstBlock = false;
        results.push_back(r);
    }
    return results;
}

// The tracker's rules in numpy, single precision where they are.
const char* model = R"PY(
import sys, numpy as np
f32 = np.float32
x = np.fromfile(sys.argv[1], dtype=np.float32)
rate, freq, n, sens = float(sys.argv[2]), f32(sys.argv[3]), int(sys.argv[4]), f32(sys.argv[5])
TWO_PI = f32(2 * np.pi)
def wrap(d):
    d = f32(d)
    return f32(d - f32(np.round(d / TWO_PI)) * TWO_PI)
aa = sa = pp = sp = f32(0)
first = True
out = []
for b in range(len(x) // n):
    blk = x[b * n:(b + 1) * n].astype(np.float64)
    if not freq > 0:
        out.append((0.0, float(sp), 1.0, 0.0, 0)); continue
    P = np.round(rate / float(freq))
    L = n - int(np.fmod(n, P)) if 1 <= P <= n else n
    X = np.sum(blk[:L] * np.exp(-2j * np.pi * float(freq) / rate * np.arange(L)))
    phi = f32(np.angle(X)); A = f32(2 * abs(X) / L)
    if first:
        aa = sa = A; pp = sp = phi
    r1 = f32(A / f32(aa + f32(1e-12)))
    change = max(r1, f32(f32(1) / f32(r1 + f32(1e-12))))
    dev = abs(wrap(phi - pp))
    stable = sens / f32(100) > f32(change * dev)
    start_a, start_p = sa, sp
    r2 = f32(A / f32(sa + f32(1e-12)))
    if stable or first:
        g = f32(min(max(r2, 0.25), 1.5)); corr = wrap(phi - sp)
    else:
        g = f32(min(max(r2, 0.8), 1.05)); corr = f32(0)
    adv = f32(n * 2 * np.pi * float(freq) / rate)
    aa = A; pp = wrap(phi + adv); sa = f32(sa * g); sp = wrap(sp + adv + corr)
    first = False
    out.append((float(start_a), float(start_p), float(g), float(corr), int(stable)))
for o in out:
    print(*o)
)PY";

// Other tests pick entries by position (0, 2 to 5, 7 and 8), so add new cases at the end.
// Sensitivity 100 sets the stability limit to 1 and 0 sets it to 0, which is how the same step is
// run both stable and unstable. The detuned tone drifts by 2 * pi * 0.6 * 2048 / 44100, about
// 0.175 rad per block, above its limit of 0.1.
const std::vector<Case> cases = {
    { "steady 50 Hz", 44100.0, 50.0f, 50.0f, 2048, 10.0f, std::vector<float>(8, 0.1f) },
    { "steady 60 Hz at 48 kHz", 48000.0, 60.0f, 60.0f, 2048, 10.0f, std::vector<float>(8, 0.3f) },
    { "step up while stable", 44100.0, 50.0f, 50.0f, 2048, 100.0f, { 0.1f, 0.1f, 0.1f, 0.4f, 0.4f, 0.4f, 0.4f } },
    { "step down while stable", 44100.0, 50.0f, 50.0f, 2048, 100.0f, { 0.4f, 0.4f, 0.01f, 0.01f, 0.01f } },
    { "step up unstable", 44100.0, 50.0f, 50.0f, 2048, 0.0f, { 0.1f, 0.1f, 0.4f, 0.4f, 0.4f } },
    { "step down unstable", 44100.0, 50.0f, 50.0f, 2048, 0.0f, { 0.4f, 0.4f, 0.01f, 0.01f, 0.01f } },
    { "detuned tone", 44100.0, 50.0f, 50.6f, 2048, 10.0f, std::vector<float>(6, 0.2f) },
    { "block shorter than a period", 44100.0, 50.0f, 50.0f, 500, 10.0f, std::vector<float>(5, 0.2f) },
    { "frequency zero", 44100.0, 0.0f, 50.0f, 2048, 10.0f, std::vector<float>(3, 0.2f) },
};
} // namespace

TEST(SinusoidalSynthesis, AgreesWithTheModelOnEveryCase)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::vector<float> x = tone(c);
        writeFloats(folder.file("x.f32"), x);
        std::ostringstream args;
        // The order must match the script's argv: file, rate, analysed frequency, block length,
        // sensitivity.
        args << folder.file("x.f32") << ' ' << c.rate << ' ' << c.frequency << ' ' << c.blockLength << ' '
             << c.sensitivity;
        std::string log;
        ASSERT_TRUE(runPython(folder, model, args.str(), &log));
        const std::vector<double> expected = parseNumbers(log);
        const std::vector<Result> got = track(c, x);
        // The model prints five numbers per block, so block b starts at 5 * b; checking the size
        // first keeps the indexing below in range when a script prints too little.
        ASSERT_EQ(expected.size(), got.size() * 5);
        for (size_t b = 0; b < got.size(); ++b)
        {
            SCOPED_TRACE("block " + std::to_string(b));
            const Result& r = got[b];
            EXPECT_TRUE(std::isfinite(r.amplitude) && std::isfinite(r.phase) && std::isfinite(r.factor) &&
                        std::isfinite(r.correction));
            // The tolerance is relative above an amplitude of 1 and absolute below it, so small
            // amplitudes do not demand more than single precision gives.
            EXPECT_NEAR(r.amplitude, expected[5 * b], 1e-4 * std::max(1.0, std::fabs(expected[5 * b])));
            EXPECT_NEAR(r.phase, expected[5 * b + 1], 1e-3);
            EXPECT_NEAR(r.factor, expected[5 * b + 2], 1e-4);
            EXPECT_NEAR(r.correction, expected[5 * b + 3], 1e-3);
            EXPECT_EQ(int(r.stable), int(expected[5 * b + 4]));
        }
    }
}

TEST(SinusoidalSynthesis, FirstBlockReproducesTheMeasuredSinusoid)
{
    const Case c { "first", 44100.0, 50.0f, 50.0f, 2048, 10.0f, { 0.25f } };
    const Result r = track(c, tone(c))[0];
    // On the first block the running amplitude starts at the measured one, so their ratio is 1 and
    // there is no earlier phase to correct toward.
    EXPECT_NEAR(r.factor, 1.0, 1e-12);
    EXPECT_EQ(r.correction, 0.0f);
    EXPECT_NEAR(r.amplitude, 0.25, 1e-4);
    EXPECT_NEAR(r.phase, 0.7, 1e-3);
}

TEST(SinusoidalSynthesis, SteadyToneStaysStableWithoutCorrection)
{
    const Case& c = cases[0];
    const std::vector<Result> results = track(c, tone(c));
    // Starts at block 1, since block 0 has no predecessor and is covered by the test above.
    for (size_t b = 1; b < results.size(); ++b)
    {
        EXPECT_TRUE(results[b].stable) << b;
        EXPECT_NEAR(results[b].factor, 1.0, 1e-4) << b;
        EXPECT_NEAR(results[b].correction, 0.0, 1e-3) << b;
        EXPECT_NEAR(results[b].amplitude, 0.1, 1e-4) << b;
    }
}

TEST(SinusoidalSynthesis, AmplitudeStepsAreClampedPerBlock)
{
    struct Expectation
    {
        size_t caseIndex;
        size_t block;
        float factor;
        bool stable;
    };
    // Factors follow from the ratio of measured to synthesised amplitude. Case 2 steps from 0.1 to
    // 0.4: the ratio 4 is cut to 1.5, the synthesised amplitude becomes 0.15, and the next ratio
    // of 2.67 is cut again. Case 3 falls to 0.01, a ratio of 0.025 raised to 0.25. Unstable blocks
    // have the narrower range of 0.8 to 1.05.
    const Expectation table[] = {
        { 2, 3, 1.5f, true }, { 2, 4, 1.5f, true }, { 3, 2, 0.25f, true },
        { 4, 2, 1.05f, false }, { 4, 3, 1.05f, false }, { 5, 2, 0.8f, false }, { 5, 3, 0.8f, false },
    };
    for (const Expectation& e : table)
    {
        const Case& c = cases[e.caseIndex];
        SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(e.block));
        const std::vector<Result> results = track(c, tone(c));
        EXPECT_FLOAT_EQ(results[e.block].factor, e.factor);
        EXPECT_EQ(results[e.block].stable, e.stable);
        if (!e.stable)
        {
            // An unstable block's measured phase is not followed, so the synthesised sinusoid runs
            // on at its own phase.
            EXPECT_EQ(results[e.block].correction, 0.0f);
        }
    }
}

TEST(SinusoidalSynthesis, SensitivityZeroMakesEveryLaterBlockUnstable)
{
    Case c = cases[0];
    // The limit becomes 0, and the comparison is strict: even a perfectly steady tone, with a
    // phase deviation of exactly 0, does not pass it.
    c.sensitivity = 0.0f;
    const std::vector<Result> results = track(c, tone(c));
    for (size_t b = 1; b < results.size(); ++b)
    {
        EXPECT_FALSE(results[b].stable) << b;
        EXPECT_EQ(results[b].correction, 0.0f) << b;
    }
}

TEST(SinusoidalSynthesis, DegenerateInputsGiveFiniteNeutralResults)
{
    // Shorter than a period: measured over the whole block.
    const Case& shortBlocks = cases[7];
    for (const Result& r : track(shortBlocks, tone(shortBlocks)))
    {
        EXPECT_TRUE(std::isfinite(r.amplitude) && std::isfinite(r.factor) && std::isfinite(r.correction));
        // A 50 Hz period is 882 samples and the block has 500, so the reading of the 0.2 tone is
        // distorted; the loose bound only asks that the tone is still found.
        EXPECT_GT(r.amplitude, 0.05f);
    }
    // No frequency, and no block at all: nothing to synthesise.
    const Case& zero = cases[8];
    for (const Result& r : track(zero, tone(zero)))
    {
        EXPECT_EQ(r.amplitude, 0.0f);
        EXPECT_EQ(r.factor, 1.0f);
        EXPECT_EQ(r.correction, 0.0f);
    }
    SinusoidalSynthesis tracker;
    tracker.m_numChannels = 1;
    tracker.m_sampleRate = 44100.0;
    tracker.reset();
    // The starting value of -1 is none of the expected results, so an output that analyseSignal
    // left untouched would show up.
    float a = -1.0f, p = -1.0f, g = -1.0f, d = -1.0f;
    tracker.analyseSignal(Signal32(), 0, 50.0f, a, p, g, d);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(d, 0.0f);
    // A block with content but a negative frequency must be treated like frequency zero: no
    // amplitude and a neutral factor.
    tracker.analyseSignal(Signal32(1, 64, 0.5f), 0, -3.0f, a, p, g, d);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(g, 1.0f);
}
