/*
 * Makes a group of effects known to the engine's processor factory, and gives the volume curve
 * effect a set-up step that hands it the clip of the editor it is used in. All of it happens in
 * one function behind a once flag, so any number of callers may ask for it and the work is done a
 * single time.
 */
#include "effects/more/MoreEffects.h"

#include "effects/more/DoderedoProcessor.h"
#include "effects/more/PitchCorrectProcessor.h"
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
#include "engine/ProcessorIdentifiers.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/EffectSetUps.h"

#include <mutex>

namespace velk::audio
{
void registerMoreEffects()
{
    // Callers on other threads wait until the first has finished, so on return the classes are
    // registered. If a registration throws, the flag stays unset and the next call starts again
    // from the top.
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
        EngineProcessorFactory::registerClass<PitchCorrectProcessor>();
        // The volume curve's panel shows the clip under its curve.
        registerEffectSetUp(processor_ids::VolumeCurveProcessor, [](BaseAudioProcessor& p, ClipEditor& editor) {
            // The set-up receives the base class, so the cast is checked; a processor of another
            // type is left as it is.
            if (auto* curve = dynamic_cast<VolumeCurveProcessor*>(&p))
                curve->setAudioSource(editor.getClip());
        });
        EngineProcessorFactory::registerClass<ReferenceCancellerProcessor>();
        EngineProcessorFactory::registerClass<RemixProcessor>();
    });
}
} // namespace velk::audio
