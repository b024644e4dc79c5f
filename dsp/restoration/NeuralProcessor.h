#pragma once

// Runs a trained streaming model once per spectral frame. Frame sizes are the
// model's, scaled by a power of two to the sample rate; the windows are the
// model's own (sine pair for frames of two hops, Hann pair for four). Input
// frames wait for the model's delayed output for them, and the model's
// output is applied as a complex mask (kind 0) or as magnitudes that keep the
// input's phases (kind 1). Digital silence can bypass the model.
//
// NeuralProcessor rounds the scale exponent to the nearest power of two and
// tests for silence; BandwidthRecovery rounds up and always runs the model.

#include "core/dsp/FourierTransform.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <complex>
#include <vector>

namespace velk::audio
{
namespace np_settings
{
// -192 dB: frames whose RMS lies below it are silent.
extern float silenceThreshold;
}

// Power of two between the input rate and a model's rate: round(log2(ratio))
// with halves away from zero, or rounded up; 0 without both formats.
int neuralScaleExponent(const AudioFormat& input, const AudioFormat& model, bool roundUp);
// size x 2^p rounded to nearest (ties to even); 0 when out of range.
int scaledFrameSize(int size, int p);
// Sizes the model-sized windows reconstruct: frames of two or four hops.
bool neuralSizesUsable(int fft, int frame, int hop);

template <bool RecoverBandwidth>
class BasicNeuralProcessor : public BaseSpectralProcessor
{
public:
    BasicNeuralProcessor();
    ~BasicNeuralProcessor() override;

    // False without model formats, for model rates of 0, for input and
    // output formats that differ in rate or speakers, and for model sizes or
    // an output kind the processor cannot run; it then stays as it was
    // (unconfigured until the first success).
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseSpectralProcessor::process;
    // Frames run through processSpectra, without allocating; the list hook
    // gives the same frames to direct callers.
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override;
    void generateWindows() override;

    virtual ComplexSignal32 processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput);
    virtual Signal32 estimatePhases(const Signal32& weights, const Signal32& magnitudes, const Signal32& phases);

    void updateBlockSize();
    // Takes a loaded model and the model formats it gives (rate, default
    // speakers of its channel counts); empty formats without a model.
    void adoptModel(const neural::NeuralModel* model);
    static ComplexSignal32 ensureChannelFormat(const ComplexSignal32& spectrum, int channels);
    // The same into kept storage: spectrum itself when the count matches,
    // else out (with row as scratch).
    static const ComplexSignal32& ensureChannelFormat(const ComplexSignal32& spectrum, int channels,
                                                      ComplexSignal32& out, std::vector<std::complex<float>>& row);

    int getScaleExponent() const { return m_scaleExponent; }
    void setSilenceHoldFrames(long long frames) { m_silenceHoldFrames = frames; }

    neural::NeuralModel m_model;
    AudioFormat m_modelInputFormat;
    AudioFormat m_modelOutputFormat;

protected:
    // Spectra waiting in order, copied into buffers that are kept and reused.
    struct SpectrumRing
    {
        std::vector<ComplexSignal32> slots;
        size_t head = 0;
        size_t count = 0;

        bool empty() const noexcept { return count == 0; }
        void clear() noexcept { head = count = 0; }
        // Room for n spectra, keeping the waiting ones in order.
        void reserve(size_t n);
        ComplexSignal32& front() { return slots[head]; }
        ComplexSignal32& at(size_t i) { return slots[(head + i) % slots.size()]; }
        // Appends a copy of s's samples.
        void push(const ComplexSignal32& s);
        void popFront();
    };

    int m_scaleExponent = 0;
    long long m_silenceHoldFrames = -1;
    FourierTransform m_phaseTransform;
    SpectrumRing m_pendingInputs;
    SpectrumRing m_pendingOutputs;
    bool m_silenceBypass = true;
    long long m_silentFrameCount = 0;

private:
    // One frame's work, its output frames added to output.
    void runFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass, SpectralFrameOutput& output);
    // The next kept output spectrum of this frame, channels x bins.
    ComplexSignal32& nextOutputSpectrum(int channels, int bins);
    // Buffers for the spectra that wait for the model and the frame's
    // output spectra, made ahead of the first frame.
    void reserveFrameSpectra(size_t waiting, int bins);

    std::vector<ComplexSignal32> m_modelFrames;
    std::vector<ComplexSignal32> m_outputSpectra;
    size_t m_outputSpectraUsed = 0;
    ComplexSignal32 m_modelInput;
    ComplexSignal32 m_mask;
    ComplexSignal32 m_ones;
    std::vector<std::complex<float>> m_channelRow;
};

class NeuralProcessor : public BasicNeuralProcessor<false>
{
public:
    std::string getName() const override { return "Neural Processor"; }
};

class BandwidthRecovery : public BasicNeuralProcessor<true>
{
public:
    std::string getName() const override { return "Recover"; }
};

extern template class BasicNeuralProcessor<false>;
extern template class BasicNeuralProcessor<true>;
} // namespace velk::audio
