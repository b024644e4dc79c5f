// Tab pane: selection, removal, closing with the listeners' consent, the
// overflow menu, tab geometry and painting.
#include "workspace/TabPane.h"

#include "support/DockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using velk::TabPane;
using velk::docktest::click;
using velk::docktest::Panel;

namespace
{
// Notes the order of the pane's callbacks. The vectors hold bare pointers that are only compared,
// so the recorder owns no component.
struct Recorder : TabPane::Listener
{
    // The answer queryTabClose gives. Setting it to false makes each request refused, while asked
    // still grows, so a test can tell a refusal from a request that was never made.
    bool allowClose = true;
    std::vector<juce::Component*> closed, selected, asked;
    bool queryTabClose(TabPane*, juce::Component* c) override
    {
        asked.push_back(c);
        return allowClose;
    }
    void tabClosed(TabPane*, juce::Component* c) override { closed.push_back(c); }
    void selectedTabChanged(TabPane*, juce::Component* c) override { selected.push_back(c); }
};

// Members are destroyed in reverse order: the panels go first, then the recorder, then the pane.
// Reordering them changes what the pane still refers to while it is torn down.
struct Fixture
{
    // The width is set before any tab is added, so a width of 0 gives tabs that exist before there
    // is room for them. The recorder is registered before the tabs, so selected also holds the
    // selections made by adding.
    explicit Fixture(int count, int width = 800)
    {
        pane.setSize(width, 300);
        // Panels are named by letter from 'A', so Fixture(3) gives A, B and C, and order() reads
        // "ABC" at the start.
        for (int i = 0; i < count; ++i)
            panels.push_back(std::make_unique<Panel>(juce::String::charToString(static_cast<juce::juce_wchar>('A' + i))));
        pane.listeners.push_back(&recorder);
        for (auto& p : panels)
            pane.addTab(p.get());
    }
    // Runs before any member is destroyed, so the pane has let go of the recorder by the time the
    // panels and the recorder end.
    ~Fixture() { pane.listeners.remove(&recorder); }
    juce::Component* at(int i) { return panels[static_cast<size_t>(i)].get(); }
    // Joins the names in the pane's own tab order, not in the order of panels, so a tab that moves
    // shows up as a changed string.
    std::string order()
    {
        std::string s;
        for (const auto& t : pane.tabs)
            s += t.component->getName().toStdString();
        return s;
    }
    TabPane pane;
    Recorder recorder;
    std::vector<std::unique_ptr<Panel>> panels;
};

// Measures the title apart from the pane's geometry, so the expected width is not taken from the
// value under test. The 4096 limit keeps a test title on one line; a wrapped title would report a
// smaller width.
float titleWidth(const juce::Font& font, const juce::String& text)
{
    juce::AttributedString s(text);
    s.setFont(font);
    juce::TextLayout layout;
    layout.createLayout(s, 4096.0f);
    return layout.getWidth();
}
} // namespace

TEST(TabPane, EveryNewTabIsSelectedAndTheOthersHidden)
{
    Fixture f(3);
    EXPECT_EQ(f.recorder.selected, (std::vector<juce::Component*>{f.at(0), f.at(1), f.at(2)}));
    EXPECT_EQ(f.pane.selectedTab, f.at(2));
    EXPECT_FALSE(f.at(0)->isVisible());
    EXPECT_FALSE(f.at(1)->isVisible());
    EXPECT_TRUE(f.at(2)->isVisible());
    // The panel gets what the 24 pixel strip leaves of the height: 300 - 24 = 276.
    EXPECT_EQ(f.at(2)->getBounds(), juce::Rectangle<int>(0, 24, 800, 276));
    Panel front("Z");
    // The second argument puts the new tab before the others instead of after them.
    f.pane.addTab(&front, true);
    EXPECT_EQ(f.order(), "ZABC");
}

TEST(TabPane, RemovingTheSelectedTabSelectsItsSuccessor)
{
    struct Case
    {
        int count, selected;
        const char* left;
        int expectedSelected; // index into the panels, -1 none
    };
    // Removing B from ABC selects C, the next tab. Removing C, the last, falls back to B. Removing
    // A, the only tab, leaves none, and removing A from ABC selects B.
    const Case cases[] = {{3, 1, "AC", 2}, {3, 2, "AB", 1}, {1, 0, "", -1}, {3, 0, "BC", 1}};
    for (const auto& c : cases)
    {
        Fixture f(c.count);
        f.pane.setSelectedTab(f.at(c.selected));
        f.recorder.closed.clear();
        EXPECT_TRUE(f.pane.removeTab(f.at(c.selected)));
        EXPECT_EQ(f.order(), c.left);
        EXPECT_EQ(f.pane.selectedTab, c.expectedSelected < 0 ? nullptr : f.at(c.expectedSelected)) << c.left;
        EXPECT_FALSE(f.at(c.selected)->isVisible());
        EXPECT_EQ(f.recorder.closed, std::vector<juce::Component*>{f.at(c.selected)});
        // The component is no longer a tab, so a second removal reports false.
        EXPECT_FALSE(f.pane.removeTab(f.at(c.selected)));
    }
}

