/*
 * Measures loudness on a stream: each block passes the two weighting filters, is cut at step
 * boundaries and is summed as weighted squares into the current step. A finished step goes into
 * the rings of both window types, and evaluateWindows turns those rings into one momentary and one
 * short-term power. The power lists grow by one entry each per window, and the gated results are
 * computed from them on request. setFormat must come before measure, which ignores input while the
 * step length is 0. Filters, partial sums and rings carry over between blocks until reset.
 */
#include "core/dsp/ItuLoudness.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
constexpr float kFrontWeight = 1.0f;
constexpr float kSurroundWeight = 1.41f;
// Keeps the 3 s window and its sums well inside 32-bit counts.
constexpr double kMaxSampleRate = 100.0e6;

// The lengths are rounded separately, so a window need not be a whole number of steps. At 11025 Hz
// the step is 1102 (from 1102.5) and the momentary window 4410, which is 4 steps and 2 samples.
int roundToInt(double v)
{
    return static_cast<int>(std::nearbyint(v)); // ties to even
}

double designFrequency(double frequency, double sampleRate)
{
    // The tangent in the filter designs has its pole at half the sample rate; the cap stays below
    // it. At 2000 Hz the shelf corner becomes 900 Hz.
    return std::min(frequency, 0.45 * sampleRate);
}
} // namespace

// The two stages of the K-weighting are given by their analogue prototypes
// (a second-order high shelf of about +4 dB above 1.5 kHz and a second-order
// high-pass near 38 Hz) and mapped to the sample rate by the bilinear
// transform with the corner pre-warped, which reproduces the published
// 48 kHz coefficients exactly and gives the same response at other rates.
IirCoefficients ItuLoudness::createKWeightingHighShelf(double sampleRate)
{
    const double f0 = designFrequency(1681.974450955533, sampleRate);
    const double gainDb = 3.999843853973347;
    const double q = 0.7071752369554196;
    const double K = std::tan(std::numbers::pi * f0 / sampleRate);
    // vh is the linear gain at the top of the band, about 1.58, while the gain at 0 Hz is 1; vb
    // shapes the transition between them. Dividing by a0 makes the leading feedback coefficient 1.
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + K / q + K * K;
    return IirCoefficients({(vh + vb * K / q + K * K) / a0, 2.0 * (K * K - vh) / a0, (vh - vb * K / q + K * K) / a0},
                           {1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0});
}

IirCoefficients ItuLoudness::createKWeightingHighPass(double sampleRate)
{
    const double f0 = designFrequency(38.13547087602444, sampleRate);
    const double q = 0.5003270373238773;
    const double K = std::tan(std::numbers::pi * f0 / sampleRate);
    const double a0 = 1.0 + K / q + K * K;
    // The numerator is not divided by a0, so the gain far above the corner is a0, slightly over 1.
    // Its double zero at 0 Hz removes a constant offset.
    return IirCoefficients({1.0, -2.0, 1.0}, {1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0});
}

void ItuLoudness::Window::configure(int windowLength, int step)
{
    length = windowLength;
    wholeSteps = windowLength / step;
    remainder = windowLength % step;
    // One slot more than the whole steps, because the oldest step may still be needed for its
    // tail.
    full.assign(static_cast<size_t>(wholeSteps) + 1, 0.0);
    tail.assign(static_cast<size_t>(wholeSteps) + 1, 0.0);
    stepsPushed = 0;
}

void ItuLoudness::Window::clear()
{
    std::fill(full.begin(), full.end(), 0.0);
    std::fill(tail.begin(), tail.end(), 0.0);
    stepsPushed = 0;
}

void ItuLoudness::Window::pushStep(double fullSum, double tailSum)
{
    ++stepsPushed; // step j ends at sample j * step, j from 1
    // Overwrites the oldest step. With 5 slots, step 6 replaces step 1, while window 6 reaches
    // back no further than step 2.
    const size_t slot = static_cast<size_t>(stepsPushed % static_cast<int64_t>(full.size()));
    full[slot] = fullSum;
    tail[slot] = tailSum;
}

