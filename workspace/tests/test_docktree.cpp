// The dock tree: docking at every position, removal with collapsing splits
// and tabs, searches, showing and hiding by command.
#include "workspace/ComponentDock.h"
#include "workspace/FloatingDockWindow.h"

#include "support/DockTestSupport.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace velk;
using velk::docktest::Panel;

namespace
{
// Every dock's type matches its content, tab panes hear their dock, and no
// panel sits in two places.
void checkTree(ComponentDock* dock, std::map<juce::Component*, int>& seen)
{
    // A failed ASSERT leaves just the current call, so a broken branch stops being walked while
    // its siblings are still checked and counted.
    ASSERT_NE(dock->content, nullptr);
    switch (dock->dockType)
    {
    case DockType::single:
        EXPECT_EQ(dynamic_cast<SplitPane*>(dock->content), nullptr);
        EXPECT_EQ(dynamic_cast<TabPane*>(dock->content), nullptr);
        // A new map entry starts at zero, so a panel found in one place ends at 1 and one found in
        // two docks ends at 2, which expectConsistent reports.
        ++seen[dock->content];
        break;
    case DockType::tabbed:
    {
        auto* pane = dynamic_cast<TabPane*>(dock->content);
        ASSERT_NE(pane, nullptr) << "tabbed dock without tab pane";
        // The dock must be among the pane's listeners, because closing a tab acts on the pane and
        // the dock has to hear of it to collapse.
        EXPECT_NE(std::find(pane->listeners.begin(), pane->listeners.end(), dock), pane->listeners.end());
        for (const auto& t : pane->tabs)
            ++seen[t.component];
        break;
    }
    default:
        ASSERT_NE(dynamic_cast<SplitPane*>(dock->content), nullptr) << "split dock without split pane";
        for (const auto& p : dock->getSplitPane()->panels)
        {
            // A split holds docks rather than bare panels, so the recursion ends at a single or
            // tabbed dock.
            auto* child = dynamic_cast<ComponentDock*>(p.component);
            ASSERT_NE(child, nullptr);
            checkTree(child, seen);
        }
    }
}

void expectConsistent(ComponentDock& root)
{
    // One map serves the whole walk: a panel placed twice is noticed even when its two places lie
    // in different branches.
    std::map<juce::Component*, int> seen;
    checkTree(&root, seen);
    for (const auto& [panel, count] : seen)
        EXPECT_EQ(count, 1) << panel->getName() << " is placed " << count << " times";
}

class DockTree : public docktest::RootDockTest
{
protected:
    // isShowing() needs a visible component with a native window above it, so tests that expect it
    // to be true call this before docking.
    void show()
    {
        root->addToDesktop(0);
        root->setVisible(true);
    }

    Panel a{"A", 300, 200}, b{"B", 250, 160}, c{"C", 200, 100};
};
} // namespace

