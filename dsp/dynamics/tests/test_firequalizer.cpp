#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include "core/files/MemoryStream.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>

using namespace velk::audio;
using namespace velk::audio::testing;
using EQ = FirEqualizer;

namespace
{
std::unique_ptr<EQ> makeEqualizer(double rate, int channels, int phaseMode)
{
    auto eq = std::make_unique<EQ>();
    eq->setParameterValue(EQ::PhaseModeIndex, float(phaseMode));
    EXPECT_TRUE(eq->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    return eq;
}

Signal32 impulses(int channels, int length, std::vector<float> heights)
{
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[0] = heights[static_cast<size_t>(c)];
    return s;
}

Signal32 runEqualizer(EQ& eq, const Signal32& in, int block = 1024, bool bypass = false)
{
    return runBlocks(in, block, [&](const Signal32& b) { return eq.process(b, bypass); });
}

// The largest difference of two blocks, and the second's peak.
void accumulate(const Signal32& a, const Signal32& b, double& worst, double& peak)
{
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
        {
            worst = std::max(worst, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
            peak = std::max(peak, double(std::abs(b.getReadPointer(c)[i])));
        }
}

struct BandCase
{
    int type;
    float frequency, gain, bandWidth, slope, resonance;
};

const BandCase bandCases[] = {
    {EQ::LowShelf, 300.0f, 9.0f, 1.0f, 12.0f, 0.0f},  {EQ::LowShelf, 200.0f, -6.0f, 1.0f, 12.0f, 4.0f},
    {EQ::Peak, 1000.0f, -8.0f, 1.0f, 12.0f, 0.0f},    {EQ::HighShelf, 4000.0f, 6.0f, 1.0f, 18.0f, 0.0f},
    {EQ::LowCut, 100.0f, 0.0f, 1.0f, 24.0f, 0.0f},    {EQ::LowCut, 150.0f, 0.0f, 1.0f, 12.0f, 6.0f},
    {EQ::Notch, 2000.0f, 0.0f, 0.5f, 12.0f, 0.0f},    {EQ::BandPass, 1500.0f, 0.0f, 2.0f, 12.0f, 0.0f},
    {EQ::HighCut, 8000.0f, 0.0f, 1.0f, 36.0f, 0.0f},  {EQ::Tilt, 1000.0f, 6.0f, 1.0f, 6.0f, 0.0f},
};

void setBand(EQ& eq, int band, const BandCase& c, int channelMode)
{
    eq.setParameterValue(EQ::FilterTypeBase + band, float(c.type));
    eq.setParameterValue(EQ::FrequencyBase + band, c.frequency);
    eq.setParameterValue(EQ::GainBase + band, c.gain);
    eq.setParameterValue(EQ::BandWidthBase + band, c.bandWidth);
    eq.setParameterValue(EQ::SlopeBase + band, c.slope);
    eq.setParameterValue(EQ::ResonanceBase + band, c.resonance);
    eq.setParameterValue(EQ::ChannelModeBase + band, float(channelMode));
}

// The numpy side: each band's magnitude from its formula, and the Butterworth
// cuts also from scipy.
const char* magnitudeJudge = R"PY(
import sys
def lp(f, fc, n, r):
    g = 10 ** (r / 10); c = 2 / g - 2; x = f / fc
    return 1 / np.sqrt(x ** (2 * n) + c * x ** n + 1)
def hp(f, fc, n, r):
    with np.errstate(divide='ignore'):
        x = np.where(f > 0, fc / np.maximum(f, 1e-30), np.inf)
    g = 10 ** (r / 10); c = 2 / g - 2
    out = 1 / np.sqrt(x ** (2 * n) + c * x ** n + 1)
    return np.where(f > 0, out, 0.0)
def shelf(kind, f, g, fc, n, r):
    a = 10 ** (abs(g) / 20) - 1
    rr = min(20 * np.log10((10 ** ((abs(g) + r) / 20) - 1) / a), 48) if a > 0 else 0
    p = kind(f, fc, n, rr)
    return 1 + a * p if g > 0 else 1 / (1 + a * p)
def xq(f, fc, bw):
    B = 2.0 ** bw; q = np.sqrt(B) / (B - 1)
    with np.errstate(divide='ignore', invalid='ignore'):
        return q * np.abs(fc * fc - f * f) / (f * fc)
def bandpass(f, fc, bw, n):
    with np.errstate(over='ignore', invalid='ignore'):
        out = 1 / np.sqrt(1 + xq(f, fc, bw) ** n)
    return np.where(f > 0, out, 0.0)
def response(t, solo, f, fc, g, bw, n, r):
    if t == 0: return lp(f, fc, n, r) if solo else shelf(lp, f, g, fc, n, r)
    if t == 1:
        if solo: return bandpass(f, fc, bw, n)
        a = 10 ** (abs(g) / 20) - 1
        with np.errstate(over='ignore', invalid='ignore'):
            p = np.where(f > 0, 1 / np.sqrt(xq(f, fc, bw) ** n + 1), 0.0)
        return 1 + a * p if g > 0 else 1 / (1 + a * p)
    if t == 2: return hp(f, fc, n, r) if solo else shelf(hp, f, g, fc, n, r)
    if t == 3: return lp(f, fc, n, r) if solo else hp(f, fc, n, r)
    if t == 4:
        if solo: return bandpass(f, fc, bw, n)
        with np.errstate(over='ignore', invalid='ignore'):
            return np.where(f > 0, 1 - 1 / np.sqrt(xq(f, fc, bw) ** n + 1), 1.0)
    if t == 5: return bandpass(f, fc, bw, n)
    if t == 6: return hp(f, fc, n, r) if solo else lp(f, fc, n, r)
    if t == 7: return shelf(lp, f, g, fc, n, 0) * shelf(hp, f, -g, fc, n, 0)
    return np.ones_like(f)
for line in open(CASES):
    v = line.split()
    path = v[0]; rate, nfft = float(v[1]), int(v[2]); t, solo = int(v[3]), int(v[4])
    fc, g, bw, slope, r, master, fmin, sign = map(float, v[5:13])
    h = np.fromfile(path, dtype=np.float32).astype(np.float64)[:nfft]
    f = np.arange(nfft // 2 + 1) * rate / nfft
    got = np.abs(np.fft.rfft(h, nfft))
    want = response(t, solo, f, fc, g, bw, slope / 6, r) * 10 ** (master / 20)
    level = 20 * np.log10(np.maximum(want, 1e-30))
    dev = np.abs(20 * np.log10(np.maximum(got, 1e-30)) - level)
    # 0.1 dB down to -40 dB; the skirts between -40 and -48 dB, where a
    # 240 ms window smooths steep slopes, get three times that.
    sel = (level > -48) & (f >= max(fmin, 20))
    dev = np.where(level > -40, dev, dev / 3)
    err = np.max(dev[sel])
    sel = sel & (level > -40)
    if (t == 3 or t == 6) and not solo and r == 0 and slope % 6 == 0:
        b, a = scipy.signal.butter(int(slope / 6), 2 * np.pi * fc, 'highpass' if t == 3 else 'lowpass', analog=True)
        _, hs = scipy.signal.freqs(b, a, worN=2 * np.pi * f[sel])
        err = max(err, np.max(np.abs(20 * np.log10(got[sel]) - 20 * np.log10(np.abs(hs) * 10 ** (master / 20)))))
    print(err)
)PY";

struct MeasuredCase
{
    std::string label;
    std::string line;
};
} // namespace

TEST(FirEqualizerParameters, TableMatchesTheParameterSet)
{
    EQ eq;
    ASSERT_EQ(eq.getNumOfParameters(), 115);
    EXPECT_FALSE(eq.hasParameter(115));
    struct Row
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals;
        bool discrete, meta;
        int scale;
    };
    const Row rows[] = {
        {0, "Filter type 1", "", 0, 8, 1, 0, true, false, 0},
        {11, "Filter type 12", "", 0, 8, 8, 0, true, false, 0},
        {12, "Frequency 1", "Hz", 20, 40000, 500, 1, false, false, 1},
        {24, "Gain 1", "dB", -36, 36, 0, 1, false, false, 0},
        {36, "Band width 1", "Oct.", 0.01f, 8, 1, 2, false, false, 0},
        {48, "Slope 1", "dB/Oct.", 3, 120, 12, 1, false, false, 0},
        {60, "Channel mode 1", "", 0, 4, 0, 0, true, false, 0},
        {72, "Master gain", "dB", -36, 36, 0, 1, false, false, 0},
        {73, "Phase mode", "", 0, 2, 1, 0, true, false, 0},
        {74, "Latency", "ms", 5, 120, 20, 1, false, false, 0},
        {75, "Gain-bandwidth link", "", 0, 1, 0, 0, true, false, 0},
        {76, "Analyzer mode 1", "", 0, 8, 1, 0, true, false, 0},
        {77, "Analyzer mode 2", "", 0, 8, 5, 0, true, false, 0},
        {78, "Auto gain", "", 0, 1, 0, 0, true, false, 0},
        {79, "Resonance 1", "dB", 0, 24, 0, 1, false, false, 0},
        {91, "Solo 1", "", 0, 1, 0, 0, true, true, 0},
        {114, "Bypass 12", "", 0, 1, 0, 0, true, false, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const ParameterDescription d = eq.getParameterDescription(r.index);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.unit, r.unit);
        EXPECT_FLOAT_EQ(d.minValue, r.minimum);
        EXPECT_FLOAT_EQ(d.maxValue, r.maximum);
        EXPECT_FLOAT_EQ(d.defaultValue, r.defaultValue);
        EXPECT_FLOAT_EQ(eq.getParameterValue(r.index), r.defaultValue);
        EXPECT_EQ(d.numDecimalPlaces, r.decimals);
        EXPECT_EQ(d.isDiscrete, r.discrete);
        EXPECT_EQ(d.isMetaParameter, r.meta);
        EXPECT_EQ(d.scale, r.scale);
    }
    EXPECT_EQ(eq.formatParameterValue(0, 2.5f), "High shelf");
    EXPECT_EQ(eq.formatParameterValue(0, 3.5f), "Notch");
    EXPECT_EQ(eq.formatParameterValue(0, -0.4f), "Low shelf");
    EXPECT_EQ(eq.formatParameterValue(0, 8.6f), "Invalid");
    EXPECT_EQ(eq.getName(), "Tenorra");
}

TEST(FirEqualizerParameters, GainBandwidthLinkAndExclusiveSolo)
{
    EQ eq;
    eq.setParameterValue(EQ::GainBandwidthLinkIndex, 1.0f);
    eq.setParameterValue(EQ::BandWidthBase, 2.0f);
    eq.setParameterValue(EQ::GainBase, 6.0f);
    EXPECT_NEAR(eq.getParameterValue(EQ::BandWidthBase), 1.0f, 1e-6);
    eq.setParameterValue(EQ::GainBase, 0.0f);
    EXPECT_NEAR(eq.getParameterValue(EQ::BandWidthBase), 2.0f, 1e-6);
    // A gain far outside the range moves the width as the clamped gain does.
    eq.setParameterValue(EQ::GainBase, 1e9f);
    EXPECT_NEAR(eq.getParameterValue(EQ::BandWidthBase), 2.0f * 6.0f / 42.0f, 1e-5);
    eq.setParameterValue(EQ::GainBase, std::nanf(""));
    EXPECT_TRUE(std::isfinite(eq.getParameterValue(EQ::BandWidthBase)));
    // A notch band ignores the link.
    eq.setParameterValue(EQ::FilterTypeBase + 1, float(EQ::Notch));
    eq.setParameterValue(EQ::GainBase + 1, 12.0f);
    EXPECT_FLOAT_EQ(eq.getParameterValue(EQ::BandWidthBase + 1), 1.0f);

    eq.setParameterValue(EQ::SoloBase + 0, 1.0f);
    eq.setParameterValue(EQ::SoloBase + 5, 1.0f);
    eq.setParameterValue(EQ::SoloBase + 2, 1.0f);
    for (int b = 0; b < 12; ++b)
        EXPECT_EQ(eq.getParameterValue(EQ::SoloBase + b), b == 2 ? 1.0f : 0.0f) << b;
    eq.setParameterValue(EQ::SoloBase + 2, 0.0f);
    for (int b = 0; b < 12; ++b)
        EXPECT_EQ(eq.getParameterValue(EQ::SoloBase + b), 0.0f) << b;
}

// The saved state is the 115 values; loading restores them as stored, the
// couplings left out.
TEST(FirEqualizerParameters, StateRoundTripRestoresValuesAsStored)
{
    EQ source;
    source.setParameterValue(EQ::GainBandwidthLinkIndex, 1.0f);
    source.setParameterValue(EQ::BandWidthBase, 3.0f);
    source.setParameterValue(EQ::GainBase, 9.0f);
    source.setParameterValue(EQ::SoloBase + 4, 1.0f);
    source.setParameterValue(EQ::PhaseModeIndex, float(EQ::LinearPhase));
    auto stream = std::make_shared<velk::files::MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));
    stream->setPosition(0);
    EQ copy;
    ASSERT_TRUE(copy.loadState(stream));
    for (int i = 0; i < EQ::numParameters; ++i)
        EXPECT_EQ(copy.getParameterValue(i), source.getParameterValue(i)) << i;
}

