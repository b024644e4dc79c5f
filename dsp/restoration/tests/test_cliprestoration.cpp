// Clipping restoration: rebuilt peaks measured against the unclipped signal
// by numpy (ffmpeg's adeclip measured the same way), threshold detection from
// the level histograms, linking, runs and guards.
#include "core/files/MemoryStream.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/tests/support/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

using velk::audio::BaseAudioProcessor;
using velk::audio::ComplexSignal32;
using velk::audio::FourierTransform;
using velk::audio::Radudaper;
using velk::audio::Signal32;
using namespace velk::repairtest;

namespace
{
// The Python scripts spell out this rate as fs = 44100, and the frame model fixes N = 4096, the
// frame length the processor picks at it. Changing the constant alone would break the agreement
// with them.
constexpr double rate = 44100.0;

// Three sines and noise at -40 dB, peak 0 dBFS, clipped at -3 and -6 dBFS.
const char* makeClipFixture = R"PY(
import numpy as np
rng = np.random.default_rng(11)
fs = 44100
n = 3 * fs
t = np.arange(n) / fs
x = np.sin(2*np.pi*220*t) + 0.7*np.sin(2*np.pi*550*t + 1.0) + 0.5*np.sin(2*np.pi*1330*t + 2.0)
x += rng.standard_normal(n) * 10**(-40/20) * np.sqrt(np.mean(x**2))
x /= np.max(np.abs(x))
x.astype('<f4').tofile('clean.f32')
for level in (3, 6):
    c = 10**(-level/20)
    np.clip(x, -c, c).astype('<f4').tofile('clipped%d.f32' % level)
)PY";

// Compares files sample by sample, so the outputs must be aligned with clean.f32. Samples within
// 0.1 dB of the clip level form the mask, the others form keep, and 4096 samples at either end
// belong to neither. The gain is the drop in error energy over the mask; kept is the change
// outside it relative to the signal, so lower is better. The printed name=value lines are what the
// test reads back.
const char* judgeClip = R"PY(
import numpy as np, subprocess, sys
from scipy.io import wavfile
fs = 44100
level = int(sys.argv[1]) if len(sys.argv) > 1 else 0
clean = np.fromfile('clean.f32', '<f4').astype(float)
for level in (3, 6):
    clipped = np.fromfile('clipped%d.f32' % level, '<f4').astype(float)
    c = 10**(-level/20)
    mask = np.abs(clipped) >= c * 10**(-0.1/20)
    mask[:4096] = False
    mask[-4096:] = False
    keep = ~mask
    keep[:4096] = False
    keep[-4096:] = False
    def measure(name, out):
        before = np.sum((clipped[mask] - clean[mask])**2)
        after = np.sum((out[mask] - clean[mask])**2)
        print('%s%d_gain=%.3f' % (name, level, 10*np.log10(before / after)))
        d = np.sqrt(np.mean((out[keep] - clipped[keep])**2) / np.mean(clipped[keep]**2))
        print('%s%d_kept=%.3f' % (name, level, 20*np.log10(max(d, 1e-30))))
    measure('ours', np.fromfile('out%d.f32' % level, '<f4').astype(float))
    wavfile.write('clipped.wav', fs, clipped.astype(np.float32))
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', 'clipped.wav', '-af', 'adeclip', '-c:a', 'pcm_f32le',
                    'peer.wav'], check=True)
    peer = wavfile.read('peer.wav')[1].astype(float)
    measure('peer', peer[:len(clipped)])
)PY";

