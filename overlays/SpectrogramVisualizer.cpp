/*
 * Draws a spectrogram. createRenderJob copies the settings into a SpectrogramJob, whose render
 * walks the bitmap column by column: ColumnReadAhead supplies a block of samples,
 * SpectrogramColumnAnalysis turns it into intensities from 0 to 1 per bin, and an interpolation
 * map spreads the bins over the lane rows as palette colours. The visualizer stores the visible
 * band in units of the current frequency mapping, so band and mapping have to change together. A
 * job works from its own settings and shared references and does not go back to the visualizer.
 */
#include "overlays/SpectrogramVisualizer.h"

#include "core/Localization.h"
#include "core/dsp/WindowFunctions.h"
#include "core/graphics/Palettes.h"
#include "core/vector/DspOps.h"
#include "core/vector/FastLog.h"
#include "core/vector/Multiversion.h"
#include "core/vector/VectorOps.h"
#include "overlays/ColumnReadAhead.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velk::audio
{
namespace
{
// Scales each row to a sum of 1, so the weighted sum of a constant 0.5 is 0.5 whatever the
// window's length. That puts the long and the short spectrum on one level scale. A row summing to
// 0 is left alone, which avoids dividing by zero.
Signal32 normalisedRows(Signal32 window)
{
    for (int c = 0; c < window.getNumOfChannels(); ++c)
    {
        float* row = window.getWritePointer(c);
        const float total = vec::sum(row, window.getNumOfSamples());
        if (total != 0.0f)
            vec::mulC(row, 1.0f / total, row, window.getNumOfSamples());
    }
    return window;
}

constexpr float smallestNormal = 1.17549435e-38f;
constexpr float lnToDecibels = 4.3429448190325182f; // 10 / ln(10)

// ln p of a bin's power p times factor (10 / ln 10: decibels). Powers below
// the smallest normal float (under -379 dB, and 0) and NaN give -inf.
inline float logPower(float power, float factor)
{
    // The logarithm is taken for unusable powers too and then discarded, so the loops calling this
    // need a select and no early exit. A power of 1e-10 with the decibel factor gives -100.
    const float v = vec::lnOfNormal(power) * factor;
    return power >= smallestNormal ? v : -INFINITY; // NaN too: the first colour
}

// dst = samples * window (callers leave out a window's zero ends).
VELK_MULTIVERSION void applyWindow(const float* __restrict samples, const float* __restrict window,
                                   float* __restrict dst, int n)
{
    // The pointers are __restrict here and in the loops below: dst must not overlap an input.
    for (int i = 0; i < n; ++i)
        dst[i] = samples[i] * window[i];
}

// The shared powers loop, built for each instruction set.
VELK_MULTIVERSION void binPowers(const std::complex<float>* __restrict x, float* __restrict power, int n)
{
    vec::binPowers(x, power, n);
}

// Zero power stays -inf in db; nothing is limited to the level range here.
VELK_MULTIVERSION void powersToDecibels(const float* __restrict power, float* __restrict db, int n)
{
    for (int k = 0; k < n; ++k)
        db[k] = logPower(power[k], lnToDecibels);
}

// v limited to 0 .. 1, -inf to 0 (v is never NaN: logPower makes NaN powers
// -inf, and the levels are finite). Non-negative floats order as their bits
// do, and negative ones have negative bits, so two integer limits do it
// (without the compare-and-blend steps of float limits).
inline float unitClamp(float v)
{
    int32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    // 1.5f is 0x3fc00000, above the upper limit, and becomes 1.0f; -0.5f has its sign bit set, is
    // a negative integer and becomes 0.
    bits = std::min(std::max(bits, int32_t(0)), int32_t(0x3f800000)); // 0x3f800000: 1.0f
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// Intensities of the long spectrum: the decibels scaled onto 0 .. 1 (scale
// per decibel, then offset).
VELK_MULTIVERSION void longIntensities(const float* __restrict power, float scale, float offset, float* __restrict out,
                                       int n)
{
    // Folding the decibel factor into the scale leaves one multiplication per bin.
    const float factor = lnToDecibels * scale;
    for (int k = 0; k < n; ++k)
        out[k] = unitClamp(logPower(power[k], factor) + offset);
}

// The geometric mean of the long and the short spectrum's intensities.
VELK_MULTIVERSION void meanIntensities(const float* __restrict longPower, const float* __restrict shortPower,
                                       float scale, float offset, float* __restrict out, int n)
{
    const float factor = lnToDecibels * scale;
    for (int k = 0; k < n; ++k)
    {
        const float a = unitClamp(logPower(longPower[k], factor) + offset);
        const float b = unitClamp(logPower(shortPower[k], factor) + offset);
        // Both factors lie in 0 to 1, so the root is real. Intensities 0.8 and 0.2 give 0.4, and a
        // bin that is 0 in either spectrum comes out 0.
        out[k] = std::sqrt(a * b);
    }
}

// The values one render works with, fixed when the job is made. vertical is in the units of
// mapping, not in Hz, so the two must come from the same moment.
struct SpectrogramSettings
{
    int R = 4096;
    int factor = 2;
    float minimumLevel = -120.0f;
    float maximumLevel = -20.0f;
    graphics::StockPalette palette = graphics::Standard;
    types::Range<float> vertical;
    std::shared_ptr<const BaseValueMapping> mapping;
};

// Holds shared references to source, mapping and pool, so it can outlive the visualizer that made
// it.
class SpectrogramJob : public BaseAudioVisualizer::RenderJob
{
public:
    SpectrogramJob(std::shared_ptr<editing::BaseMediaSource> source, SpectrogramSettings settings,
                   std::shared_ptr<ThreadPool> pool)
        : m_source(std::move(source)), m_settings(std::move(settings)), m_pool(std::move(pool))
    {
    }

    // Returns false only when the column loop stopped early, on cancellation or a missing block;
    // VisualizationRenderer then drops the bitmap. Input that cannot be drawn returns true with no
    // pixel written.
    bool render(graphics::BitmapImage* target, types::Range<long long> range, const std::vector<int>& laneHeights,
                const std::atomic<bool>* cancel) override
    {
        const std::vector<uint32_t> table = graphics::Palettes::createColorTable(m_settings.palette);
        if (target == nullptr || m_source == nullptr || table.empty() || target->getBytesPerPixel() != 4)
            return true;
        const AudioFormat format = m_source->getAudioFormat();
        const int C = format.getNumOfChannels();
        const int W = target->getWidth();
        const int H = target->getHeight();
        const double fs = format.sampleRate;
        // Written as a negated comparison so that a NaN sample rate is turned away as well.
        if (C <= 0 || W <= 0 || H <= 0 || !(fs > 0.0))
            return true;
        const SpectrogramSettings& s = m_settings;
        const int R = s.R;
        const long long length = range.end - range.start;
        // One column (a bitmap one pixel wide) stands at the range start.
        const long long spacing = W > 1 ? 2 * length / (W - 1) : 2 * length;
        // The short window follows the column spacing within R / factor to R. With R 4096 and
        // factor 2, a spacing of 960 samples gives S 2048, while a spacing of 9600 gives S 4096,
        // which means the long spectrum alone. The inner limit guards the division against a
        // factor of 0.
        const int shortest = std::max(R / std::max(s.factor, 1), 1);
        const int S = static_cast<int>(std::clamp<long long>(spacing, shortest, R));
        SpectrogramColumnAnalysis analysis(C, R, S, s.minimumLevel, s.maximumLevel);
        const int bins = R / 2 + 1;

        // Interpolation map of every lane: row position p (0 bottom, 1 top)
        // to the relative frequency the vertical range puts there.
        const double nyquist = fs / 2.0;
        std::vector<MapScale> maps(static_cast<size_t>(C));
        std::vector<int> heights(static_cast<size_t>(C), 0);
        for (int c = 0; c < C; ++c)
        {
            // A channel without an entry in laneHeights, or with a negative one, gets no rows.
            heights[static_cast<size_t>(c)] =
                c < static_cast<int>(laneHeights.size()) ? std::max(laneHeights[static_cast<size_t>(c)], 0) : 0;
            const double lo = s.vertical.start, hi = s.vertical.end;
            const BaseValueMapping* mapping = s.mapping.get();
            // The inverse mapping yields Hz, and dividing by the Nyquist frequency makes it
            // relative: 6000 Hz at a 48000 Hz rate becomes 0.25. The raw mapping pointer stays
            // valid because m_settings holds the reference.
            maps[static_cast<size_t>(c)].createInterpolationMap(bins, heights[static_cast<size_t>(c)], [=](double p) {
                return mapping->inverse(lo + (hi - lo) * p) / nyquist;
            });
        }

        auto reader = m_source->createAudioReader(0);
        if (reader == nullptr)
            return true;
        // Taken after the other checks, so their early returns have nothing to release. From here
        // on the column loop leaves by break, not return, to reach releaseBitmapDataPointer.
        uint32_t* pixels = reinterpret_cast<uint32_t*>(target->createBitmapDataPointer());
        if (pixels == nullptr)
            return true;

        // The callback gives the first sample of column j's block, half a block before the
        // column's time, so the window's centre falls on that time. With length 1000, W 101 and R
        // 4096, column 50 starts at range.start - 2048 + 500, and the last column is centred on
        // range.end. The locals captured by reference are declared earlier and so outlive columns.
        ColumnReadAhead columns(m_pool, reader, C, R, W, [&](int j) {
            return range.start - R / 2 + (W > 1 ? length * j / (W - 1) : 0);
        });
        // Colours of tileWidth columns gather row by row in a tile, then go
        // to the bitmap in the order it stores them. Only the lanes' rows
        // (counted from the bottom) are drawn.
        int drawnRows = 0;
        for (int h : heights)
            drawnRows = std::min(drawnRows + h, H);
        // Lane heights adding up to more than H are cut at the top, since lanes fill from the
        // bottom. If they add up to less, the rows above top are not written.
        const int top = H - drawnRows;
        // The row loop steps through one column, so consecutive writes are 64 bytes apart in the
        // tile instead of a whole bitmap row.
        constexpr int tileWidth = 16;
        std::vector<uint32_t> tile(static_cast<size_t>(H) * tileWidth);
        const auto flush = [&](int first, int count) {
            for (int row = top; row < H; ++row)
                std::memcpy(pixels + static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(first),
                            tile.data() + static_cast<size_t>(row) * tileWidth, sizeof(uint32_t) * size_t(count));
        };
        // Sized by the first analyse call, then reused for the following columns.
        Signal32 intensities;
        bool complete = true;
        const int tableSize = static_cast<int>(table.size());
        const float tableScale = static_cast<float>(tableSize);
        int j = 0;
        for (; j < W; ++j)
        {
            const Signal32* block = columns.take(j);
            // The cancel flag is looked at once per column, so a cancelled render stops after at
            // most the column in progress.
            if (block == nullptr || visualizer_detail::cancelled(cancel))
            {
                complete = false;
                break;
            }
            analysis.analyse(*block, intensities);
            const int t = j % tileWidth;
            // Lanes from the bitmap's bottom up: the last channel lowest,
            // low frequencies at each lane's bottom.
            int row = H - 1;
            for (int c = C - 1; c >= 0 && row >= 0; --c)
            {
                const float* values = intensities.getReadPointer(c);
                const auto& entries = maps[static_cast<size_t>(c)].getEntries();
                for (int r = 0; r < heights[static_cast<size_t>(c)] && row >= 0; ++r, --row)
                {
                    const MapScale::LinearMapEntry& e = entries[static_cast<size_t>(r)];
                    const float* weights = e.weights.data();
                    // e.end is cut to bins so that values is not read past its last bin. A count
                    // of 0 or less skips the loop, leaves v at 0 and gives the first colour.
                    const int count = std::min(e.end, bins) - e.start;
                    // Rows over many bins sum in vector lanes; a few bins
                    // sum quicker than a call.
                    float v = 0.0f;
                    if (count >= 16)
                        v = vec::dot(weights, values + e.start, count);
                    else
                        for (int k = 0; k < count; ++k)
                            v += weights[k] * values[e.start + k];
                    // With 256 colours an intensity of 0.5 picks entry 128. Exactly 1.0 would give
                    // 256, so the clamp brings it to 255.
                    const int index = std::clamp(static_cast<int>(v * tableScale), 0, tableSize - 1);
                    tile[static_cast<size_t>(row) * tileWidth + static_cast<size_t>(t)] = table[static_cast<size_t>(index)];
                }
            }
            if (t == tileWidth - 1)
                flush(j - t, tileWidth);
        }
        // Writes the columns of an unfinished tile, also after a break. With W 40 the loop flushed
        // after columns 15 and 31, and this call writes the 8 columns from 32. A full last tile
        // leaves nothing to do.
        if (j % tileWidth != 0)
            flush(j - j % tileWidth, j % tileWidth);
        target->releaseBitmapDataPointer();
        return complete;
    }

private:
    std::shared_ptr<editing::BaseMediaSource> m_source;
    SpectrogramSettings m_settings;
    std::shared_ptr<ThreadPool> m_pool;
};
} // namespace

// SpectrogramColumnAnalysis --------------------------------------------------------

SpectrogramColumnAnalysis::SpectrogramColumnAnalysis(int channelCount, int blockSize, int shortLength,
                                                     float minimumLevel, float maximumLevel)
    : channels(std::max(channelCount, 1)), R(std::max(blockSize, 2)), S(std::clamp(shortLength, 1, R)),
      shortStart((R - S) / 2)
{
    // The initialisers above run in the order the members are declared, channels, R, S,
    // shortStart, and the later ones read the earlier; keep that order in the class.
    minimum = minimumLevel;
    // Keeps the span positive when the maximum is not above the minimum. Levels of -20 and -60
    // give about 0.001 dB, in effect a hard step at -20 dB, and 1 / span stays finite.
    span = std::max(maximumLevel, minimumLevel + 0.001f) - minimumLevel;
    longWindow = normalisedRows(WindowFunctions::generateHannWindow(channels, R));
    if (S != R)
    {
        const Signal32 blackman = WindowFunctions::generateBlackmanWindow(1, S);
        // The short window sits in the middle of R samples with zeros around it. Both transforms
        // then have length R and the same R / 2 + 1 bins, which lets analyse combine them bin by
        // bin.
        shortWindow = Signal32(channels, R, 0.0f);
        for (int c = 0; c < channels; ++c)
            vec::move(blackman.getReadPointer(0), shortWindow.getWritePointer(c) + shortStart, S);
        shortWindow = normalisedRows(shortWindow);
    }
    transform.allocate(R);
    windowed = Signal32(1, R, 0.0f);
    spectrum = ComplexSignal32(2, R / 2 + 1);
    powers = Signal32(2, R / 2 + 1);
}

void SpectrogramColumnAnalysis::transformed(int row, const float* window, const float* samples)
{
    if (row == 0)
        return transform.forwardWindowed(samples, window, spectrum.getWritePointer(0));
    // All three pointers move by shortStart, so the short window shares the long one's centre.
    // With R 4096 and S 1024 it covers samples 1536 to 2559. The rest of windowed keeps the zeros
    // from the constructor and must not be written.
    applyWindow(samples + shortStart, window + shortStart, windowed.getWritePointer(0) + shortStart, S);
    transform.forward(windowed.getReadPointer(0), spectrum.getWritePointer(1));
}

// Uses the same scratch rows of spectrum and powers as analyse, so calls on one object must not
// overlap.
Signal32 SpectrogramColumnAnalysis::longSpectrumDecibels(const Signal32& block)
{
    Signal32 db(channels, R / 2 + 1, 0.0f);
    if (block.getNumOfSamples() < R)
        return db;
    for (int c = 0; c < std::min(channels, block.getNumOfChannels()); ++c)
    {
        transformed(0, longWindow.getReadPointer(c), block.getReadPointer(c));
        binPowers(spectrum.getReadPointer(0), powers.getWritePointer(0), R / 2 + 1);
        powersToDecibels(powers.getReadPointer(0), db.getWritePointer(c), R / 2 + 1);
    }
    return db;
}

void SpectrogramColumnAnalysis::analyse(const Signal32& block, Signal32& out)
{
    const int bins = R / 2 + 1;
    if (out.getNumOfChannels() != channels || out.getNumOfSamples() != bins)
        out = Signal32(channels, bins, 0.0f);
    // Maps minimum to 0 and minimum + span to 1. For -120 to -20 dB the scale is 0.01 and the
    // offset 1.2, so -70 dB becomes 0.5.
    const float scale = 1.0f / span;
    const float offset = -minimum * scale;
    // The transforms need R samples; a shorter block returns before any channel is analysed.
    if (block.getNumOfSamples() < R)
        return;
    for (int c = 0; c < std::min(channels, block.getNumOfChannels()); ++c)
    {
        const float* samples = block.getReadPointer(c);
        transformed(0, longWindow.getReadPointer(c), samples);
        binPowers(spectrum.getReadPointer(0), powers.getWritePointer(0), bins);
        // With S equal to R the constructor leaves shortWindow unfilled, so the second transform
        // must be skipped.
        if (S == R)
        {
            longIntensities(powers.getReadPointer(0), scale, offset, out.getWritePointer(c), bins);
            continue;
        }
        transformed(1, shortWindow.getReadPointer(c), samples);
        // Goes to row 1 because row 0 still holds the long spectrum's powers for the mean.
        binPowers(spectrum.getReadPointer(1), powers.getWritePointer(1), bins);
        meanIntensities(powers.getReadPointer(0), powers.getReadPointer(1), scale, offset, out.getWritePointer(c), bins);
    }
}

// SpectrogramVisualizer -------------------------------------------------------------

SpectrogramVisualizer::SpectrogramVisualizer()
    : BaseAudioVisualizer("SPECTRAL-VIEW-SETTINGS"), m_readPool(std::make_shared<ThreadPool>(1))
{
    setProperty(FrequencyScaleId, FrequencyScale::Mel, false);
    setProperty(BlockSize, 4096, false);
    setProperty(Palette, graphics::Standard, false);
    setProperty(MaximumLevel, -20.0f, false);
    setProperty(MinimumLevel, -120.0f, false);
    setProperty(TimeResolutionFactor, 2, true);
    addSettingsName(FrequencyScaleId, "FREQUENCY-SCALE");
    addSettingsName(BlockSize, "BLOCKSIZE");
    addSettingsName(Palette, "PALETTE");
    addSettingsName(MaximumLevel, "MAXIMUMLEVE");
    addSettingsName(MinimumLevel, "MINIMUMLEVEL");
    addSettingsName(TimeResolutionFactor, "TIMERESOLUTIONFACTOR");
    // Has to follow the properties: the default range is computed through m_mapping, which
    // onPropertyChanged creates.
    m_verticalRange = getVerticalViewDefaultRange();
}

SpectrogramVisualizer::~SpectrogramVisualizer() = default;

std::shared_ptr<const BaseValueMapping> SpectrogramVisualizer::createMapping(int scale)
{
    switch (scale)
    {
        case 1: return std::make_shared<LogarithmicValueMapping>();
        case 2: return std::make_shared<IdentityValueMapping>();
        case 3: return std::make_shared<HertzToBarkValueMapping>();
        default: return std::make_shared<HertzToMelValueMapping>();
    }
}

// Rounds up to a power of two: 5000 gives 8192 and 4096 stays. Values up to 16, negative ones
// included, give 16, and values above 65536 give 65536.
int SpectrogramVisualizer::validBlockSize(int value)
{
    int r = 16;
    while (r < value && r < 65536)
        r *= 2;
    return r;
}

void SpectrogramVisualizer::onPropertyChanged(int, const Variant&)
{
    // The band is read back in Hz through the old mapping before that is replaced, because
    // m_verticalRange means nothing to the new one. These start values serve the first call, when
    // no mapping exists yet.
    double lo = 100.0, hi = 20000.0;
    if (m_mapping != nullptr)
    {
        lo = m_mapping->inverse(m_verticalRange.start);
        hi = m_mapping->inverse(m_verticalRange.end);
    }
    const int scale = getIntProperty(FrequencyScaleId, 0);
    m_scale = scale >= 0 && scale <= 3 ? scale : 0;
    // Makes a new mapping instead of changing the old, which a running render may still be using.
    m_mapping = createMapping(m_scale);
    // A logarithmic axis cannot start at 0 Hz. A band of 0 to 24000 Hz switched to scale 1 becomes
    // 10 to 24000 Hz.
    if (m_scale == 1)
        lo = std::max(lo, 10.0);
    m_verticalRange = {static_cast<float>(m_mapping->forward(lo)), static_cast<float>(m_mapping->forward(hi))};
}

void SpectrogramVisualizer::setSourceContent(std::shared_ptr<editing::BaseMediaSource> source)
{
    // Compared before the move empties source. Setting the same source again keeps the visible
    // band; a new one resets it, after m_source is assigned because the default range reads its
    // sample rate.
    const bool changed = source != m_source;
    m_source = std::move(source);
    if (changed)
        m_verticalRange = getVerticalViewDefaultRange();
}

types::Range<float> SpectrogramVisualizer::getVerticalAxisRange() const
{
    return {static_cast<float>(m_mapping->inverse(m_verticalRange.start)),
            static_cast<float>(m_mapping->inverse(m_verticalRange.end))};
}

std::string SpectrogramVisualizer::getVerticalAxisUnit() const
{
    return localization::translate("Hz");
}

types::Range<float> SpectrogramVisualizer::getVerticalViewLimits() const
{
    if (m_source == nullptr)
        return {0.0f, 0.0f};
    const double nyquist = m_source->getAudioFormat().sampleRate / 2.0;
    // In mapping units, like m_verticalRange, whereas getVerticalAxisRange converts to Hz.
    return {static_cast<float>(m_mapping->forward(m_scale == 1 ? 10.0 : 0.0)),
            static_cast<float>(m_mapping->forward(nyquist))};
}

types::Range<float> SpectrogramVisualizer::getVerticalViewDefaultRange() const
{
    const double top = m_source != nullptr ? m_source->getAudioFormat().sampleRate / 2.0 : 20000.0;
    // On the logarithmic scale the default view starts near 20 Hz, above the 10 Hz that the limits
    // allow.
    return {static_cast<float>(m_mapping->forward(m_scale == 1 ? 19.99999 : 0.0)),
            static_cast<float>(m_mapping->forward(top))};
}

std::shared_ptr<BaseAudioVisualizer::RenderJob> SpectrogramVisualizer::createRenderJob() const
{
    SpectrogramSettings s;
    s.R = validBlockSize(getIntProperty(BlockSize, 4096));
    // Limits the property again for values that did not come through acceptStoredValue.
    s.factor = std::clamp(getIntProperty(TimeResolutionFactor, 2), 1, 64);
    s.minimumLevel = getFloatProperty(MinimumLevel, -120.0f);
    s.maximumLevel = getFloatProperty(MaximumLevel, -20.0f);
    // The intensity loops rely on finite levels, since unitClamp cannot handle NaN, so anything
    // else falls back to the default.
    if (!std::isfinite(s.minimumLevel))
        s.minimumLevel = -120.0f;
    if (!std::isfinite(s.maximumLevel))
        s.maximumLevel = -20.0f;
    s.palette = static_cast<graphics::StockPalette>(getIntProperty(Palette, 0));
    s.vertical = m_verticalRange;
    s.mapping = m_mapping;
    return std::make_shared<SpectrogramJob>(m_source, std::move(s), m_readPool);
}

MagicWandSource SpectrogramVisualizer::getMagicWandSource() const
{
    MagicWandSource s;
    s.source = m_source;
    s.mapping = m_mapping;
    s.axis = m_verticalRange;
    // A blockSize of 0 stands for a missing property; a present one is never below 16.
    s.blockSize = hasProperty(BlockSize) ? validBlockSize(getIntProperty(BlockSize, 4096)) : 0;
    return s;
}

void SpectrogramVisualizer::getMagicWandGeometry(int channel, long long time, float frequency,
                                                 types::Range<long long> range, float tolerance,
                                                 TimeFrequencyGeometry& geometry) const
{
    MagicWandRequest request;
    request.channel = channel;
    request.time = time;
    request.frequency = frequency;
    request.range = range;
    request.tolerance = tolerance;
    growMagicWandRegion(getMagicWandSource(), request, geometry);
}

bool SpectrogramVisualizer::acceptStoredValue(int id, const std::string& text, Variant& value) const
{
    double v = 0.0;
    if (!visualizer_detail::parseNumber(text, v))
        return false;
    // False for infinities and NaN as well, and the bound keeps the later casts to int within
    // range.
    const bool integral = v == std::floor(v) && std::fabs(v) < 1.0e9;
    switch (id)
    {
        case FrequencyScaleId:
            if (!integral)
                return false;
            // An unknown scale draws on the Mel scale.
            value = Variant(v >= 0.0 && v <= 3.0 ? static_cast<FrequencyScale>(static_cast<int>(v)) : FrequencyScale::Mel);
            return true;
        case BlockSize:
            // Narrower than validBlockSize, and nothing is rounded: 5000 is refused because it
            // would become 8192. The range tests come first.
            if (!integral || v < 256.0 || v > 16384.0 || validBlockSize(static_cast<int>(v)) != static_cast<int>(v))
                return false;
            value = Variant(static_cast<int>(v));
            return true;
        case Palette:
            if (!integral || v < 0.0 || v > 7.0)
                return false;
            value = Variant(static_cast<graphics::StockPalette>(static_cast<int>(v)));
            return true;
        case MaximumLevel:
        case MinimumLevel:
            if (v < -1000.0 || v > 1000.0)
                return false;
            value = Variant(static_cast<float>(v));
            return true;
        case TimeResolutionFactor:
            // With 1 the shortest window equals R, so the long spectrum is drawn alone.
            if (!(v == 1.0 || v == 2.0 || v == 4.0 || v == 8.0))
                return false;
            value = Variant(static_cast<int>(v));
            return true;
        default: return false;
    }
}
} // namespace velk::audio
