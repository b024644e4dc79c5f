/*
 * Makes a second processor from the source's identifier, gives it the source's formats, then
 * replays the saved state into it.
 */
#include "core/audio/ProcessorFactory.h"

#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"

namespace velk::audio
{
std::shared_ptr<BaseAudioProcessor> ProcessorFactory::duplicateProcessor(const std::shared_ptr<BaseAudioProcessor>& source)
{
    if (source == nullptr)
        return {};
    auto copy = createProcessor(source->getUniqueIdentifier());
    if (copy == nullptr)
        return copy;
    copy->setFormat(source->getInputFormat(), source->getOutputFormat());
    auto state = std::make_shared<files::MemoryStream>(1024);
    if (source->saveState(state))
    {
        // Saving moved the position past the written bytes, and loading reads from where the
        // stream stands.
        state->setPosition(0);
        if (!copy->loadState(state))
            return {};
    }
    return copy;
}
} // namespace velk::audio
