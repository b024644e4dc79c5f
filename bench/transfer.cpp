// Frames files of the transfer pipe at the length of a one-hour stereo clip
// (44.1 kHz), in the pipe's own folder:
// - reading one into a writer, as a clip from the host is read, and writing
//   one from a reader, as an edited clip goes back, each beside
//   `cat file > /dev/null` on the same file (all from the page cache), and
//   the writing also beside `cat file > copy` into the same folder;
// - the growth of the peak resident memory over each run, which the blocks
//   of 65,536 frames keep flat;
// - the plug-in's passes over ten minutes of stereo at 48 kHz, in blocks of
//   1,024 samples, with a Python stand-in for the editor's end of the pipe:
//   the analysis pass writing its file beside `dd bs=1M` writing as many
//   bytes into the same folder, and the render pass reading the file that
//   comes back beside `cat file > /dev/null`.

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "Applications/Tessiva/TransferConnection.h"
#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace velk;

namespace
{
constexpr long long hourFrames = 44100LL * 3600;
constexpr int channels = 2;

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The pipe folder's frames file of one hour, written once per run.
const std::string& hourFile()
{
    static const std::string path = [] {
        const std::string folder = transfer::folderOf(transfer::g_transferPipeName);
        std::string error;
        if (!SingleInstance::preparePrivateFolder(folder, ::getuid(), error))
            return std::string();
        return folder + "/" + transfer::incomingPrefix + "-bench" + std::to_string(::getpid()) + ".tmp";
    }();
    return path;
}

// A reader of a cheap ramp; the samples' values do not matter here.
class RampReader : public audio::BaseAudioReader
{
public:
    int read(audio::Signal32& block) override
    {
        const float value = float(position & 0xffff) * (1.0f / 65536.0f);
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + block.getNumOfSamples(), value);
        position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

private:
    long long position = 0;
};

// Counts what reaches it, as a store would take it.
class CountingWriter : public audio::BaseAudioWriter
{
public:
    void write(const audio::Signal32& block) override
    {
        frames += block.getNumOfSamples();
        sum += block.getReadPointer(0)[0];
    }
    long long frames = 0;
    float sum = 0;
};

bool writeHourFile()
{
    const int fd = ::open(hourFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    RampReader reader;
    const bool ok = transfer::writeFrames(reader, channels, channels, hourFrames, fd);
    return ::close(fd) == 0 && ok;
}

// The file, made when an earlier benchmark did not leave it.
bool haveHourFile(benchmark::State& state)
{
    if (!hourFile().empty() && (::access(hourFile().c_str(), R_OK) == 0 || writeHourFile()))
        return true;
    state.SkipWithError("cannot make the frames file");
    return false;
}

void BM_WriteFramesFile(benchmark::State& state)
{
    if (hourFile().empty())
    {
        state.SkipWithError("no private pipe folder");
        return;
    }
    const long before = peakResidentKb();
    for (auto _ : state)
    {
        // A new file each time, as every rendered clip gets one.
        state.PauseTiming();
        ::unlink(hourFile().c_str());
        ::sync();
        state.ResumeTiming();
        if (!writeHourFile())
            state.SkipWithError("cannot write the frames file");
    }
    state.SetBytesProcessed(state.iterations() * hourFrames * channels * 4);
    state.counters["peak_rss_growth_kb"] = double(peakResidentKb() - before);
}
BENCHMARK(BM_WriteFramesFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadFramesFile(benchmark::State& state)
{
    if (!haveHourFile(state))
        return;
    const long before = peakResidentKb();
    for (auto _ : state)
    {
        const int fd = transfer::openIncomingFile(hourFile(), transfer::folderOf(hourFile()), ::getuid());
        CountingWriter writer;
        if (fd < 0 || transfer::readFrames(fd, channels, writer) != hourFrames)
            state.SkipWithError("cannot read the frames file");
        if (fd >= 0)
            ::close(fd);
        benchmark::DoNotOptimize(writer.sum);
    }
    state.SetBytesProcessed(state.iterations() * hourFrames * channels * 4);
    state.counters["peak_rss_growth_kb"] = double(peakResidentKb() - before);
}
BENCHMARK(BM_ReadFramesFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CatToDevNull(benchmark::State& state)
{
    if (!haveHourFile(state))
        return;
    const std::string command = "cat '" + hourFile() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed(state.iterations() * hourFrames * channels * 4);
}
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same bytes written by cat into a new file of the folder.
void BM_CatToFile(benchmark::State& state)
{
    if (!haveHourFile(state))
        return;
    const std::string copy = hourFile() + ".copy";
    const std::string command = "cat '" + hourFile() + "' > '" + copy + "'";
    for (auto _ : state)
    {
        state.PauseTiming();
        ::unlink(copy.c_str());
        ::sync();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    }
    ::unlink(copy.c_str());
    state.SetBytesProcessed(state.iterations() * hourFrames * channels * 4);
}
BENCHMARK(BM_CatToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The plug-in's passes ------------------------------------------------------

constexpr long long passFrames = 48000LL * 600;
constexpr int passBlock = 1024;

// A private pipe folder with the Python editor end serving it; the editor's
// executable is one that does nothing.
class PassFixture
{
public:
    PassFixture()
    {
        char pattern[] = "/tmp/velk-bench-transfer-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        root = pattern;
        folder = root + "/velk-digital";
        ::mkdir(folder.c_str(), 0700);
        pipe = folder + "/velk-digital-tessiva-transfer";
        ::setenv("VELK_TRANSFER_EDITOR", "/bin/true", 1);
        const std::string script = VELK_SOURCE_DIR "/Applications/Tessiva/tests/support/editor_end.py";
        const std::string log = root + "/editor.log";
        std::vector<std::string> args{"/usr/bin/python3", script, pipe, log, "--render-copy"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&editor, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            editor = -1;
        for (int i = 0; i < 500 && ::access((pipe + "_in").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~PassFixture()
    {
        if (editor > 0)
        {
            ::kill(editor, SIGTERM);
            ::waitpid(editor, nullptr, 0);
        }
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }
    bool ready() const { return editor > 0 && ::access((pipe + "_in").c_str(), F_OK) == 0; }

    std::string root, folder, pipe;
    pid_t editor = -1;
};

// The host: 48 kHz, notices and pass requests dropped.
struct QuietHost : audiosuite::Controller, audiosuite::HostProcessorDelegate
{
    audiosuite::Result GetSampleRate(float* rate) const override
    {
        *rate = 48000.0f;
        return 0;
    }
    audiosuite::Result SendNotification(uint32_t) override { return 0; }
    audiosuite::Result ForceAnalyze() override { return 0; }
    audiosuite::Result ForceProcess() override { return 0; }
};

PassFixture& passes()
{
    static PassFixture fixture;
    return fixture;
}

// One analysis pass; the time of its blocks (and the file's close) only.
double analysisSeconds(TransferHostProcessor& processor, benchmark::State& state)
{
    static QuietHost host;
    static audiosuite::HostInterface interface{&host, &host};
    processor.Initialize(&interface);
    processor.SetSourceRange(0, passFrames);
    if (processor.PreAnalyze(channels, channels) != 0 || !processor.isConnected())
    {
        state.SkipWithError("no connection to the editor end");
        return 0;
    }
    std::vector<float> left(passBlock), right(passBlock);
    for (int i = 0; i < passBlock; ++i)
    {
        left[size_t(i)] = float(i) / passBlock;
        right[size_t(i)] = -left[size_t(i)];
    }
    const float* inputs[] = {left.data(), right.data()};
    const auto start = std::chrono::steady_clock::now();
    for (long long at = 0; at < passFrames; at += passBlock)
    {
        processor.SetLocation(at);
        int32_t n = passBlock;
        if (processor.AnalyzeAudio(inputs, channels, &n) != 0)
        {
            state.SkipWithError("AnalyzeAudio failed");
            return 0;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    if (processor.PostAnalyze() != 0)
        state.SkipWithError("PostAnalyze failed");
    return std::chrono::duration<double>(end - start).count();
}

void BM_AnalysisPass(benchmark::State& state)
{
    if (!passes().ready())
    {
        state.SkipWithError("the Python editor end did not start");
        return;
    }
    for (auto _ : state)
    {
        TransferHostProcessor processor(passes().pipe);
        state.SetIterationTime(analysisSeconds(processor, state));
    }
    state.SetBytesProcessed(state.iterations() * passFrames * channels * 4);
}
BENCHMARK(BM_AnalysisPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_DdIntoTheFolder(benchmark::State& state)
{
    if (!passes().ready())
        return;
    const std::string target = passes().folder + "/dd-peer";
    const std::string command = "dd if=/dev/zero of='" + target + "' bs=1M count=" +
                                std::to_string(passFrames * channels * 4) + " iflag=count_bytes status=none";
    for (auto _ : state)
    {
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("dd failed");
    }
    ::unlink(target.c_str());
    state.SetBytesProcessed(state.iterations() * passFrames * channels * 4);
}
BENCHMARK(BM_DdIntoTheFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The render pass over the clip the editor end sends back; the rendered
// file is kept aside for the peer.
void BM_RenderPass(benchmark::State& state)
{
    if (!passes().ready())
    {
        state.SkipWithError("the Python editor end did not start");
        return;
    }
    std::vector<float> left(passBlock), right(passBlock), outLeft(passBlock), outRight(passBlock);
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    for (auto _ : state)
    {
        state.PauseTiming();
        TransferHostProcessor processor(passes().pipe);
        analysisSeconds(processor, state);
        for (int i = 0; i < 500 && !processor.hasRenderedFile(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!processor.hasRenderedFile())
        {
            state.SkipWithError("no rendered file came back");
            break;
        }
        // The peer's copy of the same bytes, made before the pass deletes it.
        std::system(("for f in '" + passes().folder + "'/render*.tmp; do ln -f \"$f\" '" + passes().root +
                     "/rendered-peer'; done")
                        .c_str());
        state.ResumeTiming();
        for (long long at = 0; at < passFrames; at += passBlock)
        {
            processor.SetLocation(at);
            int32_t n = passBlock;
            processor.RenderAudio(inputs, channels, outputs, channels, &n);
        }
        processor.PostRender();
        benchmark::DoNotOptimize(outLeft[0]);
    }
    state.SetBytesProcessed(state.iterations() * passFrames * channels * 4);
}
BENCHMARK(BM_RenderPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CatRenderedToDevNull(benchmark::State& state)
{
    const std::string file = passes().root + "/rendered-peer";
    if (::access(file.c_str(), R_OK) != 0)
    {
        state.SkipWithError("no rendered file was kept");
        return;
    }
    const std::string command = "cat '" + file + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed(state.iterations() * passFrames * channels * 4);
}
BENCHMARK(BM_CatRenderedToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Runs last: the file goes.
void BM_RemoveFramesFile(benchmark::State& state)
{
    for (auto _ : state)
        ::unlink(hourFile().c_str());
}
BENCHMARK(BM_RemoveFramesFile)->Iterations(1);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"reading an hour's frames file vs cat to /dev/null", "BM_ReadFramesFile", "BM_CatToDevNull",
     "cat file > /dev/null from the page cache, wall time (a subprocess)"},
    {"writing an hour's frames file vs cat to /dev/null", "BM_WriteFramesFile", "BM_CatToDevNull", "as above"},
    {"writing an hour's frames file vs cat into a copy", "BM_WriteFramesFile", "BM_CatToFile",
     "cat file > copy in the same folder, wall time (a subprocess)"},
    {"the plug-in's analysis pass (10 min stereo 48 kHz, 1,024-sample blocks) vs dd", "BM_AnalysisPass",
     "BM_DdIntoTheFolder", "dd if=/dev/zero bs=1M of the same byte count into the same folder, wall time"},
    {"the plug-in's render pass vs cat", "BM_RenderPass", "BM_CatRenderedToDevNull",
     "cat of the rendered file to /dev/null from the page cache, wall time"},
});
} // namespace
