// Hum removal: residual hum per harmonic on steady, shifted and drifting hum
// and on speech (both methods, beside sox's band-reject chain), agreement
// with a numpy model of the tracker and both methods, and the exact
// behaviour of the switches, latency, bypass and memory.
#include <gtest/gtest.h>

#include "core/tests/support/AllocationCounter.h"
#include "core/files/MemoryStream.h"
#include "dsp/restoration/Dehummer.h"
#include "support/ExternalTools.h"
#include "support/TestFormats.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::BaseAudioProcessor;
using velk::audio::Dehummer;
using velk::audio::Signal32;
using namespace velk::testing;

namespace
{
constexpr double pi = std::numbers::pi;
// This is the default rate of the helpers below. The speech test repeats 44100 in its sox command
// and its Python script, so those must change with it.
constexpr double rate = 44100.0;

// Planar samples: one vector per channel.
using Planar = std::vector<std::vector<float>>;

// Describes one run. Parameters that are not in the map keep the processor's defaults.
struct Settings
{
    std::map<int, float> parameters;
    // A length that does not divide the 2048-sample hop, so blocks and hops end at different
    // places.
    int blockLength = 1000;
    // Must equal the number of rows in the input: the format is built from this field, the blocks
    // from the rows.
    int channels = 1;
    double sampleRate = rate;
};

// Runs the whole signal through a fresh processor and returns the output,
// aligned with the input and of its length (the sinusoid method's held-back
// hop is pushed out with zeros).
Planar runDehummer(const Planar& input, const Settings& s, Dehummer* given = nullptr)
{
    // A caller may pass its own processor to look at it afterwards; otherwise a local one is used
    // and nothing carries over between runs.
    Dehummer local;
    Dehummer& d = given != nullptr ? *given : local;
    for (const auto& [index, value] : s.parameters)
        d.setParameterValue(index, value);
    EXPECT_TRUE(d.setFormat(makeFormat(s.channels, s.sampleRate), makeFormat(s.channels, s.sampleRate)));
    const int channels = int(input.size());
    const int length = int(input[0].size());
    // The hop depends on the rate, so it is read after setFormat. The sinusoid method keeps up to
    // one hop waiting, so one hop of zeros is enough to release every input sample: 441000 samples
    // become 443048 and 216 hops, 442368 samples, come out.
    const int padded = length + d.getHopSize();
    Planar out(static_cast<size_t>(channels));
    for (int start = 0; start < padded; start += s.blockLength)
    {
        const int n = std::min(s.blockLength, padded - start);
        // The block starts as zeros and the copy below stops at the end of the input, so what lies
        // beyond it is the silent padding.
        Signal32 block(channels, n, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n && start + i < length; ++i)
                block.getWritePointer(c)[i] = input[size_t(c)][size_t(start + i)];
        const Signal32 result = d.process(block, false);
        // A call may return nothing while a hop is still filling, and such a result is skipped.
        for (int c = 0; c < channels && result.getNumOfSamples() > 0; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), result.getReadPointer(c),
                                  result.getReadPointer(c) + result.getNumOfSamples());
    }
    // Cuts off the output that belongs to the padding, so sample i of the output lines up with
    // sample i of the input.
    for (auto& row : out)
        row.resize(size_t(length), 0.0f);
    return out;
}

// Amplitude of the least-squares fit a cos + b sin at f over [first, last).
double fitAmplitude(const std::vector<float>& x, double f, size_t first, size_t last, double fs = rate)
{
    // Sums for the two normal equations of the fit. The cross term cs is kept because a range that
    // does not hold whole cycles leaves cosine and sine correlated.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = first; i < last; ++i)
    {
        const double c = std::cos(2 * pi * f * double(i) / fs), s = std::sin(2 * pi * f * double(i) / fs);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    // The determinant goes to zero at 0 Hz, at half the sampling rate and for ranges under two
    // samples, so callers must stay away from those.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    // The length of (a, b) does not depend on phase, so a phase shift between input and output
    // does not count as a level change.
    return std::hypot(a, b);
}

// Hum of the first five harmonics (0.05 / k), white noise at -40 dBFS and a
// 730 Hz tone at -20 dBFS, 10 s. The fundamental runs linearly from f0 to f1.
std::vector<float> humFixture(double f0, double f1, const std::vector<float>* program = nullptr)
{
    const size_t n = size_t(10 * rate);
    std::vector<float> x(n);
    // The seed is constant, so repeated calls with the same arguments give the same signal and
    // runs of both methods can be compared.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double slope = (f1 - f0) / 10.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = double(i) / rate;
        // The phase is the integral of the frequency. From 49.8 to 50.2 Hz the slope is 0.04 Hz
        // per second and 10 s make 498 + 2 = 500 cycles. Multiplying the current frequency by t
        // would sweep twice as far.
        const double cycles = f0 * t + 0.5 * slope * t * t;
        double v = 0;
        // The amplitudes run from 0.05 for the fundamental down to 0.01 for the fifth harmonic,
        // each with its own starting phase.
        for (int k = 1; k <= 5; ++k)
            v += 0.05 / k * std::cos(2 * pi * k * cycles + 0.3 * k);
        // A given program replaces both the noise and the tone, and it must hold at least 10 s of
        // samples because it is read without a length check.
        if (program != nullptr)
            v += (*program)[i];
        else
            v += noise(rng) + 0.1 * std::cos(2 * pi * 730.0 * t);
        x[i] = float(v);
    }
    return x;
}

