// The editors' renderers beside peers in the same run:
// - the waveform of one hour of 48 kHz stereo at 1900 x 400 from the peak
//   envelope, beside JUCE's AudioThumbnail drawing the same hour from its
//   cache at the same size;
// - the spectrogram of 10 s of 48 kHz stereo at 1900 x 400 (block 4096,
//   temporal factor 2), beside a bare FFTW loop doing the same transforms
//   and beside sox's spectrogram effect (-x 1900 -y 200 per channel).
#include <benchmark/benchmark.h>

#include "ClosingLine.h"
#include "SyntheticSource.h"

#include "core/files/MemoryStream.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/PeakEnvelope.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/WaveformVisualizer.h"

#include <fftw3.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;
// 3600 s at 48,000 frames a second give 172,800,000, counted per channel and not over both.
constexpr long long hourSamples = 3600LL * 48000;
constexpr int width = 1900, height = 400;

using bench::noiseValue;
using bench::SyntheticSource;

// The source is built on the first call and then shared, because the benchmark library may call a
// benchmark function several times while it settles the iteration count.
std::shared_ptr<SyntheticSource> hourSource()
{
    static auto source = std::make_shared<SyntheticSource>(hourSamples, true);
    return source;
}
} // namespace

static void BM_WaveformHourFromPeaks(benchmark::State& state)
{
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(hourSource());
    graphics::BitmapImage bitmap(width, height, graphics::Alpha8);
    for (auto _ : state)
    {
        visualizer.updateVisualization(&bitmap, {0, hourSamples}, {height / 2, height / 2});
        benchmark::DoNotOptimize(bitmap.createBitmapDataPointer());
    }
}
BENCHMARK(BM_WaveformHourFromPeaks)->Unit(benchmark::kMillisecond);

namespace
{
// An AudioThumbnail whose cache holds one hour of the same material.
struct HourThumbnail
{
    // formats and cache must stay declared before thumbnail, which takes both by reference in its
    // constructor and is destroyed first.
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{1};
    // 512 source samples are folded into each stored thumbnail point, so the hour shrinks to
    // 172,800,000 / 512 = 337,500 points per channel.
    juce::AudioThumbnail thumbnail{512, formats, cache};

    HourThumbnail()
    {
        thumbnail.reset(2, rate, hourSamples);
        juce::AudioBuffer<float> buffer(2, 1 << 16);
        Signal32 block(2, 1 << 16);
        SyntheticSource::Reader reader;
        for (long long at = 0; at < hourSamples; at += block.getNumOfSamples())
        {
            reader.read(block);
            for (int c = 0; c < 2; ++c)
                std::memcpy(buffer.getWritePointer(c), block.getReadPointer(c), sizeof(float) * size_t(block.getNumOfSamples()));
            thumbnail.addBlock(at, buffer, 0, buffer.getNumSamples());
        }
    }
};
} // namespace

static void BM_JuceThumbnailHour(benchmark::State& state)
{
    // Static, so the hour is read and reduced once, before the timed loop, and later calls of this
    // function reuse it.
    static HourThumbnail hour;
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // The image is reused, so old pixels must go before the next drawing; this clearing is
        // part of the measured time.
        image.clear(image.getBounds());
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        hour.thumbnail.drawChannels(g, image.getBounds(), 0.0, 3600.0, 1.0f);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_JuceThumbnailHour)->Unit(benchmark::kMillisecond);

