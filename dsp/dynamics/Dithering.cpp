/*
 * Requantizes audio to a chosen word length with triangular dither and feeds past quantization
 * errors back through a filter that moves the noise to where hearing tolerates it. A table of
 * threshold points becomes a spline, the spline a magnitude response, and that a minimum-phase set
 * of feedback weights, rebuilt when the format or a shaping parameter changes. Processing carries
 * two states per channel from block to block: the generator state and the last errors. A valid
 * format must be set first; until then audio passes through unaltered. The processing lock guards
 * this state and is taken again by nested calls, so it has to be re-entrant.
 */
#include "dsp/dynamics/Dithering.h"

#include "core/Localization.h"
#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace velk::audio
{
const std::vector<Coordinate2D>& Dithering::thresholdPoints()
{
    // Frequency in Hz, ascending, against level in dB. The flat stretch from 20 to 100 kHz covers
    // the bins that high sample rates add.
    static const std::vector<Coordinate2D> points = {
        {20, 78.5},    {25, 68.7},    {31.5, 59.5}, {40, 51.1},   {50, 44},     {63, 37.5},    {80, 31.5},
        {100, 26.5},   {125, 22.1},   {160, 17.9},  {200, 14.4},  {250, 11.4},  {315, 8.6},    {400, 6.2},
        {500, 4.4},    {630, 3},      {800, 2.2},   {1000, 2.4},  {1250, 3.5},  {1600, 1.7},   {2000, -1.3},
        {2500, -4.2},  {3150, -6},    {4000, -5.4}, {5000, -1.5}, {6300, 6},    {8000, 12.6},  {10000, 13.9},
        {12500, 12.3}, {15000, 20},   {20000, 60},  {100000, 60}};
    return points;
}

Dithering::Dithering()
{
    targetResolution.initialize("Target resolution", "bits", 8, 24, 16, 0);
    maximumShapingLevel.initialize("Maximum noise-shaping level", "dB", 0.0f, 48.0f, 24.0f, 1);
    ditherLevel.initialize("Dither level", "%", 0.0f, 100.0f, 100.0f, 1);
    filterLength.initialize("Filter length", "ms", 0.1f, 5.0f, 1.0f, 2);
    noiseShaping.initialize("Noise shaping", "", true);
    setParameterSlot(TargetResolution, &targetResolution);
    setParameterSlot(MaximumShapingLevel, &maximumShapingLevel);
    setParameterSlot(DitherLevel, &ditherLevel);
    setParameterSlot(FilterLength, &filterLength);
    setParameterSlot(NoiseShaping, &noiseShaping);
    weightingCurve = std::make_unique<SplineInterpolation>(thresholdPoints());
}

Dithering::~Dithering() = default;

std::string Dithering::getName() const
{
    return "Dither";
}

void Dithering::setDitherSeed(unsigned seed)
{
    std::lock_guard lock(getProcessingLock());
    fixedSeed = seed;
    seedSource();
}

// Needs the channel count already stored, so setFormat calls it after the base class. At least one
// state is kept, which lets process take an index modulo the count.
void Dithering::seedSource()
{
    unsigned seed = 0;
    if (fixedSeed)
        seed = *fixedSeed;
    else
        seed = std::random_device{}();
    // SplitMix64 spreads the seed over independent channel streams.
    uint64_t z = seed;
    ditherStates.resize(static_cast<size_t>(std::max(m_inputFormat.getNumOfChannels(), 1)));
    for (auto& s : ditherStates)
    {
        z += 0x9E3779B97F4A7C15ull;
        uint64_t x = z;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        // The low bit is forced on because an xorshift generator started at zero would stay at
        // zero forever.
        s = (x ^ (x >> 31)) | 1u;
    }
}

bool Dithering::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(getProcessingLock());
    // An unchanged valid format returns early, so the error history and noise streams run on
    // without a break.
    if (formatValid && input == m_inputFormat && output == m_outputFormat)
        return true;
    BaseAudioProcessor::setFormat(input, output);
    formatValid = input.getNumOfChannels() == output.getNumOfChannels() &&
                  input.sampleRate == output.sampleRate && input.sampleRate > 0.0;
    if (!formatValid)
        return false;
    // The weights come first: their count sets the length of each history row.
    updateCoefficients();
    seedSource();
    errorHistory = Signal32(input.getNumOfChannels(), static_cast<int>(coefficients.size()), 0.0f);
    reserveBlocks();
    reset();
    return true;
}

