#pragma once

// The base of processors that read the whole clip being edited rather than
// only the stream of blocks: the wave editor hands it the clip before the
// apply window opens, and the apply window starts its background work.

#include "core/audio/BaseAudioProcessor.h"

#include <memory>

namespace velk::audio
{
class AudioClip;

class RandomAccessAudioProcessor : public BaseAudioProcessor
{
public:
    RandomAccessAudioProcessor();
    ~RandomAccessAudioProcessor() override;

    // Replaces the clip (the previous one is released).
    virtual void setSource(std::shared_ptr<AudioClip> clip);
    // Called once by the apply window when it opens; nothing here.
    virtual void startBackgroundProcessing();

    const std::shared_ptr<AudioClip>& getSource() const noexcept { return m_source; }

protected:
    std::shared_ptr<AudioClip> m_source;
};
} // namespace velk::audio
