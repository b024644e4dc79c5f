/*
 * Turns a stored magnitude estimate into a minimum-phase correction filter and runs audio through
 * it. setFormat does the building: it sizes the long frame, evaluates a curve from the three
 * parameters, has designResponse combine curve and estimate into an impulse response, and gives
 * that to the convolver. process applies the convolver under the same mutex and returns its input
 * while there is none. The static helpers keep no state; overloads taking scratch or a
 * ResponseDesign reuse the caller's buffers.
 */
#include "dsp/neural/EarlyReflectionsFilter.h"

#include "core/dsp/IirFilter.h"
#include "core/dsp/PhaseDistributions.h"
#include "core/dsp/WindowFunctions.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
// Subtracts the nearest whole number of turns, which leaves an angle between -pi and pi: 4.0 is
// 0.64 turns, rounds to 1 and becomes -2.28.
double wrap(double x)
{
    const double twoPi = 2.0 * std::numbers::pi;
    return x - std::nearbyint(x / twoPi) * twoPi;
}
} // namespace

EarlyReflectionsFilter::EarlyReflectionsFilter()
{
    filterStrength.initialize("Filter strength", "dB", -8.0f, 0.0f, 0.0f, 1);
    lowCutFrequency.initialize("Low cut frequency", "Hz", 20.0f, 1600.0f, 100.0f, 1, ProcessorParameter::Logarithmic);
    highCutFrequency.initialize("High cut frequency", "Hz", 2000.0f, 24000.0f, 20000.0f, 1,
                                ProcessorParameter::Logarithmic);
    setParameterSlot(0, &filterStrength);
    setParameterSlot(1, &lowCutFrequency);
    setParameterSlot(2, &highCutFrequency);
}

EarlyReflectionsFilter::~EarlyReflectionsFilter() = default;

Signal32 EarlyReflectionsFilter::suppressSpectralPeaks(const Signal32& T, const Signal32& R, const Signal32& P)
{
    Signal32 out(T.getNumOfChannels(), T.getNumOfSamples());
    std::vector<double> scratch;
    suppressSpectralPeaks(T, R, P, out, scratch);
    return out;
}

void EarlyReflectionsFilter::suppressSpectralPeaks(const Signal32& T, const Signal32& R, const Signal32& P,
                                                   Signal32& out, std::vector<double>& a)
{
    const int n = T.getNumOfSamples();
    if (a.size() < size_t(std::max(n, 0)))
        a.resize(size_t(n));
    const float piF = 3.1415927f;
    for (int c = 0; c < T.getNumOfChannels(); ++c)
    {
        float* o = out.getWritePointer(c);
        std::copy(T.getReadPointer(c), T.getReadPointer(c) + n, o);
        if (n < 2 || c >= P.getNumOfChannels() || P.getNumOfSamples() < n || R.getNumOfChannels() < 1)
            continue;
        const float* p = P.getReadPointer(c);
        const float* r = R.getReadPointer(std::min(c, R.getNumOfChannels() - 1));
        // A steady tone gives neighbouring bins phases about pi apart, so taking pi off the odd
        // ones makes them nearly equal: 0.1, 3.3, 0.2 becomes 0.1, 0.16, 0.2.
        for (int b = 0; b < n; ++b)
            a[size_t(b)] = (b % 2 == 1) ? wrap(double(p[b] - piF)) : double(p[b]);
        // The test reads phases and not o, so one replacement cannot affect the next, and
        // overlapping triples write the same R values. The example's two steps add up to 0.1,
        // below 0.3, so all three bins are replaced.
        for (int k = 0; k + 2 < n; ++k)
            if (std::fabs(wrap(a[size_t(k + 1)] - a[size_t(k)])) + std::fabs(wrap(a[size_t(k + 1)] - a[size_t(k + 2)])) <
                0.3)
            {
                o[k] = r[k];
                o[k + 1] = r[k + 1];
                o[k + 2] = r[k + 2];
            }
    }
}

