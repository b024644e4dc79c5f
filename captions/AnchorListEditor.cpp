/*
 * Shows a document's anchors in a table and turns inline edits, key presses, menu choices and
 * clipboard text into undoable changes. The rows vector is a sorted snapshot of shared anchor
 * pointers that painting, selection, editing and export index by table row, so row numbers hold
 * only until updateSortedList runs again. The attach method sets editor, change manager and time
 * settings together and then refreshes. Changes go to the document between initChange and
 * commitChange and do not rebuild rows here, so added or removed anchors show after the next
 * attach or sort.
 */
#include "captions/AnchorListEditor.h"

#include "captions/ExchangeIo.h"
#include "captions/PanelSupport.h"
#include "core/ChangeManager.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>

namespace velk
{
using widgets::tr;

namespace
{
constexpr int selectedRowColourId = 0x2001002;

// Either type gives the list Begin, End and Duration columns; a set with neither gets a single
// Position column.
bool hasRegionColumns(const std::set<AnchorType>& types)
{
    return types.count(AnchorType::Region) != 0 || types.count(AnchorType::SamplerLoop) != 0;
}

// Needs a non-empty result list, since front() on an empty one is undefined; both callers return
// first when nothing was chosen.
juce::File firstResult(const ui::NativeFileChooser& chooser)
{
    return juce::File(juce::String::fromUTF8(chooser.results.front().c_str()));
}
} // namespace

// The table takes this object as its model and may ask for rows as soon as it exists; rows is
// still empty and the editor pointer null at that point.
AnchorListEditor::AnchorListEditor(const juce::String& identifier, const juce::String& title,
                                   std::set<AnchorType> types)
    : anchorTypes(std::move(types))
{
    dockName = identifier;
    setName(title);
    table = std::make_unique<juce::TableListBox>("Anchors", this);
    addAndMakeVisible(*table);
    auto& header = table->getHeader();
    const int flags = juce::TableHeaderComponent::defaultFlags;
    // Wide enough for a clock time in the list font.
    constexpr int timeWidth = 100;
    header.addColumn(tr("Name"), nameColumn, 180, 30, -1, flags);
    // Reads the member, because the types parameter has been moved from.
    if (hasRegionColumns(anchorTypes))
    {
        header.addColumn(tr("Begin"), beginColumn, timeWidth, 30, -1, flags);
        header.addColumn(tr("End"), endColumn, timeWidth, 30, -1, flags);
        header.addColumn(tr("Duration"), durationColumn, timeWidth, 30, -1, flags);
    }
    else
        header.addColumn(tr("Position"), beginColumn, timeWidth, 30, -1, flags);
    // Begin and Position share beginColumn, so this starting sort works for both column sets.
    header.setSortColumnId(beginColumn, true);
    table->setMultipleSelectionEnabled(true);
    // The true also delivers clicks on the table's child components; without it a right click on a
    // row would not reach mouseDown.
    table->addMouseListener(this, true);

    textEditor = std::make_unique<juce::TextEditor>("AnchorTextEditor");
    // Added after the table, so it is drawn over the cells, and left hidden until
    // cellDoubleClicked places it.
    addChildComponent(*textEditor);
    table->addKeyListener(this);
    textEditor->addListener(this);
}

// Takes this object off both widgets while they still exist. The members then go in reverse order
// of declaration: the table first, while rows, which it reads through the model, is still there.
AnchorListEditor::~AnchorListEditor()
{
    table->removeMouseListener(this);
    table->removeKeyListener(this);
    textEditor->removeListener(this);
}

// Null is a valid argument: the change manager becomes null too, the rows are emptied and the
// editing methods return early. The time settings are read before the refresh because the cells
// are formatted with them.
void AnchorListEditor::attach(BaseEditor* newEditor)
{
    editor = newEditor;
    changeManager = editor != nullptr ? editor->getChangeManager() : nullptr;
    timeSettings = captions::timeSettingsFor(editor);
    updateSortedList();
    // updateContent picks up the new row count; repaint also redraws the cells when the count is
    // the same but the texts differ.
    table->updateContent();
    table->repaint();
}

// Clears first and then returns early without an editor or anchor support, so no rows of an
// earlier document stay behind. It does not refresh the table: its callers follow it with
// updateContent and repaint.
void AnchorListEditor::updateSortedList()
{
    rows.clear();
    const auto& header = table->getHeader();
    const int column = header.getSortColumnId();
    const bool forwards = header.isSortedForwards();
    if (editor == nullptr)
        return;
    auto* anchors = editor->getAnchorSupport();
    if (anchors == nullptr)
        return;
    for (auto& anchor : anchors->getAnchorList(anchorTypes))
        rows.push_back(anchor);
    // Strict less-than on the sorted column. An unknown column makes all anchors equal, which
    // leaves them in the document's order.
    const auto key = [column](const Anchor& a, const Anchor& b) {
        switch (column)
        {
            case nameColumn: return a.getName() < b.getName();
            case beginColumn: return a.getPosition() < b.getPosition();
            case endColumn: return a.getEnd() < b.getEnd();
            case durationColumn: return a.getLength() < b.getLength();
            default: return false;
        }
    };
    // Stable, so equal keys keep the document's order.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        // Sorting backwards swaps the arguments instead of negating the result. A negated
        // less-than would be true for equal keys, which breaks the ordering std::stable_sort
        // requires.
        return forwards ? key(*a, *b) : key(*b, *a);
    });
}

