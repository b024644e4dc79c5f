#include "core/audio/SampleRateConversion.h"

#include "core/vector/SrcOps.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace velk::audio
{
namespace
{
// Outputs made per call at most; the rest of the input stays queued.
constexpr double kMaxOutputsPerCall = 1 << 24;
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

    // Rows padded with zero taps to a whole number of vector lanes.
    const int padded = (L + 3) / 4 * 4;
    Signal64 table(U, padded);
    int direct = -1;
    for (int p = 0; p < U; ++p)
    {
        double* row = table.getWritePointer(p);
        const double offset = static_cast<double>(p) / U;
        for (int j = 0; j < L; ++j)
        {
            const double t = j - half - offset;
            const double window = std::exp(-0.5 * (t / sigma) * (t / sigma));
            const double x = std::numbers::pi * h * t;
            row[j] = t == 0.0 ? window * h : window * h * std::sin(x) / x;
        }
        for (int j = L; j < padded; ++j)
            row[j] = 0.0;
        if (std::fmod(offset - half, 1.0) == 0.0 && h == 1.0f)
            direct = p;
    }

    sincTable = std::move(table);
    phases = U;
    directPhase = direct;
    filterLengthTaps.store(L);
    if (L != previousLength)
        notifyLatencyChanged();
}

void SampleRateConversion::reset()
{
    std::lock_guard lock(getProcessingLock());
    position = 0.0;
    inputQueue = SignalQueue32();
    const int channels = m_inputFormat.getNumOfChannels();
    const int half = filterLengthTaps.load() / 2;
    if (channels > 0 && half > 0)
        inputQueue.add(Signal32(channels, half, 0.0f));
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
    const double count = passThrough ? static_cast<double>(queued - L - 1) : (queued - L - 1) / step;
    if (!(count >= 1.0))
        return Signal32::empty;
    const int N = static_cast<int>(std::min(count, kMaxOutputsPerCall));

    const int queueChannels = inputQueue.getNumOfChannels();
    window.setSize(queueChannels, queued);
    inputQueue.peek(window);
    const int shared = std::min(channels, queueChannels);
    const int half = L / 2;

    Signal32 out(channels, N);
    for (int c = shared; c < channels; ++c)
        vec::zero(out.getWritePointer(c), N);

    if (passThrough)
    {
        for (int c = 0; c < shared; ++c)
            vec::move(window.getReadPointer(c) + half, out.getWritePointer(c), N);
        position += N;
    }
    else
    {
        // A few zeros after the queued samples: the padded taps read them.
        constexpr int slack = 4;
        window64.setSize(queueChannels, queued + slack);
        for (int c = 0; c < shared; ++c)
        {
            double* w = window64.getWritePointer(c);
            vec::convert(window.getReadPointer(c), w, queued);
            vec::zero(w + queued, slack);
        }
        const int taps = sincTable.getNumOfSamples();

        const int U = phases;
        const bool powerOfTwo = (U & (U - 1)) == 0;
        int shift = 0;
        while (powerOfTwo && (1 << shift) < U)
            ++shift;
        const int64_t mask = U - 1;
        const bool interpolate = linearInterpolation.getValue();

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
            xs[c] = window64.getReadPointer(c);
            ys[c] = out.getWritePointer(c);
        }

        // Filter output at phase index A for every channel, into v.
        auto values = [&](int64_t A, double* v) {
            const int64_t base = powerOfTwo ? (A >> shift) : A / U;
            const int phase = static_cast<int>(powerOfTwo ? (A & mask) : A % U);
            if (phase == directPhase)
            {
                for (int c = 0; c < shared; ++c)
                    v[c] = xs[c][half + base];
                return;
            }
            const double* row = sincTable.getReadPointer(phase);
            int c = 0;
            for (; c + 2 <= shared; c += 2)
                vec::dotPair(xs[c] + base, xs[c + 1] + base, row, taps, v[c], v[c + 1]);
            if (c < shared)
                v[c] = vec::dot(xs[c] + base, row, taps);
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
        for (int n = 0; n < N; ++n)
        {
            const double scaled = position * U;
            const int64_t A = static_cast<int64_t>(scaled);
            values(A, v0);
            if (interpolate)
            {
                const float frac = static_cast<float>(scaled - static_cast<double>(A));
                values(A + 1, v1);
                for (int c = 0; c < shared; ++c)
                    ys[c][n] = static_cast<float>((v1[c] - v0[c]) * frac + v0[c]);
            }
            else
            {
                for (int c = 0; c < shared; ++c)
                    ys[c][n] = static_cast<float>(v0[c]);
            }
            position += step;
        }
    }

    const int consumed = static_cast<int>(position);
    inputQueue.skip(consumed);
    position -= consumed;
    return out;
}
} // namespace velk::audio
