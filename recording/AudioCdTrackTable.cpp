/*
 * Presents the shared AudioCdLayout as table rows and turns the user's edits back into named
 * changes of it. The table is its own model and caches no cell text: getCellText computes it from
 * the layout's tracks when a cell is painted. A double click opens one shared text editor over a
 * cell and notes the cell in editedColumn and editedRow; Return reads them to choose the edit, and
 * hideEditor clears them. Edits run between initChange and commitChange and swap in copies or move
 * entries, never altering a listed track in place. contentChanged, the layout's callback,
 * refreshes the rows.
 */
#include "recording/AudioCdTrackTable.h"

#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velk::editing
{
using widgets::tr;

namespace
{
// Rounds to the nearest sample: 2.5 s gives 110,250. An infinite or NaN time counts as 0, and the
// clamp keeps the value inside long long (about 9.22e18), because converting a larger double is
// undefined behaviour.
long long toSamples(double seconds)
{
    const double samples = std::round(seconds * 44100.0);
    if (!std::isfinite(samples))
        return 0;
    return static_cast<long long>(std::clamp(samples, -9.0e18, 9.0e18));
}

juce::String clock(long long samples)
{
    TimeFormatSettings settings;
    settings.timeMode = TimeMode(0);
    settings.sampleOffset = 0;
    return TimeString::format(samples, 44100.0, settings, true);
}
} // namespace

AudioCdTrackTable::AudioCdTrackTable() : layout(std::make_shared<AudioCdLayout>())
{
    setModel(this);
    auto& header = getHeader();
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                      | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
    // The model's callbacks receive these column IDs, not positions on screen, so dragging columns
    // about leaves getCellText right.
    header.addColumn("#", numberColumn, 32, 32, -1, flags);
    header.addColumn(tr("Source file"), sourceColumn, 240, 30, -1, flags);
    header.addColumn(tr("Pause"), pauseColumn, 60, 20, -1, flags);
    header.addColumn(tr("Begin"), beginColumn, 100, 30, -1, flags);
    header.addColumn(tr("End"), endColumn, 100, 30, -1, flags);
    header.addColumn(tr("Duration"), durationColumn, 100, 30, -1, flags);
    header.addColumn(tr("ISRC"), isrcColumn, 100, 30, -1, flags);
    layout->addListener(this);
    setMultipleSelectionEnabled(true);
    cellEditor.addListener(this);
    addChildComponent(cellEditor);
}

AudioCdTrackTable::~AudioCdTrackTable()
{
    // The layout is handed out by getLayout and can outlive the table, so it must not keep this
    // pointer.
    layout->removeListener(this);
    // The model part of this object is destroyed before the TableListBox base, which must not
    // point to it by then.
    setModel(nullptr);
}

int AudioCdTrackTable::getNumRows()
{
    return int(layout->getTracks().size());
}

// Gives 0 for a row outside the list or a null entry, so sums over rows need no checks of their
// own.
long long AudioCdTrackTable::getLengthSamples(int row) const
{
    const auto& tracks = layout->getTracks();
    if (row < 0 || row >= int(tracks.size()) || tracks[size_t(row)] == nullptr)
        return 0;
    return toSamples(tracks[size_t(row)]->getDurationInSeconds());
}

// Adds, for each earlier row, its length and the pause of the row after it; the first row's own
// pause is left out. With lengths of 10 s and 20 s and pauses of 2 s and 1 s before rows 1 and 2,
// row 1 begins at 12 s (529,200) and row 2 at 33 s (1,455,300). A row past the list gives the last
// row's begin.
long long AudioCdTrackTable::getBeginSamples(int row) const
{
    const auto& tracks = layout->getTracks();
    long long begin = 0;
    for (int i = 0; i < row && i + 1 < int(tracks.size()); ++i)
        begin += getLengthSamples(i) + (tracks[size_t(i) + 1] != nullptr ? toSamples(tracks[size_t(i) + 1]->pause) : 0);
    return begin;
}

juce::String AudioCdTrackTable::getCellText(int row, int column) const
{
    const auto& tracks = layout->getTracks();
    if (row < 0 || row >= int(tracks.size()) || tracks[size_t(row)] == nullptr)
        return {};
    const auto& track = *tracks[size_t(row)];
    switch (column)
    {
        case numberColumn: return juce::String(row + 1);
        case sourceColumn: return juce::String::fromUTF8(track.name.c_str());
        // Row 0 shows a fixed 0.00 whatever its track stores, in line with getBeginSamples, which
        // never counts that pause.
        case pauseColumn: return row == 0 ? juce::String("0.00") : juce::String(track.pause, 2);
        case beginColumn: return clock(getBeginSamples(row));
        case endColumn: return clock(getBeginSamples(row) + getLengthSamples(row));
        case durationColumn: return clock(getLengthSamples(row));
        case isrcColumn: return juce::String::fromUTF8(track.isrc.c_str());
        default: return {};
    }
}

void AudioCdTrackTable::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(findColour(selected ? 0x2001002 : juce::ListBox::backgroundColourId));
}

