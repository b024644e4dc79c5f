#include "core/audio/SampleRateConversion.h"

#include "core/vector/SrcOps.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <numbers>
#include <numeric>
#include <vector>

namespace velk::audio
{
namespace
{
// Outputs made per call at most; the rest of the input stays queued.
constexpr double kMaxOutputsPerCall = 1 << 24;
// Blended filters are summed for at most six neighbouring outputs (six
// filters) and four passes `spacing` periods apart (see process).
constexpr int maxGroup = 6, spacing = 4, maxPasses = 4;
} // namespace

SampleRateConversion::SampleRateConversion()
{
    pitchScale.initialize("PitchScale", "%", 0.0f, 1000.0f, 100.0f, 2);
    filterLength.initialize("FilterLength", "ms", 0.1f, 100.0f, 1.5f, 2);
    cutOffScaling.initialize("CutOffScaling", "%", 50.0f, 100.0f, 100.0f, 2);
    upSamplingFactor.initialize("UpSamplingFactor", "", 1, 4096, 64, 0);
    linearInterpolation.initialize("LinearInterpolation", "", false);
    setParameterSlot(PitchScale, &pitchScale);
    setParameterSlot(FilterLength, &filterLength);
    setParameterSlot(CutOffScaling, &cutOffScaling);
    setParameterSlot(UpSamplingFactor, &upSamplingFactor);
    setParameterSlot(LinearInterpolation, &linearInterpolation);
}

SampleRateConversion::~SampleRateConversion() = default;

std::string SampleRateConversion::getName() const
{
    return "ReSample";
}

float SampleRateConversion::effectivePitchScale() const
{
    return std::max(pitchScale.getValue(), minimumPitchScale);
}

double SampleRateConversion::getStep() const
{
    const double fsIn = inputRate.load();
    const double fsOut = outputRate.load();
    if (!(fsIn > 0.0) || !(fsOut > 0.0))
        return 0.0;
    return fsIn * effectivePitchScale() / (fsOut * 100.0);
}

bool SampleRateConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(getProcessingLock());
    if (input.getNumOfChannels() != output.getNumOfChannels())
        return false;
    BaseAudioProcessor::setFormat(input, output);
    inputRate.store(m_inputFormat.sampleRate);
    outputRate.store(m_outputFormat.sampleRate);
    updateSincTables();
    reset();
    return true;
}

void SampleRateConversion::updateSincTables()
{
    std::lock_guard lock(getProcessingLock());
    const double fsIn = m_inputFormat.sampleRate;
    const double fsOut = m_outputFormat.sampleRate;
    const int previousLength = filterLengthTaps.load();

    if (!(fsIn > 0.0) || !(fsOut > 0.0) || !std::isfinite(fsIn) || !std::isfinite(fsOut))
    {
        filterLengthTaps.store(0);
        sincTable = Signal64();
        directPhase = -1;
        phases = 1;
        if (previousLength != 0)
            notifyLatencyChanged();
        return;
    }

    const double taps = std::nearbyint(filterLength.getValue() * fsIn / 1000.0); // ties to even
    const int L = static_cast<int>(std::clamp(taps, 1.0, static_cast<double>(INT_MAX / 2)));
    const int U = std::max(1, upSamplingFactor.getValue());
    const double ratio = fsOut * 100.0 / (fsIn * effectivePitchScale());
    const float h = static_cast<float>(std::min(ratio, 1.0)) * (cutOffScaling.getValue() / 100.0f);
    const float sigma = static_cast<float>(L) * 0.1f;
    const int half = L / 2;

    // Rows padded with zero taps to a whole number of vector lanes; a row is
    // computed when first read (a rational step reads only some of them).
    // The same filter keeps its table and the rows already made; a new one
    // reuses the buffers (no allocation once they are large enough).
    const int padded = (L + 3) / 4 * 4;
    const bool sameFilter = L == previousLength && U == phases && h == tableCutOff && sigma == tableSigma &&
                            sincTable.getNumOfChannels() == U && sincTable.getNumOfSamples() == padded &&
                            rowReady.size() == static_cast<size_t>(U);
    if (!sameFilter)
    {
        sincTable.setSize(U, padded);
        rowReady.assign(static_cast<size_t>(U), 0);
        blendTableValid = false;
        positionTableValid = false;
        // sin and cos of pi h m for whole m, from which every row's sines follow.
        columnSine.resize(static_cast<size_t>(half + 2));
        columnCosine.resize(static_cast<size_t>(half + 2));
        columnWindow.resize(static_cast<size_t>(half + 2));
        rowScratch.resize(3 * static_cast<size_t>(half + 2));
        const double q = 1.0 / (static_cast<double>(sigma) * sigma);
        for (int m = 0; m < half + 2; ++m)
        {
            const double x = std::numbers::pi * static_cast<double>(h) * m;
            columnSine[static_cast<size_t>(m)] = std::sin(x);
            columnCosine[static_cast<size_t>(m)] = std::cos(x);
            columnWindow[static_cast<size_t>(m)] = std::exp(-0.5 * double(m) * double(m) * q);
        }
    }
    tableCutOff = h;
    tableSigma = sigma;
    // The blended filters' room, so that their first use allocates nothing.
    if (linearInterpolation.getValue())
        blendTable.setSize(U, 2 * ((L + 1 + 3) / 4 * 4));
    // Only phase 0 lies on input samples (offset - half a whole number).
    const int direct = h == 1.0f && std::fmod(0.0 - half, 1.0) == 0.0 ? 0 : -1;
    phases = U;
    directPhase = direct;
    filterLengthTaps.store(L);
    updateStep();
    if (L != previousLength)
        notifyLatencyChanged();
}

