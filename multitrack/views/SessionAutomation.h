#pragma once

// The automation curves of a session's tracks in the timeline: one curve
// overlay per curve over its track's row, and the window that chooses which
// curves a track has.
//
// Message thread only.

#include "multitrack/model/Timeline.h"
#include "overlays/AutomationCurveOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
// An overlay bound to one curve of one track of a session. It keeps the
// track alive, so that the curve it points at stays valid when undo replaces
// the session's tracks, and it stays inert (draws nothing, takes no input)
// while its curve is no longer the session's until the editor re-points it.
// Its edits run under the session lock, which the mixdown takes to copy the
// curves.
class SessionCurveOverlay : public AutomationCurveOverlay
{
public:
    using CurveId = editing::TimelineTrack::AutomationCurveId;
    // Property ids of the overlay's own map.
    enum Properties : int
    {
        trackIndex = 0, // int
        curveId = 1     // CurveId
    };

    SessionCurveOverlay(juce::Component* host, std::shared_ptr<editing::Timeline> session,
                        audio::AutomationCurve* curve, double sampleRate);

    void follow(std::shared_ptr<editing::TimelineTrack> track, CurveId id, audio::AutomationCurve* curve);
    // The curve is still the one of its id on the session's track at the
    // overlay's index.
    bool isLive() const;

    void paint(juce::Graphics& g) override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseDrag(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent& e) override;
    bool getMouseCursor(const juce::Point<int>& localPoint, juce::MouseCursor& cursor) override;
    bool hitTest(int x, int y) override;

private:
    std::shared_ptr<editing::Timeline> session;
    std::shared_ptr<editing::TimelineTrack> track;
    CurveId id = editing::TimelineTrack::VolumeCurve;
};

// How a curve kind is shown: colour, value range and the text beside the
// pointer. False for an id the timeline does not know.
struct AutomationCurveLook
{
    juce::Colour colour;
    float minimum = 0.0f, maximum = 1.0f;
    AutomationCurveOverlay::CursorInfoGenerator describe;
};
bool automationCurveLook(editing::TimelineTrack::AutomationCurveId id, AutomationCurveLook& look);

// Shows the chooser of the track's curves in a floating window tied to the
// owner and returns it; nothing (null) for a negative track index.
juce::Component* openAutomationCurveChooser(juce::Component& owner, std::shared_ptr<editing::Timeline> session,
                                            int trackIndex);
} // namespace velk
