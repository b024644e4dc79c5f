/*
 * Draws a surround panner and edits it with the mouse: a square for x and y, a strip for z when
 * the speakers differ in height, and handles for position and divergence. The panner's own values
 * are the source of truth; handles only mirror them. A press picks a handle by index, a drag turns
 * pixels into normalised coordinates for that handle's setter, and the setter goes through
 * setPanPosition or setDivergence. Those clamp, store, forward to a linked panner, tell the
 * listeners and let each handle pull its place back through its updater. Format changes rebuild
 * the handle list, because the strip brings handles of its own. Clicks on speaker squares edit the
 * channel states separately.
 */
#include "ui/graphs/SurroundPanComponent.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Turns an arrow's distance from the pan position into a divergence, the inverse of distanceOf
// within its range: 0.03 or less gives 0, 0.5 gives about 0.485 and 1.0 gives 1. Beyond 1.0 the
// result can slightly exceed 1, and setDivergence clamps it.
float divergenceOf(float e)
{
    return juce::jlimit(0.0f, 1.0f, e - 0.03f) / 0.97f;
}

// The 0.03 offset keeps an arrow a little off the pan position even at divergence 0; divergence 1
// puts it at distance 1.
float distanceOf(float divergence)
{
    return 0.97f * divergence + 0.03f;
}

// Divides each channel's gap to 255 by the divisor and keeps the alpha: with divisor 2 a channel
// of 55 becomes 255 - 200 / 2 = 155. A divisor of 1 changes nothing.
juce::Colour towardsWhite(juce::Colour c, float divisor)
{
    auto f = [divisor](juce::uint8 v) { return static_cast<juce::uint8>(255.0f - (255.0f - float(v)) / divisor); };
    return juce::Colour(f(c.getRed()), f(c.getGreen()), f(c.getBlue()), c.getAlpha());
}

// A value kept when the new one is NaN.
float orStored(float v, float stored)
{
    // The test has to come before jlimit, which lets a NaN through; a stored NaN would also differ
    // from itself and make every later call look like a change.
    return std::isnan(v) ? stored : v;
}
} // namespace

SurroundPanComponent::Handle::Handle(juce::Path outline, Setter set, Updater update, bool isVertical, bool isDivergence)
    : vertical(isVertical), divergence(isDivergence), setter(std::move(set)), updater(std::move(update)),
      path(std::move(outline))
{
}

// Pulls x and y from the panner, then maps -1..1 onto the area with y pointing up. In an area at
// (10, 10) of 200 by 100, x = 0.5 and y = 1 land on pixel (160, 10). The area must be set
// beforehand.
void SurroundPanComponent::Handle::update(SurroundPanComponent& panner, bool)
{
    if (updater)
        updater(*this, panner);
    // Handles on the height strip have no horizontal coordinate, so they stay centred across it.
    if (vertical)
        x = 0.0f;
    transform = juce::AffineTransform::translation(float(area.getX()) + (x * 0.5f + 0.5f) * float(area.getWidth()),
                                                   float(area.getY()) + (-y * 0.5f + 0.5f) * float(area.getHeight()));
}

// Uses the same mapping as update, so the square of side 2r is centred on the drawn handle, up to
// truncation to whole pixels.
juce::Rectangle<int> SurroundPanComponent::Handle::hitBox(float r) const
{
    const int left = area.getX() + int((x * 0.5f + 0.5f) * float(area.getWidth()) - r);
    const int top = area.getY() + int((-y * 0.5f + 0.5f) * float(area.getHeight()) - r);
    const int side = int(2.0f * r);
    return {left, top, side, side};
}

