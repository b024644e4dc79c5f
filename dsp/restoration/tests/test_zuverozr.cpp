// Broadband noise reduction: sizes and refused formats, every profile mode
// and switch against a numpy model of the rule, the exact behaviours (no
// attenuation, solo, dynamic lag, learning, freezing, mid/side) and noise
// profile files, including damaged ones.
#include <gtest/gtest.h>

#include "core/dsp/IirFilter.h"
#include "core/files/MemoryStream.h"
#include "dsp/restoration/Zuverozr.h"
#include "support/ExternalTools.h"
#include "support/TestSignals.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using namespace velk::testing;

namespace
{
// At this rate the processor uses frames of 2048 samples and a hop of 512. The 512, 2048 and 1025
// written out in the tests below depend on it.
constexpr double rate = 44100.0;

Signal32 noise(int channels, int length, float amplitude, unsigned seed)
{
    return gaussianNoise(channels, length, amplitude, seed);
}

// All output for the input fed in blocks, padded with silence until as many
// samples came out as went in.
Signal32 runThrough(BaseAudioProcessor& p, const Signal32& input, int block = 1000)
{
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    Signal32 out(channels, n, 0.0f);
    int produced = 0;
    // The second condition gives up after 64 blocks of silence past the input, so a processor that
    // returns nothing cannot hang the test.
    for (int fed = 0; produced < n && fed < n + 64 * block; fed += block)
    {
        // The piece starts as silence, which pads the last partial block and all later ones. With
        // 44100 samples the 45th block holds 100 samples and 900 zeros.
        Signal32 piece(channels, block, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < block && fed + k < n; ++k)
                piece.getWritePointer(c)[k] = input.getReadPointer(c)[fed + k];
        const Signal32 y = p.process(piece, false);
        // The output of a call need not be as long as its input, so samples are appended as they
        // come and any beyond n are dropped.
        for (int k = 0; k < y.getNumOfSamples() && produced < n; ++k, ++produced)
            for (int c = 0; c < channels; ++c)
                out.getWritePointer(c)[produced] = y.getReadPointer(c)[k];
    }
    EXPECT_EQ(produced, n);
    return out;
}

// RMS of a - b from sample `from` on (b shifted by `shift`), in dB relative
// to b's RMS.
double differenceDb(const Signal32& a, const Signal32& b, int from, int shift = 0)
{
    double error = 0.0, power = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int k = from; k < a.getNumOfSamples(); ++k)
        {
            // A positive shift means that a lags b: with 512, sample 600 of a is compared with
            // sample 88 of b.
            const int j = k - shift;
            if (j < 0 || j >= b.getNumOfSamples())
                continue;
            const double d = double(a.getReadPointer(c)[k]) - b.getReadPointer(c)[j];
            error += d * d;
            power += double(b.getReadPointer(c)[j]) * b.getReadPointer(c)[j];
        }
    // The floors keep the logarithm finite. If no samples were compared the result is 0 dB, which
    // fails the checks for a small difference instead of passing them.
    return 10.0 * std::log10(std::max(error, 1e-60) / std::max(power, 1e-60));
}

// A refused format is recorded as a failure, but the processor is still returned. The mode stays
// at its default, which the adaptive cases below rely on.
std::unique_ptr<Zuverozr> configured(int channels, double r = rate)
{
    auto z = std::make_unique<Zuverozr>();
    EXPECT_TRUE(z->setFormat(AudioFormat(channels, r), AudioFormat(channels, r)));
    return z;
}

void setMode(Zuverozr& z, Zuverozr::NoiseProfileMode mode)
{
    // Parameters are floats, so the enumerator is cast through int. The scenarios below write the
    // same numbers directly: 1 is Static, 2 is Learn and 3 is Dynamic.
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(mode)));
}

// The channels follow one another and are not interleaved. Comparing two of these vectors is exact
// and includes their lengths.
std::vector<float> flatten(const Signal32& s)
{
    std::vector<float> v;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        v.insert(v.end(), s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
    return v;
}
} // namespace

TEST(ZuverozrFormat, SizesFollowTheRateAndBadFormatsAreRefused)
{
    // Each size is a power of two that lasts 32 to 47 ms: 256 samples at 8000 Hz are 32 ms, and
    // 2048 at 44100 Hz are 46 ms.
    const std::map<double, int> sizes = {{8000, 256},  {16000, 512},  {22050, 1024},  {32000, 1024},  {44100, 2048},
                                         {48000, 2048}, {88200, 4096}, {96000, 4096}, {176400, 8192}, {192000, 8192}};
    for (const auto& [r, fft] : sizes)
    {
        Zuverozr z;
        ASSERT_TRUE(z.setFormat(AudioFormat(2, r), AudioFormat(2, r))) << r;
        EXPECT_EQ(z.getFftSize(), fft) << r;
        EXPECT_EQ(z.getFrameLength(), fft) << r;
        EXPECT_EQ(z.getHopSize(), fft / 4) << r;
        // Outside Dynamic mode no output has to be dropped for alignment, though a block still has
        // to wait for its frame to fill.
        EXPECT_EQ(z.getProcessingInfo().outputLatency, 0);
        EXPECT_GT(z.getProcessingInfo().blockLatency, 0);
    }

    struct Bad
    {
        const char* what;
        AudioFormat in, out;
    };
    const Bad bad[] = {
        {"rate 99 Hz gives no hop", AudioFormat(1, 99.0), AudioFormat(1, 99.0)},
        {"rate 50 Hz", AudioFormat(1, 50.0), AudioFormat(1, 50.0)},
        {"NaN rate", AudioFormat(1, std::nan("")), AudioFormat(1, std::nan(""))},
        {"channel counts differ", AudioFormat(2, rate), AudioFormat(1, rate)},
        {"rates differ", AudioFormat(1, rate), AudioFormat(1, 48000.0)},
        {"no channels", AudioFormat(0, rate), AudioFormat(0, rate)},
    };
    for (const Bad& b : bad)
    {
        // Starting from a working format shows that a refusal also drops the earlier setup and
        // does not go on with it.
        auto z = configured(1);
        EXPECT_FALSE(z->setFormat(b.in, b.out)) << b.what;
        // Unconfigured: the input passes as it is.
        const Signal32 x = noise(b.in.getNumOfChannels(), 300, 0.1f, 3);
        const Signal32 y = z->process(x, false);
        EXPECT_EQ(y.getNumOfSamples(), x.getNumOfSamples()) << b.what;
    }
    Zuverozr z;
    EXPECT_TRUE(z.setFormat(AudioFormat(1, 100.0), AudioFormat(1, 100.0))); // the lowest rate with a hop
    EXPECT_EQ(z.getHopSize(), 1);
}

