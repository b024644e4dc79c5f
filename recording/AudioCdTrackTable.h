#pragma once

// The table of an audio CD project: number, source, pause, begin, end,
// duration and ISRC per track. Pauses and ISRCs are edited in place, rows
// are reordered by dragging and deleted with Delete; each edit is one named
// change of the project. Message thread only.

#include "recording/AudioCdLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk::editing
{
class AudioCdTrackTable : public juce::TableListBox,
                          public juce::TableListBoxModel,
                          public AudioCdLayout::Listener,
                          public juce::TextEditor::Listener,
                          public juce::DragAndDropTarget
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void selectionChanged(AudioCdTrackTable* table) = 0;
    };

    enum Columns
    {
        numberColumn = 1,
        sourceColumn,
        pauseColumn,
        beginColumn,
        endColumn,
        durationColumn,
        isrcColumn
    };

    AudioCdTrackTable();
    ~AudioCdTrackTable() override;

    const std::shared_ptr<AudioCdLayout>& getLayout() const noexcept { return layout; }
    void addListener(Listener* listener) { listeners.push_back(listener); }
    void deleteSelection();

    // The cell's text as painted.
    juce::String getCellText(int row, int column) const;
    // Start of a row in samples at 44,100 Hz: the earlier tracks with the
    // pauses between them.
    long long getBeginSamples(int row) const;
    long long getLengthSamples(int row) const;

    // The edits the cell editor commits: a pause for every selected track
    // (false, nothing changed, for a negative or non-finite value or no
    // selection) and the ISRC of one track.
    bool setPauseOfSelection(int editedRow, const juce::String& text);
    void setIsrc(int row, const juce::String& text);
    // Moves the selected rows before the target row (the drop's logic).
    void moveSelectionTo(int targetRow);
    // The gap between rows nearest a height in the table, as the row a drop
    // there goes before: 0 .. the number of rows.
    int insertionRowAt(int y);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& event) override;
    juce::String getCellTooltip(int row, int column) override;
    void backgroundClicked(const juce::MouseEvent& event) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void contentChanged(AudioCdLayout* changed) override;

    const juce::String dragDescription{"AUDIO-CD-TRACK(S)"};
    int editedColumn = -1;
    int editedRow = -1;
    juce::TextEditor cellEditor{"cellTextEditor"};

private:
    std::vector<int> selectedRowList() const;
    void hideEditor();

    std::shared_ptr<AudioCdLayout> layout;
    std::vector<Listener*> listeners;
};
} // namespace velk::editing