SurroundPanComponent::SurroundPanComponent() : closeButton("close", juce::String())
{
    speakerIcon = images::create("Speaker");
    sineIcon = images::create("Sine");
    topIcon = images::create("Top");
    bottomIcon = images::create("Bottom");
    auto theme = [this](int id) {
        if (auto* t = BaseTheme::of(*this))
            return t->findColour(id);
        return getLookAndFeel().findColour(id);
    };
    // Each pair is a colour of this component and the theme colour it defaults to; 0 marks the one
    // without a theme source, which gets a translucent white. Colours already specified on the
    // component are left alone.
    const std::pair<int, int> defaults[] = {{backgroundColourId, BaseTheme::panelColourId},
                                            {outlineColourId, 0},
                                            {highlightedOutlineColourId, BaseTheme::highlightColourId},
                                            {surroundPanSpeakerColourId, BaseTheme::controlColourId},
                                            {speakerInUseColourId, BaseTheme::highlightColourId},
                                            {surroundPanHandleColourId, BaseTheme::highlightColourId}};
    for (const auto& [id, from] : defaults)
        if (!isColourSpecified(id))
            setColour(id, from == 0 ? juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x1a)) : theme(from));
    // addChildComponent leaves both children invisible; updateLayout shows them according to
    // showHeader.
    addChildComponent(titleLabel);
    addChildComponent(closeButton);
    closeButton.setIcon(images::create("Cross"));
    closeButton.setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    closeButton.setColour(juce::TextButton::textColourOffId, theme(BaseTheme::controlColourId));
    closeButton.setColour(juce::TextButton::textColourOnId, theme(BaseTheme::highlightColourId));
    closeButton.addListener(this);
    updateLayout();
    updateHandles();
}

SurroundPanComponent::~SurroundPanComponent()
{
    closeButton.removeListener(this);
}

