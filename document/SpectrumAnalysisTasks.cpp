/*
 * Turns blocks of audio into spectra laid out on a chosen frequency axis and collects them as an
 * average curve, a spectrogram or a histogram of levels. SpectralFrames does the part they share:
 * window, transform, then a weighted sum of bins for each point of the axis. The tasks follow one
 * order: beginAnalysis reads the settings and prepares the frames, analyze takes one block at a
 * time, and getResult labels the outcome and attaches a function that describes a position as
 * text. beginAnalysis starts the counters and collected data afresh, so a task can run again.
 */
#include "document/SpectrumAnalysisTasks.h"

#include "core/Localization.h"
#include "core/Range.h"
#include "core/dsp/WindowFunctions.h"
#include "core/graphics/Palettes.h"
#include "core/vector/DspOps.h"
#include "core/vector/FastLog.h"
#include "core/vector/Multiversion.h"
#include "core/vector/VectorOps.h"
#include "document/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace velk::editing
{
using audio::Signal32;
using types::Range;

namespace
{
// Attenuations outside this band give windows of no use (or overflow).
double checkedAttenuation(double value)
{
    // The finite check comes first because clamp would let NaN through. 250 becomes 200; NaN and
    // infinity become 120.
    return std::isfinite(value) ? std::clamp(value, 0.0, 200.0) : 120.0;
}

double nyquistOf(const audio::AudioClip* clip)
{
    return clip != nullptr ? clip->getAudioFormat().sampleRate / 2.0 : 22050.0;
}

std::vector<uint32_t> paletteTable(const PropertyContainer& settings, int id)
{
    // The setting may be held as an int or as the enum: the enum reading is the fallback of the
    // int reading, and Standard the fallback of both.
    const int palette = settings.getProperty<int>(id, settings.getProperty<graphics::StockPalette>(id, graphics::Standard));
    return graphics::Palettes::createColorTable(static_cast<graphics::StockPalette>(palette));
}

int scaleSetting(const PropertyContainer& settings, int id, int fallback)
{
    // Accepts an int first, then the enum, then the fallback.
    return settings.getProperty<int>(id, static_cast<int>(settings.getProperty<FrequencyScale>(id, FrequencyScale(fallback))));
}

float floatSetting(const PropertyContainer& settings, int id, float fallback)
{
    // Accepts a float first, then a double, then the fallback.
    return settings.getProperty<float>(id, float(settings.getProperty<double>(id, fallback)));
}

std::string timeText(const Range<long long>& range, float x)
{
    // The position is kept as a sample number between # marks: a quarter into 1000 to 5000 gives
    // #2000#.
    const long long position = range.start + (long long) (double(range.end - range.start) * double(x));
    std::string text = "#";
    text += std::to_string(position);
    text += "#, ";
    return text;
}

int cellIndex(float relative, int count)
{
    // Written as a negated test so that NaN goes to cell 0 as well.
    if (!(relative > 0.0f))
        return 0;
    // A relative position of 1 would fall one past the end: with 600 cells it is held at 599.
    return std::min(count - 1, int(relative * float(count)));
}
} // namespace

namespace
{
// The last normalised window made, kept for the next analysis of the same
// length and attenuation (making one takes n^2 / 2 multiply-adds). Shared
// read-only between the threads that run analyses.
struct WindowCache
{
    std::mutex lock;
    int size = 0;
    float ratio = 0.0f;
    Signal32 row;
};

Signal32 normalisedWindow(int size, float ratio)
{
    // One entry for the whole program. The lock covers only the lookup and the store, not the
    // making, so two threads may make the same window at once; the later one then replaces an
    // equal row.
    static WindowCache cache;
    {
        const std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.row.getData() != nullptr && cache.size == size && cache.ratio == ratio)
            return cache.row;
    }
    Signal32 row = audio::WindowFunctions::generateDolphChebyshevWindow(1, size, ratio);
    // The weights are scaled to add up to 2. With an unscaled transform, a sine of amplitude 1
    // centred on a bin then has magnitude 1, which is 0 dB.
    const float sum = vec::sum(row.getReadPointer(0), size);
    vec::mulC(row.getReadPointer(0), 2.0f / sum, row.getWritePointer(0), size);
    const std::lock_guard<std::mutex> guard(cache.lock);
    cache.size = size;
    cache.ratio = ratio;
    cache.row = row;
    return row;
}
} // namespace

