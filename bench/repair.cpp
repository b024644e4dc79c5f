// Impulse, clipping and sibilance repair on one long 48 kHz stereo file,
// beside ffmpeg's adeclick, adeclip and deesser run on the same file as
// subprocesses writing to the null muxer, and the dialogue click remover
// beside the spectral base with an identity hook at the same sizes.
//
// The file lasts VELK_REPAIR_BENCH_SECONDS seconds (default 600). Counters:
// realtime = seconds of audio per second of wall time.
#include "bench/StereoMaterial.h"
#include <benchmark/benchmark.h>

#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/DeEsser.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/Ruzederer.h"
#include "core/vector/VectorOps.h"
#include "bench/PeerReport.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>

using namespace velk::audio;

namespace
{
// Generator, WAV header and processor format share these constants, so the processors and ffmpeg
// get the same rate and layout. The header stores the rate as a whole number, so a fractional rate
// would be cut there.
constexpr double rate = 48000.0;
constexpr int channels = 2;
// Only whole blocks are fed to the processors. The default 600 s are 28,800,000 frames, which
// gives 7031 blocks and leaves a tail of 1024 frames, about 21 ms, unprocessed.
constexpr int blockLength = 4096;

// Text that is no number reads as 0 through atof, so it falls back to 600 just as zero and
// negative values do.
double seconds()
{
    const char* s = std::getenv("VELK_REPAIR_BENCH_SECONDS");
    const double v = s != nullptr ? std::atof(s) : 600.0;
    return v > 0.0 ? v : 600.0;
}

AudioFormat stereo()
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// Music-like material: three tones, noise, a click every 0.3 s; a copy
// clipped at 3 dB below its peak of -1 dBFS (ffmpeg's adeclip slows down steeply with
// deeper clipping: at 6 dB it runs at about a fifth of real time).
struct Material
{
    // The processors read these float samples from memory, while ffmpeg reads the 16-bit copy at
    // path, so its input also carries the rounding to 16 bits.
    Signal32 audio;
    std::string path;
};

// Writes a plain 16-bit PCM WAV with a 44-byte header. The numbers go out in the machine's own
// byte order, which suits WAV only on a little-endian host. At 192,000 bytes per second the 32-bit
// sizes hold about 22,369 seconds.
void writeWav(const std::string& path, const Signal32& s)
{
    const uint32_t frames = uint32_t(s.getNumOfSamples());
    const uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(uint32_t(rate));
    // Bytes per second: 48000 * 2 channels * 2 bytes = 192,000. The next field is the size of one
    // frame, 4 bytes.
    u32(uint32_t(rate) * channels * 2);
    u16(channels * 2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    std::vector<int16_t> interleaved(size_t(frames) * channels);
    // Clamping comes before scaling so that the rounded value fits in int16_t. Full scale maps to
    // 32767 and -32767, and the plain file's peak of about 0.891 becomes 29204.
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[size_t(i) * channels + size_t(c)] =
                int16_t(std::lrint(std::clamp(s.getReadPointer(c)[i], -1.0f, 1.0f) * 32767.0f));
    out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 2));
}

// Linear amplitude, valid only after material() has run; until then it stands at 1.0, which is
// full scale.
float clipLevel = 1.0f;

