#pragma once

// The multitrack session: an ordered list of tracks under one recursive lock,
// with the session's undo list. A snapshot holds every track's automation
// curves; undo and redo put them back into the same tracks.
//
// Readers of the tracks or of their curves (mixdown, overlays that hold a
// curve) take the track lock; so do edits that add or erase curves.

#include "core/ChangeManager.h"
#include "document/AutomationCurve.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace velk::editing
{
class TimelineTrack
{
public:
    enum AutomationCurveId : int32_t
    {
        VolumeCurve = 0,
        SendVolumeCurve = 1,
        LeftRightPanCurve = 2,
        BackFrontPanCurve = 3
    };
    using CurveMap = std::map<AutomationCurveId, audio::AutomationCurve>;

    // The ids that have a curve, ascending.
    std::set<AutomationCurveId> getAutomationCurveIds() const;
    // Makes the curve of the id an empty one (created when missing) with the
    // default value 0, or -60 for the send volume, and returns it.
    audio::AutomationCurve& createAutomationCurve(AutomationCurveId id);
    // Erases the curve of the id with its points; false when there was none.
    bool removeAutomationCurve(AutomationCurveId id);
    // The curve of the id, null when there is none.
    audio::AutomationCurve* getAutomationCurve(AutomationCurveId id);

    const CurveMap& getAutomationCurves() const noexcept { return curves; }
    void setAutomationCurves(const CurveMap& map) { curves = map; }

private:
    CurveMap curves;
};

class Timeline : public ChangeManager
{
public:
    using TrackList = std::vector<std::shared_ptr<TimelineTrack>>;

    std::recursive_mutex& getTrackLock() noexcept { return trackLock; }
    // Under the track lock.
    std::shared_ptr<TimelineTrack> getTrack(int index);
    int getNumTracks();
    std::shared_ptr<TimelineTrack> addTrack();

    Variant getContentAsVariant() override;
    void setContentFromVariant(const Variant& content) override;

private:
    std::recursive_mutex trackLock;
    TrackList tracks;
};
} // namespace velk::editing
