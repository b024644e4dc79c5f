// The processing-chain panel previewing a chain of eight hosted mono
// compressors on a private JACK server (dummy driver, 48 kHz, 128-frame
// period) for 30 s (VELK_PREVIEW_SECONDS sets it): the engine's underrun
// counter and the CPU time of its prefetch thread, which runs the chain.
//
// Peer: the same chain rendering the same 30 s offline in 128-frame blocks
// on one thread, as fast as it goes.

#include "core/audio/CompositeAudioProcessor.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fstream>
#include <sstream>

namespace
{
using namespace velk;
using namespace velk::audio;

// Both benchmarks take their format from these constants, so the server's period and the offline
// block length stay equal. One second is 48000 / 128 = 375 whole blocks.
constexpr int rate = 48000;
constexpr int period = 128;
constexpr int members = 8;
const char* const compressorUri = "http://lsp-plug.in/plugins/lv2/compressor_mono";

// Text that atoi reads as zero or less falls back to 30: "abc", "0" and "-5" all give 30, while
// "12s" gives 12. Both benchmarks call this, so they cover the same length of audio.
int previewSeconds()
{
    const char* text = std::getenv("VELK_PREVIEW_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 30;
}

struct Host
{
    // The display has to be up before JUCE's GUI starts, because the GUI connects to it. A failure
    // is only recorded in ok, and a compressor that isn't found leaves its string empty; the
    // benchmarks test these and skip.
    Host()
    {
        // The panel is a component: a private X server of its own.
        ok = uitest::startPrivateDisplay().empty();
        // Allocated once and never deleted, so JUCE isn't shut down while other static objects are
        // still being destroyed.
        [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        hosting::addPlatformFormats(formats);
        for (auto* format : formats.getFormats())
            if (format->getName() == hosting::lv2FormatName)
            {
                juce::OwnedArray<juce::PluginDescription> types;
                format->findAllTypesForFile(types, compressorUri);
                if (!types.isEmpty())
                {
                    // The description goes into the list fill() hands to the factory, and its
                    // identifier into the string fill() hands to each wrapper. Both must come from
                    // the same types[0].
                    known.addType(*types[0]);
                    compressor = types[0]->createIdentifierString().toStdString();
                }
            }
    }
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::string compressor;
    bool ok = false;
};

// Built on the first call and then shared, so the plug-in lookup runs once per process whichever
// benchmark comes first.
Host& host()
{
    static Host h;
    return h;
}

// Eight compressors into the chain; false when one has no instance.
bool fill(CompositeAudioProcessor& chain)
{
    // One factory serves all the members, over the same format manager and list that the panel is
    // given.
    auto plugIns = std::make_shared<JuceProcessorFactory>(&host().known, &host().formats);
    for (int i = 0; i < members; ++i)
    {
        auto member = std::make_shared<JuceProcessorWrapper>(plugIns, host().compressor);
        // Stops at the first failure and leaves the members already added in the chain, so a
        // caller must not measure after false.
        if (!member->hasInstance())
            return false;
        chain.addProcessor(-1, member);
    }
    return true;
}

// The fixed seed makes the sequence repeat: a longer signal begins with exactly the samples of a
// shorter one, so the preview and the offline render get the same audio. Values lie around zero
// within 0.3; a draw of 0.75 becomes 0.3 * (1.5 - 1) = 0.15.
Signal32 noise(int frames)
{
    Signal32 s(1, frames);
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
        s.getWritePointer(0)[i] = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
    return s;
}

// User plus system CPU seconds of this process's threads of that name.
double threadCpuSeconds(const std::string& name)
{
    // Threads sharing the name are added together, and no match gives 0. The kernel lists only
    // living threads, so a difference of two calls is meaningful for a thread that lives through
    // both.
    double total = 0.0;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (auto* entry = ::readdir(tasks))
        {
            // Skips "." and ".."; the other entries are thread ids.
            if (entry->d_name[0] == '.')
                continue;
            const std::string base = std::string("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline(std::ifstream(base + "/comm"), comm);
            if (comm != name)
                continue;
            // The name in this line may itself hold spaces, as "Audio prefetch" does, so counting
            // fields from the start would be off by one. Cutting after the last ')' and its space
            // makes the state the first word read.
            std::string stat;
            std::getline(std::ifstream(base + "/stat"), stat);
            // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            std::string field;
            double utime = 0.0, stime = 0.0;
            for (int f = 3; f <= 15 && rest >> field; ++f)
                if (f == 14)
                    utime = std::stod(field);
                else if (f == 15)
                    stime = std::stod(field);
            // The kernel counts in clock ticks. At 100 ticks a second, utime 250 and stime 50 give
            // 3.0 s, in steps of 10 ms.
            total += (utime + stime) / double(::sysconf(_SC_CLK_TCK));
        }
        ::closedir(tasks);
    }
    return total;
}

void BM_PreviewThroughPanel(benchmark::State& state)
{
    if (!host().ok)
    {
        state.SkipWithError("no private X server (Xvfb)");
        return;
    }
    if (host().compressor.empty())
    {
        state.SkipWithError("lsp-plugins-lv2's mono compressor is not installed");
        return;
    }
    // Declared outside the loop so that it outlives the device manager and AudioIO made in each
    // iteration, which are its clients.
    const auto server = jacktest::startJackServer(rate, period);
    if (server == nullptr)
    {
        state.SkipWithError("jackd did not start");
        return;
    }
    const int seconds = previewSeconds();
    for (auto _ : state)
    {
        // The order of these locals matters: the panel uses io and io uses the manager, and
        // destruction runs in reverse.
        auto manager = jacktest::jackDeviceManager();
        auto io = std::make_unique<AudioIO>(*manager, jacktest::jackSetup());
        auto panel = std::make_unique<DockableChainEditor>(io.get(), &host().formats, &host().known, nullptr);
        if (!fill(*panel->chain))
        {
            state.SkipWithError("a compressor has no instance");
            return;
        }
        // Two seconds more than the measured time, 32 s for the default 30, so that the clip
        // doesn't run out before the measurement ends.
        auto clip = cliptest::makeClip(noise((seconds + 2) * rate), rate);
        // The gesture editor plays its clip plainly; the preview reader
        // processes it through the chain, as the wave editor's does.
        struct Editor : editortest::GestureEditor
        {
            using GestureEditor::GestureEditor;
            std::shared_ptr<BaseAudioReader> createAudioPlaybackReader(PlaybackMode,
                                                                       std::shared_ptr<BaseAudioProcessor> p, bool,
                                                                       long long start) override
            {
                // This clip is the editor's inherited member; a local class can't use the
                // function's own variable. The position is set on the plain reader before it is
                // wrapped, so the chain is fed from start onwards.
                std::shared_ptr<BaseAudioReader> reader = clip->createAudioReader(0);
                reader->setPosition(start);
                return p != nullptr ? std::make_shared<AudioProcessingReader>(reader, p) : reader;
            }
        } editor(clip, io.get());
        panel->setTargetEditor(&editor);
        // Taken before play(), so underruns while the preview starts are counted too.
        const auto underrunsBefore = io->getNumOfUnderruns();
        panel->play();
        // CPU and wall time are read only once playback runs, which keeps the start-up out of the
        // load.
        if (!jacktest::waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 15000))
        {
            state.SkipWithError("the preview did not start");
            return;
        }
        // The name must match the thread's exactly. Linux keeps 15 characters of a thread name,
        // and this one has 14, so it is not cut.
        const double cpuBefore = threadCpuSeconds("Audio prefetch");
        const auto started = std::chrono::steady_clock::now();
        jacktest::runFor(seconds * 1000);
        // Measured rather than taken as seconds, since the wait may overrun and prefetch_load
        // divides by it. CPU time and the playing state are also read before stopPlayback(), so
        // stopping affects none of them.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = threadCpuSeconds("Audio prefetch") - cpuBefore;
        const bool playing = io->getPlaybackState() == PlaybackState::Playing;
        io->stopPlayback();
        // The editor is declared after the panel and so dies first; the panel must let go of it
        // here.
        panel->setTargetEditor(nullptr);
        // The reported time is the prefetch thread's CPU time, not the wall time of the preview.
        // With 1.5 s of CPU over 30 s, prefetch_load is 0.05.
        state.SetIterationTime(cpu);
        state.counters["underruns"] = double(io->getNumOfUnderruns() - underrunsBefore);
        state.counters["prefetch_cpu_s"] = cpu;
        state.counters["prefetch_load"] = cpu / wall;
        state.counters["still_playing"] = playing ? 1.0 : 0.0;
        // A total rather than a difference, which fits because the server was started in this
        // function and there is one iteration.
        state.counters["server_client_xruns"] = double(server->countClientXruns());
    }
}
BENCHMARK(BM_PreviewThroughPanel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenderChainOffline(benchmark::State& state)
{
    if (host().compressor.empty())
    {
        state.SkipWithError("lsp-plugins-lv2's mono compressor is not installed");
        return;
    }
    const int seconds = previewSeconds();
    CompositeAudioProcessor chain;
    if (!fill(chain))
    {
        state.SkipWithError("a compressor has no instance");
        return;
    }
    // Mono in and out at the server's rate, with the block size announced before the first
    // process() call.
    chain.setFormat(AudioFormat(1, rate), AudioFormat(1, rate));
    chain.setEstimatedBlockSize(period);
    const auto input = noise(seconds * rate);
    Signal32 block(1, period);
    for (auto _ : state)
    {
        // Clears what the previous pass left in the compressors, so that the passes start alike.
        chain.reset();
        double sum = 0.0;
        // Only whole blocks are rendered. At 30 s that is 1,440,000 / 128 = 11,250 blocks with no
        // remainder, as for any whole number of seconds.
        for (int at = 0; at + period <= input.getNumOfSamples(); at += period)
        {
            std::copy_n(input.getReadPointer(0) + at, period, block.getWritePointer(0));
            const auto out = chain.process(block, false);
            // One sample of each output goes into a sum that DoNotOptimize keeps alive, so the
            // rendering has a used result.
            sum += out.getReadPointer(0)[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["audio_s"] = double(seconds);
}
BENCHMARK(BM_RenderChainOffline)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The benchmark names are plain strings and must match the registered functions, and
// "prefetch_cpu_s" the counter set above; the compiler checks none of them.
const velk::bench::PeerReport peers({
    {"chain preview's prefetch CPU time vs the same chain rendered offline", "BM_PreviewThroughPanel",
     "BM_RenderChainOffline",
     "the same eight LSP mono compressors, the same seconds of audio rendered in 128-frame blocks on one thread",
     velk::bench::Measure::ourSeconds("prefetch_cpu_s")},
});
} // namespace
