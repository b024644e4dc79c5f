// Analyses of a clip beside their peers in the same run: statistics of one
// hour of 48 kHz stereo beside libebur128 (integrated, range, sample and true
// peak), the true peak alone of ten minutes beside libebur128's, a spectrogram of 1024 columns of 2048 samples beside bare FFTW
// transforms of the same frames, and one scrub hop beside two bare inverse
// transforms of the frame length per channel; the last two also in turns,
// their ratios on the closing line.

#include "ClosingLine.h"
#include "InTurns.h"
#include "core/dsp/TruePeakOversampler.h"
#include "core/tests/support/SeekableTestReader.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"
#include "document/ScrubAudioReader.h"
#include "document/SpectrumAnalysisTasks.h"
#include "document/StatisticsTask.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace velk;
using audio::Signal32;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChannels = 2;
constexpr long long kMinute = 60LL * 48000;

// A minute of programme-like stereo, repeated for as long as asked.
const Signal32& minute()
{
    static const Signal32 s = [] {
        std::mt19937 rng(5);
        std::normal_distribution<float> white(0.0f, 1.0f);
        Signal32 out(kChannels, int(kMinute));
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kMinute; ++i)
            {
                const double t = i / kRate;
                const double env = 0.1 + 0.09 * std::sin(2 * std::numbers::pi * t / 9.0 + c);
                out.getWritePointer(c)[i] = float(env * (std::sin(2 * std::numbers::pi * 220.0 * t) +
                                                         0.5 * std::sin(2 * std::numbers::pi * 1760.0 * t)) +
                                                  0.02 * white(rng));
            }
        return out;
    }();
    return s;
}

class RepeatingSource : public editing::BaseMediaSource
{
public:
    explicit RepeatingSource(long long length) : m_length(length) {}
    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        explicit Reader(long long length)
        {
            m_format = audio::AudioFormat(kChannels, kRate);
            m_numOfSourceSamples = length;
        }
        int read(Signal32& block) override
        {
            // Runs copied at once, as a file reader's buffer would hand them
            // out (the peers read the same samples straight from memory).
            const Signal32& s = minute();
            const int n = block.getNumOfSamples();
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int k = 0; k < n;)
                {
                    const long long f = m_position + k;
                    if (f < 0 || f >= m_numOfSourceSamples)
                    {
                        const long long edge = f < 0 ? std::min<long long>(-f, n - k) : n - k;
                        std::fill(out + k, out + k + edge, 0.0f);
                        k += int(edge);
                        continue;
                    }
                    const long long at = f % kMinute;
                    const int run = int(std::min<long long>({n - k, kMinute - at, m_numOfSourceSamples - f}));
                    std::copy(s.getReadPointer(c) + at, s.getReadPointer(c) + at + run, out + k);
                    k += run;
                }
            }
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    };
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(m_length); }
    audio::AudioFormat getAudioFormat() const override { return audio::AudioFormat(kChannels, kRate); }
    long long getLength() const override { return m_length; }

private:
    long long m_length;
};

std::shared_ptr<audio::AudioClip> clipOf(long long length)
{
    auto clip = std::make_shared<audio::AudioClip>();
    auto source = std::make_shared<RepeatingSource>(length);
    clip->setFormat(source->getAudioFormat());
    for (int c = 0; c < kChannels; ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, audio::AudioSegment(0, length, c, source), false);
    return clip;
}

void statisticsOneHour(benchmark::State& state)
{
    minute();
    auto clip = clipOf(60 * kMinute);
    for (auto _ : state)
    {
        editing::StatisticsTask task(clip, Selection::fromTimeRange(0, 60 * kMinute));
        task.run();
        benchmark::DoNotOptimize(task.integratedLoudness);
    }
}
BENCHMARK(statisticsOneHour)->Unit(benchmark::kSecond)->Iterations(1);