TEST(TabPane, RemoveAllTellsEveryTabLastFirstAndLeavesThemVisible)
{
    Fixture f(3);
    f.pane.setSelectedTab(f.at(0));
    f.pane.removeAllTabs();
    EXPECT_EQ(f.recorder.closed, (std::vector<juce::Component*>{f.at(2), f.at(1), f.at(0)}));
    EXPECT_EQ(f.pane.selectedTab, nullptr);
    // Unlike removeTab, which hides the component it takes out, removeAllTabs leaves the selected
    // panel visible.
    EXPECT_TRUE(f.at(0)->isVisible());
}

TEST(TabPane, TabsAreTheirTitlePlusFiftyEightWide)
{
    Fixture f(0);
    Panel shortTitle("A"), longTitle("A considerably longer title of a panel");
    f.pane.addTab(&shortTitle);
    f.pane.addTab(&longTitle);
    float x = 0;
    for (const auto& t : f.pane.tabs)
    {
        const float w = titleWidth(f.pane.font, t.component->getName()) + 58.0f;
        EXPECT_FLOAT_EQ(t.bounds.getX(), x);
        EXPECT_FLOAT_EQ(t.bounds.getWidth(), w);
        EXPECT_FLOAT_EQ(t.bounds.getY(), 1.0f);
        EXPECT_FLOAT_EQ(t.bounds.getHeight(), 23.0f);
        // The close box is 10 by 10 and ends 18 pixels before the tab's right edge, because it
        // starts 28 before it.
        EXPECT_EQ(t.closeBounds, juce::Rectangle<float>(t.bounds.getRight() - 28.0f, 7.0f, 10.0f, 10.0f));
        // The next tab must begin exactly where this one ends, so a gap or an overlap fails the x
        // check of the following round.
        x += w;
    }
}

TEST(TabPane, RefusedCloseKeepsTheTabForEveryWayOfClosing)
{
    Fixture f(3);
    f.recorder.allowClose = false;
    // Looks the tab up at each call, since closing a tab shifts the positions of those after it.
    auto closeCentre = [&](int i) {
        auto it = f.pane.tabs.begin();
        std::advance(it, i);
        return it->closeBounds.getCentre();
    };
    auto tabCentre = [&](int i) {
        auto it = f.pane.tabs.begin();
        std::advance(it, i);
        return it->bounds.getCentre();
    };
    click(f.pane, closeCentre(1));
    click(f.pane, tabCentre(0), juce::ModifierKeys::middleButtonModifier);
    EXPECT_FALSE(f.pane.queryCloseAllTabs());
    EXPECT_EQ(f.order(), "ABC");
    // The two clicks account for two questions, which leaves one for queryCloseAllTabs: it stops
    // at the first refusal instead of asking for all three tabs.
    EXPECT_EQ(f.recorder.asked.size(), 3u);
    EXPECT_TRUE(f.recorder.closed.empty());

    f.recorder.allowClose = true;
    click(f.pane, tabCentre(0), juce::ModifierKeys::middleButtonModifier);
    EXPECT_EQ(f.order(), "BC");
    // Index 1 is now C, since A has gone and the order is "BC".
    click(f.pane, closeCentre(1));
    EXPECT_EQ(f.order(), "B");
    // Consent alone removes nothing here: B is still a tab when D is added below.
    EXPECT_TRUE(f.pane.queryCloseAllTabs());
    // A plain click on a tab selects it and closes nothing.
    Panel d("D");
    f.pane.addTab(&d);
    click(f.pane, tabCentre(0));
    EXPECT_EQ(f.pane.selectedTab, f.at(1));
    EXPECT_EQ(f.order(), "BD");
}

