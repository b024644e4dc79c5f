#pragma once

// A menu bar model that shows a menu description tree: each top-level node is
// a title, and each menu is built from the tree when the framework asks for it.
// On its own it turns a tree into one pop-up menu (addToMenu).

#include "workspace/base/AbstractMenuItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class AutoMenuModel : public juce::MenuBarModel
{
public:
    AutoMenuModel() = default;
    ~AutoMenuModel() override;

    // The manager whose commands the entries are; the menu bar is refreshed
    // when its commands or their states change.
    void initAutoMenu(juce::ApplicationCommandManager* manager);
    juce::ApplicationCommandManager* getCommandManager() const { return commandManager; }

    // Takes ownership of the root (null allowed), then deletes the previous
    // tree. The menu bar is not told.
    void setRootMenuItem(AbstractMenuItem* root);
    AbstractMenuItem* getRootMenuItem() const { return rootMenuItem.get(); }

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    // Fills the menu from the item's children.
    void addToMenu(juce::PopupMenu& menu, AbstractMenuItem* item);

    // Adds the entries of a dynamic item to holder; false when there are none.
    virtual bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName);

private:
    std::unique_ptr<AbstractMenuItem> rootMenuItem;
    juce::ApplicationCommandManager* commandManager = nullptr; // not owned
};
} // namespace velk
