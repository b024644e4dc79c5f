#pragma once

// Early reflections: one of fifteen reflection patterns rendered, for the
// current input and output layouts, into a matrix of impulse responses (one
// response per output speaker with one channel per input speaker) and
// convolved with the input. Each reflection is a burst of noise shaped by the
// late reverb's equalizer, with its own delay, level, envelope and
// left/right character; the set follows room size and reverb time and is
// panned over the output speakers.
//
// Rendering happens only in setFormat; parameter changes take effect at the
// next setFormat (the engine builds a fresh instance for them).

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "dsp/reverb/Panning.h"

#include <atomic>
#include <vector>

namespace velk::audio
{
enum class EarlyReflectionsType : int32_t
{
    Room = 0,
    HallNear,
    HallMiddle,
    HallFar,
    Chamber,
    MonoPlate,
    StereoPlate,
    Outdoor,
    DigitalShort,
    DigitalLong,
    Tiled,
    WideShort,
    WideMedium,
    WideLong,
    Reverse,
    Count
};

namespace reverb
{
inline constexpr int EarlyReflectionsLevel = 4;
inline constexpr int EarlyReflectionsPattern = 7;
inline constexpr int ErPanX = 87; // left/right, back/front, bottom/top pans
inline constexpr int ErDivergenceX = 90; // and divergences
inline constexpr int EarlyReflectionsParameterCount = 93;
} // namespace reverb

class EarlyReflections : public BaseAudioProcessor
{
public:
    EarlyReflections();
    ~EarlyReflections() override;

    // Renders the reflection set (lateReverb must be set). False, with the
    // previous responses kept, for different rates or a side without speakers.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    using BaseAudioProcessor::process;
    // Output speakers x the input's length; silence when bypassed.
    Signal32 process(const Signal32& input, bool bypass) override;

    // Loads past input as the convolver's history (a new set continues the
    // reflections of what came before).
    void primeHistory(const Signal32& past);
    // Adapts the convolver to a block length ahead of processing. The
    // partition layout itself follows the estimated block size at setFormat.
    void prepareBlockSize(int blockLength);

    // The pattern names, in index order.
    static const std::vector<std::string>& patternNames();

    // Used only during setFormat; not owned.
    BaseLateReverb* lateReverb = nullptr;

    int getImpulseResponseLength() const { return m_impulseResponseLength.load(); }
    // The rendered responses (one per output speaker).
    const std::vector<Signal32>& getImpulseResponses() const { return m_responses; }
    // The convolver, for its layout.
    const FirFilter& getConvolver() const { return m_convolver; }

private:
    FirFilter m_convolver;
    std::atomic<int> m_impulseResponseLength{0};
    Panning m_panning;
    std::vector<Signal32> m_responses;
    Signal32 m_silence;

    TypedProcessorParameter<float> m_level;
    TypedProcessorParameter<EarlyReflectionsType> m_pattern;
    TypedProcessorParameter<float> m_reverbTime;
    TypedProcessorParameter<float> m_roomSize;
    TypedProcessorParameter<float> m_pans[3];
    TypedProcessorParameter<float> m_divergences[3];
};
} // namespace velk::audio
