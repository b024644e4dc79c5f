#pragma once

// Small pieces shared by the impulse, clipping and sibilance repair
// processors: frame sizes from durations, reusable scratch blocks and a
// channel matrix applied without allocation.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace velk::audio::repair
{
using velk::audio::frameLengthFor;
using velk::audio::magnitude;
using velk::audio::prepare;

// Sum of a[i] b[i]: eight float lanes (so that the loop vectorises), added
// up in double.
inline double laneDot(const float* a, const float* b, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += a[i + l] * b[i + l];
    double sum = 0.0;
    for (; i < n; ++i)
        sum += double(a[i]) * b[i];
    for (float l : lanes)
        sum += l;
    return sum;
}

// Sum of (mask[i] x[i])^2, the same way.
inline double maskedEnergy(const float* mask, const float* x, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l)
        {
            const float v = mask[i + l] * x[i + l];
            lanes[l] += v * v;
        }
    double sum = 0.0;
    for (; i < n; ++i)
        sum += double(mask[i] * x[i]) * double(mask[i] * x[i]);
    for (float l : lanes)
        sum += l;
    return sum;
}

// The frame length (sampleRate / divisor to a power of two, hop a quarter of
// it) for a pair of formats, or 0 when they differ in channel count or rate,
// have no channels, or the rate is too low for a hop.
inline int acceptedFrameLength(const AudioFormat& input, const AudioFormat& output, double divisor)
{
    const int channels = input.getNumOfChannels();
    if (channels != output.getNumOfChannels() || input.sampleRate != output.sampleRate || channels < 1)
        return 0;
    return frameLengthFor(input.sampleRate, divisor, 4);
}


// Centred smoothing with a unit-sum Hann kernel of K taps, h[k] = a (0.5 -
// 0.5 cos(2 pi (k + 0.5) / K)): y[j] = sum over k of h[k] x[j + post - k],
// post = K - 1 - (K - 1) / 2, x repeating its end values beyond its ends.
// O(1) per sample whatever K: the cosine part is a sliding sum of
// x e^(-i 2 pi m / K), kept in double precision.
class HannSmoother
{
public:
    void setup(int taps)
    {
        m_taps = std::max(1, taps);
        m_rotation.assign(size_t(2 * m_taps), 0.0);
        m_turn.assign(size_t(2 * m_taps), 0.0);
        double sum = 0.0;
        const double theta = 2.0 * std::numbers::pi / m_taps;
        for (int m = 0; m < m_taps; ++m)
        {
            // e^(-i theta m) and e^(i theta (K - 0.5)) e^(i theta m)
            m_rotation[size_t(2 * m)] = std::cos(theta * m);
            m_rotation[size_t(2 * m + 1)] = -std::sin(theta * m);
            m_turn[size_t(2 * m)] = std::cos(theta * (m_taps - 0.5 + m));
            m_turn[size_t(2 * m + 1)] = std::sin(theta * (m_taps - 0.5 + m));
            sum += 0.5 - 0.5 * std::cos(theta * (m + 0.5));
        }
        m_scale = 0.5 / sum;
    }
    int getTaps() const { return m_taps; }

    // ext: scratch of n + taps values.
    void apply(const float* x, float* y, int n, float* ext) const
    {
        if (n <= 0 || m_taps < 1)
            return;
        const int k = m_taps;
        const int before = (k - 1) / 2;
        const int after = k - 1 - before;
        std::fill(ext, ext + before, x[0]);
        std::copy(x, x + n, ext + before);
        std::fill(ext + before + n, ext + before + n + after, x[n - 1]);
        // box: the window's plain sum; (re, im): its sum weighted by
        // e^(-i theta m). Output j: scale (box - Re(turn_j (re, im))). Two
        // stretches of the row whose starts lie a multiple of K apart (same
        // phase) run side by side in the two lanes of a vector.
        const int stretch = k * (n / (2 * k));
        int phase = 0;
        if (stretch > 0)
        {
            using Pair = double __attribute__((vector_size(16)));
            const Window a = start(ext, 0);
            const Window b = start(ext, stretch);
            Pair box = { a.box, b.box };
            Pair re = { a.re, b.re };
            Pair im = { a.im, b.im };
            const Pair scale = { m_scale, m_scale };
            for (int j = 0; j < stretch; ++j)
            {
                const double* turn = m_turn.data() + 2 * phase;
                const double* rot = m_rotation.data() + 2 * phase;
                const Pair out = scale * (box - (turn[0] * re - turn[1] * im));
                y[j] = float(out[0]);
                y[stretch + j] = float(out[1]);
                const Pair change = { double(ext[j + k]) - ext[j], double(ext[stretch + j + k]) - ext[stretch + j] };
                box += change;
                re += change * rot[0];
                im += change * rot[1];
                phase = phase + 1 == k ? 0 : phase + 1;
            }
            // The second stretch goes on to the end of the row.
            Window rest { box[1], re[1], im[1] };
            for (int j = 2 * stretch; j < n; ++j)
                y[j] = step(rest, ext, j, phase);
            return;
        }
        Window w = start(ext, 0);
        for (int j = 0; j < n; ++j)
            y[j] = step(w, ext, j, phase);
    }

private:
    struct Window
    {
        double box = 0.0;
        double re = 0.0;
        double im = 0.0;
    };

    Window start(const float* ext, int j) const
    {
        Window w;
        for (int m = 0; m < m_taps; ++m)
        {
            const int r = (j + m) % m_taps;
            w.box += ext[j + m];
            w.re += ext[j + m] * m_rotation[size_t(2 * r)];
            w.im += ext[j + m] * m_rotation[size_t(2 * r + 1)];
        }
        return w;
    }

    // Output j, then the window moves on by one sample.
    float step(Window& w, const float* ext, int j, int& phase) const
    {
        const double* turn = m_turn.data() + 2 * phase;
        const double* rot = m_rotation.data() + 2 * phase;
        const float out = float(m_scale * (w.box - (turn[0] * w.re - turn[1] * w.im)));
        const double change = double(ext[j + m_taps]) - ext[j];
        w.box += change;
        w.re += change * rot[0];
        w.im += change * rot[1];
        phase = phase + 1 == m_taps ? 0 : phase + 1;
        return out;
    }

    int m_taps = 0;
    double m_scale = 1.0;
    std::vector<double> m_rotation; // interleaved (re, im)
    std::vector<double> m_turn;
};

// dst = matrix x src, row i of the matrix holding the gains from every source
// channel to destination channel i. dst must not share src's buffer.
inline void applyMatrix(const Signal32& matrix, const Signal32& src, Signal32& dst)
{
    const int n = src.getNumOfSamples();
    const int rows = matrix.getNumOfChannels();
    const int cols = std::min(matrix.getNumOfSamples(), src.getNumOfChannels());
    for (int i = 0; i < rows; ++i)
    {
        float* y = dst.getWritePointer(i);
        std::fill(y, y + n, 0.0f);
        const float* g = matrix.getReadPointer(i);
        for (int j = 0; j < cols; ++j)
        {
            const float* x = src.getReadPointer(j);
            for (int k = 0; k < n; ++k)
                y[k] += g[j] * x[k];
        }
    }
}
} // namespace velk::audio::repair
