#include "dsp/dynamics/FirEqualizer.h"
#include "core/vector/Multiversion.h"

#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/EqualizerBandShapes.h"

#include "core/Localization.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/WindowFunctions.h"
#include "core/vector/DspOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace velk::audio
{
namespace
{
// dst[i] = a[i] * ka + b[i] * kb.
VELK_MULTIVERSION
void mixRun(const float* __restrict a, const float* __restrict b, float ka, float kb, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * ka + b[i] * kb;
}

// dst[i] = w[i] * x[i].
VELK_MULTIVERSION
void windowRun(const float* __restrict x, const float* __restrict w, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = w[i] * x[i];
}

// out[k] = magnitude[k] e^(i phase[k]). The phase is reduced by the nearest
// multiple of pi/2, taken in three parts (exact for the phases a design
// makes), its sine and cosine summed from their Taylor series up to the
// 17th and 18th powers: within an ulp or two of std::polar, without the
// library's rounding-mode saves around each call, and in vector lanes.
VELK_MULTIVERSION
void polarRun(const double* __restrict phase, const float* __restrict magnitude, double* __restrict out, int n)
{
    constexpr double twoOverPi = 0.63661977236758134308;
    constexpr double shifter = 6755399441055744.0; // 1.5 2^52
    constexpr double p1 = 1.57079632673412561417e+00, p2 = 6.07710050630396597660e-11,
                     p3 = 2.02226624879595063154e-21;
    for (int k = 0; k < n; ++k)
    {
        const double x = phase[k];
        // x 2 / pi rounded to an integer by the addition, which leaves it in
        // the low bits of t (for |x| below 2^50).
        const double t = x * twoOverPi + shifter;
        const double q = t - shifter;
        const double r = ((x - q * p1) - q * p2) - q * p3;
        const double r2 = r * r;
        const double sr =
            r + r * r2 *
                    (-1.0 / 6.0 +
                     r2 * (1.0 / 120.0 +
                           r2 * (-1.0 / 5040.0 +
                                 r2 * (1.0 / 362880.0 +
                                       r2 * (-1.0 / 39916800.0 +
                                             r2 * (1.0 / 6227020800.0 +
                                                   r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0))))))));
        const double cr =
            1.0 +
            r2 * (-0.5 +
                  r2 * (1.0 / 24.0 +
                        r2 * (-1.0 / 720.0 +
                              r2 * (1.0 / 40320.0 +
                                    r2 * (-1.0 / 3628800.0 +
                                          r2 * (1.0 / 479001600.0 +
                                                r2 * (-1.0 / 87178291200.0 +
                                                      r2 * (1.0 / 20922789888000.0 +
                                                            r2 * (-1.0 / 6402373705728000.0)))))))));
        // The quadrant selects and signs them in bit operations, which
        // the lanes take without branches.
        const uint64_t j = std::bit_cast<uint64_t>(t) & 3;
        const uint64_t odd = uint64_t(0) - (j & 1); // all ones in quadrants 1 and 3
        const uint64_t s0 = std::bit_cast<uint64_t>(sr), c0 = std::bit_cast<uint64_t>(cr);
        const double c = std::bit_cast<double>((s0 & odd) | (c0 & ~odd));
        const double s = std::bit_cast<double>((c0 & odd) | (s0 & ~odd));
        const double m = magnitude[k];
        out[2 * k] = std::bit_cast<double>(std::bit_cast<uint64_t>(m * c) ^ (((j + 1) & 2) << 62));
        out[2 * k + 1] = std::bit_cast<double>(std::bit_cast<uint64_t>(m * s) ^ ((j & 2) << 62));
    }
}

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr double pi = std::numbers::pi;

// Nearest integer, halves to the even one.
int64_t roundEven(double x)
{
    const double r = std::floor(x + 0.5);
    if (r - x == 0.5 && std::fmod(r, 2.0) != 0.0)
        return static_cast<int64_t>(r - 1.0);
    return static_cast<int64_t>(r);
}

int nextPowerOfTwo(int x)
{
    int p = 1;
    while (p < x)
        p *= 2;
    return p;
}

std::vector<std::string> translated(std::initializer_list<const char*> texts)
{
    std::vector<std::string> out;
    for (const char* t : texts)
        out.push_back(localization::translate(t));
    return out;
}

constexpr double maxAutoGainDb = 36.0;

// The stage into the first free slot of `into` (left where it is when both
// are taken).
void gatherStage(std::unique_ptr<FirFilter>& stage, FirEqualizer::FilterResults& into)
{
    if (!stage)
        return;
    if (!into.convolver)
        into.convolver = std::move(stage);
    else if (!into.midSideVavivavur)
        into.midSideVavivavur = std::move(stage);
}

// The coarse partition size of the stages: the taps past the first 4096 in
// partitions of 2048 for responses of more than 32768 taps (rates above
// 136 kHz). Measured with 512-sample blocks, the equalizer runs with it in
// 0.6 times its time at 192 kHz in minimum and linear phase and in the same
// time in mixed phase; at 96 kHz in 0.8 times in minimum and linear phase
// but 1.3 times in mixed phase (its stages read too few coarse partitions to
// pay for the coarse transforms), and at 48 kHz a stage alone takes 1.0 to
// 1.3 times as long.
int coarsePartitionSize(const FirEqualizer::FilterParams& p)
{
    return p.filterLength > 32768 ? 2048 : 0;
}

// A convolver for a new design: one of the previous design's when there is
// one left (its buffers are reused), else a new one.
std::unique_ptr<FirFilter> makeConvolver(const FirEqualizer::FilterParams& p, FirEqualizer::FilterResults& reuse)
{
    std::unique_ptr<FirFilter> filter;
    if (reuse.convolver)
        filter = std::move(reuse.convolver);
    else if (reuse.midSideVavivavur)
        filter = std::move(reuse.midSideVavivavur);
    else
        filter = std::make_unique<FirFilter>();
    filter->setPairedTransforms(p.pairedTransforms);
    // The equalizer keeps each stage's input and primes it itself.
    filter->setKeepsPastInput(false);
    if (p.partitionSize > 0)
        filter->setAdaptiveUniformPartitionSize(p.partitionSize, coarsePartitionSize(p));
    else
        filter->setUniformPartitionSize(0);
    return filter;
}

VELK_MULTIVERSION_V4
void sumAndDifferenceRows(const float* __restrict a, const float* __restrict b, float* __restrict sum,
                          float* __restrict difference, float scale, int n)
{
    for (int i = 0; i < n; ++i)
    {
        sum[i] = scale * (a[i] + b[i]);
        difference[i] = scale * (a[i] - b[i]);
    }
}

// out = (scale (a + b), scale (a - b)) of the first two channels of in; out
// is not in.
void sumAndDifference(const Signal32& in, Signal32& out, float scale)
{
    const int n = in.getNumOfSamples();
    dynamics::prepareBlock(out, 2, n);
    sumAndDifferenceRows(in.getReadPointer(0), in.getReadPointer(1), out.getWritePointer(0), out.getWritePointer(1),
                         scale, n);
}
} // namespace

FirEqualizer::FilterResults::~FilterResults() = default;

int FirEqualizer::FilterParams::mixedPhaseDelay() const
{
    if (sampleRate <= 0.0)
        return 0;
    return static_cast<int>(roundEven(double(latency.getValue()) * sampleRate / 1000.0));
}

FirEqualizer::FirEqualizer()
{
    analyzerSpectra.resize(2);
    auto& p = m_params;
    p.phaseMode.initialize("Phase mode", "", translated({"Minimum phase", "Mixed phase", "Linear phase"}),
                           MixedPhase);
    setParameterSlot(PhaseModeIndex, &p.phaseMode);
    p.latency.initialize("Latency", "ms", 5.0f, 120.0f, 20.0f, 1);
    setParameterSlot(LatencyIndex, &p.latency);
    p.masterGain.initialize("Master gain", "dB", -36.0f, 36.0f, 0.0f, 1);
    setParameterSlot(MasterGainIndex, &p.masterGain);
    p.gainBandwidthLink.initialize("Gain-bandwidth link", "", false);
    setParameterSlot(GainBandwidthLinkIndex, &p.gainBandwidthLink);
    p.autoGain.initialize("Auto gain", "", false);
    setParameterSlot(AutoGainIndex, &p.autoGain);

    const auto typeTexts = translated(
        {"Low shelf", "Peak", "High shelf", "Low cut", "Notch", "Band pass", "High cut", "Tilt", "Disabled"});
    const auto modeTexts = translated({"Both", "Mid", "Side", "Left", "Right"});
    for (int b = 0; b < numBands; ++b)
    {
        const std::string n = std::to_string(b + 1);
        p.filterType[b].initialize("Filter type " + n, "", typeTexts, b == 0 ? Peak : Disabled);
        setParameterSlot(FilterTypeBase + b, &p.filterType[b]);
        p.frequency[b].initialize("Frequency " + n, "Hz", 20.0f, 40000.0f, 500.0f, 1, ProcessorParameter::Logarithmic);
        setParameterSlot(FrequencyBase + b, &p.frequency[b]);
        p.gain[b].initialize("Gain " + n, "dB", -36.0f, 36.0f, 0.0f, 1);
        setParameterSlot(GainBase + b, &p.gain[b]);
        p.bandWidth[b].initialize("Band width " + n, "Oct.", 0.01f, 8.0f, 1.0f, 2);
        setParameterSlot(BandWidthBase + b, &p.bandWidth[b]);
        p.slope[b].initialize("Slope " + n, "dB/Oct.", 3.0f, 120.0f, 12.0f, 1);
        setParameterSlot(SlopeBase + b, &p.slope[b]);
        p.resonance[b].initialize("Resonance " + n, "dB", 0.0f, 24.0f, 0.0f, 1);
        setParameterSlot(ResonanceBase + b, &p.resonance[b]);
        p.channelMode[b].initialize("Channel mode " + n, "", modeTexts, Both);
        setParameterSlot(ChannelModeBase + b, &p.channelMode[b]);
        p.solo[b].initialize("Solo " + n, "", false);
        p.solo[b].m_isMetaParameter = true;
        setParameterSlot(SoloBase + b, &p.solo[b]);
        p.bypass[b].initialize("Bypass " + n, "", false);
        setParameterSlot(BypassBase + b, &p.bypass[b]);
    }
    const auto analyzerTexts = translated({"Disabled", "Input mid", "Input side", "Input left", "Input right",
                                           "Output mid", "Output side", "Output left", "Output right"});
    for (int a = 0; a < 2; ++a)
    {
        m_analyzerMode[a].initialize("Analyzer mode " + std::to_string(a + 1), "", analyzerTexts,
                                     a == 0 ? InputMid : OutputMid);
        setParameterSlot(AnalyzerMode1Index + a, &m_analyzerMode[a]);
    }
    analyzerUpdated = false;
}

