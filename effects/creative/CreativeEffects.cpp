#include "effects/creative/CreativeEffects.h"

#include "engine/ProcessorFactory.h"

#include <mutex>

namespace velk::audio
{
void registerCreativeEffects()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}
} // namespace velk::audio
