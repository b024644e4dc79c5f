#pragma once

// Loudness after ITU-R BS.1770 (momentary, short-term, integrated) and the
// loudness range after EBU Tech 3342, measured on a stream of blocks.
//
// Every channel is K-weighted; the weighted mean-square power of a 400 ms
// (momentary) and a 3 s (short-term) window is stored every 100 ms. Window k
// covers the input from k * step - window length to k * step (silence before
// the start counts as zero) and is evaluated once a sample past its end has
// arrived, so the first windows of a measurement are partly silence. Meters
// read them like any other window; the gated results (integrated loudness,
// loudness range) use only windows that lie wholly inside the measured input.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/dsp/IirFilter.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace velk::audio
{
class ItuLoudness
{
public:
    ItuLoudness();
    virtual ~ItuLoudness();

    ItuLoudness(const ItuLoudness&) = default;
    ItuLoudness& operator=(const ItuLoudness&) = default;

    // Window lengths, K-weighting and channel weights for the format; then reset.
    void setFormat(const AudioFormat& format);
    // Starts a new measurement.
    void reset();
    // Weights, squares and accumulates one block; evaluates every window that
    // has become complete. Blocks have the format's channel count (extra
    // channels are ignored, missing ones count as silence).
    void measure(const Signal32& block);

    // Channel-weighted mean-square power of a window of squared K-weighted
    // samples: sum over channels of g_c * sum_c / N (LFE left out, front
    // channels 1.0, all others 1.41).
    float calculateBlockLevel(const Signal32& squaredWindow) const;

    // Gated integrated loudness in LUFS (-inf when no window passes the gates).
    float getIntegratedLoudness(float absoluteGate = -70.0f, float relativeGate = -10.0f) const;
    // Loudness range in LU (0 with fewer than two windows above the gates).
    float getLoudnessRange() const;

    // Loudness of the last window (-inf before the first one).
    float getMomentaryLoudness() const;
    float getShortTermLoudness() const;
    float getMaxMomentaryLoudness() const { return maxMomentary; }
    float getMaxShortTermLoudness() const { return maxShortTerm; }
    // 10 log10(power) + weightingOffset.
    float powerToLoudness(float power) const;

    const AudioFormat& getFormat() const { return format; }
    int getMomentaryLength() const { return momentaryLength; }
    int getShortTermLength() const { return shortTermLength; }
    int getStepLength() const { return stepLength; }
    float getWeightingOffset() const { return weightingOffset; }
    // Leading entries of the power lists whose window reaches before the
    // start of the measurement (primed with silence).
    int getNumPrimedMomentaryWindows() const { return primedMomentary; }
    int getNumPrimedShortTermWindows() const { return primedShortTerm; }

    // K-weighting stages for a sample rate (the stage responses of BS.1770,
    // designed for that rate).
    static IirCoefficients createKWeightingHighPass(double sampleRate);
    static IirCoefficients createKWeightingHighShelf(double sampleRate);

    // Every window's power, in time order (kept until the next reset).
    std::vector<float> momentaryPowers;
    std::vector<float> shortTermPowers;

private:
    // One window type: its length split into whole steps plus a remainder,
    // and the sums of the steps it still needs.
    struct Window
    {
        void configure(int length, int step);
        void clear();
        // Power of window k once step k (ending at k * step) is complete.
        double power(int64_t k) const;
        void pushStep(double full, double tail);

        int length = 0;
        int wholeSteps = 0; // length div step
        int remainder = 0;  // length mod step
        std::vector<double> full, tail; // ring of the last wholeSteps + 1 steps
        int64_t stepsPushed = 0;
    };

    void evaluateWindows();
    void accumulate(const Signal32& weighted, int from, int to);

    AudioFormat format;
    IirFilter32 highPass;
    IirFilter32 highShelf;
    int momentaryLength = 0;
    int shortTermLength = 0;
    int stepLength = 0;
    float weightingOffset = -0.691f;
    float maxMomentary = -std::numeric_limits<float>::infinity();
    float maxShortTerm = -std::numeric_limits<float>::infinity();

    std::vector<float> channelWeights;
    Window momentary, shortTerm;
    int primedMomentary = 0;
    int primedShortTerm = 0;
    // Current step: samples in it so far and its partial sums (whole step,
    // momentary remainder tail, short-term remainder tail).
    int stepFill = 0;
    double stepFull = 0.0, stepTailMomentary = 0.0, stepTailShortTerm = 0.0;
    bool windowDue = false; // a step has ended; its windows wait for the next sample
};
} // namespace velk::audio