void AudioCdTrackTable::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const juce::String text = getCellText(row, column);
    if (text.isEmpty())
        return;
    // Half transparent marks the one pause on which a double click opens no editor.
    g.setColour(row == 0 && column == pauseColumn ? juce::Colours::white.withAlpha(0.5f) : juce::Colours::white);
    // Narrowed rather than cut while it can be read: a 12-character ISRC in
    // its 100-pixel column.
    g.drawFittedText(text, juce::Rectangle<int>(0, 0, width, height).reduced(4), juce::Justification::centredLeft, 1,
                     0.8f);
}

void AudioCdTrackTable::cellDoubleClicked(int row, int column, const juce::MouseEvent&)
{
    const auto& tracks = layout->getTracks();
    if (row < 0 || row >= int(tracks.size()) || tracks[size_t(row)] == nullptr)
        return;
    juce::String text;
    if (column == pauseColumn && row > 0)
        text = juce::String(tracks[size_t(row)]->pause, 2);
    else if (column == isrcColumn)
        text = juce::String::fromUTF8(tracks[size_t(row)]->isrc.c_str());
    else
        return;
    auto cell = getCellPosition(column, row, true);
    cellEditor.setBounds(getLocalArea(getViewport()->getViewedComponent(), cell));
    cellEditor.setText(text, false);
    cellEditor.setVisible(true);
    cellEditor.grabKeyboardFocus();
    cellEditor.selectAll();
    editedColumn = column;
    editedRow = row;
}

juce::String AudioCdTrackTable::getCellTooltip(int row, int column)
{
    const auto& tracks = layout->getTracks();
    if (column != sourceColumn || row < 0 || row >= int(tracks.size()) || tracks[size_t(row)] == nullptr)
        return {};
    return juce::String::fromUTF8(tracks[size_t(row)]->filePath.getFullPath().c_str());
}

void AudioCdTrackTable::backgroundClicked(const juce::MouseEvent&)
{
    hideEditor();
}

void AudioCdTrackTable::selectedRowsChanged(int)
{
    // A copy, because a listener that calls addListener from the callback may reallocate the
    // vector under the loop.
    const auto copy = listeners;
    for (auto* listener : copy)
        listener->selectionChanged(this);
}

// Ascending rows that are valid indices into the layout's tracks. deleteSelection and
// moveSelectionTo walk them backwards and depend on that order; selected rows beyond the list are
// dropped, since the callers index the tracks unchecked.
std::vector<int> AudioCdTrackTable::selectedRowList() const
{
    std::vector<int> rows;
    const auto selection = getSelectedRows();
    for (int i = 0; i < selection.size(); ++i)
        if (selection[i] >= 0 && selection[i] < int(layout->getTracks().size()))
            rows.push_back(selection[i]);
    std::sort(rows.begin(), rows.end());
    return rows;
}

namespace
{
// Matches by object identity, so an equal but separate track stays. The caller must pass a
// shared_ptr of its own, not a reference into the list: the first replacement would change such a
// reference, and later rows would no longer match.
void replaceEveryEntry(AudioCdLayout& layout, const std::shared_ptr<AudioCdTrack>& track,
                       const std::shared_ptr<AudioCdTrack>& copy)
{
    for (size_t i = 0; i < layout.getTracks().size(); ++i)
        if (layout.getTracks()[i] == track)
            layout.replaceTrack(int(i), copy);
}
} // namespace

// The row only names the change; the pause goes to the selected rows.
bool AudioCdTrackTable::setPauseOfSelection(int row, const juce::String& text)
{
    // The leading number (0 without one); "inf" or "nan" are refused.
    const std::string typed = text.toStdString();
    char* end = nullptr;
    double pause = std::strtod(typed.c_str(), &end);
    if (end == typed.c_str())
        pause = 0.0;
    const auto rows = selectedRowList();
    if (rows.empty() || !AudioCdLayout::isValidPause(pause))
        return false;
    layout->initChange(true, tr("Changed duration of pause before track #").toStdString() + std::to_string(row + 1));
    // Edited copies go into the list, so the snapshot keeps the old values.
    // A track pasted into several rows is one object: every row holding it
    // takes the same edited copy.
    for (int r : rows)
        if (const auto track = layout->getTracks()[size_t(r)])
        {
            // With one track in selected rows 1 and 3, row 1 puts a copy into both; row 3 then
            // finds that copy and replaces both again, so they still share one object.
            auto copy = std::make_shared<AudioCdTrack>(*track);
            copy->pause = pause;
            replaceEveryEntry(*layout, track, copy);
        }
    layout->commitChange();
    return true;
}

