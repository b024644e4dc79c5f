// The restoration effects applied through the background apply task beside
// their headless processors and a peer, in one run.
//
// - Convolution with a 3 s stereo response over 60 s of 48 kHz stereo in
//   each topology: the apply task (rendering into temporary audio and
//   splicing back) beside the headless processor over the same samples, and
//   the matrix beside ffmpeg's afir with the same response (a subprocess
//   reading and writing raw float files, wall time).
// - A neural removal with a constant-mask test model over the same material,
//   the apply task beside the headless processor.
#include <benchmark/benchmark.h>

#include "PeerReport.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/NeuralRemovalEffects.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace
{
using namespace velk;
using audio::Signal32;

// The task, the headless loop, the response and the ffmpeg command must agree on 48 kHz stereo.
// The sox and ffmpeg lines spell 48000 out as text, so a change here has to be made there too.
constexpr double rate = 48000.0;
constexpr int seconds = 60;
// Handed to the apply task and used as the headless buffer length, so both sides work in the same
// block size.
constexpr int block = 4096;

// The second and third strings are benchmark names, with "/topology:2" coming from the ArgName and
// argument of the registration, so renaming either means changing this table as well. Topology 0
// is measured but has no pair here.
const velk::bench::PeerReport peers({
    {"matrix convolution apply vs ffmpeg afir", "BM_ConvolutionApply/topology:2", "BM_AfirPeer",
     "ffmpeg afir, 3 s stereo IR, 60 s 48 kHz stereo f32 files", velk::bench::Measure::realTime()},
    {"parallel convolution apply vs ffmpeg afir", "BM_ConvolutionApply/topology:1", "BM_AfirPeer",
     "ffmpeg afir, 3 s stereo IR, 60 s 48 kHz stereo f32 files", velk::bench::Measure::realTime()},
    {"matrix convolution apply vs headless", "BM_ConvolutionApply/topology:2", "BM_ConvolutionHeadless/topology:2",
     "our processor alone, 4096-frame blocks", velk::bench::Measure::realTime()},
    {"neural removal apply vs headless", "BM_NeuralApply", "BM_NeuralHeadless",
     "our processor alone, 4096-frame blocks", velk::bench::Measure::realTime()},
});

struct Material
{
    // Members are built in declaration order before this body runs, so the folder can already give
    // out paths and the model home can take the model.
    Material()
    {
        std::mt19937 rng(5);
        // The fixed seed gives the same noise on each run. The sine added to it steps 0.05 rad per
        // sample, about 382 Hz at 48 kHz.
        std::normal_distribution<float> n(0.0f, 0.1f);
        audio = Signal32(2, int(rate) * seconds);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumOfSamples(); ++i)
                audio.getWritePointer(c)[i] = n(rng) + 0.2f * std::sin(0.05f * float(i));
        // Raw floats have no header, so the samples are interleaved left, right, left, right, the
        // layout ffmpeg is told to expect. That makes 2,880,000 frames x 2 channels x 4 bytes =
        // 23,040,000 bytes. The stream closes when the constructor returns, before a benchmark can
        // start ffmpeg on the file.
        const std::string raw = folder.file("in.f32");
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < audio.getNumOfSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                out.write(reinterpret_cast<const char*>(audio.getReadPointer(c) + i), 4);
        response = folder.file("ir.wav");
        // -R keeps sox's noise repeatable and -D turns dither off. The fade has no fade-in and
        // falls over the last 2.9 of the 3 s, which gives a decaying tail. A non-zero exit status,
        // as when sox is not installed, leaves ok false.
        ok = std::system(("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + response +
                          " synth 3 whitenoise fade q 0 3 2.9 vol 0.2 2>/dev/null")
                             .c_str()) == 0;
        // Runs whether or not sox succeeded, so the neural benchmarks do not depend on ok.
        models.install("Pettro.rna", removaltest::maskModelBytes(removaltest::MaskModel {}));
    }
    testsupport::TemporaryFolder folder {"velk-bench-restoration"};
    removaltest::ModelHome models;
    Signal32 audio;
    std::string response;
    bool ok = false;
};

Material& material()
{
    // Built on the first call and then shared. The benchmarks make that call ahead of their timing
    // loops, so the set-up is not measured.
    static Material m;
    return m;
}

