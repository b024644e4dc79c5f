// The undo history picker over a real clip, the tabbed settings dialog, the
// folder list editor and the partner about box, on a private X server with
// real pointer input (xdotool) where a window is involved.
#include "core/PropertyRepresentations.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/ClipEdits.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "ui/properties/PathListEditor.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/tests/support/ThemeTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/UndoRedoSelection.h"
#include "ui/widgets/VelkQuavixAboutDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace velk;

namespace
{
// Checks the dialogs in two ways: by calling their handlers directly with made-up mouse events,
// and by sending real pointer and key input to windows on a private X server. In the second way a
// helper thread or a child program takes part while a message loop keeps running, because a window
// reacts only while its loop turns. The picker tests share pickerRunning, which tells the helper
// when the modal run is over and the picker may no longer be touched. Screenshots are compared
// with expected colours at chosen pixels or over an area.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
        for (const char* tool : { "xdotool", "/usr/bin/import" })
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

// On X11 the handle JUCE returns is the X window id, and its decimal form is what xdotool accepts.
// The component needs a window first: without one the handle is null and the text is "0".
std::string windowId(juce::Component& c)
{
    return std::to_string(reinterpret_cast<uintptr_t>(c.getWindowHandle()));
}

// The component is both the event's target and its originator, with no modifier keys, one click
// and no drag, so a handler can be called without a window. The position is relative to that
// component.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, now, at, now, 1, false);
}

// Runs the steps on a thread while this thread runs the message loop.
void whilePumping(const std::function<void()>& steps)
{
    std::atomic<bool> done { false };
    // The steps block in xdotool, so they cannot run on the message thread, which has to handle
    // the input they send. A MessageManagerLock taken in a step is also granted only while this
    // thread keeps dispatching.
    std::thread worker([&] {
        steps();
        done = true;
    });
    while (!done)
        uitest::pump(10);
    worker.join();
    // Lets messages left by the last step be handled before the caller checks results.
    uitest::pump(30);
}

