/*
 * Runs its empty lambda once per process, however often it is called.
 */
#include "effects/dynamics/DynamicsEffects.h"

#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerDynamicsEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}
} // namespace velk::audio
