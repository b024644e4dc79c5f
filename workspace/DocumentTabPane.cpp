/*
 * Shows document views as tabs and passes files dropped on the pane to its listeners. Views are
 * picked out of the tabs by dynamic_cast, so a tab holding another component keeps its ordinary
 * title and is left out of the list of views. A drag sets a highlight flag, which leaving or
 * dropping clears.
 */
#include "workspace/DocumentTabPane.h"

namespace velk
{

DocumentTabPane::DocumentTabPane() = default;

DocumentTabPane::~DocumentTabPane()
{
    // The tabs go while this is still a document pane, so listeners that ask
    // for the views see them as such.
    removeAllTabs();
}

juce::String DocumentTabPane::getTabTitle(juce::Component* component)
{
    if (auto* view = dynamic_cast<BaseDocumentView*>(component))
        return view->getName() + (view->isContentModified() ? "*" : "");
    return TabPane::getTabTitle(component);
}

void DocumentTabPane::documentNameUpdated()
{
    updateLayout();
    repaint();
}

bool DocumentTabPane::closeDocument(BaseDocumentView* view)
{
    if (view != nullptr)
    {
        // The link back is cut before the tab goes, so the view no longer refers to this pane
        // while it is being removed.
        view->documentContainer = nullptr;
        removeTab(view);
    }
    return true;
}

std::list<BaseDocumentView*> DocumentTabPane::getDocumentViews()
{
    std::list<BaseDocumentView*> views;
    for (const auto& t : tabs)
        if (auto* view = dynamic_cast<BaseDocumentView*>(t.component))
            views.push_back(view);
    return views;
}

bool DocumentTabPane::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.isArray();
}

void DocumentTabPane::itemDragEnter(const SourceDetails&)
{
    dropHighlight = true;
    repaint();
}

void DocumentTabPane::itemDragMove(const SourceDetails&) {}

void DocumentTabPane::itemDragExit(const SourceDetails&)
{
    dropHighlight = false;
    repaint();
}

void DocumentTabPane::itemDropped(const SourceDetails& details)
{
    dropHighlight = false;
    repaint();
    const auto* paths = details.description.getArray();
    if (paths == nullptr)
        return;
    for (const auto& path : *paths)
    {
        const auto text = path.toString();
        // Only absolute paths name files; anything else names nothing.
        if (!juce::File::isAbsolutePath(text))
            continue;
        const juce::File file(text);
        // Iterates over a copy, so a listener that removes itself during the call does not
        // invalidate the loop.
        for (auto* l : std::list<Listener*>(listeners))
            l->fileDropped(file);
    }
}

void DocumentTabPane::moveToNextTab()
{
    const int n = getNumTabs();
    if (n <= 1)
        return;
    const int i = indexOfTab(selectedTab);
    setSelectedTab(getTabComponent((i + 1) % n));
}

void DocumentTabPane::moveToPreviousTab()
{
    const int n = getNumTabs();
    if (n <= 1)
        return;
    const int i = indexOfTab(selectedTab);
    // Adding n keeps the dividend from going negative at the first tab: with 3 tabs and i = 0, (3
    // + 0 - 1) % 3 selects tab 2.
    setSelectedTab(getTabComponent((n + i - 1) % n));
}

} // namespace velk
