#include "core/dsp/FirFilter.h"
#include "core/dsp/PhaseDistributions.h"
#include "dsp/dynamics/Spindra.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// prefix, number and extension as one file name.
std::string numbered(const char* prefix, int k, const char* extension)
{
    std::ostringstream name;
    name << prefix << k << extension;
    return name.str();
}

double decibels(float x)
{
    return 20.0 * std::log10(double(x));
}

std::unique_ptr<Spindra> makeFilter(double rate, int mode, int channels = 1)
{
    auto s = std::make_unique<Spindra>();
    s->setParameterValue(Spindra::FilterModeIndex, float(mode));
    EXPECT_TRUE(s->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    return s;
}

// The minimum-phase FIR of the design length whose magnitude is the
// response curve sampled at its bins, as a filter of that length realises
// the curve; for every channel.
Signal32 minimumPhaseFir(const Spindra& s, double rate, int length, int channels)
{
    std::vector<float> grid(static_cast<size_t>(length / 2 + 1));
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = static_cast<float>(double(i) * rate / length);
    PhaseDistributions phases;
    phases.setIterations(15);
    return phases.createImpulseResponse(PhaseDistributions::MinimumPhase, length, 0, s.evaluateReponseCurve(grid))
        .createMultichannelSignal(channels);
}

// |sum h[n] e^(-j w n)| at f Hz, in dB.
double responseDb(const Signal32& h, double rate, double f)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * f / rate;
    for (int n = 0; n < h.getNumOfSamples(); ++n)
        sum += double(h.getReadPointer(0)[n]) * std::polar(1.0, -w * n);
    return 20.0 * std::log10(std::abs(sum));
}

Signal32 impulseResponse(Spindra& s, int length, float height = 1.0f)
{
    Signal32 in(1, length, 0.0f);
    in.getWritePointer(0)[0] = height;
    return runBlocks(in, 512, [&](const Signal32& b) { return s.process(b, false); });
}
} // namespace

TEST(Spindra, ResponseCurveReadsThePublishedValues)
{
    Spindra s;
    EXPECT_EQ(s.getName(), "Spindra");
    EXPECT_EQ(s.getNumOfParameters(), 5);
    EXPECT_EQ(s.getParameterDescription(2).unit, "\xce\xbcs");
    const std::vector<float> freqs = {0.0f, 20.0f, 1000.0f, 20000.0f};
    const Signal32 de = s.evaluateReponseCurve(freqs);
    EXPECT_NEAR(decibels(de.getReadPointer(0)[0]), 19.91, 0.01);
    EXPECT_NEAR(decibels(de.getReadPointer(0)[1]), 19.27, 0.01);
    EXPECT_NEAR(decibels(de.getReadPointer(0)[2]), 0.0, 1e-6);
    EXPECT_NEAR(decibels(de.getReadPointer(0)[3]), -19.62, 0.01);
    s.setParameterValue(Spindra::FilterModeIndex, 0.0f);
    std::vector<float> sweep;
    for (float f = 1.0f; f < 30000.0f; f *= 1.1f)
        sweep.push_back(f);
    const Signal32 em = s.evaluateReponseCurve(sweep);
    s.setParameterValue(Spindra::FilterModeIndex, 1.0f);
    const Signal32 back = s.evaluateReponseCurve(sweep);
    for (size_t i = 0; i < sweep.size(); ++i)
        EXPECT_NEAR(decibels(em.getReadPointer(0)[i]), -decibels(back.getReadPointer(0)[i]), 1e-4) << sweep[i];
}

