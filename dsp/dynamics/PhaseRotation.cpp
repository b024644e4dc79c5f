/*
 * Delays the direct signal to line up with a quadrature FIR, then mixes the two per channel by the
 * cosine and sine of an angle. In Fixed mode the angle is the channel's parameter. In Adaptive
 * mode two estimators measure the peak asymmetry of both signals, their ratio gives an angle per
 * sample, and that angle is smoothed, applied to audio delayed further, and averaged back into the
 * parameters. setFormat must accept a format before process changes anything; until then blocks
 * pass through. Rings and estimators take a row per channel and are advanced once per block, after
 * the last channel.
 */
#include "dsp/dynamics/PhaseRotation.h"

#include "core/Localization.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velk::audio
{
// Estimator ------------------------------------------------------------------

void PhaseRotation::RotationEstimator::setWindow(int length)
{
    maximum.windowLength = length;
    negatedMaximum.windowLength = length;
}

void PhaseRotation::RotationEstimator::reset()
{
    maximum.clear();
    negatedMaximum.clear();
}

// The window must be set first, because the reserved size uses windowLength. An unchanged count
// returns at once, so process can call this for each block without disturbing the running maxima.
void PhaseRotation::RotationEstimator::setNumChannels(int channels)
{
    if (maximum.numChannels == channels && negatedMaximum.numChannels == channels)
        return;
    maximum.reserve(channels, maximum.windowLength);
    negatedMaximum.reserve(channels, negatedMaximum.windowLength);
    maximum.setNumChannels(channels);
    negatedMaximum.setNumChannels(channels);
}

// Works in pieces of at most 256 samples so the negated copy fits the fixed array. That copy is
// taken before the maximum is written, which is why in and out may be the same row.
void PhaseRotation::RotationEstimator::processRow(int channel, const float* in, float* out, int n)
{
    for (int at = 0; at < n; at += chunk)
    {
        const int b = std::min(chunk, n - at);
        float* low = negated.data();
        for (int i = 0; i < b; ++i)
            low[i] = -in[at + i];
        maximum.processRow(channel, in + at, out + at, b);
        negatedMaximum.processRow(channel, low, low, b);
        for (int i = 0; i < b; ++i)
        {
            const float M = out[at + i], m = -low[i];
            // Equals (M + m) / (M - m) rewritten with a single M: for M = 0.8 and m = -0.4 it
            // gives 1.6 / 1.2 - 1 = 0.33. The small term keeps the divisor above zero when both
            // peaks coincide.
            out[at + i] = 2.0f * M / (std::fabs(M - m) + 1e-6f) - 1.0f;
        }
    }
}

void PhaseRotation::RotationEstimator::advance(int n)
{
    maximum.advance(n);
    negatedMaximum.advance(n);
}

Signal32 PhaseRotation::RotationEstimator::process(const Signal32& block)
{
    const int C = block.getNumOfChannels(), n = block.getNumOfSamples();
    Signal32 out(C, n);
    setNumChannels(C);
    for (int c = 0; c < C; ++c)
        processRow(c, block.getReadPointer(c), out.getWritePointer(c), n);
    advance(n);
    return out;
}

// Processor ------------------------------------------------------------------

PhaseRotation::PhaseRotation()
{
    rotationMode.initialize("Rotation mode", "", Adaptive, Fixed, Adaptive, 0);
    linkChannels.initialize("Link channels", "", true);
    setParameterSlot(Mode, &rotationMode);
    setParameterSlot(LinkChannels, &linkChannels);
    for (int c = 0; c < maxChannels; ++c)
    {
        rotation[static_cast<size_t>(c)].initialize("Rotation", "Deg.", -180.0f, 180.0f, 0.0f, 1);
        setParameterSlot(FirstRotation + c, &rotation[static_cast<size_t>(c)]);
    }
}

PhaseRotation::~PhaseRotation() = default;

std::string PhaseRotation::getName() const
{
    return localization::translate("Rotate Phase");
}

bool PhaseRotation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const bool equalRates = input.sampleRate == output.sampleRate;
    const int channels = input.getNumOfChannels();
    formatValid = equalRates && input.sampleRate > 0.0 && channels >= 1 && channels <= maxChannels &&
                  output.getNumOfChannels() == channels;
    // Equal rates with no channels, or with differing channel counts, still return true, although
    // process will then hand the input back unchanged.
    if (!formatValid)
        return equalRates && channels <= maxChannels;
    numChannels = channels;
    int L = static_cast<int>(dynamics::roundToEven(input.sampleRate / 5.0));
    // An odd length gives the kernel a centre tap, so its delay is the whole number c. At 48000
    // Hz, L is 9601 and c is 4800.
    if (L % 2 == 0)
        ++L;
    filterLength = L;
    const int c = (L - 1) / 2;
    Signal32 kernel(1, L, 0.0f);
    float* k = kernel.getWritePointer(0);
    // Ideal Hilbert taps: 2 / (pi j) at odd offsets from the centre, opposite in sign on the two
    // sides, and zero at the centre and at even offsets.
    for (int j = 1; j <= c; j += 2)
    {
        k[c + j] = static_cast<float>(2.0 / (j * std::numbers::pi));
        k[c - j] = static_cast<float>(-2.0 / (j * std::numbers::pi));
    }
    // The half-sample offset centres the Hann window exactly on tap c, where it is 1, so the
    // kernel stays antisymmetric.
    for (int i = 0; i < L; ++i)
        k[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / L));
    // Uniform partitions of the announced block length (else 512).
    quadratureFilter.setAdaptiveUniformPartitionSize(dynamics::partitionSizeFor(getEstimatedBlockSize()));
    quadratureFilter.setImpulseResponse(kernel.createMultichannelSignal(numChannels));
    inputDelay.prepare(numChannels, c);
    // Matches the FIR's delay of c samples. Without it direct and quadrature would not be 90
    // degrees apart and the mix would not be a pure rotation.
    inputDelay.setDelay(c);
    directOutputDelay.prepare(numChannels, L);
    // Look-ahead for Adaptive mode: the running maxima and the Hann smoother each lag by about L /
    // 2, so the audio waits L samples for its angle.
    directOutputDelay.setDelay(L);
    quadratureOutputDelay.prepare(numChannels, L);
    quadratureOutputDelay.setDelay(L);
    directEstimator.setWindow(L);
    quadratureEstimator.setWindow(L);
    directEstimator.setNumChannels(numChannels);
    quadratureEstimator.setNumChannels(numChannels);
    smoothing.prepare(numChannels, L);
    smoothing.setLength(L, 0.0f);
    reserveBlocks();
    // reset takes the processing lock again while it is held here, so that lock has to be
    // re-enterable. It also returns early unless formatValid is already set.
    reset();
    notifyLatencyChanged();
    return true;
}

