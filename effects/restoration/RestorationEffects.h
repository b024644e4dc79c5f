#pragma once

namespace velk::audio
{
// Registers the restoration effects with the processor factory (once).
void registerRestorationEffects();
} // namespace velk::audio
