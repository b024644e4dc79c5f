#pragma once

// Waveform renderer: white coverage on a cleared one-channel bitmap, either
// the samples as a curve (fewer samples than pixel columns) or, per column,
// the band between the minimum and maximum of the column's samples or peak
// data. Callers draw the bitmap as a mask in their waveform colour
// (toMaskImage) and add the guides (paintGuides).

#include "core/audio/SampleRateConversion.h"
#include "core/audio/SignalQueue.h"
#include "core/graphics/Graphics.h"
#include "document/PeakEnvelope.h"
#include "overlays/BaseAudioVisualizer.h"

#include <juce_graphics/juce_graphics.h>

#include <mutex>

namespace velk::audio
{
class WaveformVisualizer : public BaseAudioVisualizer
{
public:
    enum PropertyIds : int
    {
        SelectionGrid = 0,   // int: equal parts of the selection with grid lines (0 none)
        ShowZeroLine = 1,    // bool
        ShowIllegalRange = 2 // bool: shade above +1.0 and below -1.0
    };

    // Colours of the clip editor's waveform view.
    static constexpr juce::uint32 waveformColour = 0xFFFFDE6F;
    static constexpr juce::uint32 zeroLineColour = 0x33FFFFFF;
    static constexpr juce::uint32 illegalRangeColour = 0x1AFF0000;

    // An envelope reader that repeats a range of a source's envelope, for a
    // clip longer than its source: frame f of the clip reads source frame
    // loopBegin + (f + offset) mod (loopEnd - loopBegin).
    class ClipEnvelopeReader : public BaseEnvelopeReader
    {
    public:
        // source may be null: the reader then yields silence.
        explicit ClipEnvelopeReader(std::shared_ptr<BaseEnvelopeReader> source);

        // Fills as many frames as minimum is long. False (outputs zero)
        // without a source; false (outputs unchanged) when the source cannot
        // seek.
        bool readEnvelope(Signal32& minimum, Signal32& maximum) override;
        // Returns its argument.
        long long seek(long long frame) override;
        // The source's value; 256 without a source.
        int32_t getNumOfSamplesPerEnvelopeLevel() override;

        // Envelope-frame positions of the repeated range and the clip's offset.
        long long loopBegin = 0;
        long long loopEnd = 0;
        long long offset = 0;

    private:
        std::shared_ptr<BaseEnvelopeReader> m_source;
        SignalQueue32 m_minimumQueue, m_maximumQueue;
        long long m_position = 0;
    };

    WaveformVisualizer();
    ~WaveformVisualizer() override;

    std::string getVerticalAxisUnit() const override;
    types::Range<float> getVerticalViewLimits() const override;
    types::Range<float> getVerticalViewDefaultRange() const override;
    std::shared_ptr<RenderJob> createRenderJob() const override;
    graphics::BitmapFormat getBitmapFormat() const override { return graphics::Alpha8; }

    // The sample curve of the reader over the range, one resampled value per
    // pixel column, with 5 x 5 squares on the samples above 6 pixels per
    // sample.
    void drawStrokedCurve(const std::shared_ptr<BaseAudioReader>& reader, graphics::Graphics& g,
                          graphics::Size size, types::Range<long long> range, const std::vector<int>& laneHeights);
    // The minimum-maximum band, from peak data when the range holds at least
    // one envelope level per column, else from the samples.
    void drawEnvelope(const std::shared_ptr<BaseAudioReader>& reader,
                      const std::shared_ptr<BaseEnvelopeReader>& envelope, graphics::Graphics& g,
                      graphics::Size size, types::Range<long long> range, const std::vector<int>& laneHeights);

    // The drawing itself, over an explicit vertical range and resampler.
    static void strokedCurve(SampleRateConversion& resampler, types::Range<float> vertical,
                             BaseAudioReader& reader, graphics::Graphics& g, graphics::Size size,
                             types::Range<long long> range, const std::vector<int>& laneHeights,
                             const std::atomic<bool>* cancel = nullptr);
    static void envelopeBand(types::Range<float> vertical, BaseAudioReader* reader, BaseEnvelopeReader* envelope,
                             graphics::Graphics& g, graphics::Size size, types::Range<long long> range,
                             const std::vector<int>& laneHeights, const std::atomic<bool>* cancel = nullptr);

    // A coverage bitmap as an image of that colour (alpha = coverage x the
    // colour's alpha), for painting with juce::Graphics::drawImageAt.
    static juce::Image toMaskImage(graphics::BitmapImage& coverage, juce::Colour colour);
    // The guides over one lane: a one-pixel white line at value 0 (alpha
    // 0x33) and a red tint (alpha 0x1A) over the parts above +1 and below -1,
    // for a vertical range drawn from the lane's top (maximum) to its bottom.
    static void paintGuides(juce::Graphics& g, juce::Rectangle<int> lane, types::Range<float> vertical,
                            bool zeroLine, bool illegalRange);
    // The row (from the lane's top) of value v in a lane of height h.
    static float rowOf(float v, types::Range<float> vertical, int h);

private:
    std::mutex m_resamplerLock; // the public drawing calls share one resampler
    SampleRateConversion m_resampler;
};
} // namespace velk::audio
