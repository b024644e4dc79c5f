/*
 * Drives PhaseRotation with noise, pulse trains and synthesized speech and checks its delay, its
 * independence of block sizes, its channel handling and its sound. In fixed mode the output mixes
 * the delayed input with its quadrature by the cosine and sine of a set angle; in adaptive mode
 * the angle comes from the signal and costs one more filter length of delay. Reference results are
 * computed in Python, with samples exchanged as raw float files in a temporary folder. The
 * processor needs a successful setFormat before it rotates anything, and comparisons must shift
 * the output by the delay that belongs to the mode.
 */
#include "dsp/dynamics/PhaseRotation.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velk::audio;
using dyntest::row;

namespace
{
constexpr double kRate = 48000.0;

// Feeds one row through p in random blocks and joins the results. The caller sets format and
// parameters first, and p keeps its state afterwards, so a new signal needs a new processor. x
// must not be empty, or there would be no row to return.
std::vector<float> runMono(PhaseRotation& p, const std::vector<float>& x, unsigned seed)
{
    const Signal32 in = dyntest::fromRows({x});
    dyntest::Collector out;
    int at = 0;
    for (int b : dyntest::randomSplit(static_cast<int>(x.size()), 4096, seed))
    {
        out.add(p.process(dyntest::slice(in, at, b), false));
        at += b;
    }
    return out.rows[0];
}

// Peak over RMS across [from, to): a sine gives about 1.414, and one-sided pulses give far more.
// The stretch must hold some signal, as the RMS is the divisor.
double crest(const std::vector<float>& x, size_t from, size_t to)
{
    double peak = 0.0, sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
        sum += static_cast<double>(x[i]) * x[i];
    }
    return peak / std::sqrt(sum / static_cast<double>(to - from));
}

// Needs espeak-ng and sox on the machine. A failing tool records a test failure with its captured
// output and gives an empty vector, which the caller has to check before using the samples.
std::vector<float> speech()
{
    dyntest::TempFolder folder;
    const std::string wav = folder.file("speech.wav"), raw = folder.file("speech.f32");
    int status = 0;
    std::string text = dyntest::run("espeak-ng -w " + wav +
                                        " 'The quick brown fox jumps over the lazy dog. Peaks should come down "
                                        "while the sound stays the same.' 2>&1",
                                    status);
    if (status != 0)
    {
        ADD_FAILURE() << "espeak-ng failed: " << text;
        return {};
    }
    // The processor is run at 48 kHz mono, so the speech is resampled to that rate and written as
    // headerless floats that readFloats can load.
    text = dyntest::run("sox " + wav + " -r 48000 -c 1 -b 32 -e floating-point -t raw " + raw + " 2>&1", status);
    if (status != 0)
    {
        ADD_FAILURE() << "sox failed: " << text;
        return {};
    }
    return dyntest::readFloats(raw);
}
} // namespace

TEST(PhaseRotation, FilterLengthAndReportedDelay)
{
    // The length is a fifth of a second made odd: 48000 / 5 = 9600 becomes 9601, and 44100 / 5 =
    // 8820 becomes 8821. An odd length has a middle tap, so the filter's delay is the whole number
    // L / 2.
    for (auto [rate, L] : {std::pair{48000.0, 9601}, std::pair{44100.0, 8821}})
    {
        PhaseRotation p;
        ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        EXPECT_EQ(p.getFilterLength(), L);
        // Adaptive mode is expected without setting it. At 48 kHz it reports 4800 + 9601 = 14401
        // samples, and fixed mode only the filter's 4800. The change has to show right after the
        // parameter is set, without another setFormat.
        EXPECT_EQ(p.getProcessingInfo().outputLatency, L / 2 + L) << "adaptive";
        p.setParameterValue(PhaseRotation::Mode, 1.0f);
        EXPECT_EQ(p.getProcessingInfo().outputLatency, L / 2) << "fixed";
    }
}