// Valid for the newest step only, as older windows need slots that may be overwritten. With 4
// whole steps and a remainder of 2, window 5 is the tail of step 1 plus steps 2 to 5.
double ItuLoudness::Window::power(int64_t k) const
{
    // Window k: the last `remainder` samples of step k - wholeSteps, then the
    // whole steps k - wholeSteps + 1 .. k. Steps before the first are silence.
    const int64_t ringSize = static_cast<int64_t>(full.size());
    double sum = 0.0;
    const int64_t first = k - wholeSteps;
    if (remainder > 0 && first >= 1)
        sum += tail[static_cast<size_t>(first % ringSize)];
    for (int64_t j = std::max<int64_t>(1, first + 1); j <= k; ++j)
        sum += full[static_cast<size_t>(j % ringSize)];
    // Divides by the full length even when early steps are absent, which is what makes them count
    // as silence.
    return length > 0 ? sum / length : 0.0;
}

ItuLoudness::ItuLoudness() = default;
ItuLoudness::~ItuLoudness() = default;

void ItuLoudness::setFormat(const AudioFormat& newFormat)
{
    format = newFormat;
    if (format.speakerDescriptions.size() != format.speakers.size())
        format.updateSpeakerDescriptions();

    const double fs = format.sampleRate;
    const int channels = format.getNumOfChannels();
    // The range check comes before roundToInt, so the cast never sees a value that does not fit an
    // int. The last test rejects rates whose step would round to 0.
    const bool usable = std::isfinite(fs) && fs > 0.0 && fs <= kMaxSampleRate && roundToInt(0.1 * fs) >= 1;
    if (usable)
    {
        momentaryLength = roundToInt(0.4 * fs);
        shortTermLength = roundToInt(3.0 * fs);
        stepLength = roundToInt(0.1 * fs);
    }
    else
    {
        momentaryLength = shortTermLength = stepLength = 0;
    }

    channelWeights.assign(static_cast<size_t>(channels), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const auto& d = format.speakerDescriptions[static_cast<size_t>(c)];
        // Band-limited speakers get weight 0 and are skipped later. A speaker at y = 0, exactly to
        // the side, takes the surround weight.
        if (d->bandLimit > 0.0f)
            channelWeights[static_cast<size_t>(c)] = 0.0f;
        else
            channelWeights[static_cast<size_t>(c)] = d->y > 0.0f ? kFrontWeight : kSurroundWeight;
    }

    if (stepLength > 0)
    {
        momentary.configure(momentaryLength, stepLength);
        shortTerm.configure(shortTermLength, stepLength);
        // Rounded up: window k lies wholly inside the input once k * step reaches its length. This
        // gives 4 at 48000 Hz (19200 / 4800) and 5 at 11025 Hz.
        primedMomentary = (momentaryLength + stepLength - 1) / stepLength;
        primedShortTerm = (shortTermLength + stepLength - 1) / stepLength;
        highPass.setFilter(channels, createKWeightingHighPass(fs));
        highShelf.setFilter(channels, createKWeightingHighShelf(fs));
    }
    else
    {
        momentary = Window{};
        shortTerm = Window{};
        primedMomentary = primedShortTerm = 0;
        highPass.setFilter(std::vector<IirCoefficients>{});
        highShelf.setFilter(std::vector<IirCoefficients>{});
    }
    // The BS.1770 constant: the K-weighting's gain near 1 kHz, so that a
    // 1 kHz tone reads its level.
    weightingOffset = -0.691f;
    // Stored powers and partial sums belong to the old step length and must not mix with the new
    // one.
    reset();
}

void ItuLoudness::reset()
{
    momentaryPowers.clear();
    shortTermPowers.clear();
    momentary.clear();
    shortTerm.clear();
    highPass.reset();
    highShelf.reset();
    maxMomentary = -std::numeric_limits<float>::infinity();
    maxShortTerm = -std::numeric_limits<float>::infinity();
    stepFill = 0;
    stepFull = stepTailMomentary = stepTailShortTerm = 0.0;
    windowDue = true; // window 0 (all silence) comes with the first sample
}

