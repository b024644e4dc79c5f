// The click, dialogue click, clip restoration, hum removal (notch method, 6
// harmonics) and channel mixer effects applied through the apply task to a
// clip of ten minutes of 48 kHz stereo, beside the same algorithm run
// headless over the same samples in the task's block size, and beside each
// row's peers run on the same file in the same run (for the dialogue click
// and the mixer also with the headless output written to a file and synced,
// as the apply task's must be): ffmpeg's adeclick,
// adeclip and pan, swh's Declipper and LSP's Parametric Equalizer x16 Stereo
// (six notch bands) through lv2apply, sox's chained band-reject filters.
// The store's bound is measured beside them: the same number of bytes
// written raw into a new file of the clips' temporary folder, in the store's
// write size, into the page cache and then also synced to the disk.
#include <benchmark/benchmark.h>

#include "PeerReport.h"
#include "StereoMaterial.h"
#include "document/ApplyProcessorTask.h"
#include "document/TemporarySegmentManager.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/Ruzederer.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

using namespace velk;
using namespace velk::audio;
using velk::bench::StereoMaterial;

namespace
{
constexpr int taskBlock = 2048;

// The material as one signal (for the clip and the headless runs).
const Signal32& wholeMaterial()
{
    static const Signal32 whole = [] {
        const auto& blocks = StereoMaterial::get().blocks;
        const int n = int(blocks.size()) * StereoMaterial::blockLength;
        Signal32 s(2, n);
        for (size_t b = 0; b < blocks.size(); ++b)
            for (int c = 0; c < 2; ++c)
                std::copy_n(blocks[b].getReadPointer(c), StereoMaterial::blockLength,
                            s.getWritePointer(c) + b * StereoMaterial::blockLength);
        return s;
    }();
    return whole;
}

// The material as a float WAV for lv2apply, written once.
const std::string& materialWav()
{
    static const std::string path = [] {
        const std::string wav = StereoMaterial::get().sidecar(".wav");
        const std::string command = "sox -t raw -e floating-point -b 32 -r 48000 -c 2 '" + StereoMaterial::get().path +
                                    "' -e floating-point '" + wav + "'";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return wav;
    }();
    return path;
}

// One channel of it as a mono float WAV, for mono plug-ins.
const std::string& materialChannelWav(int channel)
{
    static std::string paths[2];
    static std::once_flag once[2];
    std::call_once(once[channel], [channel] {
        const std::string wav = StereoMaterial::get().sidecar(".ch" + std::to_string(channel + 1) + ".wav");
        const std::string command = "sox '" + materialWav() + "' '" + wav + "' remix " + std::to_string(channel + 1);
        if (std::system(command.c_str()) == 0)
            paths[channel] = wav;
    });
    return paths[channel];
}

void settingsFor(const std::string& effect, BaseAudioProcessor& p)
{
    if (effect == "hum")
    {
        p.setParameterValue(Dehummer::HarmonicsIndex, 6.0f);
        p.setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
    }
    else if (effect == "mixer")
    {
        p.setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 100.0f);
        p.setParameterValue(ChannelMixerProcessor::levelIndex(0, 0), 0.0f);
        p.setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f);
        p.setParameterValue(ChannelMixerProcessor::invertIndex(1, 0), 1.0f);
    }
}

struct Waiter : AudioClip::Listener
{
    void taskCompleted(AudioClip*, const std::shared_ptr<BaseTask>&) override { end(true); }
    void taskFailed(AudioClip*, const std::shared_ptr<BaseTask>&, const std::string&) override { end(false); }
    void end(bool success)
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            ended = true;
            ok = success;
        }
        cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ended; });
        return ok;
    }
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, ok = false;
};

using Maker = std::function<std::shared_ptr<BaseAudioProcessor>()>;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The CPU time of every thread of the process so far, in milliseconds: on a
// shared core the part of the wall time that is the process's own work.
double processCpuMilliseconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
}

// One apply of the effect to a new clip of the material: the milliseconds
// from the task's start to its end; the clip is made and released untimed.
double applyOnce(const std::string& effect, const Maker& make, bool& ok, double* cpu = nullptr)
{
    const Signal32& material = wholeMaterial();
    auto clip = cliptest::makeClip(material, 48000.0);
    clip->smoothSplices = false;
    auto processor = make();
    settingsFor(effect, *processor);
    Waiter waiter;
    clip->addListener(&waiter);
    const double cpu0 = processCpuMilliseconds();
    const auto t0 = Clock::now();
    clip->startTask(std::make_shared<editing::ApplyProcessorTask>(
        effect, clip.get(), Selection::fromTimeRange(0, material.getNumOfSamples()), processor, taskBlock, 1.0f, 1.0f));
    ok = waiter.wait() && ok;
    const double ms = millisecondsSince(t0);
    if (cpu != nullptr)
        *cpu += processCpuMilliseconds() - cpu0;
    clip->removeListener(&waiter);
    return ms;
}

