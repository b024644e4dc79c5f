#pragma once

// Ten minutes of 48 kHz stereo for the restoration benchmarks: noise with
// 50 Hz hum, kept as blocks for our processors and written once, interleaved
// 32-bit float, to a temporary raw file for the command-line peers.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace velk::bench
{
inline constexpr double materialRate = 48000.0;
inline constexpr int materialChannels = 2;
inline constexpr int materialSeconds = 600;

inline audio::AudioFormat materialFormat()
{
    audio::AudioFormat f;
    f.sampleRate = materialRate;
    f.createDefaultChannelMapping(materialChannels);
    return f;
}

struct StereoMaterial
{
    static constexpr int blockLength = 4096;
    std::vector<audio::Signal32> blocks;
    std::string path;
    mutable std::mutex sidecarLock;
    mutable std::list<std::string> sidecars;

    StereoMaterial()
    {
        path = (std::filesystem::temp_directory_path() / ("velk-bench-" + std::to_string(::getpid()) + ".f32"))
                   .string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> interleaved(size_t(blockLength) * materialChannels);
        const int numBlocks = int(materialSeconds * materialRate) / blockLength;
        long long n = 0;
        for (int b = 0; b < numBlocks; ++b)
        {
            audio::Signal32 s(materialChannels, blockLength);
            for (int i = 0; i < blockLength; ++i, ++n)
            {
                double hum = 0;
                for (int k = 1; k <= 6; ++k)
                    hum += 0.05 / k * std::cos(2 * std::numbers::pi * 50.0 * k * double(n) / materialRate);
                for (int c = 0; c < materialChannels; ++c)
                {
                    const float v = float(hum) + noise(rng);
                    s.getWritePointer(c)[i] = v;
                    interleaved[size_t(i) * materialChannels + size_t(c)] = v;
                }
            }
            if (file != nullptr)
                std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
            blocks.push_back(s);
        }
        if (file != nullptr)
            std::fclose(file);
    }
    ~StereoMaterial()
    {
        std::filesystem::remove(path);
        for (const std::string& f : sidecars)
            std::filesystem::remove(f);
    }

    // A file beside the material for a peer's input or output, removed with it.
    std::string sidecar(const std::string& suffix) const
    {
        std::lock_guard lock(sidecarLock);
        sidecars.push_back(path + suffix);
        return sidecars.back();
    }
    StereoMaterial(const StereoMaterial&) = delete;
    StereoMaterial& operator=(const StereoMaterial&) = delete;

    static const StereoMaterial& get()
    {
        static const StereoMaterial material;
        return material;
    }
};

// Seconds of material per second of run time.
inline void setRealtime(benchmark::State& state)
{
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * materialSeconds, benchmark::Counter::kIsRate);
}

// Runs every block of the material through the processor once per
// iteration, reset in between.
template <typename Processor>
void runOnMaterial(benchmark::State& state, Processor& p)
{
    const StereoMaterial& material = StereoMaterial::get(); // built outside the timing
    for (auto _ : state)
    {
        p.reset();
        for (const audio::Signal32& block : material.blocks)
            benchmark::DoNotOptimize(p.process(block, false));
    }
    setRealtime(state);
}

// The spectral base alone: an identity hook at the given frame and hop.
class SpectralIdentity : public audio::BaseSpectralProcessor
{
public:
    SpectralIdentity(int frame, int hop, bool lowLatencyWindow = true)
        : m_frame(frame), m_hop(hop), m_lowLatency(lowLatencyWindow)
    {
    }
    bool setFormat(const audio::AudioFormat& input, const audio::AudioFormat& output) override
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_lowLatencyWindow = m_lowLatency;
        m_fftSize = m_frame;
        m_frameLength = m_frame;
        m_hopSize = m_hop;
        generateWindows();
        reset();
        return true;
    }
    using BaseSpectralProcessor::process;
    audio::SpectrumList process(const audio::ComplexSignal32& spectrum, const audio::Signal32&, bool) override
    {
        return spectrumList({ spectrum });
    }

private:
    int m_frame, m_hop;
    bool m_lowLatency;
};

// Runs a peer command line built by the caller around the material's path.
inline void runPeer(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("peer failed (is it installed?): " + command).c_str());
    setRealtime(state);
}
} // namespace velk::bench
