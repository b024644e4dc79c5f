#pragma once

// The record button of a track pane: a click records a take on the pane's
// track in the session tab that shows the pane; the arrow strip at its
// right edge chooses a mono or a stereo take, stored with the track as a
// change without an undo step.
//
// Message thread only.

#include "multitrack/views/SessionPanes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk
{
class TrackRecordArm : public IconButton::DropDownListener
{
public:
    using TrackOf = std::function<std::shared_ptr<editing::TimelineTrack>()>;

    // Gives the button its drop-down arrow and its click.
    TrackRecordArm(IconButton& button, SessionSettingWriter& writer, TrackOf track);
    ~TrackRecordArm() override;

    // The arrow's menu: 1 "Record mono", 2 "Record stereo", the track's
    // channel count (2 when it has none) ticked.
    static juce::PopupMenu createMenu(const editing::TimelineTrack& track);
    // A menu result: the item's channel count is stored; 0 (dismissed) and
    // unknown items change nothing.
    void choose(int item);

    void dropDownButtonClicked(juce::Button* button) override;

private:
    void record();

    IconButton& button;
    SessionSettingWriter& writer;
    TrackOf track;
};
} // namespace velk