// The frame restoration in numpy, from its description: frames.f32 holds the
// windowed frames and out.f32 our spectra (re, im); prints the error of ours
// against the model relative to the input spectra.
const char* frameModel = R"PY(
import numpy as np, sys
N = 4096
B = N // 2 + 1
thr = float(open('threshold.txt').read())
quality = float(open('quality.txt').read())
n = np.arange(N)
x01 = (n + 0.5) / N
w = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * x01**2))
w *= 2 / w.sum()
P = 10**(thr / 20) * w
Q = -10**(thr / 20) * w
K = int(quality * 64 / 100)
K = K + 3 if (K + 3) % 2 == 0 else K + 4
frames = np.fromfile('frames.f32', '<f4').astype(np.float64).reshape(-1, N)
ours = np.fromfile('out.f32', '<f4').astype(np.float64).reshape(-1, B, 2)
ours = ours[..., 0] + 1j * ours[..., 1]
err = 0.0; ref = 0.0; repaired = 0
for x, mine in zip(frames, ours):
    Y = np.fft.rfft(x)
    L = np.zeros(N); R = np.zeros(N); runs = []; count = 0
    for i in range(1, N - 1):
        L[i] = Q[i] if x[i] < 0 else P[i]
        clipped = x[i] >= P[i] or x[i] <= Q[i]
        if not clipped:
            R[i] = 1
            if count > 0:
                runs.append((i - count, i - 1))
            count = 0
            continue
        if count > 0 and ((x[i-1] > 0) != (x[i] > 0)):
            runs.append((i - count, i - 1)); count = 0
        count += 1
    out = Y
    if runs:
        repaired += 1
        FL = np.fft.rfft(L)
        S0 = np.abs(FL) * np.sum(np.abs(Y)) / (np.sum(np.abs(FL)) + 1e-12)
        T = 0.70710677 * S0**2
        S = Y.copy()
        rms_ref = np.sqrt(np.sum((R * x)**2) / N)
        for t in range(K):
            M = np.sqrt(np.maximum(np.abs(S)**2 - T, 0))
            phase = np.angle(Y) if t % 2 == 0 else np.angle(S)
            S = M * np.exp(1j * phase)
            A = np.fft.irfft(S, N) * N
            A *= rms_ref / np.sqrt(np.sum((R * A)**2) / N)
            Bf = x.copy()
            for s, e in runs:
                if x[s] > 0:
                    sigma, V = 1.0, P
                else:
                    sigma, V = -1.0, Q
                ds = Bf[s] - A[s]; de = Bf[e] - A[e]
                c0 = (ds + de) / 2; h = (ds - de) / 2; D = e - s; theta = np.pi / (D + 2)
                m = np.arange(D + 1)
                Bf[s:e+1] = A[s:e+1] + c0 + h * np.cos((m + 1) * theta)
                Bf[s:e+1] = sigma * np.maximum(sigma * Bf[s:e+1], sigma * V[s:e+1])
            S = np.fft.rfft(Bf)
        out = S
    err += np.sum(np.abs(mine - out)**2)
    ref += np.sum(np.abs(Y)**2)
print('error=%.2f' % (10 * np.log10(max(err, 1e-300) / ref)))
print('repaired=%d' % repaired)
)PY";

// Input and output share one format, since the processor refuses differing channel counts or
// rates. The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<Radudaper> makeProcessor(int channels = 1, double r = rate)
{
    auto p = std::make_unique<Radudaper>();
    EXPECT_TRUE(p->setFormat(makeFormat(channels, r), makeFormat(channels, r)));
    return p;
}

// A frame windowed as the base windows it, and its spectrum.
struct Frame
{
    Signal32 windowed;
    ComplexSignal32 spectrum;
};

// Lets a test call the per-frame process overload directly, without streaming. The processor must
// already have a format, and raw must be as long as its window, because the loop indexes the
// window by the length of raw.
Frame windowFrame(const Radudaper& p, const Signal32& raw)
{
    const int n = raw.getNumOfSamples();
    Frame f { Signal32(raw.getNumOfChannels(), n), ComplexSignal32() };
    // Channel 0 of the window serves all channels of the signal.
    for (int c = 0; c < raw.getNumOfChannels(); ++c)
        for (int i = 0; i < n; ++i)
            f.windowed.getWritePointer(c)[i] = raw.getReadPointer(c)[i] * p.getAnalysisWindow().getReadPointer(0)[i];
    FourierTransform fft;
    fft.forwardReal(f.windowed, f.spectrum);
    return f;
}

// The phase is worked out in double and starts at zero; only the sine value is narrowed to float,
// so long signals do not drift in pitch.
Signal32 sine(int n, float amplitude, double frequency)
{
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * i / rate));
    return s;
}

// Takes a threshold parameter's index and returns its value in dB.
float threshold(const Radudaper& p, int index)
{
    return p.getParameterValue(index);
}

// Keeps only the parameter indices, in call order within each list; values and senders are
// dropped, and the order between the lists is not recorded. The tests detach it with
// removeListener before it goes out of scope, so the processor is not left with a dangling
// pointer.
class GestureLog : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int index, float, const void*) override { changes.push_back(index); }
    void parameterStartGesture(int index) override { starts.push_back(index); }
    void parameterEndGesture(int index) override { ends.push_back(index); }
    void settingsChanged() override {}
    void formatChanged(const velk::audio::AudioFormat&, const velk::audio::AudioFormat&) override {}
    std::vector<int> changes, starts, ends;
};
} // namespace

