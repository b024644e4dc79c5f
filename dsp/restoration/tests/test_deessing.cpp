// Sibilance reduction: per-frame magnitudes against a numpy model on speech
// and on band-noise bursts, the band curve against numpy, ffmpeg's deesser
// measured beside ours, and the switches, linking and analyser.
#include "dsp/restoration/DeEsser.h"
#include "dsp/restoration/tests/support/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

using velk::audio::ComplexSignal32;
using velk::audio::DeEsser;
using velk::audio::FourierTransform;
using velk::audio::Signal32;
using namespace velk::repairtest;

namespace
{
// The Python scripts repeat this rate as their own fs, so a change here has to be made there too.
constexpr double rate = 44100.0;

// Speech by espeak-ng at 44.1 kHz (sox), and bursts of 6-12 kHz band noise
// alternating with a 1 kHz tone, each 0.25 s.
const std::string makeFixtures = std::string(speechPython) + R"PY(
from scipy.signal import butter, sosfilt
speech.astype('<f4').tofile('speech.f32')
fs = 44100
rng = np.random.default_rng(5)
seg = fs // 4
sos = butter(8, [6000, 12000], 'bandpass', fs=fs, output='sos')
parts = []
for i in range(8):
    if i % 2 == 0:
        b = sosfilt(sos, rng.standard_normal(seg + 4000))[4000:]
        parts.append(0.1 * b / np.sqrt(np.mean(b**2)))
    else:
        parts.append(0.3 * np.sin(2*np.pi*1000*np.arange(seg)/fs))
np.concatenate(parts).astype('<f4').tofile('bursts.f32')
print('segment=%d' % seg)
)PY";

// The hook's magnitudes against the model written from the formulas. Files:
// <name>_in.f32 and <name>_out.f32 (frames x bins), settings in <name>.txt.
const char* judgeFrames = R"PY(
import numpy as np, glob
fs = 44100.0
N = 2048
B = N // 2 + 1
f = np.arange(B) * fs / N
def band(fl, sl, fu, su, f):
    hp = np.where(f > 0, 1 / np.sqrt(1 + (fl / np.maximum(f, 1e-30))**(2 * sl / 3)), 0.0)
    lp = 1 / np.sqrt(1 + (f / fu)**(2 * su / 3))
    return hp**2 * lp**2
def model(M, T, D, tame):
    W = band(5000, 12, 15000, 12, f)
    c = np.sum(f * M) / (np.sum(M) + 1e-6)
    wc = W[int(c * N / fs)]
    S = W * M * wc
    Q = M - S
    rms = np.sqrt(np.mean(S**2))
    L = max(20 * np.log10(rms), -196) if rms > 0 else -196
    target = max(L - D, min(T, L))
    theta = max(10**((T + target - L) / 20), rms)
    E = np.maximum(S - theta, 0)
    S1 = S - E * (1 - 10**(-tame / 20))
    return Q + 10**((target - L) / 20) * S1, L
for name in sorted(glob.glob('*.txt')):
    key = name[:-4]
    T, D, tame, first, count = [float(v) for v in open(name).read().split()]
    M = np.fromfile(key + '_in.f32', '<f4').astype(float).reshape(-1, B)
    O = np.fromfile(key + '_out.f32', '<f4').astype(float).reshape(-1, B)
    err = 0.0
    scale = np.sqrt(np.mean(M**2))
    worst_drop = 0.0
    tone = 0.0
    inband = (f >= 5000) & (f <= 15000)
    for i in range(len(M)):
        Mo, L = model(M[i], T, D, tame)
        err = max(err, np.sqrt(np.mean((O[i] - Mo)**2)) / scale)
        if count > 0:
            seg = int(first)
            # frames wholly inside a burst (even segments) or a tone (odd ones)
            start = i * (N // 4)
            which = start // seg
            if start % seg <= seg - N and which % 2 == 0:
                drop = 10 * np.log10(np.sum(M[i][inband]**2) / np.sum(O[i][inband]**2))
                expected = min(L - T, D)
                worst_drop = max(worst_drop, max(expected - drop - 1.5, drop - expected - 0.01, 0))
                print('%s_expected=%.3f' % (key, expected))
                print('%s_drop=%.3f' % (key, drop))
            elif start % seg <= seg - N:
                tone = max(tone, abs(10 * np.log10(np.sum(M[i]**2) / np.sum(O[i]**2))))
    print('%s_error=%.2f' % (key, 20 * np.log10(max(err, 1e-30))))
    print('%s_dropmiss=%.4f' % (key, worst_drop))
    print('%s_tone=%.5f' % (key, tone))
)PY";