void Dithering::setEstimatedBlockSize(int samples)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (formatValid)
        reserveBlocks();
}

void Dithering::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    if (block < 1)
        return;
    results.reserve(m_inputFormat.getNumOfChannels(), block);
    float low = 0.0f, high = 0.0f;
    filterLength.getFloatParameterRange(low, high);
    // Room for the longest filter the parameter allows, not the present one, so lengthening it
    // later does not make process grow the buffer for blocks within the estimate.
    const size_t longest = size_t(dynamics::msToSamples(high, m_inputFormat.sampleRate)) + size_t(block);
    if (work.size() < longest)
        work.resize(longest);
}

// Clears the errors but leaves the dither generators where they are; a repeatable run also needs
// the seed set again.
void Dithering::reset()
{
    std::lock_guard lock(getProcessingLock());
    sampleCounter = 0;
    for (int c = 0; c < errorHistory.getNumOfChannels(); ++c)
        std::fill_n(errorHistory.getWritePointer(c), errorHistory.getNumOfSamples(), 0.0f);
}

void Dithering::updateCoefficients()
{
    std::lock_guard lock(getProcessingLock());
    const double fs = m_inputFormat.sampleRate;
    const int m = fs > 0.0 ? dynamics::msToSamples(filterLength.getValue(), fs) : 0;
    // With no taps the weights are emptied, and process then applies plain dither without
    // feedback.
    if (m <= 0)
    {
        coefficients.clear();
        return;
    }
    const int N = dynamics::blockSizeForRate(fs);
    const int K = N / 2 + 1;
    coefficients.assign(static_cast<size_t>(m), 0.0f);

    std::vector<double> w(static_cast<size_t>(K));
    double mean = 0.0;
    for (int k = 0; k < K; ++k)
    {
        w[static_cast<size_t>(k)] = weightingCurve->evaluate(k * fs / N);
        mean += w[static_cast<size_t>(k)];
    }
    // Removing the mean makes the log magnitude average zero before the cap. A minimum-phase
    // response then has a first tap near 1, which fits a feedback loop that starts at a delay of
    // one sample.
    mean /= K;
    const double cap = maximumShapingLevel.getValue();
    Signal32 magnitude(1, K);
    for (int k = 0; k < K; ++k)
    {
        // Half the distance from the mean, limited upwards only. With a cap of 24 dB, a bin 30 dB
        // above the mean gets +15 dB, one 60 dB above gets 24 instead of 30, and dips keep their
        // full depth.
        const double t = std::min(0.5 * (w[static_cast<size_t>(k)] - mean), cap);
        magnitude.getWritePointer(0)[k] = static_cast<float>(std::pow(10.0, t / 20.0));
    }
    Signal32 phase(1, K);
    minimumPhase.getMinimumPhaseSignal(magnitude, phase);
    ComplexSignal32 spectrum(1, K);
    for (int k = 0; k < K; ++k)
        spectrum.getWritePointer(0)[k] =
            std::polar(magnitude.getReadPointer(0)[k], phase.getReadPointer(0)[k]);
    transform.allocate(N);
    Signal32 g(1, N);
    transform.inverseReal(spectrum, g);
    const float* gr = g.getReadPointer(0);
    // Weight of the error d samples back: -g[d] times the falling half of a
    // Hann window of 2m + 1 points; stored oldest first.
    for (int d = 1; d <= m && d < N; ++d)
    {
        const double taper = 0.5 * (1.0 + std::cos(2.0 * std::numbers::pi * d / (2.0 * m + 1.0)));
        // The division by N undoes the scale of the inverse transform.
        const double h = -(gr[d] / static_cast<double>(N)) * taper;
        coefficients[static_cast<size_t>(m - d)] = static_cast<float>(h);
    }
}

