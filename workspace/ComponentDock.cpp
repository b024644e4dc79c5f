/*
 * Arranges panels in a tree of docks that can be split, tabbed, floated and dragged. Each dock
 * shows one content component: a panel, a tab pane, or a split pane whose panels are further
 * docks. The root hands out the ids, holds the floating windows and shows the drop buttons during
 * a drag; removals and replacements start at the root, because a dock cannot take itself out of
 * its parent's split. Docking wraps the present content in a new pane or split, and undocking
 * folds a pane with one tab left back into a plain dock. Replaced panes are deleted later, from
 * the message loop.
 */
#include "workspace/ComponentDock.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "workspace/FloatingDockWindow.h"

#include <cmath>

namespace velk
{

namespace
{
constexpr int stripHeight = 24;

bool isSplit(DockType t)
{
    return t == DockType::horizontalSplit || t == DockType::verticalSplit;
}
} // namespace

ComponentDock::ComponentDock(DockableComponent* c, ComponentDock* root, DockType type, ResizeMode mode)
    : resizeMode(mode), content(c), rootDock(root != nullptr ? root : this)
{
    // Ids come from the root's counter and are not handed out again when a dock goes, so a panel's
    // lastDockId cannot lead to a different, newer dock.
    dockId = rootDock->dockCount++;
    baseContent = rootDock->content;
    // Runs before the content becomes a child. The resized() call inside then leaves the content
    // alone, which keeps its former size for dock() to measure; this dock has no size of its own
    // yet.
    setDockType(type);
    setWantsKeyboardFocus(false);
    if (content != nullptr)
    {
        addAndMakeVisible(content);
        if (type == DockType::tabbed)
            listenTo(dynamic_cast<TabPane*>(content));
    }
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

ComponentDock::~ComponentDock()
{
    // Set before anything is taken down, so that tab callbacks arriving meanwhile are ignored
    // through tearingDown().
    destroying = true;
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    listenTo(nullptr);
    if (rootDock == this)
    {
        // A copy is walked, so the loop does not depend on the member list staying unchanged while
        // windows are deleted.
        const auto windows = floatingWindows;
        for (auto* w : windows)
            delete w;
        floatingWindows.clear();
    }
    if (dragWindow != nullptr)
        delete dragWindow;
    dockButtons.clear();
    ownedComponents.clear();
    pendingDeletion.clear();
    closeButton.reset();
}

// The root's flags count for the whole tree: while the root is being destroyed or rebuilt, no dock
// in it may react to closing tabs.
bool ComponentDock::tearingDown() const
{
    return destroying || rootDock->destroying || rootDock->rebuilding;
}

// Moves this dock's listener entry from the old pane to the new one; null just stops listening.
// Removing before adding keeps the dock listed once, so that one closed tab gives one callback.
void ComponentDock::listenTo(TabPane* pane)
{
    if (listenedPane != nullptr)
        listenedPane->listeners.remove(this);
    listenedPane = pane;
    if (pane != nullptr)
    {
        pane->listeners.remove(this);
        pane->listeners.push_back(this);
    }
}

// Returns a list by value, so callers can change the split's panels while they go through it.
// Panels that are not docks are skipped.
std::vector<ComponentDock*> ComponentDock::childDocks() const
{
    std::vector<ComponentDock*> result;
    if (auto* split = getSplitPane())
        for (auto& p : split->panels)
            if (auto* d = dynamic_cast<ComponentDock*>(p.component))
                result.push_back(d);
    return result;
}

SplitPane* ComponentDock::getSplitPane() const
{
    return isSplit(dockType) ? dynamic_cast<SplitPane*>(content) : nullptr;
}

TabPane* ComponentDock::getTabPane() const
{
    return dockType == DockType::tabbed ? dynamic_cast<TabPane*>(content) : nullptr;
}

// The title strip, with its close button, exists only for content that has a name. The strip's
// height is worked out before resized(), which places the content below it.
void ComponentDock::setDockType(DockType type)
{
    titleHeight = content != nullptr && content->getName().isNotEmpty() ? stripHeight : 0;
    dockType = type;
    if (titleHeight > 0)
    {
        closeButton = makeStripButton("Cross", this);
        addAndMakeVisible(closeButton.get());
        closeButton->setBounds(getWidth() - 20, 0, 24, 24);
    }
    else
        closeButton.reset();
    resized();
}

// The old content is detached but not deleted here, and the dock goes back to showing a single
// component whatever it held before. Null is ignored. The first content a root receives this way
// becomes the base content if it had none.
void ComponentDock::setContent(DockableComponent* newContent)
{
    if (newContent == nullptr)
        return;
    if (content != nullptr && content != newContent && content->getParentComponent() == this)
        removeChildComponent(content);
    listenTo(nullptr);
    content = newContent;
    if (rootDock == this && baseContent == nullptr)
        baseContent = newContent;
    addAndMakeVisible(newContent);
    setDockType(DockType::single);
}

// removeAndReturn hands each component over without deleting it. The deletion waits for
// handleAsyncUpdate, since the tab pane being replaced may still be running the callback that led
// here.
void ComponentDock::moveOwnedToPending()
{
    while (!ownedComponents.isEmpty())
        pendingDeletion.add(ownedComponents.removeAndReturn(0));
    triggerAsyncUpdate();
}

// Places the panel relative to this dock. The result is the new dock for an edge, the dock that
// took the tab for the centre, and null for a floating window or a refused request. A dock without
// content, or one that already shows the panel, refuses.
ComponentDock* ComponentDock::dock(DockPosition position, DockableComponent* panel, ResizeMode mode)
{
    if (content == nullptr || panel == nullptr || panel == content)
        return nullptr;
    rootDock->dockables[panel->dockName] = panel;
    // Remembered for toggleDockState, which uses these three values to put a hidden panel back.
    // They are also set for a floating window, so that such a panel floats again.
    panel->lastDockPosition = position;
    panel->lastDockId = dockId;
    panel->lastResizeMode = mode;

    if (position == DockPosition::floating)
    {
        auto* window = new FloatingDockWindow(rootDock, panel);
        window->centreWithSize(panel->getWidth(), panel->getHeight() + stripHeight);
        window->setVisible(true);
        return nullptr;
    }

    if (position == DockPosition::center && isSplit(dockType))
    {
        // A split shows docks, not tabs: the panel becomes a tab of the first
        // dock inside that takes tabs, else it goes to the right of the split.
        for (auto* child : childDocks())
            if (!isSplit(child->dockType) && child->content != nullptr
                && child->content->allowedDockPositions.count(DockPosition::center) > 0)
                return child->dock(DockPosition::center, panel, mode);
        // A nested split answers the request itself, including its own fallback to the right side,
        // so the panel then lands inside that split and not beside this one.
        for (auto* child : childDocks())
            if (isSplit(child->dockType))
                if (auto* d = child->dock(DockPosition::center, panel, mode); d != nullptr && d->content != nullptr)
                    return d;
        return dock(DockPosition::right, panel, mode);
    }

    // From here on this dock is only a frame around a tab pane or split, so it gives up its title
    // strip and close button.
    titleHeight = 0;
    closeButton.reset();

    if (position == DockPosition::center)
    {
        if (dockType == DockType::tabbed)
        {
            if (auto* pane = getTabPane())
                pane->addTab(panel);
            return this;
        }
        auto* pane = new TabPane();
        ownedComponents.add(pane);
        pane->setBounds(getLocalBounds());
        // The pane is given the root, not this dock, as its dock.
        pane->dock = rootDock;
        removeChildComponent(content);
        pane->addTab(content);
        pane->addTab(panel);
        listenTo(pane);
        addAndMakeVisible(pane);
        content = pane;
        dockType = DockType::tabbed;
        resized();
        return this;
    }

    const bool stacked = position == DockPosition::up || position == DockPosition::down;
    // The order matters below: the content must leave this dock before oldDock takes it, and both
    // sizes are read before the split lays anything out.
    auto* newDock = new ComponentDock(panel, rootDock, DockType::single, mode);
    removeChildComponent(content);
    auto* split = new SplitPane(stacked ? SplitPane::SplitType::horizontal : SplitPane::SplitType::vertical);
    // The tab pane moves into oldDock, whose constructor starts listening to it. This dock has to
    // stop first, or both would answer a closed tab. Its ownership does not move: a pane made here
    // stays in this dock's ownedComponents.
    if (dockType == DockType::tabbed)
        listenTo(nullptr);
    auto* oldDock = new ComponentDock(content, rootDock, dockType, resizeMode);
    ownedComponents.add(newDock);
    ownedComponents.add(split);
    ownedComponents.add(oldDock);
    split->setBounds(getLocalBounds());
    const float present = static_cast<float>(stacked ? content->getHeight() : content->getWidth());
    const float wanted = static_cast<float>(stacked ? panel->getHeight() : panel->getWidth());
    // The new panel gets the size it has now, but at most half of the present content. With 800
    // pixels present, a panel of 300 leaves 500, while one of 600 is held to 400 and leaves 400.
    const float s = std::min(wanted, present * 0.5f);
    split->panels.push_back(SplitPane::PanelData{oldDock, resizeMode, present - s, present - s});
    split->addAndMakeVisible(oldDock);
    // The old dock is already at index 0, so inserting at 0 pushes it behind the new one for up
    // and left; 1 puts the new one after it.
    const int index = position == DockPosition::up || position == DockPosition::left ? 0 : 1;
    // In a stacked split the new dock's height also has to hold its title strip: a panel 200
    // pixels high asks for 224.
    split->insertPanel(index, newDock, mode, s + (stacked ? static_cast<float>(stripHeight) : 0.0f));
    addAndMakeVisible(split);
    content = split;
    dockType = stacked ? DockType::horizontalSplit : DockType::verticalSplit;
    resized();
    return newDock;
}

// Searches downwards from this dock and removes the panel from the split or tab pane that holds
// it. A dock showing a single component returns false for it, since the removal has to happen in
// the split above; that is why callers go through the root.
bool ComponentDock::undock(DockableComponent* panel)
{
    if (panel == nullptr)
        return false;
    if (auto* split = getSplitPane())
    {
        ComponentDock* found = nullptr;
        for (auto* child : childDocks())
        {
            if (child->content == panel)
            {
                found = child;
                break;
            }
            // A child that is itself a split or tab pane is searched inside; a plain child can
            // only match by its content, which was tested just before.
            if (child->dockType != DockType::single && child->undock(panel))
                return true;
        }
        if (found == nullptr)
            return false;
        // The found dock leaves the tree, so the split's own dock is remembered as the place to
        // return to.
        panel->lastDockId = dockId;
        split->removePanel(found);
        found->setVisible(false);
        split->validatePanelSizes();
        split->updateLayout();
        if (!split->panels.empty())
            return true;
        found->ownedComponents.clear();
        found->pendingDeletion.clear();
        // An empty split is removed in turn: for the dock above, this split is the content of one
        // of its children, so the same search finds it. The root has nothing above it and keeps
        // its empty split.
        if (rootDock != this)
            rootDock->undock(split);
        return true;
    }
    if (auto* pane = getTabPane())
    {
        const bool removed = pane->removeTab(panel);
        if (removed)
        {
            panel->lastDockId = dockId;
            // One remaining tab needs no tab bar: it takes the pane's place as the content of the
            // same dock. The dock keeps its id, so lastDockId still finds it.
            if (pane->getNumTabs() == 1)
                rootDock->replaceDock(pane, dynamic_cast<DockableComponent*>(pane->getTabComponent(0)));
        }
        return removed;
    }
    return false;
}

// Looks for the old component as a dock's content, then in child docks, then among tabs. In the
// first case the dock becomes a plain one and everything it owned is queued for deletion, so the
// replacement must not be owned by it.
bool ComponentDock::replaceDock(DockableComponent* oldComponent, DockableComponent* replacement)
{
    if (oldComponent == nullptr || replacement == nullptr)
        return false;
    if (content == oldComponent)
    {
        if (rootDock == this && baseContent == nullptr)
            baseContent = replacement;
        if (listenedPane == oldComponent)
            listenTo(nullptr);
        oldComponent->setVisible(false);
        removeChildComponent(oldComponent);
        content = replacement;
        addAndMakeVisible(replacement);
        setDockType(DockType::single);
        moveOwnedToPending();
        resized();
        return true;
    }
    if (isSplit(dockType))
    {
        for (auto* child : childDocks())
            if (child->replaceDock(oldComponent, replacement))
                return true;
        return false;
    }
    if (auto* pane = getTabPane(); pane != nullptr && pane->hasTab(oldComponent))
    {
        // Added before the old tab is removed, so the pane is not left empty or with a single tab
        // in between, which would set off its folding.
        pane->addTab(replacement);
        pane->removeTab(oldComponent);
        return true;
    }
    return false;
}

ComponentDock* ComponentDock::findDock(int id)
{
    // A panel with a negative lastDockId therefore has no former place, and toggleDockState goes
    // on to the neighbour.
    if (id < 0)
        return nullptr;
    if (dockId == id)
        return this;
    for (auto* child : childDocks())
        if (auto* d = child->findDock(id))
            return d;
    return nullptr;
}

ComponentDock* ComponentDock::findDockWithContent(const juce::String& name)
{
    if (content != nullptr && content->dockName == name)
        return this;
    for (auto* child : childDocks())
        if (auto* d = child->findDockWithContent(name))
            return d;
    return nullptr;
}

// Counts panels held in splits and tab panes below this dock. The content of a dock that is
// neither, such as a root with a single panel, is not reported as docked.
bool ComponentDock::isDocked(DockableComponent* panel)
{
    if (panel == nullptr)
        return false;
    if (isSplit(dockType))
    {
        for (auto* child : childDocks())
            if (child->content == panel || (child->dockType != DockType::single && child->isDocked(panel)))
                return true;
        return false;
    }
    if (auto* pane = getTabPane())
        return pane->hasTab(panel);
    return false;
}

void ComponentDock::undockAll()
{
    // The earlier value is put back at the end, so a call made during a wider rebuild does not end
    // that rebuild's protection.
    const bool was = rootDock->rebuilding;
    rootDock->rebuilding = true;
    listenTo(nullptr);
    // Content that is about to be deleted with the lists is detached and forgotten first, or the
    // pointer would dangle. Content owned elsewhere stays in place.
    if (content != nullptr && (ownedComponents.contains(content) || pendingDeletion.contains(content)))
    {
        removeChildComponent(content);
        content = nullptr;
    }
    ownedComponents.clear();
    pendingDeletion.clear();
    if (rootDock == this)
    {
        const auto windows = floatingWindows;
        for (auto* w : windows)
            delete w;
        floatingWindows.clear();
    }
    rootDock->rebuilding = was;
}

// Hides a panel that is showing and brings back one that is not. isShowing() is also false for a
// panel behind another tab or in a minimised window, so those cases are handled before the panel
// is docked anew.
void ComponentDock::toggleDockState(DockableComponent* panel, const juce::String& neighbour, DockPosition position)
{
    if (panel == nullptr)
        return;
    if (!panel->isShowing())
    {
        // Still in the tree or in a window, only out of sight: brought to the
        // front rather than placed a second time.
        for (auto it = floatingWindows.rbegin(); it != floatingWindows.rend(); ++it)
            if ((*it)->panel == panel && panel->getParentComponent() == *it)
            {
                (*it)->setMinimised(false);
                (*it)->setVisible(true);
                panel->setVisible(true);
                (*it)->toFront(true);
                return;
            }
        if (isDocked(panel))
        {
            // The nearest tab pane above the panel decides: its tab is selected if it holds the
            // panel, and the search stops there either way.
            for (auto* p = panel->getParentComponent(); p != nullptr; p = p->getParentComponent())
                if (auto* pane = dynamic_cast<TabPane*>(p))
                {
                    if (pane->hasTab(panel))
                        pane->setSelectedTab(panel);
                    break;
                }
            return;
        }
        // The former place comes first, then the dock showing the named neighbour, then this dock.
        // findDock returns null when the remembered dock has left the tree.
        if (auto* last = findDock(panel->lastDockId))
        {
            last->dock(panel->lastDockPosition, panel, panel->lastResizeMode);
            return;
        }
        ComponentDock* target = neighbour.isNotEmpty() ? findDockWithContent(neighbour) : nullptr;
        if (target == nullptr)
            target = this;
        target->dock(position, panel, ResizeMode::proportional);
        return;
    }
    if (isDocked(panel))
    {
        undock(panel);
        return;
    }
    for (auto it = floatingWindows.rbegin(); it != floatingWindows.rend(); ++it)
        if ((*it)->panel == panel)
        {
            // The method returns straight after the deletion, without touching the iterator again.
            delete *it;
            return;
        }
}

void ComponentDock::tabClosed(TabPane* pane, juce::Component*)
{
    // Reacts only to the pane this dock shows at present; a pane already replaced but still
    // waiting for deletion is ignored, as is a tree being torn down.
    if (tearingDown() || pane != listenedPane.getComponent() || pane != content || dockType != DockType::tabbed)
        return;
    if (pane->getNumTabs() == 1)
        rootDock->replaceDock(pane, dynamic_cast<DockableComponent*>(pane->getTabComponent(0)));
}

void ComponentDock::buttonClicked(juce::Button* button)
{
    // Goes through the root because the content is removed from the split above this dock. Where
    // there is no such split, undock finds nothing and the click has no effect.
    if (button == closeButton.get() && content != nullptr)
        rootDock->undock(content);
}

void ComponentDock::handleAsyncUpdate()
{
    pendingDeletion.clear();
}

void ComponentDock::globalFocusChanged(juce::Component* focused)
{
    // Focus on the dock or anything inside it counts. Every dock hears each focus change, so only
    // those whose state flips repaint.
    const bool now = focused != nullptr && (focused == this || isParentOf(focused));
    if (now != hasFocus)
    {
        hasFocus = now;
        repaint();
    }
}

void ComponentDock::visibilityChanged()
{
    if (content != nullptr && content->getParentComponent() == this)
        content->setVisible(isVisible());
}

void ComponentDock::resized()
{
    // Only sizes content that is a child of this dock at the moment: during a drag it may sit in
    // the floating window, and the constructor relies on the check too.
    if (content != nullptr && content->getParentComponent() == this)
        content->setBounds(0, titleHeight, getWidth(), std::max(getHeight() - titleHeight, 0));
    if (closeButton != nullptr)
        closeButton->setBounds(getWidth() - 20, 0, 24, 24);
}

void ComponentDock::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff31343c));
    g.fillRect(0, 0, getWidth(), titleHeight);
    if (hasFocus && getWidth() > 0)
    {
        g.setColour(juce::Colour(0xfff8b824));
        // The last row of the title strip: row 23 for a height of 24. Without a strip it is row
        // -1, outside the component, and nothing shows.
        g.fillRect(0, titleHeight - 1, getWidth(), 1);
    }
    if (content != nullptr)
    {
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(BaseTheme::fontScalingOf(*this) * 14.0f));
        g.drawText(content->getName(), juce::Rectangle<int>(6, 0, std::max(getWidth() - 12, 0), std::max(titleHeight, 0)),
                   juce::Justification::centredLeft, true);
    }
}