std::shared_ptr<audio::VavivavuProcessor> convolution(int topology)
{
    auto p = std::make_shared<audio::VavivavuProcessor>();
    p->setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate));
    p->setParameterValue(audio::Convolution::TopologyIndex, float(topology));
    std::string error;
    p->importFileAt(0, material().response, error);
    // Matrix processing takes a response in a second slot as well; both slots get the same file.
    if (topology == audio::Convolution::MatrixProcessing)
        p->importFileAt(1, material().response, error);
    return p;
}

void headless(benchmark::State& state, audio::BaseAudioProcessor& p)
{
    const Signal32& in = material().audio;
    for (auto _ : state)
    {
        // The reset and the copying into b below are part of the measured time.
        p.reset();
        Signal32 b(2, block);
        // Only full blocks are fed: 2,880,000 / 4096 gives 703 blocks, and the last 512 samples
        // are left out.
        for (int at = 0; at + block <= in.getNumOfSamples(); at += block)
        {
            for (int c = 0; c < 2; ++c)
                std::copy_n(in.getReadPointer(c) + at, block, b.getWritePointer(c));
            benchmark::DoNotOptimize(p.process(b, false));
        }
    }
}

void applyThroughTask(benchmark::State& state, const std::shared_ptr<audio::BaseAudioProcessor>& p)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // The task edits the clip, so each iteration gets a new one, made while the clock is
        // stopped. The processor p is the same object throughout.
        auto clip = cliptest::makeClip(material().audio, rate);
        clip->smoothSplices = false;
        state.ResumeTiming();
        // Covers the whole clip. The task is given a bare pointer, so clip has to be declared
        // before task: locals are destroyed in reverse order, and the clip then outlives it.
        editing::ApplyProcessorTask task("Apply", clip.get(), Selection::fromTimeRange(0, clip->getLength()), p,
                                         block, 1.0f, 1.0f);
        task.run();
    }
}

void BM_ConvolutionHeadless(benchmark::State& state)
{
    if (!material().ok)
        return state.SkipWithError("sox makes the response");
    auto p = convolution(int(state.range(0)));
    headless(state, *p);
}
BENCHMARK(BM_ConvolutionHeadless)->DenseRange(0, 2)->ArgName("topology")->Unit(benchmark::kSecond)->UseRealTime();

void BM_ConvolutionApply(benchmark::State& state)
{
    if (!material().ok)
        return state.SkipWithError("sox makes the response");
    applyThroughTask(state, convolution(int(state.range(0))));
}
BENCHMARK(BM_ConvolutionApply)->DenseRange(0, 2)->ArgName("topology")->Unit(benchmark::kSecond)->UseRealTime();

void BM_AfirPeer(benchmark::State& state)
{
    if (!material().ok)
        return state.SkipWithError("sox makes the response");
    // Options ahead of the first -i describe the headerless input. Input 0 is the material and
    // input 1 the response, the order in which afir takes them. -y overwrites the out.f32 left by
    // the previous iteration instead of asking.
    const std::string line = "ffmpeg -v error -y -f f32le -ar 48000 -ac 2 -i " + material().folder.file("in.f32") +
                             " -i " + material().response + " -filter_complex '[0:a][1:a]afir' -f f32le " +
                             material().folder.file("out.f32");
    for (auto _ : state)
        if (std::system(line.c_str()) != 0)
            return state.SkipWithError("ffmpeg afir failed");
}
// ffmpeg works in a child process, whose CPU time is not counted for this one, so only wall time
// shows its cost. That includes process start and file reading and writing.
BENCHMARK(BM_AfirPeer)->Unit(benchmark::kSecond)->UseRealTime();

void BM_NeuralHeadless(benchmark::State& state)
{
    // Called for its side effect: the test model has to be installed before the processor sets its
    // format.
    material();
    audio::PettroProcessor p;
    if (!p.setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate)))
        return state.SkipWithError("the test model did not load");
    headless(state, p);
}
BENCHMARK(BM_NeuralHeadless)->Unit(benchmark::kSecond)->UseRealTime();

void BM_NeuralApply(benchmark::State& state)
{
    material();
    auto p = std::make_shared<audio::PettroProcessor>();
    p->setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate));
    applyThroughTask(state, p);
}
BENCHMARK(BM_NeuralApply)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