// Null and an already registered listener are ignored, so one removal is enough to unregister.
void SurroundPanComponent::addListener(Listener* l)
{
    if (l != nullptr && std::find(listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back(l);
}

void SurroundPanComponent::removeListener(Listener* l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

bool SurroundPanComponent::isLfe(int i) const
{
    return i >= 0 && i < static_cast<int>(format.speakers.size()) && format.speakers[size_t(i)] == audio::SpeakerId::LFE;
}

// Does nothing when sample rate and speakers are unchanged, which keeps the user's channel states.
// Otherwise the descriptions must be refreshed before the height check below reads them.
void SurroundPanComponent::setAudioFormat(const audio::AudioFormat& newFormat)
{
    if (newFormat.sampleRate == format.sampleRate && newFormat.speakers == format.speakers)
        return;
    format = newFormat;
    format.updateSpeakerDescriptions();
    // resize keeps the existing states by index and fills only the added ones with true: going
    // from two to six channels with channel 1 off leaves it off. LFE channels are then switched
    // off in any case.
    channelStates.resize(format.speakers.size(), true);
    for (size_t i = 0; i < format.speakers.size(); ++i)
        if (isLfe(int(i)))
            channelStates[i] = false;
    // The strip appears as soon as one speaker's z differs from the first speaker's. Null
    // descriptions are skipped, and without a first description the strip stays off.
    heightStrip = false;
    const auto& d = format.speakerDescriptions;
    for (size_t i = 1; i < d.size(); ++i)
        if (d[i] != nullptr && d[0] != nullptr && d[i]->z != d[0]->z)
            heightStrip = true;
    updateLayout();
    updateHandles();
    repaint();
}

// Takes the states as they come and notifies nobody. The vector may be shorter or longer than the
// speaker list, which is why paint and mouseUp check an index against its size.
void SurroundPanComponent::setChannelStates(const std::vector<bool>& states)
{
    channelStates = states;
    repaint();
}

void SurroundPanComponent::setPanPosition(float x, float y, float z, juce::NotificationType notification)
{
    // A NaN is neither stored nor passed on: that coordinate keeps its value.
    x = juce::jlimit(-1.0f, 1.0f, orStored(x, panX));
    y = juce::jlimit(-1.0f, 1.0f, orStored(y, panY));
    z = juce::jlimit(-1.0f, 1.0f, orStored(z, panZ));
    if (x != panX || y != panY || z != panZ)
    {
        // The values are stored before anyone is told, so a linked panner or listener that calls
        // back with the same position finds no change and the round ends there.
        panX = x;
        panY = y;
        panZ = z;
        if (linkedPanner != nullptr && !forwarding)
        {
            // While the guard is set, a nested call on this panner still stores and notifies but
            // does not forward again, so two panners linked to each other cannot keep passing a
            // position back and forth.
            const juce::ScopedValueSetter<bool> guard(forwarding, true);
            linkedPanner->setPanPosition(x, y, z, notification);
        }
        // Only juce::sendNotification itself triggers the callback. The members are passed rather
        // than the arguments, so a listener sees the current position even if an earlier one has
        // changed it.
        if (notification == juce::sendNotification)
            callListeners([&](Listener& l) { l.panChanged(this, panX, panY, panZ); });
    }
    // Runs even without a change. Arrows are placed relative to the pan position, so they have to
    // move along with it.
    for (auto& h : handles)
        h.update(*this, false);
    repaint();
}

// Follows the same order as setPanPosition, but with a range of 0 to 1. Callers rely on the
// clamping: drags past the edge can ask for values below 0, and arrow drags for values slightly
// above 1.
void SurroundPanComponent::setDivergence(float x, float y, float z, juce::NotificationType notification)
{
    x = juce::jlimit(0.0f, 1.0f, orStored(x, divergenceX));
    y = juce::jlimit(0.0f, 1.0f, orStored(y, divergenceY));
    z = juce::jlimit(0.0f, 1.0f, orStored(z, divergenceZ));
    if (x != divergenceX || y != divergenceY || z != divergenceZ)
    {
        divergenceX = x;
        divergenceY = y;
        divergenceZ = z;
        if (linkedPanner != nullptr && !forwarding)
        {
            const juce::ScopedValueSetter<bool> guard(forwarding, true);
            linkedPanner->setDivergence(x, y, z, notification);
        }
        if (notification == juce::sendNotification)
            callListeners([&](Listener& l) { l.divergenceChanged(this, divergenceX, divergenceY, divergenceZ); });
    }
    for (auto& h : handles)
        h.update(*this, false);
    repaint();
}

void SurroundPanComponent::resized()
{
    updateLayout();
}

// Splits the component into header, pan square and height strip, then hands every handle its area.
// The sizes are floored at 0, so a component smaller than its margins gets empty areas instead of
// negative ones.
void SurroundPanComponent::updateLayout()
{
    const int W = getWidth(), H = getHeight(), m = juce::roundToInt(margin);
    panArea = {m, m, std::max(W - 2 * m, 0), std::max(H - 2 * m, 0)};
    titleLabel.setVisible(showHeader);
    closeButton.setVisible(showHeader);
    if (showHeader)
    {
        // setTop keeps the bottom edge, so the header's height is taken off the pan area rather
        // than shifting it down.
        panArea.setTop(panArea.getY() + headerHeight);
        panArea.setHeight(std::max(0, panArea.getHeight()));
        const int s = std::min(W, headerHeight), t = std::min(H, headerHeight);
        closeButton.setBounds(W - s, 0, s, t);
        titleLabel.setBounds(0, 0, W - s, t);
    }
    heightArea = {};
    if (heightStrip)
    {
        // The strip is one handle wide and cut from the right, followed by a gap of 32 pixels, or
        // 1 when compact. With handleRadius 8 and a pan area 200 wide, the strip takes 16 and the
        // square keeps 200 - 16 - 32 = 152.
        const int s = std::min(panArea.getWidth(), juce::roundToInt(2.0f * handleRadius));
        heightArea = {panArea.getRight() - s, panArea.getY(), s, panArea.getHeight()};
        const int rest = panArea.getWidth() - s;
        panArea.setWidth(rest - std::min(rest, compact ? 1 : 32));
    }
    // The areas shrink by the handle radius so that a handle at -1 or 1 still lies wholly inside.
    // The strip is trimmed only at top and bottom, since its width is already one handle.
    const int r = juce::roundToInt(handleRadius);
    const auto inner = panArea.reduced(r);
    const auto strip = heightArea.withTrimmedTop(r).withTrimmedBottom(r);
    for (auto& h : handles)
    {
        h.area = h.vertical ? strip : inner;
        h.update(*this, false);
    }
}

// Rebuilds the list from the current settings. Order matters: handleAt returns the first hit, so
// the pan handle wins over arrows that overlap it, while paint draws later handles on top. Indices
// held from before, such as draggedHandle, may then mean another handle.
void SurroundPanComponent::updateHandles()
{
    handles.clear();
    const float r = handleRadius;
    juce::Path square;
    square.addRectangle(-r, -r, 2 * r, 2 * r);
    // The unrotated triangle points left, and with y running down the screen a positive angle
    // turns it clockwise: pi / 2 points up.
    auto arrow = [r](float angle) {
        juce::Path p;
        p.addTriangle(-r, 0.0f, 0.0f, r, 0.0f, -r);
        p.applyTransform(juce::AffineTransform::rotation(angle));
        return p;
    };
    auto send = juce::sendNotification;
    // The pan handle. Dragging more than 0.1 past an edge narrows the divergence on that axis: at
    // x = 1.4 the position stops at 1 and a divergence that was 1.0 at the press becomes 0.7.
    // Subtracting from the press value, not the current one, keeps the loss from adding up and
    // restores it when the pointer returns.
    handles.emplace_back(
        square,
        [this, send](float x, float y) {
            setPanPosition(x, y, panZ, send);
            setDivergence(pressDivergence[0] - juce::jlimit(0.0f, 1.0f, std::abs(x) - 1.1f),
                          pressDivergence[1] - juce::jlimit(0.0f, 1.0f, std::abs(y) - 1.1f), pressDivergence[2], send);
        },
        [](Handle& h, SurroundPanComponent& p) {
            h.x = p.panX;
            h.y = p.panY;
        },
        false, false);
    if (showDivergence && !compact)
    {
        // Direction (sx, sy) from the pan position and the arrow's turn.
        struct Spoke
        {
            int sx, sy;
            float angle;
        };
        const Spoke spokes[] = {{-1, 0, 0.0f},          {1, 0, pi},          {0, 1, pi / 2},       {0, -1, -pi / 2},
                                {-1, 1, pi / 4},        {1, 1, 3 * pi / 4}, {1, -1, -3 * pi / 4}, {-1, -1, -pi / 4}};
        for (const auto& s : spokes)
        {
            handles.emplace_back(
                arrow(s.angle),
                [this, s, send](float x, float y) {
                    // The distance is measured along the spoke, so a pointer on the far side of
                    // the pan position gives 0. With panX 0.2, the left arrow dragged to -0.3 is
                    // 0.5 away, a divergence of about 0.485. A zero component leaves that axis as
                    // it is.
                    const float dx = s.sx != 0 ? divergenceOf(float(s.sx) * (x - panX)) : divergenceX;
                    const float dy = s.sy != 0 ? divergenceOf(float(s.sy) * (y - panY)) : divergenceY;
                    setDivergence(dx, dy, divergenceZ, send);
                },
                [s](Handle& h, SurroundPanComponent& p) {
                    // Undoes the setter's calculation, so a dragged arrow comes back to the
                    // pointer: 0.2 - (0.97 * 0.485 + 0.03) is about -0.3. A zero component keeps
                    // the arrow level with the pan position on that axis.
                    h.x = p.panX + float(s.sx) * distanceOf(p.divergenceX);
                    h.y = p.panY + float(s.sy) * distanceOf(p.divergenceY);
                },
                false, true);
        }
    }
    if (heightStrip)
    {
        // The height handle maps its y to panZ and ignores x; overshoot narrows only the z
        // divergence, while x and y get their press values back.
        handles.emplace_back(
            square,
            [this, send](float, float y) {
                setPanPosition(panX, panY, y, send);
                setDivergence(pressDivergence[0], pressDivergence[1],
                              pressDivergence[2] - juce::jlimit(0.0f, 1.0f, std::abs(y) - 1.1f), send);
            },
            [](Handle& h, SurroundPanComponent& p) { h.y = p.panZ; }, true, false);
        if (showDivergence && !compact)
            for (int sz : {1, -1})
                handles.emplace_back(
                    arrow(sz > 0 ? pi / 2 : -pi / 2),
                    [this, sz, send](float, float y) {
                        setDivergence(divergenceX, divergenceY, divergenceOf(float(sz) * (y - panZ)), send);
                    },
                    [sz](Handle& h, SurroundPanComponent& p) { h.y = p.panZ + float(sz) * distanceOf(p.divergenceZ); },
                    true, true);
    }
    // New handles have no area yet; the layout assigns it and places them.
    updateLayout();
}

// Maps -1..1 so that speakers at the limits touch the pan area from outside. With the area at x =
// 20, 200 wide, and 16 pixel squares, sx = -1 gives left = 4 and sx = 1 gives left = 220. A
// missing description yields an empty rectangle, which contains no point and so is never hit.
juce::Rectangle<int> SurroundPanComponent::getSpeakerSquare(int i) const
{
    const auto& d = format.speakerDescriptions;
    if (i < 0 || i >= static_cast<int>(d.size()) || d[size_t(i)] == nullptr)
        return {};
    const int f = compact ? 8 : 16;
    const float sx = d[size_t(i)]->x, sy = d[size_t(i)]->y;
    const int left = panArea.getX() + int(float(panArea.getWidth() + f) * (sx + 1.0f) / 2.0f) - f;
    const int top = panArea.getY() + (panArea.getHeight() + f) - int(float(panArea.getHeight() + f) * (sy + 1.0f) / 2.0f) - f;
    return {left, top, f, f};
}

int SurroundPanComponent::getChannelIndexFromPoint(juce::Point<int> p) const
{
    for (int i = 0; i < static_cast<int>(format.speakerDescriptions.size()); ++i)
        if (getSpeakerSquare(i).contains(p))
            return i;
    return -1;
}

int SurroundPanComponent::handleAt(juce::Point<int> p) const
{
    for (size_t i = 0; i < handles.size(); ++i)
        if (handles[i].hitBox(handleRadius).contains(p))
            return static_cast<int>(i);
    return -1;
}

// Centres the pan and sets full divergence for the area under the point: x and y in the square, z
// in the strip. Both kinds of gesture are opened before the changes and closed after them, because
// both values may change.
void SurroundPanComponent::resetEvent(juce::Point<int> p)
{
    if (compact)
        return;
    callListeners([&](Listener& l) { l.panChangeStarted(this); });
    callListeners([&](Listener& l) { l.divergenceChangeStarted(this); });
    if (panArea.contains(p))
    {
        setPanPosition(0.0f, 0.0f, panZ, juce::sendNotification);
        setDivergence(1.0f, 1.0f, divergenceZ, juce::sendNotification);
    }
    else if (heightArea.contains(p))
    {
        setPanPosition(panX, panY, 0.0f, juce::sendNotification);
        setDivergence(divergenceX, divergenceY, 1.0f, juce::sendNotification);
    }
    callListeners([&](Listener& l) { l.panChangeEnded(this); });
    callListeners([&](Listener& l) { l.divergenceChangeEnded(this); });
}

void SurroundPanComponent::mouseMove(const juce::MouseEvent& e)
{
    if (!isEnabled() || compact)
        return;
    const int channel = getChannelIndexFromPoint(e.getPosition()), handle = handleAt(e.getPosition());
    // Repaints only when the hover target changes, not on every mouse movement.
    if (channel != hoveredChannel || handle != hoveredHandle)
    {
        hoveredChannel = channel;
        hoveredHandle = handle;
        repaint();
    }
}

void SurroundPanComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled() || compact)
        return;
    // Recorded at each press because the pan and height setters subtract their overshoot from
    // these values.
    pressDivergence[0] = divergenceX;
    pressDivergence[1] = divergenceY;
    pressDivergence[2] = divergenceZ;
    if (e.mods.isAltDown())
    {
        resetEvent(e.getPosition());
        // Clearing the pressed and dragged items makes the rest of this gesture do nothing, so the
        // release neither toggles a channel nor ends a gesture that resetEvent has already closed.
        hoveredChannel = hoveredHandle = pressedChannel = draggedHandle = -1;
        return;
    }
    pressPosition = e.getPosition();
    pressedChannel = getChannelIndexFromPoint(e.getPosition());
    draggedHandle = handleAt(e.getPosition());
    // Drag modes: 0 is free, 1 is Shift held with the axis still undecided, 2 is horizontal only
    // and 3 is vertical only.
    dragMode = e.mods.isShiftDown() ? 1 : 0;
    if (draggedHandle >= 0)
    {
        if (handles[size_t(draggedHandle)].divergence)
            callListeners([&](Listener& l) { l.divergenceChangeStarted(this); });
        else
            callListeners([&](Listener& l) { l.panChangeStarted(this); });
    }
}

void SurroundPanComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || compact || draggedHandle < 0 || draggedHandle >= static_cast<int>(handles.size()))
        return;
    const auto pos = e.getPosition();
    if (dragMode == 1)
    {
        // Nothing moves until the pointer is about 6 pixels from the press; the larger offset then
        // picks the axis, and a tie goes to vertical. A move of (5, 4) has length 6.4 and locks to
        // horizontal. The handle follows from the next drag event on.
        if (juce::roundToInt(pos.getDistanceFrom(pressPosition)) >= 6)
            dragMode = std::abs(pos.x - pressPosition.x) > std::abs(pos.y - pressPosition.y) ? 2 : 3;
        return;
    }
    const Handle& h = handles[size_t(draggedHandle)];
    // An empty area would make the conversions below divide by zero.
    if (h.area.getWidth() <= 0 || h.area.getHeight() <= 0)
        return;
    // The inverse of the mapping in Handle::update: with the area at 10 and 200 wide, pixel 160
    // gives 150 * 2 / 200 - 1 = 0.5. The result is left unclamped because the setters need the
    // overshoot. A locked axis reuses the handle's present coordinate.
    const float nx = dragMode == 3 ? h.x
                     : h.vertical  ? 0.0f
                                   : float(pos.x - h.area.getX()) * 2.0f / float(h.area.getWidth()) - 1.0f;
    const float ny = dragMode == 2 ? h.y : float(h.area.getBottom() - pos.y) * 2.0f / float(h.area.getHeight()) - 1.0f;
    const auto setter = h.setter; // the handle list may be rebuilt by a listener
    setter(nx, ny);
    repaint();
}