// Drag to dock ---------------------------------------------------------------

void ComponentDock::mouseDrag(const juce::MouseEvent& e)
{
    // Only a dock with a title strip can be dragged.
    if (content == nullptr || titleHeight <= 0)
        return;
    if (dragWindow == nullptr)
    {
        // Shorter movements count as a click on the strip, so a slightly shaky click does not tear
        // the panel out.
        if (juce::roundToInt(e.getDistanceFromDragStart()) < 17)
            return;
        dragOffset = e.getPosition();
        const int w = content->getWidth(), h = content->getHeight();
        dragWindow = new FloatingDockWindow(rootDock, content);
        dragWindow->setBounds(e.getScreenPosition().x - dragOffset.x, e.getScreenPosition().y - dragOffset.y, w + 8, h + 36);
        dragWindow->setVisible(true);
        dragWindow->setAlpha(0.7f);
        return;
    }
    // Keeps the pointer at the same spot relative to the window: with the pointer at (500, 300)
    // and an offset of (40, 10) the window goes to (460, 290).
    dragWindow->setTopLeftPosition(e.getScreenPosition() - dragOffset);
    rootDock->updateDockOptions(content, e.getScreenPosition());
}

void ComponentDock::mouseUp(const juce::MouseEvent&)
{
    auto* window = dragWindow;
    // Cleared first, so the drag is over for this dock before docking rearranges the tree.
    dragWindow = nullptr;
    if (window == nullptr)
        return;
    window->setAlpha(1.0f);
    auto* panel = window->panel.getComponent();
    auto* root = rootDock;
    // completeDock moves the panel into its new dock before the window is deleted. It is not
    // called when the panel has gone meanwhile.
    if (panel != nullptr && root->completeDock(panel))
    {
        delete window;
        return;
    }
    // Dropped on no button: the window stays and the panel leaves its old place in the tree. That
    // happens after this mouse callback has returned, so the panel is held by a safe pointer that
    // reads null if it is deleted before then.
    juce::Component::SafePointer<DockableComponent> safePanel(panel);
    root->callAsync([root, safePanel] {
        if (safePanel != nullptr)
        {
            root->undock(safePanel.getComponent());
            safePanel->setVisible(true);
        }
    });
}