TEST_F(DockTree, ASideTakesThePanelsSizeUpToHalf)
{
    struct Case
    {
        // The panel's own size goes in; expectedNew is the extent its dock gets along the split
        // and expectedOld is what the previous content keeps. newIndex is 0 when the panel comes
        // first, at the left or top.
        DockPosition position;
        int panelWidth, panelHeight;
        float expectedNew, expectedOld;
        int newIndex;
    };
    // The sizes add up to a root of 1000 x 700. Sideways, 800 is cut to half of 1000, which is
    // 500. When stacked, the 24 pixel title strip is added after that limit: 160 gives 160 + 24 =
    // 184 and leaves 516, while 500 is cut to 350 and becomes 374, leaving 326.
    const Case cases[] = {
        {DockPosition::left, 300, 100, 300, 700, 0},
        {DockPosition::left, 800, 100, 500, 500, 0},
        {DockPosition::right, 300, 100, 300, 700, 1},
        {DockPosition::down, 100, 160, 184, 516, 1},
        {DockPosition::up, 100, 500, 374, 326, 0},
    };
    for (const auto& c : cases)
    {
        // The fixture is set up again by hand so that a case starts from an unsplit root rather
        // than the previous case's tree.
        SetUp();
        Panel p("P", c.panelWidth, c.panelHeight);
        auto* d = root->dock(c.position, &p, ResizeMode::proportional);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->content, &p);
        // The split type is named after the line between the docks: docks above one another make a
        // horizontalSplit, docks side by side a verticalSplit.
        const bool stacked = c.position == DockPosition::up || c.position == DockPosition::down;
        EXPECT_EQ(root->dockType, stacked ? DockType::horizontalSplit : DockType::verticalSplit);
        auto* split = root->getSplitPane();
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->panels.size(), 2u);
        auto it = split->panels.begin();
        std::advance(it, c.newIndex);
        EXPECT_EQ(it->component, d);
        EXPECT_EQ(it->preferredSize, c.expectedNew);
        EXPECT_EQ(it->size, c.expectedNew);
        auto other = split->panels.begin();
        std::advance(other, 1 - c.newIndex);
        EXPECT_EQ(other->size, c.expectedOld);
        // The panel remembers the dock it was docked on, not the new dock that holds it. Together
        // with the position, this is what lets it be put back later.
        EXPECT_EQ(p.lastDockId, root->dockId);
        EXPECT_EQ(p.lastDockPosition, c.position);
        EXPECT_EQ(p.lastResizeMode, ResizeMode::proportional);
        EXPECT_EQ(root->dockables["P"], &p);
        EXPECT_EQ(d->titleHeight, 24);
        EXPECT_NE(d->closeButton, nullptr);
        expectConsistent(*root);
        // The root goes before p does at the end of the loop body, since its tree still points to
        // p.
        root = nullptr;
    }
}

TEST_F(DockTree, EmptiedSplitsDisappearUpwards)
{
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    // Docking on dockA turns dockA itself into the split: the same object now holds one dock for A
    // and another, dockB, for B. The root still has two children, dockA and the documents.
    auto* dockB = dockA->dock(DockPosition::down, &b, ResizeMode::proportional);
    ASSERT_NE(dockB, nullptr);
    EXPECT_EQ(dockA->dockType, DockType::horizontalSplit);
    EXPECT_TRUE(root->isDocked(&a));
    EXPECT_TRUE(root->isDocked(&b));
    expectConsistent(*root);

    EXPECT_TRUE(root->undock(&b));
    EXPECT_EQ(b.lastDockId, dockA->dockId);
    // A split left with one child stays a split and is not folded into its parent; a split goes
    // away when its last child does.
    EXPECT_EQ(dockA->getSplitPane()->panels.size(), 1u);
    EXPECT_EQ(root->getSplitPane()->panels.size(), 2u);
    EXPECT_FALSE(root->isDocked(&b));

    EXPECT_TRUE(root->undock(&a));
    // dockA's split is empty: dockA left the root's split pane.
    ASSERT_EQ(root->getSplitPane()->panels.size(), 1u);
    EXPECT_EQ(root->findDock(dockA->dockId), nullptr);
    EXPECT_FALSE(root->isDocked(&a));
    // A is no longer in the tree, so a second removal reports false and changes nothing.
    EXPECT_FALSE(root->undock(&a));
    expectConsistent(*root);
}

