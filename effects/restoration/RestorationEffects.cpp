/*
 * Hands the library's processor classes to EngineProcessorFactory in one guarded step. Each class
 * is named as a template argument, so a new effect needs both its header here and its own line in
 * the lambda.
 */
#include "effects/restoration/RestorationEffects.h"

#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/MeasurementEchogram.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/RoomFingerprint.h"
#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerRestorationEffects()
{
    // The flag is a function-local static, so all callers in the process share it and it is ready
    // at first use.
    static std::once_flag once;
    // Threads that arrive while the first call is still registering wait for it to finish, so a
    // return from here means that the whole list is in. If a registration throws, the flag stays
    // unset, the exception reaches the caller, and the next call runs the list again from its
    // first entry.
    std::call_once(once, [] {
        // Clicks, clipping, hum and channel mixing.
        EngineProcessorFactory::registerClass<TaskelProcessor>();
        EngineProcessorFactory::registerClass<TaskelDialogueProcessor>();
        EngineProcessorFactory::registerClass<BrevinProcessor>();
        EngineProcessorFactory::registerClass<ChannelMixerProcessor>();
        EngineProcessorFactory::registerClass<MolvarProcessor>();
        // Neural removals, dereverberation, filter removal, convolution and measurements.
        EngineProcessorFactory::registerClass<PettroProcessor>();
        EngineProcessorFactory::registerClass<ZandorProcessor>();
        EngineProcessorFactory::registerClass<PlodraProcessor>();
        EngineProcessorFactory::registerClass<CaspelProcessor>();
        EngineProcessorFactory::registerClass<FendraProcessor>();
        EngineProcessorFactory::registerClass<ExtractProcessor>();
        EngineProcessorFactory::registerClass<VavivavuProcessor>();
        EngineProcessorFactory::registerClass<MorrinProcessor>();
        EngineProcessorFactory::registerClass<LustrenProcessor>();
        EngineProcessorFactory::registerClass<NadrelProcessor>();
        EngineProcessorFactory::registerClass<MatchProcessor>();
        // Noise reduction.
        EngineProcessorFactory::registerClass<QuorinProcessor>();
        EngineProcessorFactory::registerClass<QuorinLightProcessor>();
    });
}
} // namespace velk::audio