void apply(benchmark::State& state, const std::string& effect, const Maker& make)
{
    bool ok = true;
    for (auto _ : state)
        state.SetIterationTime(applyOnce(effect, make, ok) / 1000.0);
    if (!ok)
        state.SkipWithError("the task failed");
    velk::bench::setRealtime(state);
}

// The algorithm alone over the material in the task's block size: the
// milliseconds it takes. Written, its output goes as interleaved floats into
// a new file of the clips' temporary folder in positional writes of 512 KiB
// as it comes, and the file is synced at the end: the bytes the apply task
// must put on the disk before its commit. The file is made and removed
// untimed.
double headlessOnce(const std::string& effect, const Maker& make, bool written, bool& ok, double* cpu = nullptr)
{
    const Signal32& material = wholeMaterial();
    const int n = material.getNumOfSamples();
    Signal32 block(2, taskBlock);
    constexpr int chunkFrames = 65536;
    std::vector<float> chunk(written ? size_t(chunkFrames) * 2 : 0);
    files::File file;
    int fd = -1;
    if (written)
    {
        file = files::File::createTemporaryFile(TemporarySegmentManager::getTemporaryFolder(), "headless");
        fd = file.isEmpty() ? -1 : ::open(file.getFullPath().c_str(), O_WRONLY | O_CLOEXEC);
        ok = fd >= 0 && ok;
    }
    long long at = 0;
    int held = 0;
    const auto put = [&] {
        const size_t bytes = size_t(held) * 2 * sizeof(float);
        ok = ::pwrite(fd, chunk.data(), bytes, off_t(at)) == ssize_t(bytes) && ok;
        at += off_t(bytes);
        held = 0;
    };
    const double cpu0 = processCpuMilliseconds();
    const auto t0 = Clock::now();
    auto p = make();
    settingsFor(effect, *p);
    p->setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    p->setEstimatedBlockSize(taskBlock);
    for (int done = 0; done < n; done += taskBlock)
    {
        const int m = std::min(taskBlock, n - done);
        for (int c = 0; c < 2; ++c)
        {
            std::copy_n(material.getReadPointer(c) + done, m, block.getWritePointer(c));
            std::fill(block.getWritePointer(c) + m, block.getWritePointer(c) + taskBlock, 0.0f);
        }
        const Signal32 out = p->process(block, false);
        benchmark::DoNotOptimize(out);
        if (fd < 0 || out.getNumOfChannels() != 2)
            continue;
        for (int k = 0; k < std::min(out.getNumOfSamples(), m); ++k)
        {
            chunk[size_t(2 * held)] = out.getReadPointer(0)[k];
            chunk[size_t(2 * held + 1)] = out.getReadPointer(1)[k];
            if (++held == chunkFrames)
                put();
        }
    }
    if (fd >= 0)
    {
        if (held > 0)
            put();
        ok = ::fdatasync(fd) == 0 && ok;
    }
    const double ms = millisecondsSince(t0);
    if (cpu != nullptr)
        *cpu += processCpuMilliseconds() - cpu0;
    if (fd >= 0)
        ::close(fd);
    if (!file.isEmpty())
        std::filesystem::remove(file.getFullPath());
    return ms;
}

void headless(benchmark::State& state, const std::string& effect, const Maker& make, bool written = false)
{
    bool ok = true;
    for (auto _ : state)
        state.SetIterationTime(headlessOnce(effect, make, written, ok) / 1000.0);
    if (!ok)
        state.SkipWithError(("the headless output could not be written in "
                             + TemporarySegmentManager::getTemporaryFolder().getFullPath())
                                .c_str());
    velk::bench::setRealtime(state);
}

