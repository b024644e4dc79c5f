// The session timeline at 1600 x 1000 with warm waveform caches: a repaint
// with 100 tracks of 20 clips beside the same view with 10 tracks (the
// tracks below the view cost next to nothing), with 1000 tracks beside 100
// and scrolled to the middle of the rows beside at their top (the same rows
// in view: any work per track or clip of the session shows), and beside a
// bare blit of a picture of the same size; and a zoom step that rebuilds the
// visible clips' waveforms, beside JUCE's AudioThumbnail drawing the same
// clips at the same sizes from its cache: once with every clip on the same
// audio and peak file (pictures of alike clips are shared within a paint),
// once with every clip on its own (the peer with a thumbnail of each clip's
// own file). A drag step that moves 100 selected clips, one on each of 100
// tracks.
#include <benchmark/benchmark.h>

#include "PeerReport.h"

#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "multitrack/views/MultitrackEditor.h"
#include "multitrack/views/tests/support/PeakFiles.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

using namespace velk;
using namespace velk::editing;

namespace
{
constexpr int width = 1600, height = 1000, clipsPerTrack = 20;
constexpr int64_t clipLength = 3 * 48000;

const std::filesystem::path& benchFolder()
{
    // Removed when the program ends: the clips of their own take about 1 GB.
    static const auto folder = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / "velk-bench-multitrack-views", ignored);
        });
        return std::filesystem::temp_directory_path() / "velk-bench-multitrack-views";
    }();
    return folder;
}

// Three seconds of stereo noise made once by sox, with its peak file.
const std::string& toneFile()
{
    static const std::string path = [] {
        std::filesystem::create_directories(benchFolder());
        const auto file = (benchFolder() / "clip.wav").string();
        if (std::system(("sox -V1 -R -n -r 48000 -c 2 -b 16 '" + file + "' synth 3 pinknoise vol 0.5").c_str()) != 0
            || !sessionviewtest::writePeaks(file, file + ".peaks"))
            std::fprintf(stderr, "sox made no clip file\n");
        return file;
    }();
    return path;
}

// The audio of clip i when every clip has files of its own: the noise of
// toneFile turned around by an amount of its own, with its peak file. Made
// once; later benchmarks of the run find the files.
std::string ownFile(int i)
{
    const auto file = (benchFolder() / ("own-" + std::to_string(i) + ".wav")).string();
    std::error_code missing;
    if (std::filesystem::file_size(file + ".peaks", missing) > 0 && !missing)
        return file;
    static const audio::Signal32 noise = [] {
        files::WaveDecoder decoder;
        decoder.openFile(toneFile());
        audio::Signal32 all(decoder.getFormat().getNumOfChannels(), int(decoder.getNumOfSourceSamples()));
        decoder.read(all);
        return all;
    }();
    const int n = noise.getNumOfSamples(), shift = int((int64_t(i) * 7919) % n);
    audio::Signal32 turned(noise.getNumOfChannels(), n);
    for (int c = 0; c < noise.getNumOfChannels(); ++c)
    {
        const float* from = noise.getReadPointer(c);
        std::copy(from + shift, from + n, turned.getWritePointer(c));
        std::copy(from, from + shift, turned.getWritePointer(c) + (n - shift));
    }
    files::WaveEncoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int16), false);
    if (!encoder.createFile(files::File(file), audio::AudioFormat(2, 48000.0)))
        std::fprintf(stderr, "no clip file %s\n", file.c_str());
    encoder.write(turned);
    if (!encoder.closeEncoder() || !sessionviewtest::writePeaks(file, file + ".peaks"))
        std::fprintf(stderr, "no clip file %s\n", file.c_str());
    return file;
}

struct Scene
{
    // With ownFiles every clip reads audio and peaks of its own, else all
    // clips read toneFile's.
    explicit Scene(int tracks, bool ownFiles = false)
    {
        [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
        files::WaveDecoder probe;
        probe.openFile(toneFile());
        for (int t = 0; t < tracks; ++t)
        {
            session->addTrack()->setProperty(TimelineTrack::color, uint32_t(0xffcc2929), true);
            for (int c = 0; c < clipsPerTrack; ++c)
            {
                const auto file = ownFiles ? ownFile(t * clipsPerTrack + c) : toneFile();
                session->insertClip(std::make_shared<TimelineClip>(t, c * clipLength, files::File(file),
                                                                   files::File(file + ".peaks"), probe.getFormat(),
                                                                   clipLength, nullptr),
                                    false);
            }
        }
        editor = std::make_unique<MultitrackEditor>(nullptr, session);
        editor->setSize(width, height);
        editor->setViewTimeRange({0, clipsPerTrack * clipLength});
        target = juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        paint(); // warms the waveform caches
    }
    void paint()
    {
        juce::Graphics g(target);
        editor->paint(g);
    }
    std::shared_ptr<Timeline> session;
    std::unique_ptr<MultitrackEditor> editor;
    juce::Image target;
};

Scene& scene(int tracks, bool ownFiles = false)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<Scene>> scenes;
    auto& s = scenes[{tracks, ownFiles}];
    if (s == nullptr)
        s = std::make_unique<Scene>(tracks, ownFiles);
    return *s;
}