// Feeds the hook the frames the base would make: frame k covers samples
// k*H .. k*H + N - 1, windowed by the analysis window.
void runFrames(DeEsser& p, const Signal32& signal, const std::string& prefix)
{
    // Both sizes follow from the format, so it must be set before this call. The judge places
    // frame i at sample i * 512 and reads 1025 bins per frame, so it relies on a frame of 2048
    // samples and a hop of a quarter of that.
    const int n = p.getFrameLength();
    const int h = p.getHopSize();
    FourierTransform fft;
    std::vector<float> in;
    std::vector<float> out;
    Signal32 frame(1, n);
    ComplexSignal32 spectrum;
    // Whole frames go in and the tail is dropped. The bursts hold 8 * 11025 = 88200 samples, which
    // gives 169 frames at a hop of 512; a signal shorter than one frame gives none and leaves both
    // files empty.
    for (int start = 0; start + n <= signal.getNumOfSamples(); start += h)
    {
        // The window is applied before the transform, so the spectrum and the time frame handed to
        // process describe the same windowed samples.
        for (int i = 0; i < n; ++i)
            frame.getWritePointer(0)[i] =
                signal.getReadPointer(0)[start + i] * p.getAnalysisWindow().getReadPointer(0)[i];
        fft.forwardReal(frame, spectrum);
        const velk::audio::SpectrumList result = p.process(spectrum, frame, false);
        for (int k = 0; k < n / 2 + 1; ++k)
        {
            // The input magnitude is read after the call, so the comparison needs process to leave
            // the spectrum as it was. Taking the absolute value drops the phase, so a phase change
            // in the result would not show here.
            in.push_back(std::abs(spectrum.getReadPointer(0)[k]));
            out.push_back(std::abs(result.front().getReadPointer(0)[k]));
        }
    }
    // The frames lie end to end in one long channel. The judge gets its rows back with reshape(-1,
    // 1025), which fails if the count is not a whole multiple of the bins per frame.
    Signal32 a(1, int(in.size()));
    Signal32 b(1, int(out.size()));
    std::copy(in.begin(), in.end(), a.getWritePointer(0));
    std::copy(out.begin(), out.end(), b.getWritePointer(0));
    writeRaw(prefix + "_in.f32", a);
    writeRaw(prefix + "_out.f32", b);
}

// The check is an EXPECT because a gtest ASSERT returns without a value and does not compile in a
// function that returns one. If the format is refused, the test fails but the caller still gets a
// processor.
std::unique_ptr<DeEsser> makeProcessor(int channels = 1, double r = rate)
{
    auto p = std::make_unique<DeEsser>();
    EXPECT_TRUE(p->setFormat(makeFormat(channels, r), makeFormat(channels, r)));
    return p;
}

// Channel c carries a tone at 700 * (c + 1) Hz, so 700 and 1400 Hz in stereo, and its own stretch
// of the noise sequence. The channels therefore differ, which the linking test needs. The tones
// have these frequencies at 44.1 kHz alone, as the phase is divided by the file's rate.
Signal32 noiseAndTone(int channels, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] =
                noise(rng) + 0.2f * float(std::sin(2 * std::numbers::pi * 700.0 * (c + 1) * i / rate));
    return s;
}

// The loops run over the size of a, so b needs at least as many channels and samples.
double maxDifference(const Signal32& a, const Signal32& b)
{
    double d = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
            d = std::max(d, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
    return d;
}
} // namespace