// In compact mode a release only reports a click. Otherwise a speaker square and a handle under
// the same press are handled independently, so both parts can run.
void SurroundPanComponent::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (compact)
    {
        callListeners([&](Listener& l) { l.panComponentClicked(this); });
        return;
    }
    if (pressedChannel >= 0 && pressedChannel < static_cast<int>(channelStates.size()))
    {
        // Ctrl leaves only the pressed channel on, Alt turns on all but the LFE channels, and a
        // plain click toggles. Alt held at the press has already gone to resetEvent, so the Alt
        // case here needs the key to go down before the release.
        if (e.mods.isCtrlDown())
            for (size_t i = 0; i < channelStates.size(); ++i)
                channelStates[i] = int(i) == pressedChannel;
        else if (e.mods.isAltDown())
            for (size_t i = 0; i < channelStates.size(); ++i)
                channelStates[i] = !isLfe(int(i));
        else
            channelStates[size_t(pressedChannel)] = !channelStates[size_t(pressedChannel)];
        // Listeners get a copy, so one that calls setChannelStates does not alter the list passed
        // to the next.
        const auto states = channelStates;
        callListeners([&](Listener& l) { l.panChannelStatesChanged(this, states); });
        repaint();
    }
    if (draggedHandle >= 0 && draggedHandle < static_cast<int>(handles.size()))
    {
        if (handles[size_t(draggedHandle)].divergence)
            callListeners([&](Listener& l) { l.divergenceChangeEnded(this); });
        else
            callListeners([&](Listener& l) { l.panChangeEnded(this); });
    }
    draggedHandle = -1;
    hoveredHandle = -1;
    pressedChannel = -1;
}

void SurroundPanComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (isEnabled())
        resetEvent(e.getPosition());
}

void SurroundPanComponent::buttonClicked(juce::Button* b)
{
    if (b != &closeButton)
        return;
    // Listeners are told while the component is still visible; it hides itself afterwards.
    callListeners([&](Listener& l) { l.panComponentClosed(this); });
    setVisible(false);
}

void SurroundPanComponent::drawIcon(juce::Graphics& g, const juce::Drawable* drawable, juce::Rectangle<float> r,
                                    juce::Colour colour, float angle)
{
    if (drawable == nullptr || r.isEmpty())
        return;
    // Recolouring changes the drawable, so it is done on a copy; the shared icon stays black and
    // can be tinted differently next time.
    auto copy = drawable->createCopy();
    copy->replaceColour(juce::Colours::black, colour);
    const auto bounds = copy->getDrawableBounds();
    if (bounds.isEmpty())
        return;
    // The smaller ratio fits the icon without distortion: 32 by 16 into a 16 pixel square scales
    // by 0.5. Moving the centre to the origin first makes the rotation turn about the icon's
    // middle.
    const float scale = std::min(r.getWidth() / bounds.getWidth(), r.getHeight() / bounds.getHeight());
    const auto transform = juce::AffineTransform::translation(-bounds.getCentreX(), -bounds.getCentreY())
                               .scaled(scale)
                               .rotated(angle)
                               .translated(r.getCentreX(), r.getCentreY());
    copy->draw(g, 1.0f, transform);
}

