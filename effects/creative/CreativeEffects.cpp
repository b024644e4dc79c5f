/*
 * Holds one list of processor classes and derives both the factory registration and the identifier
 * list from it, so the two agree in content and order.
 */
#include "effects/creative/CreativeEffects.h"

#include "effects/creative/DitherProcessor.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "engine/ProcessorFactory.h"

#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/ReducedReverbProcessor.h"

#include <mutex>

namespace velk::audio
{
namespace
{
// Each class in the list needs a static m_uuid. The comma fold registers them from left to right.
template <typename... Bindings>
struct Registration
{
    static void registerAll() { (EngineProcessorFactory::registerClass<Bindings>(), ...); }
    static std::vector<velk::UUID> ids() { return {Bindings::m_uuid...}; }
};

using Library = Registration<InvertProcessor, FadeProcessor, NormalizeProcessor, DitherProcessor, SpindraProcessor,
                             ModulateProcessor, HarmonizeProcessor,
                             // echo, chorus and the two reverbs
                             EchoProcessor, PlurivoProcessor, HalvaneProcessor, ReverbProcessor>;
} // namespace

void registerCreativeEffects()
{
    static std::once_flag once;
    // Threads that call at the same time wait here until the one registration is complete.
    std::call_once(once, [] { Library::registerAll(); });
}

const std::vector<velk::UUID>& getCreativeEffectIds()
{
    // Filled on the first call, which must come after static initialization, since the m_uuid
    // objects are defined in other source files.
    static const std::vector<velk::UUID> ids = Library::ids();
    return ids;
}
} // namespace velk::audio
