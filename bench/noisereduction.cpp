// Noise reduction and stem separation at 48 kHz stereo on one 10-minute
// file. Noise reduction in three profile modes, mid/side off and on, beside
// sox noisered (profile from the first 2 s, amount 0.21) and ffmpeg afftdn,
// and RNNoise (its WebAssembly build under Node, each channel through a
// state of its own), run as subprocesses in the same run writing to the null
// file. The "Static" effect applied to a clip through the apply task beside
// the same effect over the clip's reader, one after the other and in turns
// within one benchmark. The noise estimator per frame in modes 0-4 beside
// one forward transform. Stem
// separation with tiny stem models: one instance, four at once, and the
// same model calls made directly (on the pool and one after another).
#include <benchmark/benchmark.h>

#include "ClipTaskWaiter.h"
#include "StereoMaterial.h"
#include "core/dsp/FourierTransform.h"
#include "TinyModels.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/restoration/SourceSeparation.h"
#include "dsp/restoration/Zuverozr.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/QuorinProcessor.h"
#include "PeerReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace velk;
using namespace velk::audio;
using velk::bench::StereoMaterial;

namespace
{
void runZuverozr(benchmark::State& state, Zuverozr::NoiseProfileMode mode, bool midSide)
{
    const StereoMaterial& m = StereoMaterial::get();
    for (auto _ : state)
    {
        Zuverozr z;
        z.setParameterValue(Zuverozr::MidSideIndex, midSide ? 1.0f : 0.0f);
        z.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
        if (mode != Zuverozr::NoiseProfileMode::Adaptive)
        {
            // A profile learned on the first 2 s, as the peers get it.
            z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
            for (size_t i = 0; i < 24 && i < m.blocks.size(); ++i)
                z.process(m.blocks[i], false);
            z.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(mode)));
            z.reset();
        }
        for (const Signal32& block : m.blocks)
            benchmark::DoNotOptimize(z.process(block, false));
    }
    velk::bench::setRealtime(state);
}

std::string soxRaw()
{
    return "-t raw -e floating-point -b 32 -r 48000 -c 2";
}
} // namespace

