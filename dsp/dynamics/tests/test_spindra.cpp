#include "dsp/dynamics/Spindra.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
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

// With its block length known the filter runs uniform partitions; the output
// equals the default partitioning's within float rounding, also across a
// time-constant change and ragged blocks.
TEST(Spindra, UniformPartitionsMatchTheDefaultLayout)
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
