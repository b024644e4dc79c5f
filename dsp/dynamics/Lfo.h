#pragma once

// A low-frequency oscillator that never allocates: sine, triangle or
// smoothed noise, with one phase per channel spread over the cycle. Values
// lie in -1 .. 1; the phase runs on across blocks and across setting changes.

#include <cstdint>
#include <vector>

namespace velk::audio::dynamics
{
class Lfo
{
public:
    enum Shape : int32_t
    {
        Sine = 1,
        Noise = 2,
        Triangle = 3
    };

    // Channels and rate; the phase restarts at startPhase (radians).
    void prepare(int channels, double sampleRate, float startPhase);
    // Shape and frequency; the phase continues. channelSpread 0 puts channel
    // c of C at 2 pi c / C ahead, 1 keeps all channels together.
    void configure(Shape shape, double frequency, double channelSpread);
    void setPhase(double radians) noexcept;
    double getPhase() const noexcept { return phase; }

    // The value of channel c at the current phase (cosine-like: 1 at phase 0).
    float value(int channel) const noexcept;
    // Moves one sample on.
    void advance() noexcept;
    // Moves n samples on (noise advances its smoother sample by sample).
    void advance(int n) noexcept;
    // The values of channels 0 .. count - 1 for the next n samples into
    // out[c][0 .. n), moving n samples on. A sine moves on by advance(k) per
    // piece of up to 256 samples, and its values come from a rotation
    // anchored at each piece's phase: within 1e-12 of value() and advance().
    // Other shapes run value() and advance() sample by sample.
    void render(float* const* out, int count, int n) noexcept;

private:
    static constexpr int rotationLanes = 4, anchorEvery = 256;
    // Sine values of the next n samples from the current phase (n at most
    // anchorEvery) into out[c][offset ..], without moving on.
    void sineValues(float* const* out, int offset, int count, int n) const noexcept;

    double cosStep = 1.0, sinStep = 0.0, cosLeap = 1.0, sinLeap = 0.0;
    double phase = 0.0, increment = 0.0, rate = 0.0, frequency = 1.0, spread = 1.0;
    Shape shape = Sine;
    int channels = 0;
    // Noise: a two-pole low-pass per channel over a private generator.
    std::vector<double> state; // channels x 2 (y[n-1], y[n-2])
    double b0 = 0, a1 = 0, a2 = 0, noiseScale = 1;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
};
} // namespace velk::audio::dynamics