// The coordinates count from the window's top-left corner. With --sync xdotool returns once the
// pointer has moved; the extra 0.15 s gives the window time to handle the motion.
bool move(const std::string& window, int x, int y)
{
    return uitest::xdotool({ "mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y) }) &&
           uitest::xdotool({ "sleep", "0.15" });
}

// A failed move stops the chain, so no click is sent at whatever place the pointer was left.
bool click(const std::string& window, int x, int y)
{
    return move(window, x, y) && uitest::xdotool({ "click", "1" }) && uitest::xdotool({ "sleep", "0.2" });
}

class TestView : public BaseDocumentView
{
public:
    bool saveToDefault() override { return false; }
};

// True from when a picker is shown until its run has ended (the picker is
// then gone: steps must not touch it any more).
std::atomic<bool> pickerRunning { false };

// Shows the picker through the view and, once it is up, runs the user's
// steps on a thread (they touch the picker only under a message manager lock).
void pick(BaseDocumentView& view, juce::Component& anchor, ChangeManager& history, UndoRedoMode mode,
          const std::function<void(UndoRedoSelection& picker, const std::string& window)>& steps)
{
    std::atomic<UndoRedoSelection*> shown { nullptr };
    std::string window;
    UndoRedoSelection::shownHook = [&](UndoRedoSelection& p) {
        // The string is written before the atomic pointer. The user thread reads it only after
        // seeing a non-null pointer, so it gets the finished string.
        window = windowId(p);
        shown = &p;
    };
    pickerRunning = true;
    std::thread user([&] {
        // Waits at most 250 x 20 ms, five seconds. If no picker came up the steps are skipped and
        // the thread ends by itself.
        for (int i = 0; i < 250 && shown == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (shown != nullptr)
            steps(*shown, window);
    });
    view.showUndoRedoSelection(&anchor, history, mode);
    pickerRunning = false;
    // The message thread dispatches nothing while it waits here, so a step that asks for a
    // MessageManagerLock after the run has ended would block for good. Steps must do their locking
    // while the picker is up.
    user.join();
    // The hook refers to locals of this function, so it must not outlive the call.
    UndoRedoSelection::shownHook = nullptr;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asked once more after the deadline, so a condition that came true during the last sleep
    // still counts.
    return done();
}

// Puts the pointer on the picker's row at y (from the list's top) until the
// status reads `status`, then releases there until the run ends. A loaded
// machine may lose a motion or a click: each is repeated, at most three
// times. The status last read, and a picture of the picker as it showed it,
// are handed back; false when the pointer did not end the run (it is then
// ended without a step).
bool hoverAndRelease(UndoRedoSelection& picker, const std::string& window, int y, const juce::String& status,
                     juce::String& shown, juce::Image* picture = nullptr)
{
    const auto readStatus = [&] {
        // Once the run is over the picker is gone and the message thread may be waiting in pick's
        // join, so neither the label nor the lock may be asked for.
        if (!pickerRunning)
            return juce::String();
        const juce::MessageManagerLock lock;
        return picker.getStatusLabel().getText();
    };
    // Ends a run that the pointer could not end, with nothing applied,
    // without waiting for the message thread.
    const auto giveUp = [] {
        juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        // The cancel is only posted above; this waits for the run to end, so that the caller's
        // later steps do not meet a picker still on show.
        waitUntil([] { return !pickerRunning; }, 10000);
        return false;
    };
    // The text is compared before the first motion, so a caller must not pass in a string that
    // already equals the wanted status: the pointer would then never be moved.
    for (int attempt = 0; attempt < 3 && shown != status; ++attempt)
    {
        // From above the rows, so the list always sees a motion.
        move(window, 60, 2);
        move(window, 60, y);
        // Each poll stores what it read, so after a timeout the caller still gets the last status
        // for its failure message.
        waitUntil([&] { return (shown = readStatus()) == status; }, 5000);
    }
    if (shown != status)
        return giveUp();
    uitest::xdotool({ "sleep", "0.3" }); // the rows repainted
    if (picture != nullptr)
        *picture = uitest::screenshot(window);
    // The flag is looked at before each click, so a run ended by the first click gets no second
    // one, which would land on whatever lies under the closed picker.
    for (int attempt = 0; attempt < 3 && pickerRunning; ++attempt)
    {
        uitest::xdotool({ "click", "1" });
        waitUntil([] { return !pickerRunning; }, 10000);
    }
    return !pickerRunning || giveUp();
}
} // namespace

// --- Undo and redo history picker ---------------------------------------------

TEST_F(DialogTest, PickerListHighlightsFromTheTopAndCountsTheSteps)
{
    juce::StringArray names { "Delete", "Mute", "Cut" };
    for (auto mode : { UndoRedoSelection::Mode::undo, UndoRedoSelection::Mode::redo })
    {
        UndoRedoSelection picker(mode, names);
        auto& list = picker.getCommandList();
        EXPECT_EQ(picker.getWidth(), 200);
        EXPECT_EQ(picker.getHeight(), 200);
        EXPECT_EQ(list.getWidth(), 200);
        // Three rows of 18 pixels and an inset of 4 above and below: 62.
        EXPECT_EQ(list.getHeight(), 3 * 18 + 8);
        // The 200-pixel height is shared out as 180 for the scrolled list and 20 for the status
        // line under it.
        EXPECT_EQ(picker.getViewport().getBounds(), juce::Rectangle<int>(0, 0, 200, 180));
        EXPECT_EQ(picker.getStatusLabel().getBounds(), juce::Rectangle<int>(0, 180, 200, 20));
        const juce::String word = mode == UndoRedoSelection::Mode::undo ? "Undo " : "Redo ";
        struct Case
        {
            float y;
            int count;
        };
        // y is measured from the list's top edge, the 4-pixel inset included.
        for (const auto& c : { Case { 0, 1 }, Case { 17, 1 }, Case { 18, 2 }, Case { 31, 2 }, Case { 36, 3 },
                               Case { 61, 3 }, Case { 200, 3 } })
        {
            // The expected counts follow y / 18 + 1, limited to the three names: 17 gives 1, 18
            // gives 2, 36 gives 3, and 61 would give 4 without the limit.
            list.mouseMove(mouseAt(list, { 50.0f, c.y }));
            EXPECT_EQ(list.getHoveredCount(), c.count) << c.y;
            EXPECT_EQ(picker.getStatusLabel().getText(), word + juce::String(c.count) + " actions") << c.y;
        }
        // From three rows back to one: the count must shrink as well as grow, and the status keeps
        // the plural even for one step.
        list.mouseMove(mouseAt(list, { 50.0f, 0.0f }));
        EXPECT_EQ(picker.getStatusLabel().getText(), word + "1 actions");
        list.mouseExit(mouseAt(list, { 50.0f, -5.0f }));
        EXPECT_EQ(list.getHoveredCount(), 0);
        EXPECT_EQ(picker.getStatusLabel().getText(), "");
    }

    // Only a release inside the list ends the modal run, with the count.
    {
        UndoRedoSelection picker(UndoRedoSelection::Mode::undo, names);
        auto& list = picker.getCommandList();
        int result = -1;
        // The callback receives the value the modal run ended with. It starts at -1, which no
        // ending in this test gives, so an untouched value can be told from a run ended with 0.
        picker.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));
        list.mouseMove(mouseAt(list, { 50.0f, 20.0f }));
        // The list is 62 pixels high and 200 wide, so y = 120 misses it below and x = 250 misses
        // it at the side. Both releases must leave the run going although two rows were
        // highlighted by the motion before.
        list.mouseUp(mouseAt(list, { 50.0f, 120.0f })); // below the list, in the empty area
        list.mouseUp(mouseAt(list, { 250.0f, 20.0f }));
        uitest::pump(20);
        EXPECT_TRUE(picker.isCurrentlyModal());
        // 20 / 18 + 1 = 2, the number of steps handed to the callback.
        list.mouseUp(mouseAt(list, { 50.0f, 20.0f }));
        uitest::pump(20);
        EXPECT_FALSE(picker.isCurrentlyModal());
        EXPECT_EQ(result, 2);
        // The result still holds 2 from the run before, so the 0 read below shows that this run's
        // callback was called. Zero means that nothing was picked.
        picker.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));
        picker.inputAttemptWhenModal();
        uitest::pump(20);
        EXPECT_EQ(result, 0);
        // Reset because the last run already left 0, which is also what Escape must give.
        result = -1;
        picker.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));
        EXPECT_FALSE(picker.keyPressed(juce::KeyPress('a')));
        EXPECT_TRUE(picker.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        uitest::pump(20);
        EXPECT_EQ(result, 0);
    }

    // A long name widens the window; 25 names need the scroll bar.
    juce::StringArray many;
    for (int i = 0; i < 25; ++i)
        many.add("Change number " + juce::String(i) + (i == 7 ? " with a name much longer than the others" : ""));
    UndoRedoSelection tall(UndoRedoSelection::Mode::undo, many);
    EXPECT_GT(tall.getWidth(), 200);
    EXPECT_EQ(tall.getCommandList().getWidth(), tall.getWidth());
    // 25 rows make 458 pixels, far more than the 180 the viewport shows. The width grows with the
    // longest name instead, so only the vertical bar is needed.
    EXPECT_EQ(tall.getCommandList().getHeight(), 25 * 18 + 8);
    EXPECT_TRUE(tall.getViewport().getVerticalScrollBar().isVisible());
    EXPECT_FALSE(tall.getViewport().getHorizontalScrollBar().isVisible());
    UndoRedoSelection shortList(UndoRedoSelection::Mode::undo, names);
    EXPECT_FALSE(shortList.getViewport().getVerticalScrollBar().isVisible());
    UndoRedoSelection empty(UndoRedoSelection::Mode::undo, {});
    EXPECT_EQ(empty.getWidth(), 200);
    // With no names only the two 4-pixel insets remain.
    EXPECT_EQ(empty.getCommandList().getHeight(), 8);
}

