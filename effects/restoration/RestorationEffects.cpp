#include "effects/restoration/RestorationEffects.h"

#include "effects/restoration/QuorinProcessor.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerRestorationEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Noise reduction.
        EngineProcessorFactory::registerClass<QuorinProcessor>();
        EngineProcessorFactory::registerClass<QuorinLightProcessor>();
    });
}
} // namespace velk::audio