TEST(ZuverozrExact, NoAttenuationSoloAndDynamicLag)
{
    const Signal32 x = noise(2, 44100, 0.05f, 11);
    // Twenty hops, 10240 samples, are skipped so that the comparison covers settled processing
    // only.
    const int settle = 20 * 512;

    // No attenuation: the input, time-aligned.
    auto flat = configured(2);
    // With 0 dB as the largest attenuation no bin may be lowered. Comparing from sample 0 also
    // covers the very first frames.
    flat->setParameterValue(Zuverozr::MaximumAttenuationIndex, 0.0f);
    EXPECT_LT(differenceDb(runThrough(*flat, x), x, 0), -120.0);

    // Solo and normal output add up to the input.
    for (const auto mode : {Zuverozr::NoiseProfileMode::Adaptive, Zuverozr::NoiseProfileMode::Dynamic})
    {
        auto normal = configured(2);
        auto solo = configured(2);
        // Both processors get the same history. The sum can only cancel if they arrive at the same
        // gains.
        for (Zuverozr* z : {normal.get(), solo.get()})
        {
            if (mode == Zuverozr::NoiseProfileMode::Dynamic)
            {
                // Dynamic works within a learned profile.
                setMode(*z, Zuverozr::NoiseProfileMode::Learn);
                runThrough(*z, x);
            }
            setMode(*z, mode);
            // The reset follows the learning pass, so its audio does not run into the comparison.
            z->reset();
        }
        solo->setParameterValue(Zuverozr::SoloNoiseIndex, 1.0f);
        const Signal32 a = runThrough(*normal, x);
        const Signal32 b = runThrough(*solo, x);
        Signal32 sum(2, x.getNumOfSamples());
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < x.getNumOfSamples(); ++k)
                sum.getWritePointer(c)[k] = a.getReadPointer(c)[k] + b.getReadPointer(c)[k];
        // Dynamic mode puts out its audio one hop late, so the sum is compared with the input 512
        // samples earlier.
        const int shift = mode == Zuverozr::NoiseProfileMode::Dynamic ? 512 : 0;
        EXPECT_LT(differenceDb(sum, x, settle, shift), -100.0) << int(mode);
        // Without this check a processor that does nothing would pass: solo would be silent,
        // normal would equal the input, and their sum would be right.
        EXPECT_GT(differenceDb(a, x, settle, shift), -40.0) << "the noise was reduced";
    }

    // Dynamic: one hop more to drop, and the output one frame later.
    auto dynamic = configured(2);
    setMode(*dynamic, Zuverozr::NoiseProfileMode::Dynamic);
    // The latency follows the mode at once, without another setFormat and before any audio is
    // processed.
    EXPECT_EQ(dynamic->getProcessingInfo().outputLatency, 512);
    dynamic->setParameterValue(Zuverozr::MaximumAttenuationIndex, 0.0f);
    const Signal32 lagged = runThrough(*dynamic, x);
    // The first 2048 samples, one whole frame, are left out.
    EXPECT_LT(differenceDb(lagged, x, 2048, 512), -120.0);
    setMode(*dynamic, Zuverozr::NoiseProfileMode::Static);
    EXPECT_EQ(dynamic->getProcessingInfo().outputLatency, 0);
}

TEST(ZuverozrExact, LearnThenStaticAndAdaptiveFreeze)
{
    const Signal32 x = noise(1, 30000, 0.05f, 5);
    auto z = configured(1);
    setMode(*z, Zuverozr::NoiseProfileMode::Learn);
    const Signal32 y = runThrough(*z, x);
    EXPECT_LT(differenceDb(y, x, 0), -120.0) << "learning passes the audio";
    // While learning, the thresholds in use stay at zero. The learned values take effect only
    // after the switch to Static.
    for (float t : flatten(z->getCurrentNoiseThresholds()))
        ASSERT_EQ(t, 0.0f);
    setMode(*z, Zuverozr::NoiseProfileMode::Static);
    z->process(noise(1, 2048, 0.05f, 6), false); // applies the switch at the next frame
    const Signal32 learned = z->getNoiseEstimator().getNoiseMagnitudes();
    // 30000 samples hold about 58 hops of 512, so a learner that counts each frame is well past
    // 40.
    EXPECT_GT(z->getNoiseEstimator().getFrameCount(), 40);
    // Static mode must use the learned magnitudes exactly as the estimator holds them.
    EXPECT_EQ(flatten(z->getCurrentNoiseThresholds()), flatten(learned));

    // Adaptive to static keeps the last adaptive thresholds, also when the
    // noise then changes.
    auto a = configured(1);
    runThrough(*a, x);
    const auto last = flatten(a->getCurrentNoiseThresholds());
    // Two empty lists would compare equal at the end, so there must be thresholds to keep.
    ASSERT_FALSE(last.empty());
    setMode(*a, Zuverozr::NoiseProfileMode::Static);
    // This noise is ten times louder than the first. Thresholds that still adapted would rise with
    // it.
    runThrough(*a, noise(1, 20000, 0.5f, 8));
    EXPECT_EQ(flatten(a->getCurrentNoiseThresholds()), last);
}

TEST(ZuverozrExact, AveragingSpansNineFramesForSteadyInput)
{
    // Both rates use a 2048-sample frame, so the expected count is the same.
    for (double r : {44100.0, 48000.0})
    {
        auto z = configured(1, r);
        std::vector<float> tone(20000);
        for (size_t k = 0; k < tone.size(); ++k)
            tone[k] = 0.3f * float(std::sin(2 * M_PI * 1000 * double(k) / r));
        Signal32 x(1, int(tone.size()));
        std::copy(tone.begin(), tone.end(), x.getWritePointer(0));
        // The tone goes in with a single call because runThrough would append silence and end the
        // steady stretch.
        z->process(x, false); // no silence after it: the input stays steady
        EXPECT_EQ(z->getAveragedFrameCount(), 9) << r;
    }
}

TEST(ZuverozrExact, MidSideProcessesMidAndSide)
{
    const Signal32 x = noise(2, 30000, 0.05f, 21);
    // With 1 / sqrt(2) the transform keeps the power and is its own inverse: left 1 and right 0
    // give 0.707 for both mid and side, and h * (m + s) and h * (m - s) return 1 and 0.
    const float h = float(1.0 / std::sqrt(2.0));
    Signal32 ms(2, x.getNumOfSamples());
    for (int k = 0; k < x.getNumOfSamples(); ++k)
    {
        const float l = x.getReadPointer(0)[k], r = x.getReadPointer(1)[k];
        ms.getWritePointer(0)[k] = h * (l + r);
        ms.getWritePointer(1)[k] = h * (l - r);
    }
    // The reference is an ordinary processor that gets mid and side as its two channels. Its
    // output is turned back into left and right by hand.
    auto plain = configured(2);
    const Signal32 processedMs = runThrough(*plain, ms);
    Signal32 expected(2, x.getNumOfSamples());
    for (int k = 0; k < x.getNumOfSamples(); ++k)
    {
        const float m = processedMs.getReadPointer(0)[k], s = processedMs.getReadPointer(1)[k];
        expected.getWritePointer(0)[k] = h * (m + s);
        expected.getWritePointer(1)[k] = h * (m - s);
    }
    auto midSide = configured(2);
    midSide->setParameterValue(Zuverozr::MidSideIndex, 1.0f);
    const Signal32 y = runThrough(*midSide, x);
    EXPECT_LT(differenceDb(y, expected, 0), -100.0);
    // Without this check a switch with no effect could go unnoticed if both ways happened to
    // agree.
    EXPECT_GT(differenceDb(y, runThrough(*configured(2), x), 10000), -60.0) << "mid/side changes the result";
}

// -- Noise profiles ---------------------------------------------------------------

