/*
 * Splits the input into frequency bands with high-pass FIR filters, drives a gain for each band
 * from its held peak level, applies that gain to a delayed copy of the band and sums the results.
 * setFormat() sizes the buffers and calls updateFilters(), which designs the crossovers and
 * records which two edges bound each band. process() consumes the parameter flags, redesigns if a
 * crossover, phase, latency or band mode changed, and then runs split, detection, gain smoothing,
 * mixing and output analysis in that order. The processing lock guards this state against resets
 * and the spectrum display, while the reported latency is stored separately so that it can be read
 * without the lock.
 */
#include "dsp/dynamics/Tierlo.h"

#include "core/Localization.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/PhaseDistributions.h"
#include "core/dsp/WindowFunctions.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velk::audio
{
namespace
{
// |z| without the overflow care of hypot (spectra of bounded blocks).
inline float magnitude(std::complex<float> z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}
} // namespace

// Slots are laid out by kind: the base index plus the band or crossover number.
// setParameterValue() and process() do arithmetic on these indices, so the slots of one kind must
// stay consecutive.
Tierlo::Tierlo()
{
    const std::vector<std::string> modeTexts = {localization::translate("Disabled"), localization::translate("Enabled"),
                                                localization::translate("Solo")};
    // The middle default is the geometric mean of the outer two: sqrt(200 * 2000) is about 632.5.
    const float crossoverDefaults[numCrossovers] = {200.0f, 632.5f, 2000.0f};
    for (int b = 0; b < numBands; ++b)
    {
        const std::string n = std::to_string(b + 1);
        const size_t i = static_cast<size_t>(b);
        inputBandGain[i].initialize("Input band gain " + n, "dB", -16.0f, 16.0f, 0.0f, 2);
        threshold[i].initialize("Threshold level " + n, "dB", -60.0f, 0.0f, -12.0f, 2);
        ratio[i].initialize("Ratio " + n, "", 0.01f, 100.0f, 2.0f, 2);
        knee[i].initialize("Knee " + n, "dB", 0.0f, 24.0f, 8.0f, 2);
        attack[i].initialize("Attack time " + n, "ms", 0.01f, 200.0f, 1.0f, 2);
        release[i].initialize("Release time " + n, "ms", 1.0f, 2000.0f, 100.0f, 1);
        bandMode[i].initialize("Band mode " + n, "", modeTexts, Enabled);
        outputBandGain[i].initialize("Output band gain " + n, "dB", -16.0f, 16.0f, 0.0f, 2);
        autoRelease[i].initialize("Auto-Release " + n, "", false);
        setParameterSlot(InputBandGain + b, &inputBandGain[i]);
        setParameterSlot(ThresholdLevel + b, &threshold[i]);
        setParameterSlot(Ratio + b, &ratio[i]);
        setParameterSlot(Knee + b, &knee[i]);
        setParameterSlot(AttackTime + b, &attack[i]);
        setParameterSlot(ReleaseTime + b, &release[i]);
        setParameterSlot(BandModes + b, &bandMode[i]);
        setParameterSlot(OutputBandGain + b, &outputBandGain[i]);
        setParameterSlot(AutoRelease + b, &autoRelease[i]);
    }
    for (int k = 0; k < numCrossovers; ++k)
    {
        const std::string n = std::to_string(k + 1);
        const size_t i = static_cast<size_t>(k);
        crossoverFrequency[i].initialize("Cross-over frequency " + n, "Hz", 20.0f, 20000.0f, crossoverDefaults[k], 1,
                                         ProcessorParameter::Logarithmic);
        crossoverSlope[i].initialize("Cross-over slope " + n, "dB/oct.", 6.0f, 48.0f, 12.0f, 1);
        setParameterSlot(CrossoverFrequency + k, &crossoverFrequency[i]);
        setParameterSlot(CrossoverSlope + k, &crossoverSlope[i]);
    }
    inputLevel.initialize("Input level", "dB", -16.0f, 16.0f, 0.0f, 2);
    outputLevel.initialize("Output level", "dB", -16.0f, 16.0f, 0.0f, 2);
    channelLinking.initialize("Channel linking", "%", 0.0f, 100.0f, 0.0f, 1);
    phaseMode.initialize("Phase mode", "", std::vector<std::string>{"Mixed phase", "Linear phase"}, LinearPhase);
    latency.initialize("Latency", "ms", 3.0f, 20.0f, 5.0f, 1);
    // A change of latency makes process() redesign the crossovers and can alter the reported
    // delay.
    latency.m_isAutomatable = false;
    setParameterSlot(InputLevel, &inputLevel);
    setParameterSlot(OutputLevel, &outputLevel);
    setParameterSlot(ChannelLinking, &channelLinking);
    setParameterSlot(Phase, &phaseMode);
    setParameterSlot(Latency, &latency);
}

Tierlo::~Tierlo() = default;

std::string Tierlo::getName() const
{
    return "Tierlo";
}

// Evaluates the static curve alone, without attack, release, linking or the input and output
// gains. A band number out of range takes the nearest band.
float Tierlo::computeOutputLevel(int band, float level) const
{
    const size_t b = static_cast<size_t>(std::clamp(band, 0, numBands - 1));
    return dynamics::staticCurve(level, threshold[b].getValue(), ratio[b].getValue(), knee[b].getValue());
}

// Keeps the crossovers in ascending order by limiting a new frequency to its neighbours' current
// values. With 200, 632.5 and 2000 Hz, setting the middle one to 3000 stores 2000. The limit is
// off while a state loads, because the neighbours may still hold values from before the load;
// loadState() puts the order right afterwards.
void Tierlo::setParameterValue(int index, float value, const void* sender, bool notify)
{
    if (index >= CrossoverFrequency && index < CrossoverFrequency + numCrossovers && !isLoadingState())
    {
        const int k = index - CrossoverFrequency;
        const float lower = k > 0 ? crossoverFrequency[static_cast<size_t>(k - 1)].getValue() : 20.0f;
        const float upper = k < numCrossovers - 1 ? crossoverFrequency[static_cast<size_t>(k + 1)].getValue() : 20000.0f;
        // The lower neighbour wins if the two limits are ever out of order, a case in which
        // std::clamp would be undefined.
        if (value < lower)
            value = lower;
        else
            value = std::min(value, upper);
    }
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

// Raises values and never lowers them: 500, 300, 400 becomes 500, 500, 500.
void Tierlo::orderCrossovers()
{
    // Each crossover at least its lower neighbour, in index order.
    float previous = 20.0f;
    for (int k = 0; k < numCrossovers; ++k)
    {
        auto& p = crossoverFrequency[static_cast<size_t>(k)];
        if (p.getValue() < previous)
            p.setFromFloatValue(previous);
        previous = p.getValue();
    }
}

bool Tierlo::loadState(std::shared_ptr<files::InputStream> stream)
{
    // The ordering below runs whatever the result, since a load that fails part way may already
    // have changed some crossovers.
    const bool ok = BaseAudioProcessor::loadState(std::move(stream));
    orderCrossovers();
    return ok;
}

void Tierlo::updateReportedLatency()
{
    // The two delays are in series: the crossover filters delay the split by crossoverDelay, then
    // the bands' delay lines add smoothingLength.
    reportedOutputLatency.store(formatValid ? smoothingLength + crossoverDelay : 0);
}

ProcessingInfo Tierlo::getProcessingInfo() const
{
    ProcessingInfo info;
    info.outputLatency = reportedOutputLatency.load();
    return info;
}

// Returns false, with a reported latency of 0, for unequal rates, no channels or a rate too low
// for the analysis length; process() then hands its input straight back. Otherwise it sizes
// everything, designs the filters and resets.
bool Tierlo::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.sampleRate;
    const bool equalRates = fs == output.sampleRate;
    formatValid = false;
    // About 100 ms, taken to the nearest power of two: 48 kHz gives 4800 and so 4096 samples. The
    // cap on the rate keeps an infinite one within integer range, and a rate that is not a number
    // fails the comparison and gives 0.
    const int64_t rounded = fs > 0.0 ? dynamics::roundToEven(std::fmin(fs, 1e9) * 100.0 / 1000.0) : 0;
    const int U = rounded >= 1 ? dynamics::nearestPowerOfTwo(rounded) : 0;
    if (!equalRates || rounded < 1 || input.getNumOfChannels() <= 0)
    {
        updateReportedLatency();
        return false;
    }
    numChannels = input.getNumOfChannels();
    // One entry per band and channel, the most that process() can queue in a block.
    smoothing.assign(static_cast<size_t>(numBands * numChannels), {});
    const int t0 = dynamics::msToSamples(30.0, fs);
    smoothingLength = t0 < 4 ? 3 : t0;
    // The peak window, the gain smoother and the delay line share one length. The detector sees a
    // peak before the delayed audio carrying it leaves the line, so the gain has time to move
    // first.
    for (auto& b : bands)
    {
        b.smoothing.prepare(numChannels, smoothingLength);
        b.smoothing.setLength(smoothingLength, 0.0f);
        b.maximum.windowLength = smoothingLength;
        b.maximum.clear();
        b.maximum.reserve(numChannels, smoothingLength);
        b.delay.prepare(numChannels, smoothingLength);
        b.delay.setDelay(smoothingLength);
    }
    {
        // The longest crossover delay: a design length less one.
        int c = 1;
        // Finds the same power of two as updateFilters(), 1920 rounded up to 2048 at 48 kHz. The
        // two must agree, or the delay set there could exceed what is prepared here.
        while (c < static_cast<int>(dynamics::roundToEven(fs * 40.0 / 1000.0)))
            c *= 2;
        inputDelay.prepare(numChannels, c);
    }
    // Must come before updateFilters(), which does nothing without a valid format.
    formatValid = true;
    // Channels and output rows in pairs through one complex transform.
    crossovers.setPairedTransforms(true);
    crossovers.setAdaptiveUniformPartitionSize(dynamics::partitionSizeFor(getEstimatedBlockSize()));
    updateFilters();

    analysisLength = U;
    analysisWindow = WindowFunctions::generateHannWindow(numChannels, U);
    double sum = 0.0;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < U; ++i)
            sum += analysisWindow.getReadPointer(c)[i];
    // Every channel holds the same window, so channels over the total sum is one over a single
    // channel's sum. The scaled window sums to 1 per channel, whatever the analysis length.
    const float scale = static_cast<float>(numChannels / sum);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < U; ++i)
            analysisWindow.getWritePointer(c)[i] *= scale;
    transform.allocate(U);
    analysisFrame = Signal32(numChannels, U);
    analysisBins = ComplexSignal32(numChannels, U / 2 + 1);
    analysisFifo.assign(static_cast<size_t>(numChannels), {});
    // analyse() leaves fewer than U samples behind, so a block of up to 16384 samples is appended
    // without reallocating.
    for (auto& f : analysisFifo)
        f.reserve(static_cast<size_t>(U) + 16384);
    // Made here, filled by the first analysis.
    outputSpectrum = Signal32(numChannels, U / 2 + 1);
    spectrumStarted = false;
    reserveBlocks();
    // Changes made before the format are in the design: none for the first
    // block to redo.
    consumeParametersModified(0, numParameters - 1);
    // reset() takes the processing lock again on this thread, so the lock has to be recursive.
    reset();
    return true;
}

