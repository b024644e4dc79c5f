#pragma once

// Smoothing across the bins of a row without allocating: the kernel's middle
// tap (index (L - 1) - (L - 1) / 2 from the end, as FirFilter::applyDirectly
// places it) on every output bin, the first and last bins repeated beyond the
// ends.

#include "core/audio/Signals.h"

#include <algorithm>
#include <vector>

namespace velk::audio
{
void smoothAcrossBins(const float* kernel, int taps, const float* x, float* out, int n);

// Every row of in smoothed into the matching row of out (same shape).
inline void smoothAcrossBins(const std::vector<float>& kernel, const Signal32& in, Signal32& out)
{
    for (int c = 0; c < in.getNumOfChannels(); ++c)
        smoothAcrossBins(kernel.data(), int(kernel.size()), in.getReadPointer(c), out.getWritePointer(c),
                         in.getNumOfSamples());
}

// Makes member a buffer nobody else holds, keeping its values (for running
// state a reader may hold a copy of): the values go to the spare when it is
// free and the two swap, so the held buffer becomes the next spare; a new
// buffer only when both are held.
inline Signal32& keepUnshared(Signal32& member, Signal32& spare)
{
    if (member.getData() == nullptr || member.getData().use_count() == 1)
        return member;
    const int channels = member.getNumOfChannels(), length = member.getNumOfSamples();
    if (spare.getData() == nullptr || spare.getData().use_count() > 1 || spare.getNumOfChannels() != channels ||
        spare.getNumOfSamples() != length)
        spare = Signal32(channels, length);
    for (int c = 0; c < channels; ++c)
        std::copy(member.getReadPointer(c), member.getReadPointer(c) + length, spare.getWritePointer(c));
    std::swap(member, spare);
    return member;
}

// Copies src into member without touching a buffer someone else holds: the
// member's own when free, else the spare's (swapped in), else a new one.
inline void publishCopy(Signal32& member, Signal32& spare, const Signal32& src)
{
    const int channels = src.getNumOfChannels(), length = src.getNumOfSamples();
    auto usable = [&](const Signal32& s) {
        return s.getData() != nullptr && s.getData().use_count() == 1 && s.getNumOfChannels() == channels &&
               s.getNumOfSamples() == length;
    };
    if (!usable(member))
    {
        std::swap(member, spare);
        if (!usable(member))
            member = Signal32(channels, length);
    }
    for (int c = 0; c < channels; ++c)
        std::copy(src.getReadPointer(c), src.getReadPointer(c) + length, member.getWritePointer(c));
}
} // namespace velk::audio
