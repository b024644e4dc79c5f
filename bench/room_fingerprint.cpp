// The room fingerprint: one frame of its per-bin adaptation beside a
// vectorised numpy model of the same steps, and the post-processing and the
// export of a 256-lag estimate at 48 kHz, which the panel runs on the message
// thread.
#include "PeerReport.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/RoomFingerprint.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

namespace
{
using namespace velk;
using namespace velk::audio;

constexpr int fft = 1024;

// A processor at 48 kHz stereo on a test voice model of 1024-point frames.
struct Fixture
{
    // Declared before the processor, so it is destroyed after it.
    removaltest::ModelHome home;
    std::unique_ptr<MatchProcessor> processor;
    // Two channels of 1024 / 2 + 1 = 513 bins, the non-negative frequencies of a real 1024-point
    // transform.
    ComplexSignal32 input{2, fft / 2 + 1}, model{2, fft / 2 + 1};

    Fixture()
    {
        removaltest::MaskModel m;
        m.fft = fft;
        m.hop = fft / 2;
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(m));
        processor = std::make_unique<MatchProcessor>();
        processor->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
        // The fixed seed gives the same input and model spectra in every run, so timings compare
        // like with like.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < fft / 2 + 1; ++k)
            {
                input.getWritePointer(c)[k] = {u(rng), u(rng)};
                model.getWritePointer(c)[k] = u(rng);
            }
        // A learnt estimate to post-process and export.
        for (int f = 0; f < 300; ++f)
            processor->processModelOutput(input, model);
    }
};

Fixture& fixture()
{
    // Built on the first call, which each benchmark makes before its timed loop, so the 300
    // warm-up frames are not measured. The processor is shared and not reset between benchmarks.
    static Fixture f;
    return f;
}

void BM_RoomFingerprintAdaptationFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    // A frame size other than 1024 means the processor is not running on the installed model, and
    // the timing would be of something else.
    if (f.processor->getFftSize() != fft)
    {
        state.SkipWithError("the test voice model did not load");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(f.processor->processModelOutput(f.input, f.model));
}
BENCHMARK(BM_RoomFingerprintAdaptationFrame)->Unit(benchmark::kMicrosecond);

void BM_RoomFingerprintAdaptationNumpyFrame(benchmark::State& state)
{
    std::filesystem::path source(__FILE__);
    // A relative __FILE__ is resolved from the executable instead of the working directory: for
    // /work/build/bench_exe, two parent steps give /work, and the source path is appended to that.
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    const std::string command = "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                                (source.parent_path() / "room_fingerprint_numpy.py").string() + "' " +
                                std::to_string(fft / 2 + 1) + " 256 2000";
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double micros = -1;
        // The number must be read before pclose, which then yields the exit status; a script that
        // prints a time but ends with an error is still rejected.
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &micros) != 1 || pclose(pipe) != 0 || micros <= 0)
        {
            state.SkipWithError("/usr/bin/python3 with numpy could not run bench/room_fingerprint_numpy.py");
            return;
        }
        // The script prints microseconds per frame and the library takes seconds. Manual time
        // keeps the start of python out of the result, and one iteration is enough because the
        // script averages its own 2000 frames.
        state.SetIterationTime(micros * 1e-6);
    }
}
BENCHMARK(BM_RoomFingerprintAdaptationNumpyFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RoomFingerprintPostProcessing(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.processor->zuverozIR();
}
BENCHMARK(BM_RoomFingerprintPostProcessing)->Unit(benchmark::kMillisecond);

void BM_RoomFingerprintExport(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto path = std::filesystem::temp_directory_path() / "velk-bench-room-ir.wav";
    std::string message;
    for (auto _ : state)
        if (!f.processor->exportImpulseResponse(juce::File(path.string()), 7u, message))
        {
            state.SkipWithError(message.c_str());
            break;
        }
    // One path is overwritten by each iteration, so a single removal after the loop is enough,
    // also when a failed export left it early.
    std::filesystem::remove(path);
}
BENCHMARK(BM_RoomFingerprintExport)->Unit(benchmark::kMillisecond);

const velk::bench::PeerReport peers({
    {"room fingerprint adaptation per frame vs numpy", "BM_RoomFingerprintAdaptationFrame",
     "BM_RoomFingerprintAdaptationNumpyFrame",
     "numpy, the same steps vectorised over 513 bins x 256 taps, timed inside python (2000 frames), "
     "OPENBLAS_NUM_THREADS=1",
     velk::bench::Measure::realTime()},
});
} // namespace