// Python writes the clean and clipped signals, the processor repairs each clipped file into
// out3.f32 or out6.f32, and a second script scores those files against the clean one.
TEST(ClipRestoration, RebuildsClippedPeaksBetterThanTheClippedInput)
{
    TempFolder folder;
    const PythonResult made = runPython(folder, makeClipFixture);
    ASSERT_EQ(made.status, 0) << "python3 with numpy is needed: " << made.output;
    for (int level : { 3, 6 })
    {
        const Signal32 clipped = readRaw(folder.file("clipped" + std::to_string(level) + ".f32"), 1);
        // Stops here on an empty read, which would otherwise surface later as a confusing failure
        // in the judge script.
        ASSERT_GT(clipped.getNumOfSamples(), 0);
        auto p = makeProcessor();
        // The thresholds sit 0.1 dB under the clip level, for example -3.1 for the -3 dB file, so
        // flat tops count as clipped despite float rounding. The judge builds its mask with the
        // same 0.1 dB margin.
        p->setParameterValue(Radudaper::PositiveThresholdIndex, -float(level) - 0.1f);
        // Set explicitly as well, so the result does not rest on linking carrying the value over.
        p->setParameterValue(Radudaper::NegativeThresholdIndex, -float(level) - 0.1f);
        writeRaw(folder.file("out" + std::to_string(level) + ".f32"), runStream(*p, clipped, 1024));
    }
    const PythonResult judged = runPython(folder, judgeClip);
    ASSERT_EQ(judged.status, 0) << "python3 with numpy and scipy, and ffmpeg, are needed: " << judged.output;
    const auto& v = judged.values;
    for (const char* level : { "3", "6" })
    {
        SCOPED_TRACE(level);
        // 10 dB means the squared error over the clipped samples falls to a tenth of what the
        // clipped input had.
        EXPECT_GE(v.at(std::string("ours") + level + "_gain"), 10.0);
        // -50 dB allows the samples outside the mask to change by about 0.3 percent of their rms
        // level.
        EXPECT_LE(v.at(std::string("ours") + level + "_kept"), -50.0);
    }
    // The adeclip figures are printed for comparison only; no expectation depends on them.
    std::printf("clip repair at -3 / -6 dBFS: ours %.1f / %.1f dB (unclipped %.1f / %.1f dB); "
                "adeclip %.1f / %.1f dB (unclipped %.1f / %.1f dB)\n",
                v.at("ours3_gain"), v.at("ours6_gain"), v.at("ours3_kept"), v.at("ours6_kept"), v.at("peer3_gain"),
                v.at("peer6_gain"), v.at("peer3_kept"), v.at("peer6_kept"));
}

// Feeds single frames to the processor and to the numpy model and compares the resulting spectra,
// so overlap-add and block handling play no part.
TEST(ClipRestoration, FramesMatchTheNumpyModel)
{
    TempFolder folder;
    const PythonResult made = runPython(folder, makeClipFixture);
    ASSERT_EQ(made.status, 0) << "python3 with numpy is needed: " << made.output;
    const Signal32 clipped = readRaw(folder.file("clipped6.f32"), 1);
    // Quality 0 gives 4 iterations and 50 gives 36, so both a short and a long loop are compared.
    for (const float quality : { 0.0f, 50.0f })
    {
        SCOPED_TRACE(quality);
        auto p = makeProcessor();
        const float threshold = -6.1f;
        // Only the positive threshold is set here, while the model uses one value for both signs.
        // The match therefore needs linking to be on by default and to move the negative threshold
        // along.
        p->setParameterValue(Radudaper::PositiveThresholdIndex, threshold);
        p->setParameterValue(Radudaper::QualityFactorIndex, quality);
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before Python opens it.
        std::ofstream(folder.file("threshold.txt")) << threshold;
        std::ofstream(folder.file("quality.txt")) << quality;
        const int n = p->getFrameLength();
        const int h = p->getHopSize();
        const int frames = 24;
        Signal32 windowed(1, frames * n);
        // Holds real and imaginary parts side by side: 2049 bins make 4098 floats per frame when n
        // is 4096.
        Signal32 out(1, frames * (n / 2 + 1) * 2);
        for (int k = 0; k < frames; ++k)
        {
            Signal32 raw(1, n);
            // Frames advance by one hop from sample 20000. With a hop of 1024 the last one covers
            // 43552 to 47647, well inside the three seconds of the fixture.
            std::copy(clipped.getReadPointer(0) + 20000 + k * h, clipped.getReadPointer(0) + 20000 + k * h + n,
                      raw.getWritePointer(0));
            const Frame f = windowFrame(*p, raw);
            std::copy(f.windowed.getReadPointer(0), f.windowed.getReadPointer(0) + n,
                      windowed.getWritePointer(0) + k * n);
            const velk::audio::SpectrumList result = p->process(f.spectrum, f.windowed, false);
            ASSERT_EQ(result.size(), 1u);
            for (int b = 0; b < n / 2 + 1; ++b)
            {
                // Bin b of frame k lands at float (k * 2049 + b) * 2, so frame 1 starts at 4098.
                // The model's reshape to (-1, B, 2) depends on this layout.
                out.getWritePointer(0)[(k * (n / 2 + 1) + b) * 2] = result.front().getReadPointer(0)[b].real();
                out.getWritePointer(0)[(k * (n / 2 + 1) + b) * 2 + 1] = result.front().getReadPointer(0)[b].imag();
            }
        }
        writeRaw(folder.file("frames.f32"), windowed);
        writeRaw(folder.file("out.f32"), out);
        const PythonResult judged = runPython(folder, frameModel);
        ASSERT_EQ(judged.status, 0) << judged.output;
        // Keeps the comparison meaningful: a frame without runs returns its input spectrum, which
        // would match without any repair taking place.
        EXPECT_EQ(judged.values.at("repaired"), double(frames)) << "every frame holds clipped runs";
        // The summed squared error may be at most a millionth of the energy of the input spectra.
        EXPECT_LE(judged.values.at("error"), -60.0);
        std::printf("frame model at quality %.0f: error %.1f dB\n", quality, judged.values.at("error"));
    }
}

