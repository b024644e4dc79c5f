/*
 * Feeds the audio of a clip selection to a concrete analysis block by block, and prepares the
 * frequency axis that spectral analyses draw on. run() calls beginAnalysis(), then analyze() for
 * each block, then endAnalysis(); a cancelled run returns before the last step. Block size, hop
 * and block count may be set as late as beginAnalysis(), because run() corrects them right after
 * it. In continuous mode audio passes through the optional filter into a queue that is cut into
 * overlapping blocks; with a block count the reader jumps instead.
 */
#include "document/AnalysisTask.h"

#include "core/Localization.h"
#include "core/audio/SignalQueue.h"
#include "document/AudioClip.h"
#include "document/FastMath.h"
#include "dsp/restoration/FilteringProcessor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace velk::editing
{
using audio::AudioFormat;
using audio::Signal32;

AnalysisResult::AnalysisResult(int c, int x, int y)
    : kind(1), channels(std::max(c, 0)), columns(std::max(x, 0)), rows(std::max(y, 0))
{
    // The factors are widened before multiplying: 32 channels of 8192 x 8192 cells make 2^31, one
    // more than an int holds.
    const std::size_t n = std::size_t(channels) * std::size_t(columns) * std::size_t(rows);
    if (n > 0)
        values.assign(n, 0.0f);
}

float AnalysisResult::cellClamped(int channel, int column, int row) const noexcept
{
    // Must come before the clamps: std::clamp is undefined when the upper bound lies below the
    // lower one, as it would with a count of 0.
    if (values.empty() || channels <= 0 || columns <= 0 || rows <= 0)
        return 0.0f;
    channel = std::clamp(channel, 0, channels - 1);
    column = std::clamp(column, 0, columns - 1);
    row = std::clamp(row, 0, rows - 1);
    return values[indexOf(channel, column, row)];
}

BaseAnalysisTask::BaseAnalysisTask(const std::string& taskName, std::shared_ptr<audio::AudioClip> analysedClip,
                                   const Selection& analysedSelection, BaseTask::Listener* listener)
    : name(taskName), selection(analysedSelection), clip(std::move(analysedClip))
{
    if (listener != nullptr)
        BaseTask::addListener(listener);
    const AudioFormat format = clip != nullptr ? clip->getAudioFormat() : AudioFormat();
    // The default block spans about a second or more at common rates: 44100 Hz gives 65536
    // samples.
    blockSize = powerOfTwoAtLeast(std::max(1.0, std::floor(format.sampleRate)));
    hopSize = blockSize;
    if (selection.hasFilterShape() && clip != nullptr)
    {
        auto f = std::make_unique<audio::FilteringProcessor>();
        if (f->setFormat(format, format))
        {
            f->setFilterGeometry(selection.getFilterShape());
            f->setParameterValue(audio::FilteringProcessor::FrequencyScaleIndex,
                                 float(static_cast<int>(selection.getFrequencyScale())), nullptr, true);
            filter = std::move(f);
        }
    }
}

BaseAnalysisTask::~BaseAnalysisTask() = default;

int BaseAnalysisTask::checkedBlockSize(int value, int fallback, int maximum)
{
    if (value <= 0)
        value = fallback;
    maximum = std::clamp(maximum, 16, maximumBlockSize);
    value = std::clamp(value, 16, maximum);
    // The nearer power wins and a tie goes up: 3000 is 952 above 2048 but 1096 below 4096, so it
    // becomes 2048, while 3072 becomes 4096.
    const int above = powerOfTwoAtLeast(double(value));
    const int below = above / 2;
    return (above - value <= value - below || below < 16) ? std::min(above, maximum) : below;
}

int BaseAnalysisTask::checkedCount(int value, int low, int high)
{
    return std::clamp(value, low, high);
}

void BaseAnalysisTask::run()
{
    notifyTaskStarted(name);
    if (clip == nullptr)
    {
        notifyTaskFailed(localization::translate("No clip to analyse."));
        return;
    }
    auto reader = clip->createAudioReader(0);
    if (reader == nullptr)
    {
        notifyTaskFailed(localization::translate("No clip to analyse."));
        return;
    }
    const AudioFormat format = reader->getFormat();
    const int channels = std::max(format.getNumOfChannels(), 1);

    beginAnalysis(format);
    // Corrected only now because beginAnalysis() may have set them. A hop of 0 would never move
    // the queue on, and a block count of 1 would divide by zero in the spacing below.
    blockSize = std::clamp(blockSize, 1, maximumBlockSize);
    hopSize = std::clamp(hopSize, 1, blockSize);
    if (blockCount > 0)
        blockCount = std::max(blockCount, 2);
    const bool useFilter = filter != nullptr && blockCount == 0;

    long long start = selection.timeRange.start;
    long long end = selection.timeRange.end;
    if (centerBlocks)
    {
        // The first block is centred on the start of the selection: with 1024-sample blocks, 5000
        // .. 9000 becomes 4488 .. 9513.
        start -= blockSize / 2;
        end += blockSize / 2 + 1;
    }
    analysisStart = start;
    const long long total = end - start;

    Signal32 buffer(channels, blockSize);
    reader->setPosition(start);
    if (useFilter)
        filter->setProcessingPosition(start);
    audio::SignalQueue32 queue;

    if (blockCount > 0)
    {
        for (int i = 0; i < blockCount; ++i)
        {
            // Blocks are centred on evenly spaced points with both ends included: 5 blocks over
            // 1000 samples sit 0, 250, 500, 750 and 1000 after the start.
            const long long position = start + (long long) i * total / (blockCount - 1);
            reader->setPosition(position - blockSize / 2);
            buffer.ensureUnique();
            reader->read(buffer);
            validLength = blockSize;
            analyze(buffer);
            reportProgress(float(i + 1) * 100.0f / float(blockCount), i + 1 == blockCount);
            if (isCancelled())
            {
                notifyTaskCancelled();
                return;
            }
        }
    }
    else
    {
        long long consumed = start;
        Signal32 block(channels, blockSize);
        // A filter that holds its output back is not fed for ever.
        const long long maximumRead = total + 2LL * blockSize + 64LL * blockSize;
        long long read = 0;
        // Blocks that begin at or after end are taken from the queue but not analysed; they only
        // carry consumed on to end + blockSize, where the loop stops.
        while (consumed < end + blockSize && read < maximumRead)
        {
            read += blockSize;
            buffer.ensureUnique();
            reader->read(buffer);
            // Each pass hands a new buffer to the queue: the queue shares it.
            queue.add(useFilter ? filter->process(buffer, false) : buffer);
            buffer = Signal32(channels, blockSize);
            while (queue.getNumOfSamples() >= blockSize && consumed < end + blockSize)
            {
                block.ensureUnique();
                // The block is copied first and the queue then moves by the hop alone: with
                // 4096-sample blocks and a hop of 1024, the next block repeats 3072 samples.
                queue.peek(block);
                queue.skip(hopSize);
                const long long remaining = end - consumed;
                if (remaining > 0)
                {
                    // With 1000 samples left of a 4096-sample block, validLength is 1000 and the
                    // other 3096 are zeroed, which keeps audio behind the range out of the
                    // analysis.
                    validLength = int(std::min<long long>(remaining, blockSize));
                    for (int c = 0; c < block.getNumOfChannels() && validLength < blockSize; ++c)
                        std::fill(block.getWritePointer(c) + validLength, block.getWritePointer(c) + blockSize, 0.0f);
                    analyze(block);
                }
                consumed += hopSize;
            }
            const float percent =
                total > 0 ? float(std::min<long long>(consumed - start, total)) * 100.0f / float(total) : 100.0f;
            reportProgress(percent, consumed >= end + blockSize);
            if (isCancelled())
            {
                notifyTaskCancelled();
                return;
            }
        }
    }
    // Comes before the completion notice, so listeners hear of it once the analysis is finished.
    endAnalysis();
    notifyTaskCompleted();
}

std::shared_ptr<BaseValueMapping> SpectralAxis::createMapping(int value)
{
    switch (value)
    {
        case 0: return std::make_shared<HertzToMelValueMapping>();
        case 1: return std::make_shared<LogarithmicValueMapping>();
        case 2: return std::make_shared<IdentityValueMapping>();
        case 3: return std::make_shared<HertzToBarkValueMapping>();
        default: return {};
    }
}

// defaultScale must be a known scale, as its mapping is used unchecked. The maximum is corrected
// before the minimum, which is compared with it: 500 .. 300 Hz on a linear axis ends as 20 .. 300
// Hz.
void SpectralAxis::configure(int scaleValue, int defaultScale, double minF, double maxF, double sampleRate,
                             double minA, double maxA, double defaultMinA, double defaultMaxA)
{
    scale = scaleValue;
    mapping = createMapping(scale);
    if (mapping == nullptr)
    {
        scale = defaultScale;
        mapping = createMapping(scale);
    }
    nyquist = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate / 2.0 : 22050.0;
    // A logarithmic axis has no place for 0 Hz.
    const double lowest = scale == 1 ? std::min(1.0, nyquist / 2.0) : 0.0;
    if (!std::isfinite(maxF) || maxF > nyquist || maxF <= lowest)
        maxF = nyquist;
    if (!std::isfinite(minF) || minF < lowest)
        minF = lowest;
    if (minF >= maxF)
        minF = std::max(lowest, std::min(20.0, maxF / 2.0));
    minFrequency = minF;
    maxFrequency = maxF;
    mappedMin = mapping->forward(minFrequency);
    mappedMax = mapping->forward(maxFrequency);
    if (!(std::isfinite(minA) && std::isfinite(maxA) && maxA > minA))
    {
        minA = defaultMinA;
        maxA = defaultMaxA;
    }
    minAmplitude = minA;
    maxAmplitude = maxA;
}

std::function<double(double)> SpectralAxis::binPosition(int numBins) const
{
    // Point at t sits at frequency f: bin f / nyquist x (numBins - 1).
    const auto m = mapping;
    // The numbers are copied and the mapping is shared, so the returned function stays valid when
    // the axis changes or goes away.
    const double lo = mappedMin, hi = mappedMax, n = nyquist;
    const double fraction = numBins > 0 ? double(numBins - 1) / double(numBins) : 0.0;
    return [m, lo, hi, n, fraction](double t) { return m->inverse(lo + t * (hi - lo)) / n * fraction; };
}

void computeMagnitudes(const audio::ComplexSignal32& spectrum, Signal32& magnitudes, int channels)
{
    // Only the bins both signals have are written. channels must not exceed the rows of either
    // signal.
    const int bins = std::min(spectrum.getNumOfSamples(), magnitudes.getNumOfSamples());
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        float* m = magnitudes.getWritePointer(c);
        // Spectra of audio blocks never overflow a float square. Squares
        // first, then their roots four at a time where the target has them.
        for (int k = 0; k < bins; ++k)
            m[k] = x[k].real() * x[k].real() + x[k].imag() * x[k].imag();
        squareRootsInPlace(m, bins);
    }
}

std::string fixedOneDecimal(double value)
{
    char text[64];
    // snprintf cuts the text at 63 characters, so a huge value is shortened instead of overrunning
    // the buffer.
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}
} // namespace velk::editing
