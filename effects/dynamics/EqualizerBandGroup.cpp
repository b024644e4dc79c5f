/*
 * Draws the tab strip and turns mouse input into band choices, asking the curve editor for its
 * bands afresh at each use so that no cached order can go stale. currentOrder sorts the bands into
 * slots, and painting, clicks and wheel steps go through it to get from a slot to a band. A choice
 * goes to the editor's setActiveBand, and the listener callbacks only repaint the strip. Slots and
 * band numbers must not be mixed: hoveredTab and tabBounds go by slot, the editor by band.
 */
#include "effects/dynamics/EqualizerBandGroup.h"

#include <algorithm>
#include <limits>

namespace velk::audio
{
namespace
{
// Compared with the type in the editor's band definitions, which the equalizer panel fills from
// FirEqualizer::Disabled, so the two values have to agree.
constexpr int disabledType = 8;

juce::Colour lightened(juce::Colour c)
{
    // Takes each channel a third of the way to white in integer arithmetic: 100 gives 255 - 155 *
    // 2 / 3 = 152, and 255 stays 255.
    auto up = [](juce::uint8 v) { return juce::uint8(255 - (255 - int(v)) * 2 / 3); };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}
} // namespace

BandGroup::BandGroup()
{
    setName("bandGroup");
}

std::vector<int> BandGroup::currentOrder() const
{
    std::vector<std::pair<float, int>> keyed;
    for (int b = 0; b < numTabs; ++b)
    {
        float key = 0.0f;
        if (editor != nullptr)
        {
            const auto d = editor->getBand(b);
            key = d.type == disabledType ? std::numeric_limits<float>::max() : d.frequency;
        }
        // A NaN key would break the ordering that the sort relies on, so it counts as the largest
        // value and lands on the right with the disabled bands.
        keyed.emplace_back(std::isnan(key) ? std::numeric_limits<float>::max() : key, b);
    }
    // Stable, so bands at the same frequency keep their number order and their tabs do not swap
    // places.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    for (const auto& k : keyed)
        order.push_back(k.second);
    return order;
}

int BandGroup::findBand(int band, bool forwards) const
{
    if (editor == nullptr)
        return -1;
    const auto order = currentOrder();
    const auto at = std::find(order.begin(), order.end(), band);
    int p = at == order.end() ? -1 : int(at - order.begin());
    // The walk ends at the starting slot, which is tested last, so a sole enabled band finds
    // itself. Without a start, forwards runs from slot 0 to 11 and backwards from 11 to 0.
    const int stop = p < 0 ? (forwards ? numTabs - 1 : 0) : p;
    for (int steps = 0; steps < numTabs; ++steps)
    {
        p = forwards ? (p + 1) % numTabs : (p <= 0 ? numTabs - 1 : p - 1);
        if (editor->getBand(order[size_t(p)]).type != disabledType)
            return order[size_t(p)];
        if (p == stop)
            break;
    }
    return -1;
}

void BandGroup::resized()
{
    // The 24 pixels left free on the right are where the panel puts its add button. A width of 452
    // gives a slot pitch of 428 / 12, about 35.7.
    const float usable = float(getWidth() - 24);
    for (int i = 0; i < numTabs; ++i)
        tabBounds[size_t(i)] = {float(i) * usable / numTabs, 0.0f, usable / numTabs - 1.0f, 24.0f};
}

void BandGroup::paint(juce::Graphics& g)
{
    if (editor == nullptr)
        return;
    const auto order = currentOrder();
    const bool pressed = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    for (int i = 0; i < numTabs; ++i)
    {
        const int band = order[size_t(i)];
        const auto d = editor->getBand(band);
        if (d.type == disabledType)
            continue;
        juce::uint32 tab = otherTabColour;
        if (band == editor->getActiveBand())
            tab = activeTabColour;
        else if (i == hoveredTab && pressed)
            tab = pressedTabColour;
        const auto r = tabBounds[size_t(i)];
        g.setColour(juce::Colour(tab));
        g.fillRoundedRectangle(r, 5.0f);
        const CurveEditor::Handle handle = editor->handles.contains(band) ? editor->handles[band] : CurveEditor::Handle();
        const auto symbol = handle.getPath();
        g.setColour(i == hoveredTab ? lightened(d.colour) : d.colour);
        g.fillPath(symbol, juce::AffineTransform::scale(12.0f).translated(r.getCentreX(), r.getCentreY() - 1.5f));
    }
    const juce::Colour top(activeTabColour);
    const juce::Colour bottom = top.withMultipliedBrightness(0.85f);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, 24.0f, bottom, 0.0f, float(getHeight()), false));
    // Drawn after the tabs, because they are 24 high and the body starts at 21: it covers their
    // lower rounded corners and joins them to the body.
    g.fillRect(juce::Rectangle<float>(0.0f, tabHeight, float(getWidth()), std::max(0.0f, float(getHeight()) - tabHeight)));
}

int BandGroup::slotAt(juce::Point<float> p) const
{
    for (int i = 0; i < numTabs; ++i)
        if (tabBounds[size_t(i)].contains(p))
            return i;
    return -1;
}

void BandGroup::repaintTabs()
{
    if (getWidth() > 0 && getHeight() > 0)
        repaint(0, 0, getWidth(), juce::jmin(getHeight(), int(tabHeight)));
}

void BandGroup::select(int band)
{
    if (editor == nullptr || band == editor->getActiveBand())
        return;
    // The editor clears its selection, updates itself and tells every
    // listener, the panel among them.
    editor->setActiveBand(band);
}

void BandGroup::mouseMove(const juce::MouseEvent& e)
{
    const int slot = slotAt(e.position);
    if (slot != hoveredTab)
    {
        hoveredTab = slot;
        repaintTabs();
    }
}

void BandGroup::mouseExit(const juce::MouseEvent&)
{
    if (hoveredTab != -1)
    {
        hoveredTab = -1;
        repaintTabs();
    }
}

void BandGroup::mouseDown(const juce::MouseEvent&)
{
    repaintTabs();
}

void BandGroup::mouseUp(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    // The slot under the release counts, not the one that was pressed.
    const int slot = slotAt(e.position);
    if (slot >= 0)
        select(currentOrder()[size_t(slot)]);
    repaintTabs();
}

void BandGroup::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (editor == nullptr || e.position.y >= tabHeight)
        return;
    const int64_t now = juce::Time::currentTimeMillis();
    // Smooth devices send a stream of small events, so they get one step per 300 ms, and inertial
    // or tiny movements are dropped. Dropped events leave lastWheelTime alone, so a long swipe
    // still steps on.
    if (wheel.isSmooth && (now - lastWheelTime <= 300 || wheel.isInertial || std::abs(wheel.deltaY) <= 0.01f))
        return;
    const bool forwards = wheel.deltaY > 0.0f || (wheel.deltaY < 0.0f && wheel.isReversed);
    select(findBand(editor->getActiveBand(), forwards));
    repaintTabs();
    lastWheelTime = now;
}

void BandGroup::bandDefinitionChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::BandDefinition&)
{
    repaintTabs();
}

void BandGroup::resetBand(EqualizerCurveEditor*, int)
{
    repaintTabs();
}

void BandGroup::activeBandChanged(EqualizerCurveEditor*, int)
{
    repaintTabs();
}

void BandGroup::newBandRequest(EqualizerCurveEditor*, float, float)
{
    repaintTabs();
}

void BandGroup::bandModeChanged(EqualizerCurveEditor*, bool, bool)
{
    repaintTabs();
}
} // namespace velk::audio
