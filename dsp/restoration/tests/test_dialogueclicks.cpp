// Mouth-click removal: bright bursts on a voiced signal and on speech,
// measured by numpy against the clean signal; dark bursts left alone; timing,
// bypass, sensitivity, band weighting and solo.
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/RepairFrameSupport.h"
#include "dsp/restoration/tests/support/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

using velk::audio::ComplexSignal32;
using velk::audio::DialogueRuzederer;
using velk::audio::FourierTransform;
using velk::audio::Signal32;
using namespace velk::repairtest;

namespace
{
// Shared by makeProcessor and voicedWithClicks. The Python scripts carry their own 44100 (fs and
// R), so a different rate here must be changed there too.
constexpr double rate = 44100.0;

// clean_<kind>.f32 and clicked_<kind>.f32 for kind voiced (f0 150 Hz, 24
// harmonics, slow envelope) and speech (espeak-ng, sox to 44.1 kHz); bursts
// of 0.5 ms high-passed above 7 kHz peaking at 0.1, and the same bursts
// band-limited to 2-4 kHz on the voiced signal (dark_voiced.f32).
const std::string makeFixtures = std::string(speechPython) + R"PY(
from scipy.signal import butter, sosfilt
fs = 44100
rng = np.random.default_rng(3)
n = 3 * fs
t = np.arange(n) / fs
env = 0.6 + 0.4 * np.sin(2 * np.pi * 0.7 * t)
voiced = sum(np.sin(2 * np.pi * 150 * k * t + k) / k for k in range(1, 25))
voiced = 0.3 * env * voiced / np.max(np.abs(voiced))
bright = butter(8, 7000, 'highpass', fs=fs, output='sos')
dark = butter(6, [2000, 4000], 'bandpass', fs=fs, output='sos')
def bursts(sos, length, positions):
    out = np.zeros(length)
    for p in positions:
        b = sosfilt(sos, rng.standard_normal(2000))[1000:1022] * np.hanning(24)[1:-1]
        out[p:p+22] += 0.1 * b / np.max(np.abs(b))
    return out
for kind, clean in (('voiced', voiced), ('speech', speech)):
    positions = np.arange(8000, len(clean) - 8000, 11000)
    mask = np.zeros(len(clean), bool)
    for p in positions:
        mask[p:p+22] = True
    clean.astype('<f4').tofile('clean_%s.f32' % kind)
    (clean + bursts(bright, len(clean), positions)).astype('<f4').tofile('clicked_%s.f32' % kind)
    np.save('mask_%s.npy' % kind, mask)
    if kind == 'voiced':
        (clean + bursts(dark, len(clean), positions)).astype('<f4').tofile('dark_voiced.f32')
)PY";

// Each gain compares error energy inside the burst mask before and after processing, so 10 dB
// means a tenth of the click energy is left. The far figure drops 3072 samples on either side of a
// burst and the last 4096 samples. With bursts 11000 apart that leaves 4834 samples per gap to
// compare with the input. The 1e-30 floor keeps the logarithm finite when output and input are
// identical, which then reads as -600 dB.
const char* judge = R"PY(
import numpy as np
from scipy.signal import butter, sosfiltfilt
fs = 44100
low = butter(8, 4000, 'lowpass', fs=fs, output='sos')
for kind in ('voiced', 'speech'):
    clean = np.fromfile('clean_%s.f32' % kind, '<f4').astype(float)
    x = np.fromfile('clicked_%s.f32' % kind, '<f4').astype(float)
    y = np.fromfile('out_%s.f32' % kind, '<f4').astype(float)
    mask = np.load('mask_%s.npy' % kind)
    print('%s_gain=%.3f' % (kind, 10 * np.log10(np.sum((x[mask] - clean[mask])**2) / np.sum((y[mask] - clean[mask])**2))))
    lx, ly = sosfiltfilt(low, x), sosfiltfilt(low, y)
    print('%s_low=%.4f' % (kind, 10 * np.log10(np.sum(lx**2) / np.sum(ly**2))))
    far = np.ones(len(x), bool)
    for i in np.flatnonzero(mask):
        far[max(0, i - 3072):i + 3073] = False
    far[-4096:] = False
    d = np.sqrt(np.mean((y[far] - x[far])**2) / np.mean(x**2))
    print('%s_far=%.2f' % (kind, 20 * np.log10(max(d, 1e-30))))
x = np.fromfile('dark_voiced.f32', '<f4').astype(float)
y = np.fromfile('out_dark.f32', '<f4').astype(float)
d = np.sqrt(np.mean((y[:-4096] - x[:-4096])**2) / np.mean(x**2))
print('dark=%.2f' % (20 * np.log10(max(d, 1e-30))))
)PY";

// The hook frame by frame in numpy, from its description, at the default
// settings: in.f32 holds the input spectra and out.f32 ours (re, im; frames
// without output are zeros and listed in empty.txt).
const char* frameModel = R"PY(
import numpy as np
R = 44100.0
N = 1024
B = N // 2 + 1
hop = N // 4
f = np.arange(B) * R / N
K = max(1, B // 8)
kern = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(K) + 0.5) / K)
kern /= kern.sum()
def smooth(x):
    before = (K - 1) // 2
    ext = np.concatenate([np.full(before, x[0]), x, np.full(K - 1 - before, x[-1])])
    return np.convolve(ext, kern, 'valid')
band = np.where(f > 0, 1 / np.sqrt(1 + (1000 / np.maximum(f, 1e-30))**(2 * 12 / 6)), 0.0)
def load(name):
    a = np.fromfile(name, '<f4').astype(np.float64).reshape(-1, B, 2)
    return a[..., 0] + 1j * a[..., 1]
X = load('in.f32')
ours = load('out.f32')
empty = set(int(v) for v in open('empty.txt').read().split())
H = 5
mag = [np.zeros(B) for _ in range(H)]
spec = [np.zeros(B, complex) for _ in range(H)]
prev = None; held = None
err = 0.0; ref = 0.0; removed_frames = 0; mismatch_empty = 0
for c in range(len(X)):
    M = np.abs(X[c]); mag[c % H] = M; spec[c % H] = X[c]
    O = mag[(c + 1) % H]; C = mag[(c + 1 + H // 2) % H]; XC = spec[(c + 1 + H // 2) % H]
    E = np.maximum(C - np.minimum(O, M), 0)
    Q = (2 * C - O - M) / (C + 1e-6)
    D = np.clip(smooth(Q), 0, 1)
    EL = np.minimum(E, 2 * smooth(E))
    if prev is None:
        prev = D
    Dmax = np.maximum(D, prev); prev = D
    b = (Dmax > 1 - 50 / 100).astype(float)
    a = 1.0
    if held is None:
        held = b
    delta = b - held
    held = held + np.maximum(delta, 0) + a * np.minimum(delta, 0)
    V = EL * smooth(held)
    centroid = np.sum(f * V) / (np.sum(V) + 1e-6)
    if 6000 > centroid:
        V = np.zeros(B)
    Y = C - band * V
    if c < H // 2:
        mismatch_empty += 0 if c in empty else 1
        continue
    mismatch_empty += 1 if c in empty else 0
    if c + 1 < H:
        out = XC
    else:
        out = np.where(C > 0, XC * (Y / np.maximum(C, 1e-30)), 0)
        removed_frames += 1 if np.any(V > 0) else 0
    err += np.sum(np.abs(ours[c] - out)**2)
    ref += np.sum(np.abs(XC)**2)
print('error=%.2f' % (10 * np.log10(max(err, 1e-300) / ref)))
print('removed=%d' % removed_frames)
print('emptymismatch=%d' % mismatch_empty)
)PY";

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. A refused format is
// therefore recorded as a failure, yet the processor is still returned to the caller.
std::unique_ptr<DialogueRuzederer> makeProcessor(int channels = 1, double r = rate)
{
    auto p = std::make_unique<DialogueRuzederer>();
    EXPECT_TRUE(p->setFormat(makeFormat(channels, r), makeFormat(channels, r)));
    return p;
}

// Builds its signal without Python. The harmonics end at 24 * 150 = 3600 Hz, while flipping the
// sign on every sample pushes the burst energy up towards half the sampling rate. For n = 40000
// the bursts start at 6000, 15000, 24000 and 33000; the loop bound keeps a burst from running past
// the end.
Signal32 voicedWithClicks(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    Signal32 s(1, n, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int k = 1; k <= 24; ++k)
            s.getWritePointer(0)[i] += 0.05f / k * float(std::sin(2 * std::numbers::pi * 150.0 * k * i / rate + k));
    // Alternating-sign bursts: bright, short.
    for (int p = 6000; p + 22 < n; p += 9000)
        for (int i = 0; i < 22; ++i)
            s.getWritePointer(0)[p + i] += 0.1f * ((i % 2) ? 1.0f : -1.0f) * std::abs(noise(rng));
    return s;
}

// Compares equal indices with no shift, so a delay between the signals counts as a difference.
// Signal b needs at least the channels of a and as many samples as are compared. A negative last
// means the whole length of a.
double maxDifference(const Signal32& a, const Signal32& b, int last = -1)
{
    double d = 0.0;
    const int n = last < 0 ? a.getNumOfSamples() : last;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < n; ++i)
            d = std::max(d, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
    return d;
}
} // namespace