// Serves both painting and the inline editor, so an edit starts from the text the cell shows. A
// row out of range gives an empty text.
juce::String AnchorListEditor::getCellText(int row, int column) const
{
    if (row < 0 || row >= int(rows.size()))
        return {};
    const auto& anchor = *rows[size_t(row)];
    const double rate = editor != nullptr ? editor->getAudioFormat().sampleRate : 0.0;
    switch (column)
    {
        case nameColumn: return juce::String::fromUTF8(anchor.getName().c_str());
        case beginColumn: return TimeString::format(anchor.getPosition(), rate, timeSettings, false);
        case endColumn: return TimeString::format(anchor.getEnd(), rate, timeSettings, false);
        // The true marks a duration. textEditorReturnKeyPressed passes the same flag to parseTime
        // for this column, and the two have to agree for a shown text to be read back as the same
        // length.
        case durationColumn: return TimeString::format(anchor.getLength(), rate, timeSettings, true);
        default: return {};
    }
}

// Empty because resized lets the table cover the whole component.
void AnchorListEditor::paint(juce::Graphics&) {}

void AnchorListEditor::resized()
{
    table->setBounds(getLocalBounds());
}

int AnchorListEditor::getNumRows()
{
    return int(rows.size());
}

// The selected colour is looked up on this component, the plain background on the table, so the
// two are set in different places.
void AnchorListEditor::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(selected ? findColour(selectedRowColourId) : table->findColour(juce::ListBox::backgroundColourId));
}

void AnchorListEditor::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    g.drawText(getCellText(row, column), juce::Rectangle<int>(width, height).reduced(4),
               juce::Justification::centredLeft, true);
}

// Closes an open inline edit without applying it, then selects the anchor's time range in the
// editor view and moves the cursor to its start.
void AnchorListEditor::cellClicked(int row, int, const juce::MouseEvent&)
{
    hideInlineEditor();
    if (editor == nullptr || row < 0 || row >= int(rows.size()))
        return;
    // A copy of the shared pointer: the anchor stays alive even if one of the calls below leads to
    // rows being rebuilt.
    const auto anchor = rows[size_t(row)];
    editor->setSelection(Selection::fromTimeRange(anchor->getPosition(), anchor->getEnd()));
    editor->setCursorPosition(anchor->getPosition(), true, true);
}

// Remembers the anchor itself, not its row, so a new sort while the text editor is open cannot
// redirect the edit to another anchor.
void AnchorListEditor::cellDoubleClicked(int row, int column, const juce::MouseEvent&)
{
    if (row < 0 || row >= int(rows.size()))
        return;
    editedAnchor = rows[size_t(row)];
    editedColumn = column;
    auto cell = table->getCellPosition(column, row, true);
    // The cell rectangle is relative to the table, while the text editor is a child of this
    // component, so it has to be converted.
    cell = getLocalArea(table.get(), cell);
    textEditor->setBounds(cell);
    textEditor->setVisible(true);
    textEditor->setText(getCellText(row, column), false);
    textEditor->grabKeyboardFocus();
    textEditor->selectAll();
}