void ItuLoudness::evaluateWindows()
{
    // measure pushes both rings together, so one k serves both, and entry k of each list is window
    // k. The maxima include the windows that are partly silence.
    const int64_t k = momentary.stepsPushed;
    const float pm = static_cast<float>(momentary.power(k));
    momentaryPowers.push_back(pm);
    maxMomentary = std::max(maxMomentary, powerToLoudness(pm));
    const float ps = static_cast<float>(shortTerm.power(k));
    shortTermPowers.push_back(ps);
    maxShortTerm = std::max(maxShortTerm, powerToLoudness(ps));
}

// The range must not cross the end of the current step; measure cuts it that way. o0 and o1 are
// its bounds counted from the start of the step.
void ItuLoudness::accumulate(const Signal32& weighted, int from, int to)
{
    const int count = to - from;
    const int o0 = stepFill;
    const int o1 = stepFill + count;
    // First offset in the step that belongs to the tail: 1102 - 2 = 1100 at 11025 Hz.
    const int tailMomentary = stepLength - momentary.remainder;
    const int tailShortTerm = stepLength - shortTerm.remainder;
    const int channels = std::min(weighted.getNumOfChannels(), static_cast<int>(channelWeights.size()));
    for (int c = 0; c < channels; ++c)
    {
        const double g = channelWeights[static_cast<size_t>(c)];
        if (g == 0.0)
            continue;
        const float* x = weighted.getReadPointer(c) + from;
        stepFull += g * vec::sumOfSquares(x, count);
        if (momentary.remainder > 0 && std::max(o0, tailMomentary) < o1)
        {
            // Only the part of the range inside the tail counts. For offsets 1000 to 1102 and a
            // tail from 1100, a - o0 = 100 skips to the last 2 samples.
            const int a = std::max(o0, tailMomentary);
            stepTailMomentary += g * vec::sumOfSquares(x + (a - o0), o1 - a);
        }
        if (shortTerm.remainder > 0 && std::max(o0, tailShortTerm) < o1)
        {
            const int a = std::max(o0, tailShortTerm);
            stepTailShortTerm += g * vec::sumOfSquares(x + (a - o0), o1 - a);
        }
    }
}

void ItuLoudness::measure(const Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0 || block.getData() == nullptr || stepLength <= 0 || channelWeights.empty())
        return;

    // Filtered once as a whole, before cutting, so the filters see the samples in order and
    // without gaps.
    const Signal32 weighted = highShelf.process(highPass.process(block));

    int position = 0;
    while (position < n)
    {
        // Checked inside the loop, so a window waits until a further sample exists. At 48000 Hz a
        // first block of 10000 samples is taken as 4800, 4800 and 400 and evaluates windows 0, 1
        // and 2; one of 9600 leaves window 2 pending.
        if (windowDue)
        {
            evaluateWindows();
            windowDue = false;
        }
        const int take = std::min(n - position, stepLength - stepFill);
        accumulate(weighted, position, position + take);
        position += take;
        stepFill += take;
        if (stepFill == stepLength)
        {
            momentary.pushStep(stepFull, stepTailMomentary);
            shortTerm.pushStep(stepFull, stepTailShortTerm);
            stepFill = 0;
            stepFull = stepTailMomentary = stepTailShortTerm = 0.0;
            windowDue = true;
        }
    }
}

float ItuLoudness::calculateBlockLevel(const Signal32& squaredWindow) const
{
    if (format.speakerDescriptions.size() != format.speakers.size())
        format.updateSpeakerDescriptions();
    const int n = squaredWindow.getNumOfSamples();
    if (n <= 0 || squaredWindow.getData() == nullptr)
        return 0.0f;
    const int channels = std::min(squaredWindow.getNumOfChannels(), format.getNumOfChannels());
    double power = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const auto& d = format.speakerDescriptions[static_cast<size_t>(c)];
        if (d->bandLimit > 0.0f)
            continue;
        const double g = d->y > 0.0f ? kFrontWeight : kSurroundWeight;
        // The input is already squared, hence a plain sum. Nothing here touches the running
        // measurement.
        power += g * vec::sum(squaredWindow.getReadPointer(c), n) / n;
    }
    return static_cast<float>(power);
}