void PhaseRotation::setEstimatedBlockSize(int samples)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (formatValid)
        reserveBlocks();
}

void PhaseRotation::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    if (block < 1)
        return;
    for (Signal32* s : {&widened, &direct, &quadrature, &asymmetryD, &asymmetryQ, &angle, &delayedD, &delayedQ, &rotated})
        dynamics::reserveBlock(*s, numChannels, block);
    results.reserve(m_inputFormat.getNumOfChannels(), block);
    quadratureFilter.reserveOutputs(block);
}

ProcessingInfo PhaseRotation::getProcessingInfo() const
{
    ProcessingInfo info;
    const int L = filterLength;
    // In samples, and dependent on the mode: with L = 9601, Fixed reports 4800 and Adaptive 4800 +
    // 9601 = 14401.
    if (L > 0)
        info.outputLatency = rotationMode.getValue() == Adaptive ? L / 2 + L : L / 2;
    return info;
}

void PhaseRotation::setParameterValue(int index, float value, const void* sender, bool notify)
{
    // The old value is read before the base class stores the new one; both the latency notice and
    // the linking below compare against it.
    const float old = hasParameter(index) ? getParameterValue(index) : 0.0f;
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    const float now = hasParameter(index) ? getParameterValue(index) : 0.0f;
    if (index == Mode)
    {
        if (now != old && filterLength > 0)
            notifyLatencyChanged();
        return;
    }
    // Linking applies only to changes without a sender that move by more than 0.05, so a step from
    // 10.00 to 10.04 degrees stays on its own channel.
    if (isLoadingState() || !linkChannels.getValue() || sender != nullptr || std::fabs(value - old) <= 0.05f)
        return;
    // Switching the link on counts as a change of channel 0, whose angle then goes to all the
    // others. Switching it off has already returned above, since the stored link value is read
    // after the update.
    const int source = index == LinkChannels ? 0 : index - FirstRotation;
    if (source < 0 || source >= maxChannels)
        return;
    const float target = rotation[static_cast<size_t>(source)].getValue();
    for (int c = 0; c < maxChannels; ++c)
    {
        const int other = FirstRotation + c;
        if (other == index)
            continue;
        auto& p = rotation[static_cast<size_t>(c)];
        // An angle whose gesture is already in progress keeps its own value.
        if (p.m_gestureInProgress)
            continue;
        p.m_gestureInProgress = true;
        notifyParameterStartGesture(other);
        // Calls the base class directly; going through this override would start the linking again
        // for each channel written.
        BaseAudioProcessor::setParameterValue(other, target, nullptr, notify);
        p.m_gestureInProgress = false;
        notifyParameterEndGesture(other);
    }
}

