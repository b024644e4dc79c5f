#pragma once

// Makes scrubbing audible: at each position it analyses a short piece of the
// source around it and then, for as long as it is read, synthesises a steady
// sound of the same spectrum: the spectral peaks as sinusoids running on at
// their measured frequencies, the rest as noise of random phase.

#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"
#include "core/vector/SrcOps.h"

#include <complex>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class ScrubAudioReader : public BaseAudioReader
{
public:
    struct Peak
    {
        float magnitude = 0.0f;
        int32_t bin = 0;
        std::complex<float> advance; // rotation per output hop
        std::complex<float> phase;   // current
    };

    // The frame length for a rate: the power of two nearer to a
    // twenty-fifth of a second (the smaller on a tie).
    static int frameLengthFor(double sampleRate);

    // Over the source (the editor's playback reader); setPosition must come
    // before the first read.
    explicit ScrubAudioReader(std::shared_ptr<BaseAudioReader> source);

    bool canSeek() const override { return true; }
    // Analyses the source around the position.
    bool setPosition(long long position) override;
    long long getPosition() const override;
    long long getNumOfSourceSamples() const override;
    // Fills the block with synthesised audio; returns its length.
    int read(Signal32& block) override;

    int getFrameLength() const noexcept { return frameLength; }
    std::vector<Peak> getPeaks(int channel) const;

private:
    void makeHop();

    std::shared_ptr<BaseAudioReader> source;
    long long position = 0;
    int channels = 0;
    int frameLength = 0;
    int bins = 0;
    Signal32 residual;
    std::vector<std::vector<Peak>> peaks;
    Signal32 sqrtHann;
    Signal32 hann;
    FourierTransform transform;
    // Two independent streams: their draws overlap in time.
    vec::RandomGenerator random[2];
    // Scratch of the analysis and the synthesis, sized once.
    Signal32 input, frameA, frameB;
    ComplexSignal32 spectrumA, spectrumB, spectrum;
    Signal32 noise, tones, overlap;
    // Per pair of bins: the random bits of its noise, and its radius.
    std::vector<uint32_t> draws;
    std::vector<float> radii;
    // The synthesised half frame not yet read.
    Signal32 pending;
    int pendingOffset = 0;
    mutable std::mutex mutex;
};
} // namespace velk::audio