TEST(ClipRestoration, DetectsThresholdsFromTheInputHistogram)
{
    // The clipped sine: thresholds land at the clip level plus the input gain.
    struct Case
    {
        float clipDb;
        float inputGainDb;
    };
    for (const Case c : { Case { -3.0f, 0.0f }, Case { -6.0f, 0.0f }, Case { -6.0f, -2.0f } })
    {
        // Scaling the gain by 100 gives each case its own trace number: -3, -6 and -206.
        SCOPED_TRACE(c.clipDb + c.inputGainDb * 100);
        auto p = makeProcessor();
        // Detected thresholds apply after the input gain, so a clip at -6 dB with a gain of -2 dB
        // is expected at -8 dB.
        p->setParameterValue(Radudaper::InputGainIndex, c.inputGainDb);
        Signal32 s = sine(44100, 1.0f, 331.0);
        const float limit = std::pow(10.0f, c.clipDb / 20.0f);
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            s.getWritePointer(0)[i] = std::clamp(s.getReadPointer(0)[i], -limit, limit);
        // This pass comes before the switch is set, so detection has a filled histogram of the
        // clipped signal to work from.
        runStream(*p, s, 4096);
        // Attached after the first pass, so the log covers only the switch being set and the
        // detection that follows.
        GestureLog log;
        p->addListener(&log);
        // Setting the switch is a request; the stream run after it gives the processor the blocks
        // in which to carry it out.
        p->setParameterValue(Radudaper::DetectThresholdsIndex, 1.0f);
        runStream(*p, s, 4096);
        p->removeListener(&log);
        // A histogram of 512 bins over -1 to 1 resolves only about 0.004 in level, which is near
        // 0.09 dB at -8 dB. The 0.2 dB tolerance leaves room for about two bins there.
        EXPECT_NEAR(threshold(*p, Radudaper::PositiveThresholdIndex), c.clipDb + c.inputGainDb, 0.2f);
        EXPECT_NEAR(threshold(*p, Radudaper::NegativeThresholdIndex), c.clipDb + c.inputGainDb, 0.2f);
        EXPECT_EQ(p->getParameterValue(Radudaper::DetectThresholdsIndex), 0.0f) << "the switch turns itself off";
        // Listeners must hear that the switch was changed, so that a display can follow it.
        EXPECT_NE(std::find(log.changes.begin(), log.changes.end(), int(Radudaper::DetectThresholdsIndex)),
                  log.changes.end());
    }

    // A histogram full at both ends, and no histogram at all.
    {
        auto p = makeProcessor();
        // Alternating full-scale samples put half of the counts in each end bin and leave the rest
        // empty.
        Signal32 s(1, 8192);
        for (int i = 0; i < 8192; ++i)
            s.getWritePointer(0)[i] = (i % 2) ? 1.0f : -1.0f;
        p->process(s, false);
        p->setParameterValue(Radudaper::DetectThresholdsIndex, 1.0f);
        // The block after the switch is silent, so the thresholds can only come from the levels
        // seen before it.
        p->process(Signal32(1, 8192, 0.0f), false);
        // On a scale with bin 0 at -1 and bin 511 at 1, bin 510 stands at 2 * 510 / 511 - 1 = 509
        // / 511. That is about -0.034 dB, one bin inside full scale.
        const float expected = float(20.0 * std::log10(509.0 / 511.0));
        EXPECT_NEAR(threshold(*p, Radudaper::PositiveThresholdIndex), expected, 1e-3f);
        EXPECT_NEAR(threshold(*p, Radudaper::NegativeThresholdIndex), expected, 1e-3f);
    }
    {
        auto p = makeProcessor();
        p->setParameterValue(Radudaper::DetectThresholdsIndex, 1.0f);
        // The per-frame overload is called on a new processor, so no block has passed through to
        // fill a histogram. Detection must then settle at 0 dB and still clear the switch.
        const Frame f = windowFrame(*p, sine(4096, 0.2f, 440.0));
        p->process(f.spectrum, f.windowed, false);
        EXPECT_EQ(threshold(*p, Radudaper::PositiveThresholdIndex), 0.0f);
        EXPECT_EQ(threshold(*p, Radudaper::NegativeThresholdIndex), 0.0f);
        EXPECT_EQ(p->getParameterValue(Radudaper::DetectThresholdsIndex), 0.0f);
    }
}

