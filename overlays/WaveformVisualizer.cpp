/*
 * Turns audio into white coverage, one lane per channel, in a form that depends on the zoom. A
 * render job clears its bitmap, opens its own readers and draws a resampled curve when there are
 * fewer samples than columns, otherwise a minimum-maximum band. Both drawing functions are static
 * and get range, lanes and cancel flag as arguments, while the member calls pass in the
 * visualizer's vertical range and, for the curve, its locked resampler. A looping envelope reader
 * can supply the band's peak data. The guides are painted separately with the same mapping from
 * value to row.
 */
#include "overlays/WaveformVisualizer.h"

#include "core/Localization.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
// Maps values to rows with the range's maximum at the top. The range 0 to 0.5 gives scale 4 and
// top 0.5, so in a lane of 100 rows the value 0.5 lands on row 0 and the value 0 on row 100.
struct ValueScale
{
    float scale = 1.0f;
    float top = 1.0f;

    explicit ValueScale(types::Range<float> vertical)
    {
        // The lower limit of 0.001 keeps an empty range from dividing by zero and a reversed one
        // from turning the picture upside down.
        scale = 2.0f / std::max(vertical.end - vertical.start, 0.001f);
        top = 1.0f / scale + (vertical.start + vertical.end) / 2.0f;
    }
    // Top-down y of v in a lane of height h.
    float y(float v, int h) const { return (top - v) * static_cast<float>(h) * scale / 2.0f; }
};

// Lane i's coordinates: x to the right, y down from the lane's top row,
// clipped to the lane.
void enterLane(graphics::Graphics& g, float bitmapHeight, int offset, float width, int h)
{
    // Mirrors y: lane row y goes to bitmapHeight - offset - y, so with a bitmap height of 100 and
    // an offset of 50, row 0 goes to 50 and row 50 to 0. The clipping rectangle is given in lane
    // coordinates, hence the transform is set first.
    g.setTransform(graphics::AffineTransform{1.0f, 0.0f, 0.0f, -1.0f, 0.0f, bitmapHeight - static_cast<float>(offset)});
    g.setClippingRectangle({0.0f, 0.0f, width, static_cast<float>(h)});
}

void leaveLanes(graphics::Graphics& g)
{
    // Clip and transform would otherwise stay in force for whatever is drawn next with this
    // graphics object.
    g.setClippingGeometry(nullptr);
    g.setTransform(graphics::AffineTransform{});
}

// Lanes without a channel and channels without a lane are both left out: 3 lane heights and a
// stereo reader give 2.
int channelsOf(const std::vector<int>& laneHeights, int readerChannels)
{
    return std::min(static_cast<int>(laneHeights.size()), readerChannels);
}

// Keeps a share in the source and its own copy of the vertical range, so a range set on the
// visualizer later does not affect a job already created.
class WaveformJob : public BaseAudioVisualizer::RenderJob
{
public:
    WaveformJob(std::shared_ptr<editing::BaseMediaSource> source, types::Range<float> vertical)
        : m_source(std::move(source)), m_vertical(vertical)
    {
    }

    bool render(graphics::BitmapImage* target, types::Range<long long> range, const std::vector<int>& laneHeights,
                const std::atomic<bool>* cancel) override
    {
        if (target == nullptr || target->getWidth() <= 0 || target->getHeight() <= 0)
            return true;
        graphics::Graphics g(target);
        // Clearing precedes the checks for source and reader, so when either is missing the bitmap
        // ends up empty instead of keeping old content, and the job still counts as done.
        g.clearAll(graphics::StockColors::TransparentBlack);
        if (m_source == nullptr)
            return true;
        const graphics::Size size{static_cast<float>(target->getWidth()), static_cast<float>(target->getHeight())};
        const long long length = range.end - range.start;
        auto reader = m_source->createAudioReader(0);
        if (reader == nullptr)
            return true;
        // 500 samples on 1000 columns take the curve; 1000 samples on 1000 columns already take
        // the band.
        if (length < static_cast<long long>(target->getWidth()))
        {
            // strokedCurve changes the resampler's format, pitch and running state, so each call
            // uses its own and needs no lock.
            SampleRateConversion resampler;
            resampler.setParameterValue(SampleRateConversion::LinearInterpolation, 0.0f, nullptr, false);
            WaveformVisualizer::strokedCurve(resampler, m_vertical, *reader, g, size, range, laneHeights, cancel);
        }
        else
        {
            auto envelope = m_source->createEnvelopeReader();
            WaveformVisualizer::envelopeBand(m_vertical, reader.get(), envelope.get(), g, size, range, laneHeights,
                                             cancel);
        }
        // False means that cancel was set by the end of the drawing, so the bitmap may be
        // incomplete.
        return !visualizer_detail::cancelled(cancel);
    }

private:
    std::shared_ptr<editing::BaseMediaSource> m_source;
    types::Range<float> m_vertical;
};
} // namespace

