/*
 * Checks that a CommandSet passes the texts, category and default key of its descriptions on to a
 * JUCE command manager, and that menu trees record their nodes as they are added. Every CommandSet
 * test makes its own manager and hands it to the set, so registrations do not leak from one test
 * to the next. Results are read from both sides: findDescription and size for what the set holds,
 * getCommandForID and the key mappings for what the manager was told. The menu test needs no
 * manager, as it builds plain nodes and compares them with a table.
 */
#include "workspace/base/AbstractMenuItem.h"
#include "workspace/base/CommandSet.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
// The text character 'n' is there on purpose: the manager should get this key without it, while
// the set should keep it, and the tests look at both sides.
const juce::KeyPress ctrlN('n', juce::ModifierKeys::commandModifier, 'n');
// F5 types no text, so its character is 0 and the key is the same before and after registration.
const juce::KeyPress shiftF5(juce::KeyPress::F5Key, juce::ModifierKeys::shiftModifier, 0);

// A small drawable with real content; the first test only asks whether the set still holds an
// icon, not what it looks like.
std::unique_ptr<juce::Drawable> anIcon()
{
    auto path = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
    path->setPath(p);
    return path;
}
} // namespace

TEST(CommandSet, RegistersTextsCategoryAndOnlyKeyCodeAndModifiersOfTheDefaultKey)
{
    juce::ApplicationCommandManager manager;
    CommandSet set(&manager);
    set.addCommand(0x10000, new CommandDescription("New", "Creates a new recording", "File", ctrlN, anIcon()));
    set.addCommand(0x10001, new CommandDescription("Export", "Exports the document", "File", nullptr));

    const auto* info = manager.getCommandForID(0x10000);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->shortName, "New");
    EXPECT_EQ(info->description, "Creates a new recording");
    EXPECT_EQ(info->categoryName, "File");
    EXPECT_EQ(info->flags, 0);
    ASSERT_EQ(info->defaultKeypresses.size(), 1);
    EXPECT_EQ(info->defaultKeypresses[0].getKeyCode(), 'n');
    EXPECT_EQ(info->defaultKeypresses[0].getModifiers(), juce::ModifierKeys(juce::ModifierKeys::commandModifier));
    // This needs its own check, because KeyPress comparison in JUCE lets a text character of 0
    // match any other and would not notice a leftover 'n'.
    EXPECT_EQ(info->defaultKeypresses[0].getTextCharacter(), 0);
    EXPECT_EQ(manager.getKeyMappings()->findCommandForKeyPress(juce::KeyPress('n', juce::ModifierKeys::commandModifier, 0)),
              0x10000);

    const auto* noKey = manager.getCommandForID(0x10001);
    ASSERT_NE(noKey, nullptr);
    EXPECT_TRUE(noKey->defaultKeypresses.isEmpty());
    // No default key in the description must also mean no entry in the key mappings, not an entry
    // with an invalid key.
    EXPECT_TRUE(manager.getKeyMappings()->getKeyPressesAssignedToCommand(0x10001).isEmpty());

    // The set keeps the description whole, text character and icon included.
    const auto* d = set.findDescription(0x10000);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->defaultKeyPresses[0].getTextCharacter(), 'n');
    EXPECT_NE(d->icon, nullptr);
    EXPECT_TRUE(set.findDescription(0x10001)->defaultKeyPresses.isEmpty());
    EXPECT_EQ(set.findDescription(0x10001)->icon, nullptr);
    // An id that was never added gives null, so callers have to test the pointer before they use
    // it.
    EXPECT_EQ(set.findDescription(0x10002), nullptr);
}

TEST(CommandSet, AddingAnIdTwiceLeavesOneRegistrationWithTheSecondTextsAndKey)
{
    juce::ApplicationCommandManager manager;
    CommandSet set(&manager);
    set.addCommand(0x10010, new CommandDescription("Old", "old text", "Edit", ctrlN, nullptr));
    // Same id, but every text, the category and the key differ, so anything left over from the
    // first description would show below.
    set.addCommand(0x10010, new CommandDescription("Play", "Plays the selection", "Transport", shiftF5, nullptr));

    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(set.findDescription(0x10010)->name, "Play");
    EXPECT_EQ(manager.getNumCommands(), 1);
    const auto* info = manager.getCommandForID(0x10010);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->shortName, "Play");
    EXPECT_EQ(info->categoryName, "Transport");
    ASSERT_EQ(info->defaultKeypresses.size(), 1);
    EXPECT_EQ(info->defaultKeypresses[0], shiftF5);
    // The first key no longer reaches the command, the second does.
    const auto keys = manager.getKeyMappings()->getKeyPressesAssignedToCommand(0x10010);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0], shiftF5);
    // 0 is the answer of the key mappings when no command has the key. It proves that the old key
    // was removed and not just joined by the new one.
    EXPECT_EQ(manager.getKeyMappings()->findCommandForKeyPress(juce::KeyPress('n', juce::ModifierKeys::commandModifier, 0)), 0);
}

