#pragma once

// The waveform picture of a multitrack clip: black at alpha 0x80 times the
// waveform's coverage, width x height pixels over the clip-relative source
// samples s0 ... s1, one lane per channel. Per pixel column the band between
// the column's smallest and largest value, from the peak file where a column
// spans at least two of its levels and from the clip's samples (with its
// fades) otherwise; fewer samples than columns are joined as a curve. Every
// second repetition of a repeating source is shaded.
//
// The builder keeps its buffers between pictures, and the peak data of the
// peak files it has read (up to peakBudget bytes, least recently used first
// out), so a zoom step reads no peak file again. Held peaks are checked
// against their file's size and time once per paint. Clips that show the
// same stretch of the same files alike (copies of a loop) get one picture
// within a paint. Pictures asked for together read their clips' samples,
// and those drawn without juce::Graphics are drawn, on worker threads, a
// picture each at a time, while the calling thread takes its share and
// waits; the peaks and the shared pictures stay on the calling thread.
// Message thread only.

#include "multitrack/model/TimelineClip.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace velk::editing
{
class ClipAudioReader;
}

namespace velk
{
class ThreadPool;

class ClipWaveformBuilder
{
public:
    static constexpr size_t peakBudget = size_t(64) << 20;

    // One picture: the clip's source samples s0 ... s1 at width x height.
    struct Request
    {
        const editing::TimelineClip* clip = nullptr;
        int width = 0, height = 0;
        int64_t s0 = 0, s1 = 0;
    };

    ClipWaveformBuilder();
    ~ClipWaveformBuilder();

    // The picture of the clip's source samples s0 ... s1 at width x height.
    juce::Image build(const editing::TimelineClip& clip, int width, int height, int64_t s0, int64_t s1);
    // The pictures of the requests, in their order, the same as build gives
    // one by one.
    std::vector<juce::Image> buildAll(const std::vector<Request>& requests);
    // A new paint: held peaks are checked against their files again, and
    // pictures are no longer shared with the clips of the paint before.
    void beginPaint() noexcept
    {
        ++paintCount;
        pictures.clear();
    }
    // Calls work (0) ... work (n - 1) on the workers and this thread, and
    // returns when all calls have; work must be safe to run on them at once.
    void forEachAtOnce(size_t n, const std::function<void(size_t)>& work);
    // Drops the held peaks and pictures: the next pictures are drawn anew
    // from the files.
    void forget();
    size_t getPeakBytes() const noexcept { return peakBytes; }

private:
    // All a picture depends on but the source's files.
    struct Shape
    {
        std::string audioFile, peakFile;
        int channels = 0;
        uint64_t sampleRate = 0; // the double's bits
        int64_t sourceStart = 0, sourceEnd = 0, sourceOffset = 0, length = 0, startFade = 0, endFade = 0;
        uint32_t startCurvature = 0, endCurvature = 0; // the floats' bits
        int width = 0, height = 0;
        int64_t s0 = 0, s1 = 0;
        auto operator<=>(const Shape&) const = default;
    };
    static Shape shapeOf(const Request& request);

    // A picture's columns: channel c's column x at c * width + x.
    struct Columns
    {
        std::vector<float> lo, hi;
    };
    // What reading samples and drawing reuse between pictures.
    struct Scratch
    {
        std::vector<int64_t> firsts;   // the first sample of every column, and the end
        audio::Signal32 block;
        std::vector<uint8_t> stored;   // frames as the audio file stores them
        std::vector<int16_t> storedLo, storedHi; // their extremes by column, as lo and hi
        std::vector<uint8_t> coverage; // width x height, row by row
    };
    // A picture to draw in this call of buildAll, and the requests it serves.
    struct Job
    {
        Request request;
        Shape shape;
        Columns columns;
        bool banded = false; // columns, else no waveform or the sample curve
        bool plain = false;  // columns alone, nothing that juce::Graphics draws
        bool fromSamples = false; // no peaks give the columns
        std::vector<size_t> served;
        juce::Image image;
    };
    static juce::Image draw(const Job& job, std::vector<uint8_t>& coverage);
    // forEachAtOnce, each call with the scratch of the thread it runs on.
    void forEachWithScratch(size_t n, const std::function<void(size_t, Scratch&)>& work);

    struct Peaks
    {
        std::uintmax_t fileSize = 0;
        std::filesystem::file_time_type modified;
        int channels = 0;
        int perLevel = 0;
        int64_t stored = 0;          // levels in the file
        std::vector<float> minimum;  // channel c's level l at c * stored + l
        std::vector<float> maximum;
        uint64_t checkedInPaint = 0;
        uint64_t lastUse = 0;
        size_t bytes() const noexcept { return (minimum.size() + maximum.size()) * sizeof(float); }
    };

    // The source's peaks, read when not held or when the file changed; null
    // when the source has no peak file to read.
    const Peaks* peaksOf(editing::ClipMediaSource& source);
    // The columns' minimum and maximum from the peaks, when a column spans
    // at least two of their levels; false otherwise.
    bool envelopeColumns(const editing::TimelineClip& clip, int width, int64_t s0, int64_t s1, Columns& columns);
    // The columns' minimum and maximum from the clip's samples s0 ... s1:
    // where the clip reader would give a 16-bit file's samples unchanged, the
    // extremes of the stored integers, decoded once per column; elsewhere
    // the clip reader's samples.
    static void sampleColumns(const editing::TimelineClip& clip, int width, int64_t s0, int64_t s1, Columns& columns,
                              Scratch& scratch);

    std::map<Shape, juce::Image> pictures; // this paint's
    // By peak file, channel count and level size.
    std::map<std::tuple<std::string, int, int>, Peaks> peaks;
    size_t peakBytes = 0;
    uint64_t paintCount = 1, useCount = 0;
    // The workers all builders share, taken when there is first work for
    // two, with a scratch each here; this thread's is the last.
    std::shared_ptr<ThreadPool> workers;
    std::vector<Scratch> scratches;
};

// Adds to a single-channel picture's column (its top pixel at column, rows
// lineStride bytes apart, height rows) the coverage that
// juce::Graphics::fillRect(x, top, 1.0f, bandHeight) in opaque white gives
// on a fresh image of that height: full rows replaced, the anti-aliased end
// rows blended, rows outside the picture left out.
void addColumnBand(uint8_t* column, int lineStride, int height, float top, float bandHeight) noexcept;
} // namespace velk
