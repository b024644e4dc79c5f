/*
 * Declares a JUCE component that holds a pan position and divergence, keeps a list of draggable
 * handles for them and reports edits to registered listeners. Each handle carries two callbacks,
 * one taking a pair of floats and one refreshing the handle from the panner, so behaviour belongs
 * to the handle and not to a fixed set of kinds. The owner feeds state in through the setters or
 * the public fields. Hover, press and drag are remembered as indices between mouse events.
 */
#pragma once

// A sound source placed over a loudspeaker layout: pan position (x, y and a
// height z, each -1 .. 1), divergence per axis (0 .. 1) and the channels in
// use. Edits are reported to the listeners; the owner writes them back.
// Message thread only.

#include "core/audio/AudioFormat.h"
#include "ui/widgets/IconButton.h"

#include "ui/graphs/Listeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velk
{
// Button::Listener is a private base, so only the class itself can register as the listener of its
// buttons; outside code sees a plain Component.
class SurroundPanComponent : public juce::Component, private juce::Button::Listener
{
public:
    // Keys for JUCE's setColour and findColour, which share one number space across components, so
    // a new id here must not clash with another component's.
    enum ColourIds
    {
        backgroundColourId = 0x2001300,
        outlineColourId = 0x2001301,
        highlightedOutlineColourId = 0x2001302,
        speakerInUseColourId = 0x2001303,
        surroundPanSpeakerColourId = 0x2001304,
        surroundPanHandleColourId = 0x2001305
    };

    // panChanged, panChannelStatesChanged and panComponentClicked must be implemented; the other
    // callbacks have empty bodies, so a listener overrides only those it needs.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void panChanged(SurroundPanComponent*, float x, float y, float z) = 0;
        virtual void panChangeStarted(SurroundPanComponent*) {}
        virtual void panChangeEnded(SurroundPanComponent*) {}
        virtual void divergenceChanged(SurroundPanComponent*, float, float, float) {}
        virtual void divergenceChangeStarted(SurroundPanComponent*) {}
        virtual void divergenceChangeEnded(SurroundPanComponent*) {}
        virtual void panChannelStatesChanged(SurroundPanComponent*, const std::vector<bool>& states) = 0;
        virtual void panComponentClicked(SurroundPanComponent*) = 0;
        virtual void panComponentClosed(SurroundPanComponent*) {}
    };

    // The updater receives the handle as an argument, so it need not capture a pointer that would
    // dangle when the vector of handles moves its elements.
    struct Handle
    {
        using Setter = std::function<void(float, float)>;
        using Updater = std::function<void(Handle&, SurroundPanComponent&)>;
        Handle(juce::Path outline, Setter set, Updater update, bool isVertical, bool isDivergence);

        // Recomputes x and y from the panner, then the transform.
        void update(SurroundPanComponent& panner, bool);
        juce::Rectangle<int> hitBox(float radius) const;

        bool vertical = false;
        bool divergence = false;
        float x = 0.0f, y = 0.0f;
        juce::AffineTransform transform;
        juce::Rectangle<int> area;
        Setter setter;
        Updater updater;
        juce::Path path;
    };

    SurroundPanComponent();
    ~SurroundPanComponent() override;

    // Listeners are kept as raw pointers and not owned, so each must be removed before it is
    // destroyed.
    void addListener(Listener* l);
    void removeListener(Listener* l);

    void setAudioFormat(const audio::AudioFormat& newFormat);
    void setChannelStates(const std::vector<bool>& states);
    void setPanPosition(float x, float y, float z, juce::NotificationType notification);
    void setDivergence(float x, float y, float z, juce::NotificationType notification);
    void updateLayout();
    void updateHandles();
    int getChannelIndexFromPoint(juce::Point<int> p) const;
    void resetEvent(juce::Point<int> p);
    static void drawIcon(juce::Graphics& g, const juce::Drawable* drawable, juce::Rectangle<float> r, juce::Colour colour,
                         float angle);

    const std::vector<bool>& getChannelStates() const { return channelStates; }
    const std::vector<Handle>& getHandles() const { return handles; }
    juce::Rectangle<int> getPanArea() const { return panArea; }
    juce::Rectangle<int> getHeightArea() const { return heightArea; }
    // The square of speaker i's icon.
    juce::Rectangle<int> getSpeakerSquare(int i) const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Owner settings, written directly (then updateLayout and updateHandles).
    SurroundPanComponent* linkedPanner = nullptr;
    bool showChannelStates = false;
    bool showDivergence = true;
    bool compact = false;
    bool showHeader = true;
    bool highlighted = false;
    bool showLFE = false;
    bool heightStrip = false;
    float margin = 18.0f;
    int headerHeight = 24;
    float handleRadius = 6.0f;

    // The defaults are the centre of each axis with divergence at the upper end of its range.
    // Writing these fields directly tells no listener.
    float panX = 0.0f, panY = 0.0f, panZ = 0.0f;
    float divergenceX = 1.0f, divergenceY = 1.0f, divergenceZ = 1.0f;

private:
    void buttonClicked(juce::Button* b) override;
    int handleAt(juce::Point<int> p) const;
    bool isLfe(int i) const;
    template <typename Fn>
    void callListeners(Fn&& fn)
    {
        // fn is passed as an lvalue, not forwarded, so that one callable can serve several
        // listeners.
        graphs::callEach(listeners, fn);
    }

    std::vector<Listener*> listeners;
    int dragMode = 0;
    std::vector<Handle> handles;
    float pressDivergence[3] = {1.0f, 1.0f, 1.0f};
    std::vector<bool> channelStates;
    // -1 stands for none, because 0 is a valid index; test for it before indexing channelStates or
    // handles.
    int hoveredChannel = -1, hoveredHandle = -1, pressedChannel = -1, draggedHandle = -1;
    juce::Point<int> pressPosition;
    juce::Rectangle<int> panArea, heightArea;
    IconButton closeButton;
    juce::Label titleLabel;
    std::unique_ptr<juce::Drawable> speakerIcon, sineIcon, topIcon, bottomIcon;
    audio::AudioFormat format;
    // Set while this panner passes a change on to its linked panner.
    bool forwarding = false;
};
} // namespace velk