TEST(FirEqualizerDesign, GridAndFlatMinimumPhaseImpulse)
{
    struct GridCase
    {
        double rate;
        int length, fft;
    };
    for (const GridCase c : {GridCase{22050, 5292, 16384}, {44100, 10584, 32768}, {48000, 11520, 32768},
                             {96000, 23040, 65536}, {192000, 46080, 131072}})
    {
        auto eq = makeEqualizer(c.rate, 1, EQ::MinimumPhase);
        EXPECT_EQ(eq->getFilterParams().filterLength, c.length);
        EXPECT_EQ(eq->getFilterParams().fftSize, c.fft);
        EXPECT_EQ(eq->getFilterParams().binFrequencies.size(), size_t(c.fft / 2 + 1));
    }
    // Mixed-phase delays round halves to even; the reserved length bounds the
    // length search from below, and a linear response is always L long.
    struct LengthCase
    {
        double rate;
        int phase;
        float latencyMs;
        int latency, minimumLength, maximumLength;
    };
    for (const LengthCase c : {LengthCase{44100, EQ::MixedPhase, 5.0f, 220, 440, 10584},
                               LengthCase{44100, EQ::MixedPhase, 120.0f, 5292, 10584, 10584},
                               LengthCase{48000, EQ::LinearPhase, 20.0f, 5760, 11520, 11520}})
    {
        auto eq = std::make_unique<EQ>();
        eq->setParameterValue(EQ::PhaseModeIndex, float(c.phase));
        eq->setParameterValue(EQ::LatencyIndex, c.latencyMs);
        ASSERT_TRUE(eq->setFormat(AudioFormat(1, c.rate), AudioFormat(1, c.rate)));
        EXPECT_EQ(eq->getProcessingInfo().outputLatency, c.latency);
        const auto& p = eq->getFilterParams();
        const int length = EQ::calculateImpulseResponse(p, Signal32(1, p.fftSize / 2 + 1, 1.0f)).getNumOfSamples();
        EXPECT_GE(length, c.minimumLength) << c.latencyMs;
        EXPECT_LE(length, c.maximumLength) << c.latencyMs;
    }

    auto eq = makeEqualizer(48000, 1, EQ::MinimumPhase);
    eq->setParameterValue(EQ::FilterTypeBase, float(EQ::Disabled));
    const auto& p = eq->getFilterParams();
    const Signal32 h = EQ::calculateImpulseResponse(p, Signal32(1, p.fftSize / 2 + 1, 1.0f));
    ASSERT_EQ(h.getNumOfSamples(), 256);
    EXPECT_NEAR(h.getReadPointer(0)[0], 1.0f, 1e-5);
    for (int i = 1; i < 256; ++i)
        EXPECT_NEAR(h.getReadPointer(0)[i], 0.0f, 1e-5) << i;
}

// Every band type, normal and soloed, at three rates in the three phase modes,
// and every channel mode in stereo: the magnitude of the response measured from
// an impulse matches the band's formula within 0.1 dB above -48 dB.
TEST(FirEqualizerDesign, MagnitudesMatchTheFormulas)
{
    TemporaryFolder folder;
    std::vector<MeasuredCase> cases;
    auto measure = [&](double rate, int phase, const BandCase& band, bool solo, int channels, int channelMode,
                       float master) {
        auto fresh = std::make_unique<EQ>();
        fresh->setParameterValue(EQ::PhaseModeIndex, float(phase));
        setBand(*fresh, 0, band, channelMode);
        fresh->setParameterValue(EQ::MasterGainIndex, master);
        if (solo)
            fresh->setParameterValue(EQ::SoloBase, 1.0f);
        EXPECT_TRUE(fresh->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
        const int nfft = fresh->getFilterParams().fftSize;
        // The input that isolates the band's path; the channel that shows it.
        std::vector<float> heights(static_cast<size_t>(channels), 0.0f);
        int show = 0;
        float sign = 1.0f;
        if (channels == 1 || channelMode == EQ::Both || channelMode == EQ::Left)
            heights[0] = 1.0f;
        else if (channelMode == EQ::Mid)
            heights = {1.0f, 1.0f};
        else if (channelMode == EQ::Side)
            heights = {1.0f, -1.0f};
        else
            heights[1] = 1.0f, show = 1;
        const Signal32 out = runEqualizer(*fresh, impulses(channels, nfft, heights));
        const std::string file = folder.file("case" + std::to_string(cases.size()) + ".f32");
        Signal32 row(1, nfft);
        std::copy(out.getReadPointer(show), out.getReadPointer(show) + nfft, row.getWritePointer(0));
        writeRaw(file, row);
        std::ostringstream line;
        line << file << ' ' << rate << ' ' << nfft << ' ' << band.type << ' ' << int(solo) << ' ' << band.frequency
             << ' ' << band.gain << ' ' << band.bandWidth << ' ' << band.slope << ' ' << band.resonance << ' '
             << master << ' ' << (phase == EQ::LinearPhase ? 200 : 0) << ' ' << sign;
        std::ostringstream label;
        label << "rate " << rate << " phase " << phase << " type " << band.type << " f " << band.frequency
              << " solo " << solo << " channels " << channels << " mode " << channelMode;
        cases.push_back({label.str(), line.str()});
    };
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int phase : {EQ::MinimumPhase, EQ::MixedPhase, EQ::LinearPhase})
            for (const BandCase& band : bandCases)
                for (bool solo : {false, true})
                    measure(rate, phase, band, solo, 1, EQ::Both, solo ? 0.0f : -3.0f);
    for (int phase : {EQ::MinimumPhase, EQ::MixedPhase, EQ::LinearPhase})
        for (int mode : {EQ::Both, EQ::Mid, EQ::Side, EQ::Left, EQ::Right})
            for (bool solo : {false, true})
                measure(48000.0, phase, bandCases[2], solo, 2, mode, 0.0f);

    {
        std::ofstream f(folder.file("cases.txt"));
        for (const auto& c : cases)
            f << c.line << '\n';
    }
    const std::string out = runPython(folder, "CASES = '" + folder.file("cases.txt") + "'\n" + magnitudeJudge);
    const std::vector<double> errors = parseNumbers(out);
    ASSERT_EQ(errors.size(), cases.size()) << out;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_LT(errors[i], 0.1) << cases[i].label;
}