void libebur128OneHour(benchmark::State& state)
{
    // Interleaved once; the peer gets the same samples, 65536 frames a call.
    std::vector<float> interleaved(size_t(kMinute) * kChannels);
    for (long long i = 0; i < kMinute; ++i)
        for (int c = 0; c < kChannels; ++c)
            interleaved[size_t(i) * kChannels + size_t(c)] = minute().getReadPointer(c)[i];
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init(kChannels, 48000,
                                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                                             EBUR128_MODE_TRUE_PEAK);
        for (int rep = 0; rep < 60; ++rep)
            for (long long at = 0; at < kMinute; at += 65536)
                ebur128_add_frames_float(st, interleaved.data() + size_t(at) * kChannels,
                                         size_t(std::min<long long>(65536, kMinute - at)));
        double integrated = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &range);
        ebur128_true_peak(st, 0, &peak);
        benchmark::DoNotOptimize(integrated + range + peak);
        ebur128_destroy(&st);
    }
}
BENCHMARK(libebur128OneHour)->Unit(benchmark::kSecond)->Iterations(1);

// True peak alone, like for like: ten minutes of the same stereo through the
// clip statistics' four-times oversampler (its peak only) and through
// libebur128 in EBUR128_MODE_TRUE_PEAK alone (four times at 48 kHz), both in
// calls of 65536 frames.
constexpr int kTruePeakRepeats = 10;
constexpr int kTruePeakCall = 65536;

// The minute of stereo cut into calls of kTruePeakCall frames.
std::vector<Signal32> minuteInCalls()
{
    const Signal32& s = minute();
    std::vector<Signal32> calls;
    for (long long at = 0; at < kMinute; at += kTruePeakCall)
    {
        const int n = int(std::min<long long>(kTruePeakCall, kMinute - at));
        Signal32 block(kChannels, n);
        for (int c = 0; c < kChannels; ++c)
            std::copy_n(s.getReadPointer(c) + at, n, block.getWritePointer(c));
        calls.push_back(block);
    }
    return calls;
}

