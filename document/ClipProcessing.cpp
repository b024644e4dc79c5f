// Preparing a processor for a clip selection and applying it in the background.

#include "core/Localization.h"
#include "core/audio/BaseAudioProcessor.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"

namespace velk::audio
{
bool AudioClip::setProcessorHostInfo(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor)
{
    if (processor == nullptr)
        return false;
    const AudioFormat format = getAudioFormat();
    // Without channels or a positive sample rate there is no format to offer, so setFormat is
    // skipped and the result stays true.
    bool accepted = true;
    if (format.getNumOfChannels() > 0 && format.sampleRate > 0.0)
        accepted = processor->setFormat(format, format);
    processor->setProperty(3, Variant(selection.timeRange), true);
    // A clip that sets no tempo or meter reports 120 and 4/4. The properties are set even when the
    // format was refused.
    processor->setProperty(0, Variant(getProperty<float>(TempoProperty, 120.0f)), true);
    processor->setProperty(1, Variant(getProperty<int32_t>(MeterNumeratorProperty, 4)), true);
    processor->setProperty(2, Variant(getProperty<int32_t>(MeterDenominatorProperty, 4)), true);
    processor->setProperty(7, Variant(selection.getChannelSelection()), true);
    return accepted;
}

void AudioClip::applyProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor)
{
    const AudioFormat format = getAudioFormat();
    if (processor == nullptr || format.getNumOfChannels() == 0 || format.sampleRate <= 0.0)
        return;
    const bool accepted = processor->setFormat(format, format);
    setProcessorHostInfo(selection, processor);
    std::string name = localization::translate("Apply #PROCESSOR#");
    const std::string processorName = processor->getName();
    // The search resumes behind the inserted name, so a processor name that itself contains the
    // placeholder can't loop forever; 11 is the placeholder's length.
    for (size_t at = name.find("#PROCESSOR#"); at != std::string::npos;
         at = name.find("#PROCESSOR#", at + processorName.size()))
        name.replace(at, 11, processorName);
    auto task = std::make_shared<editing::ApplyProcessorTask>(name, this, selection, processor, spectralBlockSize,
                                                              1.0f, 1.0f);
    // A refused format doesn't end the operation here: the task is still started, and it is told
    // of the refusal before startTask receives it.
    task->setFormatRefused(!accepted);
    startTask(task);
}
} // namespace velk::audio
