#pragma once

// Removes room reverberation on short-time spectra.
//
// Per frame a reverb mask says which fraction of every bin is reverberation:
// from the voice model ("Voice") or from a conventional estimate driven by a
// reverb time and a reverb level ("Other"). The reverb time can be estimated
// from the material. An early-reflections compensation filter can be learnt
// from the material ("ER mode" Estimate) and applied ahead of the spectral
// stage (Enabled). The output mixes the estimated direct signal and the
// estimated reverberation, or is the residual (output minus input).
//
// Panels and bindings copy the public signal members under the processing
// lock; the audio thread replaces, never rewrites, a buffer someone holds.

#include "core/audio/ChannelFormatConversion.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
#include "dsp/neural/ReverbTimeEstimator.h"
#include "dsp/neural/engine/ContextLayers.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class Dereverberation : public BaseSpectralProcessor
{
public:
    enum ProcessingMode
    {
        Voice = 0,
        Other = 1
    };
    enum ERCMode
    {
        ERDisabled = 0,
        EREstimate = 1,
        EREnabled = 2
    };
    enum ParameterIndex
    {
        ProcessingModeIndex = 0,
        SensitivityIndex,
        ReverbTimeIndex,
        InputReverbLevelIndex,
        ERModeIndex,
        EnableERCurveIndex,
        ERFilterGainIndex,
        ERLowCutIndex,
        ERHighCutIndex,
        EstimateReverbTimeIndex,
        EnableDryIndex,
        DryLevelIndex,
        EnableReverbIndex,
        ReverbLevelIndex,
        EnableEmphasisIndex,
        LowShelfFrequencyIndex,
        LowShelfGainIndex,
        LowShelfSlopeIndex,
        LowMidFrequencyIndex,
        LowMidGainIndex,
        LowMidBandwidthIndex,
        HighMidFrequencyIndex,
        HighMidGainIndex,
        HighMidBandwidthIndex,
        HighShelfFrequencyIndex,
        HighShelfGainIndex,
        HighShelfSlopeIndex,
        SpectralSmoothingIndex,
        ResidualModeIndex,
        NumParameters
    };

    struct InputBlock
    {
        Signal32 magnitudes;
        // The frame's spectrum; its phases are those of the output.
        ComplexSignal32 spectrum;
        float energyRatio = 0.0f;
    };

    Dereverberation();
    ~Dereverberation() override;

    // False, changing nothing, for differing channel counts or rates.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Three hops, plus the voice model's latency in hops in "Voice" mode.
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    void flush() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseSpectralProcessor::process;
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override;
    void generateWindows() override;
    std::string getName() const override { return "Morrin 3"; }

    // True once a voice model with a graph is in voiceModel. Without one,
    // "Voice" passes frames through unmasked.
    bool hasVoiceModel() const;

    // Minimum-phase response of the learnt estimate (inverted and limited by
    // the ER curve when inverse is set); empty when there is none or it does
    // not fit the current long bins.
    Signal32 getImpulseResponseEstimate(bool inverse);
    // The compensation curve (ER gain, low and high cut) at these frequencies.
    Signal32 getEarlyReflectionsFilter(const std::vector<float>& frequencies) const;
    void updateErFilter();
    // Stops the early-reflections filter, keeping it for the next start.
    void parkErFilter();
    // Spreads an estimate of another channel count over the input channels.
    void updateChannelFormat();
    void updateSmoothingFilter();
    void updateEmphasisGains();

    TypedProcessorParameter<int> processingMode;
    TypedProcessorParameter<float> voiceSensitivity;
    TypedProcessorParameter<float> reverbTime;
    TypedProcessorParameter<float> inputReverbLevel;
    TypedProcessorParameter<int> erMode;
    BoolProcessorParameter enableErCurve;
    TypedProcessorParameter<float> erFilterGain;
    TypedProcessorParameter<float> erLowCut;
    TypedProcessorParameter<float> erHighCut;
    BoolProcessorParameter estimateReverbTime;
    BoolProcessorParameter enableDry;
    TypedProcessorParameter<float> dryLevel;
    BoolProcessorParameter enableReverb;
    TypedProcessorParameter<float> reverbLevel;
    BoolProcessorParameter enableEmphasis;
    TypedProcessorParameter<float> lowShelfFrequency;
    TypedProcessorParameter<float> lowShelfGain;
    TypedProcessorParameter<float> lowShelfSlope;
    TypedProcessorParameter<float> lowMidFrequency;
    TypedProcessorParameter<float> lowMidGain;
    TypedProcessorParameter<float> lowMidBandwidth;
    TypedProcessorParameter<float> highMidFrequency;
    TypedProcessorParameter<float> highMidGain;
    TypedProcessorParameter<float> highMidBandwidth;
    TypedProcessorParameter<float> highShelfFrequency;
    TypedProcessorParameter<float> highShelfGain;
    TypedProcessorParameter<float> highShelfSlope;
    TypedProcessorParameter<float> spectralSmoothing;
    BoolProcessorParameter residualMode;

    float releaseTimeMs = 100.0f;
    std::shared_ptr<neural::ControlLayer> controlLayer;
    Signal32 reverbMagnitudes;
    Signal32 emphasisGains;
    Signal32 lastInputMagnitudes;
    Signal32 lastOutputMagnitudes;
    std::vector<float> binFrequencies;
    std::vector<float> longBinFrequencies;
    ReverbTimeEstimator reverbTimeEstimator;
    int32_t longFrameSize = 0;
    int32_t longHopSize = 0;
    // The learnt early-reflections magnitudes (channels x long bins, linear).
    Signal32 earlyReflectionMagnitudes;
    double earlyReflectionWeight = 0.0;
    neural::NeuralModel voiceModel;

    int getPendingFrameCount() const { return int(m_pendingCount); }
    bool hasEarlyReflectionsFilter() const { return earlyReflectionsFir != nullptr; }

private:
    void learnEarlyReflections();
    // One frame's work, its output frames added to out.
    void dereverberateFrame(const ComplexSignal32& X, SpectralFrameOutput& out);
    void emitFrames(SpectralFrameOutput& out, float dryGain, float reverbGain);
    InputBlock& pushBlock();
    void ensurePendingCapacity(size_t frames);
    void midSide(const Signal32& in, Signal32& out) const;
    // The learning and design buffers and the parked filter, made and used
    // once where the format is set, so that learning, redesigns and the first
    // start of early reflections on the processing thread find them.
    void prepareEarlyReflections();
    // The announced block length, or a usual one when none was announced.
    int preparedBlockLength() const;
    // Forgets the learnt estimate, keeping its buffer for the next one.
    void dropEstimate();
    // Pools and queue nodes for blocks of this length: they grow only when a
    // block longer or shorter than all before comes.
    void reserveBlocks(int length);
    // Queue nodes for the blocks reserveBlocks has seen.
    void reserveQueueNodes();
    BlockLengthRange m_blockLengths;

    SignalQueue<Signal32> dryQueue;
    SignalQueue<Signal32> processedQueue;
    Signal32 maskState;
    Signal32 directFraction;
    float previousEnergy = 0.0f;
    float onsetFollower = 0.0f;
    float decayFollower = 0.0f;
    Signal32 unitGains;
    ChannelFormatConversion channelConversion;
    // Pending frames and masks: rings whose buffers are reused.
    std::vector<InputBlock> m_pendingBlocks;
    std::vector<Signal32> m_pendingMasks;
    size_t m_pendingHead = 0, m_pendingCount = 0;
    size_t m_maskHead = 0, m_maskCount = 0;
    FirFilter spectralSmoothingFilter;
    Signal32 smoothedMagnitudes;
    std::mutex smoothingMutex;
    SignalQueue<Signal32> longQueue;
    FourierTransform longTransform;
    Signal32 longWindow;
    Signal32 previousLongMagnitudes;
    bool m_hasPreviousLong = false; // previousLongMagnitudes holds the last frame's
    std::unique_ptr<FirFilter> earlyReflectionsFir;
    // The filter while early reflections are off (made where the format is
    // set), kept with its partitions and plans so that switching them on
    // allocates nothing.
    std::unique_ptr<FirFilter> m_parkedErFilter;
    EarlyReflectionsFilter::ResponseDesign m_erDesign;
    FirFilter fluxSmoother;
    bool m_hasFormat = false;
    // Scratch and reused buffers.
    SignalBlockPool m_framePool, m_outputPool;
    // Copies of the input for the dry and the learning queue.
    SignalBlockPool m_inputPool;
    // Short blocks gathered before each of those queues, so that they count
    // as blocks of the shortest prepared length.
    ShortBlockGatherer m_dryGatherer, m_longGatherer;
    // The frame path's kept buffers made for the format.
    void reserveFrameSlots();
    SignalBlockPool m_gatherPool;
    std::vector<ComplexSignal32> m_outSpectra;
    Signal32 m_spareLastInput, m_spareLastOutput, m_spareReverb, m_smoothedMask, m_dry;
    std::vector<float> m_smoothingKernel;
    Signal32 m_longPhase, m_flux, m_fluxSmoothed, m_suppressed, m_ones, m_spareEstimate;
    std::vector<float> m_fluxKernel;
    std::vector<double> m_phaseScratch;
    Signal32 m_work, m_outMagnitudes, m_longFrame;
    ComplexSignal32 m_voiceInput, m_longSpectrum;
    std::vector<ComplexSignal32> m_voiceOutput;
};
} // namespace velk::audio
