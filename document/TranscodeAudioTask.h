#pragma once

// Converts one audio file into another without opening it as a document:
// decode, convert layout and rate, run an optional processing chain (its
// analysis passes first), drop the chain's latency and encode exactly the
// expected length with the source's markers and metadata.

#include "core/audio/AudioFormat.h"
#include "core/audio/AudioFormatConversion.h"
#include "core/files/File.h"
#include "document/ApplyProcessorTask.h"

#include <list>
#include <memory>
#include <string>

namespace velk::audio
{
class ProcessorFactory;
}
namespace velk::files
{
class MediaFileFormatManager;
class BaseMediaFileFormat;
class BaseAudioEncoder;
} // namespace velk::files

namespace velk::editing
{
class TranscodeAudioTask : public BasePreAnalysisTask
{
public:
    // chain may be empty; any processor is applied (through a duplicate made
    // by the factory, which the task needs then).
    TranscodeAudioTask(const std::string& name, BaseTask::Listener* listener,
                       const files::MediaFileFormatManager* formatManager,
                       std::shared_ptr<files::BaseMediaFileFormat> targetFileFormat,
                       audio::ProcessorFactory* processorFactory, const files::File& sourceFile, const files::File& targetFile,
                       std::shared_ptr<audio::BaseAudioProcessor> chain, const audio::AudioFormat& targetFormat,
                       bool keepChannels, bool keepSampleRate);
    ~TranscodeAudioTask() override;

    void run() override;

    const audio::AudioFormat& getSourceFormat() const noexcept { return sourceFormat; }
    // What the encoder warned of while writing; set before the task reports
    // its completion.
    const std::list<std::string>& getEncoderWarnings() const noexcept { return encoderWarnings; }

private:
    void fail(const std::string& message);

    std::string name;
    const files::MediaFileFormatManager* formatManager;
    std::shared_ptr<files::BaseMediaFileFormat> targetFileFormat;
    audio::ProcessorFactory* processorFactory;
    files::File sourceFile;
    files::File targetFile;
    std::shared_ptr<files::BaseAudioEncoder> encoder;
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    audio::AudioFormat targetFormat;
    bool keepChannels;
    bool keepSampleRate;
    audio::AudioFormat sourceFormat;
    audio::AudioFormatConversion conversion;
    std::list<std::string> encoderWarnings;
};
} // namespace velk::editing