Signal32 Dithering::process(const Signal32& input, bool bypass)
{
    // Bypass leaves the history, generators and pending parameter changes untouched.
    if (bypass)
        return input;
    std::lock_guard lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    const int channels = input.getNumOfChannels();
    if (!formatValid || n <= 0 || channels <= 0 || input.getData() == nullptr)
        return input;

    bool redesign = consumeParameterModified(FilterLength);
    // The call stands left of the || so that it runs even when redesign is already true; otherwise
    // its flag would stay set and cause a second redesign in the next block.
    redesign = consumeParameterModified(MaximumShapingLevel) || redesign;
    consumeParameterModified(TargetResolution);
    consumeParameterModified(DitherLevel);
    consumeParameterModified(NoiseShaping);
    if (redesign)
        updateCoefficients();

    const int formatChannels = m_inputFormat.getNumOfChannels();
    const int m = static_cast<int>(coefficients.size());
    // The filter length may have changed just above or in getWeightingCurve. Old errors would no
    // longer line up with the weights, so the history restarts from silence.
    if (errorHistory.getNumOfChannels() != formatChannels || errorHistory.getNumOfSamples() != m)
        errorHistory = Signal32(formatChannels, m, 0.0f);

    // Steps per unit of amplitude: 16 bits give 2^15 = 32768, so a sample of 0.25 becomes 8192
    // steps.
    const float q = std::ldexp(1.0f, targetResolution.getValue() - 1);
    const float invQ = 1.0f / q;
    const float level = ditherLevel.getValue() / 100.0f;
    const bool shaping = noiseShaping.getValue() && m > 0;
    const int used = std::min(channels, formatChannels);

    Signal32& output = results.next(channels, n);
    const float* h = coefficients.data();
    if (work.size() < static_cast<size_t>(m + n))
        work.resize(static_cast<size_t>(m + n)); // grows with the longest block only
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        // Channels beyond the format have no history row and are copied without dither.
        if (c >= used)
        {
            std::copy_n(x, n, y);
            continue;
        }
        uint64_t state = ditherStates[static_cast<size_t>(c) % ditherStates.size()];
        // The history row holds the last m errors oldest first; within the
        // block they continue in a linear buffer, so each feedback sum is one
        // contiguous dot product.
        float* e = m > 0 ? errorHistory.getWritePointer(c) : nullptr;
        float* w = work.data();
        if (m > 0)
            std::copy_n(e, m, w);
        for (int i = 0; i < n; ++i)
        {
            float xs = x[i];
            if (shaping)
            {
                // The newest error comes last: only it lies on the chain from
                // one sample to the next.
                const float* past = w + i;
                // Four separate sums let the older products overlap in the pipeline. With a single
                // tap older is 0, both loops are skipped and just the newest error counts.
                const int older = m - 1;
                float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
                int k = 0;
                for (; k + 4 <= older; k += 4)
                {
                    a0 += past[k] * h[k];
                    a1 += past[k + 1] * h[k + 1];
                    a2 += past[k + 2] * h[k + 2];
                    a3 += past[k + 3] * h[k + 3];
                }
                for (; k < older; ++k)
                    a0 += past[k] * h[k];
                xs -= ((a0 + a1) + (a2 + a3)) + past[older] * h[older];
            }
            // Two uniform values from one xorshift64* draw: their sum is
            // triangular over one step either side.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const uint64_t r = state * 0x2545F4914F6CDD1Dull;
            // The two values use separate 24-bit fields of r, bits 40 to 63 and 8 to 31, each
            // mapped to -0.5 up to just below 0.5.
            const float u1 = static_cast<float>(static_cast<uint32_t>(r >> 40)) * (1.0f / 16777216.0f) - 0.5f;
            const float u2 = static_cast<float>(static_cast<uint32_t>(r >> 8) & 0xFFFFFFu) * (1.0f / 16777216.0f) - 0.5f;
            const float v = xs * q + (u1 + u2) * level;
            // Round half to even: the magic constant for |v| < 2^22.
            const float rounded = std::fabs(v) < 4194304.0f ? (v + 12582912.0f) - 12582912.0f : std::nearbyint(v);
            const float out = rounded * invQ;
            y[i] = out;
            // The error is measured after the feedback was subtracted and includes the dither, so
            // both are shaped. It is recorded with shaping off too, so switching it on starts from
            // real errors.
            if (m > 0)
                w[m + i] = out - xs;
        }
        // Keeps the last m entries even for short blocks: with m = 48 and n = 10, 38 old errors
        // and 10 new ones remain.
        if (m > 0)
            std::copy_n(w + n, m, e);
        ditherStates[static_cast<size_t>(c) % ditherStates.size()] = state;
    }
    sampleCounter += n;
    return output;
}

