#pragma once

// Noise statistics of spectral magnitudes: a per-channel, per-bin histogram
// of levels in one-decibel steps (level k of L stands for 10^((k - L) / 20)),
// its run-length byte stream, and an estimator that counts magnitude frames
// into it and derives noise spectra from frames and counts.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/MapScale.h"
#include "core/files/Streams.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace velk::audio
{
class NoiseHistogram
{
public:
    static constexpr int standardLevelCount = 144;

    NoiseHistogram() = default;
    // All counters zero; negative counts become 0.
    NoiseHistogram(int channels, int bins, int levels, double sampleRate);
    // Reads a stream written by writeStateToStream. A refused stream leaves
    // an empty histogram (no channels); readFromStream tells the two apart.
    explicit NoiseHistogram(files::InputStream& in);
    // One count per channel and bin, at the level of that magnitude; 144
    // levels; bins = the signal's length.
    NoiseHistogram(const Signal32& magnitudes, double sampleRate);

    // Null when the stream is refused: a run length of 0, runs that overrun a
    // bin, counts that are not positive or need more bytes than the stream
    // still holds, a negative counter, a rate that is not finite, or an early
    // end. Nothing is allocated beyond what the arriving bytes fill.
    static std::unique_ptr<NoiseHistogram> readFromStream(files::InputStream& in);

    // Header, then per channel and bin the counters as runs of at most 255
    // equal levels. False when the stream refused a write.
    bool writeStateToStream(files::OutputStream& out) const;

    int getNumChannels() const { return m_channels; }
    int getNumBins() const { return m_bins; }
    int getNumLevels() const { return m_levels; }
    double getSampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    bool isEmpty() const { return m_counts.empty(); }

    const std::vector<std::int32_t>& getCounts() const { return m_counts; }
    // Every count 0, the layout kept.
    void clearCounts() { std::fill(m_counts.begin(), m_counts.end(), 0); }
    std::int32_t* getBinCounts(int channel, int bin) { return m_counts.data() + index(channel, bin); }
    const std::int32_t* getBinCounts(int channel, int bin) const { return m_counts.data() + index(channel, bin); }

    // Per bin the count-weighted mean of the level magnitudes; 0 for an
    // empty bin. channels x bins.
    Signal32 getMeanMagnitudes() const;

    // Channel c takes old channel c modulo the old count, the first
    // min(old, new) bins are copied, new bins are empty; the rate is set.
    void resize(int channels, int bins, double sampleRate);
    // min(old, new) levels copied from level 0 of every bin.
    void setLevelCount(int levels);

    // round(L + 20 log10(x)) in single precision, ties to even, clamped to
    // 0 .. maxLevel; 0 for a zero, negative or NaN magnitude.
    static int levelIndex(float magnitude, int levels, int maxLevel);
    static int levelIndex(float magnitude, int levels) { return levelIndex(magnitude, levels, levels - 1); }
    // levelIndex of n magnitudes into out, the same values; for the standard
    // levels without a logarithm (the smallest magnitude of every level is
    // found once from levelIndex itself).
    static void levelIndices(const float* magnitudes, int n, int levels, int maxLevel, std::int16_t* out);
    static float levelMagnitude(int level, int levels);

private:
    std::size_t index(int channel, int bin) const
    {
        return (static_cast<std::size_t>(channel) * static_cast<std::size_t>(m_bins) + static_cast<std::size_t>(bin))
               * static_cast<std::size_t>(m_levels);
    }

    int m_channels = 0;
    int m_bins = 0;
    int m_levels = 0;
    double m_sampleRate = 0.0;
    std::vector<std::int32_t> m_counts;
};

// Estimation modes 0 .. 4; the values have no names of their own (see
// NoiseEstimator::analyze and getNoiseMagnitudes for what each does).
enum class NoiseEstimationMode : int
{
};

class NoiseEstimator
{
public:
    NoiseEstimator();
    virtual ~NoiseEstimator();

    NoiseEstimator(const NoiseEstimator&) = delete;
    NoiseEstimator& operator=(const NoiseEstimator&) = delete;

    void setFormat(const AudioFormat& format, int fftSize, int hopSize);
    void setAdaptationTime(float seconds) { m_adaptationTime = seconds; }
    // The longest adaptation time the window is to hold without allocating
    // (its room is made with the format, off the processing thread).
    void reserveWindow(float seconds);
    void setEstimationMode(NoiseEstimationMode mode) { m_mode = static_cast<int>(mode); }
    NoiseEstimationMode getEstimationMode() const { return NoiseEstimationMode{m_mode}; }

    void reset();
    // Brings the histogram to the format's channels, bins (mapped by
    // frequency), rate and the estimator's level count.
    void checkHistrogramFormat();

    // One magnitude frame of channels x bins of the format; other shapes are
    // ignored.
    void analyze(const Signal32& magnitudes);

    Signal32 getNoiseMagnitudes() const;
    Signal32 getAdaptiveNoiseMagnitudes() const;
    Signal32 getDynamicNoiseMagnitudes(const Signal32& magnitudes);
    Signal32 getNarrowBandMask() const;
    // The same estimates into out, whose buffer is kept when only out holds
    // it: per-frame estimates allocate nothing.
    void getAdaptiveNoiseMagnitudes(Signal32& out) const;
    void getDynamicNoiseMagnitudes(const Signal32& magnitudes, Signal32& out);
    void getNarrowBandMask(Signal32& out) const;

    // Writing through the pointer is allowed: the cached minimum levels are
    // rebuilt on the next estimate.
    NoiseHistogram* getNoiseHistogram() const
    {
        m_lowestValid = false;
        m_cumulativeValid = false;
        return m_histogram.get();
    }
    // Takes ownership; a null histogram changes nothing.
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram);
    void setFromNoiseMagnitudes(const Signal32& magnitudes, double sampleRate);

    Signal32 extractBroadbandNoise(const Signal32& magnitudes);
    void extractBroadbandNoise(const Signal32& magnitudes, Signal32& out) const;
    Signal32 estimateNoiseFloor() const;

    long long getFrameCount() const { return m_frameCount; }
    int getWindowFrameCount() const { return static_cast<int>(m_window.size()); }
    int getNumBins() const { return m_fftSize / 2 + 1; }

private:
    bool hasFormat() const { return m_format.getNumOfChannels() > 0 && m_format.sampleRate > 0.0; }
    bool matchesFormat(const Signal32& s) const;
    // Brings an installed histogram to the estimator's level count and, with
    // a format, its channels and bins; drops the sliding window.
    void adoptHistogram(std::unique_ptr<NoiseHistogram> histogram);
    // The level index of every channel and bin (channels x bins).
    void levelsOf(const Signal32& frame, std::int16_t* levelsOut) const;
    // Adds step at the given level of every channel and bin.
    void countLevels(const std::int16_t* levels, int step);
    // Adds one frame's levels and takes another's out.
    void countLevels(const std::int16_t* added, const std::int16_t* removed);
    void countAt(int channel, int bin, int level, int step);

    // The level indices of the sliding window's frames, oldest first, in
    // kept slots (the window leaves without computing its levels again).
    class LevelWindow
    {
    public:
        size_t size() const noexcept { return m_count; }
        void clear() noexcept { m_head = m_count = 0; }
        const std::int16_t* front() const { return m_cells.data() + m_head * m_frameCells; }
        void popFront() noexcept;
        // A slot of cells entries for the newest frame.
        std::int16_t* pushSlot(size_t cells);
        // Room for that many frames of cells entries, so that filling the
        // window allocates nothing; the frames held stay.
        void reserve(size_t slots, size_t cells);

    private:
        std::vector<std::int16_t> m_cells;
        size_t m_frameCells = 0, m_slots = 0, m_head = 0, m_count = 0;
    };

    AudioFormat m_format;
    int m_hopSize = 0;
    int m_fftSize = 0;
    long long m_frameCount = 0;
    int m_mode = 2;
    float m_adaptationTime = 1.0f;
    float m_reservedSeconds = 0.0f;
    int m_levelCount = NoiseHistogram::standardLevelCount;
    Signal32 m_noiseMagnitudes;
    Signal32 m_smoothed;
    LevelWindow m_window;
    std::vector<std::int16_t> m_newLevels;
    Signal32 m_broadband;
    // Buffers for the estimate and the smoothed frame while those are
    // empty (after a reset), so that the first frame allocates nothing.
    Signal32 m_noiseRoom, m_smoothedRoom;
    void reserveFrameRoom();
    static void takeRoom(Signal32& s, Signal32& room);
    static void keepRoom(Signal32& s, Signal32& room);
    std::vector<float> m_dynamicValues;
    mutable Signal32 m_maskSource;
    std::unique_ptr<NoiseHistogram> m_histogram;
    // Per channel and bin the lowest level with a count (levels: none),
    // kept up by countAt() while valid.
    mutable std::vector<std::int16_t> m_lowest;
    mutable bool m_lowestValid = false;
    // Per channel and bin the running sums of the counts (levels + 1 each,
    // from 0) and the highest counted level up to each level, rebuilt when
    // the histogram changed: the dynamic quantile reads them instead of
    // walking the levels.
    void buildCumulativeCounts();
    std::vector<long long> m_cumulative;
    std::vector<std::int16_t> m_highestCounted;
    bool m_countsNonNegative = true;
    // Per channel and bin (from m_countedStart[cell]) the counted levels
    // and the running sums through them.
    std::vector<std::uint32_t> m_countedStart;
    std::vector<double> m_countedSums;
    std::vector<std::int16_t> m_countedLevels;
    std::vector<std::int16_t> m_inputLevels;
    mutable bool m_cumulativeValid = false;
};
} // namespace velk::audio
