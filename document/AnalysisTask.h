#pragma once

// The background analyses of a clip selection: a block loop over the
// selected range (optionally through the selection's time-frequency filter)
// that hands fixed-size blocks to the concrete analysis, and the result that
// the analysis windows draw.

#include "core/PropertyContainer.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "document/ApplyProcessorTask.h"
#include "document/Selection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class AudioClip;
class FilteringProcessor;
} // namespace velk::audio

namespace velk::editing
{
// A curve (kind 0: channels x points in `curve`) or a grid (kind 1:
// channels x columns x rows in `values`), with the axis description in the
// properties (ids below).
class AnalysisResult : public PropertyContainer
{
public:
    enum PropertyIds : int
    {
        VerticalLabel = 0,     // std::string
        VerticalRange = 1,     // types::Range<double>
        VerticalScale = 2,     // std::shared_ptr<BaseValueMapping>
        VerticalIsTime = 3,    // bool
        HorizontalLabel = 4,   // std::string
        HorizontalRange = 5,   // types::Range<double>
        HorizontalScale = 6,   // std::shared_ptr<BaseValueMapping>
        HorizontalIsTime = 7,  // bool
        SelectionRange = 8     // types::Range<long long>
    };

    AnalysisResult() = default;
    // A zero-filled grid.
    AnalysisResult(int channels, int columns, int rows);

    std::size_t indexOf(int channel, int column, int row) const noexcept
    {
        return (std::size_t(channel) * std::size_t(columns) + std::size_t(column)) * std::size_t(rows) +
               std::size_t(row);
    }
    // The cell with each index clamped into the grid; 0 for an empty grid.
    float cellClamped(int channel, int column, int row) const noexcept;

    int kind = 0;
    // (channel, x, y) with x, y the relative plot position (0 .. 1).
    std::function<std::string(int, float, float)> valueText;
    int channels = 0;
    int columns = 0;
    int rows = 0;
    std::vector<float> values;
    audio::Signal32 curve;
};

class BaseAnalysisTask : public BasePreAnalysisTask, public PropertyContainer
{
public:
    // Upper bounds that settings are brought under (points of an axis,
    // block length).
    static constexpr int maximumPoints = 8192;
    static constexpr int maximumBlockSize = 1 << 20;
    // The spectral analyses' window costs the square of its length to make.
    static constexpr int maximumSpectralBlockSize = 1 << 14;

    BaseAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                     BaseTask::Listener* listener);
    ~BaseAnalysisTask() override;

    void run() override;

    using BaseTask::addListener;
    using BaseTask::removeListener;

    virtual void resetSettings() {}
    virtual std::shared_ptr<AnalysisResult> getResult() { return {}; }
    virtual std::vector<uint32_t> createColorTable() { return {}; }

    const Selection& getSelection() const noexcept { return selection; }
    const std::string& getName() const noexcept { return name; }
    int getHopSize() const noexcept { return hopSize; }
    int getBlockCount() const noexcept { return blockCount; }
    bool getCenterBlocks() const noexcept { return centerBlocks; }
    long long getAnalysisStart() const noexcept { return analysisStart; }
    bool hasFilter() const noexcept { return filter != nullptr; }

    // Setting helpers: a power of two in [16, maximum] nearest the value
    // (the fallback when it is not positive); an int brought into [low, high].
    static int checkedBlockSize(int value, int fallback, int maximum = maximumSpectralBlockSize);
    static int checkedCount(int value, int low, int high);

protected:
    virtual void beginAnalysis(const audio::AudioFormat& format) = 0;
    virtual void analyze(const audio::Signal32& block) = 0;
    virtual void endAnalysis() = 0;

    // blockSize (the base's) is the length of the blocks given to analyze.
    int hopSize = 0;
    int blockCount = 0; // 0: continuous mode; otherwise exactly that many blocks (at least 2)
    bool centerBlocks = false;
    std::string name;
    Selection selection;
    long long analysisStart = 0;
    // Samples of the current block that lie before the end of the analysed
    // range (the rest is zero padding), set before every analyze call.
    int validLength = 0;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<audio::FilteringProcessor> filter;
};

// Frequency, amplitude and scale settings brought into their valid ranges.
struct SpectralAxis
{
    // The mapping of a FrequencyScale value; empty for an unknown one.
    static std::shared_ptr<BaseValueMapping> createMapping(int scale);

    // Reads and corrects the settings: an unknown scale takes defaultScale;
    // the frequencies lie in [lowest, nyquist] with minimum < maximum (a
    // logarithmic axis starts above 0 Hz); amplitude bounds that are not
    // increasing take the defaults.
    void configure(int scaleValue, int defaultScale, double minFrequency, double maxFrequency, double sampleRate,
                   double minAmplitude, double maxAmplitude, double defaultMinAmplitude, double defaultMaxAmplitude);

    // The frequency at relative position t (0 .. 1) of the axis.
    double frequencyAt(double t) const { return mapping->inverse(mappedMin + t * (mappedMax - mappedMin)); }
    // The map function of MapScale: relative output position to relative
    // position among numBins bins of an FFT of the rate.
    std::function<double(double)> binPosition(int numBins) const;

    int scale = 1;
    std::shared_ptr<BaseValueMapping> mapping;
    double minFrequency = 20.0;
    double maxFrequency = 22050.0;
    double mappedMin = 0.0;
    double mappedMax = 1.0;
    double nyquist = 22050.0;
    double minAmplitude = -96.0;
    double maxAmplitude = 0.0;
};

// |spectrum| of the first channels rows into magnitudes (of the spectrum's bins).
void computeMagnitudes(const audio::ComplexSignal32& spectrum, audio::Signal32& magnitudes, int channels);

// A number in fixed notation with one decimal.
std::string fixedOneDecimal(double value);
} // namespace velk::editing