FirEqualizer::~FirEqualizer() = default;

std::string FirEqualizer::getName() const
{
    return "Tenorra";
}

void FirEqualizer::fillDesignGrid(FilterParams& p, double sampleRate, int numChannels)
{
    p.sampleRate = sampleRate;
    p.numChannels = numChannels;
    for (auto& cached : p.bandResponses)
        cached = FilterParams::BandResponse();
    p.filterLength = static_cast<int32_t>(roundEven(240.0 * sampleRate / 1000.0));
    const int h = nextPowerOfTwo(std::max(p.filterLength, 1));
    p.fftSize = 2 * h;
    p.binFrequencies.resize(static_cast<size_t>(h) + 1);
    p.logBinFrequencies.resize(static_cast<size_t>(h) + 1);
    for (int i = 0; i <= h; ++i)
    {
        p.binFrequencies[i] = static_cast<float>(double(i) * sampleRate / double(p.fftSize));
        p.logBinFrequencies[i] = std::log(double(p.binFrequencies[i]));
    }
    Signal32 w = Butterworth::evaluateLowPassFilter(p.binFrequencies, 50.0f, 1.0f, 0.0f);
    double sum = 0.0;
    for (int i = 0; i <= h; ++i)
        sum += w.getReadPointer(0)[i];
    float* row = w.getWritePointer(0);
    for (int i = 0; i <= h; ++i)
        row[i] = static_cast<float>(row[i] / sum);
    p.lowPassWeights = w;
}

Signal32 FirEqualizer::generateWindow(const FilterParams& p, int a)
{
    Signal32 w(1, p.fftSize, 0.0f);
    fillWindow(p, a, w.getWritePointer(0));
    return w;
}

void FirEqualizer::fillWindow(const FilterParams& p, int a, float* row)
{
    fillWindowOf(p, p.phaseMode.getValue(), p.mixedPhaseDelay(), a, row);
}

void FirEqualizer::fillWindowOf(const FilterParams& p, int mode, int d, int a, float* row)
{
    const int n = p.fftSize;
    std::fill(row, row + n, 0.0f);
    if (mode == MinimumPhase)
    {
        for (int i = 0; i < std::min(a, n); ++i)
            row[i] = a < 2 ? 1.0f : static_cast<float>(0.5 + 0.5 * std::cos(pi * i / a));
        return;
    }
    const int c = mode == MixedPhase ? d : p.filterLength;
    const int x = mode == MixedPhase ? d : p.filterLength / 2;
    const int s = n / 2 - x;
    const int e = c / 2;
    const int lo = std::max(s, 0);
    const int hi = std::min(s + a, n); // exclusive
    for (int i = std::max(s + e, lo); i < std::min(s + a - e, hi); ++i)
        row[i] = 1.0f;
    auto put = [&](int i, float v) {
        if (i >= lo && i < hi)
            row[i] = v;
    };
    for (int j = 0; j < e; ++j)
        put(s + j, static_cast<float>(0.5 - 0.5 * std::cos((j + 1) * pi / (e + 1))));
    for (int j = 0; j < e; ++j)
        put(s + a - 1 - j, static_cast<float>(0.5 - 0.5 * std::cos((j + 1) * pi / (e + 1))));
}

namespace
{
// Two responses of up to `length` taps convolved.
int foldedLength(int length)
{
    return std::max(2 * length - 1, 1);
}
} // namespace

struct FirEqualizer::DesignWorkspace
{
    int size = 0;
    FourierTransform fft;
    std::vector<double> real, phase;
    std::vector<std::complex<double>> spectrum;
    std::vector<std::vector<double>> responses;
    // The last final window and what it was made for.
    Signal32 window;
    int windowLength = -1, windowMode = -1, windowFilterLength = -1, windowDelay = -1;
    // The length search's window and target levels (squared magnitudes).
    std::vector<float> searchWindow;
    // cos(pi j / searchCosLength) for j < searchCosLength, the longest
    // minimum-phase window the search tries: its shorter ones (powers of
    // two) take every 2^s-th value, the same numbers as the cosines of
    // their own steps.
    std::vector<double> searchCos;
    int searchCosLength = 0;
    std::vector<double> target;
    // Magnitudes per channel mode, products of them, one row for a response.
    std::array<Magnitudes, 5> modes;
    std::array<Magnitudes, 4> products;
    Magnitudes bandScratch;
    Signal32 magnitudeRow;
    // Responses handed out in turn (a design keeps two at a time), and the
    // stages' responses in two sets, one per design in turn, so that a new
    // design does not write into what the installed stages still hold.
    std::array<Signal32, 2> outputs;
    int nextOutput = 0;
    std::array<std::array<Signal32, 2>, 2> stageResponses;
    int nextSet = 0;
    std::vector<Signal32> pair; // the two summed responses handed to a stage
    // A folded minimum-phase design: the spectra of (mid + side) / 2,
    // (mid - side) / 2, left and right, padded to the design length.
    std::array<std::vector<std::complex<double>>, 4> foldSpectra;

    void prepare(int n, int channels)
    {
        if (size != n)
        {
            size = n;
            fft.allocate(n);
            real.assign(static_cast<size_t>(n), 0.0);
            phase.assign(static_cast<size_t>(n / 2 + 1), 0.0);
            spectrum.assign(static_cast<size_t>(n / 2 + 1), 0.0);
            responses.clear();
            windowLength = -1;
        }
        if (responses.size() < static_cast<size_t>(channels))
            responses.resize(static_cast<size_t>(channels));
    }

    // Everything a design of these parameters uses, so that designs made
    // later for the same grid allocate nothing.
    void prepareFor(const FilterParams& p)
    {
        const int n = p.fftSize;
        const size_t bins = static_cast<size_t>(n / 2 + 1);
        prepare(n, 1);
        responses[0].resize(static_cast<size_t>(n));
        window = Signal32(1, n, 0.0f);
        windowLength = -1;
        searchWindow.assign(static_cast<size_t>(n), 0.0f);
        prepareSearchCosines(p.filterLength);
        target.assign(bins, 0.0);
        for (auto& m : modes)
            m.assign(bins, 1.0f);
        for (auto& m : products)
            m.assign(bins, 1.0f);
        bandScratch.assign(bins, 1.0f);
        magnitudeRow = Signal32(1, static_cast<int>(bins), 0.0f);
        const int length = std::max(p.filterLength, 1);
        for (auto& o : outputs)
            o = Signal32(1, length, 0.0f);
        const int channels = std::max(p.numChannels, 2);
        // Room for the folded responses, the longest a design makes.
        for (auto& set : stageResponses)
            for (auto& r : set)
                r = Signal32(channels, foldedLength(length), 0.0f);
        pair.reserve(2);
        for (auto& f : foldSpectra)
            f.assign(bins, 0.0);
    }

    void prepareSearchCosines(int filterLength)
    {
        const int length = nextPowerOfTwo(std::max(filterLength, 1)) / 2;
        if (length == searchCosLength)
            return;
        searchCosLength = length;
        searchCos.resize(static_cast<size_t>(length));
        for (int j = 0; j < length; ++j)
            searchCos[static_cast<size_t>(j)] = std::cos(pi * j / length);
    }

    // fillWindow's minimum-phase window of length a (a power of two up to
    // searchCosLength) from the table.
    void fillSearchWindow(int a, int n, float* row) const
    {
        std::fill(row, row + n, 0.0f);
        const int step = searchCosLength / a;
        for (int i = 0; i < std::min(a, n); ++i)
            row[i] = a < 2 ? 1.0f : static_cast<float>(0.5 + 0.5 * searchCos[static_cast<size_t>(i * step)]);
    }

    Signal32& takeOutput()
    {
        Signal32& o = outputs[static_cast<size_t>(nextOutput)];
        nextOutput = 1 - nextOutput;
        return o;
    }
};

namespace
{
// Made at load time, so that no redesign on the audio thread waits on a
// guarded initialisation.
const double searchFloor = std::pow(10.0, -2.4);
const double searchBelow = std::pow(10.0, -0.01), searchAbove = std::pow(10.0, 0.01);
} // namespace

bool FirEqualizer::lengthSearchBinWithin(std::complex<double> bin, float magnitude, double squaredTarget)
{
    // Squared magnitudes against the target's times 10^(+-0.01), so most
    // bins need no logarithm; where a margin of 1e-9 (far beyond the
    // rounding of either form) cannot decide, the comparison in dB does.
    constexpr double margin = 1e-9;
    const double re = bin.real(), im = bin.imag();
    const double power = std::max(re * re + im * im, searchFloor * searchFloor);
    if (power >= squaredTarget * searchBelow * (1.0 + margin) && power <= squaredTarget * searchAbove * (1.0 - margin))
        return true;
    if (power < squaredTarget * searchBelow * (1.0 - margin) || power > squaredTarget * searchAbove * (1.0 + margin))
        return false;
    const double level = 20.0 * std::log10(std::max(double(magnitude), searchFloor));
    return !(std::abs(20.0 * std::log10(std::max(std::abs(bin), searchFloor)) - level) >= 0.1);
}

