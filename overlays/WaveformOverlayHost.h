#pragma once

// A stand-alone waveform of a media source over a fixed time range, one lane
// per channel, with overlays drawn over it that take all of its mouse input.
// No scrolling, zooming, selection or playback of its own. The waveform is
// rendered afresh on every paint.
//
// Message thread only.

#include "document/SegmentedAudio.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class WaveformOverlayHost : public juce::Component, public BaseViewRange, public OverlayHost
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001e00,
        frameColourId = 0x2001e01,
        waveformColourId = 0x2001e02
    };

    // The source may be null: then only background, shadow, overlays and
    // frame are painted.
    WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> source, TimeRange range);
    ~WaveformOverlayHost() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;

    const std::shared_ptr<editing::BaseMediaSource>& getSource() const noexcept { return source; }

    // The waveform coverage (a single-channel image) of the range at the
    // given pixel size, one lane per channel of equal height (rows left over
    // stay empty); an empty mask for a source of length 0.
    static juce::Image renderWaveform(const std::shared_ptr<editing::BaseMediaSource>& source, TimeRange range,
                                      int width, int height);
    // The same coverage as an image of the colour (alpha scaled by the
    // coverage); empty for a source of length 0.
    static juce::Image renderWaveform(const std::shared_ptr<editing::BaseMediaSource>& source, TimeRange range,
                                      int width, int height, juce::Colour colour);
    // The primary display's scale factor, 1 without a display.
    static float displayScale();

private:
    std::shared_ptr<editing::BaseMediaSource> source;
};
} // namespace velk
