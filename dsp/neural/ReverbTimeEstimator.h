#pragma once

// Estimates the reverberation time (60 dB decay) of running material from
// the magnitude spectra of its analysis frames.
//
// The band power from 1 to 10 kHz is summed over two adjacent windows of
// about 0.1 s. Where the energy falls, the shape stays and the frame is not
// silent, the ratio of the two windows' mean power per frame gives a decay
// time, collected in a weighted histogram of 0.1 s cells up to 12 s. The
// estimate is the weighted mean of the cells that reach 20 % of the highest.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class ReverbTimeEstimator
{
public:
    ReverbTimeEstimator() = default;
    virtual ~ReverbTimeEstimator() = default;

    // Takes the owner's format and frame geometry and rebuilds the band
    // weights and ring length; call reset afterwards.
    void configure(const AudioFormat& inputFormat, int bins, int hop);
    // Empties the ring, the sums and the histogram (nothing without a format).
    void reset();
    // One frame's magnitudes (channels x bins); the estimate in seconds.
    float addFrame(const Signal32& magnitudes);

    int getRingLength() const noexcept { return frameRingLength; }
    int getBandStart() const noexcept { return bandStart; }
    int getBandEnd() const noexcept { return bandEnd; }
    const std::vector<float>& getHistogram() const noexcept { return histogram; }

    static constexpr float timeResolution = 0.1f;
    static constexpr int histogramSize = 120;

private:
    AudioFormat format;
    int32_t numBins = 0;
    int32_t hopSize = 0;
    int32_t frameRingLength = 0;
    int32_t bandStart = 0;
    int32_t bandEnd = 0;
    std::vector<Signal32> frameRing;
    int32_t frameRingIndex = 0;
    Signal32 olderSum;
    Signal32 newerSum;
    Signal32 bandWeights;
    std::vector<float> histogram;
    // Per-frame scratch.
    std::vector<double> logNewer;
    std::vector<double> logOlder;
};
} // namespace velk::audio
