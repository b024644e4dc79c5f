// Split pane geometry, validation and splitter drags.
#include "workspace/SplitPane.h"

#include "support/DockTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using velk::ResizeMode;
using velk::SplitPane;

namespace
{
// Owns the components placed in the pane, because insertPanel is given only raw pointers.
// Construction sets the size first, so the pane already has its length when the first panel is
// inserted.
struct Pane
{
    explicit Pane(SplitPane::SplitType type, int w, int h) : pane(type) { pane.setSize(w, h); }
    juce::Component* add(ResizeMode mode, float size)
    {
        // Index -1 appends, so panels lie left to right or top to bottom in the order of the add
        // calls.
        panels.push_back(std::make_unique<juce::Component>());
        pane.insertPanel(-1, panels.back().get(), mode, size);
        return panels.back().get();
    }
    // The sizes the layout worked out, not the preferred sizes passed to add: a lone panel added
    // with 10 still gets the whole length. Neighbouring sizes meet at the middle of a splitter, so
    // a component is narrower than its size here.
    std::vector<float> sizes() const
    {
        std::vector<float> s;
        for (const auto& p : pane.panels)
            s.push_back(p.size);
        return s;
    }
    // Points are in the pane's coordinates, and `from` has to lie on a splitter as it stands now.
    // A second drag therefore starts where the first one left the boundary.
    void drag(juce::Point<float> from, juce::Point<float> to) { velk::docktest::gesture(pane, from, to); }

    // Declared before `panels`, so the components are destroyed first and the pane last.
    SplitPane pane;
    std::vector<std::unique_ptr<juce::Component>> panels;
};
} // namespace

TEST(SplitPane, LaysOutPanelsWithSplittersCentredOnTheBoundaries)
{
    Pane p(SplitPane::SplitType::vertical, 1000, 500);
    auto* a = p.add(ResizeMode::proportional, 300);
    auto* b = p.add(ResizeMode::proportional, 700);
    // The boundary is at 300 and the splitter is 4 wide, covering 298 to 302. Each neighbour gives
    // up 2 pixels: 300 - 2 = 298 here, and 700 - 2 = 698 for the other.
    EXPECT_EQ(a->getBounds(), juce::Rectangle<int>(0, 0, 298, 500));
    ASSERT_EQ(p.pane.splitterAreas.size(), 1u);
    EXPECT_EQ(p.pane.splitterAreas[0].area, juce::Rectangle<int>(298, 0, 4, 500));
    EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(302, 0, 698, 500));

    Pane stacked(SplitPane::SplitType::horizontal, 400, 600);
    auto* top = stacked.add(ResizeMode::proportional, 150);
    auto* bottom = stacked.add(ResizeMode::proportional, 450);
    EXPECT_EQ(top->getBounds(), juce::Rectangle<int>(0, 0, 400, 148));
    EXPECT_EQ(stacked.pane.splitterAreas[0].area, juce::Rectangle<int>(0, 148, 400, 4));
    EXPECT_EQ(bottom->getBounds(), juce::Rectangle<int>(0, 152, 400, 448));
}