TEST(FirEqualizerDesign, SoloAndChannelModeSilencing)
{
    // Soloing a Side band in mono silences the output; a Mid solo in stereo
    // silences the side signal; a Left solo silences the right channel.
    struct SilenceCase
    {
        int channels, mode;
        std::vector<float> in;
        int silentChannel;
    };
    for (const SilenceCase& c : {SilenceCase{1, EQ::Side, {1.0f}, 0}, SilenceCase{2, EQ::Mid, {1.0f, -1.0f}, 0},
                                 SilenceCase{2, EQ::Left, {0.0f, 1.0f}, 1}})
    {
        auto eq = makeEqualizer(48000, c.channels, EQ::MinimumPhase);
        eq->setParameterValue(EQ::ChannelModeBase, float(c.mode));
        eq->setParameterValue(EQ::SoloBase, 1.0f);
        eq->setFormat(AudioFormat(c.channels, 44100), AudioFormat(c.channels, 44100));
        eq->setFormat(AudioFormat(c.channels, 48000), AudioFormat(c.channels, 48000));
        // (the second format change designs again with the solo in force)
        const Signal32 out = runEqualizer(*eq, impulses(c.channels, 8192, c.in));
        double energy = 0.0;
        for (int i = 0; i < out.getNumOfSamples(); ++i)
            energy += double(out.getReadPointer(c.silentChannel)[i]) * out.getReadPointer(c.silentChannel)[i];
        EXPECT_LT(energy, 1e-12) << c.channels << " " << c.mode;
    }
}

TEST(FirEqualizerDesign, AutomaticGainIsBounded)
{
    auto eq = makeEqualizer(48000, 1, EQ::MinimumPhase);
    for (int b = 0; b < 2; ++b)
        setBand(*eq, b, {EQ::LowCut, 40000.0f, 0.0f, 1.0f, 120.0f, 0.0f}, EQ::Both);
    eq->setParameterValue(EQ::AutoGainIndex, 1.0f);
    eq->setFormat(AudioFormat(1, 44100), AudioFormat(1, 44100));
    eq->setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000));
    const Signal32 out = runEqualizer(*eq, noise(1, 48000, 3));
    float peak = 0.0f;
    for (int i = 0; i < out.getNumOfSamples(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.getReadPointer(0)[i]));
        peak = std::max(peak, std::abs(out.getReadPointer(0)[i]));
    }
    // At most +36 dB on what the cuts let through.
    EXPECT_LT(peak, 1.0f);
}

// The length search's test of a bin decides as its comparison in dB:
// exactly at, just inside and just outside 0.1 dB, around the floor,
// for non-finite bins and over random levels.
TEST(FirEqualizerDesign, LengthSearchBinTestDecidesAsTheComparisonInDecibels)
{
    const double floor = EQ::lengthSearchFloor();
    const auto inDecibels = [&](std::complex<double> bin, float magnitude) {
        const double level = 20.0 * std::log10(std::max(double(magnitude), floor));
        return !(std::abs(20.0 * std::log10(std::max(std::abs(bin), floor)) - level) >= 0.1);
    };
    const auto fast = [&](std::complex<double> bin, float magnitude) {
        const double level = std::max(double(magnitude), floor);
        return EQ::lengthSearchBinWithin(bin, magnitude, level * level);
    };
    int checked = 0, inside = 0;
    const auto check = [&](std::complex<double> bin, float magnitude) {
        const bool expected = inDecibels(bin, magnitude);
        ASSERT_EQ(fast(bin, magnitude), expected) << "bin " << bin << ", magnitude " << magnitude;
        ++checked;
        inside += expected ? 1 : 0;
    };
    const float magnitudes[] = {1.0f, 0.5f, 0.1f, 0.004f, 0.00398f, 0.001f, 0.0f, 10.0f, 1000.0f};
    const double edges[] = {-0.1, 0.1, -0.05, 0.0, 0.0999999, 0.1000001};
    const double nudges[] = {0.0, 1e-15, -1e-15, 1e-13, -1e-13, 1e-11, -1e-11, 1e-9, -1e-9, 1e-7, -1e-7, 1e-3, -1e-3};
    for (const float m : magnitudes)
        for (const double dB : edges)
            for (const double nudge : nudges)
                for (const double angle : {0.0, 0.7, 2.0, -3.0})
                {
                    const double level = std::max(double(m), floor) * std::pow(10.0, dB / 20.0) * (1.0 + nudge);
                    check(std::polar(level, angle), m);
                }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const std::complex<double> odd : {std::complex<double>(nan, 0.0), std::complex<double>(inf, 1.0),
                                           std::complex<double>(0.0, -inf), std::complex<double>(0.0, 0.0)})
        for (const float m : {1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()})
            check(odd, m);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> dB(-60.0, 20.0), near(-0.12, 0.12), angle(-3.2, 3.2);
    for (int i = 0; i < 200000; ++i)
    {
        const auto m = static_cast<float>(std::pow(10.0, dB(rng) / 20.0));
        check(std::polar(std::max(double(m), floor) * std::pow(10.0, near(rng) / 20.0), angle(rng)), m);
    }
    // Both answers occur, many times.
    EXPECT_GT(inside, checked / 10);
    EXPECT_LT(inside, checked * 9 / 10);
}

// Latency by cross-correlation of noise (numpy) equals the reported count;
// with bypass the output is the input delayed by it, bit for bit.
TEST(FirEqualizerProcessing, LatencyMatchesCrossCorrelation)
{
    struct LatencyCase
    {
        double rate;
        int phase, channels;
        bool twoStages;
        int expected;
    };
    const LatencyCase cases[] = {
        {48000, EQ::LinearPhase, 2, false, 5760}, {48000, EQ::MixedPhase, 2, false, 960},
        {48000, EQ::MinimumPhase, 2, false, 0},   {44100, EQ::LinearPhase, 1, false, 5292},
        {44100, EQ::MixedPhase, 1, false, 882},   {44100, EQ::MinimumPhase, 1, false, 0},
        {44100, EQ::MixedPhase, 2, true, 1764},
    };
    TemporaryFolder folder;
    std::ostringstream script;
    script << "import sys\n";
    int k = 0;
    for (const LatencyCase& c : cases)
    {
        auto eq = std::make_unique<EQ>();
        eq->setParameterValue(EQ::PhaseModeIndex, float(c.phase));
        if (c.twoStages)
        {
            setBand(*eq, 0, {EQ::Peak, 1000.0f, 3.0f, 1.0f, 12.0f, 0.0f}, EQ::Mid);
            setBand(*eq, 1, {EQ::Peak, 3000.0f, -3.0f, 1.0f, 12.0f, 0.0f}, EQ::Left);
        }
        ASSERT_TRUE(eq->setFormat(AudioFormat(c.channels, c.rate), AudioFormat(c.channels, c.rate)));
        EXPECT_EQ(eq->getProcessingInfo().outputLatency, c.expected);
        EXPECT_EQ(eq->getProcessingInfo().blockLatency, 0);
        const Signal32 in = noise(c.channels, 32768, 11u + unsigned(k));
        const Signal32 out = runEqualizer(*eq, in, 512);
        Signal32 left(1, 32768);
        std::copy(out.getReadPointer(0), out.getReadPointer(0) + 32768, left.getWritePointer(0));
        Signal32 inLeft(1, 32768);
        std::copy(in.getReadPointer(0), in.getReadPointer(0) + 32768, inLeft.getWritePointer(0));
        writeRaw(folder.file("in" + std::to_string(k)), inLeft);
        writeRaw(folder.file("out" + std::to_string(k)), left);
        script << "x = np.fromfile('" << folder.file("in" + std::to_string(k)) << "', dtype=np.float32)\n"
               << "y = np.fromfile('" << folder.file("out" + std::to_string(k)) << "', dtype=np.float32)\n"
               << "c = scipy.signal.correlate(y, x, mode='full', method='fft')\n"
               << "print(int(np.argmax(c)) - (len(x) - 1))\n";

        // Bypass: the input delayed by the reported count, exactly.
        auto again = std::make_unique<EQ>();
        again->setParameterValue(EQ::PhaseModeIndex, float(c.phase));
        if (c.twoStages)
        {
            setBand(*again, 0, {EQ::Peak, 1000.0f, 3.0f, 1.0f, 12.0f, 0.0f}, EQ::Mid);
            setBand(*again, 1, {EQ::Peak, 3000.0f, -3.0f, 1.0f, 12.0f, 0.0f}, EQ::Left);
        }
        ASSERT_TRUE(again->setFormat(AudioFormat(c.channels, c.rate), AudioFormat(c.channels, c.rate)));
        const Signal32 bypassed = runEqualizer(*again, in, 512, true);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 32768; i += 7)
            {
                const float want = i >= c.expected ? in.getReadPointer(ch)[i - c.expected] : 0.0f;
                ASSERT_EQ(bypassed.getReadPointer(ch)[i], want) << c.rate << " " << c.phase << " " << i;
            }
        ++k;
    }
    const auto lags = parseNumbers(runPython(folder, script.str()));
    ASSERT_EQ(lags.size(), std::size(cases));
    for (size_t i = 0; i < lags.size(); ++i)
        EXPECT_EQ(int(lags[i]), cases[i].expected) << i;
}

