// Settings descriptions: choices and text fields working on a property map.
#include <gtest/gtest.h>

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"

#include <tuple>
#include <vector>

using velk::ButtonRepresentation;
using velk::HeaderRepresentation;
using velk::TimeCodeRepresentation;
using velk::MultipleChoiceBase;
using velk::MultipleChoiceRepresentation;
using velk::PropertyContainer;
using velk::TextEditorRepresentation;
using velk::Variant;

namespace
{
// The test lists these as A, C, B, so that a choice's position and its enum value can differ:
// position 3 is B, whose value is 1.
enum class Mode : int32_t
{
    A = 0,
    B = 1,
    C = 2
};

class Counter : public PropertyContainer::Listener
{
public:
    // Counts announcements only, which is enough to tell a stored choice from a refused one.
    void propertyChanged(int, const Variant&) override { ++count; }
    int count = 0;
};
} // namespace

TEST(MultipleChoice, ChoicesInGivenOrder)
{
    MultipleChoiceRepresentation<Mode> choice(4, "Signal type", {{Mode::A, "Auto"}, {Mode::C, "Music"}, {Mode::B, "Voice"}});
    EXPECT_EQ(choice.getType(), 2);
    EXPECT_EQ(choice.getPropertyId(), 4);
    EXPECT_EQ(choice.getLabel(), "Signal type");
    ASSERT_EQ(choice.getNumChoices(), 3);
    EXPECT_EQ(std::get<1>(choice.getChoices()[1]), "Music");
    // Choice ids start at 1, whereas the vector above is indexed from 0. With three choices, 0, 4
    // and -1 are all out of range and give an empty value.
    EXPECT_EQ(choice.convertToVariant(2).get<Mode>(), Mode::C);
    EXPECT_TRUE(choice.convertToVariant(0).isEmpty());
    EXPECT_TRUE(choice.convertToVariant(4).isEmpty());
    EXPECT_TRUE(choice.convertToVariant(-1).isEmpty());
}

TEST(Representations, ButtonHeaderAndTimeCodeRows)
{
    int runs = 0;
    // The 99 is the size passed along with a null image pointer; the button must drop it and
    // report 0.
    ButtonRepresentation button(nullptr, 99, [&runs] { ++runs; }, "", "Go");
    EXPECT_EQ(button.getType(), 3);
    // Rows that stand for no stored property report -1 as their id.
    EXPECT_EQ(button.getPropertyId(), -1);
    EXPECT_EQ(button.imageDataSize, 0); // no data, no size
    button.action();
    EXPECT_EQ(runs, 1);
    HeaderRepresentation header("Section");
    EXPECT_EQ(header.getType(), 4);
    EXPECT_EQ(header.getPropertyId(), -1);
    // A sample rate of zero or below is replaced by 48000, while a positive one is kept.
    for (const auto& [given, used] : { std::pair { 44100.0, 44100.0 }, std::pair { 0.0, 48000.0 },
                                      std::pair { -5.0, 48000.0 } })
    {
        TimeCodeRepresentation time(7, "Start", given);
        EXPECT_EQ(time.getType(), 5);
        EXPECT_EQ(time.getSampleRate(), used) << given;
    }
    TextEditorRepresentation text(1, "Name", {});
    EXPECT_FALSE(text.readOnly);
}

