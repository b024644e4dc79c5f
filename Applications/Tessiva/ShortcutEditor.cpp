/*
 * Lets the user search, reset, load and save the keyboard shortcuts. The page and the key-map tree
 * inside it work on one mapping set that they refer to but do not own, so the set must outlive
 * them. Loading runs from the file chooser through load, readMappings and restore; saving runs
 * through build to the XML file writer; a failure of either ends in warn. Searching changes only
 * the tree's selection, never the mappings.
 */
#include "Applications/Tessiva/ShortcutEditor.h"

#include "Applications/Tessiva/WorkspaceWriter.h"
#include "core/PropertiesXml.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <cmath>

namespace velk
{
using widgets::tr;

// When set, it gets the title and text in place of the message box. It is static, so it serves
// every page at once.
std::function<void(const juce::String&, const juce::String&)> CustomizeShortcutsComponent::warningHook;

namespace
{
// Shortcut files are small; anything larger is not one.
constexpr juce::int64 maximumShortcutFileSize = 4 * 1024 * 1024;
const files::FileFilter xmlFilter("XML File", "xml");
} // namespace

std::unique_ptr<juce::XmlElement> shortcutfiles::build(const juce::KeyPressMappingSet& mappings)
{
    auto root = std::make_unique<juce::XmlElement>("CUSTOMSHORTCUTS");
    // With false the full set is written, not just the differences from the defaults, so a saved
    // file does not depend on what the defaults are when it is loaded. The release hands the
    // element to the root, which then owns it.
    root->addChildElement(mappings.createXml(false).release());
    return root;
}

std::unique_ptr<juce::XmlElement> shortcutfiles::readMappings(const juce::String& text)
{
    const auto document = PropertiesXml::parseXml(text);
    if (document == nullptr)
        return nullptr;
    // The root's tag is not checked, and only the first matching child counts.
    for (auto* child : document->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("KEYMAPPINGS"))
        {
            // Counted before the copy is made. An oversized list is refused whole, not cut short,
            // and the caller cannot tell that from text without mappings: both give null.
            if (child->getNumChildElements() > maximumMappings)
                return nullptr;
            auto copy = std::make_unique<juce::XmlElement>(*child);
            // The framework reads the tag exactly.
            copy->setTagName("KEYMAPPINGS");
            return copy;
        }
    return nullptr;
}

bool shortcutfiles::load(juce::KeyPressMappingSet& mappings, const juce::File& file)
{
    // Checked before reading, so an oversized file is never loaded.
    if (!file.existsAsFile() || file.getSize() > maximumShortcutFileSize)
        return false;
    const auto element = readMappings(file.loadFileAsString());
    // When nothing usable was read, restore is not called and the current mappings stay as they
    // are.
    return element != nullptr && restore(mappings, *element);
}

bool shortcutfiles::restore(juce::KeyPressMappingSet& mappings, const juce::XmlElement& keyMappings)
{
    // Each entry's key text is parsed on its own, slowly: a set never holds more.
    return keyMappings.getNumChildElements() <= maximumMappings && mappings.restoreFromXml(keyMappings);
}

bool shortcutfiles::save(const juce::KeyPressMappingSet& mappings, const juce::File& file, juce::String& error)
{
    return writeXmlFileSafely(*build(mappings), file, error);
}

// The key-map editor -------------------------------------------------------------

CustomizeShortcutsComponent::CustomKeymapEditor::CustomKeymapEditor(juce::KeyPressMappingSet& set)
    : juce::KeyMappingEditorComponent(set, false), mappings(set)
{
    // The base class gives no access to its tree, so it is looked for among the child components.
    // If none is found the pointer stays null and searching does nothing.
    for (auto* child : getChildren())
        if (auto* view = dynamic_cast<juce::TreeView*>(child))
            tree = view;
    const auto background = juce::Colours::black.withAlpha(juce::uint8(0x1a));
    setColours(background, juce::Colours::white);
}

bool CustomizeShortcutsComponent::CustomKeymapEditor::shouldCommandBeIncluded(juce::CommandID id)
{
    // A command must pass all three tests: be in the included list, not be in the excluded set,
    // and be accepted by the framework, which leaves out commands flagged as hidden from the key
    // editor.
    return included.contains(id) && excluded.count(id) == 0 && juce::KeyMappingEditorComponent::shouldCommandBeIncluded(id);
}

void CustomizeShortcutsComponent::CustomKeymapEditor::selectMatchingCommands(const juce::String& text)
{
    if (tree == nullptr)
        return;
    // Cleared before the empty check, so an empty search text leaves nothing selected.
    tree->clearSelectedItems();
    if (text.isEmpty())
        return;
    auto& manager = mappings.getCommandManager();
    bool first = true;
    for (int i = 0; i < manager.getNumCommands(); ++i)
    {
        const auto* command = manager.getCommandForIndex(i);
        if (command == nullptr || !command->shortName.containsIgnoreCase(text))
            continue;
        // Must match the identifiers the framework gives its tree items, or nothing is found.
        // Command 0x10003 in a category "File" becomes "/keys/File_cat/65539_id". A command that
        // shouldCommandBeIncluded left out has no item, so the lookup gives null and it is passed
        // over.
        const auto path = "/keys/" + command->categoryName + "_cat/" + juce::String(command->commandID) + "_id";
        if (auto* item = tree->findItemFromIdentifierString(path))
        {
            // The second argument keeps the earlier matches selected, so all of them are marked
            // together; the view scrolls only to the first.
            item->setSelected(true, false, juce::dontSendNotification);
            if (first)
                tree->scrollToKeepItemVisible(item);
            first = false;
        }
    }
}

// The page -------------------------------------------------------------------------

CustomizeShortcutsComponent::CustomizeShortcutsComponent(juce::KeyPressMappingSet& set)
    : mappings(set), keymapEditor(set)
{
    setName(tr("Keyboard shortcuts"));
    searchLabel.setText(tr("Search:"), juce::dontSendNotification);
    addAndMakeVisible(searchLabel);
    searchField.setMultiLine(false);
    searchField.addListener(this);
    addAndMakeVisible(searchField);

    clearButton.setTooltip(tr("Clear the search text."));
    clearButton.setIcon(images::create("Cross"));
    saveButton.setTooltip(tr("Save the keyboard shortcuts to a file"));
    saveButton.setIcon(images::create("Floppy"));
    loadButton.setTooltip(tr("Load shortcut settings from file"));
    loadButton.setIcon(images::create("OpenFile"));
    resetButton.setName("resetButton");
    resetButton.setButtonText(tr("Restore defaults"));
    // The casts give the list a single element type, since the buttons are not all of one class.
    for (juce::Button* button : {static_cast<juce::Button*>(&clearButton), static_cast<juce::Button*>(&saveButton),
                                 static_cast<juce::Button*>(&loadButton), static_cast<juce::Button*>(&resetButton)})
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }
    addAndMakeVisible(keymapEditor);
    // Comes last because it triggers resized, which measures the label's text and places all the
    // children.
    setSize(600, 500);
}