// ClipEnvelopeReader -------------------------------------------------------------

WaveformVisualizer::ClipEnvelopeReader::ClipEnvelopeReader(std::shared_ptr<BaseEnvelopeReader> source)
    : m_source(std::move(source))
{
}

// Only records the position; the source itself is moved by the next readEnvelope.
long long WaveformVisualizer::ClipEnvelopeReader::seek(long long frame)
{
    const long long span = loopEnd - loopBegin;
    if (span > 0)
    {
        // The remainder takes the sign of the dividend, so a negative one is raised by span. With
        // a range of 10 to 14, offset -3 and frame 1, -2 % 4 stays -2, becomes 2 and gives
        // position 12.
        const long long at = (frame + offset) % span;
        m_position = loopBegin + (at < 0 ? at + span : at);
    }
    else
        m_position = loopBegin;
    // Frames still queued belong to the old position and would otherwise come first in the next
    // read.
    m_minimumQueue.skip(m_minimumQueue.getNumOfSamples());
    m_maximumQueue.skip(m_maximumQueue.getNumOfSamples());
    return frame;
}

int32_t WaveformVisualizer::ClipEnvelopeReader::getNumOfSamplesPerEnvelopeLevel()
{
    return m_source != nullptr ? m_source->getNumOfSamplesPerEnvelopeLevel() : 256;
}

// Collects the repeated range in chunks that stop at loopEnd until the request is covered. For a
// range of 0 to 4 and a request of 10 it queues three chunks of 4, and the 2 surplus frames wait
// in the queues for the next call.
bool WaveformVisualizer::ClipEnvelopeReader::readEnvelope(Signal32& minimum, Signal32& maximum)
{
    const int requested = minimum.getNumOfSamples();
    if (m_source == nullptr)
    {
        for (Signal32* s : {&minimum, &maximum})
            for (int c = 0; c < s->getNumOfChannels(); ++c)
                std::fill_n(s->getWritePointer(c), s->getNumOfSamples(), 0.0f);
        return false;
    }
    // m_position decides where the next chunk starts, so the source is moved there on every call,
    // wherever it stood before.
    if (m_source->seek(m_position) == -1)
        return false;
    while (m_minimumQueue.getNumOfSamples() < requested)
    {
        const long long chunk = std::min<long long>(requested, loopEnd - m_position);
        if (chunk <= 0)
            break; // an empty range: the rest reads as silence
        Signal32 low(minimum.getNumOfChannels(), static_cast<int>(chunk));
        Signal32 high(maximum.getNumOfChannels(), static_cast<int>(chunk));
        if (!m_source->readEnvelope(low, high))
            break;
        m_minimumQueue.add(low);
        m_maximumQueue.add(high);
        m_position += chunk;
        // At the end of the range the recorded position and the source go back together; if only
        // one did, the next chunk would not match the position counted for it.
        if (m_position >= loopEnd)
        {
            m_position = loopBegin;
            m_source->seek(m_position);
        }
    }
    m_minimumQueue.get(minimum);
    m_maximumQueue.get(maximum);
    return true;
}

// WaveformVisualizer ---------------------------------------------------------------

