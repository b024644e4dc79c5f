#include "ui/widgets/GaugeComponent.h"

#include <algorithm>
#include <cmath>

namespace velk
{
void GaugeComponent::paint(juce::Graphics& g)
{
    const double h = getHeight();
    g.fillAll(findColour(backgroundColourId));
    g.setColour(findColour(barColourId));
    const double span = maximum - minimum;
    // A range of zero width or a value that is not finite gives an infinite
    // or undefined proportion: undefined draws nothing, infinite is cut at
    // the component's edges, like any value outside the range.
    const double t = (value - minimum) / span;
    if (!std::isnan(t))
    {
        const double top = std::clamp(h - t * h, 0.0, h);
        if (top < h)
            g.fillRect(juce::Rectangle<double>(0.0, top, getWidth(), h - top).toFloat());
    }
    const double marker = markerValue;
    if (minimum <= marker && marker <= maximum && getWidth() > 0 && span > 0.0)
    {
        const double y = std::round(h - h * (marker - minimum) / span);
        g.fillRect(0, int(y), getWidth(), 1);
    }
}
} // namespace velk
