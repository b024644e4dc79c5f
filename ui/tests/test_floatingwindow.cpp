// The floating desktop window on a private X server: placement, Escape with
// and without modifiers, contents that refuse closing, hide themselves from
// their own button or are deleted by their owner. Also run under
// AddressSanitizer, which catches a content freed while its handler runs or
// freed twice.
#include "core/PropertyRepresentations.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace velk;

namespace
{
class FloatingWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty string means that the display started. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no window is created without a display to hold it.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        velk::startPendingEventWake(); // clicks taken into Xlib's queue are not left waiting
        ASSERT_NE(uitest::findProgram("xdotool"), "") << "xdotool is not installed";
    }
};

// Gives the native handle as a decimal number, a form xdotool accepts as a window argument. JUCE
// takes the handle from the component's desktop peer, so the component must be on the desktop
// first; without a peer the handle is null and the result is "0".
std::string windowId(juce::Component& c)
{
    return std::to_string(reinterpret_cast<uintptr_t>(c.getWindowHandle()));
}

// Runs the steps on a thread while this thread runs the message loop.
void whilePumping(const std::function<void()>& steps)
{
    // Atomic because the worker sets it while this thread polls it. The xdotool steps block, and
    // the window can react to them only while messages are dispatched here, so they run on the
    // worker and must leave JUCE objects alone.
    std::atomic<bool> done { false };
    std::thread worker([&] {
        steps();
        done = true;
    });
    while (!done)
        uitest::pump(10);
    worker.join();
    // Handles events that the last step caused but that were still queued when the worker ended.
    uitest::pump(50);
}

// Waits (running the message loop) until the window is gone.
bool gone(const juce::Component::SafePointer<FloatingDesktopWindow>& w, int milliseconds = 2000)
{
    // The SafePointer turns null when the window is deleted, which ends the wait early. The
    // default allows 200 rounds of 10 ms; a caller that expects the window to stay passes less,
    // since it has to sit through the whole wait.
    for (int i = 0; i < milliseconds / 10 && w != nullptr; ++i)
        uitest::pump(10);
    return w == nullptr;
}

// A content whose life is written into a log.
class LoggedContent : public FloatingDesktopComponent
{
public:
    // The log is kept by reference and the destructor writes to it, so a test must declare its log
    // before the content or window that uses it.
    explicit LoggedContent(std::vector<std::string>& l, bool canClose = true) : log(l), closable(canClose)
    {
        button.setButtonText("Hide");
        button.onClick = [this] {
            log.push_back("handler start");
            setVisible(false);
            // Still inside the handler: the content must be alive here.
            log.push_back("handler end " + getName().toStdString());
        };
        setName("content");
        addAndMakeVisible(button);
        setSize(300, 200);
    }
    ~LoggedContent() override { log.push_back("deleted"); }
    bool queryCanClose() override { return closable; }
    void resized() override { button.setBounds(20, 20, 100, 30); }

    std::vector<std::string>& log;
    bool closable;
    juce::TextButton button;
};
} // namespace

TEST_F(FloatingWindowTest, PlacedCentredOrAtTheTopLeftCornerForHugeContents)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case
    {
        int w, h;
        juce::Point<int> at;
    };
    for (const auto& c : { Case { 400, 300, area.getCentre() - juce::Point<int>(200, 150) },
                           Case { area.getWidth() + 100, area.getHeight() + 100, { 0, 24 } } })
    {
        auto* content = new juce::Component();
        content->setSize(c.w, c.h);
        auto w = FloatingDesktopWindow::showWindow(content, nullptr, "velk-floating-place", true);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isOnDesktop());
        EXPECT_TRUE(w->isAlwaysOnTop());
        EXPECT_EQ(w->getScreenPosition(), c.at) << c.w;
        EXPECT_EQ(w->getBounds().getWidth(), c.w);
        EXPECT_EQ(w->getName(), "velk-floating-place");
        // Resizing the content must resize the window around the same top left corner: the centred
        // case is not centred again for the new 120 x 90 size.
        content->setSize(120, 90);
        EXPECT_EQ(w->getWidth(), 120);
        EXPECT_EQ(w->getScreenPosition(), c.at);
        w->userTriedToCloseWindow();
        // Closing takes the window off the desktop at once, but the window object is deleted later
        // from the message loop. That is why it can still be asked here, and why gone() has to
        // pump.
        EXPECT_FALSE(w->isOnDesktop());
        EXPECT_TRUE(gone(w));
    }
}

