/*
 * Edits a semicolon-separated list of folders as rows of a list box. The constructor splits the
 * text into paths, which the list box reads through its model calls and the buttons change in
 * place, each change being followed by a refresh. Folder choices arrive later through a callback,
 * so they must cope with a list that has changed or an editor that is gone. Listeners hear of the
 * result only on OK, as one joined string.
 */
#include "ui/properties/PathListEditor.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
PathListEditor::FolderChooserHook PathListEditor::folderChooserHook;

namespace
{
const char* const minusSign =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M2 7 L14 7 L14 9 L2 9 Z" fill="#000000"/></svg>)svg";
const char* const plusSign =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M7 2 L9 2 L9 7 L14 7 L14 9 L9 9 L9 14 L7 14 L7 9 L2 9 L2 7 L7 7 Z" fill="#000000"/></svg>)svg";

} // namespace

PathListEditor::PathListEditor(const juce::String& pathsText)
    : listBox(juce::String(), this), okButton(widgets::tr("OK")), cancelButton(widgets::tr("Cancel")),
      moveDownButton(juce::String(), widgets::tr("Move folder down in list")),
      moveUpButton(juce::String(), widgets::tr("Move folder up in list")),
      removeButton("removeButton", widgets::tr("Removes the selected VST folder")),
      addButton("addButton", widgets::tr("Adds a new VST folder"))
{
    juce::StringArray tokens;
    // A semicolon inside double quotes does not split, and the quotes stay in the token. Empty
    // tokens are dropped below, so "a;;b" gives two rows.
    tokens.addTokens(pathsText, ";", "\"");
    for (const auto& token : tokens)
        if (token.isNotEmpty())
            paths.push_back(token);

    moveDownButton.setIcon(images::create("ChevronDown"));
    moveDownButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
    moveUpButton.setIcon(images::create("ChevronUp"));
    moveUpButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                                   juce::Button::ConnectedOnTop);
    removeButton.setIcon(widgets::drawableFromSvg(minusSign));
    removeButton.setButtonText("-");
    removeButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                                   juce::Button::ConnectedOnTop);
    addButton.setIcon(widgets::drawableFromSvg(plusSign));
    addButton.setButtonText("+");
    addButton.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);

    addAndMakeVisible(listBox);
    for (juce::Button* b : std::initializer_list<juce::Button*>{&okButton, &cancelButton, &moveDownButton,
                                                                &moveUpButton, &removeButton, &addButton})
    {
        addAndMakeVisible(b);
        b->addListener(this);
    }
    // The list box got its model before paths was filled, so it has to count the rows again here.
    listBox.updateContent();
    setSize(600, 400);
}

PathListEditor::~PathListEditor()
{
    // Detaches the model while paths still exists, so the list box cannot ask a half destroyed
    // editor for rows.
    listBox.setModel(nullptr);
}

void PathListEditor::addListener(Listener* listener)
{
    // A null listener is ignored; one added twice is told twice.
    if (listener != nullptr)
        listeners.push_back(listener);
}

int PathListEditor::getNumRows()
{
    return int(paths.size());
}

void PathListEditor::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
    {
        g.fillAll(getLookAndFeel().findColour(BaseTheme::highlightColourId));
        g.setColour(juce::Colours::black);
    }
    else
        g.setColour(juce::Colours::white);
    // JUCE may ask for a row past the end, which then gets no text.
    if (row >= 0 && row < int(paths.size()))
        g.drawText(paths[size_t(row)], 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void PathListEditor::chooseFolder(std::function<void(const juce::String&)> chosen)
{
    // The choice can arrive after the editor is deleted. This check lets the callbacks passed in
    // capture a plain this. A cancelled chooser yields an empty File, and then the callback is not
    // run at all.
    juce::Component::SafePointer<PathListEditor> self(this);
    auto take = [self, chosen](const juce::File& folder) {
        if (self != nullptr && folder != juce::File())
            chosen(folder.getFullPathName());
    };
    // A hook, when set, replaces the browser and receives the same guarded callback.
    if (folderChooserHook)
    {
        folderChooserHook(take);
        return;
    }
    // JUCE's own folder browser: a native chooser would depend on which helper
    // programs the machine has.
    chooser = std::make_unique<juce::FileChooser>(widgets::tr("Import Folder"), juce::File(), juce::String(), false,
                                                  false, nullptr);
    // The call returns at once, so the chooser is kept in a member: destroying it would end the
    // dialog before a folder is picked.
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [take](const juce::FileChooser& fc) { take(fc.getResult()); });
}