void AnchorListEditor::backgroundClicked(const juce::MouseEvent&)
{
    textEditor->setVisible(false);
}

// The header already holds the new order and updateSortedList reads it there, so both arguments go
// unused.
void AnchorListEditor::sortOrderChanged(int, bool)
{
    updateSortedList();
    table->updateContent();
    table->repaint();
}

void AnchorListEditor::hideInlineEditor()
{
    textEditor->setVisible(false);
}

// Applies the typed text to editedAnchor, in the way editedColumn selects, and closes the inline
// editor on each path past the sender check. Without an editor, change manager or anchor the text
// is dropped.
void AnchorListEditor::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    if (&field != textEditor.get())
        return;
    const auto finish = [this] {
        textEditor->setVisible(false);
        editedColumn = -1;
    };
    if (editor == nullptr || changeManager == nullptr || editedAnchor == nullptr)
    {
        finish();
        return;
    }
    const auto text = field.getText();
    const double rate = editor->getAudioFormat().sampleRate;
    const auto type = editedAnchor->getType();
    // Wraps one edit in initChange and commitChange. The time columns call it only after parseTime
    // has succeeded, so a text that is not a time leaves no empty undo step.
    const auto change = [&](const char* name, const std::function<void()>& edit) {
        changeManager->initChange(true, captions::undoName(name, type));
        edit();
        changeManager->commitChange();
    };
    int64_t value = 0;
    // Blanks are dropped for the time columns; the name column uses the untouched text.
    const auto cleaned = text.removeCharacters(" ");
    switch (editedColumn)
    {
        case nameColumn:
            change("Renamed #ANCHORTYPE#", [&] { editedAnchor->setProperty(Anchor::Text, text.toStdString(), true); });
            break;
        case beginColumn:
            if (captions::parseTime(cleaned, rate, timeSettings, value, false))
                change("Moved #ANCHORTYPE#", [&] { editedAnchor->setPosition(value); });
            break;
        case endColumn:
            if (captions::parseTime(cleaned, rate, timeSettings, value, false))
                change("Moved end of #ANCHORTYPE#", [&] {
                    // The end is stored as a length. With the anchor at 1000, an end of 1500 gives
                    // length 500, and an end of 800 gives 0.
                    editedAnchor->setLength(std::max<int64_t>(0, value - editedAnchor->getPosition()));
                });
            break;
        case durationColumn:
            // The time reader drops a leading minus: a duration typed below 0 is 0.
            if (captions::parseTime(cleaned, rate, timeSettings, value, true))
                change("Changed duration of #ANCHORTYPE#", [&] {
                    editedAnchor->setLength(cleaned.startsWithChar('-') ? 0 : std::max<int64_t>(0, value));
                });
            break;
        default: break;
    }
    finish();
}

// Leaves the anchor as it was. With editedColumn at -1, a later Return would reach the switch's
// default and change nothing.
void AnchorListEditor::textEditorEscapeKeyPressed(juce::TextEditor& field)
{
    if (&field != textEditor.get())
        return;
    textEditor->setVisible(false);
    editedColumn = -1;
}

// Sees the keys pressed in the table, where the constructor registered it. Delete with a modifier,
// or with nothing to remove, returns false, so the key stays available to other handlers.
bool AnchorListEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::deleteKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
        !mods.isAltDown() && !mods.isCommandDown())
        return deleteCurrentSelection();
    return false;
}

// The checks come before initChange, so pressing Delete without a selection opens no change. One
// change spans the whole loop, so a single undo covers all the removed anchors.
bool AnchorListEditor::deleteCurrentSelection()
{
    if (editor == nullptr || changeManager == nullptr)
        return false;
    auto* anchors = editor->getAnchorSupport();
    const auto selected = table->getSelectedRows();
    if (anchors == nullptr || selected.isEmpty())
        return false;
    changeManager->initChange(true, tr("Remove anchor(s)").toStdString());
    for (int i = 0; i < selected.size(); ++i)
        if (const int row = selected[i]; row >= 0 && row < int(rows.size()))
            anchors->removeAnchor(rows[size_t(row)]);
    changeManager->commitChange();
    return true;
}

