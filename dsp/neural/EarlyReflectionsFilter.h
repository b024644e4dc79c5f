#pragma once

// A stand-alone compensation filter for a learnt early-reflections estimate,
// and the construction that the dereverberation shares with it.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/PhaseDistributions.h"

#include <array>

#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class EarlyReflectionsFilter : public BaseAudioProcessor
{
public:
    EarlyReflectionsFilter();
    ~EarlyReflectionsFilter() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override { return "Early Reflections Filter"; }

    // T with every three adjacent bins of nearly equal (odd-bin corrected)
    // phase replaced by R's values: stationary peaks are not room colouring.
    static Signal32 suppressSpectralPeaks(const Signal32& T, const Signal32& R, const Signal32& P);
    // The same into out (T's shape, not aliasing R), with a scratch row.
    static void suppressSpectralPeaks(const Signal32& T, const Signal32& R, const Signal32& P, Signal32& out,
                                      std::vector<double>& scratch);
    // The 256-tap Hann kernel that smooths the spectral flux, summing to 1.
    static Signal32 makeFluxKernel(int channels);
    // gain x Butterworth high-pass (low cut, order 12) x low-pass (high cut).
    static Signal32 compensationCurve(const std::vector<float>& frequencies, float gainDb, float lowCut,
                                      float highCut);
    // The minimum-phase response (channels x longFrame / 2) of the estimate
    // limited to +-16 dB; inverted where the curve asks when inverse is set.
    static Signal32 designResponse(const Signal32& estimate, bool inverse, const Signal32& curve, int channels,
                                   int longFrame);

    // Kept work of repeated designs on the processing thread: after the first
    // design of a size, a redesign allocates and plans nothing.
    struct ResponseDesign
    {
        PhaseDistributions design;
        Signal32 limited;
        // Responses are made in turn into one nobody holds: the convolver in
        // use and a parked one keep handles on theirs.
        std::array<Signal32, 3> responses;
        // The compensation curve's filters, evaluated again only for new cut
        // frequencies or bins.
        Signal32 highPass, lowPass, curve;
        float lowCut = -1.0f, highCut = -1.0f;
        size_t bins = 0;
    };
    // The compensation curve in work's kept buffers.
    static const Signal32& compensationCurve(const std::vector<float>& frequencies, float gainDb, float lowCut,
                                             float highCut, ResponseDesign& work);
    // designResponse in work's kept buffers; empty when there is none. A later
    // design rewrites the result unless a copy of it is held (as a convolver
    // holds its response): the other kept buffer is written then.
    static const Signal32& designResponse(const Signal32& estimate, bool inverse, const Signal32& curve,
                                          int channels, int longFrame, ResponseDesign& work);

    TypedProcessorParameter<float> filterStrength;
    TypedProcessorParameter<float> lowCutFrequency;
    TypedProcessorParameter<float> highCutFrequency;

    int32_t longFrameSize = 0;
    int32_t longHopSize = 0;
    SignalQueue<Signal32> longQueue;
    FourierTransform longTransform;
    Signal32 longWindow;
    Signal32 earlyReflectionMagnitudes;
    Signal32 previousLongMagnitudes;
    std::vector<float> longBinFrequencies;
    double earlyReflectionWeight = 0.0;
    FirFilter fluxSmoother;

    bool hasFilter() const { return earlyReflectionsFir != nullptr; }

private:
    std::mutex filterMutex;
    std::unique_ptr<FirFilter> earlyReflectionsFir;
    bool m_hasFormat = false;
};
} // namespace velk::audio