TEST_F(FloatingWindowTest, EscapeClosesUnlessAModifierIsHeldOrTheContentRefuses)
{
    juce::Component owner;
    owner.setWantsKeyboardFocus(true);
    owner.setSize(100, 100);
    owner.addToDesktop(0);
    owner.setVisible(true);
    struct Case
    {
        const char* keys;
        bool closable;
        bool closes;
    };
    for (const auto& c : { Case { "shift+Escape", true, false }, Case { "ctrl+Escape", true, false },
                           Case { "Escape", false, false }, Case { "Escape", true, true } })
    {
        std::vector<std::string> log;
        auto* content = new LoggedContent(log, c.closable);
        auto w = FloatingDesktopWindow::showWindow(content, &owner, "velk-floating-keys", true);
        ASSERT_NE(w, nullptr);
        const auto id = windowId(*w);
        whilePumping([&] {
            uitest::xdotool({ "windowfocus", "--sync", id });
            uitest::xdotool({ "sleep", "0.2" });
            uitest::xdotool({ "key", c.keys });
            uitest::xdotool({ "sleep", "0.3" });
        });
        // Where the window should stay open, 300 ms without a deletion counts as proof; where it
        // should close, up to 2 seconds are allowed and the wait ends as soon as it is gone.
        EXPECT_EQ(gone(w, c.closes ? 2000 : 300), c.closes) << c.keys << " closable " << c.closable;
        if (c.closes)
        {
            EXPECT_EQ(log, (std::vector<std::string> { "deleted" }));
            EXPECT_TRUE(owner.hasKeyboardFocus(true)); // the owner gets the focus back
        }
        else
        {
            EXPECT_TRUE(w->isOnDesktop());
            w->getContent()->setVisible(false); // closes it
            EXPECT_TRUE(gone(w));
        }
    }
}

TEST_F(FloatingWindowTest, ContentHiddenFromItsOwnButtonIsFreedOnceAfterTheHandler)
{
    std::vector<std::string> log;
    auto* content = new LoggedContent(log);
    auto w = FloatingDesktopWindow::showWindow(content, nullptr, "velk-floating-hide", true);
    ASSERT_NE(w, nullptr);
    const auto id = windowId(*w);
    whilePumping([&] {
        // The point is inside the button, which resized() puts at x 20 to 120 and y 20 to 50.
        uitest::xdotool({ "mousemove", "--window", id, "--sync", "60", "35" });
        uitest::xdotool({ "sleep", "0.2" });
        uitest::xdotool({ "click", "1" });
        uitest::xdotool({ "sleep", "0.3" });
    });
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(log, (std::vector<std::string> { "handler start", "handler end content", "deleted" }));
}

TEST_F(FloatingWindowTest, ContentDeletedByItsOwnerIsNotDeletedAgain)
{
    for (bool owns : { true, false })
    {
        std::vector<std::string> log;
        auto* content = new LoggedContent(log);
        auto w = FloatingDesktopWindow::showWindow(content, nullptr, "velk-floating-delete", owns);
        ASSERT_NE(w, nullptr);
        // Run with and without ownership by the window: in both cases the window must notice the
        // deletion, drop its pointer and close, and the log must hold a single "deleted".
        delete content;
        EXPECT_EQ(w->getContent(), nullptr);
        EXPECT_FALSE(w->isOnDesktop());
        EXPECT_TRUE(gone(w));
        EXPECT_EQ(log, (std::vector<std::string> { "deleted" })) << owns;
    }
}

TEST_F(FloatingWindowTest, ClosingTwiceDeletesOnceAndAnUnownedContentSurvives)
{
    std::vector<std::string> log;
    // On the stack, so a deletion by the window would be an error in itself. It is declared after
    // the log because its destructor still writes there, after the check that the log is empty.
    LoggedContent content(log);
    auto w = FloatingDesktopWindow::showWindow(&content, nullptr, "velk-floating-twice", false);
    ASSERT_NE(w, nullptr);
    w->userTriedToCloseWindow();
    w->userTriedToCloseWindow();
    content.setVisible(false);
    EXPECT_TRUE(gone(w));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(content.getParentComponent(), nullptr);
    EXPECT_FALSE(content.isVisible());
}

TEST_F(FloatingWindowTest, TabbedDialogClosedByItsOwnOkButton)
{
    // The settings dialog hides itself from its OK handler; the window then
    // deletes it once that handler has returned.
    struct Recorder : TabbedPropertyEditor::Listener
    {
        void propertyEditorApply(TabbedPropertyEditor*) override { log.push_back("apply"); }
        void propertyEditorClosed(TabbedPropertyEditor* d) override
        {
            log.push_back("closed " + std::to_string(d->changedPropertyIds.size()));
        }
        std::vector<std::string> log;
    } recorder;
    // The dialog keeps pointers to these settings and to the recorder, so both are declared before
    // it and outlive its deletion inside gone().
    PropertyContainer settings;
    settings.setProperty(1, std::string("a"), false);
    auto* dialog = new TabbedPropertyEditor();
    dialog->addListener(&recorder);
    dialog->addPage("General", &settings,
                    { std::make_shared<TextEditorRepresentation>(1, "Name", std::list<std::string> {}) });
    auto w = FloatingDesktopWindow::showWindow(dialog, nullptr, "velk-floating-settings", true);
    ASSERT_NE(w, nullptr);
    const auto id = windowId(*w);
    whilePumping([&] {
        // The dialog is given no size here, so this point on the OK button depends on the dialog's
        // own default size and layout; if those change, the click misses and nothing is logged.
        uitest::xdotool({ "mousemove", "--window", id, "--sync", "74", "550" });
        uitest::xdotool({ "sleep", "0.2" });
        uitest::xdotool({ "click", "1" });
        uitest::xdotool({ "sleep", "0.3" });
    });
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "apply", "closed 0" }));
}