CustomizeShortcutsComponent::~CustomizeShortcutsComponent()
{
    searchField.removeListener(this);
    for (juce::Button* button : {static_cast<juce::Button*>(&clearButton), static_cast<juce::Button*>(&saveButton),
                                 static_cast<juce::Button*>(&loadButton), static_cast<juce::Button*>(&resetButton)})
        button->removeListener(this);
}

void CustomizeShortcutsComponent::resized()
{
    // At least 32 leaves an inner size of 0 or more once the 16-pixel margins are off. Every part
    // below takes the smaller of its wish and what is left, so no width or height turns negative.
    const int w = std::max(getWidth(), 32);
    const int h = std::max(getHeight(), 32);
    const int iw = w - 32;
    const int ih = h - 32;
    const int r = std::min(ih, 24);
    const int textWidth = static_cast<int>(std::ceil(searchLabel.getFont().getStringWidthFloat(searchLabel.getText())));
    const int lw = std::min(iw, textWidth + 16);
    searchLabel.setBounds(16, 16, lw, r);
    const int cw = std::min(iw - lw, 24);
    clearButton.setBounds(w - 16 - cw, 16, cw, r);
    searchField.setBounds(lw + 16, 16, iw - lw - cw, r);

    // The search row is served first, then the button row, then the two gaps, and the editor gets
    // the rest. At 600 by 500: ih 468, r 24, b 28, s 416, gaps of 16, so the editor starts at 56
    // and is 384 high. At a height of 80, r and b take all 48 and the editor gets 0.
    const int b = std::min(ih - r, 28);
    const int s = ih - r - b;
    const int g1 = std::min(s, 16);
    const int g2 = std::min(s - g1, 16);
    keymapEditor.setBounds(16, 16 + r + g1, iw, s - g1 - g2);

    const int y = 16 + ih - b;
    // The reset button takes its width first, from the right; load and save share what remains on
    // the left. At a width of 600 it starts at 432, with load at 16 and save at 48.
    const int rw = std::min(iw, 152);
    resetButton.setBounds(w - 16 - rw, y, rw, b);
    const int lb = std::min(iw - rw, 32);
    loadButton.setBounds(16, y, lb, b);
    saveButton.setBounds(16 + lb, y, std::min(iw - rw - lb, 32), b);
}

void CustomizeShortcutsComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    keymapEditor.selectMatchingCommands(editor.getText());
    // Keeps the keyboard in the search field, so typing can go on after the tree's selection has
    // changed.
    editor.grabKeyboardFocus();
}

void CustomizeShortcutsComponent::warn(const juce::String& text)
{
    const auto title = tr("Keyboard Shortcut Editor");
    // The message box is asynchronous: this returns at once, without waiting for the user to close
    // it.
    if (warningHook)
        warningHook(title, text);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
}

void CustomizeShortcutsComponent::buttonClicked(juce::Button* button)
{
    if (button == &resetButton)
        mappings.resetToDefaultMappings();
    else if (button == &clearButton)
    {
        // Setting the text also empties its undo history.
        searchField.setText({}, false);
        // The false above keeps the field from reporting the change, so textEditorTextChanged does
        // not run and the selection has to be cleared here.
        keymapEditor.selectMatchingCommands({});
    }
    else if (button == &loadButton)
    {
        ui::NativeFileChooser chooser(tr("Load keyboard shortcuts file").toStdString(), files::File(), xmlFilter);
        // Cancelling is not a failure: it returns without a warning and leaves the mappings alone.
        if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
            return;
        if (!shortcutfiles::load(mappings, juce::File(juce::String::fromUTF8(chooser.results.front().c_str()))))
            warn(tr("Unable to load keyboard shortcuts file"));
    }
    else if (button == &saveButton)
    {
        ui::NativeFileChooser chooser(tr("Save keyboard shortcuts file").toStdString(), files::File(), xmlFilter);
        if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
            return;
        // Takes the writer's error text; the user is shown the general message instead.
        juce::String reason;
        if (!shortcutfiles::save(mappings, juce::File(juce::String::fromUTF8(chooser.results.front().c_str())),
                                 reason))
            warn(tr("Unable to save keyboard shortcuts file"));
    }
}
} // namespace velk