WaveformVisualizer::WaveformVisualizer() : BaseAudioVisualizer("WAVEFORM-VIEW-SETTINGS")
{
    setProperty(SelectionGrid, 0, false);
    setProperty(ShowZeroLine, true, false);
    setProperty(ShowIllegalRange, true, false);
    addSettingsName(SelectionGrid, "SELECTION-GRID");
    addSettingsName(ShowZeroLine, "SHOW-ZEROLINE");
    addSettingsName(ShowIllegalRange, "SHOW-ILLEGAL-RANGE");
    m_resampler.setParameterValue(SampleRateConversion::LinearInterpolation, 0.0f, nullptr, false);
    // A virtual call in a constructor does not reach a subclass, so this is the -1 to 1 of this
    // class even if a subclass overrides the default.
    m_verticalRange = getVerticalViewDefaultRange();
}

WaveformVisualizer::~WaveformVisualizer() = default;

std::string WaveformVisualizer::getVerticalAxisUnit() const
{
    return localization::translate("dB");
}

types::Range<float> WaveformVisualizer::getVerticalViewLimits() const
{
    return {-2.0f, 2.0f};
}

types::Range<float> WaveformVisualizer::getVerticalViewDefaultRange() const
{
    return {-1.0f, 1.0f};
}

std::shared_ptr<BaseAudioVisualizer::RenderJob> WaveformVisualizer::createRenderJob() const
{
    return std::make_shared<WaveformJob>(m_source, m_verticalRange);
}

void WaveformVisualizer::drawStrokedCurve(const std::shared_ptr<BaseAudioReader>& reader, graphics::Graphics& g,
                                          graphics::Size size, types::Range<long long> range,
                                          const std::vector<int>& laneHeights)
{
    if (reader == nullptr)
        return;
    // strokedCurve reconfigures and resets the shared resampler, so two calls at once would spoil
    // each other's curve.
    std::lock_guard<std::mutex> lock(m_resamplerLock);
    strokedCurve(m_resampler, m_verticalRange, *reader, g, size, range, laneHeights);
}

// Takes no lock because the band uses no resampler. A null reader draws nothing; a null envelope
// makes the band come from the samples.
void WaveformVisualizer::drawEnvelope(const std::shared_ptr<BaseAudioReader>& reader,
                                      const std::shared_ptr<BaseEnvelopeReader>& envelope, graphics::Graphics& g,
                                      graphics::Size size, types::Range<long long> range,
                                      const std::vector<int>& laneHeights)
{
    envelopeBand(m_verticalRange, reader.get(), envelope.get(), g, size, range, laneHeights);
}

// Uses the same mapping as the drawing, which keeps guides and waveform aligned.
float WaveformVisualizer::rowOf(float v, types::Range<float> vertical, int h)
{
    return ValueScale(vertical).y(v, h);
}

