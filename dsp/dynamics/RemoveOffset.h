#pragma once

// Removes a constant offset from each channel in two passes: analyze()
// measures every channel's mean over the audio, process() subtracts it.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class RemoveOffset : public BaseAudioProcessor
{
public:
    static const UUID m_uuid;

    RemoveOffset();
    ~RemoveOffset() override;

    // Stores the formats and resets; always true.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    // An analysis-first processor without delay.
    ProcessingInfo getProcessingInfo() const override;
    // Restarts the measurement; the last offsets stay until the next analyze.
    void reset() override;
    // Folds a block into each channel's sample mean; always true.
    bool analyze(const Signal32& input, bool lastBlock) override;
    // The block minus the offsets; channels beyond them pass unchanged.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override;

    const std::vector<double>& getOffsets() const noexcept { return offsets; }
    int64_t getAnalyzedBlocks() const noexcept { return analyzedBlocks; }

private:
    std::vector<double> offsets;
    std::vector<double> sums;
    std::vector<int64_t> counts;
    int64_t analyzedBlocks = 0;
    Signal32 output;
};
} // namespace velk::audio