TEST(DialogueClicks, RemovesBrightBurstsAndLeavesTheRest)
{
    // The scripts open their files by bare name while the C++ side goes through folder.file, so
    // every step of the test has to share this one folder.
    TempFolder folder;
    const PythonResult made = runPython(folder, makeFixtures);
    ASSERT_EQ(made.status, 0) << "python3 with numpy and scipy, espeak-ng and sox are needed: " << made.output;
    for (const std::string kind : { "voiced", "speech" })
    {
        // A new processor for each signal keeps the frame history of one recording out of the
        // next.
        auto p = makeProcessor();
        writeRaw(folder.file("out_" + kind + ".f32"),
                 runStream(*p, readRaw(folder.file("clicked_" + kind + ".f32"), 1), 512));
    }
    // Default settings again. The bursts lie between 2 and 4 kHz, so the centroid of what was
    // detected should fall below the 6000 Hz limit used in frameModel, where the whole frame's
    // removal is then dropped.
    auto p = makeProcessor();
    writeRaw(folder.file("out_dark.f32"), runStream(*p, readRaw(folder.file("dark_voiced.f32"), 1), 512));

    const PythonResult judged = runPython(folder, judge);
    ASSERT_EQ(judged.status, 0) << judged.output;
    const auto& v = judged.values;
    EXPECT_GE(v.at("voiced_gain"), 10.0);
    // The sign is ignored because a gain below 4 kHz is as wrong as a loss; 0.1 dB is about 2.3
    // percent of the energy.
    EXPECT_LT(std::abs(v.at("voiced_low")), 0.1);
    // -60 dB allows an rms change of one thousandth of the signal's rms.
    EXPECT_LE(v.at("voiced_far"), -60.0);
    EXPECT_GE(v.at("speech_gain"), 3.0);
    EXPECT_LT(std::abs(v.at("speech_low")), 0.1);
    EXPECT_LE(v.at("dark"), -60.0) << "bursts below the detection frequency are left alone";
    std::printf("mouth clicks: voiced %.1f dB (below 4 kHz %.3f dB, far %.1f dB); speech %.1f dB (below 4 kHz "
                "%.3f dB, far %.1f dB); dark bursts %.1f dB\n",
                v.at("voiced_gain"), v.at("voiced_low"), v.at("voiced_far"), v.at("speech_gain"), v.at("speech_low"),
                v.at("speech_far"), v.at("dark"));
}

