/*
 * Shows two lists, the automation targets a track has no curve for and the curves it already has,
 * with buttons that move an entry from one to the other. Both lists are rebuilt by updateTables
 * from the track's present curve ids, at construction and after each edit made here. An edit runs
 * as one undo change, with the session lock held just while the curve is created or removed.
 */
#include "overlays/AutomationCurveChooser.h"

#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

using velk::widgets::tr;

namespace
{
constexpr int highlightColourId = 0x2001002;

// The table fixes which curves can appear and in what order; a curve on the track whose id is not
// listed here shows in neither list. The text is translated when the lists are built.
struct Target
{
    AutomationCurveChooser::CurveId id;
    const char* text;
};
constexpr Target targets[] = {{velk::editing::TimelineTrack::VolumeCurve, "Volume"},
                              {velk::editing::TimelineTrack::SendVolumeCurve, "Send volume"},
                              {velk::editing::TimelineTrack::LeftRightPanCurve, "Left to right pan"},
                              {velk::editing::TimelineTrack::BackFrontPanCurve, "Back to front pan"}};

// A 16 x 16 arrow drawn in black, pointing right or left.
std::unique_ptr<juce::Drawable> arrowIcon(bool right)
{
    juce::Path arrow;
    // The shaft runs from 2 to 14 at mid-height, which leaves 2 pixels free at either end of the
    // canvas.
    arrow.addArrow(right ? juce::Line<float>(2.0f, 8.0f, 14.0f, 8.0f) : juce::Line<float>(14.0f, 8.0f, 2.0f, 8.0f),
                   2.0f, 8.0f, 6.0f);
    auto shape = std::make_unique<juce::DrawablePath>();
    shape->setPath(arrow);
    shape->setFill(juce::Colours::black);
    // Buttons draw composite icons (recoloured from black) over a 16 x 16 canvas.
    auto icon = std::make_unique<juce::DrawableComposite>();
    icon->setContentArea(juce::Rectangle<float>(0.0f, 0.0f, 16.0f, 16.0f));
    icon->setBoundingBox(juce::Rectangle<float>(0.0f, 0.0f, 16.0f, 16.0f));
    // The composite deletes its child components when it is destroyed, so ownership passes to it
    // here.
    icon->addAndMakeVisible(shape.release());
    return icon;
}

int firstSelected(juce::ListBox& list)
{
    return list.getNumSelectedRows() > 0 ? list.getSelectedRow(0) : -1;
}
} // namespace

void AutomationCurveChooser::Model::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                     bool selected)
{
    if (selected)
        g.fillAll(chooser.findColour(highlightColourId));
    // The row comes from the list box and is checked against the entries before it is used as an
    // index.
    if (row < 0 || size_t(row) >= entries.size())
        return;
    g.setColour(chooser.findColour(juce::ListBox::textColourId));
    g.drawFittedText(entries[size_t(row)].second, 8, 2, std::max(0, width - 16), std::max(0, height - 4),
                     juce::Justification::centredLeft, 1, 1.0f);
}

AutomationCurveChooser::AutomationCurveChooser(std::shared_ptr<velk::editing::Timeline> shownSession,
                                               int trackIndex)
    : targetList("targetList", &targetModel),
      activeList("activeCurveList", &activeModel),
      targetLabel("targetLabel", tr("Automation targets")),
      activeLabel("activeCurveLabel", tr("Active automation curves")),
      addButton("addButton", tr("Adds an automation curve for the selected target")),
      removeButton("removeButton", tr("Removes the selected automation curve")),
      closeButton(tr("Close"), tr("Closes this window")),
      session(std::move(shownSession)), shownTrack(trackIndex)
{
    if (session != nullptr)
        track = session->getTrack(shownTrack);
    addButton.setIcon(arrowIcon(true));
    removeButton.setIcon(arrowIcon(false));
    closeButton.setName("closeButton");
    juce::Component* const children[] = {&targetLabel, &activeLabel,  &targetList, &activeList,
                                         &addButton,   &removeButton, &closeButton};
    for (juce::Component* c : children)
        addAndMakeVisible(c);
    addButton.addListener(this);
    removeButton.addListener(this);
    closeButton.addListener(this);
    setSize(600, 320);
    // This comes last because it enables the buttons, refreshes the lists and selects their first
    // rows, so the children have to be set up by then.
    updateTables();
}

AutomationCurveChooser::~AutomationCurveChooser()
{
    addButton.removeListener(this);
    removeButton.removeListener(this);
    closeButton.removeListener(this);
}

