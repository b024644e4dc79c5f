#include "effects/restoration/RestorationEffects.h"

#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerRestorationEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Clicks, clipping, hum and channel mixing.
        EngineProcessorFactory::registerClass<TaskelProcessor>();
        EngineProcessorFactory::registerClass<TaskelDialogueProcessor>();
        EngineProcessorFactory::registerClass<BrevinProcessor>();
        EngineProcessorFactory::registerClass<ChannelMixerProcessor>();
        EngineProcessorFactory::registerClass<MolvarProcessor>();
    });
}
} // namespace velk::audio
