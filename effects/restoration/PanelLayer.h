#pragma once

// A panel's background with its children other than its displays, kept as
// one opaque picture (no alpha, so that it is copied rather than blended)
// at the context's whole pixel scale: a paint copies it instead
// of drawing the background, labels, axes, knobs and buttons again. The
// children it holds get a cached-image hook that paints nothing while the
// picture is shown and marks their area of it for making again when they
// repaint; size, scale, look and the children's places and visibility make
// all of it again. Only children that overlap no display or other unheld
// child are held, so the order of painting stays that of the panel. Without
// a whole scale, or with a background that is not opaque, everything is
// painted as before. Neither the picture nor the background is drawn where
// a display paints every pixel opaquely.

#include "ui/graphs/CurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velk::audio::repairpanel
{
class PanelLayer
{
public:
    // background paints the panel's own paint() into a context.
    PanelLayer(juce::Component& panel, std::vector<CurveEditor*> displays,
               std::function<void(juce::Graphics&)> background);
    ~PanelLayer();
    PanelLayer(const PanelLayer&) = delete;
    PanelLayer& operator=(const PanelLayer&) = delete;

    // From the panel's paint().
    void paint(juce::Graphics& g);
    // Makes all of it again at the next paint (the panel's look changed).
    void invalidate();
    // The children whose pictures it holds now.
    std::vector<juce::Component*> heldChildren() const;

    // Off: every paint draws everything directly (for comparisons).
    static inline bool enabled = true;
    // On: a display that did not repaint since the last paint is held in the
    // picture too (made again there whole, as a direct paint draws it), and
    // one that repainted is painted directly over the background as before.
    bool keepsQuietDisplays = false;

private:
    struct Hook;
    // A display's state while it can be held.
    struct Display
    {
        CurveEditor* editor = nullptr;
        // Repainted since the last paint.
        bool changed = true;
        // The picture holds its pixels over the background (else only the
        // background lies there).
        bool inPicture = false;
        bool hooked = false;
    };
    Display* displayOf(const juce::Component* c);
    bool displayShown(const juce::Component* c);
    struct Place
    {
        juce::Component* child = nullptr;
        juce::Rectangle<int> bounds;
        bool visible = false;
        bool operator==(const Place&) const = default;
    };
    struct Key
    {
        int width = 0, height = 0, factor = 0;
        juce::LookAndFeel* look = nullptr;
        std::vector<Place> places;
        bool operator==(const Key&) const = default;
    };
    Key currentKey(int factor) const;
    void hookChildren();
    void unhookChildren();
    void markStale(juce::Rectangle<int> area);
    void remake(int factor);

    juce::Component& panel;
    std::vector<CurveEditor*> displays;
    std::function<void(juce::Graphics&)> background;
    std::vector<juce::Component*> held;
    std::vector<Display> kept;
    Key key;
    juce::Image picture;
    // Where areas are made again before they are copied into the picture:
    // transparent but where the last making painted.
    juce::Image scratch;
    juce::RectangleList<int> stale;
    bool opaque = false;
    // Set while the picture stands for the held children in this paint.
    bool shown = false;
};
} // namespace velk::audio::repairpanel
