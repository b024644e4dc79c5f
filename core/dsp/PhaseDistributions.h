#pragma once

// FIR design from magnitude responses: linear, minimum or mixed phase.
//
// Magnitudes are one row of K bins per channel: bins 0 .. N/2 of an N-point
// spectrum, N = 2K - 2, in the scale of the unscaled forward transform.

#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

namespace velk::audio
{
class PhaseDistributions
{
public:
    enum PhaseMode
    {
        LinearPhase = 0,
        MinimumPhase = 1,
        MixedPhase = 2
    };

    // Refinement passes of the mixed-phase design.
    void setIterations(int passes) { iterations = passes; }
    int getIterations() const { return iterations; }

    // Writes into each row of phase (at most N samples; normally K) the phase
    // of the minimum-phase filter with these magnitudes. Magnitudes below
    // N * 1e-10 count as N * 1e-10.
    void getMinimumPhaseSignal(const Signal32& magnitudes, Signal32& phase);

    // magnitudes' channels x length samples. delay: samples the response may
    // ring before its main peak (places the window of the linear and mixed
    // designs, sets the mixed design's fade length; minimum phase ignores it).
    // A mode other than the three gives silence.
    Signal32 createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes);
    // The same into result (made channels x length, its buffer reused when
    // nobody else holds it). The work buffers and the transform are kept, so
    // a repeated design of the same sizes allocates and plans nothing.
    void createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes, Signal32& result);

private:
    // h = window * inverse FFT(magnitudes e^(j phase)), every row.
    void synthesise(const Signal32& magnitudes, const Signal32& phase, const Signal32& window, Signal32& h);
    // phase = arg FFT(h), every row.
    void analysePhase(const Signal32& h, Signal32& phase);

    int iterations = 0;
    FourierTransform fft;
    ComplexSignal32 spectrum;
    // Work buffers, kept between designs.
    Signal32 cepstrum, real, window, phaseWork, response, fade;
    ComplexSignal32 bins;
    int fadeLength = -1;
};
} // namespace velk::audio
