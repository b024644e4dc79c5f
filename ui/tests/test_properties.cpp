// Settings pages: row layout, edits announced before they are stored, text,
// choice and time rows applied, and the modal dialog driven by real key
// presses (xdotool) on a private X server.
#include "core/PropertyRepresentations.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace velk;

namespace
{
class PropertyPage : public ::testing::Test
{
protected:
    // The helper returns an error text, empty on success. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so no component is built without a display.
    void SetUp() override { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }
};

// Logs what a page tells its listeners, so a test can check that edits are announced separately
// from being applied.
struct Recorder : PropertyPageComponent::Listener
{
    void onApply(PropertyPageComponent*, PropertyContainer*) override { ++applies; }
    void onUserChangedValue(PropertyPageComponent*, int id, const Variant& value) override
    {
        // Storing text lets one vector hold changes of different types. A float is written with
        // six decimals, hence 1=1.500000.
        changes.push_back(std::to_string(id) + "=" + value.toString());
    }
    int applies = 0;
    std::vector<std::string> changes;
};

std::shared_ptr<BasePropertyRepresentation> text(int id, const char* label)
{
    return std::make_shared<TextEditorRepresentation>(id, label, std::list<std::string> {});
}

// The cast is not checked, so the row must exist and its control must be a text editor. That holds
// for text and time rows, but not for choice, button or header rows.
juce::TextEditor& editorOf(PropertyEditor& page, size_t row)
{
    return *dynamic_cast<juce::TextEditor*>(page.getRows()[row]->getControlComponent());
}
} // namespace

TEST_F(PropertyPage, RowsAndButtonsAreLaidOut)
{
    PropertyContainer c;
    c.setProperty(1, std::string("x"), false);
    PropertyEditor page("Settings", &c, PropertyEditor::window);
    page.addRepresentations({ text(1, "Name"), std::make_shared<ButtonRepresentation>(nullptr, 0, nullptr, "", "..."),
                              std::make_shared<HeaderRepresentation>("Section") });
    const auto& rows = page.getRows();
    ASSERT_EQ(rows.size(), 3u);
    // Across the page, a margin of 16 and a label of 224 bring the control to 240; it ends at 544,
    // and after a gap of 8 the button takes 552 to 584, leaving 16 of the 600.
    EXPECT_EQ(rows[0]->getLabelComponent()->getBounds(), juce::Rectangle<int>(16, 16, 224, 24));
    // An ordinary label gets a colon appended; the header checked below keeps its text as given.
    EXPECT_EQ(dynamic_cast<juce::Label*>(rows[0]->getLabelComponent())->getText(), "Name:");
    EXPECT_EQ(rows[0]->getControlComponent()->getBounds(), juce::Rectangle<int>(240, 16, 304, 24));
    EXPECT_EQ(rows[1]->getLabelComponent(), nullptr);
    // A button without a label shares the line of the row before it, so it has the same y of 16.
    EXPECT_EQ(rows[1]->getControlComponent()->getBounds(), juce::Rectangle<int>(552, 16, 32, 24));
    // The first line ends at 40 and a gap of 8 follows. The button added no height, or the header
    // would start lower.
    EXPECT_EQ(rows[2]->getLabelComponent()->getBounds(), juce::Rectangle<int>(16, 48, 600, 32));
    EXPECT_EQ(dynamic_cast<juce::Label*>(rows[2]->getLabelComponent())->getText(), "Section");
    EXPECT_EQ(page.getWidth(), 600);
    // The header ends at 80, the buttons start 12 below it at 92 and are 28 high, and a margin of
    // 16 closes the page at 136.
    EXPECT_EQ(page.getHeight(), 136);
    EXPECT_EQ(page.getOkButton()->getBounds(), juce::Rectangle<int>(16, 92, 96, 28));
    EXPECT_EQ(page.getCancelButton()->getBounds(), juce::Rectangle<int>(120, 92, 96, 28));
    // Apply stays hidden until a listener is registered, which the lines below do.
    EXPECT_FALSE(page.getApplyButton()->isVisible());
    Recorder recorder;
    page.addListener(&recorder);
    EXPECT_TRUE(page.getApplyButton()->isVisible());
    EXPECT_EQ(page.getApplyButton()->getBounds(), juce::Rectangle<int>(224, 92, 96, 28));

    // a label-less button first sits at the right and takes no height
    PropertyEditor other("Other", &c, PropertyEditor::window);
    other.addRepresentations({ std::make_shared<ButtonRepresentation>(nullptr, 0, nullptr, "", "a"), text(1, "Name") });
    EXPECT_EQ(other.getRows()[0]->getControlComponent()->getBounds(), juce::Rectangle<int>(552, 16, 32, 24));
    // The button came first and used up no height, so the text row still starts at the top margin,
    // beside it.
    EXPECT_EQ(other.getRows()[1]->getLabelComponent()->getY(), 16);
}