TEST(MultipleChoice, FindsAndStoresTheValue)
{
    // The value 5 appears under ids 2 and 3, so the lookup has to settle on one of them.
    MultipleChoiceRepresentation<int> choice(0, "Level", {{0, "0 - fastest"}, {5, "5"}, {5, "5 again"}, {8, "8"}});
    PropertyContainer map;
    Counter counter;
    map.addListener(&counter);
    EXPECT_EQ(choice.getChoiceId(&map), -1); // missing
    // A null container is accepted and reads as no choice found.
    EXPECT_EQ(choice.getChoiceId(nullptr), -1);
    map.setProperty(0, 5, false);
    EXPECT_EQ(choice.getChoiceId(&map), 2); // the first of two equal choices
    map.setProperty(0, 7, false);
    // The type fits but no choice has the value 7, so the answer is -1 rather than an exception.
    EXPECT_EQ(choice.getChoiceId(&map), -1);
    // Same number, other type: the builder's error, raised as the type error.
    map.setProperty(0, 5.0f, false);
    EXPECT_THROW(choice.getChoiceId(&map), std::runtime_error);
    // A 64-bit 5 is refused just like the float: the held type must be the choice's own, even when
    // the numbers are equal.
    map.setProperty(0, 5LL, false);
    EXPECT_THROW(choice.getChoiceId(&map), std::runtime_error);
    map.setProperty(0, 5, false);

    EXPECT_TRUE(choice.applyChoice(&map, 4));
    EXPECT_EQ(map.getProperty<int>(0), 8);
    // The quiet sets above left the counter at 0, so this one call comes from applyChoice, which
    // does announce.
    EXPECT_EQ(counter.count, 1);
    // Four choices make 1 to 4 the valid ids. Ids 5 and 0 return false and announce nothing.
    EXPECT_FALSE(choice.applyChoice(&map, 5));
    EXPECT_FALSE(choice.applyChoice(&map, 0));
    EXPECT_EQ(counter.count, 1);
    // The stored value shares nothing with the choice.
    map.getProperty<int>(0) = 99;
    // Had the map been given the choice's own value, the write of 99 would show up here in place
    // of 8.
    EXPECT_EQ(choice.convertToVariant(4).get<int>(), 8);
    map.removeListener(&counter);
}

TEST(TextEditor, ShowsAndConvertsByTheHeldType)
{
    TextEditorRepresentation editor(1, "Bitrate (kbps)", {});
    EXPECT_EQ(editor.getType(), 0);
    EXPECT_TRUE(editor.getSuggestions().empty());
    PropertyContainer map;
    // A missing property shows as empty text.
    EXPECT_EQ(editor.getText(map), "");
    EXPECT_FALSE(editor.applyText(map, "128")); // no value to take the type from

    struct Case
    {
        Variant initial;
        const char* shown;
        const char* entered;
        bool accepted;
        const char* shownAfter;
    };
    // Numbers may have blanks around them, but the whole text must parse: "12abc" and an empty
    // entry are refused, and so is 99999999999, which is beyond the int limit of 2147483647.
    // Booleans are shown and entered as On and Off, and "1e3" is shown again as "1000".
    const Case cases[] = {
        {Variant(128), "128", " 192 ", true, "192"},
        {Variant(128), "128", "12abc", false, "128"},
        {Variant(128), "128", "", false, "128"},
        {Variant(128), "128", "99999999999", false, "128"},
        {Variant(50.0f), "50", "62.5", true, "62.5"},
        {Variant(50.0f), "50", "x", false, "50"},
        {Variant(0.1), "0.1", "1e3", true, "1000"},
        {Variant(true), "On", "Off", true, "Off"},
        {Variant(false), "Off", "On", true, "On"},
        {Variant(false), "Off", "maybe", false, "Off"},
        {Variant(std::string("abc")), "abc", "d e", true, "d e"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entered);
        map.setProperty(1, c.initial, false);
        EXPECT_EQ(editor.getText(map), c.shown);
        // When the text is refused, the held value must survive, so those rows show the same text
        // before and after.
        EXPECT_EQ(editor.applyText(map, c.entered), c.accepted);
        EXPECT_EQ(editor.getText(map), c.shownAfter);
    }
    // The type stays that of the held value.
    map.setProperty(1, Variant(50.0f), false);
    // "75" would also parse as an int; the check below makes sure the held float decides.
    ASSERT_TRUE(editor.applyText(map, "75"));
    EXPECT_TRUE(map.getVariant(1).isType<float>());
}