void PathListEditor::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= int(paths.size()))
        return;
    // The row is tested again when the folder arrives, because the list may have become shorter
    // since the double click.
    chooseFolder([this, row](const juce::String& folder) {
        if (row < int(paths.size()))
            paths[size_t(row)] = folder;
        refresh();
    });
}

void PathListEditor::selectOnly(int row)
{
    juce::SparseSet<int> rows;
    // The end of a JUCE range is exclusive, so this covers exactly one row.
    rows.addRange({row, row + 1});
    listBox.setSelectedRows(rows, juce::dontSendNotification);
}

void PathListEditor::refresh()
{
    listBox.updateContent();
    listBox.repaint();
    repaint();
}

void PathListEditor::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
    {
        juce::StringArray parts;
        for (const auto& p : paths)
            parts.add(p);
        const auto text = parts.joinIntoString(";");
        // Iterates over a copy, so a listener that registers another one during the call does not
        // invalidate the loop. The editor itself must survive these calls, since it is hidden
        // afterwards.
        const auto current = listeners;
        for (auto* l : current)
            l->pathListChanged(text);
        setVisible(false);
        return;
    }
    if (button == &cancelButton)
    {
        setVisible(false);
        return;
    }
    const int row = listBox.getSelectedRow(0);
    // With nothing selected getSelectedRow gives -1, so the move and remove branches are skipped.
    const bool selected = row >= 0 && row < int(paths.size());
    if (button == &moveUpButton && selected && row >= 1)
    {
        // The selection follows the moved folder: with A, B, C and row 2 selected, the list
        // becomes A, C, B and row 1 is selected. The first row cannot move up, nor the last one
        // down.
        std::swap(paths[size_t(row - 1)], paths[size_t(row)]);
        selectOnly(row - 1);
    }
    else if (button == &moveDownButton && selected && row + 1 < int(paths.size()))
    {
        std::swap(paths[size_t(row)], paths[size_t(row + 1)]);
        selectOnly(row + 1);
    }
    else if (button == &removeButton && selected)
    {
        paths.erase(paths.begin() + row);
        // Without this the next folder, which slides into the freed row, could stay selected and
        // be removed by a second click.
        listBox.deselectAllRows();
    }
    else if (button == &addButton)
    {
        // The folder may arrive after the refresh at the end of this method has run, so the
        // callback does its own.
        chooseFolder([this](const juce::String& folder) {
            paths.push_back(folder);
            refresh();
        });
    }
    refresh();
}

void PathListEditor::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::of(*this))
        theme->paintBackground(g, getWidth(), getHeight());
}

void PathListEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // The list ends at h - 48, exactly where the four edit buttons begin. They are 32 wide and
    // touch each other, from add at w - 144 to move down, which ends at w - 16 in line with the
    // list's right edge.
    listBox.setBounds(16, 16, w - 32, h - 64);
    okButton.setBounds(16, h - 40, 96, 28);
    cancelButton.setBounds(120, h - 40, 96, 28);
    moveDownButton.setBounds(w - 48, h - 48, 32, 28);
    moveUpButton.setBounds(w - 80, h - 48, 32, 28);
    removeButton.setBounds(w - 112, h - 48, 32, 28);
    addButton.setBounds(w - 144, h - 48, 32, 28);
}
} // namespace velk
