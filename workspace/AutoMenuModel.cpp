/*
 * Turns a tree of menu nodes into the framework's menu bar titles and pop-up menus. The framework
 * asks for the titles, then for one menu by index, and addToMenu walks that node's children,
 * calling itself for nested menus. Nothing is cached between builds, so a changed tree shows at
 * the next request. The root and the command manager may both be null: without a root there are no
 * titles, without a manager command entries are left out of the menus.
 */
#include "workspace/AutoMenuModel.h"

namespace velk
{
AutoMenuModel::~AutoMenuModel()
{
    setApplicationCommandManagerToWatch(nullptr);
}

void AutoMenuModel::initAutoMenu(juce::ApplicationCommandManager* manager)
{
    if (manager == commandManager)
        return;
    commandManager = manager;
    setApplicationCommandManagerToWatch(manager);
}

void AutoMenuModel::setRootMenuItem(AbstractMenuItem* root)
{
    // The new root is in place before the old tree is deleted, so getRootMenuItem() does not
    // return a node of the dying tree.
    std::unique_ptr<AbstractMenuItem> previous(rootMenuItem.release());
    rootMenuItem.reset(root);
    previous.reset();
}

juce::StringArray AutoMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    if (rootMenuItem == nullptr)
        return names;
    for (auto* child : rootMenuItem->children)
    {
        if (child->type == AbstractMenuItem::subMenu)
            names.add(child->name);
        else if (commandManager != nullptr)
            names.add(commandManager->getNameOfCommand(child->commandId));
        else
            names.add({});
    }
    return names;
}

juce::PopupMenu AutoMenuModel::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    if (rootMenuItem != nullptr)
        addToMenu(menu, rootMenuItem->children[topLevelMenuIndex]);
    return menu;
}

// Command entries carry their manager, so the framework invokes them itself.
void AutoMenuModel::menuItemSelected(int, int) {}

void AutoMenuModel::addToMenu(juce::PopupMenu& menu, AbstractMenuItem* item)
{
    if (item == nullptr)
        return;
    for (auto* child : item->children)
    {
        switch (child->type)
        {
        case AbstractMenuItem::container:
        case AbstractMenuItem::subMenu:
        {
            juce::PopupMenu sub;
            addToMenu(sub, child);
            menu.addSubMenu(child->name, sub, true);
            break;
        }
        case AbstractMenuItem::commandItem:
            if (commandManager != nullptr)
                menu.addCommandItem(commandManager, child->commandId);
            break;
        case AbstractMenuItem::separator:
            menu.addSeparator();
            break;
        case AbstractMenuItem::headerItem:
            menu.addSectionHeader(child->name);
            break;
        case AbstractMenuItem::dynamicItem:
        {
            // Made afresh at every build and gone right after.
            AbstractMenuItem holder;
            // The entries go straight into the current menu, without a submenu of their own; a
            // false result adds nothing.
            if (createDynamicItems(&holder, child->dynamicName))
                addToMenu(menu, &holder);
            break;
        }
        case AbstractMenuItem::plainItem:
            menu.addItem(child->commandId, child->name, true, false);
            break;
        default:
            break;
        }
    }
}

bool AutoMenuModel::createDynamicItems(AbstractMenuItem*, const juce::String&)
{
    return false;
}
} // namespace velk
