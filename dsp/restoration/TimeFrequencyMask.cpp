/*
 * Turns a time-frequency region into one weight per FFT bin for a single frame. The constructor
 * prepares the frequency mapping, the map from raster rows to bins and the drawing objects, and
 * ends by converting the region into a reusable path. getBinMask then slides that path so the
 * wanted frame lies over a one-pixel column, fills it, and gathers the covered rows into bins. The
 * path, toRow and the row map must agree on one row axis, otherwise mask values land on the wrong
 * bins. Coverage, column and output buffers are reused from call to call.
 */
#include "dsp/restoration/TimeFrequencyMask.h"

#include "core/vector/DspOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk::audio
{
namespace
{
// Frequencies at or below 0 Hz have no logarithm; they are drawn as this.
constexpr double lowestLogFrequency = 1e-3;
} // namespace

// Returns null for a value outside the four cases, which can arise from a cast integer; the
// constructor checks for this.
std::shared_ptr<BaseValueMapping> TimeFrequencyMask::createValueMapping(FrequencyScale scale)
{
    switch (scale)
    {
        case FrequencyScale::Mel: return std::make_shared<HertzToMelValueMapping>();
        case FrequencyScale::Logarithmic: return std::make_shared<LogarithmicValueMapping>();
        case FrequencyScale::Linear: return std::make_shared<IdentityValueMapping>();
        case FrequencyScale::Bark: return std::make_shared<HertzToBarkValueMapping>();
    }
    return nullptr;
}

// Negative bin counts become 0 and hops below 1 become 1, so later divisions by the hop are
// defined. 1025 bins give an FFT size of 2 * 1024 = 2048; 0 or 1 bins give 0.
TimeFrequencyMask::TimeFrequencyMask(const TimeFrequencyGeometry& region, const AudioFormat& format,
                                     FrequencyScale scale, int binCount, int hopSize)
    : m_format(format), m_region(region), m_scale(scale), m_binCount(std::max(0, binCount)),
      m_hopSize(std::max(1, hopSize)), m_fftSize(2 * std::max(0, binCount - 1))
{
    m_mapping = createValueMapping(scale);
    if (m_mapping == nullptr)
    {
        // An unknown scale value draws on the linear axis.
        m_scale = FrequencyScale::Linear;
        m_mapping = createValueMapping(m_scale);
    }
    const double nyquist = m_format.sampleRate * 0.5;
    // Keeps the logarithmic mapping away from 0 when the sample rate is 0.
    m_mappedNyquist = m_mapping->forward(std::max(nyquist, lowestLogFrequency));

    // An edge between bins -> its place among the raster rows. The map
    // puts the edges of output point j at j / binCount and (j + 1) /
    // binCount; bin j's cell is centred on its frequency j x nyquist /
    // (binCount - 1), so those edges lie half a bin below and above it. The
    // raster puts a frequency at row mapped x (rows - 1) / mappedNyquist.
    if (m_binCount > 0)
    {
        const double mappedNyquist = m_mappedNyquist;
        const auto mapping = m_mapping;
        const double bins = m_binCount;
        const double binHz = m_binCount > 1 ? nyquist / (bins - 1.0) : nyquist;
        // Row coordinates run to rows - 1, while the map measures its input as a share of all
        // rows. The factor 1023 / 1024 converts between the two.
        const double rowShare = double(m_rows - 1) / double(m_rows);
        m_rowMap.createInterpolationMap(m_rows, m_binCount, [=](double x) {
            if (!(mappedNyquist > 0.0))
                return 0.0;
            // With 1025 bins and a Nyquist of 24000 Hz a bin is 23.4375 Hz wide. Bin 10 has edges
            // x = 10 / 1025 and 11 / 1025, which give 9.5 and 10.5 bins, or about 222.7 and 246.1
            // Hz around its centre of 234.375 Hz.
            const double f = std::max((x * bins - 0.5) * binHz, lowestLogFrequency);
            const double v = mapping->forward(f) / mappedNyquist * rowShare;
            return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        });
    }

    const int channels = std::max(0, m_format.getNumOfChannels());
    m_coverage.assign(std::size_t(m_rows), 0);
    m_column = Signal32(channels, m_rows, 0.0f);
    m_output = Signal32(channels, m_binCount, 0.0f);
    m_bitmap = std::make_unique<graphics::BitmapImage>(1, m_rows, graphics::Alpha8);
    m_graphics = std::make_unique<graphics::Graphics>(m_bitmap.get());
    m_path = m_graphics->createGeometry();
    // Comes last because it draws into m_path and calls toRow, which needs the mapping and
    // m_mappedNyquist.
    buildPath();
}

TimeFrequencyMask::~TimeFrequencyMask() = default;

// Places Nyquist on row 1023 and higher frequencies beyond the bitmap. The negated comparison also
// catches NaN; -1 lies outside the rows.
double TimeFrequencyMask::toRow(double frequency) const
{
    if (!(m_mappedNyquist > 0.0))
        return -1.0;
    double f = frequency;
    if (m_scale == FrequencyScale::Logarithmic)
        f = std::max(f, lowestLogFrequency);
    const double v = m_mapping->forward(f);
    return v * double(m_rows - 1) / m_mappedNyquist;
}

// Stores x in frames and y in raster rows. With a hop of 512, a vertex 1280 samples after the
// origin gets x = 2.5. An early return leaves m_hasPath false, and getBinMask then yields zeros.
void TimeFrequencyMask::buildPath()
{
    m_hasPath = false;
    if (m_region.isEmpty() || !(m_mappedNyquist > 0.0))
        return;
    m_origin = m_region.getEarliestTime();
    const auto toPoint = [&](long long time, float frequency) {
        const double x = double(time - m_origin) / double(m_hopSize);
        return graphics::Point { float(x), float(toRow(frequency)) };
    };
    using Command = TimeFrequencyGeometry::Command;
    // The time extent is taken from the drawn points, since the region's box may be wider than its
    // polygons, for instance after clipping.
    m_firstFrame = std::numeric_limits<double>::max();
    m_lastFrame = -std::numeric_limits<double>::max();
    for (const Command& c : m_region.getCommandList())
    {
        if (c.type != Command::EndPath)
        {
            const double x = double(c.sampleTime - m_origin) / double(m_hopSize);
            m_firstFrame = std::min(m_firstFrame, x);
            m_lastFrame = std::max(m_lastFrame, x);
        }
        switch (c.type)
        {
            case Command::StartPath:
                // Each hole is a figure of its own. Boost orients holes against their outer ring,
                // so the winding count falls back to zero inside them.
                m_path->beginFigure(toPoint(c.sampleTime, c.frequency), graphics::Geometry::Winding, true);
                m_hasPath = true;
                break;
            case Command::AddLine: m_path->addLineTo(toPoint(c.sampleTime, c.frequency)); break;
            case Command::EndPath: m_path->endFigure(true); break;
            default: break;
        }
    }
}

Signal32 TimeFrequencyMask::getBinMask(long long position)
{
    const int channels = m_column.getNumOfChannels();
    if (channels == 0 || m_binCount == 0)
        return m_output;

    // Frame time relative to the path's origin, in frames.
    const double centre = double(position - m_origin) / double(m_hopSize);
    // The column spans half a frame on either side of the centre. For a path over frames 0 .. 4,
    // centre 4.4 touches it because 3.9 < 4, while centre 4.5 does not, and the drawing is
    // skipped.
    const bool touches = m_hasPath && centre + 0.5 > m_firstFrame && centre - 0.5 < m_lastFrame;

    if (touches)
    {
        m_graphics->clearAll(graphics::StockColors::TransparentBlack);
        graphics::AffineTransform shift;
        // Moves the frame centre to x = 0.5, the middle of the single pixel, so that pixel covers
        // exactly one hop of time and its anti-aliased alpha is the covered share.
        shift.tx = float(0.5 - centre);
        m_graphics->setTransform(shift);
        m_graphics->setSolidBrush(graphics::StockColors::White);
        m_graphics->fillGeometry(m_path);
        m_bitmap->copyBitmapData(m_coverage.data(), 1);
    }
    else
        std::fill(m_coverage.begin(), m_coverage.end(), uint8_t(0));

    // Every channel gets the same mask, so the work is done once in channel 0 and copied from
    // there.
    float* row0 = m_column.getWritePointer(0);
    for (int r = 0; r < m_rows; ++r)
        row0[r] = float(m_coverage[std::size_t(r)]) / 255.0f;
    for (int c = 1; c < channels; ++c)
        std::copy(row0, row0 + m_rows, m_column.getWritePointer(c));

    // The row map applied into the kept output block (no new buffer unless
    // the caller still holds the previous mask).
    const auto& entries = m_rowMap.getEntries();
    float* out0 = m_output.getWritePointer(0);
    for (int j = 0; j < m_binCount; ++j)
    {
        const MapScale::LinearMapEntry& e = entries[std::size_t(j)];
        // An entry's rows run from start up to but excluding end. The end is cut at the last row
        // to keep the dot product inside the column; an entry without rows gives 0.
        const int count = std::min(e.end, m_rows) - e.start;
        out0[j] = count > 0 ? vec::dot(e.weights.data(), row0 + e.start, count) : 0.0f;
    }
    for (int c = 1; c < channels; ++c)
        std::copy(out0, out0 + m_binCount, m_output.getWritePointer(c));
    return m_output;
}
} // namespace velk::audio
