// Real-time factors at 48 kHz stereo in 512-sample blocks of the reverb
// components:
// - the engine at its defaults on the feedback delay network ("Legacy Hall");
// - the feedback-delay-network late reverb at its defaults;
// - the early reflections alone, "Wide (medium)" and "Mono plate" at 100 %
//   room size;
// - ZamVerb (zam-plugins), hosted through JuceProcessorWrapper;
// - sox's reverb effect (the sox program on a 10 s file, wall time, file
//   input and output included) as the peer of the same run;
// - rendering one reflection set, for each pattern, stereo and 5.1 (ms).
// The counter "rtf" is seconds of audio processed per second of CPU time
// (wall time for the sox program).

#include "core/tests/support/TemporaryFolder.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/Reverberation.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

Signal32 noiseBlock(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 0.25f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng);
    return s;
}

void runBlocks(benchmark::State& state, BaseAudioProcessor& p)
{
    const Signal32 block = noiseBlock(2, kBlock, 1);
    for (int i = 0; i < 50; ++i)
        p.process(block, false);
    int64_t samples = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(p.process(block, false));
        samples += kBlock;
    }
    state.counters["rtf"] = benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}

const AudioFormat kStereo({SpeakerId::L, SpeakerId::R}, kRate);
const AudioFormat kSurround({SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS, SpeakerId::RS},
                            kRate);
} // namespace

static void BM_ReverberationLegacyHall(benchmark::State& state)
{
    Reverberation r;
    r.setParameterValue(Reverberation::Algorithm, 1.0f);
    r.setEstimatedBlockSize(kBlock);
    r.setFormat(kStereo, kStereo);
    const Signal32 block = noiseBlock(2, kBlock, 2);
    for (int i = 0; i < 2000 && r.isRebuildPending(); ++i)
        r.process(block, false);
    runBlocks(state, r);
}
BENCHMARK(BM_ReverberationLegacyHall);

static void BM_FdnReverb(benchmark::State& state)
{
    FdnReverb r;
    r.setEstimatedBlockSize(kBlock);
    r.setFormat(kStereo, kStereo);
    runBlocks(state, r);
}
BENCHMARK(BM_FdnReverb);

static void BM_EarlyReflections(benchmark::State& state)
{
    FdnReverb late;
    late.setFormat(kStereo, kStereo);
    EarlyReflections er;
    er.lateReverb = &late;
    er.setParameterValue(reverb::EarlyReflectionsPattern, float(state.range(0)));
    er.setParameterValue(reverb::RoomSize, 100.0f);
    er.setEstimatedBlockSize(kBlock);
    er.setFormat(kStereo, kStereo);
    er.prepareBlockSize(kBlock);
    runBlocks(state, er);
}
BENCHMARK(BM_EarlyReflections)->Arg(int(EarlyReflectionsType::WideMedium))->Arg(int(EarlyReflectionsType::MonoPlate))->ArgName("pattern");

namespace
{
// ZamVerb, hosted as every plug-in is.
struct ZamVerbHost
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<velk::audio::JuceProcessorFactory> factory;
    std::string identifier;

    ZamVerbHost()
    {
        velk::audio::hosting::addPlatformFormats(formats);
        factory = std::make_shared<velk::audio::JuceProcessorFactory>(&known, &formats);
        for (auto* format : formats.getFormats())
            if (format->getName() == velk::audio::hosting::lv2FormatName)
            {
                juce::OwnedArray<juce::PluginDescription> types;
                format->findAllTypesForFile(types, "urn:zamaudio:ZamVerb");
                if (!types.isEmpty())
                {
                    known.addType(*types[0]);
                    identifier = types[0]->createIdentifierString().toStdString();
                }
            }
    }
};
} // namespace

static void BM_ZamVerbHosted(benchmark::State& state)
{
    static ZamVerbHost host;
    if (host.identifier.empty())
    {
        state.SkipWithError("zam-plugins (ZamVerb) is not installed");
        return;
    }
    velk::audio::JuceProcessorWrapper wrapper(host.factory, host.identifier);
    if (!wrapper.hasInstance())
    {
        state.SkipWithError("ZamVerb did not load");
        return;
    }
    wrapper.setEstimatedBlockSize(kBlock);
    wrapper.setFormat(kStereo, kStereo);
    runBlocks(state, wrapper);
}
BENCHMARK(BM_ZamVerbHosted);

static void BM_SoxReverbProgram(benchmark::State& state)
{
    velk::testsupport::TemporaryFolder folder("velk-bench-reverb");
    const std::string in = (folder.path() / "in.wav").string();
    const std::string out = (folder.path() / "out.wav").string();
    if (std::system(("sox -n -r 48000 -c 2 -b 32 -e float '" + in + "' synth 10 whitenoise vol 0.25").c_str()) != 0)
    {
        state.SkipWithError("sox is not installed");
        return;
    }
    int64_t samples = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(("sox '" + in + "' -b 32 -e float '" + out + "' reverb").c_str()) != 0)
        {
            state.SkipWithError("sox reverb failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples += int64_t(10 * kRate);
    }
    state.counters["rtf"] = double(samples) / kRate / seconds;
}
BENCHMARK(BM_SoxReverbProgram)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_RenderReflectionSet(benchmark::State& state)
{
    const AudioFormat& format = state.range(1) == 0 ? kStereo : kSurround;
    FdnReverb late;
    late.setFormat(format, format);
    for (auto _ : state)
    {
        EarlyReflections er;
        er.lateReverb = &late;
        er.setParameterValue(reverb::EarlyReflectionsPattern, float(state.range(0)));
        er.setFormat(format, format);
        benchmark::DoNotOptimize(er.getImpulseResponseLength());
    }
}
BENCHMARK(BM_RenderReflectionSet)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {0, 1}})
    ->ArgNames({"pattern", "surround"})
    ->Unit(benchmark::kMillisecond);