// Returns the gain of the noise shaping in dB at log-spaced frequencies, or zeros when shaping is
// off or has no taps.
Signal32 Dithering::getWeightingCurve(float minFrequency, float maxFrequency, int count)
{
    count = std::max(count, 0);
    Signal32 curve(1, count, 0.0f);
    if (count == 0 || !noiseShaping.getValue())
        return curve;
    std::vector<float> r;
    double fs = 0.0;
    {
        std::lock_guard lock(getProcessingLock());
        // Checks for changes as a separate reader from process. The weights are shared, though, so
        // a redesign here also takes effect in the next block.
        bool redesign = consumeParameterModified(FilterLength, ProcessorParameter::UserInterfaceReader);
        redesign = consumeParameterModified(MaximumShapingLevel, ProcessorParameter::UserInterfaceReader) || redesign;
        if (redesign)
            updateCoefficients();
        const int m = static_cast<int>(coefficients.size());
        r.assign(static_cast<size_t>(m) + 1, 0.0f);
        // Output noise is the current error minus the weighted past ones, hence a leading 1 and
        // negated weights, turned back to newest first. The copy lets the slow evaluation run
        // after the lock is released.
        r[0] = 1.0f;
        for (int d = 1; d <= m; ++d)
            r[static_cast<size_t>(d)] = -coefficients[static_cast<size_t>(m - d)];
        fs = m_inputFormat.sampleRate;
    }
    if (r.size() < 2 || !(fs > 0.0) || !(minFrequency > 0.0f) || !(maxFrequency > 0.0f))
        return curve;
    // The noise transfer function evaluated exactly at each point.
    const double lo = std::log10(minFrequency);
    const double hi = std::log10(maxFrequency);
    float* out = curve.getWritePointer(0);
    for (int i = 0; i < count; ++i)
    {
        const double x = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        // From 20 to 20000 Hz with four points this gives 20, 200, 2000 and 20000; a single point
        // falls on minFrequency.
        const double f = std::pow(10.0, lo + (hi - lo) * x);
        const double omega = 2.0 * std::numbers::pi * f / fs;
        std::complex<double> sum = 0.0;
        for (size_t d = 0; d < r.size(); ++d)
            sum += static_cast<double>(r[d]) * std::polar(1.0, -omega * static_cast<double>(d));
        // The floor keeps the logarithm finite at a perfect null, which reads as -600 dB.
        out[i] = static_cast<float>(20.0 * std::log10(std::max(std::abs(sum), 1e-30)));
    }
    return curve;
}
} // namespace velk::audio