TEST(ClipRestoration, HistogramsCountLevelsAndFollowTheGains)
{
    Signal32 block(2, 4);
    // Covers both ends, zero, finite values beyond full scale on both sides, and two non-finite
    // values.
    const float values[2][4] = { { -1.0f, 0.0f, 1.0f, 2.0f }, { NAN, -INFINITY, 0.0f, -3.0f } };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            block.getWritePointer(c)[i] = values[c][i];
    const Signal32 h = Radudaper::createHistogram(block);
    ASSERT_EQ(h.getNumOfSamples(), 512);
    // Counts from both channels add up and are divided by the samples per channel: two hits over 4
    // samples give 0.5. Values beyond full scale go into the end bins.
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[0], 0.5f);   // -1 and -3
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[256], 0.5f); // the two zeros
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[511], 0.5f); // 1 and 2
    double total = 0.0;
    for (int b = 0; b < 512; ++b)
        total += h.getReadPointer(0)[b];
    // Six of the eight samples are finite, and 6 / 4 = 1.5, so the sum exceeds 1 when there is
    // more than one channel.
    EXPECT_NEAR(total, 1.5, 1e-6) << "non-finite samples fall in no bin";
    // Pins a bin edge: exactly 0.5 lies above bin 383, while the sine further down, which peaks
    // just under 0.5, must reach that bin.
    EXPECT_FLOAT_EQ(Radudaper::createHistogram(Signal32(1, 1, 0.5f)).getReadPointer(0)[383], 0.0f);

    // Bypass: both gains apply and both histograms move.
    auto p = makeProcessor();
    p->setParameterValue(Radudaper::InputGainIndex, -6.0f);
    p->setParameterValue(Radudaper::OutputGainIndex, 6.0f);
    const Signal32 s = sine(20000, 0.5f, 440.0);
    const Signal32 out = runStream(*p, s, 1000, true);
    // The two gains cancel, 0.501 * 1.995 = 1, so the bypassed output should equal the input
    // within float rounding.
    const double g = std::pow(10.0, -6.0 / 20.0) * std::pow(10.0, 6.0 / 20.0);
    double worst = 0.0;
    for (int i = 0; i < 20000; ++i)
        worst = std::max(worst, std::abs(out.getReadPointer(0)[i] - g * s.getReadPointer(0)[i]));
    EXPECT_LT(worst, 1e-5);
    ASSERT_EQ(p->getInputHistogram().getNumOfSamples(), 512);
    ASSERT_EQ(p->getOutputHistogram().getNumOfSamples(), 512);
    // Input peaks at 0.5 before the input gain: nothing in the bins near 1.
    const Signal32 in = p->getInputHistogram();
    // Bins from 400 up stand for levels above roughly 0.56, which a sine of amplitude 0.5 cannot
    // reach.
    float top = 0.0f;
    for (int b = 400; b < 512; ++b)
        top += in.getReadPointer(0)[b];
    EXPECT_EQ(top, 0.0f);
    // After the -6 dB input gain the peak would be about 0.25, near bin 320. A filled bin 383
    // shows that the levels are counted before the gain.
    EXPECT_GT(in.getReadPointer(0)[383], 0.0f);

    // A reader's copy never changes under it.
    const Signal32 before = p->getOutputHistogram();
    // The floats are copied out because comparing two signals that might share a buffer would not
    // reveal an update made in place.
    const std::vector<float> kept(before.getReadPointer(0), before.getReadPointer(0) + 512);
    runStream(*p, sine(20000, 0.9f, 300.0), 1000);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), before.getReadPointer(0)));

    // After a reset the histograms are empty signals, not 512 zero bins, so a reader must check
    // the length before indexing.
    p->reset();
    EXPECT_EQ(p->getInputHistogram().getNumOfSamples(), 0);
    EXPECT_EQ(p->getOutputHistogram().getNumOfSamples(), 0);
}

