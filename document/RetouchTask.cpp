/*
 * Renders the selected range through the processor into new segments, then swaps them into the
 * clip. The clip's range is replaced only after the whole render has succeeded.
 */
#include "document/RetouchTask.h"

#include "core/Localization.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/ClipCommand.h"

#include <algorithm>

namespace velk::audio
{
RetouchTask::RetouchTask(AudioClip* target, const Selection& range, std::shared_ptr<BaseAudioProcessor> effect)
    : clip(target), selection(range), processor(std::move(effect))
{
}

void RetouchTask::run()
{
    const std::string name = localization::translate("Retouch");
    notifyTaskStarted(name);
    if (clip == nullptr || processor == nullptr)
    {
        notifyTaskFailed(localization::translate("Unable to set the commit lock on clip content"));
        return;
    }
    const AudioFormat format = clip->getAudioFormat();
    const long long length = clip->getLength();
    const long long b = std::clamp(selection.timeRange.start, 0LL, length);
    // Clamped from b, so an inverted or outlying selection becomes an empty range: 1200 to 900 in
    // a clip of 1000 samples gives 1000 to 1000.
    const long long e = std::clamp(selection.timeRange.end, b, length);
    // Blocks of at least 40 ms, a power of two of frames.
    const int blockSize = editing::powerOfTwoAtLeast(format.sampleRate / 25.0);
    processor->setEstimatedBlockSize(blockSize);
    processor->reset();
    std::vector<AudioSegment> segments;
    if (!editing::renderClipRange(*this, *clip, *processor, b, e, blockSize, segments))
        return;
    const std::string failure =
        editing::replaceClipRange(*clip, name, AudioClipCommandInfo::create(AudioClipCommandId::SpectralRetouch,
                                                                            selection, nullptr),
                                  format, selection.getChannelSelection(), b, e, segments, true, nullptr);
    // An empty string means success; otherwise the text is the message key, translated only here.
    if (!failure.empty())
    {
        notifyTaskFailed(localization::translate(failure));
        return;
    }
    notifyTaskCompleted();
}
} // namespace velk::audio
