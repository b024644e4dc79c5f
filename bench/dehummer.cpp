// Hum removal at 48 kHz stereo on one 10-minute file: the notch method with
// 6 harmonics beside sox's chained band-reject filters at the same
// harmonics (run as a subprocess in the same run, writing to the null file),
// then 96 harmonics and the sinusoid method.
#include <benchmark/benchmark.h>

#include "dsp/restoration/Dehummer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;
constexpr int channels = 2;
constexpr int blockLength = 4096;
constexpr int seconds = 600;
constexpr int numBlocks = int(seconds * rate) / blockLength;

AudioFormat stereo()
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// The material, as blocks, and the same samples interleaved in a raw file.
struct Material
{
    std::vector<Signal32> blocks;
    std::string path;

    Material()
    {
        path = (std::filesystem::temp_directory_path() / ("velk-bench-hum-" + std::to_string(::getpid()) + ".f32"))
                   .string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> interleaved(size_t(blockLength) * channels);
        long long n = 0;
        for (int b = 0; b < numBlocks; ++b)
        {
            Signal32 s(channels, blockLength);
            for (int i = 0; i < blockLength; ++i, ++n)
            {
                double hum = 0;
                for (int k = 1; k <= 6; ++k)
                    hum += 0.05 / k * std::cos(2 * std::numbers::pi * 50.0 * k * double(n) / rate);
                for (int c = 0; c < channels; ++c)
                {
                    const float v = float(hum) + noise(rng);
                    s.getWritePointer(c)[i] = v;
                    interleaved[size_t(i) * channels + size_t(c)] = v;
                }
            }
            if (file != nullptr)
                std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
            blocks.push_back(s);
        }
        if (file != nullptr)
            std::fclose(file);
    }
    ~Material() { std::filesystem::remove(path); }
};

const Material& material()
{
    static const Material m;
    return m;
}

void setRealtime(benchmark::State& state)
{
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}

void runDehummer(benchmark::State& state, int harmonics, bool notch)
{
    const Material& m = material();
    for (auto _ : state)
    {
        Dehummer d;
        d.setParameterValue(Dehummer::HarmonicsIndex, float(harmonics));
        d.setParameterValue(Dehummer::NotchFilterIndex, notch ? 1.0f : 0.0f);
        d.setFormat(stereo(), stereo());
        for (const Signal32& block : m.blocks)
            benchmark::DoNotOptimize(d.process(block, false));
    }
    setRealtime(state);
}
} // namespace

static void BM_SoxBandRejectChain6(benchmark::State& state)
{
    const Material& m = material();
    std::ostringstream command;
    command << "sox -t raw -e floating-point -b 32 -r 48000 -c 2 '" << m.path << "' -n";
    for (int k = 1; k <= 6; ++k)
        command << " bandreject " << 50 * k << " 25q";
    for (auto _ : state)
        if (std::system(command.str().c_str()) != 0)
            state.SkipWithError("sox failed (is it installed?)");
    setRealtime(state);
}
BENCHMARK(BM_SoxBandRejectChain6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerNotch6(benchmark::State& state)
{
    runDehummer(state, 6, true);
}
BENCHMARK(BM_DehummerNotch6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerNotch96(benchmark::State& state)
{
    runDehummer(state, 96, true);
}
BENCHMARK(BM_DehummerNotch96)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

static void BM_DehummerSinusoids6(benchmark::State& state)
{
    runDehummer(state, 6, false);
}
BENCHMARK(BM_DehummerSinusoids6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerSinusoids96(benchmark::State& state)
{
    runDehummer(state, 96, false);
}
BENCHMARK(BM_DehummerSinusoids96)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
