/*
 * Draws a whole document's overview with a cursor line and a band for the visible range, and lets
 * the user drag that band or its edges. Two functions convert between document positions and
 * pixels, and painting, hit tests and dragging all go through them. Drags and clicks are sent to
 * the editor; its callbacks then mark the bar for repainting. The scaled and tinted overview is
 * kept between paints, so moving the cursor does not compose it again.
 */
#include "ui/widgets/OverviewScrollBar.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
OverviewScrollBar::OverviewScrollBar()
{
    const auto setDefault = [this](int id, juce::Colour colour) {
        // A colour set on the component itself outranks the look and feel, so these defaults do
        // too.
        if (!isColourSpecified(id))
            setColour(id, colour);
    };
    setDefault(backgroundColourId, juce::Colour(0xff232429));
    setDefault(outlineColourId, juce::Colours::white.withBrightness(0.3f));
    setDefault(overviewColourId, juce::Colours::white.withAlpha(juce::uint8(0x80)));
    setDefault(visibleBandColourId, juce::Colour(0x30e0e0ff));
    setDefault(cursorColourId, juce::Colour(0xffff0000));
}

OverviewScrollBar::~OverviewScrollBar()
{
    // Unregister, or the editor would go on calling a bar that no longer exists.
    if (editor != nullptr)
        editor->removeListener(this);
}

void OverviewScrollBar::attachEditor(BaseEditor* newEditor)
{
    if (editor != nullptr && editor != newEditor)
        editor->removeListener(this);
    editor = newEditor;
    if (editor != nullptr)
        editor->addListener(this);
    repaint();
}

int OverviewScrollBar::positionToX(long long position) const
{
    const long long length = documentLength();
    if (length <= 0)
        return 4;
    // Four pixels at each end are kept free for the handles. With width 208 and length 1000,
    // position 0 gives 4, 500 gives 104 and 1000 gives 204. Multiplying in 64 bits before dividing
    // keeps the precision and room for long documents.
    return int((long long)(getWidth() - 8) * position / length + 4);
}

long long OverviewScrollBar::xToPosition(int x) const
{
    const long long length = documentLength();
    const int inner = getWidth() - 8;
    // Too narrow a bar or an empty document maps every pixel to 0, which also rules out a division
    // by zero.
    if (inner <= 1 || length <= 0)
        return 0;
    // The reverse of positionToX: in the same bar x 104 gives 500. Pixels in the end margins or
    // outside the bar are clamped, so x 0 gives 0 rather than -20.
    return std::clamp((long long)std::llround(double(length) * double(x - 4) / double(inner)), 0LL, length);
}

std::pair<juce::Rectangle<int>, juce::Rectangle<int>> OverviewScrollBar::cursorStrips(long long from, long long to) const
{
    const auto strip = [this](long long p) {
        const int x = positionToX(p);
        // Five pixels around the one-pixel cursor line, cut to the bar: a cursor at x 104 dirties
        // 102 to 106.
        return juce::Rectangle<int>(x - 2, 0, 5, getHeight()).getIntersection(getLocalBounds());
    };
    return {strip(from), strip(to)};
}

void OverviewScrollBar::viewChanged(BaseEditor*)
{
    repaint();
}

void OverviewScrollBar::cursorPositionChanged(BaseEditor* e)
{
    // The old strip comes from the position last painted, not last reported. If the cursor moves
    // twice before a paint, the line still on screen is erased all the same.
    const auto [before, now] = cursorStrips(lastCursorPosition, e->getCursorPosition());
    repaint(before);
    repaint(now);
}

void OverviewScrollBar::paint(juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    if (editor == nullptr)
        g.fillAll(findColour(backgroundColourId));
    else
    {
        updateComposedOverview(editor->getOverviewVisualization(width, height));
        g.drawImageAt(composed, 0, 0);

        // Remember what is being drawn now; cursorPositionChanged relies on it to find the line to
        // erase.
        lastCursorPosition = editor->getCursorPosition();
        g.setColour(findColour(cursorColourId));
        g.fillRect(positionToX(lastCursorPosition), 0, 1, height);

        const auto& view = editor->getViewRange();
        const int xl = positionToX(view.start), xr = positionToX(view.end);
        g.setColour(findColour(visibleBandColourId));
        // Drawn after the cursor, so the band's colour must be translucent for the line to show
        // through.
        g.fillRect(xl, 0, xr - xl, height);
        g.setColour(juce::Colour(handleColour));
        juce::Path handles;
        // The handles lie just outside the band, rounded on their outer corners. When the whole
        // document is visible they fill the four free pixels at each end.
        handles.addRoundedRectangle(float(xl - 4), 0.0f, 4.0f, float(height), 4.0f, 4.0f, true, false, true, false);
        handles.addRoundedRectangle(float(xr), 0.0f, 4.0f, float(height), 4.0f, 4.0f, false, true, false, true);
        g.fillPath(handles);
    }
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const juce::Colour shadow = theme->getShadowColour();
        if (shadow.getAlpha() != 0)
        {
            // The gradients from the shadow colour to transparent over 6
            // pixels, as one solid row or column per pixel.
            for (int i = 0; i < 6; ++i)
            {
                // The half samples each pixel at its centre: the first row is about 8 percent of
                // the way to transparent, the sixth about 92 percent.
                g.setColour(shadow.interpolatedWith(juce::Colours::transparentBlack, (float(i) + 0.5f) / 6.0f));
                g.fillRect(0, i, width, 1);
                g.fillRect(i, 0, 1, height);
            }
        }
    }
    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);
}

