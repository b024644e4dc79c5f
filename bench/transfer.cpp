// Frames files of the transfer pipe at the length of a one-hour stereo clip
// (44.1 kHz), in the pipe's own folder:
// - reading one into a writer, as a clip from the host is read, and writing
//   one from a reader, as an edited clip goes back, each beside
//   `cat file > /dev/null` on the same file (all from the page cache), and
//   the writing also beside `cat file > copy` into the same folder;
// - the growth of the peak resident memory over each run, which the blocks
//   of 65,536 frames keep flat.

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "Applications/Tessiva/TransferConnection.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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
});
} // namespace