TEST(DeEssing, FramesMatchTheModelOnSpeechAndBursts)
{
    TempFolder folder;
    // Lines of the form key=value printed by a script come back in values; the fixture script
    // reports the segment length this way.
    const PythonResult made = runPython(folder, makeFixtures);
    ASSERT_EQ(made.status, 0) << "python3 with numpy and scipy, espeak-ng and sox are needed: " << made.output;
    const Signal32 speech = readRaw(folder.file("speech.f32"), 1);
    const Signal32 bursts = readRaw(folder.file("bursts.f32"), 1);
    // More than 10000 samples give at least 16 frames of 2048 at a hop of 512, so an empty or cut
    // speech file can't pass as a match.
    ASSERT_GT(speech.getNumOfSamples(), 10000);
    const int segment = int(made.values.at("segment"));

    struct Run
    {
        const char* name;
        const Signal32* signal;
        float threshold, reduction, tame;
    };
    // In the model the band drops by min(L - T, D). With L = -40, T = -60 and D = 6 the target is
    // max(-46, -60) = -46, so Reduction limits the drop to 6 dB. With T = -50 and D = 24 it is
    // max(-64, -50) = -50, so the excess over the threshold sets it at 10 dB.
    const Run runs[] = {
        { "speech_tame0", &speech, -60.0f, 12.0f, 0.0f },
        { "speech_tame12", &speech, -60.0f, 12.0f, 12.0f },
        { "bursts_limited", &bursts, -60.0f, 6.0f, 0.0f },
        { "bursts_excess", &bursts, -50.0f, 24.0f, 0.0f },
        { "bursts_tame", &bursts, -48.0f, 6.0f, 12.0f },
    };
    for (const Run& r : runs)
    {
        // Each run gets its own processor, so no setting or signal history passes from one row to
        // the next.
        auto p = makeProcessor();
        p->setParameterValue(DeEsser::ThresholdIndex, r.threshold);
        p->setParameterValue(DeEsser::ReductionIndex, r.reduction);
        p->setParameterValue(DeEsser::TameIndex, r.tame);
        runFrames(*p, *r.signal, folder.file(r.name));
        // The signal is recognised by its address, so a new burst row must point at this same
        // object.
        const bool isBursts = r.signal == &bursts;
        // The judge finds its runs by listing *.txt, so this file is what puts a run on its list.
        // The last two numbers are the segment length and a flag; with the flag at 0 the burst and
        // tone measures are skipped for speech. The temporary stream closes at the end of the
        // statement, so the text is on disk before the judge starts.
        std::ofstream(folder.file(std::string(r.name) + ".txt"))
            << r.threshold << ' ' << r.reduction << ' ' << r.tame << ' ' << (isBursts ? segment : 0) << ' '
            << (isBursts ? 1 : 0);
    }
    const PythonResult judged = runPython(folder, judgeFrames);
    ASSERT_EQ(judged.status, 0) << judged.output;
    for (const Run& r : runs)
    {
        SCOPED_TRACE(r.name);
        const std::string key = r.name;
        // The error is the worst frame's RMS difference over the RMS of all input magnitudes, so
        // -60 dB allows one thousandth of the signal level.
        EXPECT_LE(judged.values.at(key + "_error"), -60.0);
        // At Tame 0 the excess is scaled by 1 - 10^0 = 0 and min(L - T, D) describes the whole
        // drop. At 12 about 75 % of what exceeds the limit goes as well, so the drop can't be held
        // to that figure.
        if (r.signal == &bursts && r.tame == 0.0f)
        {
            // The script already takes off the tolerance and cuts the miss at 0: with 6 dB
            // expected, drops from 4.5 to 6.01 dB count as no miss. That is why an exact 0 can be
            // asked for.
            EXPECT_EQ(judged.values.at(key + "_dropmiss"), 0.0);
            // At 1 kHz the band weight is about 1 / (1 + 5^8) = 2.6e-6, so frames that hold the
            // tone alone should keep their energy.
            EXPECT_LT(judged.values.at(key + "_tone"), 0.1);
            std::printf("%s: burst drop %.2f dB for min(L - T, Reduction) = %.2f dB\n", r.name,
                        judged.values.at(key + "_drop"), judged.values.at(key + "_expected"));
        }
    }
}

