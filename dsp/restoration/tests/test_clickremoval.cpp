// Click, crackle and thump removal: repair measured against the clean signal
// by numpy (with ffmpeg's adeclick measured the same way), and the exact
// behaviour of the detector's switches, guards and state.
#include "dsp/restoration/Ruzederer.h"
#include "dsp/restoration/tests/support/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

using velk::audio::ComplexSignal32;
using velk::audio::FourierTransform;
using velk::audio::Ruzederer;
using velk::audio::Signal32;
using namespace velk::repairtest;

namespace
{
// The Python scripts carry the same rate as their own constants (fs and R), and several tests use
// 44100 as the sample index of one second, so these have to change together.
constexpr double rate = 44100.0;

// Two tones over white noise; clicks are decaying bursts of random-sign
// samples. Written by numpy so that the judge knows the click positions.
const char* makeClickFixture = R"PY(
import numpy as np
rng = np.random.default_rng(7)
fs = 44100
n = 4 * fs
t = np.arange(n) / fs
clean = 10**(-14/20) * np.sin(2*np.pi*440*t) + 10**(-20/20) * np.sin(2*np.pi*1250*t + 0.3)
clean += rng.standard_normal(n) * 10**(-50/20)
damaged = clean.copy()
mask = np.zeros(n, bool)
positions = np.arange(6000, n - 6000, 9100) + rng.integers(-800, 800, size=len(np.arange(6000, n - 6000, 9100)))
for p in positions:
    length = int(rng.uniform(0.1e-3, 2e-3) * fs) + 1
    peak = rng.uniform(0.2, 0.5)
    burst = peak * np.exp(-np.arange(length) / (length / 3.0)) * rng.choice([-1.0, 1.0], size=length)
    damaged[p:p+length] += burst
    mask[p:p+length] = True
clean.astype('<f4').tofile('clean.f32')
damaged.astype('<f4').tofile('damaged.f32')
np.save('mask.npy', mask)
print('clicks=%d' % len(positions))
)PY";

// Error over the click samples, the difference far from clicks and the tone
// levels, for our output and for ffmpeg adeclick on the same file.
const char* judgeClicks = R"PY(
import numpy as np, subprocess
from scipy.io import wavfile
fs = 44100
clean = np.fromfile('clean.f32', '<f4').astype(float)
damaged = np.fromfile('damaged.f32', '<f4').astype(float)
mask = np.load('mask.npy')
def tone(x, f):
    t = np.arange(len(x)) / fs
    a = np.stack([np.sin(2*np.pi*f*t), np.cos(2*np.pi*f*t)], 1)
    c, *_ = np.linalg.lstsq(a, x, rcond=None)
    return 20*np.log10(np.hypot(*c))
far = np.ones(len(mask), bool)
for i in np.flatnonzero(np.diff(mask.astype(int)) != 0):
    far[max(0, i-2048):i+2049] = False
far[:2048] = False
far[-2048:] = False
rms_in = np.sqrt(np.mean(damaged**2))
def measure(name, out):
    before = np.sum((damaged[mask] - clean[mask])**2)
    after = np.sum((out[mask] - clean[mask])**2)
    print('%s_gain=%.3f' % (name, 10*np.log10(before / after)))
    d = np.sqrt(np.mean((out[far] - damaged[far])**2)) / rms_in
    print('%s_far=%.3f' % (name, 20*np.log10(max(d, 1e-30))))
    for f in (440, 1250):
        print('%s_tone%d=%.4f' % (name, f, tone(out[far], f) - tone(clean[far], f)))
measure('ours', np.fromfile('out.f32', '<f4').astype(float))
wavfile.write('damaged.wav', fs, damaged.astype(np.float32))
subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', 'damaged.wav', '-af', 'adeclick', '-c:a', 'pcm_f32le',
                'peer.wav'], check=True)
peer = wavfile.read('peer.wav')[1].astype(float)
measure('peer', peer[:len(damaged)])
)PY";

