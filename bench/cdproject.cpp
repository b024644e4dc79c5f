// The CD project tab with 99 tracks: opening a project file of 99 FLAC
// files beside `soxi -D` over the same files, repainting the track table in
// a 1000 x 600 view (software renderer) beside a JUCE table painting the
// same texts, and saving the project durably beside the XML library's own
// file write. Then one 10-minute track read from a disc image into a clip,
// beside cd-read writing the same sectors to a file.

#include "PeerReport.h"

#include "Applications/Tessiva/ShellFiles.h"
#include "multitrack/views/CdProjectFile.h"
#include "multitrack/views/CdProjectView.h"
#include "recording/AudioCDRecorder.h"
#include "recording/CdTrackExtraction.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
using namespace velk;

// Times four CD project jobs, each paired with an outside tool or plain JUCE code doing comparable
// work. Material generates 99 FLAC files, imports them into one view and saves it as a project;
// the open, repaint and save benchmarks share it. Image burns one long track to a disc image
// inside Material's folder, and both extraction benchmarks read the same sectors of it. The two
// fixtures are built on first use, outside the timed loops, and Material's destructor deletes the
// files of both.
const bench::PeerReport peers({
    {"opening a 99-track project vs soxi -D", "BM_OpenProject", "BM_SoxiDurations",
     "soxi -D over the same 99 FLAC files, one process"},
    {"repainting 99 rows at 1000 x 600 vs a JUCE table", "BM_RepaintTable", "BM_RepaintJuceTable",
     "juce::TableListBox, same texts, drawText, software renderer"},
    {"durable save of 99 tracks vs XmlElement::writeTo", "BM_SaveProject", "BM_JuceWritesXml",
     "XmlElement::writeTo(File), same document"},
    {"10-minute track from the image into a clip vs cd-read", "BM_ExtractTrack", "BM_CdReadSectors",
     "cd-read --mode audio --cue-file, same sectors, to a file"},
});