// Resamples the range with a margin on both sides, then joins one value per pixel column into a
// line. A cancel seen after reading returns before anything is drawn.
void WaveformVisualizer::strokedCurve(SampleRateConversion& resampler, types::Range<float> vertical,
                                      BaseAudioReader& reader, graphics::Graphics& g, graphics::Size size,
                                      types::Range<long long> range, const std::vector<int>& laneHeights,
                                      const std::atomic<bool>* cancel)
{
    const AudioFormat format = reader.getFormat();
    const int channels = channelsOf(laneHeights, format.getNumOfChannels());
    const long long length = range.end - range.start;
    const int width = static_cast<int>(size.width);
    // The negated comparison also turns away a sample rate that is NaN.
    if (channels <= 0 || length <= 0 || width <= 0 || !(format.sampleRate > 0.0))
        return;
    const double fs = format.sampleRate;

    resampler.setFormat(format, format);
    const float filterMs = resampler.getParameterValue(SampleRateConversion::FilterLength);
    // Half the filter's length in samples: a 10 ms filter at 48000 Hz has 480 samples and gives
    // 240.
    const int half = static_cast<int>(std::lround(fs * filterMs / 1000.0)) / 2;
    // Pixels per sample: 1000 columns over 250 samples give 4.
    const double pps = static_cast<double>(size.width) / static_cast<double>(length);
    // The converter makes at most 100 values per input sample; finer steps
    // interpolate linearly between its values.
    const double factor = std::min(pps, 100.0 / static_cast<double>(SampleRateConversion::minimumPitchScale));
    // The pitch scale is the inverse of the factor in percent: 4 values per input sample need a
    // setting of 25.
    resampler.setParameterValue(SampleRateConversion::PitchScale, static_cast<float>(100.0 / factor), nullptr, false);
    // The resampler may come from an earlier call, whose leftover state must not run into this
    // curve.
    resampler.reset();

    // Adds half + 1 samples before the range and half + 3 after it, so the filter has real
    // neighbours at both ends: 250 samples with half = 240 make 734. The first sample of the range
    // is therefore at index half + 1.
    const int inputLength = static_cast<int>(length) + 2 * half + 4;
    Signal32 input(format.getNumOfChannels(), inputLength);
    reader.setPosition(range.start - half - 1);
    reader.read(input);
    if (visualizer_detail::cancelled(cancel))
        return;
    const Signal32 output = resampler.process(input, false);
    const int produced = output.getNumOfSamples();

    // Value x of channel c: the converter's output at (half + 1 + x / pps) x factor.
    auto valueAt = [&](int c, int x) -> float {
        // With no output the clamps below would get an upper bound of -1, so the value is 0
        // instead.
        if (produced <= 0)
            return 0.0f;
        // With half = 240 and both pps and factor at 4, column 8 is (241 + 2) x 4 = 972, exactly
        // on an output value, and u is 0.
        const double at = (static_cast<double>(half + 1) + x / pps) * factor;
        const float* row = output.getReadPointer(c);
        const long long i = static_cast<long long>(std::floor(at));
        const float u = static_cast<float>(at - static_cast<double>(i));
        const long long a = std::clamp<long long>(i, 0, produced - 1);
        const long long b = std::clamp<long long>(i + 1, 0, produced - 1);
        return row[a] + (row[b] - row[a]) * u;
    };

    const ValueScale vs(vertical);
    const std::vector<int> offsets = laneOffsets(laneHeights);
    g.setSolidBrush(graphics::StockColors::White);
    for (int c = 0; c < channels; ++c)
    {
        const int h = laneHeights[static_cast<size_t>(c)];
        if (h <= 0)
            continue;
        enterLane(g, size.height, offsets[static_cast<size_t>(c)], size.width, h);
        auto path = g.createGeometry();
        path->beginFigure({0.0f, vs.y(valueAt(c, 0), h)}, graphics::Geometry::Winding, false);
        // Runs up to and including width, so the line reaches the right edge instead of ending a
        // column early.
        for (int x = 1; x <= width; ++x)
            path->addLineTo({static_cast<float>(x), vs.y(valueAt(c, x), h)});
        path->endFigure(false);
        g.strokeGeometry(path, graphics::StrokeStyle{1.0f});
        if (pps > 6.0)
        {
            const float* raw = input.getReadPointer(c);
            auto squares = g.createGeometry();
            for (long long s = 0; s < length; ++s)
            {
                const float cx = static_cast<float>(static_cast<double>(s) * pps);
                // The squares mark the samples as read, not the resampled values; half + 1 skips
                // the margin in front of the range.
                const float cy = vs.y(raw[half + 1 + s], h);
                squares->beginFigure({cx - 2.5f, cy - 2.5f});
                squares->addLineTo({cx + 2.5f, cy - 2.5f});
                squares->addLineTo({cx + 2.5f, cy + 2.5f});
                squares->addLineTo({cx - 2.5f, cy + 2.5f});
                squares->endFigure(true);
            }
            g.fillGeometry(squares);
        }
    }
    leaveLanes(g);
}

