#pragma once

// Shared by the noise reduction tests: a profile learned from a noise burst,
// saved states, and the bytes of files.

#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "dsp/restoration/Zuverozr.h"
#include "ui/graphs/CurveEditor.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace velk::audio::noisetest
{
// Seeded white noise of the level, channels x n.
inline Signal32 noise(int channels, int n, float level, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}

// Sets the format, learns half a second of noise and leaves the mode as given.
inline void learnProfile(Zuverozr& z, int channels, Zuverozr::NoiseProfileMode then, unsigned seed = 1)
{
    AudioFormat format(channels, 48000.0);
    z.setFormat(format, format);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(Zuverozr::NoiseProfileMode::Learn)));
    const Signal32 burst = noise(channels, 24000, 0.05f, seed);
    for (int start = 0; start < burst.getNumOfSamples(); start += 1000)
    {
        Signal32 block(channels, 1000);
        for (int c = 0; c < channels; ++c)
            std::copy_n(burst.getReadPointer(c) + start, 1000, block.getWritePointer(c));
        z.process(block, false);
    }
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(then)));
}

inline std::vector<std::uint8_t> savedState(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>(256);
    if (!p.saveState(stream))
        return {};
    return stream->toVector();
}

inline bool loadState(BaseAudioProcessor& p, const std::vector<std::uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    stream->setPosition(0);
    return p.loadState(stream);
}

inline std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// The profile's mean magnitudes, or an empty signal without a profile.
inline Signal32 profileOf(const Zuverozr& z)
{
    const auto* h = z.getNoiseHistogram();
    return h != nullptr ? h->getMeanMagnitudes() : Signal32();
}

inline bool sameSignal(const Signal32& a, const Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return false;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
            if (a.getReadPointer(c)[i] != b.getReadPointer(c)[i])
                return false;
    return true;
}
// The x (0 ... 1) of a magnitude curve's highest point.
inline float peakPosition(const Curve& curve)
{
    float bestY = -1e9f, bestX = 0.0f;
    for (const auto& point : curve.points)
        if (point.y > bestY)
        {
            bestY = point.y;
            bestX = point.x;
        }
    return bestX;
}
} // namespace velk::audio::noisetest
