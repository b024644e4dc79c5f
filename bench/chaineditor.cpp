// The chain editor's add menu over 2,000 known plug-ins beside the framework's
// own KnownPluginList::addToMenu of the same list, and the editor's repaint
// with 30 rows at scale 1.
#include "core/LanguageCode.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/PlugInMenus.h"
#include "ui/themes/DarkTheme.h"
#include "workspace/AutoMenuModel.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using namespace velk;

// Times building plug-in menus over a generated list of 2,000 descriptions, and painting a chain
// editor into an image. The first benchmark to run starts JUCE, which then stays up until the
// process ends because the static instance is not deleted. The generated list is kept the same
// way, so the menu benchmarks work on the same entries in the same order. Global state such as the
// sorting, the recent list and the default look is set before the timed loops.
void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

juce::KnownPluginList& generatedList()
{
    static juce::KnownPluginList* list = [] {
        auto* l = new juce::KnownPluginList();
        const char* categories[] = {"Fx|Delay", "Fx", "Fx|Reverb", "Instrument|Synth", "Fx|Dynamics", ""};
        for (int i = 0; i < 2000; ++i)
        {
            juce::PluginDescription d;
            // 7919 shares no factor with 2000, so each number from 0 to 1999 comes up once, in
            // scrambled order: i = 1 gives 1919 and i = 2 gives 1838.
            d.name = d.descriptiveName = "Plug-in " + juce::String((i * 7919) % 2000);
            // 60 makers get 33 or 34 plug-ins each. As 60 is a multiple of both 3 and 6, the
            // plug-ins of one maker share a format and a category.
            d.manufacturerName = "Maker " + juce::String(i % 60);
            d.pluginFormatName = i % 3 == 0 ? "LV2" : "VST3";
            d.category = categories[i % 6];
            d.fileOrIdentifier = "/plugins/p" + juce::String(i) + ".vst3";
            // addType replaces an entry with the same file and id, so both differ for each i to
            // keep all 2,000.
            d.uniqueId = d.deprecatedUid = i + 1;
            l->addType(d);
        }
        return l;
    }();
    return *list;
}

void BM_PlugInMenuOurs(benchmark::State& state)
{
    juceOnce();
    auto& list = generatedList();
    // Matches the manufacturer grouping of the JUCE benchmark below. The property is global and
    // stays set when this benchmark ends.
    editing::properties::_gPropertiesContainer.setProperty<int>(editing::settings::pluginSorting,
                                                                editing::formatManufacturer, false);
    for (auto _ : state)
    {
        juce::PopupMenu menu;
        AbstractMenuItem root;
        PlugInMenuBuilder(list).addToAbstractMenu(&root, 8192, false);
        AutoMenuModel model;
        model.addToMenu(menu, &root);
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_PlugInMenuOurs)->Unit(benchmark::kMillisecond);

void BM_PlugInMenuJuceByManufacturer(benchmark::State& state)
{
    juceOnce();
    auto& list = generatedList();
    for (auto _ : state)
    {
        juce::PopupMenu menu;
        // getTypes() returns a copy of the array, so an iteration also pays for copying 2,000
        // descriptions.
        juce::KnownPluginList::addToMenu(menu, list.getTypes(), juce::KnownPluginList::sortByManufacturer);
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_PlugInMenuJuceByManufacturer)->Unit(benchmark::kMillisecond);

void BM_PlugInMenuJuceByFormat(benchmark::State& state)
{
    juceOnce();
    auto& list = generatedList();
    for (auto _ : state)
    {
        juce::PopupMenu menu;
        // The list has two formats, 667 LV2 and 1,333 VST3 entries, against 60 manufacturers.
        juce::KnownPluginList::addToMenu(menu, list.getTypes(), juce::KnownPluginList::sortByFormat);
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_PlugInMenuJuceByFormat)->Unit(benchmark::kMillisecond);

// The whole add menu: built-in groups, plug-ins and the recent list.
void BM_ChainEditorAddMenu(benchmark::State& state)
{
    juceOnce();
    auto& list = generatedList();
    juce::AudioPluginFormatManager formats;
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    audio::ChainEditor editor(&formats, &list, chain);
    g_recentPlugInsList.knownList = &list;
    for (int i = 0; i < 10; ++i)
        g_recentPlugInsList.addPlugIn(list.getTypes()[i * 100]);
    for (auto _ : state)
    {
        auto menu = editor.createAddMenu();
        benchmark::DoNotOptimize(menu.getNumItems());
    }
    // The recent list is global, so its ten entries are dropped before other benchmarks run.
    g_recentPlugInsList.clear();
}
BENCHMARK(BM_ChainEditorAddMenu)->Unit(benchmark::kMillisecond);

void BM_ChainEditorRepaint30Rows(benchmark::State& state)
{
    juceOnce();
    // JUCE does not take ownership of the default look, so the theme is static to outlive its use.
    static DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    for (int i = 0; i < 30; ++i)
        chain->addProcessor(i, std::make_shared<audio::RemoveOffset>());
    audio::ChainEditor editor(&formats, &known, chain);
    // The height comes to 874 pixels, and the image below takes the editor's size, so the painting
    // is at scale 1.
    editor.setSize(400, 31 * 28 + 6);
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, false);
        benchmark::ClobberMemory();
    }
    // Null puts JUCE's own default look back for benchmarks that run later.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_ChainEditorRepaint30Rows)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"plug-in menu of 2,000 entries vs KnownPluginList::addToMenu by manufacturer", "BM_PlugInMenuOurs",
     "BM_PlugInMenuJuceByManufacturer", "JUCE 7 KnownPluginList::addToMenu, sortByManufacturer, the same list"},
    {"plug-in menu vs KnownPluginList::addToMenu by format", "BM_PlugInMenuOurs", "BM_PlugInMenuJuceByFormat",
     "JUCE 7 KnownPluginList::addToMenu, sortByFormat, the same list"},
});
} // namespace