TEST_F(DialogTest, PickerUndoesThreeStepsOfARealClipAsSoxCutsIt)
{
    VELK_NEED_TOOLS("sox");
    DarkTheme theme(localization::English);
    // JUCE keeps a pointer and does not own the theme, so the default has to be cleared again
    // before the local theme is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    testsupport::TemporaryFolder folder("velk-picker");
    const auto audio = cliptest::quantised(cliptest::testSignal(1, 40000, 3));
    auto clip = cliptest::makeClip(audio, 44100.0);
    // The audio is compared with sox's plain cut for exact equality further down, so the join must
    // not be smoothed.
    clip->smoothSplices = false;
    Clipboard clipboard;
    // The cut comes first, so that undoing the three later edits leaves exactly the state sox can
    // reproduce. The undo names list the newest edit first, hence "Cut" at the end.
    clip->cut(Selection::fromTimeRange(5000, 9000), clipboard, true);
    clip->mute(Selection::fromTimeRange(1000, 2000));
    clip->deleteSelection(Selection::fromTimeRange(20000, 25000));
    clip->mute(Selection::fromTimeRange(10000, 11000));
    ASSERT_EQ(clip->getUndoNames(), (std::list<std::string> { "Mute", "Delete", "Mute", "Cut" }));

    // sox makes the same cut: keep 0 .. 5000 and 9000 .. the end.
    const std::string in = folder.file("in.f32"), out = folder.file("cut.f32");
    cliptest::writeRaw(in, audio);
    // The positions switch copying on and off in turn: start at 0, stop at sample 5000, start
    // again at 9000. The "=" makes each count from the beginning of the input, and -D keeps dither
    // from changing samples.
    ASSERT_EQ(uitest::run({ "sox", "-D", "-t", "f32", "-r", "44100", "-c", "1", in, "-t", "f32", out, "trim", "0",
                            "=5000s", "=9000s" }),
              0);
    const auto reference = cliptest::rawFloats(out);
    // 40000 samples less the 4000 cut out.
    ASSERT_EQ(reference.size(), 36000u);

    juce::Component anchor;
    anchor.setName("velk-picker-anchor");
    // The bottom edge is at 130, where the picker is expected to open. At 240 pixels the anchor is
    // also wider than the 200-pixel picker.
    anchor.setBounds(100, 100, 240, 30);
    anchor.addToDesktop(0);
    anchor.setVisible(true);
    uitest::pump(100);
    TestView view;

    // A click outside ends the run with nothing applied.
    pick(view, anchor, *clip, UndoRedoMode::undo, [&](UndoRedoSelection&, const std::string&) {
        // On the screen this is (300, 110), above and to the right of the picker's area, so it
        // counts as a click outside.
        click(windowId(anchor), 200, 10);
    });
    EXPECT_EQ(clip->getUndoNames().size(), 4u);

    // Hover row 3 of four (rows of 18 pixels below a 4-pixel inset), then
    // release there: three steps undone.
    juce::String status, names;
    juce::Rectangle<int> pickerBounds;
    juce::Image shot;
    bool released = false;
    pick(view, anchor, *clip, UndoRedoMode::undo, [&](UndoRedoSelection& picker, const std::string& window) {
        {
            // The lock lives only in this block. Held any longer it would stop the message thread,
            // and the status hoverAndRelease waits for could never change.
            const juce::MessageManagerLock lock;
            pickerBounds = picker.getScreenBounds();
            names = picker.getCommandList().getNames().joinIntoString(",");
        }
        // 48 / 18 + 1 = 3, and by the drawn rows, which start at 4, 48 lies in the third one (40
        // to 58).
        released = hoverAndRelease(picker, window, 48, "Undo 3 actions", status, &shot);
    });
    EXPECT_EQ(names, "Mute,Delete,Mute,Cut");
    // Directly below the anchor, with the left edges in line.
    EXPECT_EQ(pickerBounds, juce::Rectangle<int>(100, 130, 200, 200));
    EXPECT_EQ(status, "Undo 3 actions");
    ASSERT_TRUE(released) << "the release on row 3 never ended the picker";
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Cut" }));
    // An undone step goes to the front of the redo list, so the first entry is the older of the
    // two mutes, the last one undone.
    EXPECT_EQ(clip->getRedoNames(), (std::list<std::string> { "Mute", "Delete", "Mute" }));
    EXPECT_TRUE(cliptest::interleaved(cliptest::readClip(*clip)) == reference);

    // The three highlighted rows in the theme's highlight colour, the fourth
    // not.
    ASSERT_TRUE(shot.isValid());
    uitest::keepScreenshot(shot, "velk-undo-picker.png");
    const auto highlight = theme.findColour(juce::PopupMenu::highlightedBackgroundColourId);
    const auto background = theme.findColour(juce::PopupMenu::backgroundColourId);
    // The rows are drawn from 4, 22 and 40, the third ending at 58. So 5, 39 and 57 fall in rows
    // one to three, 59 is just inside the fourth, and 120 is below the 80-pixel list. x = 190 is
    // near the right edge, clear of the short names.
    for (const int y : { 5, 39, 57 })
        EXPECT_TRUE(uitest::near(shot.getPixelAt(190, y), highlight, 2)) << y << uitest::describe(shot.getPixelAt(190, y));
    for (const int y : { 59, 120 })
        EXPECT_TRUE(uitest::near(shot.getPixelAt(190, y), background, 2)) << y << uitest::describe(shot.getPixelAt(190, y));

    // Redo picks from the redo list.
    status.clear();
    pick(view, anchor, *clip, UndoRedoMode::redo, [&](UndoRedoSelection& picker, const std::string& window) {
        // y = 10 is in the first row, so a single step is redone.
        released = hoverAndRelease(picker, window, 10, "Redo 1 actions", status);
    });
    EXPECT_EQ(status, "Redo 1 actions");
    EXPECT_TRUE(released);
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Mute", "Cut" }));

    // An empty history: an empty 200 x 200 picker; a click on its empty area
    // keeps it open, a click outside closes it.
    auto untouched = cliptest::makeClip(audio, 44100.0);
    bool openAfterInsideClick = false;
    juce::Rectangle<int> emptyBounds;
    pick(view, anchor, *untouched, UndoRedoMode::undo, [&](UndoRedoSelection& picker, const std::string& window) {
        // The list of an empty history is 8 pixels high, so y = 150 is inside the picker but below
        // the list.
        click(window, 100, 150);
        {
            const juce::MessageManagerLock lock;
            openAfterInsideClick = picker.isCurrentlyModal();
            emptyBounds = picker.getScreenBounds();
        }
        // Ends the run. Without this click pick would go on waiting for the picker to close.
        click(windowId(anchor), 200, 10);
    });
    EXPECT_TRUE(openAfterInsideClick);
    EXPECT_EQ(emptyBounds, juce::Rectangle<int>(100, 130, 200, 200));
    EXPECT_TRUE(untouched->getUndoNames().empty());

    // The view closed while the picker runs: nothing is applied afterwards.
    auto* closing = new TestView();
    // The view is on the heap because a step deletes it in the middle of its own
    // showUndoRedoSelection call.
    pick(*closing, anchor, *clip, UndoRedoMode::undo, [&](UndoRedoSelection&, const std::string& window) {
        {
            const juce::MessageManagerLock lock;
            // The lock holds the message thread still while the view is destroyed. That thread
            // still has the view's call on its stack, which has to finish without applying
            // anything through the deleted view.
            delete closing;
        }
        move(window, 60, 5);
        move(window, 60, 10);
        // The pointer is at y = 10, the first row, so a picker still acting on the history would
        // undo one step here. The unchanged undo names after the run show that none was taken.
        uitest::xdotool({ "click", "1" });
    });
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Mute", "Cut" }));
    // Done before the theme leaves scope, since the default still points to it.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// --- Tabbed property dialog ----------------------------------------------------

namespace
{
std::shared_ptr<BasePropertyRepresentation> textRow(int id, const char* label)
{
    return std::make_shared<TextEditorRepresentation>(id, label, std::list<std::string> {});
}

// The tab must be one added with addPage and the row must exist and hold a text editor: the casts
// are not checked, and a plain tab would give a null page.
juce::TextEditor& editorOf(TabbedPropertyEditor& dialog, int tab, size_t row)
{
    auto* page = dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(tab));
    return *dynamic_cast<juce::TextEditor*>(page->getRows()[row]->getControlComponent());
}

struct DialogRecorder : TabbedPropertyEditor::Listener
{
    void propertyEditorApply(TabbedPropertyEditor*) override { ++applies; }
    void propertyEditorClosed(TabbedPropertyEditor* d) override
    {
        ++closes;
        // The set is copied because the dialog reports its closing while it is going away. A
        // recorder must therefore be declared before the dialog it listens to, so that it lives
        // longer.
        idsAtClose = d->changedPropertyIds;
    }
    int applies = 0, closes = 0;
    std::set<int> idsAtClose;
};
} // namespace