// Feeds spectra straight to the frame-level process overload and has frameModel recompute each
// one. The model keeps five frames and repairs the middle one, so the output for frame c belongs
// to input frame c - 2. Frames 0 and 1 yield nothing, frames 2 and 3 hand back their centre
// spectrum untouched, and frame 4 is the first that can have something removed.
TEST(DialogueClicks, FramesMatchTheNumpyModel)
{
    TempFolder folder;
    const PythonResult made = runPython(folder, makeFixtures);
    ASSERT_EQ(made.status, 0) << "python3 with numpy and scipy, espeak-ng and sox are needed: " << made.output;
    const Signal32 signal = readRaw(folder.file("clicked_voiced.f32"), 1);
    auto p = makeProcessor();
    // frameModel is fixed to 1024-sample frames and 513 bins, so these values must agree with it
    // or its reshape misreads the files.
    const int n = p->getFrameLength();
    const int h = p->getHopSize();
    const int bins = n / 2 + 1;
    // The fixture has 132300 samples, enough for 512 frames at a hop of 256, so the cap of 400
    // applies. The last frame then ends at 399 * 256 + 1024 = 103168, well inside the signal.
    const int frames = std::min(400, (signal.getNumOfSamples() - n) / h);
    // Real and imaginary parts are interleaved bin by bin, frame after frame, which is the layout
    // the model's load function reshapes.
    Signal32 in(1, frames * bins * 2);
    Signal32 out(1, frames * bins * 2, 0.0f);
    std::string empty;
    FourierTransform fft;
    for (int k = 0; k < frames; ++k)
    {
        Signal32 frame(1, n);
        for (int i = 0; i < n; ++i)
            frame.getWritePointer(0)[i] =
                signal.getReadPointer(0)[k * h + i] * p->getAnalysisWindow().getReadPointer(0)[i];
        ComplexSignal32 spectrum;
        fft.forwardReal(frame, spectrum);
        // The processor carries history from call to call, so the frames must go in order and
        // without gaps, just as the model walks through them.
        const velk::audio::SpectrumList result = p->process(spectrum, frame, false);
        for (int b = 0; b < bins; ++b)
        {
            in.getWritePointer(0)[(k * bins + b) * 2] = spectrum.getReadPointer(0)[b].real();
            in.getWritePointer(0)[(k * bins + b) * 2 + 1] = spectrum.getReadPointer(0)[b].imag();
        }
        if (result.empty())
        {
            // The slot in out stays zero. Listing the index lets the model tell a frame without
            // output from one that came out silent.
            empty += std::to_string(k) + " ";
            continue;
        }
        ASSERT_EQ(result.size(), 1u);
        for (int b = 0; b < bins; ++b)
        {
            out.getWritePointer(0)[(k * bins + b) * 2] = result.front().getReadPointer(0)[b].real();
            out.getWritePointer(0)[(k * bins + b) * 2 + 1] = result.front().getReadPointer(0)[b].imag();
        }
    }
    writeRaw(folder.file("in.f32"), in);
    writeRaw(folder.file("out.f32"), out);
    std::ofstream(folder.file("empty.txt")) << empty;
    const PythonResult judged = runPython(folder, frameModel);
    ASSERT_EQ(judged.status, 0) << judged.output;
    // Squared error summed over all compared frames, relative to the energy of the centre spectra,
    // so -60 dB is one millionth.
    EXPECT_LE(judged.values.at("error"), -60.0);
    EXPECT_EQ(judged.values.at("emptymismatch"), 0.0) << "exactly the first two frames give no output";
    // Without this, a signal in which nothing was detected would let a plain pass-through match
    // the model.
    EXPECT_GT(judged.values.at("removed"), 0.0);
    std::printf("frame model: error %.1f dB over %d frames, %g with removal\n", judged.values.at("error"), frames,
                judged.values.at("removed"));
}