// Level drop per harmonic in dB: over the last 4 s for a steady hum, per
// 0.5 s window at that window's frequency (the worst window) for a drift.
std::vector<double> harmonicDrops(const std::vector<float>& in, const std::vector<float>& out, double f0, double f1)
{
    std::vector<double> drops;
    const size_t n = in.size();
    for (int k = 1; k <= 5; ++k)
    {
        // Exact comparison is enough, as the steady cases pass the same value twice.
        if (f0 == f1)
        {
            // Starts at sample 441000 - 176400 = 264600, which is 6 s in and leaves the tracker
            // and the filters time to settle.
            const size_t first = n - size_t(4 * rate);
            drops.push_back(20 * std::log10(fitAmplitude(in, k * f0, first, n) / fitAmplitude(out, k * f0, first, n)));
            continue;
        }
        // Larger than a real drop, so the first window replaces it and the smallest drop is kept.
        double worst = 1e9;
        // Over 4 s the fifth harmonic drifts by 5 * 0.16 = 0.8 Hz and would run out of step with a
        // fit at one frequency. In half a second it moves by 0.1 Hz.
        const size_t window = size_t(0.5 * rate);
        for (size_t first = n - size_t(4 * rate); first + window <= n; first += window)
        {
            // The frequency is taken at the middle of the window: the first one is centred on 6.25
            // s, where a 49.8 to 50.2 Hz drift has reached 50.05 Hz.
            const double t = (double(first) + window / 2.0) / rate;
            const double f = k * (f0 + (f1 - f0) * t / 10.0);
            worst = std::min(worst, 20 * std::log10(fitAmplitude(in, f, first, first + window) /
                                                    fitAmplitude(out, f, first, first + window)));
        }
        drops.push_back(worst);
    }
    return drops;
}

// The hum remover's formulas in numpy/scipy: tracker, notch chain and
// sinusoid subtraction, with the same block arrival as the test.
const char* model = R"PY(
import sys, numpy as np
from scipy.signal import lfilter
f32 = np.float32
TWO_PI = f32(2 * np.pi)
src, dst, rate, C, block, notch, harm, odd, freq, sens, adapt = sys.argv[1:12]
rate = float(rate); C = int(C); block = int(block); notch = int(notch); harm = int(harm); odd = int(odd)
freq = f32(freq); sens = f32(sens); adapt = float(adapt)
x = np.fromfile(src, dtype=np.float32).reshape(C, -1)
N = x.shape[1]
def npow2(t):
    d = int(np.trunc(t)); e = 1
    while e < d: e *= 2
    return e if e - d < abs(e / 2 - d) else e // 2
La, H = npow2(rate / 10), npow2(rate / 25)
w = ((0.54 - 0.46 * np.cos(2 * np.pi * (np.arange(La) + 0.5) / La)) * 4 / (La * C)).astype(f32)
def wrap(d):
    d = f32(d); return f32(d - f32(np.round(d / TWO_PI)) * TWO_PI)
class Tracker:
    def __init__(s): s.reset()
    def reset(s):
        s.first = True; s.zi = np.zeros((C, 2)); s.aa = np.zeros(C, f32); s.sa = np.zeros(C, f32)
        s.pp = np.zeros(C, f32); s.sp = np.zeros(C, f32)
    def analyse(s, y, c, freq):
        n = len(y); P = np.round(rate / float(freq))
        L = n - int(np.fmod(n, P)) if 1 <= P <= n else n
        X = np.sum(y[:L].astype(np.float64) * np.exp(-2j * np.pi * float(freq) / rate * np.arange(L)))
        phi = f32(np.angle(X)); A = f32(2 * abs(X) / L)
        if s.first: s.aa[c] = s.sa[c] = A; s.pp[c] = s.sp[c] = phi
        r1 = f32(A / f32(s.aa[c] + f32(1e-12)))
        change = max(r1, f32(f32(1) / f32(r1 + f32(1e-12))))
        stable = sens / f32(100) > f32(change * abs(wrap(phi - s.pp[c])))
        a0, p0 = s.sa[c], s.sp[c]
        r2 = f32(A / f32(s.sa[c] + f32(1e-12)))
        if stable or s.first: g = f32(min(max(r2, 0.25), 1.5)); corr = wrap(phi - s.sp[c])
        else: g = f32(min(max(r2, 0.8), 1.05)); corr = f32(0)
        adv = f32(n * 2 * np.pi * float(freq) / rate)
        s.aa[c] = A; s.pp[c] = wrap(phi + adv); s.sa[c] = f32(s.sa[c] * g); s.sp[c] = wrap(s.sp[c] + adv + corr)
        return float(a0), float(p0), float(g), float(corr)
trackers = [Tracker() for _ in range(96)]
notch_state = [np.zeros((C, 2)) for _ in range(96)]
f0 = freq; prev = None
def analyse(frame):
    global f0, prev
    mono = (frame.astype(f32).sum(axis=0, dtype=f32) * w).astype(f32)
    X = np.fft.rfft(mono.astype(np.float64)); M = np.abs(X).astype(f32); Phi = np.angle(X).astype(f32)
    est = f0
    J = int(np.trunc(float(f0) * La / rate + 0.5))
    if 2 <= J < La // 2:
        if M[J + 1] > M[J] and M[J + 1] > M[J - 1]: j = J + 1
        elif M[J] > M[J - 1]: j = J
        else: j = J - 1
        d = f32(Phi[j] - prev[j]) if prev is not None else f32(0)
        q = f32(np.fmod(f32(d - f32(f32(f32(f32(j) * TWO_PI) * f32(H)) / f32(La))), TWO_PI))
        if q < -f32(np.pi): q = f32(q + TWO_PI)
        est = f32(j * rate / La + float(q) * rate / (2 * np.pi * H))
    if abs(float(f0) - float(est)) < H * adapt / rate: f0 = est
    else: f0 = f32(f32(0.3) * freq + f32(0.7) * f0)
    f0 = f32(min(max(f0, f32(40)), f32(500)))
    prev = Phi
def design(f, q):
    wv = 2 * np.pi * min(f / rate, 0.45); al = np.sin(wv) / q
    return [al, 0.0, -al], [1 + al, -2 * np.cos(wv), 1 - al]