TEST_F(PropertyPage, EditsAreAnnouncedThenStoredOnApply)
{
    PropertyContainer c;
    // The type stored here decides how the typed text is read back, so the literals matter: 0LL
    // makes property 4 a long long and not an int.
    c.setProperty(1, 0.5f, false);
    c.setProperty(2, 7, false);
    c.setProperty(3, true, false);
    c.setProperty(4, 0LL, false);
    c.setProperty(5, 3, false);
    PropertyEditor page("Settings", &c, PropertyEditor::embedded);
    Recorder recorder;
    page.addListener(&recorder);
    page.addRepresentations({ text(1, "Gain"), text(2, "Count"), text(3, "Switch"),
                              std::make_shared<TimeCodeRepresentation>(4, "Start", 48000.0),
                              std::make_shared<MultipleChoiceRepresentation<int>>(
                                  5, "Mode", std::vector<std::tuple<int, std::string>> { { 1, "One" }, { 2, "Two" } }) });
    EXPECT_EQ(editorOf(page, 2).getText(), "On");
    EXPECT_EQ(editorOf(page, 3).getText(), "00:00:00:000");
    auto* choice = dynamic_cast<juce::ComboBox*>(page.getRows()[4]->getControlComponent());
    // JUCE combo boxes use id 0 for no selection. The stored 3 is kept until the user picks
    // something.
    EXPECT_EQ(choice->getSelectedId(), 0); // 3 matches no choice

    struct Case
    {
        size_t row;
        const char* typed;
    };
    // One edit per text-like row. The integer is read up to its first non-digit, giving 12, and
    // the switch ignores case. The time is 90.25 seconds, which at 48000 samples per second makes
    // 4332000.
    for (const Case& c2 : { Case { 0, "1.5" }, Case { 1, "12abc" }, Case { 2, "oN" }, Case { 3, "0:01:30,250" } })
        editorOf(page, c2.row).setText(c2.typed, true);
    // A JUCE text editor posts its change notice as a message, so the message loop has to run
    // before the recorder is read.
    uitest::pump(50);
    EXPECT_EQ(recorder.changes, (std::vector<std::string> { "1=1.500000", "2=12", "4=4332000" })) // "oN" equals the stored true
        << recorder.changes.size();
    // Announcing an edit leaves the container alone; the new value is written by apply().
    EXPECT_EQ(c.getProperty<float>(1), 0.5f); // not stored yet

    page.apply();
    EXPECT_EQ(recorder.applies, 1);
    EXPECT_EQ(c.getProperty<float>(1), 1.5f);
    EXPECT_EQ(c.getProperty<int>(2), 12);
    EXPECT_TRUE(c.getProperty<bool>(3));
    EXPECT_EQ(c.getProperty<long long>(4), 4332000LL);
    EXPECT_EQ(c.getProperty<int>(5), 3); // no selection stores nothing
    EXPECT_EQ(editorOf(page, 1).getText(), "12"); // rows show what the container holds

    editorOf(page, 1).setText("abc", true);
    editorOf(page, 2).setText("yes", true);
    page.apply();
    // Text without leading digits is read as 0. In the same way, yes is not a word for true, so
    // the switch goes off.
    EXPECT_EQ(c.getProperty<int>(2), 0);
    EXPECT_FALSE(c.getProperty<bool>(3));

    // Numbers beyond the types' ranges: ints clamp, floats keep their value.
    struct Range
    {
        const char* typedFloat;
        const char* typedInt;
        float storedFloat;
        int storedInt;
    };
    // The largest float is about 3.4028e38, so 1e39 and inf are refused and the earlier 1.5 stays.
    // Integers clamp to 2147483647, and below zero to -2147483647 rather than the type's true
    // minimum. The case with 3.4e38 must stay last, because it replaces the 1.5 the others expect
    // to find.
    for (const Range& r : { Range { "1e39", "99999999999", 1.5f, std::numeric_limits<int>::max() },
                            Range { "-1e39", "-99999999999", 1.5f, -std::numeric_limits<int>::max() },
                            Range { "inf", "2147483647", 1.5f, std::numeric_limits<int>::max() },
                            Range { "3.4e38", "-7", 3.4e38f, -7 } })
    {
        editorOf(page, 0).setText(r.typedFloat, true);
        editorOf(page, 1).setText(r.typedInt, true);
        page.apply();
        EXPECT_EQ(c.getProperty<float>(1), r.storedFloat) << r.typedFloat;
        EXPECT_EQ(c.getProperty<int>(2), r.storedInt) << r.typedInt;
    }
}

