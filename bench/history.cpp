// The edit history, audit trail, picture page and speech page, each beside a
// JUCE peer doing the floor of the same work: painting a table of the same
// size, writing the same selection trees, decoding the same JPEG, and
// looking up the same files.

#include "PeerReport.h"

#include "Applications/Tessiva/SpeechRecognitionSettings.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "waveeditor/AuditTrail.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/EditHistoryComponent.h"
#include "waveeditor/MetaImageEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace velk;

namespace
{
// Starts JUCE once, on first use, for timed runs of the edit history, audit export, picture page
// and speech page beside plain JUCE work of the same size. The costly inputs (a history of 10,000
// steps, a large JPEG and a folder of model files) each sit in a function-local static that is
// filled once and shared by the benchmarks that need it. Runs that write files empty their
// temporary folder while the clock is paused. The report at the end pairs each benchmark with its
// peer by name.
juce::ScopedJuceInitialiser_GUI& gui()
{
    static juce::ScopedJuceInitialiser_GUI instance;
    return instance;
}

// A clip with `steps` undo steps, every one with a selection.
std::shared_ptr<audio::AudioClip> clipWithSteps(int steps)
{
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 1000), 44100.0);
    for (int i = 0; i < steps; ++i)
    {
        // Step i selects i to i + 100, so step 42 covers 42 to 142 and no two steps share a
        // selection. Each change is committed before the next begins, which makes every pass one
        // undo step.
        clip->initChange(true, "Edit " + std::to_string(i),
                         audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::Mute,
                                                             Selection::fromTimeRange(i, i + 100), nullptr));
        clip->commitChange();
    }
    return clip;
}

// Chains the clip to the editor and the editor to the panel, then leaves the list scrolled and
// ready to paint.
struct HistoryFixture
{
    HistoryFixture()
    {
        gui();
        clip = clipWithSteps(10000);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(800, 300);
        editor->setContent(clip);
        // Width and height follow the same formula as the peer table, so both images cover the
        // same number of rows.
        panel.setSize(340, 30 * panel.getTable().getRowHeight() + 28);
        panel.setClipEditor(editor.get());
        // The middle of the list: the farthest walk from either end.
        panel.getTable().scrollToEnsureRowIsOnscreen(5000);
    }
    // Members are destroyed in reverse order, so the panel goes before the editor whose raw
    // pointer it was given.
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
    EditHistoryComponent panel;
};

HistoryFixture& history()
{
    // Callers fetch this before their timed loop, which keeps the 10,000 commits out of the
    // measurement.
    static HistoryFixture fixture;
    return fixture;
}