double FirEqualizer::lengthSearchFloor()
{
    return searchFloor;
}

Signal32 FirEqualizer::calculateImpulseResponse(const FilterParams& p, Signal32 magnitudes)
{
    DesignWorkspace workspace;
    return calculateImpulseResponse(p, magnitudes, workspace);
}

// One impulse response made in steps, each at most one transform of the
// design length and the passes over the bins around it.
struct FirEqualizer::ResponseSteps
{
    enum Stage
    {
        Cepstrum,
        Phase,
        Response,
        Search,
        Window,
        Done
    };
    const FilterParams* p = nullptr;
    DesignWorkspace* w = nullptr;
    Signal32 magnitudes;
    Signal32 out;
    int mode = 0, d = 0, length = 0, n = 0, bins = 0, channels = 0, offset = 0, reserved = 0;
    int ch = 0, pLen = 0, u = 0;
    Stage stage = Done;

    void start(const FilterParams& params, int phaseMode, int delay, const Signal32& m, DesignWorkspace& workspace)
    {
        p = &params;
        w = &workspace;
        magnitudes = m;
        out = Signal32();
        mode = phaseMode;
        d = delay;
        length = params.filterLength;
        n = params.fftSize;
        bins = n / 2 + 1;
        channels = m.getNumOfChannels();
        offset = 0, reserved = 0;
        if (mode == LinearPhase)
            offset = (n - length) / 2, reserved = length;
        else if (mode == MixedPhase)
            offset = n / 2 - d, reserved = 2 * d;
        workspace.prepare(n, channels);
        ch = 0;
        u = length;
        stage = channels > 0 ? firstStage() : Window;
    }

    bool done() const { return stage == Done; }

    // The magnitudes let go of, the response handed on.
    Signal32 finish()
    {
        magnitudes = Signal32();
        Signal32 r = out;
        out = Signal32();
        return r;
    }

    Stage firstStage() const { return mode == LinearPhase ? Response : Cepstrum; }

    void step()
    {
        std::vector<double>& real = w->real;
        std::vector<std::complex<double>>& spectrum = w->spectrum;
        const FourierTransform& fft = w->fft;
        switch (stage)
        {
        case Cepstrum:
        {
            const float* m = magnitudes.getReadPointer(ch);
            for (int k = 0; k < bins; ++k)
                spectrum[k] = std::log(std::max(double(m[k]) / n, 1e-10));
            fft.inverse(spectrum.data(), real.data()); // the cepstrum, unscaled
            stage = Phase;
            return;
        }
        case Phase:
        {
            if (mode == MixedPhase && d >= 4)
            {
                const int taper = d / 4;
                for (int k = 0; k < taper; ++k)
                    real[k] *= 0.5 - 0.5 * std::cos(pi * k / taper);
            }
            spectrum[0] = 0.0;
            for (int k = 1; k < bins; ++k)
                spectrum[k] = std::complex<double>(0.0, real[k] / n);
            fft.inverse(spectrum.data(), real.data());
            std::vector<double>& phase = w->phase;
            for (int k = 0; k < bins; ++k)
                phase[k] = real[k] + ((mode == MixedPhase && (k % 2)) ? pi : 0.0);
            polarRun(phase.data(), magnitudes.getReadPointer(ch), reinterpret_cast<double*>(spectrum.data()), bins);
            stage = Response;
            return;
        }
        case Response:
        {
            if (mode == LinearPhase)
            {
                // Phases of 0 and pi only: their unit phasors once.
                const float* m = magnitudes.getReadPointer(ch);
                const std::complex<double> even = std::polar(1.0, 0.0), odd = std::polar(1.0, pi);
                for (int k = 0; k < bins; ++k)
                    spectrum[k] = ((k % 2) ? odd : even) * double(m[k]);
            }
            std::vector<double>& h = w->responses[static_cast<size_t>(ch)];
            h.resize(static_cast<size_t>(n));
            fft.inverse(spectrum.data(), h.data());
            // For a power of two n the product by 1 / n is the exact quotient.
            if ((n & (n - 1)) == 0)
            {
                const double inverseN = 1.0 / n;
                for (double& v : h)
                    v *= inverseN;
            }
            else
                for (double& v : h)
                    v /= n;
            if (++ch < channels)
                stage = firstStage();
            else if (reserved < length)
                startSearch();
            else
                stage = Window;
            break;
        }
        case Search:
            searchStep();
            break;
        case Window:
        case Done:
            break;
        }
        // The windowed copy is short next to a transform: it ends the step
        // that leads to it.
        if (stage == Window)
        {
            windowResponses();
            stage = Done;
        }
    }

    // Squared target levels for lengthSearchBinWithin, and the first length.
    void startSearch()
    {
        const float* m = magnitudes.getReadPointer(0);
        const double floor = lengthSearchFloor();
        std::vector<double>& target = w->target;
        target.resize(static_cast<size_t>(bins));
        for (int k = 0; k < bins; ++k)
        {
            const double level = std::max(double(m[k]), floor);
            target[k] = level * level;
        }
        pLen = nextPowerOfTwo(length);
        w->searchWindow.resize(static_cast<size_t>(n));
        stage = Search;
        endSearchIfShort();
    }

    // Halved while the windowed response stays within 0.1 dB of the target
    // at every bin; the first bin past it ends the search, and a length of
    // 257 or less is not tried further.
    void searchStep()
    {
        const int half = pLen / 2;
        if (mode == MinimumPhase)
        {
            w->prepareSearchCosines(length);
            w->fillSearchWindow(half, n, w->searchWindow.data());
        }
        else
            fillWindowOf(*p, mode, d, half, w->searchWindow.data());
        const float* wr = w->searchWindow.data();
        const std::vector<double>& h = w->responses[0];
        std::vector<double>& real = w->real;
        std::vector<std::complex<double>>& spectrum = w->spectrum;
        for (int i = 0; i < n; ++i)
            real[i] = wr[i] * h[i];
        w->fft.forward(real.data(), spectrum.data());
        const float* m = magnitudes.getReadPointer(0);
        const std::vector<double>& target = w->target;
        bool within = true;
        for (int k = 0; k < bins && within; ++k)
            within = lengthSearchBinWithin(spectrum[k], m[k], target[k]);
        if (!within)
        {
            u = std::max(std::min(length, pLen), reserved);
            stage = Window;
            return;
        }
        pLen = half;
        endSearchIfShort();
    }

    void endSearchIfShort()
    {
        if (pLen > 257)
            return;
        u = std::max(std::min(length, pLen), reserved);
        stage = Window;
    }

    void windowResponses()
    {
        DesignWorkspace& workspace = *w;
        if (workspace.windowLength != u || workspace.windowMode != mode || workspace.windowFilterLength != length ||
            workspace.windowDelay != d)
        {
            dynamics::prepareBlock(workspace.window, 1, n);
            fillWindowOf(*p, mode, d, u, workspace.window.getWritePointer(0));
            workspace.windowLength = u;
            workspace.windowMode = mode;
            workspace.windowFilterLength = length;
            workspace.windowDelay = d;
        }
        const float* wr = workspace.window.getReadPointer(0);
        Signal32& o = workspace.takeOutput();
        dynamics::prepareBlock(o, channels, u);
        for (int c = 0; c < channels; ++c)
        {
            float* dst = o.getWritePointer(c);
            const std::vector<double>& h = workspace.responses[static_cast<size_t>(c)];
            for (int j = 0; j < u; ++j)
            {
                const int i = offset + j;
                dst[j] = (i >= 0 && i < n) ? static_cast<float>(wr[i] * h[i]) : 0.0f;
            }
        }
        out = o;
    }
};

Signal32 FirEqualizer::calculateImpulseResponse(const FilterParams& p, const Signal32& magnitudes,
                                                DesignWorkspace& workspace)
{
    ResponseSteps steps;
    steps.start(p, p.phaseMode.getValue(), p.mixedPhaseDelay(), magnitudes, workspace);
    while (!steps.done())
        steps.step();
    return steps.finish();
}

FirEqualizer::FilterResults FirEqualizer::calculateFilters(const FilterParams& p)
{
    return calculateFilters(p, FilterResults());
}

FirEqualizer::FilterResults FirEqualizer::calculateFilters(const FilterParams& p, FilterResults&& reuse)
{
    // Kept per thread between designs: the transform's plan and the buffers.
    thread_local DesignWorkspace workspace;
    return calculateFilters(p, std::move(reuse), workspace);
}

namespace
{
void multiplyInto(const Magnitudes& a, const Magnitudes& b, Magnitudes& out)
{
    out.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] * b[i];
}

void multiplyInPlace(Magnitudes& a, const Magnitudes& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = a[i] * b[i];
}

// Two responses side by side in `out`, zero past the shorter one.
void packInto(const Signal32& a, const Signal32& b, float factor, Signal32& out)
{
    const int length = std::max(a.getNumOfSamples(), b.getNumOfSamples());
    dynamics::prepareBlock(out, 2, length);
    const Signal32* parts[2] = {&a, &b};
    for (int c = 0; c < 2; ++c)
    {
        const float* src = parts[c]->getReadPointer(0);
        const int used = parts[c]->getNumOfSamples();
        float* dst = out.getWritePointer(c);
        for (int i = 0; i < used; ++i)
            dst[i] = factor * src[i];
        std::fill(dst + used, dst + length, 0.0f);
    }
}

// The first row of `response` times factor in every channel of `out`.
void spreadInto(const Signal32& response, int channels, float factor, Signal32& out)
{
    const int length = response.getNumOfSamples();
    dynamics::prepareBlock(out, channels, length);
    const float* src = response.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        float* dst = out.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            dst[i] = src[i] * factor;
    }
}
} // namespace