void truePeakTenMinutes(benchmark::State& state)
{
    const std::vector<Signal32> calls = minuteInCalls();
    audio::TruePeakOversampler oversampler;
    for (auto _ : state)
    {
        oversampler.prepare(kChannels, kTruePeakCall);
        float peak = 0.0f;
        for (int rep = 0; rep < kTruePeakRepeats; ++rep)
            for (const Signal32& block : calls)
                peak = std::max(peak, oversampler.processPeak(block));
        peak = std::max(peak, oversampler.flushPeak());
        benchmark::DoNotOptimize(peak);
    }
}
BENCHMARK(truePeakTenMinutes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same through the oversampled stream, as the statistics and the level
// meter take it (process, then the largest magnitude of each block).
void truePeakStreamTenMinutes(benchmark::State& state)
{
    const std::vector<Signal32> calls = minuteInCalls();
    audio::TruePeakOversampler oversampler;
    Signal32 stream;
    for (auto _ : state)
    {
        oversampler.prepare(kChannels, kTruePeakCall);
        float peak = 0.0f;
        for (int rep = 0; rep < kTruePeakRepeats; ++rep)
            for (const Signal32& block : calls)
            {
                oversampler.process(block, stream);
                for (int c = 0; c < stream.getNumOfChannels(); ++c)
                    peak = std::max(peak, vec::maxAbs(stream.getReadPointer(c), stream.getNumOfSamples()));
            }
        benchmark::DoNotOptimize(peak);
    }
}
BENCHMARK(truePeakStreamTenMinutes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void libebur128TruePeakTenMinutes(benchmark::State& state)
{
    std::vector<float> interleaved(size_t(kMinute) * kChannels);
    for (long long i = 0; i < kMinute; ++i)
        for (int c = 0; c < kChannels; ++c)
            interleaved[size_t(i) * kChannels + size_t(c)] = minute().getReadPointer(c)[i];
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init(kChannels, 48000, EBUR128_MODE_TRUE_PEAK);
        for (int rep = 0; rep < kTruePeakRepeats; ++rep)
            for (long long at = 0; at < kMinute; at += kTruePeakCall)
                ebur128_add_frames_float(st, interleaved.data() + size_t(at) * kChannels,
                                         size_t(std::min<long long>(kTruePeakCall, kMinute - at)));
        double peak = 0.0, other = 0.0;
        ebur128_true_peak(st, 0, &peak);
        ebur128_true_peak(st, 1, &other);
        benchmark::DoNotOptimize(std::max(peak, other));
        ebur128_destroy(&st);
    }
}
BENCHMARK(libebur128TruePeakTenMinutes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The spectrogram task's frames, bare: per column and channel the same 2048
// samples (zero beyond the clip) copied from memory and through FFTW's r2c,
// nothing else (no window, no levels, no map).
class BareSpectrogramFrames
{
public:
    static constexpr int n = 2048, columns = 1024;
    static constexpr long long length = kMinute / 6;

    BareSpectrogramFrames()
        : in(fftwf_alloc_real(n)), out(fftwf_alloc_complex(n / 2 + 1)), padded(kChannels, int(length) + 2 * n, 0.0f)
    {
        plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
        for (int c = 0; c < kChannels; ++c)
            std::copy(minute().getReadPointer(c), minute().getReadPointer(c) + length, padded.getWritePointer(c) + n);
    }
    ~BareSpectrogramFrames()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    BareSpectrogramFrames(const BareSpectrogramFrames&) = delete;
    BareSpectrogramFrames& operator=(const BareSpectrogramFrames&) = delete;

    void run()
    {
        // The task's frame positions: centred on columns that span the clip.
        for (int k = 0; k < columns; ++k)
            for (int c = 0; c < kChannels; ++c)
            {
                const long long at = k * length / (columns - 1) - n / 2;
                std::memcpy(in, padded.getReadPointer(c) + n + at, sizeof(float) * n);
                fftwf_execute(plan);
                benchmark::DoNotOptimize(out[1][0]);
            }
    }

private:
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
    Signal32 padded;
};

void spectrogramTask(const std::shared_ptr<audio::AudioClip>& clip)
{
    editing::SpectrogramAnalysisTask task("s", clip, Selection::fromTimeRange(0, BareSpectrogramFrames::length),
                                          nullptr);
    task.resetSettings();
    task.run();
    benchmark::DoNotOptimize(task.getResult()->values.data());
}

void spectrogram1024(benchmark::State& state)
{
    minute(); // made before the timing
    auto clip = clipOf(BareSpectrogramFrames::length);
    for (auto _ : state)
        spectrogramTask(clip);
}
BENCHMARK(spectrogram1024)->Unit(benchmark::kMillisecond);

void bareFftw1024(benchmark::State& state)
{
    BareSpectrogramFrames frames;
    for (auto _ : state)
        frames.run();
}
BENCHMARK(bareFftw1024)->Unit(benchmark::kMillisecond);

// Both in turns, so that a loaded machine slows both alike.
void spectrogramBesideBareFftw(benchmark::State& state)
{
    auto clip = clipOf(BareSpectrogramFrames::length);
    BareSpectrogramFrames frames;
    spectrogramTask(clip); // the window and the plans made before the timing
    bench::inTurns<std::milli>(state, "ours_ms", "fftw_ms", [&] { spectrogramTask(clip); }, [&] { frames.run(); });
    bench::noteRatio("spectrogram", state, state.counters["ratio"]);
}
BENCHMARK(spectrogramBesideBareFftw)->Iterations(30);

// Two inverse transforms per channel as the scrub reader's hop needs them,
// bare: the faster of FFTW's two ways for a spectrum that must survive (a
// plan free to overwrite its input, fed a copy each time, rather than an
// input-preserving plan).
class BareInversePairs
{
public:
    BareInversePairs()
        : n(audio::ScrubAudioReader::frameLengthFor(kRate)), out(fftwf_alloc_real(size_t(n))),
          in(fftwf_alloc_complex(size_t(n / 2 + 1))), spectrum(fftwf_alloc_complex(size_t(n / 2 + 1)))
    {
        for (int k = 0; k <= n / 2; ++k)
            spectrum[k][0] = spectrum[k][1] = 0.001f * float(k % 7);
        plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    ~BareInversePairs()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(spectrum);
        fftwf_free(out);
        fftwf_free(in);
    }
    BareInversePairs(const BareInversePairs&) = delete;
    BareInversePairs& operator=(const BareInversePairs&) = delete;

    void run()
    {
        for (int c = 0; c < kChannels; ++c)
            for (int t = 0; t < 2; ++t)
            {
                std::memcpy(in, spectrum, sizeof(fftwf_complex) * size_t(n / 2 + 1));
                fftwf_execute(plan);
                benchmark::DoNotOptimize(out[0]);
            }
    }

private:
    int n;
    float* out;
    fftwf_complex* in;
    fftwf_complex* spectrum;
    fftwf_plan plan;
};

void scrubHop(benchmark::State& state)
{
    auto clip = clipOf(kMinute);
    audio::ScrubAudioReader reader(clip->createAudioReader(0));
    reader.setPosition(kMinute / 2);
    Signal32 block(kChannels, reader.getFrameLength() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.read(block));
}
BENCHMARK(scrubHop)->Unit(benchmark::kMicrosecond);

void bareInverseFftwPair(benchmark::State& state)
{
    BareInversePairs bare;
    for (auto _ : state)
        bare.run();
}
BENCHMARK(bareInverseFftwPair)->Unit(benchmark::kMicrosecond);

// One hop (a read of half a frame) beside the bare pairs, in turns of ten.
void scrubHopBesideBareFftw(benchmark::State& state)
{
    auto clip = clipOf(kMinute);
    audio::ScrubAudioReader reader(clip->createAudioReader(0));
    reader.setPosition(kMinute / 2);
    Signal32 block(kChannels, reader.getFrameLength() / 2);
    BareInversePairs bare;
    bench::inTurns<std::micro>(
        state, "ours_us", "fftw_us",
        [&] {
            for (int i = 0; i < 10; ++i)
                benchmark::DoNotOptimize(reader.read(block));
        },
        [&] {
            for (int i = 0; i < 10; ++i)
                bare.run();
        });
    bench::noteRatio("scrub hop", state, state.counters["ratio"]);
}
BENCHMARK(scrubHopBesideBareFftw)->Iterations(2000);

const velk::bench::PeerReport peers({
    {"clip statistics of an hour vs libebur128", "statisticsOneHour", "libebur128OneHour",
     "libebur128 integrated loudness, loudness range, sample and true peak, 48 kHz stereo"},
    {"true peak alone of ten minutes vs libebur128", "truePeakTenMinutes", "libebur128TruePeakTenMinutes",
     "libebur128 EBUR128_MODE_TRUE_PEAK alone (4x at 48 kHz), 48 kHz stereo, 65536-frame calls"},
    {"oversampled stream of ten minutes, then its peak, vs libebur128", "truePeakStreamTenMinutes",
     "libebur128TruePeakTenMinutes", "the same"},
});
} // namespace

VELK_BENCH_MAIN_WITH_CLOSING_LINE(
    "FFTW " + std::string(fftwf_version) +
    ", single precision, FFTW_ESTIMATE plans on fftwf_malloc arrays; spectrogram: 1024 frames x 2 channels "
    "of 2048 samples memcpy'd and through r2c (48 kHz stereo, 10 s); scrub hop: 2 channels x 2 c2r of 2048 "
    "(FFTW_DESTROY_INPUT, each on a memcpy'd spectrum)")