// The quadrature filter follows steady host block lengths (announced or
// not); fixed and adaptive output stays that of 512-sample blocks within
// float rounding (2e-5 of the peak).
TEST(PhaseRotation, OutputIsHeldForAnyBlockSequence)
{
    const int n = 40000;
    Signal32 in(2, n);
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0.0f, 0.2f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                in.getWritePointer(c)[i] = g(rng);
    }
    // Each entry pairs the announced block size with the lengths really delivered. 480 announced
    // against 441 delivered covers a host that does not keep to its estimate, and 0 covers one
    // that gave none.
    const std::pair<int, std::vector<int>> sequences[] = {
        {0, {480}},
        {480, {441}},
        {0, dyntest::blockRuns({{480, 9}, {1000, 5}, {300, 7}, {37, 2}, {960, 6}})},
        {512, dyntest::randomSplit(n, 1100, 4)},
    };
    for (float mode : {0.0f, 1.0f})
    {
        // Each run builds its own processor, so no filter history or angle carries over.
        // EXPECT_TRUE is used because gtest's ASSERT macros can't appear in a function that
        // returns a value.
        const auto process = [&](int announced, const std::vector<int>& blocks) {
            PhaseRotation p;
            p.setParameterValue(PhaseRotation::Mode, mode);
            p.setParameterValue(PhaseRotation::FirstRotation, 40.0f);
            p.setEstimatedBlockSize(announced);
            EXPECT_TRUE(p.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            return dyntest::runInBlocks([&](const Signal32& x) { return p.process(x, false); }, in, blocks);
        };
        const auto want = process(512, {512});
        const float peak = dyntest::peakOf(want);
        // The tolerance is relative to this peak, so a silent output would make the comparison
        // meaningless.
        ASSERT_GT(peak, 0.05f);
        for (const auto& [announced, blocks] : sequences)
        {
            const float worst = dyntest::largestDifference(process(announced, blocks), want);
            EXPECT_LE(worst, 2e-5f * peak) << "mode " << mode << ", announced " << announced << ", first block "
                                           << blocks[0];
        }
    }
}

