/*
 * Shows a palette bar over a decibel axis and lets the mouse change the range the axis spans. A
 * press stores the current range and the grip, each drag works out a new range from that stored
 * one, and changeRange writes it to the axis before telling the listeners. The bar's bounds, set
 * in resized, decide both what a press grips and how many decibels a pixel is worth.
 */
#include "overlays/IntensityLegend.h"

#include "core/Localization.h"

#include <algorithm>
#include <cmath>

namespace velk
{
IntensityLegendComponent::IntensityLegendComponent()
{
    gradientDisplay = std::make_unique<juce::ImageComponent>("gradientDisplay");
    gradientDisplay->setImagePlacement(juce::RectanglePlacement::centred);
    // Presses on the bar go to the legend itself, so mouse positions share the coordinates of the
    // bar's bounds.
    gradientDisplay->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*gradientDisplay);

    scale = std::make_unique<Axis>();
    scale->setPlacement(Axis::bottom);
    scale->setMarkerMode(Axis::automatic);
    // Values line up with the bar, which is inset by 16 pixels on each side.
    scale->setMarkerInset(16);
    // An empty range until the owner sets one; shifting it by a drag leaves it unchanged, since a
    // pixel is then worth 0 dB.
    scale->setRange(0.0, 0.0);
    scale->setTitle(juce::String::fromUTF8(localization::translate("Magnitude (dB)").c_str()));
    addAndMakeVisible(*scale);

    setMouseClickGrabsKeyboardFocus(false);
}

IntensityLegendComponent::~IntensityLegendComponent() = default;

void IntensityLegendComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void IntensityLegendComponent::removeListener(Listener* listener)
{
    std::erase(listeners, listener);
}

void IntensityLegendComponent::setRange(types::Range<double> range)
{
    scale->setRange(range.start, range.end);
}

juce::Image IntensityLegendComponent::createGradientImage(graphics::StockPalette palette)
{
    // The set is ordered by position already.
    const auto entries = graphics::Palettes::createPaletteGradient(palette);
    juce::ColourGradient gradient;
    gradient.point1 = {0.0f, 0.0f};
    gradient.point2 = {512.0f, 0.0f};
    gradient.isRadial = false;
    // Limits the colour part to a byte and cuts the fraction: 0.5 gives 127, and 1.2 gives 255.
    auto byte = [](float v) { return static_cast<juce::uint8>(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
    for (const auto& entry : entries)
        gradient.addColour(entry.position, juce::Colour(byte(entry.color.red), byte(entry.color.green),
                                                        byte(entry.color.blue), byte(entry.color.alpha)));
    juce::Image image(juce::Image::ARGB, 512, 1, true);
    juce::Graphics g(image);
    // A palette without stops leaves the image transparent, as it was cleared on creation.
    if (gradient.getNumColours() > 0)
    {
        g.setGradientFill(gradient);
        g.fillAll();
    }
    return image;
}

void IntensityLegendComponent::setPalette(graphics::StockPalette palette)
{
    gradientDisplay->setImage(createGradientImage(palette), juce::RectanglePlacement::stretchToFit);
    gradientDisplay->repaint();
}

int IntensityLegendComponent::dragModeAt(juce::Point<int> p) const
{
    const auto bar = gradientDisplay->getBounds();
    const bool inGrip = p.x >= bar.getX() - gripDistance && p.x < bar.getRight() + gripDistance
                        && p.y >= bar.getY() - gripDistance && p.y < bar.getBottom() + gripDistance;
    if (!inGrip)
        return NoDrag;
    // The lower end is tested first, so it wins on a bar too short to keep the two grips apart.
    // For a bar from 16 to 416, x 23 grips the lower end, 24 the whole range and 409 the upper
    // end.
    if (std::abs(bar.getX() - p.x) < gripDistance)
        return LowerEnd;
    if (std::abs(bar.getRight() - p.x) < gripDistance)
        return UpperEnd;
    return WholeRange;
}

void IntensityLegendComponent::mouseDown(const juce::MouseEvent& e)
{
    // Drags measure from this range, not from the last one shown, so rounding does not add up and
    // an end held at the minimum span follows the mouse again once it returns.
    rangeAtPress = getRange();
    dragMode = dragModeAt(e.getMouseDownPosition());
}

void IntensityLegendComponent::mouseDrag(const juce::MouseEvent& e)
{
    const int w = gradientDisplay->getWidth();
    // Without a bar there is no scale to drag along.
    if (dragMode == NoDrag || w <= 0)
        return;
    const double lower0 = rangeAtPress.start, upper0 = rangeAtPress.end;
    // For -90 ... 0 dB on a 400 pixel bar, 40 pixels to the right are 90 * 40 / 400 = 9 dB: the
    // lower end goes to -81, or the whole range to -81 ... 9.
    const double delta = (upper0 - lower0) * e.getDistanceFromDragStartX() / w;
    double lower = lower0, upper = upper0;
    switch (dragMode)
    {
        // With a minimum span of 1, the lower end of -90 ... 0 stops at -1 however far it is
        // dragged.
        case LowerEnd: lower = std::min(upper0 - minimumSpan, lower0 + delta); break;
        case UpperEnd: upper = std::max(lower0 + minimumSpan, upper0 + delta); break;
        default:
            lower = lower0 + delta;
            upper = upper0 + delta;
            break;
    }
    changeRange({lower, upper});
}

void IntensityLegendComponent::mouseUp(const juce::MouseEvent&)
{
    dragMode = NoDrag;
}

void IntensityLegendComponent::mouseDoubleClick(const juce::MouseEvent&)
{
    changeRange({-90.0, 0.0});
}

void IntensityLegendComponent::changeRange(types::Range<double> range)
{
    // The axis is set first, so a listener calling getRange sees the new values.
    setRange(range);
    // The copy allows callbacks to change the list, and the lookup skips a listener that an
    // earlier callback removed.
    for (auto* l : std::vector<Listener*>(listeners))
        if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
            l->legendRangeChanged(range);
}

juce::MouseCursor IntensityLegendComponent::getMouseCursor()
{
    // The grip of a running drag decides the cursor, even when the pointer has left the bar.
    const int mode = dragMode != NoDrag ? dragMode : dragModeAt(getMouseXYRelative());
    switch (mode)
    {
        case LowerEnd:
        case UpperEnd: return juce::MouseCursor::LeftRightResizeCursor;
        case WholeRange: return juce::MouseCursor::DraggingHandCursor;
        default: return juce::MouseCursor::NormalCursor;
    }
}

void IntensityLegendComponent::resized()
{
    // The side margins of 16 match the axis's marker inset, while the axis takes the full width.
    gradientDisplay->setBounds(16, 0, std::max(0, getWidth() - 32), 12);
    scale->setBounds(0, 12, getWidth(), 44);
}
} // namespace velk