namespace
{
// The result is an 8-byte marker followed by the histogram's own state, as the profile test below
// checks.
std::vector<std::uint8_t> profileOf(const Zuverozr& z)
{
    files::MemoryStream out;
    EXPECT_TRUE(z.writeHistrogramToStream(out));
    return out.toVector();
}

// The verdict is returned and not asserted, because callers expect success for some profiles and
// refusal for others.
bool load(Zuverozr& z, const std::vector<std::uint8_t>& bytes)
{
    files::MemoryStream in(bytes.data(), int(bytes.size()));
    return z.loadHistogramFromStream(in);
}

// Appends the value's bytes in the machine's own order: a 32-bit 2 becomes 02 00 00 00 on a
// little-endian machine. The copy through memcpy works for each plain type without regard to
// alignment.
template <typename T>
void put(std::vector<std::uint8_t>& bytes, T v)
{
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

// Builds a marker, three 32-bit header fields and then the values. The number of values is given
// apart from channels and bins, so a table can hold fewer than its header announces.
std::vector<std::uint8_t> table(std::int32_t version, std::int32_t channels, std::int32_t bins, float value,
                                int floats)
{
    std::vector<std::uint8_t> b;
    put(b, Zuverozr::magnitudeTableMarker);
    put(b, version);
    put(b, channels);
    put(b, bins);
    for (int i = 0; i < floats; ++i)
        put(b, value);
    return b;
}
} // namespace

TEST(ZuverozrProfile, WrittenProfilesReadBackAndBadOnesChangeNothing)
{
    auto learner = configured(2);
    setMode(*learner, Zuverozr::NoiseProfileMode::Learn);
    runThrough(*learner, noise(2, 30000, 0.05f, 2));
    setMode(*learner, Zuverozr::NoiseProfileMode::Static);
    // One silent frame is enough for the switch to Static to take effect before the profile is
    // written.
    learner->process(Signal32(2, 2048, 0.0f), false);
    const auto bytes = profileOf(*learner);
    const std::vector<std::uint8_t> marker = {0x38, 0xd6, 0xc4, 0x4a, 0xb6, 0x17, 0x25, 0xd5};
    // The ranges below step 8 bytes into the vector, so a shorter one must stop the test here.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), marker);
    files::MemoryStream histogram;
    learner->getNoiseHistogram()->writeStateToStream(histogram);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()), histogram.toVector());

    // This processor has learned nothing, so whatever thresholds it shows after loading come from
    // the profile.
    auto reader = configured(2);
    setMode(*reader, Zuverozr::NoiseProfileMode::Static);
    ASSERT_TRUE(load(*reader, bytes));
    const auto thresholds = flatten(reader->getCurrentNoiseThresholds());
    // The means of the histogram are in force right after loading, with no frame processed in
    // between.
    EXPECT_EQ(thresholds, flatten(learner->getNoiseHistogram()->getMeanMagnitudes()));

    // Version 2 of the table: true, and the thresholds become the current
    // noise magnitudes; the histogram stays.
    const auto counts = reader->getNoiseHistogram()->getCounts();
    // The table announces 2 x 1025 values but carries none, and version 2 is accepted all the
    // same. The 0.5 is therefore never written.
    EXPECT_TRUE(load(*reader, table(2, 2, 1025, 0.5f, 0)));
    EXPECT_EQ(flatten(reader->getCurrentNoiseThresholds()), thresholds);
    EXPECT_EQ(reader->getNoiseHistogram()->getCounts(), counts);

    struct Bad
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> unknown = bytes;
    unknown[0] ^= 0xff;
    // Half the bytes keep the marker intact, so reading fails only inside the histogram.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    std::vector<std::uint8_t> zeroRun = bytes;
    // The marker takes 8 bytes, so this is byte 20 of the histogram's state, where the case needs
    // a run length of 0.
    zeroRun[8 + 20] = 0;
    // The huge table asks for 2^20 * 2^20 = 2^40 values, a product that does not fit in 32 bits,
    // while only ten are present.
    const Bad bad[] = {
        {"unknown marker", unknown},
        {"short marker", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5)},
        {"truncated histogram", cut},
        {"run length 0", zeroRun},
        {"table without version", std::vector<std::uint8_t>(marker.begin(), marker.end())},
        {"table shorter than its counts", table(1, 2, 1025, 0.5f, 100)},
        {"table of negative size", table(1, -2, 1025, 0.5f, 10)},
        {"table of huge size", table(1, 1 << 20, 1 << 20, 0.5f, 10)},
    };
    for (const Bad& b : bad)
    {
        std::vector<std::uint8_t> fixed = b.bytes;
        // Only the table without a version is 8 bytes long. It was filled with the histogram's
        // marker, which is replaced here by the table's, lowest byte first.
        if (std::string(b.what).rfind("table", 0) == 0 && b.bytes.size() == 8)
            for (int i = 0; i < 8; ++i)
                fixed[size_t(i)] = std::uint8_t(Zuverozr::magnitudeTableMarker >> (8 * i));
        EXPECT_FALSE(load(*reader, fixed)) << b.what;
        // Thresholds and histogram are compared after each refusal, so a profile that fails half
        // way must not leave part of itself behind.
        EXPECT_EQ(flatten(reader->getCurrentNoiseThresholds()), thresholds) << b.what;
        EXPECT_EQ(reader->getNoiseHistogram()->getCounts(), counts) << b.what;
    }

    // A version-1 table of other dimensions is laid out onto the format.
    EXPECT_TRUE(load(*reader, table(1, 1, 10, 0.25f, 10)));
    const Signal32 t = reader->getCurrentNoiseThresholds();
    ASSERT_EQ(t.getNumOfChannels(), 2);
    ASSERT_EQ(t.getNumOfSamples(), 1025);
    // Channel 1 gets the values of the table's only channel. Bin 9 is the last one given, and the
    // bins after it are 0.
    EXPECT_EQ(t.getReadPointer(1)[9], 0.25f);
    EXPECT_EQ(t.getReadPointer(1)[10], 0.0f);
    const Signal32 out = runThrough(*reader, noise(2, 8000, 0.1f, 4));
    // Most thresholds are now zero, and the gains computed from them must still give finite
    // samples.
    for (float v : flatten(out))
        ASSERT_TRUE(std::isfinite(v));
}

// -- Against the numpy model --------------------------------------------------

namespace
{
// One scenario: parameters before the first frame, and changes at frames.
struct Scenario
{
    std::string name;
    // Keyed by parameter index. Parameters not listed keep the processor's defaults.
    std::map<int, float> parameters;
    std::map<int, std::map<int, float>> changes; // frame -> parameters
    // Must describe the same settings as the parameters above. Nothing links the two, so they have
    // to be edited together.
    std::string python;                          // the model's parameters
    // Must name the same frames and modes as the changes above.
    std::string pythonChanges;                   // frame -> mode name
    int draws = 1;                               // noise draws it runs on
};

// Noise draws: 3 s slices of one repeatable sox draw.
constexpr int noiseDraws = 3;

// Runs the model over the input spectra and compares each frame with ours. It prints three
// numbers: the largest difference in dB relative to the input's RMS, the level change over the
// last 50 frames in dB, and how many level decisions lay close to a half step. A mode change
// applies before the frame it is listed under.
const char* reductionJudge = R"PY(
import sys, numpy as np
sys.path.insert(0, sys.argv[1])
from noise_model import *
C, B, rate, fft = 2, 1025, 44100.0, 2048
X = np.fromfile(sys.argv[2], np.complex64).reshape(-1, C, B)
Y = np.fromfile(sys.argv[3], np.complex64).reshape(-1, C, B)
p = eval(sys.argv[4])
changes = eval(sys.argv[5])
emph = np.fromfile(sys.argv[6], np.float32).reshape(C, B)
m = NoiseReduction(C, B, rate, fft, p, emph)
ref = float(np.sqrt(np.mean(np.abs(X.astype(np.complex128)) ** 2)))
# Level decisions that land within 8 float32 spacings of a half step: the
# processor's magnitudes may round them the other way.
def fragile(x):
    with np.errstate(all='ignore'):
        v = f32(L) + f32(20) * log10f(x)
    return int(np.count_nonzero(np.abs(np.abs(v - np.floor(v)) - f32(0.5)) <= 8 * np.spacing(np.abs(v))))
worst = 0.0
near = 0
counted = None
for i in range(X.shape[0]):
    if i in changes:
        m.set_mode(changes[i])
    out = m.frame(X[i])
    worst = max(worst, float(np.max(np.abs(out.astype(np.complex128) - Y[i]))))
    if m.est.sm is not None and m.est.sm is not counted:
        counted = m.est.sm
        near += fragile(counted)
    if m.p['mode'] == 'Dynamic':
        re, im = X[i].real.astype(np.float32), X[i].imag.astype(np.float32)
        near += fragile(np.sqrt(re * re + im * im))
gain = float(np.sqrt(np.mean(np.abs(Y[-50:].astype(np.complex128)) ** 2) / np.mean(np.abs(X[-50:].astype(np.complex128)) ** 2)))
print(20 * np.log10(max(worst, 1e-30) / ref), 20 * np.log10(gain), near)
)PY";