TEST(PhaseRotation, RefusesMoreThanTenChannelsAndPassesThrough)
{
    PhaseRotation p;
    // After a refused format the block must come back unchanged and undelayed; row 11 is the last
    // of the twelve channels.
    EXPECT_FALSE(p.setFormat(AudioFormat(12, kRate), AudioFormat(12, kRate)));
    const Signal32 in(12, 64, 0.25f);
    EXPECT_EQ(row(p.process(in, false), 11), row(in, 11));
    // Input and output rates must agree. A refusal leaves the processor usable, as the accepted
    // ten-channel format that follows shows.
    EXPECT_FALSE(p.setFormat(AudioFormat(2, kRate), AudioFormat(2, 44100)));
    EXPECT_TRUE(p.setFormat(AudioFormat(10, kRate), AudioFormat(10, kRate)));
    // Blocks of other channel counts than the format keep their own count.
    ASSERT_TRUE(p.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    EXPECT_EQ(p.process(Signal32(1, 64, 0.5f), false).getNumOfChannels(), 1);
    const Signal32 wide(3, 64, 0.5f);
    const Signal32 out = p.process(wide, false);
    ASSERT_EQ(out.getNumOfChannels(), 3);
    // Channel 2 lies beyond the two channels of the format, so it has to pass through without
    // rotation or delay.
    EXPECT_EQ(row(out, 2), row(wide, 2));
}

TEST(PhaseRotation, FixedAnglesZeroAndHalfTurn)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> x(30000);
    for (auto& v : x)
        v = g(rng);
    // At these angles the sine is 0 and the cosine 1 or -1, so the quadrature part drops out and
    // the output is the input, delayed and perhaps inverted.
    for (float degrees : {0.0f, 180.0f, -180.0f})
    {
        PhaseRotation p;
        ASSERT_TRUE(p.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        p.setParameterValue(PhaseRotation::Mode, 1.0f);
        p.setParameterValue(PhaseRotation::FirstRotation, degrees);
        const auto y = runMono(p, x, 2);
        const int lag = p.getFilterLength() / 2;
        const float sign = degrees == 0.0f ? 1.0f : -1.0f;
        // The first lag outputs (4800 at 48 kHz) come before any input has crossed the filter, so
        // the comparison starts after them.
        for (size_t i = static_cast<size_t>(lag); i < y.size(); ++i)
            ASSERT_NEAR(y[i], sign * x[i - static_cast<size_t>(lag)], 2e-6f) << degrees << " at " << i;
    }
}

TEST(PhaseRotation, FixedAnglesMatchScipyHilbert)
{
    dyntest::TempFolder folder;
    bool ok = false;
    const int n = 1 << 18;
    // The noise is limited to 100 Hz to 20 kHz because a quadrature filter of finite length loses
    // gain towards 0 Hz and half the rate, where an ideal Hilbert transform does not. The script
    // uses np and ss without importing them, so runPython has to provide them.
    dyntest::runPython(folder, R"(
rng = np.random.default_rng(4)
n = )" + std::to_string(n) + R"(
X = np.fft.rfft(rng.standard_normal(n))
f = np.fft.rfftfreq(n, 1 / 48000)
X[(f < 100) | (f > 20000)] = 0
x = np.fft.irfft(X, n)
x = 0.3 * x / np.std(x)
x.astype(np.float32).tofile(')" + folder.file("x.f32") + "')\n",
                       ok);
    ASSERT_TRUE(ok);
    const auto x = dyntest::readFloats(folder.file("x.f32"));
    // 90 degrees leaves the quadrature filter alone, 45 weighs both parts equally with 0.707, and
    // -120 makes both weights negative (-0.5 and -0.866), so a wrong sign in either part shows.
    for (float degrees : {90.0f, 45.0f, -120.0f})
    {
        PhaseRotation p;
        ASSERT_TRUE(p.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        p.setParameterValue(PhaseRotation::Mode, 1.0f);
        p.setParameterValue(PhaseRotation::FirstRotation, degrees);
        dyntest::writeFloats(folder.file("y.f32"), runMono(p, x, 3));
        // The reference has no delay, so y is read lag samples later than h. Cutting 20000 samples
        // at each end leaves room for that shift of 4800.
        const std::string out = dyntest::runPython(folder, R"(
x = np.fromfile(')" + folder.file("x.f32") + R"(', dtype=np.float32).astype(np.float64)
y = np.fromfile(')" + folder.file("y.f32") + R"(', dtype=np.float32).astype(np.float64)
lag = )" + std::to_string(p.getFilterLength() / 2) + R"(
t = np.deg2rad()" + std::to_string(degrees) + R"()
h = np.cos(t) * x + np.sin(t) * np.imag(ss.hilbert(x))
# away from the (circular) ends of the reference and the filter's start
a, b = 20000, len(x) - 20000
e = y[a + lag:b + lag] - h[a:b]
print(10 * np.log10(np.sum(e * e) / np.sum(h[a:b] ** 2)))
)",
                                                   ok);
        ASSERT_TRUE(ok);
        const auto v = dyntest::parseNumbers(out);
        ASSERT_FALSE(v.empty()) << out;
        EXPECT_LT(v.back(), -80.0) << degrees << " degrees: residual against scipy.signal.hilbert, dB";
    }
}

TEST(PhaseRotation, AdaptiveModeLowersThePeaksKeepsTheSpectrumAndItsDelay)
{
    // A waveform with one-sided peaks: the fundamental plus harmonics in
    // cosine phase (a pulse train).
    std::vector<float> pulses(5 * 48000);
    // All twelve cosines peak together at i = 0, giving 0.2 * 3.103 = 0.62, while the RMS stays
    // near 0.177. The crest factor therefore starts at about 3.5, leaving much for a rotation to
    // lower.
    for (size_t i = 0; i < pulses.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::cos(2.0 * std::numbers::pi * 110.0 * k * static_cast<double>(i) / kRate) / k;
        pulses[i] = static_cast<float>(0.2 * v);
    }
    const auto voice = speech();
    ASSERT_FALSE(voice.empty());
    for (const auto& [name, x] : {std::pair<const char*, const std::vector<float>&>{"pulses", pulses},
                                  std::pair<const char*, const std::vector<float>&>{"speech", voice}})
    {
        PhaseRotation p;
        ASSERT_TRUE(p.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        const int delay = p.getProcessingInfo().outputLatency;
        ASSERT_EQ(delay, 14401);
        std::vector<float> padded = x;
        // Zeros as long as the delay push the last input samples out of the processor, so y covers
        // all of x once it is shifted by delay.
        padded.resize(x.size() + static_cast<size_t>(delay), 0.0f);
        const auto y = runMono(p, padded, 5);
        // Past the filters' start-up (two filter lengths) and one filter
        // length before the end, where the quadrature of the cut-off signal
        // rings; the same stretch of input time on both sides.
        const size_t settle = 2 * static_cast<size_t>(p.getFilterLength());
        const size_t end = x.size() - static_cast<size_t>(p.getFilterLength());
        const double before = crest(x, settle, end);
        const double after = crest(y, static_cast<size_t>(delay) + settle, static_cast<size_t>(delay) + end);
        EXPECT_LT(after, before) << name;
        if (std::string(name) == "pulses") // a quarter turn gives 1.955 (numpy)
        {
            EXPECT_LT(after, 2.0) << name;
        }
        std::cout << "[ report ] " << name << ": crest factor " << before << " -> " << after << ", angle "
                  << p.getParameterValue(PhaseRotation::FirstRotation) << " degrees\n";

        dyntest::TempFolder folder;
        dyntest::writeFloats(folder.file("x.f32"), x);
        dyntest::writeFloats(folder.file("y.f32"), y);
        bool ok = false;
        // Rotation changes phase only, so the averaged spectra must agree; bins more than 40 dB
        // below the strongest are left out, as their ratio says little. The delay is taken from
        // the envelope of the cross-correlation, because a rotated signal changes the shape of the
        // correlation peak but not where its envelope is highest.
        const std::string out = dyntest::runPython(folder, R"(
x = np.fromfile(')" + folder.file("x.f32") + R"(', dtype=np.float32).astype(np.float64)
y = np.fromfile(')" + folder.file("y.f32") + R"(', dtype=np.float32).astype(np.float64)
d = )" + std::to_string(delay) + R"(
s = )" + std::to_string(2 * p.getFilterLength()) + R"(
yy = y[d + s:d + len(x)]
f, px = ss.welch(x[s:], fs=48000, nperseg=4096)
f, py = ss.welch(yy, fs=48000, nperseg=4096)
band = (f >= 100) & (f <= 8000) & (px > np.max(px) * 1e-4)
print(np.max(np.abs(10 * np.log10(py[band] / px[band]))))
c = ss.correlate(y, x, mode='full', method='fft')
lags = np.arange(-len(x) + 1, len(y))
env = np.abs(ss.hilbert(c))
print(lags[np.argmax(env)])
)",
                                                   ok);
        ASSERT_TRUE(ok);
        const auto v = dyntest::parseNumbers(out);
        // The script prints the largest spectrum difference first and the lag second, and the
        // checks rely on that order.
        ASSERT_EQ(v.size(), 2u) << out;
        EXPECT_LT(v[0], 0.5) << name << ": long-term spectrum difference, dB";
        if (std::string(name) == "speech") // a periodic signal's envelope repeats
        {
            EXPECT_NEAR(v[1], delay, 2) << name << ": lag of the cross-correlation's envelope peak";
        }
    }
}

// The adaptive steps computed independently in numpy (float64): sliding
// extremes, asymmetries, the folded angle of aq - j ad (summed over the
// channels when linked), the Hann-smoothed angle and the rotation of the
// delayed signals. Compared past the start-up, where both have settled.
TEST(PhaseRotation, AdaptiveOutputMatchesTheStepsComputedInNumpy)
{
    const int n = 6 * 48000;
    std::vector<std::vector<float>> x(2, std::vector<float>(static_cast<size_t>(n)));
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 0.05f);
    // Channel 0 carries cosine-phase pulses with rising pitch, channel 1 sine-phase harmonics
    // whose level swings between 0.5 and 1.5 times. The channels thus call for different angles,
    // which makes linked and unlinked results differ.
    for (int i = 0; i < n; ++i)
    {
        // Pulses whose polarity and spacing drift, so the angle keeps moving.
        const double t = i / kRate;
        double a = 0.0, b = 0.0;
        for (int k = 1; k <= 10; ++k)
        {
            a += std::cos(2.0 * std::numbers::pi * (97.0 + 9.0 * t) * k * t + 0.3 * k * t) / k;
            b += std::sin(2.0 * std::numbers::pi * 151.0 * k * t + 0.8 * std::sin(t)) / (k * k);
        }
        x[0][static_cast<size_t>(i)] = static_cast<float>(0.15 * a + g(rng));
        x[1][static_cast<size_t>(i)] = static_cast<float>(0.3 * b * (1.0 + 0.5 * std::sin(3.0 * t)) + g(rng));
    }
    struct Case
    {
        int channels;
        bool linked;
    };
    // One channel has nothing to share, two linked channels must turn by one common angle, and two
    // unlinked ones each by their own.
    for (const Case& k : {Case{1, true}, Case{2, true}, Case{2, false}})
    {
        PhaseRotation p;
        p.setParameterValue(PhaseRotation::LinkChannels, k.linked ? 1.0f : 0.0f);
        ASSERT_TRUE(p.setFormat(AudioFormat(k.channels, kRate), AudioFormat(k.channels, kRate)));
        const std::vector<std::vector<float>> rows(x.begin(), x.begin() + k.channels);
        const Signal32 in = dyntest::fromRows(rows);
        dyntest::Collector out;
        int at = 0;
        for (int b : dyntest::randomSplit(n, 3000, 11))
        {
            out.add(p.process(dyntest::slice(in, at, b), false));
            at += b;
        }
        dyntest::TempFolder folder;
        // The script opens x0.f32, y0.f32 and so on by channel number, so these names must match
        // the patterns it uses.
        for (int c = 0; c < k.channels; ++c)
        {
            dyntest::writeFloats(folder.file("x" + std::to_string(c) + ".f32"), rows[static_cast<size_t>(c)]);
            dyntest::writeFloats(folder.file("y" + std::to_string(c) + ".f32"), out.rows[static_cast<size_t>(c)]);
        }
        bool ok = false;
        // Padding with L - 1 copies of the first value and slicing from h turns the centred
        // extreme filters into ones that see just the last L samples. The asymmetry is 0 for equal
        // peaks; a maximum of 0.6 and a minimum of -0.2 give 2 * 0.6 / 0.8 - 1 = 0.5. Folding by
        // pi, such as 2.5 to -0.64, only flips the output's sign, so peaks stay as high. The
        // smoothing weights sum to 1, and the delays h and L add up to the reported 14401.
        const std::string result = dyntest::runPython(folder, R"(
from scipy.ndimage import maximum_filter1d, minimum_filter1d
C = )" + std::to_string(k.channels) + R"(
linked = )" + (k.linked ? "True" : "False") + R"(
folder = ')" + folder.file("") + R"('
x = [np.fromfile(folder + '/x%d.f32' % c, dtype=np.float32).astype(np.float64) for c in range(C)]
y = [np.fromfile(folder + '/y%d.f32' % c, dtype=np.float32).astype(np.float64) for c in range(C)]
n = len(x[0])
L = int(round(48000 / 5)); L += 1 - L % 2
h = (L - 1) // 2
j = np.arange(1, h + 1, 2)
kern = np.zeros(L)
kern[h + j] = 2 / (j * np.pi)
kern[h - j] = -2 / (j * np.pi)
hann = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(L) + 0.5) / L)
kern *= hann
def asym(v):
    pad = np.concatenate([np.full(L - 1, v[0]), v])
    M = maximum_filter1d(pad, L, mode='nearest')[h:h + n]
    m = minimum_filter1d(pad, L, mode='nearest')[h:h + n]
    return 2 * M / (np.abs(M - m) + 1e-6) - 1
d = [np.concatenate([np.zeros(h), v])[:n] for v in x]
q = [ss.fftconvolve(v, kern)[:n] for v in x]
ad = [asym(v) for v in d]
aq = [asym(v) for v in q]
if linked:
    ad = [sum(ad)] * C
    aq = [sum(aq)] * C
worst = -1e9
start = 4 * L
for c in range(C):
    phi = np.arctan2(-ad[c], aq[c])
    phi = np.where(phi > 1.605703, phi - np.pi, np.where(phi < -1.605703, phi + np.pi, phi))
    theta = ss.fftconvolve(phi, hann * 2 / L)[:n]
    dd = np.concatenate([np.zeros(L), d[c]])[:n]
    qd = np.concatenate([np.zeros(L), q[c]])[:n]
    ref = dd * np.cos(theta) + qd * np.sin(theta)
    e = y[c][start:n] - ref[start:n]
    worst = max(worst, 10 * np.log10(np.sum(e * e) / np.sum(ref[start:n] ** 2)))
print(worst)
)",
                                                     ok);
        ASSERT_TRUE(ok);
        const auto v = dyntest::parseNumbers(result);
        ASSERT_FALSE(v.empty()) << result;
        // The printed value is the worst channel's residual, so one bad channel is enough to fail.
        EXPECT_LT(v.back(), -110.0) << k.channels << " channels, linked " << k.linked << ": residual, dB";
    }
}

