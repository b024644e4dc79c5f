/*
 * Measures the mean of each channel in a first pass and subtracts it in a second. analyze() adds
 * blocks to running sums and refreshes the offsets, and process() only reads them, so it has an
 * effect only after analysis. All this state is guarded by the processing lock.
 */
#include "dsp/dynamics/RemoveOffset.h"

#include "core/Localization.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <mutex>

namespace velk::audio
{
const UUID RemoveOffset::m_uuid(0x4458BFC4, 0x8A6D, 0x4298, {0xA6, 0x9D, 0xEE, 0x40, 0xEB, 0x35, 0xDC, 0xAA});

RemoveOffset::RemoveOffset() = default;
RemoveOffset::~RemoveOffset() = default;

bool RemoveOffset::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    dynamics::reserveBlockFor(*this, this->output);
    // Comes after the base has stored the format, from which reset() takes the channel count.
    reset();
    return true;
}

void RemoveOffset::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
}

ProcessingInfo RemoveOffset::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::AnalysisFirst;
    info.generatedLength = -1;
    return info;
}

void RemoveOffset::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const size_t channels = static_cast<size_t>(std::max(getInputFormat().getNumOfChannels(), 0));
    // resize, unlike the assign calls below, keeps offsets already measured, so a reset between
    // analysis and processing does not lose them. Added channels start at 0.
    offsets.resize(channels, 0.0);
    sums.assign(channels, 0.0);
    counts.assign(channels, 0);
    analyzedBlocks = 0;
}

bool RemoveOffset::analyze(const Signal32& input, bool)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    if (n <= 0 || input.getData() == nullptr)
        return true;
    ++analyzedBlocks;
    // The sample mean over everything analysed, whatever the block lengths.
    const size_t channels = std::min(offsets.size(), static_cast<size_t>(input.getNumOfChannels()));
    for (size_t c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(static_cast<int>(c));
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += x[i];
        sums[c] += sum;
        counts[c] += n;
        // Sums and counts weight blocks by length: 100 samples of mean 0.1 and 200 of mean 0.4
        // give 90 / 300 = 0.3. The count is above 0 here because empty blocks have returned.
        offsets[c] = sums[c] / static_cast<double>(counts[c]);
    }
    return true;
}

Signal32 RemoveOffset::process(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    const int channels = input.getNumOfChannels();
    if (bypass || n <= 0 || channels <= 0 || input.getData() == nullptr)
        return input;
    dynamics::prepareBlock(output, channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        // Channels beyond those analysed pass with an offset of 0.
        const float offset = static_cast<size_t>(c) < offsets.size() ? static_cast<float>(offsets[size_t(c)]) : 0.0f;
        for (int i = 0; i < n; ++i)
            y[i] = x[i] - offset;
    }
    return output;
}

std::string RemoveOffset::getName() const
{
    return localization::translate("Remove DC Offset");
}

UUID RemoveOffset::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio
