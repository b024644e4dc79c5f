// The wavelet analysis with its defaults over 10 s of 44.1 kHz stereo
// (800 columns x 400 rows) beside the same dot products done by Eigen. The
// analysis folds each block about the kernels' centre (the kernels are even
// and odd), so it does half the multiply-adds the counter gives; Eigen does
// them all.

#include "document/AudioClip.h"
#include "document/WaveletAnalysisTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "PeerReport.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace velk;
using audio::Signal32;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kLength = 441000;

const std::shared_ptr<audio::AudioClip>& clip()
{
    static const auto c = cliptest::makeClip(cliptest::testSignal(2, kLength, 3), kRate);
    return c;
}

void waveletDefaults(benchmark::State& state)
{
    double madds = 0.0;
    for (auto _ : state)
    {
        editing::WaveletAnalysisTask task("w", clip(), Selection::fromTimeRange(0, kLength), nullptr);
        task.resetSettings();
        task.run();
        madds = 0.0;
        for (int row = 0; row < task.getNumOfKernels(); ++row)
            madds += 2.0 * 2.0 * 800.0 * task.getKernelLength(row);
        benchmark::DoNotOptimize(task.getResult()->values.data());
    }
    state.counters["GMAC"] = madds / 1e9;
}
BENCHMARK(waveletDefaults)->Unit(benchmark::kSecond)->Iterations(1);

void eigenDotProducts(benchmark::State& state)
{
    // The same kernels and blocks, through Eigen's dot products.
    editing::WaveletAnalysisTask probe("w", clip(), Selection::fromTimeRange(0, kLength), nullptr);
    probe.resetSettings();
    probe.setProperty(editing::WaveletAnalysisTask::HorizontalResolution, 2, false);
    probe.run();
    std::vector<Signal32> kernels;
    for (int row = 0; row < probe.getNumOfKernels(); ++row)
        kernels.push_back(probe.makeKernel(row));
    const int block = probe.getBlockSize();
    const Signal32 audio = cliptest::readClip(*clip());
    std::vector<float> padded(size_t(kLength + block), 0.0f);
    for (auto _ : state)
    {
        float total = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            std::copy(audio.getReadPointer(c), audio.getReadPointer(c) + kLength, padded.begin() + block / 2);
            for (int column = 0; column < 800; ++column)
            {
                const long long at = (long long) column * kLength / 799;
                for (const auto& k : kernels)
                {
                    const int n = k.getNumOfSamples();
                    Eigen::Map<const Eigen::VectorXf> x(padded.data() + at + (block - n) / 2, n);
                    Eigen::Map<const Eigen::VectorXf> re(k.getReadPointer(0), n), im(k.getReadPointer(1), n);
                    total += x.dot(re) + x.dot(im);
                }
            }
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(eigenDotProducts)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"wavelet analysis vs Eigen's dot products", "waveletDefaults", "eigenDotProducts",
     "Eigen 3 dot products of every kernel with the signal (all the multiply-adds; ours folds half of them away)"},
});
} // namespace