// Called on the root for each drag movement. It shows four buttons at the root's edges and up to
// five around the dock under the pointer, and lights the one the pointer is on; completeDock later
// reads that lit state.
ComponentDock* ComponentDock::updateDockOptions(DockableComponent* panel, juce::Point<int> screenPosition)
{
    const int w = getWidth(), h = getHeight();
    if (dockButtons.isEmpty())
    {
        // For a root of 1000 by 600 the centres are (24, 300), (976, 300), (500, 24) and (500,
        // 576). They are made once per drag, as the list stays filled until completeDock clears
        // it.
        createDockButton({24, h / 2}, false, DockPosition::left);
        createDockButton({w - 24, h / 2}, false, DockPosition::right);
        createDockButton({w / 2, 24}, false, DockPosition::up);
        createDockButton({w / 2, h - 24}, false, DockPosition::down);
    }
    for (auto* b : dockButtons)
        b->setToggleState(b->getScreenBounds().contains(screenPosition), juce::dontSendNotification);

    ComponentDock* target = nullptr;
    auto* under = getComponentAt(getLocalPoint(nullptr, screenPosition));
    // Over a button the target stays as it is. Otherwise moving from a dock onto its own buttons
    // would count as leaving it, and the buttons would vanish before they could be used.
    if (under != nullptr && dockButtons.contains(dynamic_cast<IconButton*>(under)))
        target = localTarget.getComponent();
    else
    {
        // Climbs to the innermost dock around the pointer. If that dock is a split, the pointer is
        // between its docks and there is no target.
        for (auto* c = under; c != nullptr; c = c->getParentComponent())
        {
            if (auto* d = dynamic_cast<ComponentDock*>(c))
            {
                target = isSplit(d->dockType) ? nullptr : d;
                break;
            }
            if (c == this)
                break;
        }
    }
    if (target != nullptr && target == localTarget.getComponent())
        return target;
    for (const char* name : {"localDockLeft", "localDockRight", "localDockUp", "localDockDown", "localDockCenter"})
        removeDockButton(name);
    if (target != localTarget.getComponent())
    {
        // A dock showing the dragged panel itself gets no buttons, because the panel cannot be
        // docked against itself. It still becomes the target, so this is not worked out again at
        // each movement.
        if (target != nullptr && target->content != panel && target->content != nullptr)
        {
            const auto c = getLocalArea(nullptr, target->getScreenBounds()).getCentre();
            const auto& allowed = target->content->allowedDockPositions;
            const std::pair<DockPosition, juce::Point<int>> around[] = {
                {DockPosition::left, {c.x - 32, c.y}}, {DockPosition::right, {c.x + 32, c.y}},
                {DockPosition::up, {c.x, c.y - 32}},   {DockPosition::down, {c.x, c.y + 32}},
                {DockPosition::center, c}};
            for (const auto& [position, point] : around)
                if (allowed.count(position) > 0)
                    createDockButton(point, true, position);
        }
        localTarget = target;
    }
    return target;
}