// Spectra of sox white noise plus a tone that comes and goes, windowed by our
// analysis window (numpy computes them), one file x<d>.c64 per noise draw.
bool makeSpectra(const ScratchFolder& folder, const Zuverozr& z)
{
    if (!requireTool("sox"))
        return false;
    // The window comes from the processor itself, so the spectra match what its own analysis would
    // deliver.
    const Signal32& w = z.getAnalysisWindow();
    writeFloats(folder.file("window.f32"), std::vector<float>(w.getReadPointer(0), w.getReadPointer(0) + 2048));
    // -R makes sox repeat the same random numbers. One stereo file of 3 * 3 = 9 seconds is made,
    // and the script cuts it into the draws.
    if (!runCommand("sox -R -n " + soxRaw(rate, 2) + " '" + folder.file("noise.f32") + "' synth " +
                    std::to_string(3 * noiseDraws) + " whitenoise vol 0.05"))
        return false;
    // Draw d covers 132300 samples. Channel 0 gets a 1 kHz tone that a 0.7 Hz sine switches on and
    // off about every 0.7 s, and channel 1 a steady 5 kHz tone. Frames of 2048 samples every 512
    // give 255 spectra per draw.
    const std::string script = R"PY(
import sys, numpy as np
noise = np.fromfile(sys.argv[1], np.float32).reshape(-1, 2).T.astype(np.float64)
w = np.fromfile(sys.argv[2], np.float32).astype(np.float64)
n = 3 * 44100
for d in range(int(sys.argv[4])):
    x = noise[:, d * n:(d + 1) * n].copy()
    t = np.arange(x.shape[1]) / 44100.0
    x[0] += 0.1 * np.sin(2 * np.pi * 1000 * t) * (np.sin(2 * np.pi * 0.7 * t) > 0)
    x[1] += 0.05 * np.sin(2 * np.pi * 5000 * t)
    out = [np.fft.rfft(x[:, s:s + 2048] * w, axis=1) for s in range(0, x.shape[1] - 2048 + 1, 512)]
    np.array(out).astype(np.complex64).tofile(sys.argv[3] + '%d.c64' % d)
)PY";
    return runPython(folder, script,
                     folder.file("noise.f32") + " " + folder.file("window.f32") + " " + folder.file("x") + " " +
                         std::to_string(noiseDraws));
}

std::vector<ComplexSignal32> readSpectra(const std::string& path)
{
    // Opened at the end so that the position gives the file's size, then moved back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = size_t(in.tellg());
    in.seekg(0);
    // The values of one frame: both channels, one after the other.
    const size_t per = 2 * 1025;
    std::vector<std::complex<float>> v(bytes / sizeof(std::complex<float>));
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(std::complex<float>)));
    std::vector<ComplexSignal32> frames;
    // Only whole frames are taken, so a partial one at the end is dropped.
    for (size_t f = 0; f + per <= v.size(); f += per)
    {
        ComplexSignal32 s(2, 1025);
        // Matches the order numpy wrote: frame, then channel, then bin.
        for (int c = 0; c < 2; ++c)
            std::copy_n(v.begin() + long(f + size_t(c) * 1025), 1025, s.getWritePointer(c));
        frames.push_back(s);
    }
    return frames;
}
} // namespace

TEST(ZuverozrModel, EveryModeAndSwitchAgreesWithNumpy)
{
    using I = Zuverozr::ParameterIndex;
    const std::map<int, float> emphasis = {{I::EmphasisIndex, 1.0f},        {I::LowShelfGainIndex, 6.0f},
                                           {I::LowShelfFrequencyIndex, 300.0f}, {I::HighMidGainIndex, -6.0f},
                                           {I::HighMidBandwidthIndex, 0.5f},  {I::HighShelfGainIndex, 9.0f},
                                           {I::HighShelfSlopeIndex, 24.0f}};
    std::map<int, float> emphasisStatic = emphasis;
    // Despite the name the run starts in Learn (2), and the change at frame 60 makes it Static
    // (1).
    emphasisStatic[I::NoiseProfileModeIndex] = 2.0f;
    // Each entry states its settings twice, as parameter indices for the processor and as a Python
    // dictionary for the model. A difference between the two would show up as a processing error.
    const std::vector<Scenario> scenarios = {
        {"learn then static", {{I::NoiseProfileModeIndex, 2.0f}}, {{60, {{I::NoiseProfileModeIndex, 1.0f}}}},
         "{'mode': 'Learn'}", "{60: 'Static'}"},
        // The window minimum and, in "Combined", the narrow-band mask drawn
        // from it turn a single level decision into a large output change:
        // these run on every draw.
        {"adaptive broadband", {}, {}, "{'mode': 'Adaptive'}", "{}", noiseDraws},
        {"adaptive combined", {{I::EstimationModeIndex, 1.0f}}, {}, "{'mode': 'Adaptive', 'combined': True}", "{}",
         noiseDraws},
        {"learn then dynamic", {{I::NoiseProfileModeIndex, 2.0f}}, {{60, {{I::NoiseProfileModeIndex, 3.0f}}}},
         "{'mode': 'Learn'}", "{60: 'Dynamic'}"},
        {"adaptive then frozen", {}, {{90, {{I::NoiseProfileModeIndex, 1.0f}}}}, "{'mode': 'Adaptive'}",
         "{90: 'Static'}"},
        {"solo noise",
         {{I::NoiseProfileModeIndex, 2.0f}, {I::SoloNoiseIndex, 1.0f}},
         {{60, {{I::NoiseProfileModeIndex, 1.0f}}}},
         "{'mode': 'Learn', 'solo': True}",
         "{60: 'Static'}"},
        {"reaction, knee, reduction, attenuation",
         {{I::ReactionTimeIndex, 300.0f},
          {I::SoftKneeIndex, 70.0f},
          {I::ReductionIndex, 6.0f},
          {I::MaximumAttenuationIndex, -20.0f},
          {I::AdaptationTimeIndex, 0.5f}},
         {},
         "{'mode': 'Adaptive', 'reaction': 300.0, 'knee': 70.0, 'reduction': 6.0, 'maxatt': -20.0, 'adapt': 0.5}",
         "{}"},
        {"emphasis", emphasisStatic, {{60, {{I::NoiseProfileModeIndex, 1.0f}}}}, "{'mode': 'Learn', 'emphasis': True}",
         "{60: 'Static'}"},
    };

    ScratchFolder folder;
    Zuverozr probe;
    // This processor never handles audio. It only supplies the analysis window.
    ASSERT_TRUE(probe.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    ASSERT_TRUE(makeSpectra(folder, probe));
    std::vector<std::vector<ComplexSignal32>> draws;
    for (int d = 0; d < noiseDraws; ++d)
    {
        draws.push_back(readSpectra(folder.file("x" + std::to_string(d) + ".c64")));
        // The latest mode change is at frame 90, so this leaves more than 100 frames after it.
        ASSERT_GT(draws.back().size(), 200u);
    }

    for (const Scenario& s : scenarios)
        for (int d = 0; d < s.draws; ++d)
        {
            SCOPED_TRACE(s.name + ", noise draw " + std::to_string(d));
            const std::vector<ComplexSignal32>& frames = draws[size_t(d)];
            // A new processor for each run, so that no estimate carries over from the previous
            // one.
            auto z = configured(2);
            for (const auto& [i, v] : s.parameters)
                z->setParameterValue(i, v);
            // The emphasis curve as our Butterworth responses give it.
            std::vector<float> f(1025);
            // The frequency of bin i: bin 1 lies at 21.5 Hz and bin 1024 at 22050 Hz.
            for (int i = 0; i < 1025; ++i)
                f[size_t(i)] = float(i * rate / 2048);
            // The values are read back from the processor, so defaults that a scenario does not
            // set enter the curve as well.
            const auto value = [&](int i) { return z->getParameterValue(i); };
            // Four responses make up the curve, two shelves and two peaks. The slope parameters
            // are divided by 6 first, so a slope of 24 is passed as 4.
            const Signal32 curve[] = {
                Butterworth::evaluateLowShelfFilter(f, value(I::LowShelfGainIndex), value(I::LowShelfFrequencyIndex),
                                                    value(I::LowShelfSlopeIndex) / 6.0f, 0.0f),
                Butterworth::evaluatePeakFilter(f, value(I::LowMidGainIndex), value(I::LowMidFrequencyIndex),
                                                value(I::LowMidBandwidthIndex), 2.0f),
                Butterworth::evaluatePeakFilter(f, value(I::HighMidGainIndex), value(I::HighMidFrequencyIndex),
                                                value(I::HighMidBandwidthIndex), 2.0f),
                Butterworth::evaluateHighShelfFilter(f, value(I::HighShelfGainIndex),
                                                     value(I::HighShelfFrequencyIndex),
                                                     value(I::HighShelfSlopeIndex) / 6.0f, 0.0f)};
            // The gains multiply per bin. The curve is stored once per channel because the judge
            // reads 2 x 1025 values.
            std::vector<float> gains;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1025; ++i)
                    gains.push_back(curve[0].getReadPointer(0)[i] * curve[1].getReadPointer(0)[i]
                                    * curve[2].getReadPointer(0)[i] * curve[3].getReadPointer(0)[i]);
            writeFloats(folder.file("emphasis.f32"), gains);

            std::ofstream out(folder.file("y.c64"), std::ios::binary);
            const Signal32 unused;
            for (size_t i = 0; i < frames.size(); ++i)
            {
                // Changes go in before their frame is processed, in the same order as in the
                // judge. One frame later would compare different modes.
                if (auto it = s.changes.find(int(i)); it != s.changes.end())
                    for (const auto& [index, v] : it->second)
                        z->setParameterValue(index, v);
                const auto result = z->process(frames[i], unused, false);
                // Each input frame must give exactly one output frame, or the two files would no
                // longer line up frame by frame.
                ASSERT_EQ(result.size(), 1u);
                for (int c = 0; c < 2; ++c)
                    out.write(reinterpret_cast<const char*>(result.front().getReadPointer(c)),
                              std::streamsize(1025 * sizeof(std::complex<float>)));
            }
            // Closing writes out what is still buffered before Python opens the file.
            out.close();
            std::string log;
            const std::string x = folder.file("x" + std::to_string(d) + ".c64");
            // The dictionaries contain single quotes, so they are passed to the shell in double
            // quotes.
            ASSERT_TRUE(runPython(folder, reductionJudge,
                                  "'" + modelFolder() + "' " + x + " " + folder.file("y.c64") + " \"" + s.python +
                                      "\" \"" + s.pythonChanges + "\" " + folder.file("emphasis.f32"),
                                  &log));
            const auto r = parseNumbers(log);
            // The checks below index all three numbers, so a short log has to stop the test here
            // and show itself.
            ASSERT_EQ(r.size(), 3u) << log;
            EXPECT_LT(r[0], -70.0) << "largest difference to the model, dB of the input RMS; " << r[2]
                                   << " of the model's level decisions lay within float32 rounding of a half step (such a decision may go "
                                      "either way)";
            std::cout << "[noise reduction] " << s.name << ", draw " << d << ": model difference " << r[0]
                      << " dB, level change at the end " << r[1] << " dB, half-step decisions " << r[2] << "\n";
        }
}