TEST(PhaseRotation, LinkedAnglesFollowInsideGestures)
{
    // Records the index of each gesture start, which is all this test examines; the other
    // callbacks stay empty.
    class Listener : public BaseAudioProcessor::Listener
    {
    public:
        void parameterChanged(int, float, const void*) override {}
        void parameterStartGesture(int index) override { starts.push_back(index); }
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        std::vector<int> starts;
    };
    PhaseRotation p;
    Listener listener;
    p.addListener(&listener);
    // Linking is expected to be on without being set. The change starts at channel 3, so the
    // copying must work from whichever channel moves, not just from the first.
    p.setParameterValue(PhaseRotation::FirstRotation + 3, 45.0f);
    for (int c = 0; c < PhaseRotation::maxChannels; ++c)
        EXPECT_FLOAT_EQ(p.getParameterValue(PhaseRotation::FirstRotation + c), 45.0f) << c;
    // Nine starts for ten channels: each following channel opens a gesture, the one set directly
    // does not.
    EXPECT_EQ(listener.starts.size(), 9u);
    // Small changes, changes with a sender and unlinked changes stay put.
    p.setParameterValue(PhaseRotation::FirstRotation, 45.04f);
    // Passing a sender sets channel 0 to 60 but leaves the others at 45, which gives the later
    // relink a value that differs from theirs.
    p.setParameterValue(PhaseRotation::FirstRotation, 60.0f, &listener);
    EXPECT_FLOAT_EQ(p.getParameterValue(PhaseRotation::FirstRotation + 1), 45.0f);
    p.setParameterValue(PhaseRotation::LinkChannels, 0.0f);
    p.setParameterValue(PhaseRotation::FirstRotation + 2, -30.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(PhaseRotation::FirstRotation + 1), 45.0f);
    // Switching the link on copies channel 0.
    p.setParameterValue(PhaseRotation::LinkChannels, 1.0f);
    // Channel 2 stood at -30 while unlinked, so reading 60 shows that relinking overwrote it with
    // channel 0's angle.
    EXPECT_FLOAT_EQ(p.getParameterValue(PhaseRotation::FirstRotation + 2), 60.0f);
    // The listener is declared after p and so is destroyed first; removing it here keeps p from
    // holding a pointer to a dead object.
    p.removeListener(&listener);
}