TEST(ClipRestoration, FindsRunsAndLeavesUnclippedFramesBitIdentical)
{
    auto p = makeProcessor();
    // Linking goes off first, so that each threshold is set on its own.
    p->setParameterValue(Radudaper::LinkThresholdsIndex, 0.0f);
    p->setParameterValue(Radudaper::PositiveThresholdIndex, -6.0f);
    p->setParameterValue(Radudaper::NegativeThresholdIndex, -6.0f);
    const float limit = std::pow(10.0f, -6.0f / 20.0f);

    // Below the thresholds everywhere: the very same spectrum comes back.
    {
        // The amplitude of 0.4 stays under the limit of about 0.501. In the frame model the
        // thresholds are scaled by the same window as the samples, so raw levels decide what
        // counts as clipped.
        const Frame f = windowFrame(*p, sine(4096, 0.4f, 440.0));
        const velk::audio::SpectrumList out = p->process(f.spectrum, f.windowed, false);
        ASSERT_EQ(out.size(), 1u);
        // Compared without a tolerance: a frame sent through an inverse and a forward transform
        // would come back with rounding differences.
        EXPECT_EQ(out.front().getData(), f.spectrum.getData());
    }
    // A run crossing zero splits; a run still open at N - 2 is not recorded.
    {
        Signal32 raw(1, 4096, 0.1f);
        // Samples 1000 to 1003 are positive and 1004 to 1006 negative with no unclipped sample
        // between them, so only the change of sign can separate the two runs.
        for (int i = 1000; i < 1004; ++i)
            raw.getWritePointer(0)[i] = 0.9f;
        for (int i = 1004; i < 1007; ++i)
            raw.getWritePointer(0)[i] = -0.9f;
        // Fills 4090 to 4094. The model scans indices 1 to N - 2, here 4094, and closes a run only
        // at an unclipped sample or a change of sign, so this one never closes.
        for (int i = 4090; i < 4095; ++i)
            raw.getWritePointer(0)[i] = 0.9f;
        const Frame f = windowFrame(*p, raw);
        p->process(f.spectrum, f.windowed, false);
        // The runs describe the most recent frame, so they are read before the next process call.
        // Both first and last belong to the run.
        const auto& runs = p->getLastRuns();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].first, 1000);
        EXPECT_EQ(runs[0].last, 1003);
        EXPECT_EQ(runs[1].first, 1004);
        EXPECT_EQ(runs[1].last, 1006);
    }
    // Only the open run at the end: nothing to repair.
    {
        Signal32 raw(1, 4096, 0.1f);
        for (int i = 4090; i < 4095; ++i)
            raw.getWritePointer(0)[i] = limit * 1.5f;
        const Frame f = windowFrame(*p, raw);
        const velk::audio::SpectrumList out = p->process(f.spectrum, f.windowed, false);
        EXPECT_EQ(out.front().getData(), f.spectrum.getData());
    }
    // A single clipped sample keeps its value.
    {
        Signal32 raw = sine(4096, 0.3f, 440.0);
        // In the model a run of one sample has equal differences at its two ends. The cosine term
        // is then zero and the offset is B - A, so A + (B - A) gives back the original value B.
        raw.getWritePointer(0)[2000] = 0.9f;
        const Frame f = windowFrame(*p, raw);
        const velk::audio::SpectrumList out = p->process(f.spectrum, f.windowed, false);
        ASSERT_EQ(p->getLastRuns().size(), 1u);
        Signal32 back;
        FourierTransform fft;
        fft.inverseReal(out.front(), back);
        // A forward and an inverse transform together scale by the frame length, hence the
        // division by 4096.
        EXPECT_NEAR(back.getReadPointer(0)[2000] / 4096.0f, f.windowed.getReadPointer(0)[2000], 1e-4f);
    }
}