// An id goes to exactly one of the two lists. If the track has just a volume curve, "Volume"
// becomes active and the other three stay targets.
void AutomationCurveChooser::addEntry(const std::set<CurveId>& existing, CurveId id, const juce::String& text,
                                      std::vector<Entry>& targetEntries, std::vector<Entry>& activeEntries)
{
    (existing.count(id) != 0 ? activeEntries : targetEntries).emplace_back(id, text);
}

void AutomationCurveChooser::updateTables()
{
    std::set<CurveId> existing;
    std::vector<Entry> targetEntries, activeEntries;
    // Undo and redo replace the session's tracks: the track is fetched anew.
    if (session != nullptr)
        track = session->getTrack(shownTrack);
    if (track != nullptr)
    {
        {
            // The ids are copied under the lock, and the translation and list work then run
            // without holding it up.
            const std::lock_guard lock(session->getSessionLock());
            existing = track->getAutomationCurveIds();
        }
        for (const Target& t : targets)
            addEntry(existing, t.id, tr(t.text), targetEntries, activeEntries);
    }
    // The models change before updateContent, which asks them for the new row count. With no track
    // both are empty and both buttons end up disabled.
    targetModel.entries = std::move(targetEntries);
    activeModel.entries = std::move(activeEntries);
    addButton.setEnabled(!targetModel.entries.empty());
    removeButton.setEnabled(!activeModel.entries.empty());
    activeList.updateContent();
    targetList.updateContent();
    // A list without a selection gets its first row selected, so repeated clicks on a button can
    // work through the entries.
    for (juce::ListBox* list : {&activeList, &targetList})
        if (firstSelected(*list) < 0)
            list->selectRow(0, false, true);
}

void AutomationCurveChooser::buttonClicked(juce::Button* button)
{
    if (button == &closeButton)
    {
        // Closing only hides the component; it is not deleted here.
        setVisible(false);
        return;
    }
    // The pointer kept from the last update may be outdated after an undo, so it is fetched again
    // before use.
    if (session != nullptr)
        track = session->getTrack(shownTrack);
    if (track == nullptr)
        return;
    const bool adding = button == &addButton;
    if (!adding && button != &removeButton)
        return;
    // Adding reads the target list and removing reads the active list; from here both directions
    // share one path.
    const int row = firstSelected(adding ? targetList : activeList);
    const auto& entries = (adding ? targetModel : activeModel).entries;
    if (row < 0 || size_t(row) >= entries.size())
        return;
    // The id is copied because updateTables replaces the entries that it comes from.
    const CurveId id = entries[size_t(row)].first;
    session->initChange(true, tr(adding ? "Add automation curve" : "Remove automation curve").toStdString());
    {
        // Readers of the curves (mixdown, overlays) hold this lock.
        const std::lock_guard lock(session->getSessionLock());
        if (adding)
            track->createAutomationCurve(id);
        else
            track->removeAutomationCurve(id);
    }
    // The lock's scope has ended by now, which matters because updateTables takes the same lock
    // again.
    session->commitChange();
    updateTables();
}

void AutomationCurveChooser::paint(juce::Graphics& g)
{
    // Under a look and feel that is no BaseTheme, no background is drawn here.
    if (auto* theme = dynamic_cast<velk::BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void AutomationCurveChooser::resized()
{
    const int w = std::max(32, getWidth()), h = std::max(32, getHeight());
    auto area = juce::Rectangle<int>(0, 0, w, h).reduced(16);
    closeButton.setBounds(area.removeFromBottom(28).removeFromLeft(96));
    area.removeFromBottom(16);
    // At 600 x 320 a column is 252 wide: the left one spans 16 to 268 and the right one 332 to
    // 584. The 64 pixels between them hold the 32 pixel wide buttons with 16 free on either side.
    const int column = (w - 32) / 2 - 32;
    auto left = area.withWidth(column);
    auto right = area.withX(w - 16 - column).withWidth(column);
    targetLabel.setBounds(left.removeFromTop(24));
    targetList.setBounds(left);
    activeLabel.setBounds(right.removeFromTop(24));
    activeList.setBounds(right);
    // The two buttons sit evenly about the middle: at height 320 they cover 120 to 148 and 172 to
    // 200.
    addButton.setBounds(w / 2 - 16, h / 2 - 40, 32, 28);
    removeButton.setBounds(w / 2 - 16, h / 2 + 12, 32, 28);
}
