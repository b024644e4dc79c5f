/*
 * Turns each block of the selection into one column of dB levels on a logarithmic frequency axis.
 * beginAnalysis reads the settings, fixes the block size and prepares half a complex kernel per
 * row; analyze folds a block about the kernel centres and takes two dot products per row and
 * channel; getResult adds labels and the readout text. The kernel tables, fold buffers and column
 * counter are set up in beginAnalysis, so it has to run before analyze or makeKernel. Row 0 is the
 * lowest frequency throughout.
 */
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

// The upper frequency follows the clip: 24000 Hz at a rate of 48000 Hz, or 22050 Hz without a
// clip. beginAnalysis repeats these defaults as fallbacks, so change both together.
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
    // Dividing by a power of a ratio below 1 raises the frequency with the row. From 20 to 20480
    // Hz in 10 rows the ratio is 0.5, and row 3 is 20 / 0.125 = 160 Hz; the maximum itself would
    // be row 10, one past the last.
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
    // Zero, negative and NaN settings fall back to 20 cycles, while a small positive one such as
    // 0.2 becomes 0.5.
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
    // The block is as long as row 0's kernel, the longest: 20 cycles of 20 Hz at 44100 Hz take
    // 44100 samples, if maximumBlockSize allows that many.
    blockSize = std::clamp(int(std::nearbyint(double(coherence) * fs / fmin)), 1, maximumBlockSize);
    kernelLengths.assign(size_t(rows), 1);
    halfKernels.assign(size_t(rows), {});
    centres.clear();
    rowCentre.assign(size_t(rows), 0);
    for (int i = 0; i < rows; ++i)
    {
        const double l = std::pow(ratio, double(i));
        const int n = std::clamp(int(std::nearbyint(double(blockSize) * l)), 1, blockSize);
        const int h = n / 2;
        // The length shrinks by the same factor l by which the frequency rises, which keeps the
        // cycle count constant: at l = 0.5 a 20 Hz, 44100 sample kernel becomes 40 Hz over 22050
        // samples, still 20 cycles.
        const double omega = 2.0 * std::numbers::pi * fmin / (fs * l);
        // Offsets o = 0 .. h from the centre; the full kernel spans -h .. n - 1 - h.
        Signal32 half(2, h + 1);
        float* r = half.getWritePointer(0);
        float* m = half.getWritePointer(1);
        double envelope = 0.0;
        for (int o = 0; o <= h; ++o)
        {
            // The window reaches t = 3 at the kernel's edge, where it has fallen to exp(-9), about
            // 0.0001, so cutting it there leaves hardly a step.
            const float t = 6.0f * float(o) / float(n);
            const double g = std::exp(-double(t) * double(t));
            r[o] = float(std::cos(o * omega) * g);
            m[o] = float(std::sin(o * omega) * g);
            // Sums the window over the full kernel: an offset with a partner on the other side
            // counts twice. With n = 8 offsets 1 to 3 count twice, but 4 once, since the kernel
            // spans -4 .. 3.
            envelope += o == 0 ? g : (o < n - h ? 2.0 * g : g);
        }
        // Every row's window then sums to 0.5, so long and short kernels have the same gain.
        const float scale = float(0.5 / envelope);
        vec::mulC(r, scale, r, h + 1);
        vec::mulC(m, scale, m, h + 1);
        kernelLengths[size_t(i)] = n;
        halfKernels[size_t(i)] = half;
        // Kernels sit centred in the block: at most two centres occur.
        const int centre = (blockSize - n) / 2 + h;
        // An even block size has two centres, one for even and one for odd lengths: a block of 10
        // gives 5 for n = 8 and 4 for n = 7. An odd block size has a single one.
        auto found = std::find(centres.begin(), centres.end(), centre);
        if (found == centres.end())
            found = centres.insert(centres.end(), centre);
        rowCentre[size_t(i)] = int(found - centres.begin());
    }
    foldLength = blockSize / 2 + 1;
    // Laid out by channel, then centre, then offset; analyze computes its positions from the same
    // order.
    sums.assign(size_t(channelCount) * centres.size() * size_t(foldLength), 0.0f);
    differences.assign(sums.size(), 0.0f);
}

// Unfolds the stored half: the real part is mirrored and the imaginary part changes sign left of
// the centre. For n = 8 the offsets run from -4 to 3. A row out of range throws through at().
audio::Signal32 WaveletAnalysisTask::makeKernel(int row) const
{
    const int n = getKernelLength(row), h = n / 2;
    const Signal32& half = halfKernels.at(size_t(row));
    Signal32 kernel(2, n);
    for (int k = 0; k < n; ++k)
    {
        const int o = k - h;
        kernel.getWritePointer(0)[k] = half.getReadPointer(0)[std::abs(o)];
        kernel.getWritePointer(1)[k] = o < 0 ? -half.getReadPointer(1)[-o] : half.getReadPointer(1)[o];
    }
    return kernel;
}

