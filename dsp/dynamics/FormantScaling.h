#pragma once

// Moves the spectral envelope (the formants) along the frequency axis while
// the harmonics stay: each short-time spectrum is multiplied by a smooth gain
// curve, the moved envelope over the envelope. The envelope is a centred
// sliding maximum of the magnitudes, computed afresh for every spectrum.

#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <list>
#include <vector>

namespace velk::audio
{
class FormantScaling : public BaseSpectralProcessor
{
public:
    enum Index
    {
        FormantScalingIndex = 0,
        SmoothingWidthIndex = 1
    };

    FormantScaling();
    ~FormantScaling() override;

    // False for a rate below 25 Hz.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override;
    using BaseSpectralProcessor::process;
    std::string getName() const override;

    // Envelope of magnitude rows (channels x bins, row after row) into
    // envelope: at bin j the largest magnitude among bins
    // j - ceil(L/2) + 1 .. j + floor(L/2) of the same row, L being
    // "SmoothingWidth" in bins of the rows' own transform size
    // (2 x (bins - 1)), whatever this object's own size.
    void generateFormantSignal(const float* magnitudes, float* envelope, int channels, int bins);
    // Width L in bins and the smoothing kernel from "SmoothingWidth".
    void updateFilters();
    int getSmoothingBins() const noexcept { return smoothingBins; }
    // "SmoothingWidth" in bins of a transform of n points (at least 1).
    int widthInBins(int n) const;

private:
    // The scaled spectrum (a kept buffer), or spectrum itself when bypassed.
    const ComplexSignal32& scaleSpectrum(const ComplexSignal32& spectrum, bool bypass);
    TypedProcessorParameter<float> scaling, width;
    int smoothingBins = 0;
    std::vector<float> kernel;
    double rate = 0.0;
    int transformSize = 0;
    std::vector<int> window; // deque of bin indices for the sliding maximum
    std::vector<float> magnitudes, envelope, gain, smoothed;
    ComplexSignal32 output;
};
} // namespace velk::audio
