#pragma once

// The fade gain curves: the fade effect and the multitrack clip fades and
// cross-fades all shape their gains with this one function.

#include "core/audio/Signals.h"

#include <cstdint>

namespace velk::audio
{
struct FadeCurve
{
    enum FadeFunction : int32_t
    {
        Exponential = 1,
        Linear = 2,
        Sinusoidal = 3,
        Logarithmic = 4,
        PowerLinear = 5,
        PowerSinusoidal = 6
    };
    enum FadeDirection : int32_t
    {
        FadeIn = 0,
        FadeOut = 1
    };

    // Multiplies every channel of block by the curve's gain: sample i lies at
    // position + i of a fade length samples long. Gains stay within 0 .. 1;
    // a length of 0 or less leaves the block as it is. Any thread; no
    // allocation when the block is not shared.
    static void applyCurve(int function, int direction, float rangeDb, int64_t position, int64_t length,
                           Signal32& block);
};
} // namespace velk::audio
