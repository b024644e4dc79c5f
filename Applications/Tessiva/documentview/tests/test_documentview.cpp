/*
 * Checks when a document view lets itself be closed and which listeners hear of its changes.
 * TestView stands in for a real document, with settable answers and a count of saves.
 * QuestionAnswer puts a fixed reply into the static questionHook, so queryClose runs without a
 * dialog while Asked records what was asked. The hook belongs to the class and not to one view, so
 * it has to be in place before queryClose is called.
 */
#include "Applications/Tessiva/documentview/BaseDocumentView.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{

class TestView : public BaseDocumentView
{
public:
    bool modified = false;
    bool saveWorks = true;
    int saves = 0;
    bool isContentModified() override { return modified; }
    bool saveToDefault() override
    {
        // Counted before the result is returned, so a failed save counts too: the case with answer
        // 1 and saveWorks false expects one save.
        ++saves;
        return saveWorks;
    }
};

struct Asked
{
    int calls = 0;
    juce::String title, message;
};

// The hook keeps a reference to the Asked, which must therefore be declared first and outlive this
// object. Only one may exist at a time, as the destructor clears the hook whoever set it.
class QuestionAnswer
{
public:
    QuestionAnswer(Asked& asked, int answer)
    {
        BaseDocumentView::questionHook = [&asked, answer](const juce::String& t, const juce::String& m) {
            ++asked.calls;
            asked.title = t;
            asked.message = m;
            return answer;
        };
    }
    ~QuestionAnswer() { BaseDocumentView::questionHook = nullptr; }
};

TEST(DocumentView, NewViewHasNeutralDefaults)
{
    TestView view;
    EXPECT_TRUE(view.getName().isEmpty());
    EXPECT_EQ(view.documentContainer, nullptr);
    EXPECT_EQ(view.createMenu(), nullptr);
    EXPECT_FALSE(view.createDynamicItems(nullptr, "Recent"));
    EXPECT_TRUE(view.getToolbarItems().empty());
    EXPECT_EQ(view.getSourceFile(), juce::File());
    EXPECT_EQ(view.lastDockId, -1);
}

TEST(DocumentView, UnmodifiedViewClosesWithoutAsking)
{
    Asked asked;
    // Answer 0 keeps a modified view open, so a question asked here by mistake would fail the
    // close check as well as the count.
    QuestionAnswer hook(asked, 0);
    TestView view;
    EXPECT_TRUE(view.queryClose());
    EXPECT_EQ(asked.calls, 0);
    EXPECT_EQ(view.saves, 0);
}

TEST(DocumentView, ModifiedViewAsksAndFollowsTheAnswer)
{
    struct Case
    {
        int answer;
        bool saveWorks;
        bool closes;
        int saves;
    };
    const Case cases[] = {
        { 1, true, true, 1 },   // yes, saved
        { 1, false, false, 1 }, // yes, save failed: stays open
        { 2, true, true, 0 },   // no: closes unsaved
        { 0, true, false, 0 },  // cancel or the box closed
    };
    for (const auto& c : cases)
    {
        Asked asked;
        QuestionAnswer hook(asked, c.answer);
        TestView view;
        view.setName("Take 1.wav");
        view.modified = true;
        view.saveWorks = c.saveWorks;
        EXPECT_EQ(view.queryClose(), c.closes) << "answer " << c.answer;
        EXPECT_EQ(view.saves, c.saves) << "answer " << c.answer;
        EXPECT_EQ(asked.calls, 1);
        EXPECT_EQ(asked.title, "You might lose some changes!");
        EXPECT_EQ(asked.message, "Save changes to Take 1.wav?");
    }
}

TEST(DocumentView, NameHoldingThePlaceholderIsInsertedOnce)
{
    Asked asked;
    QuestionAnswer hook(asked, 2);
    TestView view;
    // A second replacement pass over the finished message would turn this name into aa#NAME#bb.
    view.setName("a#NAME#b");
    view.modified = true;
    EXPECT_TRUE(view.queryClose());
    EXPECT_EQ(asked.message, "Save changes to a#NAME#b?");
}

class CountingListener : public BaseDocumentView::Listener
{
public:
    std::vector<BaseDocumentView*> heard;
    void onContentChanged(BaseDocumentView* v) override { heard.push_back(v); }
};

TEST(DocumentView, OnlyTheActiveViewReachesItsListener)
{
    TestView a, b;
    CountingListener content;
    a.listeners.push_back(&content);
    a.notifyContentChanged();
    // The active tab changes from a to b.
    a.listeners.remove(&content);
    b.listeners.push_back(&content);
    a.notifyContentChanged();
    b.notifyContentChanged();
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(content.heard.size(), 2u);
    EXPECT_EQ(content.heard[0], &a);
    EXPECT_EQ(content.heard[1], &b);
    TestView none;
    none.notifyContentChanged(); // no listeners: nothing happens
}

} // namespace
} // namespace velk
