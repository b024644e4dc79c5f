#pragma once

// The plug-in shell's block path alone: a ProcessorWrapper driven the way the
// framework's clients drive it (prepareToPlay, then processBlock on a buffer
// the host has just filled), with no client or host around it.

#include "PlugIns/shell/ProcessorWrapper.h"
#include "core/audio/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>

namespace velk::bench
{
// Each turn copies input into the host's buffer (as every host does before a
// block) and processes it in place. With callerFlushes the turns run on a
// thread that has flush-to-zero and denormals-are-zero on already, as many
// hosts' audio threads do; the thread's control word comes back afterwards.
inline void runShellBlocks(benchmark::State& state, ProcessorWrapper& wrapper, const audio::Signal32& input,
                           bool callerFlushes = false)
{
    const unsigned int controlWord = _mm_getcsr();
    if (callerFlushes)
        _mm_setcsr(controlWord | 0x8040u);
    const int block = input.getNumOfSamples();
    const int channels = input.getNumOfChannels();
    wrapper.setRateAndBufferSizeDetails(48000.0, block);
    wrapper.prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.getReadPointer(c), block, buffer.getWritePointer(c));
        wrapper.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    _mm_setcsr(controlWord);
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}
} // namespace velk::bench