void SpectralFrames::prepare(int channels, int size, double attenuation, const SpectralAxis& axis, int points)
{
    blockSize = size;
    transform.allocate(size);
    // Decibels to an amplitude ratio: 120 dB gives 10^6.
    const Signal32 row = normalisedWindow(size, float(std::pow(10.0, checkedAttenuation(attenuation) / 20.0)));
    window = Signal32(channels, size);
    // The samples are copied out, so the cached row is left untouched.
    for (int c = 0; c < channels; ++c)
        vec::move(row.getReadPointer(0), window.getWritePointer(c), size);
    // A real block of size samples has size / 2 + 1 separate bins, 2049 for 4096.
    spectrum = audio::ComplexSignal32(channels, size / 2 + 1);
    magnitudes = Signal32(channels, size / 2 + 1);
    frequencyMap.createInterpolationMap(size / 2 + 1, points, axis.binPosition(size / 2 + 1));
    levels = Signal32(channels, size / 2 + 1);
    mapped = Signal32(channels, points);
    mapGroups.clear();
    mapPoint.clear();
    mapStart.clear();
    mapWeights.clear();
    mapPoints = frequencyMap.getNumPoints();
    const std::vector<MapScale::LinearMapEntry>& entries = frequencyMap.getEntries();
    // Bins beyond the spectrum count as 0, as the map applies them.
    const auto countOf = [&](const MapScale::LinearMapEntry& e) {
        // The smallest of the entry's end, the bin count and the weights at hand sets the limit.
        // With 5 bins, start 3, end 7 and 4 weights, 2 bins are left; a start beyond the spectrum
        // gives 0.
        return std::max(0, std::min({e.end, size / 2 + 1, e.start + int(e.weights.size())}) - e.start);
    };
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Rows are brought together by bin count, so that mapInto can run one loop per count. The
    // stable sort keeps points of the same count in ascending order, and order remembers where
    // each result belongs.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return countOf(entries[size_t(x)]) < countOf(entries[size_t(y)]); });
    for (const int point : order)
    {
        const MapScale::LinearMapEntry& e = entries[size_t(point)];
        const int count = countOf(e);
        // A group records its count, first row, number of rows and first weight. Counts 2, 1, 2
        // for points 0 to 2 give the order 1, 0, 2 and two groups: count 1 from row 0 and weight
        // 0, then count 2 from row 1 and weight 1.
        if (mapGroups.empty() || mapGroups.back().count != count)
            mapGroups.push_back({count, int(mapPoint.size()), 0, int(mapWeights.size())});
        ++mapGroups.back().rows;
        mapPoint.push_back(point);
        mapStart.push_back(e.start);
        // Exactly count weights are appended per row, since the row loops step through the weights
        // by count.
        mapWeights.insert(mapWeights.end(), e.weights.begin(), e.weights.begin() + count);
    }
    pairedWeights.clear();
    // Doubled to line up with interleaved channel values, so a group's weights start at 2 *
    // firstWeight here.
    for (const float w : mapWeights)
        pairedWeights.insert(pairedWeights.end(), {w, w});
    // Left empty for a single channel, which never takes the paired path.
    pairedValues.assign(channels > 1 ? size_t(2 * (size / 2 + 1)) : 0, 0.0f);
}

namespace
{
// dst[k] = log2 p[k] of a bin's power (its level in dB is 10 log10 2 times
// that, 20 log10 |x[k]| without a root), within 5.6e-5 dB: the logarithm in
// a loop that vectorises, then the powers it does not cover (0, subnormal,
// infinite, NaN) from the library.
constexpr float decibelsPerLog2 = 3.01029996f;

// Bitwise, not short-circuited, so that the loops testing it vectorise.
inline int outsideNormal(float power)
{
    // The negations make NaN count as outside, since both comparisons with it are false.
    return int(!(power >= std::numeric_limits<float>::min())) | int(!(power <= std::numeric_limits<float>::max()));
}

// The logarithms of the powers the fast one does not cover, from the
// library: dst[stride * k] for bin k.
void mendOutsidePowers(const float* p, float* dst, int stride, int n)
{
    // Other entries of dst are left as the fast pass wrote them; a power of 0 becomes minus
    // infinity.
    for (int i = 0; i < n; ++i)
        if (outsideNormal(p[i]) != 0)
            dst[stride * i] = std::log2(p[i]);
}

VELK_MULTIVERSION void log2Powers(const float* __restrict p, float* __restrict dst, int n)
{
    // Flags are gathered over the whole loop instead of branching per bin; the repair pass runs
    // only if one was set.
    int outside = 0;
    for (int i = 0; i < n; ++i)
    {
        dst[i] = vec::log2OfNormalCoarse(p[i]);
        outside |= outsideNormal(p[i]);
    }
    if (outside != 0)
        mendOutsidePowers(p, dst, 1, n);
}

// The same for two channels' powers p0 and p1, bin k's at dst[2k] and
// dst[2k + 1].
VELK_MULTIVERSION void pairLog2Powers(const float* __restrict p0, const float* __restrict p1, float* __restrict dst,
                                      int n)
{
    int outside = 0;
    for (int i = 0; i < n; ++i)
    {
        const float a = p0[i], b = p1[i];
        dst[2 * i] = vec::log2OfNormalCoarse(a);
        dst[2 * i + 1] = vec::log2OfNormalCoarse(b);
        outside |= outsideNormal(a) | outsideNormal(b);
    }
    if (outside != 0)
    {
        mendOutsidePowers(p0, dst, 2, n);
        mendOutsidePowers(p1, dst + 1, 2, n);
    }
}
} // namespace