TEST_F(DialogTest, TabbedDialogLayout)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> tabs, ok, cancel, apply;
    };
    // The margin is 16 and the buttons are 116 x 28 with gaps of 8: at 720 x 580 the tabs get 720
    // - 32 = 688 by 580 - 76 = 504, and the buttons start at 580 - 44 = 536. Small windows clip
    // rather than go negative: at width 32 every width is 0, and at 300 x 50 the buttons are held
    // at y = 16 with 18 pixels left, Apply narrowed to 300 - 16 - 264 = 20.
    for (const auto& c : { Case { 720, 580, { 16, 16, 688, 504 }, { 16, 536, 116, 28 }, { 140, 536, 116, 28 },
                                  { 264, 536, 116, 28 } },
                           Case { 32, 200, { 16, 16, 0, 124 }, { 16, 156, 0, 28 }, { 16, 156, 0, 28 },
                                  { 16, 156, 0, 28 } },
                           Case { 300, 50, { 16, 16, 268, 0 }, { 16, 16, 116, 18 }, { 140, 16, 116, 18 },
                                  { 264, 16, 20, 18 } } })
    {
        TabbedPropertyEditor dialog;
        dialog.setSize(c.w, c.h);
        EXPECT_EQ(dialog.getTabs().getBounds(), c.tabs) << c.w;
        EXPECT_EQ(dialog.getOkButton().getBounds(), c.ok) << c.w;
        EXPECT_EQ(dialog.getCancelButton().getBounds(), c.cancel) << c.w;
        EXPECT_EQ(dialog.getApplyButton().getBounds(), c.apply) << c.w;
    }
    TabbedPropertyEditor dialog;
    EXPECT_EQ(dialog.getWidth(), 720);
    EXPECT_EQ(dialog.getHeight(), 580);
    EXPECT_EQ(dialog.getTabs().getTabBarDepth(), 30);
    EXPECT_EQ(dialog.getOkButton().getButtonText(), "OK");
    EXPECT_EQ(dialog.getApplyButton().getButtonText(), "Apply");
}

