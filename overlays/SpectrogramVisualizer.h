#pragma once

// Spectrogram renderer: per pixel column the magnitude spectrum of a block
// centred on the column's time, per lane row the frequency the frequency
// scale puts there, mapped through a decibel window onto a palette. A second,
// shorter window (down to R / factor) sharpens transients: the column's
// intensity is then the geometric mean of both spectra. The next column's
// block is read on the visualizer's own one-worker pool while the current
// one is analysed.

#include "core/ThreadPool.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "overlays/BaseAudioVisualizer.h"
#include "overlays/MagicWand.h"

namespace velk::audio
{
// The per-column analysis of one rendering: windows and transform prepared
// once, then used for every column.
class SpectrogramColumnAnalysis
{
public:
    // channels blocks of R samples; the short window has length S (S == R:
    // the long spectrum alone).
    SpectrogramColumnAnalysis(int channels, int R, int S, float minimumLevel, float maximumLevel);

    // Intensities 0..1 of every channel's R / 2 + 1 bins into out (channels x
    // bins, resized when it differs).
    void analyse(const Signal32& block, Signal32& out);
    // The long spectrum of the block in decibels (20 log10 of the magnitude
    // of the Hann-windowed block, the window summing to 1), before levels
    // are applied.
    Signal32 longSpectrumDecibels(const Signal32& block);

    int getBlockSize() const { return R; }
    int getShortLength() const { return S; }

private:
    // One channel's block through the long window (into row 0 of spectrum)
    // or the short one (through windowed, whose zero ends stay zero, into
    // row 1).
    void transformed(int row, const float* window, const float* samples);

    int channels, R, S, shortStart;
    float minimum, span;
    Signal32 longWindow, shortWindow, windowed;
    ComplexSignal32 spectrum;
    Signal32 powers; // |spectrum|^2, row by row
    FourierTransform transform;
};

class SpectrogramVisualizer : public BaseAudioVisualizer
{
public:
    enum PropertyIds : int
    {
        FrequencyScaleId = 0, // FrequencyScale: 0 Mel, 1 logarithmic, 2 linear, 3 Bark
        BlockSize = 1,        // int, transform length R
        Palette = 2,          // graphics::StockPalette
        MaximumLevel = 3,     // float dB: the last colour and above
        MinimumLevel = 4,     // float dB: the first colour and below
        TimeResolutionFactor = 5 // int 1, 2, 4, 8
    };

    SpectrogramVisualizer();
    ~SpectrogramVisualizer() override;

    // Rebuilds the mapping of the frequency scale (an unknown scale value
    // draws on the Mel scale) keeping the visible band in Hz.
    void onPropertyChanged(int id, const Variant& value) override;
    void setSourceContent(std::shared_ptr<editing::BaseMediaSource> source) override;
    // In Hz.
    types::Range<float> getVerticalAxisRange() const override;
    std::string getVerticalAxisUnit() const override;
    types::Range<float> getVerticalViewLimits() const override;
    types::Range<float> getVerticalViewDefaultRange() const override;
    std::shared_ptr<RenderJob> createRenderJob() const override;

    // The mapping of the current scale (shared: a render keeps its own
    // reference).
    std::shared_ptr<const BaseValueMapping> getFrequencyMapping() const { return m_mapping; }
    // The scale the mapping is built for (0..3).
    int getFrequencyScale() const { return m_scale; }

    // The magic wand: the region around (time, frequency) of a channel whose
    // magnitudes stay within the tolerance factor of the clicked one, within
    // range, grown on the calling thread; its outline is appended to
    // geometry (nothing when the source cannot be read).
    void getMagicWandGeometry(int channel, long long time, float frequency, types::Range<long long> range,
                              float tolerance, TimeFrequencyGeometry& geometry) const;
    // What a growth elsewhere reads of this spectrogram (a copy).
    MagicWandSource getMagicWandSource() const;

    // The transform length after limits (a power of two, 16 to 65536).
    static int validBlockSize(int value);
    // The mapping of a scale value; Mel for a value outside 0..3.
    static std::shared_ptr<const BaseValueMapping> createMapping(int scale);

protected:
    bool acceptStoredValue(int id, const std::string& text, Variant& value) const override;

private:
    std::shared_ptr<const BaseValueMapping> m_mapping;
    int m_scale = 0;
    std::shared_ptr<ThreadPool> m_readPool;
};
} // namespace velk::audio