TEST(DialogueClicks, TimingBypassAndSensitivity)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getProcessingInfo().blockLatency, 1024);
    EXPECT_EQ(p->getProcessingInfo().outputLatency, 0);
    // One sample short of a 1024-sample frame, so nothing can come out yet. The single sample that
    // follows completes the frame and releases one hop of 256.
    Signal32 first(1, 1023, 0.1f);
    EXPECT_EQ(p->process(first, false).getNumOfSamples(), 0);
    EXPECT_EQ(p->process(Signal32(1, 1, 0.1f), false).getNumOfSamples(), 256);

    const Signal32 s = voicedWithClicks(40000, 1);
    struct Case
    {
        const char* name;
        bool bypass;
        float sensitivity;
        bool changes;
    };
    // Sensitivity 0 puts the detection threshold of frameModel at 1 - 0/100 = 1. Detection is
    // clipped to 1 and must exceed the threshold, so no bin qualifies. The bypassed case keeps 50,
    // which leaves bypass as the sole reason for an unchanged output.
    const Case cases[] = {
        { "processed", false, 50.0f, true },
        { "bypassed", true, 50.0f, false },
        { "sensitivity 0", false, 0.0f, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        p->setParameterValue(DialogueRuzederer::SensitivityIndex, c.sensitivity);
        // Clears what the previous case, or the timing check above, left in the stream. The
        // sensitivity set just before has to survive the reset.
        p->reset();
        const Signal32 out = runStream(*p, s, 700, c.bypass);
        // Stopping at 36000 leaves the end of the stream out of the comparison but still covers
        // all four bursts, the last of which starts at 33000.
        const double d = maxDifference(out, s, 36000);
        if (c.changes)
            EXPECT_GT(d, 1e-3);
        else
            EXPECT_LT(d, 1e-5) << "aligned with the input and unchanged";
    }
}

TEST(DialogueClicks, SoloNoiseIsTheRemovedPart)
{
    const Signal32 s = voicedWithClicks(40000, 2);
    auto p = makeProcessor();
    const Signal32 repaired = runStream(*p, s, 512);
    p->setParameterValue(DialogueRuzederer::SoloNoiseIndex, 1.0f);
    // Both runs must start from the same empty state, otherwise their samples would not line up
    // for the sum.
    p->reset();
    const Signal32 removed = runStream(*p, s, 512);
    // The first two output frames pass unchanged in either mode (the history
    // is not full yet); from then on the two parts add up to the input.
    double worst = 0.0;
    double removedEnergy = 0.0;
    for (int i = 1024; i < 36000; ++i)
    {
        worst = std::max(worst, double(std::abs(repaired.getReadPointer(0)[i] + removed.getReadPointer(0)[i] -
                                                s.getReadPointer(0)[i])));
        removedEnergy += double(removed.getReadPointer(0)[i]) * removed.getReadPointer(0)[i];
    }
    EXPECT_LT(worst, 1e-5);
    // A silent solo output beside an unrepaired signal would also add up to the input, so some
    // energy must really have been removed.
    EXPECT_GT(removedEnergy, 1e-4);
}

TEST(DialogueClicks, BandWeightingFollowsTheCuts)
{
    // 32 kHz: 512-sample frames, bins 62.5 Hz apart, bin 8 at 500 Hz.
    auto p = makeProcessor(1, 32000.0);
    // The bin numbers below hold for this frame length alone, hence the hard stop.
    ASSERT_EQ(p->getFrameLength(), 512);
    // The default low cut is at 1000 Hz with a fourth power under the root: at 500 Hz, 1 / sqrt(1
    // + (1000 / 500)^4) = 1 / sqrt(17), about 0.2425.
    EXPECT_NEAR(p->getBandWeighting().getReadPointer(0)[8], 1.0 / std::sqrt(17.0), 1e-4);
    EXPECT_NEAR(p->getBandWeighting().getReadPointer(0)[8], 0.24, 0.005);
    // At 0 Hz the low-cut formula would divide by zero, so the weight is expected to be exactly
    // zero.
    EXPECT_EQ(p->getBandWeighting().getReadPointer(0)[0], 0.0f);

    // A band change is picked up by the next frame.
    p->setParameterValue(DialogueRuzederer::EnableLowCutIndex, 0.0f);
    p->setParameterValue(DialogueRuzederer::EnableHighCutIndex, 1.0f);
    p->setParameterValue(DialogueRuzederer::HighCutFrequencyIndex, 4000.0f);
    // 512 samples fill exactly one frame at this rate, enough to have the weights recomputed. The
    // pointer is fetched afterwards so that it refers to the new values.
    p->process(Signal32(1, 512, 0.01f), false);
    const float* w = p->getBandWeighting().getReadPointer(0);
    // With the low cut disabled, 0 Hz is no longer suppressed.
    EXPECT_NEAR(w[0], 1.0f, 1e-6f);
    // Bin 64 * 62.5 Hz sits right on the cut, where the weight is 1 / sqrt(2); an octave higher
    // the ratio 2 to the fourth power gives the 16 below.
    EXPECT_NEAR(w[64], 1.0 / std::sqrt(2.0), 1e-4); // 4000 Hz
    EXPECT_NEAR(w[128], 1.0 / std::sqrt(1.0 + 16.0), 1e-4); // 8000 Hz, order 2
}

