// The clip editor's pencil and drag and drop on long clips.
//
// A pencil drag event on a one-hour clip of 1,000 segments beside the same
// event on a one-minute clip of one segment: the event replaces only the
// drawn range, so the two should cost the same. The counter "frames_read"
// counts the frames the clip's source delivered during the events.
//
// A long stroke of 100 events across 900 samples on both clips: each event
// writes its own line, not the whole range drawn so far.
//
// A drag-and-drop move of one minute inside a one-hour clip: the counter
// "frames_read" counts the source frames read by the edit (0 with seam
// smoothing off: the move splices segment lists; with smoothing on, the
// seams' neighbourhoods are read).
#include "waveeditor/ClipEditor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace velk;

constexpr double rate = 48000.0;

// A source of generated samples that counts what it delivers.
class CountingSource : public editing::BaseMediaSource
{
public:
    CountingSource(int channels, long long length) : format(channels, rate), frames(length) {}

    class Reader : public audio::BaseAudioReader
    {
    public:
        explicit Reader(CountingSource& s) : source(s)
        {
            m_format = s.format;
            m_numOfSourceSamples = s.frames;
        }
        bool canSeek() const override { return true; }
        bool setPosition(long long p) override
        {
            position = p;
            return true;
        }
        long long getPosition() const override { return position; }
        int read(audio::Signal32& block) override
        {
            const int n = block.getNumOfSamples();
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int k = 0; k < n; ++k)
                    out[k] = 0.5f * std::sin(0.001f * static_cast<float>((position + k) % 100000));
            }
            source.framesRead.fetch_add(n);
            position += n;
            return n;
        }

    private:
        CountingSource& source;
        long long position = 0;
    };

    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override
    {
        return std::make_shared<Reader>(*this);
    }
    audio::AudioFormat getAudioFormat() const override { return format; }
    long long getLength() const override { return frames; }

    std::atomic<long long> framesRead{0};

private:
    audio::AudioFormat format;
    long long frames;
};

// A stereo clip of the given length in equal segments, taken from the
// source in a scrambled order so that no two neighbours join.
std::shared_ptr<audio::AudioClip> makeClip(const std::shared_ptr<CountingSource>& source, long long length,
                                           int segments)
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(source->getAudioFormat());
    clip->smoothSplices = false;
    const long long piece = length / segments;
    for (int c = 0; c < 2; ++c)
    {
        long long at = 0;
        for (int k = 0; k < segments; ++k)
        {
            const long long from = static_cast<long long>((k * 7919) % segments) * piece;
            clip->insertSegment(clip->getSingleChannelSelection(c), at,
                                audio::AudioSegment(from, from + piece, c, source), false);
            at += piece;
        }
    }
    return clip;
}