def mult(slot): return 2 * slot + 1 if odd else slot + 1
def notch_chunk(y):
    for slot in range(harm):
        f = mult(slot) * float(f0)
        if f >= 0.49 * rate: continue
        b, a = design(f, 50.0)
        for c in range(C):
            band, notch_state[slot][c] = lfilter(b, a, y[c], zi=notch_state[slot][c]); y[c] -= band
def sine_chunk(y):
    n = y.shape[1]
    for slot in range(96):
        t = trackers[slot]; f = mult(slot) * float(f0)
        if slot >= harm or f > 0.49 * rate:
            if not t.first: t.reset()
            continue
        b, a = design(f, 20.0)
        if t.first:
            P = int(min(max(np.round(rate / float(f0)), 1), n)); usable = n - n % P
            for r in range(int(np.ceil(np.trunc(rate) / usable))):
                for c in range(C): _, t.zi[c] = lfilter(b, a, y[c, :P], zi=t.zi[c])
        band = np.zeros_like(y)
        for c in range(C): band[c], t.zi[c] = lfilter(b, a, y[c], zi=t.zi[c])
        bandf = band.astype(f32); ff = f32(f)
        for c in range(C):
            a0, p0, g, corr = t.analyse(bandf[c], c, ff)
            i = np.arange(n)
            s = (a0 * g ** (i / n) * np.cos(p0 + i * (corr / n + 2 * np.pi * f / rate))).astype(f32)
            y[c] -= s
        t.first = False
out = []; apos = 0; ipos = 0
for start in range(0, N, block):
    total = min(N, start + block)
    while total - apos >= La:
        analyse(x[:, apos:apos + La]); apos += H
    if notch:
        while ipos < total:
            n = min(H, total - ipos); y = x[:, ipos:ipos + n].astype(np.float64); notch_chunk(y); out.append(y); ipos += n
    else:
        while total - ipos > H:
            y = x[:, ipos:ipos + H].astype(np.float64); sine_chunk(y); out.append(y); ipos += H
o = np.concatenate(out, axis=1) if out else np.zeros((C, 0))
o.astype(np.float32).tofile(dst)
)PY";

// A hum whose fundamental runs from f0 to f1 over the 10 s of the fixture. The tests also set f0
// as the processor's frequency, so in the drifting case the hum moves away from the setting.
struct HumCase
{
    const char* name;
    double f0, f1;
};
const HumCase humCases[] = { { "steady 50 Hz", 50.0, 50.0 }, { "steady 60 Hz", 60.0, 60.0 },
                             { "drifting 49.8 to 50.2 Hz", 49.8, 50.2 } };

// Five harmonics match the five in the fixture. The value for the notch switch picks the method: 1
// for the notch chain, 0 for the sinusoids.
Settings method(bool notch, float frequency)
{
    Settings s;
    s.parameters = { { Dehummer::HarmonicsIndex, 5.0f },
                     { Dehummer::NotchFilterIndex, notch ? 1.0f : 0.0f },
                     { Dehummer::FrequencyIndex, frequency } };
    return s;
}

std::string join(const std::vector<double>& v)
{
    std::ostringstream s;
    s.precision(3);
    for (double d : v)
        s << std::fixed << d << ' ';
    return s.str();
}

// Model output for the signal with the settings, trimmed like ours.
std::vector<float> modelOutput(const ScratchFolder& folder, const std::vector<float>& x, const Settings& s)
{
    writeFloats(folder.file("x.f32"), x);
    // The fallbacks stand for the processor's own defaults. If a default changes there, it must
    // change here, or the model runs with other settings than the processor.
    auto p = [&](int i, float def) { return s.parameters.count(i) ? s.parameters.at(i) : def; };
    std::ostringstream args;
    // The order has to match the unpacking of sys.argv in the script: files, rate, channels, block
    // length, notch, harmonics, odd, frequency, sensitivity, adaptivity. The channel count is
    // written as 1, so this helper is for mono signals.
    args << folder.file("x.f32") << ' ' << folder.file("y.f32") << ' ' << s.sampleRate << " 1 " << s.blockLength
         << ' ' << int(p(Dehummer::NotchFilterIndex, 0)) << ' ' << int(p(Dehummer::HarmonicsIndex, 1)) << ' '
         << int(p(Dehummer::OddHarmonicsIndex, 0)) << ' ' << p(Dehummer::FrequencyIndex, 50) << ' '
         << p(Dehummer::SensitivityIndex, 10) << ' ' << p(Dehummer::AdaptivityIndex, 15);
    // An empty result reports the failure; the caller's size check turns it into a failed test.
    if (!runPython(folder, model, args.str()))
        return {};
    std::vector<float> y = readFloats(folder.file("y.f32"));
    // The model gets no padding, so with the sinusoid method its output ends up to a hop early and
    // the rest is filled with zeros.
    y.resize(x.size(), 0.0f);
    return y;
}

// Longest prefix both outputs cover (the sinusoid method holds back a hop).
double relativeDifference(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& x,
                          size_t length)
{
    // Error energy is set against the energy of the input x, not of the output. Equal signals give
    // minus infinity, which passes an upper limit. The length must not exceed any of the three
    // vectors.
    double e = 0, r = 0;
    for (size_t i = 0; i < length; ++i)
    {
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        r += double(x[i]) * x[i];
    }
    return 10 * std::log10(e / r);
}
} // namespace

TEST(Dehummer, RemovesEveryHarmonicByThirtyDecibelsWithBothMethods)
{
    for (const HumCase& h : humCases)
        for (const bool notch : { true, false })
        {
            SCOPED_TRACE(std::string(h.name) + (notch ? ", notch" : ", sinusoids"));
            const std::vector<float> x = humFixture(h.f0, h.f1);
            const Planar y = runDehummer({ x }, method(notch, float(h.f0)));
            const std::vector<double> drops = harmonicDrops(x, y[0], h.f0, h.f1);
            std::cout << "[hum] " << h.name << (notch ? " notch" : " sinusoids") << " drops dB: " << join(drops)
                      << "\n";
            // 30 dB is a factor of 31.6, so the 0.05 fundamental may keep an amplitude of about
            // 0.0016.
            for (double d : drops)
                EXPECT_GE(d, 30.0);
            // The 730 Hz tone stays.
            const size_t first = x.size() - size_t(4 * rate);
            // The tone lies far above the fifth harmonic near 250 Hz, so neither method has a
            // reason to touch it. The same last 4 s are used as for the steady drops.
            const double toneChange = 20 * std::log10(fitAmplitude(y[0], 730.0, first, x.size()) /
                                                       fitAmplitude(x, 730.0, first, x.size()));
            EXPECT_LT(std::fabs(toneChange), 0.1);
        }
}