void PhaseRotation::reset()
{
    std::lock_guard lock(getProcessingLock());
    if (!formatValid)
        return;
    quadratureFilter.reset();
    lastBlockLength = -1;
    smoothing.fill(0.0f);
    inputDelay.clear();
    directOutputDelay.clear();
    quadratureOutputDelay.clear();
    directEstimator.reset();
    quadratureEstimator.reset();
    averagedAngles.fill(0.0f);
}

Signal32 PhaseRotation::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    std::lock_guard lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    const int inChannels = input.getNumOfChannels();
    if (!formatValid || n <= 0 || inChannels <= 0 || input.getData() == nullptr)
        return input;
    consumeParametersModified(Mode, FirstRotation + maxChannels - 1);
    const int C = numChannels;

    // Exactly C channels into the filters (missing ones as silence).
    const Signal32* x = &dynamics::fitChannels(input, C, widened);
    dynamics::shape(direct, C, n);
    for (int c = 0; c < C; ++c)
        inputDelay.processRow(c, x->getReadPointer(c), direct.getWritePointer(c), n);
    inputDelay.advance(n);
    {
        // A steady block length: partitions that fit it.
        if (n == lastBlockLength)
            dynamics::fitPartitions(quadratureFilter, n);
        lastBlockLength = n;
        const Signal32 q = quadratureFilter.process(*x);
        dynamics::shape(quadrature, C, n);
        for (int c = 0; c < C; ++c)
            std::copy_n(q.getReadPointer(c), n, quadrature.getWritePointer(c));
    }

    Signal32& out = rotated;
    dynamics::shape(out, C, n);
    if (rotationMode.getValue() != Adaptive)
    {
        for (int c = 0; c < C; ++c)
        {
            const float theta = rotation[static_cast<size_t>(c)].getValue() * std::numbers::pi_v<float> / 180.0f;
            const float cs = std::cos(theta), sn = std::sin(theta);
            const float* d = direct.getReadPointer(c);
            const float* q = quadrature.getReadPointer(c);
            float* y = out.getWritePointer(c);
            // For a cosine, whose quadrature is the sine, this gives cos(wt - theta). An angle of
            // 180 degrees simply inverts the signal.
            for (int i = 0; i < n; ++i)
                y[i] = d[i] * cs + q[i] * sn;
        }
    }
    else
    {
        // Asymmetries and the angle that balances them.
        dynamics::shape(asymmetryD, C, n);
        dynamics::shape(asymmetryQ, C, n);
        directEstimator.setNumChannels(C);
        quadratureEstimator.setNumChannels(C);
        for (int c = 0; c < C; ++c)
        {
            quadratureEstimator.processRow(c, quadrature.getReadPointer(c), asymmetryQ.getWritePointer(c), n);
            directEstimator.processRow(c, direct.getReadPointer(c), asymmetryD.getWritePointer(c), n);
        }
        quadratureEstimator.advance(n);
        directEstimator.advance(n);
        // Linked channels share one angle: it is worked out once (in channel
        // 0) and copied. Every channel's smoother still takes it, so each
        // keeps its own history when the link is switched off.
        const bool linked = linkChannels.getValue() && C > 1;
        if (linked)
        {
            float* const* aq = asymmetryQ.getWritePointers();
            float* const* ad = asymmetryD.getWritePointers();
            for (int i = 0; i < n; ++i)
            {
                float sq = 0.0f, sd = 0.0f;
                for (int c = 0; c < C; ++c)
                    sq += aq[c][i], sd += ad[c][i];
                // The sums need no division by C, because atan2 depends only on the ratio of its
                // arguments.
                aq[0][i] = sq, ad[0][i] = sd;
            }
        }
        const int angles = linked ? 1 : C;
        constexpr float fold = 1.605703f;
        constexpr float pi = 3.1415927f;
        dynamics::shape(angle, C, n);
        for (int c = 0; c < angles; ++c)
        {
            const float* aq = asymmetryQ.getReadPointer(c);
            const float* ad = asymmetryD.getReadPointer(c);
            float* phi = angle.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                // The mix's asymmetry is taken as ad cos(p) + aq sin(p), which is zero at tan(p) =
                // -ad / aq.
                float p = std::atan2(-ad[i], aq[i]);
                // Angles half a turn apart balance equally well and differ only in polarity, so
                // the smaller one is taken: -3.04 becomes 0.10. The limit is 92 degrees rather
                // than 90, so an aq wavering slightly around zero does not flip the polarity.
                if (p > fold)
                    p -= pi;
                else if (p < -fold)
                    p += pi;
                phi[i] = p;
            }
        }
        for (int c = angles; c < C; ++c)
            std::copy_n(angle.getReadPointer(0), n, angle.getWritePointer(c));
        // Runs after the copy above, over all C rows, and smooths in place, so the averages and
        // the rotation below both see the smoothed angle.
        smoothing.process(angle.getWritePointers(), C, n);
        // Block averages written back to the angle parameters, unless silent.
        float peak = 0.0f;
        for (int c = 0; c < inChannels; ++c)
        {
            const float* r = input.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(r[i]));
        }
        // The threshold is about 0.000016, or -96 dB. Below it the averages and parameters hold
        // their values, while the rotation itself carries on.
        if (peak > std::pow(10.0f, -4.8f))
        {
            // Scales the decay with the block length, so the old average falls to a tenth in half
            // a second however the stream is split. At 48000 Hz a block of 480 gives 10^-0.02 =
            // 0.955.
            const float beta = static_cast<float>(std::pow(10.0, -n / (0.5 * m_inputFormat.sampleRate)));
            for (int c = 0; c < C; ++c)
            {
                double sum = 0.0;
                const float* th = angle.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                    sum += th[i];
                float& avg = averagedAngles[static_cast<size_t>(c)];
                avg = avg * beta + static_cast<float>(sum) * (1.0f - beta) / static_cast<float>(n);
                // Fixed mode reads these same parameters, so changing over to it continues from
                // the averaged angles. The base class is called directly to keep the linking out
                // of the audio path.
                BaseAudioProcessor::setParameterValue(FirstRotation + c, avg * 180.0f / std::numbers::pi_v<float>,
                                                      nullptr, true);
            }
        }
        dynamics::shape(delayedD, C, n);
        dynamics::shape(delayedQ, C, n);
        for (int c = 0; c < C; ++c)
        {
            directOutputDelay.processRow(c, direct.getReadPointer(c), delayedD.getWritePointer(c), n);
            quadratureOutputDelay.processRow(c, quadrature.getReadPointer(c), delayedQ.getWritePointer(c), n);
            const float* d = delayedD.getReadPointer(c);
            const float* q = delayedQ.getReadPointer(c);
            const float* th = angle.getReadPointer(c);
            float* y = out.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                // The same mix as in Fixed mode, but with a new angle for each sample.
                const std::complex<float> u = std::polar(1.0f, th[i]);
                y[i] = d[i] * u.real() + q[i] * u.imag();
            }
        }
        directOutputDelay.advance(n);
        quadratureOutputDelay.advance(n);
    }
    return dynamics::restoreChannels(out, input, results, true);
}
} // namespace velk::audio
