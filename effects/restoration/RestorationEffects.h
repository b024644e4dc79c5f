#pragma once

// The effects of this library, made known to the engine's processor factory.

namespace velk::audio
{
// Registers every processor class of the library with the factory; later
// calls do nothing. Call it at start, before factories are made.
void registerRestorationEffects();
} // namespace velk::audio