TEST(DialogueClicks, RefusesFormatsItCannotFrame)
{
    struct Case
    {
        int inChannels, outChannels;
        double inRate, outRate;
        bool accepted;
        int frame;
    };
    // The accepted frames are powers of two lasting roughly 16 to 23 ms, such as 1024 / 44100 =
    // 23.2 ms and 256 / 16000 = 16 ms. 200 Hz is accepted with 4 samples and 199 Hz refused. The
    // last two rows differ between input and output in channels or in rate. The frame value of a
    // refused row is not read.
    const Case cases[] = {
        { 1, 1, 44100, 44100, true, 1024 }, { 2, 2, 48000, 48000, true, 1024 }, { 1, 1, 22050, 22050, true, 512 },
        { 1, 1, 96000, 96000, true, 2048 }, { 1, 1, 16000, 16000, true, 256 },  { 1, 1, 200, 200, true, 4 },
        { 1, 1, 199, 199, false, 0 },       { 2, 1, 44100, 44100, false, 0 },   { 1, 1, 44100, 48000, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.inRate);
        DialogueRuzederer p;
        ASSERT_EQ(p.setFormat(makeFormat(c.inChannels, c.inRate), makeFormat(c.outChannels, c.outRate)), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(p.getFrameLength(), c.frame);
            EXPECT_EQ(p.getProcessingInfo().blockLatency, c.frame);
        }
    }
}

TEST(DialogueClicks, HannSmoothingEqualsTheDirectConvolution)
{
    // The sliding form against the plain sum, for odd and even kernels, rows
    // shorter than the kernel and a step (ends repeated).
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    // One tap must return the row unchanged, since its weight is 1. Two taps weigh 0.5 each and
    // average a sample with its right neighbour.
    for (const auto& [taps, n] : { std::pair { 19, 2048 }, std::pair { 64, 513 }, std::pair { 1, 10 },
                                   std::pair { 64, 20 }, std::pair { 2, 7 } })
    {
        SCOPED_TRACE(taps);
        std::vector<float> x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            x[size_t(i)] = i < n / 2 ? d(rng) : 3.0f;
        std::vector<double> h(static_cast<size_t>(taps));
        double sum = 0.0;
        // The half-step offset keeps the end taps above zero. From two taps up the weights add up
        // to taps / 2, so they are divided by sum below to keep a constant row constant.
        for (int k = 0; k < taps; ++k)
            sum += h[size_t(k)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (k + 0.5) / taps);
        // Taps that reach ahead of the current sample. An even kernel cannot be centred and leans
        // forward: 64 taps reach 31 back and 32 ahead, 19 taps reach 9 each way. The smooth
        // function in frameModel splits them the same way.
        const int post = taps - 1 - (taps - 1) / 2;
        velk::audio::repair::HannSmoother smoother;
        smoother.setup(taps);
        std::vector<float> y(static_cast<size_t>(n));
        // Scratch space for the row with its ends repeated, which takes n + taps - 1 values.
        std::vector<float> ext(static_cast<size_t>(n + taps));
        smoother.apply(x.data(), y.data(), n, ext.data());
        for (int j = 0; j < n; ++j)
        {
            double expected = 0.0;
            // Clamping the index repeats the end samples. With two taps and j = 0, k = 0 reads
            // x[1] and k = 1 reads x[0]; at the last j both read the last sample.
            for (int k = 0; k < taps; ++k)
                expected += h[size_t(k)] / sum * x[size_t(std::clamp(j + post - k, 0, n - 1))];
            ASSERT_NEAR(y[size_t(j)], expected, 1e-5) << j;
        }
    }
}
