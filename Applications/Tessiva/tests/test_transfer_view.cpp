// A host's clip in the wave editor's own document view: its tab, "Render"
// from the view, and closing it when the host cannot take it back.

#include "Applications/Tessiva/tests/support/TransferEditorFixture.h"
#include "document/Selection.h"
#include "waveeditor/ClipDocumentView.h"
#include "effects/more/MoreEffects.h"
#include "waveeditor/ClipViewParts.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
constexpr int renderCommand = 0x100AD;

class TransferClipView : public shelltest::TransferEditor
{
protected:
    void installViews(ShellParts& parts) override
    {
        audio::registerMoreEffects();
        installClipViewParts(parts);
    }

    // The host's clip of 2 channels, open in its view.
    ClipDocumentView* receive(const std::string& name)
    {
        // The name keeps the frames files apart; the tab is called HostX whatever is passed here.
        const std::string frames = folder + "/transfer" + name + ".tmp";
        EXPECT_EQ(client("clip HostX 2 1000 '" + frames + "' '" + original + "'"), "");
        EXPECT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 1; }));
        // Null covers both a tab that did not open in time and one that holds another kind of
        // view, because the EXPECT_TRUE above does not leave the function. Callers assert on the
        // pointer before they use it.
        return tabs().getNumTabs() == 1 ? dynamic_cast<ClipDocumentView*>(tabs().getTabComponent(0)) : nullptr;
    }

    // Brackets the edit between initChange and commitChange. The clip has to count as modified
    // afterwards, which the closing test checks through isModified().
    static void mute(audio::AudioClip& clip, long long from, long long to)
    {
        clip.smoothSplices = false;
        clip.initChange(true, "Mute");
        clip.mute(Selection::fromTimeRange(from, to));
        clip.commitChange();
    }

    // The initialiser may read temp because it is inherited, and base classes are constructed
    // before this member.
    std::string original = (temp.path() / "original.f32").string();
};

TEST_F(TransferClipView, RenderFromTheViewSendsTheEditedClipAndClosesIt)
{
    auto* view = receive("1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getName(), "HostX");
    EXPECT_EQ(tabs().selectedTab, view);
    ASSERT_EQ(view->getClip(), content().getTransferredClip());
    mute(*view->getClip(), 10, 20);

    // The client call blocks until its render is answered, so it gets a thread of its own while
    // this one runs the message loop. On a single thread the two would wait for each other.
    auto rendered = std::async(std::launch::async,
                               [&] { return client("render 20 '" + original + "' 2 10 20 0"); });
    // Gives the client time to start waiting for the render. Without a listening host the render
    // ends in an error, as the next test shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(renderCommand)));
    // A wait of zero just polls the future, so messages keep being handled in between; get() then
    // returns at once.
    ASSERT_TRUE(pumpUntil([&] { return rendered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(rendered.get(), "ok " + folder);
    EXPECT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 0; })) << "the view closes";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(TransferClipView, ClosingWithARenderTheHostDoesNotTakeKeepsTheEdits)
{
    auto* view = receive("2");
    ASSERT_NE(view, nullptr);
    mute(*view->getClip(), 0, 100);
    // "Yes, render it" while no host listens.
    BaseDocumentView::questionHook = [](const juce::String&, const juce::String&) { return 1; };
    EXPECT_FALSE(view->queryClose());
    // The hook is static and would outlive this test, so it is cleared before the first ASSERT
    // that could leave the body early.
    BaseDocumentView::questionHook = nullptr;
    uitest::pump(200);
    // An ASSERT, since errors[0] is read next and needs an entry.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Nothing was sent")) << errors[0];
    EXPECT_EQ(tabs().getNumTabs(), 1);
    EXPECT_TRUE(view->getClip()->isModified());
}

TEST_F(TransferClipView, RenderOnAnOrdinaryClipLeavesItsViewAlone)
{
    // A clip that names a host but did not come over the pipe, as a key
    // mapping might reach it.
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(audio::AudioFormat(2, 44100.0));
    clip->setProperty(1, std::string("HostX"), false);
    content().createEditorFromClip(clip, "Mine");
    ASSERT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 1; }));
    auto* view = dynamic_cast<ClipDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);
    view->perform(juce::ApplicationCommandTarget::InvocationInfo(renderCommand));
    // There is no condition to wait for when nothing should happen, so the loop runs for a fixed
    // time in which a closing tab or an error would show up.
    uitest::pump(300);
    EXPECT_EQ(tabs().getNumTabs(), 1);
    EXPECT_EQ(client("silent 1"), "") << "nothing reaches the host";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
