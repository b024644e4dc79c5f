// The editor's automation curve overlays, the overlay bound to a session's
// track and the chooser window of a track's curves.
#include "multitrack/views/MultitrackEditor.h"
#include "multitrack/views/SessionAutomation.h"

#include "overlays/AutomationCurveChooser.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"

#include <cstdio>
#include <mutex>

namespace velk
{
using editing::Timeline;
using editing::TimelineTrack;

namespace
{
juce::String oneDecimal(float value, const char* unit)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%s", double(value), unit);
    return juce::String::fromUTF8(text);
}
} // namespace

// Returns false and leaves look untouched for an id without a look of its own, so a caller may use
// look only after true. The two numbers in each look become the overlay's minimum and maximum.
bool automationCurveLook(TimelineTrack::AutomationCurveId id, AutomationCurveLook& look)
{
    const auto decibels = [](const AutomationCurveOverlay::Point& p) { return oneDecimal(p.value, " dB"); };
    // Pan values run from -1 to 1, so 0.25 reads "25.0 %" and a full left or front/back extreme
    // reads 100 with its sign.
    const auto percent = [](const AutomationCurveOverlay::Point& p) {
        const float scaled = p.value * 100.0f;
        return oneDecimal(scaled, " %");
    };
    switch (id)
    {
    case TimelineTrack::VolumeCurve: look = {juce::Colour(0xFF4682B4), -60.0f, 12.0f, decibels}; return true;
    case TimelineTrack::SendVolumeCurve: look = {juce::Colour(0xFF20B2AA), -60.0f, 12.0f, decibels}; return true;
    case TimelineTrack::LeftRightPanCurve: look = {juce::Colour(0xFFFFFF00), -1.0f, 1.0f, percent}; return true;
    case TimelineTrack::BackFrontPanCurve: look = {juce::Colour(0xFFFF0000), -1.0f, 1.0f, percent}; return true;
    default: return false;
    }
}

// The overlay of one track's curve ------------------------------------------

SessionCurveOverlay::SessionCurveOverlay(juce::Component* host, std::shared_ptr<Timeline> shown,
                                         audio::AutomationCurve* curve, double sampleRate)
    : AutomationCurveOverlay(host, shown.get(), curve, sampleRate), session(std::move(shown))
{
}

// Rebinds the overlay in place. The constructor sets no track, so an overlay is not live until
// this has run once. Track, id and curve must change together, because isLive checks them against
// each other.
void SessionCurveOverlay::follow(std::shared_ptr<TimelineTrack> shownTrack, CurveId shownId,
                                 audio::AutomationCurve* curve)
{
    track = std::move(shownTrack);
    id = shownId;
    setCurve(curve);
}

// Whether the overlay still shows what the session holds: its track must hand out the very curve
// it was given, under the same id. The curve pointers are only compared here, never followed, so a
// stale one just gives false. The overrides below ask this first and do nothing on a dead overlay.
bool SessionCurveOverlay::isLive() const
{
    if (track == nullptr || getCurve() == nullptr || track->getAutomationCurve(id) != getCurve())
        return false;
    // The track must also sit at the stored index. If it moves from 2 to 1, the overlay is dead
    // until updateAutomationEditors binds it again.
    return session->getTrackAtIndex(getProperty<int>(trackIndex, -1)) == track;
}

void SessionCurveOverlay::paint(juce::Graphics& g)
{
    if (isLive())
        AutomationCurveOverlay::paint(g);
}

bool SessionCurveOverlay::mouseDown(const juce::MouseEvent& e)
{
    // Other buttons belong to the editor (its context menu).
    if (!e.mods.isLeftButtonDown() || !isLive())
        return false;
    // Held until the base class returns, so whatever the press does to the curve happens under the
    // session lock.
    const std::lock_guard lock(session->getSessionLock());
    return AutomationCurveOverlay::mouseDown(e);
}

// Asked anew for every drag event, since the track or curve can go away between the press and the
// release.
bool SessionCurveOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (!isLive())
        return false;
    const std::lock_guard lock(session->getSessionLock());
    return AutomationCurveOverlay::mouseDrag(e);
}

void SessionCurveOverlay::mouseMove(const juce::MouseEvent& e)
{
    if (isLive())
        AutomationCurveOverlay::mouseMove(e);
}

bool SessionCurveOverlay::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isLive())
        return false;
    const std::lock_guard lock(session->getSessionLock());
    return AutomationCurveOverlay::mouseDoubleClick(e);
}

bool SessionCurveOverlay::getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor)
{
    // The host asks every overlay wherever the mouse is: only its own row counts.
    if (!isLive() || !juce::Rectangle<int>(bounds.getWidth(), bounds.getHeight()).contains(localPoint))
        return false;
    return AutomationCurveOverlay::getMouseCursor(localPoint, cursor);
}

// A dead overlay is never hit, so it does not claim the mouse over its row.
bool SessionCurveOverlay::hitTest(int x, int y)
{
    return isLive() && AutomationCurveOverlay::hitTest(x, y);
}