TEST(DeEssing, SpeechBesidePeer)
{
    // Ours through the block process and ffmpeg's deesser, on the same
    // speech: the change of the 5-15 kHz energy and of the energy below 4 kHz.
    TempFolder folder;
    const PythonResult made = runPython(folder, makeFixtures);
    ASSERT_EQ(made.status, 0) << "python3 with numpy and scipy, espeak-ng and sox are needed: " << made.output;
    const Signal32 speech = readRaw(folder.file("speech.f32"), 1);
    auto p = makeProcessor();
    p->setParameterValue(DeEsser::ThresholdIndex, -70.0f);
    writeRaw(folder.file("ours.f32"), runStream(*p, speech, 512));
    // Both figures are input energy over output energy in dB, so a positive number is a loss. They
    // are sums over spectrum power, which makes them nearly independent of a small delay in either
    // output. Output beyond the length of the input is cut before measuring.
    const PythonResult judged = runPython(folder, R"PY(
import numpy as np, subprocess
from scipy.io import wavfile
fs = 44100
x = np.fromfile('speech.f32', '<f4').astype(float)
def bands(y):
    Y = np.abs(np.fft.rfft(y))**2
    f = np.fft.rfftfreq(len(y), 1 / fs)
    return np.sum(Y[(f >= 5000) & (f <= 15000)]), np.sum(Y[f < 4000])
def measure(name, y):
    hi0, lo0 = bands(x)
    hi, lo = bands(y[:len(x)])
    print('%s_high=%.3f' % (name, 10 * np.log10(hi0 / hi)))
    print('%s_low=%.3f' % (name, 10 * np.log10(lo0 / lo)))
measure('ours', np.fromfile('ours.f32', '<f4').astype(float))
wavfile.write('speech_in.wav', fs, x.astype(np.float32))
subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', 'speech_in.wav', '-af', 'deesser=i=1', '-c:a', 'pcm_f32le',
                'peer.wav'], check=True)
measure('peer', wavfile.read('peer.wav')[1].astype(float))
)PY");
    // With check=True an ffmpeg error raises in the script, so it arrives here as a non-zero
    // status and not as odd figures.
    ASSERT_EQ(judged.status, 0) << "ffmpeg is needed: " << judged.output;
    // Limits apply to our figures alone; those of the other filter are printed for comparison.
    EXPECT_GT(judged.values.at("ours_high"), 1.0);
    EXPECT_LT(std::abs(judged.values.at("ours_low")), 0.5);
    std::printf("speech, drop of 5-15 kHz / below 4 kHz: ours %.2f / %.2f dB, deesser %.2f / %.2f dB\n",
                judged.values.at("ours_high"), judged.values.at("ours_low"), judged.values.at("peer_high"),
                judged.values.at("peer_low"));
}

