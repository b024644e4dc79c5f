#pragma once

// A scroll bar over a range of doubles whose thumb ends can be dragged to
// zoom, with two arrow buttons and two zoom buttons. Its owner sets the
// ranges and listens for the visible range the user makes; the bar tells
// only about the user's changes.

#include "core/ListenerVector.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class ZoomScrollBar : public juce::Component, public juce::Button::Listener
{
public:
    enum ColourIds : int
    {
        trackColourId = 0x2001a00,
        thumbColourId = 0x2001a01
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scrollViewChanged(ZoomScrollBar* bar, juce::Range<double> newRange) = 0;
    };

    explicit ZoomScrollBar(bool isVertical);
    ~ZoomScrollBar() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    // The pixel along the track of a value, and the value under a pixel
    // (x for a horizontal bar, y for a vertical one).
    float valueToPixel(double value) const;
    double pixelToValue(float pixel) const;
    // False for an empty or reversed total range: the track is drawn empty
    // and the mouse and the buttons do nothing.
    bool hasTotalRange() const { return totalRange.getEnd() > totalRange.getStart(); }
    juce::Rectangle<int> getTrackArea() const { return trackArea; }

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void buttonClicked(juce::Button* button) override;

    int edgeGrabDistance = 5;
    bool symmetricEdgeDrag = false;
    bool zoomAboutVisibleCentre = true;
    double zoomCentre = 0.0;
    double minimumScrollStep = 0.0;
    juce::Range<double> totalRange{0.0, 0.0};
    juce::Range<double> visibleRange{0.0, 0.0};
    juce::Range<double> homeRange{0.0, 0.0};
    const bool vertical;

    IconButton backButton{"", ""}, forwardButton{"", ""}, zoomInButton{"", ""}, zoomOutButton{"", ""};

    int dragMode = 0;
    float grabOffset = 0.0f;

private:
    // The thumb's ends along the track in screen order, and which drag mode
    // grabs each.
    void thumbEnds(float& first, float& second) const;
    int modeAt(float along) const;
    float along(juce::Point<int> p) const { return float(vertical ? p.y : p.x); }
    // Limited to the total range (the whole of it when not narrower), stored
    // and told when it differs, or always.
    void applyRange(double start, double end, bool tellAlways);
    void tell();

    juce::Rectangle<int> trackArea;
    juce::Range<double> rangeAtPress;
    ListenerVector<Listener> listeners;
};
} // namespace velk
