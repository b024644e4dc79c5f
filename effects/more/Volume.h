#pragma once

// The volume algorithm: one gain in decibels, optionally with the polarity
// inverted, applied to every sample of every channel.

#include "core/audio/Signals.h"

namespace velk::audio::volume
{
// 10^(dB / 20), negated when invert is set.
float gainFactor(float levelDb, bool invert) noexcept;

// out = in × gain. out takes in's shape, keeping its own buffer when nobody
// else holds it and it is large enough.
void applyGain(const Signal32& in, float gain, Signal32& out);
} // namespace velk::audio::volume