float ItuLoudness::powerToLoudness(float power) const
{
    // Power 0 gives -inf, so silent windows need no special case.
    return 10.0f * std::log10(power) + weightingOffset;
}

float ItuLoudness::getMomentaryLoudness() const
{
    return momentaryPowers.empty() ? -std::numeric_limits<float>::infinity()
                                   : powerToLoudness(momentaryPowers.back());
}

float ItuLoudness::getShortTermLoudness() const
{
    return shortTermPowers.empty() ? -std::numeric_limits<float>::infinity()
                                   : powerToLoudness(shortTermPowers.back());
}

namespace
{
float gateToPower(double loudness, float offset)
{
    // Inverse of powerToLoudness, so that the gates compare powers without a logarithm per window.
    // -70 becomes about 1.17e-7.
    return static_cast<float>(std::pow(10.0, (loudness - offset) / 10.0));
}
} // namespace

// Two passes: the mean power above the absolute gate sets the relative gate, then the mean is
// taken again over windows above both. Averaging is done on powers, not on decibel values.
float ItuLoudness::getIntegratedLoudness(float absoluteGate, float relativeGate) const
{
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    // A short measurement may hold fewer windows than the primed count; the minimum then leaves
    // both loops empty.
    const size_t first = std::min(momentaryPowers.size(), static_cast<size_t>(primedMomentary));
    const float gammaA = gateToPower(absoluteGate, weightingOffset);

    double sum = 0.0;
    size_t count = 0;
    for (size_t i = first; i < momentaryPowers.size(); ++i)
        if (momentaryPowers[i] > gammaA)
        {
            sum += momentaryPowers[i];
            ++count;
        }
    if (count == 0)
        return minusInfinity;
    const double p1 = sum / static_cast<double>(count);
    const double gatedLoudness = 10.0 * std::log10(p1) + weightingOffset;
    const float gammaR = gateToPower(gatedLoudness + relativeGate, weightingOffset);

    sum = 0.0;
    count = 0;
    for (size_t i = first; i < momentaryPowers.size(); ++i)
    {
        const float p = momentaryPowers[i];
        // Both tests are needed: a first mean of -65 puts the relative gate at -75, below the
        // absolute one.
        if (p > gammaA && p > gammaR)
        {
            sum += p;
            ++count;
        }
    }
    // A positive relativeGate can lie above every window.
    if (count == 0)
        return minusInfinity;
    return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(count)) + weightingOffset);
}

float ItuLoudness::getLoudnessRange() const
{
    const size_t first = std::min(shortTermPowers.size(), static_cast<size_t>(primedShortTerm));
    const float gammaA = gateToPower(-70.0, weightingOffset);
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = first; i < shortTermPowers.size(); ++i)
        if (shortTermPowers[i] > gammaA)
        {
            sum += shortTermPowers[i];
            ++count;
        }
    if (count == 0)
        return 0.0f;
    const double gatedLoudness = 10.0 * std::log10(sum / static_cast<double>(count)) + weightingOffset;
    // Gated as in getIntegratedLoudness, but on the short-term powers and with fixed gates: -70
    // and 20 below the first mean.
    const float gammaR = gateToPower(gatedLoudness - 20.0, weightingOffset);

    std::vector<float> values;
    values.reserve(shortTermPowers.size() - first);
    for (size_t i = first; i < shortTermPowers.size(); ++i)
    {
        const float p = shortTermPowers[i];
        if (p > gammaA && p > gammaR)
            values.push_back(powerToLoudness(p));
    }
    if (values.size() < 2)
        return 0.0f;
    std::sort(values.begin(), values.end());
    const float n = static_cast<float>(values.size() - 1);
    // Indices into the sorted list, truncated rather than interpolated. With 11 values n is 10, so
    // lo = 1 and hi = 9, which drops the extremes at both ends.
    const size_t lo = static_cast<size_t>(0.10f * n);
    const size_t hi = static_cast<size_t>(0.95f * n);
    return values[hi] - values[lo];
}
} // namespace velk::audio
