#pragma once

// A soft mask over the frequency bins of one short-time frame: the fraction
// of each bin's time-frequency cell that lies inside a region.
//
// The region is rasterised once per frame into a one-pixel-wide column of
// 1024 rows on the chosen frequency scale (anti-aliased coverage of one hop
// of time centred on the frame), then resampled onto the bins through a map
// built at construction: each bin gathers the rows of its own cell, from
// half a bin below its frequency to half a bin above. The cost per frame
// does not grow with the region's length in time. Not thread-safe: the
// column bitmap is scratch space.

#include "core/PropertyContainer.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/dsp/MapScale.h"
#include "core/graphics/BitmapData.h"
#include "core/graphics/Graphics.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velk::audio
{
class TimeFrequencyMask
{
public:
    static constexpr int rasterRows = 1024;

    // binCount = FFT size / 2 + 1; hopSize = samples between frames (values
    // below 1 count as 1). Build a new mask when any argument changes.
    TimeFrequencyMask(const TimeFrequencyGeometry& region, const AudioFormat& format, FrequencyScale scale,
                      int binCount, int hopSize);
    virtual ~TimeFrequencyMask();

    TimeFrequencyMask(const TimeFrequencyMask&) = delete;
    TimeFrequencyMask& operator=(const TimeFrequencyMask&) = delete;

    // channels x binCount values in [0, 1] for the frame centred on sample
    // `position`; every channel holds the same mask. No rows for a format
    // without channels. The returned block shares the mask's output buffer
    // until the next call (copy-on-write: keep it and the next call makes a
    // new buffer).
    Signal32 getBinMask(long long position);

    int getNumOfBins() const noexcept { return m_binCount; }
    int getHopSize() const noexcept { return m_hopSize; }
    int getFftSize() const noexcept { return m_fftSize; }
    FrequencyScale getFrequencyScale() const noexcept { return m_scale; }
    // The raster coverage (0 .. 255) of the last frame, lowest frequency first.
    const std::vector<uint8_t>& getCoverage() const noexcept { return m_coverage; }

    // The hertz-to-scale mapping of a frequency scale (mel, log10, identity,
    // bark); empty for an unknown value.
    static std::shared_ptr<BaseValueMapping> createValueMapping(FrequencyScale scale);

private:
    // A frequency as a raster row coordinate (0 .. rasterRows - 1 over 0 .. Nyquist).
    double toRow(double frequency) const;
    void buildPath();

    AudioFormat m_format;
    TimeFrequencyGeometry m_region;
    std::shared_ptr<BaseValueMapping> m_mapping;
    FrequencyScale m_scale;
    int m_binCount;
    int m_rows = rasterRows;
    int m_hopSize;
    int m_fftSize;
    MapScale m_rowMap;
    double m_mappedNyquist = 0.0;
    // Path x coordinates are frames counted from m_origin, so that single
    // precision keeps sub-frame accuracy far into long documents.
    long long m_origin = 0;
    std::unique_ptr<graphics::BitmapImage> m_bitmap;
    std::unique_ptr<graphics::Graphics> m_graphics;
    std::shared_ptr<graphics::Geometry> m_path;
    bool m_hasPath = false;
    double m_firstFrame = 0.0; // the path's extent in time, in frames
    double m_lastFrame = 0.0;
    std::vector<uint8_t> m_coverage;
    Signal32 m_column;
    Signal32 m_output;
};
} // namespace velk::audio
