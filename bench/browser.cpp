// The media file browser listing a folder of 100,000 files (95,000 audio
// files, 5,000 others), from the change of folder until every row is shown,
// beside `ls -f` on the same folder in the same run. The message thread runs
// its loop meanwhile; the longest stretch it spent in one turn of the loop
// (handling the list's updates) is reported as "stall_ms", beside the
// longest turn of the idle loop ("idle_turn_ms"); "busy_ms" is the most
// processor time the message thread spent in one turn (what a loaded
// machine does not inflate). On 2,000 files
// the browser's list runs beside JUCE's DirectoryContentsList (which sorts
// the whole list under its lock for every entry it adds) with the same
// filter.
#include "formats/MediaFileFormatManager.h"
#include "workspace/MediaFileBrowser.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <time.h>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Processor time of the calling thread in milliseconds (not counting time
// the machine gave to others).
double threadMilliseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

constexpr int fileCount = 100000;
constexpr int smallCount = 2000;

void juceOnce()
{
    // No display is needed; without one set JUCE would use ":0", which may be
    // somebody else's.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv("DISPLAY", ":65535", 1);
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// The folder of files, made once and removed at exit.
struct BigFolder
{
    BigFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "velk-bench-browser-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        root = pattern;
        fs::create_directories(root / "many");
        fs::create_directories(root / "other");
        fs::create_directories(root / "few");
        for (int i = 0; i < fileCount; ++i)
        {
            const std::string name = "take " + std::to_string(i) + (i % 20 == 0 ? ".txt" : ".wav");
            std::ofstream(root / "many" / name);
            if (i < smallCount)
                std::ofstream(root / "few" / name);
        }
    }
    ~BigFolder()
    {
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
    fs::path root;
};

BigFolder& bigFolder()
{
    static BigFolder folder;
    return folder;
}

void BM_BrowserLists100kFiles(benchmark::State& state)
{
    juceOnce();
    auto& folder = bigFolder();
    velk::files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    MediaFileBrowser browser(&formats, nullptr);
    const juce::File many(juce::String((folder.root / "many").string()));
    const juce::File other(juce::String((folder.root / "other").string()));
    double longestStall = 0.0, longestBusy = 0.0;
    int rows = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        browser.getFolderCombo().setText(other.getFullPathName(), juce::sendNotificationSync);
        while (browser.isStillLoading() || browser.getNumRows() != 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();

        browser.getFolderCombo().setText(many.getFullPathName(), juce::sendNotificationSync);
        while (browser.isStillLoading() || browser.getNumRows() < fileCount * 19 / 20)
        {
            const auto start = Clock::now();
            const double busy = threadMilliseconds();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            longestBusy = std::max(longestBusy, threadMilliseconds() - busy);
            longestStall = std::max(longestStall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        rows = browser.getNumRows();
    }
    // The same loop with nothing to do, for comparison.
    double idleStall = 0.0;
    for (const auto until = Clock::now() + std::chrono::milliseconds(300); Clock::now() < until;)
    {
        const auto start = Clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        idleStall = std::max(idleStall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["rows"] = rows;
    state.counters["stall_ms"] = longestStall;
    state.counters["busy_ms"] = longestBusy;
    state.counters["idle_turn_ms"] = idleStall;
}

// Reads the folder of 2,000 files with a list made by `makeList` (filter,
// thread), which starts reading at once.
template <typename MakeList>
void listSmallFolder(benchmark::State& state, MakeList makeList)
{
    juceOnce();
    auto& folder = bigFolder();
    velk::files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    MediaFileBrowser filter(&formats, nullptr);
    juce::TimeSliceThread thread("bench");
    thread.startThread();
    const juce::File few(juce::String((folder.root / "few").string()));
    for (auto _ : state)
    {
        auto list = makeList(filter, thread, few);
        while (list->isStillLoading())
            juce::Thread::sleep(1);
        benchmark::DoNotOptimize(list->getNumFiles());
    }
    thread.stopThread(2000);
}

void BM_BrowserList2kFiles(benchmark::State& state)
{
    listSmallFolder(state, [](const juce::FileFilter& filter, juce::TimeSliceThread& thread, const juce::File& f) {
        auto list = std::make_unique<velk::MediaDirectoryList>(&filter, thread);
        list->setDirectory(f);
        return list;
    });
}

void BM_JuceDirectoryContentsList2kFiles(benchmark::State& state)
{
    listSmallFolder(state, [](const juce::FileFilter& filter, juce::TimeSliceThread& thread, const juce::File& f) {
        auto list = std::make_unique<juce::DirectoryContentsList>(&filter, thread);
        list->setDirectory(f, true, true);
        return list;
    });
}

void BM_LsF100kFiles(benchmark::State& state)
{
    auto& folder = bigFolder();
    const std::string command = "ls -f '" + (folder.root / "many").string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ls -f failed");
}
} // namespace

BENCHMARK(BM_BrowserLists100kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LsF100kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BrowserList2kFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JuceDirectoryContentsList2kFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"listing 100,000 files vs ls -f", "BM_BrowserLists100kFiles", "BM_LsF100kFiles",
     "ls -f on the same folder, wall time (a subprocess)"},
    {"listing 2,000 files vs JUCE's DirectoryContentsList", "BM_BrowserList2kFiles",
     "BM_JuceDirectoryContentsList2kFiles", "juce::DirectoryContentsList with the same filter, wall time"},
});
} // namespace
