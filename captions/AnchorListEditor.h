#pragma once

// A docked table of the anchors of chosen types of the document an editor
// view shows: sorted by a column, names and times edited in place with undo,
// Delete removes the selected rows, and a context menu clears the list,
// imports and exports CSV and Kalvio marker files and copies and pastes the
// rows as clipboard text. It owns no document: its owner binds it with
// attach after every change of the view or its content.

#include "captions/AnchorExchange.h"
#include "core/Anchor.h"
#include "ui/widgets/TimeString.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>
#include <vector>

namespace velk
{
class BaseEditor;
class ChangeManager;

class AnchorListEditor : public DockableComponent,
                         public juce::TextEditor::Listener,
                         public juce::TableListBoxModel,
                         public juce::KeyListener
{
public:
    enum ColumnIds
    {
        nameColumn = 1,
        beginColumn = 2, // "Position" in a list of point anchors
        endColumn = 3,
        durationColumn = 4
    };
    enum MenuIds
    {
        clearAll = 1,
        importFromFile = 2,
        exportToFile = 3,
        copyToClipboard = 4,
        pasteFromClipboard = 5
    };

    AnchorListEditor(const juce::String& identifier, const juce::String& title, std::set<AnchorType> types);
    ~AnchorListEditor() override;

    // Binds the list to an editor view (or to none) and re-reads the rows.
    void attach(BaseEditor* editor);
    BaseEditor* getAttachedEditor() const { return editor; }
    // Rebuilds the rows from the document, sorted by the header's column.
    void updateSortedList();
    // Removes the selected rows' anchors as one change; false when nothing changed.
    bool deleteCurrentSelection();
    juce::String getCellText(int row, int column) const;
    const std::vector<std::shared_ptr<Anchor>>& getRows() const { return rows; }
    juce::TableListBox& getTable() { return *table; }
    juce::TextEditor& getInlineEditor() { return *textEditor; }

    // The context menu for the bound editor; empty without an editor or one
    // whose audio format has no channels or rate.
    bool canShowMenu() const;
    juce::PopupMenu createContextMenu() const;
    void performMenuItem(int id);

    // The file dialogs of the menu, and their work on a chosen file.
    void importFile();
    void exportFile();
    bool importFrom(const juce::File& file);
    // filterIndex 0 writes CSV, 1 a Kalvio marker file.
    bool exportTo(const juce::File& file, int filterIndex);
    // The clipboard text of the selected rows (empty: the clipboard is left alone).
    juce::String copySelection();
    bool paste(const juce::String& text);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellClicked(int row, int column, const juce::MouseEvent& e) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& e) override;
    void backgroundClicked(const juce::MouseEvent& e) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;

private:
    captions::ExchangeTimes exchangeTimes() const;
    void replaceAnchors(const char* changeName, const AnchorList& anchors);
    void hideInlineEditor();

    TimeFormatSettings timeSettings;
    std::unique_ptr<juce::TextEditor> textEditor;
    ChangeManager* changeManager = nullptr;
    BaseEditor* editor = nullptr;
    std::shared_ptr<Anchor> editedAnchor;
    int editedColumn = -1;
    std::vector<std::shared_ptr<Anchor>> rows;
    std::set<AnchorType> anchorTypes;
    std::unique_ptr<juce::TableListBox> table;
};
} // namespace velk