TEST_F(PropertyPage, EmptyDialogSaysSo)
{
    PropertyEditor page("Nothing", nullptr, PropertyEditor::modalDialog);
    // With neither a container nor rows, the page gets a single label and no control, so the null
    // container must be tolerated.
    PropertyEditor::addDialogRows(page, {});
    ASSERT_EQ(page.getRows().size(), 1u);
    EXPECT_EQ(dynamic_cast<juce::Label*>(page.getRows()[0]->getLabelComponent())->getText(),
              "No properties to edit... :(");
    EXPECT_EQ(page.getHeight(), 16 + 40 + 48);
}

TEST_F(PropertyPage, ModalDialogWithRealKeys)
{
    ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
    struct Case
    {
        const char* title;
        std::shared_ptr<BasePropertyRepresentation> row;
        const char* typed;
        const char* key;
        int result;
        Variant stored;
    };
    // Titles differ because the typist finds its window by title. Escape must return 2 and leave
    // the stored 0.5 although 1.5 was typed; Return gives 1 and stores the parsed value.
    const Case cases[] = {
        { "velk-modal-escape", text(1, "Gain"), "1.5", "Escape", 2, Variant(0.5f) },
        { "velk-modal-return", text(1, "Gain"), "1.5", "Return", 1, Variant(1.5f) },
        { "velk-modal-int", text(2, "Count"), "12abc", "Return", 1, Variant(12) },
        { "velk-modal-time", std::make_shared<TimeCodeRepresentation>(4, "Start", 48000.0), "0:01:30,250", "Return", 1,
          Variant(4332000LL) },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.title);
        // Made anew for each case, so a value stored by one dialog cannot satisfy the next.
        PropertyContainer c;
        c.setProperty(1, 0.5f, false);
        c.setProperty(2, 7, false);
        c.setProperty(4, 0LL, false);
        const int id = k.row->getPropertyId();
        juce::Component focus;
        // A key that goes astray would leave the dialog waiting for ever:
        // after 30 s the watchdog closes it from the message thread.
        std::mutex lock;
        std::condition_variable ended;
        // Shared by three threads and touched only under the mutex. The other flag, fired, is
        // atomic because the watchdog sets it by itself.
        bool finished = false;
        std::atomic<bool> fired { false };
        std::thread watchdog([&] {
            std::unique_lock guard(lock);
            // With a predicate, wait_for returns false only if finished is still false after the
            // 30 seconds. Early wake-ups do not count, and a dialog that ended before the wait
            // began is noticed at once.
            if (!ended.wait_for(guard, std::chrono::seconds(30), [&] { return finished; }))
            {
                fired = true;
                // Modal components belong to the message thread, so the call is posted there
                // instead of being made here.
                juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
            }
        });
        // Real key events go to the focused window; a sequence that went
        // astray (the focus came late) is typed again while the dialog stays.
        const auto dialogEnded = [&] {
            std::lock_guard guard(lock);
            return finished;
        };
        // showModalDialog blocks the calling thread until the dialog closes, so the keys must come
        // from a thread started before it. If no window is found, nothing is typed and the
        // watchdog ends the dialog.
        std::thread typist([&] {
            const std::string window = uitest::findWindow(k.title);
            if (window.empty())
                return;
            // Up to five tries, each with 0.6 seconds of pauses and at most 3 seconds of waiting.
            // That adds up to 18 seconds plus typing time, which is meant to fit within the
            // watchdog's 30.
            for (int attempt = 0; attempt < 5 && !dialogEnded(); ++attempt)
            {
                uitest::xdotool({ "windowfocus", "--sync", window });
                uitest::xdotool({ "sleep", "0.3" });
                // Selects the present text so that typing replaces it. A second try would
                // otherwise append to what the first one left.
                uitest::xdotool({ "key", "ctrl+a" });
                uitest::xdotool({ "type", "--delay", "50", k.typed });
                uitest::xdotool({ "sleep", "0.3" });
                uitest::xdotool({ "key", k.key });
                for (int wait = 0; wait < 30 && !dialogEnded(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const int result = PropertyEditor::showModalDialog(k.title, &c, &focus, { k.row }, nullptr);
        {
            std::lock_guard guard(lock);
            // Set under the lock before notifying, so the watchdog cannot miss the change between
            // its check and its wait.
            finished = true;
        }
        ended.notify_all();
        // Both threads hold references to locals of this loop pass, so they must finish before the
        // pass ends. A std::thread destroyed while still joinable would also terminate the
        // program.
        typist.join();
        watchdog.join();
        EXPECT_FALSE(fired.load()) << "the keys did not end the dialog; the watchdog closed it";
        EXPECT_EQ(result, k.result) << k.key;
        // Compared as text, so one check serves float, int and long long alike.
        EXPECT_EQ(c.getVariant(id).toString(), k.stored.toString()) << k.typed;
    }
}
