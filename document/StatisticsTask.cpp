/*
 * Measures the levels of a clip's selection in one pass over its blocks. beginAnalysis clears the
 * per-channel results, analyze folds each block into them, and endAnalysis drains the true-peak
 * filter and turns the sums into final figures, so they must run in that order. sampleCount ties
 * the steps together: it weights the running means, places the sample peaks in time and bounds the
 * oversampled values that measureTruePeaks may count.
 */
#include "document/StatisticsTask.h"

#include "core/Localization.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

StatisticsTask::StatisticsTask(std::shared_ptr<audio::AudioClip> analysedClip, const Selection& analysedSelection)
    : BaseAnalysisTask(localization::translate("Statistics"), std::move(analysedClip), analysedSelection, nullptr)
{
    // The parameter has been moved from by now, so the inherited member is tested. The clip's
    // format stands until beginAnalysis replaces it with the format being read.
    if (clip != nullptr)
        format = clip->getAudioFormat();
}

void StatisticsTask::beginAnalysis(const audio::AudioFormat& readFormat)
{
    format = readFormat;
    const int channels = std::max(format.getNumOfChannels(), 1);
    const std::size_t n = std::size_t(channels);
    blockCount = 0;
    centerBlocks = false;
    // The sums below add up whole blocks, so blocks must follow each other without overlap, or
    // samples would be counted twice.
    hopSize = blockSize;

    loudness.setFormat(format);
    loudness.reset();
    // The window is 50 ms in whole samples: 2400 at 48 kHz, 2205 at 44.1 kHz.
    shortTermRms.setFormat(format, int(std::nearbyint(format.sampleRate * 50.0 / 1000.0)));

    const long long begin = selection.timeRange.start;
    globalRms.assign(n, 0.0);
    dcOffset.assign(n, 0.0);
    meanSquare.assign(n, 0.0);
    zeroCrossings.assign(n, 0);
    // Peaks start at zero, placed at the selection's start. A channel that never rises above zero
    // therefore keeps a maximum of 0 there, and likewise for the minimum.
    minTruePeak.assign(n, 0.0f);
    maxTruePeak.assign(n, 0.0f);
    minSamplePeak.assign(n, 0.0f);
    maxSamplePeak.assign(n, 0.0f);
    minSamplePeakPosition.assign(n, begin);
    maxSamplePeakPosition.assign(n, begin);
    minTruePeakPosition.assign(n, begin * oversampling);
    maxTruePeakPosition.assign(n, begin * oversampling);
    lastSignPositive.assign(n, true);

    truePeakOversampler.prepare(std::max(format.getNumOfChannels(), 1), std::max(blockSize, 1));
    heldBack = audio::TruePeakOversampler::getLatency() * oversampling;
    oversampledCount = 0;
    sampleCount = 0;
}

void StatisticsTask::analyze(const Signal32& whole)
{
    const int n = std::min(validLength, whole.getNumOfSamples());
    if (n <= 0)
        return;
    // The padding past the selection's end is left out of every measure.
    Signal32 block = whole;
    if (n < whole.getNumOfSamples())
    {
        block = Signal32(whole.getNumOfChannels(), n);
        for (int c = 0; c < whole.getNumOfChannels(); ++c)
            vec::move(whole.getReadPointer(c), block.getWritePointer(c), n);
    }

    loudness.measure(block);
    shortTermRms.process(block);

    // The samples measured before this block; it is the weight of the old means and the block's
    // distance from the run's start.
    const long long m = sampleCount;
    const int channels = std::min<int>(block.getNumOfChannels(), int(meanSquare.size()));
    for (int c = 0; c < channels; ++c)
    {
        const float* x = block.getReadPointer(c);
        const double squares = vec::sumOfSquares(x, n);
        double sum = 0.0;
        float lo = minSamplePeak[size_t(c)], hi = maxSamplePeak[size_t(c)];
        long long loAt = minSamplePeakPosition[size_t(c)], hiAt = maxSamplePeakPosition[size_t(c)];
        bool positive = lastSignPositive[size_t(c)];
        long long crossings = 0;
        const long long base = analysisStart + m;
        for (int k = 0; k < n; ++k)
        {
            const float v = x[k];
            sum += v;
            // Strict comparisons keep the first position when the same peak value occurs again.
            if (v > hi)
            {
                hi = v;
                hiAt = base + k;
            }
            if (v < lo)
            {
                lo = v;
                loAt = base + k;
            }
            // Zero counts as positive. After a positive sample, the values 0, -0.1, 0.2 give two
            // crossings. The last sign is kept per channel, so a change across a block border is
            // found too.
            const bool p = v >= 0.0f;
            crossings += p != positive;
            positive = p;
        }
        const double total = double(m + n);
        // The old mean is weighted by its sample count: a mean of 0.5 over 100 samples and a sum
        // of 10 over the next 100 give (50 + 10) / 200 = 0.3.
        meanSquare[size_t(c)] = (meanSquare[size_t(c)] * double(m) + squares) / total;
        dcOffset[size_t(c)] = (dcOffset[size_t(c)] * double(m) + sum) / total;
        minSamplePeak[size_t(c)] = lo;
        maxSamplePeak[size_t(c)] = hi;
        minSamplePeakPosition[size_t(c)] = loAt;
        maxSamplePeakPosition[size_t(c)] = hiAt;
        lastSignPositive[size_t(c)] = positive;
        zeroCrossings[size_t(c)] += crossings;
    }

    truePeakOversampler.process(block, oversampledBlock);
    // Must run before sampleCount grows, because the limit in there adds this block's validLength
    // to it.
    measureTruePeaks(oversampledBlock);
    sampleCount += n;
}