struct Material
{
    Material()
    {
        char pattern[] = "/tmp/velk-cdprojectbench-XXXXXX";
        folder = ::mkdtemp(pattern);
        // The view and the track loads below are given this manager, so its formats are registered
        // before the first import.
        formats.registerDefaultFileFormats();
        for (int i = 0; i < 99; ++i)
        {
            files.push_back((folder / ("track" + std::to_string(i) + ".flac")).string());
            // The tones run from 200 Hz for the first file to 1180 Hz for the last, 3 s each.
            const std::string command = "sox -r 44100 -c 2 -n -b 16 '" + files.back() + "' synth 3 sine "
                                        + std::to_string(200 + i * 10) + " vol 0.3 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                std::abort();
        }
        view = std::make_unique<CdLayoutDocumentView>("CD Project 1", &formats);
        juce::Array<juce::File> all;
        for (const auto& file : files)
            all.add(juce::File(file));
        if (!view->importAudioFiles(all, -1))
            std::abort();
        view->setSize(1000, 600);
        project = juce::File((folder / "Album.cdp").string());
        // BM_OpenProject reads this file in its timed loop. BM_SaveProject writes to another name,
        // so its saves do not overwrite it.
        if (!view->saveFile(project))
            std::abort();
    }
    ~Material()
    {
        // The view goes before the files it was built from are deleted.
        view.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    // Members are built in this order and destroyed in reverse, so JUCE is up for the whole life
    // of the view, and the format manager, to which the view was given a pointer, outlasts it.
    juce::ScopedJuceInitialiser_GUI gui;
    std::filesystem::path folder;
    std::vector<std::string> files;
    files::MediaFileFormatManager formats;
    std::unique_ptr<CdLayoutDocumentView> view;
    juce::File project;
};

Material& material()
{
    static Material m;
    return m;
}

// Opening as the main window does: read, then one track per entry.
void BM_OpenProject(benchmark::State& state)
{
    auto& m = material();
    for (auto _ : state)
    {
        std::vector<shellfiles::CdTrackEntry> entries;
        if (shellfiles::readCdProject(m.project.loadFileAsString(), entries) != shellfiles::CdProjectResult::ok)
            state.SkipWithError("the project did not read");
        // The loader takes over a new, empty view, which is filled by the addTrack calls between
        // beginLoading and endLoading.
        CdLayoutDocumentView::Loader loader(std::make_unique<CdLayoutDocumentView>("Album.cdp", &m.formats));
        loader.beginLoading();
        for (const auto& entry : entries)
        {
            juce::String error;
            if (!loader.addTrack(shellfiles::findTrackFile(entry.path, m.project), entry.pause, entry.isrc, error))
                state.SkipWithError("a track did not load");
        }
        loader.endLoading(m.project);
        // opened destroys the view at the end of the iteration, so tearing down its tracks is
        // timed too.
        std::unique_ptr<BaseDocumentView> opened(loader.getView());
        benchmark::DoNotOptimize(opened.get());
    }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxiDurations(benchmark::State& state)
{
    auto& m = material();
    std::string command = "soxi -D";
    // All 99 names go on one command line, so an iteration pays for a single soxi start rather
    // than 99.
    for (const auto& file : m.files)
        command += " '" + file + "'";
    command += " >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("soxi failed");
}
BENCHMARK(BM_SoxiDurations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepaintTable(benchmark::State& state)
{
    auto& m = material();
    // The software image type draws on the CPU into main memory on every platform. The image is
    // made once, so its allocation is not timed.
    juce::Image image(juce::Image::ARGB, 1000, 600, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        m.view->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_RepaintTable)->Unit(benchmark::kMillisecond);

// The same 99 rows of seven texts in a plain JUCE table.
class PlainTable : public juce::TableListBoxModel
{
public:
    // The model only refers to the view's table, so the view must outlive it.
    explicit PlainTable(CdLayoutDocumentView& view) : source(view.trackTable) {}
    int getNumRows() override { return source.getNumRows(); }
    void paintRowBackground(juce::Graphics& g, int, int, int, bool selected) override
    {
        if (selected)
            g.fillAll(juce::Colours::orange);
    }
    // column is the id given to addColumn, 1 to 7 here because JUCE does not allow 0, and it goes
    // to getCellText unchanged. The text keeps 4 pixels free on both sides: the 32-pixel first
    // column leaves 24.
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool) override
    {
        g.setColour(juce::Colours::white);
        g.drawText(source.getCellText(row, column), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
    }
    editing::AudioCdTrackTable& source;
};

void BM_RepaintJuceTable(benchmark::State& state)
{
    // Building the material also starts JUCE, which the table below needs.
    auto& m = material();
    PlainTable model(*m.view);
    juce::TableListBox table("plain", &model);
    const int widths[] = {32, 240, 60, 100, 100, 100, 100};
    for (int c = 0; c < 7; ++c)
        table.getHeader().addColumn(juce::String(c + 1), c + 1, widths[c]);
    // A list box keeps components only for the rows in view, so a paint covers the rows that fit
    // below the header in 560 pixels, not all 99.
    table.setBounds(0, 0, 1000, 560);
    juce::Image image(juce::Image::ARGB, 1000, 600, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        table.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_RepaintJuceTable)->Unit(benchmark::kMillisecond);

void BM_SaveProject(benchmark::State& state)
{
    auto& m = material();
    const juce::File target((m.folder / "saved.cdp").string());
    for (auto _ : state)
        if (!m.view->saveFile(target))
            state.SkipWithError("the save failed");
}
// Time spent waiting for the disk is not CPU time, so the save is measured by the wall clock, like
// its peer.
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JuceWritesXml(benchmark::State& state)
{
    auto& m = material();
    // The document is built once from the view's tracks, so the loop times only turning it into
    // text and writing it. parseXML returns null for text it cannot parse, which the loop reports
    // as a failed write.
    const auto document = juce::parseXML(cdproject::projectText(m.view->project->getTracks()));
    const juce::File target((m.folder / "juce.cdp").string());
    for (auto _ : state)
        if (document == nullptr || !document->writeTo(target))
            state.SkipWithError("the write failed");
}
BENCHMARK(BM_JuceWritesXml)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits for a task's end.
struct Done : BaseTask::Listener
{
    void taskCompleted(BaseTask*) override { finish(); }
    // A failure wakes the waiter just as a success does and is not recorded; the Image constructor
    // goes by the track list it reads back.
    void taskFailed(BaseTask*, const std::string&) override { finish(); }
    void finish()
    {
        std::lock_guard lock(mutex);
        finished = true;
        ended.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The flag is tested before sleeping, so a task that ended before this call does not leave
        // the thread waiting, and a spurious wake-up sends it back to sleep.
        ended.wait(lock, [&] { return finished; });
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

// A disc image of one 10-minute track.
struct Image
{
    Image()
    {
        auto& m = material();
        folder = m.folder / "image";
        std::filesystem::create_directories(folder);
        const auto wav = (m.folder / "long.wav").string();
        // 600 s at 75 sectors a second make 45,000 sectors, about 106 MB of audio.
        if (std::system(("sox -r 44100 -c 2 -n -b 16 '" + wav + "' synth 600 pinknoise vol 0.3 2>/dev/null").c_str())
            != 0)
            std::abort();
        auto layout = std::make_shared<editing::AudioCdLayout>();
        auto track = std::make_shared<editing::AudioCdTrack>();
        std::string error;
        if (!track->load(files::File(wav), &m.formats, error))
            std::abort();
        track->pause = 0.0;
        layout->addTrack(track);
        cd::AudioCDRecorder recorder({std::make_shared<cd::DiscImageRecorder>(folder.string())});
        recorder.layout = layout;
        Done done;
        recorder.listeners.push_back(&done);
        recorder.startBurning(false);
        done.wait();
        // The WAV file is the burn's source, so it is removed only after wait() has returned.
        std::filesystem::remove(wav);
        cue = (folder / "disc.cue").string();
        const auto tracks = cd::readDiscTracks(cue);
        if (!tracks || tracks->empty())
            std::abort();
        // The image was burned from a single track, so the first entry is the one wanted. Its
        // sector range goes to both extractTrack and cd-read.
        disc = tracks->front();
    }
    std::filesystem::path folder;
    std::string cue;
    cd::DiscTrack disc;
};

Image& image()
{
    static Image i;
    return i;
}

void BM_ExtractTrack(benchmark::State& state)
{
    auto& i = image();
    for (auto _ : state)
    {
        std::string error;
        auto clip = cd::extractTrack(i.cue, i.disc, {}, error);
        if (clip == nullptr)
            state.SkipWithError("the track did not read");
        benchmark::DoNotOptimize(clip.get());
    }
}
BENCHMARK(BM_ExtractTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CdReadSectors(benchmark::State& state)
{
    auto& i = image();
    const std::string command = "cd-read --no-header --mode audio --cue-file '" + i.cue + "' --start "
                                + std::to_string(i.disc.firstSector) + " --number "
                                + std::to_string(i.disc.getNumOfSectors()) + " --output-file '"
                                + (i.folder / "cdread.raw").string() + "' >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cd-read failed");
}
BENCHMARK(BM_CdReadSectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
