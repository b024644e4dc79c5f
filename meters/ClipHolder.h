#pragma once

// What the viewers need of an editor that shows one audio clip: the clip.
// The wave editor implements it next to its editor base; editors without a
// clip (the multitrack editor) do not.

#include <memory>

namespace velk::audio
{
class AudioClip;
}

namespace velk
{
class ClipHolder
{
public:
    virtual ~ClipHolder() = default;
    virtual std::shared_ptr<audio::AudioClip> getAudioClip() const = 0;
};
} // namespace velk