TEST_F(DockTree, ATabbedDockDownToOneTabBecomesSingle)
{
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    // A centre dock makes no new dock: dockA is returned with its content changed from the panel
    // to a tab pane that holds both. Its title height drops to 0 because the tabs take the place
    // of the title strip.
    EXPECT_EQ(dockA->dock(DockPosition::center, &b, ResizeMode::proportional), dockA);
    EXPECT_EQ(dockA->dockType, DockType::tabbed);
    EXPECT_EQ(dockA->titleHeight, 0);
    auto* pane = dockA->getTabPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->selectedTab, &b);
    // The pane refers to the root, although the dock that listens to it is dockA.
    EXPECT_EQ(pane->dock, root.get());
    expectConsistent(*root);

    // The user closes B's tab.
    pane->removeTab(&b);
    // The removal has already told dockA, which takes A out of the pane, makes it direct content
    // again and gets its title strip and close button back, all before removeTab returns.
    EXPECT_EQ(dockA->dockType, DockType::single);
    EXPECT_EQ(dockA->content, &a);
    EXPECT_EQ(a.getParentComponent(), dockA);
    EXPECT_EQ(dockA->titleHeight, 24);
    EXPECT_NE(dockA->closeButton, nullptr);
    expectConsistent(*root);
    // The emptied tab pane goes once the event has been handled.
    juce::Component::SafePointer<TabPane> gone(pane);
    // The pane cannot be deleted while its own removeTab is still running, so the message loop has
    // to turn before the SafePointer, which clears itself on deletion, reads null.
    uitest::pump(50);
    EXPECT_EQ(gone.getComponent(), nullptr);

    // Removal through the tree collapses in the same way.
    dockA->dock(DockPosition::center, &c, ResizeMode::proportional);
    EXPECT_TRUE(root->undock(&a));
    EXPECT_EQ(dockA->dockType, DockType::single);
    EXPECT_EQ(dockA->content, &c);
    // A was first docked on the root, but the remembered id now names dockA, the tabbed dock it
    // has just left.
    EXPECT_EQ(a.lastDockId, dockA->dockId);
    expectConsistent(*root);
}

TEST_F(DockTree, CenterOnASplitNeverMarksTheSplitTabbed)
{
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    // The root is a split now; the documents take no tabs, A does.
    auto* d = root->dock(DockPosition::center, &b, ResizeMode::proportional);
    // Were the root marked tabbed here, its type would no longer match its content, which is still
    // a split pane. The request is handed down to a child that accepts the centre instead.
    EXPECT_EQ(root->dockType, DockType::verticalSplit);
    EXPECT_EQ(d, dockA);
    EXPECT_EQ(dockA->dockType, DockType::tabbed);
    EXPECT_TRUE(dockA->getTabPane()->hasTab(&b));
    expectConsistent(*root);

    // A split whose docks take no tabs gets the panel beside it.
    ComponentDock other(nullptr, nullptr, DockType::single, ResizeMode::fill);
    other.setSize(800, 600);
    Panel docs("", 800, 600);
    docs.allowedDockPositions = {DockPosition::left, DockPosition::right};
    other.setContent(&docs);
    Panel e("E", 100, 100), f("F", 100, 100);
    // E lists up alone and is still docked left on the next line: the list is about what may be
    // docked onto E. With neither docs nor E taking the centre, F has no dock to become a tab in.
    e.allowedDockPositions = {DockPosition::up};
    other.dock(DockPosition::left, &e, ResizeMode::proportional);
    auto* placed = other.dock(DockPosition::center, &f, ResizeMode::proportional);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->content, &f);
    EXPECT_TRUE(other.isDocked(&f));
    EXPECT_EQ(other.dockType, DockType::verticalSplit);
    expectConsistent(other);
}

TEST_F(DockTree, SearchesAndIds)
{
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    auto* dockB = dockA->dock(DockPosition::down, &b, ResizeMode::proportional);
    EXPECT_EQ(root->findDockWithContent("B"), dockB);
    EXPECT_EQ(root->findDock(dockB->dockId), dockB);
    EXPECT_EQ(root->findDock(-1), nullptr);
    EXPECT_EQ(root->findDockWithContent("nothing"), nullptr);
    EXPECT_GT(dockB->dockId, dockA->dockId);
    EXPECT_EQ(root->dockId, 0);
    // Ids go on counting after the tree is cleared. If they started again, an id remembered by a
    // panel could match an unrelated new dock.
    const int before = root->dockCount;
    root->undockAll();
    // The root needs content before something can be docked beside it; docking on an empty dock
    // gives nullptr, as the last check shows.
    root->setContent(&documents);
    auto* again = root->dock(DockPosition::right, &c, ResizeMode::proportional);
    EXPECT_GE(again->dockId, before);
    EXPECT_EQ(ComponentDock(nullptr, nullptr, DockType::single, ResizeMode::fill).dock(DockPosition::left, &a, ResizeMode::fill),
              nullptr);
}

