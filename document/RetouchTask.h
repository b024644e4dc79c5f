#pragma once

// Renders a prepared spectral retouch processor over the selected time range
// of a clip and puts the result in place of the range as one change named
// "Retouch" (command 8, no processor snapshot).

#include "core/BaseTask.h"
#include "document/Selection.h"

#include <memory>

namespace velk::audio
{
class AudioClip;
class BaseAudioProcessor;
} // namespace velk::audio

namespace velk::audio
{
class RetouchTask : public BaseTask
{
public:
    // The processor is already set to the clip's format.
    RetouchTask(AudioClip* clip, const Selection& selection, std::shared_ptr<BaseAudioProcessor> processor);

    void run() override;

private:
    AudioClip* clip;
    Selection selection;
    std::shared_ptr<BaseAudioProcessor> processor;
};
} // namespace velk::audio