TEST(DeEssing, BandCurveMatchesNumpy)
{
    // No format is set: the curve is asked for with parameters and a list of frequencies alone.
    DeEsser p;
    struct Case
    {
        float lower, lowerSlope, upper, upperSlope;
    };
    const Case cases[] = { { 5000, 12, 15000, 12 }, { 200, 6, 18000, 48 }, { 3000, 30, 9000, 9 } };
    std::vector<float> frequencies;
    // The 61 points are evenly spaced on a log scale from 20 Hz to 20 kHz; i = 20 gives 20 * 10 =
    // 200 Hz.
    for (int i = 0; i <= 60; ++i)
        frequencies.push_back(float(20.0 * std::pow(1000.0, i / 60.0)));
    // At 0 Hz the lower corner over f would divide by zero, and the expected weight is exactly 0.
    frequencies.push_back(0.0f);
    TempFolder folder;
    std::string script = "import numpy as np\nf = np.array([";
    // Six decimals round a value by at most 5e-7, well below the 1e-5 allowed for the curves.
    for (float f : frequencies)
        script += std::to_string(f) + ",";
    script += "])\n";
    for (size_t c = 0; c < std::size(cases); ++c)
    {
        const Case& k = cases[c];
        p.setParameterValue(DeEsser::LowerFrequencyIndex, k.lower);
        p.setParameterValue(DeEsser::LowerSlopeIndex, k.lowerSlope);
        p.setParameterValue(DeEsser::UpperFrequencyIndex, k.upper);
        p.setParameterValue(DeEsser::UpperSlopeIndex, k.upperSlope);
        const Signal32 w = p.getBandFilterResponse(frequencies);
        script += "ours = np.array([";
        for (int i = 0; i < w.getNumOfSamples(); ++i)
            script += std::to_string(double(w.getReadPointer(0)[i])) + ",";
        script += "])\n";
        // The exponent is 2 * slope / 3, so slope 12 gives 8 and the squared high-pass is 1 / (1 +
        // (lower / f)^8), which is 0.5 at the corner.
        script += "hp = np.where(f > 0, 1/np.sqrt(1 + (" + std::to_string(k.lower) +
                  "/np.maximum(f, 1e-30))**(2*" + std::to_string(k.lowerSlope) + "/3)), 0)\n";
        script += "lp = 1/np.sqrt(1 + (f/" + std::to_string(k.upper) + ")**(2*" + std::to_string(k.upperSlope) +
                  "/3))\n";
        // Each case prints under its own key, so a single Python run can judge them all.
        script += "print('case" + std::to_string(c) + "=%g' % np.max(np.abs(ours - hp**2*lp**2)))\n";
    }
    const PythonResult judged = runPython(folder, script);
    ASSERT_EQ(judged.status, 0) << "python3 with numpy is needed: " << judged.output;
    for (size_t c = 0; c < std::size(cases); ++c)
        EXPECT_LT(judged.values.at("case" + std::to_string(c)), 1e-5) << c;

    // 0.5 at a corner far from the other; 48.2 dB an octave at slope 12.
    p.setParameterValue(DeEsser::LowerFrequencyIndex, 1000.0f);
    p.setParameterValue(DeEsser::LowerSlopeIndex, 12.0f);
    p.setParameterValue(DeEsser::UpperFrequencyIndex, 20000.0f);
    // The upper slope is still 9 from the last case; at 1 kHz the low-pass loses (1000 / 20000)^6
    // = 1.6e-8, so the lower corner alone gives the 0.5. Between 50 and 25 Hz the weight falls by
    // 2^8 = 256, which is 48.16 dB.
    const Signal32 w = p.getBandFilterResponse({ 1000.0f, 50.0f, 25.0f });
    EXPECT_NEAR(w.getReadPointer(0)[0], 0.5f, 0.01f);
    EXPECT_NEAR(20.0 * std::log10(w.getReadPointer(0)[1] / w.getReadPointer(0)[2]), 48.16, 0.05);
}

