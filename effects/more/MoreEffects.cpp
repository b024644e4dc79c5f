#include "effects/more/MoreEffects.h"

#include "effects/more/DoderedoProcessor.h"
#include "effects/more/RecoverProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/RemixProcessor.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TimeStretchProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerMoreEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EngineProcessorFactory::registerClass<VolumeProcessor>();
        EngineProcessorFactory::registerClass<VolumeCurveProcessor>();
        EngineProcessorFactory::registerClass<TimeStretchProcessor>();
        EngineProcessorFactory::registerClass<TransposeProcessor>();
        EngineProcessorFactory::registerClass<RotatePhaseProcessor>();
        EngineProcessorFactory::registerClass<SignalGeneratorProcessor>();
        EngineProcessorFactory::registerClass<RecoverProcessor>();
        EngineProcessorFactory::registerClass<DoderedoProcessor>();
        EngineProcessorFactory::registerClass<ReferenceCancellerProcessor>();
        EngineProcessorFactory::registerClass<RemixProcessor>();
    });
}
} // namespace velk::audio
