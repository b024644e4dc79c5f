/*
 * Works out where the ticks and labels of a scale go, paints them, and turns mouse drags on the
 * scale into a new range. A change of range, mode, placement, mapping or size rebuilds the marker
 * list through updateMarkers, and paint draws that list, scaling positions 0 to 1 to pixels.
 * Automatic markers and drags are computed in the mapping's forward space, so a logarithmic axis
 * steps and moves evenly on screen. A drag relies on what mouseDown stored, writes the range,
 * rebuilds the markers and only then tells the listeners.
 */
#include "ui/graphs/Axis.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velk
{
namespace
{
// The mapping an axis uses when its owner gives none.
class LinearMapping : public BaseValueMapping
{
public:
    double forward(double value) const override { return value; }
    double inverse(double position) const override { return position; }
};

// Nearest integer, halves to the even one.
double roundEven(double x)
{
    // nearbyint follows the current rounding mode, by default to even: 0.5 gives 0 and 2.5 gives
    // 2, where std::round would give 1 and 3.
    return std::nearbyint(x);
}

// Guards the marker loops against steps that stop advancing.
constexpr int maxMarkers = 4096;

juce::String labelFor(double value, double step)
{
    // The step's power of ten sets the decimals: for 0.02, log10 is about -1.7 and its floor -2,
    // so 0.14 is written with two. Steps of 1 and more give whole numbers.
    const double d = std::floor(std::log10(step));
    if (d < 0.0)
        return juce::String(value, static_cast<int>(-d));
    return juce::String(static_cast<int64_t>(std::round(value)));
}
} // namespace

Axis::Axis()
{
    font = juce::Font(12.0f * BaseTheme::fontScalingOf(*this));
    setWantsKeyboardFocus(false);
}

void Axis::setMarkerMode(MarkerMode mode)
{
    markerMode = mode;
    updateMarkers();
    repaint();
}

void Axis::setPlacement(Placement p)
{
    placement = p;
    // The placement decides whether spacing is measured against the width or the height, so the
    // markers must be rebuilt, not just redrawn.
    updateMarkers();
    repaint();
}

void Axis::setRange(double start, double end)
{
    // Listeners are not told of this change, so an owner may call it from axisRangeChanged without
    // starting a loop.
    range = {start, end};
    updateMarkers();
    repaint();
}

void Axis::setMarkerInset(int pixels)
{
    markerInset = pixels;
    updateMarkers();
    repaint();
}

void Axis::setTitle(const juce::String& text)
{
    title = text;
    repaint();
}

void Axis::setValueMapping(std::shared_ptr<BaseValueMapping> mapping)
{
    // Null is accepted: the automatic markers and mouseDown put a linear mapping in its place when
    // they need one.
    valueMapping = std::move(mapping);
    updateMarkers();
    repaint();
}

void Axis::setCustomMarkers(const std::list<Marker>& list)
{
    // Giving a list also switches the mode; no separate setMarkerMode call is needed.
    markerMode = custom;
    if (&list != &customMarkers)
        customMarkers = list;
    updateMarkers();
    repaint();
}

void Axis::addListener(Listener* l)
{
    // The pointer is not owned and must be removed before its listener dies. One added twice is
    // called twice, and removeListener drops both entries.
    listeners.push_back(l);
}

void Axis::removeListener(Listener* l)
{
    listeners.remove(l);
}

std::vector<float> Axis::getCurrentMarkerPositions() const
{
    // These are the markers left after crowded ones were dropped; CurveEditor draws its grid lines
    // from them. The list stays empty until the axis has a size.
    std::vector<float> out;
    out.reserve(markers.size());
    for (const auto& m : markers)
        out.push_back(m.position);
    return out;
}

void Axis::resized()
{
    // Spacing is a fraction of the size in pixels, so each new size may keep other markers.
    updateMarkers();
}

void Axis::updateMarkers()
{
    switch (markerMode)
    {
    case decibel:
        prepareDecibelMarkers();
        break;
    case custom:
        prepareCustomMarkers();
        break;
    default:
        prepareAutomaticMarkers();
        break;
    }
}

// Position of v along the axis in mapped space, 0 at the start and 1 at the end. With a base-10
// logarithm and a range of 10 to 1000, 100 gives (2 - 1) / (3 - 1) = 0.5. It needs a mapping that
// is not null and ends that map to different values.
double Axis::normalised(double v) const
{
    const double a = valueMapping->forward(range.start);
    return (valueMapping->forward(v) - a) / (valueMapping->forward(range.end) - a);
}

// The local slope at v tells how many units the whole axis would cover; a hundredth of that, as a
// power of ten, is the smallest step tried. On a linear 0 to 100 the quotient is 100, r is 2 and
// the step 1.
double Axis::baseStep(double v) const
{
    const double r = roundEven(std::log10(0.001 / (normalised(v + 0.001) - normalised(v))));
    return std::pow(10.0, r - 2.0);
}

// Enlarges the step until it covers the spacing at v. The factors run 1, 2, 5, 10, 20, so step
// must come in as a power of ten, as baseStep gives it. On a linear 0 to 100 with spacing 0.15, 10
// covers 0.1 and is too small, so 20 is returned. The guard ends the loop where a mapping flattens
// out and growth no longer helps.
double Axis::growStep(double v, double step, double spacing) const
{
    static constexpr double factors[3] = {2.0, 2.5, 2.0};
    const double at = normalised(v);
    for (int k = 0, guard = 0; std::abs(normalised(v + step) - at) < spacing && guard < 1000; k = (k + 1) % 3, ++guard)
        step *= factors[k];
    return step;
}

void Axis::prepareAutomaticMarkers()
{
    markers.clear();
    if (getWidth() < 1 || getHeight() < 1)
        return;
    const double s = range.start, e = range.end;
    if (e - s == 0.0)
        return;
    // Must come before growStep and baseStep, which call the mapping through normalised.
    if (valueMapping == nullptr)
        valueMapping = std::make_shared<LinearMapping>();

    // Label width depends on the step and the step on label width; a trial step of a tenth of the
    // axis breaks the circle.
    const double labelStep = growStep(s, baseStep(s), 0.1);
    double m = 0.0;
    if (isHorizontal())
    {
        const float w = std::max(font.getStringWidthFloat(labelFor(s, labelStep)),
                                 font.getStringWidthFloat(labelFor(e, labelStep)));
        // The least distance between markers as a fraction of the axis: labels 40 pixels wide on
        // 400 pixels give 0.25.
        m = 2.5 * w / getWidth();
    }
    else
        m = 2.0 * fontHeight / getHeight();

    double step = growStep(s, baseStep(s), m);
    // A logarithmic mapping of 0 is minus infinity, for example; such a range gets no markers.
    if (!std::isfinite(valueMapping->forward(s)) || !std::isfinite(valueMapping->forward(e)))
        return;
    // Written as a negation so that NaN is refused as well.
    if (!(step > 0.0) || !std::isfinite(step))
        return;
    // The first multiple at or above the start (a time axis may be far beyond
    // 2^31 steps): one below it may lie outside the mapping (0 on a
    // logarithmic axis).
    double v = std::ceil(s / step) * step;
    while (v <= e && static_cast<int>(markers.size()) < maxMarkers)
    {
        const float p = static_cast<float>(normalised(v));
        if (p >= 0.0f && p <= 1.0f)
            markers.push_back({labelFor(v, step), p});
        const double remembered = 0.95 * step;
        // Worked out anew at each marker, because on a curved mapping the step that fills the
        // spacing changes along the axis.
        step = growStep(v, baseStep(v), m);
        if (!(step > 0.0) || !std::isfinite(step))
            break;
        // The next multiple of the new step. Where the step grows it can fall too close: from 40,
        // with the step going from 20 to 50, it is 50, which is below 40 + 19, so 100 is taken
        // instead. This also moves on when rounding in v / step yields v again.
        double next = static_cast<double>(static_cast<int64_t>(v / step) + 1) * step;
        if (next < v + remembered)
            next += step;
        // Far from zero a small step can vanish in a double's rounding; stopping here avoids
        // repeating the same marker.
        if (!(next > v))
            break;
        v = next;
    }
}

// Takes the range as linear amplitudes and places decibel labels on it. The value mapping plays no
// part here.
void Axis::prepareDecibelMarkers()
{
    markers.clear();
    if (getWidth() < 1 || getHeight() < 1)
        return;
    const double s = range.start, e = range.end;
    if (e - s == 0.0)
        return;
    const double m = isHorizontal() ? 2.5 * font.getStringWidthFloat("-0.0") / getWidth()
                                    : 2.0 * fontHeight / getHeight();
    const float dBs = 20.0f * std::log10(std::abs(static_cast<float>(s)));
    const float dBe = 20.0f * std::log10(std::abs(static_cast<float>(e)));
    auto p = [&](double v) { return (v - s) / (e - s); };

    // The range touches or crosses zero, where the level is minus infinity: that label goes in
    // first and each side is then labelled outwards from it.
    if (s * e <= 0.0)
    {
        const double p0 = p(0.0);
        markers.push_back({juce::String("-") + juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e")),
                           static_cast<float>(p0)});
        auto side = [&](float edgeDb, double sign) {
            double last = p0;
            // An end at exactly 0 has no finite level and falls back to -96; its one candidate
            // then lies outside the axis or too close to the zero label, so that side gets none.
            const int top = std::max(static_cast<int>(std::lround(std::isfinite(edgeDb) ? edgeDb : -96.0f)), -96);
            // Quiet levels crowd around zero and are passed over until one clears the spacing. For
            // -1 to 1 and m = 0.1, zero lies at 0.5 and the first label above it is -13, at about
            // 0.612.
            for (int i = -96; i <= top; ++i)
            {
                const double q = p(sign * std::pow(10.0, i / 20.0));
                if (q >= 0.0 && q <= 1.0 && std::abs(q - last) > m)
                {
                    markers.push_back({juce::String(i), static_cast<float>(q)});
                    last = q;
                }
            }
        };
        side(dBs, -1.0);
        side(dBe, 1.0);
        return;
    }

    const double sigma = s > 0.0 ? 1.0 : -1.0;
    // A power of ten near a tenth of the decibels that one spacing covers. From 0.1 to 1 with m =
    // 0.1 the span is 20 dB, 20 * 0.1 = 2, and log10(2) - 1 rounds to -1: candidates every 0.1 dB.
    const double stepDb = std::pow(10.0, roundEven(std::log10(std::abs(dBe - dBs) * m) - 1.0));
    // Ends of equal level give log10(0), hence a step of 0, and stop here.
    if (!(stepDb > 0.0) || !std::isfinite(stepDb))
        return;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(stepDb))));
    double level = static_cast<double>(static_cast<int64_t>(dBs / stepDb)) * stepDb;
    double last = -1.0;
    // With both ends negative the start is the louder one, so sigma turns the walk and the
    // comparison round and the levels fall.
    for (int guard = 0; sigma * dBe > sigma * level && guard < maxMarkers; ++guard, level += sigma * stepDb)
    {
        const double q = p(sigma * std::pow(10.0, level / 20.0));
        if (q >= 0.0 && q <= 1.0 && std::abs(q - last) > m)
        {
            markers.push_back({decimals > 0 ? juce::String(level, decimals)
                                            : juce::String(static_cast<int64_t>(std::round(level))),
                               static_cast<float>(q)});
            last = q;
        }
    }
}