// The values a design reads, taken when it starts: a design made over
// several blocks sees one set of them, whatever changes meanwhile.
struct FirEqualizer::DesignValues
{
    int phaseMode = 0, delay = 0;
    bool autoGain = false;
    float masterGain = 0.0f;
    std::array<int, numBands> type{}, channelMode{};
    std::array<bool, numBands> solo{}, bypass{};
    std::array<float, numBands> frequency{}, gain{}, bandWidth{}, slope{}, resonance{};

    void read(const FilterParams& p)
    {
        phaseMode = p.phaseMode.getValue();
        delay = p.mixedPhaseDelay();
        autoGain = p.autoGain.getValue();
        masterGain = p.masterGain.getValue();
        for (int b = 0; b < numBands; ++b)
        {
            type[b] = p.filterType[b].getValue();
            channelMode[b] = p.channelMode[b].getValue();
            solo[b] = p.solo[b].getValue();
            bypass[b] = p.bypass[b].getValue();
            frequency[b] = p.frequency[b].getValue();
            gain[b] = p.gain[b].getValue();
            bandWidth[b] = p.bandWidth[b].getValue();
            slope[b] = p.slope[b].getValue();
            resonance[b] = p.resonance[b].getValue();
        }
    }
};

// A step of the design: one unit of the run's allowance taken here, or the
// design left off here until the next run.
#define VELK_DESIGN_STEP()                                                                                             \
    line = __LINE__;                                                                                                   \
    [[fallthrough]];                                                                                                   \
    case __LINE__:                                                                                                     \
        if (!take())                                                                                                   \
            return false;

// One response of the design, a unit per step, into `into`.
#define VELK_DESIGN_RESPONSE(source, into)                                                                             \
    startResponse(source);                                                                                             \
    line = __LINE__;                                                                                                   \
    [[fallthrough]];                                                                                                   \
    case __LINE__:                                                                                                     \
        while (!response.done())                                                                                       \
        {                                                                                                              \
            if (!take())                                                                                               \
                return false;                                                                                          \
            response.step();                                                                                           \
        }                                                                                                              \
        into = response.finish();

// The design resumable between blocks. A unit is one transform of the
// design length (with the passes over the bins around it), one band's
// response, or one stage's responses set; run() goes on where the last run
// left off.
struct FirEqualizer::DesignSteps
{
    const FilterParams* p = nullptr;
    DesignWorkspace* w = nullptr;
    DesignValues v;
    FilterResults reuse, results;
    bool active = false, finished = false;
    int line = 0, units = 0;
    int64_t stepsTaken = 0;
    ResponseSteps response;
    std::vector<double> logs;
    std::array<Signal32, 2>* staged = nullptr;
    bool midSideUsed = false, leftRightUsed = false, anySolo = false;
    double m = 1.0;
    float half = 0.0f;
    Signal32 a, b, h;
    int band = 0, pack = 0, packs = 0, row = 0, col = 0;
    int midSideLength = 0, leftRightLength = 0, foldedResponseLength = 0;
    std::array<const Magnitudes*, 2> packA{}, packB{};

    void begin(const FilterParams& params, DesignWorkspace& workspace, FilterResults&& stages)
    {
        p = &params;
        w = &workspace;
        v.read(params);
        reuse = std::move(stages);
        results = FilterResults();
        results.phaseMode = v.phaseMode;
        results.delay = v.delay;
        active = true;
        finished = false;
        line = 0;
    }

    // Every stage the design holds, finished or not; the design is dropped.
    void release(FilterResults& into)
    {
        for (FilterResults* from : {&results, &reuse})
            for (std::unique_ptr<FirFilter>* stage : {&from->convolver, &from->midSideVavivavur})
                gatherStage(*stage, into);
        response = ResponseSteps();
        a = b = h = Signal32();
        active = finished = false;
    }

    bool take()
    {
        if (units <= 0)
            return false;
        --units;
        ++stepsTaken;
        return true;
    }

    void startResponse(const Magnitudes& x)
    {
        Signal32& source = w->magnitudeRow;
        dynamics::prepareBlock(source, 1, static_cast<int>(x.size()));
        std::copy(x.begin(), x.end(), source.getWritePointer(0));
        response.start(*p, v.phaseMode, v.delay, source, *w);
    }

    // Whether band b takes part, and whether its cached response is stale.
    bool bandTakesPart(int b) const
    {
        const bool soloed = anySolo && v.solo[b];
        if (!soloed && (anySolo || v.bypass[b]))
            return false;
        return v.channelMode[b] >= Both && v.channelMode[b] <= Right;
    }

    bool bandStale(int b) const
    {
        const auto& cached = p->bandResponses[static_cast<size_t>(b)];
        return !cached.valid || cached.type != v.type[b] || cached.soloed != (anySolo && v.solo[b]) ||
               cached.frequency != v.frequency[b] || cached.gain != v.gain[b] || cached.bandWidth != v.bandWidth[b] ||
               cached.slope != v.slope[b] || cached.resonance != v.resonance[b] ||
               cached.magnitudes.size() != p->binFrequencies.size();
    }

    void evaluateBand(int b)
    {
        const auto& freqs = p->binFrequencies;
        const size_t bins = freqs.size();
        const EqualizerBandShapes shapes(freqs, p->logBinFrequencies.size() == bins ? p->logBinFrequencies : logs);
        auto& cached = p->bandResponses[static_cast<size_t>(b)];
        const bool soloed = anySolo && v.solo[b];
        equalizerBandResponseInto(shapes, bins, v.type[b], soloed, v.frequency[b], v.gain[b], v.bandWidth[b],
                                  v.slope[b] / 6.0, v.resonance[b], cached.magnitudes, w->bandScratch);
        cached.valid = true;
        cached.type = v.type[b];
        cached.soloed = soloed;
        cached.frequency = v.frequency[b];
        cached.gain = v.gain[b];
        cached.bandWidth = v.bandWidth[b];
        cached.slope = v.slope[b];
        cached.resonance = v.resonance[b];
    }

    void accumulateBand(int b)
    {
        auto& acc = w->modes;
        const int mode = v.channelMode[b];
        const Magnitudes& r = p->bandResponses[static_cast<size_t>(b)].magnitudes;
        Magnitudes& target = acc[static_cast<size_t>(mode)];
        for (size_t k = 0; k < target.size(); ++k)
            target[k] *= r[k];
        if (mode == Mid || mode == Side)
            midSideUsed = true;
        if (mode == Left || mode == Right)
            leftRightUsed = true;
        if (anySolo && v.solo[b])
        {
            const int silenced = mode == Mid ? Side : mode == Side ? Mid : mode == Left ? Right : mode == Right ? Left : -1;
            if (silenced >= 0)
                std::fill(acc[static_cast<size_t>(silenced)].begin(), acc[static_cast<size_t>(silenced)].end(), 0.0f);
        }
    }

    // The master gain, times the automatic gain when that is on.
    void findGain()
    {
        auto& acc = w->modes;
        const size_t bins = p->binFrequencies.size();
        m = std::pow(10.0, double(v.masterGain) / 20.0);
        if (v.autoGain && !anySolo)
        {
            const float* lw = p->lowPassWeights.getReadPointer(0);
            double s = 0.0;
            for (size_t k = 0; k < bins; ++k)
                s += double(lw[k]) * (double(acc[Left][k]) + acc[Right][k]) * (double(acc[Mid][k]) + acc[Side][k]) *
                     0.25 * acc[Both][k];
            // A boost or cut beyond the master gain's range would only amplify
            // the design's rounding noise.
            if (s > 0.0 && std::isfinite(s))
            {
                const double limit = std::pow(10.0, maxAutoGainDb / 20.0);
                m *= std::clamp(1.0 / s, 1.0 / limit, limit);
            }
        }
    }

    // The two responses staged, summed over the channels by one stage.
    void setPair(FirFilter& stage)
    {
        w->pair.resize(2);
        w->pair[0] = (*staged)[0];
        w->pair[1] = (*staged)[1];
        stage.setMultipleIRs(w->pair);
        w->pair[0] = Signal32();
        w->pair[1] = Signal32();
    }

    // x * kx + y * ky, zero-padded to the design length, transformed.
    void transformSum(const Signal32& x, double kx, const Signal32* y, double ky, std::vector<std::complex<double>>& to)
    {
        std::vector<double>& real = w->real;
        std::fill(real.begin(), real.end(), 0.0);
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            real[i] = kx * x.getReadPointer(0)[i];
        for (int i = 0; y != nullptr && i < y->getNumOfSamples(); ++i)
            real[i] += ky * y->getReadPointer(0)[i];
        w->fft.forward(real.data(), to.data());
    }

    // Output row j, input channel c of the folded stage: the sum (j == c) or
    // the difference times that channel's response.
    void foldedProduct(int j, int c)
    {
        const auto& spectra = w->foldSpectra;
        std::vector<std::complex<double>>& product = w->spectrum;
        std::vector<double>& real = w->real;
        Signal32& out = (*staged)[static_cast<size_t>(j)];
        if (c == 0)
            dynamics::prepareBlock(out, 2, foldedResponseLength);
        const auto& x = spectra[j == c ? 0 : 1];
        const auto& y = spectra[static_cast<size_t>(2 + c)];
        for (size_t k = 0; k < product.size(); ++k)
            product[k] = x[k] * y[k];
        w->fft.inverse(product.data(), real.data());
        float* dst = out.getWritePointer(c);
        for (int i = 0; i < foldedResponseLength; ++i)
            dst[i] = static_cast<float>(real[static_cast<size_t>(i)]);
    }

    bool finish()
    {
        w->nextSet = 1 - w->nextSet;
        finished = true;
        return true;
    }