TEST(SplitPane, ValidatesSizesFromPreferredSizes)
{
    struct Case
    {
        int length;
        std::vector<std::pair<ResizeMode, float>> panels;
        std::vector<float> expected;
    };
    const auto P = ResizeMode::proportional;
    const auto F = ResizeMode::fill;
    // Proportional sizes scale by length over their sum when there is no fill panel: 150 and 350
    // in 1000 double to 300 and 700. With a fill panel they keep their size while they fit. In
    // 400, 300 and 200 shrink by 0.8 to 240 and 160, and the fill panel still gets the minimum of
    // 24, so the sum of 424 exceeds the pane. Two fill panels each get the full remainder, 600 -
    // 200 = 400.
    const Case cases[] = {
        {1000, {{P, 150}, {P, 350}}, {300, 700}},
        {1000, {{P, 300}, {F, 1}, {P, 200}}, {300, 500, 200}},
        {400, {{P, 300}, {F, 1}, {P, 200}}, {240, 24, 160}},
        {600, {{F, 0}, {F, 0}, {P, 200}}, {400, 400, 200}},
        // Sizes that add up to nothing share the space.
        {900, {{P, 0}, {P, 0}, {P, 0}}, {300, 300, 300}},
        {100, {{P, 0}, {P, 0}}, {50, 50}},
        {0, {{P, 0}, {P, 0}}, {24, 24}},
        // Nothing proportional: the fill panel takes all.
        {500, {{F, 0}}, {500}},
    };
    for (const auto& c : cases)
    {
        Pane p(SplitPane::SplitType::vertical, c.length, 100);
        for (const auto& [mode, size] : c.panels)
            p.add(mode, size);
        EXPECT_EQ(p.sizes(), c.expected) << "length " << c.length;
    }
}

TEST(SplitPane, SizeToContentClampsAndGrowsThePane)
{
    Pane p(SplitPane::SplitType::horizontal, 300, 50);
    // These are set before the panels go in, so the layout done on insertion already uses them.
    p.pane.sizeToContent = true;
    p.pane.minimumPanelSize = 72;
    p.pane.maximumPanelSize = 1024;
    p.pane.extraLength = 100;
    p.add(ResizeMode::proportional, 10);
    p.add(ResizeMode::proportional, 2000);
    EXPECT_EQ(p.sizes(), (std::vector<float>{72, 1024}));
    // The height follows the clamped sizes, 72 and 1024, plus one splitter's 4 and the extra
    // length of 100. The 50 given at construction is replaced.
    EXPECT_EQ(p.pane.getHeight(), 72 + 1024 + 4 + 100);
    ASSERT_EQ(p.pane.splitterAreas.size(), 2u);
    // In this mode the last panel has a splitter too. It starts right at the panel's end, 72 +
    // 1024 = 1096, and has no panel after it.
    EXPECT_EQ(p.pane.splitterAreas.back().area, juce::Rectangle<int>(0, 1096, 300, 4));
    EXPECT_EQ(p.pane.splitterAreas.back().after, nullptr);
}

TEST(SplitPane, OnePanelFillsThePaneAndNoneLaysOutNothing)
{
    Pane p(SplitPane::SplitType::vertical, 640, 480);
    p.pane.resized();
    EXPECT_TRUE(p.pane.splitterAreas.empty());
    auto* only = p.add(ResizeMode::proportional, 10);
    EXPECT_EQ(only->getBounds(), juce::Rectangle<int>(0, 0, 640, 480));
    EXPECT_TRUE(p.pane.splitterAreas.empty());
}

TEST(SplitPane, DraggingASplitterResizesTheNeighboursWithinTheBounds)
{
    Pane p(SplitPane::SplitType::vertical, 1000, 300);
    auto* a = p.add(ResizeMode::proportional, 300);
    auto* b = p.add(ResizeMode::proportional, 700);
    p.drag({300, 10}, {400, 10});
    EXPECT_EQ(p.sizes(), (std::vector<float>{400, 600}));
    EXPECT_EQ(a->getWidth(), 398);
    // Far beyond the right: the right panel keeps its minimum.
    p.drag({400, 10}, {5000, 10});
    // The pair's sum stays 1000, so the minimum of 24 on the right caps the left at 976.
    EXPECT_EQ(p.sizes(), (std::vector<float>{976, 24}));
    EXPECT_EQ(b->getWidth(), 22);
    // Beyond the left: the left panel keeps its minimum.
    p.drag({976, 10}, {-300, 10});
    EXPECT_EQ(p.sizes(), (std::vector<float>{24, 976}));
}

