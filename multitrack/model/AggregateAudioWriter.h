#pragma once

// The writer of new clip audio: every block goes to the clip's WAV encoder
// and to its peak-file encoder. Releasing the last holder finishes both files.

#include "core/audio/Signals.h"

#include <memory>

namespace velk::files
{
class OutputStream;
class WaveEncoder;
} // namespace velk::files

namespace velk::audio
{
class EnvelopeEncoder;

class AggregateAudioWriter : public BaseAudioWriter
{
public:
    // With a take's stream, every block is flushed to the file as it comes,
    // so the take can be read while it records and survives a crash.
    AggregateAudioWriter(std::shared_ptr<files::WaveEncoder> wave, std::shared_ptr<EnvelopeEncoder> peaks,
                         std::shared_ptr<files::OutputStream> takeStream = nullptr);
    // Closes the WAV file (its header patched) and the peak file.
    ~AggregateAudioWriter() override;

    void write(const Signal32& block) override;
    // True once either file could not take a block.
    bool hasWriteFailed() const override;

private:
    std::shared_ptr<files::WaveEncoder> wave;
    std::shared_ptr<EnvelopeEncoder> peaks;
    std::shared_ptr<files::OutputStream> takeStream;
};
} // namespace velk::audio