TEST(FirEqualizerProcessing, LatencyNoticesAndPassThroughBeforeFormat)
{
    struct Counter : BaseAudioProcessor::Listener
    {
        int notices = 0;
        void parameterChanged(int, float, const void*) override {}
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        void latencyChanged() override { ++notices; }
    } counter;
    EQ eq;
    const Signal32 block = noise(2, 256, 5);
    const Signal32 passed = eq.process(block, false);
    EXPECT_EQ(passed.getData(), block.getData());
    eq.addListener(&counter);
    ASSERT_TRUE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    EXPECT_EQ(counter.notices, 1);
    eq.setParameterValue(EQ::PhaseModeIndex, float(EQ::LinearPhase));
    eq.process(block, false);
    EXPECT_EQ(counter.notices, 2);
    EXPECT_EQ(eq.getProcessingInfo().outputLatency, 5760);
    EXPECT_FALSE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(1, 48000)));
    EXPECT_FALSE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)));
    eq.removeListener(&counter);
    // A block wider than the design: the extra channel passes unchanged.
    const Signal32 wide = noise(3, 512, 8);
    const Signal32 out = eq.process(wide, false);
    ASSERT_EQ(out.getNumOfChannels(), 3);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out.getReadPointer(2)[i], wide.getReadPointer(2)[i]);
}

namespace
{
// Block b, of n samples, of a longer signal.
Signal32 blockOf(const Signal32& from, int b, int n)
{
    Signal32 x(from.getNumOfChannels(), n);
    for (int c = 0; c < from.getNumOfChannels(); ++c)
        std::copy(from.getReadPointer(c) + b * n, from.getReadPointer(c) + (b + 1) * n, x.getWritePointer(c));
    return x;
}

// Output block b is the input delayed by latency, silence before its start.
::testing::AssertionResult isDelayedInput(const Signal32& y, const Signal32& in, int b, int latency)
{
    const int n = y.getNumOfSamples();
    for (int c = 0; c < y.getNumOfChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            const int from = b * n + i - latency;
            const float expected = from < 0 ? 0.0f : in.getReadPointer(c)[from];
            if (y.getReadPointer(c)[i] != expected)
                return ::testing::AssertionFailure() << "block " << b << " channel " << c << " sample " << i << ": "
                                                   << y.getReadPointer(c)[i] << " for " << expected;
        }
    return ::testing::AssertionSuccess();
}
} // namespace

// Bypassed blocks after a switch from minimum to linear phase are the input
// delayed by the new latency once the linear-phase stages are in, also
// across the blocks before the switch (silence before the first one).
TEST(FirEqualizerProcessing, DryDelayReadsTheInputBeforeALatencyRise)
{
    for (const int blocksBefore : {8, 14})
    {
        SCOPED_TRACE(blocksBefore);
        EQ eq;
        eq.setParameterValue(EQ::PhaseModeIndex, float(EQ::MinimumPhase));
        ASSERT_TRUE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
        ASSERT_EQ(eq.getProcessingInfo().outputLatency, 0);
        const int n = 512, blocks = blocksBefore + 24;
        const Signal32 in = noise(2, n * blocks, 21);
        const int64_t designs = eq.getNumProcessDesigns();
        for (int b = 0; b < blocks; ++b)
        {
            if (b == blocksBefore)
                eq.setParameterValue(EQ::PhaseModeIndex, float(EQ::LinearPhase));
            const Signal32 y = eq.process(blockOf(in, b, n), b >= blocksBefore);
            if (b < blocksBefore)
                continue;
            const int latency = eq.getProcessingInfo().outputLatency;
            ASSERT_EQ(latency, eq.getNumProcessDesigns() > designs ? 5760 : 0) << b;
            ASSERT_TRUE(isDelayedInput(y, in, b, latency));
        }
        ASSERT_EQ(eq.getProcessingInfo().outputLatency, 5760);
    }
}

namespace
{
// The largest difference of output block b from the input delayed by latency.
float differenceFromDelayed(const Signal32& y, const Signal32& in, int b, int latency)
{
    const int n = y.getNumOfSamples();
    float worst = 0.0f;
    for (int c = 0; c < y.getNumOfChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            const int from = b * n + i - latency;
            worst = std::max(worst, std::abs(y.getReadPointer(c)[i] - (from < 0 ? 0.0f : in.getReadPointer(c)[from])));
        }
    return worst;
}
} // namespace

// A new phase mode or mixed-phase delay changes the latency with the stages
// made for it: until they are swapped in, the reported latency stays the old
// one, the flat equalizer's output is the input delayed by it and so is the
// bypassed output (exactly); from the swap on, the same holds for the new one.
TEST(FirEqualizerProcessing, LatencyFollowsTheInstalledStages)
{
    struct Change
    {
        int fromPhase;
        float fromMs;
        int toPhase;
        float toMs;
        int before, after;
    };
    const Change changes[] = {
        {EQ::MinimumPhase, 20.0f, EQ::LinearPhase, 20.0f, 0, 5760},
        {EQ::LinearPhase, 20.0f, EQ::MixedPhase, 20.0f, 5760, 960},
        {EQ::MixedPhase, 20.0f, EQ::MixedPhase, 40.0f, 960, 1920},
        {EQ::MixedPhase, 30.0f, EQ::MinimumPhase, 30.0f, 1440, 0},
    };
    const int n = 512, blocks = 40, changeAt = 12;
    const Signal32 in = noise(2, n * blocks, 31);
    for (const Change& c : changes)
    {
        SCOPED_TRACE(std::to_string(c.fromPhase) + " to " + std::to_string(c.toPhase));
        EQ wet, dry;
        for (EQ* eq : {&wet, &dry})
        {
            eq->setParameterValue(EQ::PhaseModeIndex, float(c.fromPhase));
            eq->setParameterValue(EQ::LatencyIndex, c.fromMs);
            ASSERT_TRUE(eq->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
        }
        ASSERT_EQ(wet.getProcessingInfo().outputLatency, c.before);
        int blocksBeforeSwap = 0;
        bool swapped = false;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == changeAt)
                for (EQ* eq : {&wet, &dry})
                {
                    eq->setParameterValue(EQ::PhaseModeIndex, float(c.toPhase));
                    eq->setParameterValue(EQ::LatencyIndex, c.toMs);
                }
            const int64_t designs = wet.getNumProcessDesigns();
            const Signal32 y = wet.process(blockOf(in, b, n), false);
            const Signal32 z = dry.process(blockOf(in, b, n), true);
            const bool swapBlock = wet.getNumProcessDesigns() != designs;
            swapped = swapped || swapBlock;
            if (b >= changeAt && !swapped)
                ++blocksBeforeSwap;
            const int latency = wet.getProcessingInfo().outputLatency;
            ASSERT_EQ(latency, swapped ? c.after : c.before) << "block " << b;
            ASSERT_EQ(dry.getProcessingInfo().outputLatency, latency) << "block " << b;
            ASSERT_TRUE(isDelayedInput(z, in, b, latency));
            // The swap's block fades from the old delay to the new one.
            if (!swapBlock)
            {
                ASSERT_LT(differenceFromDelayed(y, in, b, latency), 1e-5f) << "block " << b;
            }
        }
        EXPECT_TRUE(swapped);
        // The design takes blocks: the old latency holds over them.
        EXPECT_GT(blocksBeforeSwap, 0);
    }
}

// After reset, bypassed output with latency is the new input delayed, with
// silence where the delay reaches back before the reset.
TEST(FirEqualizerProcessing, ResetEmptiesTheDryDelay)
{
    EQ eq;
    eq.setParameterValue(EQ::PhaseModeIndex, float(EQ::LinearPhase));
    ASSERT_TRUE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    const int n = 512;
    const Signal32 before = noise(2, n * 16, 22), after = noise(2, n * 16, 23);
    for (int b = 0; b < 16; ++b)
        eq.process(blockOf(before, b, n), true);
    eq.reset();
    const int latency = eq.getProcessingInfo().outputLatency;
    ASSERT_GT(latency, 0);
    for (int b = 0; b < 16; ++b)
        ASSERT_TRUE(isDelayedInput(eq.process(blockOf(after, b, n), true), after, b, latency));
}

// "Gain 1" moves every block for 5 s over a 1 kHz sine: one design per 100 ms
// and no energy above 4 kHz beyond what fixed settings give.
// Settings changed after the format was set, before the first block since
// the reset, apply from the first sample on, as if made before the format.
TEST(FirEqualizerProcessing, ChangesBeforeTheFirstBlockApplyFromItsStart)
{
    const double rate = 48000;
    const int total = 48000;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    Signal32 in(2, total);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            in.getWritePointer(c)[i] = noise(random);
    const auto configure = [](EQ& eq) {
        eq.setParameterValue(EQ::MasterGainIndex, -6.0f);
        eq.setParameterValue(EQ::GainBase + 0, 9.0f);
    };
    for (const int phase : {int(EQ::MinimumPhase), int(EQ::LinearPhase)})
    {
        SCOPED_TRACE("phase mode " + std::to_string(phase));
        auto before = std::make_unique<EQ>();
        before->setParameterValue(EQ::PhaseModeIndex, float(phase));
        configure(*before);
        ASSERT_TRUE(before->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        const Signal32 expected = runEqualizer(*before, in, 4096);

        auto after = makeEqualizer(rate, 2, phase);
        configure(*after);
        after->reset();
        const Signal32 out = runEqualizer(*after, in, 4096);
        ASSERT_EQ(out.getNumOfSamples(), expected.getNumOfSamples());
        float peak = 0.0f, change = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < total; ++i)
            {
                peak = std::max(peak, std::abs(out.getReadPointer(c)[i] - expected.getReadPointer(c)[i]));
                change = std::max(change, std::abs(expected.getReadPointer(c)[i] - in.getReadPointer(c)[i]));
            }
        EXPECT_LT(peak, 1e-6f);
        EXPECT_GT(change, 1e-2f);
    }
}