void BM_TimelineRepaint(benchmark::State& state)
{
    auto& s = scene(int(state.range(0)));
    for (auto _ : state)
    {
        s.paint();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimelineRepaint)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The timeline as the session view holds it: as tall as all its rows, in a
// viewport scrolled to the middle (to a row's top, so that as many rows show
// as at the top), so that only the rows in the viewport's 1000 pixels are
// painted.
void BM_TimelineRepaintScrolled(benchmark::State& state)
{
    static Scene s(100);
    const int rows = 100 * 72;
    s.editor->setSize(width, rows);
    for (auto _ : state)
    {
        juce::Graphics g(s.target);
        g.setOrigin({0, -(rows - height) / 2 / 72 * 72});
        s.editor->paint(g);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimelineRepaintScrolled)->Unit(benchmark::kMillisecond);

void BM_DragStepMoves100Clips(benchmark::State& state)
{
    // A scene of its own: the selection would colour the repaint's clips.
    static Scene s(100);
    std::vector<MultitrackEditor::ClipPtr> firsts;
    for (const auto& track : s.session->getTracks())
        firsts.push_back(track->clips.front());
    s.editor->setSelectedClips(firsts);
    s.editor->onBeginSelection({40, 30}, {});
    bool right = false;
    for (auto _ : state)
    {
        right = !right;
        s.editor->onUpdateSelection({right ? 60 : 40, 30}, {});
        benchmark::ClobberMemory();
    }
    s.editor->onEndSelection({40, 30}, {});
    s.session->undo(1);
}
BENCHMARK(BM_DragStepMoves100Clips)->Unit(benchmark::kMillisecond);

void BM_BareBlit(benchmark::State& state)
{
    auto& s = scene(100);
    const juce::Image picture = s.target.createCopy();
    for (auto _ : state)
    {
        juce::Graphics g(s.target);
        g.drawImageAt(picture, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareBlit)->Unit(benchmark::kMillisecond);

// A zoom step: the visible clips' pictures are rebuilt at a new width. Wall
// time, as the clips' samples are read on worker threads too.
void zoomSteps(benchmark::State& state, bool ownFiles)
{
    auto& s = scene(100, ownFiles);
    bool in = false;
    for (auto _ : state)
    {
        in = !in;
        s.editor->setViewTimeRange({0, in ? clipsPerTrack * clipLength / 2 : clipsPerTrack * clipLength});
        s.paint();
        benchmark::ClobberMemory();
    }
}
void BM_TimelineZoomStep(benchmark::State& state) { zoomSteps(state, false); }
void BM_TimelineZoomStepOwnFiles(benchmark::State& state) { zoomSteps(state, true); }
BENCHMARK(BM_TimelineZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineZoomStepOwnFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: AudioThumbnail drawing the clips visible at the same zoom steps,
// each in its own rectangle, from its cache: one thumbnail of the same file
// for all, or one of its own file for each clip.
void thumbnailZoomSteps(benchmark::State& state, bool ownFiles)
{
    auto& s = scene(100, ownFiles);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioThumbnailCache cache(1);
    const int visibleTracks = (height - 2) / 72 + 1;
    std::vector<std::unique_ptr<juce::AudioThumbnail>> thumbnails;
    for (int i = 0; i < (ownFiles ? visibleTracks * clipsPerTrack : 1); ++i)
    {
        auto& thumbnail = *thumbnails.emplace_back(std::make_unique<juce::AudioThumbnail>(512, formats, cache));
        thumbnail.setSource(new juce::FileInputSource(juce::File(ownFiles ? ownFile(i) : toneFile())));
    }
    for (const auto& thumbnail : thumbnails)
        while (!thumbnail->isFullyLoaded())
            juce::Thread::sleep(5);
    bool in = false;
    for (auto _ : state)
    {
        in = !in;
        const int clips = in ? clipsPerTrack / 2 : clipsPerTrack;
        const int clipWidth = (width - 2) / clips;
        juce::Graphics g(s.target);
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        for (int t = 0; t < visibleTracks; ++t)
            for (int c = 0; c < clips; ++c)
                thumbnails[ownFiles ? size_t(t * clipsPerTrack + c) : 0]->drawChannels(
                    g, {1 + c * clipWidth, 2 + t * 72, clipWidth, 70}, 0.0, 3.0, 1.0f);
        benchmark::ClobberMemory();
    }
}
void BM_ThumbnailZoomStep(benchmark::State& state) { thumbnailZoomSteps(state, false); }
void BM_ThumbnailZoomStepOwnFiles(benchmark::State& state) { thumbnailZoomSteps(state, true); }
BENCHMARK(BM_ThumbnailZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailZoomStepOwnFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"timeline repaint, 100 tracks vs 10 tracks, 1600 x 1000", "BM_TimelineRepaint/100", "BM_TimelineRepaint/10",
     "the same editor and view with 10 tracks of 20 clips"},
    {"timeline repaint, 1000 tracks vs 100 tracks, 1600 x 1000", "BM_TimelineRepaint/1000", "BM_TimelineRepaint/100",
     "the same editor and view with 100 tracks of 20 clips (the same rows in view)"},
    {"timeline repaint scrolled to the middle of 100 tracks vs at their top", "BM_TimelineRepaintScrolled",
     "BM_TimelineRepaint/100", "the editor as tall as its 100 rows, 1000 pixels of it painted"},
    {"timeline repaint vs a bare blit", "BM_TimelineRepaint/100", "BM_BareBlit",
     "juce::Graphics::drawImageAt of a 1600 x 1000 picture, software renderer"},
    {"zoom step vs AudioThumbnail", "BM_TimelineZoomStep", "BM_ThumbnailZoomStep",
     "juce::AudioThumbnail (512-sample thumbnail, cache of 1) drawing the visible clips at the same sizes"},
    {"zoom step vs AudioThumbnail, every clip on its own audio and peak file", "BM_TimelineZoomStepOwnFiles",
     "BM_ThumbnailZoomStepOwnFiles",
     "juce::AudioThumbnail (512-sample thumbnail, cache of 1), one of each visible clip's own file"},
});
} // namespace
