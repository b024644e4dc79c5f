// Sample-rate conversion 44.1 -> 48 kHz of stereo: SampleRateConversion at
// its default settings and at its high-quality setting (10 ms, 1024 phases,
// linear interpolation) beside libsoxr's quick, high and very high quality
// recipes in the same run, with the THD+N of a 1 kHz sine for each; and each
// setting timed in turns with its soxr counterpart; the ratios of those in
// the last lines, the high setting's last.

#include "InTurns.h"
#include "core/audio/SampleRateConversion.h"
#include "PeerReport.h"
#include "core/vector/SrcOps.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::SampleRateConversion;
using velk::audio::Signal32;

namespace
{
constexpr double kIn = 44100.0;
constexpr double kOut = 48000.0;
constexpr int kChannels = 2;
// The 441000 input samples become 107 blocks of 4096 and a last one of 2728.
constexpr int kBlock = 4096;
constexpr int kSeconds = 10;
constexpr double kTone = 1000.0;

// Built at the first call and kept for the whole run, so both converters read the same samples
// through the returned reference.
const std::vector<Signal32>& inputBlocks()
{
    static const std::vector<Signal32> blocks = [] {
        std::vector<Signal32> out;
        const int n = static_cast<int>(kIn * kSeconds);
        for (int start = 0; start < n; start += kBlock)
        {
            const int len = std::min(kBlock, n - start);
            Signal32 b(kChannels, len);
            // The phase comes from the absolute index start + i, so the sine runs on across block
            // edges; starting it again in each block would add jumps that count as distortion.
            for (int c = 0; c < kChannels; ++c)
                for (int i = 0; i < len; ++i)
                    b.getWritePointer(c)[i] =
                        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * (start + i) / kIn));
            out.push_back(b);
        }
        return out;
    }();
    return blocks;
}

// THD+N in dB of a 1 kHz tone: the residual after a least-squares fit of the
// tone (and DC), full band and limited to 20 Hz .. 20 kHz, relative to the tone.
struct Distortion
{
    // Both are in dB relative to the tone, so lower is better; 0.0 in both is also what an output
    // too short to measure gives.
    double fullBand = 0.0, audioBand = 0.0;
};

// Fits a sin + b cos + c to the output and subtracts it, so the converter's gain, delay and offset
// don't count as distortion. What remains is measured once as plain power and once through a
// spectrum.
Distortion thdPlusNoise(const std::vector<float>& y, double fs)
{
    // The first 85 ms at 48 kHz are left out, so that the filter's onset doesn't count. With n
    // this needs 135168 samples, about 2.8 s of the 10 s.
    const size_t skip = 4096;
    const size_t n = 1 << 17;
    if (y.size() < skip + n)
        return {};
    const double w = 2 * std::numbers::pi * kTone / fs;
    // normal equations for a sin + b cos + c
    double m[3][4] = {};
    // Columns 0 to 2 gather the products of the three basis functions, column 3 their products
    // with the signal.
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(skip + i);
        const double f[3] = {std::sin(w * t), std::cos(w * t), 1.0};
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += f[r] * f[c];
            m[r][3] += f[r] * y[skip + i];
        }
    }
    // Elimination without pivoting is enough here: over some 2730 periods the basis functions are
    // nearly orthogonal, so the diagonal (about n/2, n/2 and n) far outweighs the rest.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double k = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= k * m[p][c];
        }
    double coef[3];
    // Solved from the last row up, since each row needs the coefficients after its own.
    for (int r = 2; r >= 0; --r)
    {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * coef[c];
        coef[r] = s / m[r][r];
    }
    // Mean square of the fitted sine, without the offset: an amplitude of 0.5 gives 0.125.
    const double tonePower = (coef[0] * coef[0] + coef[1] * coef[1]) / 2.0;

    std::vector<double> residual(n);
    double full = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // Must be the same index as in the fit, or the fitted phase would not match the samples.
        const double t = static_cast<double>(skip + i);
        residual[i] = y[skip + i] - (coef[0] * std::sin(w * t) + coef[1] * std::cos(w * t) + coef[2]);
        full += residual[i] * residual[i];
    }
    full /= static_cast<double>(n);

    // Band-limited: Hann-windowed spectrum of the residual.
    std::vector<double> windowed(n);
    double windowPower = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // The window keeps strong residual parts outside the band from leaking into the bins that
        // are summed.
        const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
        windowed[i] = residual[i] * h;
        windowPower += h * h;
    }
    std::vector<fftw_complex> spectrum(n / 2 + 1);
    // FFTW_ESTIMATE leaves the arrays untouched while planning; a measuring plan would overwrite
    // the input filled above.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), windowed.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    double band = 0.0;
    // Bins are 48000 / 131072 = 0.366 Hz apart, so the band limits keep bins 55 to 54613.
    for (size_t k = 1; k <= n / 2; ++k)
    {
        const double f = k * fs / n;
        if (f < 20.0 || f > 20000.0)
            continue;
        const double p = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        // A real signal's spectrum holds only half of the bins, so each counts twice for its
        // mirror image, except the one at half the sample rate, which has none.
        band += (k == n / 2 ? 1.0 : 2.0) * p;
    }
    // By Parseval's theorem the sum is n times the windowed energy; dividing by n and by the
    // window's energy gives a mean square on the same footing as full.
    band /= windowPower * static_cast<double>(n);
    // Power ratios, hence 10 log10: a residual of 1.25e-11 against a tone of 0.125 gives -100 dB.
    return {10 * std::log10(full / tonePower), 10 * std::log10(band / tonePower)};
}

