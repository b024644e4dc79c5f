// Saving and restoring the dock tree as layout XML and layout files.
#include "workspace/ComponentDock.h"

#include "core/Localization.h"
#include "workspace/FloatingDockWindow.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <optional>

namespace velk
{

namespace
{
const char* const layoutFileDescription = "Tessiva Layout File";
const char* const layoutFileExtension = "zelyt";

// Both texts go through translate before they are shown, so callers pass the untranslated message
// and the hook receives translated text. The box is asynchronous: the call returns before the user
// has answered.
void warn(const std::string& message)
{
    const auto title = juce::String::fromUTF8(localization::translate("Sorry, an error occurred :(").c_str());
    const auto text = juce::String::fromUTF8(localization::translate(message).c_str());
    if (ComponentDock::warningHook)
        ComponentDock::warningHook(title, text);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text,
                                               juce::String::fromUTF8(localization::translate("OK").c_str()));
}

// The file the user confirmed in a layout file panel: nothing when cancelled,
// the empty file when the answer names none (not an absolute path).
std::optional<juce::File> chooseLayoutFile(const char* title, const juce::File& folder, ui::FileChooserMode mode)
{
    ui::NativeFileChooser chooser(localization::translate(title), files::File(),
                                  files::FileFilter(layoutFileDescription, layoutFileExtension));
    chooser.initialDirectory = folder.getFullPathName().toStdString();
    // A confirmed panel with no results counts as cancelled, so callers that test the optional
    // stay silent in both cases.
    if (!chooser.show(mode, nullptr) || chooser.results.empty())
        return std::nullopt;
    const auto path = juce::String::fromUTF8(chooser.results.front().c_str());
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

// Everything that is not a split or tabbed is written as CONTENT. The two split tags keep the
// orientation, which buildNode needs to choose the pane type and the dimension it measures.
const char* tagOf(DockType type)
{
    switch (type)
    {
    case DockType::horizontalSplit:
        return "HORIZONTAL-SPLIT";
    case DockType::verticalSplit:
        return "VERTICAL-SPLIT";
    case DockType::tabbed:
        return "TABS";
    default:
        return "CONTENT";
    }
}
} // namespace

// The caller owns the returned element. MAIN holds the tree of this dock first, then one FLOATING
// element per floating window as its siblings.
juce::XmlElement* ComponentDock::createStateXml()
{
    auto* main = new juce::XmlElement("MAIN");
    addXmlNode(main);
    for (auto* w : floatingWindows)
    {
        auto* f = main->createNewChildElement("FLOATING");
        f->setAttribute("NAME", w->panel != nullptr ? w->panel->dockName : juce::String());
        f->setAttribute("POSITION", w->getWindowStateAsString());
    }
    return main;
}

// Appends this dock and, for a split, recursively its child docks in order, so the nesting of
// elements mirrors the nesting of docks. A null parent is ignored.
void ComponentDock::addXmlNode(juce::XmlElement* parent)
{
    if (parent == nullptr)
        return;
    auto* node = new juce::XmlElement(tagOf(dockType));
    if (dockType == DockType::single)
        node->setAttribute("NAME", content != nullptr ? content->dockName : juce::String());
    else if (auto* pane = getTabPane())
    {
        for (const auto& t : pane->tabs)
        {
            auto* panel = dynamic_cast<DockableComponent*>(t.component);
            // A tab that is not a dockable panel still gets an element, with an empty name, so
            // that SELECTEDINDEX counts the same positions as the saved elements.
            node->createNewChildElement("CONTENT")->setAttribute("NAME", panel != nullptr ? panel->dockName : juce::String());
        }
        node->setAttribute("SELECTEDINDEX", pane->indexOfTab(pane->selectedTab));
    }
    else
        for (auto* child : childDocks())
            child->addXmlNode(node);
    node->setAttribute("RESIZE-MODE", static_cast<int>(resizeMode));
    // The present size is stored because buildNode gives it back to the dock, and a parent split
    // derives its panel sizes from it.
    node->setAttribute("WIDTH", getWidth());
    node->setAttribute("HEIGHT", getHeight());
    parent->addChildElement(node);
}

// Looks the name up in the root's registry and returns null when it is unknown, registered as null
// or already placed. The panel is not marked here: the caller must add it to placed once it uses
// it.
DockableComponent* ComponentDock::findPlaceable(const juce::String& name, const std::vector<DockableComponent*>& placed)
{
    const auto it = rootDock->dockables.find(name);
    if (it == rootDock->dockables.end() || it->second == nullptr)
        return nullptr;
    // A panel named twice is placed where it is named first.
    if (std::find(placed.begin(), placed.end(), it->second) != placed.end())
        return nullptr;
    return it->second;
}

// Builds a detached dock for the node, children first, and hands it to the caller, who owns it.
// Panes and child docks go into ownedComponents of the dock above them; panels do not, as they
// belong to their makers. Null comes back just for a content node without a placeable panel, and a
// split then leaves that child out. A split or tab node yields a dock even if nothing could be
// placed in it.
ComponentDock* ComponentDock::buildNode(const layout::Node& node, std::vector<DockableComponent*>& placed)
{
    auto* root = rootDock;
    ComponentDock* d = nullptr;
    switch (node.kind)
    {
    case layout::Node::Kind::horizontalSplit:
    case layout::Node::Kind::verticalSplit:
    {
        const bool horizontal = node.kind == layout::Node::Kind::horizontalSplit;
        auto* pane = new SplitPane(horizontal ? SplitPane::SplitType::horizontal : SplitPane::SplitType::vertical);
        d = new ComponentDock(pane, root, horizontal ? DockType::horizontalSplit : DockType::verticalSplit, node.resizeMode);
        d->ownedComponents.add(pane);
        for (const auto& childNode : node.children)
            if (auto* child = buildNode(childNode, placed))
            {
                d->ownedComponents.add(child);
                // A horizontal split measures heights, a vertical one widths. The child already
                // has its stored size, since buildNode sets it before returning. Half the splitter
                // is added in whole pixels: a height of 200 with a thickness of 5 gives 202.
                const float size = static_cast<float>((horizontal ? child->getHeight() : child->getWidth())
                                                      + pane->splitterThickness / 2);
                pane->panels.push_back(SplitPane::PanelData{child, child->resizeMode, size, size});
                pane->addAndMakeVisible(child);
            }
        break;
    }
    case layout::Node::Kind::tabs:
    {
        auto* pane = new TabPane();
        pane->setSize(node.width, node.height);
        pane->dock = root;
        d = new ComponentDock(pane, root, DockType::tabbed, node.resizeMode);
        d->ownedComponents.add(pane);
        for (const auto& name : node.tabNames)
            if (auto* panel = findPlaceable(name, placed))
            {
                placed.push_back(panel);
                pane->addTab(panel);
            }
        // Without a stored index the first tab is selected. An index outside the tabs actually
        // added, such as -1, or 2 when two tabs were added, means no selection, and then the tab
        // components are hidden explicitly.
        juce::Component* selected = nullptr;
        if (!node.selectedIndex.has_value())
            selected = pane->getTabComponent(0);
        else if (*node.selectedIndex >= 0 && *node.selectedIndex < pane->getNumTabs())
            selected = pane->getTabComponent(*node.selectedIndex);
        if (selected != nullptr)
            pane->setSelectedTab(selected);
        else
        {
            for (const auto& t : pane->tabs)
                t.component->setVisible(false);
            pane->setSelectedTab(nullptr);
        }
        break;
    }
    case layout::Node::Kind::content:
    {
        DockableComponent* panel = nullptr;
        // The root's present content is matched by its own name first, so it can be placed even if
        // it is not in the registry. During a load this is the base content, which
        // loadStateFromXml puts back before building.
        if (root->content != nullptr && node.name == root->content->dockName
            && std::find(placed.begin(), placed.end(), root->content) == placed.end())
            panel = root->content;
        else
            panel = findPlaceable(node.name, placed);
        if (panel == nullptr)
            return nullptr;
        placed.push_back(panel);
        d = new ComponentDock(panel, root, DockType::single, node.resizeMode);
        break;
    }
    }
    d->setSize(node.width, node.height);
    return d;
}

// The caller owns the returned dock, which is not yet attached to the tree. The node budget limits
// how much of the XML is read, and the list of placed panels starts empty for this call.
ComponentDock* ComponentDock::dockXmlNode(juce::XmlElement* node)
{
    if (node == nullptr)
        return nullptr;
    int nodesLeft = layout::maximumNodes;
    const auto description = layout::readNode(*node, 0, nodesLeft);
    if (!description)
        return nullptr;
    std::vector<DockableComponent*> placed;
    return buildNode(*description, placed);
}

// Replaces the whole arrangement of the root. The XML is read into a description before anything
// is taken apart, so an element that cannot be read returns false and leaves the present docks as
// they are.
bool ComponentDock::loadStateFromXml(juce::XmlElement* element)
{
    if (element == nullptr || rootDock != this)
        return false;
    const auto description = layout::readMain(*element);
    if (!description)
        return false;

    // Stays set while the tree is swapped and is cleared just before the final resized(). An early
    // return added in between would have to clear it too.
    rebuilding = true;
    undockAll();
    if (content != nullptr && content != baseContent && content->getParentComponent() == this)
        removeChildComponent(content);
    // This must precede buildNode, which compares node names with the root's content.
    content = baseContent;
    if (content != nullptr)
        addAndMakeVisible(content);
    setDockType(DockType::single);

    std::vector<DockableComponent*> placed;
    std::unique_ptr<ComponentDock> built;
    if (description->root)
        built.reset(buildNode(*description->root, placed));
    if (built != nullptr)
    {
        // The root takes over the insides of the built dock, which is itself deleted on return.
        // Ownership moves first, without deleting, so that the pane and child docks outlive it;
        // then its listener, child and content links are cut.
        while (!built->ownedComponents.isEmpty())
            ownedComponents.add(built->ownedComponents.removeAndReturn(0));
        built->listenTo(nullptr);
        auto* newContent = built->content;
        built->removeChildComponent(newContent);
        built->content = nullptr;
        // The parent is checked because the base content may by now sit deeper in the new tree,
        // and it must not be pulled out of there.
        if (content != nullptr && content != newContent && content->getParentComponent() == this)
            removeChildComponent(content);
        content = newContent;
        if (baseContent == nullptr)
            baseContent = newContent;
        addAndMakeVisible(newContent);
        setDockType(built->dockType);
        if (dockType == DockType::tabbed)
            listenTo(dynamic_cast<TabPane*>(newContent));
    }
    // Else the first child yielded no dock: the root keeps its base content.

    for (const auto& f : description->floating)
        if (auto* panel = findPlaceable(f.name, placed))
        {
            // Floating entries come after the tree, so a panel named in both places is docked
            // rather than floated.
            placed.push_back(panel);
            auto* window = new FloatingDockWindow(this, panel);
            // If the stored position cannot be restored, the window is centred at the panel's
            // size: a 300 by 200 panel gets a 300 by 224 window.
            if (!window->restoreWindowStateFromString(f.position))
                window->centreWithSize(panel->getWidth(), panel->getHeight() + 24);
            // A stored size larger than the display would only cost memory.
            auto r = window->getBounds();
            if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(r))
            {
                const auto area = display->userArea;
                // Each dimension is limited separately: 5000 by 900 on a 1920 by 1040 area becomes
                // 1920 by 900. A window that already fits keeps its restored bounds, even if it is
                // partly outside the area.
                const auto limited = r.withSize(std::min(r.getWidth(), area.getWidth()), std::min(r.getHeight(), area.getHeight()));
                if (limited != r)
                    window->setBounds(limited.constrainedWithin(area));
            }
            window->setVisible(true);
            // The window may be closed before the deferred call runs; the safe pointer is null by
            // then and the call does nothing.
            juce::Component::SafePointer<FloatingDockWindow> safe(window);
            callAsync([safe] {
                if (safe != nullptr)
                    safe->toFront(true);
            });
        }
    rebuilding = false;
    resized();
    return true;
}

