/*
 * Builds a menu description as a tree, one node per call. Each add method makes a child of the
 * matching type, and append hands it to the children array, which owns it from then on. The
 * returned pointer is the new node, not the parent, so calls chained on a sub-menu fill that
 * sub-menu: root.addSubMenu("File")->addCommandItem(5) puts command 5 under File. It stays valid
 * as long as its parent keeps it.
 */
#include "workspace/base/AbstractMenuItem.h"

namespace velk
{
AbstractMenuItem::AbstractMenuItem(int id, const juce::String& itemName, ItemType itemType,
                                   const juce::String& dynamic)
    : commandId(id), name(itemName), dynamicName(dynamic), type(itemType)
{
}

AbstractMenuItem* AbstractMenuItem::append(AbstractMenuItem* item)
{
    return children.add(item);
}

AbstractMenuItem* AbstractMenuItem::addSubMenu(const juce::String& subMenuName)
{
    return append(new AbstractMenuItem(0, subMenuName, subMenu));
}

AbstractMenuItem* AbstractMenuItem::addCommandItem(int id)
{
    return append(new AbstractMenuItem(id, {}, commandItem));
}

AbstractMenuItem* AbstractMenuItem::addItem(int itemId, const juce::String& text)
{
    return append(new AbstractMenuItem(itemId, text, plainItem));
}

AbstractMenuItem* AbstractMenuItem::addSeparator()
{
    return append(new AbstractMenuItem(0, {}, separator));
}

AbstractMenuItem* AbstractMenuItem::addHeaderItem(const juce::String& text)
{
    return append(new AbstractMenuItem(0, text, headerItem));
}

AbstractMenuItem* AbstractMenuItem::addDynamicItem(juce::String dynamic)
{
    return append(new AbstractMenuItem(-1, {}, dynamicItem, dynamic));
}
} // namespace velk