// Works on the given row whatever the selection is, yet other rows with the same track object
// change too.
void AudioCdTrackTable::setIsrc(int row, const juce::String& text)
{
    const auto& tracks = layout->getTracks();
    if (row < 0 || row >= int(tracks.size()) || tracks[size_t(row)] == nullptr)
        return;
    layout->initChange(true, tr("Changed ISRC of track #").toStdString() + std::to_string(row + 1));
    const auto track = tracks[size_t(row)];
    auto copy = std::make_shared<AudioCdTrack>(*track);
    copy->isrc = text.toStdString();
    replaceEveryEntry(*layout, track, copy);
    layout->commitChange();
}

// The text is read before hideEditor clears the target. After a refused pause the editor closes as
// well, and the cell keeps its value.
void AudioCdTrackTable::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (editedColumn == pauseColumn)
        setPauseOfSelection(editedRow, editor.getText());
    else if (editedColumn == isrcColumn)
        setIsrc(editedRow, editor.getText());
    hideEditor();
}

void AudioCdTrackTable::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    hideEditor();
}

void AudioCdTrackTable::hideEditor()
{
    cellEditor.setVisible(false);
    // -1 is no column ID, so Return in this state commits nothing.
    editedColumn = -1;
    editedRow = -1;
}

// Removing rows 1 and 3 in ascending order would shift old row 3 to 2 and miss it; backwards, the
// remaining indices still hold.
void AudioCdTrackTable::deleteSelection()
{
    const auto rows = selectedRowList();
    if (rows.empty())
        return;
    layout->initChange(true, tr("Delete").toStdString());
    // By position, highest first: a track pasted twice keeps its other row.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        layout->removeTrackAt(*r);
    layout->commitChange();
}

bool AudioCdTrackTable::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress(juce::KeyPress::deleteKey))
    {
        deleteSelection();
        return true;
    }
    return false;
}

juce::var AudioCdTrackTable::getDragSourceDescription(const juce::SparseSet<int>&)
{
    return dragDescription;
}

bool AudioCdTrackTable::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == dragDescription;
}

// The target counts rows before the removal, so it drops by one for each moved row above it. With
// A B C D E, rows 0 and 2 selected and target 4, A and C are collected, the target becomes 2, B D
// E remain, and the result is B D A C E.
void AudioCdTrackTable::moveSelectionTo(int targetRow)
{
    const auto rows = selectedRowList();
    if (rows.empty())
        return;
    int target = std::clamp(targetRow, 0, getNumRows());
    AudioCdTrackList moved;
    for (int r : rows)
    {
        moved.push_back(layout->getTracks()[size_t(r)]);
        if (r < targetRow)
            --target;
    }
    layout->initChange(true, tr("Reorder tracks").toStdString());
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        layout->removeTrackAt(*r);
    for (size_t i = 0; i < moved.size(); ++i)
        layout->insertTrack(target + int(i), moved[i]);
    layout->commitChange();
}

void AudioCdTrackTable::itemDropped(const SourceDetails& details)
{
    if (details.description.toString() != dragDescription || details.sourceComponent.get() == nullptr
        || !isParentOf(details.sourceComponent.get()))
        return;
    moveSelectionTo(insertionRowAt(details.localPosition.y));
}

// Takes off the viewport's top and adds the scroll offset, then rounds to the nearest row edge.
// With 22-pixel rows, the viewport at 28 and 44 pixels scrolled, y = 100 gives 116, and (116 + 11)
// / 22 = 5.
int AudioCdTrackTable::insertionRowAt(int y)
{
    const int rowHeight = std::max(1, getRowHeight());
    const int inList = y - getViewport()->getY() + getViewport()->getViewPositionY();
    return std::clamp((inList + rowHeight / 2) / rowHeight, 0, getNumRows());
}

void AudioCdTrackTable::contentChanged(AudioCdLayout*)
{
    updateContent();
    // An edited pause or ISRC leaves the row count as it was, so the cells are redrawn explicitly.
    repaint();
}
} // namespace velk::editing