// The impulse response's magnitude against the analog transfer function
// (numpy) and against sox's riaa, in both modes at three rates.
TEST(Spindra, ImpulseResponseMatchesTheAnalogCurveAndSox)
{
    TemporaryFolder folder;
    struct Case
    {
        double rate;
        int length;
        double soxTolerance;
    };
    std::ostringstream script;
    script << "import subprocess\n"
              "def mag(h, rate, f):\n"
              "    n = 16 * len(h); H = np.abs(np.fft.rfft(h, n)); grid = np.arange(n // 2 + 1) * rate / n\n"
              "    return 20 * np.log10(np.interp(f, grid, H))\n"
              "def analog(f, mode):\n"
              "    s = 2j * np.pi * f; t1, t2, t3 = 3180e-6, 318e-6, 75e-6\n"
              "    h = (1 + s * t2) / ((1 + s * t1) * (1 + s * t3))\n"
              "    return h if mode else 1 / h\n"
              "f = np.geomspace(50, 15000, 400)\n";
    const Case cases[] = {{44100, 2048, 0.5}, {48000, 2048, 0.5}, {96000, 4096, 0.1}};
    int k = 0;
    for (const Case& c : cases)
        for (int mode : {0, 1})
        {
            auto s = makeFilter(c.rate, mode);
            EXPECT_EQ(s->getFilterLength(), c.length);
            const Signal32 h = impulseResponse(*s, c.length);
            const std::string file = folder.file(numbered("h", k, ".f32"));
            writeRaw(file, h);
            script << "h = np.fromfile('" << file << "', dtype=np.float32).astype(np.float64)\n"
                   << "want = 20 * np.log10(np.abs(analog(f, " << mode << ")) / np.abs(analog(np.array([1000.0]), "
                   << mode << ")))\n"
                   << "print(np.max(np.abs(mag(h, " << c.rate << ", f) - want)))\n";
            if (mode == 1)
            {
                // sox's riaa from an impulse, both normalised at 1 kHz.
                const std::string imp = folder.file(numbered("imp", k, ".wav"));
                const std::string soxOut = folder.file(numbered("sox", k, ".f32"));
                script << "import scipy.io.wavfile\n"
                       << "x = np.zeros(" << 4 * c.length << ", dtype=np.float32); x[0] = 0.01\n"
                       << "scipy.io.wavfile.write('" << imp << "', " << int(c.rate) << ", x)\n"
                       << "subprocess.run(['sox', '-D', '" << imp << "', '-e', 'floating-point', '-b', '32', '-t', "
                          "'f32', '" << soxOut << "', 'riaa'], check=True)\n"
                       << "g = np.fromfile('" << soxOut << "', dtype=np.float32).astype(np.float64)\n"
                       << "ours = mag(h, " << c.rate << ", f) - mag(h, " << c.rate << ", np.array([1000.0]))\n"
                       << "theirs = mag(g, " << c.rate << ", f) - mag(g, " << c.rate << ", np.array([1000.0]))\n"
                       << "print(np.max(np.abs(ours - theirs)))\n";
            }
            ++k;
        }
    const auto values = parseNumbers(runPython(folder, script.str()));
    ASSERT_EQ(values.size(), 9u);
    size_t v = 0;
    for (const Case& c : cases)
        for (int mode : {0, 1})
        {
            EXPECT_LT(values[v++], 0.2) << c.rate << " mode " << mode;
            if (mode == 1)
            {
                EXPECT_LT(values[v++], c.soxTolerance) << "sox riaa at " << c.rate;
            }
        }
}

// Output level alone scales the next block with the history kept; a changed
// time constant redesigns without restarting the filter from silence.
TEST(Spindra, ChangesKeepTheHistory)
{
    const double rate = 48000;
    Signal32 tone(1, 48000);
    for (int i = 0; i < 48000; ++i)
        tone.getWritePointer(0)[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 60.0 * i / rate));

    auto changed = makeFilter(rate, Spindra::Deemphasis);
    auto fixed = makeFilter(rate, Spindra::Deemphasis);
    int block = 0;
    const Signal32 a = runBlocks(tone, 512, [&](const Signal32& b) {
        if (block++ == 40)
            changed->setParameterValue(Spindra::OutputLevelIndex, 6.0f);
        return changed->process(b, false);
    });
    const Signal32 b = runBlocks(tone, 512, [&](const Signal32& x) { return fixed->process(x, false); });
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    for (int i = 0; i < 48000; ++i)
        ASSERT_NEAR(a.getReadPointer(0)[i], (i >= 40 * 512 ? g : 1.0f) * b.getReadPointer(0)[i], 1e-5f) << i;

    // T1 moves at block 40: from then on the output equals that of a filter
    // designed with the new value from the start.
    auto moved = makeFilter(rate, Spindra::Deemphasis);
    auto reference = std::make_unique<Spindra>();
    reference->setParameterValue(Spindra::T1Index, 3000.0f);
    ASSERT_TRUE(reference->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    block = 0;
    const Signal32 c = runBlocks(tone, 512, [&](const Signal32& x) {
        if (block++ == 40)
            moved->setParameterValue(Spindra::T1Index, 3000.0f);
        return moved->process(x, false);
    });
    const Signal32 d = runBlocks(tone, 512, [&](const Signal32& x) { return reference->process(x, false); });
    for (int i = 40 * 512; i < 48000; ++i)
        ASSERT_NEAR(c.getReadPointer(0)[i], d.getReadPointer(0)[i], 1e-4f) << i;

    // Bypass hands back the block itself; unequal rates are refused.
    const Signal32 in = noise(1, 256, 2);
    EXPECT_EQ(moved->process(in, true).getData(), in.getData());
    EXPECT_FALSE(moved->setFormat(AudioFormat(1, 44100), AudioFormat(1, 48000)));
}