TEST_F(DockTree, CloseButtonUndocksThePanel)
{
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    ASSERT_NE(dockA->closeButton, nullptr);
    dockA->closeButton->triggerClick();
    // triggerClick() posts its click as a message, so the button's handler runs during the pump
    // and not before.
    uitest::pump(50);
    EXPECT_FALSE(root->isDocked(&a));
    EXPECT_FALSE(a.isShowing());
}

TEST_F(DockTree, ToggleShowsHidesAndShowsAgainWhereItWas)
{
    show();
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    ASSERT_TRUE(a.isShowing());
    // Never docked: below the named neighbour.
    root->toggleDockState(&b, "A", DockPosition::down);
    auto* dockB = root->findDockWithContent("B");
    ASSERT_NE(dockB, nullptr);
    EXPECT_EQ(b.lastDockId, dockA->dockId);
    EXPECT_EQ(dockA->dockType, DockType::horizontalSplit);
    EXPECT_TRUE(b.isShowing());

    // B is showing now, so the same call takes it out; the neighbour and position play no part.
    root->toggleDockState(&b, "A", DockPosition::down);
    EXPECT_FALSE(root->isDocked(&b));
    EXPECT_FALSE(b.isShowing());
    // The name and position serve a panel with no remembered place. B has one, below dockA, and so
    // it returns there although floating is asked for.
    root->toggleDockState(&b, "", DockPosition::floating);
    EXPECT_TRUE(root->isDocked(&b));
    EXPECT_EQ(b.lastDockPosition, DockPosition::down);
    expectConsistent(*root);

    // Unknown neighbour: docked on the root.
    root->toggleDockState(&c, "nobody", DockPosition::right);
    EXPECT_EQ(c.lastDockId, root->dockId);
    EXPECT_TRUE(c.isShowing());
}

TEST_F(DockTree, AHiddenTabIsBroughtToTheFrontNotDockedTwice)
{
    show();
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    dockA->dock(DockPosition::center, &b, ResizeMode::proportional);
    // Docking B in the centre selected its tab, which leaves A docked but not showing. The toggle
    // must tell this apart from a panel that is not docked.
    ASSERT_FALSE(a.isShowing());
    root->toggleDockState(&a, "", DockPosition::floating);
    EXPECT_TRUE(a.isShowing());
    EXPECT_EQ(dockA->getTabPane()->selectedTab, &a);
    EXPECT_EQ(dockA->getTabPane()->getNumTabs(), 2);
    EXPECT_TRUE(root->floatingWindows.empty());
    expectConsistent(*root);
}

TEST_F(DockTree, FloatingPanelsCloseAndComeBack)
{
    show();
    // The nullptr is no failure here: a floating panel gets a window and no dock in the tree.
    EXPECT_EQ(root->dock(DockPosition::floating, &c, ResizeMode::proportional), nullptr);
    ASSERT_EQ(root->floatingWindows.size(), 1u);
    auto* window = root->floatingWindows.front();
    EXPECT_EQ(window->getContentComponent(), &c);
    EXPECT_EQ(window->getName(), "C");
    EXPECT_TRUE(window->isAlwaysOnTop());
    // Toggling a floating panel closes its window; the panel lives on.
    root->toggleDockState(&c, "", DockPosition::floating);
    EXPECT_TRUE(root->floatingWindows.empty());
    // The window lets go of the panel without deleting it. C is a member of the fixture, and other
    // code may show it again.
    EXPECT_EQ(c.getParentComponent(), nullptr);
    EXPECT_FALSE(c.isShowing());
    // Its last place was floating on the root: a new window.
    root->toggleDockState(&c, "", DockPosition::floating);
    ASSERT_EQ(root->floatingWindows.size(), 1u);
    EXPECT_TRUE(c.isShowing());
    // The window's close button keeps the panel, hidden.
    root->floatingWindows.front()->closeButtonPressed();
    EXPECT_TRUE(root->floatingWindows.empty());
    EXPECT_FALSE(c.isVisible());

    // A panel dragged out of the tree goes back where it was.
    root->dock(DockPosition::left, &a, ResizeMode::proportional);
    root->undock(&a);
    root->dock(DockPosition::floating, &a, ResizeMode::proportional);
    // Floating is itself remembered as a last place, as the toggle of C showed. Without this line
    // the toggle below would open another window instead of using the dock id stored by undock.
    a.lastDockPosition = DockPosition::left; // as a drag leaves it
    root->floatingWindows.front()->closeButtonPressed();
    root->toggleDockState(&a, "", DockPosition::floating);
    EXPECT_TRUE(root->isDocked(&a));
    EXPECT_TRUE(root->floatingWindows.empty());
}

