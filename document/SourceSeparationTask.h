#pragma once

// Splits audio into stems in the background and writes each chosen stem to
// its own writer, aligned with the source and exactly as long as it (at the
// separation's rate). "Other" takes every stem that was not chosen, so the
// chosen stems always add up to the input.

#include "core/BaseTask.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/SampleRateConversion.h"
#include "core/files/File.h"

#include <functional>
#include <memory>
#include <vector>

namespace velk::editing
{
class SourceSeparationTask : public BaseTask
{
public:
    // Stem numbers: 0 vocals, 1 piano, 2 bass, 3 drums, 4 other.
    static constexpr int stemCount = 5;
    static constexpr int blockLength = 65536;

    // Over the neural separation (audio::SourceSeparation) at the rate.
    SourceSeparationTask(std::shared_ptr<audio::BaseAudioReader> reader, double separationRate,
                         const files::File& modelFolder, std::vector<int32_t> stems,
                         std::vector<std::shared_ptr<audio::BaseAudioWriter>> writers);
    // Over any separation: a processor with six output sets (the remix, then
    // the five stems) and the function that loads its models from a folder.
    SourceSeparationTask(std::shared_ptr<audio::BaseAudioReader> reader, double separationRate,
                         const files::File& modelFolder, std::vector<int32_t> stems,
                         std::vector<std::shared_ptr<audio::BaseAudioWriter>> writers,
                         std::shared_ptr<audio::BaseAudioProcessor> separation,
                         std::function<bool(const files::File&)> loadModels);
    ~SourceSeparationTask() override;

    void run() override;

    // The separation outputs that make up stem 4 for the chosen stems.
    static std::vector<int> remainderSet(const std::vector<int32_t>& stems);
    bool isResampling() const noexcept { return resample; }

private:
    void fail(const std::string& message);

    bool resample = false;
    std::shared_ptr<audio::BaseAudioProcessor> separation;
    std::function<bool(const files::File&)> loadModels;
    audio::SampleRateConversion resampler;
    files::File modelFolder;
    std::vector<int32_t> stems;
    std::shared_ptr<audio::BaseAudioReader> reader;
    std::vector<std::shared_ptr<audio::BaseAudioWriter>> writers;
    audio::AudioFormat separationFormat;
};
} // namespace velk::editing