// -- The judged case: tones in white noise, beside the model and sox ----------

namespace
{
// Records the spectra the base hands on and passes them, or replays spectra
// given to it: the numpy model's frames then go through the same synthesis.
class SpectrumTap : public BaseSpectralProcessor
{
public:
    explicit SpectrumTap(const Zuverozr& like)
    {
        // Must be set before configureLike, which generates the windows.
        m_lowLatencyWindow = true;
        configureLike(like);
    }
    // Sets the format through the outermost base class and copies the sizes from the other
    // processor, then generates the windows for those sizes and clears the audio. Calling it again
    // restarts the synthesis for the replay, while the recorded and replayed spectra stay.
    void configureLike(const Zuverozr& like)
    {
        BaseAudioProcessor::setFormat(like.getInputFormat(), like.getOutputFormat());
        m_fftSize = like.getFftSize();
        m_frameLength = like.getFrameLength();
        m_hopSize = like.getHopSize();
        generateWindows();
        reset();
    }
    using BaseSpectralProcessor::process;
    // Whether this records or replays depends only on replay being empty. The using line above
    // keeps the base's process for audio visible, which this override would otherwise hide.
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        if (replay.empty())
        {
            recorded.push_back(spectrum);
            return spectrumList({spectrum});
        }
        // Asking for more frames than there are repeats the last one: with 3 frames, the sixth
        // call still gets index 2.
        const size_t i = std::min(next++, replay.size() - 1);
        return spectrumList({replay[i]});
    }
    std::vector<ComplexSignal32> recorded;
    std::vector<ComplexSignal32> replay;
    // Only replaying advances this, so a replay after a recording starts at the first frame.
    size_t next = 0;
};

// Least-squares amplitudes of the tones (sine and cosine per frequency, and
// an offset) over [from, to), the residual's RMS, and the share of the
// residual's power within 1.1 Bark of a tone.
struct ToneFit
{
    // In the order of the requested frequencies. Empty when the fit failed, so callers check the
    // size before they index it.
    std::vector<double> amplitudes;
    double residual = 0.0;
    double nearTones = 0.0;
};

// A tone's amplitude is the hypotenuse of its sine and cosine parts, so 3 and 4 give 5. The result
// does not depend on the phase, and a delay in the output does not disturb it.
ToneFit fitTones(const ScratchFolder& folder, const Signal32& s, const std::vector<double>& frequencies, int from,
                 int to)
{
    std::vector<float> v(s.getReadPointer(0) + from, s.getReadPointer(0) + to);
    writeFloats(folder.file("fit.f32"), v);
    // Becomes a list such as 100,1000,5000, with a comma at the end. The script skips the empty
    // last item.
    std::ostringstream f;
    for (double x : frequencies)
        f << x << ",";
    // The residual is what remains after the fitted tones and the offset are taken away. For the
    // share near the tones, its spectrum is put on the Bark scale: 1000 Hz lies at 8.53, so power
    // between 7.43 and 9.63 counts as near it.
    const std::string script = R"PY(
import sys, numpy as np
y = np.fromfile(sys.argv[1], np.float32).astype(np.float64)
fs = [float(v) for v in sys.argv[2].split(',') if v]
t = (np.arange(len(y)) + float(sys.argv[3])) / 44100.0
cols = [np.ones_like(t)]
for f in fs:
    cols += [np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)]
A = np.array(cols).T
c, *_ = np.linalg.lstsq(A, y, rcond=None)
amps = [np.hypot(c[1 + 2 * i], c[2 + 2 * i]) for i in range(len(fs))]
r = y - A @ c
P = np.abs(np.fft.rfft(r)) ** 2
bark = lambda f: np.maximum(0.0, 26.81 * f / (1960.0 + f) - 0.53)
z = bark(np.fft.rfftfreq(len(r), 1 / 44100.0))
near = np.zeros(len(P), bool)
for f in fs:
    near |= np.abs(z - bark(f)) <= 1.1
print(*amps, np.sqrt(np.mean(r ** 2)), P[near].sum() / P.sum())
)PY";
    std::string log;
    ToneFit fit;
    if (!runPython(folder, script, folder.file("fit.f32") + " " + f.str() + " " + std::to_string(from), &log))
        return fit;
    const auto n = parseNumbers(log);
    // One amplitude per tone, then the residual and the share near the tones.
    if (n.size() != frequencies.size() + 2)
    {
        ADD_FAILURE() << log;
        return fit;
    }
    fit.amplitudes.assign(n.begin(), n.end() - 2);
    fit.residual = n[n.size() - 2];
    fit.nearTones = n.back();
    return fit;
}

Signal32 fromFloats(const std::vector<float>& v)
{
    Signal32 s(1, int(v.size()));
    std::copy(v.begin(), v.end(), s.getWritePointer(0));
    return s;
}

