#pragma once

// The magic wand of the spectrogram: from a clicked time and frequency of one
// channel it grows a region over neighbouring frames (hop N / 4) and rows
// (512 over the vertical axis range) whose magnitudes stay within a factor of
// the magnitude found at the click, breadth first and 4-connected, and gives
// the region's outline as one polygon.
//
// The growth keeps per frame only its lowest and highest row and, while the
// frame is among the recently used ones, a bit per row of "seen" and "within
// the band"; older frames keep their seen rows as runs and are read again
// should the region come back to them. Memory thus stays small however long
// the clip, and the result is the same as keeping every column. Each pair
// is queued once.
// It runs on any thread, reports progress and stops when asked to.

#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/audio/BaseAudioReader.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "document/SegmentedAudio.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::audio
{
// What a growth reads of the spectrogram, copied where the spectrogram lives
// so that the growth never touches it.
struct MagicWandSource
{
    std::shared_ptr<editing::BaseMediaSource> source;
    std::shared_ptr<const BaseValueMapping> mapping;
    types::Range<float> axis; // the vertical axis range in mapped units
    int blockSize = 0;        // 0: the power of two nearest to the sample rate / 12.5
};

struct MagicWandRequest
{
    int channel = 0;
    long long time = 0;      // the clicked sample position
    float frequency = 0.0f;  // the clicked frequency in Hz
    types::Range<long long> range; // the samples the region may cover
    float tolerance = 2.0f;  // linear magnitude factor (below 1 accepts nothing)
};

// The 512 row magnitudes of frames of one channel, and the row geometry.
class MagicWandColumns
{
public:
    static constexpr int rows = 512;

    MagicWandColumns(const MagicWandSource& source, int channel);

    // False when the source gives no reader, no channel or no rate.
    bool isValid() const noexcept { return reader != nullptr; }
    int getBlockSize() const noexcept { return N; }
    int getHop() const noexcept { return N / 4; }
    double getSampleRate() const noexcept { return fs; }
    // Frames read so far.
    long long getReads() const noexcept { return reads; }

    // The magnitudes (linear) of the block of N samples starting at start
    // through the window 0.5 - 0.5 cos(2 pi (n + 0.5) / N), mapped onto the
    // rows; valid until the next call.
    const float* magnitudes(long long start);
    // The frequency in Hz of a row position 0 .. 512.
    double rowFrequency(double row) const;
    // The row of a frequency, limited to 0 .. 512 (NaN and an empty axis: 0).
    int rowOf(float frequency) const;

    // The block size for a rate when none is set.
    static int defaultBlockSize(double sampleRate);

private:
    std::shared_ptr<BaseAudioReader> reader;
    std::shared_ptr<const BaseValueMapping> mapping;
    types::Range<float> axis;
    int channel = 0;
    int N = 0;
    double fs = 0.0;
    long long reads = 0;
    Signal32 block, windowed;
    std::vector<float> window, bins, rowValues;
    ComplexSignal32 spectrum;
    FourierTransform transform;
    MapScale map;
};

struct MagicWandStatistics
{
    long long framesRead = 0;    // transforms, first reads and re-reads
    long long framesReread = 0;  // frames read again after they were put aside
    long long pairsExamined = 0; // (frame, row) pairs taken from the queue
    std::size_t peakStateBytes = 0; // the most the growth's own state held
};

// Grows the region of the request and appends its closed outline to
// geometry. Returns false, leaving geometry as it was, when the source cannot
// be read or *cancel became true. progress (may be empty) gets 0 .. 1, the
// share of the frame range read so far, at most once per percent. hotFrames
// is how many recently used frames keep their bits (at least 4).
bool growMagicWandRegion(const MagicWandSource& source, const MagicWandRequest& request,
                         TimeFrequencyGeometry& geometry, const std::atomic<bool>* cancel = nullptr,
                         const std::function<void(float)>& progress = {}, MagicWandStatistics* statistics = nullptr,
                         int hotFrames = 4096);

// The growth as a task: run() grows the region, then hands the outline to
// the finish function (on the worker, before the completion is reported),
// which may combine it further; an exception there fails the task.
class MagicWandTask : public BaseTask
{
public:
    using Finish = std::function<void(TimeFrequencyGeometry& region)>;

    MagicWandTask(MagicWandSource source, MagicWandRequest request, Finish finish);

    void run() override;

    // True while run() is under way; waitUntilIdle blocks until it is not.
    bool isRunning() const;
    void waitUntilIdle() const;

    const MagicWandStatistics& getStatistics() const noexcept { return statistics; }

private:
    MagicWandSource source;
    MagicWandRequest request;
    Finish finish;
    MagicWandStatistics statistics;
    mutable std::mutex runMutex;
    mutable std::condition_variable idle;
    bool running = false;
};
} // namespace velk::audio