// An announced block length changes nothing: the output equals that of a
// filter told nothing within float rounding, also across a time-constant
// change and ragged blocks.
TEST(Spindra, AnnouncedBlockLengthChangesNothing)
{
    for (int mode : {Spindra::Emphasis, Spindra::Deemphasis})
    {
        SCOPED_TRACE(mode);
        std::unique_ptr<Spindra> filters[2];
        for (int k = 0; k < 2; ++k)
        {
            filters[k] = std::make_unique<Spindra>();
            filters[k]->setParameterValue(Spindra::FilterModeIndex, float(mode));
            if (k == 1)
                filters[k]->setEstimatedBlockSize(256);
            ASSERT_TRUE(filters[k]->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
        }
        const auto d = compareBlocks(
            noise(2, 48000, 5), {256, 256, 256, 100, 156, 256, 1000},
            [&](const Signal32& x) { return filters[0]->process(x, false); },
            [&](const Signal32& x) { return filters[1]->process(x, false); },
            [&](int k) {
                if (k == 40)
                    for (auto& f : filters)
                        f->setParameterValue(Spindra::T1Index, 3000.0f);
            });
        EXPECT_GT(d.peak, 0.1);
        EXPECT_LT(d.worst, 1e-5 * d.peak);
    }
}

// Against the ideal minimum-phase filter of the analog curve (numpy, from
// its cepstrum over 2^18 points) and against the minimum-phase FIR of the
// design length that the filter stands for, which is itself off the ideal
// by up to a percent (and more where the response outlasts it): at rates
// from 22.05 to 192 kHz, both modes, the RIAA and other time constants (0
// removes a factor), in ragged blocks; against the FIR also with a time
// constant moved midway (the FIR keeps its input history across the
// change). The impulse response also reads the analog curve to half the
// rate.
TEST(Spindra, FollowsTheIdealMinimumPhaseFilterAndTheFir)
{
    struct Case
    {
        double rate;
        int mode;
        float t1, t2, t3;
        double firTolerance; // of the output's peak
    };
    const Case cases[] = {
        {44100, Spindra::Deemphasis, 3180, 318, 75, 0.015}, {48000, Spindra::Emphasis, 3180, 318, 75, 0.015},
        {96000, Spindra::Deemphasis, 3180, 318, 75, 0.015}, {192000, Spindra::Emphasis, 3180, 318, 75, 0.015},
        {22050, Spindra::Deemphasis, 3180, 318, 75, 0.015}, {48000, Spindra::Emphasis, 0, 0, 50, 0.015},
        {48000, Spindra::Deemphasis, 3180, 0, 100, 0.02},   {44100, Spindra::Deemphasis, 10000, 10000, 10000, 0.1},
        {96000, Spindra::Emphasis, 7500, 450, 3000, 0.015}, {48000, Spindra::Deemphasis, 0, 0, 0, 0.015},
    };
    TemporaryFolder folder;
    std::ostringstream script;
    script << "def ideal(rate, mode, t1, t2, t3, n=1 << 18):\n"
              "    f = np.arange(n // 2 + 1) * rate / n\n"
              "    def curve(f):\n"
              "        s = 2j * np.pi * f\n"
              "        h = (1 + s * t2) / ((1 + s * t1) * (1 + s * t3))\n"
              "        return np.abs(h if mode else 1 / h)\n"
              "    m = curve(f) / curve(1000.0)\n"
              "    c = np.fft.irfft(np.log(m), n)\n"
              "    w = np.zeros(n); w[0] = 1; w[1:n // 2] = 2; w[n // 2] = 1\n"
              "    return np.fft.irfft(np.exp(np.fft.rfft(c * w)), n)\n";
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, mode " << c.mode << ", " << c.t1 << "/" << c.t2 << "/"
                                          << c.t3 << " us");
        const auto make = [&](int channels) {
            auto s = std::make_unique<Spindra>();
            s->setParameterValue(Spindra::FilterModeIndex, float(c.mode));
            s->setParameterValue(Spindra::T1Index, c.t1);
            s->setParameterValue(Spindra::T2Index, c.t2);
            s->setParameterValue(Spindra::T3Index, c.t3);
            EXPECT_TRUE(s->setFormat(AudioFormat(channels, c.rate), AudioFormat(channels, c.rate)));
            return s;
        };
        auto s = make(2);
        const int length = s->getFilterLength();

        // The impulse response against the analog curve, to 0.9 of half
        // the rate and to half the rate.
        {
            auto mono = make(1);
            const Signal32 h = impulseResponse(*mono, 2 * length);
            double worstBelow = 0.0, worst = 0.0;
            for (double f = 5.0; f <= c.rate / 2; f *= 1.05)
            {
                const double want = decibels(mono->evaluateReponseCurve({float(f)}).getReadPointer(0)[0]);
                const double e = std::abs(responseDb(h, c.rate, f) - want);
                worst = std::max(worst, e);
                if (f <= 0.45 * c.rate)
                    worstBelow = std::max(worstBelow, e);
            }
            EXPECT_LT(worstBelow, 0.02);
            EXPECT_LT(worst, 0.06);
        }

        // Noise in ragged blocks beside the ideal filter (numpy).
        const Signal32 in = noise(2, int(c.rate), 9);
        {
            auto fresh = make(2);
            const Signal32 out = runBlocks(in, 777, [&](const Signal32& x) { return fresh->process(x, false); });
            const std::string x = folder.file(numbered("x", k, ".f32")), y = folder.file(numbered("y", k, ".f32"));
            writeRaw(x, in);
            writeRaw(y, out);
            script << "h = ideal(" << c.rate << ", " << c.mode << ", " << c.t1 << "e-6, " << c.t2 << "e-6, " << c.t3
                   << "e-6)[:" << int(c.rate) << "]\n"
                   << "x = np.fromfile('" << x << "', dtype=np.float32).astype(np.float64)[:" << int(c.rate) << "]\n"
                   << "y = np.fromfile('" << y << "', dtype=np.float32).astype(np.float64)[:" << int(c.rate) << "]\n"
                   << "want = scipy.signal.fftconvolve(x, h)[:len(x)]\n"
                   << "print(np.max(np.abs(y - want)) / np.max(np.abs(want)))\n";
            ++k;
        }

        // Beside the FIR, with T1 moved at block 40.
        FirFilter fir;
        fir.setImpulseResponse(minimumPhaseFir(*s, c.rate, length, 2));
        const auto d = compareBlocks(
            in, {256, 100, 1000, 37, 512}, [&](const Signal32& x) { return s->process(x, false); },
            [&](const Signal32& x) { return fir.process(x); },
            [&](int block) {
                if (block == 40)
                {
                    s->setParameterValue(Spindra::T1Index, 2000.0f);
                    fir.setImpulseResponse(minimumPhaseFir(*s, c.rate, length, 2));
                }
            });
        EXPECT_GT(d.peak, 0.1);
        EXPECT_LT(d.worst, c.firTolerance * d.peak);
    }
    const auto values = parseNumbers(runPython(folder, script.str()));
    ASSERT_EQ(values.size(), std::size(cases));
    // The recording curve's output is ruled by the highest frequencies,
    // where the fit is loosest.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_LT(values[i], cases[i].mode == Spindra::Emphasis ? 4e-3 : 1e-3) << cases[i].rate << " Hz, mode " << cases[i].mode << ", " << cases[i].t1 << "/"
                                   << cases[i].t2 << "/" << cases[i].t3 << " us";
}
