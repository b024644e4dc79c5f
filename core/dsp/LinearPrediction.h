#pragma once

// All-pole prediction of sample blocks and gap filling from both sides.

#include "core/audio/Signals.h"

namespace velk::audio
{
class LinearPrediction
{
public:
    // One predictor of P coefficients per channel (a[0] = 1), estimated by the
    // autocorrelation method and the Levinson-Durbin recursion in double
    // precision. The prediction error is e[n] = sum_k a[k] x[n-k]. A silent
    // channel, or one whose recursion breaks down, gets 1, 0, 0, ...
    static Signal32 analyse(const Signal32& signal, int P);

    // Writes samples gapStart .. gapEnd - 1 of output's channel with a blend of
    // the forward prediction from the samples before the gap and the backward
    // prediction from the samples after it (signal's same channel). output is
    // detached first; its other samples stay as they are. output may share
    // its samples with signal.
    static void interpolate(const Signal32& signal, Signal32& output, const Signal32& coefficients,
                            int channel, int gapStart, int gapEnd);
};
} // namespace velk::audio