// The apply and the headless algorithm timed in turns within one benchmark,
// the first side swapped every turn, so that a load that changes during the
// run falls on both: "ratio" is applied over headless of the sums,
// "ratio_fastest" that of the fastest turn of each; "cpu_ratio" that of the
// process's CPU time (all its threads) over the same spans, which the other
// work on a shared core leaves out.
void inTurns(benchmark::State& state, const std::string& effect, const Maker& applied, const Maker& alone)
{
    bool ok = true;
    double a = 0, h = 0, fastestA = 1e300, fastestH = 1e300, cpuA = 0, cpuH = 0;
    int turn = 0;
    for (auto _ : state)
    {
        for (int side = 0; side < 2; ++side)
        {
            if ((side == 0) == (turn % 2 == 0))
            {
                const double ms = applyOnce(effect, applied, ok, &cpuA);
                a += ms;
                fastestA = std::min(fastestA, ms);
            }
            else
            {
                const double ms = headlessOnce(effect, alone, false, ok, &cpuH);
                h += ms;
                fastestH = std::min(fastestH, ms);
            }
        }
        ++turn;
    }
    if (!ok)
        state.SkipWithError("the task failed");
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["applied_ms"] = a / n;
    state.counters["headless_ms"] = h / n;
    state.counters["ratio"] = h > 0 ? a / h : 0.0;
    state.counters["ratio_fastest"] = fastestH < 1e300 ? fastestA / fastestH : 0.0;
    state.counters["cpu_ratio"] = cpuH > 0 ? cpuA / cpuH : 0.0;
}

// Writes the bytes the mixer's store holds (the material as interleaved
// floats) into a new file of the temporary folder with positional writes of
// 512 KiB, as the store writes them; with sync, waits for the disk after the
// last write. The file is removed outside the timing.
void rawWrite(benchmark::State& state, bool sync)
{
    const Signal32& material = wholeMaterial();
    const long long frames = material.getNumOfSamples();
    constexpr int chunkFrames = 65536;
    std::vector<float> chunk(size_t(chunkFrames) * 2);
    for (int k = 0; k < chunkFrames; ++k)
        for (int c = 0; c < 2; ++c)
            chunk[size_t(2 * k + c)] = material.getReadPointer(c)[k];
    const files::File folder = TemporarySegmentManager::getTemporaryFolder();
    for (auto _ : state)
    {
        state.PauseTiming();
        const files::File file = files::File::createTemporaryFile(folder, "rawwrite");
        const int fd = file.isEmpty() ? -1 : ::open(file.getFullPath().c_str(), O_WRONLY | O_CLOEXEC);
        state.ResumeTiming();
        bool ok = fd >= 0;
        for (long long done = 0; ok && done < frames; done += chunkFrames)
        {
            const size_t bytes = size_t(std::min<long long>(chunkFrames, frames - done)) * 2 * sizeof(float);
            ok = ::pwrite(fd, chunk.data(), bytes, off_t(done) * 2 * off_t(sizeof(float))) == ssize_t(bytes);
        }
        if (ok && sync)
            ok = ::fdatasync(fd) == 0;
        state.PauseTiming();
        if (fd >= 0)
            ::close(fd);
        if (!file.isEmpty())
            std::filesystem::remove(file.getFullPath());
        if (!ok)
            state.SkipWithError(("raw write failed in " + folder.getFullPath()).c_str());
        state.ResumeTiming();
    }
    velk::bench::setRealtime(state);
}

std::string ffmpeg(const std::string& filter)
{
    return "ffmpeg -v error -nostdin -f f32le -ar 48000 -ac 2 -i '" + StereoMaterial::get().path + "' -af '" + filter +
           "' -f null -";
}

std::string lv2apply(const std::string& controls, const std::string& uri, const std::string& input)
{
    static const std::string out = StereoMaterial::get().sidecar(".out.wav");
    return "lv2apply -i '" + input + "' -o '" + out + "' " + controls + " " + uri + " >/dev/null 2>&1";
}

template <typename T>
Maker make()
{
    return [] { return std::make_shared<T>(); };
}

// Six notch bands of LSP's parametric equalizer at 50 Hz and its harmonics.
std::string lspNotches()
{
    std::ostringstream c;
    for (int k = 0; k < 6; ++k)
        c << " -c ft_" << k << " 6 -c f_" << k << " " << 50 * (k + 1) << " -c q_" << k << " 25";
    return c.str();
}
} // namespace

