// The keyboard shortcut page over the editor's own command table: the
// search, the listed commands, saving, restoring and loading shortcut files.

#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/ShortcutEditor.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"

namespace velk
{
namespace
{
// Commands outside the table's range, as the menus make at run time.
class ExtraCommands : public juce::ApplicationCommandTarget
{
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    // The ids sit on both sides of 0x10000 to 0x100F3, the range the tests accept: 0xFFFF is one
    // below it and 0x100F4 one above, so an off-by-one at either end shows up.
    void getAllCommands(juce::Array<juce::CommandID>& ids) override { ids.addArray({0xFFFF, 0x100F4, 0x20000, 0x30000}); }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        // Each name holds "Save", for example "Save extra ffff", so a search for "save" that
        // looked at names without checking the id range would select these too.
        info.setInfo("Save extra " + juce::String::toHexString(id), "extra", "File", 0);
    }
    bool perform(const InvocationInfo&) override { return false; }
};

class Shortcuts : public shelltest::RunningEditor
{
protected:
    // The extra commands are registered before the page is built, so they are already in the
    // command manager when the page reads it. The hook turns each warning into one "title: text"
    // string that the tests can compare.
    void SetUp() override
    {
        RunningEditor::SetUp();
        application->commandManager.registerAllCommandsForTarget(&extra);
        CustomizeShortcutsComponent::warningHook = [this](const juce::String& title, const juce::String& text) {
            warnings.add(title + ": " + text);
        };
        page = std::make_unique<CustomizeShortcutsComponent>(mappings());
        page->setSize(600, 500);
    }
    void TearDown() override
    {
        // The page was built on the application's key mappings, so it goes before the base class
        // takes its own state down. The hook is cleared because its lambda holds a pointer to this
        // fixture, which ends with the test.
        page.reset();
        CustomizeShortcutsComponent::warningHook = nullptr;
        RunningEditor::TearDown();
    }
    juce::KeyPressMappingSet& mappings() { return *application->commandManager.getKeyMappings(); }
    juce::TreeView& tree()
    {
        auto* view = page->keymapEditor.getTreeView();
        EXPECT_NE(view, nullptr);
        return *view;
    }
    // Every listed command id, with every category opened.
    std::vector<int> listedIds()
    {
        std::vector<int> ids;
        auto* root = tree().getRootItem();
        for (int c = 0; c < root->getNumSubItems(); ++c)
        {
            auto* category = root->getSubItem(c);
            // Opened before its children are counted, so a category that adds them on opening has
            // them by then. A child's unique name is the decimal command id followed by "_id":
            // "65536_id" gives 65536.
            category->setOpen(true);
            for (int i = 0; i < category->getNumSubItems(); ++i)
                ids.push_back(category->getSubItem(i)->getUniqueName().upToFirstOccurrenceOf("_id", false, false).getIntValue());
        }
        return ids;
    }
    std::set<int> selectedIds()
    {
        // A set drops the order of selection, so the result can be compared with an expected set
        // built in the command manager's order.
        std::set<int> ids;
        for (int i = 0; i < tree().getNumSelectedItems(); ++i)
            ids.insert(tree().getSelectedItem(i)->getUniqueName().upToFirstOccurrenceOf("_id", false, false).getIntValue());
        return ids;
    }
    // Passing false writes the full mapping and not the differences from the defaults, so two
    // equal texts mean the same keys on the same commands.
    juce::String keysText() { return mappings().createXml(false)->toString(); }