namespace
{
// Ten seconds of the material held in memory: reading is a copy.
class MemorySource : public editing::BaseMediaSource
{
public:
    // The length 480,000 = 10 s x 48,000 is repeated in the reader's clamps, in getLength and in
    // the benchmarks' ranges; all of them have to change together.
    MemorySource() : m_samples(2, 480000)
    {
        SyntheticSource::Reader reader;
        reader.read(m_samples);
    }
    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        explicit Reader(const Signal32& samples) : m_samples(samples) { m_format = AudioFormat(2, rate); }
        // Fills the whole block and returns its full length even outside the material, where the
        // output is silence. The end is therefore not signalled by a short read and has to be
        // taken from getLength. The block needs at least two channels.
        int read(Signal32& block) override
        {
            const long long n = block.getNumOfSamples();
            // Clamping both ends leaves only the part of the request that exists. With m_position
            // = -100 and n = 4096, from is 0 and to is 3996, so 3996 samples land at out + 100; at
            // 478,000 only 2000 are copied and 2096 zeros follow.
            const long long from = std::clamp<long long>(m_position, 0, 480000);
            const long long to = std::clamp<long long>(m_position + n, 0, 480000);
            for (int c = 0; c < 2; ++c)
            {
                float* out = block.getWritePointer(c);
                std::fill(out, out + n, 0.0f);
                if (to > from)
                    std::memcpy(out + (from - m_position), m_samples.getReadPointer(c) + from,
                                sizeof(float) * size_t(to - from));
            }
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    private:
        // A reference to the source's samples, not a copy, so the source must outlive its readers.
        const Signal32& m_samples;
    };
    std::shared_ptr<BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(m_samples); }
    AudioFormat getAudioFormat() const override { return AudioFormat(2, rate); }
    long long getLength() const override { return 480000; }

private:
    Signal32 m_samples;
};
} // namespace

