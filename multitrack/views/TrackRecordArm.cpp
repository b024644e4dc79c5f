/*
 * Wires a track pane's icon button to recording and to a take-width menu, both of which fetch the
 * track through the stored callback when they run, so a pane that moves to another track needs no
 * rewiring. A click finds the enclosing session view and hands the track to its editor. The arrow
 * opens a menu whose result goes through choose, which writes the channel count by way of the
 * pane's setting writer.
 */
#include "multitrack/views/TrackRecordArm.h"

#include "core/Localization.h"
#include "multitrack/views/SessionDocumentView.h"

namespace velk
{
using editing::TimelineTrack;

namespace
{
juce::String text(const char* english)
{
    return juce::String::fromUTF8(localization::translate(english).c_str());
}
} // namespace

TrackRecordArm::TrackRecordArm(IconButton& b, SessionSettingWriter& w, TrackOf t)
    : button(b), writer(w), track(std::move(t))
{
    button.setStyleFlags(button.getStyleFlags() | IconButton::dropDownStyle);
    button.setTooltip(text("Record to track"));
    button.setDropDownListener(this);
    button.onClick = [this] { record(); };
}

TrackRecordArm::~TrackRecordArm()
{
    // Both hooks refer to this object, and the button is only borrowed, so they are cleared before
    // it goes.
    button.setDropDownListener(nullptr);
    button.onClick = nullptr;
}

juce::PopupMenu TrackRecordArm::createMenu(const TimelineTrack& t)
{
    const int channels = t.getProperty<int16_t>(TimelineTrack::trackChannelCount, 2);
    juce::PopupMenu menu;
    menu.addItem(1, text("Record mono"), true, channels == 1);
    menu.addItem(2, text("Record stereo"), true, channels == 2);
    return menu;
}

void TrackRecordArm::choose(int item)
{
    auto t = track();
    if (t == nullptr || (item != 1 && item != 2))
        return;
    writer.write([&] { t->setProperty(TimelineTrack::trackChannelCount, int16_t(item), true); });
}

void TrackRecordArm::dropDownButtonClicked(juce::Button*)
{
    auto t = track();
    if (t == nullptr)
        return;
    // The result arrives after this method has returned. The safe pointer turns null if the button
    // has been deleted by then, and the choice is dropped.
    createMenu(*t).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                                 [this, shown = juce::Component::SafePointer<juce::Component>(&button)](int item) {
                                     if (shown != nullptr)
                                         choose(item);
                                 });
}

void TrackRecordArm::record()
{
    auto* view = button.findParentComponentOfClass<SessionDocumentView>();
    if (auto t = track(); t != nullptr && view != nullptr)
        view->getEditor().startRecord(t);
}
} // namespace velk