Signal32 EarlyReflectionsFilter::makeFluxKernel(int channels)
{
    Signal32 k(std::max(1, channels), 256);
    double sum = 0.0;
    // The half-sample offset keeps the window symmetric with no zero tap. The raw taps add up to
    // 128, so the division below leaves a peak of about 1/128.
    for (int i = 0; i < 256; ++i)
        sum += 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / 256.0);
    for (int c = 0; c < k.getNumOfChannels(); ++c)
        for (int i = 0; i < 256; ++i)
            k.getWritePointer(c)[i] = float((0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / 256.0)) / sum);
    return k;
}

namespace
{
// out = high pass x gain x low pass.
void combineCurve(const Signal32& hp, const Signal32& lp, float gainDb, Signal32& out)
{
    const float g = std::pow(10.0f, gainDb / 20.0f);
    const int n = hp.getNumOfSamples();
    const float* h = hp.getReadPointer(0);
    const float* l = lp.getReadPointer(0);
    float* o = out.getWritePointer(0);
    // Each h[i] is read before o[i] is written, so out may be the high pass itself, as one
    // compensationCurve overload passes it.
    for (int i = 0; i < n; ++i)
        o[i] = h[i] * (g * l[i]);
}
} // namespace

Signal32 EarlyReflectionsFilter::compensationCurve(const std::vector<float>& frequencies, float gainDb, float lowCut,
                                                   float highCut)
{
    Signal32 hp = Butterworth::evaluateHighPassFilter(frequencies, lowCut, 12.0f, 0.0f);
    const Signal32 lp = Butterworth::evaluateLowPassFilter(frequencies, highCut, 12.0f, 0.0f);
    combineCurve(hp, lp, gainDb, hp);
    return hp;
}

// The gain is not part of the cache test, as it is applied afresh on each call. Frequencies are
// compared by count alone, so a work object must stay with one bin spacing for a given number of
// bins.
const Signal32& EarlyReflectionsFilter::compensationCurve(const std::vector<float>& frequencies, float gainDb,
                                                          float lowCut, float highCut, ResponseDesign& work)
{
    if (work.bins != frequencies.size() || work.lowCut != lowCut || work.highCut != highCut ||
        work.highPass.getData() == nullptr)
    {
        Butterworth::evaluateHighPassFilter(frequencies, lowCut, 12.0f, 0.0f, work.highPass);
        Butterworth::evaluateLowPassFilter(frequencies, highCut, 12.0f, 0.0f, work.lowPass);
        work.bins = frequencies.size();
        work.lowCut = lowCut;
        work.highCut = highCut;
    }
    // The product gets its own buffer, because the kept high pass must stay unscaled for the next
    // call.
    prepare(work.curve, 1, work.highPass.getNumOfSamples());
    combineCurve(work.highPass, work.lowPass, gainDb, work.curve);
    return work.curve;
}

Signal32 EarlyReflectionsFilter::designResponse(const Signal32& estimate, bool inverse, const Signal32& curve,
                                                int channels, int longFrame)
{
    ResponseDesign work;
    return designResponse(estimate, inverse, curve, channels, longFrame, work);
}