void SurroundPanComponent::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const int r = juce::roundToInt(handleRadius);
    g.fillAll(findColour(backgroundColourId));
    if (showHeader)
    {
        g.setColour(juce::Colours::steelblue.withAlpha(static_cast<juce::uint8>(0x33)));
        g.fillRect(0, 0, W, std::min(H, headerHeight));
    }
    const bool enabled = isEnabled();
    // A compact panner shows its speakers only when it also shows their states.
    if (showChannelStates || !compact)
    {
        const auto& d = format.speakerDescriptions;
        for (int i = 0; i < static_cast<int>(d.size()); ++i)
        {
            if (d[size_t(i)] == nullptr || (isLfe(i) && !showLFE))
                continue;
            // A channel beyond the end of the state list counts as not in use.
            const bool inUse = i < static_cast<int>(channelStates.size()) && channelStates[size_t(i)];
            auto colour = findColour(inUse && showChannelStates ? speakerInUseColourId : surroundPanSpeakerColourId);
            if (showChannelStates && i == hoveredChannel)
                colour = towardsWhite(colour, 2.0f);
            if (!enabled)
                colour = colour.withAlpha(static_cast<juce::uint8>(0x33));
            // The loudspeaker image faces right; a quarter turn more makes a
            // speaker at the front face the listener.
            const bool lfe = d[size_t(i)]->bandLimit > 0.0f;
            drawIcon(g, lfe ? sineIcon.get() : speakerIcon.get(), getSpeakerSquare(i).toFloat(), colour,
                     std::atan2(d[size_t(i)]->x, d[size_t(i)]->y) + (lfe ? 0.0f : pi / 2));
        }
    }
    const auto translucent = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x1a));
    const auto extent = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x33));
    const auto inner = panArea.reduced(r);
    g.setColour(translucent);
    g.fillRect(panArea);
    g.fillRect(inner.getX() + inner.getWidth() / 2, inner.getY(), 1, inner.getHeight());
    g.fillRect(inner.getX(), inner.getY() + inner.getHeight() / 2, inner.getWidth(), 1);

    const auto strip = heightArea.withTrimmedTop(r).withTrimmedBottom(r);
    if (heightStrip)
    {
        if (!compact)
        {
            const float x = float(heightArea.getX() + heightArea.getWidth() / 2 - 12);
            drawIcon(g, topIcon.get(), {x, float(heightArea.getY() - 16), 24.0f, 16.0f}, findColour(surroundPanSpeakerColourId), 0.0f);
            drawIcon(g, bottomIcon.get(), {x, float(heightArea.getBottom()), 24.0f, 16.0f},
                     findColour(surroundPanSpeakerColourId), 0.0f);
        }
        g.setColour(translucent);
        g.fillRect(heightArea);
        if (showDivergence)
        {
            const float y0 = float(strip.getY()), h = float(strip.getHeight());
            // The band spans panZ plus and minus divergenceZ, clamped to the strip. With panZ and
            // divergenceZ at 0.5, h = 100 and y0 = 10, it runs from 10 to 60. The radius added at
            // both ends covers the handles and leaves a band one handle high at divergence 0.
            const int a = juce::jlimit(strip.getY(), strip.getBottom(), juce::roundToInt((1 - panZ - divergenceZ) * h / 2 + y0));
            const int b = juce::jlimit(strip.getY(), strip.getBottom(), juce::roundToInt((1 - panZ + divergenceZ) * h / 2 + y0));
            g.setColour(extent);
            g.fillRect(strip.getX(), a - r, strip.getWidth(), b - a + 2 * r);
        }
    }
    if (showDivergence)
    {
        const float x0 = float(inner.getX()), y0 = float(inner.getY()), w = float(inner.getWidth()), h = float(inner.getHeight());
        // The same calculation on two axes; growing the clamped rectangle by r reaches at most the
        // edges of panArea.
        const int x1 = juce::jlimit(inner.getX(), inner.getRight(), juce::roundToInt((panX + 1 - divergenceX) * w / 2 + x0));
        const int x2 = juce::jlimit(inner.getX(), inner.getRight(), juce::roundToInt((panX + 1 + divergenceX) * w / 2 + x0));
        const int y1 = juce::jlimit(inner.getY(), inner.getBottom(), juce::roundToInt((1 - panY - divergenceY) * h / 2 + y0));
        const int y2 = juce::jlimit(inner.getY(), inner.getBottom(), juce::roundToInt((1 - panY + divergenceY) * h / 2 + y0));
        g.setColour(extent);
        g.fillRect(juce::Rectangle<int>(x1, y1, x2 - x1, y2 - y1).expanded(r));
    }
    const auto handleColour = findColour(surroundPanHandleColourId);
    for (size_t i = 0; i < handles.size(); ++i)
    {
        auto& h = handles[i];
        h.area = h.vertical ? strip : inner;
        h.update(*this, false);
        juce::Graphics::ScopedSaveState save(g);
        // Arrows can lie beyond the range: with panX 0.5 and divergenceX 1 the right one sits at
        // 1.5. The clip cuts them off at the area's edge, and the saved state lifts it again for
        // the next handle.
        g.reduceClipRegion(h.vertical ? heightArea : panArea);
        g.setColour(int(i) == hoveredHandle ? towardsWhite(handleColour, 3.0f) : handleColour);
        g.fillPath(h.path, h.transform);
    }
    g.setColour(findColour(highlighted ? highlightedOutlineColourId : outlineColourId));
    g.drawRect(0, 0, W, H, 1);
}
} // namespace velk
