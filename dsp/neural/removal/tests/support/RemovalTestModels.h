#pragma once

// Model files for the neural removal tests, the test window and the
// benchmark: a fixed per-bin mask (a fixation layer with zero scale, so the
// mask does not depend on the input), optionally delayed by whole frames, and
// a models folder of its own under a temporary XDG_DATA_HOME.

#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "core/audio/Signals.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velk::removaltest
{
struct MaskModel
{
    int fft = 256, hop = 128;
    int channels = 2;
    int delayFrames = 0;
    int modelId = 0;
    double rate = 48000.0;
};

// The mask of bin k, channel c: mostly in (0, 1), with an exact 0, an exact 1
// and a negative bin (phase pi).
inline float testMaskValue(int k, int c)
{
    if (k == 3)
        return 0.0f;
    if (k == 5)
        return 1.0f;
    if (k == 7)
        return -0.3f;
    return 0.5f + 0.45f * std::sin(0.37f * float(k) + 1.3f * float(c));
}

// Values in [bins][channels] order.
inline std::vector<float> testMask(int bins, int channels)
{
    std::vector<float> v;
    for (int k = 0; k < bins; ++k)
        for (int c = 0; c < channels; ++c)
            v.push_back(testMaskValue(k, c));
    return v;
}

inline std::vector<std::uint8_t> maskModelBytes(const MaskModel& m, const std::vector<float>& mask)
{
    using neural::test::makeTensor;
    neural::test::ModelWriter w;
    const int bins = m.fft / 2 + 1, c = m.channels;
    w.spectral(m.rate, c, m.fft, m.fft, m.hop);
    w.header.modelId = m.modelId;
    w.fixation("mask", "input", makeTensor({bins, c}, std::vector<float>(size_t(bins * c), 0.0f)),
               makeTensor({bins, c}, mask));
    if (m.delayFrames == 0)
        return w.bytes("mask");
    // Only the oldest tap: a delay of whole frames.
    std::vector<float> k(size_t((m.delayFrames + 1) * c * c), 0.0f);
    for (int i = 0; i < c; ++i)
        k[size_t(i * c + i)] = 1.0f;
    w.conv("delay", "mask", makeTensor({m.delayFrames + 1, 1, c, c}, k),
           makeTensor({c}, std::vector<float>(size_t(c), 0.0f)), 1, 1, 1, m.delayFrames);
    return w.bytes("delay");
}

inline std::vector<std::uint8_t> maskModelBytes(const MaskModel& m)
{
    return maskModelBytes(m, testMask(m.fft / 2 + 1, m.channels));
}

// Seeded blocks of stereo noise plus a sine, for steady streams.
inline std::vector<audio::Signal32> noiseBlocks(int count, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<audio::Signal32> list;
    for (int b = 0; b < count; ++b)
    {
        audio::Signal32 s(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                s.getWritePointer(c)[i] = noise(rng) + 0.3f * std::sin(0.1309f * float(b * length + i));
        list.push_back(s);
    }
    return list;
}

// A temporary XDG_DATA_HOME with the models folder in it, for the object's life.
class ModelHome
{
public:
    ModelHome()
        : m_folder("velk-rna"), m_data(m_folder.path() / "data"),
          m_variable(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_DATA_HOME", m_data.string()))
    {
        std::filesystem::create_directories(models());
    }
    std::filesystem::path models() const { return m_data / "Velk Digital" / "AIModels"; }
    std::filesystem::path root() const { return m_folder.path(); }
    std::filesystem::path install(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const auto path = models() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }

private:
    testsupport::TemporaryFolder m_folder;
    std::filesystem::path m_data;
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> m_variable;
};
} // namespace velk::removaltest
