#pragma once

// Band-limited resampler: every output sample is a Gaussian-windowed sinc
// filter centred on a fractional input position, taken from a table of
// oversampled filter phases (optionally interpolated linearly between two
// neighbouring phases). The filter length is given in milliseconds of the
// input; the cut-off follows the lower of the two rates.
//
// The first output sample is centred on the first input sample; the last
// filterLength / 2 + 1 input samples of a stream stay queued until more input
// comes (callers that need the tail feed silence).

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/SignalQueue.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace velk::audio
{
class SampleRateConversion : public BaseAudioProcessor
{
public:
    enum Parameter
    {
        PitchScale = 0,          // %, 0 .. 1000, default 100
        FilterLength = 1,        // ms, 0.1 .. 100, default 1.5
        CutOffScaling = 2,       // %, 50 .. 100, default 100
        UpSamplingFactor = 3,    // phases per input sample, 1 .. 4096, default 64
        LinearInterpolation = 4  // between neighbouring phases, default off
    };

    // PitchScale values below this are read as this (a scale of 0 would
    // never advance through the input).
    static constexpr float minimumPitchScale = 1.0f;

    SampleRateConversion();
    ~SampleRateConversion() override;

    // Accepts only formats of equal channel counts; then rebuilds the table
    // and resets. False (nothing changed) otherwise.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Filter length, phases and table from the parameters and rates.
    void updateSincTables();
    // Empties the queue and primes it with filterLength / 2 zeros.
    void reset() override;
    // Sizes the kept output block for input blocks of up to maxInputSamples
    // at the smallest step the pitch scale allows, so that process makes no
    // output buffer for them whatever the pitch, and the queue's list nodes
    // for blocks of any length down to one sample. Allocates: call it where
    // the format is set.
    void reserveOutput(int maxInputSamples);
    // Any number of samples in; as many out as the queued input allows (the
    // empty block while the window fills).
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    ProcessingInfo getProcessingInfo() const override;
    std::string getName() const override;

    int getFilterLength() const { return filterLengthTaps.load(); }
    int getDirectPhase() const { return directPhase; }
    int64_t getNumQueuedSamples() const { return inputQueue.getNumOfSamples(); }
    // Input samples advanced per output sample.
    double getStep() const;

private:
    float effectivePitchScale() const;
    // The step as a whole number of input samples and a fraction over a
    // fixed denominator (exact for integer rates), and the position kept
    // in the same form: positions never depend on how input was divided.
    void updateStep();

    TypedProcessorParameter<float> pitchScale;
    TypedProcessorParameter<float> filterLength;
    TypedProcessorParameter<float> cutOffScaling;
    TypedProcessorParameter<int> upSamplingFactor;
    BoolProcessorParameter linearInterpolation;

    std::atomic<int> filterLengthTaps{0}; // L
    int phases = 1;                       // U the table was built for
    int directPhase = -1;
    Signal64 sincTable; // U rows of L taps, each filled when first used
    std::vector<uint8_t> rowReady;
    float tableCutOff = 1.0f;
    float tableSigma = 1.0f;
    std::vector<double> columnSine, columnCosine; // of pi h m, m = 0 .. L / 2 + 1
    std::vector<double> columnWindow;             // exp(-m^2 / (2 sigma^2)), the same m
    std::vector<double> rowScratch; // a row's window factors (two runs of L / 2 + 2), then its taps
    // Row p of the table, computed on first use.
    const double* sincRow(int p);
    // For linear interpolation between phases: row p holds phase p's taps
    // and then their differences to phase p + 1 (phase U being phase 0 one
    // sample later), each blendTaps long, so one pass over a row blends and
    // filters. Built on first use.
    Signal64 blendTable;
    int blendTaps = 0;
    bool blendTableValid = false;
    void buildBlendTable();
    // When the step is a fraction of a small denominator, outputs fall on
    // only that many fractional positions: row k holds the blended filter of
    // position k / denominator (empty when a copied phase takes part).
    // Its rows start after positionPad zeros and end with zeros too, so a
    // row can be read from up to positionPad taps early (see process).
    static constexpr int positionPad = 16;
    static constexpr int positionTail = 32;
    Signal64 positionTable;
    // Row of the position table for `fraction`, read from `shift` taps
    // (at most positionPad) before its first tap.
    const double* positionRow(uint64_t fraction, int shift) const
    {
        return positionTable.getReadPointer(static_cast<int>(fraction)) + positionPad - shift;
    }
    std::vector<uint8_t> positionRowUsable;
    bool positionTableValid = false;
    void buildPositionTable();
    // Outputs one period apart (the step's period of outputs, D input
    // samples) share their blended filter. When the filter is 3 T periods
    // long, its taps g0 | g1 | g2 of each three periods, such two outputs
    // take four sums of D taps each instead of six (a fast FIR form):
    //   y0 = (M0 + M1) + M2, y1 = (M1 - M2) - M3, with
    //   M0 = G0 . E(a),  M1 = G1 . F(a + D),  M2 = G2 . H(a + D),
    //   M3 = G3 . E(a + D), where a is the first output's first tap,
    //   G0 = g0, G1 = (g0 + g1 + g2) / 2, G2 = (g0 - g1 + g2) / 2, G3 = g2,
    //   E(i) = x[i] - x[i + 2D], F(i) = x[i] + x[i + D], H(i) = x[i + D] - x[i],
    // summed over the T triples (each 3 D further on). Outputs pair up by
    // the parity of their period counted from the last change of step, so
    // every output is made by one formula whatever the block division, and
    // each formula reads only its own window (an output without its
    // partner takes its three sums alone).
    // Rows of a position: per triple, G0 .. G3, each padded as the
    // position table's rows are (positionPad zeros before, positionTail after).
    Signal64 pairedTable;
    std::vector<uint8_t> pairedRowUsable; // per position: its filter fits the triples
    int pairedTriples = 0;                // T the table was made for
    int64_t pairedStride = 0;             // D the table was made for
    bool pairedTableValid = false;
    void buildPairedTable(int64_t stride, int triples);
    const double* pairedRow(uint64_t fraction, int triple, int kind, int shift) const
    {
        const int row = static_cast<int>(fraction) * 4 * pairedTriples + 4 * triple + kind;
        return pairedTable.getReadPointer(row) + positionPad - shift;
    }
    // Outputs made since the last change of step, modulo twice the period.
    uint64_t outputsInCycle = 0;
    Signal64 pairedStreams;                // E, F and H of each channel
    std::vector<double> pairedStreamPairs; // the same of channel pairs in fours
    SignalQueue32 inputQueue;
    int64_t stepWhole = 0;
    uint64_t stepFraction = 0;
    uint64_t denominator = 1;
    uint64_t positionFraction = 0; // of the first queued sample, < denominator
    // The stream index of the first queued sample, modulo 4: blended filters
    // sum their input in fours counted from the start of the stream.
    unsigned frontPhase = 0;
    std::atomic<double> inputRate{0.0};
    std::atomic<double> outputRate{0.0};

    Signal32 output;   // reused while the caller does not hold it
    Signal32 window;   // the queue, peeked
    Signal64 window64; // the same in double precision
    std::vector<double> pairWindow; // channel pairs in fours for the blended filters
};
} // namespace velk::audio