void Tierlo::setEstimatedBlockSize(int samples)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    reserveBlocks();
}

// Called both when the format and when the block size estimate changes, since either may come
// first; it does nothing until both are known.
void Tierlo::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    if (!formatValid || block < 1)
        return;
    for (Signal32* s : {&mix, &widened, &delayedInput})
        dynamics::reserveBlock(*s, numChannels, block);
    dynamics::reserveBlock(split, numBands * numChannels, block);
    for (auto& b : bands)
        for (Signal32* s : {&b.level, &b.gain, &b.y})
            dynamics::reserveBlock(*s, numChannels, block);
    results.reserve(numChannels, block);
    crossovers.reserveOutputs(block);
}

// Designs one high-pass per crossover and gives each band a lower and an upper edge. A band is its
// lower high-pass less its upper one, with the plain delayed input in place of a missing lower
// edge. Summed over the bands in use, the high-passes cancel in pairs and the delayed input
// remains, so the split is transparent at unity gains.
void Tierlo::updateFilters()
{
    if (!formatValid)
        return;
    const double fs = m_inputFormat.sampleRate;
    const int N = static_cast<int>(dynamics::roundToEven(fs * 40.0 / 1000.0));
    int c = 1;
    while (c < N)
        c *= 2;
    const bool linear = phaseMode.getValue() == LinearPhase;
    // Linear phase centres the response: 2048 taps at 48 kHz delay by 1024 samples. Mixed phase
    // takes the latency parameter instead, 5 ms being 240 samples there, kept below c because the
    // delay also indexes the response.
    crossoverDelay = linear ? c / 2 : std::min(static_cast<int>(dynamics::roundToEven(latency.getValue() * fs / 1000.0)), c - 1);
    const int e = crossoverDelay;
    std::vector<float> grid(static_cast<size_t>(c + 1));
    // Points run from 0 Hz to half the sample rate inclusive, hence c + 1 of them; at 48 kHz with
    // c = 2048 they lie about 11.7 Hz apart.
    for (int i = 0; i <= c; ++i)
        grid[static_cast<size_t>(i)] = static_cast<float>(i * fs / (2.0 * c));

    PhaseDistributions design;
    design.setIterations(15);
    for (int k = 0; k < numCrossovers; ++k)
    {
        Signal32 magnitude = Butterworth::evaluateHighPassFilter(grid, crossoverFrequency[static_cast<size_t>(k)].getValue(),
                                                                 crossoverSlope[static_cast<size_t>(k)].getValue() / 3.0f, 0.0f);
        // Squaring doubles the attenuation in dB. A Butterworth filter's 0.707 at its cutoff
        // becomes 0.5, so in linear phase the high-pass and its complement, the delayed input less
        // the high-pass, meet at equal level.
        float* m = magnitude.getWritePointer(0);
        for (int i = 0; i <= c; ++i)
            m[i] *= m[i];
        crossoverResponses[static_cast<size_t>(k)] = design.createImpulseResponse(
            linear ? PhaseDistributions::LinearPhase : PhaseDistributions::MixedPhase, c, e, magnitude);
    }
    auto disabled = [&](int b) { return bandMode[static_cast<size_t>(b)].getValue() == Disabled; };
    for (int j = 0; j < numBands; ++j)
    {
        const size_t jj = static_cast<size_t>(j);
        // Lower edge: crossover j - 1 whenever a band below is in use, so a
        // disabled band's range goes to the nearest band below it.
        bool below = false;
        for (int b = j - 1; b >= 0; --b)
            below = below || !disabled(b);
        // With band 1 disabled, band 0 gets upper edge 1 and band 2 lower edge 1, so band 0 covers
        // both ranges. If band 0 is disabled instead, band 1 finds nothing in use below it and
        // extends down to 0 Hz.
        lowerEdge[jj] = below ? j - 1 : -1;
        // Upper edge: the lower edge of the next band in use.
        upperEdge[jj] = -1;
        for (int k = j + 1; k < numBands; ++k)
            if (!disabled(k))
            {
                upperEdge[jj] = k - 1;
                break;
            }
        // The band's own impulse response, built from the same edges that process() uses on the
        // filtered signals. The unit impulse at e stands for the delayed input.
        Signal32 h(1, c, 0.0f);
        float* r = h.getWritePointer(0);
        if (lowerEdge[jj] >= 0)
            std::copy_n(crossoverResponses[static_cast<size_t>(lowerEdge[jj])].getReadPointer(0), c, r);
        else
            r[e] = 1.0f;
        if (upperEdge[jj] >= 0)
        {
            const float* hp = crossoverResponses[static_cast<size_t>(upperEdge[jj])].getReadPointer(0);
            for (int i = 0; i < c; ++i)
                r[i] -= hp[i];
        }
        bandResponses[jj] = h;
    }
    std::vector<Signal32> responses;
    responses.reserve(numCrossovers);
    for (const Signal32& hp : crossoverResponses)
        responses.push_back(hp.createMultichannelSignal(numChannels));
    crossovers.setMultipleIRs(responses);
    // The delayed input must line up with the high-pass outputs to the sample, or the subtraction
    // in process() would no longer cancel.
    inputDelay.setDelay(e);
    updateReportedLatency();
}