void OverviewScrollBar::updateComposedOverview(const juce::Image& overview)
{
    const int width = getWidth(), height = getHeight();
    const juce::Colour background = findColour(backgroundColourId), tint = findColour(overviewColourId);
    // The overview is compared by the identity of its pixel data, not by content, so a changed
    // overview is noticed when it arrives as a new image.
    if (composed.isValid() && composed.getWidth() == width && composed.getHeight() == height
        && overview.getPixelData() == composedFrom.getPixelData() && background == composedBackground
        && tint == composedOverview)
        return;
    // An image needs at least one pixel each way, even while the bar has no size.
    composed = juce::Image(juce::Image::RGB, std::max(width, 1), std::max(height, 1), false);
    juce::Graphics g(composed);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.fillAll(background);
    if (overview.isValid())
    {
        g.setColour(tint);
        // A single-channel overview serves as a mask filled with the tint; other formats keep
        // their own colours.
        g.drawImage(overview, 0, 0, width, height, 0, 0, overview.getWidth(), overview.getHeight(),
                    overview.getFormat() == juce::Image::SingleChannel);
    }
    // Holding the image keeps its pixel data alive, so a later image cannot reuse the same address
    // and pass for this one.
    composedFrom = overview;
    composedBackground = background;
    composedOverview = tint;
}

void OverviewScrollBar::mouseDown(const juce::MouseEvent& e)
{
    dragMode = 0;
    if (editor == nullptr)
        return;
    const auto& view = editor->getViewRange();
    const int xl = positionToX(view.start), xr = positionToX(view.end);
    // The edges are tested before the inside and reach 4 pixels to either side, so a narrow band
    // can still be resized. When both edges are in reach, the start wins. Mode 2 drags the start,
    // 3 the end, 1 the whole band, and 0 nothing.
    if (std::abs(e.x - xl) < 5)
        dragMode = 2;
    else if (std::abs(e.x - xr) < 5)
        dragMode = 3;
    else if (e.x > xl && e.x < xr)
        dragMode = 1;
    // Each drag step is worked out from these press values, so rounding does not add up over a
    // long drag.
    pressPosition = xToPosition(e.x);
    viewAtPress = view;
}

void OverviewScrollBar::mouseDrag(const juce::MouseEvent& e)
{
    if (editor == nullptr || dragMode == 0)
        return;
    const long long length = documentLength();
    const long long p = xToPosition(e.x);
    BaseViewRange::TimeRange range = viewAtPress;
    if (dragMode == 1)
    {
        const long long size = viewAtPress.end - viewAtPress.start;
        // Moves the band with its size kept. With length 1000, a view of 200 to 400 pressed at 300
        // and dragged to 950 would start at 850 and is held at 800. The inner max keeps the upper
        // limit from falling below 0 when the view is longer than the document.
        const long long start = std::clamp(viewAtPress.start + p - pressPosition, 0LL, std::max(0LL, length - size));
        range = {start, start + size};
    }
    else if (dragMode == 2)
        range = {std::min(p, viewAtPress.end), std::max(viewAtPress.end, p)};
    else
        range = {std::min(viewAtPress.start, p), std::max(viewAtPress.start, p)};
    editor->setViewTimeRange(range);
}

void OverviewScrollBar::mouseUp(const juce::MouseEvent& e)
{
    // A release in the column of the press counts as a click and puts the cursor there, inside the
    // band or outside it.
    if (editor != nullptr && e.x == e.getMouseDownX())
        editor->setCursorPosition(pressPosition, true, true);
    dragMode = 0;
}

void OverviewScrollBar::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (editor != nullptr)
        editor->mouseWheelMove(e, wheel);
}

juce::MouseCursor OverviewScrollBar::getMouseCursor()
{
    if (editor == nullptr)
        return juce::MouseCursor::NormalCursor;
    const int x = getMouseXYRelative().x;
    const auto& view = editor->getViewRange();
    const int xl = positionToX(view.start), xr = positionToX(view.end);
    // Uses the same reach and order as mouseDown, so the pointer shows what a press would do;
    // change the two together.
    if (std::abs(x - xl) < 5 || std::abs(x - xr) < 5)
        return juce::MouseCursor::LeftRightResizeCursor;
    if (x > xl && x < xr)
        return juce::MouseCursor::DraggingHandCursor;
    return juce::MouseCursor::NormalCursor;
}
} // namespace velk
