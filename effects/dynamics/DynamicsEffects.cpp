#include "effects/dynamics/DynamicsEffects.h"

#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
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
        // Compressor, limiter and multiband compressor.
        EngineProcessorFactory::registerClass<DynamicsProcessor>();
        EngineProcessorFactory::registerClass<LimitProcessor>();
        EngineProcessorFactory::registerClass<TierloProcessor>();
    });
}
} // namespace velk::audio