TEST(FirEqualizerProcessing, RedesignsWithoutClicks)
{
    const double rate = 48000;
    const int block = 512, total = 5 * 48000;
    auto eq = makeEqualizer(rate, 2, EQ::MixedPhase);
    Signal32 sine(2, total);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            sine.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    int blocks = 0;
    const int64_t designsBefore = eq->getNumProcessDesigns();
    const Signal32 out = runBlocks(sine, block, [&](const Signal32& b) {
        eq->setParameterValue(EQ::GainBase, -12.0f + 24.0f * float(blocks++) / float(total / block));
        return eq->process(b, false);
    });
    // A design on the first block, then one starting whenever more than 4800
    // samples have passed since the last began (each ends within that time);
    // the last may still be under way.
    int expected = 0;
    for (int64_t s = 0, last = 0; s < total; s += block)
        if (s == 0 || s > last + 4800)
            ++expected, last = s;
    EXPECT_EQ(eq->getNumProcessDesigns() + (eq->isDesignPending() ? 1 : 0) - designsBefore, expected);

    TemporaryFolder folder;
    Signal32 left(1, total);
    std::copy(out.getReadPointer(0), out.getReadPointer(0) + total, left.getWritePointer(0));
    writeRaw(folder.file("out.f32"), left);
    const auto values = parseNumbers(runPython(folder, "y = np.fromfile('" + folder.file("out.f32") +
                                                           "', dtype=np.float32).astype(np.float64)[14400:]\n"
                                                           "sos = scipy.signal.butter(8, 4000, 'highpass', fs=48000, output='sos')\n"
                                                           "hi = scipy.signal.sosfilt(sos, y)[4800:]\n"
                                                           "print(10 * np.log10(np.mean(hi ** 2) / np.mean(y ** 2)))\n"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_LT(values[0], -60.0);
}

// The equalizer in blocks of 512 with a panel's analysis after each.
void runAnalysed(EQ& eq, const Signal32& in)
{
    runBlocks(in, 512, [&](const Signal32& b) {
        Signal32 out = eq.process(b, false);
        eq.analyseSpectra();
        return out;
    });
}

TEST(FirEqualizerAnalyzer, SpectraLevelsDropAndModes)
{
    const double rate = 48000;
    auto eq = makeEqualizer(rate, 2, EQ::MinimumPhase);
    Signal32 sine(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            sine.getWritePointer(c)[i] = float(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));

    // Nothing is analysed without a panel.
    runAnalysed(*eq, sine);
    EXPECT_FALSE(eq->analyzerUpdated.load());
    EXPECT_EQ(eq->analyzerSpectra[0].getNumOfSamples(), 0);

    eq->analyzerUsers = 1;
    runAnalysed(*eq, sine);
    ASSERT_TRUE(eq->analyzerUpdated.load());
    Signal32 held;
    {
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        held = eq->analyzerSpectra[0];
        eq->analyzerUpdated = false;
    }
    ASSERT_EQ(held.getNumOfSamples(), 8193);
    const float atPeak = 20.0f * std::log10(held.getReadPointer(0)[341]);
    EXPECT_NEAR(atPeak, 0.0f, 0.5f);

    // One second of silence: the held bin falls by 48 dB.
    const Signal32 silence(2, 48000, 0.0f);
    runAnalysed(*eq, silence);
    float after = 0.0f;
    {
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        after = 20.0f * std::log10(eq->analyzerSpectra[0].getReadPointer(0)[341]);
    }
    EXPECT_NEAR(atPeak - after, 48.0f, 2.0f);

    eq->resetAnalyzer();
    EXPECT_TRUE(eq->analyzerUpdated.load());
    EXPECT_EQ(eq->analyzerSpectra[0].getNumOfSamples(), 0);

    // A tilt of 3 dB per octave leaves 1 kHz where it is and lifts 4 kHz by 6 dB.
    eq->analyzerTilt = 3.0f;
    Signal32 high(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            high.getWritePointer(c)[i] = float(std::sin(2.0 * std::numbers::pi * 4000.0 * i / rate));
    runAnalysed(*eq, high);
    {
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        EXPECT_NEAR(20.0f * std::log10(eq->analyzerSpectra[0].getReadPointer(0)[1365]), 6.02f, 0.5f);
    }
    eq->resetAnalyzer();
    runAnalysed(*eq, sine);
    {
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        EXPECT_NEAR(20.0f * std::log10(eq->analyzerSpectra[0].getReadPointer(0)[341]), 0.0f, 0.5f);
    }
    eq->analyzerTilt = 0.0f;
    eq->resetAnalyzer();

    // A restored frame size outside the offered ones counts as 4096.
    for (int bad : {0, -5, 1 << 30, 1000})
    {
        eq->analyzerBlockSize = bad;
        runAnalysed(*eq, slice(sine, 0, 8192));
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        EXPECT_EQ(eq->analyzerSpectra[0].getNumOfSamples(), 8193) << bad;
    }
    eq->analyzerBlockSize = 8192;
    runAnalysed(*eq, slice(sine, 0, 16384));
    {
        std::lock_guard<std::mutex> guard(eq->analyzerMutex);
        EXPECT_EQ(eq->analyzerSpectra[0].getNumOfSamples(), 16385);
    }

    // Mono input: "Input side" shows silence.
    auto mono = makeEqualizer(rate, 1, EQ::MinimumPhase);
    mono->setParameterValue(EQ::AnalyzerMode1Index, float(EQ::InputSide));
    mono->analyzerUsers = 1;
    Signal32 monoSine(1, 16384);
    std::copy(sine.getReadPointer(0), sine.getReadPointer(0) + 16384, monoSine.getWritePointer(0));
    runAnalysed(*mono, monoSine);
    std::lock_guard<std::mutex> guard(mono->analyzerMutex);
    const Signal32& side = mono->analyzerSpectra[0];
    ASSERT_EQ(side.getNumOfSamples(), 8193);
    for (int i = 0; i < side.getNumOfSamples(); ++i)
        ASSERT_EQ(side.getReadPointer(0)[i], 0.0f);
}

// Processing only queues the analyzers' sources; the reader works out the
// spectra. However often it reads, and also when nobody reads until the
// queue is full (processing then analyses it itself), the frames and so the
// held spectra are the same, past the queue's wrap.
TEST(FirEqualizerAnalyzer, QueuedSourcesGiveTheSameSpectraAtAnyReadingPace)
{
    const double rate = 48000;
    const int length = 3 * 48000;
    Signal32 tones(2, length);
    for (int i = 0; i < length; ++i)
    {
        tones.getWritePointer(0)[i] = float(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
        tones.getWritePointer(1)[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 3000.0 * i / rate));
    }
    const auto make = [&] {
        auto eq = makeEqualizer(rate, 2, EQ::MinimumPhase);
        eq->setParameterValue(EQ::AnalyzerMode1Index, float(EQ::InputLeft));
        eq->setParameterValue(EQ::AnalyzerMode2Index, float(EQ::OutputRight));
        eq->analyzerUsers = 1;
        return eq;
    };
    const auto held = [](EQ& eq) {
        std::lock_guard<std::mutex> guard(eq.analyzerMutex);
        return std::vector<Signal32>{eq.analyzerSpectra[0], eq.analyzerSpectra[1]};
    };

    {
        // 16 blocks hold more than a frame: nothing is analysed until read.
        auto eq = make();
        runEqualizer(*eq, slice(tones, 0, 16 * 512), 512);
        EXPECT_FALSE(eq->analyzerUpdated.load());
        EXPECT_EQ(held(*eq)[0].getNumOfSamples(), 0);
        EXPECT_TRUE(eq->analyseSpectra());
        EXPECT_TRUE(eq->analyzerUpdated.load());
        EXPECT_EQ(held(*eq)[0].getNumOfSamples(), 8193);
    }

    // Blocks between readings; 0: never read while processing.
    std::vector<Signal32> reference;
    for (const int pace : {1, 16, 0})
    {
        auto eq = make();
        int blocks = 0;
        runBlocks(tones, 512, [&](const Signal32& b) {
            Signal32 out = eq->process(b, false);
            if (pace > 0 && ++blocks % pace == 0)
                eq->analyseSpectra();
            return out;
        });
        eq->analyseSpectra();
        const auto spectra = held(*eq);
        ASSERT_EQ(spectra[0].getNumOfSamples(), 8193) << pace;
        ASSERT_EQ(spectra[1].getNumOfSamples(), 8193) << pace;
        // Input left: the 1 kHz tone at 0 dB, nothing of the right's 3 kHz;
        // output right: the 3 kHz tone at -6 dB.
        const float* a = spectra[0].getReadPointer(0);
        const float* b = spectra[1].getReadPointer(0);
        EXPECT_NEAR(20.0f * std::log10(a[341]), 0.0f, 0.5f) << pace;
        EXPECT_LT(20.0f * std::log10(a[1024] + 1e-12f), -80.0f) << pace;
        EXPECT_NEAR(20.0f * std::log10(b[1024]), -6.02f, 0.5f) << pace;
        if (reference.empty())
        {
            reference = spectra;
            continue;
        }
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 8193; ++i)
                ASSERT_EQ(spectra[k].getReadPointer(0)[i], reference[k].getReadPointer(0)[i])
                    << "pace " << pace << ", analyzer " << k << ", bin " << i;
    }
}

// The input analyzers read the dry signal as the bypass gives it, delayed by
// the latency: a linear-phase equalizer's input spectra equal, bit for bit
// at every reading, those of a minimum-phase one (no latency) fed the same
// input that much later. The input is a noise burst followed by silence, so
// that frames of the undelayed input differ.
TEST(FirEqualizerAnalyzer, InputAnalyzersReadTheDelayedDrySignal)
{
    const double rate = 48000;
    auto linear = makeEqualizer(rate, 2, EQ::LinearPhase);
    auto minimum = makeEqualizer(rate, 2, EQ::MinimumPhase);
    const int latency = linear->getProcessingInfo().outputLatency;
    ASSERT_GT(latency, 2048);
    ASSERT_EQ(minimum->getProcessingInfo().outputLatency, 0);
    for (EQ* eq : {linear.get(), minimum.get()})
    {
        eq->setParameterValue(EQ::AnalyzerMode1Index, float(EQ::InputLeft));
        eq->setParameterValue(EQ::AnalyzerMode2Index, float(EQ::InputSide));
        eq->analyzerUsers = 1;
    }
    const int length = 96000;
    Signal32 in(2, length, 0.0f), later(2, length, 0.0f);
    const Signal32 burst = noise(2, 4000, 11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4000; ++i)
        {
            in.getWritePointer(c)[40000 + i] = burst.getReadPointer(c)[i];
            later.getWritePointer(c)[40000 + latency + i] = burst.getReadPointer(c)[i];
        }
    const auto held = [](EQ& eq) {
        std::lock_guard<std::mutex> guard(eq.analyzerMutex);
        return std::vector<Signal32>{eq.analyzerSpectra[0], eq.analyzerSpectra[1]};
    };
    int compared = 0;
    double loudest = 0.0;
    for (int at = 0; at + 512 <= length; at += 512)
    {
        linear->process(slice(in, at, 512), false);
        minimum->process(slice(later, at, 512), false);
        if ((at / 512) % 4 != 3)
            continue;
        linear->analyseSpectra();
        minimum->analyseSpectra();
        const auto a = held(*linear), b = held(*minimum);
        for (int k = 0; k < 2; ++k)
        {
            ASSERT_EQ(a[k].getNumOfSamples(), b[k].getNumOfSamples());
            for (int i = 0; i < a[k].getNumOfSamples(); ++i)
            {
                ASSERT_EQ(a[k].getReadPointer(0)[i], b[k].getReadPointer(0)[i])
                    << "sample " << at << ", analyzer " << k << ", bin " << i;
                loudest = std::max(loudest, double(a[k].getReadPointer(0)[i]));
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(loudest, 1e-3);
}

// What processing queues for a disabled analyzer is silence: switched on
// before the queue is read, it shows no level for the blocks it was off.
TEST(FirEqualizerAnalyzer, AnAnalyzerSwitchedOnShowsSilenceForTheBlocksItWasOff)
{
    auto eq = makeEqualizer(48000, 2, EQ::MinimumPhase);
    eq->setParameterValue(EQ::AnalyzerMode1Index, float(EQ::InputLeft));
    eq->setParameterValue(EQ::AnalyzerMode2Index, float(EQ::AnalyzerDisabled));
    eq->analyzerUsers = 1;
    runEqualizer(*eq, noise(2, 16 * 512, 5), 512);
    eq->setParameterValue(EQ::AnalyzerMode2Index, float(EQ::InputLeft));
    ASSERT_TRUE(eq->analyseSpectra());
    std::lock_guard<std::mutex> guard(eq->analyzerMutex);
    const Signal32& on = eq->analyzerSpectra[0];
    const Signal32& off = eq->analyzerSpectra[1];
    ASSERT_EQ(on.getNumOfSamples(), 8193);
    ASSERT_EQ(off.getNumOfSamples(), 8193);
    EXPECT_GT(*std::max_element(on.getReadPointer(0), on.getReadPointer(0) + 8193), 1e-3f);
    for (int i = 0; i < off.getNumOfSamples(); ++i)
        ASSERT_EQ(off.getReadPointer(0)[i], 0.0f) << "bin " << i;
}

// Known block lengths select uniform partitions in the convolvers; without
// one they start at 512 samples and follow steady block lengths. In every
// phase mode and channel layout, with redesigns crossfading while a gain is
// automated and with ragged blocks and runs of other lengths, the output
// equals that of the default partitioning within float rounding (1e-5 of
// the peak), with the stages' paired transforms on or off.
TEST(FirEqualizerProcessing, UniformPartitionsMatchTheDefaultLayout)
{
    struct Layout
    {
        int channels;
        std::vector<int> modes; // channel mode of bands 1 ..
    };
    const Layout layouts[] = {{2, {EQ::Both, EQ::Mid, EQ::Side, EQ::Left, EQ::Right}}, {2, {EQ::Left, EQ::Both}},
                              {2, {EQ::Mid}}, {1, {EQ::Both, EQ::Both}}};
    struct Blocks
    {
        int announced;
        std::vector<int> lengths; // cycled
    };
    const Blocks sequences[] = {{512, {512, 512, 512, 512, 512, 100, 412, 512, 37}},
                                {0, {512, 512, 512, 512, 512, 100, 412, 512, 37}},
                                {0, {480, 480, 480, 441, 441, 441, 300, 300, 37, 960, 960}}};
    const double rate = 48000;
    // Uniform stages with and without paired transforms.
    for (bool paired : {false, true})
    for (const Blocks& blocks : sequences)
        for (const Layout& layout : layouts)
            for (int phase : {EQ::MinimumPhase, EQ::MixedPhase, EQ::LinearPhase})
            {
                SCOPED_TRACE(::testing::Message() << layout.channels << " channels, " << layout.modes.size()
                                                  << " bands, phase " << phase << ", announced " << blocks.announced
                                                  << ", first block " << blocks.lengths[0] << ", paired " << paired);
                std::unique_ptr<EQ> eqs[2];
                for (int k = 0; k < 2; ++k)
                {
                    eqs[k] = std::make_unique<EQ>();
                    eqs[k]->setParameterValue(EQ::PhaseModeIndex, float(phase));
                    for (size_t b = 0; b < layout.modes.size(); ++b)
                        setBand(*eqs[k], int(b), bandCases[(3 * b) % std::size(bandCases)], layout.modes[b]);
                    // Announced blocks too short for partitions keep the default layout.
                    eqs[k]->setEstimatedBlockSize(k == 1 ? blocks.announced : 16);
                    eqs[k]->setPairedTransforms(k == 1 && paired);
                    ASSERT_TRUE(eqs[k]->setFormat(AudioFormat(layout.channels, rate), AudioFormat(layout.channels, rate)));
                }
                ASSERT_EQ(eqs[1]->getFilterParams().partitionSize, 512);
                ASSERT_EQ(eqs[0]->getFilterParams().partitionSize, 0);
                const Signal32 in = noise(layout.channels, 2 * 48000, 7);
                const auto d = compareBlocks(
                    in, blocks.lengths,
                    [&](const Signal32& x) { return eqs[0]->process(x, false); },
                    [&](const Signal32& x) { return eqs[1]->process(x, false); },
                    [&](int k) {
                        if (k > 60 && k < 140)
                            for (auto& eq : eqs)
                                eq->setParameterValue(EQ::GainBase, -6.0f + 0.1f * float(k - 60));
                    });
                EXPECT_GT(eqs[1]->getNumProcessDesigns(), 5);
                EXPECT_EQ(eqs[0]->getNumProcessDesigns(), eqs[1]->getNumProcessDesigns());
                EXPECT_GT(d.peak, 0.1);
                EXPECT_LT(d.worst, 1e-5 * d.peak);
            }
}

// Minimum phase with left/right and mid/side bands runs one stage: its output
// equals that of an equalizer with the left/right bands followed by one with
// the others (the mid/side stage takes the bands on both channels and the
// master gain), within float rounding
// (1e-5 of the peak), with partitions of an announced block, of unannounced
// ragged blocks and in the default layout, while a left band's gain is
// automated. The folded design takes more steps, so it swaps in later: the
// blocks from the start of a design to the swap of the later one differ and
// are not compared.
TEST(FirEqualizerProcessing, MinimumPhaseFoldedStageMatchesTheStagesInSeries)
{
    const double rate = 48000;
    const int modes[] = {EQ::Both, EQ::Mid, EQ::Left, EQ::Side, EQ::Right, EQ::Mid};
    const auto leftRight = [](int mode) { return mode == EQ::Left || mode == EQ::Right; };
    const int automated = 2; // a left band
    struct Blocks
    {
        int announced;
        std::vector<int> lengths; // cycled
    };
    for (const Blocks& blocks : {Blocks{512, {512}}, Blocks{0, {480, 480, 480, 100, 380, 37, 960}},
                                 Blocks{16, {512, 512, 300, 41}}})
    {
        SCOPED_TRACE(::testing::Message() << "announced " << blocks.announced);
        // The whole equalizer, then the two in series.
        std::unique_ptr<EQ> eqs[3];
        for (int k = 0; k < 3; ++k)
        {
            eqs[k] = std::make_unique<EQ>();
            eqs[k]->setParameterValue(EQ::PhaseModeIndex, float(EQ::MinimumPhase));
            for (int b = 0; b < int(std::size(modes)); ++b)
            {
                // A band the other equalizer has is off here, and on both
                // channels: it adds no stage.
                const bool here = k == 0 || (k == 1) == leftRight(modes[b]);
                setBand(*eqs[k], b, bandCases[(3 * b) % std::size(bandCases)], here ? modes[b] : EQ::Both);
                if (!here)
                    eqs[k]->setParameterValue(EQ::FilterTypeBase + b, float(EQ::Disabled));
            }
            if (k != 1)
                eqs[k]->setParameterValue(EQ::MasterGainIndex, -4.0f);
            eqs[k]->setEstimatedBlockSize(blocks.announced);
            ASSERT_TRUE(eqs[k]->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        }
        EXPECT_TRUE(eqs[0]->hasFirstStage());
        EXPECT_FALSE(eqs[0]->hasMidSideStage());
        EXPECT_FALSE(eqs[1]->hasMidSideStage());
        EXPECT_FALSE(eqs[2]->hasFirstStage());
        const Signal32 in = noise(2, 2 * 48000, 11);
        OutputDifference d;
        int pos = 0, compared = 0;
        for (size_t k = 0; pos < in.getNumOfSamples(); ++k)
        {
            const int n = std::min(blocks.lengths[k % blocks.lengths.size()], in.getNumOfSamples() - pos);
            if (k > 30 && k < 90)
                for (int e = 0; e < 2; ++e)
                    eqs[e]->setParameterValue(EQ::GainBase + automated, -6.0f + 0.2f * float(k - 30));
            // Both start their designs in the same block.
            const bool settled = !eqs[0]->isDesignPending() && !eqs[1]->isDesignPending();
            const Signal32 x = slice(in, pos, n);
            const Signal32 a = eqs[0]->process(x, false);
            const Signal32 b = eqs[2]->process(eqs[1]->process(x, false), false);
            if (settled)
            {
                EXPECT_EQ(eqs[0]->isDesignPending(), eqs[1]->isDesignPending()) << "block " << k;
            }
            pos += n;
            if (!settled)
                continue;
            ++compared;
            accumulate(a, b, d.worst, d.peak);
        }
        EXPECT_GT(compared, int(in.getNumOfSamples() / 1000) / 2);
        EXPECT_GT(eqs[0]->getNumProcessDesigns(), 3);
        EXPECT_EQ(eqs[0]->getNumProcessDesigns(), eqs[1]->getNumProcessDesigns());
        EXPECT_GT(d.peak, 0.1);
        EXPECT_LT(d.worst, 1e-5 * d.peak);
    }
}

// When the last left/right band goes, the folded minimum-phase stage gives
// way to a mid/side stage primed from the input: from the block after the
// crossfade on, the output equals that of an equalizer that had only the
// mid/side bands from the start, within float rounding (1e-5 of the peak).
TEST(FirEqualizerProcessing, MidSideStageAfterTheFoldedStageStartsFromTheInput)
{
    const double rate = 48000;
    const int block = 512, change = 40;
    // A resonant low cut on mid rings for long: wrong past input would
    // show far past the crossfade.
    const BandCase midCut{EQ::LowCut, 60.0f, 0.0f, 1.0f, 24.0f, 6.0f};
    std::unique_ptr<EQ> eqs[2];
    for (int k = 0; k < 2; ++k)
    {
        eqs[k] = std::make_unique<EQ>();
        eqs[k]->setParameterValue(EQ::PhaseModeIndex, float(EQ::MinimumPhase));
        setBand(*eqs[k], 0, midCut, EQ::Mid);
        setBand(*eqs[k], 1, bandCases[3], EQ::Side);
        setBand(*eqs[k], 2, bandCases[6], EQ::Left);
        eqs[k]->setEstimatedBlockSize(block);
    }
    const auto dropLeftBand = [](EQ& eq) {
        eq.setParameterValue(EQ::FilterTypeBase + 2, float(EQ::Disabled));
        eq.setParameterValue(EQ::ChannelModeBase + 2, float(EQ::Both));
    };
    dropLeftBand(*eqs[1]);
    for (auto& eq : eqs)
        ASSERT_TRUE(eq->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    ASSERT_FALSE(eqs[0]->hasMidSideStage());
    const Signal32 in = noise(2, 2 * 48000, 5);
    double worst = 0.0, peak = 0.0;
    int swapBlock = -1;
    for (int k = 0; (k + 1) * block <= in.getNumOfSamples(); ++k)
    {
        if (k == change)
            dropLeftBand(*eqs[0]);
        const Signal32 x = slice(in, k * block, block);
        const Signal32 a = eqs[0]->process(x, false);
        const Signal32 b = eqs[1]->process(x, false);
        if (swapBlock < 0 && eqs[0]->getNumProcessDesigns() == 1)
            swapBlock = k;
        if (swapBlock < 0 || k == swapBlock)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                worst = std::max(worst, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
                peak = std::max(peak, double(std::abs(b.getReadPointer(c)[i])));
            }
    }
    EXPECT_EQ(eqs[0]->getNumProcessDesigns(), 1);
    EXPECT_GT(swapBlock, change);
    EXPECT_LT(swapBlock, change + 10);
    EXPECT_TRUE(eqs[0]->hasMidSideStage());
    EXPECT_FALSE(eqs[0]->hasFirstStage());
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-5 * peak);
}

namespace
{
// Band settings of one equalizer state: (band, case, channel mode).
struct BandSetting
{
    int band;
    BandCase shape;
    int channelMode;
};

struct StepCase
{
    const char* label;
    int channels, phase;
    std::vector<BandSetting> before, after, latest;
};

std::unique_ptr<EQ> configured(double rate, const StepCase& c, const std::vector<BandSetting>& bands)
{
    auto eq = std::make_unique<EQ>();
    eq->setParameterValue(EQ::PhaseModeIndex, float(c.phase));
    for (const BandSetting& s : bands)
        setBand(*eq, s.band, s.shape, s.channelMode);
    eq->setEstimatedBlockSize(512);
    EXPECT_TRUE(eq->setFormat(AudioFormat(c.channels, rate), AudioFormat(c.channels, rate)));
    return eq;
}

void apply(EQ& eq, const std::vector<BandSetting>& bands)
{
    for (const BandSetting& s : bands)
        setBand(eq, s.band, s.shape, s.channelMode);
}

// The layouts a design takes: one stage for all channels, the summed
// linear-phase stage, the folded minimum-phase stage and the two mixed-phase
// stages in series.
std::vector<StepCase> stepCases()
{
    const BandCase peak{EQ::Peak, 700.0f, 7.0f, 1.0f, 12.0f, 0.0f};
    const BandCase dip{EQ::Peak, 3000.0f, -9.0f, 0.7f, 12.0f, 0.0f};
    return {
        {"mono, minimum phase", 1, EQ::MinimumPhase, {{0, bandCases[0], EQ::Both}},
         {{0, bandCases[3], EQ::Both}, {1, peak, EQ::Both}}, {{1, dip, EQ::Both}}},
        {"stereo, linear phase, mid/side", 2, EQ::LinearPhase, {{0, bandCases[2], EQ::Mid}},
         {{0, bandCases[5], EQ::Mid}, {1, peak, EQ::Side}}, {{1, dip, EQ::Left}}},
        {"stereo, minimum phase, folded", 2, EQ::MinimumPhase,
         {{0, bandCases[1], EQ::Mid}, {1, bandCases[8], EQ::Left}},
         {{0, bandCases[4], EQ::Mid}, {1, peak, EQ::Left}, {2, bandCases[9], EQ::Side}}, {{2, dip, EQ::Right}}},
        // The left/right stage stays: the mid/side stage's input history is
        // that stage's past output, which a new left/right stage would not
        // have given.
        {"stereo, mixed phase, two stages", 2, EQ::MixedPhase,
         {{0, bandCases[6], EQ::Left}, {1, bandCases[3], EQ::Mid}},
         {{0, bandCases[6], EQ::Left}, {1, peak, EQ::Side}}, {{1, dip, EQ::Mid}}},
    };
}

} // namespace

// A change designs over the blocks after it while the old stages play on:
// until the swap the output is that of an equalizer that never changed; the
// swap block crossfades from it to the new design over the block (the two
// halves of a Hann window); from the next block on the output is that of an
// equalizer set up with the new bands from the start, whose design is the
// one-shot one of setFormat (all within float rounding, 1e-5 of the peak).
// At 192 kHz the design takes more than one block; at 48 kHz as well with
// four responses to make.
TEST(FirEqualizerProcessing, RedesignInStepsEndsWithTheOneShotDesign)
{
    const int block = 512, change = 100;
    for (const double rate : {192000.0, 48000.0})
        for (const StepCase& c : stepCases())
        {
            SCOPED_TRACE(::testing::Message() << c.label << " at " << rate << " Hz");
            auto changed = configured(rate, c, c.before);
            auto unchanged = configured(rate, c, c.before);
            auto fresh = configured(rate, c, c.after);
            const Signal32 in = noise(c.channels, (change + 400) * block, 3);
            double oldWorst = 0.0, oldPeak = 0.0, newWorst = 0.0, newPeak = 0.0, fadeWorst = 0.0;
            int swapBlock = -1, compared = 0;
            for (int k = 0; (k + 1) * block <= in.getNumOfSamples(); ++k)
            {
                if (k == change)
                    apply(*changed, c.after);
                const Signal32 x = slice(in, k * block, block);
                const int64_t designs = changed->getNumProcessDesigns();
                const Signal32 a = changed->process(x, false);
                const Signal32 old = unchanged->process(x, false);
                const Signal32 b = fresh->process(x, false);
                if (changed->getNumProcessDesigns() != designs)
                {
                    ASSERT_EQ(swapBlock, -1);
                    swapBlock = k;
                    for (int ch = 0; ch < c.channels; ++ch)
                        for (int i = 0; i < block; ++i)
                        {
                            const double rising =
                                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / (2 * block));
                            const double falling =
                                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + block + 0.5) / (2 * block));
                            const double want = old.getReadPointer(ch)[i] * falling + b.getReadPointer(ch)[i] * rising;
                            fadeWorst = std::max(fadeWorst, std::abs(a.getReadPointer(ch)[i] - want));
                        }
                }
                else if (swapBlock < 0)
                    accumulate(a, old, oldWorst, oldPeak);
                else
                {
                    accumulate(a, b, newWorst, newPeak);
                    ++compared;
                }
            }
            const bool long_ = rate > 48000.0 || (c.channels == 2 && c.phase == EQ::MinimumPhase);
            ASSERT_GT(swapBlock, change + (long_ ? 1 : 0));
            std::cout << c.label << " at " << rate << " Hz: " << swapBlock - change << " blocks from the change to the swap\n";
            EXPECT_EQ(changed->getNumProcessDesigns(), 1);
            EXPECT_FALSE(changed->isDesignPending());
            EXPECT_GT(compared, 100);
            EXPECT_GT(oldPeak, 0.1);
            EXPECT_GT(newPeak, 0.1);
            EXPECT_LT(oldWorst, 1e-5 * oldPeak);
            EXPECT_LT(fadeWorst, 1e-5 * newPeak);
            EXPECT_LT(newWorst, 1e-5 * newPeak);
        }
}

// Stages swapped in on a steady block length are laid out for it and then
// primed, once each: also where that length is not the announced one (their
// partitions are cut again), and for the design at once after a reset.
TEST(FirEqualizerProcessing, SwappedStagesArePrimedOnce)
{
    struct PrimingCase
    {
        const char* label;
        int phase;
        bool twoStages;
        int announced, block;
    };
    const PrimingCase cases[] = {
        {"one stage, blocks of the announced length", EQ::MinimumPhase, false, 768, 768},
        {"one stage, shorter blocks", EQ::MinimumPhase, false, 1024, 768},
        {"two stages, shorter blocks", EQ::MixedPhase, true, 1024, 640},
        {"linear phase, longer blocks", EQ::LinearPhase, false, 512, 1000},
    };
    for (const PrimingCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        EQ eq;
        eq.setParameterValue(EQ::PhaseModeIndex, float(c.phase));
        if (c.twoStages)
        {
            setBand(eq, 0, {EQ::Peak, 1000.0f, 3.0f, 1.0f, 12.0f, 0.0f}, EQ::Mid);
            setBand(eq, 1, {EQ::Peak, 3000.0f, -3.0f, 1.0f, 12.0f, 0.0f}, EQ::Left);
        }
        eq.setEstimatedBlockSize(c.announced);
        ASSERT_TRUE(eq.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
        const int stages = (eq.hasFirstStage() ? 1 : 0) + (eq.hasMidSideStage() ? 1 : 0);
        const Signal32 in = noise(2, c.block * 160, 41);
        int swaps = 0;
        for (int b = 0; b < 160; ++b)
        {
            if (b % 16 == 4)
                eq.setParameterValue(EQ::GainBase + 0, float(b % 7) - 3.0f);
            if (b == 100)
                eq.reset(); // its change is designed at once on the next block
            const int64_t designs = eq.getNumProcessDesigns(), primings = eq.getNumStagePrimings();
            eq.process(blockOf(in, b, c.block), false);
            if (b < 2)
                continue; // the first steady block lays out the stages of the format
            if (eq.getNumProcessDesigns() == designs)
                ASSERT_EQ(eq.getNumStagePrimings(), primings) << "block " << b;
            else
            {
                ASSERT_EQ(eq.getNumStagePrimings() - primings, stages) << "block " << b;
                ++swaps;
            }
        }
        EXPECT_GE(swaps, 8);
    }
}

// A reset while a design is under way: the first block after it designs the
// current bands at once, as a fresh equalizer's first block does.
TEST(FirEqualizerProcessing, AResetDuringADesignFollowsTheBandsFromTheFirstBlock)
{
    const int block = 512;
    for (const StepCase& c : stepCases())
    {
        SCOPED_TRACE(c.label);
        auto changed = configured(192000.0, c, c.before);
        const Signal32 in = noise(c.channels, 200 * block, 5);
        const Signal32 started = changed->process(slice(in, 0, block), false);
        apply(*changed, c.after);
        // Until the next design starts (at most once per 100 ms of audio).
        int k = 1;
        for (; k < 80 && !changed->isDesignPending(); ++k)
            const Signal32 out = changed->process(slice(in, k * block, block), false);
        ASSERT_TRUE(changed->isDesignPending());
        changed->reset();
        auto fresh = configured(192000.0, c, c.after);
        double worst = 0.0, peak = 0.0;
        for (int j = 0; j < 100; ++j)
        {
            const Signal32 x = slice(in, (k + j) * block, block);
            const Signal32 a = changed->process(x, false);
            const Signal32 b = fresh->process(x, false);
            accumulate(a, b, worst, peak);
        }
        EXPECT_FALSE(changed->isDesignPending());
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(worst, 1e-5 * peak);
    }
}

// A change while a design is under way is not lost: the design finishes with
// the values it started from (until the next swap the output is that of an
// equalizer set up with them), the next one starts once 100 ms have passed
// since it began and takes the latest values, and the output then is that of
// an equalizer set up with them from the start. Two designs in all.
TEST(FirEqualizerProcessing, ChangeDuringADesignEndsWithTheLatestBands)
{
    const double rate = 192000;
    const int block = 512, change = 100;
    for (const StepCase& c : stepCases())
    {
        SCOPED_TRACE(c.label);
        auto changed = configured(rate, c, c.before);
        std::vector<BandSetting> latest = c.after;
        latest.insert(latest.end(), c.latest.begin(), c.latest.end());
        auto fresh = configured(rate, c, latest);
        auto between = configured(rate, c, c.after);
        const Signal32 in = noise(c.channels, (change + 600) * block, 5);
        double worst = 0.0, peak = 0.0, firstWorst = 0.0, firstPeak = 0.0;
        int compared = 0, second = -1, first = -1, firstCompared = 0;
        bool changedMidDesign = false;
        for (int k = 0; (k + 1) * block <= in.getNumOfSamples(); ++k)
        {
            if (k == change)
                apply(*changed, c.after);
            if (k == change + 1)
            {
                changedMidDesign = changed->isDesignPending() && changed->getNumProcessDesigns() == 0;
                apply(*changed, c.latest);
            }
            const Signal32 x = slice(in, k * block, block);
            const Signal32 a = changed->process(x, false);
            const Signal32 b = fresh->process(x, false);
            const Signal32 y = between->process(x, false);
            if (first < 0 && changed->getNumProcessDesigns() == 1)
                first = k;
            else if (first >= 0 && changed->getNumProcessDesigns() == 1)
            {
                accumulate(a, y, firstWorst, firstPeak);
                ++firstCompared;
            }
            if (second < 0 && changed->getNumProcessDesigns() == 2)
                second = k;
            else if (second >= 0)
            {
                accumulate(a, b, worst, peak);
                ++compared;
            }
        }
        EXPECT_TRUE(changedMidDesign);
        // Between the two swaps the first design's bands play.
        EXPECT_GT(firstCompared, 5);
        EXPECT_LT(firstWorst, 1e-5 * firstPeak);
        EXPECT_EQ(changed->getNumProcessDesigns(), 2);
        EXPECT_FALSE(changed->isDesignPending());
        EXPECT_GT(compared, 100);
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(worst, 1e-5 * peak);
    }
}

// A block takes at most designStepsPerBlock steps of a design (one in
// blocks of 512 at 192 kHz, where a step is one transform of 2^17 points,
// more at lower rates and for longer blocks), the swap block none; a
// redesign of all twelve bands in minimum phase, folded, takes that many
// blocks more.
TEST(FirEqualizerProcessing, DesignStepsPerBlockAreBounded)
{
    struct RateCase
    {
        double rate;
        int block, steps;
    };
    for (const RateCase& r : {RateCase{48000, 512, 14}, RateCase{96000, 512, 3}, RateCase{192000, 512, 1},
                              RateCase{192000, 64, 1}, RateCase{192000, 4096, 6}, RateCase{44100, 512, 14}})
    {
        SCOPED_TRACE(::testing::Message() << r.rate << " Hz, blocks of " << r.block);
        auto eq = std::make_unique<EQ>();
        eq->setParameterValue(EQ::PhaseModeIndex, float(EQ::MinimumPhase));
        const int types[] = {3, 0, 1, 1, 4, 1, 5, 1, 7, 2, 1, 6};
        for (int b = 0; b < 12; ++b)
        {
            eq->setParameterValue(EQ::FilterTypeBase + b, float(types[b]));
            eq->setParameterValue(EQ::FrequencyBase + b, 40.0f * std::pow(1.6f, float(b)));
            eq->setParameterValue(EQ::GainBase + b, b % 2 ? 5.0f : -4.0f);
            eq->setParameterValue(EQ::ChannelModeBase + b, float(b % 5));
        }
        eq->setEstimatedBlockSize(r.block);
        ASSERT_TRUE(eq->setFormat(AudioFormat(2, r.rate), AudioFormat(2, r.rate)));
        const int allowed = EQ::designStepsPerBlock(eq->getFilterParams(), r.block);
        EXPECT_EQ(allowed, r.steps);
        const Signal32 x = noise(2, r.block, 9);
        const int gap = int(r.rate / 10) / r.block + 2;
        for (int i = 0; i < gap; ++i)
            eq->process(x, false);
        for (int b = 0; b < 12; ++b)
            eq->setParameterValue(EQ::SlopeBase + b, 18.0f);
        int blocks = 0, most = 0;
        int64_t total = 0;
        while (eq->getNumProcessDesigns() == 0 && blocks < 10000)
        {
            const int64_t before = eq->getNumDesignSteps();
            eq->process(x, false);
            const int64_t taken = eq->getNumDesignSteps() - before;
            most = std::max(most, int(taken));
            total += taken;
            ++blocks;
            if (eq->getNumProcessDesigns() == 1)
            {
                EXPECT_EQ(taken, 0) << "the swap block";
            }
        }
        std::cout << r.rate << " Hz, blocks of " << r.block << ": " << total << " steps in " << blocks
                  << " blocks\n";
        ASSERT_EQ(eq->getNumProcessDesigns(), 1);
        EXPECT_EQ(most, allowed);
        // Full blocks of steps but the last, then the swap block.
        EXPECT_EQ(blocks, int((total + allowed - 1) / allowed) + 1);
        EXPECT_GT(total, 30);
    }
}