void SampleRateConversion::updateStep()
{
    const double fsIn = m_inputFormat.sampleRate;
    const double fsOut = m_outputFormat.sampleRate;
    const double pitch = effectivePitchScale();
    uint64_t num = 0;
    uint64_t den = 0;
    // Integer rates and a pitch scale of at most three decimals give an
    // exact fraction (below 2^52 over below 2^48).
    const double milli = std::nearbyint(pitch * 1000.0);
    const bool exact = fsIn == std::floor(fsIn) && fsOut == std::floor(fsOut) && fsIn < 2147483648.0 &&
                       fsOut < 2147483648.0 && std::fabs(pitch * 1000.0 - milli) < 1e-6 * std::max(1.0, milli);
    if (exact && fsIn >= 1.0 && fsOut >= 1.0)
    {
        num = uint64_t(fsIn) * uint64_t(milli);
        den = uint64_t(fsOut) * 100000u;
        const uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    else
    {
        const double step = getStep();
        den = uint64_t(1) << 40;
        num = step > 0.0 && step < 1e6 ? uint64_t(std::llround(step * double(den))) : 0;
    }
    if (den == 0 || num == 0)
    {
        num = 1;
        den = 1;
    }
    // A position kept across a change of step moves to the new denominator.
    positionFraction = uint64_t((unsigned __int128)positionFraction * den / denominator);
    if (positionFraction >= den)
        positionFraction = den - 1;
    if (den != denominator)
        positionTableValid = false;
    outputsInCycle = 0;
    denominator = den;
    stepWhole = int64_t(num / den);
    stepFraction = num % den;
}

const double* SampleRateConversion::sincRow(int p)
{
    if (rowReady[static_cast<size_t>(p)])
        return sincTable.getReadPointer(p);
    const int L = filterLengthTaps.load();
    const int U = phases;
    const int half = L / 2;
    const double h = tableCutOff;
    const double sigma = tableSigma;
    double* row = sincTable.getWritePointer(p);
    const double offset = static_cast<double>(p) / U;
    // sin(pi h |t|) for t = m - offset as the difference of two angles, one
    // sine and cosine per row instead of one sine per tap: |t| is taken as
    // m - offset when t is positive and as (1 - m) - (1 - offset) when it is
    // negative, so the whole part is always at least 1 and a row reads the
    // same values as its mirror row (see below).
    const double rest = 1.0 - offset;
    const double sines[2] = {std::sin(std::numbers::pi * h * offset), std::sin(std::numbers::pi * h * rest)};
    const double cosines[2] = {std::cos(std::numbers::pi * h * offset), std::cos(std::numbers::pi * h * rest)};
    // The window exp(-(whole - o)^2 / (2 sigma^2)), o the offset or the rest,
    // as columnWindow[whole] * g^whole * exp(-o^2 / (2 sigma^2)) with
    // g = exp(o / sigma^2): three exponentials per row instead of one per
    // tap. The powers of g are taken the same way for a row and its
    // mirror, so the two stay equal to the bit.
    const double q = 1.0 / (sigma * sigma);
    const double parts[2] = {offset, rest};
    const int wholes = half + 2;
    double* powers[2] = {rowScratch.data(), rowScratch.data() + wholes};
    double scales[2];
    for (int side = 0; side < 2; ++side)
    {
        const double g = std::exp(parts[side] * q);
        scales[side] = std::exp(-0.5 * parts[side] * parts[side] * q);
        // Four chains (each step g^4) keep the multiplier busy.
        double* run = powers[side];
        run[0] = 1.0;
        for (int w = 1; w < std::min(wholes, 5); ++w)
            run[w] = run[w - 1] * g;
        const double g4 = wholes > 4 ? run[4] : 1.0;
        for (int w = 5; w < wholes; ++w)
            run[w] = run[w - 4] * g4;
    }
    // The tap at whole part w on one side (negative t: |t| = w - rest).
    const auto value = [&](int negative, int w) {
        const double magnitude = w - parts[negative];
        const double window = columnWindow[static_cast<size_t>(w)] * powers[negative][w] * scales[negative];
        const double x = std::numbers::pi * h * magnitude;
        const double sine = columnSine[static_cast<size_t>(w)] * cosines[negative] -
                            columnCosine[static_cast<size_t>(w)] * sines[negative];
        return window * h * sine / x;
    };
    const auto tap = [&](int j) {
        const int m = j - half;
        const double t = m - offset;
        if (t == 0.0)
            return h;
        return t < 0.0 ? value(1, 1 - m) : value(0, m);
    };
    // The filter is even in t, and with a power-of-two U every t is exact,
    // so tap j of row p is tap 2 half + 1 - j of row U - p to the bit.
    const int mirror = U - p;
    if (p > 0 && (U & (U - 1)) == 0 && rowReady[static_cast<size_t>(mirror)])
    {
        const double* other = sincTable.getReadPointer(mirror);
        const int end = 2 * half + 1;
        // Taps whose mirror lies past the row are computed.
        const int first = std::clamp(end - L + 1, 0, L);
        for (int j = 0; j < first; ++j)
            row[j] = tap(j);
        for (int j = first; j < L; ++j)
            row[j] = other[end - j];
    }
    else
    {
        // Side by side in order of w, so that the loops vectorise: positive
        // t at row[half + w], negative t at row[half + 1 - w], reversed into
        // place from the scratch. t = 0 only at j = half of row 0.
        double* negatives = rowScratch.data() + 2 * wholes;
        const int from = offset == 0.0 ? 2 : 1;
        for (int w = from; w <= half + 1; ++w)
            negatives[w] = value(1, w);
        for (int w = from; w <= half + 1; ++w)
            row[half + 1 - w] = negatives[w];
        if (offset == 0.0)
            row[half] = h;
        for (int w = 1; w <= L - 1 - half; ++w)
            row[half + w] = value(0, w);
    }
    for (int j = L; j < sincTable.getNumOfSamples(); ++j)
        row[j] = 0.0;
    rowReady[static_cast<size_t>(p)] = 1;
    return row;
}

void SampleRateConversion::buildBlendTable()
{
    const int L = filterLengthTaps.load();
    const int U = phases;
    const int n = (L + 1 + 3) / 4 * 4;
    const int rowTaps = sincTable.getNumOfSamples();
    blendTable.setSize(U, 2 * n);
    const auto tap = [&](int p, int j) { return j >= 0 && j < rowTaps ? sincRow(p)[j] : 0.0; };
    for (int p = 0; p < U; ++p)
    {
        double* row = blendTable.getWritePointer(p);
        for (int j = 0; j < n; ++j)
        {
            const double next = p + 1 < U ? tap(p + 1, j) : tap(0, j - 1);
            row[j] = tap(p, j);
            row[n + j] = next - tap(p, j);
        }
    }
    blendTaps = n;
    blendTableValid = true;
}

void SampleRateConversion::buildPositionTable()
{
    const int U = phases;
    const int L = filterLengthTaps.load();
    const int n = (L + 1 + 3) / 4 * 4;
    const int rowTaps = sincTable.getNumOfSamples();
    const int rows = static_cast<int>(denominator);
    positionTable.setSize(rows, positionPad + n + positionTail);
    positionRowUsable.assign(static_cast<size_t>(rows), 0);
    for (int k = 0; k < rows; ++k)
    {
        // The phase and blend the output loop finds for this position.
        const uint64_t scaled = uint64_t(k) * uint64_t(U);
        const int phase = static_cast<int>(scaled / denominator);
        const int nextPhase = phase + 1 == U ? 0 : phase + 1;
        if (phase == directPhase || nextPhase == directPhase)
            continue;
        const double f = static_cast<float>(double(scaled % denominator) / double(denominator));
        // This phase's taps and the next one's (phase U: phase 0 one sample on).
        const double* row = sincRow(phase);
        const double* next = sincRow(nextPhase);
        const int shift = phase + 1 == U ? 1 : 0;
        double* padded = positionTable.getWritePointer(k);
        vec::zero(padded, positionPad);
        vec::zero(padded + positionPad + n, positionTail);
        double* out = padded + positionPad;
        // a + f (b - a) over the taps where both rows have one, then the
        // edges where one of them is zero.
        const int from = shift, to = std::min(n, rowTaps);
        for (int j = from; j < to; ++j)
            out[j] = row[j] + f * (next[j - shift] - row[j]);
        for (int j = 0; j < n; ++j)
            if (j < from || j >= to)
            {
                const double a = j < rowTaps ? row[j] : 0.0;
                const double b = j - shift >= 0 && j - shift < rowTaps ? next[j - shift] : 0.0;
                out[j] = a + f * (b - a);
            }
        positionRowUsable[static_cast<size_t>(k)] = 1;
    }
    positionTableValid = true;
    pairedTableValid = false;
}

void SampleRateConversion::buildPairedTable(int64_t stride, int triples)
{
    const int L = filterLengthTaps.load();
    const int n = (L + 1 + 3) / 4 * 4;
    const int D = static_cast<int>(stride);
    const int rows = static_cast<int>(denominator);
    const int rowLength = positionPad + (D + 3) / 4 * 4 + positionTail;
    pairedTable.setSize(rows * 4 * triples, rowLength);
    pairedRowUsable.assign(static_cast<size_t>(rows), 0);
    pairedTriples = triples;
    pairedStride = stride;
    const int covered = 3 * triples * D;
    for (int k = 0; k < rows; ++k)
    {
        if (!positionRowUsable[static_cast<size_t>(k)])
            continue;
        const double* r = positionTable.getReadPointer(k) + positionPad;
        // Taps past the triples (the last row's extra one) leave it to the plain form.
        bool fits = true;
        for (int j = covered; j < n; ++j)
            fits = fits && r[j] == 0.0;
        if (!fits)
            continue;
        for (int t = 0; t < triples; ++t)
        {
            const double* g = r + 3 * t * D;
            double* out[4];
            for (int kind = 0; kind < 4; ++kind)
            {
                double* row = pairedTable.getWritePointer(k * 4 * triples + 4 * t + kind);
                vec::zero(row, rowLength);
                out[kind] = row + positionPad;
            }
            for (int j = 0; j < D; ++j)
            {
                const double outer = g[j] + g[2 * D + j];
                out[0][j] = g[j];
                out[1][j] = 0.5 * (outer + g[D + j]);
                out[2][j] = 0.5 * (outer - g[D + j]);
                out[3][j] = g[2 * D + j];
            }
        }
        pairedRowUsable[static_cast<size_t>(k)] = 1;
    }
    pairedTableValid = true;
}

void SampleRateConversion::reset()
{
    std::lock_guard lock(getProcessingLock());
    positionFraction = 0;
    frontPhase = 0;
    outputsInCycle = 0;
    // Emptied, keeping its list nodes for the next blocks.
    inputQueue.skip(inputQueue.getNumOfSamples());
    const int channels = m_inputFormat.getNumOfChannels();
    const int half = filterLengthTaps.load() / 2;
    if (channels > 0 && half > 0)
        inputQueue.add(Signal32(channels, half, 0.0f));
}

void SampleRateConversion::reserveOutput(int maxInputSamples)
{
    std::lock_guard lock(getProcessingLock());
    const int channels = m_inputFormat.getNumOfChannels();
    const double fsIn = inputRate.load();
    const double fsOut = outputRate.load();
    if (channels < 1 || maxInputSamples < 1 || !(fsIn > 0.0) || !(fsOut > 0.0))
        return;
    float lowest = 0.0f, highest = 0.0f;
    getParameterRange(PitchScale, lowest, highest);
    const double smallestStep = fsIn * double(std::max(lowest, minimumPitchScale)) / (fsOut * 100.0);
    const double largestStep = fsIn * double(std::max(highest, minimumPitchScale)) / (fsOut * 100.0);
    const double most = std::min(double(maxInputSamples + 1) / smallestStep + 2.0, kMaxOutputsPerCall);
    if (output.getData() != nullptr && output.getData().use_count() > 1)
        output = Signal32();
    output.setSize(channels, static_cast<int>(most));
    // The windows over the queue: the block, the filter's tail and a step
    // left over, with room for the padding process puts around them.
    constexpr int padding = 64;
    const int queued = maxInputSamples + filterLengthTaps.load() + 2 + static_cast<int>(std::ceil(largestStep));
    const int slots = queued + padding;
    window.setSize(channels, queued);
    window.getWritePointers(); // its row table too
    window64.setSize(channels, slots);
    pairedStreams.setSize(3 * channels, slots);
    const size_t pairs = size_t(channels) * 3 * size_t(slots) + 8;
    if (pairWindow.size() < pairs)
        pairWindow.resize(pairs);
    if (pairedStreamPairs.size() < pairs)
        pairedStreamPairs.resize(pairs);
    // Blocks as short as one sample queue up to the filter's reach and a
    // step before outputs take them: list nodes for every one.
    inputQueue.reserve(static_cast<size_t>(queued - maxInputSamples) + 2);
}

ProcessingInfo SampleRateConversion::getProcessingInfo() const
{
    ProcessingInfo info;
    const int L = filterLengthTaps.load();
    const double fsIn = inputRate.load();
    const double fsOut = outputRate.load();
    if (L <= 0 || !(fsIn > 0.0) || !(fsOut > 0.0))
        return info;
    info.blockLatency = L / 2 + 1;
    info.lengthRatio = fsOut * 100.0 / (fsIn * effectivePitchScale());
    return info;
}

Signal32 SampleRateConversion::process(const Signal32& input, bool bypass)
{
    if (input.getData() == nullptr || input.getNumOfSamples() <= 0)
        return Signal32::empty;

    std::lock_guard lock(getProcessingLock());
    const bool rebuild = consumeParametersModified(PitchScale, UpSamplingFactor);
    consumeParameterModified(LinearInterpolation);
    if (rebuild)
        updateSincTables();

    const int L = filterLengthTaps.load();
    const int channels = m_inputFormat.getNumOfChannels();
    if (L <= 0 || channels <= 0)
        return Signal32::empty; // no usable format yet

    inputQueue.add(input);
    const double step = getStep();
    const bool passThrough = bypass || step == 1.0;
    const int queued = static_cast<int>(std::min<int64_t>(inputQueue.getNumOfSamples(), INT_MAX / 2));
    // A bypassed block passes through one sample per input sample, whatever
    // the rates, so it never reads past the queued input.
    // An output is made when its exact position plus one step reaches no
    // further than queued - L - 1, so the outputs of a stream do not depend
    // on how it was divided.
    const int64_t limit = int64_t(queued) - L - 1;
    double count = 0.0;
    if (passThrough)
        count = static_cast<double>(limit);
    else if (limit > 0)
    {
        using Wide = unsigned __int128;
        const Wide span = Wide(uint64_t(limit)) * denominator - positionFraction;
        const Wide stride = Wide(uint64_t(stepWhole)) * denominator + stepFraction;
        const Wide made = span / stride;
        count = made > Wide(uint64_t(kMaxOutputsPerCall)) ? kMaxOutputsPerCall : double(uint64_t(made));
    }
    if (!(count >= 1.0))
        return Signal32::empty;
    const int N = static_cast<int>(std::min(count, kMaxOutputsPerCall));

    const int queueChannels = inputQueue.getNumOfChannels();
    const int shared = std::min(channels, queueChannels);
    const int half = L / 2;

    // The last output block is reused unless the caller still holds it.
    if (output.getData() != nullptr && output.getData().use_count() > 1)
        output = Signal32();
    output.setSize(channels, N);
    Signal32& out = output;
    int64_t whole = 0;
    uint64_t fraction = positionFraction;
    for (int c = shared; c < channels; ++c)
        vec::zero(out.getWritePointer(c), N);

    if (passThrough)
    {
        window.setSize(queueChannels, queued);
        inputQueue.peek(window);
        for (int c = 0; c < shared; ++c)
            vec::move(window.getReadPointer(c) + half, out.getWritePointer(c), N);
        whole = N;
    }
    else
    {
        const int taps = sincTable.getNumOfSamples();
        const bool interpolate = linearInterpolation.getValue();
        // Tables of at most 4 MiB of blended filters, one per position.
        const int interpolatedTaps = (L + 1 + 3) / 4 * 4;
        const bool byPosition = interpolate && denominator <= uint64_t(1) << 16 &&
                                denominator * uint64_t(interpolatedTaps) * 8 <= (4u << 20);
        if (byPosition && !positionTableValid)
            buildPositionTable();
        if (interpolate && !byPosition && !blendTableValid)
            buildBlendTable();
        // Positions repeat their fraction every `period` outputs (see below).
        const uint64_t common = std::gcd(stepFraction, denominator);
        const uint64_t period = denominator / common;
        const bool byFilter = (byPosition || !interpolate) && period * 4 <= uint64_t(N);
        // Input samples from an output to the one a period on.
        const int64_t periodStep = int64_t(stepWhole) * int64_t(period) + int64_t(stepFraction / common);
        // Outputs a period apart paired (see pairedTable) when the filter is
        // whole triples of periods and two sums of a period (with their
        // padding) cost well below one of the filter; the choice depends on
        // the settings alone, so that block division does not change it.
        int triples = 0;
        if (byPosition && periodStep > 0 && periodStep <= L / 3 && L % (3 * periodStep) == 0)
        {
            const int64_t T = L / (3 * periodStep);
            const bool cheaper = 2 * T * (periodStep + 8) * 5 < 4 * int64_t(L + 8);
            const bool fits = uint64_t(denominator) * uint64_t(4 * T) * uint64_t(periodStep + 3 + positionPad +
                                                                                  positionTail) * 8 <= (4u << 20);
            if (cheaper && fits)
                triples = static_cast<int>(T);
        }
        if (triples > 0 && (!pairedTableValid || pairedStride != periodStep || pairedTriples != triples))
            buildPairedTable(periodStep, triples);
        const int D = static_cast<int>(triples > 0 ? periodStep : 0);

        // Zeros before and after the queued samples: padded taps read them.
        constexpr int front = 4;
        constexpr int slack = 32;
        // Blended filters read channel pairs laid out in fours (one load
        // for both with AVX-512, and whole fours in whole cache lines),
        // counted from the stream's start: the first queued sample is at
        // slot pairFront. Channels so paired get their plain rows only when
        // a filter that reads those is needed.
        const int pairs = byFilter && byPosition && triples == 0 ? shared / 2 : 0;
        const int pairFront = front + static_cast<int>(frontPhase);
        const int pairSlots = (pairFront + queued + slack + 3) / 4 * 4;
        double* pairRows = nullptr;
        if (pairs > 0)
        {
            const size_t need = size_t(pairs) * 2 * size_t(pairSlots) + 8;
            if (pairWindow.size() < need)
                pairWindow.resize(need);
            // Whole fours at whole cache lines.
            const auto address = reinterpret_cast<uintptr_t>(pairWindow.data());
            pairRows = pairWindow.data() + ((64 - address % 64) % 64) / sizeof(double);
        }
        const auto pairRow = [&](int p) { return pairRows + size_t(p) * 2 * size_t(pairSlots); };
        window64.setSize(queueChannels, front + queued + slack);
        // Widened straight from the queue's blocks.
        const auto widenPlain = [&](int from, int to) {
            for (int c = from; c < to; ++c)
            {
                double* w = window64.getWritePointer(c);
                vec::zero(w, front);
                vec::zero(w + front + queued, slack);
            }
            inputQueue.forEachQueued(queued, [&](const Signal32& block, int offset, int count, int done) {
                for (int c = from; c < to; ++c)
                {
                    double* w = window64.getWritePointer(c) + front + done;
                    if (c < block.getNumOfChannels())
                        vec::convert(block.getReadPointer(c) + offset, w, count);
                    else
                        vec::zero(w, count);
                }
            });
        };
        // The paired form reads the queue itself: its channels, like those
        // laid out in pairs, are widened only when a filter reads them.
        const int plainFrom = triples > 0 ? shared : 2 * pairs;
        widenPlain(plainFrom, shared);
        bool plainMade = plainFrom == 0;
        const auto needPlain = [&] {
            if (!plainMade)
                widenPlain(0, plainFrom);
            plainMade = true;
        };
        if (pairs > 0)
        {
            for (int p = 0; p < pairs; ++p)
            {
                double* row = pairRow(p);
                vec::zero(row, 16);
                const int tail = (pairFront + queued) / 4 * 4;
                vec::zero(row + 2 * tail, 2 * (pairSlots - tail));
            }
            inputQueue.forEachQueued(queued, [&](const Signal32& block, int offset, int count, int done) {
                const int have = block.getNumOfChannels();
                for (int p = 0; p < pairs; ++p)
                {
                    const int c = 2 * p;
                    vec::widenIntoPair(c < have ? block.getReadPointer(c) + offset : nullptr,
                                       c + 1 < have ? block.getReadPointer(c + 1) + offset : nullptr, pairRow(p),
                                       pairFront + done, count);
                }
            });
        }
        // The paired form's streams E, F and H (see pairedTable) of channel
        // pairs in fours, and of a last odd channel; past the queued input
        // they read zeros.
        const int streamPairs = triples > 0 ? shared / 2 : 0;
        double* streamPairRows = nullptr;
        if (triples > 0)
        {
            window.setSize(queueChannels, queued);
            inputQueue.peek(window);
            const int end = queued + slack;
            pairedStreams.setSize(3 * shared, front + end);
            for (int c = 2 * streamPairs; c < shared; ++c)
            {
                double* rows[3];
                for (int kind = 0; kind < 3; ++kind)
                {
                    rows[kind] = pairedStreams.getWritePointer(3 * c + kind);
                    vec::zero(rows[kind], front);
                }
                vec::periodStreams(window.getReadPointer(c), queued, D, rows[0] + front, rows[1] + front,
                                   rows[2] + front, end);
            }
            if (streamPairs > 0)
            {
                const size_t need = size_t(streamPairs) * 3 * 2 * size_t(pairSlots) + 8;
                if (pairedStreamPairs.size() < need)
                    pairedStreamPairs.resize(need);
                const auto address = reinterpret_cast<uintptr_t>(pairedStreamPairs.data());
                streamPairRows = pairedStreamPairs.data() + ((64 - address % 64) % 64) / sizeof(double);
                // The fours at both ends zeroed first: they hold slots outside the streams.
                const int lastFour = (pairFront + end) / 4 * 4;
                for (int p = 0; p < streamPairs; ++p)
                {
                    double* rows[3];
                    for (int kind = 0; kind < 3; ++kind)
                    {
                        rows[kind] = streamPairRows + size_t(3 * p + kind) * 2 * size_t(pairSlots);
                        vec::zero(rows[kind], 2 * 8);
                        vec::zero(rows[kind] + 2 * lastFour, 2 * (pairSlots - lastFour));
                    }
                    vec::periodStreamsIntoPairs(window.getReadPointer(2 * p), window.getReadPointer(2 * p + 1), queued,
                                                D, rows[0], rows[1], rows[2], pairFront, end);
                }
            }
        }
        // Stream `kind` (E, F, H) of channel c, or of channel pair p, from stream position i.
        const auto streamAt = [&](int kind, int c, int64_t i) {
            return pairedStreams.getReadPointer(3 * c + kind) + front + i;
        };
        const auto streamPairAt = [&](int kind, int p, int64_t i) {
            return streamPairRows + size_t(3 * p + kind) * 2 * size_t(pairSlots) + 2 * (pairFront + i);
        };

        // Channel c's input at stream position i, from whichever layout has
        // it (the paired form's from the queued samples themselves).
        const auto sampleAt = [&](int c, int64_t i) {
            if (plainMade || (c >= 2 * pairs && triples == 0))
                return window64.getReadPointer(c)[front + i];
            if (triples > 0)
                return double(window.getReadPointer(c)[i]);
            const int64_t j = pairFront + i;
            return pairRow(c / 2)[2 * (j & ~int64_t(3)) + 4 * (c & 1) + (j & 3)];
        };
        // Channel pair p's input from stream position i (a whole four of the stream).
        const auto pairAt = [&](int p, int64_t i) { return pairRow(p) + 2 * (pairFront + i); };

        const int U = phases;
        const bool powerOfTwo = (U & (U - 1)) == 0;
        int shift = 0;
        while (powerOfTwo && (1 << shift) < U)
            ++shift;
        const int64_t mask = U - 1;

        const double* x[64];
        float* y[64];
        std::vector<const double*> xMany;
        std::vector<float*> yMany;
        const double** xs = x;
        float** ys = y;
        if (shared > 64)
        {
            xMany.resize(static_cast<size_t>(shared));
            yMany.resize(static_cast<size_t>(shared));
            xs = xMany.data();
            ys = yMany.data();
        }
        for (int c = 0; c < shared; ++c)
        {
            xs[c] = window64.getReadPointer(c) + front;
            ys[c] = out.getWritePointer(c);
        }

        // Filter output at phase index A for every channel, into v.
        auto values = [&](int64_t A, double* v) {
            const int64_t base = powerOfTwo ? (A >> shift) : A / U;
            const int phase = static_cast<int>(powerOfTwo ? (A & mask) : A % U);
            if (phase == directPhase)
            {
                for (int c = 0; c < shared; ++c)
                    v[c] = sampleAt(c, half + base);
                return;
            }
            needPlain();
            const double* row = sincRow(phase);
            int c = 0;
            for (; c + 2 <= shared; c += 2)
                vec::dotPair(xs[c] + base, xs[c + 1] + base, row, taps, v[c], v[c + 1]);
            if (c < shared)
                v[c] = vec::dot(xs[c] + base, row, taps);
        };

        // One blended pass instead of two filters, unless either phase is
        // the one that copies input samples.
        auto blended = [&](int64_t A, double f, double* v) {
            const int64_t base = powerOfTwo ? (A >> shift) : A / U;
            const int phase = static_cast<int>(powerOfTwo ? (A & mask) : A % U);
            needPlain();
            const double* row = blendTable.getReadPointer(phase);
            const double* delta = row + blendTaps;
            int c = 0;
            for (; c + 2 <= shared; c += 2)
                vec::dotPairBlended(xs[c] + base, xs[c + 1] + base, row, delta, f, blendTaps, v[c], v[c + 1]);
            if (c < shared)
                v[c] = vec::dotBlended(xs[c] + base, row, delta, f, blendTaps);
        };

        std::vector<double> manyValues;
        double few[2][64];
        double* v0 = few[0];
        double* v1 = few[1];
        if (shared > 64)
        {
            manyValues.resize(2 * static_cast<size_t>(shared));
            v0 = manyValues.data();
            v1 = v0 + shared;
        }
        // A blended filter from the position table sums its input in fours
        // counted from the start of the stream (s: where the output's first
        // tap falls in its four), whatever else is computed beside it.
        const auto phaseOf = [&](int64_t at) { return int((uint64_t(frontPhase) + uint64_t(at)) & 3u); };
        auto aligned = [&](int n, int64_t at, uint64_t atFraction) {
            const int s = phaseOf(at);
            const double* row = positionRow(atFraction, s);
            const int vectors = (s + interpolatedTaps + 3) / 4;
            for (int p = 0; p < pairs; ++p)
            {
                const double* pair = pairAt(p, at - s);
                double results[2];
                vec::dotBlockPairs(&pair, 1, &row, 1, vectors, results);
                ys[2 * p][n] = static_cast<float>(results[0]);
                ys[2 * p + 1][n] = static_cast<float>(results[1]);
            }
            for (int c = 2 * pairs; c < shared; c += 4)
            {
                const int count = std::min(4, shared - c);
                const double* streams[4];
                double results[4];
                for (int k = 0; k < count; ++k)
                    streams[k] = xs[c + k] + at - s;
                vec::dotBlock(streams, count, &row, 1, vectors, results);
                for (int k = 0; k < count; ++k)
                    ys[c + k][n] = static_cast<float>(results[k]);
            }
        };
        const int channelsPerPass = shared >= 2 ? 2 : 1;
        // Sums M_kind of triple t for the group's first rowCount members (the
        // first taps of their first outputs at y0[g]) and `count` passes
        // `passStride` input samples apart (a multiple of 4, so that each
        // pass falls alike in its fours), for channels c .. c + cc - 1:
        // results[g * count * cc + o * cc + k].
        const auto pairedSums = [&](int kind, int t, int c, int cc, const int64_t* y0, const uint64_t* fractions,
                                    int rowCount, int64_t passStride, int count, double* results) {
            const int64_t offset = (kind == 0 ? 0 : D) + 3 * int64_t(t) * D;
            const int64_t start = y0[0] + offset;
            const int64_t base = start - phaseOf(start);
            const double* rows[maxGroup];
            for (int g = 0; g < rowCount; ++g)
                rows[g] = pairedRow(fractions[g], t, kind, static_cast<int>(y0[g] + offset - base));
            const int vectors = static_cast<int>((y0[rowCount - 1] + offset - base + D + 3) / 4);
            const int stream = kind == 3 ? 0 : kind;
            const double* streams[2 * maxPasses];
            if (c < 2 * streamPairs)
            {
                for (int o = 0; o < count; ++o)
                    streams[o] = streamPairAt(stream, c / 2, base + o * passStride);
                vec::dotBlockPairs(streams, count, rows, rowCount, vectors, results);
            }
            else
            {
                for (int o = 0; o < count; ++o)
                    for (int k = 0; k < cc; ++k)
                        streams[o * cc + k] = streamAt(stream, c + k, base + o * passStride);
                vec::dotBlock(streams, count * cc, rows, rowCount, vectors, results);
            }
        };
        // Outputs of the paired form for those members and passes: the
        // pairs' firsts, their seconds, or both, into outputOf(g, o, second).
        // The members' first taps may lie at most positionPad - 3 apart.
        const auto runPaired = [&](const int64_t* y0, const uint64_t* fractions, int rowCount, int count,
                                   int64_t passStride, bool firsts, bool seconds, const auto& outputOf) {
            for (int c = 0; c < shared; c += channelsPerPass)
            {
                const int cc = std::min(channelsPerPass, shared - c);
                const int sums = count * cc;
                const int total = rowCount * sums;
                // Whole cache lines, as the kernel stores them.
                alignas(64) double m[4][maxGroup * 2 * maxPasses];
                alignas(64) double sum[2][maxGroup * 2 * maxPasses];
                vec::zero(sum[0], 2 * maxGroup * 2 * maxPasses);
                for (int t = 0; t < triples; ++t)
                {
                    for (int kind = firsts ? 0 : 1; kind < (seconds ? 4 : 3); ++kind)
                        pairedSums(kind, t, c, cc, y0, fractions, rowCount, passStride, count, m[kind]);
                    vec::addPairedOutputs(m[0], m[1], m[2], m[3], total, firsts ? sum[0] : nullptr,
                                          seconds ? sum[1] : nullptr);
                }
                float* const out[2] = {ys[c], ys[c + cc - 1]};
                for (int g = 0; g < rowCount; ++g)
                    for (int o = 0; o < count; ++o)
                    {
                        const int i = g * sums + o * cc;
                        if (firsts)
                        {
                            const int n = outputOf(g, o, 0);
                            for (int k = 0; k < cc; ++k)
                                out[k][n] = static_cast<float>(sum[0][i + k]);
                        }
                        if (seconds)
                        {
                            const int n = outputOf(g, o, 1);
                            for (int k = 0; k < cc; ++k)
                                out[k][n] = static_cast<float>(sum[1][i + k]);
                        }
                    }
            }
        };
        const uint64_t cycle = 2 * period;
        // Whether output n is the second of its pair.
        const auto isSecond = [&](int n) { return (outputsInCycle + uint64_t(n)) % cycle >= period; };
        // Output n alone, its filter's first tap at `at`.
        const auto lonePaired = [&](int n, int64_t at, uint64_t atFraction) {
            const bool second = isSecond(n);
            const int64_t y0 = second ? at - D : at;
            runPaired(&y0, &atFraction, 1, 1, 0, !second, second, [n](int, int, int) { return n; });
        };
        const double perDenominator = 1.0 / double(denominator);
        // Output n at input position (at, atFraction): the filter for its
        // position, for every channel.
        auto one = [&](int n, int64_t at, uint64_t atFraction) {
            // Phase index and the part of a phase beyond it, exactly.
            const uint64_t scaledFraction = atFraction * uint64_t(U);
            const int64_t A = at * U + int64_t(scaledFraction / denominator);
            const int phase = static_cast<int>(powerOfTwo ? (A & mask) : A % U);
            const int nextPhase = phase + 1 == U ? 0 : phase + 1;
            if (triples > 0 && pairedRowUsable[static_cast<size_t>(atFraction)])
            {
                lonePaired(n, at, atFraction);
                return;
            }
            if (byPosition && positionRowUsable[static_cast<size_t>(atFraction)])
            {
                if (triples > 0)
                    needPlain();
                aligned(n, at, atFraction);
            }
            else if (interpolate && phase != directPhase && nextPhase != directPhase)
            {
                const float frac = static_cast<float>(double(scaledFraction % denominator) * perDenominator);
                blended(A, frac, v0);
                for (int c = 0; c < shared; ++c)
                    ys[c][n] = static_cast<float>(v0[c]);
            }
            else if (interpolate)
            {
                const float frac = static_cast<float>(double(scaledFraction % denominator) * perDenominator);
                values(A, v0);
                if (frac == 0.0f) // on phase A itself
                    for (int c = 0; c < shared; ++c)
                        ys[c][n] = static_cast<float>(v0[c]);
                else
                {
                    values(A + 1, v1);
                    for (int c = 0; c < shared; ++c)
                        ys[c][n] = static_cast<float>((v1[c] - v0[c]) * frac + v0[c]);
                }
            }
            else
            {
                values(A, v0);
                for (int c = 0; c < shared; ++c)
                    ys[c][n] = static_cast<float>(v0[c]);
            }
        };
        auto advance = [&](int64_t& at, uint64_t& atFraction) {
            at += stepWhole;
            atFraction += stepFraction;
            if (atFraction >= denominator)
            {
                atFraction -= denominator;
                ++at;
            }
        };

        // Positions repeat their fraction every `period` outputs, `periodStep`
        // input samples further on, and so their filter. When every filter
        // serves several outputs of the block, the outputs are made filter by
        // filter: the filter stays in the first cache level and is read once
        // for four outputs. Each output is summed as it would be alone.
        // Both forms below: six neighbouring outputs (six filters) read one
        // stretch of input, three when their spread would not fit the rows'
        // leading zeros; passes of four periods' spacing.
        const int P = byFilter ? static_cast<int>(period) : 0;
        const int group = (stepWhole + 1) * (maxGroup - 1) + 3 <= positionPad ? maxGroup : 3;
        // Tiles of `periodsPerTile` periods; in each, a period's outputs in
        // groups of at most `group` neighbours whose rows are usable (and, by
        // role, that are all firsts or all seconds of their pairs), an
        // output without a usable row a group of its own:
        // body(first, r, ats, fractions, members, usable, lead) for the
        // group from output first + r, its members' positions and rows, and
        // whether they are seconds.
        const auto forEachGroup = [&](int periodsPerTile, const std::vector<uint8_t>& usableRows, bool byRole,
                                      const auto& body) {
            for (int first = 0; first < N; first += periodsPerTile * P)
            {
                int64_t at = int64_t(first / P) * periodStep;
                uint64_t atFraction = fraction;
                int members = 0;
                for (int r = 0; r < P && first + r < N; r += members)
                {
                    int64_t ats[maxGroup] = {};
                    uint64_t fractions[maxGroup] = {};
                    bool usable = true;
                    bool lead = false;
                    members = 0;
                    while (members < std::min(group, P - r))
                    {
                        const bool rowUsable = usableRows[static_cast<size_t>(atFraction)];
                        const bool second = byRole && isSecond(r + members);
                        if (members > 0 && (!rowUsable || second != lead))
                            break;
                        lead = second;
                        ats[members] = at;
                        fractions[members] = atFraction;
                        usable = rowUsable;
                        ++members;
                        advance(at, atFraction);
                        if (!rowUsable)
                            break;
                    }
                    body(first, r, ats, fractions, members, usable, lead);
                }
            }
        };
        if (byFilter && triples > 0)
        {
            // As below, with outputs a period apart in pairs: the tile's
            // pairs start at periods lead + j + spacing o (j = 0, 2), lead 1
            // for neighbours whose output in the call's first period is a
            // pair's second (made alone; in later tiles the tile before makes it).
            // Several rounds of passes per tile, so that the filters (four
            // rows each) are fetched once for more outputs.
            constexpr int rounds = 4;
            const int periodsPerRound = maxPasses * spacing;
            const int periodsPerTile = rounds * periodsPerRound;
            forEachGroup(periodsPerTile, pairedRowUsable, true, [&](int first, int r, const int64_t* ats,
                                                                 const uint64_t* fractions, int members,
                                                                 bool usable, bool lead) {
                if (!usable)
                {
                    for (int q = 0; q < periodsPerTile; ++q)
                        if (first + r + q * P < N)
                            one(first + r + q * P, ats[0] + q * periodStep, fractions[0]);
                    return;
                }
                const int firstPeriod = lead ? 1 : 0;
                // Members from .. to - 1 alone in one pass: in one call, or
                // one by one when their first taps lie too far apart.
                const int step = ats[members - 1] - ats[0] + 3 <= positionPad ? members : 1;
                const bool together = step == members;
                const auto runMembers = [&](const int64_t* y0, int from, int to, bool firsts, bool seconds,
                                            const auto& outputOf) {
                    for (int g = from; g < to; g += step)
                        runPaired(y0 + g, fractions + g, std::min(step, to - g), 1, 0, firsts, seconds,
                                  [&](int k, int o, int second) { return outputOf(g + k, o, second); });
                };
                if (lead && first == 0)
                {
                    int64_t y0[maxGroup];
                    int count = 0;
                    for (; count < members && r + count < N; ++count)
                        y0[count] = ats[count] - periodStep;
                    runMembers(y0, 0, count, false, true, [&](int g, int, int) { return r + g; });
                }
                for (int j = 0; j < rounds * spacing; j += 2)
                {
                    const int q = firstPeriod + j % spacing + (j / spacing) * periodsPerRound;
                    // Output of member g in pass o (the pair's second: one period on).
                    const auto output = [&](int g, int o, int second) {
                        return first + r + g + (q + spacing * o + second) * P;
                    };
                    int64_t y0[maxGroup];
                    for (int g = 0; g < members; ++g)
                        y0[g] = ats[g] + q * periodStep;
                    int passes = 0;
                    while (together && passes < maxPasses && output(members - 1, passes, 1) < N)
                        ++passes;
                    if (passes > 0)
                        runPaired(y0, fractions, members, passes, spacing * periodStep, true, true, output);
                    // The rest before the block's end: whole pairs, then firsts alone.
                    for (int o = passes; o < maxPasses; ++o)
                    {
                        int both = 0, firsts = 0;
                        while (firsts < members && output(firsts, o, 0) < N)
                            ++firsts;
                        while (both < firsts && output(both, o, 1) < N)
                            ++both;
                        if (firsts == 0)
                            break;
                        int64_t y0Here[maxGroup];
                        for (int g = 0; g < members; ++g)
                            y0Here[g] = y0[g] + o * spacing * periodStep;
                        const auto outputHere = [&](int g, int, int second) { return output(g, o, second); };
                        runMembers(y0Here, 0, both, true, true, outputHere);
                        runMembers(y0Here, both, firsts, true, false, outputHere);
                    }
                }
            });
        }
        else if (byFilter && byPosition)
        {
            // Blended filters: six neighbouring outputs (six filters) read
            // one stretch of input, three when their spread would not fit the
            // rows' leading zeros, and each filter also serves the outputs
            // four, eight and twelve periods on, whose input falls alike in
            // its fours. A tile is as many periods as that covers.
            const int periodsPerTile = maxPasses * spacing;
            forEachGroup(periodsPerTile, positionRowUsable, false, [&](int first, int r, const int64_t* ats,
                                                                    const uint64_t* fractions, int members,
                                                                    bool usable, bool) {
                for (int j = 0; j < spacing; ++j)
                {
                    const int firstOutput = first + r + j * P;
                    // Outputs (g, o): firstOutput + g + spacing o P, at ats[g] + (j + spacing o) periodStep.
                    const auto output = [&](int g, int o) { return firstOutput + g + spacing * o * P; };
                    const auto position = [&](int g, int o) { return ats[g] + (j + spacing * o) * periodStep; };
                    int passes = 0;
                    while (usable && passes < maxPasses && output(members - 1, passes) < N)
                        ++passes;
                    // The pass after those may still hold the group's first
                    // outputs before the block's end: one more call for them.
                    int partial = 0;
                    while (usable && passes < maxPasses && partial < members &&
                           output(partial, passes) < N)
                        ++partial;
                    const int64_t base = position(0, 0) - phaseOf(position(0, 0));
                    const int spread = static_cast<int>(position(members - 1, 0) - base);
                    if (spread > positionPad)
                        passes = partial = 0;
                    const double* rows[maxGroup];
                    for (int g = 0; g < members && passes + partial > 0; ++g)
                        rows[g] = positionRow(fractions[g], static_cast<int>(position(g, 0) - base));
                    const int vectors = (spread + interpolatedTaps + 3) / 4;
                    // Passes from `from` on, `count` of them, for the group's first `rowCount` outputs.
                    const auto run = [&](int from, int count, int rowCount) {
                        for (int c = 0; c < shared; c += channelsPerPass)
                        {
                            const int cc = std::min(channelsPerPass, shared - c);
                            const double* streams[2 * maxPasses];
                            double results[maxGroup * 2 * maxPasses];
                            const int sums = count * cc;
                            if (c < 2 * pairs)
                            {
                                for (int o = 0; o < count; ++o)
                                    streams[o] = pairAt(c / 2, base + spacing * (from + o) * periodStep);
                                vec::dotBlockPairs(streams, count, rows, rowCount, vectors, results);
                            }
                            else
                            {
                                for (int o = 0; o < count; ++o)
                                    for (int k = 0; k < cc; ++k)
                                        streams[o * cc + k] = xs[c + k] + base + spacing * (from + o) * periodStep;
                                vec::dotBlock(streams, sums, rows, rowCount, vectors, results);
                            }
                            for (int g = 0; g < rowCount; ++g)
                                for (int o = 0; o < count; ++o)
                                    for (int k = 0; k < cc; ++k)
                                        ys[c + k][output(g, from + o)] =
                                            static_cast<float>(results[g * sums + o * cc + k]);
                        }
                    };
                    if (passes > 0)
                        run(0, passes, members);
                    if (partial > 0)
                        run(passes, 1, partial);
                    // What the calls left (unusable rows, or a spread past
                    // the rows' leading zeros): one by one.
                    for (int o = passes; o < maxPasses; ++o)
                        for (int g = o == passes ? partial : 0; g < members; ++g)
                            if (output(g, o) < N)
                                one(output(g, o), position(g, o), fractions[g]);
                }
            });
        }
        else if (byFilter)
        {
            constexpr int perPass = 4;
            // Tiles of perPass periods: within one, the input they read stays
            // in the first cache level while every filter serves its outputs.
            for (int first = 0; first < N; first += perPass * P)
            {
                int64_t at = int64_t(first / P) * periodStep;
                uint64_t atFraction = fraction;
                for (int r = 0; r < P && first + r < N; ++r, advance(at, atFraction))
                {
                    const int n = first + r;
                    const int outputs = std::min(perPass, (N - 1 - n) / P + 1);
                    const double* row = nullptr;
                    const int phase = static_cast<int>(atFraction * uint64_t(U) / denominator);
                    if (phase != directPhase)
                        row = sincRow(phase);
                    if (row == nullptr)
                    {
                        for (int o = 0; o < outputs; ++o)
                            one(n + o * P, at + o * periodStep, atFraction);
                        continue;
                    }
                    const int rowTaps = taps;
                    const double* streams[2 * perPass];
                    double results[2 * perPass];
                    int c = 0;
                    for (; c + 2 <= shared; c += 2)
                    {
                        for (int o = 0; o < outputs; ++o)
                        {
                            streams[2 * o] = xs[c] + at + o * periodStep;
                            streams[2 * o + 1] = xs[c + 1] + at + o * periodStep;
                        }
                        vec::dotShared(streams, 2 * outputs, row, rowTaps, true, results);
                        for (int o = 0; o < outputs; ++o)
                        {
                            ys[c][n + o * P] = static_cast<float>(results[2 * o]);
                            ys[c + 1][n + o * P] = static_cast<float>(results[2 * o + 1]);
                        }
                    }
                    if (c < shared)
                    {
                        for (int o = 0; o < outputs; ++o)
                            streams[o] = xs[c] + at + o * periodStep;
                        vec::dotShared(streams, outputs, row, rowTaps, false, results);
                        for (int o = 0; o < outputs; ++o)
                            ys[c][n + o * P] = static_cast<float>(results[o]);
                    }
                }
            }
        }
        outputsInCycle = (outputsInCycle + uint64_t(N)) % cycle;
        if (byFilter)
        {
            // The position after the last output.
            using Wide = unsigned __int128;
            const Wide end = Wide(fraction) + Wide(uint64_t(N)) * stepFraction;
            whole = int64_t(N) * stepWhole + int64_t(uint64_t(end / denominator));
            fraction = uint64_t(end % denominator);
        }
        else
            for (int n = 0; n < N; ++n)
            {
                one(n, whole, fraction);
                advance(whole, fraction);
            }
    }

    inputQueue.skip(whole);
    frontPhase = static_cast<unsigned>((uint64_t(frontPhase) + uint64_t(whole)) & 3u);
    positionFraction = fraction;
    return out;
}
} // namespace velk::audio