TEST(Dehummer, AgreesWithTheNumpyModel)
{
    for (const HumCase& h : humCases)
        for (const bool notch : { true, false })
        {
            SCOPED_TRACE(std::string(h.name) + (notch ? ", notch" : ", sinusoids"));
            ScratchFolder folder;
            const std::vector<float> x = humFixture(h.f0, h.f1);
            const Settings s = method(notch, float(h.f0));
            const Planar ours = runDehummer({ x }, s);
            const std::vector<float> theirs = modelOutput(folder, x, s);
            ASSERT_EQ(theirs.size(), x.size());
            // The sinusoid model stops up to a hop before the end, so those samples are left out.
            // For the rest both see the same blocks: 441000 is 441 blocks of 1000, so the padding
            // in runDehummer begins with a block of its own and can't disturb earlier ones.
            const size_t covered = x.size() - size_t(notch ? 0 : 2048);
            const double difference = relativeDifference(ours[0], theirs, x, covered);
            std::cout << "[hum] model difference " << h.name << (notch ? " notch" : " sinusoids") << ": "
                      << difference << " dB\n";
            // At -60 dB the remaining error is a thousandth of the input's RMS level, which leaves
            // room for rounding differences between the two.
            EXPECT_LT(difference, -60.0);
        }
}

TEST(Dehummer, SpeechKeepsItsLevelAwayFromTheHarmonics)
{
    ASSERT_TRUE(requireTool("espeak-ng"));
    ASSERT_TRUE(requireTool("sox"));
    ScratchFolder folder;
    ASSERT_TRUE(runCommand("espeak-ng -s 150 -w '" + folder.file("speech.wav") +
                           "' 'Mains hum spoils many old recordings. The quick brown fox jumps over the lazy dog, "
                           "and then the lazy dog sleeps all afternoon in the sun.'"));
    // Padding by 10 s and trimming to 10 s gives a file of one length whatever the length of the
    // spoken text; the level is normalised to -12 dB.
    ASSERT_TRUE(runCommand("sox '" + folder.file("speech.wav") + "' " + soxRaw(rate, 1) + " '" +
                           folder.file("speech.f32") + "' rate 44100 norm -12 pad 0 10 trim 0 10"));
    std::vector<float> speech = readFloats(folder.file("speech.f32"));
    // humFixture reads the program by index for all 441000 samples, so a file that comes out
    // shorter must be filled up first.
    speech.resize(size_t(10 * rate), 0.0f);
    const std::vector<float> x = humFixture(50.0, 50.0, &speech);
    writeFloats(folder.file("x.f32"), x);
    for (const bool notch : { true, false })
    {
        SCOPED_TRACE(notch ? "notch" : "sinusoids");
        const Planar y = runDehummer({ x }, method(notch, 50.0f));
        // The fit also counts what the speech itself holds at these frequencies, so the drops are
        // printed and not held to a limit.
        std::cout << "[hum] speech " << (notch ? "notch" : "sinusoids")
                  << " drops dB: " << join(harmonicDrops(x, y[0], 50.0, 50.0)) << "\n";
        // The script compares the files x.f32 and y.f32. Over 10 s the bins are 0.1 Hz apart, so
        // it leaves out about 100 bins around each harmonic and sums the power of the others.
        writeFloats(folder.file("y.f32"), y[0]);
        // Energy in every bin more than 5 Hz from a removed harmonic.
        const char* away = R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
y = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
f = np.fft.rfftfreq(len(x), 1 / 44100.0)
keep = np.ones(len(f), bool)
for k in range(1, 6): keep &= np.abs(f - 50.0 * k) > 5
X = np.abs(np.fft.rfft(x))[keep] ** 2; Y = np.abs(np.fft.rfft(y))[keep] ** 2
print(10 * np.log10(Y.sum() / X.sum()))
)PY";
        std::string log;
        ASSERT_TRUE(runPython(folder, away, folder.file("x.f32") + " " + folder.file("y.f32"), &log));
        const std::vector<double> change = parseNumbers(log);
        // The script prints one number, so a different count means the log holds something else
        // and must not be read as the result.
        ASSERT_EQ(change.size(), 1u);
        std::cout << "[hum] speech level change away from the harmonics: " << change[0] << " dB\n";
        EXPECT_LT(std::fabs(change[0]), 0.1);
    }
}

