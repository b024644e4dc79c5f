// The clip view's menus, toolbar, drop-downs and context menu.
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"

namespace velk
{
void ClipDocumentView::showContextMenu(ClipEditor*, juce::Point<int>) {}

void ClipDocumentView::showToolbarDropdown(juce::Button*, int) {}

AbstractMenuItem* ClipDocumentView::createMenu()
{
    return nullptr;
}

bool ClipDocumentView::createDynamicItems(AbstractMenuItem*, const juce::String&)
{
    return false;
}

std::vector<ToolbarItem> ClipDocumentView::getToolbarItems()
{
    return {};
}

} // namespace velk
