#pragma once

// Draws one breakpoint curve over a time-line view and lets the user insert,
// move and remove its points and bend the segments between them. Every
// gesture is a named change of the undo list when there is one; listeners
// hear before and after each change.
//
// Message thread only; the curve is changed without a lock (its owner keeps
// other readers apart).

#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "document/AutomationCurve.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace velk
{
class AutomationCurveOverlay : public OverlayComponent, public BaseViewRange, public PropertyContainer
{
public:
    enum HandleType : int
    {
        PointHandle = 0,
        LeftHandle = 1, // in-bend
        RightHandle = 2 // out-bend
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void curveAboutToChange(AutomationCurveOverlay* overlay) = 0;
        virtual void curveChanged(AutomationCurveOverlay* overlay) { (void)overlay; }
    };

    using Point = audio::AutomationCurve::Point;
    using CursorInfoGenerator = std::function<juce::String(const Point&)>;

    // Half the side of a point square, in pixels.
    static constexpr int handleSize = 5;

    // Nothing is owned; undo may be null (edits then apply unrecorded).
    // Point positions are seconds; sampleRate converts them to samples.
    AutomationCurveOverlay(juce::Component* host, ChangeManager* undo, audio::AutomationCurve* curve,
                           double sampleRate);
    ~AutomationCurveOverlay() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent& e) override;
    bool getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor) override;
    // On the curve (within the handle size of its line) or on a handle.
    bool hitTest(int x, int y) override;

    void setCursorInfoGenerator(CursorInfoGenerator generator) { cursorInfo = std::move(generator); }
    const CursorInfoGenerator& getCursorInfoGenerator() const noexcept { return cursorInfo; }
    // The point or handle under a local point, -1 for none; type is written
    // only when something is found. Curvature handles belong to the
    // selected point only.
    int findPointIndex(juce::Point<int> p, HandleType& type) const;
    juce::Rectangle<int> getHandleRect(const Point& point, HandleType type) const;

    // The owner replaces the curve it edits (a preset, a settings undo).
    void setCurve(audio::AutomationCurve* newCurve);
    audio::AutomationCurve* getCurve() const noexcept { return curve; }

    void addListener(Listener* listener) { listeners.push_back(listener); }
    void removeListener(Listener* listener) { std::erase(listeners, listener); }

    int getSelectedIndex() const noexcept { return selectedIndex; }
    HandleType getSelectedHandle() const noexcept { return selectedType; }
    int getHoveredIndex() const noexcept { return hoveredIndex; }
    bool isHighlighted() const noexcept { return highlighted; }

    // Pixel mappings of the view (local coordinates).
    float yOfValue(float v) const;
    float valueAtY(float y) const;
    int xOfTime(double seconds) const;
    // The value text's box for the selected point with a text of F pixels.
    juce::Rectangle<int> valueTextBox(int textWidth) const;
    // The curve as one value per column, over the view.
    audio::Signal32 columnValues() const;

    // Written by the owner.
    float minimum = 0.0f, maximum = 1.0f;
    float visibleLower = 0.0f, visibleUpper = 1.0f;
    bool dimmed = false;
    bool hoverHighlight = false;
    juce::Colour colour{0xFF4682B4};

private:
    float lo() const { return minimum + (maximum - minimum) * visibleLower; }
    float hi() const { return minimum + (maximum - minimum) * visibleUpper; }
    long long samplesOf(double seconds) const;
    bool validIndex(int index) const;
    void notifyAboutToChange();
    void openChange(const char* name);
    // Commits the press's change, or drops it when the press only selected.
    void closePressChange();
    void setDragLimits(int index);
    // Puts the point at index in its place by time when it left its
    // neighbours' order.
    void writeBack(int index, const Point& point);

    ChangeManager* undo = nullptr;
    audio::AutomationCurve* curve = nullptr;
    double rate = 1.0;
    std::vector<Listener*> listeners;
    CursorInfoGenerator cursorInfo;
    int selectedIndex = -1;
    HandleType selectedType = PointHandle;
    int hoveredIndex = -1;
    HandleType hoveredType = PointHandle;
    long long lowerLimit = 0, upperLimit = 0;
    bool modified = false;
    bool mouseHeld = false;
    bool changeOpen = false;
    bool pressOnlyMoves = false;
    bool highlighted = true;
    juce::Path rightTriangle, leftTriangle;
};
} // namespace velk