TEST_F(DialogTest, TabbedDialogAppliesEveryPageOnlyOnOkOrApply)
{
    PropertyContainer first, second;
    first.setProperty(1, 0.5f, false);
    second.setProperty(7, 3, false);
    // Declared outside the block, so it is still there when the dialog's destruction reports the
    // closing.
    DialogRecorder recorder;
    {
        TabbedPropertyEditor dialog;
        dialog.addListener(&recorder);
        dialog.addPage("Audio", &first, { textRow(1, "Gain") });
        dialog.addPage("Other", &second, { textRow(7, "Count") });
        auto* plain = new juce::Component("plain");
        // The last argument makes the tab panel own and delete the component. It is no property
        // page, so applying all pages has to cope with a tab that has nothing to store.
        dialog.getTabs().addTab("Plain", juce::Colours::grey, plain, true);
        ASSERT_EQ(dialog.getTabs().getNumTabs(), 3);
        EXPECT_EQ(dialog.getTabs().getTabNames()[0], "Audio");
        EXPECT_EQ(dialog.getTabs().getTabBackgroundColour(1), juce::Colour(0x1affffffu));

        editorOf(dialog, 0, 0).setText("1.5", true);
        editorOf(dialog, 1, 0).setText("9", true);
        // A text editor posts its change message and a button posts its triggered click, so the
        // effects appear only after the loop has run. The same holds for the pumps below.
        uitest::pump(50);
        EXPECT_EQ(dialog.changedPropertyIds, (std::set<int> { 1, 7 }));
        dialog.getCancelButton().triggerClick();
        uitest::pump(50);
        EXPECT_EQ(first.getProperty<float>(1), 0.5f);
        EXPECT_EQ(second.getProperty<int>(7), 3);
        EXPECT_EQ(recorder.applies, 0);

        // Cancel stored nothing, yet the typed texts are still in the editors: Apply now writes
        // 1.5 and 9 without their being entered again.
        dialog.setVisible(true);
        dialog.getApplyButton().triggerClick();
        uitest::pump(50);
        EXPECT_EQ(first.getProperty<float>(1), 1.5f);
        EXPECT_EQ(second.getProperty<int>(7), 9);
        EXPECT_EQ(recorder.applies, 1);
        EXPECT_TRUE(dialog.isVisible());
        dialog.getOkButton().triggerClick();
        uitest::pump(50);
        // OK applies again even though nothing changed since Apply, and then hides the dialog.
        EXPECT_EQ(recorder.applies, 2);
        EXPECT_FALSE(dialog.isVisible());
        // Hiding is not closing: the closed report comes once, when the dialog is destroyed at the
        // end of this block.
        EXPECT_EQ(recorder.closes, 0);
    }
    EXPECT_EQ(recorder.closes, 1);
    // Applying does not clear the set of changed ids, so a listener can still read it at the end.
    EXPECT_EQ(recorder.idsAtClose, (std::set<int> { 1, 7 }));
}

TEST_F(DialogTest, TabbedDialogRunModallyEndsByTheCloseBoxOrARealClickOnOk)
{
    struct Case
    {
        bool closeBox;
        int result;
        float stored;
    };
    // The same edit is pending in both cases. The close box must return 2 and leave 0.5 stored; OK
    // must return 1 and store 1.5.
    for (const auto& c : { Case { true, 2, 0.5f }, Case { false, 1, 1.5f } })
    {
        PropertyContainer settings;
        settings.setProperty(1, 0.5f, false);
        DialogRecorder recorder;
        TabbedPropertyEditor dialog;
        dialog.addListener(&recorder);
        dialog.addPage("Audio", &settings, { textRow(1, "Gain") });
        editorOf(dialog, 0, 0).setText("1.5", true);
        std::thread user;
        std::atomic<bool> done{false};
        // Posted before runModal, because that call blocks this thread; the message is then
        // handled inside the modal loop.
        if (c.closeBox)
            juce::MessageManager::callAsync([&dialog] { dialog.userTriedToCloseWindow(); });
        else
            juce::MessageManager::callAsync([&] {
                // Read inside the loop, when runModal has put the dialog on the desktop and it has
                // a window id.
                const auto window = windowId(dialog);
                user = std::thread([window, &done] {
                    uitest::xdotool({ "sleep", "0.3" });
                    // The centre of OK, which lies at (16, 536) and measures 116 x 28 in the
                    // default 720 x 580 dialog: (74, 550).
                    click(window, 16 + 58, 536 + 14);
                    // A click that went astray leaves the modal loop running.
                    if (!uitest::endModalsLeftOpen(10000))
                        ADD_FAILURE() << "the click did not end the dialog";
                    done = true;
                });
            });
        const int result = dialog.runModal("velk-tabbed-dialog");
        // Only the OK case starts a thread, and it refers to locals of this pass, so it has to be
        // joined before the pass ends.
        if (user.joinable())
            uitest::joinDriver(user, done);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(settings.getProperty<float>(1), c.stored);
        EXPECT_EQ(recorder.applies, c.closeBox ? 0 : 1);
        EXPECT_FALSE(dialog.isOnDesktop());
    }
}

// --- Folder list editor ---------------------------------------------------------

namespace
{
struct PathRecorder : PathListEditor::Listener
{
    void pathListChanged(const juce::String& paths) override { reports.add(paths); }
    juce::StringArray reports;
};

// Joined with "|" rather than the list's own ";", so that a row which itself contains a semicolon
// can be told from two rows.
juce::String rowsOf(PathListEditor& editor)
{
    juce::StringArray rows;
    for (const auto& p : editor.getPaths())
        rows.add(p);
    return rows.joinIntoString("|");
}
} // namespace

