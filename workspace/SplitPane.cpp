/*
 * Lays out child components one after another with draggable splitters between them. Sizes flow in
 * two steps: validatePanelSizes turns preferred sizes into actual ones for the current length, and
 * updateLayout turns those into component bounds and splitter areas, so the second relies on the
 * first. A drag writes new preferred sizes and runs both steps again, which is how a dragged
 * position carries over to later resizes. The splitter areas hold pointers into the panel list, so
 * they must be rebuilt or cleared when a panel goes.
 */
#include "workspace/SplitPane.h"

#include <cmath>

namespace velk
{

namespace
{
// Size over preferred size, the scale at which a panel is shown; 1 when the
// preferred size gives none (not positive, or the result is not finite).
float scaleOf(const SplitPane::PanelData& p)
{
    // Written as a negated test so that a NaN preferred size also ends up here.
    if (!(p.preferredSize > 0.0f))
        return 1.0f;
    const float r = p.size / p.preferredSize;
    return std::isfinite(r) && r > 0.0f ? r : 1.0f;
}

// A size in whole pixels, kept where the sums of a layout cannot overflow.
int pixels(float size)
{
    return static_cast<int>(juce::jlimit(0.0f, 16777216.0f, size));
}
} // namespace

SplitPane::SplitPane(SplitType type) : splitType(type) {}

SplitPane::~SplitPane() = default;

float SplitPane::clamp(float v) const
{
    // The negated comparison sends NaN to the minimum as well.
    if (!(v >= static_cast<float>(minimumPanelSize)))
        return static_cast<float>(minimumPanelSize);
    return std::min(v, static_cast<float>(maximumPanelSize));
}

int SplitPane::length() const
{
    // Horizontal panes stack their panels, so there the height is what is shared out.
    return splitType == SplitType::horizontal ? getHeight() : getWidth();
}

void SplitPane::insertPanel(int index, juce::Component* component, ResizeMode mode, float size)
{
    if (component == nullptr)
        return;
    const int n = static_cast<int>(panels.size());
    // With three panels -1 becomes 3, the end, and -2 becomes 2, just before the last panel; an
    // index still out of range is clamped below.
    if (index < 0)
        index = n + 1 + index;
    index = juce::jlimit(0, n, index);
    auto at = panels.begin();
    std::advance(at, index);
    panels.insert(at, PanelData{component, mode, size, size});
    draggedSplitter = nullptr;
    addAndMakeVisible(component);
    validatePanelSizes();
    updateLayout();
}

SplitPane::PanelData* SplitPane::findPanel(juce::Component* component)
{
    for (auto& p : panels)
        if (p.component == component)
            return &p;
    return nullptr;
}

bool SplitPane::removePanel(juce::Component* component)
{
    for (auto it = panels.begin(); it != panels.end(); ++it)
        if (it->component == component)
        {
            // The areas point at list entries and one of those dies here, so all areas go with it.
            // No layout runs: the other panels keep their bounds, and there are no splitters until
            // updateLayout is called again.
            panels.erase(it);
            draggedSplitter = nullptr;
            splitterAreas.clear();
            return true;
        }
    return false;
}

void SplitPane::validatePanelSizes()
{
    if (sizeToContent)
    {
        // The pane follows its panels in this mode, so the available length plays no part and
        // nothing is scaled.
        for (auto& p : panels)
            p.size = clamp(p.preferredSize);
        return;
    }
    const float available = static_cast<float>(length());
    float sum = 0.0f;
    int proportional = 0;
    bool anyFill = false;
    for (const auto& p : panels)
    {
        if (p.resizeMode == ResizeMode::fill)
            anyFill = true;
        else
        {
            sum += p.preferredSize;
            ++proportional;
        }
    }
    // Without a fill panel the preferred sizes act as weights: 100 and 300 in a length of 800 give
    // 200 and 600.
    if (!anyFill)
    {
        for (auto& p : panels)
            // Sizes that add up to nothing share the space equally.
            p.size = sum > 0.0f ? clamp(p.preferredSize * available / sum) : clamp(available / static_cast<float>(proportional));
        return;
    }
    // Beside a fill panel the others are not stretched, only shrunk when they do not fit.
    // Preferred sizes 200 and 100 in 800 keep scale 1 and leave 500 to fill; in 150 the scale is
    // 0.5, and the negative remainder is clamped to the minimum.
    const float scale = available > 0.0f && sum > 0.0f ? std::min(available / sum, 1.0f) : 1.0f;
    const float remainder = available - sum;
    for (auto& p : panels)
        p.size = p.resizeMode == ResizeMode::fill ? clamp(remainder) : clamp(p.preferredSize * scale);
}

void SplitPane::updateLayout()
{
    const int n = static_cast<int>(panels.size());
    const int t = splitterThickness;
    const int h = t / 2;
    const size_t areas = sizeToContent ? static_cast<size_t>(n) : static_cast<size_t>(std::max(n - 1, 0));
    // Reassigning the vector would leave draggedSplitter dangling, so it is reset. An unchanged
    // count keeps the elements in place, which lets a drag go on through the layouts it causes.
    if (splitterAreas.size() != areas)
    {
        draggedSplitter = nullptr;
        splitterAreas.assign(areas, SplitterArea{});
    }
    const bool vertical = splitType == SplitType::vertical;
    auto place = [&](PanelData& p, int start, int end) {
        const juce::Rectangle<int> r = vertical ? juce::Rectangle<int>(start, 0, end - start, getHeight())
                                                : juce::Rectangle<int>(0, start, getWidth(), end - start);
        // Listeners hear only of changed bounds. Along the split they get the validated size, not
        // the bounds, which can be shorter by the halves given to splitters.
        if (p.component->getBounds() != r)
        {
            p.component->setBounds(r);
            const int s = pixels(p.size);
            listeners.call([&](Listener& l) {
                l.panelResized(this, p.component, vertical ? s : getWidth(), vertical ? getHeight() : s);
            });
        }
    };
    // b is the boundary between two panels, and each splitter is centred on it. With sizes 200 and
    // 600 and a thickness of 4, the first panel covers 0 to 198, the splitter 198 to 202 and the
    // second panel 202 to 800.
    int b = 0;
    int i = 0;
    PanelData* previous = nullptr;
    for (auto& p : panels)
    {
        const int s = pixels(p.size);
        if (i == 0)
        {
            place(p, 0, n == 1 ? s : s - h);
            b = s;
        }
        else
        {
            auto& area = splitterAreas[static_cast<size_t>(i - 1)];
            area.area = vertical ? juce::Rectangle<int>(b - h, 0, t, getHeight()) : juce::Rectangle<int>(0, b - h, getWidth(), t);
            area.before = previous;
            area.after = &p;
            const int start = b + h;
            const int end = b + s - (i == n - 1 ? 0 : h);
            place(p, start, end);
            b += s;
        }
        previous = &p;
        ++i;
    }
    if (sizeToContent)
    {
        // A changed size comes back in through resized(). That nested pass finds the same total,
        // since the sizes do not depend on the length here, so it goes no deeper.
        const int total = b + t + extraLength;
        if (vertical)
            setSize(total, getHeight());
        else
            setSize(getWidth(), total);
        if (n > 0)
        {
            auto& last = splitterAreas.back();
            last.area = vertical ? juce::Rectangle<int>(b, 0, std::max(t, 0), getHeight())
                                 : juce::Rectangle<int>(0, b, getWidth(), std::max(t, 0));
            last.before = previous;
            last.after = nullptr;
        }
    }
    repaint();
}

void SplitPane::resized()
{
    validatePanelSizes();
    updateLayout();
}

void SplitPane::mouseDown(const juce::MouseEvent& e)
{
    draggedSplitter = nullptr;
    if (locked)
        return;
    // There is no early exit, so where areas overlap the last one wins.
    for (auto& area : splitterAreas)
        if (area.area.contains(e.getPosition()))
            draggedSplitter = &area;
}

void SplitPane::mouseDrag(const juce::MouseEvent& e)
{
    if (draggedSplitter == nullptr || draggedSplitter->before == nullptr)
        return;
    PanelData& before = *draggedSplitter->before;
    PanelData* after = draggedSplitter->after;
    const bool vertical = splitType == SplitType::vertical;
    const auto mouse = e.getPosition();
    if (before.resizeMode != ResizeMode::fill)
    {
        // Taken before the size changes, so that the new size can be turned back into a preferred
        // size at the same ratio.
        const float r = scaleOf(before);
        const float old = before.size;
        const auto start = before.component->getPosition();
        const float wanted = clamp(static_cast<float>(vertical ? mouse.x - start.x : mouse.y - start.y));
        if (after != nullptr && !sizeToContent)
        {
            // The clamp on the panel after the splitter limits the one before it too. With sizes
            // 200 and 100, a minimum of 24 and a wanted 290, f is 24 and the first panel gets 276,
            // so the sum stays 300.
            const float f = clamp(after->size - (wanted - old));
            // The other side keeps the rest at its own scale, so that the
            // next validation puts the splitter where it was dragged.
            if (after->resizeMode != ResizeMode::fill)
                after->preferredSize = f / scaleOf(*after);
            before.size = after->size - f + old;
        }
        else
            before.size = wanted;
        before.preferredSize = before.size / r;
    }
    else if (after != nullptr && after->resizeMode != ResizeMode::fill)
    {
        // Validation ignores the preferred size of a fill panel, so the panel after it is measured
        // from its far edge instead. Between two fill panels a drag changes nothing.
        const float r = scaleOf(*after);
        const auto bounds = after->component->getBounds();
        after->size = clamp(static_cast<float>(vertical ? bounds.getRight() - mouse.x : bounds.getBottom() - mouse.y));
        after->preferredSize = after->size / r;
    }
    validatePanelSizes();
    updateLayout();
}

void SplitPane::mouseUp(const juce::MouseEvent&)
{
    draggedSplitter = nullptr;
}

juce::MouseCursor SplitPane::getMouseCursor()
{
    if (locked)
        return juce::MouseCursor::NormalCursor;
    // During a drag the resize cursor stays even when the mouse has left the splitter, as it does
    // once a panel reaches its limit.
    bool over = draggedSplitter != nullptr;
    if (!over)
    {
        const auto at = getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
        for (const auto& area : splitterAreas)
            over = over || area.area.contains(at);
    }
    if (!over)
        return juce::MouseCursor::NormalCursor;
    return splitType == SplitType::vertical ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor;
}

void SplitPane::paint(juce::Graphics& g)
{
    g.setColour(findColour(splitterColourId));
    for (const auto& area : splitterAreas)
        g.fillRect(area.area);
}

} // namespace velk