// The first call builds both versions and writes both files, whichever is asked for; later calls
// only choose one. Callers fetch the material before they start a clock, so this work stays out of
// the figures.
const Material& material(bool clipped)
{
    static std::once_flag once;
    static Material plain;
    static Material heavy;
    std::call_once(once, [] {
        const int n = int(seconds() * rate);
        // A fixed seed repeats the same noise from run to run. Both channels draw from the one
        // generator in turn, so their noise differs.
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        plain.audio = Signal32(channels, n);
        heavy.audio = Signal32(channels, n);
        // One peak over both channels gives one gain, which keeps the balance between them.
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            float* p = plain.audio.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                const double t = i / rate;
                // The channel number is added as a phase in radians, so the 220 Hz tone differs
                // between left and right while the other two tones are equal.
                float v = float(0.45 * std::sin(2 * std::numbers::pi * 220.0 * t + c) +
                                0.25 * std::sin(2 * std::numbers::pi * 550.0 * t) +
                                0.15 * std::sin(2 * std::numbers::pi * 1330.0 * t)) +
                          noise(rng);
                // 14400 frames are 0.3 s. Each click lasts 30 frames (0.625 ms) and changes sign
                // at every sample, starting at -0.3 because 14400 is even.
                if (i % 14400 < 30)
                    v += (i % 2 ? 0.3f : -0.3f);
                p[i] = v;
                peak = std::max(peak, std::abs(v));
            }
        }
        // Peak at -1 dBFS, so that the file itself holds no clipping.
        const float normalise = std::pow(10.0f, -1.0f / 20.0f) / peak;
        for (int c = 0; c < channels; ++c)
            velk::vec::mulC(plain.audio.getReadPointer(c), normalise, plain.audio.getWritePointer(c), n);
        // 3 dB below the -1 dBFS peak is -4 dBFS, about 0.631. This has to follow the normalising
        // above, as the level is relative to that peak.
        clipLevel = std::pow(10.0f, -4.0f / 20.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                heavy.audio.getWritePointer(c)[i] = std::clamp(plain.audio.getReadPointer(c)[i], -clipLevel, clipLevel);
        const std::string dir = std::filesystem::temp_directory_path().string();
        // The process id keeps runs going on at the same time from overwriting each other's files.
        plain.path = dir + "/velk_repair_bench_plain_" + std::to_string(::getpid()) + ".wav";
        heavy.path = dir + "/velk_repair_bench_clipped_" + std::to_string(::getpid()) + ".wav";
        writeWav(plain.path, plain.audio);
        writeWav(heavy.path, heavy.audio);
        // Registered after both statics are constructed, so at exit it runs before their
        // destructors and the paths can still be read.
        std::atexit([] {
            std::filesystem::remove(plain.path);
            std::filesystem::remove(heavy.path);
        });
    });
    return clipped ? heavy : plain;
}

