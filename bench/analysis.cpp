// Analyses of a clip beside their peers in the same run: statistics of one
// hour of 48 kHz stereo beside libebur128 (integrated, range, sample and true
// peak), a spectrogram of 1024 columns of 2048 samples beside bare FFTW
// transforms of the same frames, and one scrub hop beside two bare inverse
// transforms of the frame length.

#include "core/tests/support/SeekableTestReader.h"
#include "document/AudioClip.h"
#include "document/ScrubAudioReader.h"
#include "document/SpectrumAnalysisTasks.h"
#include "document/StatisticsTask.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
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

void spectrogram1024(benchmark::State& state)
{
    minute(); // made before the timing
    auto clip = clipOf(kMinute / 6);
    for (auto _ : state)
    {
        editing::SpectrogramAnalysisTask task("s", clip, Selection::fromTimeRange(0, kMinute / 6), nullptr);
        task.resetSettings();
        task.run();
        benchmark::DoNotOptimize(task.getResult()->values.data());
    }
}
BENCHMARK(spectrogram1024)->Unit(benchmark::kMillisecond);

void bareFftw1024(benchmark::State& state)
{
    const int n = 2048;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    const long long length = kMinute / 6;
    for (auto _ : state)
        for (int k = 0; k < 1024; ++k)
            for (int c = 0; c < kChannels; ++c)
            {
                const long long at = k * length / 1023 - n / 2;
                for (int i = 0; i < n; ++i)
                {
                    const long long f = at + i;
                    in[i] = f >= 0 && f < length ? minute().getReadPointer(c)[f] : 0.0f;
                }
                fftwf_execute(plan);
                benchmark::DoNotOptimize(out[1][0]);
            }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(bareFftw1024)->Unit(benchmark::kMillisecond);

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
    // The faster of FFTW's two ways for a spectrum that must survive: a plan
    // free to overwrite its input, fed a copy each time (as the reader's
    // transform layer does), rather than an input-preserving plan.
    const int n = audio::ScrubAudioReader::frameLengthFor(kRate);
    float* out = fftwf_alloc_real(n);
    fftwf_complex* in = fftwf_alloc_complex(n / 2 + 1);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        spectrum[k][0] = spectrum[k][1] = 0.001f * float(k % 7);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    for (auto _ : state)
        for (int c = 0; c < kChannels; ++c)
            for (int t = 0; t < 2; ++t)
            {
                std::memcpy(in, spectrum, sizeof(fftwf_complex) * size_t(n / 2 + 1));
                fftwf_execute(plan);
                benchmark::DoNotOptimize(out[0]);
            }
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(bareInverseFftwPair)->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"clip statistics of an hour vs libebur128", "statisticsOneHour", "libebur128OneHour",
     "libebur128 integrated loudness, loudness range, sample and true peak, 48 kHz stereo"},
    {"spectrogram of 1024 columns vs bare FFTW", "spectrogram1024", "bareFftw1024",
     "fftwf_plan_dft_r2c_1d of 2048 points, FFTW_ESTIMATE, the same frames"},
    {"scrub hop vs two bare inverse FFTW transforms", "scrubHop", "bareInverseFftwPair",
     "two fftwf_plan_dft_c2r_1d of the frame length, FFTW_ESTIMATE | FFTW_DESTROY_INPUT"},
});
} // namespace
