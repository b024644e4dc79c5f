// The document tab pane: modified titles, closing with the user's answer,
// cycling and files dropped from inside the application.
#include "workspace/DocumentTabPane.h"

#include "support/DockTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velk;

namespace
{
struct View : BaseDocumentView
{
    explicit View(const juce::String& name) { setName(name); }
    bool isContentModified() override { return modified; }
    // Counts the attempt before looking at the result, so a failed save also shows in saves. Only
    // a successful one clears modified.
    bool saveToDefault() override
    {
        ++saves;
        if (saveWorks)
            modified = false;
        return saveWorks;
    }
    bool modified = false, saveWorks = true;
    int saves = 0;
};

// As the main window's content: a tab closes when its view agrees.
struct Content : TabPane::Listener
{
    // A component that is no document closes without a question. For a document the answer comes
    // from queryClose, which reaches questionHook when there are changes.
    bool queryTabClose(TabPane*, juce::Component* c) override
    {
        auto* view = dynamic_cast<BaseDocumentView*>(c);
        return view == nullptr || view->queryClose();
    }
    void fileDropped(const juce::File& f) override { dropped.push_back(f.getFullPathName()); }
    std::vector<juce::String> dropped;
};

// The views and content are declared after the pane, so they are destroyed before it. The pane
// holds a raw pointer to content, which is why the destructor takes it off the list first.
struct Fixture
{
    Fixture()
    {
        pane.setSize(900, 400);
        pane.listeners.push_back(&content);
        for (auto* v : {&one, &two, &three})
        {
            pane.addTab(v);
            // Set by hand here. The closing test later relies on closeDocument putting it back to
            // null.
            v->documentContainer = &pane;
        }
    }
    // questionHook is static and the tests' lambdas capture locals by reference, so it must not
    // stay set once a test, or one pass of its loop, is over.
    ~Fixture()
    {
        pane.listeners.clear();
        BaseDocumentView::questionHook = nullptr;
    }
    // Searches the pane's current tabs and returns a copy of the bounds, so call it again after a
    // title change. A component without a tab gives an empty rectangle.
    juce::Rectangle<float> tabOf(juce::Component* c)
    {
        for (const auto& t : pane.tabs)
            if (t.component == c)
                return t.bounds;
        return {};
    }
    juce::Rectangle<float> closeOf(juce::Component* c)
    {
        for (const auto& t : pane.tabs)
            if (t.component == c)
                return t.closeBounds;
        return {};
    }
    DocumentTabPane pane;
    Content content;
    View one{"Song"}, two{"Take"}, three{"Mix"};
};

// The source component is null and the position zero: these tests look only at how the pane treats
// the description.
juce::DragAndDropTarget::SourceDetails drag(const juce::var& description)
{
    return {description, nullptr, {}};
}
} // namespace

TEST(DocumentTabPane, ModifiedDocumentsCarryAStarUntilSaved)
{
    Fixture f;
    EXPECT_EQ(f.pane.getTabTitle(&f.one), "Song");
    const float plain = f.tabOf(&f.one).getWidth();
    f.one.modified = true;
    // Setting the flag tells nobody, so the pane has to be told before its titles and tab widths
    // are worked out again.
    f.pane.documentNameUpdated();
    EXPECT_EQ(f.pane.getTabTitle(&f.one), "Song*");
    EXPECT_GT(f.tabOf(&f.one).getWidth(), plain);
    EXPECT_TRUE(f.one.saveToDefault());
    f.pane.documentNameUpdated();
    EXPECT_EQ(f.pane.getTabTitle(&f.one), "Song");
    EXPECT_FLOAT_EQ(f.tabOf(&f.one).getWidth(), plain);
    docktest::Panel other("Panel");
    // This panel was never added to the pane; its title is its plain name, without a star.
    EXPECT_EQ(f.pane.getTabTitle(&other), "Panel");
}