TEST(ClipRestoration, IterationsQualityAndSizes)
{
    // From the model: take the whole part of q * 64 / 100, add 3, and add one more if the sum is
    // odd. For 4 that is 2, 5, then 6; for 2 it is 1, then 4. The count comes out even, so the
    // last pass uses the evolving phase, not the input phase.
    const std::pair<float, int> iterations[] = { { 0.0f, 4 }, { 50.0f, 36 }, { 100.0f, 68 }, { 2.0f, 4 },
                                                 { 4.0f, 6 }, { 75.0f, 52 } };
    for (const auto& [q, count] : iterations)
        EXPECT_EQ(Radudaper::iterationCount(q), count) << q;

    struct Case
    {
        double rate;
        int frame;
        bool accepted;
    };
    // The frames are powers of two lasting about 64 to 93 ms, for example 512 samples at 8000 Hz.
    // Rates 50 and 49 straddle the lowest accepted rate.
    for (const Case c : { Case { 44100, 4096, true }, Case { 48000, 4096, true }, Case { 8000, 512, true },
                          Case { 96000, 8192, true }, Case { 22050, 2048, true }, Case { 50, 4, true },
                          Case { 49, 0, false } })
    {
        SCOPED_TRACE(c.rate);
        Radudaper p;
        ASSERT_EQ(p.setFormat(makeFormat(2, c.rate), makeFormat(2, c.rate)), c.accepted);
        // A refused format leaves no sizes to check.
        if (!c.accepted)
            continue;
        EXPECT_EQ(p.getFrameLength(), c.frame);
        // The hop is a quarter of the frame and the latency half of it: 1024 and 2048 samples at
        // 44100 Hz.
        EXPECT_EQ(p.getHopSize(), c.frame / 4);
        EXPECT_EQ(p.getProcessingInfo().blockLatency, c.frame / 2);
    }
    Radudaper p;
    // The processor converts neither channel count nor sample rate, so a mismatch in either is
    // refused.
    EXPECT_FALSE(p.setFormat(makeFormat(2, rate), makeFormat(1, rate)));
    EXPECT_FALSE(p.setFormat(makeFormat(1, rate), makeFormat(1, 48000)));
    EXPECT_EQ(p.getName(), "Brevin 2");
}

