#include "document/WaveletAnalysisTask.h"

#include "core/Localization.h"
#include "core/graphics/Palettes.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::editing
{
using audio::Signal32;
using types::Range;

WaveletAnalysisTask::WaveletAnalysisTask(const std::string& taskName, std::shared_ptr<audio::AudioClip> c,
                                         const Selection& s, BaseTask::Listener* listener)
    : BaseAnalysisTask(taskName, std::move(c), s, listener)
{
}

void WaveletAnalysisTask::resetSettings()
{
    setProperty(HorizontalResolution, 800, true);
    setProperty(VerticalResolution, 400, true);
    setProperty(Coherence, 20.0f, true);
    setProperty(MinimumFrequency, 20.0f, true);
    setProperty(MaximumFrequency, float(clip != nullptr ? clip->getAudioFormat().sampleRate / 2.0 : 22050.0), true);
    setProperty(MinimumAmplitude, -96.0f, true);
    setProperty(MaximumAmplitude, 0.0f, true);
    setProperty(Palette, graphics::Standard, true);
}

double WaveletAnalysisTask::getRowFrequency(int row) const
{
    return axis.minFrequency / std::pow(ratio, double(row));
}

void WaveletAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    const double fs = format.sampleRate > 0.0 ? format.sampleRate : 44100.0;
    channelCount = std::max(format.getNumOfChannels(), 1);
    analysedBlocks = 0;
    blockCount = checkedCount(getProperty<int>(HorizontalResolution, 800), 2, maximumPoints);
    const int rows = checkedCount(getProperty<int>(VerticalResolution, 400), 1, 2048);
    float coherence = getProperty<float>(Coherence, 20.0f);
    if (!std::isfinite(coherence) || coherence < 0.5f)
        coherence = coherence > 0.0f ? 0.5f : 20.0f; // a kernel needs a part of a cycle at least
    coherence = std::min(coherence, 1000.0f);
    axis.configure(1, 1, getProperty<float>(MinimumFrequency, 20.0f),
                   getProperty<float>(MaximumFrequency, float(fs / 2.0)), fs, getProperty<float>(MinimumAmplitude, -96.0f),
                   getProperty<float>(MaximumAmplitude, 0.0f), -96.0, 0.0);
    // The longest kernel must fit a block: a lower limit too low is raised.
    const double lowest = double(coherence) * fs / double(maximumBlockSize);
    if (axis.minFrequency < lowest)
        axis.configure(1, 1, lowest, axis.maxFrequency, fs, axis.minAmplitude, axis.maxAmplitude, -96.0, 0.0);
    result = std::make_shared<AnalysisResult>(channelCount, blockCount, rows);

    const double fmin = axis.minFrequency, fmax = axis.maxFrequency;
    ratio = std::pow(fmin / fmax, 1.0 / rows);
    blockSize = std::clamp(int(std::nearbyint(double(coherence) * fs / fmin)), 1, maximumBlockSize);
    realKernels.assign(size_t(rows), {});
    imaginaryKernels.assign(size_t(rows), {});
    for (int i = 0; i < rows; ++i)
    {
        const double l = std::pow(ratio, double(i));
        const int n = std::clamp(int(std::nearbyint(double(blockSize) * l)), 1, blockSize);
        const double omega = 2.0 * std::numbers::pi * fmin / (fs * l);
        Signal32 re(1, n), im(1, n);
        float* r = re.getWritePointer(0);
        float* m = im.getWritePointer(0);
        double envelope = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const int o = k - n / 2;
            const float t = 6.0f * float(o) / float(n);
            const double g = std::exp(-double(t) * double(t));
            r[k] = float(std::cos(o * omega) * g);
            m[k] = float(std::sin(o * omega) * g);
            envelope += g;
        }
        const float scale = float(0.5 / envelope);
        vec::mulC(r, scale, r, n);
        vec::mulC(m, scale, m, n);
        realKernels[size_t(i)] = re;
        imaginaryKernels[size_t(i)] = im;
    }
}

void WaveletAnalysisTask::analyze(const Signal32& block)
{
    if (result == nullptr || analysedBlocks >= result->columns || block.getNumOfSamples() != blockSize)
        return;
    const double lo = axis.minAmplitude, width = axis.maxAmplitude - axis.minAmplitude;
    for (int c = 0; c < std::min(channelCount, block.getNumOfChannels()); ++c)
    {
        const float* x = block.getReadPointer(c);
        float* cell = result->values.data() + result->indexOf(c, analysedBlocks, 0);
        for (int i = 0; i < result->rows; ++i)
        {
            const int n = realKernels[size_t(i)].getNumOfSamples();
            const float* from = x + (blockSize - n) / 2;
            const double re = vec::dot(from, realKernels[size_t(i)].getReadPointer(0), n);
            const double im = vec::dot(from, imaginaryKernels[size_t(i)].getReadPointer(0), n);
            cell[i] = float((10.0 * std::log10(re * re + im * im) - lo) / width);
        }
    }
    ++analysedBlocks;
}

std::shared_ptr<AnalysisResult> WaveletAnalysisTask::getResult()
{
    if (result == nullptr)
        return {};
    const Range<long long> range = selection.timeRange;
    result->setProperty(AnalysisResult::VerticalLabel, localization::translate("Frequency (Hz)"), false);
    result->setProperty(AnalysisResult::VerticalRange, Range<double>(axis.minFrequency, axis.maxFrequency), false);
    result->setProperty(AnalysisResult::VerticalScale,
                        std::shared_ptr<BaseValueMapping>(std::make_shared<LogarithmicValueMapping>()), false);
    result->setProperty(AnalysisResult::VerticalIsTime, false, false);
    result->setProperty(AnalysisResult::HorizontalIsTime, true, false);
    result->setProperty(AnalysisResult::SelectionRange, range, false);
    const AnalysisResult* grid = result.get();
    const double lf = std::log10(axis.minFrequency), hf = std::log10(axis.maxFrequency);
    const double lo = axis.minAmplitude, hi = axis.maxAmplitude;
    result->valueText = [grid, range, lf, hf, lo, hi](int channel, float x, float y) {
        const long long position = range.start + (long long) (double(range.end - range.start) * double(x));
        const int column = x > 0.0f ? std::min(grid->columns - 1, int(x * float(grid->columns))) : 0;
        const int row = y > 0.0f ? std::min(grid->rows - 1, int(y * float(grid->rows))) : 0;
        std::string text = "#";
        text += std::to_string(position);
        text += "#, ";
        text += fixedOneDecimal(std::pow(10.0, lf + (hf - lf) * y));
        text += " Hz, ";
        text += fixedOneDecimal(lo + (hi - lo) * grid->cellClamped(channel, column, row));
        text += " dB";
        return text;
    };
    return result;
}

std::vector<uint32_t> WaveletAnalysisTask::createColorTable()
{
    return graphics::Palettes::createColorTable(
        static_cast<graphics::StockPalette>(getProperty<int>(Palette, graphics::Standard)));
}
} // namespace velk::editing
