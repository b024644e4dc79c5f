#pragma once

// Tiny stem and pass-through model files for the benchmarks, written with
// the tests' model writer.

#include "dsp/neural/engine/tests/support/ModelWriter.h"

#include <cstdint>
#include <vector>

namespace velk::bench
{
// Stereo model header of the given frame sizes at a rate.
inline neural::test::ModelWriter stereoModel(double rate, int fft, int hop, int outputKind)
{
    neural::test::ModelWriter w;
    w.spectral(rate, 2, fft, fft, hop, outputKind);
    return w;
}
} // namespace velk::bench
