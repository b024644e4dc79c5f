#pragma once

// The spectral analyses of a clip selection: the average spectrum (a curve),
// the spectrogram (time x frequency grid) and the spectral histogram
// (frequency x level grid), on a Mel, logarithmic, linear or Bark axis.

#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "document/AnalysisTask.h"

namespace velk::editing
{
// The windowed magnitude spectrum of a block mapped onto the points of an
// axis: the window, transform and map built once per run.
class SpectralFrames
{
public:
    // A Dolph-Chebyshev window of side-lobe attenuation (dB) normalised to a
    // sum of 2, and the map from blockSize / 2 + 1 bins onto points.
    void prepare(int channels, int blockSize, double attenuation, const SpectralAxis& axis, int points);
    // The block's mapped magnitudes (linear, or in dB when decibels is set
    // and the map works on decibel values); the empty block for a block of
    // another length. The block returned is reused by the next call unless
    // the caller still holds it; no call allocates once it has been made.
    audio::Signal32 mappedMagnitudes(const audio::Signal32& block, bool decibels);
    // The block's mapped levels in dB (as mappedMagnitudes gives them) each
    // written as (level - floor) * scale straight to channel c's row at
    // first + c * stride (the map's points long); false, writing nothing,
    // for a block of another length.
    bool mapLevelsInto(const audio::Signal32& block, float* first, std::ptrdiff_t stride, float floor, float scale);

    int getBlockSize() const noexcept { return blockSize; }
    int getNumPoints() const noexcept { return mapPoints; }
    const audio::Signal32& getWindow() const noexcept { return window; }

private:
    void mapInto(const audio::Signal32& block, int channels, bool decibels, float* first, std::ptrdiff_t stride,
                 float floor, float scale);

    int blockSize = 0;
    audio::FourierTransform transform;
    audio::Signal32 window;
    audio::ComplexSignal32 spectrum;
    audio::Signal32 magnitudes; // or, for levels, the bins' powers
    audio::Signal32 levels;     // log2 of the powers of channels mapped one at a time
    audio::Signal32 mapped;
    MapScale frequencyMap;
    // The map's entries grouped by their bin count, so that each group runs
    // one loop of a fixed length: per group its count and first row; per row
    // its point and first bin; each row's weights one after the other.
    struct MapGroup
    {
        int count = 0, firstRow = 0, rows = 0, firstWeight = 0;
    };
    std::vector<MapGroup> mapGroups;
    std::vector<int> mapPoint, mapStart;
    std::vector<float> mapWeights;
    // Two channels' values interleaved bin by bin, and each weight twice, so
    // that one row of both channels takes whole vector loads.
    std::vector<float> pairedValues, pairedWeights;
    int mapPoints = 0;
};

class SpectrumAnalysisTask : public BaseAnalysisTask
{
public:
    enum Settings : int
    {
        BlockSize = 0,       // int
        Resolution = 1,      // int, points
        WindowAttenuation = 2, // float, dB
        Scale = 3,           // FrequencyScale
        MinimumFrequency = 4, // float, Hz
        MaximumFrequency = 5, // float, Hz
        MinimumAmplitude = 6, // float, dB
        MaximumAmplitude = 7  // float, dB
    };

    SpectrumAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                         BaseTask::Listener* listener);

    void resetSettings() override;
    std::shared_ptr<AnalysisResult> getResult() override;

    int getAnalysedBlocks() const noexcept { return analysedBlocks; }
    const SpectralAxis& getAxis() const noexcept { return axis; }
    // The average level (dB) per channel and point, unclamped.
    audio::Signal32 getLevels() const;

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}

private:
    int channelCount = 0;
    int points = 0;
    int analysedBlocks = 0;
    SpectralAxis axis;
    SpectralFrames frames;
    audio::Signal32 accumulator;
};

class SpectrogramAnalysisTask : public BaseAnalysisTask
{
public:
    enum Settings : int
    {
        BlockSize = 0,
        VerticalResolution = 1,
        HorizontalResolution = 2,
        WindowAttenuation = 3,
        Scale = 4,
        MinimumFrequency = 5,
        MaximumFrequency = 6,
        MinimumAmplitude = 7,
        MaximumAmplitude = 8,
        Palette = 9 // StockPalette
    };

    SpectrogramAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip,
                            const Selection& selection, BaseTask::Listener* listener);

    void resetSettings() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<uint32_t> createColorTable() override;
    const SpectralAxis& getAxis() const noexcept { return axis; }

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}

private:
    int channelCount = 0;
    int analysedBlocks = 0;
    SpectralAxis axis;
    SpectralFrames frames;
    std::shared_ptr<AnalysisResult> result;
};

class SpectralHistogramAnalysisTask : public BaseAnalysisTask
{
public:
    enum Settings : int
    {
        HorizontalResolution = 0,
        VerticalResolution = 1,
        BlockSize = 2,
        WindowAttenuation = 3,
        Intensity = 4, // float, percent
        Scale = 5,
        MinimumFrequency = 6,
        MaximumFrequency = 7,
        MinimumAmplitude = 8,
        MaximumAmplitude = 9,
        Palette = 10
    };

    SpectralHistogramAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip,
                                  const Selection& selection, BaseTask::Listener* listener);

    void resetSettings() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<uint32_t> createColorTable() override;
    const SpectralAxis& getAxis() const noexcept { return axis; }
    int getAnalysedBlocks() const noexcept { return analysedBlocks; }

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}

private:
    int channelCount = 0;
    int analysedBlocks = 0;
    bool finished = false;
    SpectralAxis axis;
    SpectralFrames frames;
    std::shared_ptr<AnalysisResult> result;
};
} // namespace velk::editing
