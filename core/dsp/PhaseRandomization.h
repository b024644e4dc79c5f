#pragma once

// Random, time-limited phases per channel, and decorrelated impulse
// responses with given magnitudes and those phases (diffuse filters).

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

namespace velk::audio
{
class PhaseRandomization
{
public:
    // Prepares length = trunc(duration * rate) samples and one row of M/2 + 1
    // phases per channel, M the smallest power of two >= 2 * length: the phase
    // of a noise burst of that length with a flat magnitude spectrum and an
    // envelope tilted by tilt. The same seed gives the same phases. Runs 128
    // FFT pairs of size M: call it from format changes, not per block.
    void initPhaseDistribution(const AudioFormat& format, float duration, float tilt, int seed);

    // phase's channels x length: magnitudes (row 0, M/2 + 1 bins, used for
    // every channel) with the prepared phases. Magnitudes of another bin
    // count give silence.
    Signal32 getCoefficients(const Signal32& magnitudes);
    // The same into result, reused when only result holds it and it has the
    // shape: with kept work buffers, a repeated call allocates nothing.
    void getCoefficients(const Signal32& magnitudes, Signal32& result);

    int getLength() const { return length; }
    const Signal32& getPhase() const { return phase; }

private:
    int length = 0;
    FourierTransform fft;
    Signal32 phase;
    // getCoefficients' work buffers.
    Signal32 rows;
    ComplexSignal32 spectrum;
    Signal32 full;
};
} // namespace velk::audio
