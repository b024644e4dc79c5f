#pragma once

// The base of processors that need the whole clip being edited rather than
// only the stream of blocks: the wave editor hands over the clip, and the
// apply window says when background work may start.

#include "core/audio/BaseAudioProcessor.h"

#include <memory>

namespace velk::audio
{
class AudioClip;

class RandomAccessAudioProcessor : public BaseAudioProcessor
{
public:
    ~RandomAccessAudioProcessor() override;

    // Replaces the stored clip (the previous one is released).
    virtual void setSource(std::shared_ptr<AudioClip> clip);
    // Nothing in the base.
    virtual void startBackgroundProcessing();

    std::shared_ptr<AudioClip> getSource() const;

private:
    std::shared_ptr<AudioClip> source;
};
} // namespace velk::audio