void Axis::prepareCustomMarkers()
{
    markers.clear();
    if (getWidth() < 1 || getHeight() < 1)
        return;
    double m = 0.0;
    if (isHorizontal())
    {
        float widest = 0.0f;
        // The widest text sets the spacing for the whole list, so one long label thins out all of
        // them.
        for (const auto& c : customMarkers)
            widest = std::max(widest, font.getStringWidthFloat(c.text));
        m = 2.5 * widest / getWidth();
    }
    else
        m = 2.0 * fontHeight / getHeight();
    // Each marker is kept unless one kept before it lies within the spacing:
    // for a list in position order that is its nearest neighbour, and an
    // owner that lists its important labels first keeps those where labels
    // crowd. The walk starts from a kept position of -1.
    std::vector<double> kept{-1.0};
    // With m = 0.1 and positions 0, 1, 0.5, 0.45 in that order, the last is dropped for lying 0.05
    // from 0.5. Kept markers retain their list order, and positions outside 0 to 1 are not
    // filtered.
    for (const auto& c : customMarkers)
        if (std::all_of(kept.begin(), kept.end(), [&](double k) { return std::abs(c.position - k) > m; }))
        {
            markers.push_back(c);
            kept.push_back(c.position);
        }
}

void Axis::paint(juce::Graphics& g)
{
    if (isColourSpecified(axisBackgroundColourId))
        g.fillAll(findColour(axisBackgroundColourId));
    // An empty, reversed or NaN range shows neither markers nor title, only the background.
    if (!(range.end - range.start > 0.0))
        return;
    g.setFont(font);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float span = isHorizontal() ? w - 2.0f * markerInset : h - 2.0f * markerInset;
    const auto tickColour = findColour(axisMarkerColourId), textColour = findColour(axisTextColourId);
    for (const auto& marker : markers)
    {
        const float lw = font.getStringWidthFloat(marker.text);
        // Pixels count downwards, so a vertical axis starts at the bottom: height 234 and inset 17
        // leave a span of 200, and position 0.25 lands at 234 - 17 - 50 = 167.
        const float along = isHorizontal() ? markerInset + marker.position * span
                                           : h - markerInset - marker.position * span;
        float lx = 0.0f, ly = 0.0f;
        g.setColour(tickColour);
        switch (placement)
        {
        case left:
            // Ticks sit on the edge facing the plot, which for an axis on the left is its right
            // edge.
            g.drawLine(w, along, w - tickLength, along, 0.5f);
            lx = w - tickLength - lw - labelGap;
            ly = along - fontHeight / 2.0f;
            break;
        case top:
            g.drawLine(along, h - tickLength, along, h, 0.5f);
            lx = along - lw / 2.0f;
            ly = h - tickLength - std::trunc(fontHeight);
            break;
        case right:
            g.drawLine(0.0f, along, tickLength, along, 0.5f);
            lx = tickLength + labelGap;
            ly = along - fontHeight / 2.0f;
            break;
        default:
            g.drawLine(along, 0.0f, along, tickLength, 0.5f);
            lx = along - lw / 2.0f;
            ly = tickLength;
            break;
        }
        // Labels at the ends stay inside the axis instead of being cut off.
        if (isHorizontal())
            lx = std::clamp(lx, 0.0f, std::max(0.0f, w - lw));
        else
            ly = std::clamp(ly, 0.0f, std::max(0.0f, h - fontHeight));
        g.setColour(textColour);
        g.drawText(marker.text, static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(std::ceil(lw)),
                   static_cast<int>(std::ceil(fontHeight)), juce::Justification::centredLeft, false);
    }

    if (title.isEmpty())
        return;
    g.setColour(textColour);
    const int iw = getWidth(), ih = getHeight(), fh = static_cast<int>(fontHeight);
    switch (placement)
    {
    case left:
    case right:
    {
        const float baseline = placement == left ? static_cast<float>(fh) : std::trunc(w - fontHeight);
        juce::Graphics::ScopedSaveState save(g);
        // A quarter turn about the very point the text is centred on, so the title reads upwards
        // and stays in the middle; the saved state undoes the turn.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, baseline,
                                                       static_cast<float>(ih / 2)));
        g.drawSingleLineText(title, static_cast<int>(baseline), ih / 2, juce::Justification::horizontallyCentred);
        break;
    }
    case top:
        g.drawSingleLineText(title, iw / 2, static_cast<int>(1.6f * fontHeight), juce::Justification::horizontallyCentred);
        break;
    default:
        g.drawSingleLineText(title, iw / 2, static_cast<int>(h - fontHeight), juce::Justification::horizontallyCentred);
        break;
    }
}

