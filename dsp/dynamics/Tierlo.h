#pragma once

// Multiband compressor and expander: three crossovers (linear or mixed
// phase) split the input into four bands that sum to the delayed input; each
// band has its own detector, static curve, attack and (automatic) release and
// smoothed gain. Publishes band meters and a smoothed output spectrum.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/HannSmoother.h"
#include "dsp/dynamics/RunningMaximum.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace velk::audio
{
class Tierlo : public BaseAudioProcessor
{
public:
    enum BandMode : int32_t
    {
        Disabled = 0,
        Enabled = 1,
        Solo = 2
    };
    enum PhaseMode : int32_t
    {
        MixedPhase = 0,
        LinearPhase = 1
    };

    static constexpr int numBands = 4;
    static constexpr int numCrossovers = 3;

    enum Parameter
    {
        InputBandGain = 0,     // + band
        ThresholdLevel = 4,    // + band
        Ratio = 8,             // + band
        Knee = 12,             // + band
        AttackTime = 16,       // + band
        ReleaseTime = 20,      // + band
        CrossoverFrequency = 24, // + crossover
        CrossoverSlope = 27,   // + crossover
        InputLevel = 30,
        OutputLevel = 31,
        BandModes = 32,        // + band
        OutputBandGain = 36,   // + band
        AutoRelease = 40,      // + band
        ChannelLinking = 44,
        Phase = 45,
        Latency = 46,
        numParameters = 47
    };

    Tierlo();
    ~Tierlo() override;

    // False (and pass-through) unless both rates are equal and above 5 Hz.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    // Crossover frequencies stay between their neighbours (except while a
    // state loads; the loaded set is put in order afterwards).
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    bool loadState(std::shared_ptr<files::InputStream> stream) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    void updateFilters();
    // The band's static curve, levels in dB.
    float computeOutputLevel(int band, float level) const;
    // The stored output spectrum on points logarithmically from 20 Hz to
    // half the rate; empty before the first analysis frame and while the
    // processing holds the lock (it never waits). Message thread.
    Signal32 getOutputSpectrum(int points);

    // The designed band responses (one channel each) and crossover
    // high-passes.
    const std::array<Signal32, numBands>& getBandResponses() const { return bandResponses; }
    const std::array<Signal32, numCrossovers>& getCrossoverResponses() const { return crossoverResponses; }
    int getSmoothingLength() const { return smoothingLength; }
    int getCrossoverDelay() const { return crossoverDelay; }
    int getAnalysisLength() const { return analysisLength; }

    // Changed only under the processing lock.
    std::array<std::vector<BaseAudioWriter*>, numBands> bandOutputWriters;
    std::array<std::vector<BaseAudioWriter*>, numBands> bandGainWriters;

protected:
    // Each crossover at least its lower neighbour, in index order (after a
    // whole set was loaded).
    void orderCrossovers();

private:
    struct Band
    {
        std::vector<float> envelope, gainState, slowAverage;
        dynamics::HannSmoother smoothing; // starts from silence
        RunningMaximum maximum;
        dynamics::RingDelay delay;
        Signal32 level, gain, y;
    };

    void resetBandState(int band);
    void analyse(const Signal32& out);
    void updateReportedLatency();
    // The mix, split, band, crossover and output blocks for the estimated
    // block size.
    void reserveBlocks();

    std::array<TypedProcessorParameter<float>, numBands> inputBandGain, threshold, ratio, knee, attack, release,
        outputBandGain;
    std::array<TypedProcessorParameter<float>, numCrossovers> crossoverFrequency, crossoverSlope;
    TypedProcessorParameter<float> inputLevel, outputLevel, channelLinking, latency;
    std::array<TypedProcessorParameter<BandMode>, numBands> bandMode;
    std::array<BoolProcessorParameter, numBands> autoRelease;
    TypedProcessorParameter<PhaseMode> phaseMode;

    bool formatValid = false;
    int numChannels = 0;
    // The crossover high-passes as one convolver of three responses (the
    // same in every channel), sharing the input's transforms. A band is its
    // lower edge's output (a high-pass, or the input delayed by e) less its
    // upper edge's (the next band in use).
    FirFilter crossovers;
    int lastBlockLength = -1;
    dynamics::RingDelay inputDelay;
    std::array<int, numBands> lowerEdge{}, upperEdge{}; // a high-pass, or -1
    int crossoverDelay = 0; // e
    std::array<Band, numBands> bands;
    int smoothingLength = 0; // t
    std::array<Signal32, numBands> bandResponses;
    std::array<Signal32, numCrossovers> crossoverResponses;

    FourierTransform transform;
    Signal32 analysisWindow;
    int analysisLength = 0; // U
    std::vector<std::vector<float>> analysisFifo;
    Signal32 analysisFrame;
    ComplexSignal32 analysisBins;
    Signal32 outputSpectrum; // guarded by the processing lock
    bool spectrumStarted = false;
    MapScale map;
    int cachedPoints = 0;

    std::vector<dynamics::GainSmoothing> smoothing; // a row per band and channel
    Signal32 mix, widened, delayedInput, split;
    dynamics::OutputBuffers results;
    std::atomic<int> reportedOutputLatency{0};
};
} // namespace velk::audio