// The envelope starts at the lower knee edge, threshold less knee: -12 dB and 8 dB give -20 dB, or
// 0.1. The slow average must start above zero because the automatic release divides by it.
void Tierlo::resetBandState(int band)
{
    Band& b = bands[static_cast<size_t>(band)];
    const size_t i = static_cast<size_t>(band);
    b.envelope.assign(static_cast<size_t>(numChannels), std::pow(10.0f, (threshold[i].getValue() - knee[i].getValue()) / 20.0f));
    b.gainState.assign(static_cast<size_t>(numChannels), 1.0f);
    b.slowAverage.assign(static_cast<size_t>(numChannels), 0.1f);
}

void Tierlo::reset()
{
    std::lock_guard lock(getProcessingLock());
    if (!formatValid)
        return;
    crossovers.reset();
    // No block has this length, so the next block never counts as a repeat of the one before.
    lastBlockLength = -1;
    inputDelay.clear();
    for (int j = 0; j < numBands; ++j)
    {
        resetBandState(j);
        Band& b = bands[static_cast<size_t>(j)];
        b.delay.clear();
        b.maximum.clear();
        b.maximum.reserve(numChannels, smoothingLength);
        b.smoothing.fill(0.0f);
    }
    for (auto& f : analysisFifo)
        f.clear();
}