static void BM_SoxNoisered(benchmark::State& state)
{
    const std::string& path = StereoMaterial::get().path;
    const std::string profile = path + ".noiseprof";
    std::system(("sox " + soxRaw() + " '" + path + "' -n trim 0 2 noiseprof '" + profile + "'").c_str());
    velk::bench::runPeer(state, "sox " + soxRaw() + " '" + path + "' -n noisered '" + profile + "' 0.21");
    std::filesystem::remove(profile);
}
BENCHMARK(BM_SoxNoisered)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_FfmpegAfftdn(benchmark::State& state)
{
    velk::bench::runPeer(state, "ffmpeg -nostdin -loglevel error -f f32le -ar 48000 -ac 2 -i '" +
                                    StereoMaterial::get().path + "' -af afftdn -f null -");
}
BENCHMARK(BM_FfmpegAfftdn)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// RNNoise as a command like the others (Node's start-up and the file reads
// included); the peer's own processing time is reported as well.
static void BM_Rnnoise(benchmark::State& state)
{
    const std::string command = "node '" VELK_SOURCE_DIR "/tools/rnnoise-peer/denoise.mjs' 2 '" +
                                StereoMaterial::get().path + "' /dev/null --seconds 2>&1";
    double processing = 0.0;
    for (auto _ : state)
    {
        FILE* pipe = ::popen(command.c_str(), "r");
        char text[256] = {};
        const bool read = pipe != nullptr && std::fgets(text, sizeof(text), pipe) != nullptr;
        const int status = pipe != nullptr ? ::pclose(pipe) : -1;
        if (!read || status != 0)
        {
            state.SkipWithError(("the RNNoise peer failed (run scripts/setup.sh): " + std::string(text)).c_str());
            break;
        }
        processing += std::atof(text);
    }
    velk::bench::setRealtime(state);
    state.counters["x realtime, processing only"] =
        benchmark::Counter(double(state.iterations()) * velk::bench::materialSeconds / std::max(processing, 1e-9));
}
BENCHMARK(BM_Rnnoise)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_NoiseReductionStatic(benchmark::State& state)
{
    runZuverozr(state, Zuverozr::NoiseProfileMode::Static, state.range(0) != 0);
}
BENCHMARK(BM_NoiseReductionStatic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_NoiseReductionAdaptive(benchmark::State& state)
{
    runZuverozr(state, Zuverozr::NoiseProfileMode::Adaptive, state.range(0) != 0);
}
BENCHMARK(BM_NoiseReductionAdaptive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_NoiseReductionDynamic(benchmark::State& state)
{
    runZuverozr(state, Zuverozr::NoiseProfileMode::Dynamic, state.range(0) != 0);
}
BENCHMARK(BM_NoiseReductionDynamic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// -- The effect applied to a clip ---------------------------------------------

namespace
{
// The material as one clip, made once.
std::shared_ptr<audio::AudioClip> materialClip()
{
    static const std::shared_ptr<audio::AudioClip> clip = [] {
        const StereoMaterial& m = StereoMaterial::get();
        const int n = int(m.blocks.size()) * StereoMaterial::blockLength;
        Signal32 all(velk::bench::materialChannels, n);
        for (size_t b = 0; b < m.blocks.size(); ++b)
            for (int c = 0; c < velk::bench::materialChannels; ++c)
                std::copy_n(m.blocks[b].getReadPointer(c), StereoMaterial::blockLength,
                            all.getWritePointer(c) + b * StereoMaterial::blockLength);
        return cliptest::makeClip(all, velk::bench::materialRate);
    }();
    return clip;
}

// The noise reduction effect in "Static" with a profile of the first 2 s.
std::shared_ptr<QuorinProcessor> staticReduction()
{
    const StereoMaterial& m = StereoMaterial::get();
    auto z = std::make_shared<QuorinProcessor>();
    z->setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    z->setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
    for (size_t i = 0; i < 24 && i < m.blocks.size(); ++i)
        z->process(m.blocks[i], false);
    z->setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    z->reset();
    return z;
}

constexpr int applyBlockSize = 2048;
} // namespace

namespace
{
// The effect through the apply task, into temporary audio and spliced back.
bool applyToClip(audio::AudioClip& clip, const std::shared_ptr<QuorinProcessor>& z,
                 velk::bench::ClipTaskWaiter& waiter)
{
    clip.startTask(std::make_shared<editing::ApplyProcessorTask>(
        "Quorin 2", &clip, Selection::fromTimeRange(0, clip.getLength()), z, applyBlockSize, 1.0f, 1.0f));
    return waiter.wait();
}

// The same effect over the same clip's reader in blocks of the same size.
void runOverReader(audio::AudioClip& clip, QuorinProcessor& z)
{
    auto reader = clip.createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(velk::bench::materialChannels, applyBlockSize);
    for (long long done = 0; done < clip.getLength(); done += applyBlockSize)
    {
        reader->read(block);
        benchmark::DoNotOptimize(z.process(block, false));
    }
}
} // namespace

// Both sides make one untimed run first: the first pass over the material in
// the process is the slower one, whichever side makes it, and would be
// charged to the side registered first. The applied run is undone after each
// run so that every run reads the same audio.
static void BM_NoiseReductionStaticApply(benchmark::State& state)
{
    auto clip = materialClip();
    velk::bench::ClipTaskWaiter waiter;
    clip->addListener(&waiter);
    bool failed = !applyToClip(*clip, staticReduction(), waiter);
    clip->undo(1);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto z = staticReduction();
        state.ResumeTiming();
        failed = !applyToClip(*clip, z, waiter) || failed;
        state.PauseTiming();
        clip->undo(1);
        state.ResumeTiming();
    }
    if (failed)
        state.SkipWithError("the apply task failed");
    clip->removeListener(&waiter);
    velk::bench::setRealtime(state);
}
BENCHMARK(BM_NoiseReductionStaticApply)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

static void BM_NoiseReductionStaticHeadless(benchmark::State& state)
{
    auto clip = materialClip();
    runOverReader(*clip, *staticReduction());
    for (auto _ : state)
    {
        state.PauseTiming();
        auto z = staticReduction();
        state.ResumeTiming();
        runOverReader(*clip, *z);
    }
    velk::bench::setRealtime(state);
}
BENCHMARK(BM_NoiseReductionStaticHeadless)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Both sides timed in turns within one benchmark, the first side swapped
// every turn, so that a load that changes during the run falls on both:
// "ratio" is applied over headless of the sums, "ratio_fastest" that of the
// fastest turn of each, "cpu_ratio" that of the process's CPU time (all its
// threads) over the same spans, which the other work on a shared core
// leaves out. Effects are made and the applied run undone outside the
// timing.
static void BM_NoiseReductionStaticInTurns(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto clip = materialClip();
    velk::bench::ClipTaskWaiter waiter;
    clip->addListener(&waiter);
    bool failed = !applyToClip(*clip, staticReduction(), waiter);
    clip->undo(1);
    runOverReader(*clip, *staticReduction());
    double applied = 0, alone = 0, fastestApplied = 1e300, fastestAlone = 1e300, cpuApplied = 0, cpuAlone = 0;
    const auto cpuMilliseconds = [] {
        timespec t {};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
    };
    int turn = 0;
    for (auto _ : state)
    {
        for (int side = 0; side < 2; ++side)
        {
            const bool apply = (side == 0) == (turn % 2 == 0);
            auto z = staticReduction();
            const double cpu0 = cpuMilliseconds();
            const auto t0 = Clock::now();
            if (apply)
                failed = !applyToClip(*clip, z, waiter) || failed;
            else
                runOverReader(*clip, *z);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (apply ? cpuApplied : cpuAlone) += cpuMilliseconds() - cpu0;
            if (apply)
            {
                clip->undo(1);
                applied += ms;
                fastestApplied = std::min(fastestApplied, ms);
            }
            else
            {
                alone += ms;
                fastestAlone = std::min(fastestAlone, ms);
            }
        }
        ++turn;
    }
    clip->removeListener(&waiter);
    if (failed)
        return state.SkipWithError("the apply task failed");
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["applied_ms"] = applied / n;
    state.counters["headless_ms"] = alone / n;
    state.counters["ratio"] = alone > 0 ? applied / alone : 0.0;
    state.counters["ratio_fastest"] = fastestAlone < 1e300 ? fastestApplied / fastestAlone : 0.0;
    state.counters["cpu_ratio"] = cpuAlone > 0 ? cpuApplied / cpuAlone : 0.0;
}
BENCHMARK(BM_NoiseReductionStaticInTurns)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// -- The estimator per frame ---------------------------------------------------

static void BM_NoiseEstimatorAnalyze(benchmark::State& state)
{
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{int(state.range(0))});
    e.setFormat(AudioFormat(2, 48000.0), 2048, 512);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 0.1f);
    std::vector<Signal32> frames(64, Signal32(2, 1025));
    for (Signal32& f : frames)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 1025; ++k)
                f.getWritePointer(c)[k] = u(rng);
    size_t i = 0;
    for (auto _ : state)
        e.analyze(frames[i++ % frames.size()]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseEstimatorAnalyze)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