// Both methods beside sox's chain of band-reject filters at the nominal
// harmonics, on the same file and measured the same way: every harmonic
// drops at least as far as sox takes it, up to the 30 dB a removal must
// reach (sox's fixed notches lose a drifting hum).
TEST(Dehummer, SoxBandRejectChainMeasuredTheSameWay)
{
    ASSERT_TRUE(requireTool("sox"));
    for (const HumCase& h : humCases)
    {
        SCOPED_TRACE(h.name);
        ScratchFolder folder;
        const std::vector<float> x = humFixture(h.f0, h.f1);
        writeFloats(folder.file("x.f32"), x);
        std::ostringstream chain;
        // For the 50 Hz case this builds "bandreject 50 25q bandreject 100 25q" and so on up to
        // 250 Hz. The q suffix gives the width as a Q factor, so the notch at 50 Hz is about 2 Hz
        // wide.
        for (int k = 1; k <= 5; ++k)
            chain << " bandreject " << k * h.f0 << " 25q";
        ASSERT_TRUE(runCommand("sox " + soxRaw(rate, 1) + " '" + folder.file("x.f32") + "' " + soxRaw(rate, 1) +
                               " '" + folder.file("y.f32") + "'" + chain.str()));
        std::vector<float> y = readFloats(folder.file("y.f32"));
        // harmonicDrops uses one set of sample ranges for input and output, so both files must
        // have the same length.
        ASSERT_EQ(y.size(), x.size());
        const std::vector<double> sox = harmonicDrops(x, y, h.f0, h.f1);
        std::cout << "[hum] sox bandreject " << h.name << " drops dB: " << join(sox) << "\n";
        for (const bool notch : { true, false })
        {
            SCOPED_TRACE(notch ? "notch" : "sinusoids");
            const Planar ours = runDehummer({ x }, method(notch, float(h.f0)));
            const std::vector<double> drops = harmonicDrops(x, ours[0], h.f0, h.f1);
            std::cout << "[hum] " << h.name << (notch ? " notch" : " sinusoids")
                      << " drops beside sox's, dB: " << join(drops) << "\n";
            // If sox reaches 45 dB, 30 are asked of ours; if it reaches 12, then 12 are enough
            // here.
            for (size_t k = 0; k < drops.size(); ++k)
                EXPECT_GE(drops[k], std::min(sox[k], 30.0)) << "harmonic " << k + 1 << ", sox " << sox[k] << " dB";
        }
    }
}

namespace
{
// Tones at the given frequencies, amplitude 0.05 each, in one channel.
std::vector<float> toneSum(const std::vector<double>& frequencies, double seconds, double fs = rate)
{
    std::vector<float> x(size_t(seconds * fs));
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = 0;
        // Adding f as a phase in radians gives the tones different starting points, so they don't
        // all peak on the first sample.
        for (double f : frequencies)
            v += 0.05 * std::cos(2 * pi * f * double(i) / fs + f);
        x[i] = float(v);
    }
    return x;
}

// Output over input, so a loss is negative, the opposite sign to harmonicDrops.
double levelChange(const std::vector<float>& in, const std::vector<float>& out, double f, double fs = rate)
{
    // The first half is left for settling and the last 4096 samples are kept clear of the end. At
    // 8 kHz 6 s are 48000 samples, and the fit covers 24000 to 43904. The signal must be longer
    // than 8192 samples.
    const size_t first = in.size() / 2, last = in.size() - 4096;
    return 20 * std::log10(fitAmplitude(out, f, first, last, fs) / fitAmplitude(in, f, first, last, fs));
}

// Counts notifications so that tests can tell how often the processor reported a change.
class LatencyListener : public BaseAudioProcessor::Listener
{
public:
    // A map entry starts at 0 when first used, so an index without a notification reads as 0.
    void parameterChanged(int index, float, const void*) override { ++changes[index]; }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void latencyChanged() override { ++latencyChanges; }
    int latencyChanges = 0;
    std::map<int, int> changes;
};
} // namespace

TEST(Dehummer, SizesPerRateAndRefusedFormats)
{
    struct Row
    {
        double rate;
        int analysis, hop;
    };
    // Both sizes are powers of two, the nearest to rate / 10 and rate / 25. At 8 kHz 800 is closer
    // to 1024 than to 512 and 320 is closer to 256, so the analysis spans four hops there and two
    // in the other rows.
    const Row rows[] = { { 44100, 4096, 2048 }, { 48000, 4096, 2048 }, { 88200, 8192, 4096 },
                         { 96000, 8192, 4096 }, { 22050, 2048, 1024 }, { 8000, 1024, 256 } };
    for (const Row& r : rows)
    {
        Dehummer d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, r.rate), makeFormat(2, r.rate))) << r.rate;
        EXPECT_EQ(d.getAnalysisLength(), r.analysis) << r.rate;
        EXPECT_EQ(d.getHopSize(), r.hop) << r.rate;
    }
    Dehummer d;
    // Refused are channel counts that differ, rates that differ, no channels, and a rate too low
    // to frame: at 10 Hz a tenth of a second is one sample.
    EXPECT_FALSE(d.setFormat(makeFormat(2), makeFormat(1)));
    EXPECT_FALSE(d.setFormat(makeFormat(1, 44100), makeFormat(1, 48000)));
    EXPECT_FALSE(d.setFormat(makeFormat(0), makeFormat(0)));
    EXPECT_FALSE(d.setFormat(makeFormat(1, 10.0), makeFormat(1, 10.0)));
    EXPECT_EQ(d.getName(), "Molvar 2");
    // Without a usable format a block passes unchanged.
    Dehummer fresh;
    const Signal32 block(1, 300, 0.25f);
    const Signal32 out = fresh.process(block, false);
    EXPECT_EQ(out.getData(), block.getData());
}

TEST(Dehummer, SoloHumPlusResultGivesTheInput)
{
    const std::vector<float> x = humFixture(50.0, 50.0);
    for (const bool notch : { true, false })
    {
        SCOPED_TRACE(notch ? "notch" : "sinusoids");
        Settings s = method(notch, 50.0f);
        const Planar removed = runDehummer({ x }, s);
        // The settings are otherwise the same and each run has its own processor, so both runs
        // track the hum alike and their outputs are two parts of one input.
        s.parameters[Dehummer::SoloHumIndex] = 1.0f;
        const Planar hum = runDehummer({ x }, s);
        double worst = 0;
        for (size_t i = 0; i < x.size() - 2048; ++i)
            worst = std::max(worst, std::fabs(double(removed[0][i]) + hum[0][i] - x[i]));
        // Each output is one float rounding of an exact double result.
        EXPECT_LT(worst, 2e-7);
        // The sum alone would also hold if nothing were removed and the solo output were silent.
        // At least 0.045 of the fundamental's 0.05 must be in the hum.
        EXPECT_GT(fitAmplitude(hum[0], 50.0, x.size() / 2, x.size() - 4096), 0.045);
    }
}