// Collects output until a whole analysis frame is there, then advances by half a frame, so frames
// overlap by half. Blocks of any length may arrive; the remainder waits for the next call.
void Tierlo::analyse(const Signal32& out)
{
    const int U = analysisLength;
    const int n = out.getNumOfSamples();
    // With U below 2 the advance of U / 2 would be 0 and the loop below would never end.
    if (U < 2 || out.getNumOfChannels() < numChannels)
        return;
    for (int c = 0; c < numChannels; ++c)
        analysisFifo[static_cast<size_t>(c)].insert(analysisFifo[static_cast<size_t>(c)].end(), out.getReadPointer(c),
                                                    out.getReadPointer(c) + n);
    size_t consumed = 0;
    const int K = U / 2 + 1;
    // The decay over one advance at 48 dB per second. At 48 kHz with U = 4096 that is 2048
    // samples, 2.048 dB, so r is about 0.79.
    const float r = std::pow(10.0f, -(static_cast<float>(U / 2) * 48.0f / static_cast<float>(m_inputFormat.sampleRate)) / 20.0f);
    // All channels receive the same number of samples, so the first one's count speaks for the
    // rest.
    while (analysisFifo[0].size() - consumed >= static_cast<size_t>(U))
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float* src = analysisFifo[static_cast<size_t>(c)].data() + consumed;
            const float* w = analysisWindow.getReadPointer(c);
            float* f = analysisFrame.getWritePointer(c);
            for (int i = 0; i < U; ++i)
                f[i] = src[i] * w[i];
        }
        transform.forwardReal(analysisFrame, analysisBins);
        // The first frame after a format is taken as it is, as there is no earlier spectrum to
        // decay from.
        if (!spectrumStarted)
        {
            dynamics::prepareBlock(outputSpectrum, numChannels, K);
            spectrumStarted = true;
            for (int c = 0; c < numChannels; ++c)
                for (int k = 0; k < K; ++k)
                    outputSpectrum.getWritePointer(c)[k] = magnitude(analysisBins.getReadPointer(c)[k]);
        }
        else
            for (int c = 0; c < numChannels; ++c)
            {
                float* S = outputSpectrum.getWritePointer(c);
                const std::complex<float>* X = analysisBins.getReadPointer(c);
                for (int k = 0; k < K; ++k)
                {
                    // A rise is followed at once; a fall closes only 1 - r of the gap, which makes
                    // a silenced bin drop by 48 dB per second.
                    const float D = magnitude(X[k]) - S[k];
                    S[k] += std::max(D, 0.0f) + (1.0f - r) * std::min(D, 0.0f);
                }
            }
        consumed += static_cast<size_t>(U / 2);
    }
    // Removed once after the loop, so the samples left over are moved once per call rather than
    // once per frame.
    if (consumed > 0)
        for (auto& f : analysisFifo)
            f.erase(f.begin(), f.begin() + static_cast<long>(consumed));
}