namespace
{
#if defined(__GNUC__) && !defined(__clang__)
// mapGroup's constant counts help only if the row loop is really inlined, so GCC is told to do it.
#define VELK_INLINE_ROWS __attribute__((always_inline)) inline
#else
#define VELK_INLINE_ROWS inline
#endif

// What a row's weighted sum s becomes: (s * gain - floor) * scale (the sum
// itself for 1, 0, 1).
struct RowScale
{
    // The defaults leave the sum as it is. For the spectrogram, a log2 sum of -15.95 times 3.01 is
    // about -48 dB; with floor -96 and scale 1/96 it becomes 0.5.
    float gain = 1.0f, floor = 0.0f, scale = 1.0f;
    float operator()(float sum) const { return (sum * gain - floor) * scale; }
};

// dst[point[r]] = the weighted sum of count bins from start[r], for rows of
// one bin count, summed in the bins' order. Inlined where the count is a
// constant, so that each small count gets its own unrolled loop.
VELK_INLINE_ROWS void mapRows(const float* __restrict src, float* __restrict dst, const int* point, const int* start,
                              const float* w, int rows, int count, RowScale out)
{
    // w moves on by count per row, which relies on weights packed row after row as prepare leaves
    // them.
    for (int r = 0; r < rows; ++r, w += count)
    {
        const float* s = src + start[r];
        // For the constant counts up to 8 this test can be settled when the loop is compiled; long
        // rows go to vec::dot.
        if (count >= 16)
            dst[point[r]] = out(vec::dot(w, s, count));
        else
        {
            float sum = 0.0f;
            for (int k = 0; k < count; ++k)
                sum += w[k] * s[k];
            dst[point[r]] = out(sum);
        }
    }
}

void mapGroup(const float* __restrict src, float* __restrict dst, const int* point, const int* start, const float* w,
              int rows, int count, RowScale out)
{
    // Counts up to 8 pass a literal, so each call can be compiled with a fixed loop length; the
    // default handles any larger count.
    switch (count)
    {
        case 0: return mapRows(src, dst, point, start, w, rows, 0, out);
        case 1: return mapRows(src, dst, point, start, w, rows, 1, out);
        case 2: return mapRows(src, dst, point, start, w, rows, 2, out);
        case 3: return mapRows(src, dst, point, start, w, rows, 3, out);
        case 4: return mapRows(src, dst, point, start, w, rows, 4, out);
        case 5: return mapRows(src, dst, point, start, w, rows, 5, out);
        case 6: return mapRows(src, dst, point, start, w, rows, 6, out);
        case 7: return mapRows(src, dst, point, start, w, rows, 7, out);
        case 8: return mapRows(src, dst, point, start, w, rows, 8, out);
        default: return mapRows(src, dst, point, start, w, rows, count, out);
    }
}

#if defined(__GNUC__)
// mapInto tests this. Where the vector extension is missing, its one-channel loop takes every
// channel.
#define VELK_PAIRED_MAP 1
using Floats4 = float __attribute__((vector_size(16)));

// The same for two interleaved channels (v holds bin k's values at 2k and
// 2k + 1, w each weight twice): two bins per vector.
VELK_INLINE_ROWS void mapPairedRows(const float* __restrict v, float* __restrict dst0, float* __restrict dst1,
                                    const int* point, const int* start, const float* w, int rows, int count,
                                    RowScale out)
{
    for (int r = 0; r < rows; ++r, w += 2 * count)
    {
        const float* s = v + 2 * start[r];
        Floats4 sum{};
        int k = 0;
        for (; k + 2 <= count; k += 2)
        {
            Floats4 a, b;
            // Copied in, not read through a vector pointer, because start can put the data at any
            // float address.
            std::memcpy(&a, w + 2 * k, sizeof(a));
            std::memcpy(&b, s + 2 * k, sizeof(b));
            sum += a * b;
        }
        // Lanes 0 and 2 hold the first channel, lanes 1 and 3 the second.
        float first = sum[0] + sum[2], second = sum[1] + sum[3];
        // An odd count leaves one bin over: of 5 bins, two vectors cover 0 to 3 and this adds the
        // last.
        if (k < count)
        {
            first += w[2 * k] * s[2 * k];
            second += w[2 * k + 1] * s[2 * k + 1];
        }
        dst0[point[r]] = out(first);
        dst1[point[r]] = out(second);
    }
}

VELK_MULTIVERSION void mapPairedGroup(const float* __restrict v, float* __restrict dst0, float* __restrict dst1,
                                      const int* point, const int* start, const float* w, int rows, int count,
                                      RowScale out)
{
    // No case for 0: mapInto fills rows without bins itself.
    switch (count)
    {
        case 1: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 1, out);
        case 2: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 2, out);
        case 3: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 3, out);
        case 4: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 4, out);
        case 5: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 5, out);
        case 6: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 6, out);
        case 7: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 7, out);
        case 8: return mapPairedRows(v, dst0, dst1, point, start, w, rows, 8, out);
        default: return mapPairedRows(v, dst0, dst1, point, start, w, rows, count, out);
    }
}