TEST(Dehummer, ChoosesTheHarmonicsItRemoves)
{
    struct Row
    {
        const char* name;
        double fs;
        int harmonics;
        bool odd;
        std::vector<double> removed, kept;
    };
    // With odd harmonics on, a count of 3 means the multiples 1, 3 and 5, not the odd ones among
    // the first three. In the last row 96 harmonics would reach 4800 Hz, past half the rate; 3500
    // Hz is harmonic 70 and 78 at 3900 Hz is the last below the limit.
    const Row rows[] = {
        { "odd harmonics", rate, 3, true, { 50, 150, 250 }, { 100, 200, 300 } },
        { "all harmonics", rate, 3, false, { 50, 100, 150 }, { 200, 250 } },
        // 0.49 x 8 kHz = 3920 Hz: harmonic 79 is left alone.
        { "top harmonic at 8 kHz", 8000.0, 96, false, { 3500 }, { 3950 } },
    };
    for (const Row& r : rows)
        for (const bool notch : { true, false })
        {
            SCOPED_TRACE(std::string(r.name) + (notch ? ", notch" : ", sinusoids"));
            std::vector<double> all = r.removed;
            all.insert(all.end(), r.kept.begin(), r.kept.end());
            const std::vector<float> x = toneSum(all, 6.0, r.fs);
            Settings s = method(notch, 50.0f);
            s.sampleRate = r.fs;
            s.parameters[Dehummer::HarmonicsIndex] = float(r.harmonics);
            s.parameters[Dehummer::OddHarmonicsIndex] = r.odd ? 1.0f : 0.0f;
            // At 0 the tracker does not follow its estimate, so the fundamental stays at 50 Hz and
            // the other tones can't pull it away.
            s.parameters[Dehummer::AdaptivityIndex] = 0.0f;
            const Planar y = runDehummer({ x }, s);
            // levelChange is negative for a loss, hence an upper limit of -30.
            for (double f : r.removed)
                EXPECT_LT(levelChange(x, y[0], f, r.fs), -30.0) << f;
            for (double f : r.kept)
                EXPECT_LT(std::fabs(levelChange(x, y[0], f, r.fs)), r.fs == rate ? 0.5 : 0.1) << f;
        }
}

TEST(Dehummer, LatencyFollowsTheMethod)
{
    Dehummer d;
    LatencyListener listener;
    d.addListener(&listener);
    d.setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
    ASSERT_TRUE(d.setFormat(makeFormat(1), makeFormat(1)));
    EXPECT_EQ(d.getProcessingInfo().blockLatency, 0);
    // The notch method holds nothing back, so each call returns as many samples as it was given,
    // down to a single one.
    for (int n : { 1, 100, 2048, 5000 })
        EXPECT_EQ(d.process(Signal32(1, n, 0.1f), false).getNumOfSamples(), n);

    // Taken after setFormat, so notifications from the setup are not credited to the change of
    // method.
    const int before = listener.latencyChanges;
    d.setParameterValue(Dehummer::NotchFilterIndex, 0.0f);
    EXPECT_EQ(d.getProcessingInfo().blockLatency, 2048);
    d.reset();
    // A hop goes out when more than 2048 samples wait, not when exactly 2048 do, so this call
    // returns nothing.
    EXPECT_EQ(d.process(Signal32(1, 2048, 0.1f), false).getNumOfSamples(), 0);
    EXPECT_GT(listener.latencyChanges, before);
    // One more sample completes the first hop.
    EXPECT_EQ(d.process(Signal32(1, 1, 0.1f), false).getNumOfSamples(), 2048);
    // One sample was left over, so 4096 now wait. One hop goes out and the remaining 2048 are
    // again not more than a hop.
    EXPECT_EQ(d.process(Signal32(1, 4095, 0.1f), false).getNumOfSamples(), 2048);
    d.removeListener(&listener);
}

TEST(Dehummer, TracksTheFundamentalWithinTheAdaptivity)
{
    // The hum is 0.4 Hz away from the default setting of 50 Hz, which both rows leave as it is.
    const std::vector<float> x = humFixture(50.4, 50.4);
    struct Row
    {
        float adaptivity;
        float expected, tolerance;
    };
    // In the model an estimate is accepted when it is closer than hop * adaptivity / rate to the
    // current value. At 15 that is 2048 * 15 / 44100 = 0.7 Hz, so a 0.4 Hz offset is followed. At
    // 0 no estimate qualifies and the value must stay exactly 50.
    const Row rows[] = { { 0.0f, 50.0f, 0.0f }, { 15.0f, 50.4f, 0.1f } };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.adaptivity);
        Dehummer d;
        d.setParameterValue(Dehummer::AdaptivityIndex, r.adaptivity);
        ASSERT_TRUE(d.setFormat(makeFormat(1), makeFormat(1)));
        for (size_t start = 0; start + 1000 <= x.size(); start += 1000)
        {
            Signal32 block(1, 1000);
            std::copy(x.begin() + long(start), x.begin() + long(start + 1000), block.getWritePointer(0));
            d.process(block, false);
        }
        EXPECT_NEAR(d.getTrackedFrequency(), r.expected, r.tolerance);
        const Signal32 display = d.getDisplaySpectrum();
        // 8193 bins belong to a transform of 16384 points, four analysis lengths, so one bin is
        // 2.7 Hz.
        ASSERT_EQ(display.getNumOfSamples(), 2 * 4096 + 1);
        // The display peaks at the fundamental (bin f * 4 La / fs).
        const float* m = display.getReadPointer(0);
        // Bins 10 to 39 cover about 27 to 105 Hz, which leaves out the lowest bins near 0 Hz. The
        // second harmonic falls inside but has half the amplitude. The peak is expected near bin
        // 18.7, and 6 Hz allows about two bins either way.
        const int peak = int(std::max_element(m + 10, m + 40) - m);
        EXPECT_NEAR(peak * rate / (4 * 4096), 50.4, 6.0);
        // A reset returns to the frequency that was set and discards the display until new input
        // has been analysed.
        d.reset();
        EXPECT_EQ(d.getTrackedFrequency(), 50.0f);
        EXPECT_EQ(d.getDisplaySpectrum().getNumOfSamples(), 0);
    }
}

