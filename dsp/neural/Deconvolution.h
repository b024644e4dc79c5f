#pragma once

// Filter removal: the colouring of an unknown source filter (learnt from the
// audio by linear prediction, or installed) is replaced by a target response
// through a 50 ms minimum-phase correction filter. Two smoothed spectra of
// input and output feed a panel.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/Interpolation.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <array>
#include <complex>
#include <atomic>
#include <vector>

namespace velk::audio
{
class Deconvolution : public BaseAudioProcessor
{
public:
    enum TargetModel
    {
        Automatic = 0,
        Music = 1,
        MusicDark = 2,
        MusicLessHarsh = 3,
        Speech = 4,
        Custom = 5
    };
    enum EstimationMode
    {
        EstimateOnce = 0,
        Learn = 1,
        Hold = 2
    };
    enum ParameterIndex
    {
        EstimationModeIndex = 0,
        EstimationThresholdIndex = 1,
        FilterLengthIndex = 2,
        TargetModelIndex = 3,
        MasterGainIndex = 4,
        EnableAnalyzersIndex = 5,
        EnableEmphasisIndex = 6,
        PointActiveIndex = 7,
        PointFrequencyIndex = 19,
        PointLevelIndex = 31,
        NumParameters = 43
    };
    static constexpr int numPoints = 12;

    Deconvolution();
    ~Deconvolution() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Sizes the pools and queues for blocks up to samples.
    void setEstimatedBlockSize(int samples) override;
    // A switch into Learn clears the source filter, under the processing
    // lock at the start of the next block; a Learn written again keeps it.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override { return "Lustren"; }

    void updateEmphasisLevels();
    void updateFilter();
    void updateTargetMagnitudes(const Signal32& sourceMagnitudes);
    // |A| on the current bins for coefficients of a filter at `rate`, mapped
    // by frequency when the rates differ (held above the filter's Nyquist).
    Signal32 getMagnitudesFromFilterCoefficients(const Signal32& coefficients, double rate);
    void setSourceFilter(const Signal32& coefficients, double rate);
    // Takes a filter learnt so far over `frames` frames and learns on from it
    // (a pending switch into Learn no longer clears it).
    void continueLearning(const Signal32& coefficients, double rate, int64_t frames);
    void setTargetFilter(const Signal32& coefficients, double rate);

    // Panel reads, under the processing lock.
    Signal32 sourceFilter;
    double sourceRate = 0.0;
    Signal32 targetFilter;
    double targetRate = 0.0;
    Signal32 correctionMagnitudes;
    Signal32 inputSpectrum, outputSpectrum;
    int64_t frameCount = 0;
    int32_t designSize = 0;

    TypedProcessorParameter<int> estimationMode;
    TypedProcessorParameter<float> estimationThreshold;
    TypedProcessorParameter<float> filterLength;
    TypedProcessorParameter<int> targetModel;
    TypedProcessorParameter<float> masterGain;
    BoolProcessorParameter enableAnalyzers;
    BoolProcessorParameter enableEmphasis;
    std::array<BoolProcessorParameter, numPoints> pointActive;
    std::array<TypedProcessorParameter<float>, numPoints> pointFrequency;
    std::array<TypedProcessorParameter<float>, numPoints> pointLevel;

    // The prediction-error filter (order coefficients, averaged over the
    // channels) of a windowed frame, into getPrediction(); allocates nothing.
    void predict(const Signal32& frame, int order);
    const std::vector<double>& getPrediction() const { return m_average; }
    int getAnalyzerSize() const { return m_analyzerSize; }
    int getAnalyzerHop() const { return m_analyzerHop; }
    const Signal32& getTargetMagnitudes() const { return m_targetMagnitudes; }
    const Signal32& getEmphasisLevels() const { return m_emphasisLevels; }

private:
    void estimate();
    // |A| of coefficients at `rate` on the current bins into a row of N/2 + 1.
    void magnitudesInto(const Signal32& coefficients, double rate, float* out);

    // A curve whose points are refilled in place, so a redesign allocates nothing.
    class ReusableCurve : public TrigonometricInterpolation
    {
    public:
        ReusableCurve() : TrigonometricInterpolation({}) {}
        std::vector<Coordinate2D>& editPoints() { return points; }
    };
    void runAnalyzers(const Signal32& input, const Signal32& output);
    // The analyzers' window of m_analyzerSize samples.
    void makeAnalyzerWindow();
    void clearSource();

    double m_secondsSinceRebuild = 0.0;
    FirFilter m_convolver;
    bool m_convolverReady = false;
    Signal32 m_estimationWindow;
    std::vector<float> m_binWeights;
    std::vector<float> m_binFrequencies;
    FourierTransform m_designTransform;
    SignalQueue<Signal32> m_estimationQueue;
    int32_t m_analyzerSize = 0, m_analyzerHop = 0;
    FourierTransform m_analyzerTransform;
    Signal32 m_analyzerWindow;
    SignalQueue<Signal32> m_inputAnalyzerQueue, m_outputAnalyzerQueue;
    // The channel sums of the hop being gathered, before they are queued.
    Signal32 m_inputStage, m_outputStage;
    int m_stageFill = 0;
    Signal32 m_emphasisLevels, m_spareEmphasis;
    Signal32 m_stage; // one Butterworth stage of a fixed target
    Signal32 m_targetMagnitudes;
    std::atomic<bool> m_clearPending{false};
    bool m_hasFormat = false;
    SignalBlockPool m_outputPool, m_inputSumPool, m_outputSumPool;
    // Copies of the input for the estimation queue, so that the caller's
    // blocks are never held (a chain's previous member reuses them).
    SignalBlockPool m_estimationPool;
    BlockLengthRange m_blockLengths;
    // Pools and queue nodes for blocks up to the longest met, on the first
    // block of a new length.
    void reserveBlocks(int length);
    // The same for the lengths noted so far.
    void reserveNotedBlocks();
    // Short blocks gathered for the estimation, queued once it needs them.
    ShortBlockGatherer m_estimationGatherer;
    SignalBlockPool m_gatherPool;
    // The prediction order of "FilterLength".
    int estimationOrder() const;
    Signal32 m_analyzerFrame, m_analyzerNext, m_spareInputSpectrum, m_spareOutputSpectrum;
    ComplexSignal32 m_analyzerSpectrum;
    int m_maxOrder = 0;
    FourierTransform m_lpcTransform;
    std::vector<double> m_lpcTime, m_lpcA, m_lpcReversed, m_average;
    std::vector<std::complex<double>> m_lpcSpectrum;
    Signal32 m_estimationFrame, m_nextSource, m_spareSource;
    Signal32 m_padded, m_smooth, m_sourceMagnitudes, m_correction, m_spareCorrection, m_nextTarget, m_spareTarget,
        m_shortFilter;
    ComplexSignal32 m_padSpectrum;
    std::vector<float> m_mapScratch;
    ReusableCurve m_curve;
    Signal32 m_responses[2];
    std::vector<Signal32> m_responseList;
    // Design scratch, sized by setFormat.
    Signal32 m_real, m_frame, m_sum;
    ComplexSignal32 m_spectrum;
};
} // namespace velk::audio