TEST(ClipRestoration, LinkingMovesThePartnerInsideAGesture)
{
    struct Case
    {
        const char* name;
        bool linked;
        float value;
        // A non-null sender keeps linking from acting; only the address matters, not what it
        // points to.
        const void* sender;
        bool moved;
    };
    int someone = 0;
    // Starting from -6, a move to -12 takes the partner along, while a move of 0.04 dB is too
    // small to do so.
    const Case cases[] = {
        { "linked move", true, -12.0f, nullptr, true },
        { "small move", true, -6.04f, nullptr, false },
        { "with a sender", true, -12.0f, &someone, false },
        { "unlinked", false, -12.0f, nullptr, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Radudaper p;
        // The set-up passes a sender, so preparing one threshold cannot move the other before the
        // case begins.
        p.setParameterValue(Radudaper::LinkThresholdsIndex, c.linked ? 1.0f : 0.0f, &someone);
        p.setParameterValue(Radudaper::NegativeThresholdIndex, -6.0f, &someone);
        GestureLog log;
        p.addListener(&log);
        p.setParameterValue(Radudaper::PositiveThresholdIndex, c.value, c.sender);
        p.removeListener(&log);
        // The tolerance admits -6.04 being read back as -6.0.
        EXPECT_NEAR(p.getParameterValue(Radudaper::PositiveThresholdIndex), c.value, 0.051f);
        EXPECT_FLOAT_EQ(p.getParameterValue(Radudaper::NegativeThresholdIndex), c.moved ? c.value : -6.0f);
        // A plain parameter change opens no gesture, as the unlinked case shows. The single start
        // and end therefore belong to the move made by linking.
        EXPECT_EQ(log.starts, c.moved ? std::vector<int> { 1 } : std::vector<int> {});
        EXPECT_EQ(log.ends, c.moved ? std::vector<int> { 1 } : std::vector<int> {});
    }
    // A stored state with linking on and unequal thresholds loads as stored.
    {
        int someone = 0;
        Radudaper stored;
        // Passing a sender lets the thresholds drift apart although linking is on, which gives the
        // unequal state to store.
        stored.setParameterValue(Radudaper::PositiveThresholdIndex, -20.0f, &someone);
        stored.setParameterValue(Radudaper::NegativeThresholdIndex, -6.5f, &someone);
        auto stream = std::make_shared<velk::files::MemoryStream>();
        ASSERT_TRUE(stored.saveState(stream));
        // Saving leaves the position behind the written data, so the stream is rewound before
        // loading.
        stream->setPosition(0);
        Radudaper loaded;
        ASSERT_TRUE(loaded.loadState(stream));
        EXPECT_FLOAT_EQ(loaded.getParameterValue(Radudaper::PositiveThresholdIndex), -20.0f);
        // If loading triggered linking, this would read -20, the positive value.
        EXPECT_FLOAT_EQ(loaded.getParameterValue(Radudaper::NegativeThresholdIndex), -6.5f);
    }
    // Switching linking on copies the positive threshold into the negative.
    Radudaper p;
    // With linking off, the positive move leaves the negative threshold alone, so the copy seen at
    // the end can only come from switching linking on.
    p.setParameterValue(Radudaper::LinkThresholdsIndex, 0.0f);
    p.setParameterValue(Radudaper::PositiveThresholdIndex, -20.0f);
    p.setParameterValue(Radudaper::LinkThresholdsIndex, 1.0f);
    EXPECT_FLOAT_EQ(p.getParameterValue(Radudaper::NegativeThresholdIndex), -20.0f);
}

TEST(ClipRestoration, BadBlocksStayFinite)
{
    // A frame whose inner samples are all clipped: no reliable energy.
    auto p = makeProcessor();
    Signal32 square(1, 4096);
    // Integer division flips the sign every 300 samples, starting with -0.9, so no sample lies
    // between the two levels.
    for (int i = 0; i < 4096; ++i)
        square.getWritePointer(0)[i] = (i / 300) % 2 ? 0.9f : -0.9f;
    const Frame f = windowFrame(*p, square);
    const velk::audio::SpectrumList out = p->process(f.spectrum, f.windowed, false);
    ASSERT_EQ(out.size(), 1u);
    // The magnitude is finite only when both the real and the imaginary part are, so one check
    // covers both.
    for (int k = 0; k < out.front().getNumOfSamples(); ++k)
        ASSERT_TRUE(std::isfinite(std::abs(out.front().getReadPointer(0)[k]))) << k;

    // NaN in the stream: nothing crashes, the histogram stays finite.
    Signal32 s = sine(20000, 0.9f, 200.0);
    // Both bad samples fall into the same 512-sample block, the one covering 4608 to 5119, with
    // ordinary blocks before and after it.
    s.getWritePointer(0)[5000] = NAN;
    s.getWritePointer(0)[5001] = INFINITY;
    const Signal32 o = runStream(*p, s, 512);
    EXPECT_EQ(o.getNumOfSamples(), 20000);
    const Signal32 h = p->getInputHistogram();
    for (int b = 0; b < 512; ++b)
        ASSERT_TRUE(std::isfinite(h.getReadPointer(0)[b]));
}

namespace
{
// Holds its transform on one engine before the format is set, as a process
// that timed the other engine faster at start-up would.
class EngineHeld : public Radudaper
{
public:
    explicit EngineHeld(velk::audio::FftEngine engine)
    {
        // 4096 is the frame length at 44100 Hz, so setFormat meets a transform that already has
        // the right size but possibly another engine.
        m_transform.allocate(4096, FourierTransform::Planning::estimated, engine);
    }
};
} // namespace

// Runs the same signal through two processors that start on different engines and compares the
// outputs bit for bit. Two FFT implementations generally round differently, so a match depends on
// the engine held at the start having no influence.
TEST(ClipRestoration, OutputDoesNotDependOnTheEngineTheProcessChose)
{
    // Two seconds of a loud chord clipped at -6 dB, in 512-sample blocks.
    const int n = 2 * 44100;
    const float limit = std::pow(10.0f, -6.0f / 20.0f);
    std::vector<std::vector<float>> outputs;
    for (const auto engine : { velk::audio::FftEngine::ours, velk::audio::FftEngine::fftw })
    {
        EngineHeld p(engine);
        ASSERT_TRUE(p.setFormat(makeFormat(2, rate), makeFormat(2, rate)));
        p.setParameterValue(Radudaper::PositiveThresholdIndex, -6.5f);
        std::vector<float> all;
        // The last block runs past n, which is harmless because the samples are computed, not
        // read: 173 blocks give 88576 samples per channel.
        for (int start = 0; start < n; start += 512)
        {
            Signal32 block(2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    // Time is taken from the absolute sample index, so the sines continue across
                    // block borders without a jump.
                    const double t = double(start + i) / rate;
                    // Adding c shifts the low sine by one radian on the second channel, so the
                    // channels differ. The sum can approach 1.2 and is cut at about 0.501.
                    const float x = float(0.8 * std::sin(2 * std::numbers::pi * 220.0 * t + c) +
                                          0.4 * std::sin(2 * std::numbers::pi * 1330.0 * t));
                    block.getWritePointer(c)[i] = std::clamp(x, -limit, limit);
                }
            const Signal32 out = p.process(block, false);
            // Appends one channel after the other for each block. The order is not interleaved,
            // but it is the same for both engines, which is all the comparison needs.
            for (int c = 0; c < out.getNumOfChannels(); ++c)
                all.insert(all.end(), out.getReadPointer(c), out.getReadPointer(c) + out.getNumOfSamples());
        }
        // Shows that the last frame held clipped runs, so the comparison covers repaired output.
        ASSERT_FALSE(p.getLastRuns().empty());
        outputs.push_back(all);
    }
    // Guards against two empty or very short outputs passing as equal.
    ASSERT_GT(outputs[0].size(), size_t(n));
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    size_t differing = 0;
    // Exact comparison on purpose; a NaN differs even from itself, so it would be counted as well.
    for (size_t i = 0; i < outputs[0].size(); ++i)
        differing += outputs[0][i] != outputs[1][i];
    EXPECT_EQ(differing, 0u);
}