void BM_EditHistoryPaint(benchmark::State& state)
{
    auto& fixture = history();
    juce::Image image(juce::Image::ARGB, fixture.panel.getWidth(), fixture.panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // Paints the panel with its children straight into the image, without a window; true
        // ignores the component's own alpha.
        fixture.panel.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_EditHistoryPaint)->Unit(benchmark::kMillisecond);

// The peer: a JUCE table of as many rows with constant texts.
class PlainModel : public juce::TableListBoxModel
{
public:
    // One row more than the history's 10,000 steps.
    int getNumRows() override { return 10001; }
    void paintRowBackground(juce::Graphics& g, int, int, int, bool) override { g.fillAll(juce::Colours::black); }
    void paintCell(juce::Graphics& g, int, int, int width, int height, bool) override
    {
        g.setColour(juce::Colours::white);
        g.drawText("00:00:00:000", 4, 4, width - 8, height - 8, juce::Justification::centredLeft, true);
    }
};

void BM_JuceTablePaint(benchmark::State& state)
{
    gui();
    PlainModel model;
    juce::TableListBox table("peer", &model);
    // The columns are 180, 80 and 80 wide, which adds up to the table's 340.
    for (int id = 1; id <= 3; ++id)
        table.getHeader().addColumn("c", id, id == 1 ? 180 : 80);
    table.setSize(340, 30 * table.getRowHeight() + 28);
    table.updateContent();
    table.scrollToEnsureRowIsOnscreen(5000);
    juce::Image image(juce::Image::ARGB, table.getWidth(), table.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        table.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_JuceTablePaint)->Unit(benchmark::kMillisecond);

void BM_SetClipEditor(benchmark::State& state)
{
    auto& fixture = history();
    // Hands over the editor the panel already has, so this times a repeated set and not a change
    // of clip.
    for (auto _ : state)
        fixture.panel.setClipEditor(fixture.editor.get());
}
BENCHMARK(BM_SetClipEditor)->Unit(benchmark::kMicrosecond);

// 500 steps: 100 with a shape of 200 vertices, 100 with an effect.
std::shared_ptr<audio::AudioClip> auditClip()
{
    auto clip = cliptest::makeClip(cliptest::testSignal(2, 1000), 44100.0);
    auto volume = std::make_shared<audio::VolumeProcessor>();
    // i % 5 picks the kind of step: 0 adds the shape, 1 the shared volume effect, and 2 to 4 keep
    // a bare time range. Step 10 has a shape, step 11 the effect, step 12 neither; 300 steps are
    // of the bare kind.
    for (int i = 0; i < 500; ++i)
    {
        Selection s = Selection::fromTimeRange(i * 100, i * 100 + 50000);
        if (i % 5 == 0)
        {
            s.hasFrequencyRange = true;
            s.frequencyRange = {100.0f, 8000.0f};
            audio::TimeFrequencyGeometry shape;
            for (int v = 0; v < 200; ++v)
            {
                // Walks an ellipse centred in the selection. Its times run from 5000 to 45000 past
                // the start of a 50000 long range, and its frequencies from 1000 to 7000, inside
                // the 100 to 8000 set above. Vertex 0 lies at the latest time, vertex 50 at the
                // highest frequency.
                const double angle = v * 2.0 * juce::MathConstants<double>::pi / 200.0;
                const long long t = i * 100 + 25000 + (long long)(20000 * std::cos(angle));
                const float f = 4000.0f + 3000.0f * float(std::sin(angle));
                if (v == 0)
                    shape.startPath(t, f);
                else
                    shape.addLineTo(t, f);
            }
            shape.endPath();
            s.setFilterShape(shape);
        }
        clip->initChange(true, "Step", audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::ApplyProcessor, s,
                                                                           i % 5 == 1 ? volume : nullptr));
        clip->commitChange();
    }
    return clip;
}

// Deletes whatever the temporary folder of this name holds before creating it again, so the name
// must belong to this benchmark alone.
juce::File freshFolder(const char* name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

void BM_AuditExport500Steps(benchmark::State& state)
{
    gui();
    const auto clip = auditClip();
    for (auto _ : state)
    {
        // Clearing the folder is not timed, and every export starts from an empty one.
        state.PauseTiming();
        const auto folder = freshFolder("velk-bench-audit");
        state.ResumeTiming();
        juce::String error;
        if (!AuditTrail::exportAuditLog(clip, folder.getChildFile("report.html"), error))
            state.SkipWithError(error.toRawUTF8());
    }
    // Leaves nothing behind: the folder is emptied, recreated and then removed.
    freshFolder("velk-bench-audit").deleteRecursively();
}
BENCHMARK(BM_AuditExport500Steps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JuceXmlWrite500Selections(benchmark::State& state)
{
    gui();
    const auto clip = auditClip();
    std::vector<std::unique_ptr<juce::XmlElement>> trees;
    const auto format = clip->getAudioFormat();
    // The trees are built ahead of the loop, so only turning them into text and writing the files
    // is timed. A step without a stored selection falls back to a default one.
    for (const auto& step : clip->getUndoStates())
        trees.push_back(AuditTrail::createSelectionXml(step.propertySnapshot.getProperty<Selection>(0, Selection()),
                                                       format));
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto folder = freshFolder("velk-bench-xml");
        state.ResumeTiming();
        int n = 0;
        for (const auto& tree : trees)
            tree->writeTo(folder.getChildFile("Step " + juce::String(++n) + ".tvsel"));
    }
    freshFolder("velk-bench-xml").deleteRecursively();
}
BENCHMARK(BM_JuceXmlWrite500Selections)->Unit(benchmark::kMillisecond)->Iterations(3);

// Calls gui() itself, because the two benchmarks that use the picture do not.
juce::MemoryBlock& bigJpeg()
{
    static juce::MemoryBlock bytes = [] {
        gui();
        // The pixels start uncleared; the gradient fill below covers them all.
        juce::Image image(juce::Image::RGB, 4000, 3000, false);
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(juce::Colours::orange, 0, 0, juce::Colours::navy, 4000, 3000, false));
        g.fillAll();
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream(image, out);
        return out.getMemoryBlock();
    }();
    return bytes;
}

void BM_PicturePageShows4000x3000Jpeg(benchmark::State& state)
{
    const auto& bytes = bigJpeg();
    PropertyContainer target;
    files::MetaPicture picture;
    picture.pictureType = 3;
    picture.imageFormat = files::MetaPicture::Jpeg;
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    // The picture gets its own copy of the bytes that the peer decodes.
    picture.data.assign(data, data + bytes.getSize());
    target.setProperty(files::metadata::Pictures + 3, Variant(picture), false);
    MetaImageEditor page(target);
    page.setSize(600, 400);
    for (auto _ : state)
        page.setCurrentImageIndex(0);
}
BENCHMARK(BM_PicturePageShows4000x3000Jpeg)->Unit(benchmark::kMillisecond);

void BM_JuceLoads4000x3000Jpeg(benchmark::State& state)
{
    const auto& bytes = bigJpeg();
    for (auto _ : state)
        benchmark::DoNotOptimize(juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize()));
}
BENCHMARK(BM_JuceLoads4000x3000Jpeg)->Unit(benchmark::kMillisecond);