TEST(Dehummer, AutoFineTuneSetsTheFrequencyOnceAndSwitchesOff)
{
    const std::vector<float> x = humFixture(50.4, 50.4);
    // Switched on before play, and again after a reset (as after a seek).
    for (const bool afterReset : { false, true })
    {
        SCOPED_TRACE(afterReset ? "after a reset" : "before play");
        Dehummer d;
        LatencyListener listener;
        d.addListener(&listener);
        ASSERT_TRUE(d.setFormat(makeFormat(1), makeFormat(1)));
        if (afterReset)
        {
            // 20000 samples are enough for several analyses, so there is a stored phase that the
            // reset has to clear. If it survived, the tuning would already happen on the first
            // analysis below.
            Signal32 warm(1, 20000);
            std::copy(x.begin(), x.begin() + 20000, warm.getWritePointer(0));
            d.process(warm, false);
            d.reset();
        }
        d.setParameterValue(Dehummer::AutoFineTuneIndex, 1.0f);
        // The first analysis has no previous phase: nothing is tuned yet.
        Signal32 first(1, 4096);
        std::copy(x.begin(), x.begin() + 4096, first.getWritePointer(0));
        d.process(first, false);
        EXPECT_EQ(d.getParameterValue(Dehummer::AutoFineTuneIndex), 1.0f);
        EXPECT_EQ(d.getParameterValue(Dehummer::FrequencyIndex), 50.0f);
        Signal32 rest(1, 4096);
        // These samples follow directly on the first 4096. The estimate comes from the phase
        // advance between two analyses, so a gap would shift it.
        std::copy(x.begin() + 4096, x.begin() + 8192, rest.getWritePointer(0));
        d.process(rest, false);
        // The frequency is taken once and the processor turns its own switch off, so later
        // analyses leave the setting alone.
        EXPECT_EQ(d.getParameterValue(Dehummer::AutoFineTuneIndex), 0.0f);
        EXPECT_NEAR(d.getParameterValue(Dehummer::FrequencyIndex), 50.4f, 0.2f);
        // One notification for switching on in this test and one for the processor switching off.
        EXPECT_EQ(listener.changes[Dehummer::AutoFineTuneIndex], 2);
        d.removeListener(&listener);
    }
}

TEST(Dehummer, MidSideOnlyWithTwoChannels)
{
    for (const int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE(channels);
        // Hum of another phase in each channel, a tone in the first.
        Planar x(static_cast<size_t>(channels), std::vector<float>(size_t(4 * rate)));
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < x[0].size(); ++i)
                x[size_t(c)][i] = float(0.05 * std::cos(2 * pi * 50.0 * double(i) / rate + 1.3 * c) +
                                        (c == 0 ? 0.1 * std::cos(2 * pi * 730.0 * double(i) / rate) : 0.0));
        // The sinusoid method is used because it decides gain and phase per channel, so the result
        // depends on which channels it gets. The notch chain is the same linear filter for each
        // channel, and mid/side would change its result by little more than rounding.
        Settings s = method(false, 50.0f);
        s.channels = channels;
        const Planar plain = runDehummer(x, s);
        s.parameters[Dehummer::MidSideIndex] = 1.0f;
        const Planar midSide = runDehummer(x, s);
        double difference = 0;
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < x[0].size(); ++i)
                difference = std::max(difference, std::fabs(double(plain[size_t(c)][i]) - midSide[size_t(c)][i]));
        if (channels == 2)
        {
            // The hum is shifted by 1.3 radians between the channels, so mid and side carry other
            // amplitudes and phases than left and right.
            EXPECT_GT(difference, 1e-4);
        }
        else
        {
            // With one or three channels the switch must have no effect, so the outputs are equal
            // to the last bit.
            EXPECT_EQ(difference, 0.0);
        }
    }
}

TEST(Dehummer, BypassKeepsTheStreamAligned)
{
    const std::vector<float> x = humFixture(50.0, 50.0);
    for (const bool notch : { true, false })
    {
        SCOPED_TRACE(notch ? "notch" : "sinusoids");
        Dehummer d;
        d.setParameterValue(Dehummer::NotchFilterIndex, notch ? 1.0f : 0.0f);
        d.setParameterValue(Dehummer::HarmonicsIndex, 5.0f);
        ASSERT_TRUE(d.setFormat(makeFormat(1), makeFormat(1)));
        std::vector<float> out;
        std::vector<bool> bypassed;
        const int blockLength = 1500;
        size_t fed = 0;
        // 441000 samples make 294 blocks of 1500.
        for (int b = 0; fed + blockLength <= x.size(); ++b, fed += blockLength)
        {
            // Bypass covers blocks 40 to 79 and then 200 to the end, so the stream is switched on,
            // off and on again.
            const bool bypass = (b >= 40 && b < 80) || b >= 200;
            Signal32 block(1, blockLength);
            std::copy(x.begin() + long(fed), x.begin() + long(fed + blockLength), block.getWritePointer(0));
            const Signal32 y = d.process(block, bypass);
            if (y.getNumOfSamples() > 0)
                out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
            // Resizing marks just the samples added by this call; earlier marks stay. A sample
            // that waited across a switch is marked by the call that released it, not the one that
            // fed it.
            bypassed.resize(out.size(), bypass);
        }
        // Between 0 and one hop waits; nothing lost or repeated.
        EXPECT_LE(out.size(), fed);
        EXPECT_GE(out.size() + (notch ? 0 : 2048), fed);
        size_t same = 0, count = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (bypassed[i])
            {
                ++count;
                // Exact equality at the same index shows both that bypass leaves the values alone
                // and that the stream has not moved by a sample.
                same += out[i] == x[i];
            }
        // Makes sure the comparison covered a good part of the stream and did not pass on an empty
        // set.
        EXPECT_GT(count, 40u * blockLength);
        EXPECT_EQ(same, count);
        // Processing resumed after the first bypassed stretch.
        const size_t first = 120 * blockLength, last = 190 * blockLength;
        EXPECT_LT(20 * std::log10(fitAmplitude(out, 50.0, first, last) / fitAmplitude(x, 50.0, first, last)), -30.0);
        // The tracker kept running in bypass.
        EXPECT_GT(d.getDisplaySpectrum().getNumOfSamples(), 0);
    }
}

