#include "multitrack/model/Timeline.h"

namespace velk::editing
{
namespace
{
// What a session's undo snapshot holds: each track with its curves.
using CurveSnapshot = std::vector<std::pair<std::shared_ptr<TimelineTrack>, TimelineTrack::CurveMap>>;
} // namespace

std::set<TimelineTrack::AutomationCurveId> TimelineTrack::getAutomationCurveIds() const
{
    std::set<AutomationCurveId> ids;
    for (const auto& entry : curves)
        ids.insert(entry.first);
    return ids;
}

audio::AutomationCurve& TimelineTrack::createAutomationCurve(AutomationCurveId id)
{
    audio::AutomationCurve& curve = curves[id];
    curve.points.clear();
    curve.defaultValue = id == SendVolumeCurve ? -60.0f : 0.0f;
    return curve;
}

bool TimelineTrack::removeAutomationCurve(AutomationCurveId id)
{
    return curves.erase(id) > 0;
}

audio::AutomationCurve* TimelineTrack::getAutomationCurve(AutomationCurveId id)
{
    const auto found = curves.find(id);
    return found == curves.end() ? nullptr : &found->second;
}

std::shared_ptr<TimelineTrack> Timeline::getTrack(int index)
{
    const std::lock_guard lock(trackLock);
    if (index < 0 || size_t(index) >= tracks.size())
        return nullptr;
    return tracks[size_t(index)];
}

int Timeline::getNumTracks()
{
    const std::lock_guard lock(trackLock);
    return int(tracks.size());
}

std::shared_ptr<TimelineTrack> Timeline::addTrack()
{
    const std::lock_guard lock(trackLock);
    tracks.push_back(std::make_shared<TimelineTrack>());
    return tracks.back();
}

Variant Timeline::getContentAsVariant()
{
    const std::lock_guard lock(trackLock);
    CurveSnapshot snapshot;
    for (const auto& track : tracks)
        snapshot.emplace_back(track, track->getAutomationCurves());
    return Variant(snapshot);
}

void Timeline::setContentFromVariant(const Variant& content)
{
    const CurveSnapshot& snapshot = content.getReference<CurveSnapshot>();
    const std::lock_guard lock(trackLock);
    for (const auto& [track, curves] : snapshot)
        track->setAutomationCurves(curves);
}
} // namespace velk::editing