TEST_F(DialogTest, FolderListEditsAndReportsOnlyOnOk)
{
    // Empty entries are dropped, both between two separators and after the last one.
    PathListEditor editor("a;;b;");
    PathRecorder recorder;
    editor.addListener(&recorder);
    EXPECT_EQ(rowsOf(editor), "a|b");
    EXPECT_EQ(editor.getNumRows(), 2);
    // These bounds are for 600 x 400. The list ends at 16 + 336 = 352, where the small buttons
    // begin, and the move-down button ends at 552 + 32 = 584, in line with the list's right edge.
    EXPECT_EQ(editor.getListBox().getBounds(), juce::Rectangle<int>(16, 16, 568, 336));
    EXPECT_EQ(editor.getOkButton().getBounds(), juce::Rectangle<int>(16, 360, 96, 28));
    EXPECT_EQ(editor.getCancelButton().getBounds(), juce::Rectangle<int>(120, 360, 96, 28));
    EXPECT_EQ(editor.getMoveDownButton().getBounds(), juce::Rectangle<int>(552, 352, 32, 28));
    EXPECT_EQ(editor.getAddButton().getBounds(), juce::Rectangle<int>(456, 352, 32, 28));
    EXPECT_EQ(editor.getRemoveButton().getName(), "removeButton");

    // No selection: nothing moves or goes.
    for (auto* b : { &editor.getMoveUpButton(), &editor.getMoveDownButton(), &editor.getRemoveButton() })
        editor.buttonClicked(b);
    // The handlers were called directly, so the case of no selection is covered in the code behind
    // the buttons and not merely by their state.
    EXPECT_EQ(rowsOf(editor), "a|b");

    // The first row up and the last row down change nothing.
    editor.getListBox().selectRow(0);
    editor.buttonClicked(&editor.getMoveUpButton());
    EXPECT_EQ(rowsOf(editor), "a|b");
    editor.getListBox().selectRow(1);
    editor.buttonClicked(&editor.getMoveDownButton());
    EXPECT_EQ(rowsOf(editor), "a|b");
    // The selection travels with the moved row, from 1 to 0, so the next press of a move button
    // acts on the same folder.
    editor.buttonClicked(&editor.getMoveUpButton());
    EXPECT_EQ(rowsOf(editor), "b|a");
    EXPECT_EQ(editor.getListBox().getSelectedRow(), 0);
    editor.buttonClicked(&editor.getMoveDownButton());
    EXPECT_EQ(rowsOf(editor), "a|b");
    EXPECT_EQ(editor.getListBox().getSelectedRow(), 1);

    // Folders come from the chooser; cancelling it changes nothing.
    juce::StringArray answers { "/data/vst", "", "/data/vst" };
    // Stands in for the real chooser and answers at once. An empty answer becomes an empty File,
    // which is how a cancelled chooser is reported.
    PathListEditor::folderChooserHook = [&](std::function<void(const juce::File&)> chosen) {
        const auto answer = answers[0];
        // Each opening uses up one answer, so the number left over also tells whether a chooser
        // was opened at all.
        answers.remove(0);
        chosen(answer.isEmpty() ? juce::File() : juce::File(answer));
    };
    for (int i = 0; i < 3; ++i)
        editor.buttonClicked(&editor.getAddButton());
    // Three presses give two rows: the cancelled one adds none, and a folder already in the list
    // is added again.
    EXPECT_EQ(rowsOf(editor), "a|b|/data/vst|/data/vst");
    answers = { "/opt/plugins" };
    // A double click on an existing row replaces that folder in place instead of adding one.
    editor.listBoxItemDoubleClicked(1, mouseAt(editor, {}));
    EXPECT_EQ(rowsOf(editor), "a|/opt/plugins|/data/vst|/data/vst");
    answers = { "/never" };
    // The four rows are numbered 0 to 3, so 4 is the first index past the end.
    editor.listBoxItemDoubleClicked(4, mouseAt(editor, {}));
    EXPECT_EQ(rowsOf(editor), "a|/opt/plugins|/data/vst|/data/vst");
    EXPECT_EQ(answers.size(), 1); // no chooser below the last row
    // Cleared because it refers to the local answers.
    PathListEditor::folderChooserHook = nullptr;

    editor.getListBox().selectRow(2);
    editor.buttonClicked(&editor.getRemoveButton());
    // Only the selected one of the two equal rows goes, as removal is by row and not by text.
    EXPECT_EQ(rowsOf(editor), "a|/opt/plugins|/data/vst");
    EXPECT_EQ(editor.getListBox().getNumSelectedRows(), 0);
    // All the edits so far were to the editor's own copy; listeners have heard nothing yet.
    EXPECT_TRUE(recorder.reports.isEmpty());

    editor.setVisible(true);
    editor.buttonClicked(&editor.getOkButton());
    EXPECT_EQ(recorder.reports, juce::StringArray { "a;/opt/plugins;/data/vst" });
    EXPECT_FALSE(editor.isVisible());

    PathListEditor empty("");
    PathRecorder none;
    empty.addListener(&none);
    empty.buttonClicked(&empty.getCancelButton());
    EXPECT_TRUE(none.reports.isEmpty());
    // OK reports even when the list has no rows, unlike Cancel, so a listener learns that the list
    // is now empty.
    empty.buttonClicked(&empty.getOkButton());
    EXPECT_EQ(none.reports, juce::StringArray { "" });

    // A semicolon inside double quotes does not split the entry, and the quotes stay part of the
    // row's text.
    PathListEditor quoted("\"c;d\";e");
    EXPECT_EQ(rowsOf(quoted), "\"c;d\"|e");
}