// performMenuItem relies on this too: past it the editor is not null and the sample rate is above
// 0, as converting between samples and clock times needs.
bool AnchorListEditor::canShowMenu() const
{
    if (editor == nullptr)
        return false;
    const auto format = editor->getAudioFormat();
    return format.getNumOfChannels() >= 1 && format.sampleRate > 0.0;
}

// Copy depends on a selection, Paste on the clipboard holding some text, whether or not that text
// describes anchors.
juce::PopupMenu AnchorListEditor::createContextMenu() const
{
    juce::PopupMenu menu;
    if (!canShowMenu())
        return menu;
    menu.addItem(clearAll, tr("Clear All"));
    menu.addItem(importFromFile, tr("Import from File..."));
    menu.addItem(exportToFile, tr("Export to File..."));
    menu.addSeparator();
    menu.addItem(copyToClipboard, tr("Copy to Clipboard"), table->getNumSelectedRows() > 0);
    menu.addItem(pasteFromClipboard, tr("Paste from Clipboard"), juce::SystemClipboard::getTextFromClipboard().isNotEmpty());
    return menu;
}

void AnchorListEditor::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isRightButtonDown() || !canShowMenu())
        return;
    // The choice arrives later, when this component may be gone; the safe pointer is null then and
    // the choice is dropped. An id of 0 means the menu was dismissed.
    juce::Component::SafePointer<AnchorListEditor> self(this);
    createContextMenu().showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(
                                          juce::Rectangle<int>(e.getScreenX(), e.getScreenY(), 1, 1)),
                                      [self](int id) {
                                          // Acts on the binding the list has when the choice arrives.
                                          if (self != nullptr && id > 0)
                                              self->performMenuItem(id);
                                      });
}

// Checks canShowMenu again because attach may have bound another editor, or none, while the menu
// was open.
void AnchorListEditor::performMenuItem(int id)
{
    if (!canShowMenu())
        return;
    switch (id)
    {
        case clearAll:
            if (auto* anchors = editor->getAnchorSupport(); anchors != nullptr && changeManager != nullptr)
            {
                changeManager->initChange(true, tr("Remove all anchors").toStdString());
                // Limited to this list's types; anchors of other types stay in the document.
                anchors->clearAnchors(anchorTypes);
                changeManager->commitChange();
            }
            break;
        case importFromFile: importFile(); break;
        case exportToFile: exportFile(); break;
        case copyToClipboard:
            if (const auto text = copySelection(); text.isNotEmpty())
                juce::SystemClipboard::copyTextToClipboard(text);
            break;
        case pasteFromClipboard: paste(juce::SystemClipboard::getTextFromClipboard()); break;
        default: break;
    }
}

// The offset comes from the time settings that attach read, so exchanged texts and table cells
// follow the same settings.
captions::ExchangeTimes AnchorListEditor::exchangeTimes() const
{
    return {editor != nullptr ? editor->getAudioFormat().sampleRate : 0.0, timeSettings.sampleOffset};
}

// Needs the editor, its anchor support and changeManager to be non-null; importFrom checks all
// three. Clearing and adding share one change, so one undo step brings the old anchors back.
void AnchorListEditor::replaceAnchors(const char* changeName, const AnchorList& anchors)
{
    auto* set = editor->getAnchorSupport();
    changeManager->initChange(true, tr(changeName).toStdString());
    set->clearAnchors(anchorTypes);
    for (const auto& anchor : anchors)
        set->addAnchor(anchor);
    changeManager->commitChange();
}

// The chosen filter plays no part after the dialog; importFrom picks the reader by the file's
// extension.
void AnchorListEditor::importFile()
{
    ui::NativeFileChooser chooser(tr("Import").toStdString(), files::File(),
                                  std::list<files::FileFilter>{
                                      files::FileFilter(tr("All supported file formats").toStdString(), std::vector<std::string>{"csv", "xml"}),
                                      files::FileFilter(tr("Comma Separated File").toStdString(), std::string("csv")),
                                      files::FileFilter(tr("Kalvio Marker File (v4)").toStdString(), std::string("xml"))});
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
        return;
    importFrom(firstResult(chooser));
}

