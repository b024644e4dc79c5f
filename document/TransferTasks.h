#pragma once

// Background tasks that move audio between readers, writers and clips:
// exporting a range of a reader through a writer (usually a file encoder),
// importing a range of a reader into a clip as one change with the source's
// metadata and anchors, and copying a reader into a writer with conversion to
// a target format.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioReader.h"

#include <list>
#include <memory>
#include <string>

namespace velk::audio
{
class AudioClip;
class AudioFormatConversion;
} // namespace velk::audio

namespace velk::editing
{
class ExportAudioTask : public BaseTask
{
public:
    // Reads are at most this long.
    static constexpr int blockLength = 65536;

    ExportAudioTask(const std::string& name, std::shared_ptr<audio::BaseAudioWriter> writer,
                    std::shared_ptr<audio::BaseAudioReader> reader, long long start, long long end,
                    Listener* listener = nullptr);

    // Fails with "Error occurred while encoding audio." when the writer
    // reports a failed write or an encoder cannot finish its file; the
    // encoder is closed only after a complete run.
    void run() override;

    // The encoder's warnings, when warnings are to be reported and the writer
    // is an encoder; the list is left alone otherwise.
    void getEncoderWarnings(std::list<std::string>& warnings);

    bool reportWarnings = true;

private:
    std::string name;
    std::shared_ptr<audio::BaseAudioWriter> writer;
    std::shared_ptr<audio::BaseAudioReader> reader;
    long long start;
    long long end;
};

class ImportAudioTask : public BaseTask
{
public:
    static constexpr int blockLength = 65536;

    // The reader stands at the range's start. An empty clip takes the
    // reader's format at once; a clip with audio keeps its own, and an
    // import of another format then fails without touching it.
    ImportAudioTask(const std::string& name, std::shared_ptr<audio::BaseAudioReader> reader, long long start,
                    long long end, std::shared_ptr<audio::AudioClip> clip, long long position,
                    std::shared_ptr<AnchorSupport> anchors, Listener* listener = nullptr);

    void run() override;

private:
    void fail(const char* message);

    std::string name;
    std::shared_ptr<audio::BaseAudioReader> reader;
    long long start;
    long long end;
    std::shared_ptr<audio::AudioClip> clip;
    long long position;
    audio::AudioFormat format;
    std::shared_ptr<AnchorSupport> anchors;
    bool clipHadContent;
};

class CopyAudioTask : public BaseTask
{
public:
    CopyAudioTask(const std::string& name, std::shared_ptr<audio::BaseAudioReader> reader,
                  std::shared_ptr<audio::BaseAudioWriter> writer, const audio::AudioFormat& targetFormat,
                  Listener* listener = nullptr);
    ~CopyAudioTask() override;

    // Copies the whole reader; with a converter exactly
    // round(total x output rate / input rate) frames come out, the
    // converter's tail fed out with silence. Fails when the writer reports a
    // failed write.
    void run() override;

    const std::shared_ptr<audio::AudioFormatConversion>& getConverter() const noexcept { return converter; }

private:
    std::shared_ptr<audio::BaseAudioReader> reader;
    std::shared_ptr<audio::BaseAudioWriter> writer;
    audio::AudioFormat targetFormat;
    std::shared_ptr<audio::AudioFormatConversion> converter;
    long long start = 0;
    long long total = 0;
};
} // namespace velk::editing
