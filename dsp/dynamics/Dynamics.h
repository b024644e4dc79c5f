#pragma once

// Compressor and expander: a delayed copy of the input times a gain computed
// from a side chain (the input or a second signal) that may be equalised,
// with look-ahead, hold, channel linking, a soft-knee static curve, a gain
// floor, attack and (automatic) release, make-up, dry/wet mix and 1 .. 4
// times oversampling. Publishes its output and gain to level writers and a
// smoothed side-chain spectrum.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/PhaseDistributions.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/HannSmoother.h"
#include "dsp/dynamics/Oversampler.h"
#include "dsp/dynamics/RunningMaximum.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class Dynamics : public BaseAudioProcessor
{
public:
    enum SideChainSource : int32_t
    {
        Internal = 0,
        External = 1
    };

    enum Parameter
    {
        ThresholdLevel = 0,
        Ratio,
        Knee,
        MakeUpLevel,
        AutomaticMakeUp,
        AttackTime,
        ReleaseTime,
        HoldTime,
        Latency,
        ChannelLinking,
        LowCutFrequency,
        Oversampling,
        EnableLowCut,
        LowCutSlope,
        EnableLowShelf,
        LowShelfFrequency,
        LowShelfGain,
        LowShelfSlope,
        EnablePeak,
        PeakFrequency,
        PeakGain,
        PeakBandwidth,
        PeakSlope,
        EnableHighShelf,
        HighShelfFrequency,
        HighShelfGain,
        HighShelfSlope,
        EnableHighCut,
        HighCutFrequency,
        HighCutSlope,
        SideChain,
        Mix,
        Range,
        AutoRelease,
        numParameters
    };

    Dynamics();
    ~Dynamics() override;

    // False (and pass-through) unless both rates are equal and positive.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    // A new length plans the side-chain filters for it here, so that the
    // next redesign in process allocates nothing either.
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    // inputs[0] main, inputs[1] (optional) the external side chain.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    void updateOversamplingFactor();
    // Every working block for the estimated block size at any oversampling.
    void reserveBlocks();
    void updateSideChainFilter();
    void updateGainSignalFilter();

    // The static curve: output level in dB for a level in dB.
    static float staticCurve(float level, float threshold, float ratio, float knee);

    int getLookAheadLength() const { return lookAhead; }
    int getDetectorWindow() const { return detector.windowLength; }
    int getDesignLength() const { return designLength; }
    bool hasSideChainFilter() const { return sideChainFilter != nullptr; }
    // Test and benchmark hook: redesigns build a new filter from freshly allocated
    // responses, as a reference for the allocation-free redesign.
    void setAllocatingRedesign(bool on) { allocatingRedesign = on; }
    // The side-chain equaliser's impulse response (empty without one).
    const Signal32& getSideChainResponse() const { return sideChainResponse; }
    // Times the side-chain filter's partitions were laid out again on the
    // block grid or re-cut for another block length (a test hook).
    int64_t getSideChainRealignments() const noexcept { return sideChainRealignments.load(); }
    // The side-chain filter's current partition size (0 without a filter).
    int getSideChainPartitionSize() const { return sideChainFilter ? sideChainFilter->getUniformPartitionSize() : 0; }

    // Writers are changed only under the processing lock.
    std::vector<BaseAudioWriter*> outputWriters;
    std::vector<BaseAudioWriter*> gainWriters;
    std::atomic<bool> analyzerEnabled{false};
    // t/2 + 1 magnitudes, guarded by analyzerMutex.
    Signal32 sideChainSpectrum;
    std::mutex analyzerMutex;

    // Processing queues the side-chain samples; their spectrum is worked out
    // here, by the panel's timer, off the processing thread. Returns false
    // when another thread is analysing them at the moment (nothing waits).
    // Processing analyses the oldest queued samples itself when the queue has
    // no room for a block, so the spectrum is the same however often (or
    // whether) this is called.
    bool analyseSideChain();
    // Test hook: processing analyses every block itself, the reference for
    // the queued analysis.
    void setInlineAnalysis(bool on) { inlineAnalysis = on; }
    // Held by whoever analyses the queue; processing only tries it.
    std::mutex analysisStateLock;
    // Room left in the side-chain queue, in samples at the processing rate
    // (a test hook).
    uint64_t getSideChainQueueRoom() const noexcept
    {
        return analyzerQueue.size()
               - (queueWritten.load(std::memory_order_acquire) - queueRead.load(std::memory_order_acquire));
    }

private:
    void initialiseChannelState();
    void feedAnalyzer(const Signal32& s, int n);
    void analyseQueued(uint64_t limit);
    void analyseBlock(const Signal32& mono);
    void restartAnalysis(int analysisFactor);
    void publishSpectrum();
    void prepareBuffers(int maxLength);

    TypedProcessorParameter<float> threshold, ratio, knee, makeUp;
    BoolProcessorParameter autoMakeUp;
    TypedProcessorParameter<float> attack, release, hold, latency, linking, lowCutFrequency;
    TypedProcessorParameter<int> oversampling;
    BoolProcessorParameter enableLowCut;
    TypedProcessorParameter<float> lowCutSlope;
    BoolProcessorParameter enableLowShelf;
    TypedProcessorParameter<float> lowShelfFrequency, lowShelfGain, lowShelfSlope;
    BoolProcessorParameter enablePeak;
    TypedProcessorParameter<float> peakFrequency, peakGain, peakBandwidth, peakSlope;
    BoolProcessorParameter enableHighShelf;
    TypedProcessorParameter<float> highShelfFrequency, highShelfGain, highShelfSlope;
    BoolProcessorParameter enableHighCut;
    TypedProcessorParameter<float> highCutFrequency, highCutSlope;
    TypedProcessorParameter<SideChainSource> sideChainSource;
    TypedProcessorParameter<float> mix, range;
    BoolProcessorParameter autoRelease;

    bool formatValid = false;
    int numChannels = 0;
    std::vector<float> envelope, gainState, slowLevel;
    double oversampledRate = 0.0;
    int factor = 1; // the oversampling the converters are set up for
    int lookAhead = 3;
    dynamics::HannSmoother gainSmoother;
    RunningMaximum detector;
    dynamics::RingDelay lookAheadDelay;
    // The side-chain equaliser runs in one of two filters of one planned
    // layout; a redesign writes the other (the spare) and swaps, so that it
    // allocates, plans and frees nothing. The spare holds no response, so
    // that its response rows are written in place.
    void prepareSideChainStages();
    // A filter planned for sideChainPartition that holds no response; its
    // response rows are made in `response`.
    std::unique_ptr<FirFilter> makeSideChainStage(Signal32& response);
    void redesignSideChainAllocating();
    FirFilter* sideChainFilter = nullptr; // the stage in use, or none
    std::unique_ptr<FirFilter> sideChainStages[2];
    Signal32 sideChainStageResponses[2];
    int sideChainStage = 0;     // the stage used last
    int sideChainPartition = 0; // the stages' planned partition size
    // After a new announced length: the running filter keeps its layout
    // until the next redesign, which puts this one in its slot and moves it
    // to the retired slot (let go outside process).
    std::unique_ptr<FirFilter> replacementStage, retiredStage;
    Signal32 replacementResponse;
    Signal32 sideChainMagnitudes, bandResponse, designedResponse;
    const std::vector<Signal32> noResponses;
    bool allocatingRedesign = false;
    std::unique_ptr<FirFilter> allocatedFilter;
    Signal32 sideChainResponse;
    // The side-chain filter follows the block length: partitions of a whole
    // fraction of a length seen twice in a row (adaptive uniform layout). A
    // converter restart holds back samples and so shifts the side chain off
    // the partition grid, where every block costs a partial pass; the next
    // two blocks of one length lay the partitions out on the grid again from
    // the filter's kept input. The output stays the same within rounding.
    void filterSideChain(const Signal32& input, Signal32& filtered);
    int sideChainFill = 0;        // input since the last partition boundary
    int sideChainLastLength = -1; // the previous block's length
    std::atomic<int64_t> sideChainRealignments{0};
    Oversampler mainUp, sideChainUp, mainDown, analyzerDown;
    Signal32 upsampled, externalUp, highResult, analyzerLow;
    int designLength = 0;
    std::vector<float> binFrequencies;
    PhaseDistributions phaseDistributions;

    // Analyzer.
    int frameLength = 0;
    Signal32 analysisWindow;
    std::vector<float> analyzerFifo;
    Signal32 analyzerFrame;
    ComplexSignal32 analyzerBins;
    FourierTransform analyzerTransform;
    std::vector<float> smoothedSpectrum;
    Signal32 spareSpectrum;
    bool spectrumStarted = false;
    // The queue of mono side-chain samples at the processing rate: a ring
    // that processing writes and whoever holds analysisStateLock reads. The
    // analysis state above (converter, frames, spectrum) belongs to the
    // reader; processing asks for a restart (reset, another factor) by
    // storing the queue position and factor in analyzerRestart.
    std::vector<float> analyzerQueue;
    uint64_t queueMask = 0;
    // Each end's position on a cache line of its own, so that the reader's
    // stores do not take the writer's line away from processing.
    alignas(64) std::atomic<uint64_t> queueWritten{0};
    alignas(64) std::atomic<uint64_t> queueRead{0};
    alignas(64) std::atomic<uint64_t> analyzerRestart{0}; // position << 5 | factor
    uint64_t restartSeen = 0;                 // the reader's
    Signal32 analyzerChunk;
    double analysisRate = 0.0;
    bool inlineAnalysis = false;
    void requestAnalyzerRestart();

    // Working blocks, reused from block to block.
    Signal32 mainBlock, delayed, sideChain, level, gain, decimated;
    dynamics::OutputBuffers results;
    std::atomic<int> reportedOutputLatency{0};
    std::atomic<int> reportedBlockLatency{0};
    void updateReportedLatency();
};
} // namespace velk::audio