// Runs the whole material through p in blocks; wall seconds.
double runThrough(BaseAudioProcessor& p, const Signal32& audio)
{
    Signal32 block(channels, blockLength);
    const auto start = std::chrono::steady_clock::now();
    for (int at = 0; at + blockLength <= audio.getNumOfSamples(); at += blockLength)
    {
        // The copy into the block lies inside the timed span and counts towards the wall time.
        for (int c = 0; c < channels; ++c)
            std::copy(audio.getReadPointer(c) + at, audio.getReadPointer(c) + at + blockLength,
                      block.getWritePointer(c));
        benchmark::DoNotOptimize(p.process(block, false));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The benchmarks are registered with manual time, so each iteration must hand over its own. 600 s
// of audio done in 12 s gives a realtime of 50.
void report(benchmark::State& state, double wall)
{
    state.SetIterationTime(wall);
    state.counters["realtime"] = seconds() / wall;
}

void ours(benchmark::State& state, BaseAudioProcessor& p, bool clipped)
{
    if (!p.setFormat(stereo(), stereo()))
    {
        state.SkipWithError("format refused");
        return;
    }
    const Material& m = material(clipped);
    for (auto _ : state)
    {
        // Each iteration starts from a reset processor, and the reset itself is not timed.
        p.reset();
        report(state, runThrough(p, m.audio));
    }
}

// The wall time covers the shell, ffmpeg's start and its reading and decoding of the file, none of
// which ours() has to do.
void peer(benchmark::State& state, const std::string& filter, bool clipped)
{
    const Material& m = material(clipped);
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + m.path + "' -af " + filter + " -f null - 2>&1";
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A missing ffmpeg also lands here, since the shell then returns a nonzero status.
        if (status != 0)
        {
            state.SkipWithError(("ffmpeg " + filter + " failed (is ffmpeg installed?)").c_str());
            return;
        }
        report(state, wall);
    }
}

void BM_ClickRemoval(benchmark::State& state)
{
    Ruzederer p;
    ours(state, p, false);
}
void BM_ClickRemovalPeerAdeclick(benchmark::State& state)
{
    peer(state, "adeclick", false);
}

void BM_ClipRestoration(benchmark::State& state)
{
    Radudaper p;
    p.setParameterValue(Radudaper::QualityFactorIndex, float(state.range(1)));
    // Just below the clip level, or just below full scale on the unclipped file.
    material(true);
    // On the clipped file this gives -4.0 - 0.1 = -4.1 dB, so the flattened peaks lie above the
    // threshold. Without the material() call before it, clipLevel would still be 1.0 and the
    // result -0.1.
    const float threshold = state.range(0) != 0 ? 20.0f * std::log10(clipLevel) - 0.1f : -0.1f;
    // Both polarities get the same threshold because the material is clamped symmetrically.
    p.setParameterValue(Radudaper::PositiveThresholdIndex, threshold);
    p.setParameterValue(Radudaper::NegativeThresholdIndex, threshold);
    ours(state, p, state.range(0) != 0);
}
void BM_ClipRestorationPeerAdeclip(benchmark::State& state)
{
    peer(state, "adeclip", state.range(0) != 0);
}

void BM_DeEsser(benchmark::State& state)
{
    DeEsser p;
    ours(state, p, false);
}
void BM_DeEsserPeerDeesser(benchmark::State& state)
{
    peer(state, "deesser=i=1", false);
}

void BM_DialogueClicks(benchmark::State& state)
{
    DialogueRuzederer p;
    ours(state, p, false);
}
void BM_DialogueClicksIdentityBase(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(1024, 256);
    ours(state, p, false);
}
} // namespace

BENCHMARK(BM_ClickRemoval)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ClickRemovalPeerAdeclick)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// Six runs, each file at three qualities. The argument names become part of the benchmark names,
// as in "clipped:1/quality:50", and the report table below refers to them in that form.
BENCHMARK(BM_ClipRestoration)
    ->ArgsProduct({ { 0, 1 }, { 0, 50, 100 } })
    ->ArgNames({ "clipped", "quality" })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// ffmpeg has no quality argument here, so its one run per file stands beside three of ours.
BENCHMARK(BM_ClipRestorationPeerAdeclip)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({ "clipped" })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DeEsser)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DeEsserPeerDeesser)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DialogueClicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DialogueClicksIdentityBase)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

namespace
{
// The names in these rows must follow the registered functions and their argument names; renaming
// either means changing the row too.
const velk::bench::PeerReport peers({
    {"click removal vs ffmpeg adeclick", "BM_ClickRemoval", "BM_ClickRemovalPeerAdeclick",
     "ffmpeg -af adeclick (defaults) on the same 48 kHz stereo file, null muxer, wall time (a subprocess)"},
    {"clip restoration, unclipped material, vs ffmpeg adeclip", "BM_ClipRestoration/clipped:0/quality:*",
     "BM_ClipRestorationPeerAdeclip/clipped:0", "ffmpeg -af adeclip (defaults), as above"},
    {"clip restoration, clipped material, vs ffmpeg adeclip", "BM_ClipRestoration/clipped:1/quality:*",
     "BM_ClipRestorationPeerAdeclip/clipped:1", "ffmpeg -af adeclip (defaults), as above"},
    {"sibilance repair vs ffmpeg deesser", "BM_DeEsser", "BM_DeEsserPeerDeesser",
     "ffmpeg -af deesser=i=1, as above"},
    {"dialogue click removal vs the spectral base with an identity hook", "BM_DialogueClicks",
     "BM_DialogueClicksIdentityBase", "the spectral base with an identity hook at the same sizes"},
});
} // namespace