int Axis::spanLength() const
{
    // An inset larger than half the axis would give a negative length; callers divide by this and
    // test for 0.
    return std::max(0, (isHorizontal() ? getWidth() : getHeight()) - 2 * markerInset);
}

int Axis::zoneAt(juce::Point<int> p) const
{
    const int L = spanLength();
    // Along the span from its start; across it from the near edge.
    const int along = isHorizontal() ? p.x - markerInset : getHeight() - markerInset - p.y;
    const int across = isHorizontal() ? p.y : p.x;
    const int thickness = isHorizontal() ? getHeight() : getWidth();
    if (along < -8 || along >= L + 8 || across < -8 || across >= thickness + 8)
        return 0;
    // The start is tested first, so it wins where a short span puts both ends within 8 pixels.
    // With a span of 200, 5 gives 1, 195 gives 2, 100 gives 3 and 210 gives 0.
    if (std::abs(along) < 8)
        return 1;
    if (std::abs(along - L) < 8)
        return 2;
    return 3;
}

bool Axis::hitTest(int x, int y)
{
    // An axis that is not interactive lets clicks through to what lies behind it.
    return interactive && juce::Component::hitTest(x, y);
}

void Axis::mouseDown(const juce::MouseEvent& e)
{
    dragMode = 0;
    if (!interactive)
        return;
    // Decibel and custom markers never create a mapping, yet the drag needs one.
    if (valueMapping == nullptr)
        valueMapping = std::make_shared<LinearMapping>();
    // Each drag event is computed from these mapped ends, not from the last event, so rounding
    // does not add up and moving back restores the range.
    pressedRange[0] = valueMapping->forward(range.start);
    pressedRange[1] = valueMapping->forward(range.end);
    dragMode = zoneAt(e.getPosition());
    // A range that is already empty, reversed or not finite is not dragged.
    if (!(pressedRange[1] > pressedRange[0]) || !std::isfinite(pressedRange[1] - pressedRange[0]))
        dragMode = 0;
}