// Works in two passes: the first gathers the low and high value of every column for all lanes, the
// second fills one closed outline per lane. A cancel seen in the first pass therefore leaves the
// bitmap without any band.
void WaveformVisualizer::envelopeBand(types::Range<float> vertical, BaseAudioReader* reader,
                                      BaseEnvelopeReader* envelope, graphics::Graphics& g, graphics::Size size,
                                      types::Range<long long> range, const std::vector<int>& laneHeights,
                                      const std::atomic<bool>* cancel)
{
    if (reader == nullptr)
        return;
    const int readerChannels = reader->getFormat().getNumOfChannels();
    const int channels = channelsOf(laneHeights, readerChannels);
    const int W = static_cast<int>(std::lround(size.width));
    const long long length = range.end - range.start;
    if (channels <= 0 || W <= 0 || length <= 0)
        return;
    const ValueScale vs(vertical);
    // A quarter of a row, expressed as a value, for lanes of equal height. For 100 rows, 2
    // channels and scale 1 it is 0.01, which in a lane of 50 rows is 0.25 rows. Added on both
    // sides, it keeps silence visible as a thin line.
    const float quarter = 0.5f * static_cast<float>(readerChannels) / (std::max(size.height, 1.0f) * vs.scale);

    const int spl = envelope != nullptr ? envelope->getNumOfSamplesPerEnvelopeLevel() : 0;
    const long long frames = spl > 0 ? length / spl : 0;
    // At 256 samples per level, 1000 columns need at least 256000 samples before peak data are
    // used.
    const bool peaks = envelope != nullptr && spl > 0 && frames >= W;
    const long long N = peaks ? frames : length;
    // The envelope is positioned in levels and the reader in samples, so range.start is divided by
    // spl here, rounding down to a whole level.
    if (peaks)
        envelope->seek(range.start / spl);
    else
        reader->setPosition(range.start);

    // Columns are read in order into scratch blocks that grow only when a
    // column needs more room.
    Signal32 low(readerChannels, 1), high(readerChannels, 1);
    // The lanes lie one after another: column v of channel c is at c * W + v.
    std::vector<float> lows(static_cast<size_t>(channels) * W), highs(static_cast<size_t>(channels) * W);
    std::vector<float> prevLow(static_cast<size_t>(channels)), prevHigh(static_cast<size_t>(channels));
    long long next = 0; // the next value the readers deliver
    for (int v = 0; v < W; ++v)
    {
        if ((v & 63) == 0 && visualizer_detail::cancelled(cancel))
            return;
        // Multiplying before dividing makes the columns cover all N values without gaps or
        // overlap: N = 10 and W = 4 give starts 0, 2, 5, 7 and counts 2, 3, 2, 3.
        const long long first = static_cast<long long>(v) * N / W;
        long long count = static_cast<long long>(v + 1) * N / W - first;
        // With fewer values than columns a count can be 0; such a column still reads one value.
        if (count < 2)
            count = 1;
        // Columns usually continue where the last read ended. With N = 2 and W = 4, columns 0 and
        // 1 both need value 0, so the position has to go back.
        if (first != next)
        {
            if (peaks)
                envelope->seek(range.start / spl + first);
            else
                reader->setPosition(range.start + first);
        }
        // Keeps the count within an int and bounds the scratch blocks. A column with more values
        // is judged by its first 2^28, and the position test above then moves on to the next
        // column's start.
        const int n = static_cast<int>(std::min<long long>(count, 1 << 28));
        low.setSize(readerChannels, n);
        if (peaks)
        {
            high.setSize(readerChannels, n);
            // After a failed read the blocks may still hold the previous column, so they are
            // zeroed and the column shows as silence.
            if (!envelope->readEnvelope(low, high))
            {
                for (int c = 0; c < readerChannels; ++c)
                {
                    std::fill_n(low.getWritePointer(c), n, 0.0f);
                    std::fill_n(high.getWritePointer(c), n, 0.0f);
                }
            }
        }
        else
            reader->read(low);
        next = first + n;
        // A raw sample serves as both minimum and maximum, so one block is enough without peak
        // data.
        const Signal32& top = peaks ? high : low;
        for (int c = 0; c < channels; ++c)
        {
            const float* lo = low.getReadPointer(c);
            const float* hi = top.getReadPointer(c);
            const float columnMin = *std::min_element(lo, lo + n) - quarter;
            const float columnMax = *std::max_element(hi, hi + n) + quarter;
            const size_t k = static_cast<size_t>(c);
            // The first column has no neighbour; starting from its own first value leaves its band
            // unchanged.
            if (v == 0)
            {
                prevLow[k] = lo[0];
                prevHigh[k] = hi[0];
            }
            // Stretches the band until it touches the previous column's, so steep slopes show no
            // gaps. After a column from 0.1 to 0.2, one from 0.5 to 0.6 becomes 0.2 to 0.6. The
            // unstretched bounds are kept for the next column.
            lows[k * W + v] = std::min(prevHigh[k], columnMin);
            highs[k * W + v] = std::max(prevLow[k], columnMax);
            prevLow[k] = columnMin;
            prevHigh[k] = columnMax;
        }
    }

    const std::vector<int> offsets = laneOffsets(laneHeights);
    g.setSolidBrush(graphics::StockColors::White);
    for (int c = 0; c < channels; ++c)
    {
        const int h = laneHeights[static_cast<size_t>(c)];
        if (h <= 0)
            continue;
        enterLane(g, size.height, offsets[static_cast<size_t>(c)], size.width, h);
        const float* hi = highs.data() + static_cast<size_t>(c) * W;
        const float* lo = lows.data() + static_cast<size_t>(c) * W;
        // Each column's band spans the middle of its pixel; the short joins
        // between columns stay below half a pixel's coverage, so every pixel
        // column shows its own band.
        constexpr float flat = 0.4f;
        // The outline follows the maxima from left to right and returns along the minima. Column x
        // is flat from x + 0.1 to x + 0.9.
        auto path = g.createGeometry();
        path->beginFigure({0.5f - flat, vs.y(hi[0], h)});
        path->addLineTo({0.5f + flat, vs.y(hi[0], h)});
        for (int x = 1; x < W; ++x)
        {
            const float cx = static_cast<float>(x) + 0.5f;
            path->addLineTo({cx - flat, vs.y(hi[x], h)});
            path->addLineTo({cx + flat, vs.y(hi[x], h)});
        }
        for (int x = W - 1; x >= 0; --x)
        {
            const float cx = static_cast<float>(x) + 0.5f;
            path->addLineTo({cx + flat, vs.y(lo[x], h)});
            path->addLineTo({cx - flat, vs.y(lo[x], h)});
        }
        path->endFigure(true);
        g.fillGeometry(path);
    }
    leaveLanes(g);
}