TEST(SplitPane, DraggingBesideAFillPanelMovesOnlyTheProportionalSide)
{
    Pane p(SplitPane::SplitType::horizontal, 400, 1000);
    p.add(ResizeMode::fill, 0);
    auto* bottom = p.add(ResizeMode::proportional, 200);
    EXPECT_EQ(p.sizes(), (std::vector<float>{800, 200}));
    p.drag({10, 800}, {10, 700});
    EXPECT_EQ(p.sizes(), (std::vector<float>{700, 300}));
    // The drag must reach the preferred size as well, since later layouts compute from it and
    // would otherwise undo the drag.
    EXPECT_EQ(p.pane.panels.back().preferredSize, 300);
    EXPECT_EQ(bottom->getBounds(), juce::Rectangle<int>(0, 702, 400, 298));
}

TEST(SplitPane, DraggingNextToAPanelWithoutPreferredSizeMovesTheSplitter)
{
    // A panel docked before it had a size: preferred size 0.
    Pane p(SplitPane::SplitType::vertical, 1000, 300);
    p.add(ResizeMode::proportional, 0);
    p.add(ResizeMode::fill, 0);
    // A preferred size of 0 is raised to the minimum of 24, which puts the boundary, and so the
    // start of the drag, at 24.
    ASSERT_EQ(p.sizes()[0], 24);
    p.drag({24, 10}, {250, 10});
    EXPECT_EQ(p.sizes()[0], 250);
    EXPECT_EQ(p.pane.panels.front().preferredSize, 250);

    Pane q(SplitPane::SplitType::vertical, 1000, 300);
    q.add(ResizeMode::fill, 0);
    q.add(ResizeMode::proportional, 0);
    // The fill panel takes the whole length, so the second one overruns
    // the pane and its splitter lies at 998.
    ASSERT_EQ(q.pane.splitterAreas[0].area.getX(), 998);
    q.drag({1000, 10}, {700, 10});
    // The drag distance is added to the panel's current size, 24 + 300 = 324. It is not the space
    // right of the pointer, which would be 300.
    EXPECT_EQ(q.sizes()[1], 324);
    EXPECT_EQ(q.pane.panels.back().preferredSize, 324);
}

TEST(SplitPane, LockedPaneIgnoresPresses)
{
    Pane p(SplitPane::SplitType::vertical, 1000, 300);
    p.add(ResizeMode::proportional, 300);
    p.add(ResizeMode::proportional, 700);
    p.pane.locked = true;
    p.drag({300, 10}, {500, 10});
    EXPECT_EQ(p.sizes(), (std::vector<float>{300, 700}));
    // A locked pane must not show a resize cursor either, even after the pointer was on a
    // splitter.
    EXPECT_EQ(p.pane.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST(SplitPane, TellsListenersOfResizedPanels)
{
    struct Recorder : SplitPane::Listener
    {
        void panelResized(SplitPane*, juce::Component* c, int w, int h) override { calls.push_back({c, w, h}); }
        struct Call
        {
            juce::Component* c;
            int w, h;
        };
        std::vector<Call> calls;
    } recorder;
    // Created after the recorder, so the pane is destroyed before the listener it points to.
    Pane p(SplitPane::SplitType::vertical, 1000, 300);
    p.pane.listeners.add(&recorder);
    auto* a = p.add(ResizeMode::proportional, 300);
    auto* b = p.add(ResizeMode::proportional, 700);
    // Drops whatever the insertions reported, so that the counts below cover only the setSize
    // calls.
    recorder.calls.clear();
    p.pane.setSize(1000, 300); // same bounds: nothing changes
    EXPECT_TRUE(recorder.calls.empty());
    p.pane.setSize(2000, 300);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].c, a);
    // Listeners get the panel's size, 300 scaled by 2000 / 1000, and not the component's width,
    // which the splitter makes 2 smaller.
    EXPECT_EQ(recorder.calls[0].w, 600);
    EXPECT_EQ(recorder.calls[1].c, b);
    EXPECT_EQ(recorder.calls[1].w, 1400);
    EXPECT_EQ(recorder.calls[1].h, 300);
    p.pane.listeners.remove(&recorder);
}
