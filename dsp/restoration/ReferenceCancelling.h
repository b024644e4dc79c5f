#pragma once

// Removes from a recorded signal the part that a second, reference recording
// explains. A two-channel input carries the signal in one channel and the
// reference in the other ("ReferenceChannel"). Per bin, while analysis is on,
// the transfer from reference to signal is learnt as the most frequent level
// ratio (0.2 dB buckets over -64 .. +64 dB); the transfer, optionally shaped
// by a four-band curve, scales the reference magnitude plus a decaying
// ambience tail of it, and that magnitude is subtracted from the signal's.
// Both output channels carry the result.

#include "core/audio/SharedHandOver.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class ReferenceCancelling : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        ReductionLevelIndex = 0,
        AmbienceLevelIndex,
        ReverbTimeIndex,
        TimeAlignIndex,
        ReferenceChannelIndex,
        EnableEmphasisFilterIndex,
        LowShelfFrequencyIndex,
        LowShelfGainIndex,
        LowShelfSlopeIndex,
        LowMidFrequencyIndex,
        LowMidGainIndex,
        LowMidBandWidthIndex,
        HighMidFrequencyIndex,
        HighMidGainIndex,
        HighMidBandWidthIndex,
        HighShelfFrequencyIndex,
        HighShelfGainIndex,
        HighShelfSlopeIndex,
        AnalysisModeIndex,
        ResidualModeIndex
    };

    static constexpr int bucketCount = 640;
    static constexpr float ratioRange = 64.0f; // dB either side

    ReferenceCancelling();
    ~ReferenceCancelling() override;

    // Two channels, equal rates and speaker lists, and a rate whose hop is at
    // least one sample (25 Hz and up).
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // The assembled blocks sized for blocks up to samples as well.
    void setEstimatedBlockSize(int samples) override;
    // The base's latency; the signal channel's "TimeAlign" delay is the
    // further sample count.
    ProcessingInfo getProcessingInfo() const override;
    // The base's frames and both delay lines; the estimate survives. A block
    // met while a reset waits for the processing lock or holds it is not
    // processed: it comes out silent instead of waiting.
    void reset() override;

    // A block without exactly two channels is returned unchanged.
    Signal32 process(const Signal32& block, bool bypass) override;
    using FrameSpectrumProcessor::process;
    std::string getName() const override { return "Reference Canceller"; }

    void updateUserTransferFunction();
    // Histogram cleared; with analysis off (at the call) the estimated
    // transfer becomes 1. Takes no lock: the next block, format change or
    // replaced estimate carries it out, and getEstimatedTransferFunction
    // shows its result at once.
    void resetEstimation();

    // One row of FFT size / 2 + 1 values: a copy of the estimate as the
    // processing side last showed it (after every analysed frame and every
    // change of the estimate). Takes no lock that processing takes, so a
    // state save never holds up a block.
    Signal32 getEstimatedTransferFunction() const;
    // Replaces the estimate (a restored state); resampled linearly to the
    // current bin count when the sizes differ. Like the restore below it
    // takes no lock that processing takes: the next block (or format) takes
    // the new estimate over, and getEstimatedTransferFunction shows it at
    // once.
    void setEstimatedTransferFunction(const Signal32& transfer);
    // Replaces the estimate with a stored one (finite, non-negative values,
    // checked by the caller). With a format, bin i of B takes the first row's
    // value at floor(i * L / B), or 1 when either count is 0; the histogram
    // stays. Before a format the rows are kept as they are, and a format of
    // L bins takes them over with an empty histogram. Takes no lock that
    // processing takes; a reset asked for before it is carried out first.
    void restoreEstimatedTransferFunction(const Signal32& stored);
    // Copies under the display lock, empty until a frame has run since the
    // format: the signal channel's magnitudes of the latest frame and the
    // transfer the subtraction used there (estimate times emphasis).
    Signal32 getInputDisplaySpectrum() const;
    Signal32 getEffectiveTransferFunction() const;
    int getSignalDelay() const { return m_signalDelay.length; }
    int getReferenceDelay() const { return m_referenceDelay.length; }

    TypedProcessorParameter<float> m_reductionLevel;
    TypedProcessorParameter<float> m_ambienceLevel;
    TypedProcessorParameter<float> m_reverbTime;
    TypedProcessorParameter<float> m_timeAlign;
    TypedProcessorParameter<int> m_referenceChannel;
    BoolProcessorParameter m_enableEmphasisFilter;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfGain;
    TypedProcessorParameter<float> m_lowShelfSlope;
    TypedProcessorParameter<float> m_lowMidFrequency;
    TypedProcessorParameter<float> m_lowMidGain;
    TypedProcessorParameter<float> m_lowMidBandWidth;
    TypedProcessorParameter<float> m_highMidFrequency;
    TypedProcessorParameter<float> m_highMidGain;
    TypedProcessorParameter<float> m_highMidBandWidth;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfGain;
    TypedProcessorParameter<float> m_highShelfSlope;
    BoolProcessorParameter m_analysisMode;
    BoolProcessorParameter m_residualMode;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    // An estimate handed to processing: one row per format bin, or before any
    // format the rows as stored.
    struct OfferedEstimate
    {
        Signal32 values;
        int bins = 0;          // the bin count of the format it was made for (0: none)
        int restoredBins = -1; // before a format: the bins a format takes over (-1: none)
        int resetBits = 0;     // an estimation reset asked for before the offer
        uint64_t number = 0;
    };

    // A whole-sample delay of one row over a ring that holds the longest
    // "TimeAlign"; no allocation per block.
    struct DelayLine
    {
        std::vector<float> ring;
        size_t write = 0;
        int length = 0;
        void clear();
        void run(const float* in, float* out, int n);
    };

    void updateDelays();
    void rebuildEmphasisCurve();
    void clearHistogram();
    // Under the processing lock: the estimation reset asked for (unity: the
    // transfer becomes 1), and one that resetEstimation() left pending.
    void applyEstimationReset(bool unity);
    void applyPendingEstimationReset();
    // Under the processing lock: takes over an offered estimate made for
    // this format (mayAllocate: one made before any format too).
    void takeOfferedEstimate(bool mayAllocate);
    // Under the offer lock: hands `offer` to processing, with the estimation
    // reset still pending at the call.
    void offerEstimate(std::shared_ptr<OfferedEstimate> offer);
    // Shows the estimate to getEstimatedTransferFunction (under the
    // processing lock). mayAllocate: new copies of the estimate's shape
    // (not real-time); otherwise a free kept copy is rewritten, and when
    // none is free or a reader is busy it is shown by a later block.
    void publishEstimate(bool mayAllocate);
    // The block's shape in silence, from a buffer that processing keeps.
    Signal32 silentBlock(const Signal32& block);

    std::vector<int32_t> m_histogram; // bins x bucketCount
    // Per bin the current mode bucket and its count (kept as counters grow).
    std::vector<int32_t> m_modeBucket;
    std::vector<int32_t> m_modeCount;
    std::array<float, bucketCount> m_bucketTransfer {};
    Signal32 m_estimatedTransfer;
    Signal32 m_userTransfer;
    Signal32 m_emphasisCurve;
    Signal32 m_emphasisBand; // one band of the curve while it is built
    bool m_emphasisCurveValid = false;
    Signal32 m_ambienceEnvelope;
    Signal32 m_lastSignalMagnitudes;
    // What the display copies; written when the lock is free.
    Signal32 m_inputDisplay;
    Signal32 m_effectiveDisplay;
    bool m_displayValid = false;
    // Bins of an estimate restored before any format (0: none).
    int m_restoredBins = 0;
    std::vector<float> m_binFrequencies;
    DelayLine m_referenceDelay;
    DelayLine m_signalDelay;
    std::atomic<int32_t> m_reportedSignalDelay{0};
    // Guards the display copies only; a frame never waits for it.
    mutable std::mutex m_displayLock;

    // Scratch kept between blocks and frames. The assembled blocks stay
    // queued in the base until framed: the pool holds as many as that can
    // be for the block lengths met so far.
    // The assembly pool and the silent block for the lengths noted.
    void reserveAssembly();
    SignalBlockPool m_assemblyPool;
    BlockLengthRange m_blockLengths;
    Signal32 m_referenceMagnitudes;
    std::vector<int32_t> m_buckets;
    ComplexSignal32 m_output;

    // The shown estimate: kept copies of its shape, rewritten only while
    // nobody but this array holds them.
    struct EstimateCopy
    {
        Signal32 values;
        bool present = false; // false: there is no estimate yet
        uint64_t takenOffer = 0; // the last offer taken over when written
    };
    std::array<std::shared_ptr<EstimateCopy>, 4> m_estimateCopies;
    PublishedPointer<EstimateCopy> m_shownEstimate;
    bool m_estimateUnshown = false;
    // An estimate offered to processing by a restore: kept copies on the
    // offering side, replaced only while nobody but this array holds them,
    // so processing never lets the last reference go.
    std::array<std::shared_ptr<OfferedEstimate>, 4> m_offers;
    PublishedPointer<OfferedEstimate> m_offered;
    uint64_t m_offerCount = 0; // under m_offerLock
    uint64_t m_takenOffer = 0; // processing side
    // Orders restores and formats; processing never takes it.
    std::mutex m_offerLock;
    // The low bits ask for a reset; the count above them grows with every
    // request, so that clearing the bits never swallows a newer one.
    enum : int
    {
        ClearHistogram = 1,
        UnityTransfer = 2,
        ResetBits = 3,
        RequestStep = 4
    };
    std::atomic<int> m_pendingEstimationReset{0};
    // Resets waiting for the processing lock or holding it.
    std::atomic<int> m_resetsUnderWay{0};
    Signal32 m_silentBlock;
};
} // namespace velk::audio