TEST(DeEssing, SwitchesLinkingAndAnalyser)
{
    auto p = makeProcessor(1);
    // The latency is half of the 2048-sample frame.
    EXPECT_EQ(p->getProcessingInfo().blockLatency, 1024);
    // Until a block has been processed both spectra are empty, even though 100 points are asked
    // for.
    auto [in0, out0] = p->getSpectra(100);
    EXPECT_EQ(in0.getNumOfSamples(), 0);
    EXPECT_EQ(out0.getNumOfSamples(), 0);

    // Bypass: the stream passes while the analyser moves.
    const Signal32 s = noiseAndTone(1, 30000, 1);
    p->setParameterValue(DeEsser::ThresholdIndex, -90.0f);
    const Signal32 bypassed = runStream(*p, s, 1000, true);
    EXPECT_LT(maxDifference(bypassed, s), 1e-5);
    auto [in1, out1] = p->getSpectra(100);
    ASSERT_EQ(in1.getNumOfSamples(), 100);
    ASSERT_EQ(out1.getNumOfSamples(), 100);
    // Another seed and four times the amplitude, about 12 dB more, so the input curve has a reason
    // to move. The output of this run is not needed.
    const Signal32 loud = noiseAndTone(1, 8000, 2);
    Signal32 louder(1, 8000);
    for (int i = 0; i < 8000; ++i)
        louder.getWritePointer(0)[i] = 4.0f * loud.getReadPointer(0)[i];
    runStream(*p, louder, 1000, true);
    auto [in2, out2] = p->getSpectra(100);
    double rise = 0.0;
    for (int i = 0; i < 100; ++i)
        rise = std::max(rise, double(in2.getReadPointer(0)[i] - in1.getReadPointer(0)[i]));
    EXPECT_GT(rise, 0.0) << "the analyser follows the input while bypassed";

    // Audition: the removed part and the result add up to the input.
    p->reset();
    const Signal32 processed = runStream(*p, s, 1000);
    // Without this check a processor that removes nothing would also pass the sum test, with
    // silence as its removed part.
    EXPECT_GT(maxDifference(processed, s), 1e-3) << "something is removed";
    p->setParameterValue(DeEsser::AuditionIndex, 1.0f);
    p->reset();
    const Signal32 removed = runStream(*p, s, 1000);
    double worst = 0.0;
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        worst = std::max(worst, double(std::abs(processed.getReadPointer(0)[i] + removed.getReadPointer(0)[i] -
                                                s.getReadPointer(0)[i])));
    EXPECT_LT(worst, 1e-4);

    // Linking: mono is the same at any linking; stereo at 0 keeps channels apart.
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE(channels);
        const Signal32 x = noiseAndTone(channels, 20000, 3);
        auto a = makeProcessor(channels);
        auto b = makeProcessor(channels);
        a->setParameterValue(DeEsser::ThresholdIndex, -90.0f);
        b->setParameterValue(DeEsser::ThresholdIndex, -90.0f);
        a->setParameterValue(DeEsser::ChannelLinkingIndex, 0.0f);
        // Without taming every channel has the same gain ratio per bin.
        a->setParameterValue(DeEsser::TameIndex, 12.0f);
        b->setParameterValue(DeEsser::TameIndex, 12.0f);
        // The two processors share nothing, so the order in which the arguments are evaluated does
        // not matter. Linking is 0 in the first and at its default in the second.
        const double d = maxDifference(runStream(*a, x, 1000), runStream(*b, x, 1000));
        if (channels == 1)
            EXPECT_LT(d, 1e-5);
        else
            EXPECT_GT(d, 1e-4);
    }
}

TEST(DeEssing, RefusesFormatsItCannotFrame)
{
    struct Case
    {
        int inChannels, outChannels;
        double inRate, outRate;
        bool accepted;
    };
    // The rows cover channel counts that differ in both directions, rates that differ, and the
    // lowest accepted rate: 100 Hz passes and 99 Hz does not.
    const Case cases[] = {
        { 2, 2, 44100, 44100, true }, { 2, 1, 44100, 44100, false }, { 1, 2, 44100, 44100, false },
        { 1, 1, 44100, 48000, false }, { 1, 1, 100, 100, true },     { 1, 1, 99, 99, false },
    };
    for (const Case& c : cases)
    {
        // A new object per case, so a format accepted earlier can't influence the answer.
        DeEsser p;
        EXPECT_EQ(p.setFormat(makeFormat(c.inChannels, c.inRate), makeFormat(c.outChannels, c.outRate)), c.accepted)
            << c.inChannels << " " << c.outChannels << " " << c.inRate;
    }
    // Each length is the power of two nearest to rate / 25: 32000 / 25 = 1280 lies 256 from 1024
    // and 768 from 2048, so 1024 is expected.
    const std::pair<double, int> sizes[] = { { 44100, 2048 }, { 32000, 1024 }, { 22050, 1024 }, { 96000, 4096 },
                                             { 8000, 256 } };
    for (const auto& [r, n] : sizes)
    {
        DeEsser p;
        ASSERT_TRUE(p.setFormat(makeFormat(1, r), makeFormat(1, r)));
        EXPECT_EQ(p.getFrameLength(), n);
        EXPECT_EQ(p.getProcessingInfo().blockLatency, n / 2);
    }
}
