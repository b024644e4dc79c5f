// The clip view's command target with 2,000 known plug-ins: a status refresh
// (every command registered again with its info), and a key press that moves
// the cursor, found through the command manager's key mappings, performed and
// followed by its refresh. Target: one frame, 16 ms.
//
// "Move Cursor to Next Transient" over an hour of silence (44.1 kHz stereo,
// 16-bit WAV) beside `sox file -n` reading the same file. Target: at most 2x.
#include "Applications/Tessiva/ShellCommands.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/SegmentFileSource.h"
#include "formats/MediaFileFormatManager.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/ClipViewCommands.h"
#include "workspace/base/CommandSet.h"
#include "document/ClipEdits.h"
#include "document/tests/support/ClipTestSupport.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
using namespace velk;

// Each scene calls this itself, so either works when a filter runs only some benchmarks. The
// static pointer makes later calls do nothing.
void initialiseJuce()
{
    [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
}

// Empty answers to what a command may ask of its window, so that performing one opens no dialog
// and the timing holds only the command itself.
struct NoHost : ClipViewCommands::Host
{
    void saveToDefault() override {}
    void saveFileAs() override {}
    void exportTimeRange(types::Range<long long>) override {}
    void showSaveRegionsDialog() override {}
    void showFilePropertiesDialog() override {}
    void createClipFromSelection() override {}
    void insertSilence() override {}
    void showAutoEditWindow(int) override {}
    void showTrackSplitWindow() override {}
    void convertSampleFormat() override {}
    void startPlayback(bool, bool) override {}
    void sendAudioClipToMaster() override {}
    void minimiseWindowLater() override {}
    void showApplyWindow(const juce::String&) override {}
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor>) override {}
    void showProcessingChain() override {}
    void renderChainToFile() override {}
    void applyChain() override {}
    void showAnalysisWindow(int) override {}
    void startStatistics() override {}
    void startNoiseAnalysis(int) override {}
    void updateCommandBar() override {}
    void reportError(const juce::String&) override {}
};

// Forwards the manager's questions to the commands under test. The pointer is null at first and is
// dereferenced unchecked, so it must be set before the manager can reach this target.
struct Target : juce::Component, juce::ApplicationCommandTarget
{
    ClipViewCommands* commands = nullptr;
    // Null ends the search here: a command this target doesn't handle goes no further along the
    // chain.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<int>& ids) override { commands->getAllCommands(ids); }
    void getCommandInfo(int id, juce::ApplicationCommandInfo& i) override { commands->getCommandInfo(id, i); }
    bool perform(const InvocationInfo& i) override { return commands->perform(i); }
};

