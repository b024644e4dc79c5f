#include "effects/more/MoreEffects.h"

#include "effects/more/VolumeProcessor.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerMoreEffects()
{
    static std::once_flag once;
    std::call_once(once, [] { EngineProcessorFactory::registerClass<VolumeProcessor>(); });
}
} // namespace velk::audio
