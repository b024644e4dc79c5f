/*
 * Controls the level of an audio stream with a gain worked out from a side chain, at one to four
 * times the input rate. process() turns changed parameters into new filters, windows and delays,
 * then runs side chain, detector, gain computer and smoothers, and multiplies the gain onto a
 * delayed copy of the input. setFormat() must succeed first; until then audio passes through. The
 * processing lock guards this path. A spectrum display is fed through a queue whose reading side
 * has its own lock, analysisStateLock, so a slow reader does not hold up the audio.
 */
#include "dsp/dynamics/Dynamics.h"

#include "core/Localization.h"
#include "core/dsp/IirFilter.h"

using velk::localization::translate;

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace velk::audio
{
namespace
{
// Queued side-chain samples are analysed in pieces of at most this many.
constexpr int kAnalysisChunk = 4096;

void setUp(TypedProcessorParameter<float>& p, const char* name, const char* unit, float lo, float hi, float def,
           int decimals, bool logarithmic = false, bool automatable = true)
{
    p.initialize(name, unit, lo, hi, def, decimals, logarithmic ? ProcessorParameter::Logarithmic : ProcessorParameter::Linear);
    p.m_isAutomatable = automatable;
}
} // namespace

float Dynamics::staticCurve(float L, float T, float R, float K)
{
    return dynamics::staticCurve(L, T, R, K);
}

Dynamics::Dynamics()
{
    setUp(threshold, "Threshold level", "dB", -60.0f, 0.0f, -12.0f, 2);
    // process() splits its behaviour at 1: above it a falling gain is the attack, at 1 and below a
    // rising gain is.
    setUp(ratio, "Ratio", "", 0.01f, 100.0f, 2.0f, 2);
    setUp(knee, "Knee", "dB", 0.0f, 24.0f, 8.0f, 2);
    setUp(makeUp, "Make-up level", "dB", 0.0f, 32.0f, 0.0f, 2);
    autoMakeUp.initialize("Automatic make-up", "", true);
    setUp(attack, "Attack time", "ms", 0.01f, 200.0f, 10.0f, 2);
    setUp(release, "Release time", "ms", 1.0f, 2000.0f, 200.0f, 2);
    setUp(hold, "Hold time", "ms", 0.0f, 500.0f, 0.0f, 2);
    // Latency and oversampling are kept from automation: a change of either alters the reported
    // latency and refills or rebuilds the look-ahead parts.
    setUp(latency, "Latency", "ms", 0.0f, 30.0f, 5.0f, 2, false, false);
    setUp(linking, "Channel linking", "%", 0.0f, 100.0f, 100.0f, 1);
    setUp(lowCutFrequency, "SC low cut frequency", "Hz", 20.0f, 20000.0f, 200.0f, 1, true);
    oversampling.initialize("Oversampling", "", 1, 4, 1, 0);
    oversampling.m_isAutomatable = false;
    enableLowCut.initialize("Enable SC low cut", "", false);
    setUp(lowCutSlope, "SC low cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    enableLowShelf.initialize("Enable SC low shelf", "", false);
    setUp(lowShelfFrequency, "SC low shelf frequency", "Hz", 20.0f, 20000.0f, 400.0f, 1, true);
    setUp(lowShelfGain, "SC low shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    setUp(lowShelfSlope, "SC low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    enablePeak.initialize("Enable SC peak", "", false);
    setUp(peakFrequency, "SC peak frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 1, true);
    setUp(peakGain, "SC peak gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    setUp(peakBandwidth, "SC peak bandwidth", "Oct.", 0.01f, 8.0f, 1.0f, 2);
    setUp(peakSlope, "SC peak slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    enableHighShelf.initialize("Enable SC high shelf", "", false);
    setUp(highShelfFrequency, "SC high shelf frequency", "Hz", 20.0f, 20000.0f, 4000.0f, 1, true);
    setUp(highShelfGain, "SC high shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    setUp(highShelfSlope, "SC high shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    enableHighCut.initialize("Enable SC high cut ", "", false);
    setUp(highCutFrequency, "SC high cut frequency", "Hz", 20.0f, 20000.0f, 12000.0f, 1, true);
    setUp(highCutSlope, "SC high cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    sideChainSource.initialize("SC source", "", std::vector<std::string>{translate("Internal"), translate("External")},
                               Internal);
    setUp(mix, "Mix", "%", 0.0f, 100.0f, 100.0f, 1);
    setUp(range, "Range", "dB", 0.0f, 60.0f, 60.0f, 1);
    autoRelease.initialize("Auto-Release", "", false);

    // Slot positions matter because process() consumes modified flags by range, such as
    // EnableLowCut to HighCutSlope, so the band parameters have to stay next to each other.
    // lowCutFrequency sits before oversampling, outside that run, and is therefore consumed by
    // itself.
    ProcessorParameter* table[] = {&threshold,         &ratio,          &knee,           &makeUp,
                                   &autoMakeUp,        &attack,         &release,        &hold,
                                   &latency,           &linking,        &lowCutFrequency, &oversampling,
                                   &enableLowCut,      &lowCutSlope,    &enableLowShelf, &lowShelfFrequency,
                                   &lowShelfGain,      &lowShelfSlope,  &enablePeak,     &peakFrequency,
                                   &peakGain,          &peakBandwidth,  &peakSlope,      &enableHighShelf,
                                   &highShelfFrequency, &highShelfGain, &highShelfSlope, &enableHighCut,
                                   &highCutFrequency,  &highCutSlope,   &sideChainSource, &mix,
                                   &range,             &autoRelease};
    // The table has 34 entries, so numParameters must not exceed that; a new parameter needs an
    // entry here at the position of its index.
    for (int i = 0; i < numParameters; ++i)
        setParameterSlot(i, table[i]);
}

Dynamics::~Dynamics() = default;

std::string Dynamics::getName() const
{
    return translate("Dynamics");
}

// Puts each channel at rest with unity gain. The envelope starts at the lower end of the knee,
// where a compressor does not act yet: -12 dB threshold and 8 dB knee give -20 dB, or 0.1.
// numChannels must be set before the call, since it sizes the three vectors.
void Dynamics::initialiseChannelState()
{
    const float start = std::pow(10.0f, (threshold.getValue() - knee.getValue()) / 20.0f);
    envelope.assign(static_cast<size_t>(numChannels), start);
    slowLevel.assign(static_cast<size_t>(numChannels), 0.1f);
    gainState.assign(static_cast<size_t>(numChannels), 1.0f);
}

bool Dynamics::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The lock has to be recursive, because reset() takes it again at the end of this method.
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    formatValid = input.sampleRate == output.sampleRate && input.sampleRate > 0.0 && input.getNumOfChannels() > 0;
    if (!formatValid)
    {
        // With formatValid false this stores zero latencies, which matches the plain pass-through
        // in process(). The return value looks at the rates alone.
        updateReportedLatency();
        return input.sampleRate == output.sampleRate;
    }
    numChannels = input.getNumOfChannels();
    // The channel state must exist before updateOversamplingFactor(), which ends by refilling the
    // gain smoother from gainState.
    initialiseChannelState();
    // Room for the longest look-ahead that can be set: 30 ms at factor 4. At 48 kHz that is 4 *
    // 1440 + 16 = 5776 samples, so later latency or factor changes fit. reset() sizes the delay
    // line by the same formula.
    gainSmoother.prepare(numChannels, 4 * dynamics::msToSamples(30.0, input.sampleRate) + 16);
    updateOversamplingFactor();
    {
        // The reader's analysis state, made afresh with an empty queue.
        std::lock_guard analysis(analysisStateLock);
        frameLength = dynamics::blockSizeForRate(input.sampleRate);
        analysisWindow = Signal32(1, frameLength);
        {
            // A Hamming window taken at half-sample offsets, which makes it symmetric. Scaling its
            // sum to 2 makes up for a real sine splitting its energy between positive and negative
            // frequencies, so with an unscaled transform a sine of amplitude 1 on a bin centre
            // reads about 1.
            double sum = 0.0;
            float* w = analysisWindow.getWritePointer(0);
            for (int i = 0; i < frameLength; ++i)
            {
                w[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / frameLength));
                sum += w[i];
            }
            const float scale = static_cast<float>(2.0 / sum);
            for (int i = 0; i < frameLength; ++i)
                w[i] *= scale;
        }
        analyzerTransform.allocate(frameLength);
        analyzerFrame = Signal32(1, frameLength);
        analyzerBins = ComplexSignal32(1, frameLength / 2 + 1);
        smoothedSpectrum.assign(static_cast<size_t>(frameLength / 2 + 1), 0.0f);
        spectrumStarted = false;
        analyzerFifo.clear();
        analyzerFifo.reserve(static_cast<size_t>(frameLength) * 2 + 16384);
        analysisRate = input.sampleRate;
        // A quarter of a second at the highest factor, and at least two of
        // the longest blocks; no larger, so that it stays in the cache.
        const double wanted = std::max(0.25 * input.sampleRate * 4.0, 2.0 * 8192 * 4);
        // The capacity must be a power of two so that position & queueMask can replace a modulo.
        // At 48 kHz the wanted size is 65536, which is one already; at 96 kHz 96000 is rounded up
        // to 131072.
        size_t capacity = 1;
        while (static_cast<double>(capacity) < wanted)
            capacity *= 2;
        analyzerQueue.assign(capacity, 0.0f);
        queueMask = capacity - 1;
        // Relaxed stores are enough here: the writer runs under the processing lock and the reader
        // under analysisStateLock, and both are held.
        queueWritten.store(0, std::memory_order_relaxed);
        queueRead.store(0, std::memory_order_relaxed);
        dynamics::reserveBlock(analyzerChunk, 1, kAnalysisChunk);
        dynamics::reserveBlock(analyzerLow, 1, kAnalysisChunk);
        {
            // The buffer the first spectrum is written into, made here so
            // that the first analysis allocates nothing wherever it runs.
            std::lock_guard spectrum(analyzerMutex);
            spareSpectrum = Signal32(1, frameLength / 2 + 1);
        }
        // The restart word for queue position 0 is just the factor. It replaces the request that
        // updateOversamplingFactor() made against the old queue position, and marking it as seen
        // keeps the reader from restarting again. The request from reset() below yields the same
        // word, so it is not pending either.
        const uint64_t start = static_cast<uint64_t>(factor);
        analyzerRestart.store(start, std::memory_order_relaxed);
        restartAnalysis(factor);
        restartSeen = start;
    }
    reserveBlocks();
    reset();
    return true;
}

// Sizes the work blocks for factor 4 whatever the current factor is, so that switching the
// oversampling later needs no larger ones. Nothing happens until both a valid format and a block
// size are known; setFormat() and setEstimatedBlockSize() both call it, so their order does not
// matter.
void Dynamics::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    if (!formatValid || block < 1)
        return;
    constexpr int highestFactor = 4;
    const int oversampled = highestFactor * block;
    dynamics::reserveBlock(mainBlock, numChannels, block);
    dynamics::reserveBlock(decimated, numChannels, block);
    for (Signal32* s : {&upsampled, &externalUp, &highResult, &sideChain, &level, &gain, &delayed})
        dynamics::reserveBlock(*s, numChannels, oversampled);
    // One sample more than the block, because process() asks for N / factor + 1 samples when it
    // converts back to the input rate.
    results.reserve(numChannels, block + 1);
}

// Rebuilds what depends on the oversampled rate: converters, design grid, side-chain filter,
// look-ahead and hold. The order counts: the stages are sized from binFrequencies, the filter
// design writes into the stages, and the latency is computed from the converters prepared at the
// top. Callers hold the processing lock.
void Dynamics::updateOversamplingFactor()
{
    const double fs = m_inputFormat.sampleRate;
    factor = std::clamp(oversampling.getValue(), 1, 4);
    oversampledRate = factor * fs;
    const int maxBlock = 8192;
    mainUp.prepare(Oversampler::Up, numChannels, factor, maxBlock);
    sideChainUp.prepare(Oversampler::Up, numChannels, factor, maxBlock);
    mainDown.prepare(Oversampler::Down, numChannels, factor, maxBlock * factor);
    // Samples already queued were written at the old factor; the request marks the position from
    // which the new one applies.
    requestAnalyzerRestart();

    designLength = dynamics::blockSizeForRate(oversampledRate);
    binFrequencies.resize(static_cast<size_t>(designLength / 2 + 1));
    // The design grid runs from 0 Hz to half the oversampled rate. With a designLength of 8192 at
    // 96 kHz the bins lie about 11.7 Hz apart and the last one is at 48 kHz.
    for (size_t i = 0; i < binFrequencies.size(); ++i)
        binFrequencies[i] = static_cast<float>(static_cast<double>(i) * oversampledRate / designLength);
    prepareSideChainStages();
    updateSideChainFilter();
    updateGainSignalFilter();
}

// Makes the two filter stages that updateSideChainFilter() alternates between, plus the buffers of
// the design. It leaves no filter active, so a caller that needs the bands must design afterwards.
// Sizes come from binFrequencies, designLength, numChannels and the estimated block length.
void Dynamics::prepareSideChainStages()
{
    const int K = static_cast<int>(binFrequencies.size());
    sideChainFilter = nullptr;
    sideChainResponse = Signal32();
    sideChainStage = 0;
    sideChainPartition = factor * dynamics::partitionSizeFor(getEstimatedBlockSize());
    if (K == 0 || numChannels <= 0)
        return;
    sideChainMagnitudes = Signal32(1, K, 1.0f);
    bandResponse = Signal32(1, K);
    designedResponse = Signal32(1, designLength);
    // A first design of these sizes makes the design's buffers and transform.
    phaseDistributions.createImpulseResponse(PhaseDistributions::MinimumPhase, designLength, 0, sideChainMagnitudes,
                                             designedResponse);
    replacementStage.reset();
    retiredStage.reset();
    for (int i = 0; i < 2; ++i)
        sideChainStages[i] = makeSideChainStage(sideChainStageResponses[i]);
}

// Builds a stage and runs one silent block of the greatest length through it, so that its buffers
// are made now and not during audio. The response and the history of that run are then dropped,
// leaving an idle stage. The caller's response buffer gets its final size here too.
std::unique_ptr<FirFilter> Dynamics::makeSideChainStage(Signal32& response)
{
    auto stage = std::make_unique<FirFilter>();
    stage->setAdaptiveUniformPartitionSize(sideChainPartition);
    response = Signal32(numChannels, designLength, 0.0f);
    stage->setImpulseResponse(response);
    // Output rows for the longest block the converters take.
    stage->process(Signal32(numChannels, factor * std::max(8192, getEstimatedBlockSize()), 0.0f));
    stage->setMultipleIRs(noResponses);
    stage->reset();
    return stage;
}

// Adopts a new block length without disturbing a running filter. With no filter active both stages
// are simply remade. Otherwise the running stage keeps its partition size, and a new spare and a
// replacement are built; the next design switches to the spare and puts the replacement in the
// place of the old stage.
void Dynamics::setEstimatedBlockSize(int samples)
{
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    reserveBlocks();
    if (allocatingRedesign || !formatValid || !sideChainStages[0] ||
        sideChainPartition == factor * dynamics::partitionSizeFor(samples))
        return;
    if (sideChainFilter == nullptr)
    {
        prepareSideChainStages(); // no stage runs
        return;
    }
    // The stage parked by an earlier swap is destroyed here, outside the redesign that process()
    // can trigger.
    retiredStage.reset();
    sideChainPartition = factor * dynamics::partitionSizeFor(samples);
    const int spare = 1 - sideChainStage;
    sideChainStages[spare] = makeSideChainStage(sideChainStageResponses[spare]);
    replacementStage = makeSideChainStage(replacementResponse);
}

// Designs one filter for the enabled bands: their magnitude responses are multiplied on the bin
// grid, turned into a minimum-phase impulse response and loaded into the idle stage, which then
// becomes the active one. Since the active stage is not written to, the switch is a change of
// index and pointer at the end.
void Dynamics::updateSideChainFilter()
{
    const auto& f = binFrequencies;
    const int K = static_cast<int>(f.size());
    if (K == 0 || numChannels <= 0)
        return;
    if (allocatingRedesign)
    {
        redesignSideChainAllocating();
        return;
    }
    // Stages made for another partition size or grid cannot take this design, so they are remade
    // first, which also drops the active filter.
    if (sideChainPartition != factor * dynamics::partitionSizeFor(getEstimatedBlockSize()) || !sideChainStages[0] ||
        sideChainMagnitudes.getNumOfSamples() != K)
        prepareSideChainStages(); // a block length announced since the format change
    float* H = sideChainMagnitudes.getWritePointer(0);
    std::fill_n(H, K, 1.0f);
    bool any = false;
    // Each enabled band's response, evaluated into the kept row, multiplies H.
    auto band = [&](bool enabled, auto&& evaluate) {
        if (!enabled)
            return;
        evaluate(bandResponse);
        const float* r = bandResponse.getReadPointer(0);
        for (int i = 0; i < K; ++i)
            H[i] *= r[i];
        any = true;
    };
    band(enableLowCut.getValue(), [&](Signal32& r) {
        // Slopes are set in dB per octave, and each filter order adds 6 dB per octave: 12 becomes
        // order 2, and the lowest setting of 3 becomes 0.5, so the order need not be whole.
        Butterworth::evaluateHighPassFilter(f, lowCutFrequency.getValue(), lowCutSlope.getValue() / 6.0f, 0.0f, r);
    });
    band(enableLowShelf.getValue(), [&](Signal32& r) {
        Butterworth::evaluateLowShelfFilter(f, lowShelfGain.getValue(), lowShelfFrequency.getValue(),
                                            lowShelfSlope.getValue() / 6.0f, 0.0f, r);
    });
    band(enablePeak.getValue(), [&](Signal32& r) {
        Butterworth::evaluatePeakFilter(f, peakGain.getValue(), peakFrequency.getValue(), peakBandwidth.getValue(),
                                        peakSlope.getValue() / 6.0f, r);
    });
    band(enableHighShelf.getValue(), [&](Signal32& r) {
        Butterworth::evaluateHighShelfFilter(f, highShelfGain.getValue(), highShelfFrequency.getValue(),
                                             highShelfSlope.getValue() / 6.0f, 0.0f, r);
    });
    band(enableHighCut.getValue(), [&](Signal32& r) {
        Butterworth::evaluateLowPassFilter(f, highCutFrequency.getValue(), highCutSlope.getValue() / 6.0f, 0.0f, r);
    });
    // With no band enabled the filter is switched off and process() uses the side chain as it is.
    // The stages stay in place for the next design.
    if (!any)
    {
        sideChainFilter = nullptr;
        sideChainResponse = Signal32();
        return;
    }
    phaseDistributions.createImpulseResponse(PhaseDistributions::MinimumPhase, designLength, 0, sideChainMagnitudes,
                                             designedResponse);
    // The spare takes the design and starts from silence in the planned
    // layout, as a new filter would; the stage it replaces lets go of its
    // response and becomes the spare.
    const int next = 1 - sideChainStage;
    // Signal32 copies can share their samples, so this drops the extra hold on the outgoing
    // stage's response before that stage becomes the spare.
    sideChainResponse = Signal32();
    Signal32& response = sideChainStageResponses[next];
    const float* h = designedResponse.getReadPointer(0);
    // The channels get identical copies, so the filter shifts them alike and channel linking
    // compares like with like.
    for (int c = 0; c < numChannels; ++c)
        std::copy_n(h, designLength, response.getWritePointer(c));
    FirFilter& stage = *sideChainStages[next];
    stage.setImpulseResponse(response);
    stage.reset();
    stage.adaptUniformPartitionSize(sideChainPartition);
    // A replacement is waiting only after the block length changed while a filter ran. The old
    // stage, with its outdated partition size, is parked in retiredStage rather than destroyed,
    // and the replacement becomes the spare together with its response buffer.
    if (replacementStage)
    {
        retiredStage = std::move(sideChainStages[sideChainStage]);
        sideChainStages[sideChainStage] = std::move(replacementStage);
        std::swap(sideChainStageResponses[sideChainStage], replacementResponse);
    }
    else
        sideChainStages[sideChainStage]->setMultipleIRs(noResponses);
    sideChainStage = next;
    sideChainFilter = &stage;
    sideChainResponse = response;
    // The new stage starts on a partition boundary. A last length of -1 matches no block, so
    // filterSideChain() cannot realign on the very first one.
    sideChainFill = 0;
    sideChainLastLength = -1;
}

// The same design as in updateSideChainFilter(), but with new vectors and a new FirFilter each
// time instead of the prepared stages; it is chosen by allocatingRedesign. A change to a band has
// to be made in both methods, or the two paths will sound different.
void Dynamics::redesignSideChainAllocating()
{
    const auto& f = binFrequencies;
    const int K = static_cast<int>(f.size());
    std::vector<float> H(static_cast<size_t>(K), 1.0f);
    bool any = false;
    auto multiply = [&](const Signal32& response) {
        const float* r = response.getReadPointer(0);
        for (int i = 0; i < K; ++i)
            H[static_cast<size_t>(i)] *= r[i];
        any = true;
    };
    if (enableLowCut.getValue())
        multiply(Butterworth::evaluateHighPassFilter(f, lowCutFrequency.getValue(), lowCutSlope.getValue() / 6.0f, 0.0f));
    if (enableLowShelf.getValue())
        multiply(Butterworth::evaluateLowShelfFilter(f, lowShelfGain.getValue(), lowShelfFrequency.getValue(),
                                                     lowShelfSlope.getValue() / 6.0f, 0.0f));
    if (enablePeak.getValue())
        multiply(Butterworth::evaluatePeakFilter(f, peakGain.getValue(), peakFrequency.getValue(),
                                                 peakBandwidth.getValue(), peakSlope.getValue() / 6.0f));
    if (enableHighShelf.getValue())
        multiply(Butterworth::evaluateHighShelfFilter(f, highShelfGain.getValue(), highShelfFrequency.getValue(),
                                                      highShelfSlope.getValue() / 6.0f, 0.0f));
    if (enableHighCut.getValue())
        multiply(Butterworth::evaluateLowPassFilter(f, highCutFrequency.getValue(), highCutSlope.getValue() / 6.0f, 0.0f));
    if (!any)
    {
        // sideChainFilter does not own its target, so it is cleared before the filter it may point
        // to is destroyed.
        sideChainFilter = nullptr;
        allocatedFilter.reset();
        sideChainResponse = Signal32();
        return;
    }
    Signal32 magnitudes(1, K);
    std::copy(H.begin(), H.end(), magnitudes.getWritePointer(0));
    const Signal32 h =
        phaseDistributions.createImpulseResponse(PhaseDistributions::MinimumPhase, designLength, 0, magnitudes);
    sideChainResponse = h.createMultichannelSignal(numChannels);
    allocatedFilter = std::make_unique<FirFilter>();
    sideChainFilter = allocatedFilter.get();
    sideChainFilter->setAdaptiveUniformPartitionSize(factor * dynamics::partitionSizeFor(getEstimatedBlockSize()));
    sideChainFilter->setImpulseResponse(sideChainResponse);
    sideChainFill = 0;
    sideChainLastLength = -1;
}

// Filters the side chain and fits the partition size to the host's block length. Two equal lengths
// in a row count as a steady length; then the filter is asked for a matching size and realigned if
// the size differs or blocks begin inside a partition. sideChainFilter must not be null.
void Dynamics::filterSideChain(const Signal32& input, Signal32& filtered)
{
    const int n = input.getNumOfSamples();
    FirFilter& filter = *sideChainFilter;
    if (n == sideChainLastLength)
    {
        const int size = filter.adaptivePartitionSizeFor(n);
        if (size > 0 && (size != filter.getUniformPartitionSize() || sideChainFill != 0) &&
            filter.adaptUniformPartitionSize(size))
        {
            sideChainFill = 0;
            sideChainRealignments.fetch_add(1);
        }
    }
    sideChainLastLength = n;
    filtered = filter.process(input);
    // The fill is the offset of the next block within a partition. With P = 512 and blocks of 480
    // it goes 480, then 960 % 512 = 448; zero means that blocks start on a boundary. The sum is
    // taken in 64 bits so that long blocks cannot overflow it.
    const int P = filter.getUniformPartitionSize();
    sideChainFill = P > 0 ? static_cast<int>((sideChainFill + static_cast<int64_t>(n)) % P) : 0;
}

// Derives the look-ahead from the latency parameter and gives the same length to the gain smoother
// and the main delay, which have to agree for the gain to meet the samples it was computed for.
void Dynamics::updateGainSignalFilter()
{
    const double fs = m_inputFormat.sampleRate;
    if (!(fs > 0.0) || numChannels <= 0)
        return;
    // The length is computed at the input rate and then multiplied, so it is a whole multiple of
    // the factor, with at least 3 input samples. At 48 kHz, 5 ms and factor 2 this is 2 * 240 =
    // 480.
    const int L = dynamics::msToSamples(latency.getValue(), fs);
    lookAhead = L >= 4 ? factor * L : factor * 3;
    gainSmoother.setLength(lookAhead, 1.0f);
    // Refilling with each channel's current gain lets a latency change in the middle of a gain
    // reduction go on from there instead of jumping to unity.
    for (int c = 0; c < numChannels; ++c)
        gainSmoother.fill(c, static_cast<size_t>(c) < gainState.size() ? gainState[static_cast<size_t>(c)] : 1.0f);
    // The detector window spans the hold time on top of the look-ahead. With 10 ms hold, 5 ms
    // latency, 48 kHz and factor 2 it is 2 * 480 + 480 = 1440 samples. process() repeats this sum
    // when only the hold time changes, so keep the two alike.
    const int h = dynamics::msToSamples(hold.getValue(), fs);
    detector.windowLength = factor * h + lookAhead;
    detector.reserve(numChannels, detector.windowLength);
    lookAheadDelay.setDelay(lookAhead);
    updateReportedLatency();
}

// Publishes the latency through atomics, so getProcessingInfo() can read it without the processing
// lock. The look-ahead is converted to input samples, for example 480 / 2 = 240, with no remainder
// as it is a multiple of the factor. The converters add their delay only from factor 2 up. Without
// a valid format both values are zero.
void Dynamics::updateReportedLatency()
{
    int output = 0, block = 0;
    if (formatValid)
    {
        output = factor < 2 ? lookAhead : lookAhead / factor;
        if (factor >= 2)
            block = mainUp.getDelay() + mainDown.getDelay();
    }
    reportedOutputLatency.store(output);
    reportedBlockLatency.store(block);
}

ProcessingInfo Dynamics::getProcessingInfo() const
{
    ProcessingInfo info;
    info.outputLatency = reportedOutputLatency.load();
    info.blockLatency = reportedBlockLatency.load();
    return info;
}

// Clears delay line, detector, converters and gain state for a new stream, keeping the parameters
// and filter design. The smoother is filled with 1 to match the unity gainState. It does nothing
// before a valid format is set.
void Dynamics::reset()
{
    std::lock_guard lock(getProcessingLock());
    if (!formatValid || m_outputFormat.getNumOfChannels() <= 0)
        return;
    // The line is sized for the longest look-ahead, not just the present one, because
    // updateGainSignalFilter() later only calls setDelay(). The delay is set again after
    // prepare().
    lookAheadDelay.prepare(numChannels, std::max(lookAhead, 4 * dynamics::msToSamples(30.0, m_inputFormat.sampleRate) + 16));
    lookAheadDelay.setDelay(lookAhead);
    detector.clear();
    detector.reserve(numChannels, detector.windowLength);
    requestAnalyzerRestart();
    for (Oversampler* c : {&mainUp, &sideChainUp, &mainDown})
        c->reset();
    initialiseChannelState();
    gainSmoother.fill(1.0f);
}

// The writing end of the analyzer queue, called from process() under the processing lock. It never
// waits for the reader: if room cannot be made, the block is left out of the display and the audio
// is unaffected.
void Dynamics::feedAnalyzer(const Signal32& s, int n)
{
    // The mono sum at the processing rate, queued for the reader.
    const uint64_t capacity = analyzerQueue.size();
    if (n <= 0 || static_cast<uint64_t>(n) > capacity)
        return;
    // Positions count up without wrapping to the capacity and are masked only for indexing, so
    // written minus read is the number of queued samples. Reading queueRead with acquire ensures
    // that the reader has finished copying a slot before it is overwritten.
    const uint64_t written = queueWritten.load(std::memory_order_relaxed);
    auto room = [&] { return capacity - (written - queueRead.load(std::memory_order_acquire)); };
    if (room() < static_cast<uint64_t>(n))
    {
        // Nobody has read for a while: the oldest samples are analysed here
        // to make room, unless a reader is at it right now.
        std::unique_lock analysis(analysisStateLock, std::try_to_lock);
        // Only the shortfall is analysed, to keep the cost in the audio path low: with 536 free
        // slots and 1024 new samples that is 488.
        if (analysis.owns_lock())
            analyseQueued(static_cast<uint64_t>(n) - room());
        // Checked again even without the lock, since the reader may have freed enough slots in the
        // meantime.
        if (room() < static_cast<uint64_t>(n))
            return; // dropped: the queue is full and being read
    }
    const size_t at = static_cast<size_t>(written & queueMask);
    // A block that reaches the end of the array goes on at its start. At index 65000 of 65536,
    // 1024 samples split into 536 and 488; otherwise the second run has length zero.
    const int first = static_cast<int>(std::min(static_cast<size_t>(n), analyzerQueue.size() - at));
    // Summed straight into the queue's (at most two) runs, the first two
    // channels in one pass, in the same order as one channel after another.
    const std::pair<float*, int> runs[2] = {{analyzerQueue.data() + at, first}, {analyzerQueue.data(), n - first}};
    const int channels = s.getNumOfChannels();
    int offset = 0;
    for (const auto& [to, length] : runs)
    {
        float* __restrict q = to;
        if (channels >= 2)
        {
            const float* __restrict a = s.getReadPointer(0) + offset;
            const float* __restrict b = s.getReadPointer(1) + offset;
            for (int i = 0; i < length; ++i)
                q[i] = a[i] + b[i];
        }
        else if (channels == 1)
            std::copy_n(s.getReadPointer(0) + offset, length, q);
        else
            std::fill_n(q, length, 0.0f);
        for (int c = 2; c < channels; ++c)
        {
            const float* __restrict r = s.getReadPointer(c) + offset;
            for (int i = 0; i < length; ++i)
                q[i] += r[i];
        }
        offset += length;
    }
    // The release store comes after the samples are written, so a reader that sees the new
    // position also sees the samples.
    queueWritten.store(written + static_cast<uint64_t>(n), std::memory_order_release);
    // In this mode the queue is emptied at once on the calling thread, unless another thread is
    // analysing.
    if (inlineAnalysis)
    {
        std::unique_lock analysis(analysisStateLock, std::try_to_lock);
        if (analysis.owns_lock())
            analyseQueued(std::numeric_limits<uint64_t>::max());
    }
}

// Packs queue position and factor into one word so that the reader cannot see a new position with
// an old factor. The low 5 bits hold the factor: position 1000 with factor 2 gives 1000 * 32 + 2 =
// 32002. A later request overwrites one not yet taken up.
void Dynamics::requestAnalyzerRestart()
{
    const uint64_t at = queueWritten.load(std::memory_order_relaxed);
    analyzerRestart.store(at << 5 | static_cast<uint64_t>(factor & 31), std::memory_order_release);
}

// Starts the analysis input afresh for the given factor; the caller holds analysisStateLock. The
// converter is prepared again only if its factor changes and is otherwise just cleared. The
// smoothed spectrum stays, so the display falls from its last values instead of dropping to zero.
void Dynamics::restartAnalysis(int analysisFactor)
{
    if (analyzerDown.getFactor() != std::max(analysisFactor, 1) || analyzerDown.getNumChannels() != 1)
        analyzerDown.prepare(Oversampler::Down, 1, analysisFactor, kAnalysisChunk);
    else
        analyzerDown.reset();
    analyzerFifo.clear();
}

// The reader's entry point: analyses what is queued. It returns false at once when another thread
// is analysing or setFormat() is rebuilding the state, and the caller can try again later.
bool Dynamics::analyseSideChain()
{
    std::unique_lock analysis(analysisStateLock, std::try_to_lock);
    if (!analysis.owns_lock())
        return false;
    analyseQueued(std::numeric_limits<uint64_t>::max());
    return true;
}

// Takes up to limit samples from the queue in chunks and applies restarts at their exact
// positions. The caller must hold analysisStateLock, which makes it the sole reader; that is why
// queueRead can be loaded relaxed.
void Dynamics::analyseQueued(uint64_t limit)
{
    // Samples written before the position was read are complete, and so is
    // every restart asked for before them.
    const uint64_t written = queueWritten.load(std::memory_order_acquire);
    uint64_t read = queueRead.load(std::memory_order_relaxed);
    const uint64_t end = read + std::min(written - read, limit);
    for (;;)
    {
        // A restart takes effect at the queue position where it was asked
        // for; of two asked for between readings, the later one counts.
        const uint64_t restart = analyzerRestart.load(std::memory_order_acquire);
        const bool pending = restart != restartSeen;
        // Tested before the end of the queue, so that a restart requested at the very last
        // position is applied as well.
        if (pending && (restart >> 5) <= read)
        {
            restartAnalysis(static_cast<int>(restart & 31));
            restartSeen = restart;
            continue;
        }
        if (read >= end)
            break;
        // A chunk stops at a pending restart, so samples from before it still go through the old
        // converter. Reading from 1000 to 9000 with a restart at 3000 gives 2000 samples, the
        // restart, then 4096 and 1904.
        uint64_t stop = end;
        if (pending)
            stop = std::min(stop, restart >> 5);
        const int count = static_cast<int>(std::min<uint64_t>(stop - read, kAnalysisChunk));
        dynamics::shape(analyzerChunk, 1, count);
        const size_t at = static_cast<size_t>(read & queueMask);
        const size_t first = std::min(static_cast<size_t>(count), analyzerQueue.size() - at);
        float* chunk = analyzerChunk.getWritePointer(0);
        std::memcpy(chunk, analyzerQueue.data() + at, first * sizeof(float));
        std::memcpy(chunk + first, analyzerQueue.data(), (static_cast<size_t>(count) - first) * sizeof(float));
        analyseBlock(analyzerChunk);
        read += static_cast<uint64_t>(count);
        // Slots are given back after each chunk, not at the end, so the writer finds room while a
        // long backlog is being worked off.
        queueRead.store(read, std::memory_order_release);
    }
}

// Brings the samples down to the input rate, collects them and transforms windowed frames that
// overlap by half. A frame needs one sample more than its length to be waiting; what remains is
// kept for the next call.
void Dynamics::analyseBlock(const Signal32& mono)
{
    const Signal32* low = &mono;
    if (analyzerDown.getFactor() >= 2)
    {
        analyzerDown.process(mono, analyzerLow);
        low = &analyzerLow;
    }
    if (low->getNumOfSamples() > 0)
        analyzerFifo.insert(analyzerFifo.end(), low->getReadPointer(0), low->getReadPointer(0) + low->getNumOfSamples());
    const int t = frameLength;
    if (t < 2)
        return;
    size_t consumed = 0;
    while (analyzerFifo.size() - consumed > static_cast<size_t>(t))
    {
        float* frame = analyzerFrame.getWritePointer(0);
        const float* w = analysisWindow.getReadPointer(0);
        for (int i = 0; i < t; ++i)
            frame[i] = analyzerFifo[consumed + static_cast<size_t>(i)] * w[i];
        analyzerTransform.forwardReal(analyzerFrame, analyzerBins);
        const std::complex<float>* bins = analyzerBins.getReadPointer(0);
        // The share of the old value kept per frame step, for a fall of 48 dB per second. With
        // 4096-sample frames at 48 kHz a step is 2048 samples, or 2.05 dB, so k is about 0.79.
        const float k = static_cast<float>(std::pow(10.0, (-48.0 * (t / 2) / analysisRate) / 20.0));
        for (int i = 0; i <= t / 2; ++i)
        {
            // The magnitude as a plain square root: std::abs goes through
            // hypotf, several times slower, for a display value.
            const float re = bins[i].real(), im = bins[i].imag();
            const float m = std::sqrt(re * re + im * im);
            float& v = smoothedSpectrum[static_cast<size_t>(i)];
            // Rises are taken over at once and falls are smoothed, so short peaks stay visible.
            // The first frame sets the values directly, as there is nothing to fall from.
            if (!spectrumStarted || m > v)
                v = m;
            else
                v += (1.0f - k) * (m - v);
        }
        spectrumStarted = true;
        publishSpectrum();
        consumed += static_cast<size_t>(t / 2);
    }
    // The used samples are removed once after the loop, which avoids moving the remainder for
    // every frame.
    if (consumed > 0)
        analyzerFifo.erase(analyzerFifo.begin(), analyzerFifo.begin() + static_cast<long>(consumed));
}

// Hands the smoothed spectrum to readers, who may keep a copy for as long as they like. A use
// count of 1 means that only the member holds the buffer. If the current one is held, the spare is
// filled and swapped in, so the samples in a reader's copy do not change.
void Dynamics::publishSpectrum()
{
    const int bins = static_cast<int>(smoothedSpectrum.size());
    std::lock_guard lock(analyzerMutex);
    // Write into whichever buffer no panel copy holds; swap it in.
    auto writable = [&](Signal32& s) {
        return s.getData() != nullptr && s.getData().use_count() == 1 && s.getNumOfSamples() == bins &&
               s.getNumOfChannels() == 1;
    };
    if (!writable(sideChainSpectrum))
    {
        if (!writable(spareSpectrum))
        {
            if (sideChainSpectrum.getData() != nullptr && sideChainSpectrum.getNumOfSamples() == bins)
                return; // both held by readers: skip this frame
            spareSpectrum = Signal32(1, bins); // first frame after a format change
        }
        std::swap(sideChainSpectrum, spareSpectrum);
    }
    std::copy(smoothedSpectrum.begin(), smoothedSpectrum.end(), sideChainSpectrum.getWritePointer(0));
}

// Handles one block from parameter changes to output. inputs[0] is the main signal, inputs[1] an
// optional external side chain, and there is one output. In the later steps N counts samples at
// the oversampled rate and n those at the input rate.
void Dynamics::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    std::lock_guard lock(getProcessingLock());
    outputs.resize(1);
    if (inputs.empty())
    {
        outputs[0] = Signal32();
        return;
    }
    const Signal32& input = inputs[0];
    const int n = input.getNumOfSamples();
    const int inChannels = input.getNumOfChannels();
    // This return comes before the flags are consumed, so parameter changes made meanwhile are
    // still applied with the next block that is processed.
    if (!formatValid || n <= 0 || inChannels <= 0 || input.getData() == nullptr)
    {
        outputs[0] = input;
        return;
    }

    // 1. Changed parameters, each flag consumed once.
    const bool factorChanged = consumeParameterModified(Oversampling);
    const bool latencyChanged = consumeParameterModified(Latency);
    const bool holdChanged = consumeParameterModified(HoldTime);
    bool bandsChanged = consumeParameterModified(LowCutFrequency);
    // The call stands to the left of || on purpose: the other way round a changed low cut
    // frequency would skip it, leaving the other flags set and causing a second redesign in the
    // next block.
    bandsChanged = consumeParametersModified(EnableLowCut, HighCutSlope) || bandsChanged;
    const bool thresholdChanged = consumeParametersModified(ThresholdLevel, Knee);
    (void)thresholdChanged;
    // These flags are cleared without further action because the values behind them are read anew
    // for each block.
    consumeParametersModified(MakeUpLevel, ChannelLinking);
    consumeParametersModified(SideChain, AutoRelease);
    const int oldOutput = reportedOutputLatency.load(), oldBlock = reportedBlockLatency.load();
    // A factor change also rebuilds the side-chain filter, look-ahead and hold, so the other flags
    // need no handling in that case. Likewise a latency change below already includes the hold
    // time.
    if (factorChanged && std::clamp(oversampling.getValue(), 1, 4) != factor)
        updateOversamplingFactor();
    else
    {
        if (latencyChanged)
            updateGainSignalFilter();
        else if (holdChanged)
        {
            detector.windowLength = factor * dynamics::msToSamples(hold.getValue(), m_inputFormat.sampleRate) + lookAhead;
            detector.reserve(numChannels, detector.windowLength);
        }
        if (bandsChanged)
            updateSideChainFilter();
    }
    if (oldOutput != reportedOutputLatency.load() || oldBlock != reportedBlockLatency.load())
        notifyLatencyChanged();

    const int C = numChannels;
    const float T = threshold.getValue(), R = ratio.getValue(), K = knee.getValue();

    // 2. Make-up.
    const float makeUpDb = autoMakeUp.getValue() ? std::max(-6.0f - staticCurve(0.0f, T, R, K), 0.0f) : makeUp.getValue();
    // Automatic make-up brings a 0 dB input to -6 dB but never turns the signal down. If the curve
    // maps 0 dB to -10 dB, the result is 4 dB, a factor of about 1.58. The manual level is ignored
    // then.
    float makeUpFactor = std::pow(10.0f, makeUpDb / 20.0f);

    // 3. The main signal with exactly C channels.
    const Signal32* main = &dynamics::fitChannels(input, C, mainBlock);
    if (factor >= 2)
    {
        mainUp.process(*main, upsampled);
        main = &upsampled;
    }
    const int N = main->getNumOfSamples();
    if (N <= 0 || main->getData() == nullptr)
    {
        outputs[0] = Signal32(); // the converter is still filling its window
        return;
    }

    // 4. Side chain.
    const Signal32* s = main;
    // An external side chain is used only if it is present and as long as the main block;
    // otherwise the main signal controls the gain.
    if (sideChainSource.getValue() == External && inputs.size() >= 2 && inputs[1].getData() != nullptr &&
        inputs[1].getNumOfChannels() > 0 && inputs[1].getNumOfSamples() == n)
    {
        const Signal32& ext = inputs[1];
        const Signal32* e = &ext;
        // A side chain with another channel count is averaged to mono and copied to all C
        // channels: samples of 0.4 and 0.2 become 0.3 everywhere.
        if (ext.getNumOfChannels() != C)
        {
            dynamics::shape(sideChain, C, n);
            float* first = sideChain.getWritePointer(0);
            std::fill_n(first, n, 0.0f);
            for (int c = 0; c < ext.getNumOfChannels(); ++c)
            {
                const float* r = ext.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                    first[i] += r[i];
            }
            const float scale = 1.0f / static_cast<float>(ext.getNumOfChannels());
            for (int i = 0; i < n; ++i)
                first[i] *= scale;
            for (int c = 1; c < C; ++c)
                std::copy_n(first, n, sideChain.getWritePointer(c));
            e = &sideChain;
        }
        if (factor >= 2)
        {
            sideChainUp.process(*e, externalUp);
            e = &externalUp;
        }
        // The two converters may deliver different lengths; as the gain is applied sample by
        // sample, the main signal then stands in.
        if (e->getNumOfSamples() == N)
            s = e;
    }
    Signal32 filtered;
    if (sideChainFilter)
    {
        filterSideChain(*s, filtered);
        s = &filtered;
    }

    // 5. Analyzer.
    if (analyzerEnabled.load(std::memory_order_relaxed))
        feedAnalyzer(*s, N);

    // 6. Detector level.
    dynamics::shape(level, C, N);
    if (detector.numChannels != C)
        detector.setNumChannels(C);
    for (int c = 0; c < C; ++c)
    {
        const float* src = s->getReadPointer(c);
        float* dst = level.getWritePointer(c);
        for (int i = 0; i < N; ++i)
            dst[i] = std::fabs(src[i]);
    }
    // The rows share one window position, so advance() follows once after all channels are done.
    // The delay line further down works the same way.
    detector.processRows(level.getWritePointers(), C, N);
    detector.advance(N);
    // From here on s must not be read, since it may point at this signal.
    filtered = Signal32();

    // 7. Channel linking.
    dynamics::linkChannels(level, linking.getValue(), true);

    // 8. Gain computer and smoothing.
    const double fs = oversampledRate;
    // Each coefficient is the part of a step that is left after one sample, set so that 10 percent
    // remains after the given time. An attack of 10 ms at 48 kHz is 480 samples, giving
    // 10^(-1/480), about 0.9952. The third one is the fixed 0.2 s average used by automatic
    // release.
    const double aAtt = std::pow(10.0, -1.0 / (attack.getValue() * 0.001 * fs));
    const double aRel = std::pow(10.0, -1.0 / (release.getValue() * 0.001 * fs));
    const double aAr = std::pow(10.0, -1.0 / (0.2 * fs));
    const float att = static_cast<float>(aAtt), oneMinusAtt = static_cast<float>(1.0 - aAtt);
    const float oneMinusRel = static_cast<float>(1.0 - aRel);
    const float ar = static_cast<float>(aAr), oneMinusAr = static_cast<float>(1.0 - aAr);
    // The range limits how far the gain may fall: 60 dB gives a lowest gain of 0.001.
    const float floorGain = std::pow(10.0f, -range.getValue() / 20.0f);
    // Levels are clamped to these bounds. A threshold of -12 dB and a knee of 8 dB give 0.1 and
    // about 0.63. At ratios of 1 and below there is no lower bend to stop at, so a tiny positive
    // value takes its place.
    const float lo = R > 1.0f ? std::pow(10.0f, (T - K) / 20.0f) : std::pow(10.0f, -196.0f / 20.0f);
    const float hi = std::pow(10.0f, (T + K) / 20.0f);
    const bool automatic = autoRelease.getValue();
    float q = oneMinusRel;
    const dynamics::CurveGain curve(T, R, K);
    dynamics::shape(gain, C, N);
    for (int c = 0; c < C; ++c)
    {
        const float* v = level.getReadPointer(c);
        float* G = gain.getWritePointer(c);
        float& state = gainState[static_cast<size_t>(c)];
        float& env = envelope[static_cast<size_t>(c)];
        float& slow = slowLevel[static_cast<size_t>(c)];
        // Target gains first (no sample depends on another), then the
        // smoothing recurrence. Below the lower clamp of a compressor the
        // curve is the identity: unity gain.
        dynamics::targetGains(v, G, N, curve, R > 1.0f, lo, hi, floorGain, false);
        if (!automatic)
        {
            // Channels are smoothed in pairs once the targets of both are ready, and an odd last
            // one alone. With three channels, c = 0 waits, c = 1 handles 0 and 1, and c = 2
            // handles itself.
            if (c % 2 == 1)
                dynamics::smoothGains(gain.getWritePointer(c - 1), G, N, gainState[static_cast<size_t>(c - 1)], state,
                                      R > 1.0f, att, oneMinusAtt, q);
            else if (c == C - 1)
                dynamics::smoothGains(G, N, state, R > 1.0f, att, oneMinusAtt, q);
            continue;
        }
        for (int i = 0; i < N; ++i)
        {
            // Clamping to lo, which is above zero, also keeps the slow average positive for the
            // division below.
            float z = std::max(v[i], lo);
            if (R <= 1.0f)
                z = std::min(z, hi);
            slow = ar * slow + oneMinusAr * z;
            const float r = env / slow;
            // The further the envelope stands above its slow average, the faster the release:
            // twice the average gives four times the base rate. The cap at 1 keeps the recurrence
            // from overshooting its target.
            if (r > 1.0f)
                q = std::min(r * r * oneMinusRel, 1.0f);
            if (z > env)
                env = att * env + oneMinusAtt * z;
            else
                env = (1.0f - q) * env + q * z;
            const float g = G[i];
            // Attack means moving away from rest: downwards for a compressor, upwards at ratios of
            // 1 and below.
            const bool attacking = R > 1.0f ? g < state : g > state;
            if (attacking)
                state = att * state + oneMinusAtt * g;
            else
                state = (1.0f - q) * state + q * g;
            G[i] = state;
        }
    }

    // 9. Look-ahead smoothing of the gain.
    gainSmoother.process(gain.getWritePointers(), C, N);
    // 10. Bypass.
    if (bypass)
    {
        for (int c = 0; c < C; ++c)
            std::fill_n(gain.getWritePointer(c), N, 1.0f);
        makeUpFactor = 1.0f;
    }

    // 3 (delay) and 11: y = delayed main times gain.
    dynamics::shape(delayed, C, N);
    // Without oversampling the result is written straight into the output buffer; otherwise it
    // goes to a work block that still has to be converted down.
    Signal32& result = factor >= 2 ? highResult : results.next(C, N);
    dynamics::shape(result, C, N);
    for (int c = 0; c < C; ++c)
    {
        float* d = delayed.getWritePointer(c);
        lookAheadDelay.processRow(c, main->getReadPointer(c), d, N);
        const float* G = gain.getReadPointer(c);
        float* y = result.getWritePointer(c);
        for (int i = 0; i < N; ++i)
            y[i] = d[i] * G[i];
    }
    // Moved on once for all channels; doing it inside the loop would give the later channels a
    // different delay.
    lookAheadDelay.advance(N);

    // 12. Writers at the input rate.
    auto publish = [&](const std::vector<BaseAudioWriter*>& writers, const Signal32& block) {
        if (writers.empty())
            return;
        const Signal32& low = dynamics::decimateInto(block, factor, decimated);
        for (BaseAudioWriter* w : writers)
            w->write(low);
    };
    // Writers receive the signal before make-up and mix, so they show the gain change alone. Both
    // calls share the decimated block, which the second one overwrites.
    publish(outputWriters, result);
    publish(gainWriters, gain);

    // 13, 14. Make-up and mix.
    const float wet = mix.getValue();
    for (int c = 0; c < C; ++c)
    {
        float* y = result.getWritePointer(c);
        const float* d = delayed.getReadPointer(c);
        if (wet < 100.0f)
        {
            // Make-up applies to the wet share only. A mix of 60 percent with a factor of 2 gives
            // a = 1.2 and b = 0.4. The dry share comes from the delayed signal, so it lines up
            // with the wet one and does not comb-filter.
            const float a = makeUpFactor * wet / 100.0f, b = (100.0f - wet) / 100.0f;
            for (int i = 0; i < N; ++i)
                y[i] = y[i] * a + d[i] * b;
        }
        else if (makeUpFactor != 1.0f)
            for (int i = 0; i < N; ++i)
                y[i] *= makeUpFactor;
    }

    // 15. Back to the input rate; channels beyond the format pass unchanged.
    Signal32 out = result;
    if (factor >= 2)
    {
        // The row is requested one sample longer than N / factor, the margin that reserveBlocks()
        // has already provided for.
        Signal32& low = results.next(C, N / factor + 1);
        mainDown.process(result, low);
        out = low;
    }
    outputs[0] = dynamics::restoreChannels(out, input, results);
}
} // namespace velk::audio