    // Up to `allowed` units of the design; true once it is finished.
    bool run(int allowed)
    {
        if (finished)
            return true;
        units = allowed;
        std::array<Magnitudes, 5>& acc = w->modes;
        Magnitudes& both = acc[Both];
        Magnitudes& mid = acc[Mid];
        Magnitudes& side = acc[Side];
        Magnitudes& left = acc[Left];
        Magnitudes& right = acc[Right];
        std::array<Magnitudes, 4>& products = w->products;
        const size_t bins = p->binFrequencies.size();
        switch (line)
        {
        case 0:
            if (p->fftSize <= 0)
            {
                finished = true;
                return true;
            }
            for (auto& x : acc)
                x.assign(bins, 1.0f);
            midSideUsed = leftRightUsed = anySolo = false;
            for (int k = 0; k < numBands; ++k)
                anySolo = anySolo || v.solo[k];
            if (p->logBinFrequencies.size() != bins)
            {
                logs.resize(bins);
                for (size_t i = 0; i < bins; ++i)
                    logs[i] = std::log(double(p->binFrequencies[i]));
            }
            // The set of stage responses the installed stages do not hold.
            staged = &w->stageResponses[static_cast<size_t>(w->nextSet)];
            for (band = 0; band < numBands; ++band)
            {
                if (!bandTakesPart(band))
                    continue;
                if (bandStale(band))
                {
                    VELK_DESIGN_STEP();
                    evaluateBand(band);
                }
                accumulateBand(band);
            }
            findGain();
            // Without mid/side bands the summed stage's cross responses,
            // built from mid - side, are exactly zero: each channel is then
            // filtered alone.
            results.summed = p->numChannels == 2 && v.phaseMode == LinearPhase && midSideUsed;
            if (p->numChannels != 2)
            {
                multiplyInto(both, mid, products[0]);
                VELK_DESIGN_RESPONSE(products[0], h);
                spreadInto(h, std::max(p->numChannels, 1), static_cast<float>(m), (*staged)[0]);
                h = Signal32();
                results.convolver = makeConvolver(*p, reuse);
                VELK_DESIGN_STEP();
                results.convolver->setImpulseResponse((*staged)[0]);
                return finish();
            }
            if (v.phaseMode == LinearPhase)
            {
                // Stage rows: left x a beside right x b, for (a, b) = (sum,
                // difference) and (difference, sum) of mid and side, or sum
                // and sum alone without mid/side bands (the difference is 0).
                products[0].resize(bins);
                products[1].resize(bins);
                for (size_t k = 0; k < bins; ++k)
                    products[0][k] = mid[k] + side[k], products[1][k] = mid[k] - side[k];
                half = static_cast<float>(m / 2.0);
                multiplyInPlace(left, both);
                multiplyInPlace(right, both);
                results.convolver = makeConvolver(*p, reuse);
                packs = midSideUsed ? 2 : 1;
                packA = {&products[0], &products[1]};
                packB = {midSideUsed ? &products[1] : &products[0], &products[0]};
                for (pack = 0; pack < packs; ++pack)
                {
                    multiplyInto(left, *packA[static_cast<size_t>(pack)], products[2]);
                    VELK_DESIGN_RESPONSE(products[2], a);
                    multiplyInto(right, *packB[static_cast<size_t>(pack)], products[3]);
                    VELK_DESIGN_RESPONSE(products[3], b);
                    packInto(a, b, half, (*staged)[static_cast<size_t>(pack)]);
                    a = b = Signal32();
                }
                VELK_DESIGN_STEP();
                if (midSideUsed)
                    setPair(*results.convolver);
                else
                    results.convolver->setImpulseResponse((*staged)[0]);
                return finish();
            }
            if (midSideUsed && leftRightUsed && v.phaseMode == MinimumPhase && foldedLength(p->filterLength) <= p->fftSize)
            {
                // Both stages folded into one summed stage: left out = (mid +
                // side) / 2 * left in + (mid - side) / 2 * right in, right out
                // = (mid - side) / 2 * left in + (mid + side) / 2 * right in,
                // the responses convolved. The output of the two stages in
                // series within float rounding, with one transform pair each
                // way per block, not two. The master gain and the round trip's
                // 1 / n go into the sum and the difference.
                multiplyInPlace(mid, both);
                multiplyInPlace(side, both);
                VELK_DESIGN_RESPONSE(mid, a);
                VELK_DESIGN_RESPONSE(side, b);
                midSideLength = std::max(a.getNumOfSamples(), b.getNumOfSamples());
                VELK_DESIGN_STEP();
                transformSum(a, m / (2.0 * p->fftSize), &b, m / (2.0 * p->fftSize), w->foldSpectra[0]);
                VELK_DESIGN_STEP();
                transformSum(a, m / (2.0 * p->fftSize), &b, -m / (2.0 * p->fftSize), w->foldSpectra[1]);
                // Let go before the next responses: the workspace hands out two.
                a = b = Signal32();
                leftRightLength = 0;
                for (col = 0; col < 2; ++col)
                {
                    VELK_DESIGN_RESPONSE(col == 0 ? left : right, h);
                    leftRightLength = std::max(leftRightLength, h.getNumOfSamples());
                    VELK_DESIGN_STEP();
                    transformSum(h, 1.0, nullptr, 0.0, w->foldSpectra[static_cast<size_t>(2 + col)]);
                    h = Signal32();
                }
                foldedResponseLength = std::max(midSideLength + leftRightLength - 1, 1);
                for (row = 0; row < 2; ++row)
                    for (col = 0; col < 2; ++col)
                    {
                        VELK_DESIGN_STEP();
                        foldedProduct(row, col);
                    }
                results.summed = true;
                results.folded = true;
                results.convolver = makeConvolver(*p, reuse);
                VELK_DESIGN_STEP();
                setPair(*results.convolver);
                return finish();
            }
            if (!midSideUsed)
            {
                results.convolver = makeConvolver(*p, reuse);
                multiplyInPlace(left, both);
                multiplyInPlace(right, both);
            }
            else
            {
                if (leftRightUsed)
                    results.convolver = makeConvolver(*p, reuse);
                results.midSideVavivavur = makeConvolver(*p, reuse);
                multiplyInPlace(mid, both);
                multiplyInPlace(side, both);
            }
            if (results.midSideVavivavur)
            {
                VELK_DESIGN_RESPONSE(mid, a);
                VELK_DESIGN_RESPONSE(side, b);
                packInto(a, b, static_cast<float>(m), (*staged)[0]);
                a = b = Signal32();
                VELK_DESIGN_STEP();
                results.midSideVavivavur->setImpulseResponse((*staged)[0]);
            }
            if (results.convolver)
            {
                VELK_DESIGN_RESPONSE(left, a);
                VELK_DESIGN_RESPONSE(right, b);
                packInto(a, b, results.midSideVavivavur ? 1.0f : static_cast<float>(m), (*staged)[1]);
                a = b = Signal32();
                VELK_DESIGN_STEP();
                results.convolver->setImpulseResponse((*staged)[1]);
            }
            return finish();
        default:
            break;
        }
        return finished;
    }
};

#undef VELK_DESIGN_STEP
#undef VELK_DESIGN_RESPONSE

FirEqualizer::FilterResults FirEqualizer::calculateFilters(const FilterParams& p, FilterResults&& reuse,
                                                           DesignWorkspace& workspace)
{
    DesignSteps steps;
    steps.begin(p, workspace, std::move(reuse));
    steps.run(std::numeric_limits<int>::max());
    // What the design did not take stays with the caller.
    reuse = std::move(steps.reuse);
    return std::move(steps.results);
}

int FirEqualizer::designStepsPerBlock(const FilterParams& p, int blockLength)
{
    // A transform of N points takes about N log2 N, a block lasts
    // blockLength / rate, and N grows with the rate: one step per block of
    // 512 at 192 kHz (N = 2^17), proportionally more for longer blocks and
    // smaller grids, four fifths of that share.
    const double n = p.fftSize;
    if (n < 2.0 || blockLength <= 0)
        return 1;
    constexpr double reference = 131072.0;
    const double share = 0.8 * (blockLength / 512.0) * (reference / n) * (reference / n) * (17.0 / std::log2(n));
    return static_cast<int>(std::clamp(std::floor(share), 1.0, 1.0e6));
}

int FirEqualizer::sanitizeAnalyzerBlockSize(int requested)
{
    for (int n = 512; n <= 8192; n *= 2)
        if (requested == n)
            return n;
    return 4096;
}

int FirEqualizer::currentLatency() const
{
    return m_installedLatency.load();
}

ProcessingInfo FirEqualizer::getProcessingInfo() const
{
    ProcessingInfo info;
    info.outputLatency = currentLatency();
    return info;
}

void FirEqualizer::publishLatency()
{
    const int latency = currentLatency();
    if (m_reportedLatency.exchange(latency) != latency)
        notifyLatencyChanged();
}

void FirEqualizer::installDesign(FilterResults results)
{
    m_convolver = std::move(results.convolver);
    m_midSideVavivavur = std::move(results.midSideVavivavur);
    m_summed = results.summed;
    m_folded = results.folded;
    // Two stages in series delay twice.
    const int stage = results.phaseMode == MixedPhase    ? results.delay
                      : results.phaseMode == LinearPhase ? m_params.filterLength / 2
                                                         : 0;
    m_installedLatency = m_convolver && m_midSideVavivavur ? 2 * stage : stage;
    // Partitions for a known block length are planned here, not on the
    // first block.
    if (const int block = getEstimatedBlockSize(); block > 0)
    {
        if (m_convolver)
            m_convolver->updateBlockSize(block);
        if (m_midSideVavivavur)
            m_midSideVavivavur->updateBlockSize(block);
    }
}