    ExtraCommands extra;
    std::unique_ptr<CustomizeShortcutsComponent> page;
    juce::StringArray warnings;
};

TEST_F(Shortcuts, OnlyTheTableIdsAreListedAndTheTreeIsFoundByItsType)
{
    // This check is fatal because tree(), which listedIds() calls, dereferences the pointer.
    ASSERT_NE(page->keymapEditor.getTreeView(), nullptr);
    const auto ids = listedIds();
    ASSERT_FALSE(ids.empty());
    for (int id : ids)
        EXPECT_TRUE(id >= 0x10000 && id <= 0x100F3) << std::hex << id;
    EXPECT_NE(std::find(ids.begin(), ids.end(), commands::newRecording), ids.end());
    // Finding 0x100F4 in the manager gives the range check above its meaning: the command exists,
    // so its absence from the list comes from the page and not from a failed registration.
    EXPECT_NE(application->commandManager.getCommandForID(0x100F4), nullptr) << "registered, just not listed";
}

TEST_F(Shortcuts, TypingSelectsEveryMatchingCommandInAnyCaseAndEmptyingDeselects)
{
    auto& manager = application->commandManager;
    // The expected set comes from the command manager and not from the tree, so it is independent
    // of the page's search. The id range keeps out the extra commands, whose names match as well.
    std::set<int> expected;
    int first = -1;
    for (int i = 0; i < manager.getNumCommands(); ++i)
    {
        const auto* command = manager.getCommandForIndex(i);
        if (command->shortName.containsIgnoreCase("save") && command->commandID >= 0x10000
            && command->commandID <= 0x100F3)
        {
            expected.insert(command->commandID);
            // Keeps the first match in the manager's order; -1 means none yet. The fatal size
            // check after the loop ensures that it is a real id when the item is looked up.
            if (first < 0)
                first = command->commandID;
        }
    }
    ASSERT_GE(expected.size(), 2u) << "the table has several save commands";

    page->searchField.setText("sAVe", true);
    // The text field posts its change as a message, so the selection is not updated until the
    // message loop has run.
    uitest::pump(30);
    EXPECT_EQ(selectedIds(), expected);
    // The path joins the unique names from the root down: command 65536 in a category called File
    // would be "/keys/File_cat/65536_id".
    auto* firstItem = tree().findItemFromIdentifierString(
        "/keys/" + manager.getCommandForID(first)->categoryName + "_cat/" + juce::String(first) + "_id");
    ASSERT_NE(firstItem, nullptr);
    const auto shown = tree().getViewport()->getViewArea();
    // With false the position is relative to the tree's content, as the view area is, so the two
    // compare directly without subtracting the scroll offset.
    const auto at = firstItem->getItemPosition(false);
    EXPECT_TRUE(shown.getY() <= at.getY() && at.getBottom() <= shown.getBottom()) << "scrolled into view";

    // On a short page a command far down the list is scrolled to.
    page->setSize(600, 160);
    page->searchField.setText("edit history", true);
    uitest::pump(30);
    ASSERT_EQ(tree().getNumSelectedItems(), 1);
    const auto far = tree().getSelectedItem(0)->getItemPosition(false);
    const auto area = tree().getViewport()->getViewArea();
    // Being inside the view is not enough here, since a row near the top would be visible without
    // scrolling. A view that starts below 0 shows that the list moved.
    EXPECT_GT(area.getY(), 0) << "scrolled";
    EXPECT_TRUE(area.getY() <= far.getY() && far.getBottom() <= area.getBottom());
    page->setSize(600, 500);

    page->searchField.setText("no command is called this", true);
    uitest::pump(30);
    EXPECT_TRUE(selectedIds().empty());
    // Something is selected again before the field is emptied, and once more before the clear
    // button is clicked. Otherwise the empty selection would be left over from the search without
    // matches.
    page->searchField.setText("save", true);
    uitest::pump(30);
    page->searchField.setText("", true);
    uitest::pump(30);
    EXPECT_TRUE(selectedIds().empty());
    page->searchField.setText("save", true);
    uitest::pump(30);
    page->clearButton.triggerClick();
    uitest::pump(50);
    EXPECT_TRUE(selectedIds().empty());
    EXPECT_TRUE(page->searchField.getText().isEmpty());
}

TEST_F(Shortcuts, ASavedFileHoldsEveryKeyAndBringsTheMappingsBackAfterARestore)
{
    const auto save = commands::save;
    mappings().addKeyPress(save, juce::KeyPress('k', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0));
    mappings().clearAllKeyPresses(commands::open);
    // Taken after both changes, one key added and one command stripped of its keys, so the later
    // comparison covers additions and removals.
    const auto changed = keysText();

    const auto target = temp.file("keys.xml");
    answerChoosers({{target.getFullPathName().toStdString()}});
    page->saveButton.triggerClick();
    uitest::pump(50);
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Save keyboard shortcuts file");
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::saveFile);
    ASSERT_TRUE(target.existsAsFile());
    const auto text = target.loadFileAsString();
    // Each CR LF pair is taken out first, so a line feed that remains had no CR before it:
    // "a\r\nb\n" becomes "ab\n" and fails.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "CR LF line ends";
    const auto document = juce::parseXML(text);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "CUSTOMSHORTCUTS");
    ASSERT_EQ(document->getNumChildElements(), 1);
    const auto* keys = document->getChildByName("KEYMAPPINGS");
    ASSERT_NE(keys, nullptr);
    // "0" marks a full set: loading it starts from no keys instead of from the defaults, which is
    // how the cleared open command stays without keys.
    EXPECT_EQ(keys->getStringAttribute("basedOnDefaults"), "0");
    int total = 0;
    auto& manager = application->commandManager;
    for (int i = 0; i < manager.getNumCommands(); ++i)
        total += mappings().getKeyPressesAssignedToCommand(manager.getCommandForIndex(i)->commandID).size();
    // One child is expected for each key, not for each command: a command with two keys adds 2 and
    // the cleared open command adds 0.
    EXPECT_EQ(keys->getNumChildElements(), total);
    bool hasNewKey = false;
    // The id is stored as hexadecimal text. The key is parsed back and compared as a key press, so
    // the check does not depend on how its description is worded.
    for (auto* mapping : keys->getChildIterator())
        hasNewKey |= mapping->getStringAttribute("commandId") == juce::String::toHexString(save)
                     && juce::KeyPress::createFromDescription(mapping->getStringAttribute("key"))
                            == juce::KeyPress('k', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0);
    EXPECT_TRUE(hasNewKey);

    page->resetButton.triggerClick();
    uitest::pump(50);
    EXPECT_NE(keysText(), changed);
    EXPECT_FALSE(mappings().getKeyPressesAssignedToCommand(commands::open).isEmpty()) << "defaults are back";

    answerChoosers({{target.getFullPathName().toStdString()}});
    page->loadButton.triggerClick();
    uitest::pump(50);
    // Index 0 is read again for the second chooser, which relies on answerChoosers starting a new
    // record.
    EXPECT_EQ(choosers[0].title, "Load keyboard shortcuts file");
    ASSERT_EQ(choosers[0].filters.size(), 1u);
    EXPECT_EQ(choosers[0].filters.front().description, "XML File");
    EXPECT_EQ(keysText(), changed);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.joinIntoString("\n");
}