void ComponentDock::createDockButton(juce::Point<int> centre, bool local, DockPosition position)
{
    const char* icon = "Folder";
    const char* word = "Center";
    int edges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                | juce::Button::ConnectedOnBottom;
    switch (position)
    {
    case DockPosition::up:
        icon = "CaretUp", word = "Up", edges = juce::Button::ConnectedOnBottom;
        break;
    case DockPosition::left:
        icon = "CaretLeft", word = "Left", edges = juce::Button::ConnectedOnRight;
        break;
    case DockPosition::right:
        icon = "CaretRight", word = "Right", edges = juce::Button::ConnectedOnLeft;
        break;
    case DockPosition::down:
        icon = "CaretDown", word = "Down", edges = juce::Button::ConnectedOnTop;
        break;
    default:
        break;
    }
    auto* button = new IconButton("", "");
    button->setIcon(images::create(icon));
    // The name carries the button's meaning, as in "localDockLeft" or "mainDockUp":
    // removeDockButton looks it up, and completeDock reads scope and direction from it. The words
    // must match in all three places.
    button->setName(juce::String(local ? "localDock" : "mainDock") + word);
    if (local)
        button->setConnectedEdges(edges);
    button->setWantsKeyboardFocus(false);
    button->setBounds(centre.x - dockButtonSize[0] / 2, centre.y - dockButtonSize[1] / 2, dockButtonSize[0], dockButtonSize[1]);
    addAndMakeVisible(button);
    button->toFront(false);
    dockButtons.add(button);
}

