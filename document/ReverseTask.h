#pragma once

// Reverses the selected time range of a clip: renders the range backwards
// into new temporary audio, block by block, and puts it in place of the range
// as one change named "Reverse".

#include "core/BaseTask.h"
#include "document/Selection.h"

#include <memory>

namespace velk::audio
{
class AudioClip;
}

namespace velk::editing
{
class ReverseTask : public BaseTask
{
public:
    ReverseTask(std::shared_ptr<audio::AudioClip> clip, const Selection& selection);

    // Anchors wholly inside the range are dropped; the others keep their
    // positions (the clip's length does not change).
    void run() override;

private:
    void fail(const char* message);

    Selection selection;
    std::shared_ptr<audio::AudioClip> clip;
};
} // namespace velk::editing
