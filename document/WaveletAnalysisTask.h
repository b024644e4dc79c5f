#pragma once

// A Morlet wavelet scalogram of a clip selection: columns evenly spread over
// the selection, rows on a logarithmic frequency grid, each row a complex
// Gaussian-windowed kernel holding a constant number of cycles.

#include "document/AnalysisTask.h"

#include <vector>

namespace velk::editing
{
class WaveletAnalysisTask : public BaseAnalysisTask
{
public:
    enum Settings : int
    {
        HorizontalResolution = 0, // int, columns
        VerticalResolution = 1,   // int, rows
        Coherence = 2,            // float, cycles of the lowest frequency per kernel
        MinimumFrequency = 3,     // float, Hz
        MaximumFrequency = 4,     // float, Hz
        MinimumAmplitude = 5,     // float, dB
        MaximumAmplitude = 6,     // float, dB
        Palette = 7               // StockPalette
    };

    WaveletAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                        BaseTask::Listener* listener);

    void resetSettings() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<uint32_t> createColorTable() override;

    const SpectralAxis& getAxis() const noexcept { return axis; }
    // Row i's frequency.
    double getRowFrequency(int row) const;
    // Row i's kernel length in samples, and the kernel itself (real part in
    // channel 0, imaginary part in channel 1), centred on sample length / 2.
    int getKernelLength(int row) const { return kernelLengths.at(size_t(row)); }
    int getNumOfKernels() const noexcept { return int(kernelLengths.size()); }
    audio::Signal32 makeKernel(int row) const;

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}

private:
    int channelCount = 0;
    int analysedBlocks = 0;
    double ratio = 1.0;
    SpectralAxis axis;
    std::shared_ptr<AnalysisResult> result;
    // The kernels are even (real part) and odd (imaginary part) about their
    // centre: only offsets 0 .. length / 2 are kept, and a block is folded
    // about its centre once, so each row costs half the multiply-adds.
    std::vector<int> kernelLengths;
    std::vector<audio::Signal32> halfKernels; // channel 0 real, 1 imaginary
    std::vector<float> sums, differences;      // folded block, per channel and centre
    std::vector<int> centres;                  // block positions the kernels are centred on
    std::vector<int> rowCentre;                // index into centres per row
    int foldLength = 0;
};
} // namespace velk::editing