static void BM_ForwardTransform2048Stereo(benchmark::State& state)
{
    FourierTransform t;
    t.allocate(2048);
    Signal32 frame(2, 2048, 0.1f);
    ComplexSignal32 spectrum(2, 1025);
    for (auto _ : state)
    {
        t.forwardReal(frame, spectrum);
        benchmark::DoNotOptimize(spectrum.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardTransform2048Stereo)->Unit(benchmark::kMicrosecond);

// -- Stem separation -----------------------------------------------------------

namespace
{
// Four constant-mask stem models of 85 ms frames (4096 / 1024 at 48 kHz).
struct StemFolder
{
    std::filesystem::path path;
    StemFolder()
    {
        path = std::filesystem::temp_directory_path() / ("velk-bench-stems-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        for (int i = 0; i < SourceSeparation::modelCount; ++i)
        {
            neural::test::ModelWriter w = velk::bench::stereoModel(48000.0, 4096, 1024, 0);
            w.fixation("mask", "input", neural::test::makeTensor({2049, 2}, std::vector<float>(4098, 0.0f)),
                       neural::test::makeTensor({2049, 2}, std::vector<float>(4098, 0.2f)));
            const auto bytes = w.bytes("mask");
            std::ofstream out(path / SourceSeparation::getModelFileName(i), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    ~StemFolder() { std::filesystem::remove_all(path); }
    static const StemFolder& get()
    {
        static StemFolder folder;
        return folder;
    }
};

// Real-time mode: the caller never waits for the models (late results are
// replaced), as a host's audio thread runs it.
void separateOnce(const StereoMaterial& m, size_t blocks, bool realTime = false)
{
    SourceSeparation p;
    if (!p.loadModelFiles(StemFolder::get().path.string())
        || !p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat()))
        std::abort();
    p.setEstimatedBlockSize(m.blocks.front().getNumOfSamples());
    p.setRealTime(realTime);
    std::vector<Signal32> outputs;
    for (size_t i = 0; i < blocks; ++i)
        p.process(std::vector<Signal32>{m.blocks[i]}, outputs, false);
}

// A minute of the material per instance (the tiny models are cheap, the
// minute keeps a run of four short).
size_t minuteBlocks(const StereoMaterial& m)
{
    return std::min(m.blocks.size(), m.blocks.size() / 10);
}
} // namespace

static void BM_StemSeparation(benchmark::State& state)
{
    const StereoMaterial& m = StereoMaterial::get();
    const int instances = int(state.range(0));
    const bool realTime = state.range(1) != 0;
    const size_t blocks = minuteBlocks(m);
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < instances; ++i)
            threads.emplace_back([&] { separateOnce(m, blocks, realTime); });
        for (auto& t : threads)
            t.join();
    }
    // Real-time factor of each instance.
    const double seconds = double(blocks) * m.blocks.front().getNumOfSamples() / 48000.0;
    state.counters["realtime_x"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StemSeparation)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The same model calls without the processor: per hop of the minute, the
// four models on a pool (parallel) or one after another.
static void BM_StemModelsDirect(benchmark::State& state)
{
    const bool pooled = state.range(0) != 0;
    const StereoMaterial& m = StereoMaterial::get();
    const size_t hops = minuteBlocks(m) * size_t(m.blocks.front().getNumOfSamples()) / 1024;
    std::vector<std::unique_ptr<neural::NeuralModel>> models;
    for (int i = 0; i < 4; ++i)
    {
        models.push_back(std::make_unique<neural::NeuralModel>());
        models.back()->loadModel(files::File((StemFolder::get().path / SourceSeparation::getModelFileName(i)).string()),
                                 0);
    }
    ThreadPool pool(ThreadPool::getHardwareThreadCount());
    ComplexSignal32 spectrum(2, 2049, std::complex<float>(0.1f, 0.0f));
    for (auto _ : state)
        for (size_t h = 0; h < hops; ++h)
        {
            if (pooled)
            {
                std::vector<std::future<std::vector<ComplexSignal32>>> f;
                for (auto& model : models)
                {
                    neural::NeuralModel* p = model.get();
                    f.push_back(pool.add([p, &spectrum] { return p->process(spectrum); }));
                }
                for (auto& r : f)
                    benchmark::DoNotOptimize(r.get());
            }
            else
                for (auto& model : models)
                    benchmark::DoNotOptimize(model->process(spectrum));
        }
    const double seconds = double(hops) * 1024 / 48000.0;
    state.counters["realtime_x"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StemModelsDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"noise reduction effect, Static, applied vs the headless effect", "BM_NoiseReductionStaticApply",
     "BM_NoiseReductionStaticHeadless", "the same effect over the same clip's reader, 2048-frame blocks"},
    {"noise reduction effect, Static, applied vs sox noisered", "BM_NoiseReductionStaticApply", "BM_SoxNoisered",
     "sox noisered, profile of the first 2 s, amount 0.21, wall time (a subprocess)"},
    {"noise reduction effect, Static, applied vs ffmpeg afftdn", "BM_NoiseReductionStaticApply", "BM_FfmpegAfftdn",
     "ffmpeg -af afftdn (defaults), null muxer"},
    {"noise reduction effect, Static, applied vs RNNoise", "BM_NoiseReductionStaticApply", "BM_Rnnoise",
     "RNNoise's WebAssembly build under Node, one state per channel"},
    {"noise reduction, Static, vs sox noisered", "BM_NoiseReductionStatic", "BM_SoxNoisered",
     "sox noisered with a profile of the first 2 s, amount 0.21, 10 minutes of 48 kHz stereo float, wall time (a "
     "subprocess)"},
    {"noise reduction, Adaptive, vs sox noisered", "BM_NoiseReductionAdaptive", "BM_SoxNoisered", "as above"},
    {"noise reduction, Dynamic, vs sox noisered", "BM_NoiseReductionDynamic", "BM_SoxNoisered", "as above"},
    {"noise reduction, Dynamic, vs ffmpeg afftdn", "BM_NoiseReductionDynamic", "BM_FfmpegAfftdn",
     "ffmpeg -af afftdn (defaults), null muxer, wall time (a subprocess)"},
    {"noise reduction, Dynamic, vs RNNoise", "BM_NoiseReductionDynamic", "BM_Rnnoise",
     "RNNoise's WebAssembly build under Node, one state per channel, wall time (a subprocess)"},
    {"noise estimator per frame vs one forward transform", "BM_NoiseEstimatorAnalyze", "BM_ForwardTransform2048Stereo",
     "one forward real transform of 2048 points of both channels"},
});
} // namespace