// dst[2k] = a[k], dst[2k + 1] = b[k].
VELK_MULTIVERSION void interleave(const float* __restrict a, const float* __restrict b, float* __restrict dst, int n)
{
    for (int k = 0; k < n; ++k)
    {
        dst[2 * k] = a[k];
        dst[2 * k + 1] = b[k];
    }
}
#endif
} // namespace

// Maps one block and returns a row of points per channel, as decibels or as linear magnitudes. The
// returned signal refers to the kept block, so a new one is made if a caller still holds the last
// result; otherwise its values would change under that caller.
Signal32 SpectralFrames::mappedMagnitudes(const Signal32& block, bool decibels)
{
    // A block of the wrong size gives an empty signal, which callers notice by its sample count.
    if (block.getNumOfSamples() != blockSize)
        return {};
    const int channels = std::min(block.getNumOfChannels(), window.getNumOfChannels());
    // The map applied as MapScale applies it, into the block kept for it.
    if (mapped.getData() == nullptr || mapped.getData().use_count() > 1 || mapped.getNumOfChannels() != channels)
        mapped = Signal32(channels, mapPoints);
    // mapInto finds channel c at first + stride * c, so the rows must lie at equal distances.
    const std::ptrdiff_t stride = channels > 1 ? mapped.getWritePointer(1) - mapped.getWritePointer(0) : 0;
    mapInto(block, channels, decibels, mapped.getWritePointer(0), stride, 0.0f, 1.0f);
    return mapped;
}

// Writes straight into the caller's memory, which needs room for a full row of points at each
// stride. Nothing is written when false is returned.
bool SpectralFrames::mapLevelsInto(const Signal32& block, float* first, std::ptrdiff_t stride, float floor,
                                   float scale)
{
    if (block.getNumOfSamples() != blockSize)
        return false;
    mapInto(block, std::min(block.getNumOfChannels(), window.getNumOfChannels()), true, first, stride, floor, scale);
    return true;
}