TEST(CommandSet, ClearForgetsDescriptionsButNotRegistrations)
{
    juce::ApplicationCommandManager manager;
    CommandSet set(&manager);
    // Clearing a set that never held anything must work and leave it empty.
    set.clear();
    EXPECT_EQ(set.size(), 0);

    for (int id = 0x10020; id < 0x10020 + 300; ++id) // more ids than slots
        set.addCommand(id, new CommandDescription("C" + juce::String(id), {}, "View", nullptr));
    EXPECT_EQ(set.size(), 300);
    EXPECT_EQ(set.findDescription(0x10020 + 202)->name, "C" + juce::String(0x10020 + 202));
    set.clear();
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.findDescription(0x10020), nullptr);
    // The manager still knows all 300 commands, from 0x10020 to 0x1014B, although the set can no
    // longer describe them.
    EXPECT_EQ(manager.getNumCommands(), 300);
    EXPECT_NE(manager.getCommandForID(0x10020 + 299), nullptr);
}

TEST(CommandSet, FillsTheInfoATargetAnswersAndLeavesItsFlags)
{
    juce::ApplicationCommandManager manager;
    CommandSet set(&manager);
    set.addCommand(0x10030, new CommandDescription("Save", "Saves the document", "File", ctrlN, nullptr));

    juce::ApplicationCommandInfo info(0x10030);
    // Set before the call, so that a fill that reset the flags would be caught at the end.
    info.flags = juce::ApplicationCommandInfo::isTicked;
    ASSERT_TRUE(set.fillCommandInfo(0x10030, info));
    EXPECT_EQ(info.shortName, "Save");
    EXPECT_EQ(info.description, "Saves the document");
    EXPECT_EQ(info.categoryName, "File");
    ASSERT_EQ(info.defaultKeypresses.size(), 1);
    // Equal with or without the text character, since a 0 on either side matches; this line pins
    // the key code and the modifiers only.
    EXPECT_EQ(info.defaultKeypresses[0], ctrlN);
    EXPECT_EQ(info.flags, juce::ApplicationCommandInfo::isTicked);

    juce::ApplicationCommandInfo unknown(0x10031);
    // An unknown id is reported through the return value, and the info keeps the empty name it
    // started with.
    EXPECT_FALSE(set.fillCommandInfo(0x10031, unknown));
    EXPECT_TRUE(unknown.shortName.isEmpty());
}

TEST(AbstractMenuItem, EveryAddMakesItsKindOfNodeInOrder)
{
    AbstractMenuItem root;
    EXPECT_EQ(root.type, AbstractMenuItem::container);
    EXPECT_EQ(root.commandId, 0);
    EXPECT_TRUE(root.name.isEmpty());

    auto* file = root.addSubMenu("File");
    // The add calls return the node they appended, which lets a caller go on filling a submenu.
    auto* command = file->addCommandItem(0x10000);
    EXPECT_EQ(command, file->children[0]);
    file->addItem(7, "Seven");
    file->addSeparator();
    file->addHeaderItem("Recent");
    file->addDynamicItem("recent-files");
    file->addSubMenu("Empty");

    struct Expected
    {
        AbstractMenuItem::ItemType type;
        int commandId;
        const char* name;
        const char* dynamicName;
    };
    // One row per add call above, in call order. Only the dynamic item carries -1 as its command
    // id; the separator, header and submenu keep 0.
    const Expected expected[] = {
        {AbstractMenuItem::commandItem, 0x10000, "", ""},
        {AbstractMenuItem::plainItem, 7, "Seven", ""},
        {AbstractMenuItem::separator, 0, "", ""},
        {AbstractMenuItem::headerItem, 0, "Recent", ""},
        {AbstractMenuItem::dynamicItem, -1, "", "recent-files"},
        {AbstractMenuItem::subMenu, 0, "Empty", ""},
    };
    ASSERT_EQ(root.children.size(), 1);
    EXPECT_EQ(root.children[0], file);
    EXPECT_EQ(file->type, AbstractMenuItem::subMenu);
    EXPECT_EQ(file->name, "File");
    ASSERT_EQ(file->children.size(), int(std::size(expected)));
    for (int i = 0; i < file->children.size(); ++i)
    {
        // Adds the row number to a failure message, as the same expectations run for every row.
        SCOPED_TRACE(i);
        const auto* node = file->children[i];
        EXPECT_EQ(node->type, expected[i].type);
        EXPECT_EQ(node->commandId, expected[i].commandId);
        EXPECT_EQ(node->name, expected[i].name);
        EXPECT_EQ(node->dynamicName, expected[i].dynamicName);
        EXPECT_TRUE(node->children.isEmpty());
    }
}
} // namespace velk
