#pragma once

// Changes the duration of audio without changing its pitch: a phase vocoder
// with equal analysis and synthesis hops that emits zero, one or several
// synthesis frames per analysis frame, with interpolated magnitudes, phases
// propagated from the mono sum, phase resets at onsets, an iterative phase
// reconstruction and transient frames that are never repeated or skipped.
// Every buffer and transform is prepared by setFormat.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/dsp/FourierTransform.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <complex>
#include <vector>

namespace velk::audio
{
class TimeScaleModification : public BaseAudioProcessor
{
public:
    enum Index
    {
        TimeScaleFactorIndex = 0
    };

    // Overlap-adds synthesis frames at hop H into finished samples.
    class BlockAssembler
    {
    public:
        explicit BlockAssembler(TimeScaleModification& owner) : owner(owner) {}
        // Frames for the owner's format, from a pool sized here.
        void prepare();
        void reset();
        // A frame to fill (channels x N) and hand back with commit().
        float* frameRow(int channel);
        void commit();
        dynamics::SampleFifo& getOutput() { return output; }
        int getNumPending() const { return pending; }

    private:
        TimeScaleModification& owner;
        std::vector<float> pool; // (K + 1) frames of channels x N
        int first = 0;           // oldest pending frame's slot
        int pending = 0;
        Signal32 hop;
        dynamics::SampleFifo output;
    };

    TimeScaleModification();
    ~TimeScaleModification() override;

    // False for unequal channel counts or rates, or a rate below 12.5 Hz.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Latency: N + H, and below 100 % also the lead-in's stretched share,
    // so that a caller who adds that much silence gets every input sample
    // out. The output is not shifted.
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    // Bypassed or unformatted: the input unchanged.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // One analysis frame of channels x N (rows frame[c]).
    void addBlock(const float* const* frame);

    int getFrameSize() const noexcept { return frameSize; }
    int getOverlap() const noexcept { return overlap; }
    int getHop() const noexcept { return frameSize / (overlap > 0 ? overlap : 1); }
    int getNumChannels() const noexcept { return channels; }
    // Silence that leads every stream into the analysis, and as many output
    // samples dropped from its start (see reset()).
    int getLeadIn() const noexcept { return frameSize * 3 / 4; }

private:
    using Complex = std::complex<float>;

    TypedProcessorParameter<float> factor;

    float position = 0.0f;
    std::vector<Complex> previousMonoUnit; // e^(i psi) of the previous frame
    std::vector<float> previousMagnitudes; // channels x bins
    std::vector<float> previousMonoMagnitude;
    std::vector<Complex> synthesisUnit; // e^(i S) of the last synthesis frame
    bool firstFrame = true;
    int frameSize = 0;
    int overlap = 1;
    int channels = 0;
    double rate = 0.0;
    std::vector<float> analysisWindow, synthesisWindow;
    float peakEnvelope = 0.0f;
    FourierTransform fft;
    dynamics::SampleFifo input;
    BlockAssembler assembler;
    Signal32 leadInSilence; // channels x getLeadIn()
    int outputToDrop = 0;
    int64_t inputGiven = 0; // since reset; nothing leaves before N + H

    // Scratch, sized by setFormat.
    std::vector<float> time;              // 2N
    std::vector<float> monoTime;          // 2N
    std::vector<Complex> spectrum;        // channels x bins
    std::vector<float> magnitudes;        // channels x bins
    std::vector<Complex> units;           // channels x bins
    std::vector<Complex> monoSpectrum;    // bins
    std::vector<float> monoMagnitude;     // bins
    std::vector<Complex> monoUnit;        // bins
    std::vector<Complex> phaseUnit;       // bins, S
    std::vector<float> interpolatedMono;  // bins
    std::vector<Complex> work;            // bins
    std::vector<float> frameRows;         // channels x N
    std::vector<const float*> framePointers;
    Signal32 result;
};
} // namespace velk::audio
