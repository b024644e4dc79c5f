#pragma once

// Multi-voice chorus: a pre-delay, a diffusor that gives every voice its own
// decorrelated copy (random-phase responses, optionally equalized), then per
// voice an amplitude envelope and a sinusoidally swept delay; the voices are
// summed and mixed with the dry input. Setting changes cross-fade the old
// and the new rendering over one block.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/dsp/PhaseRandomization.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/Diffusor.h"
#include "dsp/dynamics/Lfo.h"
#include "dsp/dynamics/SweptDelay.h"

#include <array>
#include <vector>

namespace velk::audio
{
class Chorus : public BaseAudioProcessor
{
public:
    static constexpr int maxVoices = 6;
    enum Index
    {
        VoiceCountIndex = 0,
        DryLevelIndex = 1,
        EffectLevelIndex = 2,
        FrequencyModulationRateIndex = 3,
        FrequencyModulationDepthIndex = 4,
        AmplitudeModulationRateIndex = 5,
        AmplitudeModulationDepthIndex = 6,
        PreDelayIndex = 7,
        StereoSpreadIndex = 8,
        EqualizerEnabledIndex = 9,
        PostHighPassCutOffIndex = 10,
        PostHighPassSlopeIndex = 11,
        PostLowShelfCutOffIndex = 12,
        PostLowShelfGainIndex = 13,
        PostLowShelfSlopeIndex = 14,
        PostHighShelfCutOffIndex = 15,
        PostHighShelfGainIndex = 16,
        PostHighShelfSlopeIndex = 17,
        PostLowPassCutOffIndex = 18,
        PostLowPassSlopeIndex = 19,
        BypassDryIndex = 20,
        BypassEffectIndex = 21,
        EnableHighPassIndex = 22,
        EnableLowShelfIndex = 23,
        EnablePeakIndex = 24,
        EnableHighShelfIndex = 25,
        EnableLowPassIndex = 26,
        PostPeakFrequencyIndex = 27,
        PostPeakGainIndex = 28,
        PostBandWidthIndex = 29,
        PostPeakSlopeIndex = 30,
        numParameters = 31
    };

    Chorus();
    ~Chorus() override;

    // False when the rates differ.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Blocks up to the new estimate are made now (the partitions stay those
    // of the format's estimate).
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    // Bypassed or unformatted: the input unchanged (meters still get it).
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // Installs one diffusor response per voice for n voices.
    void updateDiffusor(int n);
    // The 0-to-1 raised-cosine ramp for the output channels, in a kept buffer
    // (rewritten when the length changes).
    const Signal32& getSinusRamp(int length);
    int getDiffusorUpdates() const noexcept { return diffusorUpdates; }

    // Writers that receive every output block; attach and detach them under
    // the processing lock. Not owned.
    std::vector<BaseAudioWriter*> meters;

private:
    // The cosine and sine of an angle, kept while the angle stays within
    // 1e-12 of the one they were taken of (the phases' rounding moves it
    // by less from piece to piece).
    struct Turn
    {
        double angle = 0.0, cosine = 1.0, sine = 0.0;
        bool valid = false;
        void turnTo(double a) noexcept;
    };
    struct Voice
    {
        dynamics::SweptDelay line;
        dynamics::Lfo delaySweep;
        dynamics::Lfo envelope;
        double depthSamples = 0.0;
        float envelopeDepth = 0.0f;
        // Phase steps of the two oscillators and the envelope's phase offset
        // per channel, as the oscillators hold them.
        double sweepIncrement = 0.0, envelopeIncrement = 0.0, envelopeChannelStep = 0.0;
        // Cosines and sines of one and of rotationLanes steps of each
        // oscillator.
        std::array<double, 4> sweepSteps{1.0, 0.0, 1.0, 0.0}, envelopeSteps{1.0, 0.0, 1.0, 0.0};
        // The cosine and sine of this voice's angle ahead of the leading
        // voice, for the sweep and per channel for the envelope.
        Turn sweepTurn;
        std::vector<Turn> envelopeTurns;
    };
    void setUpVoices(bool continuePhases);
    // Adds the first count voices' renderings of outs into effect, a chunk
    // of the block at a time, voice by voice.
    void modulate(std::array<Voice, maxVoices>& set, const std::vector<Signal32>& outs, int count, Signal32& effect,
                  int length);
    // Voice e's rendering of x (rows channels, n samples, n at most chunk)
    // added to y. Voice 0 goes first in every chunk: its oscillators set the
    // rotations the others turn.
    void modulateVoice(std::array<Voice, maxVoices>& set, int e, const float* const* x, int rows, float* const* y,
                       int n) noexcept;
    void weigh(Signal32& block, float from, float to, int length);

