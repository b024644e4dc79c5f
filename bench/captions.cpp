// The caption files and panels: a SubRip import of 50,000 entries beside
// ffmpeg's SubRip demuxer reading the same file (`ffmpeg -i x.srt -c:s copy -f null
// -`, which also starts a process), the SubRip export of 5,000 captions that
// each overlap ten others, the caption editor's refresh over 5,000 captions
// and the label list's rebuild and repaint over 10,000 labels.

#include "PeerReport.h"

#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "captions/ExchangeIo.h"
#include "waveeditor/ClipEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
using namespace velk;
// Times the caption code on generated data, with the SubRip import paired with ffmpeg. Both import
// benchmarks use one temporary file, which the first of them to run writes before its timed loop.
// The export works on a list in memory. The two panel benchmarks each build a Panels fixture, fill
// its clip with anchors and then time work on one panel.
constexpr double rate = 48000.0;

const velk::bench::PeerReport peers({
    {"SubRip import vs ffmpeg", "BM_SubRipImport", "BM_FfmpegSubRip", "ffmpeg -v error -i x.srt -c:s copy -f null - (a process start included)"},
});

juce::File subRipFile()
{
    // The static makes the first call write the file; later calls only return its path.
    static const juce::File file = [] {
        const auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("velk-bench-50k.srt");
        captions::TextBuilder text;
        for (int i = 0; i < 50000; ++i)
        {
            // Entries start 2 s apart and last 1.5 s, so i = 1 runs from 2.0 s to 3.5 s. The last
            // start, 49999 * 96000 = 4,799,904,000 samples, does not fit in 32 bits.
            const int64_t start = int64_t(i) * 96000;
            text << juce::String(i + 1) << "\r\n"
                 << TimeString::format(start, rate, captions::exchangeTimeSettings(hourMinSecCommaMs, 0), false)
                 << " --> "
                 << TimeString::format(start + 72000, rate, captions::exchangeTimeSettings(hourMinSecCommaMs, 0), false)
                 << "\r\nLine number " << juce::String(i) << " of the <i>test</i>\r\n\r\n";
        }
        f.replaceWithText(text.toString(), false, false, "\r\n");
        return f;
    }();
    return file;
}

void BM_SubRipImport(benchmark::State& state)
{
    const auto file = subRipFile();
    for (auto _ : state)
    {
        const auto text = captions::readTextFile(file);
        benchmark::DoNotOptimize(captions::readSubRip(*text, rate, 0).size());
    }
}
BENCHMARK(BM_SubRipImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegSubRip(benchmark::State& state)
{
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + subRipFile().getFullPathName().toStdString() + "' -c:s copy -f null - 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
}
// ffmpeg works in a child process, which this process's CPU time leaves out, so both sides are
// measured by the wall clock.
BENCHMARK(BM_FfmpegSubRip)->Unit(benchmark::kMillisecond)->UseRealTime();

AnchorList overlappingCaptions()
{
    // The first caption covers samples 0 to 52,800: the ten that start at 4,800 to 48,000 fall
    // inside it, and the next starts just as it ends. A caption in the middle also overlaps the
    // ten before it.
    AnchorList list;
    // Each caption lasts eleven steps, so ten others overlap it.
    for (int i = 0; i < 5000; ++i)
        list.push_back(captions::makeCaption(int64_t(i) * 4800, 11 * 4800, i + 1, "caption text", "Host", 0xFFFF0000));
    return list;
}

void BM_EncodeSRT(benchmark::State& state)
{
    const auto list = overlappingCaptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(captions::encodeSRT(list, rate, 0, true).length());
}
BENCHMARK(BM_EncodeSRT)->Unit(benchmark::kMillisecond);

struct Panels
{
    Panels() : editor(nullptr), panel(nullptr), labels("Label List", "Label List", {AnchorType::Marker})
    {
        clip = std::make_shared<audio::AudioClip>();
        clip->setFormat(audio::AudioFormat(1, rate));
        editor.setContent(clip);
    }
    // Declared first, so JUCE is up before the editor and panels are built and goes down after
    // they are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    std::shared_ptr<audio::AudioClip> clip;
    ClipEditor editor;
    CaptionsEditor panel;
    AnchorListEditor labels;
};

void BM_CaptionsRefresh(benchmark::State& state)
{
    Panels p;
    for (const auto& c : overlappingCaptions())
        p.clip->AnchorSupport::addAnchor(c);
    p.panel.attach(&p.editor);
    for (auto _ : state)
        p.panel.refresh();
}
BENCHMARK(BM_CaptionsRefresh)->Unit(benchmark::kMillisecond);

void BM_AnchorListRebuildAndPaint(benchmark::State& state)
{
    Panels p;
    for (int i = 0; i < 10000; ++i)
    {
        auto label = Anchor::create(AnchorType::Marker, int64_t(i) * 480, 0);
        label->setName("Label " + std::to_string(i));
        p.clip->AnchorSupport::addAnchor(label);
    }
    p.labels.setSize(400, 600);
    for (auto _ : state)
    {
        // Attaching is inside the loop here, so it is timed with the painting; BM_CaptionsRefresh
        // attaches once beforehand.
        p.labels.attach(&p.editor);
        benchmark::DoNotOptimize(p.labels.createComponentSnapshot(p.labels.getLocalBounds()).getWidth());
    }
}
BENCHMARK(BM_AnchorListRebuildAndPaint)->Unit(benchmark::kMillisecond);
} // namespace