namespace
{
// The point is in the pane's own coordinates, as the mouse events below expect. A component
// without a tab gives the origin.
juce::Point<float> tabCentre(TabPane& pane, juce::Component* c)
{
    for (const auto& t : pane.tabs)
        if (t.component == c)
            return t.bounds.getCentre();
    return {};
}
} // namespace

TEST_F(DockTree, ATabDraggedOutFloatsAfterSixteenPixelsAndTheMiddleButtonTakesItBack)
{
    show();
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    dockA->dock(DockPosition::center, &b, ResizeMode::proportional);
    auto* pane = dockA->getTabPane();
    ASSERT_NE(pane, nullptr);
    const auto from = tabCentre(*pane, &a);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier), middle(juce::ModifierKeys::middleButtonModifier);

    // 16 pixels: still a click.
    pane->mouseDown(docktest::mouseEvent(*pane, from, from, middle));
    // The distance must exceed 16 to start the drag, so 16 leaves the press a click and 17 floats
    // the panel.
    pane->mouseDrag(docktest::mouseEvent(*pane, from + juce::Point<float>(16, 0), from, middle));
    EXPECT_TRUE(root->floatingWindows.empty());
    // 17: the panel moves into a translucent window, its tab stays.
    pane->mouseDrag(docktest::mouseEvent(*pane, from + juce::Point<float>(17, 0), from, middle));
    ASSERT_EQ(root->floatingWindows.size(), 1u);
    EXPECT_EQ(a.getParentComponent(), root->floatingWindows.front());
    EXPECT_NEAR(root->floatingWindows.front()->getAlpha(), 0.7f, 0.01f);
    // The press brought A's tab to the front, and the tab stays in the strip during the drag, so
    // there is a place for the panel to return to.
    EXPECT_EQ(pane->selectedTab, &a);
    pane->mouseDrag(docktest::mouseEvent(*pane, from + juce::Point<float>(40, 30), from, middle));
    EXPECT_FALSE(root->dockButtons.isEmpty());
    // Released with the middle button: nothing is docked or closed, and the
    // panel is back in its tab.
    pane->mouseUp(docktest::mouseEvent(*pane, from + juce::Point<float>(40, 30), from, middle));
    uitest::pump(50);
    EXPECT_TRUE(root->floatingWindows.empty());
    EXPECT_TRUE(root->dockButtons.isEmpty());
    EXPECT_EQ(a.getParentComponent(), pane);
    EXPECT_EQ(pane->getNumTabs(), 2);
    // B is in front again, as it was before the press, so A is back in the pane but hidden.
    EXPECT_EQ(pane->selectedTab, &b);
    EXPECT_TRUE(b.isShowing());
    EXPECT_FALSE(a.isVisible());
    expectConsistent(*root);

    // With the left button and released over nothing it stays floating and
    // leaves the tree; the tab pane left with one tab collapses.
    pane->mouseDown(docktest::mouseEvent(*pane, from, from, left));
    pane->mouseDrag(docktest::mouseEvent(*pane, from + juce::Point<float>(30, 0), from, left));
    // The root is 1000 pixels wide and 700 high, so a point 1400 further right and 900 further
    // down lies outside it and offers no dock to drop on.
    pane->mouseDrag(docktest::mouseEvent(*pane, from + juce::Point<float>(1400, 900), from, left));
    pane->mouseUp(docktest::mouseEvent(*pane, from + juce::Point<float>(1400, 900), from, left));
    uitest::pump(100);
    ASSERT_EQ(root->floatingWindows.size(), 1u);
    EXPECT_EQ(a.getParentComponent(), root->floatingWindows.front());
    EXPECT_NEAR(root->floatingWindows.front()->getAlpha(), 1.0f, 0.01f);
    EXPECT_TRUE(a.isShowing());
    // A floating panel does not count as docked, even though the root keeps its window in
    // floatingWindows.
    EXPECT_FALSE(root->isDocked(&a));
    EXPECT_EQ(dockA->dockType, DockType::single);
    EXPECT_EQ(dockA->content, &b);
    expectConsistent(*root);
}