// Each accepted block fills the next column. Blocks of another size, and those arriving once all
// columns are filled, are dropped without advancing the counter.
void WaveletAnalysisTask::analyze(const Signal32& block)
{
    if (result == nullptr || analysedBlocks >= result->columns || block.getNumOfSamples() != blockSize)
        return;
    const double lo = axis.minAmplitude, width = axis.maxAmplitude - axis.minAmplitude;
    const int channels = std::min(channelCount, block.getNumOfChannels());
    const size_t stride = size_t(foldLength);
    // Fold every channel about each centre: sums[o] = x[c + o] + x[c - o],
    // differences[o] = x[c + o] - x[c - o] (sums[0] = x[c]).
    for (int ch = 0; ch < channels; ++ch)
        for (size_t j = 0; j < centres.size(); ++j)
        {
            const float* x = block.getReadPointer(ch) + centres[j];
            float* s = sums.data() + (size_t(ch) * centres.size() + j) * stride;
            float* d = differences.data() + (size_t(ch) * centres.size() + j) * stride;
            // Stops at the nearer block edge, so that neither x[o] nor x[-o] leaves the block.
            // With 10 samples and centre 5 the reach is 4; sample 0 has no partner and is handled
            // per row below.
            const int reach = std::min(centres[j], blockSize - 1 - centres[j]);
            s[0] = x[0];
            d[0] = 0.0f;
            for (int o = 1; o <= reach; ++o)
            {
                s[o] = x[o] + x[-o];
                d[o] = x[o] - x[-o];
            }
        }
    // Row by row, so each half kernel is read from memory once for all channels.
    for (int i = 0; i < result->rows; ++i)
    {
        const int n = kernelLengths[size_t(i)], h = n / 2, pairs = n - 1 - h;
        const Signal32& half = halfKernels[size_t(i)];
        const size_t j = size_t(rowCentre[size_t(i)]);
        for (int ch = 0; ch < channels; ++ch)
        {
            const size_t at = (size_t(ch) * centres.size() + j) * stride;
            // Pairing works because the real part is even and the imaginary part odd, so one
            // coefficient serves both sides. The pairs + 1 terms include offset 0.
            double re = vec::dot(half.getReadPointer(0), sums.data() + at, pairs + 1);
            double im = vec::dot(half.getReadPointer(1), differences.data() + at, pairs + 1);
            if (pairs < h)
            {
                // An even length: offset -h has no partner.
                const float x = block.getReadPointer(ch)[centres[j] - h];
                re += double(half.getReadPointer(0)[h]) * x;
                // Subtracted because the imaginary part at -h is the negative of the stored value
                // at h.
                im -= double(half.getReadPointer(1)[h]) * x;
            }
            // Stored as a fraction of the amplitude range: with -96 to 0 dB, a level of -24 dB
            // becomes 0.75. Nothing is clamped here, so silence is stored as minus infinity.
            result->values[result->indexOf(ch, analysedBlocks, i)] =
                float((10.0 * std::log10(re * re + im * im) - lo) / width);
        }
    }
    ++analysedBlocks;
}

// Gives null before the first beginAnalysis.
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
    // The grid is captured as a raw pointer because the result owns this function; a shared
    // pointer would make the result keep itself alive. Ranges are captured by value, so a later
    // change of the axis leaves this text alone.
    result->valueText = [grid, range, lf, hf, lo, hi](int channel, float x, float y) {
        const long long position = range.start + (long long) (double(range.end - range.start) * double(x));
        const int column = x > 0.0f ? std::min(grid->columns - 1, int(x * float(grid->columns))) : 0;
        const int row = y > 0.0f ? std::min(grid->rows - 1, int(y * float(grid->rows))) : 0;
        std::string text = "#";
        text += std::to_string(position);
        text += "#, ";
        // Interpolates in log frequency, as the rows are spaced: halfway between 20 and 20480 Hz
        // reads 640 Hz.
        text += fixedOneDecimal(std::pow(10.0, lf + (hf - lf) * y));
        text += " Hz, ";
        text += fixedOneDecimal(lo + (hi - lo) * grid->cellClamped(channel, column, row));
        text += " dB";
        return text;
    };
    return result;
}

// Depends on the palette setting alone, so it needs no analysis to have run.
std::vector<uint32_t> WaveletAnalysisTask::createColorTable()
{
    return graphics::Palettes::createColorTable(
        static_cast<graphics::StockPalette>(getProperty<int>(Palette, graphics::Standard)));
}
} // namespace velk::editing
