#pragma once

// The effects of this library, made known to the engine's processor factory.

#include "core/UUID.h"

#include <vector>

namespace velk::audio
{
// Registers every processor class of the library with the factory; later
// calls do nothing. Call it at start, before factories are made.
void registerCreativeEffects();

// The identifiers of the processors the library registers, in registration
// order.
const std::vector<velk::UUID>& getCreativeEffectIds();
} // namespace velk::audio