void Axis::mouseDrag(const juce::MouseEvent& e)
{
    if (!interactive || dragMode == 0 || spanLength() <= 0)
        return;
    const double a = pressedRange[0], b = pressedRange[1];
    const auto offset = e.getOffsetFromDragStart();
    const double delta = isHorizontal() ? offset.x : -offset.y;
    // Pixels to mapped units: a range 100 wide on 200 pixels moves by 5 for 10 pixels.
    const double d = (b - a) * delta / spanLength();
    // A drag never leaves an empty span, whatever the minimum allows.
    const double minSpan = std::max(minimumSpan, (b - a) * 1e-6);
    double s = a, en = b;
    // The dragged end stops minSpan short of the other. The minimum is compared in mapped units,
    // not in the range's own.
    if (dragMode == 1)
        s = std::min(b - minSpan, a + d);
    else if (dragMode == 2)
        en = std::max(a + minSpan, b + d);
    else
    {
        s = a + d;
        en = b + d;
    }
    // The limits start as 0 to 0, which leaves an empty span and ends every drag at the check
    // below, so setRangeLimits has to come first.
    const double lo = valueMapping->forward(rangeLimits.start), hi = valueMapping->forward(rangeLimits.end);
    const double span = en - s;
    if (en > hi)
    {
        en = hi;
        // The span is kept at a limit: with limits 0 to 100, 70 to 90 shifted by 20 becomes 80 to
        // 100. When an end is dragged past its limit, the other end gives way in the same manner.
        s = std::max(lo, hi - span);
    }
    else if (s < lo)
    {
        s = lo;
        en = std::min(hi, lo + span);
    }
    if (!(en > s) || !std::isfinite(s) || !std::isfinite(en))
        return;
    range = {valueMapping->inverse(s), valueMapping->inverse(en)};
    updateMarkers();
    repaint();
    const auto copy = range;
    // Range and list are both copied, so a listener may set the range or add and remove listeners
    // while it is called.
    for (auto* l : std::list<Listener*>(listeners))
        l->axisRangeChanged(copy);
}

void Axis::mouseUp(const juce::MouseEvent&)
{
    dragMode = 0;
}

void Axis::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!interactive)
        return;
    // The range is left alone here; the listener decides what a reset means and sets it.
    for (auto* l : std::list<Listener*>(listeners))
        l->resetAxisRange();
}

juce::MouseCursor Axis::getMouseCursor()
{
    if (!interactive)
        return juce::Component::getMouseCursor();
    // A running drag keeps its cursor even when the pointer leaves the zone it began in.
    int zone = dragMode;
    if (zone == 0)
        zone = zoneAt(getMouseXYRelative());
    switch (zone)
    {
    case 1:
    case 2:
        return juce::MouseCursor::LeftRightResizeCursor;
    case 3:
        return juce::MouseCursor::DraggingHandCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}
} // namespace velk