    TypedProcessorParameter<int> voiceCount;
    std::array<TypedProcessorParameter<float>, numParameters> floats;
    std::array<TypedProcessorParameter<bool>, numParameters> switches;

    float lastEffectGain = 0.0f, lastDryGain = 1.0f;
    // Set by reset: the next block takes the gains in force as the last ones.
    bool gainsFromReset = true;
    Signal32 ramp;
    // The newest samples of the diffusor's input (up to a crossfade window
    // per channel), in a ring that holds just that many.
    struct Recent
    {
        void prepare(int channels, int capacity);
        void clear() noexcept { count = 0; }
        int size() const noexcept { return count; }
        void push(const Signal32& block, int channels) noexcept;
        // The held samples of channel c, oldest first.
        void copy(int c, float* to) const noexcept;
        std::vector<float> data;
        int capacity = 0, end = 0, count = 0;
    } history;
    dynamics::Diffusor diffusor;
    std::array<Voice, maxVoices> voices, spare;
    dynamics::SampleDelay preDelay;
    std::array<PhaseRandomization, maxVoices> randomizers;
    double rate = 0.0;
    int channels = 0, crossfadeWindow = 0, responseLength = 0;
    bool formatted = false;
    int diffusorUpdates = 0;
    struct DiffusorWork
    {
        std::vector<float> frequencies;
        Signal32 curve, band;
        std::array<std::vector<Signal32>, 2> responses;
        int current = 0;
    } diffusorWork;
    Signal32 delayedBlock, effect, rendered, output, preloaded;
    // Block buffers, the ramp and the crossfade's blocks sized for blocks of
    // this many samples, so that a path first taken on a long block (a
    // crossfade, a modulation change) finds its room.
    int blockCapacity = 0;
    void reserveBlocks(int length);
    // Per-sample work of the voices, sized in setFormat: the sweep and one
    // envelope row per channel (for a voice of rates of its own; the others'
    // amplitudes go straight into their lines), the delays, row pointers.
    // A piece is one oscillator anchor (dynamics::Lfo renders sines in
    // pieces of 256); a chunk is whole pieces, a partition of the diffusor
    // at least.
    static constexpr int modulationPiece = 256;
    int chunk = modulationPiece;
    Signal32 modulationWork;
    std::vector<double> delayWork;
    // Cosines and sines of the leading voice's two oscillators for a chunk,
    // rows of rotationRow values that start on cache lines, and its phases
    // at the start of each piece.
    int rotationRow = modulationPiece + 16;
    std::vector<double> rotationWork, sweepBases, envelopeBases;
    // The same of the envelope, in single precision.
    std::vector<float> envelopeWork;
    std::vector<float*> workRows, sumRows, chunkSums;
    std::vector<const float*> inputRows, chunkInputs;
    // Hands the diffusor's outputs of a block to the voices as each one is
    // transformed, while it is still in the cache.
    struct VoiceFeed final : dynamics::Diffusor::Listener
    {
        void take(int response, const float* const* rows, int offset, int n) noexcept override;
        Chorus* chorus = nullptr;
        int count = 0;
    } feed;
    // The diffusor outputs of the old responses during a crossfade.
    std::vector<Signal32> crossfaded = std::vector<Signal32>(maxVoices);
};
} // namespace velk::audio