void FirEqualizer::prepareAnalyzer(int n)
{
    m_analyzerFrameSize = n;
    m_analyzerTransform.allocate(4 * n);
    m_analyzerSource = Signal32(1, 4 * n, 0.0f);
    m_analyzerWindow = Signal32(1, 4 * n, 0.0f);
    const Signal32 w = WindowFunctions::generateBlackmanWindow(1, n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += w.getReadPointer(0)[i];
    float* row = m_analyzerWindow.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        row[i] = static_cast<float>(w.getReadPointer(0)[i] * 2.0 / sum);
    m_analyzerBins = ComplexSignal32(1, 2 * n + 1);
    m_analyzerTiltCurve = Signal32(1, 2 * n + 1, 0.0f);
    m_analyzerTiltOf = -1.0f;
    for (auto& back : m_analyzerBack)
        back = Signal32(1, 2 * n + 1, 0.0f);
    const std::lock_guard<std::mutex> guard(analyzerMutex);
    for (auto& spares : m_analyzerSpares)
        for (auto& spare : spares)
            spare = Signal32(1, 2 * n + 1, 0.0f);
}

void FirEqualizer::prepareFades(int channels, int n)
{
    // The two halves of a Hann window of 2n samples (sampled at half
    // steps), written into the kept rows: no allocation up to their room.
    dynamics::prepareBlock(m_fadeIn, channels, n);
    dynamics::prepareBlock(m_fadeOut, channels, n);
    constexpr double pi = 3.14159265358979323846;
    for (int c = 0; c < channels; ++c)
    {
        float* in = m_fadeIn.getWritePointer(c);
        float* out = m_fadeOut.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            in[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / (2 * n)));
            out[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (i + n + 0.5) / (2 * n)));
        }
    }
}

void FirEqualizer::prepareStages()
{
    // Four stages, all spares: two for the running design and two for the
    // one made while it plays. With uniform partitions each is first given
    // the longest responses a design can make (two of the folded length, as
    // the summed minimum-phase stage has), so that later designs fit in what
    // it holds; that leaves the output as it is, since the delay line is
    // laid out again by each design's priming.
    abortDesign();
    for (std::unique_ptr<FirFilter>& slot : m_spareStages)
        if (!slot)
            slot = m_convolver ? std::move(m_convolver)
                               : m_midSideVavivavur ? std::move(m_midSideVavivavur) : std::make_unique<FirFilter>();
    m_convolver.reset();
    m_midSideVavivavur.reset();
    const int channels = std::max(m_params.numChannels, 1);
    const Signal32 longest(channels, foldedLength(m_params.filterLength), 0.0f);
    for (const std::unique_ptr<FirFilter>& slot : m_spareStages)
    {
        FirFilter* stage = slot.get();
        stage->setPairedTransforms(m_params.pairedTransforms);
        stage->setKeepsPastInput(false);
        if (m_params.partitionSize > 0)
        {
            stage->setAdaptiveUniformPartitionSize(m_params.partitionSize, coarsePartitionSize(m_params));
            stage->setImpulseResponse(longest); // its one-response list too
            stage->setMultipleIRs({longest, longest});
            // Its output blocks are made by a first block, not in process:
            // of the announced length, else room for two partitions.
            const int announced = getEstimatedBlockSize();
            {
                const Signal32 silence(channels, announced > 0 ? announced : 2 * m_params.partitionSize, 0.0f);
                stage->process(silence);
                stage->processSummed(silence);
            }
        }
        else
            stage->setUniformPartitionSize(0);
        stage->reset(); // a new format starts from silence
    }
}

void FirEqualizer::fitPartitions(int blockLength)
{
    // A stage laid out again starts silent: it is primed from its input.
    const auto fit = [&](FirFilter* stage, const dynamics::SampleFifo& history) {
        if (stage != nullptr && dynamics::fitPartitions(*stage, blockLength))
            primeStage(*stage, history);
    };
    fit(m_convolver.get(), m_inputHistory);
    fit(m_midSideVavivavur.get(), m_midSideHistory);
}

void FirEqualizer::primeStage(FirFilter& stage, const dynamics::SampleFifo& history)
{
    // The input since the last reset, silence before it, as far back as the
    // longest response reaches.
    const int length = m_prime.getNumOfSamples();
    const int have = std::min(history.size(), length);
    for (int c = 0; c < m_prime.getNumOfChannels(); ++c)
    {
        float* row = m_prime.getWritePointer(c);
        std::fill(row, row + (length - have), 0.0f);
        history.peek(c, history.size() - have, row + (length - have), have);
    }
    stage.setDelayLine(m_prime);
    ++m_stagePrimings;
}

void FirEqualizer::startStage(FirFilter& stage, const dynamics::SampleFifo& history, int steadyLength)
{
    // A stage laid out again after its priming starts silent and needs
    // another: the layout comes first, and one already of the size that
    // fits is kept as it is.
    if (steadyLength > 0)
        if (const int size = stage.adaptivePartitionSizeFor(steadyLength);
            size > 0 && size != stage.getUniformPartitionSize())
            dynamics::fitPartitions(stage, steadyLength);
    primeStage(stage, history);
}

void FirEqualizer::loadMidSideFromInput()
{
    // The mid and side of the input since the last reset, through the
    // priming block's rows (their room is never exceeded).
    m_midSideHistory.clear();
    const int have = std::min(m_inputHistory.size(), m_params.filterLength);
    if (have <= 0 || m_prime.getNumOfChannels() != 2)
        return;
    const int room = m_prime.getNumOfSamples();
    dynamics::prepareBlock(m_prime, 2, have);
    float* a = m_prime.getWritePointer(0);
    float* b = m_prime.getWritePointer(1);
    m_inputHistory.peek(0, m_inputHistory.size() - have, a, have);
    m_inputHistory.peek(1, m_inputHistory.size() - have, b, have);
    for (int i = 0; i < have; ++i)
    {
        const float l = a[i], r = b[i];
        a[i] = 0.5f * (l + r);
        b[i] = 0.5f * (l - r);
    }
    m_midSideHistory.push(m_prime);
    dynamics::prepareBlock(m_prime, 2, room);
}

bool FirEqualizer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // A reader may be analysing: the grid, the queue and the analyzer's
    // buffers are made again under its lock.
    const std::lock_guard<std::mutex> analysis(analysisLock);
    const int channels = input.getNumOfChannels();
    if (channels != output.getNumOfChannels() || input.sampleRate != output.sampleRate || channels < 1 ||
        !(input.sampleRate > 0.0) || input.sampleRate > 1.0e6)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    fillDesignGrid(m_params, input.sampleRate, channels);
    // Uniform partitions of the block length when it is known; when it is
    // not, of 512 samples, re-cut to the steady length of the blocks seen.
    // Announced blocks too short for partitions keep the default layout.
    const int block = getEstimatedBlockSize();
    m_params.partitionSize = block > 0 ? dynamics::partitionSizeFor(block, 0) : 512;
    m_lastBlockLength = -1;
    consumeParametersModified(0, numParameters - 1);
    if (!m_design)
        m_design = std::make_unique<DesignWorkspace>();
    m_design->prepareFor(m_params);
    for (auto& cached : m_params.bandResponses)
        cached.magnitudes.reserve(m_params.binFrequencies.size());
    if (!m_steps)
        m_steps = std::make_unique<DesignSteps>();
    prepareStages();
    installDesign(designAtOnce());

    const int length = m_params.filterLength;
    m_inputHistory.prepare(channels, foldedLength(length) + 8192);
    m_midSideHistory.prepare(channels, length + 8192);
    // Read only by redesigns and a rising latency, yet written through the
    // caches: streaming stores past them cost more per block here.
    m_prime = Signal32(channels, foldedLength(length), 0.0f);
    // The stages start from silence, their delay lines laid out for the
    // responses they hold rather than the longest a design can make.
    if (m_convolver)
        primeStage(*m_convolver, m_inputHistory);
    if (m_midSideVavivavur)
        primeStage(*m_midSideVavivavur, m_midSideHistory);
    {
        // Room for the announced block, else for blocks of up to 8192
        // samples, so that a redesign in process finds its buffers.
        const int announced = getEstimatedBlockSize();
        for (Signal32* b : {&m_out, &m_stage, &m_matrix, &m_dry, &m_fadeIn, &m_fadeOut})
            *b = Signal32(channels, announced > 0 ? announced : 8192, 0.0f);
        prepareFades(channels, announced > 0 ? announced : 512);
    }
    reserveBlocks();
    const int hop = static_cast<int>(m_params.sampleRate / 25.0);
    // Room for two of the longest frames and hops, and more.
    const int capacity = nextPowerOfTwo(4 * 8192 + 2 * hop);
    m_analyzerRing = Signal32(2, capacity, 0.0f);
    m_analyzerMask = static_cast<uint64_t>(capacity - 1);
    m_analyzerWritten.store(0);
    m_analyzerRead.store(0);
    m_analyzerSkipTo.store(0);
    // Every transform size the analyzer may use is planned here, never on
    // the processing thread.
    for (int n = 512; n <= 8192; n *= 2)
    {
        FourierTransform plan;
        plan.allocate(4 * n);
    }
    prepareAnalyzer(sanitizeAnalyzerBlockSize(analyzerBlockSize.load()));
    m_formatSet = true;
    m_samplesProcessed = 0;
    m_lastRedesign = 0;
    publishLatency();
    return true;
}

void FirEqualizer::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (m_formatSet)
        reserveBlocks();
}

void FirEqualizer::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    const int channels = m_params.numChannels;
    if (block < 1 || channels < 1)
        return;
    for (Signal32* b : {&m_out, &m_stage, &m_matrix, &m_dry})
        dynamics::reserveBlock(*b, channels, block);
    // Fades made anew are written for this length; kept ones keep theirs.
    const auto* fadeIn = m_fadeIn.getData().get();
    const auto* fadeOut = m_fadeOut.getData().get();
    dynamics::reserveBlock(m_fadeIn, channels, block);
    dynamics::reserveBlock(m_fadeOut, channels, block);
    if (m_fadeIn.getData().get() != fadeIn || m_fadeOut.getData().get() != fadeOut)
        prepareFades(channels, block);
    for (FirFilter* stage : {m_convolver.get(), m_midSideVavivavur.get()})
        if (stage != nullptr)
            stage->reserveOutputs(block);
}