TEST_F(DialogTest, FolderListAnOkFromTheRealWindow)
{
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        PathListEditor editor("/first;/second");
        PathRecorder recorder;
        editor.addListener(&recorder);
        editor.setName("velk-folder-list");
        editor.addToDesktop(0);
        editor.setTopLeftPosition(0, 0);
        editor.setVisible(true);
        juce::Image shot;
        whilePumping([&] {
            const auto id = windowId(editor);
            click(id, 100, 16 + 16 + 8); // the second row
            uitest::xdotool({ "sleep", "0.2" });
            // Taken while the second row is still selected and in its place, before the move, and
            // before OK hides the window.
            shot = uitest::screenshot(id);
            // The move-up button is 32 x 28 at (520, 352), so this is its centre.
            click(id, 600 - 80 + 16, 400 - 48 + 14); // move up
            click(id, 16 + 48, 400 - 40 + 14);      // OK
        });
        EXPECT_EQ(recorder.reports, juce::StringArray { "/second;/first" });
        ASSERT_TRUE(shot.isValid());
        uitest::keepScreenshot(shot, "velk-folder-list.png");
        const auto highlight = theme.findColour(BaseTheme::highlightColourId);
        // A point inside the second row, far enough right to miss the short path and show only the
        // row's background.
        EXPECT_TRUE(uitest::near(shot.getPixelAt(500, 16 + 1 + 26), highlight, 2))
            << uitest::describe(shot.getPixelAt(500, 16 + 1 + 26));
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// --- Partner about box ---------------------------------------------------------

TEST_F(DialogTest, PartnerAboutBoxHoverImageAndAddress)
{
    testsupport::TemporaryFolder folder("velk-partner");
    const juce::File bin(folder.file("bin")), log(folder.file("xdg-open.log"));
    bin.createDirectory();
    bin.getChildFile("xdg-open").replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                                     log.getFullPathName() + "'\n",
                                                 false, false, "\n");
    // Without the permission bit the search through PATH would pass over this script.
    bin.getChildFile("xdg-open").setExecutePermission(true);
    // The folder goes in front, so the script is found before any installed xdg-open; the rest of
    // PATH stays, since xdotool and the shell are needed too.
    testsupport::ScopedEnvironmentVariable path("PATH", bin.getFullPathName().toStdString() + ":" +
                                                            std::string(std::getenv("PATH")));

    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    VelkQuavixAboutDialog box;
    EXPECT_EQ(box.getPartnerButton().getBounds(), juce::Rectangle<int>(66, 148, 144, 64));
    EXPECT_EQ(box.getPartnerButton().getTooltip(),
              juce::String::fromUTF8("Visit the QUAVIX website \xe2\x80\x93 https://quavix.example/"));
    EXPECT_EQ(box.getWidth(), 440);

    juce::Component centre;
    centre.setBounds(300, 200, 600, 400);
    centre.addToDesktop(0);
    centre.setVisible(true);
    auto* window = VelkQuavixAboutDialog::launch(&centre, "Dialogue Isolate");
    ASSERT_NE(window, nullptr);
    // Turns null by itself when the window is deleted, which is what the end of the test waits
    // for. The plain pointers to the window and its content are not valid after that.
    juce::Component::SafePointer<juce::DialogWindow> safe(window);
    uitest::pump(200);
    EXPECT_EQ(window->getName(), "About Dialogue Isolate");
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_EQ(window->getScreenBounds().getCentre(), centre.getScreenBounds().getCentre());
    auto* content = dynamic_cast<VelkQuavixAboutDialog*>(window->getContentComponent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getTitleLabel().getText(), "Dialogue Isolate");
    // Screenshots and pointer positions count from the window's corner, so the button's screen
    // position is converted. This also takes in any title bar or border around the content.
    const auto button = content->getPartnerButton().getScreenBounds() - window->getScreenPosition();
    // Leaves out 8 pixels on each side, so only the picture counts: 144 x 64 becomes 128 x 48.
    const auto inner = button.reduced(8);

    juce::Image before, hovered;
    whilePumping([&] {
        const auto id = windowId(*window);
        // Parks the pointer in the window's corner, away from the button, for the picture without
        // hover.
        move(id, 5, 5);
        before = uitest::screenshot(id);
        move(id, button.getX() + 70, button.getY() + 20);
        uitest::xdotool({ "sleep", "0.3" });
        hovered = uitest::screenshot(id);
        uitest::xdotool({ "click", "1" });
        uitest::xdotool({ "sleep", "0.3" });
    });
    EXPECT_EQ(uitest::waitForLine(log), "https://quavix.example/");

    ASSERT_TRUE(before.isValid() && hovered.isValid());
    uitest::keepScreenshot(hovered, "velk-partner-about.png");
    auto count = [&](const juce::Image& image, juce::Colour colour) {
        // The helper counts the pixels that differ, so the matches are the rest of the 6144 in the
        // inner area.
        return inner.getWidth() * inner.getHeight() - uitest::countDifferent(image, inner, colour, 3);
    };
    EXPECT_GT(count(before, juce::Colours::white), 300);
    // The two zero counts matter as much as the large ones: they show that hovering swaps one
    // image for the other and does not draw it on top.
    EXPECT_EQ(count(before, juce::Colour(0xffe0e0b0)), 0);
    EXPECT_GT(count(hovered, juce::Colour(0xffe0e0b0)), 300);
    EXPECT_EQ(count(hovered, juce::Colours::white), 0);

    // OK hides the window, which then deletes itself.
    for (auto* child : content->getChildren())
        if (child->getName() == "okButton")
            dynamic_cast<juce::Button*>(child)->triggerClick();
    // The deletion happens later from the message loop, so the loop is run for up to 100 x 20 ms,
    // two seconds.
    for (int i = 0; i < 100 && safe != nullptr; ++i)
        uitest::pump(20);
    EXPECT_EQ(safe, nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// --- The gallery's scenes, as a user meets them --------------------------------

namespace
{
// One gallery program showing a scene; its output lines are what the scene's
// listeners received.
struct GalleryScene
{
    // Starts the program and waits for its "ready" line before looking for the window. If the
    // start, the line or the window fails, the window id stays empty, and the test has to check it
    // before sending input.
    GalleryScene(const std::string& scene, const std::string& size)
    {
        static int counter = 0;
        // The counter gives each program its own title, so the search cannot pick up the window of
        // an earlier scene.
        title = "velk-dialogs-" + scene + "-" + std::to_string(++counter);
        child = std::make_unique<uitest::Child>(std::vector<std::string> { VELK_GALLERY, "--scene", scene, "--theme",
                                                                           "dark", "--size", size, "--title", title });
        if (child->started() && child->waitForLine("ready"))
            window = uitest::findWindow(title);
        // Typed text and keys go to the window with the focus, not to the one under the pointer.
        if (!window.empty())
            uitest::xdotool({ "windowfocus", "--sync", window });
    }
    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};
} // namespace

TEST_F(DialogTest, GalleryScenesAnswerRealInput)
{
    struct Case
    {
        const char* scene;
        const char* size;
        std::vector<std::vector<std::string>> input; // xdotool commands; "W" is the scene's window
        const char* line;
    };
    // The clicks rely on the sizes given: at 720x580, (74, 550) is the centre of OK, and at
    // 600x400, (64, 374) is the centre of the folder list's OK. The triple click selects the old
    // value, so the typed text replaces it. In the picker scene the later moves have no window
    // argument and are therefore screen positions, and "value 2" is the number of steps picked.
    const std::vector<Case> cases = {
        { "tabbeddialog", "720x580",
          { { "mousemove", "--window", "W", "400", "73" }, { "click", "--repeat", "3", "1" }, { "type", "0.25" },
            { "mousemove", "--window", "W", "74", "550" }, { "click", "1" } },
          "apply 1" },
        { "undopicker", "300x260",
          { { "mousemove", "--window", "W", "74", "32" }, { "click", "1" }, { "sleep", "0.4" },
            { "mousemove", "40", "60" }, { "mousemove", "40", "100" }, { "sleep", "0.3" }, { "click", "1" } },
          "value 2" },
        { "folderlist", "600x400", { { "mousemove", "--window", "W", "64", "374" }, { "click", "1" } },
          "paths /usr/lib/vst;/home/user/.vst" },
        { "gauges", "360x240", { { "mousemove", "--window", "W", "200", "138" }, { "click", "1" } },
          "toggle Spectral smoothing with a long title on" },
        { "wizard", "640x480", { { "mousemove", "--window", "W", "584", "20" }, { "click", "1" } }, "page Restore" },
        { "floatingwindow", "300x200",
          { { "mousemove", "--window", "W", "60", "30" }, { "click", "1" }, { "sleep", "0.4" }, { "key", "Escape" } },
          "content deleted" },
    };
    for (const auto& c : cases)
    {
        GalleryScene scene(c.scene, c.size);
        ASSERT_FALSE(scene.window.empty()) << c.scene;
        uitest::xdotool({ "sleep", "0.3" });
        // Copied, because the table is constant and the placeholder is replaced by this run's
        // window id.
        for (auto args : c.input)
        {
            for (auto& a : args)
                if (a == "W")
                    a = scene.window;
            ASSERT_TRUE(uitest::xdotool(args)) << c.scene;
            uitest::xdotool({ "sleep", "0.1" });
        }
        // The line comes from another process, so up to three seconds are allowed; on a failure
        // all the output so far is printed with it.
        EXPECT_TRUE(scene.child->waitForLine(c.line, 3000)) << c.scene << ":\n" << scene.child->output();
    }
}

TEST_F(DialogTest, FolderListAddsAFolderChosenInTheRealChooser)
{
    testsupport::TemporaryFolder folder("velk-chooser");
    const juce::File chosen(folder.file("plug-ins"));
    ASSERT_TRUE(chosen.createDirectory());
    PathListEditor editor("/first");
    editor.setName("velk-folder-chooser");
    editor.addToDesktop(0);
    editor.setTopLeftPosition(0, 0);
    editor.setVisible(true);
    std::string chooser;
    juce::Image shot;
    whilePumping([&] {
        // The centre of the add button, 32 x 28 at (456, 352).
        click(windowId(editor), 600 - 144 + 16, 400 - 48 + 14); // add
        // An empty id after five seconds ends the steps early; the assertion after the pump then
        // reports it on the test's own thread.
        chooser = uitest::findWindow("Import Folder", 5000);
        if (chooser.empty())
            return;
        // Where the chooser's file box and Open button are, in its window.
        juce::Point<int> fileBox, open;
        {
            const juce::MessageManagerLock lock;
            // The chooser here is JUCE's own dialog in this process, so its controls can be found
            // among the desktop components. The lock is held because this runs on the helper
            // thread.
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)))
                {
                    // A std::function, so that the lambda can call itself by name for each child.
                    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
                        for (auto* child : c.getChildren())
                        {
                            // Converted from the child's own coordinates to the dialog's, because
                            // click takes positions within the window.
                            const auto centre = box->getLocalArea(child, child->getLocalBounds()).getCentre();
                            // Hidden text editors are left out. If several match, the last one met
                            // in the walk is kept.
                            if (dynamic_cast<juce::TextEditor*>(child) != nullptr && child->isShowing())
                                fileBox = centre;
                            if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == "Open")
                                open = centre;
                            walk(*child);
                        }
                    };
                    walk(*box);
                }
        }
        uitest::xdotool({ "windowfocus", "--sync", chooser });
        uitest::xdotool({ "sleep", "0.3" });
        click(chooser, fileBox.x, fileBox.y);
        // The whole path is typed with 20 ms between keys, so the chooser need not start in any
        // particular folder.
        uitest::xdotool({ "type", "--delay", "20", chosen.getFullPathName().toStdString() });
        uitest::xdotool({ "key", "Return" }); // opens the typed folder
        uitest::xdotool({ "sleep", "0.3" });
        shot = uitest::screenshot(chooser);
        click(chooser, open.x, open.y); // Open: the folder on show
        uitest::xdotool({ "sleep", "0.3" });
    });
    ASSERT_FALSE(chooser.empty()) << "no chooser window";
    if (shot.isValid())
        uitest::keepScreenshot(shot, "velk-folder-chooser.png");
    // The new row goes after the existing one and holds the full path of the folder.
    EXPECT_EQ(rowsOf(editor), "/first|" + chosen.getFullPathName());
}