// fade: raised-cosine ramps of this many samples at both ends, so that the
// stream does not start or stop with a step (a click of its own).
// The detector frame by frame in numpy, from its description: frames.f32
// holds the raw frames and out.f32 our output spectra (re, im); prints the
// spectral error and both pairs of event counts.
const char* frameModel = R"PY(
import numpy as np
R = 44100.0
N = 2048
B = N // 2 + 1
h = N // 4
n = np.arange(N)
win = np.sin(np.pi * (n + 0.5) / N)
L = int(np.round(R * 0.0004))
L += 1 if L % 2 == 0 else 0
kernel = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(L) + 0.5) / L)
kernel /= kernel.sum()
rise = 1 - 2**(-h / (0.05 * R))
dethump = open('dethump.txt').read().strip() == '1'
frames = np.fromfile('frames.f32', '<f4').astype(np.float64).reshape(-1, N)
ours = np.fromfile('out.f32', '<f4').astype(np.float64).reshape(-1, B, 2)
ours = ours[..., 0] + 1j * ours[..., 1]
tonal = None; thump = None; gbuf = None
wpeak = 0.0; prev_onset = 0.0; slevel = 0.0; count = 0; clicks = 0; crackles = 0
expand, skew = 1.0, 0.0
tf = (100 + skew) / 200 * expand; tb = (100 - skew) / 200 * expand
af = 2**(-1 / (tf / 1000 * R)); ab = 2**(-1 / (tb / 1000 * R))
W = int(R * 0.45 / 1000 + 0.5)
hw = (1 if W < 2 else W) // 2
kappa_gain = 10**((24 - 0.2 * 50) / 20); gamma_gain = 10**((35 - 0.2 * 50) / 20)
err = 0.0; ref_energy = 0.0
for r, mine in zip(frames, ours):
    count += 1
    X = np.fft.rfft(r * win)
    if r.max() < 1e-10:
        out = X
    else:
        M = np.abs(X); phi = np.angle(X)
        if tonal is None:
            tonal = M.copy()
        mask = np.zeros(B)
        theta = tonal.max() * 10**-0.6
        for m in range(2, B - 2):
            if tonal[m] > theta and tonal[m] > max(2 * max(tonal[m-2], tonal[m+2]), max(tonal[m-1], tonal[m+1])):
                mask[m-1:m+2] = 1
        wt = 1 - mask
        A = np.abs(np.fft.irfft(wt * np.exp(1j * phi), N))
        wpeak = max(0.9 * wpeak, A.max())
        gbuf = np.ones(N) if gbuf is None else np.concatenate([gbuf[h:], np.ones(h)])
        F = A.copy(); Bk = A.copy()
        for i in range(1, N):
            F[i] = max(A[i], af * F[i-1])
        for i in range(N - 2, -1, -1):
            Bk[i] = max(A[i], ab * Bk[i+1])
        E = np.maximum(F, Bk)
        kappa = np.sort(E)[N // 2] * kappa_gain
        gamma = np.sort(A)[N // 2] * gamma_gain
        G = np.ones(N); run = 0
        for i in range(N):
            if run > 0:
                if E[i] < kappa:
                    G[i-run:i] = 0; clicks += 1; run = 0
                else:
                    run += 1
            elif E[i] > kappa:
                run = 1
            elif A[i] > gamma:
                G[max(0, i - hw):min(i + hw + 1, N)] = 0; crackles += 1
        if run > 0:
            G[N-run:] = 0; clicks += 1
        gbuf = gbuf * G
        level = max(10**-4.8, np.abs(r).max())
        a = 2**(-h / R)
        slevel = max(level, a * slevel + (1 - a) * level)
        q = [np.sqrt(np.mean((r[k*N//4:(k+1)*N//4] - r[k*N//4:(k+1)*N//4].mean())**2)) for k in range(4)]
        score = min(max((q[2] + q[3] - 2 * q[1]) / slevel, 0), 1)
        if max(prev_onset, score) > 0.35:
            gbuf = np.ones(N)
        prev_onset = score
        MT = M.copy()
        x = r * win
        if dethump and thump is not None and wpeak > 10**((16 - 0.5 * 50) / 20):
            k = min(B, int(np.round(N * 200 / R)))
            MT[:k] = np.minimum(MT[:k], 1.2 * thump[:k])
            x = np.fft.irfft(MT * np.exp(1j * phi), N)
        thump = MT
        g = np.convolve(np.concatenate([np.full(L // 2, gbuf[0]), gbuf, np.full(L // 2, gbuf[-1])]), kernel, 'valid')
        Y = MT * np.exp(1j * phi)
        xT = np.fft.irfft(X * mask, N)
        D = np.fft.rfft((x - xT) * (1 - g))
        S = 0.25 * wt * np.abs(D)
        for it in range(8):
            Y = np.maximum(np.abs(Y) - S, 0) * np.exp(1j * phi)
            z = x * g + np.fft.irfft(Y, N) * (1 - g)
            Y = np.fft.rfft(z)
        Rout = np.minimum(np.abs(Y), M) * np.exp(1j * np.angle(Y))
        C = np.maximum(M - wt * np.abs(D), 0)
        delta = C - tonal
        tonal = tonal + rise * np.maximum(delta, 0) + np.minimum(delta, 0)
        out = Rout if count > 1 else X
    err += np.sum(np.abs(mine - out)**2)
    ref_energy += np.sum(np.abs(X)**2)
print('error=%.2f' % (10 * np.log10(max(err, 1e-300) / ref_energy)))
print('clicks=%d' % clicks)
print('crackles=%d' % crackles)
)PY";

// Sines of 0.2 and 0.1 under noise of deviation 0.00316 are the -14, -20 and -50 dB of the numpy
// fixture. One generator runs through channel after channel, so a different length also changes
// the noise of the later channels. The phase step of 0.3 per channel keeps the channels from
// carrying equal tones.
Signal32 tonesAndNoise(int channels, int n, unsigned seed, int fade = 0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.00316f);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            s.getWritePointer(c)[i] = float(0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                                            0.1 * std::sin(2 * std::numbers::pi * 1250 * t + 0.3 * c)) +
                                      noise(rng);
            // With fade 0 neither comparison can hold, so the samples stay as they are and the
            // division below is not reached.
            if (i < fade || n - 1 - i < fade)
            {
                // Distance to the nearer end as a fraction of the ramp. With fade 4096, sample 0
                // gives 0 and gain 0, sample 2048 gives 0.5 and gain 0.5, and sample 4096 is
                // already outside the ramp.
                const double x = double(std::min(i, n - 1 - i)) / fade;
                s.getWritePointer(c)[i] *= float(0.5 - 0.5 * std::cos(std::numbers::pi * x));
            }
        }
    return s;
}

// A 1 ms impulse followed by a decaying 40 Hz burst at 1 s, over quiet
// tones: two seconds.
Signal32 thumpFixture()
{
    // 88200 samples. The last one written by the burst is 44100 + 44 + 7999 = 52143, so the loops
    // below need no end check; a shorter signal would.
    const int n = int(rate * 2);
    Signal32 input = tonesAndNoise(1, n, 3);
    // Brings the stronger tone from 0.2 down to 0.01, so that the impulse of 0.6 and the burst of
    // 0.5 stand far above the background.
    for (int i = 0; i < n; ++i)
        input.getWritePointer(0)[i] *= 0.05f;
    const int at = 44100;
    // 44 samples are 1 ms at this rate. The alternating sign puts the energy at the top of the
    // spectrum, which leaves the band below 200 Hz to the 40 Hz burst that follows.
    for (int i = 0; i < 44; ++i)
        input.getWritePointer(0)[at + i] += (i % 2 ? -0.6f : 0.6f);
    for (int i = 0; i < 8000; ++i)
        input.getWritePointer(0)[at + 44 + i] +=
            0.5f * std::exp(-i / 2500.0f) * float(std::sin(2 * std::numbers::pi * 40.0 * i / rate));
    return input;
}

// A decaying burst of random-sign samples added at a position.
void addClick(Signal32& s, int channel, int position, int length, float peak, unsigned seed)
{
    // A generator of its own makes the signs depend on the seed alone, not on the signal the click
    // is added to. The envelope falls from the peak to about 5 % of it (e to the -3) over the
    // length. The end of the signal cuts a click short, but the position itself must not be
    // negative.
    std::mt19937 rng(seed);
    for (int i = 0; i < length && position + i < s.getNumOfSamples(); ++i)
        s.getWritePointer(channel)[position + i] +=
            peak * std::exp(-3.0f * i / float(length)) * ((rng() & 1) ? 1.0f : -1.0f);
}

// Input and output get the same format, and the parameters stay at their defaults, so a test sets
// just what it wants changed. A refused format is recorded as a failure but does not stop the
// test, since the function has to return the processor.
std::unique_ptr<Ruzederer> makeProcessor(int channels)
{
    auto p = std::make_unique<Ruzederer>();
    EXPECT_TRUE(p->setFormat(makeFormat(channels, rate), makeFormat(channels, rate)));
    return p;
}

// The spectrum of a raw frame windowed as the processor's base windows it.
ComplexSignal32 spectrumOf(const Ruzederer& p, const Signal32& raw)
{
    // Tests that call process() with a spectrum bypass the framing of the stream, so they must
    // apply the analysis window themselves. Channel 0 of the window serves all channels, and the
    // raw frame must not be longer than it.
    const int n = raw.getNumOfSamples();
    Signal32 windowed(raw.getNumOfChannels(), n);
    for (int c = 0; c < raw.getNumOfChannels(); ++c)
        for (int i = 0; i < n; ++i)
            windowed.getWritePointer(c)[i] = raw.getReadPointer(c)[i] * p.getAnalysisWindow().getReadPointer(0)[i];
    FourierTransform fft;
    ComplexSignal32 spectrum;
    fft.forwardReal(windowed, spectrum);
    return spectrum;
}

// The loops follow the size of the first signal, so the second needs at least as many channels and
// samples. The start index lets a caller skip the beginning; two empty signals differ by 0.
double maxDifference(const Signal32& a, const Signal32& b, int first = 0)
{
    double d = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = first; i < a.getNumOfSamples(); ++i)
            d = std::max(d, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
    return d;
}
} // namespace

TEST(ClickRemoval, RepairsClicksOnTonesAndLeavesTheRestAlone)
{
    // Both scripts work in this folder: the first leaves clean.f32, damaged.f32 and mask.npy, the
    // test adds out.f32, and the judge reads all four. The folder therefore has to outlive the
    // second run.
    TempFolder folder;
    const PythonResult made = runPython(folder, makeClickFixture);
    ASSERT_EQ(made.status, 0) << "python3 with numpy is needed: " << made.output;
    const Signal32 damaged = readRaw(folder.file("damaged.f32"), 1);
    ASSERT_GT(damaged.getNumOfSamples(), 0);

    auto p = makeProcessor(1);
    // Blocks of 1000 are no multiple of the 512-sample hop, so frames straddle the calls.
    // runStream flushes the latency, which keeps sample i of the output next to sample i of
    // damaged.f32, as the judge's mask requires.
    const Signal32 out = runStream(*p, damaged, 1000);
    writeRaw(folder.file("out.f32"), out);
    const Ruzederer::Counters counters = p->getCounters();

    const PythonResult judged = runPython(folder, judgeClicks);
    ASSERT_EQ(judged.status, 0) << "python3 with numpy and scipy, and ffmpeg, are needed: " << judged.output;
    const auto& v = judged.values;
    // The gain compares error energy over the click samples before and after repair: 15 dB means
    // at most about 1/32 of it is left. A value the judge did not print makes at() throw, which
    // fails the test. The peer's figures are printed below for comparison and not checked.
    EXPECT_GE(v.at("ours_gain"), 15.0);
    // Relative to the level of the damaged input, -100 dB is a ratio of 0.00001. The judge leaves
    // out 2048 samples around each click edge, because a frame that holds a click may change
    // anywhere within its length.
    EXPECT_LE(v.at("ours_far"), -100.0);
    EXPECT_LT(std::abs(v.at("ours_tone440")), 0.1);
    EXPECT_LT(std::abs(v.at("ours_tone1250")), 0.1);
    // Each click is seen by the four frames that overlap it.
    const double clicks = made.values.at("clicks");
    // The script places 19 clicks, which at four frames each gives about 76 events. The bounds are
    // 38 and 152: a weak click may be missed in some frames, and a burst may split into several
    // runs when its envelope dips below the threshold.
    EXPECT_GE(counters.clicks, 2.0 * clicks);
    EXPECT_LE(counters.clicks, 8.0 * clicks);
    std::printf("click repair: ours %.1f dB, far %.1f dB, tones %.4f / %.4f dB; adeclick %.1f dB, far %.1f dB, "
                "tones %.4f / %.4f dB; counts clicks %d crackle %d for %d clicks\n",
                v.at("ours_gain"), v.at("ours_far"), v.at("ours_tone440"), v.at("ours_tone1250"), v.at("peer_gain"),
                v.at("peer_far"), v.at("peer_tone440"), v.at("peer_tone1250"), counters.clicks, counters.crackles,
                int(clicks));
}

// Feeds the processor frame by frame and has the numpy model work through the same raw frames,
// then compares spectra and event counts. Both sides carry state from frame to frame, so the
// frames must be in stream order and start from a new processor.
TEST(ClickRemoval, FramesMatchTheNumpyModel)
{
    TempFolder folder;
    const PythonResult made = runPython(folder, makeClickFixture);
    ASSERT_EQ(made.status, 0) << "python3 with numpy is needed: " << made.output;
    struct Case
    {
        const char* name;
        Signal32 signal;
        bool dethump;
    };
    // The first signal is read here, while the fixture's file is in the folder; the loop then
    // overwrites frames.f32, out.f32 and dethump.txt for each case.
    const Case cases[] = {
        { "clicks on tones", readRaw(folder.file("damaged.f32"), 1), false },
        { "thump", thumpFixture(), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.signal.getNumOfSamples(), 0);
        // The frames the base cuts after a reset: three hops of priming zeros.
        auto p = makeProcessor(1);
        p->setParameterValue(Ruzederer::EnableDethumpIndex, c.dethump ? 1.0f : 0.0f);
        const int n = p->getFrameLength();
        const int h = p->getHopSize();
        // Keeps the reads below inside the signal. For 176400 samples this is (176400 + 1536 -
        // 2048) / 512 = 343 frames, the last one covering samples 173568 to 175615.
        const int frames = (c.signal.getNumOfSamples() + 3 * h - n) / h;
        Signal32 raw(1, frames * n);
        // Room for a real and an imaginary part per bin, 1025 bins a frame, in the order in which
        // the model reshapes the file.
        Signal32 out(1, frames * (n / 2 + 1) * 2);
        for (int k = 0; k < frames; ++k)
        {
            Signal32 frame(1, n, 0.0f);
            for (int i = 0; i < n; ++i)
            {
                // Frame 0 starts at -1536, so it holds 1536 zeros and then the first 512 samples;
                // frame 3 is the first without priming zeros.
                const int at = k * h - 3 * h + i;
                frame.getWritePointer(0)[i] = at >= 0 ? c.signal.getReadPointer(0)[at] : 0.0f;
            }
            std::copy(frame.getReadPointer(0), frame.getReadPointer(0) + n, raw.getWritePointer(0) + k * n);
            // The processor gets the windowed spectrum together with the unwindowed frame. The
            // model is given just the raw frame and applies its own sine window, so a difference
            // between the windows would show up in the error.
            const velk::audio::SpectrumList result = p->process(spectrumOf(*p, frame), frame, false);
            ASSERT_EQ(result.size(), 1u);
            for (int b = 0; b < n / 2 + 1; ++b)
            {
                out.getWritePointer(0)[(k * (n / 2 + 1) + b) * 2] = result.front().getReadPointer(0)[b].real();
                out.getWritePointer(0)[(k * (n / 2 + 1) + b) * 2 + 1] = result.front().getReadPointer(0)[b].imag();
            }
        }
        writeRaw(folder.file("frames.f32"), raw);
        writeRaw(folder.file("out.f32"), out);
        // Tells the model which case it is judging. The temporary stream closes at the end of the
        // statement, so the value is on disk before Python starts.
        std::ofstream(folder.file("dethump.txt")) << (c.dethump ? 1 : 0);
        const PythonResult judged = runPython(folder, frameModel);
        ASSERT_EQ(judged.status, 0) << judged.output;
        const Ruzederer::Counters counts = p->getCounters();
        // Squared spectral error summed over the whole run against the energy of the input
        // spectra: -60 dB is one part in a million.
        EXPECT_LE(judged.values.at("error"), -60.0);
        // Two per cent plus a half: for 76 events the counts may differ by 2, while below 25
        // events they must be equal, and a model count of 0 demands 0.
        EXPECT_NEAR(counts.clicks, judged.values.at("clicks"), 0.02 * judged.values.at("clicks") + 0.5);
        EXPECT_NEAR(counts.crackles, judged.values.at("crackles"), 0.02 * judged.values.at("crackles") + 0.5);
        std::printf("frame model, %s: error %.1f dB, clicks %d / %g, crackle %d / %g\n", c.name,
                    judged.values.at("error"), counts.clicks, judged.values.at("clicks"), counts.crackles,
                    judged.values.at("crackles"));
    }
}

TEST(ClickRemoval, ThumpLimitingLowersTheLowBandOfABurst)
{
    const Signal32 input = thumpFixture();
    // Must stay equal to the position at which thumpFixture() places its impulse.
    const int at = 44100;
    // Energy below 200 Hz over the burst, by a plain DFT band sum.
    const auto lowEnergy = [&](const Signal32& s) {
        // The window runs from 44100 to 52291 and so takes in the impulse and the 8000-sample
        // burst. Its bins are 5.38 Hz apart, which makes k run from 1 to 37 (199.2 Hz); starting
        // at 1 leaves out the constant part.
        const int len = 8192;
        double e = 0.0;
        for (int k = 1; k * rate / len < 200.0; ++k)
        {
            std::complex<double> acc = 0.0;
            for (int i = 0; i < len; ++i)
                acc += double(s.getReadPointer(0)[at + i]) *
                       std::polar(1.0, -2 * std::numbers::pi * k * i / len);
            e += std::norm(acc);
        }
        return e;
    };

    struct Case
    {
        const char* name;
        bool dethump;
        bool detect;
        double largestDropDb; // the low band must fall by at least this much
    };
    // The second case shows that the limiter works from its own trigger and does not depend on
    // click or crackle detection being on.
    const Case cases[] = {
        { "dethump with detection", true, true, 3.0 },
        { "dethump alone", true, false, 3.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = makeProcessor(1);
        p->setParameterValue(Ruzederer::EnableDethumpIndex, c.dethump ? 1.0f : 0.0f);
        p->setParameterValue(Ruzederer::EnableClickRemovalIndex, c.detect ? 1.0f : 0.0f);
        p->setParameterValue(Ruzederer::EnableDecrackleIndex, c.detect ? 1.0f : 0.0f);
        const Signal32 out = runStream(*p, input, 512);
        // A ratio of energies, hence the factor 10: a drop of 3 dB means that half of the low-band
        // energy is gone.
        const double drop = 10.0 * std::log10(lowEnergy(input) / lowEnergy(out));
        std::printf("%s: low band over the burst falls by %.1f dB\n", c.name, drop);
        EXPECT_GE(drop, c.largestDropDb);
    }

    // Everything off: the audio passes to rounding.
    auto p = makeProcessor(1);
    // Dethump is not set here, so this part relies on its being off by default; with all three
    // off, what remains is the transform there and back.
    p->setParameterValue(Ruzederer::EnableClickRemovalIndex, 0.0f);
    p->setParameterValue(Ruzederer::EnableDecrackleIndex, 0.0f);
    const Signal32 out = runStream(*p, input, 512);
    EXPECT_LT(maxDifference(out, input), 1e-5);
}

TEST(ClickRemoval, BypassDelaysByOneFrameAndPassesTheStream)
{
    auto p = makeProcessor(2);
    EXPECT_EQ(p->getProcessingInfo().blockLatency, 2048);
    EXPECT_EQ(p->getProcessingInfo().outputLatency, 0);
    Signal32 input = tonesAndNoise(2, 20000, 1);
    // The click gives the repair something to change, so the comparison below would fail if bypass
    // still ran it.
    addClick(input, 0, 5000, 40, 0.4f, 2);

    // The first output sample appears once 2048 samples have gone in.
    Signal32 first(2, 2047, 0.1f);
    // 2047 samples are one short of a frame. The single sample after them completes it, and a
    // whole hop of 512 comes out at once.
    EXPECT_EQ(p->process(first, true).getNumOfSamples(), 0);
    Signal32 one(2, 1, 0.1f);
    EXPECT_EQ(p->process(one, true).getNumOfSamples(), 512);

    // The 2048 samples fed above are still in the buffers and would shift and mix into the next
    // stream.
    p->reset();
    const Signal32 out = runStream(*p, input, 700, true);
    EXPECT_LT(maxDifference(out, input), 1e-5);
}

TEST(ClickRemoval, SilenceAndTheFirstFrameAreLeftAlone)
{
    auto p = makeProcessor(1);
    const Signal32 zeros(1, 20000, 0.0f);
    const Signal32 out = runStream(*p, zeros, 1024);
    // Exact equality: silence must come back as true zeros, without rounding residue.
    EXPECT_EQ(maxDifference(out, zeros), 0.0);
    EXPECT_EQ(p->getCounters().clicks, 0);
    EXPECT_EQ(p->getCounters().crackles, 0);
    // In the numpy model too, a silent frame is passed on before the gain buffer is created, which
    // is why the marks are still empty here and not filled with ones.
    EXPECT_EQ(p->getGainMarks().getNumOfSamples(), 0) << "silent frames must not touch the marks";

    // A click in the first frame after reset comes back unchanged; the same
    // frame once more is repaired.
    p->reset();
    // Comes after a reset, since the zeros above already counted as frames and this one has to be
    // the first.
    Signal32 frame = tonesAndNoise(1, 2048, 4);
    addClick(frame, 0, 1000, 30, 0.4f, 5);
    const ComplexSignal32 spectrum = spectrumOf(*p, frame);
    const velk::audio::SpectrumList firstOut = p->process(spectrum, frame, false);
    ASSERT_EQ(firstOut.size(), 1u);
    double change = 0.0;
    for (int k = 0; k < spectrum.getNumOfSamples(); ++k)
        change = std::max(change, double(std::abs(firstOut.front().getReadPointer(0)[k] - spectrum.getReadPointer(0)[k])));
    // Exactly zero, because the first frame's spectrum is handed through as it is and not rebuilt
    // from magnitude and phase.
    EXPECT_EQ(change, 0.0);
    // The same spectrum and frame again: what differs is the state, as the model also lets its
    // repaired spectrum out from the second frame on.
    const velk::audio::SpectrumList secondOut = p->process(spectrum, frame, false);
    ASSERT_EQ(secondOut.size(), 1u);
    change = 0.0;
    for (int k = 0; k < spectrum.getNumOfSamples(); ++k)
        change = std::max(change, double(std::abs(secondOut.front().getReadPointer(0)[k] - spectrum.getReadPointer(0)[k])));
    EXPECT_GT(change, 1e-3);
}

TEST(ClickRemoval, SoloNoiseOutputsWhatIsRemoved)
{
    // The ramps of 4096 samples keep the stream's ends from being detected as clicks, which would
    // put sound into the solo output that should be near silent.
    const Signal32 clean = tonesAndNoise(1, 30000, 6, 4096);
    Signal32 clicked = clean;
    // Separates the samples before addClick writes to them; the quiet run below still needs the
    // clean signal unchanged.
    clicked.ensureUnique();
    addClick(clicked, 0, 15000, 60, 0.4f, 7);

    auto p = makeProcessor(1);
    p->setParameterValue(Ruzederer::SoloNoiseIndex, 1.0f);
    const Signal32 quiet = runStream(*p, clean, 1024);
    // 25904 is the number of samples from 4096 to 30000, the part after the fade-in. The limit of
    // -60 dB below asks for less than a thousandth of the input's level.
    const double rmsIn = std::sqrt(energy(clean, 0, 4096, 30000) / 25904.0);
    const double rmsQuiet = std::sqrt(energy(quiet, 0, 4096, 30000) / 25904.0);
    EXPECT_LT(20 * std::log10(rmsQuiet / rmsIn), -60.0) << "nothing detected: near silence";

    p->reset();
    const Signal32 removed = runStream(*p, clicked, 1024);
    // The two runs differ in this switch alone. The resets give them the same starting state, so
    // the detector makes the same decisions and the outputs can be added sample by sample.
    p->setParameterValue(Ruzederer::SoloNoiseIndex, 0.0f);
    p->reset();
    const Signal32 repaired = runStream(*p, clicked, 1024);
    // Solo noise and the repaired output add up to the input.
    double worst = 0.0;
    for (int i = 4096; i < 30000; ++i)
        worst = std::max(worst, double(std::abs(removed.getReadPointer(0)[i] + repaired.getReadPointer(0)[i] -
                                                clicked.getReadPointer(0)[i])));
    EXPECT_LT(worst, 1e-4);
    // The click fills samples 15000 to 15059. The removed signal must hold more than a quarter
    // (0.5 times 0.5) of the energy the clicked input has around it, so an output of near silence
    // cannot pass.
    EXPECT_GT(energy(removed, 0, 14900, 15100), 0.5 * energy(clicked, 0, 14990, 15070) * 0.5);
}

TEST(ClickRemoval, MidSideFindsALeftClickInBothAndLeavesOtherLayoutsAlone)
{
    // Clicks counted because of the click: the same stream without it is
    // counted too (the stream's ends count events of their own).
    const Signal32 plainStereo = tonesAndNoise(2, 30000, 8, 4096);
    Signal32 stereo = plainStereo;
    stereo.ensureUnique();
    addClick(stereo, 0, 15000, 40, 0.4f, 9);
    // Runs the stream without and with the click on processors of their own and returns the
    // difference in click events, which cancels those that the stream has anyway.
    auto clickCountFor = [&](bool midSide) {
        int counts[2] = { 0, 0 };
        for (int withClick = 0; withClick < 2; ++withClick)
        {
            auto p = makeProcessor(2);
            p->setParameterValue(Ruzederer::MidSideModeIndex, midSide ? 1.0f : 0.0f);
            p->setParameterValue(Ruzederer::EnableDecrackleIndex, 0.0f);
            runStream(*p, withClick ? stereo : plainStereo, 1024);
            counts[withClick] = p->getCounters().clicks;
        }
        return counts[1] - counts[0];
    };
    const int plain = clickCountFor(false);
    const int midSide = clickCountFor(true);
    // A 2048-sample frame moved by 512 meets the click four times; 3 leaves room for one position
    // where the window weakens it too much.
    EXPECT_GE(plain, 3) << "four overlapping frames see the click";
    // With 4 events in plain stereo this asks for at least 7, one fewer than twice the count.
    EXPECT_GE(midSide, 2 * plain - 1) << "a left-only click shows in both mid and side";

    // Mid and side need exactly two channels. With one or three the switch must have no effect, so
    // the outputs have to agree bit for bit.
    for (int channels : { 1, 3 })
    {
        SCOPED_TRACE(channels);
        Signal32 s = tonesAndNoise(channels, 20000, 10);
        addClick(s, 0, 9000, 40, 0.4f, 11);
        auto a = makeProcessor(channels);
        auto b = makeProcessor(channels);
        b->setParameterValue(Ruzederer::MidSideModeIndex, 1.0f);
        EXPECT_EQ(maxDifference(runStream(*a, s, 1024), runStream(*b, s, 1024)), 0.0);
    }
}

TEST(ClickRemoval, GuardsOfTheDetector)
{
    // A lone spike above the crackle threshold, with clicks off: 21 marks.
    {
        auto p = makeProcessor(1);
        // In the numpy model the click test comes before the crackle test, so a strong spike would
        // start a click run. With clicks off, it reaches the crackle branch.
        p->setParameterValue(Ruzederer::EnableClickRemovalIndex, 0.0f);
        Signal32 frame = tonesAndNoise(1, 2048, 12);
        frame.getWritePointer(0)[900] += 0.5f;
        const ComplexSignal32 spectrum = spectrumOf(*p, frame);
        p->process(spectrum, frame, false);
        const Signal32 marks = p->getGainMarks();
        ASSERT_EQ(marks.getNumOfSamples(), 2048);
        int zeroed = 0;
        int firstZero = -1;
        for (int i = 0; i < 2048; ++i)
            if (marks.getReadPointer(0)[i] == 0.0f)
            {
                ++zeroed;
                if (firstZero < 0)
                    firstZero = i;
            }
        // The model's width of 0.45 ms rounds to 20 samples at 44.1 kHz, half of which is 10: the
        // spike at 900 clears 890 to 910, which is 21 marks.
        EXPECT_EQ(zeroed, 21);
        EXPECT_EQ(firstZero, 890);
        EXPECT_EQ(p->getCounters().crackles, 1);
    }
    // A loud onset in the second half: detected, nothing removed.
    {
        auto p = makeProcessor(1);
        // The first half is at a hundredth of the tone level and the second at twice that level.
        // The model scores the rise of the last two quarters over the second one, relative to the
        // peak; here that is above 0.5, past its threshold of 0.35.
        Signal32 frame(1, 2048, 0.0f);
        const Signal32 tone = tonesAndNoise(1, 2048, 13);
        for (int i = 1024; i < 2048; ++i)
            frame.getWritePointer(0)[i] = 2.0f * tone.getReadPointer(0)[i];
        for (int i = 0; i < 1024; ++i)
            frame.getWritePointer(0)[i] = 0.01f * tone.getReadPointer(0)[i];
        addClick(frame, 0, 1500, 30, 0.5f, 14);
        p->process(spectrumOf(*p, frame), frame, false);
        const Signal32 marks = p->getGainMarks();
        ASSERT_EQ(marks.getNumOfSamples(), 2048);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(marks.getReadPointer(0)[i], 1.0f) << i;
        // Events are counted before the onset check sets the marks back to one, so the counters
        // show that something was detected although nothing is removed.
        EXPECT_GT(p->getCounters().clicks + p->getCounters().crackles, 0);
    }
}

TEST(ClickRemoval, ThumpCutoffLimitsTheBinsBelowIt)
{
    auto p = makeProcessor(1);
    p->setParameterValue(Ruzederer::EnableDethumpIndex, 1.0f);
    p->setParameterValue(Ruzederer::ThumpCutoffIndex, 350.0f);
    // Both detectors are off, so a changed bin can come from the limiter alone.
    p->setParameterValue(Ruzederer::EnableClickRemovalIndex, 0.0f);
    p->setParameterValue(Ruzederer::EnableDecrackleIndex, 0.0f);
    std::mt19937 rng(15);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    Signal32 quiet(1, 2048);
    for (int i = 0; i < 2048; ++i)
        quiet.getWritePointer(0)[i] = noise(rng);
    const ComplexSignal32 quietSpectrum = spectrumOf(*p, quiet);
    // The first frame leaves its magnitudes behind as the reference that the limiter holds the
    // next frame to.
    p->process(quietSpectrum, quiet, false);

    Signal32 loud(1, 2048);
    for (int i = 0; i < 2048; ++i)
        loud.getWritePointer(0)[i] = 10.0f * noise(rng);
    loud.getWritePointer(0)[1024] += 5.0f; // a strong impulse triggers the limiter
    const ComplexSignal32 loudSpectrum = spectrumOf(*p, loud);
    const velk::audio::SpectrumList out = p->process(loudSpectrum, loud, false);
    ASSERT_EQ(out.size(), 1u);
    // Bins are 21.5 Hz apart, so 350 Hz comes to 16.25 and rounds to 16: bins 0 to 15 are limited
    // and 16 to 23 must pass unchanged.
    for (int k = 0; k < 24; ++k)
    {
        const float got = std::abs(out.front().getReadPointer(0)[k]);
        const float in = std::abs(loudSpectrum.getReadPointer(0)[k]);
        // The limiter can only lower a bin. With 0.3 in the quiet frame, a loud bin of 3 comes
        // down to 0.36, while one of 0.2 keeps its value.
        const float limit = std::min(in, 1.2f * std::abs(quietSpectrum.getReadPointer(0)[k]));
        const float expected = k < 16 ? limit : in;
        EXPECT_NEAR(got, expected, 1e-3f * std::max(1.0f, expected)) << "bin " << k;
    }
}

TEST(ClickRemoval, RefusesFormatsItCannotFrame)
{
    struct Case
    {
        int inChannels, outChannels;
        double inRate, outRate;
        bool accepted;
    };
    // The lower end of the rate lies between 99 and 100 Hz. Channel counts and rates must be equal
    // on both sides, and zero channels are refused even when they match.
    const Case cases[] = {
        { 1, 1, 44100, 44100, true },  { 2, 2, 100, 100, true },     { 2, 2, 99, 99, false },
        { 2, 1, 44100, 44100, false }, { 1, 1, 44100, 48000, false }, { 0, 0, 44100, 44100, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.inRate);
        Ruzederer p;
        EXPECT_EQ(p.setFormat(makeFormat(c.inChannels, c.inRate), makeFormat(c.outChannels, c.outRate)), c.accepted);
    }
    // Sizes from the rate: frame and hop.
    const std::pair<double, int> sizes[] = { { 44100, 2048 }, { 48000, 2048 }, { 22050, 1024 },
                                             { 96000, 4096 }, { 8000, 256 } };
    // The frame is a power of two that follows the rate: 2048 samples last 46 ms at 44.1 kHz and
    // 4096 last 43 ms at 96 kHz, while 8 kHz gets 256, or 32 ms. The hop is a quarter of the frame
    // and the latency one whole frame.
    for (const auto& [r, n] : sizes)
    {
        Ruzederer p;
        ASSERT_TRUE(p.setFormat(makeFormat(1, r), makeFormat(1, r)));
        EXPECT_EQ(p.getFrameLength(), n);
        EXPECT_EQ(p.getHopSize(), n / 4);
        EXPECT_EQ(p.getProcessingInfo().blockLatency, n);
    }
}