void SpectralFrames::mapInto(const Signal32& block, int channels, bool decibels, float* first, std::ptrdiff_t stride,
                             float floor, float scale)
{
    // Levels come from the bins' powers (as logarithms, the map's rows
    // scaled to decibels); magnitudes from the spectrum.
    if (decibels)
        for (int c = 0; c < channels; ++c)
            transform.forwardWindowedPowers(block.getReadPointer(c), window.getReadPointer(c),
                                            magnitudes.getWritePointer(c));
    else
    {
        for (int c = 0; c < channels; ++c)
            transform.forwardWindowed(block.getReadPointer(c), window.getReadPointer(c), spectrum.getWritePointer(c));
        computeMagnitudes(spectrum, magnitudes, channels);
    }
    // In decibel mode magnitudes holds powers, and the rows sum their log2 values; the factor to
    // decibels is applied once per row instead of once per bin. Floor and scale then follow in the
    // same step.
    const RowScale out{decibels ? decibelsPerLog2 : 1.0f, floor, scale};
    const Signal32& values = decibels ? levels : magnitudes;
    const int bins = blockSize / 2 + 1;
    const auto row = [&](int c) { return first + stride * c; };
    // Shared by both loops: 5 channels go as 0 and 1, 2 and 3, then 4 alone.
    int c = 0;
#if VELK_PAIRED_MAP
    // Channels two at a time, through the pair's interleaved values.
    for (; c + 2 <= channels; c += 2)
    {
        // The pair's logarithms go straight into pairedValues; levels is filled only for a channel
        // taken alone.
        if (decibels)
            pairLog2Powers(magnitudes.getReadPointer(c), magnitudes.getReadPointer(c + 1), pairedValues.data(), bins);
        else
            interleave(values.getReadPointer(c), values.getReadPointer(c + 1), pairedValues.data(), bins);
        for (const MapGroup& g : mapGroups)
        {
            const int* point = mapPoint.data() + g.firstRow;
            if (g.count == 0)
                for (int r = 0; r < g.rows; ++r)
                    row(c)[point[r]] = row(c + 1)[point[r]] = out(0.0f);
            else
                mapPairedGroup(pairedValues.data(), row(c), row(c + 1), point, mapStart.data() + g.firstRow,
                               pairedWeights.data() + 2 * g.firstWeight, g.rows, g.count, out);
        }
    }
#endif
    // Takes the odd last channel, or all of them where the paired loop is not compiled.
    for (; c < channels; ++c)
    {
        if (decibels)
            log2Powers(magnitudes.getReadPointer(c), levels.getWritePointer(c), bins);
        for (const MapGroup& g : mapGroups)
            mapGroup(values.getReadPointer(c), row(c), mapPoint.data() + g.firstRow, mapStart.data() + g.firstRow,
                     mapWeights.data() + g.firstWeight, g.rows, g.count, out);
    }
}

// ---------------------------------------------------------------------------

SpectrumAnalysisTask::SpectrumAnalysisTask(const std::string& taskName, std::shared_ptr<audio::AudioClip> c,
                                           const Selection& s, BaseTask::Listener* listener)
    : BaseAnalysisTask(taskName, std::move(c), s, listener)
{
}

void SpectrumAnalysisTask::resetSettings()
{
    // Stores the starting values as properties; the upper frequency follows the clip, 24000 for a
    // rate of 48000. beginAnalysis carries fallbacks of its own for properties that are missing.
    setProperty(BlockSize, 4096, true);
    setProperty(Resolution, 1600, true);
    setProperty(WindowAttenuation, 120.0f, true);
    setProperty(Scale, FrequencyScale::Logarithmic, true);
    setProperty(MinimumFrequency, 20.0f, true);
    setProperty(MaximumFrequency, float(nyquistOf(clip.get())), true);
    setProperty(MinimumAmplitude, -96.0f, true);
    setProperty(MaximumAmplitude, 0.0f, true);
}

void SpectrumAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    blockSize = checkedBlockSize(getProperty<int>(BlockSize, 4096), 4096);
    // Half-block steps: 4096 samples move on by 2048, so neighbouring blocks share half their
    // samples. blockCount stays 0 here, where the spectrogram sets a number of blocks instead of a
    // hop.
    hopSize = blockSize / 2;
    centerBlocks = true;
    blockCount = 0;
    channelCount = std::max(format.getNumOfChannels(), 1);
    points = checkedCount(getProperty<int>(Resolution, 1600), 1, maximumPoints);
    analysedBlocks = 0;
    accumulator = Signal32(channelCount, points, 0.0f);
    axis.configure(scaleSetting(*this, Scale, 1), 1, floatSetting(*this, MinimumFrequency, 20.0f),
                   floatSetting(*this, MaximumFrequency, float(format.sampleRate / 2.0)), format.sampleRate,
                   floatSetting(*this, MinimumAmplitude, -96.0f), floatSetting(*this, MaximumAmplitude, 0.0f), -96.0,
                   0.0);
    // Prepared last, since the map needs the configured axis and the point count.
    frames.prepare(channelCount, blockSize, floatSetting(*this, WindowAttenuation, 120.0f), axis, points);
}

void SpectrumAnalysisTask::analyze(const Signal32& block)
{
    // Magnitudes are averaged before the change to decibels: 1 and 0.01 average to 0.505, about
    // -5.9 dB, where averaging their levels would give -20.
    const Signal32 mapped = frames.mappedMagnitudes(block, false);
    // A block that could not be mapped is neither added nor counted, so the divisor matches the
    // sum.
    if (mapped.getNumOfSamples() != points)
        return;
    accumulator += mapped;
    ++analysedBlocks;
}