void StatisticsTask::measureTruePeaks(const Signal32& oversampled)
{
    // The oversampler's delay comes first and is dropped. Oversampled value j
    // of the run then lies at analysisStart x oversampling + j; values past
    // the last sample's are the filter's tail and not counted.
    const int skip = std::min(heldBack, oversampled.getNumOfSamples());
    // The delay may be longer than one block's output, so what is left of it carries over to the
    // next call.
    heldBack -= skip;
    // Suppose a factor of 4, a latency of 8 samples and a single block of 100: of 400 values 32
    // are dropped and 368 counted. The closing silence brings 32 more, which reach the limit of
    // 400 exactly.
    const long long limit = (sampleCount + validLength) * oversampling;
    const int length =
        int(std::min<long long>(oversampled.getNumOfSamples() - skip, std::max(0LL, limit - oversampledCount)));
    const int channels = std::min<int>(oversampled.getNumOfChannels(), int(maxTruePeak.size()));
    const long long base = analysisStart * oversampling + oversampledCount;
    for (int c = 0; c < channels && length > 0; ++c)
    {
        // The block's extremes first, without branches; their first places
        // only when they beat the run's.
        const float* y = oversampled.getReadPointer(c) + skip;
        const float hi = vec::max(y, length), lo = vec::min(y, length);
        if (hi > maxTruePeak[size_t(c)])
        {
            maxTruePeak[size_t(c)] = hi;
            maxTruePeakPosition[size_t(c)] = base + (std::find(y, y + length, hi) - y);
        }
        if (lo < minTruePeak[size_t(c)])
        {
            minTruePeak[size_t(c)] = lo;
            minTruePeakPosition[size_t(c)] = base + (std::find(y, y + length, lo) - y);
        }
    }
    oversampledCount += std::max(length, 0);
}

void StatisticsTask::endAnalysis()
{
    // The oversampler holds the end of its filter back: push it out with silence.
    validLength = 0;
    // The silence is as long as the latency. With validLength at 0 the limit stays at the samples
    // already counted, so the silence adds no positions of its own.
    truePeakOversampler.process(
        Signal32(std::max(format.getNumOfChannels(), 1), audio::TruePeakOversampler::getLatency(), 0.0f),
        oversampledBlock);
    measureTruePeaks(oversampledBlock);

    integratedLoudness = loudness.getIntegratedLoudness(-70.0f, -10.0f);
    loudnessRange = loudness.getLoudnessRange();
    maxShortTermRms = shortTermRms.getMaximumLevels();
    averageShortTermRms = shortTermRms.getAverageLevels();
    maxShortTermRmsPosition.assign(shortTermRms.getMaximumPositions().begin(), shortTermRms.getMaximumPositions().end());
    // The window positions count from the start of the run; this makes them clip positions.
    for (long long& p : maxShortTermRmsPosition)
        p += analysisStart;
    globalRms.resize(meanSquare.size());
    for (std::size_t c = 0; c < meanSquare.size(); ++c)
        globalRms[c] = std::sqrt(meanSquare[c]);
}
} // namespace velk::editing
