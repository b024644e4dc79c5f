#pragma once

// A node of a menu description tree. The tree only holds structure: texts,
// key texts and states of command entries come from the command manager
// when a menu is built from it.

#include <juce_core/juce_core.h>

namespace velk
{
class AbstractMenuItem
{
public:
    enum ItemType : int
    {
        container = 0,   // a root, or the holder of dynamic entries; nested, a sub-menu
        commandItem = 1, // invokes commandId through the command manager
        subMenu = 2,     // titled name, holding children
        separator = 3,
        headerItem = 4,  // shows name
        dynamicItem = 5, // replaced by what the menu's owner makes for dynamicName
        plainItem = 6    // item id commandId, text name; invokes no command
    };

    // A root: a container with id 0 and no name.
    AbstractMenuItem() = default;
    AbstractMenuItem(int commandId, const juce::String& name, ItemType type, const juce::String& dynamicName = {});

    AbstractMenuItem(const AbstractMenuItem&) = delete;
    AbstractMenuItem& operator=(const AbstractMenuItem&) = delete;

    // Each makes a node, appends it to children and returns it; this node owns it.
    AbstractMenuItem* addSubMenu(const juce::String& name);
    AbstractMenuItem* addCommandItem(int commandId);
    AbstractMenuItem* addItem(int itemId, const juce::String& text);
    AbstractMenuItem* addSeparator();
    AbstractMenuItem* addHeaderItem(const juce::String& text);
    AbstractMenuItem* addDynamicItem(juce::String dynamicName);

    int commandId = 0;
    juce::String name;
    juce::String dynamicName;
    ItemType type = container;
    // Owned; deleted from the last to the first with this node.
    juce::OwnedArray<AbstractMenuItem> children;

private:
    AbstractMenuItem* append(AbstractMenuItem* item);
};
} // namespace velk