// Gives the smoothed output spectrum at points spaced evenly in log frequency, or an empty signal
// when there is none to show.
Signal32 Tierlo::getOutputSpectrum(int points)
{
    const int K = analysisLength / 2 + 1;
    const double fs = m_inputFormat.sampleRate;
    // The scale starts at 20 Hz, so half the sample rate has to lie above that.
    if (points <= 0 || !(fs > 40.0))
        return Signal32();
    if (points != cachedPoints || map.getNumBins() != K)
    {
        cachedPoints = points;
        const double top = std::log10(fs / 2.0), bottom = std::log10(20.0);
        // Maps 0 to 20 Hz and 1 to half the sample rate, as a fraction of the latter. At 48 kHz,
        // 0.5 lands on sqrt(20 * 24000), about 693 Hz, or 0.029.
        map.createInterpolationMap(K, points, [=](double x) { return std::pow(10.0, bottom + (top - bottom) * x) / (fs / 2.0); });
    }
    // The message thread never waits for a block: busy gives no spectrum.
    std::unique_lock lock(getProcessingLock(), std::try_to_lock);
    // The bin count is checked again under the lock, since the format may have changed after K was
    // taken.
    if (!lock.owns_lock() || !spectrumStarted || outputSpectrum.getNumOfSamples() != K)
        return Signal32();
    return map.apply(outputSpectrum);
}