// The editor's overlays -----------------------------------------------------

void MultitrackEditor::updateAutomationEditors()
{
    using CurveId = TimelineTrack::AutomationCurveId;
    // Overlays whose track or curve is gone leave the host and the list.
    std::vector<std::shared_ptr<AutomationCurveOverlay>> kept;
    // The match is by track index and curve id, not by track object. An overlay whose index now
    // holds another track with the same kind of curve is kept, and follow binds it to that track
    // further down.
    for (const auto& overlay : automationOverlays)
    {
        const auto track = timeline->getTrackAtIndex(overlay->getProperty<int>(SessionCurveOverlay::trackIndex));
        if (track != nullptr
            && track->getAutomationCurveIds().count(overlay->getProperty<CurveId>(SessionCurveOverlay::curveId)) > 0)
        {
            kept.push_back(overlay);
            continue;
        }
        // The host was given a raw pointer, so it must let go of the overlay before the list drops
        // its shared reference below.
        removeOverlay(overlay.get());
        repaint(overlay->getBounds());
    }
    automationOverlays = std::move(kept);

    const double rate = timeline->getAudioFormat().sampleRate;
    for (int i = 0; i < timeline->getNumTracks(); ++i)
    {
        const auto track = timeline->getTrackAtIndex(i);
        if (track == nullptr)
            continue;
        for (const CurveId id : track->getAutomationCurveIds())
        {
            audio::AutomationCurve* curve = track->getAutomationCurve(id);
            std::shared_ptr<AutomationCurveOverlay> overlay;
            // Index and id together are the key: a track with a volume and a pan curve has two
            // overlays over the same row.
            for (const auto& o : automationOverlays)
                if (o->getProperty<int>(SessionCurveOverlay::trackIndex) == i
                    && o->getProperty<CurveId>(SessionCurveOverlay::curveId) == id)
                    overlay = o;
            // An overlay that was already there gets its old place repainted before its bounds
            // change, so that a row that moved leaves no old curve behind.
            const bool created = overlay == nullptr;
            if (created)
            {
                overlay = std::make_shared<SessionCurveOverlay>(this, timeline, curve, rate);
                overlay->dimmed = automationDimmed;
                addOverlay(overlay.get());
                automationOverlays.push_back(overlay);
            }
            else
                repaint(overlay->getBounds());
            // The curve is set again on every run, for kept overlays too, because the track may
            // hand out a different object for the same id.
            if (auto* bound = dynamic_cast<SessionCurveOverlay*>(overlay.get()))
                bound->follow(track, id, curve);
            else
                overlay->setCurve(curve);
            overlay->setParentHostBounds(getTrackRect(i));
            overlay->setViewTimeRange(viewRange);
            // These two properties are the key that the search and clean-up above, isLive and
            // placeAutomationOverlays read back. A new overlay is not live until its index is
            // stored here.
            overlay->setProperty(SessionCurveOverlay::trackIndex, i, true);
            overlay->setProperty(SessionCurveOverlay::curveId, id, true);
            overlay->hoverHighlight = true;
            // An id without a look leaves the overlay's colour, range and cursor text as they
            // were.
            if (AutomationCurveLook look; automationCurveLook(id, look))
            {
                overlay->colour = look.colour;
                // The bounds are already the new ones here, so this covers the place the curve
                // moved to.
                repaint(overlay->getBounds());
                overlay->minimum = look.minimum;
                overlay->maximum = look.maximum;
                overlay->setCursorInfoGenerator(std::move(look.describe));
            }
        }
    }
}

void MultitrackEditor::setAutomationDimmed(bool dim)
{
    // Stored even when there are no overlays yet, as updateAutomationEditors gives the flag to
    // those it makes later.
    automationDimmed = dim;
    for (const auto& overlay : automationOverlays)
        if (overlay->dimmed != dim)
        {
            overlay->dimmed = dim;
            repaint(overlay->getBounds());
        }
}

void MultitrackEditor::placeAutomationOverlays(bool withBounds)
{
    for (const auto& overlay : automationOverlays)
    {
        // Without withBounds only the time range is passed on, which is enough when the rows have
        // not moved. An overlay with no stored index asks for track -1 and gets a box of height 0.
        if (withBounds)
            overlay->setParentHostBounds(getTrackRect(overlay->getProperty<int>(SessionCurveOverlay::trackIndex, -1)));
        overlay->setViewTimeRange(viewRange);
    }
}

// The chooser window ----------------------------------------------------------

juce::Component* openAutomationCurveChooser(juce::Component& owner, std::shared_ptr<Timeline> session, int trackIndex)
{
    // Null tells the caller that no window was opened. Otherwise the result is the chooser itself,
    // not the window around it.
    if (trackIndex < 0 || session == nullptr)
        return nullptr;
    auto* chooser = new AutomationCurveChooser(std::move(session), trackIndex);
    FloatingDesktopWindow::showWindow(chooser, &owner, widgets::tr("Automation Curves"), true);
    return chooser;
}
} // namespace velk