TEST(DocumentTabPane, ClosingAModifiedDocumentAsksFirst)
{
    struct Case
    {
        int answer; // 1 yes, 2 no, 0 cancel
        bool saveWorks;
        bool closed;
        int saves;
    };
    // The last row is the one that protects data: the answer is yes, the one save attempt fails,
    // and the tab must stay open. With no, the tab closes and saves stays 0.
    const Case cases[] = {{2, true, true, 0}, {0, true, false, 0}, {1, true, true, 1}, {1, false, false, 1}};
    for (const auto& c : cases)
    {
        Fixture f;
        f.one.modified = true;
        f.one.saveWorks = c.saveWorks;
        juce::String title, message;
        BaseDocumentView::questionHook = [&](const juce::String& t, const juce::String& m) {
            title = t;
            message = m;
            return c.answer;
        };
        // The click on the close box reaches content as the pane's listener, then the view's
        // queryClose, then the hook, whose answer decides whether the tab goes.
        docktest::click(f.pane, f.closeOf(&f.one).getCentre());
        EXPECT_EQ(title, "You might lose some changes!");
        EXPECT_EQ(message, "Save changes to Song?");
        EXPECT_EQ(!f.pane.hasTab(&f.one), c.closed) << "answer " << c.answer;
        EXPECT_EQ(f.one.saves, c.saves);
    }
    // An unmodified document closes without a question.
    Fixture f;
    bool asked = false;
    BaseDocumentView::questionHook = [&](const juce::String&, const juce::String&) {
        asked = true;
        // Cancel, so a question asked by mistake would also keep the tab open and fail the second
        // check.
        return 0;
    };
    // A middle click anywhere on the tab closes it, so the centre of the tab is used and not its
    // close box.
    docktest::click(f.pane, f.tabOf(&f.two).getCentre(), juce::ModifierKeys::middleButtonModifier);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(f.pane.hasTab(&f.two));
}

TEST(DocumentTabPane, ListsClosesAndCyclesTheDocuments)
{
    Fixture f;
    docktest::Panel other("Panel");
    f.pane.addTab(&other);
    // The panel has a tab but is no document, so it is left out; the rest come in tab order.
    EXPECT_EQ(f.pane.getDocumentViews(), (std::list<BaseDocumentView*>{&f.one, &f.two, &f.three}));
    f.pane.removeTab(&other);

    f.pane.setSelectedTab(&f.two);
    f.pane.moveToNextTab();
    EXPECT_EQ(f.pane.selectedTab, &f.three);
    // The third tab is the last, so next wraps round to the first, and previous from there wraps
    // back to the third.
    f.pane.moveToNextTab();
    EXPECT_EQ(f.pane.selectedTab, &f.one);
    f.pane.moveToPreviousTab();
    EXPECT_EQ(f.pane.selectedTab, &f.three);

    EXPECT_TRUE(f.pane.closeDocument(&f.three));
    EXPECT_EQ(f.three.documentContainer, nullptr);
    EXPECT_FALSE(f.pane.hasTab(&f.three));
    f.pane.closeDocument(&f.two);
    // With a single tab left, both directions must come back to it.
    f.pane.moveToNextTab();
    f.pane.moveToPreviousTab();
    EXPECT_EQ(f.pane.selectedTab, &f.one);
    f.pane.closeDocument(&f.one);
    EXPECT_TRUE(f.pane.getDocumentViews().empty());
}

TEST(DocumentTabPane, DroppedPathListsReachEveryListenerInOrder)
{
    Fixture f;
    Content second;
    f.pane.listeners.push_back(&second);
    juce::Array<juce::var> paths{"/x/a.wav", "/x/b.flac", "/y/c d.mp3"};
    // Only an array of paths counts as a file drag; a lone string is refused even when it holds a
    // valid path.
    EXPECT_TRUE(f.pane.isInterestedInDragSource(drag(paths)));
    EXPECT_FALSE(f.pane.isInterestedInDragSource(drag("/x/a.wav")));
    f.pane.itemDragEnter(drag(paths));
    EXPECT_TRUE(f.pane.dropHighlight);
    f.pane.itemDragExit(drag(paths));
    EXPECT_FALSE(f.pane.dropHighlight);
    f.pane.itemDragEnter(drag(paths));
    // No itemDragExit comes before this, so the drop itself has to clear the highlight.
    f.pane.itemDropped(drag(paths));
    EXPECT_FALSE(f.pane.dropHighlight);
    const std::vector<juce::String> expected{"/x/a.wav", "/x/b.flac", "/y/c d.mp3"};
    EXPECT_EQ(f.content.dropped, expected);
    EXPECT_EQ(second.dropped, expected);
    // Adds nothing, as it is no array. The next drop adds one of its two entries, so the total is
    // 3 + 0 + 1 = 4.
    f.pane.itemDropped(drag("/x/a.wav"));
    // A relative entry names no file and is left out.
    f.pane.itemDropped(drag(juce::Array<juce::var>{"relative/name.wav", "/z.wav"}));
    EXPECT_EQ(second.dropped.size(), 4u);
    EXPECT_EQ(second.dropped.back(), "/z.wav");
}
