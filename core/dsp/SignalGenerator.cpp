/*
 * Computes a raised-cosine ramp once, in row 0, and copies it to the other rows; the allocating
 * form sizes a block and passes it to the in-place one.
 */
#include "core/dsp/SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velk::audio
{
template <typename T>
Signal<T> SignalGenerator<T>::generateSinusRamp(int channels, int length, T start, T end)
{
    // Negative counts become 0, and the fill returns early on such a block.
    Signal<T> ramp(std::max(channels, 0), std::max(length, 0));
    fillSinusRamp(ramp, start, end);
    return ramp;
}

template <typename T>
void SignalGenerator<T>::fillSinusRamp(Signal<T>& ramp, T start, T end)
{
    const int channels = ramp.getNumOfChannels();
    const int length = ramp.getNumOfSamples();
    if (channels == 0 || length == 0 || ramp.getData() == nullptr)
        return;
    T* first = ramp.getWritePointer(0);
    if (length < 2)
        first[0] = start;
    else
    {
        const double half = (static_cast<double>(end) - static_cast<double>(start)) / 2.0;
        // From 0 to 1 over 4 samples this gives 0, 0.146, 0.5, 0.854; a falling ramp just has a
        // negative half.
        for (int n = 0; n < length; ++n)
            first[n] = static_cast<T>(start + half * (1.0 - std::cos(std::numbers::pi * n / length)));
    }
    for (int c = 1; c < channels; ++c)
        std::memcpy(ramp.getWritePointer(c), first, sizeof(T) * static_cast<size_t>(length));
}

// The template bodies are visible only here, so another element type needs its own line to link.
template class SignalGenerator<float>;
} // namespace velk::audio