// Existence and size are checked before the file is read into memory. The parsed document must
// live until the load returns, as the MAIN element is found inside it.
bool ComponentDock::loadLayoutFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > layout::maximumFileSize)
        return false;
    auto document = layout::parseText(file.loadFileAsString());
    if (document == nullptr)
        return false;
    auto* main = layout::findMain(*document);
    return main != nullptr && loadStateFromXml(main);
}

bool ComponentDock::saveLayoutFile(const juce::File& file)
{
    juce::XmlElement document("WORKSPACE-LAYOUT");
    // The document takes ownership of the new element and deletes it when it goes out of scope.
    document.addChildElement(createStateXml());
    return document.writeTo(file);
}

// Empty unless set, in which case warn() uses the message box. Being static, one hook serves all
// docks.
std::function<void(const juce::String&, const juce::String&)> ComponentDock::warningHook;

void ComponentDock::showSaveLayoutFileChooser(const juce::File& folder)
{
    // Cancelling gives no value and no warning. An empty file goes straight to the warning,
    // without an attempt to write.
    if (const auto file = chooseLayoutFile("Save Tessiva Layout File", folder, ui::FileChooserMode::saveFile))
        if (*file == juce::File() || !saveLayoutFile(*file))
            warn("Unable to save layout file");
}

void ComponentDock::showLoadLayoutFileChooser(const juce::File& folder)
{
    // As with saving, cancelling is silent, while an unusable path and a failed load end in the
    // same warning.
    if (const auto file = chooseLayoutFile("Load Tessiva Layout File", folder, ui::FileChooserMode::openFile))
        if (*file == juce::File() || !loadLayoutFile(*file))
            warn("Unable to load layout file");
}

} // namespace velk