TEST_F(Shortcuts, FilesWithoutAMappingsChildAreRefusedAndTheKeysStay)
{
    const auto before = keysText();
    // This file holds valid mappings, but KEYMAPPINGS is its root element and not a child of one,
    // which is enough for it to be refused.
    const auto bare = temp.file("bare.xml");
    ASSERT_TRUE(bare.replaceWithText(mappings().createXml(false)->toString()));
    const auto lower = temp.file("lower.xml");
    ASSERT_TRUE(lower.replaceWithText("<shortcuts><keymappings basedOnDefaults=\"1\"/></shortcuts>"));
    const auto notXml = temp.file("broken.xml");
    ASSERT_TRUE(notXml.replaceWithText("<CUSTOMSHORTCUTS><KEYMAPPINGS"));

    for (const auto& file : {bare, notXml, temp.file("missing.xml")})
    {
        // Cleared on each pass because the check compares the whole list: a warning left from the
        // previous file would make two entries.
        warnings.clear();
        answerChoosers({{file.getFullPathName().toStdString()}});
        page->loadButton.triggerClick();
        uitest::pump(50);
        EXPECT_EQ(warnings, juce::StringArray("Keyboard Shortcut Editor: Unable to load keyboard shortcuts file"))
            << file.getFileName();
        EXPECT_EQ(keysText(), before);
    }
    // A child named in another case is read: based on the defaults, it keeps them.
    warnings.clear();
    answerChoosers({{lower.getFullPathName().toStdString()}});
    page->loadButton.triggerClick();
    uitest::pump(50);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.joinIntoString("\n");

    // A write that cannot happen says so.
    answerChoosers({{temp.file("bare.xml/under/a/file.xml").getFullPathName().toStdString()}});
    // bare.xml exists as a plain file, so no folder can be made beneath it and the write has to
    // fail.
    page->saveButton.triggerClick();
    uitest::pump(50);
    EXPECT_EQ(warnings, juce::StringArray("Keyboard Shortcut Editor: Unable to save keyboard shortcuts file"));
}

