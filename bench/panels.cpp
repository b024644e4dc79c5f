// Effect panel frame: the cost of a parameter notification on the notifying
// thread beside JUCE's listener-and-AsyncUpdater pattern, the preset tree
// beside a plain folder listing, a preset load by index beside parsing the
// file alone, the memory of settings undo states, and a panel's repaint.
#include "core/audio/ProcessorState.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/themes/DarkTheme.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>

namespace
{
using namespace velk;

// Measures an effect panel and its presets with made-up processors: ManyParameters supplies the
// parameters and custom data, Bound adds preset and undo handling, and Panel shows a slider per
// parameter. Notifications are called straight on the panel with no message loop running, so their
// cost is seen apart from delivery. The preset benchmarks share one temporary folder tree, built
// on first use and removed at exit. Every benchmark first calls juceOnce, which starts JUCE on the
// first call and never deletes the initialiser, so JUCE isn't shut down while other static objects
// are still being destroyed.
void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// 100 float parameters and a block of custom data.
class ManyParameters : public audio::BaseAudioProcessor, public audio::BaseCustomData
{
public:
    // Both vectors get their final size here, before the body takes any addresses.
    explicit ManyParameters(int count = 100, size_t customBytes = 0) : parameters(size_t(count)), blob(customBytes, 7)
    {
        for (int i = 0; i < count; ++i)
        {
            parameters[size_t(i)].initialize("Parameter " + std::to_string(i), "dB", -60.0f, 12.0f, 0.0f, 2);
            // The slot keeps a pointer into the vector, so parameters must not grow or be
            // reassigned afterwards: a reallocation would leave the slots dangling.
            setParameterSlot(i, &parameters[size_t(i)]);
        }
    }
    std::string getName() const override { return "Bench Many"; }
    UUID getUniqueIdentifier() const override
    {
        // The id is fixed, so every instance, Bound included, presents itself as the same
        // processor, and presets written by one belong to the others too.
        return UUID::fromBytes({ 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6 });
    }
    void getCustomDataElements(std::vector<audio::ProcessorDataElement>& elements) override
    {
        // With no custom bytes the element is left out altogether, so the presets written below,
        // from a default Bound, carry no Blob.
        if (!blob.empty())
            elements.emplace_back("Blob", blob.data(), int32_t(blob.size()));
    }
    void setCustomDataElements(const std::vector<audio::ProcessorDataElement>& elements) override
    {
        // Elements are matched by name. Without a Blob the present bytes stay, and if there were
        // several the last would win.
        for (const auto& e : elements)
            if (e.name == "Blob")
                blob = e.getBytes();
    }

