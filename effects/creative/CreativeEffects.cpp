#include "effects/creative/CreativeEffects.h"

#include "effects/creative/DitherProcessor.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerCreativeEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EngineProcessorFactory::registerClass<InvertProcessor>();
        EngineProcessorFactory::registerClass<FadeProcessor>();
        EngineProcessorFactory::registerClass<NormalizeProcessor>();
        EngineProcessorFactory::registerClass<DitherProcessor>();
        EngineProcessorFactory::registerClass<SpindraProcessor>();
        EngineProcessorFactory::registerClass<ModulateProcessor>();
        EngineProcessorFactory::registerClass<HarmonizeProcessor>();
    });
}
} // namespace velk::audio
