/*
 * Draws a waveform at the display's pixel density and layers the edge shadow, centre lines,
 * overlays and frame over the background. The two static renderers each build a temporary
 * visualizer, so they keep nothing between calls and need no component. Painting reads the range
 * set at construction back through getViewRange. Mouse events and size changes are handed on to
 * the overlay functions of the base class.
 */
#include "overlays/WaveformOverlayHost.h"

#include "core/graphics/BitmapData.h"
#include "overlays/WaveformVisualizer.h"
#include "ui/themes/BaseTheme.h"

namespace velk
{
WaveformOverlayHost::WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> shown, TimeRange range)
    : source(std::move(shown))
{
    setViewTimeRange(range);
    const std::pair<int, juce::Colour> defaults[] = {
        {backgroundColourId, juce::Colour(0xFF232429)},
        {frameColourId, juce::Colours::white.withBrightness(0.3f)},
        {waveformColourId, juce::Colour(audio::WaveformVisualizer::waveformColour)}};
    // isColourSpecified looks only at colours set on the component itself, so these defaults take
    // precedence over a look-and-feel's colours for the same ids.
    for (const auto& [id, colour] : defaults)
        if (!isColourSpecified(id))
            setColour(id, colour);
    // It takes no keys: a press on it leaves the focus where it was, so that
    // a panel's Return still reaches its window instead of the first button
    // the focus would otherwise move to.
    setMouseClickGrabsKeyboardFocus(false);
}

WaveformOverlayHost::~WaveformOverlayHost() = default;

float WaveformOverlayHost::displayScale()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return static_cast<float>(display->scale);
    return 1.0f;
}

juce::Image WaveformOverlayHost::renderWaveform(const std::shared_ptr<editing::BaseMediaSource>& shown,
                                                TimeRange range, int width, int height)
{
    // The size test comes first: a size below 1 gives an invalid image whatever the source, while
    // a null source at a usable size gives a cleared mask.
    if (width < 1 || height < 1)
        return {};
    if (shown == nullptr || shown->getLength() <= 0)
        return juce::Image(juce::Image::SingleChannel, width, height, true);
    // At least one lane keeps the division below defined. The division drops the remainder: 101
    // rows for 2 channels make two lanes of 50.
    const int channels = std::max(1, shown->getAudioFormat().getNumOfChannels());
    audio::WaveformVisualizer visualizer;
    visualizer.setSourceContent(shown);
    graphics::BitmapImage bitmap(width, height, graphics::Alpha8);
    visualizer.updateVisualization(&bitmap, range, std::vector<int>(size_t(channels), height / channels));
    return audio::BaseAudioVisualizer::toSingleChannelImage(bitmap);
}

juce::Image WaveformOverlayHost::renderWaveform(const std::shared_ptr<editing::BaseMediaSource>& shown,
                                                TimeRange range, int width, int height, juce::Colour colour)
{
    // Unlike the mask version, a null source gives an invalid image here, which paint recognises
    // with isValid and skips.
    if (width < 1 || height < 1 || shown == nullptr || shown->getLength() <= 0)
        return {};
    const int channels = std::max(1, shown->getAudioFormat().getNumOfChannels());
    audio::WaveformVisualizer visualizer;
    visualizer.setSourceContent(shown);
    graphics::BitmapImage bitmap(width, height, graphics::Alpha8);
    visualizer.updateVisualization(&bitmap, range, std::vector<int>(size_t(channels), height / channels));
    return audio::BaseAudioVisualizer::toImage(bitmap, colour);
}

void WaveformOverlayHost::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(findColour(backgroundColourId));
    if (source != nullptr)
    {
        // The image is rendered in physical pixels: a 200 x 100 component at scale 1.5 gets a 300
        // x 150 image, which drawImage then fits into the local bounds.
        const float scale = displayScale();
        const juce::Image image = renderWaveform(source, getViewRange(), int(float(w) * scale), int(float(h) * scale),
                                                 findColour(waveformColourId));
        if (image.getWidth() == w && image.getHeight() == h)
            g.drawImageAt(image, 0, 0);
        else if (image.isValid())
            g.drawImage(image, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
    }
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const juce::Colour shadow = theme->getShadowColour();
        if (shadow.getAlpha() != 0)
        {
            const auto clear = juce::Colours::transparentBlack;
            // The shadow fades out over 6 pixels, once down from the top edge and once in from the
            // left edge, so the two strips overlap in the top left corner.
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, clear, 0.0f, 6.0f, false));
            g.fillRect(0, 0, w, 6);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, clear, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, h);
        }
    }
    if (source != nullptr)
    {
        const int channels = source->getAudioFormat().getNumOfChannels();
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x33)));
        // With h = 100 and 2 channels the lines fall on rows 25 and 75. With no channels the loop
        // body, and so its division, does not run.
        for (int i = 0; i < channels; ++i)
            g.fillRect(0, int(std::lround(double(h) * (i + 0.5) / channels)), w, 1);
    }
    // Overlays cover the waveform and centre lines. The frame comes last so that no overlay hides
    // it.
    paintOverlays(g);
    g.setColour(findColour(frameColourId));
    g.drawRect(getLocalBounds(), 1);
}

void WaveformOverlayHost::resized()
{
    layOutOverlays(getWidth(), getHeight());
}

void WaveformOverlayHost::mouseDown(const juce::MouseEvent& e)
{
    overlayMouseDown(e);
}

void WaveformOverlayHost::mouseDrag(const juce::MouseEvent& e)
{
    overlayMouseDrag(e);
}

void WaveformOverlayHost::mouseUp(const juce::MouseEvent& e)
{
    overlayMouseUp(e);
}

void WaveformOverlayHost::mouseMove(const juce::MouseEvent& e)
{
    overlayMouseMove(e);
}

void WaveformOverlayHost::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (overlayMouseDoubleClick(e))
        repaint();
}

juce::MouseCursor WaveformOverlayHost::getMouseCursor()
{
    juce::MouseCursor cursor;
    // The cursor filled in by the overlays counts only when the call returns true.
    if (overlayMouseCursor(getMouseXYRelative(), cursor))
        return cursor;
    return juce::MouseCursor::NormalCursor;
}
} // namespace velk
