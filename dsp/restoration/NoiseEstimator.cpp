/*
 * Builds a picture of the noise in a stream of magnitude spectra and answers queries about it. For
 * each channel and bin it keeps a running mean of the raw frames and a histogram that counts how
 * often the smoothed magnitude fell on each 1 dB level. A format has to be set first, since frames
 * that do not match it are ignored; after that each analysed frame updates the mean and the
 * counts, and in two modes the oldest frame of a sliding window is subtracted again. The queries
 * read the mean, the lowest counted level, a quantile steered by the current input, a mask of
 * narrow peaks or a smoothed noise floor. The lowest levels and the running sums are caches over
 * the counts, so code that changes counts has to update them or clear their valid flags.
 */
#include "dsp/restoration/NoiseEstimator.h"

#include "core/PropertyContainer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace velk::audio
{
namespace
{
// Counters a histogram may hold at most (keeps every index inside int32
// arithmetic of the stream's header fields and bounds memory).
constexpr long long maxCounters = 1LL << 28;
// A run's length is stored in one byte, so longer stretches of equal counters are split into
// several runs.
constexpr int maxRun = 255;
// One length byte and a four-byte counter.
constexpr int bytesPerRun = 5;

Signal32 zeros(int channels, int length)
{
    if (channels <= 0 || length <= 0)
        return Signal32();
    return Signal32(channels, length, 0.0f);
}

// zeros(channels, length) in out, on its own buffer when only out holds it.
void keptZeros(Signal32& out, int channels, int length)
{
    if (channels <= 0 || length <= 0)
    {
        out = Signal32();
        return;
    }
    // Reused storage may still hold the values of the last call, so the rows are cleared
    // explicitly below.
    prepare(out, channels, length);
    for (int c = 0; c < channels; ++c)
        std::fill_n(out.getWritePointer(c), length, 0.0f);
}

// Rows of a spectrum laid out onto channels x bins: channel c takes row c
// modulo the row count, the first min(old, new) bins are copied.
Signal32 relayout(const Signal32& s, int channels, int bins)
{
    Signal32 out = zeros(channels, bins);
    const int rows = s.getNumOfChannels();
    const int copied = std::min(bins, s.getNumOfSamples());
    if (rows <= 0 || out.getNumOfChannels() == 0)
        return out;
    // Going from 2 rows to 4 channels gives rows 0, 1, 0, 1. Bins past the copied ones keep the
    // zeros they were made with.
    for (int c = 0; c < channels; ++c)
        std::copy_n(s.getReadPointer(c % rows), copied, out.getWritePointer(c));
    return out;
}

// Repeats the same taps once per channel, the form in which estimateNoiseFloor hands its kernel to
// the filter.
Signal32 kernelRows(int channels, const std::vector<float>& taps)
{
    Signal32 k(channels, static_cast<int>(taps.size()));
    for (int c = 0; c < channels; ++c)
        std::copy(taps.begin(), taps.end(), k.getWritePointer(c));
    return k;
}

} // namespace

// NoiseHistogram -------------------------------------------------------------

NoiseHistogram::NoiseHistogram(int channels, int bins, int levels, double sampleRate)
    : m_channels(std::max(0, channels)), m_bins(std::max(0, bins)), m_levels(std::max(0, levels)),
      m_sampleRate(sampleRate)
{
    // The sizes were clamped to 0 or more above, so the casts cannot wrap, and the product is
    // formed in size_t rather than int.
    m_counts.assign(static_cast<std::size_t>(m_channels) * static_cast<std::size_t>(m_bins)
                        * static_cast<std::size_t>(m_levels),
                    0);
}

NoiseHistogram::NoiseHistogram(files::InputStream& in)
{
    // A stream that cannot be read leaves the members at their declared defaults. Callers that
    // need to notice a failure use readFromStream and test for null.
    if (auto read = readFromStream(in))
        *this = std::move(*read);
}

// Turns one spectrum into a histogram with a single count per bin, at the level nearest to its
// magnitude. getMeanMagnitudes then gives the spectrum back rounded to whole decibels, and a
// magnitude of 0 comes back as that of level 0, not as 0.
NoiseHistogram::NoiseHistogram(const Signal32& magnitudes, double sampleRate)
    : NoiseHistogram(magnitudes.getNumOfChannels(), magnitudes.getNumOfSamples(), standardLevelCount, sampleRate)
{
    for (int c = 0; c < m_channels; ++c)
    {
        const float* x = magnitudes.getReadPointer(c);
        for (int b = 0; b < m_bins; ++b)
            getBinCounts(c, b)[levelIndex(x[b], m_levels)] = 1;
    }
}

// Reads the header and then the run-length coded counters bin by bin into a new object. Null is
// returned for a short stream or a bad value, so the caller does not receive a half-filled
// histogram.
std::unique_ptr<NoiseHistogram> NoiseHistogram::readFromStream(files::InputStream& in)
{
    std::int32_t channels = 0, bins = 0, levels = 0;
    double rate = 0.0;
    // The order and widths of these fields have to match what writeStateToStream writes.
    if (!in.readValue(channels) || !in.readValue(bins) || !in.readValue(levels) || !in.readValue(rate))
        return nullptr;
    if (channels <= 0 || bins <= 0 || levels <= 0 || !std::isfinite(rate))
        return nullptr;
    // The bin count is bounded first: once it is at most 2^28, multiplying it by a 32-bit level
    // count cannot overflow 64 bits.
    const long long binCount = static_cast<long long>(channels) * bins;
    if (binCount > maxCounters || binCount * levels > maxCounters)
        return nullptr;
    // The fewest runs a bin can take, rounded up: 300 levels need at least 2 runs, so 10 bytes per
    // bin. A header that promises more than the stream still holds is refused before memory is
    // taken for it. A negative remaining length means it is unknown.
    const long long runsPerBin = (static_cast<long long>(levels) + maxRun - 1) / maxRun;
    const long long remaining = in.getRemaining();
    if (remaining >= 0 && binCount * runsPerBin * bytesPerRun > remaining)
        return nullptr;

    auto h = std::make_unique<NoiseHistogram>();
    h->m_channels = channels;
    h->m_bins = bins;
    h->m_levels = levels;
    h->m_sampleRate = rate;
    const std::size_t total = static_cast<std::size_t>(binCount) * static_cast<std::size_t>(levels);
    // Only a length that passed the test above justifies reserving everything at once.
    if (remaining >= 0)
        h->m_counts.reserve(total);
    for (long long bin = 0; bin < binCount; ++bin)
    {
        // Grows with the bytes that actually arrive when the length is unknown.
        const std::size_t start = h->m_counts.size();
        h->m_counts.resize(start + static_cast<std::size_t>(levels), 0);
        // Taken after the resize, which may have moved the storage.
        std::int32_t* counts = h->m_counts.data() + start;
        int filled = 0;
        while (filled < levels)
        {
            std::uint8_t length = 0;
            std::int32_t value = 0;
            if (!in.readValue(length) || !in.readValue(value))
                return nullptr;
            // A run has to end within its bin, and a length of 0 would not advance the loop.
            // Negative counters are refused here too.
            if (length == 0 || length > levels - filled || value < 0)
                return nullptr;
            std::fill_n(counts + filled, length, value);
            filled += length;
        }
    }
    return h;
}

// Writes the header and then, for each bin, runs of equal counters. With 100 levels and one count
// at level 40, a bin takes three runs (40 zeros, the count, 59 zeros), 15 bytes instead of 400.
bool NoiseHistogram::writeStateToStream(files::OutputStream& out) const
{
    // The chain stops at the first failed write, and ok then also ends both loops below.
    bool ok = out.writeValue(static_cast<std::int32_t>(m_channels)) && out.writeValue(static_cast<std::int32_t>(m_bins))
              && out.writeValue(static_cast<std::int32_t>(m_levels)) && out.writeValue(m_sampleRate);
    std::vector<std::uint8_t> runs;
    for (int c = 0; c < m_channels && ok; ++c)
        for (int b = 0; b < m_bins && ok; ++b)
        {
            const std::int32_t* counts = getBinCounts(c, b);
            runs.clear();
            int k = 0;
            while (k < m_levels)
            {
                int length = 1;
                while (k + length < m_levels && length < maxRun && counts[k + length] == counts[k])
                    ++length;
                // Unsigned, so that the shifts below take out plain bytes, lowest first: 300 is
                // written as 44, 1, 0, 0.
                const auto value = static_cast<std::uint32_t>(counts[k]);
                runs.push_back(static_cast<std::uint8_t>(length));
                for (int i = 0; i < 4; ++i)
                    runs.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
                k += length;
            }
            // Each bin goes out in one write, and runs do not continue into the next bin, as the
            // reader expects.
            ok = out.writeFully(runs.data(), static_cast<int>(runs.size()));
        }
    return ok;
}

// Averages magnitudes, not decibels: equal counts at -20 dB and -40 dB give (0.1 + 0.01) / 2 =
// 0.055, about -25 dB. A bin whose counts do not sum to more than 0 gives 0.
Signal32 NoiseHistogram::getMeanMagnitudes() const
{
    Signal32 out = zeros(m_channels, m_bins);
    for (int c = 0; c < m_channels; ++c)
    {
        float* y = out.getWritePointer(c);
        for (int b = 0; b < m_bins; ++b)
        {
            const std::int32_t* counts = getBinCounts(c, b);
            double sum = 0.0, weighted = 0.0;
            for (int k = 0; k < m_levels; ++k)
                if (counts[k] != 0)
                {
                    sum += counts[k];
                    weighted += counts[k] * static_cast<double>(levelMagnitude(k, m_levels));
                }
            y[b] = sum > 0.0 ? static_cast<float>(weighted / sum) : 0.0f;
        }
    }
    return out;
}

// Keeps bins by index and repeats channels in turn. A new rate is only stored; moving counts to
// the bins of the same frequency is done by NoiseEstimator::checkHistrogramFormat.
void NoiseHistogram::resize(int channels, int bins, double sampleRate)
{
    channels = std::max(0, channels);
    bins = std::max(0, bins);
    if (channels != m_channels || bins != m_bins)
    {
        // Built beside the old histogram, whose counts are still read during the copy, and moved
        // over it at the end.
        NoiseHistogram h(channels, bins, m_levels, sampleRate);
        const int copied = std::min(bins, m_bins);
        if (m_channels > 0)
            for (int c = 0; c < channels; ++c)
                for (int b = 0; b < copied; ++b)
                    std::copy_n(getBinCounts(c % m_channels, b), m_levels, h.getBinCounts(c, b));
        *this = std::move(h);
    }
    m_sampleRate = sampleRate;
}

// Counters keep their level index. Levels beyond the new count are dropped and added ones start at
// 0.
void NoiseHistogram::setLevelCount(int levels)
{
    levels = std::max(0, levels);
    if (levels == m_levels)
        return;
    NoiseHistogram h(m_channels, m_bins, levels, m_sampleRate);
    const int copied = std::min(levels, m_levels);
    for (int c = 0; c < m_channels; ++c)
        for (int b = 0; b < m_bins; ++b)
            std::copy_n(getBinCounts(c, b), copied, h.getBinCounts(c, b));
    *this = std::move(h);
}

// One level per decibel, with magnitude 1 at index levels: for 100 levels, 0.1 gives 100 - 20 =
// 80. The result lies in 0 to maxLevel. Code that picks a counter has to pass levels - 1, while a
// lookup in running sums may use levels itself.
int NoiseHistogram::levelIndex(float magnitude, int levels, int maxLevel)
{
    const float level = static_cast<float>(levels) + 20.0f * std::log10(magnitude);
    if (!(level > 0.0f)) // NaN, -inf and everything below level 0
        return 0;
    const float rounded = std::nearbyint(level);
    // Tested before the cast, because converting an infinite or too large float to int is
    // undefined. An infinite magnitude ends up at maxLevel.
    if (!(rounded < static_cast<float>(maxLevel)))
        return std::max(0, maxLevel);
    return static_cast<int>(rounded);
}

namespace
{
// The index of the first of n ascending values that is at least v (n when
// none is), without branches on the values.
template <typename T, typename V>
std::uint32_t firstAtLeast(const T* values, std::uint32_t n, V v)
{
    if (n == 0)
        return 0;
    const T* base = values;
    // The number of steps depends on n alone. For 2, 5, 9 and v = 6, base moves past 2, then past
    // 5, and stops at 9; as 9 is not below 6, the result is index 2. When all values are below v,
    // the last comparison adds one and gives n.
    while (n > 1)
    {
        const std::uint32_t half = n / 2;
        base = base[half - 1] < v ? base + half : base;
        n -= half;
    }
    return std::uint32_t(base - values) + std::uint32_t(*base < v);
}

// For the standard levels: first[k] is the smallest positive float whose
// levelIndex (with the top level L) is at least k, for k = 1 .. L; first[0]
// is 0 and first[L + 1] infinity. levelIndex never falls as the magnitude
// grows, so the index of x is the number of k >= 1 with x >= first[k].
struct LevelThresholds
{
    static constexpr int levels = NoiseHistogram::standardLevelCount;
    std::array<float, levels + 2> first{};

    // Finds each threshold by bisection with levelIndex itself, so that the table and the direct
    // formula agree to the last bit.
    LevelThresholds()
    {
        first[0] = 0.0f;
        for (int k = 1; k <= levels; ++k)
        {
            // Bit patterns of positive floats order like their values.
            std::uint32_t low = 1, high = 0x7f800000u; // the answer lies in (low - 1, high]
            // The upper end is the pattern of infinity, for which levelIndex gives the top level,
            // so an answer exists for each k. Halving the range takes about 31 steps.
            while (low < high)
            {
                const std::uint32_t mid = low + (high - low) / 2;
                if (NoiseHistogram::levelIndex(std::bit_cast<float>(mid), levels, levels) >= k)
                    high = mid;
                else
                    low = mid + 1;
            }
            first[size_t(k)] = std::bit_cast<float>(low);
        }
        // An upper neighbour for the top level, so that index can read first[k + 1] without a
        // special case.
        first[levels + 1] = std::numeric_limits<float>::infinity();
    }

    // The bits give log2 x within 0.09 (6.02 dB per unit: within 0.53 of
    // a level); the two neighbouring thresholds settle the exact index.
    int index(float x, int maxLevel) const
    {
        // Zero, negative values and NaN give 0 as in levelIndex. The bit arithmetic below holds
        // for positive floats only.
        if (!(x > 0.0f))
            return 0;
        // Dividing the bits by 2^23 gives the biased exponent plus the mantissa as a fraction: 0.5
        // gives 126 - 127 = -1 exactly, 1.5 gives 0.5 where the true logarithm is 0.585.
        const float log2x = float(std::bit_cast<std::int32_t>(x)) * (1.0f / 8388608.0f) - 127.0f;
        const float guess = float(levels) + 6.0205999f * log2x;
        const int k = guess <= 0.0f ? 0 : guess >= float(levels) ? levels : int(guess + 0.5f);
        // Moves the guess by one level at most. With L levels, 0.7 is guessed as L - 3.61 and
        // rounded to L - 4; its true level is L - 3.10, so it has reached first[L - 3] and the
        // second comparison adds one.
        const int exact = k - int(x < first[size_t(k)]) + int(x >= first[size_t(k) + 1]);
        // For an infinite x the comparison with the last threshold gives levels + 1, which the
        // inner minimum takes back.
        return std::min(std::min(exact, levels), maxLevel);
    }

    static const LevelThresholds& get()
    {
        // Built once, on first use, at the cost of a bisection per level. That is why setFormat
        // asks for it ahead of time.
        static const LevelThresholds table;
        return table;
    }
};
} // namespace

void NoiseHistogram::levelIndices(const float* x, int n, int levels, int maxLevel, std::int16_t* out)
{
    // The table covers the standard level count with the two caps used in this file: levels - 1
    // for counting and levels for looking up running sums. Other combinations take the direct
    // formula, with the same results.
    if (levels == standardLevelCount && (maxLevel == levels || maxLevel == levels - 1))
    {
        const LevelThresholds& table = LevelThresholds::get();
        for (int i = 0; i < n; ++i)
            out[i] = std::int16_t(table.index(x[i], maxLevel));
        return;
    }
    // Indices are kept as 16-bit values, so maxLevel must not exceed 32767.
    for (int i = 0; i < n; ++i)
        out[i] = std::int16_t(levelIndex(x[i], levels, maxLevel));
}

// The inverse of levelIndex up to rounding: 10^((level - levels) / 20). Level 0 stands for a small
// positive magnitude, not for silence, and level == levels gives 1.
float NoiseHistogram::levelMagnitude(int level, int levels)
{
    // The standard levels from a table made once with the same expression.
    static const std::array<float, standardLevelCount + 1> standard = [] {
        std::array<float, standardLevelCount + 1> t{};
        for (int k = 0; k <= standardLevelCount; ++k)
            t[size_t(k)] = static_cast<float>(std::pow(10.0, (k - standardLevelCount) / 20.0));
        return t;
    }();
    if (levels == standardLevelCount && level >= 0 && level <= standardLevelCount)
        return standard[size_t(level)];
    return static_cast<float>(std::pow(10.0, (level - levels) / 20.0));
}

// NoiseEstimator -------------------------------------------------------------

NoiseEstimator::NoiseEstimator() = default;
NoiseEstimator::~NoiseEstimator() = default;

// The shape test for incoming frames and for the estimator's own state. A spectrum without data
// does not match, which is how analyze recognises state that has not started yet.
bool NoiseEstimator::matchesFormat(const Signal32& s) const
{
    return hasFormat() && s.getNumOfChannels() == m_format.getNumOfChannels()
           && s.getNumOfSamples() == getNumBins() && s.getData() != nullptr;
}

// Can also be called while a histogram exists; its counts are then carried over to the new layout.
// The three format fields are stored first because the calls after them take their sizes from
// these.
void NoiseEstimator::setFormat(const AudioFormat& format, int fftSize, int hopSize)
{
    // The level tables are made here, never first on the audio thread.
    LevelThresholds::get();
    // The result is ignored: the call is made so that the static table inside gets filled.
    NoiseHistogram::levelMagnitude(0, NoiseHistogram::standardLevelCount);
    m_format = format;
    m_fftSize = std::max(0, fftSize);
    m_hopSize = std::max(0, hopSize);
    checkHistrogramFormat();
    reserveWindow(m_reservedSeconds);
    reserveFrameRoom();
}

void NoiseEstimator::reserveFrameRoom()
{
    if (!hasFormat() || m_fftSize < 2)
        return;
    const int channels = m_format.getNumOfChannels(), bins = getNumBins();
    const size_t cells = size_t(channels) * size_t(bins);
    // At least one level, as in buildCumulativeCounts, so that the reserved sizes cover what it
    // resizes to.
    const size_t levels = size_t(std::max(m_levelCount, 1));
    m_lowest.reserve(cells);
    m_newLevels.reserve(cells);
    m_cumulative.reserve(cells * (levels + 1));
    m_highestCounted.reserve(cells * levels);
    // The estimate and the smoothed frame are made from the first frame
    // into these buffers.
    for (Signal32* room : {&m_noiseRoom, &m_smoothedRoom})
        emptyWithRoom(*room, channels, bins);
    for (Signal32* s : {&m_broadband, &m_maskSource})
        if (s->getData() == nullptr)
            emptyWithRoom(*s, channels, bins);
}

// Hands the reserved buffer to s only when s has none. The use count has to be 1: a buffer that
// another Signal32 still shares would otherwise be overwritten under it.
void NoiseEstimator::takeRoom(Signal32& s, Signal32& room)
{
    if (s.getData() == nullptr && room.getData() != nullptr && room.getData().use_count() == 1)
        s = std::move(room);
}

// The reverse of takeRoom. When the buffer is shared, or room already holds one, s simply lets go
// of its own.
void NoiseEstimator::keepRoom(Signal32& s, Signal32& room)
{
    // The buffer is kept, its values are not: taken up again, it reads as
    // not yet started.
    if (s.getData() != nullptr && s.getData().use_count() == 1 && room.getData() == nullptr)
    {
        room = std::move(s);
        // With 0 samples the buffer fails matchesFormat after takeRoom, so analyze copies the next
        // frame in instead of blending it with stale values.
        room.setSize(room.getNumOfChannels(), 0);
    }
    s = Signal32();
}

// The seconds are remembered even without a format, so that setFormat can repeat the reservation
// once the frame size is known.
void NoiseEstimator::reserveWindow(float seconds)
{
    m_reservedSeconds = seconds;
    if (!hasFormat() || m_hopSize <= 0)
        return;
    // Uses the longer of the two times: 2 s at 48000 Hz with a hop of 512 is floor(187.5) = 187
    // frames, for which 188 slots are reserved. The clamp comes before the cast to an integer.
    const double frames = std::floor(std::max(seconds, m_adaptationTime) * m_format.sampleRate / m_hopSize);
    const size_t cells = size_t(m_format.getNumOfChannels()) * size_t(getNumBins());
    m_window.reserve(static_cast<size_t>(std::clamp(frames, 1.0, 1e6)) + 1, cells);
}

// Starts the estimate again: mean, smoothed frame, window and counts are all dropped, while their
// buffers are kept where they can be. Without a format an existing histogram keeps its counts.
void NoiseEstimator::reset()
{
    m_frameCount = 0;
    keepRoom(m_noiseMagnitudes, m_noiseRoom);
    keepRoom(m_smoothed, m_smoothedRoom);
    m_window.clear();
    if (hasFormat())
    {
        // A histogram of the same layout is emptied where it is.
        if (m_histogram != nullptr && m_histogram->getNumChannels() == m_format.getNumOfChannels() &&
            m_histogram->getNumBins() == getNumBins() && m_histogram->getNumLevels() == m_levelCount)
        {
            m_histogram->clearCounts();
            m_histogram->setSampleRate(m_format.sampleRate);
        }
        else
            m_histogram = std::make_unique<NoiseHistogram>(m_format.getNumOfChannels(), getNumBins(), m_levelCount,
                                                           m_format.sampleRate);
        // Both caches describe the counts that were just cleared or replaced.
        m_lowestValid = false;
        m_cumulativeValid = false;
    }
}

// Brings the histogram to the current format. It is called before counts are added or compared
// with an input, and returns at once when the layout already fits. A missing histogram is made by
// reset; one of another layout is moved over by frequency.
void NoiseEstimator::checkHistrogramFormat()
{
    if (!hasFormat())
        return;
    if (m_histogram == nullptr)
    {
        reset();
        return;
    }
    const int channels = m_format.getNumOfChannels();
    const int bins = getNumBins();
    const double rate = m_format.sampleRate;
    const NoiseHistogram& old = *m_histogram;
    if (old.getNumChannels() == channels && old.getSampleRate() == rate && old.getNumBins() == bins
        && old.getNumLevels() == m_levelCount)
        return;

    auto h = std::make_unique<NoiseHistogram>(channels, bins, m_levelCount, rate);
    const int oldChannels = old.getNumChannels();
    const int oldBins = old.getNumBins();
    const int copied = std::min(old.getNumLevels(), m_levelCount);
    // A histogram without a usable rate is taken to have the current one, so that only the frame
    // sizes scale its bins.
    const double oldRate = old.getSampleRate() > 0.0 ? old.getSampleRate() : rate;
    if (oldChannels > 0 && oldBins > 0 && m_fftSize > 0)
    {
        // Old bins per new bin; 2 * oldBins - 2 is the old FFT size. With 1025 old bins, a new
        // size of 2048 and a change from 44100 to 48000 Hz, the step is 1.088, so new bin 100
        // takes its counts from old bin 109.
        const double step = (2.0 * oldBins - 2.0) * rate / (static_cast<double>(m_fftSize) * oldRate);
        for (int c = 0; c < channels; ++c)
        {
            // Added channels repeat the last old one, unlike NoiseHistogram::resize, which goes
            // through the channels in turn.
            const int from = std::min(c, oldChannels - 1);
            for (int j = 0; j < bins; ++j)
            {
                const double source = std::nearbyint(j * step);
                // New bins above the old top frequency take the last old bin. Clamping in double
                // keeps the cast in range.
                const int b = static_cast<int>(std::clamp(source, 0.0, static_cast<double>(oldBins - 1)));
                std::copy_n(old.getBinCounts(from, b), copied, h->getBinCounts(c, j));
            }
        }
    }
    // This frees the histogram that old refers to, so old must not be used from here on.
    m_histogram = std::move(h);
    m_lowestValid = false;
    m_cumulativeValid = false;
    // Frames counted into the old layout cannot be taken out of the new one.
    m_window.clear();
    // The smoothed frame has the old bin layout. Without it, analyze starts smoothing again from
    // the next frame.
    m_smoothed = Signal32();
    // The mean is rebuilt from the moved counts. The frame count stays, so later frames go on with
    // the weight they would have had.
    m_noiseMagnitudes = m_histogram->getMeanMagnitudes();
}

// Prepares the quantile lookups of getDynamicNoiseMagnitudes. For the counts 0, 3, 0, 2 the
// running sums are 0, 0, 3, 3, 5, the highest counted levels 0, 1, 1, 3, and the compact list
// holds the sums 3 and 5 at levels 1 and 3.
void NoiseEstimator::buildCumulativeCounts()
{
    const NoiseHistogram& h = *m_histogram;
    const int levels = h.getNumLevels();
    const size_t cells = size_t(h.getNumChannels()) * size_t(h.getNumBins());
    // One entry more than there are levels: entry i is the number of counts below level i, and the
    // last entry is the total.
    m_cumulative.resize(cells * size_t(levels + 1));
    m_highestCounted.resize(cells * size_t(std::max(levels, 1)));
    m_countsNonNegative = true;
    for (int c = 0; c < h.getNumChannels(); ++c)
        for (int b = 0; b < h.getNumBins(); ++b)
        {
            const size_t cell = size_t(c) * size_t(h.getNumBins()) + size_t(b);
            const std::int32_t* counts = h.getBinCounts(c, b);
            long long* sums = m_cumulative.data() + cell * size_t(levels + 1);
            std::int16_t* highest = m_highestCounted.data() + cell * size_t(std::max(levels, 1));
            long long sum = 0;
            int top = 0;
            sums[0] = 0;
            for (int l = 0; l < levels; ++l)
            {
                if (counts[l] != 0)
                    top = l;
                // A single negative counter clears the flag for the whole histogram. Running sums
                // may then fall, which rules out the binary search.
                m_countsNonNegative = m_countsNonNegative && counts[l] >= 0;
                sum += counts[l];
                sums[l + 1] = sum;
                highest[l] = std::int16_t(top);
            }
        }
    // The counted levels alone, with their running sums: where the counts
    // are not negative, the first level whose sum reaches a rank of 1 or more
    // is a counted one, and so is the highest counted level up to it.
    m_countedStart.resize(cells + 1);
    m_countedSums.clear();
    m_countedLevels.clear();
    for (size_t cell = 0; cell < cells; ++cell)
    {
        // The entries of a cell run from its own start up to the start of the next cell; an empty
        // cell has two equal starts.
        m_countedStart[cell] = std::uint32_t(m_countedSums.size());
        const long long* sums = m_cumulative.data() + cell * size_t(levels + 1);
        for (int l = 0; l < levels; ++l)
            if (sums[l + 1] != sums[l])
            {
                // Stored as double because the rank it is compared with is a fraction.
                m_countedSums.push_back(double(sums[l + 1]));
                m_countedLevels.push_back(std::int16_t(l));
            }
    }
    // Closes the range of the last cell.
    m_countedStart[cells] = std::uint32_t(m_countedSums.size());
    m_cumulativeValid = true;
}

// Changes one counter and keeps the lowest counted level in step with it. The running sums are not
// updated here, so callers have to clear m_cumulativeValid themselves.
void NoiseEstimator::countAt(int c, int b, int k, int step)
{
    NoiseHistogram& h = *m_histogram;
    const int levels = h.getNumLevels();
    const int bins = h.getNumBins();
    std::int32_t* counts = h.getBinCounts(c, b);
    // Counters read from a stored profile may already sit at the limit.
    const std::int64_t sum = std::int64_t(counts[k]) + step;
    // Held at the limits of the type instead of overflowing.
    counts[k] = std::int32_t(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
    if (!m_lowestValid)
        return;
    std::int16_t& lowest = m_lowest[static_cast<std::size_t>(c) * static_cast<std::size_t>(bins) + size_t(b)];
    // A counter that becomes positive can only move the lowest level down, so a minimum is enough.
    if (step > 0 && counts[k] > 0)
        lowest = std::min<std::int16_t>(lowest, std::int16_t(k));
    else if (k == lowest && counts[k] <= 0)
    {
        // When the lowest level runs empty, the next positive counter above it takes over: with
        // counts at 30 and 42, removing the one at 30 leaves 42. If none is left, the value
        // becomes levels, which readers take as no count.
        int l = k;
        while (l < levels && counts[l] <= 0)
            ++l;
        lowest = std::int16_t(l);
    }
}

// Capped at the last level, so that each index picks an existing counter and magnitudes of 1 or
// more fall into the top one. The frame must have the shape of the histogram.
void NoiseEstimator::levelsOf(const Signal32& frame, std::int16_t* levelsOut) const
{
    const NoiseHistogram& h = *m_histogram;
    const int bins = h.getNumBins();
    for (int c = 0; c < h.getNumChannels(); ++c)
        NoiseHistogram::levelIndices(frame.getReadPointer(c), bins, h.getNumLevels(), h.getNumLevels() - 1,
                                     levelsOut + size_t(c) * size_t(bins));
}

void NoiseEstimator::countLevels(const std::int16_t* added, const std::int16_t* removed)
{
    m_cumulativeValid = false;
    const NoiseHistogram& h = *m_histogram;
    const int bins = h.getNumBins();
    // Bin by bin: each counter sees the addition before the removal, as when
    // the frames are counted one after the other, in one pass over memory.
    constexpr int ahead = 8;
    for (int c = 0; c < h.getNumChannels(); ++c)
        for (int b = 0; b < bins; ++b)
        {
            const size_t cell = size_t(c) * size_t(bins) + size_t(b);
            if (b + ahead < bins)
            {
                // The counters a few bins on: one line each, far apart.
                const std::int32_t* next = h.getBinCounts(c, b + ahead);
                // Only a hint to the processor; the counts do not depend on it.
                __builtin_prefetch(next + added[cell + ahead], 1);
                __builtin_prefetch(next + removed[cell + ahead], 1);
            }
            // If both frames hit the same level, its counter goes from 1 to 2 and back to 1. It
            // does not pass through 0, which would set off the search for a new lowest level.
            countAt(c, b, added[cell], 1);
            countAt(c, b, removed[cell], -1);
        }
}

void NoiseEstimator::countLevels(const std::int16_t* levels, int step)
{
    m_cumulativeValid = false;
    const NoiseHistogram& h = *m_histogram;
    const int bins = h.getNumBins();
    for (int c = 0; c < h.getNumChannels(); ++c)
        for (int b = 0; b < bins; ++b)
            countAt(c, b, levels[size_t(c) * size_t(bins) + size_t(b)], step);
}

// Drops the oldest frame by moving the head. Its values stay in place until a later push uses the
// slot, but they have to be read through front before this call.
void NoiseEstimator::LevelWindow::popFront() noexcept
{
    if (m_count == 0)
        return;
    m_head = (m_head + 1) % m_slots;
    --m_count;
}

void NoiseEstimator::LevelWindow::reserve(size_t slots, size_t cells)
{
    // Frames of another size cannot stay in the ring, so all waiting ones are dropped together
    // with the storage.
    if (cells != m_frameCells)
    {
        m_cells.clear();
        m_frameCells = cells;
        m_slots = m_head = m_count = 0;
    }
    if (slots <= m_slots)
        return;
    // Copies the frames out in order of age, so the oldest lands in slot 0 and the head can go
    // back to 0. With 4 slots, head 3 and 2 frames, slots 3 and 0 become 0 and 1.
    std::vector<std::int16_t> grown(slots * cells);
    for (size_t i = 0; i < m_count; ++i)
        std::copy_n(m_cells.data() + ((m_head + i) % m_slots) * cells, cells, grown.data() + i * cells);
    m_cells = std::move(grown);
    m_slots = slots;
    m_head = 0;
}

// Returns the slot for the newest frame; the caller has to fill it with cells values. The pointer
// lasts until the storage is next reallocated.
std::int16_t* NoiseEstimator::LevelWindow::pushSlot(size_t cells)
{
    // Does nothing for the usual frame size. For a new one it empties the ring and makes the same
    // number of slots again.
    reserve(m_slots, cells);
    // A full ring doubles, starting from at least 4 slots, so a window that was not reserved far
    // enough still grows rarely.
    if (m_count == m_slots)
        reserve(std::max<size_t>(4, 2 * m_slots), cells);
    std::int16_t* slot = m_cells.data() + ((m_head + m_count) % m_slots) * cells;
    ++m_count;
    return slot;
}

// Takes one magnitude frame through the whole estimator: into the mean as it is, then optionally
// stripped of narrow peaks, smoothed over time, turned into levels and counted. Frames of the
// wrong shape are ignored.
void NoiseEstimator::analyze(const Signal32& x)
{
    if (!matchesFormat(x))
        return;
    // The level and counting loops below take their sizes from the histogram, so it has to fit the
    // frame first.
    checkHistrogramFormat();
    const int channels = x.getNumOfChannels();
    const int bins = x.getNumOfSamples();

    takeRoom(m_noiseMagnitudes, m_noiseRoom);
    // At a frame count of 0 the frame replaces the mean, even one that was set from a stored
    // profile.
    if (m_frameCount == 0 || !matchesFormat(m_noiseMagnitudes))
        copyInto(x, m_noiseMagnitudes);
    else
    {
        const auto n = static_cast<float>(m_frameCount);
        // A plain average over all frames since the reset: after 3 frames with mean 2, a value of
        // 6 gives 2 * 3/4 + 6 * 1/4 = 3.
        const float keep = n / (n + 1.0f);
        const float add = 1.0f / (n + 1.0f);
        for (int c = 0; c < channels; ++c)
        {
            float* m = m_noiseMagnitudes.getWritePointer(c);
            const float* v = x.getReadPointer(c);
            for (int b = 0; b < bins; ++b)
                m[b] = m[b] * keep + v[b] * add;
        }
    }
    ++m_frameCount;

    const bool broadband = m_mode == 2 || m_mode == 4;
    if (broadband)
        extractBroadbandNoise(x, m_broadband);
    // The broadband version goes only into the histogram; the mean above has already taken the raw
    // frame.
    const Signal32& y = broadband ? m_broadband : x;
    takeRoom(m_smoothed, m_smoothedRoom);
    if (!matchesFormat(m_smoothed))
        copyInto(y, m_smoothed);
    else
        for (int c = 0; c < channels; ++c)
        {
            float* s = m_smoothed.getWritePointer(c);
            const float* v = y.getReadPointer(c);
            // After a step from 0 to 1 the smoothed value goes 0.1, 0.19, 0.271 and so on, so a
            // single odd frame hardly moves the counted level.
            for (int b = 0; b < bins; ++b)
                s[b] = 0.1f * v[b] + 0.9f * s[b];
        }
    // Modes 2 and 3 forget old frames. In the other modes counts only accumulate.
    const bool windowed = m_mode == 2 || m_mode == 3;
    const size_t cells = size_t(m_histogram->getNumChannels()) * size_t(m_histogram->getNumBins());
    m_newLevels.resize(cells);
    levelsOf(m_smoothed, m_newLevels.data());
    std::size_t limit = 0;
    if (windowed)
    {
        // Recomputed for each frame, so a changed adaptation time takes effect with the next one.
        // The window holds at least one frame.
        const double frames = m_hopSize > 0 ? std::floor(m_adaptationTime * m_format.sampleRate / m_hopSize) : 1.0;
        limit = static_cast<std::size_t>(std::clamp(frames, 1.0, 1e9));
    }
    if (windowed && m_window.size() == limit)
    {
        // The steady window: one frame in, the oldest out.
        countLevels(m_newLevels.data(), m_window.front());
        // After the counting, which still reads the oldest frame, and before the push below, which
        // can then reuse its slot without growing the ring.
        m_window.popFront();
    }
    else
    {
        countLevels(m_newLevels.data(), 1);
        // The oldest frames leave before the newest goes in, so that the
        // window reuses their slots; the counts come out as before.
        while (windowed && m_window.size() + 1 > limit)
        {
            countLevels(m_window.front(), -1);
            m_window.popFront();
        }
    }
    // Stores exactly the levels that were counted, so that removing them later cancels the same
    // counters.
    if (windowed)
        std::copy(m_newLevels.begin(), m_newLevels.end(), m_window.pushSlot(cells));
}

Signal32 NoiseEstimator::extractBroadbandNoise(const Signal32& x)
{
    if (x.getNumOfSamples() <= 0)
        return x;
    Signal32 out;
    extractBroadbandNoise(x, out);
    return out;
}

// Takes out narrow peaks: each bin becomes the least of itself and two averages of bins on either
// side of it, raised by 3 dB. On a flat spectrum of 1 a peak of 10 comes out as 1.41, like its
// neighbours. The result is written while neighbours are still read from x, so out must not use
// the same samples.
void NoiseEstimator::extractBroadbandNoise(const Signal32& x, Signal32& out) const
{
    // The two-tap averages 6 and 9 bins away, edges extended by the first
    // and last bin: the centred kernels (0.5, 0 ..., 0.5) written out.
    const int bins = x.getNumOfSamples();
    if (bins <= 0)
    {
        out = x;
        return;
    }
    prepare(out, x.getNumOfChannels(), bins);
    constexpr float lift = 1.4125375f;
    for (int c = 0; c < x.getNumOfChannels(); ++c)
    {
        const float* v = x.getReadPointer(c);
        float* o = out.getWritePointer(c);
        const auto at = [&](int k) { return v[std::clamp(k, 0, bins - 1)]; };
        const auto edge = [&](int k) {
            const float near = 0.5f * at(k + 6) + 0.5f * at(k - 6);
            const float far = 0.5f * at(k + 9) + 0.5f * at(k - 9);
            o[k] = lift * std::min(v[k], std::min(near, far));
        };
        // The same sums without the edge tests where all four taps are inside.
        const int first = std::min(9, bins), last = std::max(first, bins - 9);
        for (int k = 0; k < first; ++k)
            edge(k);
        for (int k = first; k < last; ++k)
        {
            const float near = 0.5f * v[k + 6] + 0.5f * v[k - 6];
            const float far = 0.5f * v[k + 9] + 0.5f * v[k - 9];
            o[k] = lift * std::min(v[k], std::min(near, far));
        }
        for (int k = last; k < bins; ++k)
            edge(k);
    }
}

// Mode 4 computes the floor from the histogram anew on each call; the other modes return the
// running mean.
Signal32 NoiseEstimator::getNoiseMagnitudes() const
{
    if (m_mode == 4)
        return estimateNoiseFloor();
    return m_noiseMagnitudes;
}

Signal32 NoiseEstimator::getAdaptiveNoiseMagnitudes() const
{
    Signal32 out;
    getAdaptiveNoiseMagnitudes(out);
    return out;
}

// Gives each bin the magnitude of its lowest counted level, the quietest it has been within the
// counted frames. Although const, it fills the cache of lowest levels, so it must not run
// alongside analyze or another call.
void NoiseEstimator::getAdaptiveNoiseMagnitudes(Signal32& out) const
{
    if (m_histogram == nullptr)
    {
        out = Signal32();
        return;
    }
    const NoiseHistogram& h = *m_histogram;
    const int bins = h.getNumBins();
    const int levels = h.getNumLevels();
    if (!m_lowestValid)
    {
        // The full search is needed only after the histogram was replaced or cleared; in between,
        // countAt keeps the cache up to date.
        m_lowest.assign(static_cast<std::size_t>(h.getNumChannels()) * static_cast<std::size_t>(bins), 0);
        for (int c = 0; c < h.getNumChannels(); ++c)
            for (int b = 0; b < bins; ++b)
            {
                const std::int32_t* counts = h.getBinCounts(c, b);
                const std::int32_t* first =
                    std::find_if(counts, counts + levels, [](std::int32_t v) { return v > 0; });
                m_lowest[static_cast<std::size_t>(c) * static_cast<std::size_t>(bins) + size_t(b)] =
                    std::int16_t(first - counts);
            }
        m_lowestValid = true;
    }
    keptZeros(out, h.getNumChannels(), bins);
    for (int c = 0; c < out.getNumOfChannels(); ++c)
    {
        float* y = out.getWritePointer(c);
        for (int b = 0; b < bins; ++b)
        {
            const int k = m_lowest[static_cast<std::size_t>(c) * static_cast<std::size_t>(bins) + size_t(b)];
            // A bin without a positive counter has k equal to levels and keeps the 0 from above.
            if (k < levels)
                y[b] = NoiseHistogram::levelMagnitude(k, levels);
        }
    }
}

Signal32 NoiseEstimator::getDynamicNoiseMagnitudes(const Signal32& x)
{
    Signal32 out;
    getDynamicNoiseMagnitudes(x, out);
    return out;
}

// Picks a quantile of the noise that follows the input. For each channel it finds how many counted
// frames lie below the input, averaged over the bins, and then reads the magnitude at that rank
// from each bin's histogram. A louder input thus gives a higher noise estimate, bounded by levels
// that were counted.
void NoiseEstimator::getDynamicNoiseMagnitudes(const Signal32& x, Signal32& out)
{
    checkHistrogramFormat();
    // Cleared before the tests, so that an input that does not fit gets zeros in its own shape.
    keptZeros(out, x.getNumOfChannels(), x.getNumOfSamples());
    if (m_histogram == nullptr || m_noiseMagnitudes.getData() == nullptr || out.getData() == nullptr)
        return;
    const NoiseHistogram& h = *m_histogram;
    const int levels = h.getNumLevels();
    const int bins = x.getNumOfSamples();
    if (x.getNumOfChannels() != h.getNumChannels() || bins != h.getNumBins()
        || m_noiseMagnitudes.getNumOfChannels() != h.getNumChannels() || m_noiseMagnitudes.getNumOfSamples() != bins)
        return;
    const float floorValue = NoiseHistogram::levelMagnitude(0, levels);
    if (levels < 1)
    {
        // No levels: every quantile is the floor.
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            std::fill_n(out.getWritePointer(c), bins, floorValue);
        return;
    }
    if (!m_cumulativeValid)
        buildCumulativeCounts();
    std::vector<float>& values = m_dynamicValues;
    values.resize(static_cast<std::size_t>(bins));
    m_inputLevels.resize(static_cast<std::size_t>(bins));
    for (int c = 0; c < h.getNumChannels(); ++c)
    {
        const float* v = x.getReadPointer(c);
        const float* m = m_noiseMagnitudes.getReadPointer(c);
        const long long* sums = m_cumulative.data() + size_t(c) * size_t(bins) * size_t(levels + 1);
        const std::int16_t* highestCounted = m_highestCounted.data() + size_t(c) * size_t(bins) * size_t(levels);
        // The counts below the input's level: a running sum.
        NoiseHistogram::levelIndices(v, bins, levels, levels, m_inputLevels.data());
        double weighted = 0.0, weights = 0.0;
        constexpr int ahead = 16;
        for (int b = 0; b < bins; ++b)
        {
            // The levels are known: the running sums a few bins on are
            // fetched while these are added.
            if (b + ahead < bins)
                __builtin_prefetch(sums + size_t(b + ahead) * size_t(levels + 1)
                                   + size_t(m_inputLevels[size_t(b + ahead)]));
            // The level index may equal levels here, which reads the total: an input above the top
            // level has all counts below it.
            const long long below = sums[size_t(b) * size_t(levels + 1) + size_t(m_inputLevels[size_t(b)])];
            // Weighted by the power of the mean noise, so that the strong noise bins decide the
            // rank.
            const double w = static_cast<double>(m[b]) * m[b];
            weighted += static_cast<double>(below) * w;
            weights += w;
        }
        double rank = 0.0;
        // With means 1 and 3 and 10 and 50 counts below the input, the rank is (10 * 1 + 50 * 9) /
        // 10 = 46. It is at least 1, which the search through the counted levels relies on. A mean
        // of all zeros leaves it at 0, and each bin gets the floor value.
        if (weights > 0.0)
            rank = std::max(1.0, weighted / weights);
        for (int b = 0; b < bins; ++b)
        {
            float value = floorValue;
            if (rank > 0.0 && m_countsNonNegative)
            {
                // The first counted level whose running sum reaches the rank;
                // the highest counted level when none does.
                const size_t cell = size_t(c) * size_t(bins) + size_t(b);
                const std::uint32_t first = m_countedStart[cell], end = m_countedStart[cell + 1];
                // A bin without counts keeps the floor value.
                if (first != end)
                {
                    const std::uint32_t hit = firstAtLeast(m_countedSums.data() + first, end - first, rank);
                    // For the sums 3 and 5 at levels 1 and 3, a rank of 4 finds level 3. A rank of
                    // 7 finds none and is held at the last entry, again level 3.
                    value = NoiseHistogram::levelMagnitude(m_countedLevels[first + std::min(hit, end - first - 1)],
                                                           levels);
                }
            }
            else if (rank > 0.0)
            {
                // Negative counts: the first level whose running sum reaches
                // the rank (the last level when none does), and the highest
                // counted level up to it.
                const long long* s = sums + size_t(b) * size_t(levels + 1);
                // A linear search, because sums over negative counts need not ascend.
                int l = levels - 1;
                for (int i = 0; i < levels; ++i)
                    if (static_cast<double>(s[i + 1]) >= rank)
                    {
                        l = i;
                        break;
                    }
                value = NoiseHistogram::levelMagnitude(highestCounted[size_t(b) * size_t(levels) + size_t(l)], levels);
            }
            values[static_cast<std::size_t>(b)] = value;
        }
        float* y = out.getWritePointer(c);
        // Each bin takes the larger of its own value and that of the bin below. The unwidened
        // values stay in their own buffer; done in place, a peak would spread up through all later
        // bins.
        for (int b = 0; b < bins; ++b)
            y[b] = b == 0 ? values[0] : std::max(values[static_cast<std::size_t>(b)], values[static_cast<std::size_t>(b - 1)]);
    }
}

Signal32 NoiseEstimator::getNarrowBandMask() const
{
    Signal32 mask;
    getNarrowBandMask(mask);
    return mask;
}

// Sets 1 on narrow peaks of the noise spectrum and 0 elsewhere. Mode 3 looks at the lowest counted
// levels, mode 2 gives an empty mask of zeros, and the others use the mean.
void NoiseEstimator::getNarrowBandMask(Signal32& mask) const
{
    const int channels = m_format.getNumOfChannels();
    const int bins = getNumBins();
    keptZeros(mask, channels, bins);
    if (m_noiseMagnitudes.getData() == nullptr || m_mode == 2 || mask.getData() == nullptr)
        return;
    if (m_mode == 3)
        getAdaptiveNoiseMagnitudes(m_maskSource);
    const Signal32& s = m_mode == 3 ? m_maskSource : m_noiseMagnitudes;
    if (m_fftSize <= 3 || s.getNumOfChannels() != channels || s.getNumOfSamples() != bins)
        return;
    for (int c = 0; c < channels; ++c)
    {
        const float* v = s.getReadPointer(c);
        float* y = mask.getWritePointer(c);
        // The middle bin has to exceed both neighbours and 1.2 times their average: 1, 2, 1 marks
        // all three bins, 1, 1.1, 1 marks none. Only ones are written, so overlapping peaks join.
        for (int j = 0; j + 2 < bins; ++j)
            if (v[j + 1] > std::max(v[j], v[j + 2]) && v[j + 1] > 0.6f * (v[j] + v[j + 2]))
                y[j] = y[j + 1] = y[j + 2] = 1.0f;
    }
}

// Looks for the quietest clear peak in each bin's histogram, on the view that the noise sits below
// louder signal, and smooths the result across frequency. It returns an empty signal when nothing
// has been counted.
Signal32 NoiseEstimator::estimateNoiseFloor() const
{
    if (m_histogram == nullptr || m_histogram->isEmpty() || !hasFormat())
        return Signal32();
    const NoiseHistogram& h = *m_histogram;
    const int levels = h.getNumLevels();
    const int bins = h.getNumBins();
    Signal32 floors = zeros(h.getNumChannels(), bins);
    std::vector<float> curve(static_cast<std::size_t>(levels)), smooth(static_cast<std::size_t>(levels));
    for (int c = 0; c < h.getNumChannels(); ++c)
    {
        float* y = floors.getWritePointer(c);
        for (int b = 0; b < bins; ++b)
        {
            const std::int32_t* counts = h.getBinCounts(c, b);
            // Level 0 is left out because it collects silence and everything too quiet for the
            // scale, which would look like a peak.
            for (int l = 0; l < levels; ++l)
                curve[static_cast<std::size_t>(l)] = l == 0 ? 0.0f : static_cast<float>(counts[l]);
            float top = 0.0f;
            for (int l = 0; l < levels; ++l)
            {
                const float below = l > 0 ? curve[static_cast<std::size_t>(l - 1)] : 0.0f;
                const float above = l + 1 < levels ? curve[static_cast<std::size_t>(l + 1)] : 0.0f;
                // The weights add up to 1.5, which does not matter, since the curve is only
                // compared with itself.
                smooth[static_cast<std::size_t>(l)] = 0.25f * below + curve[static_cast<std::size_t>(l)] + 0.25f * above;
                top = std::max(top, smooth[static_cast<std::size_t>(l)]);
            }
            // With a tallest value of 400, peaks below 10 are passed over as stray counts.
            const float threshold = 0.025f * top;
            // Goes upwards and stops at the first peak, so a taller one at a higher level does not
            // win. Both neighbours have to be strictly lower; a bin without such a peak keeps 0.
            for (int p = 1; p + 1 < levels; ++p)
            {
                const float v = smooth[static_cast<std::size_t>(p)];
                if (v > std::max(smooth[static_cast<std::size_t>(p - 1)], smooth[static_cast<std::size_t>(p + 1)])
                    && v >= threshold)
                {
                    y[b] = NoiseHistogram::levelMagnitude(p, levels);
                    break;
                }
            }
        }
    }

    const HertzToBarkValueMapping bark;
    const double nyquist = h.getSampleRate() > 0.0 ? h.getSampleRate() / 2.0 : m_format.sampleRate / 2.0;
    const double zmax = bark.forward(nyquist);
    // Four bands per Bark: a top frequency at 24 Bark gives 96 bands.
    const int bands = static_cast<int>(std::nearbyint(4.0 * zmax));
    if (bands <= 0)
        return floors;
    MapScale toBands, toBins;
    // The position u is a fraction of the Bark range and the result a fraction of the top
    // frequency; the map below is its inverse.
    toBands.createInterpolationMap(bins, bands, [&](double u) { return bark.inverse(u * zmax) / nyquist; });
    toBins.createInterpolationMap(bands, bins, [&](double v) { return bark.forward(v * nyquist) / zmax; });
    std::vector<float> hann(7);
    float sum = 0.0f;
    // Centred on tap 3. Dividing by 7 rather than 6 keeps the outer taps above 0, at about 0.05.
    for (int i = 0; i < 7; ++i)
        sum += hann[static_cast<std::size_t>(i)]
            = static_cast<float>(0.5 + 0.5 * std::cos(2.0 * 3.14159265358979323846 * (i - 3) / 7.0));
    // Taps that add up to 1 leave a flat floor at its level.
    for (float& w : hann)
        w /= sum;
    FirFilter smoothing(kernelRows(h.getNumChannels(), hann));
    // Seven taps over quarter-Bark bands cover few bins at low frequencies and many at high ones.
    return toBins.apply(smoothing.applyDirectly(toBands.apply(floors), true));
}

// Takes ownership of h, which must not be null, and fits its levels and then its layout to the
// estimator. The mean is left to the callers, which each derive it in their own way.
void NoiseEstimator::adoptHistogram(std::unique_ptr<NoiseHistogram> h)
{
    if (h->getNumLevels() != m_levelCount)
        h->setLevelCount(m_levelCount);
    // Without a format the histogram is kept as it is, and the next setFormat carries it over by
    // frequency.
    if (hasFormat())
        h->resize(m_format.getNumOfChannels(), getNumBins(), m_format.sampleRate);
    m_histogram = std::move(h);
    m_lowestValid = false;
    m_cumulativeValid = false;
    // Frames of the window were never counted in this histogram.
    m_window.clear();
}

// Null is ignored and the current noise profile stays.
void NoiseEstimator::setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram)
{
    if (histogram == nullptr)
        return;
    adoptHistogram(std::move(histogram));
    m_noiseMagnitudes = m_histogram->getMeanMagnitudes();
}

// The histogram gets one count per bin at a rounded level, while the mean keeps the magnitudes
// exactly as given.
void NoiseEstimator::setFromNoiseMagnitudes(const Signal32& magnitudes, double sampleRate)
{
    adoptHistogram(std::make_unique<NoiseHistogram>(magnitudes, sampleRate));
    // Laid out like the histogram in adoptHistogram: channels repeat in turn and missing bins are
    // 0.
    if (hasFormat() && !matchesFormat(magnitudes))
        m_noiseMagnitudes = relayout(magnitudes, m_format.getNumOfChannels(), getNumBins());
    else
        m_noiseMagnitudes = magnitudes;
}
} // namespace velk::audio