TEST(Dehummer, SteadyProcessingAllocatesNothing)
{
    struct Row
    {
        const char* name;
        int blockLength;
        bool notch;
        bool midSide;
        double seconds;
    };
    // 65,536-sample blocks for a minute also bound the analysis queue.
    const Row rows[] = { { "large blocks, notch", 65536, true, false, 60.0 },
                         { "large blocks, sinusoids", 65536, false, false, 60.0 },
                         { "small blocks, sinusoids, mid/side", 512, false, true, 10.0 },
                         { "small blocks, notch", 300, true, false, 10.0 } };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Dehummer d;
        d.setParameterValue(Dehummer::NotchFilterIndex, r.notch ? 1.0f : 0.0f);
        // The highest count in these tests, so that many filters and trackers run at once.
        d.setParameterValue(Dehummer::HarmonicsIndex, 96.0f);
        d.setParameterValue(Dehummer::MidSideIndex, r.midSide ? 1.0f : 0.0f);
        ASSERT_TRUE(d.setFormat(makeFormat(2), makeFormat(2)));
        // For 65536-sample blocks this is 2646000 / 65536 = 40 blocks; the remainder is dropped.
        const int blocks = int(r.seconds * rate) / r.blockLength;
        const std::vector<float> hum = humFixture(50.0, 50.0);
        // All input is built before counting starts, so its memory is not charged to process.
        std::vector<Signal32> input;
        for (int b = 0; b < blocks; ++b)
        {
            Signal32 s(2, r.blockLength);
            // The 10 s fixture is repeated to fill a minute. It holds 500 whole hum cycles, so the
            // hum runs on over the seam without a jump in phase.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < r.blockLength; ++i)
                    s.getWritePointer(c)[i] = hum[size_t(b * r.blockLength + i) % hum.size()];
            input.push_back(s);
        }
        // Buffers may grow while the first three analysis lengths pass. With 512-sample blocks
        // that is 24 + 2 = 26 blocks; with 65536 the division gives 0 and the minimum of 4
        // applies.
        const int warmUp = std::max(4, 3 * 4096 / r.blockLength + 2);
        for (int b = 0; b < warmUp; ++b)
            d.process(input[size_t(b)], false);
        const long long before = g_allocations.load();
        // The block that process returns is made and dropped inside the counted loop, so it is
        // part of what must not allocate.
        for (int b = warmUp; b < blocks; ++b)
            d.process(input[size_t(b)], false);
        EXPECT_EQ(g_allocations.load() - before, 0) << "over " << blocks - warmUp << " blocks";
    }
}

TEST(Dehummer, SavedStateNeverSwitchesAutoFineTuneOn)
{
    Dehummer source;
    source.setParameterValue(Dehummer::FrequencyIndex, 60.0f);
    source.setParameterValue(Dehummer::HarmonicsIndex, 7.0f);
    // Switched on before saving, so the state is written while the switch is active.
    source.setParameterValue(Dehummer::AutoFineTuneIndex, 1.0f);
    auto stream = std::make_shared<velk::files::MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));
    // Saving leaves the position behind the written data, so the stream is rewound before it is
    // read.
    stream->setPosition(0);
    Dehummer target;
    ASSERT_TRUE(target.loadState(stream));
    // The other values must arrive, which shows that the state was read and the switch was not 0
    // merely because loading did nothing.
    EXPECT_EQ(target.getParameterValue(Dehummer::FrequencyIndex), 60.0f);
    EXPECT_EQ(target.getParameterValue(Dehummer::HarmonicsIndex), 7.0f);
    EXPECT_EQ(target.getParameterValue(Dehummer::AutoFineTuneIndex), 0.0f);
}

TEST(Dehummer, TrackedFundamentalStaysInTheHumRange)
{
    // A 30 Hz hum pulls the tracker below 40 Hz, where a period would no
    // longer fit the warm-up at low rates.
    for (const double fs : { 1000.0, 8000.0, 44100.0 })
    {
        SCOPED_TRACE(fs);
        const size_t n = size_t(6 * fs);
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = float(0.1 * std::cos(2 * pi * 30.0 * double(i) / fs));
        Dehummer d;
        d.setParameterValue(Dehummer::FrequencyIndex, 40.0f);
        // A high value widens the range in which estimates are accepted, to about 3.7 Hz at 44.1
        // kHz by the model's rule, so the tracker gets a strong pull towards the 30 Hz hum.
        d.setParameterValue(Dehummer::AdaptivityIndex, 80.0f);
        d.setParameterValue(Dehummer::HarmonicsIndex, 3.0f);
        ASSERT_TRUE(d.setFormat(makeFormat(1, fs), makeFormat(1, fs)));
        for (size_t start = 0; start + 500 <= n; start += 500)
        {
            Signal32 block(1, 500);
            std::copy(x.begin() + long(start), x.begin() + long(start + 500), block.getWritePointer(0));
            const Signal32 y = d.process(block, false);
            // Calls that return no samples skip this loop.
            for (int i = 0; i < y.getNumOfSamples(); ++i)
                ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[i]));
            // Checked after each block, because a brief step outside the range could be gone again
            // by the end.
            ASSERT_GE(d.getTrackedFrequency(), 40.0f);
            ASSERT_LE(d.getTrackedFrequency(), 500.0f);
        }
    }
}