void FirEqualizer::setParameterValue(int index, float value, const void* sender, bool notify)
{
    auto& p = m_params;
    if (!isLoadingState() && index >= GainBase && index < GainBase + numBands && std::isfinite(value))
    {
        const int b = index - GainBase;
        if (p.gainBandwidthLink.getValue() && p.filterType[b].getValue() == Peak)
        {
            const float newGain = std::clamp(value, p.gain[b].getMinValue(), p.gain[b].getMaxValue());
            const float g = p.gain[b].getValue();
            const float w = p.bandWidth[b].getValue();
            float next = w * (std::abs(g) + 6.0f) / (std::abs(newGain) + 6.0f);
            next = std::clamp(next, 0.01f, 8.0f);
            next = std::clamp(next, p.bandWidth[b].getMinValue(), p.bandWidth[b].getMaxValue());
            if (std::abs(newGain - g) > 0.05f)
                p.bandWidth[b].setValue(next);
        }
    }
    if (!isLoadingState() && index >= SoloBase && index < SoloBase + numBands && value > 0.5f)
    {
        for (int j = SoloBase; j < SoloBase + numBands; ++j)
            if (j != index)
                setParameterValue(j, 0.0f, this, true);
    }
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

void FirEqualizer::reset()
{
    const Lock lock(getProcessingLock());
    if (m_convolver)
        m_convolver->reset();
    if (m_midSideVavivavur)
        m_midSideVavivavur->reset();
    m_inputHistory.clear();
    m_midSideHistory.clear();
    requestAnalyzerClear();
    analyzerUpdated = false;
    m_samplesProcessed = 0;
    m_lastRedesign = 0;
}

Signal32 FirEqualizer::applyFilters(const Signal32& in, Signal32& midSideOut)
{
    const int channels = m_params.numChannels;
    const int n = in.getNumOfSamples();
    const int inChannels = in.getNumOfChannels();
    Signal32 work = in;
    if (inChannels != channels)
    {
        // Only the designed channels are filtered; missing ones read as silence.
        dynamics::prepareBlock(m_work, channels, n);
        for (int c = 0; c < channels; ++c)
        {
            float* dst = m_work.getWritePointer(c);
            if (c < inChannels)
                std::copy(in.getReadPointer(c), in.getReadPointer(c) + n, dst);
            else
                std::fill(dst, dst + n, 0.0f);
        }
        work = m_work;
    }
    Signal32 s = work;
    if (m_convolver)
        s = m_summed ? m_convolver->processSummed(work) : m_convolver->process(work);

    Signal32 out = s;
    if (channels == 2)
    {
        // Mid and side of what a mid/side stage filters, for its priming.
        // A folded stage has no such signal: the input's mid and side stand
        // for it, made from the input history when a design needs them.
        if (!m_folded)
        {
            sumAndDifference(s, m_matrix, 0.5f);
            midSideOut = m_matrix;
        }
        if (m_midSideVavivavur)
        {
            const Signal32 y = m_midSideVavivavur->process(m_matrix);
            sumAndDifference(y, m_stage, 1.0f); // back to left and right
            out = m_stage;
        }
    }
    else
        midSideOut = s;

    if (inChannels != channels)
    {
        // Channels beyond the design pass unchanged.
        dynamics::prepareBlock(m_second, inChannels, n);
        for (int c = 0; c < inChannels; ++c)
        {
            const float* src = c < channels ? out.getReadPointer(c) : in.getReadPointer(c);
            std::copy(src, src + n, m_second.getWritePointer(c));
        }
        out = m_second;
    }
    return out;
}

FirEqualizer::FilterResults FirEqualizer::takeSpareStages()
{
    FilterResults stages;
    for (std::unique_ptr<FirFilter>& slot : m_spareStages)
        gatherStage(slot, stages);
    return stages;
}

FirEqualizer::FilterResults FirEqualizer::designAtOnce()
{
    FilterResults stages = takeSpareStages();
    FilterResults results = calculateFilters(m_params, std::move(stages), *m_design);
    keepSpareStages(stages);
    return results;
}

void FirEqualizer::keepSpareStages(FilterResults& from)
{
    for (std::unique_ptr<FirFilter>* stage : {&from.convolver, &from.midSideVavivavur})
    {
        if (!*stage)
            continue;
        // A spare lets go of its responses, which later designs write again.
        if ((*stage)->getNumResponses() > 0)
            (*stage)->setMultipleIRs(m_noResponses);
        for (std::unique_ptr<FirFilter>& slot : m_spareStages)
            if (!slot)
            {
                slot = std::move(*stage);
                break;
            }
    }
}

void FirEqualizer::abortDesign()
{
    if (!m_steps || !m_steps->active)
        return;
    FilterResults stages;
    m_steps->release(stages);
    keepSpareStages(stages);
}

bool FirEqualizer::isDesignPending() const noexcept
{
    return m_steps && m_steps->active;
}

int64_t FirEqualizer::getNumDesignSteps() const noexcept
{
    return m_steps ? m_steps->stepsTaken : 0;
}

void FirEqualizer::swapStages(FilterResults results, const Signal32& block, Signal32& out, Signal32& midSide,
                              bool first, bool steady)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    FilterResults old;
    old.convolver = std::move(m_convolver);
    old.midSideVavivavur = std::move(m_midSideVavivavur);
    const bool wasFolded = m_folded;
    installDesign(std::move(results));
    if (wasFolded && !m_folded)
        loadMidSideFromInput();
    keepSpareStages(old);
    // The new stages start from the input since the last reset, whatever
    // the spares held.
    if (m_convolver)
        startStage(*m_convolver, m_inputHistory, steady ? n : 0);
    if (m_midSideVavivavur)
        startStage(*m_midSideVavivavur, m_midSideHistory, steady ? n : 0);
    if (m_fadeIn.getNumOfChannels() != channels || m_fadeIn.getNumOfSamples() != n)
        prepareFades(channels, n);
    // The old output must be kept before the new stages overwrite the
    // shared working blocks.
    dynamics::prepareBlock(m_out, channels, n);
    for (int c = 0; c < channels; ++c)
        std::copy(out.getReadPointer(c), out.getReadPointer(c) + n, m_out.getWritePointer(c));
    out = Signal32();
    midSide = Signal32();
    const Signal32 fresh = applyFilters(block, midSide);
    for (int c = 0; c < channels; ++c)
    {
        float* o = m_out.getWritePointer(c);
        const float* f = fresh.getReadPointer(c);
        const float* fi = m_fadeIn.getReadPointer(c);
        const float* fo = m_fadeOut.getReadPointer(c);
        if (first)
            std::copy(f, f + n, o);
        else
            for (int i = 0; i < n; ++i)
                o[i] = o[i] * fo[i] + f[i] * fi[i];
    }
    m_processDesigns.fetch_add(1);
}

Signal32 FirEqualizer::process(const Signal32& block, bool bypass)
{
    const Lock lock(getProcessingLock());
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    if (!m_formatSet || n <= 0 || channels <= 0 || block.getData() == nullptr)
        return block;

    // A block length seen twice in a row: partitions that fit it.
    const bool steady = n == m_lastBlockLength;
    m_lastBlockLength = n;
    if (steady)
        fitPartitions(n);

    Signal32 midSide;
    Signal32 out = applyFilters(block, midSide);

    const double rate = m_params.sampleRate;
    const int64_t interval = static_cast<int64_t>(std::floor(rate / 10.0 + 0.5));
    // Changes made before the first block since the reset are designed at
    // once, so that the output follows them from its start; so is a design
    // that was under way at the reset.
    const bool first = m_samplesProcessed == 0;
    if (first && (isDesignPending() || wereParametersModified(0, numParameters - 1)))
    {
        consumeParametersModified(0, numParameters - 1);
        abortDesign();
        swapStages(designAtOnce(), block, out, midSide, true, steady);
        out = m_out;
        m_lastRedesign = m_samplesProcessed;
    }
    else if (m_steps->active && m_steps->finished)
    {
        // The finished design alone in its block: priming and running the
        // new stages take its share.
        FilterResults results = std::move(m_steps->results);
        abortDesign();
        swapStages(std::move(results), block, out, midSide, false, steady);
        out = m_out;
    }
    else if (m_steps->active)
        m_steps->run(designStepsPerBlock(m_params, n));
    // The time first: the flags of all parameters are read only when a
    // design may start.
    else if (m_samplesProcessed > m_lastRedesign + interval && wereParametersModified(0, numParameters - 1))
    {
        // Consumed before the values are read: a change made while the
        // design is under way is applied by the next one.
        consumeParametersModified(0, numParameters - 1);
        m_steps->begin(m_params, *m_design, takeSpareStages());
        m_lastRedesign = m_samplesProcessed;
        m_steps->run(designStepsPerBlock(m_params, n));
    }
    publishLatency();

    // The dry signal is delayed by the latency of the stages the block ends
    // on; it is read from the input history only when the bypass or an
    // analyzer takes it.
    const int latency = currentLatency();
    const std::array<int, 2> analyzers = analyzerModesOfBlock();
    m_inputHistory.push(block);
    const Signal32& dry = bypass || analyzersReadInput(analyzers) ? delayedInput(block, latency) : block;
    if (bypass)
        out = dry;
    // What the priming reads, and the dry signal's longest delay.
    m_inputHistory.keepLast(std::max(foldedLength(m_params.filterLength), m_params.filterLength + 1));
    if (!m_folded)
    {
        m_midSideHistory.push(midSide);
        m_midSideHistory.keepLast(m_params.filterLength);
    }
    midSide = Signal32();

    feedAnalyzer(dry, out, analyzers);
    m_samplesProcessed += n;
    return out;
}

