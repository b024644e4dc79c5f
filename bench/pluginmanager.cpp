// The plug-in manager's table with 2,000 entries: one full repaint into an
// image, and a sort from the header beside the framework's list sort alone
// (the same list, the same column).

#include "engine/HostedPluginFormats.h"
#include "engine/ui/PlugInManager.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <random>

namespace
{
// The benchmark names and the report's text below spell out 2000 by hand, so a change here has to
// be repeated there.
constexpr int numEntries = 2000;

void initialiseGui()
{
    // Made on the first call and never deleted, so JUCE stays up between benchmarks and through
    // exit.
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

void fill(juce::KnownPluginList& known)
{
    // The fixed seed gives both sort benchmarks the same entries in the same starting order.
    std::mt19937 random(7);
    for (int i = 0; i < numEntries; ++i)
    {
        juce::PluginDescription d;
        d.name = "Plug-in " + juce::String(int(random() % 100000));
        d.descriptiveName = d.name + " effect";
        d.pluginFormatName = (i % 3) == 0 ? "LV2" : "VST3";
        d.category = "Category " + juce::String(int(random() % 20));
        // At most 200 makers for 2,000 entries, about ten each, so a sort by manufacturer meets
        // many ties.
        d.manufacturerName = "Maker " + juce::String(int(random() % 200));
        // Names can repeat, but the index in the path and the ids keeps entries distinct; addType
        // replaces duplicates, which would shrink the list.
        d.fileOrIdentifier = "/plugins/" + juce::String(i) + ".vst3";
        d.uniqueId = d.deprecatedUid = i + 1;
        d.version = "1." + juce::String(i % 10);
        known.addType(d);
    }
}

// A manager over a filled list.
struct Setup
{
    Setup()
    {
        initialiseGui();
        velk::audio::hosting::addPlatformFormats(formats, juce::FileSearchPath());
        fill(known);
        manager = std::make_unique<velk::audio::PlugInManager>(formats, known, nullptr, nullptr);
    }
    // Both are declared before the manager built on them, because members are destroyed in reverse
    // order.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<velk::audio::PlugInManager> manager;
};

void BM_PluginManagerRepaint2000(benchmark::State& state)
{
    Setup setup;
    auto& manager = *setup.manager;
    // Done before the loop, so the timed turns hold painting only.
    manager.getTable().updateContent();
    juce::Image image(juce::Image::ARGB, 800, 600, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        manager.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(100, 100));
    }
}

void BM_PluginManagerHeaderSort2000(benchmark::State& state)
{
    Setup setup;
    auto& manager = *setup.manager;
    bool forwards = true;
    for (auto _ : state)
    {
        manager.sortOrderChanged(4, forwards);
        // Turning the direction round keeps the next sort from meeting a list already in the
        // requested order.
        forwards = !forwards;
    }
}

void BM_KnownPluginListSort2000(benchmark::State& state)
{
    // No manager is built on this list, so only the sort itself is timed.
    juce::KnownPluginList known;
    fill(known);
    bool forwards = true;
    for (auto _ : state)
    {
        known.sort(juce::KnownPluginList::sortByManufacturer, forwards);
        forwards = !forwards;
    }
}
} // namespace

BENCHMARK(BM_PluginManagerRepaint2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginManagerHeaderSort2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KnownPluginListSort2000)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace
{
// The BM_ strings repeat the function names registered above, so a rename has to reach both.
const velk::bench::PeerReport peers({
    {"plug-in manager's header sort of 2,000 entries vs the framework's list sort", "BM_PluginManagerHeaderSort2000",
     "BM_KnownPluginListSort2000", "juce::KnownPluginList::sort of the same list by the same column"},
});
} // namespace
