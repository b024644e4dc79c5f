#pragma once

// The writer of new clip audio: every block goes to the clip's WAV encoder
// and to its peak-file encoder. Releasing the last holder finishes both files.

#include "core/audio/Signals.h"

#include <memory>

namespace velk::files
{
class WaveEncoder;
}

namespace velk::audio
{
class EnvelopeEncoder;

class AggregateAudioWriter : public BaseAudioWriter
{
public:
    AggregateAudioWriter(std::shared_ptr<files::WaveEncoder> wave, std::shared_ptr<EnvelopeEncoder> peaks);
    // Closes the WAV file (its header patched) and the peak file.
    ~AggregateAudioWriter() override;

    void write(const Signal32& block) override;
    // True once either file could not take a block.
    bool hasWriteFailed() const override;

private:
    std::shared_ptr<files::WaveEncoder> wave;
    std::shared_ptr<EnvelopeEncoder> peaks;
};
} // namespace velk::audio
