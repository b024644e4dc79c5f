/*
 * Paints a list of overlays into their host and routes the host's mouse events to them in local
 * coordinates. A press looks for the first overlay hit and captures it; drags and releases then go
 * to that overlay without another hit test, until the next press or its removal changes the
 * capture. Layout size is remembered so that overlays added later start with the same bounds.
 */
#include "multitrack/views/base/OverlayHost.h"

#include <algorithm>

namespace velk
{
void OverlayComponent::setParentHostBounds(const juce::Rectangle<int>& hostBounds)
{
    // Stored before resized() runs, so an overlay's layout code can read its new bounds.
    bounds = hostBounds;
    resized();
    if (hostComponent != nullptr)
        hostComponent->repaint();
}

void OverlayComponent::repaintHost() const
{
    if (hostComponent == nullptr)
        return;
    const auto area = bounds.getIntersection(hostComponent->getLocalBounds());
    if (!area.isEmpty())
        hostComponent->repaint(area);
}

OverlayHost::~OverlayHost()
{
    overlays.clear();
    capturedOverlay = nullptr;
}

void OverlayHost::addOverlay(OverlayComponent* overlay)
{
    if (overlay == nullptr)
        return;
    // Duplicates are not filtered: an overlay added twice is painted twice and gets each move
    // twice.
    overlays.push_back(overlay);
    if (laidOut)
        overlay->setParentHostBounds({0, 0, hostWidth, hostHeight});
}

void OverlayHost::removeOverlay(OverlayComponent* overlay)
{
    std::erase(overlays, overlay);
    if (capturedOverlay == overlay)
        capturedOverlay = nullptr;
}

void OverlayHost::paintOverlays(juce::Graphics& g)
{
    // A copy: an overlay may take itself out while it paints.
    const auto list = overlays;
    for (OverlayComponent* overlay : list)
    {
        // One that would draw nothing is not asked (curves of rows far off).
        const auto& b = overlay->getBounds();
        if (!g.clipRegionIntersects(b))
            continue;
        // Restores the clip and the translation after each overlay, so the next one starts again
        // from host coordinates.
        const juce::Graphics::ScopedSaveState state(g);
        // The bounds are in host coordinates, so the clip must come before the translation;
        // afterwards they would be offset twice.
        g.reduceClipRegion(b);
        g.addTransform(juce::AffineTransform::translation(float(b.getX()), float(b.getY())));
        overlay->paint(g);
    }
}

juce::MouseEvent OverlayHost::toLocalEvent(const juce::MouseEvent& e, const OverlayComponent& overlay)
{
    const auto corner = overlay.getBounds().getPosition();
    const juce::Point<float> position = e.position - corner.toFloat();
    // The press position moves by the same corner as the current one, so drag distances are
    // unchanged. With the corner at (10, 20), a host point (15, 50) becomes (5, 30).
    const juce::Point<float> down = (e.getMouseDownPosition() - corner).toFloat();
    return juce::MouseEvent(e.source, position, e.mods, e.pressure, e.orientation, e.rotation, e.tiltX, e.tiltY,
                            e.eventComponent, e.originalComponent, e.eventTime, down, e.mouseDownTime,
                            e.getNumberOfClicks(), e.mouseWasDraggedSinceMouseDown());
}

OverlayComponent* OverlayHost::findOverlayAt(juce::Point<int> p) const
{
    // Where overlays overlap, the one added earliest is hit first, although later ones paint over
    // it.
    for (OverlayComponent* overlay : overlays)
    {
        const auto& b = overlay->getBounds();
        if (!b.contains(p))
            continue;
        if (overlay->hitTest(p.x - b.getX(), p.y - b.getY()))
            return overlay;
    }
    return nullptr;
}

void OverlayHost::overlayMouseMove(const juce::MouseEvent& e)
{
    const auto list = overlays;
    for (OverlayComponent* overlay : list)
        if (std::find(overlays.begin(), overlays.end(), overlay) != overlays.end())
            overlay->mouseMove(toLocalEvent(e, *overlay));
}

bool OverlayHost::overlayMouseDown(const juce::MouseEvent& e)
{
    capturedOverlay = findOverlayAt(e.getPosition());
    if (capturedOverlay == nullptr)
        return false;
    // The capture holds even when the overlay answers false, so it still receives the following
    // drags and releases.
    return capturedOverlay->mouseDown(toLocalEvent(e, *capturedOverlay));
}

bool OverlayHost::overlayMouseDoubleClick(const juce::MouseEvent& e)
{
    OverlayComponent* overlay = findOverlayAt(e.getPosition());
    return overlay != nullptr && overlay->mouseDoubleClick(toLocalEvent(e, *overlay));
}

bool OverlayHost::overlayMouseDrag(const juce::MouseEvent& e)
{
    return capturedOverlay != nullptr && capturedOverlay->mouseDrag(toLocalEvent(e, *capturedOverlay));
}

bool OverlayHost::overlayMouseUp(const juce::MouseEvent& e)
{
    return capturedOverlay != nullptr && capturedOverlay->mouseUp(toLocalEvent(e, *capturedOverlay));
}

bool OverlayHost::overlayMouseCursor(juce::Point<int> hostPoint, juce::MouseCursor& cursor)
{
    for (OverlayComponent* overlay : overlays)
        if (overlay->getMouseCursor(hostPoint - overlay->getBounds().getPosition(), cursor))
            return true;
    return false;
}

void OverlayHost::layOutOverlays(int width, int height)
{
    laidOut = true;
    hostWidth = width;
    hostHeight = height;
    // A copy, because setParentHostBounds calls the overlays' own resized(), which may add or
    // remove entries.
    const auto list = overlays;
    for (OverlayComponent* overlay : list)
        overlay->setParentHostBounds({0, 0, width, height});
}

void OverlayHost::passTimeRangeToOverlays(const BaseViewRange::TimeRange& range)
{
    for (OverlayComponent* overlay : overlays)
        if (auto* view = dynamic_cast<BaseViewRange*>(overlay))
            view->setViewTimeRange(range);
}
} // namespace velk
