#pragma once

// Draws a time series (one value per fixed step of samples) as a curve over
// an editor view and lets the user change it: drawn freehand, or point by
// point together with the points inside the editor's time selection. Every
// gesture is one named change of the undo list when there is one.
//
// Message thread only. The series is shared copy on write: the first write
// after the owner handed the same values elsewhere makes the overlay's own
// copy.

#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/audio/Signals.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk
{
class ControllerSeriesOverlay : public OverlayComponent, public BaseViewRange, public PropertyContainer
{
public:
    enum EditMode : int
    {
        PointMode = 0,
        FreehandMode = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void curveAboutToChange(ControllerSeriesOverlay* overlay) { (void)overlay; }
        virtual void curveChanged(ControllerSeriesOverlay* overlay) { (void)overlay; }
    };

    // Markers are drawn while fewer indices than this are visible.
    static constexpr int markerLimit = 200;

    // undo may be null (edits then apply unrecorded); nothing is owned.
    ControllerSeriesOverlay(juce::Component* host, ChangeManager* undo);
    ~ControllerSeriesOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor) override;
    // Everywhere in freehand mode; on a point marker in point mode.
    bool hitTest(int x, int y) override;

    // Shares the values; a rate or step above 0 is stored (pass -1 to keep
    // them). Repaints.
    void setTimeSeries(const audio::Signal32& series, double rate, int step);
    const audio::Signal32& getTimeSeries() const noexcept { return series; }
    double getRate() const noexcept { return rate; }
    int getStep() const noexcept { return step; }

    void addListener(Listener* listener) { listeners.push_back(listener); }
    void removeListener(Listener* listener) { std::erase(listeners, listener); }

    // The index under a local x; -1 outside the series.
    int indexAt(int x) const;
    int xOfIndex(long long index) const;
    float yOfValue(float v) const;
    // Limited to the visible value range.
    float valueAtY(float y) const;
    // The index whose marker contains the local point, or -1.
    int markerAt(juce::Point<int> p) const;
    // [first, last) of the visible indices that exist.
    std::pair<int, int> visibleIndices() const;
    int getGrabbedPoint() const noexcept { return grabbed; }
    int getHoverPoint() const noexcept { return hover; }

    // Written by the owner. The selected points are an inclusive index
    // range; none while last is below first.
    int editMode = PointMode;
    float minimum = 0.0f, maximum = 1.0f;
    float visibleLower = 0.0f, visibleUpper = 0.0f;
    int selectedFirst = 0, selectedLast = -1;
    juce::Colour colour = juce::Colours::steelblue;
    int markerRadius = 4;

private:
    float visibleLow() const { return minimum + (maximum - minimum) * visibleLower; }
    float visibleHigh() const { return minimum + (maximum - minimum) * visibleUpper; }
    int count() const { return series.getNumOfChannels() > 0 ? series.getNumOfSamples() : 0; }
    bool pointModeDrag(const juce::MouseEvent& e);
    bool freehandDrag(const juce::MouseEvent& e);

    ChangeManager* undo = nullptr;
    audio::Signal32 series;
    double rate = 0.0;
    int step = 0;
    int grabbed = -1;
    int hover = -1;
    juce::Point<int> lastMouse;
    bool changed = false;
    bool changeOpen = false;
    std::vector<Listener*> listeners;
};
} // namespace velk
