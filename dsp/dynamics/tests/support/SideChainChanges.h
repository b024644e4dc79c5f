#pragma once

// A run of the compressor in which every kind of side-chain equaliser
// setting (enable, frequency, gain, bandwidth, slope of each band) changes
// every few blocks, all bands go off and one comes back, between blocks of
// one length with a few ragged ones among them.

#include "dsp/dynamics/Dynamics.h"

#include <random>
#include <vector>

namespace sidechaintest
{
using velk::audio::Dynamics;
using velk::audio::Signal32;

struct Change
{
    int parameter;
    float value;
};

inline const std::vector<Change>& changes()
{
    static const std::vector<Change> table{
        {Dynamics::EnableLowCut, 1.0f},        {Dynamics::LowCutFrequency, 300.0f},
        {Dynamics::LowCutSlope, 24.0f},        {Dynamics::EnableLowShelf, 1.0f},
        {Dynamics::LowShelfFrequency, 250.0f}, {Dynamics::LowShelfGain, 6.0f},
        {Dynamics::LowShelfSlope, 18.0f},      {Dynamics::EnablePeak, 1.0f},
        {Dynamics::PeakFrequency, 2000.0f},    {Dynamics::PeakGain, -9.0f},
        {Dynamics::PeakBandwidth, 0.5f},       {Dynamics::PeakSlope, 30.0f},
        {Dynamics::EnableHighShelf, 1.0f},     {Dynamics::HighShelfFrequency, 5000.0f},
        {Dynamics::HighShelfGain, -4.0f},      {Dynamics::HighShelfSlope, 9.0f},
        {Dynamics::EnableHighCut, 1.0f},       {Dynamics::HighCutFrequency, 9000.0f},
        {Dynamics::HighCutSlope, 48.0f},       {Dynamics::EnableLowCut, 0.0f},
        {Dynamics::EnableLowShelf, 0.0f},      {Dynamics::EnablePeak, 0.0f},
        {Dynamics::EnableHighShelf, 0.0f},     {Dynamics::EnableHighCut, 0.0f},
        {Dynamics::EnablePeak, 1.0f},          {Dynamics::PeakGain, 12.0f},
    };
    return table;
}

constexpr int kBlocksPerChange = 3;

// Stereo noise, loud enough that the gain follows the side chain all along;
// blocks of `length` samples, with a ragged one now and then.
inline std::vector<Signal32> blocks(int count, int length, unsigned seed = 3)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.25f);
    std::uniform_int_distribution<int> ragged(1, length);
    std::vector<Signal32> out;
    for (int b = 0; b < count; ++b)
    {
        const int n = b % 11 == 7 ? ragged(rng) : length;
        Signal32 s(2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                s.getWritePointer(c)[i] = g(rng) * (b % 6 < 3 ? 1.0f : 0.1f);
        out.push_back(s);
    }
    return out;
}

// Applies the change due before block b (none past the end of the table).
inline void applyChange(Dynamics& d, int b)
{
    if (b % kBlocksPerChange != 0)
        return;
    const size_t k = static_cast<size_t>(b / kBlocksPerChange);
    if (k < changes().size())
        d.setParameterValue(changes()[k].parameter, changes()[k].value);
}

inline int blocksForAllChanges()
{
    return static_cast<int>(changes().size()) * kBlocksPerChange + kBlocksPerChange;
}
} // namespace sidechaintest