struct CommandScene
{
    CommandScene()
    {
        initialiseJuce();
        buildShellCommands(commandSet);
        // Each entry gets its own file and non-zero id, because the list replaces duplicates and
        // would otherwise end up shorter than 2,000. The formats split into 667 LV2 and 1,333
        // VST3, and the 40 makers have 50 plug-ins each.
        for (int i = 0; i < 2000; ++i)
        {
            juce::PluginDescription d;
            d.name = d.descriptiveName = "Plug-in " + juce::String(i);
            d.pluginFormatName = i % 3 == 0 ? "LV2" : "VST3";
            d.manufacturerName = "Maker " + juce::String(i % 40);
            d.fileOrIdentifier = "/plugins/" + juce::String(i);
            d.uniqueId = d.deprecatedUid = i + 1;
            plugins.addType(d);
        }
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(1920, 600);
        editor->setContent(cliptest::makeClip(cliptest::testSignal(2, 480000), 48000.0));
        editor->setSelection(Selection::fromTimeRange(1000, 20000));
        commands = std::make_unique<ClipViewCommands>(
            *editor, host, ClipViewCommands::Services{&commandSet, &clipboard, &plugins, nullptr, &target});
        // Must come before the target is handed to the manager and before the first refresh, both
        // of which can lead to calls through this pointer.
        target.commands = commands.get();
        manager.setFirstCommandTarget(&target);
        commands->updateCommandStatus();
        // Lets messages posted during the setup run now rather than inside the first timed pass.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    // The manager is declared first and so outlives the target; without this it would keep a
    // pointer to a destroyed object.
    ~CommandScene() { manager.setFirstCommandTarget(nullptr); }

    // Declaration order is part of the design: commandSet takes the manager's address, and
    // commands refers to the members above it, so it comes last and is destroyed first.
    juce::ApplicationCommandManager manager;
    CommandSet commandSet{&manager};
    Clipboard clipboard;
    juce::KnownPluginList plugins;
    NoHost host;
    Target target;
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<ClipViewCommands> commands;
};

// One scene for both command benchmarks, so the 2,000 plug-ins are set up once, outside the timed
// loops.
CommandScene& commandScene()
{
    static CommandScene s;
    return s;
}

void BM_UpdateCommandStatus(benchmark::State& state)
{
    auto& s = commandScene();
    for (auto _ : state)
        s.commands->updateCommandStatus();
    // Shows how many commands a refresh covers, so that a change in time can be told from a change
    // in their number.
    state.counters["commands"] = s.manager.getNumCommands();
}
BENCHMARK(BM_UpdateCommandStatus)->Unit(benchmark::kMillisecond);

// Right arrow, then left arrow: each found through the key mappings,
// performed on the editor and followed by the status refresh.
void BM_KeyCommandWithRefresh(benchmark::State& state)
{
    auto& s = commandScene();
    // Alternating the two keys brings the cursor back every second pass, so it doesn't wander to
    // the end of the clip, where a press might have nothing to move.
    const juce::KeyPress right(juce::KeyPress::rightKey), left(juce::KeyPress::leftKey);
    bool forward = true;
    for (auto _ : state)
    {
        // False means no mapping led to a performed command; the loop then stops rather than time
        // an empty key press.
        if (!s.manager.getKeyMappings()->keyPressed(forward ? right : left, &s.target))
        {
            state.SkipWithError("the key found no command");
            return;
        }
        forward = !forward;
    }
}
BENCHMARK(BM_KeyCommandWithRefresh)->Unit(benchmark::kMillisecond);

// An hour of silence as a file, opened in place as a clip.
struct HourScene
{
    // Any failure returns early and leaves editor null, which is the sign both benchmarks test.
    // The editor is therefore made last, once the clip is complete.
    HourScene()
    {
        initialiseJuce();
        path = folder.file("hour.wav");
        // The null input never ends by itself, so trim sets the length: 3600 s at 44.1 kHz is
        // 158,760,000 frames, about 635 MB at 4 bytes a frame.
        if (std::system(("sox -r 44100 -c 2 -n -b 16 '" + path + "' trim 0 3600").c_str()) != 0)
            return;
        formats.registerDefaultFileFormats();
        std::string error;
        auto source = audio::AudioFileSource::open(files::File(path), formats, error);
        if (source == nullptr)
            return;
        clip = std::make_shared<audio::AudioClip>();
        clip->setFormat(source->getAudioFormat());
        const auto segments = source->getSegments();
        // The source gives one segment per channel; each goes into its own channel at position 0.
        // The clip refers to the file's audio instead of holding a copy made here.
        for (int c = 0; c < static_cast<int>(segments.size()); ++c)
            clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[static_cast<size_t>(c)], false);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setContent(clip);
    }
    // Declared first so that it is destroyed last, after the clip and editor that use the file in
    // it.
    testsupport::TemporaryFolder folder{"velk-bench-transient"};
    std::string path;
    files::MediaFileFormatManager formats;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
};

HourScene& hourScene()
{
    static HourScene s;
    return s;
}

void BM_NextTransientOverAnHourOfSilence(benchmark::State& state)
{
    auto& s = hourScene();
    if (s.editor == nullptr)
    {
        state.SkipWithError("sox could not make the hour of silence");
        return;
    }
    for (auto _ : state)
    {
        // With no transient to stop at, the search has to go through the whole clip, and the
        // clip's length is the answer for "none found". Any other position means the benchmark
        // measured a shorter search.
        const long long found = s.editor->findTransient(0, true);
        if (found != s.clip->getLength())
            state.SkipWithError("silence gave a transient");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_NextTransientOverAnHourOfSilence)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: sox reading the same file to the null output.
void BM_SoxReadsTheHour(benchmark::State& state)
{
    auto& s = hourScene();
    if (s.editor == nullptr)
    {
        state.SkipWithError("sox could not make the hour of silence");
        return;
    }
    const std::string line = "sox '" + s.path + "' -n";
    for (auto _ : state)
    {
        // The clock is read around the subprocess by hand, as sox's work isn't in this process's
        // CPU time. The figure includes starting the shell and sox.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(line.c_str()) != 0)
        {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_SoxReadsTheHour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
} // namespace

namespace
{
// Compared by real time, because one side works in this process and the other in a subprocess. The
// names must match the registered functions.
const velk::bench::PeerReport peers({
    {"next transient over an hour of silence vs sox reading the file", "BM_NextTransientOverAnHourOfSilence",
     "BM_SoxReadsTheHour", "sox file -n on the same 44.1 kHz stereo 16-bit WAV, wall time (a subprocess)",
     velk::bench::Measure::realTime()},
});
} // namespace