static void BM_SpectrogramTenSeconds(benchmark::State& state)
{
    auto source = std::make_shared<MemorySource>();
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(source);
    graphics::BitmapImage bitmap(width, height, graphics::ARGB32);
    for (auto _ : state)
    {
        visualizer.updateVisualization(&bitmap, {0, 480000}, {height / 2, height / 2});
        benchmark::DoNotOptimize(bitmap.createBitmapDataPointer());
    }
    // Seconds of audio drawn per second of running time: kIsRate divides the total by the elapsed
    // time, so 20 ms per iteration reads as 10 / 0.02 = 500.
    state.counters["realtime_x"] =
        benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrogramTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transforms of that rendering, bare: per column and channel one Hann
// and one short windowed block of 4096 through FFTW's r2c with the same
// planning, and nothing else.
class BareFftwLoop
{
public:
    // A real transform of 4096 values yields 4096 / 2 + 1 = 2049 complex bins. samples is one
    // block longer than the 10 s so that the last column still has 4096 values to read.
    BareFftwLoop() : in(fftwf_alloc_real(R)), out(fftwf_alloc_complex(R / 2 + 1)), window(R), samples(size_t(480000 + R))
    {
        // The plan is tied to these two arrays, so in and out must stay allocated for as long as
        // it is executed. FFTW_ESTIMATE picks a plan without timing trial transforms.
        plan = fftwf_plan_dft_r2c_1d(R, in, out, FFTW_ESTIMATE);
        // The half-sample shift makes the window symmetric: window[n] equals window[4095 - n], and
        // the peak lies between 2047 and 2048.
        for (int n = 0; n < R; ++n)
            window[size_t(n)] = 0.5f - 0.5f * std::cos(2.0f * float(M_PI) * (float(n) + 0.5f) / float(R));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(std::sin(double(i) * 0.01));
    }
    ~BareFftwLoop()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    BareFftwLoop(const BareFftwLoop&) = delete;
    BareFftwLoop& operator=(const BareFftwLoop&) = delete;

    void run()
    {
        for (int j = 0; j < columns; ++j)
        {
            // Columns are spread so that the first starts at 0 and the last, j = 1899, at 480,000;
            // that one reads up to index 484,095, the final element of samples.
            const size_t at = size_t(480000LL * j / (columns - 1));
            // Two passes per channel make 4 transforms a column, 7600 a run. They reuse the same
            // samples and window, since only the amount of work matters here.
            for (int c = 0; c < channels * 2; ++c)
            {
                for (int n = 0; n < R; ++n)
                    in[n] = samples[at + size_t(n)] * window[size_t(n)];
                fftwf_execute(plan);
            }
        }
        benchmark::DoNotOptimize(out[1][0]);
    }

private:
    static constexpr int R = 4096, columns = width, channels = 2;
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
    std::vector<float> window, samples;
};

static void BM_FftwBareLoop(benchmark::State& state)
{
    BareFftwLoop loop;
    for (auto _ : state)
        loop.run();
}
BENCHMARK(BM_FftwBareLoop)->Unit(benchmark::kMillisecond);

// Both of the above in turns within each iteration, so that a shared,
// loaded machine slows both alike: the ratio of their medians. The time
// reported is the rendering's alone (the sum of both turns would read as the
// ratio plus one beside the bare loop's own time).
static void BM_SpectrogramOverBareFftw(benchmark::State& state)
{
    auto source = std::make_shared<MemorySource>();
    SpectrogramVisualizer visualizer;
    visualizer.setSourceContent(source);
    graphics::BitmapImage bitmap(width, height, graphics::ARGB32);
    BareFftwLoop loop;
    std::vector<double> ours, bare;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        visualizer.updateVisualization(&bitmap, {0, 480000}, {height / 2, height / 2});
        benchmark::DoNotOptimize(bitmap.createBitmapDataPointer());
        const auto t1 = Clock::now();
        loop.run();
        const auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        // Manual time replaces the library's own clock, which would include the bare loop. It
        // pairs with UseManualTime at the registration and takes seconds, while the two lists hold
        // milliseconds.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // Sorts its own copy, as the argument is passed by value. With 25 iterations the result is
    // v[12], the middle one, which a single slow turn hardly moves.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ours_ms"] = median(ours);
    state.counters["fftw_ms"] = median(bare);
    // The ratio is taken between the two medians, and 0.0 stands for no usable bare time, for
    // example with no iterations.
    state.counters["ratio"] = median(bare) > 0.0 ? median(ours) / median(bare) : 0.0;
    bench::noteRatio("spectrogram", state, state.counters["ratio"]);
}
BENCHMARK(BM_SpectrogramOverBareFftw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);

// sox writing the spectrogram of the same 10 s (a stereo file of the
// material) as a PNG, 1900 columns and 200 rows per channel.
static void BM_SoxSpectrogram(benchmark::State& state)
{
    // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/velk-bench-spectrogram-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string wav = std::string(folder) + "/ten.wav", png = std::string(folder) + "/out.png";
    {
        std::vector<float> interleaved(960000);
        Signal32 block(2, 480000);
        SyntheticSource::Reader reader;
        reader.read(block);
        for (int k = 0; k < 480000; ++k)
            for (int c = 0; c < 2; ++c)
                interleaved[size_t(k) * 2 + size_t(c)] = block.getReadPointer(c)[k];
        const std::string raw = std::string(folder) + "/ten.f32";
        FILE* f = std::fopen(raw.c_str(), "wb");
        std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f);
        std::fclose(f);
        const std::string make = "sox -t f32 -r 48000 -c 2 " + raw + " " + wav;
        if (std::system(make.c_str()) != 0)
        {
            state.SkipWithError("sox is missing");
            return;
        }
    }
    const std::string command = "sox " + wav + " -n spectrogram -x 1900 -y 200 -o " + png;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox spectrogram failed");
    state.counters["realtime_x"] =
        benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
}
// Wall time is needed because sox works in a child process, whose CPU time is not charged to this
// one.
BENCHMARK(BM_SoxSpectrogram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

namespace
{
// Each entry names a benchmark of ours and then its peer as strings; a renamed function has to be
// changed here as well.
const velk::bench::PeerReport peers({
    {"waveform of an hour from the peak envelope vs AudioThumbnail", "BM_WaveformHourFromPeaks", "BM_JuceThumbnailHour",
     "juce::AudioThumbnail drawing the same hour from its cache at 1900 x 400"},
    {"spectrogram of 10 s vs sox's spectrogram", "BM_SpectrogramTenSeconds", "BM_SoxSpectrogram",
     "sox spectrogram -x 1900 -y 200 per channel, wall time (a subprocess)"},
});
} // namespace

VELK_BENCH_MAIN_WITH_CLOSING_LINE(
    "FFTW " + std::string(fftwf_version) +
    ", single precision r2c of 4096 (FFTW_ESTIMATE, fftwf_malloc arrays), per column of 1900 and channel of 2 "
    "a Hann-windowed block and a second windowed block, each multiplied in then transformed (10 s of 48 kHz)")