const Signal32& EarlyReflectionsFilter::designResponse(const Signal32& estimate, bool inverse, const Signal32& curve,
                                                       int channels, int longFrame, ResponseDesign& work)
{
    const int rows = estimate.getNumOfChannels();
    const int bins = estimate.getNumOfSamples();
    if (rows < 1 || bins < 1 || longFrame < 2)
        return Signal32::empty;
    // Amplitude limits of about 0.158 and 6.31. The lower one also keeps the inversion below from
    // dividing by zero.
    const float lo = std::pow(10.0f, -0.8f), hi = std::pow(10.0f, 0.8f);
    const bool withCurve = inverse && curve.getNumOfSamples() == bins;
    if (inverse && !withCurve)
        return Signal32::empty; // signals of different lengths are never combined
    const int outRows = inverse ? std::max(1, channels) : rows;
    Signal32& r = work.limited;
    prepare(r, outRows, bins);
    for (int c = 0; c < outRows; ++c)
    {
        const float* e = estimate.getReadPointer(std::min(c, rows - 1));
        float* o = r.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float ec = std::clamp(e[k], lo, hi);
            if (inverse)
            {
                // The curve blends between no change and full inversion: 0 gives 1, and 1 gives 1
                // / ec. With e = 2 and a curve value of 0.4 the result is 0.6 + 0.4 x 0.5 = 0.8.
                const float cv = curve.getReadPointer(0)[k];
                o[k] = (1.0f - cv) + cv * (1.0f / ec);
            }
            else
                o[k] = ec;
        }
    }
    // Picks the first buffer that is unallocated or held by nobody else. With two responses held
    // outside, one of the three is still free; the last is the fallback when none is.
    Signal32* response = &work.responses.back();
    for (Signal32& candidate : work.responses)
        if (candidate.getData() == nullptr || candidate.getData().use_count() == 1)
        {
            response = &candidate;
            break;
        }
    work.design.setIterations(15);
    work.design.createImpulseResponse(PhaseDistributions::MinimumPhase, longFrame / 2, 0, r, *response);
    return *response;
}

bool EarlyReflectionsFilter::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::mutex> guard(filterMutex);
    if (m_hasFormat && input == m_inputFormat && output == m_outputFormat)
        return true;
    const int channels = input.getNumOfChannels();
    const double rate = input.sampleRate;
    if (channels != output.getNumOfChannels() || rate != output.sampleRate || channels < 1 || !(rate > 0.0))
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_hasFormat = true;
    // The target length is 0.16 s, or 7680 samples at 48 kHz. A frame of 8192 then has 4097 bins
    // 5.86 Hz apart and a hop of 1024.
    longFrameSize = nearestPowerOfTwo(rate / 6.25);
    longHopSize = longFrameSize / 8;
    longWindow = WindowFunctions::generateHannWindow(channels, std::max(1, longFrameSize));
    const int bins = longFrameSize / 2 + 1;
    longBinFrequencies.resize(size_t(bins));
    for (int i = 0; i < bins; ++i)
        longBinFrequencies[size_t(i)] = float(i * rate / std::max(1, longFrameSize));
    if (longFrameSize > 1)
        longTransform.allocate(longFrameSize);
    // Dropped first, so that when the estimate is missing or has another bin count, process passes
    // audio through instead of using a filter made for the old format.
    earlyReflectionsFir.reset();
    if (earlyReflectionMagnitudes.getData() != nullptr && earlyReflectionMagnitudes.getNumOfSamples() == bins &&
        longFrameSize > 1)
    {
        const Signal32 curve = compensationCurve(longBinFrequencies, filterStrength.getValue(),
                                                 lowCutFrequency.getValue(), highCutFrequency.getValue());
        const Signal32 ir = designResponse(earlyReflectionMagnitudes, true, curve, channels, longFrameSize);
        if (ir.getData() != nullptr && ir.getNumOfSamples() > 0)
            earlyReflectionsFir = std::make_unique<FirFilter>(ir);
    }
    fluxSmoother.setImpulseResponse(makeFluxKernel(channels));
    return true;
}

Signal32 EarlyReflectionsFilter::process(const Signal32& input, bool bypass)
{
    // Shared with setFormat, so the convolver cannot be replaced during a block. A bypassed block
    // does not reach the convolver, whose state then stays as it was.
    const std::lock_guard<std::mutex> guard(filterMutex);
    if (bypass || earlyReflectionsFir == nullptr || input.getNumOfSamples() < 1)
        return input;
    return earlyReflectionsFir->process(input);
}
} // namespace velk::audio