Signal32 SpectrumAnalysisTask::getLevels() const
{
    // Avoids dividing by 0 blocks; the lower limits keep the sizes valid before a first run.
    if (analysedBlocks == 0 || accumulator.getNumOfSamples() == 0)
        return Signal32(std::max(channelCount, 1), std::max(points, 0), -INFINITY);
    Signal32 average(accumulator.getNumOfChannels(), accumulator.getNumOfSamples());
    for (int c = 0; c < average.getNumOfChannels(); ++c)
        vec::mulC(accumulator.getReadPointer(c), 1.0f / float(analysedBlocks), average.getWritePointer(c),
                  average.getNumOfSamples());
    return Signal32::toDecibel(average);
}

std::shared_ptr<AnalysisResult> SpectrumAnalysisTask::getResult()
{
    auto result = std::make_shared<AnalysisResult>();
    const Signal32 level = getLevels();
    Signal32 curve(level.getNumOfChannels(), level.getNumOfSamples());
    const double lo = axis.minAmplitude, hi = axis.maxAmplitude;
    for (int c = 0; c < level.getNumOfChannels(); ++c)
        for (int i = 0; i < level.getNumOfSamples(); ++i)
        {
            // Level to height within the axis: -24 dB between -96 and 0 is 0.75. Minus infinity is
            // clamped to 0, but NaN would pass through clamp and is caught separately.
            const double v = (double(level.getReadPointer(c)[i]) - lo) / (hi - lo);
            curve.getWritePointer(c)[i] = float(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0));
        }
    result->curve = curve;
    result->setProperty(AnalysisResult::VerticalLabel, localization::translate("Spectral level (dB)"), false);
    result->setProperty(AnalysisResult::VerticalRange, Range<double>(lo, hi), false);
    result->setProperty(AnalysisResult::HorizontalLabel, localization::translate("Frequency (Hz)"), false);
    result->setProperty(AnalysisResult::HorizontalRange, Range<double>(axis.minFrequency, axis.maxFrequency), false);
    result->setProperty(AnalysisResult::HorizontalScale, axis.mapping, false);
    const SpectralAxis a = axis; // the result's own: the task may run again or go
    // Holds the unclamped levels, so the text can show a level the curve cuts off at its edge. A
    // channel out of range leaves the number out.
    result->valueText = [a, level](int channel, float x, float) {
        const int n = level.getNumOfSamples();
        std::string text = fixedOneDecimal(a.frequencyAt(x)) + " Hz, ";
        if (n > 0 && channel >= 0 && channel < level.getNumOfChannels())
            text += fixedOneDecimal(level.getReadPointer(channel)[cellIndex(x, n)]);
        return text + " dB";
    };
    return result;
}

// ---------------------------------------------------------------------------

SpectrogramAnalysisTask::SpectrogramAnalysisTask(const std::string& taskName, std::shared_ptr<audio::AudioClip> c,
                                                 const Selection& s, BaseTask::Listener* listener)
    : BaseAnalysisTask(taskName, std::move(c), s, listener)
{
}

void SpectrogramAnalysisTask::resetSettings()
{
    setProperty(BlockSize, 2048, true);
    setProperty(VerticalResolution, 600, true);
    setProperty(HorizontalResolution, 1024, true);
    setProperty(WindowAttenuation, 120.0f, true);
    setProperty(Scale, FrequencyScale::Mel, true);
    setProperty(MinimumFrequency, 20.0f, true);
    setProperty(MaximumFrequency, float(nyquistOf(clip.get())), true);
    setProperty(MinimumAmplitude, -96.0f, true);
    setProperty(MaximumAmplitude, 0.0f, true);
    setProperty(Palette, graphics::Standard, true);
}

void SpectrogramAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    blockSize = checkedBlockSize(getProperty<int>(BlockSize, 2048), 2048);
    // One block per column, so the horizontal resolution is the number of blocks; at least 2.
    blockCount = checkedCount(getProperty<int>(HorizontalResolution, 1024), 2, maximumPoints);
    channelCount = std::max(format.getNumOfChannels(), 1);
    const int rows = checkedCount(getProperty<int>(VerticalResolution, 600), 1, maximumPoints / 4);
    analysedBlocks = 0;
    result = std::make_shared<AnalysisResult>(channelCount, blockCount, rows);
    axis.configure(scaleSetting(*this, Scale, 0), 0, floatSetting(*this, MinimumFrequency, 20.0f),
                   floatSetting(*this, MaximumFrequency, float(format.sampleRate / 2.0)), format.sampleRate,
                   floatSetting(*this, MinimumAmplitude, -96.0f), floatSetting(*this, MaximumAmplitude, 0.0f), -96.0,
                   0.0);
    // One point per row, so a mapped frame fits a grid column cell for cell.
    frames.prepare(channelCount, blockSize, floatSetting(*this, WindowAttenuation, 120.0f), axis, rows);
}

