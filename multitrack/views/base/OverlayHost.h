#pragma once

// Light-weight interactive layers drawn over an editor-like component. An
// overlay is not a child component: it has bounds in the host's
// coordinates, paints into the host's graphics and receives the host's mouse
// events re-addressed to its own corner. The host keeps an ordered list of
// overlays it does not own and remembers the overlay that took the last
// press (the captured overlay), to which the host class forwards drags and
// releases.
//
// Message thread only.

#include "multitrack/views/base/BaseViewRange.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk
{
class OverlayComponent
{
public:
    // The host is not owned; the overlay repaints through it.
    explicit OverlayComponent(juce::Component* host) : hostComponent(host) {}
    virtual ~OverlayComponent() = default;

    OverlayComponent(const OverlayComponent&) = delete;
    OverlayComponent& operator=(const OverlayComponent&) = delete;

    // Paints in local coordinates (the host translates and clips).
    virtual void paint(juce::Graphics& g) = 0;
    virtual void resized() = 0;
    // Each answers true when the overlay handled the event (local events).
    virtual bool mouseDown(const juce::MouseEvent& e) = 0;
    virtual bool mouseUp(const juce::MouseEvent& e) = 0;
    virtual bool mouseDrag(const juce::MouseEvent& e)
    {
        (void)e;
        return false;
    }
    virtual void mouseMove(const juce::MouseEvent& e) { (void)e; }
    virtual bool mouseDoubleClick(const juce::MouseEvent& e)
    {
        (void)e;
        return false;
    }
    // True when the overlay wrote the cursor to show at the local point.
    virtual bool getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor)
    {
        (void)localPoint;
        (void)cursor;
        return false;
    }
    // True when the local point belongs to the overlay.
    virtual bool hitTest(int x, int y) = 0;
    // The bounds become the given rectangle; then resized and a repaint of
    // the whole host.
    virtual void setParentHostBounds(const juce::Rectangle<int>& hostBounds);

    const juce::Rectangle<int>& getBounds() const noexcept { return bounds; }
    juce::Component* getHostComponent() const noexcept { return hostComponent; }

protected:
    // Repaints the host over the overlay's bounds (within the host's area).
    void repaintHost() const;

    juce::Rectangle<int> bounds;
    juce::Component* hostComponent = nullptr;
};

class OverlayHost
{
public:
    OverlayHost() = default;
    // Empties the list; deletes no overlay.
    virtual ~OverlayHost();

    OverlayHost(const OverlayHost&) = delete;
    OverlayHost& operator=(const OverlayHost&) = delete;

    // Appends the overlay. Once the host has been laid out, the overlay gets
    // the host's local bounds at once.
    void addOverlay(OverlayComponent* overlay);
    // Takes every entry of the overlay out of the list; when it is the
    // captured overlay, the capture is cleared, so it never receives the
    // drag or release of an earlier press. Deletes and repaints nothing.
    void removeOverlay(OverlayComponent* overlay);
    const std::vector<OverlayComponent*>& getOverlays() const noexcept { return overlays; }

    // Paints every overlay in list order, clipped and translated to its bounds.
    void paintOverlays(juce::Graphics& g);
    // Every overlay gets the move, wherever the mouse is.
    void overlayMouseMove(const juce::MouseEvent& e);
    // The first overlay whose bounds and hit test contain the point captures
    // the press and answers; no overlay hit clears the capture (false).
    bool overlayMouseDown(const juce::MouseEvent& e);
    // The first overlay hit answers; the capture stays as it is.
    bool overlayMouseDoubleClick(const juce::MouseEvent& e);

    OverlayComponent* getCapturedOverlay() const noexcept { return capturedOverlay; }
    // The captured overlay's answer to the drag or release; false without one.
    bool overlayMouseDrag(const juce::MouseEvent& e);
    bool overlayMouseUp(const juce::MouseEvent& e);
    // The first overlay (in list order, no bounds or hit test) that supplies
    // a cursor at the host point writes it; false when none does.
    bool overlayMouseCursor(juce::Point<int> hostPoint, juce::MouseCursor& cursor);
    // Gives every overlay the bounds (0, 0, width, height), in list order.
    void layOutOverlays(int width, int height);
    // Passes a visible range to every overlay that maps time to pixels:
    // validated by the overlay, stored and announced when it differs.
    void passTimeRangeToOverlays(const BaseViewRange::TimeRange& range);

    // The host's event re-addressed to the overlay's corner.
    static juce::MouseEvent toLocalEvent(const juce::MouseEvent& e, const OverlayComponent& overlay);

private:
    OverlayComponent* findOverlayAt(juce::Point<int> p) const;

    std::vector<OverlayComponent*> overlays;
    OverlayComponent* capturedOverlay = nullptr;
    bool laidOut = false;
    int hostWidth = 0;
    int hostHeight = 0;
};
} // namespace velk