struct Scene
{
    // The editor renders what the pencil drew on its timer, apart from the
    // events; with lanes of no height it renders nothing at all, so every
    // read counted is the edit's own.
    Scene(long long length, int segments)
        : source(std::make_shared<CountingSource>(2, length)), clip(makeClip(source, length, segments))
    {
        [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(1002, 2);
        editor->setContent(clip);
        const long long middle = clip->getLength() / 2;
        editor->setViewTimeRange({middle, middle + 1000}); // a pixel per sample
        editor->setToolType(ClipEditor::DrawWaveform);
    }
    std::shared_ptr<CountingSource> source;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
};

Scene& hourScene()
{
    static Scene s(static_cast<long long>(3600 * rate), 1000);
    return s;
}

Scene& minuteScene()
{
    static Scene s(static_cast<long long>(60 * rate), 1);
    return s;
}

// One iteration: a stroke pressed at pressX, dragged through the columns of
// the path and released at its last column; the press and the release (with
// its undo step) are not timed.
void pencilStrokes(benchmark::State& state, Scene& s, int pressX, const std::vector<int>& path)
{
    auto& e = *s.editor;
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const long long before = s.source->framesRead.load();
    long long events = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        e.onBeginSelection({pressX, 1}, left);
        state.ResumeTiming();
        for (const int x : path)
            e.onUpdateSelection({x, 1}, left);
        state.PauseTiming();
        e.onEndSelection({path.back(), 1}, left);
        s.clip->undo(1);
        state.ResumeTiming();
        events += static_cast<long long>(path.size());
    }
    state.counters["per_event_us"] = benchmark::Counter(
        double(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["frames_read"] = double(s.source->framesRead.load() - before);
    state.counters["segments"] = double(s.clip->getSegmentList(0).size());
}

// 32 drag events over 200 samples, back and forth.
const std::vector<int>& backAndForth()
{
    static const std::vector<int> path = [] {
        std::vector<int> xs;
        for (int k = 0; k < 32; ++k)
            xs.push_back(k % 2 == 0 ? 600 : 450 + k);
        return xs;
    }();
    return path;
}

// 100 drag events, each 9 pixels on from the last, across 900 samples (the
// widest range the pencil draws at a pixel per sample).
const std::vector<int>& longStroke()
{
    static const std::vector<int> path = [] {
        std::vector<int> xs;
        for (int k = 1; k <= 100; ++k)
            xs.push_back(50 + 9 * k);
        return xs;
    }();
    return path;
}

void BM_PencilDragOneHour1000Segments(benchmark::State& state)
{
    pencilStrokes(state, hourScene(), 400, backAndForth());
}
BENCHMARK(BM_PencilDragOneHour1000Segments)->Unit(benchmark::kMicrosecond);

// The peer: the same strokes on a one-minute clip of one segment.
void BM_PencilDragOneMinute(benchmark::State& state)
{
    pencilStrokes(state, minuteScene(), 400, backAndForth());
}
BENCHMARK(BM_PencilDragOneMinute)->Unit(benchmark::kMicrosecond);

void BM_PencilLongStrokeOneHour1000Segments(benchmark::State& state)
{
    pencilStrokes(state, hourScene(), 50, longStroke());
}
BENCHMARK(BM_PencilLongStrokeOneHour1000Segments)->Unit(benchmark::kMicrosecond);

void BM_PencilLongStrokeOneMinute(benchmark::State& state)
{
    pencilStrokes(state, minuteScene(), 50, longStroke());
}
BENCHMARK(BM_PencilLongStrokeOneMinute)->Unit(benchmark::kMicrosecond);

// A move of [10 min, 11 min) to 30 min, undone after each (not timed).
void dragDropMove(benchmark::State& state, bool smoothSplices)
{
    auto& s = hourScene();
    s.clip->smoothSplices = smoothSplices;
    const long long minute = static_cast<long long>(60 * rate);
    const Selection dragged = Selection::fromTimeRange(10 * minute, 11 * minute);
    const long long before = s.source->framesRead.load();
    for (auto _ : state)
    {
        s.editor->setSelection(dragged);
        s.editor->onDragDropEdit(dragged, 30 * minute, {});
        state.PauseTiming();
        if (s.clip->getUndoNames().empty() || s.clip->getUndoNames().front() != "Drag and drop move")
            state.SkipWithError("the move made no undo step");
        s.clip->undo(1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
    state.counters["frames_read"] =
        benchmark::Counter(double(s.source->framesRead.load() - before), benchmark::Counter::kAvgIterations);
    s.clip->smoothSplices = false;
}

void BM_DragDropMoveOneHour(benchmark::State& state)
{
    dragDropMove(state, false);
}
BENCHMARK(BM_DragDropMoveOneHour)->Unit(benchmark::kMicrosecond);

void BM_DragDropMoveOneHourSmoothedSeams(benchmark::State& state)
{
    dragDropMove(state, true);
}
BENCHMARK(BM_DragDropMoveOneHourSmoothedSeams)->Unit(benchmark::kMicrosecond);
} // namespace
