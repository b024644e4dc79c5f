#pragma once

// Flanger and phaser: a dry path plus a wet path that is either a delay swept
// by a low-frequency waveform or five notch filters swept together in
// octaves. The sweep runs on through parameter changes.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/dsp/ModulationGenerator.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/Lfo.h"
#include "dsp/dynamics/SweptDelay.h"

#include <array>
#include <vector>

namespace velk::audio
{
class Modulation : public BaseAudioProcessor
{
public:
    enum EffectMode : int32_t
    {
        Flanger = 0,
        Phaser = 1
    };
    enum Index
    {
        DryLevelIndex = 0,
        EffectLevelIndex = 1,
        EffectModeIndex = 2,
        ModulationShapeIndex = 3,
        ModulationDepthIndex = 4,
        ModulationFrequencyIndex = 5,
        DelayTimeIndex = 6
    };
    static constexpr int numStages = 5;
    static constexpr int pieceLength = 16;
    // Pieces designed ahead and filtered in one pass.
    static constexpr int chunkPieces = 64;

    Modulation();
    ~Modulation() override;

    // False (and nothing set) when the rates differ.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    // Unformatted or bypassed: the input unchanged.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // Centre frequency (Hz) that stage s of channel c was last designed at.
    double getNotchFrequency(int channel, int stage) const;
    double getSweepPhase() const noexcept { return lfo.getPhase(); }

private:
    void configureSweep();
    void processFlanger(const Signal32& input, int channels, int length);
    void processPhaser(const Signal32& input, int channels, int length);

    TypedProcessorParameter<float> dryLevel, effectLevel;
    TypedProcessorParameter<EffectMode> effectMode;
    TypedProcessorParameter<ModulationGenerator::ModulationType> shape;
    TypedProcessorParameter<float> depth, frequency, delayTime;

    dynamics::SweptDelay sweptDelay;
    dynamics::SampleDelay wetDelay;
    dynamics::Lfo lfo;
    struct Notch
    {
        double b0 = 1, b1 = 0, b2 = 1, a1 = 0, a2 = 0;
        double s1 = 0, s2 = 0;
        double centre = 0;
    };
    std::vector<std::array<Notch, numStages>> notches; // per channel
    std::vector<std::array<Notch, numStages>> designs; // channels x chunkPieces
    double rate = 0.0;
    int channels = 0;
    bool formatted = false;
    // Flanger delay (samples) at the end of the last block, ramped to the
    // new settings over the next.
    double baseDelay = 0.0, sweepDepth = 0.0;
    bool haveDelay = false;
    Signal32 wet, output;
    // The flanger's per-sample work, sized in setFormat: sweep values and
    // delays per channel, and row pointers.
    static constexpr int flangerPiece = 256;
    Signal32 sweepWork;
    std::vector<double> delayWork;
    std::vector<float*> sweepRows, wetRows;
    std::vector<double*> delayRows;
    std::vector<const float*> inputRows;
};
} // namespace velk::audio