void report(benchmark::State& state, const std::vector<float>& channel0)
{
    const Distortion d = thdPlusNoise(channel0, kOut);
    state.counters["THDN_dB"] = d.fullBand;
    state.counters["THDN_20k_dB"] = d.audioBand;
    // Seconds of audio converted per second measured: 10 s in 5 ms shows as 2000.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One conversion of the whole input (set-up included, as for soxr).
void velkOnce(bool highQuality, std::vector<float>& channel0)
{
    SampleRateConversion src;
    if (highQuality)
    {
        src.setParameterValue(SampleRateConversion::FilterLength, 10.0f);
        src.setParameterValue(SampleRateConversion::UpSamplingFactor, 1024.0f);
        src.setParameterValue(SampleRateConversion::LinearInterpolation, 1.0f);
    }
    src.setFormat(AudioFormat(kChannels, kIn), AudioFormat(kChannels, kOut));
    // Each run starts empty but keeps the capacity, so later runs needn't grow the vector again.
    channel0.clear();
    for (const auto& b : inputBlocks())
    {
        // A block may yield no samples, and only the first channel is kept, for the distortion
        // measurement.
        const Signal32 y = src.process(b, false);
        if (y.getNumOfSamples() > 0)
            channel0.insert(channel0.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    }
    benchmark::DoNotOptimize(channel0.data());
}

void velkResample(benchmark::State& state, bool highQuality)
{
    std::vector<float> channel0;
    for (auto _ : state)
        velkOnce(highQuality, channel0);
    report(state, channel0);
}

void velkDefault(benchmark::State& state)
{
    velkResample(state, false);
}

void velkHighQuality(benchmark::State& state)
{
    velkResample(state, true);
}

// One conversion with a soxr recipe; an error text on failure.
const char* soxrOnce(unsigned long recipe, std::vector<float>& channel0)
{
    std::vector<float> outRows[kChannels];
    // A block of 4096 makes about 4458 samples at 48 kHz, so 8192 leaves ample room.
    for (auto& r : outRows)
        r.resize(kBlock * 2);
    soxr_error_t error = nullptr;
    // The _S formats are split: one pointer per channel, not interleaved samples.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_t soxr = soxr_create(kIn, kOut, kChannels, &error, &io, &quality, nullptr);
    if (error != nullptr)
        return error;
    channel0.clear();
    float* outs[kChannels] = {outRows[0].data(), outRows[1].data()};
    // The end of input is not signalled to soxr, so its last filter tail stays out of channel0;
    // the measurement reads only the first 135168 samples.
    for (const auto& b : inputBlocks())
    {
        const float* ins[kChannels] = {b.getReadPointer(0), b.getReadPointer(1)};
        size_t used = 0, made = 0;
        size_t offset = 0;
        const size_t len = static_cast<size_t>(b.getNumOfSamples());
        // soxr may take fewer samples than offered, so the rest is offered again from offset on.
        while (offset < len)
        {
            const float* at[kChannels] = {ins[0] + offset, ins[1] + offset};
            soxr_process(soxr, at, len - offset, &used, outs, outRows[0].size(), &made);
            channel0.insert(channel0.end(), outs[0], outs[0] + made);
            offset += used;
            // Without progress on either side the loop would never end.
            if (used == 0 && made == 0)
                break;
        }
    }
    soxr_delete(soxr);
    benchmark::DoNotOptimize(channel0.data());
    return nullptr;
}

void soxrResample(benchmark::State& state, unsigned long recipe)
{
    std::vector<float> channel0;
    for (auto _ : state)
        if (const char* error = soxrOnce(recipe, channel0))
        {
            state.SkipWithError(error);
            return;
        }
    report(state, channel0);
}

const char* recipeName(unsigned long recipe)
{
    return recipe == SOXR_QQ ? "QQ" : recipe == SOXR_HQ ? "HQ" : recipe == SOXR_VHQ ? "VHQ" : "?";
}

const char* kernelName()
{
    switch (velk::vec::blockKernel())
    {
    case velk::vec::BlockKernel::EightLanes: return "AVX-512";
    case velk::vec::BlockKernel::FourLanes: return "AVX2 with FMA";
    case velk::vec::BlockKernel::Plain: return "plain";
    }
    return "?";
}

// Ours and a soxr recipe timed in turns, so that a loaded machine slows both
// alike: "ratio" is our time over soxr's.
void inTurnsWithSoxr(benchmark::State& state, bool highQuality, unsigned long recipe)
{
    std::vector<float> ours, peer;
    const char* error = nullptr;
    // The first error is kept and soxr is not run again after it; the lambda can't end the timing
    // itself, so the error is reported afterwards.
    velk::bench::inTurns<std::milli>(
        state, "ours_ms", "soxr_ms", [&] { velkOnce(highQuality, ours); },
        [&] { error = error != nullptr ? error : soxrOnce(recipe, peer); });
    if (error != nullptr)
    {
        state.SkipWithError(error);
        return;
    }
    // Measured after the timing, on the last output of each side.
    const double oursThdn = thdPlusNoise(ours, kOut).fullBand, peerThdn = thdPlusNoise(peer, kOut).fullBand;
    char line[400];
    // Reads the counters by name, so it has to come after inTurns has set them; snprintf cuts the
    // line at the buffer's size.
    std::snprintf(line, sizeof line,
                  "time ratio ours/soxr %s = %.2f (ours %.1f ms, soxr %.1f ms, THD+N %.1f / %.1f dB; %s %s, "
                  "44.1->48 kHz, stereo %d s, blocks %d; ours: %s setting, %s kernel)",
                  recipeName(recipe), double(state.counters["ratio"]), double(state.counters["ours_ms"]),
                  double(state.counters["soxr_ms"]), oursThdn, peerThdn, soxr_version(), recipeName(recipe),
                  kSeconds, kBlock, highQuality ? "high (10 ms, 1024 phases, blended)" : "default", kernelName());
    // The row names the peer, the distortion of both and the kernel that ran.
    state.SetLabel(line);
}
} // namespace

BENCHMARK(velkDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(velkHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxrResample, quick, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxrResample, high, SOXR_HQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxrResample, very_high, SOXR_VHQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inTurnsWithSoxr, default_vs_quick, false, SOXR_QQ)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(inTurnsWithSoxr, default_vs_high, false, SOXR_HQ)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(inTurnsWithSoxr, high_vs_very_high, true, SOXR_VHQ)->Unit(benchmark::kMillisecond)->Iterations(20);

namespace
{
// The function name and "ratio" repeat names used above, so a rename there has to be made here
// too.
const velk::bench::PeerReport peers({
    {"resampling 44.1 -> 48 kHz in turns with soxr", "inTurnsWithSoxr", "",
     "libsoxr, stereo float: default vs SOXR_QQ and SOXR_HQ, high setting vs SOXR_VHQ",
     velk::bench::Measure::ratioCounter("ratio")},
});
} // namespace