static void BM_ClickApply(benchmark::State& s) { apply(s, "click", make<TaskelProcessor>()); }
static void BM_ClickHeadless(benchmark::State& s) { headless(s, "click", make<Ruzederer>()); }
static void BM_ClickInTurns(benchmark::State& s) { inTurns(s, "click", make<TaskelProcessor>(), make<Ruzederer>()); }
static void BM_DialogueClickApply(benchmark::State& s) { apply(s, "dialogue", make<TaskelDialogueProcessor>()); }
static void BM_DialogueClickHeadless(benchmark::State& s) { headless(s, "dialogue", make<DialogueRuzederer>()); }
static void BM_DialogueClickHeadlessWritten(benchmark::State& s)
{
    headless(s, "dialogue", make<DialogueRuzederer>(), true);
}
static void BM_DialogueClickInTurns(benchmark::State& s)
{
    inTurns(s, "dialogue", make<TaskelDialogueProcessor>(), make<DialogueRuzederer>());
}
static void BM_PeerAdeclick(benchmark::State& s) { velk::bench::runPeer(s, ffmpeg("adeclick")); }
static void BM_ClipApply(benchmark::State& s) { apply(s, "clip", make<BrevinProcessor>()); }
static void BM_ClipHeadless(benchmark::State& s) { headless(s, "clip", make<Radudaper>()); }
static void BM_ClipInTurns(benchmark::State& s) { inTurns(s, "clip", make<BrevinProcessor>(), make<Radudaper>()); }
static void BM_PeerAdeclip(benchmark::State& s) { velk::bench::runPeer(s, ffmpeg("adeclip")); }
// The plug-in is mono: one run per channel.
static void BM_PeerSwhDeclipper(benchmark::State& s)
{
    const std::string uri = "http://plugin.org.uk/swh-plugins/declip";
    velk::bench::runPeer(s, lv2apply("", uri, materialChannelWav(0)) + " && " + lv2apply("", uri, materialChannelWav(1)));
}
static void BM_HumNotch6Apply(benchmark::State& s) { apply(s, "hum", make<MolvarProcessor>()); }
static void BM_HumNotch6Headless(benchmark::State& s) { headless(s, "hum", make<Dehummer>()); }
static void BM_HumNotch6InTurns(benchmark::State& s) { inTurns(s, "hum", make<MolvarProcessor>(), make<Dehummer>()); }
static void BM_PeerSoxBandReject6(benchmark::State& s)
{
    std::ostringstream command;
    command << "sox -t raw -e floating-point -b 32 -r 48000 -c 2 '" << StereoMaterial::get().path << "' -n";
    for (int k = 1; k <= 6; ++k)
        command << " bandreject " << 50 * k << " 25q";
    velk::bench::runPeer(s, command.str());
}
static void BM_PeerLspNotch6(benchmark::State& s)
{
    velk::bench::runPeer(s, lv2apply(lspNotches(), "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
                                     materialWav()));
}
static void BM_MixerApply(benchmark::State& s) { apply(s, "mixer", make<ChannelMixerProcessor>()); }
static void BM_MixerHeadless(benchmark::State& s) { headless(s, "mixer", make<ChannelMixerProcessor>()); }
static void BM_MixerHeadlessWritten(benchmark::State& s) { headless(s, "mixer", make<ChannelMixerProcessor>(), true); }
static void BM_MixerInTurns(benchmark::State& s)
{
    inTurns(s, "mixer", make<ChannelMixerProcessor>(), make<ChannelMixerProcessor>());
}
static void BM_PeerPan(benchmark::State& s) { velk::bench::runPeer(s, ffmpeg("pan=stereo|c0=c1|c1=-0.5*c0+c1")); }
static void BM_PeerRawWrite(benchmark::State& s) { rawWrite(s, false); }
static void BM_PeerRawWriteSynced(benchmark::State& s) { rawWrite(s, true); }

#define VELK_REPAIR_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
// Timed by the clock around the task or the algorithm alone, their setup
// outside.
#define VELK_REPAIR_TIMED(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime()
#define VELK_REPAIR_TURNS(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime()
VELK_REPAIR_TIMED(BM_ClickApply);
VELK_REPAIR_TIMED(BM_ClickHeadless);
VELK_REPAIR_TURNS(BM_ClickInTurns);
VELK_REPAIR_TIMED(BM_DialogueClickApply);
VELK_REPAIR_TIMED(BM_DialogueClickHeadless);
VELK_REPAIR_TIMED(BM_DialogueClickHeadlessWritten);
VELK_REPAIR_TURNS(BM_DialogueClickInTurns);
VELK_REPAIR_BENCH(BM_PeerAdeclick);
VELK_REPAIR_TIMED(BM_ClipApply);
VELK_REPAIR_TIMED(BM_ClipHeadless);
VELK_REPAIR_TURNS(BM_ClipInTurns);
VELK_REPAIR_BENCH(BM_PeerAdeclip);
VELK_REPAIR_BENCH(BM_PeerSwhDeclipper);
VELK_REPAIR_TIMED(BM_HumNotch6Apply);
VELK_REPAIR_TIMED(BM_HumNotch6Headless);
VELK_REPAIR_TURNS(BM_HumNotch6InTurns);
VELK_REPAIR_BENCH(BM_PeerSoxBandReject6);
VELK_REPAIR_BENCH(BM_PeerLspNotch6);
VELK_REPAIR_TIMED(BM_MixerApply);
VELK_REPAIR_TIMED(BM_MixerHeadless);
VELK_REPAIR_TIMED(BM_MixerHeadlessWritten);
VELK_REPAIR_TURNS(BM_MixerInTurns);
VELK_REPAIR_BENCH(BM_PeerPan);
VELK_REPAIR_BENCH(BM_PeerRawWrite);
VELK_REPAIR_BENCH(BM_PeerRawWriteSynced);