void ComponentDock::removeDockButton(const juce::String& name)
{
    // Goes from the end so that a removal does not shift the entries still to be visited.
    for (int i = dockButtons.size(); --i >= 0;)
        if (dockButtons[i]->getName() == name)
            dockButtons.remove(i);
}

void ComponentDock::removeAllDockButtons()
{
    dockButtons.clear();
    localTarget = nullptr;
}

// Ends a drag: docks the panel where the lit button says, then clears the buttons. False means no
// button was lit, and the caller leaves the panel floating.
bool ComponentDock::completeDock(DockableComponent* panel)
{
    IconButton* chosen = nullptr;
    for (auto* b : dockButtons)
        if (b->getToggleState())
        {
            chosen = b;
            break;
        }
    if (chosen != nullptr && panel != nullptr)
    {
        // "mainDockRight" gives the right edge of the whole tree, "localDockRight" the right side
        // of the target dock. The panel is undocked first so that it does not end up in two
        // places.
        const auto name = chosen->getName();
        undock(panel);
        static const std::pair<const char*, DockPosition> words[] = {{"Left", DockPosition::left},
                                                                     {"Right", DockPosition::right},
                                                                     {"Up", DockPosition::up},
                                                                     {"Down", DockPosition::down},
                                                                     {"Center", DockPosition::center}};
        DockPosition position = DockPosition::center;
        for (const auto& [word, p] : words)
            if (name.endsWith(word))
                position = p;
        if (name.startsWith("mainDock"))
        {
            if (position != DockPosition::center)
                dock(position, panel, ResizeMode::proportional);
        }
        else if (localTarget != nullptr)
            localTarget->dock(position, panel, ResizeMode::proportional);
    }
    removeAllDockButtons();
    // The button has been deleted by now; its pointer is only compared with null.
    return chosen != nullptr;
}

} // namespace velk
