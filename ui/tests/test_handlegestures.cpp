// The gestures a handle drag opens, and the range menu's items and results.

#include "core/tests/support/TestProcessors.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/NumberMenu.h"

#include <gtest/gtest.h>

using namespace velk;
using velk::audio::HandleGestures;
using velk::audio::NumberMenu;
using velk::testsupport::RecordingListener;
using velk::testsupport::ThreeParameterProcessor;

namespace
{
// Keeps the recorder's "start " and "end " events in the order they arrived. Searching backwards
// from position 0 can match only at the very front, so this is a prefix test, and other kinds of
// event don't disturb the comparisons.
std::vector<std::string> gestureEvents(const RecordingListener& listener)
{
    std::vector<std::string> out;
    for (const auto& e : listener.events)
        if (e.rfind("start ", 0) == 0 || e.rfind("end ", 0) == 0)
            out.push_back(e);
    return out;
}
} // namespace

TEST(HandleGestures, OpensClearFlagsOnceAndEndsOnlyItsOwnInListOrder)
{
    ThreeParameterProcessor processor;
    RecordingListener listener(processor);
    // A slider holds parameter 1 already: the drag must not end its gesture.
    ASSERT_TRUE(processor.beginParameterGesture(1));
    HandleGestures gestures(&processor);
    EXPECT_TRUE(gestures.open(2));
    // Parameter 1 is already active, so open reports false, yet the index still joins the list
    // checked below. The result tells whether this call began the gesture, not whether the index
    // was kept.
    EXPECT_FALSE(gestures.open(1));
    EXPECT_TRUE(gestures.open(0));
    // A second press before the release appends; open ones are not reopened.
    EXPECT_FALSE(gestures.open(2));
    EXPECT_EQ(gestures.getIndices(), (std::vector<int> {2, 1, 0, 2}));
    gestures.endAll();
    EXPECT_TRUE(gestures.isEmpty());
    // "start 1" is the slider's own. The list 2, 1, 0, 2 then yields "end 2" and "end 0": 1 is
    // passed over because the drag did not begin it, and the second 2 brings no second end.
    EXPECT_EQ(gestureEvents(listener),
              (std::vector<std::string> {"start 1", "start 2", "start 0", "end 2", "end 0"}));
    EXPECT_TRUE(processor.isParameterGestureActive(1));
    EXPECT_FALSE(processor.isParameterGestureActive(0));
    EXPECT_FALSE(processor.isParameterGestureActive(2));
    processor.endParameterGesture(1);
}

TEST(HandleGestures, DestructionAndProcessorChangeEndWhatIsOpen)
{
    ThreeParameterProcessor first, second;
    {
        HandleGestures gestures(&first);
        gestures.open(0);
        gestures.open(2);
        // Changing the processor has to end the open gestures on the old one first, since
        // afterwards they could no longer be reached through this object.
        gestures.setProcessor(&second);
        EXPECT_FALSE(first.isParameterGestureActive(0));
        EXPECT_FALSE(first.isParameterGestureActive(2));
        gestures.open(1);
        EXPECT_TRUE(second.isParameterGestureActive(1));
    }
    // The panel went away during a drag: nothing stays set.
    EXPECT_FALSE(second.isParameterGestureActive(1));
    // A later gesture on the same parameter opens normally.
    RecordingListener listener(second);
    EXPECT_TRUE(second.beginParameterGesture(1));
    EXPECT_EQ(gestureEvents(listener), (std::vector<std::string> {"start 1"}));
    second.endParameterGesture(1);

    // Without a processor there is nothing to open: open answers false and endAll must still be
    // callable.
    HandleGestures none;
    EXPECT_FALSE(none.open(0));
    none.endAll();
}

TEST(NumberMenu, ItemsCarryTheValuesAndResultsMapToPositions)
{
    const std::vector<int> values {-3, -6, -12, -18, -24, -30, -36};
    // The second argument is the first item's ID and the rest count up from it, so seven values
    // take 12288 to 12294, the last being 12288 + 6.
    const juce::PopupMenu menu = NumberMenu::build(values, 12288);
    std::vector<std::pair<int, juce::String>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().text);
    ASSERT_EQ(items.size(), values.size());
    EXPECT_EQ(items.front(), std::make_pair(12288, juce::String("-3")));
    EXPECT_EQ(items.back(), std::make_pair(12294, juce::String("-36")));
    for (const auto& [id, text] : items)
        EXPECT_TRUE(text.startsWithChar('-')) << text;

    struct Case
    {
        int result;
        int index;
    };
    // Only 12288 to 12294 map to positions 0 to 6. Both neighbours of that range give -1, as does
    // 0, which JUCE returns for a menu dismissed without a choice.
    for (const Case& c : {Case {0, -1}, Case {12287, -1}, Case {12288, 0}, Case {12294, 6}, Case {12295, -1},
                          Case {-1, -1}})
        EXPECT_EQ(NumberMenu::indexOfResult(c.result, 12288, values.size()), c.index) << c.result;
}
