#pragma once

// Regions of the restoration tests.

#include "dsp/restoration/TimeFrequencyGeometry.h"

namespace velk::testing
{
// The closed rectangle t0 .. t1 (samples) by f0 .. f1 (Hz).
inline audio::TimeFrequencyGeometry rectangleRegion(long long t0, long long t1, float f0, float f1)
{
    audio::TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.addLineTo(t0, f0);
    g.endPath();
    return g;
}
} // namespace velk::testing