void SpectrogramAnalysisTask::analyze(const Signal32& block)
{
    // The block is written straight into the grid, so a surplus block or a row count that differs
    // from the map must be turned away first.
    if (result == nullptr || analysedBlocks >= result->columns || frames.getNumPoints() != result->rows)
        return;
    // The column's cells of every channel, one channel's column after the other's.
    const float lo = float(axis.minAmplitude), scale = float(1.0 / (axis.maxAmplitude - axis.minAmplitude));
    // Cells are stored unclamped: between -96 and 0 dB, -48 gives 0.5 and -120 gives -0.25.
    float* first = result->values.data() + result->indexOf(0, analysedBlocks, 0);
    // Distance from a cell to the same cell of the next channel: 1024 columns of 600 rows are
    // 614400 values.
    const std::ptrdiff_t stride = std::ptrdiff_t(result->columns) * result->rows;
    if (frames.mapLevelsInto(block, first, stride, lo, scale))
        ++analysedBlocks;
}

std::shared_ptr<AnalysisResult> SpectrogramAnalysisTask::getResult()
{
    if (result == nullptr)
        return {};
    const Range<long long> range = selection.timeRange;
    result->setProperty(AnalysisResult::VerticalLabel, localization::translate("Frequency (Hz)"), false);
    result->setProperty(AnalysisResult::VerticalRange, Range<double>(axis.minFrequency, axis.maxFrequency), false);
    result->setProperty(AnalysisResult::VerticalScale, axis.mapping, false);
    result->setProperty(AnalysisResult::VerticalIsTime, false, false);
    result->setProperty(AnalysisResult::HorizontalIsTime, true, false);
    result->setProperty(AnalysisResult::SelectionRange, range, false);
    const SpectralAxis a = axis; // the result's own: the task may run again or go
    // A plain pointer, because a shared one held by the result's own function would keep the
    // result alive for ever. The function must therefore not be used after the result is gone.
    const AnalysisResult* grid = result.get();
    result->valueText = [a, grid, range](int channel, float x, float y) {
        std::string text = timeText(range, x) + fixedOneDecimal(a.frequencyAt(y)) + " Hz, ";
        if (!grid->values.empty())
        {
            const float v = grid->cellClamped(channel, cellIndex(x, grid->columns), cellIndex(y, grid->rows));
            // Undoes the scaling done in analyze: 0.75 is -24 dB between -96 and 0.
            text += fixedOneDecimal(a.minAmplitude + (a.maxAmplitude - a.minAmplitude) * v);
        }
        return text + " dB";
    };
    return result;
}

std::vector<uint32_t> SpectrogramAnalysisTask::createColorTable()
{
    return paletteTable(*this, Palette);
}

// ---------------------------------------------------------------------------

SpectralHistogramAnalysisTask::SpectralHistogramAnalysisTask(const std::string& taskName,
                                                             std::shared_ptr<audio::AudioClip> c, const Selection& s,
                                                             BaseTask::Listener* listener)
    : BaseAnalysisTask(taskName, std::move(c), s, listener)
{
}

void SpectralHistogramAnalysisTask::resetSettings()
{
    setProperty(HorizontalResolution, 1200, true);
    setProperty(VerticalResolution, 600, true);
    setProperty(BlockSize, 2048, true);
    setProperty(WindowAttenuation, 120.0f, true);
    // 100 makes the cells percentages of the blocks analysed.
    setProperty(Intensity, 100.0f, true);
    setProperty(Scale, FrequencyScale::Logarithmic, true);
    setProperty(MinimumFrequency, 20.0f, true);
    setProperty(MaximumFrequency, float(nyquistOf(clip.get())), true);
    setProperty(MinimumAmplitude, -96.0f, true);
    setProperty(MaximumAmplitude, -12.0f, true);
    setProperty(Palette, graphics::Standard, true);
}

void SpectralHistogramAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    channelCount = std::max(format.getNumOfChannels(), 1);
    blockSize = checkedBlockSize(getProperty<int>(BlockSize, 2048), 2048);
    hopSize = std::max(blockSize / 4, 1);
    blockCount = 0;
    centerBlocks = false;
    const int columns = checkedCount(getProperty<int>(HorizontalResolution, 1200), 1, maximumPoints);
    const int rows = checkedCount(getProperty<int>(VerticalResolution, 600), 1, maximumPoints / 4);
    axis.configure(scaleSetting(*this, Scale, 1), 1, floatSetting(*this, MinimumFrequency, 20.0f),
                   floatSetting(*this, MaximumFrequency, float(format.sampleRate / 2.0)), format.sampleRate,
                   floatSetting(*this, MinimumAmplitude, -96.0f), floatSetting(*this, MaximumAmplitude, -12.0f),
                   -96.0, -12.0);
    result = std::make_shared<AnalysisResult>(channelCount, columns, rows);
    analysedBlocks = 0;
    finished = false;
    frames.prepare(channelCount, blockSize, floatSetting(*this, WindowAttenuation, 120.0f), axis, columns);
}

void SpectralHistogramAnalysisTask::analyze(const Signal32& block)
{
    // Blocks cut off by the end of the range would count levels the audio
    // never had; they count only when no whole block exists.
    if (validLength < block.getNumOfSamples() && analysedBlocks > 0)
        return;
    const Signal32 levels = frames.mappedMagnitudes(block, true);
    // Counted even where levels fall outside the grid, so cells stay shares of the blocks taken.
    ++analysedBlocks;
    if (result == nullptr || levels.getNumOfSamples() != result->columns)
        return;
    const double lo = axis.minAmplitude, width = axis.maxAmplitude - axis.minAmplitude;
    const int rows = result->rows;
    for (int c = 0; c < std::min(channelCount, levels.getNumOfChannels()); ++c)
    {
        const float* l = levels.getReadPointer(c);
        for (int i = 0; i < result->columns; ++i)
        {
            // Level to row: with -96 to -12 dB and 600 rows, -54 gives 42 / 84 * 600 = 300.
            const double index = std::trunc((double(l[i]) - lo) / width * double(rows));
            // Compared as doubles before the conversion to int, which is undefined for NaN,
            // infinity and values too large. The top is exclusive: -12 itself gives 600 and is not
            // counted.
            if (index >= 0.0 && index < double(rows))
                result->values[result->indexOf(c, i, int(index))] += 1.0f;
        }
    }
}

std::shared_ptr<AnalysisResult> SpectralHistogramAnalysisTask::getResult()
{
    if (result == nullptr)
        return {};
    if (!finished && analysedBlocks > 0)
    {
        // Counts become shares of the blocks, once.
        const float factor = floatSetting(*this, Intensity, 100.0f) / float(analysedBlocks);
        // With 200 blocks and intensity 100 the factor is 0.5, so a count of 50 becomes 25.
        // finished keeps a second call from scaling again, and the blocks must all be in before
        // the first call.
        for (float& v : result->values)
            v *= factor;
        finished = true;
    }
    result->setProperty(AnalysisResult::VerticalLabel, localization::translate("Spectral level (dB)"), false);
    result->setProperty(AnalysisResult::VerticalRange, Range<double>(axis.minAmplitude, axis.maxAmplitude), false);
    result->setProperty(AnalysisResult::HorizontalLabel, localization::translate("Frequency (Hz)"), false);
    result->setProperty(AnalysisResult::HorizontalRange, Range<double>(axis.minFrequency, axis.maxFrequency), false);
    result->setProperty(AnalysisResult::HorizontalScale, axis.mapping, false);
    const SpectralAxis a = axis; // the result's own: the task may run again or go
    // Plain for the same reason as in the spectrogram: a shared pointer here would tie the result
    // to itself.
    const AnalysisResult* grid = result.get();
    result->valueText = [a, grid](int channel, float x, float y) {
        std::string text = fixedOneDecimal(a.frequencyAt(x)) + " Hz, " +
                           fixedOneDecimal(a.minAmplitude + (a.maxAmplitude - a.minAmplitude) * y) + " dB, ";
        // The cell holds the share of blocks in percent at the default intensity.
        const float v = grid->cellClamped(channel, cellIndex(x, grid->columns), cellIndex(y, grid->rows));
        return text + fixedOneDecimal(v) + " %";
    };
    return result;
}

std::vector<uint32_t> SpectralHistogramAnalysisTask::createColorTable()
{
    return paletteTable(*this, Palette);
}
} // namespace velk::editing