TEST(TabPane, OverflowShowsExactlyWhenTabsPassTheWidthAndChosenTabsComeToTheFront)
{
    Fixture f(0, 200);
    Panel a("A"), b("B"), c("C"), d("D");
    f.pane.addTab(&a);
    EXPECT_FALSE(f.pane.overflowButton->isVisible());
    f.pane.addTab(&b);
    f.pane.addTab(&c);
    f.pane.addTab(&d);
    float right = 0.0f;
    for (const auto& t : f.pane.tabs)
        right += t.bounds.getWidth();
    // Each tab is its title plus 58, so four take more than 4 * 58 = 232 and cannot fit in 200.
    ASSERT_GT(right, 200.0f);
    EXPECT_TRUE(f.pane.overflowButton->isVisible());
    EXPECT_EQ(f.order(), "ABCD");
    // The new tab, chosen, shows whole before the menu button, and the strip
    // starts at a tab's edge.
    EXPECT_LE(f.pane.tabs.back().bounds.getRight(), 200.0f - f.pane.overflowButton->getWidth() + 0.01f);
    // Together with the check on the right edge, this shows that the tab is not cut at either end.
    EXPECT_GE(f.pane.tabs.back().bounds.getX(), 0.0f);
    bool edge = false;
    for (const auto& t : f.pane.tabs)
        edge = edge || std::abs(t.bounds.getX()) < 0.01f;
    EXPECT_TRUE(edge);
    // Menu numbers count from 1 in the current order: 4 is D in "ABCD", and the 2 chosen further
    // down is A in "DABC".
    f.pane.overflowMenuChosen(4);
    EXPECT_EQ(f.pane.selectedTab, &d);
    EXPECT_EQ(f.order(), "DABC");
    // In view already: the order stays.
    f.pane.overflowMenuChosen(2);
    EXPECT_EQ(f.pane.selectedTab, &a);
    EXPECT_EQ(f.order(), "DABC");
    // Only four tabs exist, so number 9 matches none and the selection must stay.
    f.pane.overflowMenuChosen(9);
    EXPECT_EQ(f.pane.selectedTab, &a);
    // The cast drops the fraction and the added 1 more than makes up for it, so the pane is always
    // wider than its tabs. A sum of 265.4 would give 266.
    f.pane.setSize(static_cast<int>(right) + 1, 300);
    EXPECT_FALSE(f.pane.overflowButton->isVisible());
}

// Tabs added before the pane has its width (a stored layout coming back):
// laid out narrower than its tabs, the strip scrolls to the chosen one and
// keeps the order; wide again, it shows from the first.
TEST(TabPane, APaneLaidOutNarrowerThanItsTabsScrollsToTheChosenOne)
{
    // Takes a tab at the start, one inside and one at the end, so the strip is tried both without
    // and with scrolling.
    for (const int chosen : {0, 2, 3})
    {
        Fixture f(4, 0);
        f.pane.setSelectedTab(f.at(chosen));
        f.pane.setSize(140, 300);
        EXPECT_EQ(f.order(), "ABCD");
        EXPECT_TRUE(f.pane.overflowButton->isVisible());
        const auto* tab = &*std::next(f.pane.tabs.begin(), chosen);
        // The menu button takes its width from the strip, so a chosen tab has to end before the
        // button, not just before the pane's edge.
        const float room = 140.0f - f.pane.overflowButton->getWidth();
        EXPECT_GE(tab->bounds.getX(), 0.0f) << chosen;
        EXPECT_LE(tab->bounds.getRight(), room + 0.01f) << chosen;
        EXPECT_LE(tab->closeBounds.getRight(), tab->bounds.getRight()) << chosen;
        // No tab is cut at the strip's left end.
        for (const auto& t : f.pane.tabs)
            EXPECT_TRUE(t.bounds.getRight() <= 0.01f || t.bounds.getX() >= -0.01f) << chosen;
        if (chosen == 0)
        {
            // With the first tab chosen there is nothing to scroll past, so the offset is exactly
            // zero and needs no tolerance.
            EXPECT_EQ(tab->bounds.getX(), 0.0f);
        }
        f.pane.setSize(1000, 300);
        // Once everything fits, an offset left from the narrow layout must be dropped, or the
        // first tabs would stay out of view.
        EXPECT_EQ(f.pane.tabs.front().bounds.getX(), 0.0f) << chosen;
        EXPECT_FALSE(f.pane.overflowButton->isVisible());
    }
}

TEST(TabPane, PaintsStripTabsAndTheSelectedTabWithoutFocusInGrey)
{
    // The second tab was added last and is therefore the selected one, which makes the first the
    // unselected sample.
    Fixture f(2, 400);
    f.pane.setBounds(0, 0, 400, 100);
    const auto image = f.pane.createComponentSnapshot(f.pane.getLocalBounds(), true);
    const auto& tabs = f.pane.tabs;
    const auto first = tabs.front().bounds, second = tabs.back().bounds;
    // Strip background right of the tabs.
    EXPECT_EQ(image.getPixelAt(static_cast<int>(second.getRight()) + 20, 5), juce::Colour(0xff31343c));
    // Inside the unselected first tab, left of its title.
    EXPECT_EQ(image.getPixelAt(static_cast<int>(first.getX()) + 20, 16), juce::Colour(0xff646a7b));
    // The selected tab without the keyboard focus: 5/6 of its brightest channel.
    EXPECT_EQ(image.getPixelAt(static_cast<int>(second.getX()) + 20, 16), juce::Colour(0xffcecece));
    // The line under the strip without focus is the tab colour.
    EXPECT_EQ(image.getPixelAt(380, 23), juce::Colour(0xff646a7b));
}
