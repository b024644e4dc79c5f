#pragma once

// The scale beside a plot: ticks and labels for a value range on one side,
// with automatic (1-2-5 steps over a value mapping), decibel or custom
// markers. An interactive axis zooms by its ends and shifts by its middle.

#include "core/PropertyContainer.h"
#include "core/Range.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <vector>

namespace velk
{
class Axis : public juce::Component
{
public:
    enum MarkerMode
    {
        automatic = 0,
        decibel = 1,
        custom = 2
    };
    enum Placement
    {
        left = 0,
        top = 1,
        right = 2,
        bottom = 3
    };
    enum ColourIds
    {
        axisMarkerColourId = 0x2001100,
        axisTextColourId = 0x2001101,
        // Filled under the markers when set (owners that make the axis opaque).
        axisBackgroundColourId = 0x2001102
    };

    struct Marker
    {
        juce::String text;
        float position = 0.0f; // 0 at the range start, 1 at its end
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void axisRangeChanged(const types::Range<double>& range) = 0;
        virtual void resetAxisRange() = 0;
    };

    Axis();

    void setMarkerMode(MarkerMode mode);
    void setPlacement(Placement placement);
    void setRange(double start, double end);
    void setMarkerInset(int pixels);
    // How far the marker lines reach into the axis from its edge (6 unless set).
    void setTickLength(float pixels) { tickLength = pixels; repaint(); }
    void setTitle(const juce::String& text);
    // The width the title takes in the axis's font, in pixels.
    int getTitleWidth() const { return font.getStringWidth(title); }
    void setValueMapping(std::shared_ptr<BaseValueMapping> mapping);
    // Where labels would crowd, markers earlier in the list are kept first.
    void setCustomMarkers(const std::list<Marker>& list);
    void setInteractive(bool on) { interactive = on; }
    void setRangeLimits(double start, double end) { rangeLimits = {start, end}; }
    void setMinimumSpan(double span) { minimumSpan = span; }
    void addListener(Listener* l);
    void removeListener(Listener* l);

    std::vector<float> getCurrentMarkerPositions() const;
    const std::list<Marker>& getMarkers() const { return markers; }
    const types::Range<double>& getRange() const { return range; }
    MarkerMode getMarkerMode() const { return markerMode; }
    Placement getPlacement() const { return placement; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    bool isHorizontal() const { return placement == top || placement == bottom; }
    void updateMarkers();
    void prepareAutomaticMarkers();
    void prepareDecibelMarkers();
    void prepareCustomMarkers();
    double normalised(double v) const;
    double baseStep(double v) const;
    double growStep(double v, double step, double spacing) const;
    // 0 outside the widened span, 1 near its start, 2 near its end, 3 between.
    int zoneAt(juce::Point<int> p) const;
    int spanLength() const;

    std::list<Listener*> listeners;
    MarkerMode markerMode = automatic;
    Placement placement = left;
    types::Range<double> range{0.0, 100.0};
    std::list<Marker> markers;
    std::list<Marker> customMarkers;
    int markerInset = 17;
    float fontHeight = 12.0f;
    juce::String title;
    std::shared_ptr<BaseValueMapping> valueMapping;
    juce::Font font;
    float tickLength = 6.0f;
    float labelGap = 2.0f;
    bool interactive = false;
    int dragMode = 0;
    double pressedRange[2] = {0.0, 0.0};
    types::Range<double> rangeLimits{0.0, 0.0};
    double minimumSpan = 1.0;
};
} // namespace velk