// RNNoise on a 44.1 kHz mono signal: it works at 48 kHz, so sox's very high
// quality rate conversion takes the signal there and the result back. It
// needs no profile and gets the whole signal. Empty on failure (the test has
// failed then).
std::vector<float> denoisedByRnnoise(const ScratchFolder& folder, const std::vector<float>& x)
{
    if (!requireTool("sox"))
        return {};
    writeFloats(folder.file("rnn44.f32"), x);
    // The steps are joined with ||, so the first that fails ends the chain and the next never
    // reads a file that was not made.
    if (!runCommand("sox " + soxRaw(44100, 1) + " '" + folder.file("rnn44.f32") + "' " + soxRaw(48000, 1) + " '" +
                    folder.file("rnn48.f32") + "' rate -v 48000")
        || !runRnnoise(folder.file("rnn48.f32"), folder.file("rnn48-out.f32"), 1)
        || !runCommand("sox " + soxRaw(48000, 1) + " '" + folder.file("rnn48-out.f32") + "' " + soxRaw(44100, 1) +
                       " '" + folder.file("rnn44-out.f32") + "' rate -v 44100"))
        return {};
    std::vector<float> y = readFloats(folder.file("rnn44-out.f32"));
    // Converting the rate twice may change the length by a sample or two. The 2 is added to the
    // left side because subtracting it from an unsigned size could wrap.
    if (y.size() + 2 < x.size() || y.size() > x.size() + 2)
    {
        ADD_FAILURE() << "RNNoise returned " << y.size() << " samples for " << x.size();
        return {};
    }
    // Brought to the input's length, with zeros added if it was short, so that callers can index
    // both alike.
    y.resize(x.size(), 0.0f);
    return y;
}
} // namespace