TEST_F(DockTree, DockButtonsFollowTheTargetsAllowedPositions)
{
    show();
    auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
    // The split moved the documents from the root into a child dock of their own, which is found
    // through their parent.
    auto* docs = dynamic_cast<ComponentDock*>(documents.getParentComponent());
    ASSERT_NE(docs, nullptr);
    auto names = [&] {
        juce::StringArray n;
        for (auto* button : root->dockButtons)
            n.add(button->getName());
        return n.joinIntoString(",");
    };
    // Over the documents: no centre.
    const auto overDocs = docs->getScreenBounds().getCentre() + juce::Point<int>(50, 50);
    EXPECT_EQ(root->updateDockOptions(&b, overDocs), docs);
    // The order matters to the rest of the test, which picks buttons by index: 0 to 3 are the main
    // ones, 4 is localDockLeft and 6 is localDockUp.
    EXPECT_EQ(names(), "mainDockLeft,mainDockRight,mainDockUp,mainDockDown,localDockLeft,localDockRight,localDockUp,localDockDown");
    // Onto one of those buttons: the target and its buttons stay.
    auto* localLeft = root->dockButtons[4];
    const auto onButton = localLeft->getScreenBounds().getCentre();
    // The pointer must be able to reach a button without the target changing under it, or the
    // local buttons would move away or vanish before the drop.
    EXPECT_EQ(root->updateDockOptions(&b, onButton), docs);
    EXPECT_EQ(root->updateDockOptions(&b, onButton + juce::Point<int>(1, 0)), docs);
    EXPECT_TRUE(localLeft->getToggleState());
    EXPECT_EQ(root->dockButtons.size(), 8);
    // Over the dragged panel's own dock: no local buttons.
    EXPECT_EQ(root->updateDockOptions(&a, a.getScreenBounds().getCentre()), dockA);
    EXPECT_EQ(names(), "mainDockLeft,mainDockRight,mainDockUp,mainDockDown");
    // No button is highlighted, so nothing is docked, but the buttons are cleared all the same.
    EXPECT_FALSE(root->completeDock(&a));
    EXPECT_TRUE(root->dockButtons.isEmpty());

    // A drop on the highlighted local button docks the panel there.
    root->updateDockOptions(&b, overDocs);
    // The buttons were removed by completeDock and made anew by the last call, so this one is
    // looked up again rather than kept from before.
    const auto up = root->dockButtons[6]->getScreenBounds().getCentre();
    EXPECT_EQ(root->dockButtons[6]->getName(), "localDockUp");
    root->updateDockOptions(&b, up);
    EXPECT_TRUE(root->completeDock(&b));
    // A local button docks on the target under the pointer, so the documents' dock becomes the
    // split and its id is remembered; the root keeps its own two children.
    EXPECT_EQ(b.lastDockId, docs->dockId);
    EXPECT_EQ(b.lastDockPosition, DockPosition::up);
    EXPECT_EQ(docs->dockType, DockType::horizontalSplit);
    expectConsistent(*root);
}