// Reads and parses the file before calling replaceAnchors, so a refused file leaves the document
// as it was. The extension is compared in lower case, so "Labels.CSV" is read as CSV. Problems
// with the file show a warning; a list without a bound document just returns false.
bool AnchorListEditor::importFrom(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    const auto warn = [&](const char* message) {
        captions::showWarning(this, getName(), tr(message).replace("#FILE#", file.getFileName()));
        return false;
    };
    if (extension != ".csv" && extension != ".xml")
        return warn("The format of #FILE# is not supported.");
    if (editor == nullptr || editor->getAnchorSupport() == nullptr || changeManager == nullptr)
        return false;
    const auto times = exchangeTimes();
    if (extension == ".csv")
    {
        const auto text = captions::readTextFile(file);
        if (!text)
            return warn("Unable to open the file #FILE# for reading.");
        replaceAnchors("Import Anchor CSV file",
                       captions::readAnchorCsv(*text, captions::layoutFor(anchorTypes), times));
        return true;
    }
    if (!file.existsAsFile())
        return warn("The file #FILE# does not exist.");
    const auto text = captions::readTextFile(file);
    AnchorList anchors;
    // A file that exists but cannot be read has no text and takes the same path as invalid XML.
    switch (text ? captions::readKalvio(*text, times, anchors) : captions::KalvioResult::notXml)
    {
        case captions::KalvioResult::notXml: return warn("The file #FILE# is not a valid XML file.");
        case captions::KalvioResult::noMarkers: return warn("The file #FILE# does not contain any markers.");
        case captions::KalvioResult::frames:
            // Refused before any change: the document and its undo list stay as they were.
            return warn("The file #FILE# is encoded with time codes in frames. Only milliseconds are supported.");
        case captions::KalvioResult::ok: break;
    }
    replaceAnchors("Import Kalvio Marker file", anchors);
    return true;
}

// The filter order matters: exportTo takes index 1 as Kalvio and any other index as CSV, so a new
// filter must not move these two.
void AnchorListEditor::exportFile()
{
    ui::NativeFileChooser chooser(tr("Export").toStdString(), files::File(),
                                  std::list<files::FileFilter>{files::FileFilter(tr("Comma Separated File").toStdString(), std::string("csv")),
                                                               files::FileFilter(tr("Kalvio Marker File (v4)").toStdString(), std::string("xml"))});
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return;
    exportTo(firstResult(chooser), chooser.selectedFilterIndex);
}

// Writes all rows in the order the table shows them, whatever is selected. The format follows
// filterIndex, not the file's extension.
bool AnchorListEditor::exportTo(const juce::File& file, int filterIndex)
{
    const AnchorList list(rows.begin(), rows.end());
    const auto times = exchangeTimes();
    const auto text = filterIndex == 1 ? captions::writeKalvio(list, times, juce::Time::getCurrentTime())
                                       : captions::writeAnchorCsv(list, captions::layoutFor(anchorTypes), times);
    juce::String error;
    if (captions::writeTextFileSafely(file, text, captions::TextEncoding::utf8, error))
        return true;
    captions::showWarning(this, getName(),
                          tr("Unable to open the file #FILE# for writing").replace("#FILE#", file.getFileName()));
    return false;
}

// The selection is a sorted set of row numbers, so the lines come in table order however the rows
// were clicked.
juce::String AnchorListEditor::copySelection()
{
    AnchorList selected;
    const auto set = table->getSelectedRows();
    for (int i = 0; i < set.size(); ++i)
        if (const int row = set[i]; row >= 0 && row < int(rows.size()))
            selected.push_back(rows[size_t(row)]);
    return captions::writeAnchorClipboard(selected, captions::layoutFor(anchorTypes), exchangeTimes());
}

// Adds to the anchors already there, unlike an import, which replaces them. The text is parsed
// before the change is opened.
bool AnchorListEditor::paste(const juce::String& text)
{
    if (editor == nullptr || changeManager == nullptr)
        return false;
    auto* set = editor->getAnchorSupport();
    if (set == nullptr)
        return false;
    const auto anchors = captions::readAnchorClipboard(text, captions::layoutFor(anchorTypes), exchangeTimes());
    changeManager->initChange(true, tr("Paste anchors").toStdString());
    for (const auto& anchor : anchors)
        set->addAnchor(anchor);
    changeManager->commitChange();
    return true;
}
} // namespace velk
