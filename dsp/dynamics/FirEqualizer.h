#pragma once

// The twelve-band equalizer: every band is a magnitude response on a linear
// frequency grid; the bands are multiplied per channel mode and turned into
// minimum, mixed or linear phase impulse responses that one or two
// partitioned convolvers run. A redesign starts at most once per 100 ms of
// audio and is made in steps over the following blocks while the running
// convolvers play on; the new ones are primed with the recent input and
// crossfaded over one block. Two spectrum analyzers feed the panels.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class FirEqualizer : public BaseAudioProcessor
{
public:
    enum FilterType : int32_t
    {
        LowShelf = 0,
        Peak = 1,
        HighShelf = 2,
        LowCut = 3,
        Notch = 4,
        BandPass = 5,
        HighCut = 6,
        Tilt = 7,
        Disabled = 8
    };
    enum ChannelMode : int32_t
    {
        Both = 0,
        Mid = 1,
        Side = 2,
        Left = 3,
        Right = 4
    };
    enum PhaseMode : int32_t
    {
        MinimumPhase = 0,
        MixedPhase = 1,
        LinearPhase = 2
    };
    enum AnalyzerMode : int32_t
    {
        AnalyzerDisabled = 0,
        InputMid = 1,
        InputSide = 2,
        InputLeft = 3,
        InputRight = 4,
        OutputMid = 5,
        OutputSide = 6,
        OutputLeft = 7,
        OutputRight = 8
    };

    static constexpr int numBands = 12;
    static constexpr int numParameters = 115;
    // Parameter indexes (band parameters: base + band 0 .. 11).
    enum ParameterIndex : int
    {
        FilterTypeBase = 0,
        FrequencyBase = 12,
        GainBase = 24,
        BandWidthBase = 36,
        SlopeBase = 48,
        ChannelModeBase = 60,
        MasterGainIndex = 72,
        PhaseModeIndex = 73,
        LatencyIndex = 74,
        GainBandwidthLinkIndex = 75,
        AnalyzerMode1Index = 76,
        AnalyzerMode2Index = 77,
        AutoGainIndex = 78,
        ResonanceBase = 79,
        SoloBase = 91,
        BypassBase = 103
    };

    // The parameters that shape the filters and the design grid.
    struct FilterParams
    {
        TypedProcessorParameter<PhaseMode> phaseMode;
        TypedProcessorParameter<float> latency; // ms
        BoolProcessorParameter autoGain;
        TypedProcessorParameter<float> masterGain; // dB
        std::array<TypedProcessorParameter<FilterType>, numBands> filterType;
        std::array<TypedProcessorParameter<float>, numBands> frequency;
        std::array<TypedProcessorParameter<float>, numBands> gain;
        std::array<TypedProcessorParameter<float>, numBands> bandWidth;
        std::array<TypedProcessorParameter<float>, numBands> slope;
        std::array<TypedProcessorParameter<float>, numBands> resonance;
        std::array<TypedProcessorParameter<ChannelMode>, numBands> channelMode;
        std::array<BoolProcessorParameter, numBands> bypass;
        std::array<BoolProcessorParameter, numBands> solo;
        BoolProcessorParameter gainBandwidthLink;

        // The convolvers' largest uniform partition size (0: the default
        // layout).
        int32_t partitionSize = 0;
        // The convolvers pair their transforms (FirFilter::setPairedTransforms).
        bool pairedTransforms = true;
        int32_t fftSize = 0;      // N
        int32_t filterLength = 0; // L
        double sampleRate = 0.0;
        int32_t numChannels = 0;
        std::vector<float> binFrequencies; // N/2 + 1
        Signal32 lowPassWeights;           // 1 x N/2 + 1, unit sum
        std::vector<double> logBinFrequencies; // ln of each bin frequency (-inf at 0 Hz)

        // The mixed-phase delay D in samples (0 without a grid).
        int mixedPhaseDelay() const;

        // The last magnitude response of each band and the values it was
        // made from: a design evaluates again only the bands that changed.
        // Emptied when the grid changes.
        struct BandResponse
        {
            bool valid = false;
            int type = 0;
            bool soloed = false;
            float frequency = 0.0f, gain = 0.0f, bandWidth = 0.0f, slope = 0.0f, resonance = 0.0f;
            std::vector<float> magnitudes;
        };
        mutable std::array<BandResponse, numBands> bandResponses;
    };

    struct FilterResults
    {
        FilterResults() = default;
        FilterResults(FilterResults&&) noexcept = default;
        FilterResults& operator=(FilterResults&&) noexcept = default;
        ~FilterResults();

        std::unique_ptr<FirFilter> midSideVavivavur;
        std::unique_ptr<FirFilter> convolver;
        bool summed = false;
        // The summed stage runs the left/right and mid/side stages in one.
        bool folded = false;
        // The phase mode and mixed-phase delay (samples) it was made for.
        int phaseMode = MinimumPhase;
        int delay = 0;
    };

    FirEqualizer();
    ~FirEqualizer() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Also gives the working blocks and the stages' outputs room for blocks
    // of up to that length.
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    Signal32 process(const Signal32& block, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // The whole design; a pure function of the values and the grid.
    static FilterResults calculateFilters(const FilterParams& params);
    // The same, taking its convolvers from reuse where it holds any (their
    // past input is not kept).
    static FilterResults calculateFilters(const FilterParams& params, FilterResults&& reuse);
    // One impulse response per channel of magnitudes (N/2 + 1 bins each).
    static Signal32 calculateImpulseResponse(const FilterParams& params, Signal32 magnitudes);
    // The length search's test of one bin of a windowed response against
    // the target magnitude (squaredTarget: the target, at least the floor,
    // squared): whether the two levels, each at least the floor, lie within
    // 0.1 dB, decided as !(|20 log10 |bin| - 20 log10 magnitude| >= 0.1).
    static bool lengthSearchBinWithin(std::complex<double> bin, float magnitude, double squaredTarget);
    // The level floor of that test, -48 dB.
    static double lengthSearchFloor();
    // Transform, buffers and window kept between the responses of a design.
    struct DesignWorkspace;
    static Signal32 calculateImpulseResponse(const FilterParams& params, const Signal32& magnitudes,
                                             DesignWorkspace& workspace);
    // The design in a workspace prepared for these parameters: nothing is
    // allocated when reuse holds the stages it needs.
    static FilterResults calculateFilters(const FilterParams& params, FilterResults&& reuse,
                                          DesignWorkspace& workspace);
    // One channel of N samples selecting `length` samples of a response.
    static Signal32 generateWindow(const FilterParams& params, int length);
    // The same into N values.
    static void fillWindow(const FilterParams& params, int length, float* row);
    // The same for a phase mode and mixed-phase delay given apart.
    static void fillWindowOf(const FilterParams& params, int phaseMode, int delay, int length, float* row);
    // The design steps a block of that length takes in process: a step is
    // one transform of the design length (or one band's response, or one
    // stage's responses set); at least one.
    static int designStepsPerBlock(const FilterParams& params, int blockLength);

    // Fills the design grid for a rate and channel count.
    static void fillDesignGrid(FilterParams& params, double sampleRate, int numChannels);

    // Clears the displayed spectra.
    void resetAnalyzer();
    // The analysis frame size in use: powers of two from 512 to 8192;
    // anything else counts as 4096.
    static int sanitizeAnalyzerBlockSize(int requested);

    const FilterParams& getFilterParams() const noexcept { return m_params; }
    // Designs made by process since construction (a test hook).
    int64_t getNumProcessDesigns() const noexcept { return m_processDesigns.load(); }
    // Whether a design is under way in process, and the steps process has
    // taken since construction (test hooks).
    bool isDesignPending() const noexcept;
    int64_t getNumDesignSteps() const noexcept;
    bool hasMidSideStage() const noexcept { return m_midSideVavivavur != nullptr; }
    // Stages loaded with their recent input since construction (a test hook).
    int64_t getNumStagePrimings() const noexcept { return m_stagePrimings; }
    bool hasFirstStage() const noexcept { return m_convolver != nullptr; }
    // Before setFormat: stages without paired transforms, the reference for
    // their rounding (a test hook).
    void setPairedTransforms(bool on) { m_params.pairedTransforms = on; }

    // Processing queues the analyzers' sources (each analyzer's mix of the
    // dry input or the output); the spectra are worked out here, by the
    // panels on their tick, off the processing thread. Processing analyses
    // the queue itself only when it has filled up. False when another
    // thread is at it.
    bool analyseSpectra();
    // Held by whoever analyses the queue; processing only tries it.
    std::mutex analysisLock;

    // Panel-facing analyzer state.
    std::atomic<int32_t> analyzerUsers{0};
    std::atomic<int32_t> analyzerBlockSize{4096};
    std::atomic<float> analyzerDropRate{48.0f};
    std::atomic<float> analyzerTilt{0.0f};
    std::mutex analyzerMutex;
    std::vector<Signal32> analyzerSpectra; // two entries, guarded by analyzerMutex
    std::atomic<bool> analyzerUpdated{false};

private:
    struct DesignValues;
    struct ResponseSteps;
    struct DesignSteps;

    // The latency of the installed stages (changes of the values count once
    // their design is swapped in).
    int currentLatency() const;
    void installDesign(FilterResults results);
    // Installs a finished design in place of the running stages, primes it
    // and crossfades the block from out (the old stages' output; empty
    // after) to the new stages' output, or takes the latter alone when
    // first. The old stages become spares.
    void swapStages(FilterResults results, const Signal32& block, Signal32& out, Signal32& midSide, bool first,
                    bool steady);
    // Two spare stages for a design, and back to the spares what a design
    // left (they let go of their responses).
    FilterResults takeSpareStages();
    void keepSpareStages(FilterResults& from);
    // The whole design of the current values in spare stages.
    FilterResults designAtOnce();
    // Drops a design under way; its stages become spares.
    void abortDesign();
    Signal32 applyFilters(const Signal32& in, Signal32& midSideOut);
    // Analyzer k's spectrum of the windowed frame in m_analyzerSource.
    void updateAnalysis(int k, int hop);
    // Each analyzer's mode for a block, read once (the panels change them
    // from other threads); both off while no panel shows them.
    std::array<int, 2> analyzerModesOfBlock() const;
    void feedAnalyzer(const Signal32& dry, const Signal32& out, const std::array<int, 2>& modes);
    // The block delayed by latency samples, from the input history once it
    // holds the block (the block itself without latency).
    const Signal32& delayedInput(const Signal32& block, int latency);
    // Whether an analyzer of these modes reads the dry input.
    static bool analyzersReadInput(const std::array<int, 2>& modes);
    // Frames of the queue analysed (under analysisLock); false when the
    // frame size asked for is not the prepared one and mayPrepare is false.
    bool analyseQueued(bool mayPrepare);
    // The queue emptied up to what processing has written.
    void requestAnalyzerClear();
    void prepareAnalyzer(int n);
    void publishLatency();

    std::unique_ptr<FirFilter> m_convolver;
    std::unique_ptr<FirFilter> m_midSideVavivavur;
    bool m_summed = false;
    bool m_folded = false;
    // The design's buffers, the design under way and the stages neither the
    // running design nor that one holds (four stages in all), made in
    // setFormat, so that designs in process allocate nothing.
    std::unique_ptr<DesignWorkspace> m_design;
    std::unique_ptr<DesignSteps> m_steps;
    std::array<std::unique_ptr<FirFilter>, 4> m_spareStages;
    const std::vector<Signal32> m_noResponses;
    void prepareStages();
    // Re-cuts the stages' uniform partitions to whole fractions of a steady
    // block length.
    void fitPartitions(int blockLength);
    // Loads a stage's delay line with its recent input.
    void primeStage(FirFilter& stage, const dynamics::SampleFifo& history);
    // A stage just installed: laid out for a steady block length first, so
    // that one priming serves.
    void startStage(FirFilter& stage, const dynamics::SampleFifo& history, int steadyLength);
    // The mid/side history from the input's, kept while a folded stage runs.
    void loadMidSideFromInput();
    int m_lastBlockLength = -1;
    void prepareFades(int channels, int n);
    // Room in the working blocks, the fades and the stages' outputs for
    // blocks of the estimated length.
    void reserveBlocks();
    std::atomic<int> m_installedLatency{0};
    std::atomic<int> m_reportedLatency{0};
    int64_t m_stagePrimings = 0;

    dynamics::SampleFifo m_inputHistory;
    dynamics::SampleFifo m_midSideHistory;
    Signal32 m_prime;
    Signal32 m_fadeIn, m_fadeOut;

    // The analyzers' queue: a ring of one row per analyzer that processing
    // writes and whoever holds analysisLock reads. Positions count samples
    // since setFormat; the reader skips to m_analyzerSkipTo, where
    // processing last emptied the queue.
    Signal32 m_analyzerRing; // 2 x capacity (a power of two)
    uint64_t m_analyzerMask = 0;
    std::atomic<uint64_t> m_analyzerWritten{0}, m_analyzerRead{0}, m_analyzerSkipTo{0};
    FourierTransform m_analyzerTransform;
    Signal32 m_analyzerWindow; // 1 x 4n
    Signal32 m_analyzerSource; // 1 x 4n
    ComplexSignal32 m_analyzerBins;
    Signal32 m_analyzerTiltCurve; // 1 x 2n + 1, for m_analyzerTiltOf
    float m_analyzerTiltOf = -1.0f;
    std::array<Signal32, 2> m_analyzerBack; // next held spectra (double buffers)
    // Two buffers each for the back one when the held spectrum it swaps with
    // was none (the first, or after resetAnalyzer) or a panel still holds
    // it; guarded by analyzerMutex.
    std::array<std::array<Signal32, 2>, 2> m_analyzerSpares;
    int m_analyzerFrameSize = 0;

    // Working blocks, reused while nobody else holds them.
    Signal32 m_dry, m_out, m_midSide, m_work, m_stage, m_matrix, m_second;

    FilterParams m_params;
    std::array<TypedProcessorParameter<AnalyzerMode>, 2> m_analyzerMode;
    bool m_formatSet = false;
    int64_t m_samplesProcessed = 0;
    int64_t m_lastRedesign = 0;
    std::atomic<int64_t> m_processDesigns{0};
};
} // namespace velk::audio
