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
    w.header.magic = "QUAVIX.model";
    w.header.sampleRate = rate;
    w.header.inputChannels = 2;
    w.header.outputChannels = 2;
    w.header.bandBins = fft / 2 + 1;
    w.header.fftSize = fft;
    w.header.windowSize = fft;
    w.header.hopSize = hop;
    w.header.outputMode = outputKind;
    return w;
}
} // namespace velk::bench
