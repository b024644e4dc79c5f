#pragma once

// What an effect needs from the clip view before its apply window opens
// (the clip under a curve, the cursor), registered by the effect libraries
// above the wave editor so that the view reaches them by type identifier
// only. Message thread.

#include "core/UUID.h"

#include <functional>

namespace velk
{
namespace audio
{
class BaseAudioProcessor;
}
class ClipEditor;

using EffectSetUp = std::function<void(audio::BaseAudioProcessor& processor, ClipEditor& editor)>;

// A later registration for the same processor replaces the earlier one.
void registerEffectSetUp(const UUID& processor, EffectSetUp setUp);
// Runs the set-up registered for the processor's type; false without one.
bool runEffectSetUp(audio::BaseAudioProcessor& processor, ClipEditor& editor);
} // namespace velk
