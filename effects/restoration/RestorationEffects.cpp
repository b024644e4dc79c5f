#include "effects/restoration/RestorationEffects.h"

#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerRestorationEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}
} // namespace velk::audio
