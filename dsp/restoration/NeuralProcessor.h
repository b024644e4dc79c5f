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

#include <deque>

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
    std::list<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void generateWindows() override;

    virtual ComplexSignal32 processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput);
    virtual Signal32 estimatePhases(const Signal32& weights, const Signal32& magnitudes, const Signal32& phases);

    void updateBlockSize();
    static ComplexSignal32 ensureChannelFormat(const ComplexSignal32& spectrum, int channels);

    int getScaleExponent() const { return m_scaleExponent; }
    void setSilenceHoldFrames(long long frames) { m_silenceHoldFrames = frames; }

    neural::NeuralModel m_model;
    AudioFormat m_modelInputFormat;
    AudioFormat m_modelOutputFormat;

protected:
    int m_scaleExponent = 0;
    long long m_silenceHoldFrames = -1;
    FourierTransform m_phaseTransform;
    std::deque<ComplexSignal32> m_pendingInputs;
    std::deque<ComplexSignal32> m_pendingOutputs;
    bool m_silenceBypass = true;
    long long m_silentFrameCount = 0;

private:
    std::vector<ComplexSignal32> m_modelFrames;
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
