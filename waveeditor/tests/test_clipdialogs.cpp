// The editing dialogs' stored settings and checks, and the file properties
// dialog's values: defaults kept out of the clip, only changed values
// written back, refused meters and tempos, the choice lists and the timer
// dialog's packing of ids and positions.
#include "document/tests/support/ClipTestSupport.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/ClipEditingDialogs.h"
#include "waveeditor/ClipFileProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace velk
{
namespace
{
namespace md = files::metadata;

// Each case goes through both directions: the XML is read into a property container with
// readSettings, then makeSettings builds a new element from that container. The same expected list
// therefore checks the fallbacks on reading and the values on writing.
TEST(ClipDialogSettings, MissingAttributesTakeTheirFallbacksAndTheWriterStoresExactlyItsFields)
{
    struct Case
    {
        const char* stored;
        const std::vector<clipdialogs::StoredField>* fields;
        std::vector<float> expected; // in field order
    };
    // The third case shows that attribute names are case-sensitive: the lower-case threshold of
    // -10 is ignored and the fallback -48 stays. The fourth spells MININUMTRACKDURATION exactly as
    // the field table has to, since its 60 must arrive. In the last case nan, inf and 1e999, which
    // overflows a double, all give way to the fallbacks, so no non-finite number gets into a
    // dialog.
    const Case cases[] = {
        {R"(<SETTINGS SILENCETHRESHOLD="-50"/>)", &clipdialogs::silenceRemovalFields(), {-50.0f, 0.3f, 0.1f, 0.2f}},
        {R"(<SETTINGS/>)", &clipdialogs::autoCropFields(), {-48.0f, 0.1f, 0.5f}},
        {R"(<SETTINGS silencethreshold="-10" ENDPADDINGDURATION="1.25"/>)", &clipdialogs::autoCropFields(),
         {-48.0f, 0.1f, 1.25f}},
        {R"(<SETTINGS MINIMUMPAUSEDURATION="3.5" MININUMTRACKDURATION="60"/>)", &clipdialogs::trackSplitFields(),
         {3.5f, 60.0f, -30.0f}},
        {R"(<SETTINGS SILENCETHRESHOLD="nan" STARTPADDINGDURATION="inf" ENDPADDINGDURATION="1e999"/>)",
         &clipdialogs::autoCropFields(), {-48.0f, 0.1f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        auto element = juce::parseXML(c.stored);
        // Stops the case here, because the element is dereferenced on the next steps and parseXML
        // returns null for text it can't parse.
        ASSERT_NE(element, nullptr);
        PropertyContainer values;
        clipdialogs::readSettings(values, *element, *c.fields);
        // The 1e9f handed in as default matches no expected value, so a field that readSettings
        // left unset fails here instead of passing by chance.
        for (size_t i = 0; i < c.fields->size(); ++i)
            EXPECT_FLOAT_EQ(values.getProperty<float>((*c.fields)[i].id, 1e9f), c.expected[i]) << i;

        const auto written = clipdialogs::makeSettings(values, *c.fields);
        EXPECT_EQ(written->getTagName(), "SETTINGS");
        // Equal counts together with the name checks below mean that no extra attribute is
        // written. The count has to be asserted first because the loop then reads attributes by
        // index.
        ASSERT_EQ(written->getNumAttributes(), int(c.fields->size()));
        for (size_t i = 0; i < c.fields->size(); ++i)
        {
            EXPECT_EQ(written->getAttributeName(int(i)), (*c.fields)[i].attribute) << "written in table order";
            EXPECT_FLOAT_EQ(float(written->getDoubleAttribute((*c.fields)[i].attribute)), c.expected[i]);
        }
    }
}

// checkTaskSettings answers with a message, and an empty one means accepted. The test needs just
// that distinction, so the wording of the message is left open.
TEST(ClipDialogChecks, TaskSettingsOutsideTheirRangesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float threshold, minimumSilence, startPadding, endPadding;
        bool accepted;
    };
    // The limits are tried from both sides: a duration of 0 and one of 86400 pass, while -0.1 and
    // 86401 are refused. A threshold above zero, 6, is still allowed, but NaN and infinity are
    // not. Each refused row has a single bad value, so that value alone must cause the refusal.
    const Case cases[] = {
        {-40.0f, 0.3f, 0.1f, 0.2f, true},   {6.0f, 0.0f, 0.0f, 0.0f, true},     {-40.0f, 86400.0f, 0.1f, 0.2f, true},
        {nan, 0.3f, 0.1f, 0.2f, false},     {-inf, 0.3f, 0.1f, 0.2f, false},    {-40.0f, -0.1f, 0.1f, 0.2f, false},
        {-40.0f, 0.3f, -1.0f, 0.2f, false}, {-40.0f, 0.3f, 0.1f, nan, false},   {-40.0f, 0.3f, 1e30f, 0.2f, false},
        {-40.0f, 86401.0f, 0.1f, 0.2f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.minimumSilence << " " << c.startPadding << " "
                                        << c.endPadding);
        PropertyContainer values;
        // The numbers are the property ids of the silence removal fields, and they don't follow
        // the order of the struct: the minimum silence has id 0 and the threshold id 1. Swapping
        // them would check a duration against the threshold's range.
        values.setProperty(1, Variant(c.threshold), false);
        values.setProperty(0, Variant(c.minimumSilence), false);
        values.setProperty(2, Variant(c.startPadding), false);
        values.setProperty(3, Variant(c.endPadding), false);
        EXPECT_EQ(clipdialogs::checkTaskSettings(values, clipdialogs::silenceRemovalFields()).isEmpty(), c.accepted);
    }
}

TEST(ClipDialogChecks, SilenceLengths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double rate, seconds;
        long long clipLength;
        bool accepted;
        long long samples;
    };
    // Seconds times rate gives the count: 1.5 * 44100 = 66150, and 0.00001 * 48000 = 0.48 becomes
    // 0. Negative and NaN lengths count as no silence and are accepted, whereas infinity is
    // refused. 3.0e14 s would be about 1.3e19 samples, above the 64-bit limit of about 9.2e18.
    // 1.0e14 s is about 4.4e18 and would fit by itself, but the clip leaves room for just 100 more
    // samples.
    const Case cases[] = {
        {44100.0, 1.5, 0, true, 66150},
        {48000.0, 0.00001, 10, true, 0}, // truncated toward zero
        {44100.0, 0.0, 10, true, 0},
        {44100.0, -2.0, 10, true, 0},
        {44100.0, nan, 10, true, 0},
        {44100.0, inf, 10, false, 0},
        {44100.0, 1e300, 10, false, 0},
        {44100.0, 3.0e14, 10, false, 0}, // beyond a 64-bit sample count
        {44100.0, 1.0e14, std::numeric_limits<long long>::max() - 100, false, 0}, // no room beside the clip
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
        // Starts at -1, which no case expects, so silenceLength has to set the count to 0 itself
        // even when it refuses the length.
        long long samples = -1;
        juce::String error;
        EXPECT_EQ(clipdialogs::silenceLength(c.rate, c.seconds, c.clipLength, samples, error), c.accepted);
        EXPECT_EQ(samples, c.samples);
        // The error text and the return value must agree: a message on refusal, and none on
        // success, including the cases that come out as 0 samples.
        EXPECT_EQ(error.isEmpty(), c.accepted);
    }
}

// checkConversion returns the message to show, or an empty string if the target is allowed.
// Comparing the full text also tells which of the three checks refused the values.
TEST(ClipDialogChecks, ConversionTargets)
{
    const juce::String channels = "Unsupported number of channels. Please choose a number between 1 and 10";
    const juce::String low = "Unsupported sample rate. Please choose a number higher than 1000 Hz";
    const juce::String high = "Unsupported sample rate. Please choose a number not higher than 768000 Hz";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        int channels;
        double rate;
        juce::String message;
    };
    // The end values 1 and 10 channels, 1000 Hz and 768000 Hz are themselves allowed. NaN must be
    // reported as too low, although it compares false with every limit, and infinity as too high.
    const Case cases[] = {
        {2, 48000.0, {}},   {1, 1000.0, {}},  {10, 768000.0, {}}, {11, 48000.0, channels}, {0, 48000.0, channels},
        {-3, 48000.0, channels}, {11, 999.0, channels}, // the channel count is checked first
        {2, 999.0, low},    {2, 0.0, low},    {2, nan, low},      {2, 768001.0, high},     {2, 1e9, high},
        {2, inf, high},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        EXPECT_EQ(clipdialogs::checkConversion(c.channels, c.rate), c.message);
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own unchanged clip.
// JUCE is initialised by the first member, and members are built in order and destroyed in
// reverse, so it is running before the clip exists and until after the clip is released.
class FilePropertiesValues : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::shared_ptr<audio::AudioClip> clip = cliptest::makeClip(cliptest::testSignal(1, 100), 48000.0);
};

// The session keeps its own set of values, filled from the clip and from defaults, and writeBack
// compares that set with what was last loaded or applied. The test follows one session through
// opening, an empty write, an edit and a repeated write.
TEST_F(FilePropertiesValues, DefaultsStayInTheDialogAndOnlyChangedValuesAreWritten)
{
    clip->setProperty(md::Title, Variant(std::string("A")), false);
    clip->setProperty(md::LoopKey, Variant(74), false);
    // The number of stored properties is the measure for a default that leaks into the clip: it
    // must be the same after the session is opened and after an empty writeBack.
    const auto before = clip->getValues().size();
    FilePropertiesSession session(clip);
    auto& values = session.getValues();

    // What the dialog shows of a clip without metadata.
    EXPECT_EQ(values.getProperty<int>(md::MeterNumerator, 0), 4);
    EXPECT_EQ(values.getProperty<int>(md::MeterDenominator, 0), 4);
    EXPECT_FLOAT_EQ(values.getProperty<float>(md::Tempo, 0.0f), 120.0f);
    EXPECT_EQ(values.getProperty<int>(md::MidiKey, 0), 69);
    // The list holds one octave, 60 to 71, so the key is folded into it: 74 % 12 = 2, and 60 + 2 =
    // 62.
    EXPECT_EQ(values.getProperty<int>(md::LoopKey, 0), 62) << "the loop key is shown in its list's octave";
    // The clip has a Title but no CartTitle, so the cart title is filled from the title. The
    // artist has no such source here and is shown empty.
    EXPECT_EQ(values.getProperty<std::string>(md::CartTitle, "?"), "A");
    EXPECT_EQ(values.getProperty<std::string>(md::CartArtist, "?"), "");
    // The defaults passed here and for the timers below are 7 and not 0, so that a missing
    // property can't be mistaken for a stored zero.
    EXPECT_EQ(values.getProperty<unsigned long long>(md::BextTimeReference, 7ULL), 0ULL);
    for (int t = 1; t <= md::NumberOfCartTimers; ++t)
        EXPECT_EQ(values.getProperty<unsigned int>(md::cartTimerUsageProperty(t), 7u), 0u);
    EXPECT_EQ(clip->getValues().size(), before) << "opening the dialog changed the clip";

    // Nothing edited: nothing written, the loop key stays as it was.
    EXPECT_TRUE(session.writeBack().empty());
    EXPECT_EQ(clip->getValues().size(), before);
    // The dialog shows 62 for this key, so writing back every shown value would move the clip's 74
    // to another octave. Comparing against the loaded value prevents that.
    EXPECT_EQ(clip->getProperty<int>(md::LoopKey, 0), 74);

    values.setProperty(md::CartTitle, Variant(std::string("Morning show")), true);
    values.setProperty(md::Tempo, Variant(96.0f), true);
    // writeBack returns the ids it wrote, so the set proves that exactly the two edited fields
    // went to the clip.
    EXPECT_EQ(session.writeBack(), (std::set<int>{md::CartTitle, md::Tempo}));
    EXPECT_EQ(clip->getProperty<std::string>(md::CartTitle, ""), "Morning show");
    EXPECT_FLOAT_EQ(clip->getProperty<float>(md::Tempo, 0.0f), 96.0f);
    EXPECT_FALSE(clip->hasProperty(md::MeterNumerator)) << "an untouched default was written";
    EXPECT_TRUE(session.writeBack().empty()) << "an applied value counts as changed again";
}

// A refused value must leave three things as they were: the clip's value, whether the clip has the
// property at all, and the value shown in the dialog.
TEST_F(FilePropertiesValues, MetersAndTemposBelowOneAreRefusedAndThePreviousValueComesBack)
{
    clip->setProperty(md::MeterNumerator, Variant(3), false);
    FilePropertiesSession session(clip);
    auto& values = session.getValues();
    struct Case
    {
        int id;
        Variant entered;
    };
    // The rules differ by field: 0.5 is finite but still too low for a tempo, while the fine
    // tuning is tried here with infinity alone.
    const Case cases[] = {{md::MeterNumerator, Variant(0)},
                          {md::MeterNumerator, Variant(-4)},
                          {md::MeterDenominator, Variant(0)},
                          {md::Tempo, Variant(0.0f)},
                          {md::Tempo, Variant(0.5f)},
                          {md::Tempo, Variant(std::numeric_limits<float>::quiet_NaN())},
                          {md::Tempo, Variant(std::numeric_limits<float>::infinity())},
                          {md::FineTuning, Variant(std::numeric_limits<float>::infinity())}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        // Both are taken before the edit. For the numerator this is the clip's own 3, for the
        // other fields the dialog's default with no property in the clip, so a refusal must not
        // store that default either.
        const Variant previous = values.getVariant(c.id);
        const bool had = clip->hasProperty(c.id);
        values.setProperty(c.id, c.entered, true);
        EXPECT_TRUE(session.writeBack().empty());
        EXPECT_EQ(clip->hasProperty(c.id), had);
        // The ids hold int and float values, so the binary forms are compared and no getter type
        // has to be chosen for each case.
        EXPECT_EQ(values.getVariant(c.id).toBinary(), previous.toBinary()) << "the dialog shows the previous value";
    }
    EXPECT_EQ(clip->getProperty<int>(md::MeterNumerator, 0), 3);
    // 1 is the lowest meter allowed. It also shows that the session still takes edits after a row
    // of refusals.
    values.setProperty(md::MeterNumerator, Variant(1), true);
    EXPECT_EQ(session.writeBack(), std::set<int>{md::MeterNumerator});
    EXPECT_EQ(clip->getProperty<int>(md::MeterNumerator, 0), 1);
}

// The session follows the clip while it is open. A value that arrives this way also becomes the
// one that edits are compared with, otherwise the next writeBack would report it as a change.
TEST_F(FilePropertiesValues, LaterChangesOfTheClipReachTheDialog)
{
    FilePropertiesSession session(clip);
    clip->setProperty(md::Genre, Variant(std::string("Jazz")), true);
    clip->setProperty(md::LoopKey, Variant(49), true);
    clip->setProperty(0x0999, Variant(5), true); // not a field of the dialog
    EXPECT_EQ(session.getValues().getProperty<std::string>(md::Genre, ""), "Jazz");
    // Folding applies to later changes too: 49 % 12 = 1 gives 61.
    EXPECT_EQ(session.getValues().getProperty<int>(md::LoopKey, 0), 61);
    EXPECT_FALSE(session.getValues().hasProperty(0x0999));
    EXPECT_TRUE(session.writeBack().empty()) << "a value from the clip is no edit";

    // A task's change reaches the values on the message thread only.
    std::thread([&] { clip->setProperty(md::Album, Variant(std::string("Live")), true); }).join();
    EXPECT_EQ(session.getValues().getProperty<std::string>(md::Album, "?"), "");
    // Runs the message loop for 200 ms so that the waiting update is delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_EQ(session.getValues().getProperty<std::string>(md::Album, "?"), "Live");
}

// These values are set directly on the clip and never pass through a session, so the view has to
// do its own check when it builds the ruler's time format.
TEST_F(FilePropertiesValues, AMeterOrTempoBelowOneFromAFileReachesNoTimeFormat)
{
    struct Case
    {
        int numerator;
        float tempo;
        int32_t bar;
        double beatsPerMinute;
    };
    // Meter and tempo are corrected separately: with 7 and 0.5 the meter stays 7 and just the
    // tempo becomes 120. A numerator below one becomes 1 and not the dialog's default of 4.
    const Case cases[] = {{0, 0.0f, 1, 120.0},
                          {-3, std::numeric_limits<float>::quiet_NaN(), 1, 120.0},
                          {7, 0.5f, 7, 120.0},
                          {3, 90.0f, 3, 90.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.numerator);
        auto timed = cliptest::makeClip(cliptest::testSignal(1, 100), 48000.0);
        timed->setProperty(md::MeterNumerator, Variant(c.numerator), false);
        timed->setProperty(md::Tempo, Variant(c.tempo), false);
        ClipDocumentView view("timed", timed);
        EXPECT_EQ(view.getRuler().timeFormat.beatsPerBar, c.bar);
        EXPECT_EQ(view.getRuler().timeFormat.beatsPerMinute, c.beatsPerMinute);
    }
}

TEST(FilePropertiesLists, PitchChoicesCategoriesAndPages)
{
    // The keys run from 12 to 120, which makes 109 entries, and a key's index is its value minus
    // 12: A5 with key 69 is at 57.
    const auto midi = fileproperties::midiKeyChoices();
    ASSERT_EQ(midi.size(), 109u);
    const std::pair<int, const char*> names[] = {{12, "C1"}, {60, "C5"}, {69, "A5"}, {70, "A#5"}, {120, "C10"}};
    for (const auto& [value, text] : names)
        EXPECT_EQ(std::get<1>(midi[size_t(value - 12)]), text) << value;
    // One entry for no pitch plus the twelve notes 60 to 71. The names carry no octave, which is
    // why the session folds a clip's key into this range.
    const auto loop = fileproperties::loopKeyChoices();
    ASSERT_EQ(loop.size(), 13u);
    EXPECT_EQ(loop.front(), std::make_tuple(0, std::string("Unpitched")));
    EXPECT_EQ(loop[1], std::make_tuple(60, std::string("C")));
    EXPECT_EQ(loop.back(), std::make_tuple(71, std::string("B")));
    const auto& categories = fileproperties::cartCategories();
    ASSERT_EQ(categories.size(), 30u);
    EXPECT_EQ(categories.front(), "ALL");
    EXPECT_EQ(categories[8], "SND");
    EXPECT_EQ(categories.back(), "TMP");
}

// The first character goes into the lowest byte: M, R, K are 0x4D, 0x52, 0x4B and give 0x004B524D.
// Shorter texts leave the upper bytes zero, and unpacking ends there. A fifth character has no
// room, so INTRO comes back as INTR.
TEST(FilePropertiesLists, TimerIdsArePackedInMemoryOrder)
{
    struct Case
    {
        const char* text;
        uint32_t id;
        const char* back;
    };
    const Case cases[] = {{"", 0u, ""},
                          {"MRK", 0x004B524Du, "MRK"},
                          {"SEGs", 0x73474553u, "SEGs"},
                          {"INTRO", 0x52544E49u, "INTR"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(fileproperties::packTimerId(c.text), c.id) << c.text;
        EXPECT_EQ(fileproperties::unpackTimerId(c.id), c.back) << c.text;
    }
}

// The fixture is used for its JUCE initialisation, which the components need; the clip plays no
// part. Timers are numbered from 1 in the property ids but from 0 in the component's rows, so row
// 0 is timer 1.
TEST_F(FilePropertiesValues, TheTimerDialogShowsAndStoresTheTimers)
{
    PropertyContainer store;
    for (int t = 1; t <= md::NumberOfCartTimers; ++t)
    {
        store.setProperty(md::cartTimerUsageProperty(t), Variant(0u), false);
        store.setProperty(md::cartTimerValueProperty(t), Variant(0u), false);
    }
    // A timer counts as enabled if its id is not zero. Timer 2 gets an id and a position, timer 3
    // a position without an id.
    store.setProperty(md::cartTimerUsageProperty(2), Variant(fileproperties::packTimerId("SEC1")), false);
    store.setProperty(md::cartTimerValueProperty(2), Variant(48000u), false);
    store.setProperty(md::cartTimerValueProperty(3), Variant(96000u), false);

    TimerSettingsComponent timers(store, 48000.0);
    // Setting the size makes JUCE call resized, which places the children. The bounds checked
    // below depend on these two numbers: 436 is 452 less a margin of 16.
    timers.setSize(452, 384);
    EXPECT_FALSE(timers.getToggle(0).getToggleState());
    EXPECT_FALSE(timers.getIdEditor(0).isEnabled());
    EXPECT_FALSE(timers.getPositionEditor(0).isEnabled());
    EXPECT_TRUE(timers.getToggle(1).getToggleState());
    EXPECT_TRUE(timers.getIdEditor(1).isEnabled());
    EXPECT_EQ(timers.getIdEditor(1).getText(), "SEC1");
    // Positions are stored as samples and shown as time with milliseconds last: 48000 samples at
    // 48000 Hz are one second.
    EXPECT_EQ(timers.getPositionEditor(1).getText(), "00:00:01:000");
    EXPECT_EQ(timers.getToggle(7).getButtonText(), "Enable timer 8");
    // Layout: the rows from y = 48 in steps of 32, OK at the bottom left.
    EXPECT_EQ(timers.getIdEditor(3).getBounds(), juce::Rectangle<int>(156, 48 + 32 * 3, 132, 24));
    EXPECT_EQ(timers.getPositionEditor(0).getBounds(), juce::Rectangle<int>(296, 48, 436 - 296, 24));
    EXPECT_EQ(timers.getOkButton().getBounds(), juce::Rectangle<int>(16, 384 - 16 - 24, 112, 24));
    EXPECT_EQ(timers.getCancelButton().getX(), 16 + 112 + 8);

    // The synchronous notification runs the toggle's handler before the call returns, so the
    // editors can be checked on the next line without a message loop.
    timers.getToggle(0).setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(timers.getIdEditor(0).isEnabled()) << "switching the toggle on enables its editors";
    timers.getIdEditor(0).setText("MRK");
    timers.getPositionEditor(0).setText("00:00:02:500");
    // Timer 3 switched off: its id is 0 but its position is still stored.
    timers.getPositionEditor(2).setText("00:00:03:000");
    timers.getIdEditor(1).setText("LONGER");

    // store returns the ids of both properties for each of the eight timers, 16 in all, including
    // timers that were not touched.
    const auto ids = timers.store();
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(store.getProperty<unsigned int>(md::cartTimerUsageProperty(1), 1u), 0x004B524Du);
    // 2.5 s * 48000 Hz = 120000 samples.
    EXPECT_EQ(store.getProperty<unsigned int>(md::cartTimerValueProperty(1), 1u), 120000u);
    EXPECT_EQ(store.getProperty<unsigned int>(md::cartTimerUsageProperty(2), 1u), fileproperties::packTimerId("LONG"));
    // The default of 1 makes sure that a zero is really stored, not just missing.
    EXPECT_EQ(store.getProperty<unsigned int>(md::cartTimerUsageProperty(3), 1u), 0u);
    EXPECT_EQ(store.getProperty<unsigned int>(md::cartTimerValueProperty(3), 1u), 144000u);
}

// A rate of zero can't turn samples into seconds, since dividing 48000 by it gives no finite time,
// so the position must fall back to zero. The store holds timer 1 alone, so the dialog also has to
// open when the other timers' properties are absent.
TEST_F(FilePropertiesValues, ARateOfZeroShowsTimerPositionsAsZero)
{
    PropertyContainer store;
    store.setProperty(md::cartTimerUsageProperty(1), Variant(fileproperties::packTimerId("A")), false);
    store.setProperty(md::cartTimerValueProperty(1), Variant(48000u), false);
    TimerSettingsComponent timers(store, 0.0);
    EXPECT_EQ(timers.getPositionEditor(0).getText(), "00:00:00:000");
}
} // namespace
} // namespace velk
