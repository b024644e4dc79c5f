#pragma once

// Runs a processor over blocks whose length keeps changing, as a host with a
// varying callback size does, and counts the allocations of the processing
// thread: once for the first block of each length, once for the steady run
// that follows. The counter is the caller's (AllocationCounter.h may be
// included in one translation unit only), e.g. [] { return t_allocations; }.

#include "core/audio/BaseAudioProcessor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace velk::testing
{
inline constexpr std::array<int, 5> changingBlockLengths = {64, 480, 512, 1000, 4096};

// One block of noise in [-amplitude/2, amplitude/2) per length, all from one
// running generator started at seed.
inline std::vector<audio::Signal32> noiseBlocks(const std::vector<int>& lengths, int channels, float amplitude,
                                                uint32_t seed)
{
    std::vector<audio::Signal32> blocks;
    blocks.reserve(lengths.size());
    uint32_t state = seed;
    for (const int length : lengths)
    {
        audio::Signal32 s(channels, length);
        for (int c = 0; c < channels; ++c)
        {
            float* row = s.getWritePointer(c);
            for (int i = 0; i < length; ++i)
            {
                state = state * 1664525u + 1013904223u;
                row[i] = amplitude * (float(state >> 8) / float(1u << 24) - 0.5f);
            }
        }
        blocks.push_back(s);
    }
    return blocks;
}

struct ChangingBlocksRun
{
    long long firstBlocks = 0; // allocations while each length came first
    long long steady = 0;      // allocations over the steady run
    int steadyBlocks = 0;
    int64_t outputSamples = 0;
    bool finite = true; // every output sample was a finite number
};

// One block of each length first, then `seconds` of input in blocks cycling
// through the lengths. Inputs are made before counting; every output is
// dropped before the next call. beforeBlock(i), when given, runs before block
// i of the steady run (automation) and counts as processing.
template <typename Count>
ChangingBlocksRun runChangingBlocks(audio::BaseAudioProcessor& p, Count count, int channels = 2,
                                    double seconds = 3.0, const std::function<void(int)>& beforeBlock = {})
{
    using audio::Signal32;
    // Two inputs of each length, so that consecutive blocks differ.
    std::vector<int> lengths(changingBlockLengths.begin(), changingBlockLengths.end());
    lengths.insert(lengths.end(), changingBlockLengths.begin(), changingBlockLengths.end());
    const std::vector<Signal32> inputs = noiseBlocks(lengths, channels, 0.25f, 12345);
    ChangingBlocksRun run;
    const auto consume = [&](const Signal32& out) {
        run.outputSamples += out.getNumOfSamples();
        for (int c = 0; c < out.getNumOfChannels() && run.finite; ++c)
            for (int i = 0; i < out.getNumOfSamples(); ++i)
                if (!std::isfinite(out.getReadPointer(c)[i]))
                {
                    run.finite = false;
                    break;
                }
    };
    const size_t kinds = changingBlockLengths.size();
    {
        const long long before = count();
        for (size_t k = 0; k < kinds; ++k)
            consume(p.process(inputs[k], false));
        run.firstBlocks = count() - before;
    }
    const double rate = p.getInputFormat().sampleRate > 0 ? p.getInputFormat().sampleRate : 48000.0;
    const auto total = int64_t(seconds * rate);
    int64_t done = 0;
    const long long before = count();
    for (int i = 0; done < total; ++i)
    {
        const Signal32& in = inputs[size_t(i) % inputs.size()];
        if (beforeBlock)
            beforeBlock(i);
        consume(p.process(in, false));
        done += in.getNumOfSamples();
        ++run.steadyBlocks;
    }
    run.steady = count() - before;
    return run;
}
} // namespace velk::testing