const Signal32& FirEqualizer::delayedInput(const Signal32& block, int latency)
{
    // The history holds the block and, as far back as the longest delay
    // reaches, the input before it (silence before the last reset).
    const int delay = std::clamp(latency, 0, m_params.filterLength + 1);
    if (delay == 0)
        return block;
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    const int held = m_inputHistory.size();
    const int silent = std::clamp(n + delay - held, 0, n);
    dynamics::prepareBlock(m_dry, channels, n);
    for (int c = 0; c < channels; ++c)
    {
        float* row = m_dry.getWritePointer(c);
        // Channels beyond the format's pass undelayed.
        if (c >= m_inputHistory.getNumChannels())
        {
            std::copy(block.getReadPointer(c), block.getReadPointer(c) + n, row);
            continue;
        }
        std::fill(row, row + silent, 0.0f);
        m_inputHistory.peek(c, held - n - delay + silent, row + silent, n - silent);
    }
    return m_dry;
}

std::array<int, 2> FirEqualizer::analyzerModesOfBlock() const
{
    if (analyzerUsers.load() <= 0)
        return {AnalyzerDisabled, AnalyzerDisabled};
    return {m_analyzerMode[0].getValue(), m_analyzerMode[1].getValue()};
}

bool FirEqualizer::analyzersReadInput(const std::array<int, 2>& modes)
{
    for (const int m : modes)
        if (m != AnalyzerDisabled && m <= InputRight)
            return true;
    return false;
}

void FirEqualizer::requestAnalyzerClear()
{
    const uint64_t written = m_analyzerWritten.load(std::memory_order_relaxed);
    if (m_analyzerSkipTo.load(std::memory_order_relaxed) != written)
        m_analyzerSkipTo.store(written, std::memory_order_release);
}

void FirEqualizer::feedAnalyzer(const Signal32& dry, const Signal32& out, const std::array<int, 2>& modes)
{
    if ((modes[0] == AnalyzerDisabled && modes[1] == AnalyzerDisabled) || m_analyzerRing.getNumOfSamples() == 0)
    {
        requestAnalyzerClear();
        return;
    }
    const uint64_t capacity = m_analyzerMask + 1;
    const int piece = static_cast<int>(capacity / 2);
    const int n = dry.getNumOfSamples();
    for (int at = 0; at < n; at += piece)
    {
        const int count = std::min(piece, n - at);
        const uint64_t written = m_analyzerWritten.load(std::memory_order_relaxed);
        const uint64_t skip = m_analyzerSkipTo.load(std::memory_order_relaxed);
        const auto room = [&] {
            return capacity - (written - std::max(m_analyzerRead.load(std::memory_order_acquire), skip));
        };
        if (room() < static_cast<uint64_t>(count))
        {
            // Nobody has read for a while: the queue is analysed here to
            // make room, unless a reader is at it right now.
            std::unique_lock<std::mutex> analysis(analysisLock, std::try_to_lock);
            if (analysis.owns_lock())
                analyseQueued(false);
            if (room() < static_cast<uint64_t>(count))
                return; // dropped: the queue is full and being read
        }
        const size_t start = static_cast<size_t>(written & m_analyzerMask);
        const int first = static_cast<int>(std::min(static_cast<size_t>(count), static_cast<size_t>(capacity) - start));
        for (int k = 0; k < 2; ++k)
        {
            // Each analyzer's source: (a + b) / 2, (a - b) / 2, a or b of its
            // signal, mono as mid; silence while it is off.
            const int mode = modes[k];
            const bool input = mode <= InputRight;
            const Signal32& from = input ? dry : out;
            const int kind = mode == AnalyzerDisabled ? 0 : input ? mode : mode - 4;
            // As the format has it: a block's missing second channel is
            // silence, channels past the format's are not analysed.
            const bool second = from.getNumOfChannels() > 1;
            const float* c0 = from.getReadPointer(0) + at;
            const float* c1 = second ? from.getReadPointer(1) + at : c0;
            float ka = 0.0f, kb = 0.0f;
            if (m_params.numChannels == 2)
            {
                ka = kind == 0 ? 0.0f : kind <= 2 ? 0.5f : kind == 3 ? 1.0f : 0.0f;
                kb = !second ? 0.0f : kind == 1 ? 0.5f : kind == 2 ? -0.5f : kind == 4 ? 1.0f : 0.0f;
            }
            else
            {
                c1 = c0;
                ka = kind == 1 ? 1.0f : 0.0f;
            }
            float* row = m_analyzerRing.getWritePointer(k);
            if (kind == 0)
            {
                std::fill(row + start, row + start + first, 0.0f);
                std::fill(row, row + (count - first), 0.0f);
                continue;
            }
            mixRun(c0, c1, ka, kb, row + start, first);
            mixRun(c0 + first, c1 + first, ka, kb, row, count - first);
        }
        m_analyzerWritten.store(written + static_cast<uint64_t>(count), std::memory_order_release);
    }
}

bool FirEqualizer::analyseSpectra()
{
    std::unique_lock<std::mutex> analysis(analysisLock, std::try_to_lock);
    if (!analysis.owns_lock())
        return false;
    analyseQueued(true);
    return true;
}

bool FirEqualizer::analyseQueued(bool mayPrepare)
{
    if (m_analyzerRing.getNumOfSamples() == 0)
        return true;
    const int n = sanitizeAnalyzerBlockSize(analyzerBlockSize.load());
    if (n != m_analyzerFrameSize)
    {
        // Planned in setFormat, so only the buffers are made here; the
        // queued samples serve any frame size.
        if (!mayPrepare)
            return false;
        prepareAnalyzer(n);
    }
    const int hop = std::max(static_cast<int>(m_params.sampleRate / 25.0), 1);
    const uint64_t threshold = static_cast<uint64_t>(std::max(n, hop));
    // The skip position first: what is written after it is loaded next.
    const uint64_t skip = m_analyzerSkipTo.load(std::memory_order_acquire);
    const uint64_t written = m_analyzerWritten.load(std::memory_order_acquire);
    uint64_t read = std::max(m_analyzerRead.load(std::memory_order_relaxed), skip);
    const uint64_t capacity = m_analyzerMask + 1;
    bool analysed = false;
    while (written - read > threshold)
    {
        const size_t start = static_cast<size_t>(read & m_analyzerMask);
        const int first = static_cast<int>(std::min(static_cast<size_t>(n), static_cast<size_t>(capacity) - start));
        const float* window = m_analyzerWindow.getReadPointer(0);
        for (int k = 0; k < 2; ++k)
        {
            if (m_analyzerMode[k].getValue() == AnalyzerDisabled)
                continue;
            const float* row = m_analyzerRing.getReadPointer(k);
            float* src = m_analyzerSource.getWritePointer(0);
            windowRun(row + start, window, src, first);
            windowRun(row, window + first, src + first, n - first);
            updateAnalysis(k, hop);
        }
        read += static_cast<uint64_t>(hop);
        m_analyzerRead.store(read, std::memory_order_release);
        analysed = true;
    }
    m_analyzerRead.store(read, std::memory_order_release);
    if (analysed)
    {
        const std::lock_guard<std::mutex> guard(analyzerMutex);
        analyzerUpdated = true;
    }
    return true;
}

void FirEqualizer::updateAnalysis(int k, int hop)
{
    const int n = m_analyzerFrameSize;
    const int bins = 2 * n + 1;
    const double rate = m_params.sampleRate;
    {
        m_analyzerTransform.forwardReal(m_analyzerSource, m_analyzerBins);
        Signal32& back = m_analyzerBack[k];
        if (back.getNumOfSamples() != bins || back.getData() == nullptr || back.getData().use_count() > 1)
        {
            // What the panel still holds, or none after a reset: the spare
            // serves, so that frames analysed in a row allocate nothing.
            const std::lock_guard<std::mutex> guard(analyzerMutex);
            for (Signal32& spare : m_analyzerSpares[static_cast<size_t>(k)])
                if (spare.getData() != nullptr && spare.getData().use_count() == 1 && spare.getNumOfSamples() == bins)
                {
                    std::swap(back, spare);
                    break;
                }
        }
        dynamics::prepareBlock(back, 1, bins);
        float* next = back.getWritePointer(0);
        const std::complex<float>* spectrum = m_analyzerBins.getReadPointer(0);
        // |X| without hypot's overflow guard: frames of samples cannot reach it.
        vec::magnitudes(spectrum, next, bins);
        const float tilt = analyzerTilt.load();
        if (tilt > 0.0f)
        {
            // The tilt curve is evaluated again only when the tilt changes.
            float* curve = m_analyzerTiltCurve.getWritePointer(0);
            if (tilt != m_analyzerTiltOf)
            {
                for (int i = 0; i < bins; ++i)
                    curve[i] = static_cast<float>(std::pow(i * rate / (4.0 * n * 1000.0), tilt / 6.0206003));
                m_analyzerTiltOf = tilt;
            }
            for (int i = 0; i < bins; ++i)
                next[i] *= curve[i];
        }
        const float dropRate = analyzerDropRate.load();
        const float a = static_cast<float>(std::pow(10.0, -double(dropRate) * hop / rate / 20.0));
        const std::lock_guard<std::mutex> guard(analyzerMutex);
        Signal32& held = analyzerSpectra[k];
        if (held.getNumOfSamples() == bins && held.getNumOfChannels() == 1)
        {
            const float* h = held.getReadPointer(0);
            for (int i = 0; i < bins; ++i)
            {
                const float d = next[i] - h[i];
                next[i] = h[i] + std::max(d, 0.0f) + (1.0f - a) * std::min(d, 0.0f);
            }
        }
        std::swap(held, back);
    }
}

void FirEqualizer::resetAnalyzer()
{
    const std::lock_guard<std::mutex> guard(analyzerMutex);
    analyzerUpdated = true;
    // A held buffer is kept for the next spectra rather than let go.
    for (size_t k = 0; k < analyzerSpectra.size() && k < m_analyzerSpares.size(); ++k)
    {
        for (Signal32& spare : m_analyzerSpares[k])
            if (spare.getData() == nullptr || spare.getNumOfSamples() == 0)
            {
                std::swap(spare, analyzerSpectra[k]);
                break;
            }
        analyzerSpectra[k] = Signal32();
    }
}
} // namespace velk::audio