namespace
{
const std::string turns = "apply task, 2048-frame blocks, 5 turns, first side swapped each turn";
const std::string file = "10 minutes of 48 kHz stereo float (noise with 50 Hz hum), wall time";
const velk::bench::PeerReport peers({
    {"click removal applied vs headless", "BM_ClickApply", "BM_ClickHeadless", "apply task, 2048-frame blocks"},
    {"click removal applied vs headless, in turns", "BM_ClickInTurns", "", turns,
     velk::bench::Measure::ratioCounter("ratio")},
    {"click removal applied vs ffmpeg adeclick", "BM_ClickApply", "BM_PeerAdeclick",
     "ffmpeg -af adeclick (defaults), null muxer, " + file},
    {"dialogue click removal applied vs headless", "BM_DialogueClickApply", "BM_DialogueClickHeadless",
     "apply task, 2048-frame blocks"},
    {"dialogue click removal applied vs headless, in turns", "BM_DialogueClickInTurns", "",
     turns,
     velk::bench::Measure::ratioCounter("ratio")},
    {"dialogue click removal applied vs headless, its output written and synced", "BM_DialogueClickApply",
     "BM_DialogueClickHeadlessWritten", "apply task, 2048-frame blocks, 512 KiB pwrites as it goes, then fdatasync"},
    {"dialogue click removal applied vs ffmpeg adeclick", "BM_DialogueClickApply", "BM_PeerAdeclick",
     "ffmpeg -af adeclick (defaults), " + file},
    {"clip restoration applied vs headless", "BM_ClipApply", "BM_ClipHeadless", "apply task, 2048-frame blocks"},
    {"clip restoration applied vs headless, in turns", "BM_ClipInTurns", "", turns,
     velk::bench::Measure::ratioCounter("ratio")},
    {"clip restoration applied vs ffmpeg adeclip", "BM_ClipApply", "BM_PeerAdeclip",
     "ffmpeg -af adeclip (defaults), " + file},
    {"clip restoration applied vs swh Declipper", "BM_ClipApply", "BM_PeerSwhDeclipper",
     "lv2apply swh declip (defaults, mono: one run per channel), float WAV in and out, " + file},
    {"hum removal, notch, 6 harmonics, applied vs headless", "BM_HumNotch6Apply", "BM_HumNotch6Headless",
     "apply task, 2048-frame blocks"},
    {"hum removal, notch, 6 harmonics, applied vs headless, in turns", "BM_HumNotch6InTurns", "", turns,
     velk::bench::Measure::ratioCounter("ratio")},
    {"hum removal, notch, 6 harmonics, applied vs sox bandreject chain", "BM_HumNotch6Apply", "BM_PeerSoxBandReject6",
     "sox bandreject 50k 25q, k = 1..6, -n output, " + file},
    {"hum removal, notch, 6 harmonics, applied vs LSP Parametric Equalizer x16 Stereo", "BM_HumNotch6Apply",
     "BM_PeerLspNotch6", "lv2apply, bands 0..5 Notch at 50k Hz, Q 25, float WAV in and out, " + file},
    {"channel mixer applied vs headless", "BM_MixerApply", "BM_MixerHeadless", "apply task, 2048-frame blocks"},
    {"channel mixer applied vs headless, in turns", "BM_MixerInTurns", "",
     turns, velk::bench::Measure::ratioCounter("ratio")},
    {"channel mixer applied vs headless, its output written and synced", "BM_MixerApply", "BM_MixerHeadlessWritten",
     "apply task, 2048-frame blocks, 512 KiB pwrites as it goes, then fdatasync"},
    {"channel mixer applied vs ffmpeg pan", "BM_MixerApply", "BM_PeerPan",
     "ffmpeg -af 'pan=stereo|c0=c1|c1=-0.5*c0+c1', null muxer, " + file},
    {"channel mixer applied vs a raw write of its store's bytes", "BM_MixerApply", "BM_PeerRawWrite",
     "230.4 MB in 512 KiB pwrites to a new file of the temporary folder, page cache only"},
    {"channel mixer applied vs a raw write of its store's bytes synced", "BM_MixerApply", "BM_PeerRawWriteSynced",
     "the same, then fdatasync"},
});
} // namespace