juce::File speechFolder()
{
    // Runs once and changes XDG_DATA_HOME for the rest of the process, not just for the caller.
    static const juce::File folder = [] {
        auto data = freshFolder("velk-bench-speech");
        ::setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
        auto models = data.getChildFile("Velk Digital/AIModels");
        models.createDirectory();
        juce::String json = "{\"models\": [";
        for (int i = 0; i < 100; ++i)
        {
            // The comma goes before every entry but the first, which keeps the array valid JSON.
            json << (i ? "," : "") << "{\"name\": \"Model " << i << "\", \"fileName\": \"m" << i << ".bin\"}";
            // Models 0, 3, 6 up to 99 get a file: 34 exist and 66 are listed but absent, so both
            // outcomes of the check occur.
            if (i % 3 == 0)
                models.getChildFile("m" + juce::String(i) + ".bin").replaceWithText("model");
        }
        json << "]}";
        models.getChildFile("WhisperModels.json").replaceWithText(json);
        return models;
    }();
    return folder;
}

void BM_SpeechPageRefresh100Rows(benchmark::State& state)
{
    gui();
    // Called for its side effect: the environment variable and the files are in place before the
    // page is built.
    speechFolder();
    PropertyContainer settings;
    ASRSettingsComponent page(settings, {});
    page.setSize(600, 400); // as in the preferences
    // The loop calls timerCallback itself, so the page's own timer must not add refreshes.
    page.stopTimer();
    juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    for (auto _ : state)
    {
        page.timerCallback();
        juce::Graphics g(image);
        page.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_SpeechPageRefresh100Rows)->Unit(benchmark::kMillisecond);

// The peer: the 100 existence checks alone, which a refresh cannot avoid.
void BM_Juce100FileChecks(benchmark::State& state)
{
    // Checks the same m0.bin to m99.bin that the JSON lists; building each name and path is part
    // of the time.
    const auto folder = speechFolder();
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(folder.getChildFile("m" + juce::String(i) + ".bin").existsAsFile());
}
BENCHMARK(BM_Juce100FileChecks)->Unit(benchmark::kMillisecond);

// BM_SetClipEditor has no peer and so no entry here.
const velk::bench::PeerReport peers({
    {"edit history paint, 10,000 steps, 30 rows vs a plain JUCE table", "BM_EditHistoryPaint", "BM_JuceTablePaint",
     "juce::TableListBox of 10,001 rows with constant texts, 340 px wide, scrolled to row 5000"},
    {"audit export of 500 steps vs XmlElement::writeTo", "BM_AuditExport500Steps", "BM_JuceXmlWrite500Selections",
     "juce::XmlElement::writeTo of the same 500 selection trees into 500 files"},
    {"picture page showing a 4000x3000 JPEG vs ImageFileFormat::loadFrom", "BM_PicturePageShows4000x3000Jpeg",
     "BM_JuceLoads4000x3000Jpeg", "juce::ImageFileFormat::loadFrom of the same bytes"},
    {"speech page refresh, 100 rows at 600x400 vs the file checks alone", "BM_SpeechPageRefresh100Rows", "BM_Juce100FileChecks",
     "juce::File::existsAsFile on the 100 model files"},
});
} // namespace