Signal32 Tierlo::process(const Signal32& input, bool bypass)
{
    std::lock_guard lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    const int inChannels = input.getNumOfChannels();
    if (!formatValid || n <= 0 || inChannels <= 0 || input.getData() == nullptr)
        return input;

    // 1-3. Changed parameters, each flag consumed once.
    bool redesign = consumeParameterModified(Latency);
    // The consuming call stands first in each of these: after a true redesign, || would skip it
    // and leave its flag set for another redesign next block.
    redesign = consumeParameterModified(Phase) || redesign;
    redesign = consumeParametersModified(CrossoverFrequency, CrossoverSlope + numCrossovers - 1) || redesign;
    for (int b = 0; b < numBands; ++b)
        if (consumeParameterModified(BandModes + b))
        {
            redesign = true;
            if (bandMode[static_cast<size_t>(b)].getValue() == Disabled)
            {
                // A disabled band is not processed, so its lines stand still. Clearing them keeps
                // old audio and peaks from coming out when it is enabled again.
                Band& band = bands[static_cast<size_t>(b)];
                band.maximum.clear();
                band.maximum.reserve(numChannels, smoothingLength);
                band.smoothing.fill(0.0f);
                band.delay.clear();
            }
        }
    // The remaining parameters are read afresh in every block and need no action of their own.
    consumeParametersModified(0, numParameters - 1);
    if (redesign)
    {
        const int old = reportedOutputLatency.load();
        updateFilters();
        // Only a real change of the total is announced, and that happens while the processing lock
        // is held.
        if (old != reportedOutputLatency.load())
            notifyLatencyChanged();
    }

    const int C = numChannels;
    const Signal32* x = &dynamics::fitChannels(input, C, widened);
    // Blocks that keep one length but straddle the crossovers' partitions:
    // once two in a row had it, partitions of whole fractions of it.
    if (n == lastBlockLength)
        dynamics::fitPartitions(crossovers, n);
    lastBlockLength = n;

    // 4. Split (every band, so that each history stays continuous).
    {
        const std::vector<Signal32>& highPasses = crossovers.processMultiple(*x);
        dynamics::shape(delayedInput, C, n);
        dynamics::shape(split, numBands * C, n);
        for (int c = 0; c < C; ++c)
            inputDelay.processRow(c, x->getReadPointer(c), delayedInput.getWritePointer(c), n);
        // The write position is common to all channels, so it moves once, after every row has been
        // processed. The peak window and the band delays below follow the same pattern.
        inputDelay.advance(n);
        for (int j = 0; j < numBands; ++j)
            for (int c = 0; c < C; ++c)
            {
                const int lower = lowerEdge[static_cast<size_t>(j)], upper = upperEdge[static_cast<size_t>(j)];
                const float* a = lower >= 0 ? highPasses[static_cast<size_t>(lower)].getReadPointer(c)
                                            : delayedInput.getReadPointer(c);
                // Band j's channel c is row j * C + c of split, here and in the loops below.
                float* d = split.getWritePointer(j * C + c);
                if (upper < 0)
                    std::copy_n(a, n, d);
                else
                {
                    vec::sub(a, highPasses[static_cast<size_t>(upper)].getReadPointer(c), d, n);
                }
            }
    }

    // 5. Bands.
    bool anySolo = false;
    for (const auto& m : bandMode)
        anySolo = anySolo || m.getValue() == Solo;
    // One soloed band is enough to silence those that are merely enabled; several soloed bands
    // play together.
    const BandMode active = anySolo ? Solo : Enabled;
    Signal32& out = mix;
    dynamics::shape(out, C, n);
    for (int c = 0; c < C; ++c)
        std::fill_n(out.getWritePointer(c), n, 0.0f);
    const double fs = m_inputFormat.sampleRate;
    const float linkPercent = channelLinking.getValue();
    // The bands in use: their gains first, then every band's smoothing at
    // once, then their outputs.
    std::array<int, numBands> used{};
    std::array<float, numBands> inputGains{};
    int numUsed = 0, numSmoothed = 0;
    for (int j = 0; j < numBands; ++j)
    {
        const size_t bi = static_cast<size_t>(j);
        const BandMode mode = bandMode[bi].getValue();
        // Bypass runs every band that is not disabled, ignoring solo, so that the sum is the whole
        // input at the normal latency. Detection goes on meanwhile, so the gains are current when
        // bypass ends.
        if (!(bypass ? mode != Disabled : mode == active))
            continue;
        Band& b = bands[bi];
        const float gIn = std::pow(10.0f, (inputLevel.getValue() + inputBandGain[bi].getValue()) / 20.0f);
        used[static_cast<size_t>(numUsed)] = j;
        inputGains[static_cast<size_t>(numUsed++)] = gIn;
        dynamics::shape(b.level, C, n);
        if (b.maximum.numChannels != C)
            b.maximum.setNumChannels(C);
        for (int c = 0; c < C; ++c)
        {
            const float* src = split.getReadPointer(j * C + c);
            float* d = b.level.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                d[i] = std::fabs(src[i]) * gIn;
        }
        // Replaces the rectified level in place by its maximum over the window, which holds a
        // short peak long enough for the gain to follow.
        b.maximum.processRows(b.level.getWritePointers(), C, n);
        b.maximum.advance(n);
        dynamics::linkChannels(b.level, linkPercent, true);
        // A coefficient of 10^(-1 / samples) leaves a tenth of a step after the set time. 1 ms at
        // 48 kHz is 48 samples, giving about 0.953. The release is kept as one minus its
        // coefficient, subtracted in double precision because for long times the difference is
        // tiny: about 0.000024 for 2 s.
        const double aA = std::pow(10.0, -1.0 / (attack[bi].getValue() * 0.001 * fs));
        const double aR = std::pow(10.0, -1.0 / (release[bi].getValue() * 0.001 * fs));
        const double aS = std::pow(10.0, -1.0 / (0.2 * fs));
        const float att = static_cast<float>(aA), rel1 = static_cast<float>(1.0 - aR), slow = static_cast<float>(aS);
        const float T = threshold[bi].getValue(), R = ratio[bi].getValue(), K = knee[bi].getValue();
        // The knee reaches K dB to either side of the threshold. With -12 dB and 8 dB the clamps
        // are -20 dB (0.1) and -4 dB (0.631). A ratio of 1 or less works below the threshold too,
        // so its floor drops to -196 dB.
        const float floorLevel = R > 1.0f ? std::pow(10.0f, (T - K) / 20.0f) : std::pow(10.0f, -196.0f / 20.0f);
        const float ceilingLevel = std::pow(10.0f, (T + K) / 20.0f);
        const float gainFloor = std::pow(10.0f, -4.8f);
        const bool automatic = autoRelease[bi].getValue();
        float rho = rel1;
        const dynamics::CurveGain curve(T, R, K);
        dynamics::shape(b.gain, C, n);
        for (int c = 0; c < C; ++c)
        {
            const float* m = b.level.getReadPointer(c);
            float* G = b.gain.getWritePointer(c);
            float& A = b.envelope[static_cast<size_t>(c)];
            float& S = b.gainState[static_cast<size_t>(c)];
            float& Cs = b.slowAverage[static_cast<size_t>(c)];
            // Target gains first (independent samples), then the recurrence.
            // Below the lower clamp of a compressor the gain is unity.
            dynamics::targetGains(m, G, n, curve, R > 1.0f, floorLevel, ceilingLevel, gainFloor, true);
            if (!automatic)
            {
                // Smoothed below with every band's rows together.
                smoothing[static_cast<size_t>(numSmoothed++)] = {G, &S, R > 1.0f, att, 1.0f - att, rel1};
                continue;
            }
            for (int i = 0; i < n; ++i)
            {
                float level = std::max(m[i], floorLevel);
                if (R <= 1.0f)
                    level = std::min(level, ceilingLevel);
                Cs = slow * Cs + (1.0f - slow) * level;
                // Compares the fast envelope with its 200 ms average. A level well above the
                // average speeds up the release: twice the average gives four times the set rate,
                // up to 1, which follows at once. At or below the average rho keeps its value.
                const float q = A / Cs;
                if (q > 1.0f)
                    rho = std::min(q * q * rel1, 1.0f);
                A = level > A ? (1.0f - att) * level + att * A : rho * level + (1.0f - rho) * A;
                const float g = G[i];
                // Attack means the gain moving away from rest: downwards for a ratio above 1,
                // upwards otherwise.
                const bool attacking = R > 1.0f ? S > g : g > S;
                S = attacking ? (1.0f - att) * g + att * S : rho * g + (1.0f - rho) * S;
                G[i] = S;
            }
        }
    }
    // Must precede the Hann smoothing, which works on the same gain rows. Bands with automatic
    // release have already been through their own recurrence above.
    dynamics::smoothGainsTogether(smoothing.data(), numSmoothed, n);
    {
        std::array<dynamics::HannSmoother*, numBands> smoothers{};
        std::array<float* const*, numBands> rows{};
        for (int u = 0; u < numUsed; ++u)
        {
            Band& b = bands[static_cast<size_t>(used[static_cast<size_t>(u)])];
            smoothers[static_cast<size_t>(u)] = &b.smoothing;
            rows[static_cast<size_t>(u)] = b.gain.getWritePointers();
        }
        dynamics::HannSmoother::processTogether(smoothers.data(), rows.data(), numUsed, C, n);
    }
    for (int u = 0; u < numUsed; ++u)
    {
        const int j = used[static_cast<size_t>(u)];
        const size_t bi = static_cast<size_t>(j);
        Band& b = bands[bi];
        // The input gain is applied to the audio only here, though the detector has already
        // counted it, so level and signal agree.
        const float gIn = inputGains[static_cast<size_t>(u)];
        dynamics::shape(b.y, C, n);
        const float gOut = bypass ? 1.0f : std::pow(10.0f, outputBandGain[bi].getValue() / 20.0f);
        for (int c = 0; c < C; ++c)
        {
            // The delayed band straight from its ring, times its gain, into
            // the band's row and the mix.
            float* y = b.y.getWritePointer(c);
            float* s = b.gain.getWritePointer(c);
            float* o = out.getWritePointer(c);
            // The gain writers below then report unity, matching what is heard in bypass.
            if (bypass)
                std::fill_n(s, n, 1.0f);
            // The delay line may hand over the block in several pieces; at is a piece's place in
            // the block and must offset the output and gain pointers alike.
            b.delay.processRowWith(c, split.getReadPointer(j * C + c), n, [&](int at, const float* d, int count) {
                float* __restrict yy = y + at;
                float* __restrict oo = o + at;
                if (bypass)
                    for (int i = 0; i < count; ++i)
                    {
                        yy[i] = d[i];
                        oo[i] += d[i] * gOut;
                    }
                else
                {
                    const float* ss = s + at;
                    for (int i = 0; i < count; ++i)
                    {
                        // The band's row is stored before the output band gain, so the band
                        // writers get the signal without it, while the mix includes it.
                        const float v = d[i] * (gIn * ss[i]);
                        yy[i] = v;
                        oo[i] += v * gOut;
                    }
                }
            });
        }
        b.delay.advance(n);
        for (BaseAudioWriter* w : bandOutputWriters[bi])
            w->write(b.y);
        for (BaseAudioWriter* w : bandGainWriters[bi])
            w->write(b.gain);
    }
    if (!bypass)
    {
        const float level = std::pow(10.0f, outputLevel.getValue() / 20.0f);
        // 0 dB gives exactly 1, so the default level costs no pass over the mix.
        if (level != 1.0f)
            for (int c = 0; c < C; ++c)
            {
                float* o = out.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                    o[i] *= level;
            }
    }
    // Runs after the output level, and in bypass too, so the spectrum shows what leaves the
    // processor. It needs the mix with all its channels, hence its place before restoreChannels().
    analyse(out);
    return dynamics::restoreChannels(out, input, results, true);
}
} // namespace velk::audio