// The number of entries is bounded (each key text is parsed on its own, and
// slowly): a file at the bound loads, one entry more is refused, and the
// fullest set the editor can make still fits.
TEST_F(Shortcuts, FilesWithMoreEntriesThanAnySetHoldsAreRefused)
{
    // Gives one command the keys ctrl + a to ctrl + z over and over: entry 25 is z and entry 26 is
    // a again. The repeats still count, as the bound is on entries and not on distinct keys.
    auto fileOf = [](int entries) {
        juce::String text = "<CUSTOMSHORTCUTS><KEYMAPPINGS basedOnDefaults=\"1\">";
        for (int i = 0; i < entries; ++i)
            text << "<MAPPING commandId=\"" << juce::String::toHexString(commands::save) << "\" key=\"ctrl + "
                 << juce::String::charToString(juce::juce_wchar('a' + i % 26)) << "\"/>";
        return text + "</KEYMAPPINGS></CUSTOMSHORTCUTS>";
    };
    const auto before = keysText();
    const auto over = temp.file("over.xml");
    ASSERT_TRUE(over.replaceWithText(fileOf(shortcutfiles::maximumMappings + 1)));
    EXPECT_EQ(shortcutfiles::readMappings(over.loadFileAsString()), nullptr);
    EXPECT_FALSE(shortcutfiles::load(mappings(), over));
    auto element = juce::parseXML(over.loadFileAsString());
    ASSERT_NE(element, nullptr);
    // The same bound is checked at three points: on the text, on the file and on an element that
    // is already parsed. The keys are compared after all three, so a partial load by any of them
    // would show.
    EXPECT_FALSE(shortcutfiles::restore(mappings(), *element->getFirstChildElement()));
    EXPECT_EQ(keysText(), before);

    const auto atBound = temp.file("bound.xml");
    ASSERT_TRUE(atBound.replaceWithText(fileOf(shortcutfiles::maximumMappings)));
    ASSERT_NE(shortcutfiles::readMappings(atBound.loadFileAsString()), nullptr);
    EXPECT_TRUE(shortcutfiles::load(mappings(), atBound));
    // The z key comes from entry 25, so finding it shows that reading went well past the first
    // entry.
    EXPECT_TRUE(mappings().containsMapping(commands::save, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));

    // Every command with the editor's three keys, every default removed.
    mappings().resetToDefaultMappings();
    auto& manager = application->commandManager;
    for (int i = 0; i < manager.getNumCommands(); ++i)
    {
        const auto id = manager.getCommandForIndex(i)->commandID;
        mappings().clearAllKeyPresses(id);
        for (int k = 0; k < 3; ++k)
            mappings().addKeyPress(id, juce::KeyPress(juce::KeyPress::F1Key + k));
    }
    // The loop leaves three keys on each command, the same three throughout, and the full form
    // writes one entry for each: 200 commands would give 600. Adding commands raises this number,
    // so the bound may have to grow with them.
    EXPECT_LE(mappings().createXml(false)->getNumChildElements(), shortcutfiles::maximumMappings);
}

TEST_F(Shortcuts, TheRowsAndButtonsKeepTheirMargins)
{
    page->setSize(600, 500);
    EXPECT_EQ(page->searchLabel.getBounds().getPosition(), juce::Point<int>(16, 16));
    EXPECT_EQ(page->clearButton.getBounds(), juce::Rectangle<int>(560, 16, 24, 24));
    EXPECT_EQ(page->searchField.getRight(), 560);
    // The list starts at 16 + 24 + 16 = 56 and is 500 - 116 = 384 high, so it ends at 440. That
    // leaves a gap of 16 above the buttons at 456, which end at 484, 16 from the bottom.
    EXPECT_EQ(page->keymapEditor.getBounds(), juce::Rectangle<int>(16, 56, 568, 500 - 32 - 24 - 28 - 32));
    EXPECT_EQ(page->resetButton.getBounds(), juce::Rectangle<int>(600 - 16 - 152, 456, 152, 28));
    EXPECT_EQ(page->loadButton.getBounds(), juce::Rectangle<int>(16, 456, 32, 28));
    EXPECT_EQ(page->saveButton.getBounds(), juce::Rectangle<int>(48, 456, 32, 28));
    // Plain subtraction would give a width of 10 - 32 = -22 and a height of 10 - 116 = -106, so
    // the layout has to stop at zero.
    page->setSize(10, 10); // smaller than the margins: nothing negative
    EXPECT_GE(page->keymapEditor.getWidth(), 0);
    EXPECT_GE(page->keymapEditor.getHeight(), 0);
}
} // namespace
} // namespace velk