    std::vector<audio::TypedProcessorParameter<float>> parameters;
    std::vector<uint8_t> blob;
};

class Bound : public ManyParameters, public ProcessorSettingsManager
{
public:
    explicit Bound(int count = 100, size_t customBytes = 0) : ManyParameters(count, customBytes)
    {
        // Runs in the body, when both bases are complete and the parameters are in their slots.
        initializePresetHandling(this);
    }
};

// Header bar and one slider per parameter.
class Panel : public audio::ProcessorUI
{
public:
    explicit Panel(audio::BaseAudioProcessor* p) : audio::ProcessorUI(p)
    {
        for (int i = 0; i < p->getNumOfParameters(); ++i)
        {
            sliders.push_back(std::make_unique<audio::ProcessorParameterSlider>(
                juce::String(p->getParameterDescription(i).name)));
            sliders.back()->setTextBoxStyle(juce::Slider::TextBoxRight, false, 90, 22);
            addAndMakeVisible(*sliders.back());
        }
        addAndMakeVisible(header);
        // setSize calls resized() at once, so the sliders have to exist by now to be given their
        // bounds.
        setSize(800, 400);
        header.attach(this);
        for (int i = 0; i < int(sliders.size()); ++i)
            sliders[size_t(i)]->attach(p, i);
    }
    void updateParameterControls() override
    {
        // dontSendNotification keeps this refresh from being reported as a user's change. The
        // index is the one given to the slider by attach.
        for (auto& s : sliders)
            s->setValue(getProcessor()->getParameterValue(s->getParameterIndex()), juce::dontSendNotification);
    }
    void paint(juce::Graphics& g) override { paintBackground(g, getWidth(), getHeight()); }
    void resized() override
    {
        audio::ProcessorUI::resized();
        header.setBounds(0, 0, getWidth(), 40);
        // Rows are 32 pixels apart and 28 high. With ten parameters the last one spans 344 to 372
        // and fits the 400-pixel panel; with twenty, the lower rows lie beyond its edge, which
        // matters only when painting.
        for (size_t i = 0; i < sliders.size(); ++i)
            sliders[i]->setBounds(16, 56 + int(i) * 32, getWidth() - 48, 28);
    }
    audio::ProcessorHeaderComponent header;
    std::vector<std::unique_ptr<audio::ProcessorParameterSlider>> sliders;
};

// JUCE's pattern: a parameter listener that stores the value and triggers an update.
class JucePattern : public juce::AudioProcessorParameter::Listener, public juce::AsyncUpdater
{
public:
    void parameterValueChanged(int index, float value) override
    {
        // The modulo keeps any non-negative index inside the 20 slots. Relaxed order is enough
        // because each value stands alone and publishes no other data.
        values[size_t(index) % values.size()].store(value, std::memory_order_relaxed);
        // JUCE posts a message only if none is pending. No message loop runs during the benchmark,
        // so after the first call this is mostly the cost of finding an update already pending.
        triggerAsyncUpdate();
    }
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override {}
    std::array<std::atomic<float>, 20> values {};
};

void BM_NotificationPanel(benchmark::State& state)
{
    juceOnce();
    ManyParameters processor(20);
    Panel panel(&processor);
    int i = 0;
    for (auto _ : state)
    {
        // Called directly, as a notifying thread would, cycling through the same 20 indices as the
        // JUCE peer.
        panel.parameterChanged(i, 0.5f, nullptr);
        i = (i + 1) % 20;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotificationPanel);

void BM_NotificationJucePattern(benchmark::State& state)
{
    juceOnce();
    JucePattern listener;
    int i = 0;
    for (auto _ : state)
    {
        listener.parameterValueChanged(i, 0.5f);
        i = (i + 1) % 20;
    }
    // The update is still pending, as nothing has dispatched it, and it has to be withdrawn before
    // the listener goes out of scope.
    listener.cancelPendingUpdate();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotificationJucePattern);

// Message-thread work per delivery with all 20 parameters changed (the
// timer delivers at most every 15 ms, so 750 Hz each costs one of these).
void BM_DeliveryOfTwentyChanges(benchmark::State& state)
{
    juceOnce();
    ManyParameters processor(20);
    Panel panel(&processor);
    for (auto _ : state)
    {
        // The 20 notifications are timed along with the delivery, so the result is slightly more
        // than the delivery alone.
        for (int i = 0; i < 20; ++i)
            panel.parameterChanged(i, 0.5f, nullptr);
        // Delivers on this thread straight away instead of waiting for the panel's timer.
        panel.deliverPendingChanges();
    }
}
BENCHMARK(BM_DeliveryOfTwentyChanges);

// Writes 20 folders of 100 presets, 2000 files with identical text, and deletes them again on
// destruction.
struct PresetFolders
{
    std::filesystem::path root;
    PresetFolders()
    {
        // The process id keeps runs at the same time from writing into, or deleting, each other's
        // folders.
        root = std::filesystem::temp_directory_path() / ("velk-bench-presets-" + std::to_string(::getpid()));
        Bound source;
        const auto text = ProcessorSettingsManager::presetToText(*source.createPresetXml("x"));
        for (int f = 0; f < 20; ++f)
            for (int i = 0; i < 100; ++i)
            {
                const auto file = root / ("Folder " + std::to_string(f)) / ("Preset " + std::to_string(i) + ".xml");
                std::filesystem::create_directories(file.parent_path());
                juce::File(file.string()).replaceWithText(text, false, false, "\r\n");
            }
    }
    ~PresetFolders()
    {
        std::error_code ignored;
        // The error_code overload reports a failure instead of throwing, since an exception
        // leaving a destructor would end the program.
        std::filesystem::remove_all(root, ignored);
    }
};

PresetFolders& folders()
{
    // Built on the first call and shared from then on. Callers make that call before their timed
    // loop, so writing the files is never measured.
    static PresetFolders instance;
    return instance;
}

void BM_PresetTree(benchmark::State& state)
{
    juceOnce();
    Bound p;
    p.setFactoryPresetDirectory(juce::File(folders().root.string()));
    for (auto _ : state)
        p.updatePresetTree();
    // Reports how many presets the last scan left in the tree, so a run that found no files shows
    // up.
    state.counters["presets"] = p.getNumOfPresets();
}
BENCHMARK(BM_PresetTree)->Unit(benchmark::kMillisecond);

void BM_PresetFolderListingJuce(benchmark::State& state)
{
    juceOnce();
    const juce::File root(folders().root.string());
    for (auto _ : state)
    {
        int n = 0;
        // Neither search is recursive; together they go two levels deep, 20 folders with 100 files
        // each, so n reaches 2000.
        for (const auto& folder : root.findChildFiles(juce::File::findDirectories, false, "*"))
            n += folder.findChildFiles(juce::File::findFiles, false, "*.xml").size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PresetFolderListingJuce)->Unit(benchmark::kMillisecond);

void BM_LoadPresetByIndex(benchmark::State& state)
{
    juceOnce();
    Bound p;
    p.setFactoryPresetDirectory(juce::File(folders().root.string()));
    // The same index is loaded each time. All the files hold the same text, so the choice of
    // preset doesn't change the parsing work.
    for (auto _ : state)
        p.setCurrentPresetIndex(1);
}
BENCHMARK(BM_LoadPresetByIndex)->Unit(benchmark::kMicrosecond);

void BM_ParsePresetFileAlone(benchmark::State& state)
{
    juceOnce();
    Bound p;
    p.setFactoryPresetDirectory(juce::File(folders().root.string()));
    p.updatePresetTree();
    const juce::File file(folders().root.string() + "/Folder 0/Preset 0.xml");
    // The file is read again in each iteration, so the time covers loading the text as well as
    // parsing it.
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessorSettingsManager::parsePresetText(file.loadFileAsString()));
}
BENCHMARK(BM_ParsePresetFileAlone)->Unit(benchmark::kMicrosecond);

void BM_UndoStatesOf100KB(benchmark::State& state)
{
    juceOnce();
    for (auto _ : state)
    {
        // Whole copies of a 100 KB blob in 2000 states would come to about 195 MB; the counter
        // below shows what is really held. Nothing changes between the calls to storeUndoState.
        Bound p(100, 100 * 1024);
        for (int i = 0; i < 2000; ++i)
            p.storeUndoState();
        state.counters["undo_MB"] = double(p.getUndoMemory()) / (1024.0 * 1024.0);
    }
}
// A single iteration covers building the processor and storing all 2000 states. The figure to read
// is undo_MB, not the time.
BENCHMARK(BM_UndoStatesOf100KB)->Unit(benchmark::kMillisecond)->Iterations(1);

void repaint(benchmark::State& state, float scale)
{
    juceOnce();
    DarkTheme theme(localization::English);
    ManyParameters processor(10);
    Panel panel(&processor);
    // The theme is declared before the panel and so outlives it. The panel also lets go of it
    // after the loop.
    panel.setLookAndFeel(&theme);
    // At scale 2 the image is 1600 x 800, four times the pixels, while the transform below lets
    // the panel go on painting in its own 800 x 400 coordinates.
    juce::Image image(juce::Image::ARGB, int(800 * scale), int(400 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        // Paints the header and sliders along with the panel, not just its background.
        panel.paintEntireComponent(g, true);
    }
    panel.setLookAndFeel(nullptr);
}
void BM_PanelRepaint100(benchmark::State& state) { repaint(state, 1.0f); }
void BM_PanelRepaint200(benchmark::State& state) { repaint(state, 2.0f); }
BENCHMARK(BM_PanelRepaint100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelRepaint200)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// Only benchmarks with a peer are listed. Delivery, undo memory and repaint have none and show up
// in the ordinary results alone.
const velk::bench::PeerReport peers({
    {"parameter notification vs JUCE's listener and AsyncUpdater", "BM_NotificationPanel", "BM_NotificationJucePattern",
     "a juce::AudioProcessorParameter::Listener that triggers a juce::AsyncUpdater, 100 float parameters"},
    {"preset tree vs a plain folder listing", "BM_PresetTree", "BM_PresetFolderListingJuce",
     "juce::File::findChildFiles of the folders and their .xml files"},
    {"preset load by index vs parsing the file alone", "BM_LoadPresetByIndex", "BM_ParsePresetFileAlone",
     "parsing the same preset file alone"},
});
} // namespace
