#pragma once

// Echo analysis: measures, per lag up to two seconds, how much of every
// frame's spectrum is a scaled copy of an earlier frame's. The audio passes
// unchanged; panels read the running means.

#include "core/PropertyContainer.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/MapScale.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class EchoRemover : public FrameSpectrumProcessor
{
public:
    EchoRemover();
    ~EchoRemover() override;

    // False, keeping the previous configuration, when the rates differ.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    std::string getName() const override { return "Nadrel"; }
    using FrameSpectrumProcessor::process;

    int32_t historyLength = 0;
    float historySeconds = 2.0f;
    int64_t frameCounter = 0;
    // Lag u: running mean of the masked cross spectrum of a frame and the one u frames earlier.
    std::vector<Signal32> lagEchoSpectra;
    Signal32 meanPowerSpectrum;
    MapScale melScale;

protected:
    // Measures the frame and hands its own spectrum back.
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    std::vector<Signal32> magnitudeHistory;
    // Second buffers of the means, used while a reader holds the first.
    std::vector<Signal32> m_spareLagSpectra;
    Signal32 m_spareMeanPower;
    FirFilter smoothingFilter;
    std::vector<float> m_kernel;
    std::vector<float> m_inverse;
    std::vector<double> m_slotEnergy;
    std::vector<std::vector<float>> m_smoothedHistory;
};
} // namespace velk::audio