juce::Image WaveformVisualizer::toMaskImage(graphics::BitmapImage& coverage, juce::Colour colour)
{
    return toImage(coverage, colour);
}

void WaveformVisualizer::paintGuides(juce::Graphics& g, juce::Rectangle<int> lane, types::Range<float> vertical,
                                     bool zeroLine, bool illegalRange)
{
    if (lane.isEmpty())
        return;
    const int h = lane.getHeight();
    auto rowAt = [&](float v) { return static_cast<float>(lane.getY()) + rowOf(v, vertical, h); };
    if (illegalRange)
    {
        g.setColour(juce::Colour(illegalRangeColour));
        const float top = static_cast<float>(lane.getY()), bottom = static_cast<float>(lane.getBottom());
        // Clamping to the lane makes a tint vanish when its limit is out of view. The range -2 to
        // 2 over 100 rows puts the limits on rows 25 and 75; with -1 to 1 they fall on the lane's
        // edges and nothing is tinted.
        const float above = std::clamp(rowAt(1.0f), top, bottom);
        const float below = std::clamp(rowAt(-1.0f), top, bottom);
        if (above > top)
            g.fillRect(juce::Rectangle<float>(static_cast<float>(lane.getX()), top,
                                              static_cast<float>(lane.getWidth()), above - top));
        if (below < bottom)
            g.fillRect(juce::Rectangle<float>(static_cast<float>(lane.getX()), below,
                                              static_cast<float>(lane.getWidth()), bottom - below));
    }
    if (zeroLine)
    {
        // Rounding down keeps the line on one whole pixel row: row 50.5 of a 101-row lane becomes
        // 50. If the value 0 is outside the vertical range, no line is drawn.
        const float y = std::floor(rowAt(0.0f));
        if (y >= static_cast<float>(lane.getY()) && y < static_cast<float>(lane.getBottom()))
        {
            g.setColour(juce::Colour(zeroLineColour));
            g.fillRect(juce::Rectangle<float>(static_cast<float>(lane.getX()), y,
                                              static_cast<float>(lane.getWidth()), 1.0f));
        }
    }
}
} // namespace velk::audio
