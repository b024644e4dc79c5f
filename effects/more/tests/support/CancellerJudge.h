#pragma once

// The reference canceller's recording and its outside judge, for the
// headless test and for the editor's window test alike: L = s + h * r and
// R = r from two independent sox noises, s below 3 kHz and r above 1.5 kHz
// (the canceller subtracts magnitudes, so where both are equally strong in
// a bin part of r stays by design), h three taps; the share of r left in an
// output is numpy's least-squares fit of it by filters of s and of r.

#include "effects/more/tests/support/MoreTestSupport.h"

#include <string>

namespace velk::audio::moretest
{
struct CancellerRecording
{
    // Raw mono floats of s and r, and the recording as raw stereo floats.
    std::string wanted, reference, mixed;
    // The noises' correlation (near 0: independent).
    double correlation = 1.0;
};

// The three files made in the folder; empty names when sox or numpy failed.
inline CancellerRecording makeCancellerRecording(const std::string& folder)
{
    CancellerRecording made;
    const std::string both = folder + "/both.f32", raw = "-r 48000 -c 2 -t f32 ";
    const std::string wanted = folder + "/s.f32", reference = folder + "/r.f32", mixed = folder + "/mixed.f32";
    if (!run("sox -R -n " + raw + both + " synth 10 whitenoise whitenoise vol 0.2")
        || !run("sox " + raw + both + " -t f32 " + wanted + " remix 1 sinc -3000")
        || !run("sox " + raw + both + " -t f32 " + reference + " remix 2 sinc 1500"))
        return made;
    const char* const mixScript = R"(
import sys, numpy as np
s = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
r = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
h = np.array([0.7, -0.35, 0.2])
left = s + np.convolve(r, h)[:len(r)]
np.stack([left, r], axis=1).astype(np.float32).tofile(sys.argv[3])
print(repr(np.corrcoef(s, r)[0, 1]))
)";
    made.correlation = numpyMeasure(mixScript, wanted + " " + reference + " " + mixed);
    made.wanted = wanted;
    made.reference = reference;
    made.mixed = mixed;
    return made;
}

// r's share in channel `channel` of the raw stereo floats `output` against
// s's, in dB, a second in from each end (per frequency from Welch's cross
// spectra, short segments so that the fit's own noise stays below -28 dB),
// so that it measures what of r is left, not the distortion of s.
inline double referenceShare(const CancellerRecording& recording, const std::string& output, int channel)
{
    const char* const shareScript = R"(
import sys, numpy as np
from scipy.signal import csd, welch
s = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
r = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
y = np.fromfile(sys.argv[3], dtype=np.float32).reshape(-1, 2)[:, int(sys.argv[4])].astype(np.float64)
cut = slice(48000, len(y) - 48000)
s, r, y = s[cut], r[cut], y[cut]
def fitted(u):
    f, puu = welch(u, 48000.0, nperseg=1024)
    f, pyu = csd(y, u, 48000.0, nperseg=1024)
    return np.sum(np.abs(pyu) ** 2 / np.maximum(puu, 1e-30))
print(repr(10 * np.log10(fitted(r) / fitted(s))))
)";
    return numpyMeasure(shareScript, recording.wanted + " " + recording.reference + " " + output + " "
                                         + std::to_string(channel));
}
} // namespace velk::audio::moretest