TEST(ZuverozrJudged, TonesInWhiteNoiseBesideTheModelAndSox)
{
    ScratchFolder folder;
    const std::vector<double> tones = {100.0, 1000.0, 5000.0};
    // One second of noise to learn from, then three seconds with the tones.
    const int lead = 44100, n = 4 * 44100;
    // Tones at -20 dBFS each, white noise 10 dB below each tone, a noise-only lead.
    std::mt19937 rng(17);
    // A tone of amplitude 0.1 has a power of 0.01 / 2 = 0.005, and 10 dB less is 0.0005.
    const double noisePower = 0.01 / 2 / 10.0;
    std::normal_distribution<float> g(0.0f, float(std::sqrt(noisePower)));
    Signal32 x(1, n), noiseAlone(1, n);
    for (int k = 0; k < n; ++k)
    {
        double v = g(rng);
        // The same random values go into both signals, so they differ by the tones only.
        noiseAlone.getWritePointer(0)[k] = float(v);
        // The tones start after whole cycles, since each frequency is a whole number of Hz and the
        // lead lasts one second. They begin at zero and make no click.
        if (k >= lead)
            for (double f : tones)
                v += 0.1 * std::sin(2 * M_PI * f * k / 44100.0);
        x.getWritePointer(0)[k] = float(v);
    }
    const Signal32 leadPart = fromFloats(std::vector<float>(x.getReadPointer(0), x.getReadPointer(0) + lead));
    const Signal32 rest = fromFloats(std::vector<float>(x.getReadPointer(0) + lead, x.getReadPointer(0) + n));

    // Ours: learn on the lead, then static at the defaults.
    auto z = configured(1);
    setMode(*z, Zuverozr::NoiseProfileMode::Learn);
    std::vector<float> ours;
    const auto append = [&](const Signal32& y) {
        ours.insert(ours.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    };
    append(z->process(leadPart, false));
    setMode(*z, Zuverozr::NoiseProfileMode::Static);
    append(z->process(rest, false));
    // The silent tail pushes out the audio still held in unfinished frames.
    append(z->process(Signal32(1, 8192, 0.0f), false));
    ASSERT_GE(int(ours.size()), n);

    // The model: the same frames, recorded from the base, through numpy,
    // synthesised by the base again.
    SpectrumTap tap(*z);
    tap.process(leadPart, false);
    // The number of frames completed during the lead is the index of the first frame in Static
    // mode, since a mode change applies from the next frame on.
    const size_t switchFrame = tap.recorded.size();
    tap.process(rest, false);
    tap.process(Signal32(1, 8192, 0.0f), false);
    {
        // The block ends the stream's life, which closes the file before Python reads it.
        std::ofstream out(folder.file("tx.c64"), std::ios::binary);
        for (const auto& s : tap.recorded)
            out.write(reinterpret_cast<const char*>(s.getReadPointer(0)), std::streamsize(1025 * 8));
    }
    // Learns up to the switch frame and is Static from there on, like the processor above. It
    // writes as many frames as it reads.
    const std::string model = R"PY(
import sys, numpy as np
sys.path.insert(0, sys.argv[1])
from noise_model import *
X = np.fromfile(sys.argv[2], np.complex64).reshape(-1, 1, 1025)
m = NoiseReduction(1, 1025, 44100.0, 2048, {'mode': 'Learn'})
out = []
for i in range(X.shape[0]):
    if i == int(sys.argv[4]):
        m.set_mode('Static')
    out.append(m.frame(X[i]).astype(np.complex64))
np.array(out).tofile(sys.argv[3])
)PY";
    ASSERT_TRUE(runPython(folder, model,
                          "'" + modelFolder() + "' " + folder.file("tx.c64") + " " + folder.file("ty.c64") + " " +
                              std::to_string(switchFrame)));
    std::ifstream in(folder.file("ty.c64"), std::ios::binary);
    for (size_t i = 0; i < tap.recorded.size(); ++i)
    {
        ComplexSignal32 s(1, 1025);
        in.read(reinterpret_cast<char*>(s.getWritePointer(0)), std::streamsize(1025 * 8));
        tap.replay.push_back(s);
    }
    // Clears the audio left from recording. With replay filled, the tap now hands on the model's
    // frames.
    tap.configureLike(*z);
    std::vector<float> modelOut;
    for (const Signal32* part : {&leadPart, &rest})
    {
        // The samples passed in no longer matter. Their number does, because it decides how many
        // frames are asked for.
        const Signal32 y = tap.process(*part, false);
        modelOut.insert(modelOut.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    }
    const Signal32 tail = tap.process(Signal32(1, 8192, 0.0f), false);
    modelOut.insert(modelOut.end(), tail.getReadPointer(0), tail.getReadPointer(0) + tail.getNumOfSamples());

    // sox: profile from the lead, amount 0.21.
    ASSERT_TRUE(requireTool("sox"));
    writeFloats(folder.file("x.f32"), std::vector<float>(x.getReadPointer(0), x.getReadPointer(0) + n));
    writeFloats(folder.file("lead.f32"), std::vector<float>(x.getReadPointer(0), x.getReadPointer(0) + lead));
    // sox learns its profile from the same noise-only second as our processor.
    ASSERT_TRUE(runCommand("sox " + soxRaw(44100, 1) + " '" + folder.file("lead.f32") + "' -n noiseprof '" +
                           folder.file("noise.prof") + "'"));
    ASSERT_TRUE(runCommand("sox " + soxRaw(44100, 1) + " '" + folder.file("x.f32") + "' " + soxRaw(44100, 1) + " '" +
                           folder.file("sox.f32") + "' noisered '" + folder.file("noise.prof") + "' 0.21"));
    const auto soxOut = readFloats(folder.file("sox.f32"));
    const auto rnnOut = denoisedByRnnoise(folder, std::vector<float>(x.getReadPointer(0), x.getReadPointer(0) + n));
    ASSERT_EQ(int(rnnOut.size()), n);

    // Two seconds are measured, starting half a second after the tones set in and ending half a
    // second before the signal does, so neither edge affects the fit.
    const int from = int(1.5 * 44100), to = int(3.5 * 44100);
    const ToneFit before = fitTones(folder, x, tones, from, to);
    const ToneFit after = fitTones(folder, fromFloats(ours), tones, from, to);
    const ToneFit byModel = fitTones(folder, fromFloats(modelOut), tones, from, to);
    const ToneFit bySox = fitTones(folder, fromFloats(soxOut), tones, from, to);
    const ToneFit byRnnoise = fitTones(folder, fromFloats(rnnOut), tones, from, to);
    // The loops and sums below index three amplitudes in each fit.
    ASSERT_EQ(after.amplitudes.size(), 3u);
    ASSERT_EQ(byModel.amplitudes.size(), 3u);
    ASSERT_EQ(bySox.amplitudes.size(), 3u);
    ASSERT_EQ(byRnnoise.amplitudes.size(), 3u);
    // The power of a sine is half its squared amplitude. Three tones of 0.1 over a noise power of
    // 0.0005 give 0.015 / 0.0005 = 30, or 14.8 dB before processing.
    const auto snr = [](const ToneFit& f) {
        double p = 0.0;
        for (double a : f.amplitudes)
            p += a * a / 2;
        return 10 * std::log10(p / (f.residual * f.residual));
    };
    const double gain = snr(after) - snr(before);
    // The noise alone, learned and reduced the same way, over the same span.
    auto alone = configured(1);
    setMode(*alone, Zuverozr::NoiseProfileMode::Learn);
    std::vector<float> aloneOut;
    const auto keep = [&](const Signal32& y) {
        aloneOut.insert(aloneOut.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    };
    keep(alone->process(fromFloats(std::vector<float>(noiseAlone.getReadPointer(0),
                                                      noiseAlone.getReadPointer(0) + lead)),
                        false));
    setMode(*alone, Zuverozr::NoiseProfileMode::Static);
    keep(alone->process(fromFloats(std::vector<float>(noiseAlone.getReadPointer(0) + lead,
                                                      noiseAlone.getReadPointer(0) + n)),
                        false));
    keep(alone->process(Signal32(1, 8192, 0.0f), false));
    // The sums below read samples up to the end of the measured span.
    ASSERT_GE(int(aloneOut.size()), to);
    double noiseIn = 0.0, noiseOut = 0.0;
    for (int k = from; k < to; ++k)
    {
        noiseIn += double(noiseAlone.getReadPointer(0)[k]) * noiseAlone.getReadPointer(0)[k];
        noiseOut += double(aloneOut[size_t(k)]) * aloneOut[size_t(k)];
    }
    // Positive when the noise became quieter.
    const double aloneDrop = 10 * std::log10(noiseIn / noiseOut);
    // The factor 1/2 of each tone's power is left out because it cancels in the ratio.
    double toneBefore = 0.0, toneAfter = 0.0;
    for (size_t i = 0; i < tones.size(); ++i)
    {
        toneBefore += before.amplitudes[i] * before.amplitudes[i];
        toneAfter += after.amplitudes[i] * after.amplitudes[i];
    }
    // The gain when the noise is measured on its own: its drop less the
    // tones' loss of power.
    const double aloneGain = aloneDrop + 10 * std::log10(toneAfter / toneBefore);
    // The rule itself (the numpy model) gives 13.6 dB on this signal, short of
    // 15 dB: the noise alone drops by some 23 dB (20 dB of gain once the
    // tones' 3 dB loss is counted), but beside the tones the noise keeps
    // their high gains, and that noise is most of the residual. Ours must
    // match the model and stay clearly above sox.
    EXPECT_NEAR(gain, snr(byModel) - snr(before), 0.1) << "SNR gain beside the model";
    EXPECT_GE(gain, 13.0) << "SNR gain";
    EXPECT_GT(gain, snr(bySox) - snr(before) + 3.0) << "beside sox noisered";
    // The peer really ran on the right samples (a wrong scale or frame order
    // leaves the noise as it was).
    EXPECT_GT(snr(byRnnoise) - snr(before), 3.0) << "RNNoise";
    EXPECT_GE(aloneDrop, 20.0) << "the noise alone";
    // Checks the explanation above: the noise that remains sits mostly around the tones.
    EXPECT_GT(after.nearTones, 0.6) << "share of the residual within 1.1 Bark of the tones";
    std::cout << "[noise reduction] SNR gain ours " << gain << " dB, numpy model " << snr(byModel) - snr(before)
              << " dB, sox noisered " << snr(bySox) - snr(before) << " dB, RNNoise " << snr(byRnnoise) - snr(before)
              << " dB; the noise alone drops " << aloneDrop
              << " dB (a gain of " << aloneGain << " dB measured so); residual within 1.1 Bark of the tones: ours " << 100 * after.nearTones << " %, before "
              << 100 * before.nearTones << " %\n";
    for (size_t i = 0; i < tones.size(); ++i)
    {
        const double change = 20 * std::log10(after.amplitudes[i] / before.amplitudes[i]);
        const double modelChange = 20 * std::log10(byModel.amplitudes[i] / before.amplitudes[i]);
        const double soxChange = 20 * std::log10(bySox.amplitudes[i] / before.amplitudes[i]);
        const double rnnChange = 20 * std::log10(byRnnoise.amplitudes[i] / before.amplitudes[i]);
        // Each tone is compared on its own, since errors in two tones could cancel in the total.
        EXPECT_NEAR(change, modelChange, 0.1) << tones[i] << " Hz";
        std::cout << "[noise reduction] tone " << tones[i] << " Hz: ours " << change << " dB, model " << modelChange
                  << " dB, sox " << soxChange << " dB, RNNoise " << rnnChange << " dB\n";
    }
}

TEST(ZuverozrJudged, SpeechInPinkNoise)
{
    ASSERT_TRUE(requireTool("espeak-ng"));
    ASSERT_TRUE(requireTool("sox"));
    ScratchFolder folder;
    // The spoken text is fixed, so changing it also changes the pauses that are measured below.
    ASSERT_TRUE(runCommand("espeak-ng -s 140 -w '" + folder.file("speech.wav") +
                           "' 'Noise hides the words. We learn its profile first, then we take it away, "
                           "and the speech stays clear.'"));
    // One second of noise alone, then the speech.
    ASSERT_TRUE(runCommand("sox '" + folder.file("speech.wav") + "' " + soxRaw(44100, 1) + " '" +
                           folder.file("speech.f32") + "' rate 44100 norm -12 pad 1 0.5"));
    const auto speech = readFloats(folder.file("speech.f32"));
    const int n = int(speech.size());
    // -R: the same noise every run, so the figures repeat.
    ASSERT_TRUE(runCommand("sox -R -n " + soxRaw(44100, 1) + " '" + folder.file("pink.f32") + "' synth " +
                           std::to_string(double(n) / 44100.0 + 0.1) + " pinknoise"));
    auto pink = readFloats(folder.file("pink.f32"));
    // sox was asked for 0.1 s more than needed, so rounding of the duration cannot leave the noise
    // short.
    ASSERT_GE(int(pink.size()), n);
    pink.resize(size_t(n));
    // Pink noise 10 dB below the speech's RMS (over its active part).
    double sp = 0.0, np = 0.0;
    int active = 0;
    // Starts after the second of silence and counts only samples above 0.0001, so that pauses do
    // not lower the speech's level.
    for (int k = 44100; k < n; ++k)
        if (std::fabs(speech[size_t(k)]) > 1e-4f)
        {
            sp += double(speech[size_t(k)]) * speech[size_t(k)];
            ++active;
        }
    for (float v : pink)
        np += double(v) * v;
    // The ratio of speech power to noise power, less 10 dB, as an amplitude factor. With powers of
    // 0.01 and 0.1 it is sqrt(0.01 / 0.1 / 10) = 0.1.
    const double scale = std::sqrt(sp / std::max(active, 1) / (np / n) / 10.0);
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < n; ++k)
        x[size_t(k)] = speech[size_t(k)] + float(scale) * pink[size_t(k)];
    writeFloats(folder.file("x.f32"), x);

    auto z = configured(1);
    setMode(*z, Zuverozr::NoiseProfileMode::Learn);
    const Signal32 leadPart = fromFloats(std::vector<float>(x.begin(), x.begin() + 44100));
    const Signal32 rest = fromFloats(std::vector<float>(x.begin() + 44100, x.end()));
    std::vector<float> ours;
    for (const Signal32* part : {&leadPart, &rest})
    {
        const Signal32 y = z->process(*part, false);
        ours.insert(ours.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
        // The switch falls between the two parts, so the noise-only second is learned and the
        // speech is processed with that profile.
        if (part == &leadPart)
            setMode(*z, Zuverozr::NoiseProfileMode::Static);
    }
    const Signal32 tail = z->process(Signal32(1, 8192, 0.0f), false);
    ours.insert(ours.end(), tail.getReadPointer(0), tail.getReadPointer(0) + tail.getNumOfSamples());
    // The level measurement uses one index for the clean speech and for each output, so all must
    // have n samples.
    ours.resize(size_t(n));

    writeFloats(folder.file("lead.f32"), std::vector<float>(x.begin(), x.begin() + 44100));
    ASSERT_TRUE(runCommand("sox " + soxRaw(44100, 1) + " '" + folder.file("lead.f32") + "' -n noiseprof '" +
                           folder.file("noise.prof") + "'"));
    ASSERT_TRUE(runCommand("sox " + soxRaw(44100, 1) + " '" + folder.file("x.f32") + "' " + soxRaw(44100, 1) + " '" +
                           folder.file("sox.f32") + "' noisered '" + folder.file("noise.prof") + "' 0.21"));
    auto soxOut = readFloats(folder.file("sox.f32"));
    soxOut.resize(size_t(n), 0.0f);
    const auto rnnOut = denoisedByRnnoise(folder, x);
    ASSERT_EQ(int(rnnOut.size()), n);

    // Pauses: 40 ms stretches after the first second where the clean speech
    // stays below -60 dBFS; the speech: where it is above -30 dBFS.
    const auto levels = [&](const std::vector<float>& y, bool pauses) {
        double power = 0.0;
        long long count = 0;
        // 40 ms at 44.1 kHz.
        const int w = 1764;
        // Begins two seconds in, one second after the learned lead has ended. An incomplete
        // stretch at the end is left out.
        for (int s = 2 * 44100; s + w <= n; s += w)
        {
            double e = 0.0;
            for (int k = s; k < s + w; ++k)
                e += double(speech[size_t(k)]) * speech[size_t(k)];
            // The small term keeps the logarithm finite, so digital silence gives -300 dB and
            // counts as a pause.
            const double db = 10 * std::log10(e / w + 1e-30);
            // The clean speech decides which stretches count, so each signal is measured over the
            // same samples. Stretches between -60 and -30 dB belong to neither group.
            if (pauses ? db < -60.0 : db > -30.0)
                for (int k = s; k < s + w; ++k, ++count)
                    power += double(y[size_t(k)]) * y[size_t(k)];
        }
        // With no matching stretch the count becomes 1, and the result is -300 dB instead of a
        // division by zero.
        return 10 * std::log10(power / double(std::max(count, 1LL)) + 1e-30);
    };
    // Input level less output level, so a positive figure means quieter pauses.
    const double pauseDrop = levels(x, true) - levels(ours, true);
    const double soxDrop = levels(x, true) - levels(soxOut, true);
    // Output level less input level, the other way round from the drops: a negative figure means
    // the speech lost level.
    const double speechChange = levels(ours, false) - levels(x, false);
    const double soxSpeech = levels(soxOut, false) - levels(x, false);
    const double rnnDrop = levels(x, true) - levels(rnnOut, true);
    const double rnnSpeech = levels(rnnOut, false) - levels(x, false);
    EXPECT_GE(pauseDrop, 15.0) << "noise in the pauses";
    EXPECT_GT(rnnDrop, 10.0) << "RNNoise ran on the noise";
    // The peer's output is time aligned with its input: the correlation with
    // the clean speech peaks at lag 0 within ±25 ms.
    {
        int best = 0;
        double bestValue = -1e300;
        // 1100 samples are 25 ms at 44.1 kHz.
        for (int lag = -1100; lag <= 1100; lag += 1)
        {
            double c = 0.0;
            // The start at two seconds and the limit of n - 1100 keep k + lag inside the output
            // for each lag. Taking every third sample cuts the work to a third.
            for (int k = 2 * 44100; k + 1100 < n; k += 3)
                c += double(speech[size_t(k)]) * rnnOut[size_t(k + lag)];
            if (c > bestValue)
                bestValue = c, best = lag;
        }
        // One sample either way is allowed.
        EXPECT_LE(std::abs(best), 1) << "RNNoise output lag";
    }
    std::cout << "[noise reduction] speech: pause noise drops " << pauseDrop << " dB (sox " << soxDrop
              << " dB, RNNoise " << rnnDrop << " dB), speech level change " << speechChange << " dB (sox "
              << soxSpeech << " dB, RNNoise " << rnnSpeech << " dB)\n";
}

// The RNNoise peer runs only the module files it pins: a copy of the peer
// denoises, and the same copy with one byte of its WebAssembly changed
// refuses to start and says why.
TEST(ZuverozrPeers, RnnoiseRunsOnlyItsPinnedModule)
{
    ASSERT_TRUE(requireTool("node"));
    ScratchFolder folder;
    const std::filesystem::path peer = std::filesystem::path(folder.file("peer"));
    // The test damages a file of the peer, so it works on a copy of the whole folder, modules
    // included.
    std::filesystem::copy(std::string(VELK_SOURCE_DIR) + "/tools/rnnoise-peer", peer,
                          std::filesystem::copy_options::recursive);
    const std::filesystem::path wasm = peer / "node_modules" / "@echogarden" / "rnnoise-wasm" / "rnnoise.wasm";
    ASSERT_TRUE(std::filesystem::exists(wasm)) << "the RNNoise peer is not installed (scripts/setup.sh)";
    // The 123 extra samples leave the last of RNNoise's 480-sample frames incomplete. The output
    // must still be as long as the input.
    const Signal32 x = noise(1, 4800 + 123, 0.1f, 9);
    writeFloats(folder.file("in.f32"), flatten(x));
    const auto run = [&](std::string* log) {
        // Error output is joined to the normal output, so the log also holds the reason for a
        // refusal.
        const std::string command = "node '" + (peer / "denoise.mjs").string() + "' 1 '" + folder.file("in.f32") +
                                    "' '" + folder.file("out.f32") + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return -1;
        char buffer[512];
        while (size_t got = std::fread(buffer, 1, sizeof(buffer), pipe))
            log->append(buffer, got);
        // Waits for node to end and gives its status, which is 0 only for a successful run.
        return ::pclose(pipe);
    };
    std::string log;
    // The unchanged copy has to work first. Otherwise the later failure could have some other
    // cause than the changed byte.
    ASSERT_EQ(run(&log), 0) << log;
    EXPECT_EQ(readFloats(folder.file("out.f32")).size(), size_t(x.getNumOfSamples()));

    // Removed so that a file found after the second run could only come from that run.
    std::filesystem::remove(folder.file("out.f32"));
    {
        // Opening for both reading and writing keeps the file's contents. The block closes it
        // again before node reads it.
        std::fstream f(wasm, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(-1, std::ios::end);
        const char last = char(f.get());
        // Reading moved the position past the last byte, and a file stream needs a seek between a
        // read and a write in any case.
        f.seekp(-1, std::ios::end);
        // Flipping the lowest bit is sure to change the byte while the file's length stays the
        // same.
        f.put(char(last ^ 1));
    }
    // run appends to the log, so text from the first run has to go before the message is searched
    // for.
    log.clear();
    EXPECT_NE(run(&log), 0);
    EXPECT_NE(log.find("rnnoise.wasm does not match its pinned hash"), std::string::npos) << log;
    // The refusal must come before any output is written.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.f32")));
}
