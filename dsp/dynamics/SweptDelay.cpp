#include "dsp/dynamics/SweptDelay.h"

#include <algorithm>
#include <cmath>

namespace velk::audio::dynamics
{
void SweptDelay::prepare(int channelCount, int maxDelaySamples)
{
    channels = std::max(channelCount, 0);
    capacity = std::max(maxDelaySamples, 4) + 4;
    ring.assign(size_t(channels) * size_t(capacity), 0.0f);
    pos = 0;
}

void SweptDelay::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
}

float SweptDelay::read(int channel, double d) const noexcept
{
    if (!(d >= minimumDelay))
        d = minimumDelay;
    const double top = double(capacity - 4);
    if (d > top)
        d = top;
    const int k = static_cast<int>(d);
    const float t = static_cast<float>(d - double(k));
    const float* row = ring.data() + size_t(channel) * size_t(capacity);
    const auto at = [&](int delay) {
        int i = pos - delay;
        if (i < 0)
            i += capacity;
        return row[i];
    };
    // Samples at delays k - 1, k, k + 1, k + 2; t runs from k towards k + 1.
    const float ym1 = at(k - 1), y0 = at(k), y1 = at(k + 1), y2 = at(k + 2);
    const float c0 = -t * (t - 1.0f) * (t - 2.0f) / 6.0f;
    const float c1 = (t + 1.0f) * (t - 1.0f) * (t - 2.0f) / 2.0f;
    const float c2 = -(t + 1.0f) * t * (t - 2.0f) / 2.0f;
    const float c3 = (t + 1.0f) * t * (t - 1.0f) / 6.0f;
    return c0 * ym1 + c1 * y0 + c2 * y1 + c3 * y2;
}
} // namespace velk::audio::dynamics
