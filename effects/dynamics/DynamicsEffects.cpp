#include "effects/dynamics/DynamicsEffects.h"

#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerDynamicsEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Equalizers and de-esser.
        EngineProcessorFactory::registerClass<EqualizeProcessor>();
        EngineProcessorFactory::registerClass<RodezivuRuvavProcessor>();
        EngineProcessorFactory::registerClass<SibrelProcessor>();
    });
}
} // namespace velk::audio
