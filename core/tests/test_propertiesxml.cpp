/*
 * Checks how property containers turn into XML and back, and how XML text from outside is parsed.
 * Values go from a PropertyContainer through propertiesToXml into an element tree, and from a tree
 * through propertiesFromXml into a second container that must already hold entries of the wanted
 * types. The helper readInto does this second half and returns the ids a listener heard, in order,
 * so tests can compare announcements as well as values. Later tests hold parseXml against JUCE's
 * reader and its own bounds, and try suitsJuceReader on long runs of references. One test covers
 * getLanguageCode instead, which works on a global container and a global translator and leaves
 * neither as a trap for later tests.
 */
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include <gtest/gtest.h>

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "core/graphics/Palettes.h"

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using velk::PropertiesXml;
using velk::PropertyContainer;

namespace
{
// Records the ids it hears of, the owner's hook and the listeners alike.
class RecordingMap : public PropertyContainer
{
public:
    // Keeps repeats and order, so a test can tell a hook that ran twice from one that ran once.
    void onPropertyChanged(int id, const Variant&) override { hooks.push_back(id); }
    std::vector<int> hooks;
};

// Collects ids in the order of the calls. It is registered by address, so whoever adds it to a
// container must remove it before it goes out of scope.
class IdListener : public PropertyContainer::Listener
{
public:
    void propertyChanged(int id, const Variant&) override { ids.push_back(id); }
    std::vector<int> ids;
};

// Stands for a value type that has no text form: it is written as VALUE="" and keeps its contents
// whatever text is read for it.
struct Region
{
    long long start = 0;
    long long end = 0;
};

// Uses JUCE's own reader and returns null for text that does not parse. The text passes through
// c_str(), so it ends at the first NUL byte; cases that need an exact byte count call fromUTF8
// with a length instead.
std::unique_ptr<juce::XmlElement> parse(const std::string& text)
{
    return juce::parseXML(juce::String::fromUTF8(text.c_str()));
}

// Leaves out the XML header and the line breaks, so the result can be compared with a one-line
// literal.
std::string toText(const juce::XmlElement& element)
{
    return element.toString(juce::XmlElement::TextFormat().withoutHeader().singleLine()).toStdString();
}

// Reads `xml` into `map` and returns the ids announced to a listener.
std::vector<int> readInto(const std::string& xml, PropertyContainer& map)
{
    IdListener listener;
    map.addListener(&listener);
    auto element = parse(xml);
    // This does not stop the helper when parsing fails: the null element goes on to
    // propertiesFromXml, which ignores it, and the caller then sees an empty id list next to the
    // printed text.
    EXPECT_NE(element, nullptr) << xml;
    PropertiesXml::propertiesFromXml(element.get(), &map);
    // The listener lives on this stack frame while the map belongs to the caller, so it has to be
    // taken out before returning.
    map.removeListener(&listener);
    return listener.ids;
}
} // namespace

TEST(PropertiesXml, WritesOnePropertyChildPerEntryInIdOrder)
{
    PropertyContainer map;
    // Entry 7 goes in before entry 2, so the expected text below shows that ids decide the order
    // and not the order of insertion.
    map.setProperty(7, 0.25f, false);
    map.setProperty(2, 5, false);

    // propertiesToXml hands back a raw pointer that the caller owns, hence the unique_ptr here and
    // the reset calls further down.
    std::unique_ptr<juce::XmlElement> element(PropertiesXml::propertiesToXml("SETTINGS", &map));
    ASSERT_NE(element, nullptr);
    // A float is written with six decimals, so 0.25f becomes "0.250000", while the int 5 stays
    // "5".
    EXPECT_EQ(toText(*element), R"(<SETTINGS><PROPERTY ID="2" VALUE="5"/><PROPERTY ID="7" VALUE="0.250000"/></SETTINGS>)");
    auto* first = element->getFirstChildElement();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->getNumAttributes(), 2);
    EXPECT_EQ(first->getAttributeName(0), "ID");
    EXPECT_EQ(first->getAttributeName(1), "VALUE");

    // Negative ids, values without a text form, a null map.
    PropertyContainer odd;
    odd.setProperty(-3, std::string("neg"), false);
    odd.setProperty(1, Region{1, 2}, false);
    odd.setProperty(4, Variant(), false);
    element.reset(PropertiesXml::propertiesToXml("X", &odd));
    EXPECT_EQ(toText(*element),
              R"(<X><PROPERTY ID="-3" VALUE="neg"/><PROPERTY ID="1" VALUE=""/><PROPERTY ID="4" VALUE=""/></X>)");
    // A null map still gives an element with the wanted tag, just without children, so the caller
    // need not test the result for null on that account.
    element.reset(PropertiesXml::propertiesToXml("EMPTY", nullptr));
    EXPECT_EQ(toText(*element), "<EMPTY/>");
}

TEST(PropertiesXml, EveryTypeWithATextFormSurvivesATripThroughXmlText)
{
    using velk::graphics::StockPalette;
    using velk::localization::Language;
    // Mixes markup characters, both quotes, tab, a CR LF pair, UTF-8 sequences of two, three and
    // four bytes, a control character and a trailing blank. The blank after \x01 also ends the hex
    // escape.
    const std::string awkward = "a&b<c>d\"e'f\tg\r\nh \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \x01 end ";

    PropertyContainer source;
    // Integers sit at the ends of their ranges, where a detour through a narrower or differently
    // signed type would change the value.
    source.setProperty(0, std::numeric_limits<int>::min(), false);
    source.setProperty(1, std::numeric_limits<unsigned int>::max(), false);
    source.setProperty(2, short(-32768), false);
    source.setProperty(3, true, false);
    source.setProperty(4, std::numeric_limits<long long>::min(), false);
    source.setProperty(5, std::numeric_limits<unsigned long long>::max(), false);
    // Both numbers are exact in binary and need at most three decimals, so their decimal text does
    // not have to round them.
    source.setProperty(6, -1234.5f, false);
    source.setProperty(7, 98765.125, false);
    source.setProperty(8, awkward, false);
    source.setProperty(9, Language::Japanese, false);
    source.setProperty(10, StockPalette::Fire, false);
    source.setProperty(11, static_cast<unsigned short>(65535), false);
    source.setProperty(12, static_cast<signed char>(-7), false);
    source.setProperty(13, std::string(), false);
    source.setProperty(1000000, 42, false);

    std::unique_ptr<juce::XmlElement> written(PropertiesXml::propertiesToXml("ROUNDTRIP", &source));
    const std::string text = written->toString().toStdString();

    // The target starts with other values of the same types.
    PropertyContainer target;
    // Reading creates no entries and lets the stored type decide how a text is understood, so each
    // id must exist here with the right type. The values differ from the source, so an entry that
    // was not read would show up.
    target.setProperty(0, 1, false);
    target.setProperty(1, 1u, false);
    target.setProperty(2, short(1), false);
    target.setProperty(3, false, false);
    target.setProperty(4, 1ll, false);
    target.setProperty(5, 1ull, false);
    target.setProperty(6, 1.0f, false);
    target.setProperty(7, 1.0, false);
    target.setProperty(8, std::string("old"), false);
    target.setProperty(9, Language::English, false);
    target.setProperty(10, StockPalette::Standard, false);
    target.setProperty(11, static_cast<unsigned short>(1), false);
    target.setProperty(12, static_cast<signed char>(1), false);
    target.setProperty(13, std::string("x"), false);
    target.setProperty(1000000, 0, false);

    const std::vector<int> announced = readInto(text, target);
    // The writer puts entries in id order and the reader follows the document, so the ids arrive
    // rising. Each entry is announced once.
    EXPECT_EQ(announced, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1000000}));
    // Comparing text forms lets one loop serve all types. Entry 8 is left out because its control
    // character changes on the way; it gets its own check below.
    for (const auto& [id, value] : source.getValues())
        if (id != 8)
        {
            EXPECT_EQ(target.getVariant(id).toString(), value.toString()) << "id " << id;
        }
    // A control character has no form in XML: it comes back as U+FFFD.
    std::string expected = awkward;
    // One byte, \x01, gives way to the three bytes EF BF BD, so the expected string is two bytes
    // longer than the original.
    expected.replace(expected.find('\x01'), 1, "\xef\xbf\xbd");
    EXPECT_EQ(target.getProperty<std::string>(8), expected);
    EXPECT_EQ(target.getProperty<Language>(9), Language::Japanese);
    EXPECT_EQ(target.getProperty<StockPalette>(10), StockPalette::Fire);
    EXPECT_EQ(target.getProperty<float>(6), -1234.5f);
}

TEST(PropertiesXml, ReadingUpdatesOnlyPresentEntriesInPlace)
{
    RecordingMap map;
    map.setProperty(2, 1, false);
    // Starts from an empty record, so the hook ids checked below can come from the read alone.
    map.hooks.clear();
    Variant held = map.getVariant(2); // shares the stored value

    const auto announced =
        readInto(R"(<S><PROPERTY ID="2" VALUE="5"/><PROPERTY ID="7" VALUE="0.250000"/></S>)", map);
    // Id 7 is in the document but not in the map: it is neither announced nor added, which the
    // size check below confirms.
    EXPECT_EQ(announced, std::vector<int>{2});
    EXPECT_EQ(map.hooks, std::vector<int>{2});
    EXPECT_EQ(map.getProperty<int>(2), 5);
    // The copy taken before the read sees the 5 too, because the reader writes into the stored
    // value rather than putting a new one in its place. Code that holds on to a Variant depends on
    // this.
    EXPECT_EQ(held.get<int>(), 5);
    EXPECT_FALSE(map.hasProperty(7));
    EXPECT_EQ(map.getValues().size(), 1u);

    // The type never changes: an int entry reads a float text up to its point.
    const auto again = readInto(R"(<S><PROPERTY ID="2" VALUE="3.75"/></S>)", map);
    // The int entry takes the leading digits of "3.75" and stops at the point, giving 3, and this
    // counts as a successful read that is announced.
    EXPECT_EQ(map.getProperty<int>(2), 3);
    EXPECT_EQ(again, std::vector<int>{2});
}

TEST(PropertiesXml, TagsMatchWithoutCaseAttributesWithCase)
{
    PropertyContainer map;
    map.setProperty(1, 0, false);
    map.setProperty(2, 0, false);
    map.setProperty(3, 0, false);

    // The last two children name id 1 again, with 99 under another tag and 98 one level deeper.
    // Entry 1 staying at 11 shows that the tag has to match and that just the direct children of
    // the element are read.
    const auto announced = readInto(R"(<S>
        <property ID="1" VALUE="11"/>
        <Property id="2" VALUE="22"/>
        <PROPERTY ID="3" value="33"/>
        <OTHER ID="1" VALUE="99"/>
        <WRAP><PROPERTY ID="1" VALUE="98"/></WRAP>
      </S>)",
                                    map);
    EXPECT_EQ(announced, std::vector<int>{1});
    EXPECT_EQ(map.getProperty<int>(1), 11);
    // "id" is not "ID"; "value" is not "VALUE", and a missing value is no number.
    EXPECT_EQ(map.getProperty<int>(2), 0);
    EXPECT_EQ(map.getProperty<int>(3), 0);
}

TEST(PropertiesXml, BadChildrenAreSkippedAndTheRestIsRead)
{
    struct Case
    {
        const char* child;
        // Starting from 7 and not 0 tells a kept value from one that was reset or read as zero.
        int expected; // the value of id 5 afterwards (starts at 7)
        bool announced;
    };
    // A number is read from the front of the text: blanks, a sign and leading zeros are accepted
    // and trailing characters ignored, so " +5x" names id 5 and "12abc" gives 12. Without digits,
    // or with a number too large for int, the child is skipped. The id 4294967301 would become 5
    // if it were cut to 32 bits, which is why it is among the cases.
    const Case cases[] = {
        {R"(<PROPERTY ID="5" VALUE="word"/>)", 7, false},
        {R"(<PROPERTY ID="5" VALUE=""/>)", 7, false},
        {R"(<PROPERTY ID="5"/>)", 7, false},
        {R"(<PROPERTY ID="5" VALUE="99999999999"/>)", 7, false},
        {R"(<PROPERTY VALUE="1"/>)", 7, false},
        {R"(<PROPERTY ID="-5" VALUE="1"/>)", 7, false},
        {R"(<PROPERTY ID="4294967301" VALUE="1"/>)", 7, false}, // 2^32 + 5 fits no int
        {R"(<PROPERTY ID="6" VALUE="1"/>)", 7, false},          // no such entry
        {R"(<PROPERTY ID="5" VALUE="12abc"/>)", 12, true},
        {R"(<PROPERTY ID=" +5x" VALUE="-3"/>)", -3, true},
        {R"(<PROPERTY ID="05" VALUE=" 8"/>)", 8, true},
    };
    for (const Case& c : cases)
    {
        PropertyContainer map;
        map.setProperty(5, 7, false);
        map.setProperty(9, 0, false);
        // A good child for id 9 follows each case, so a reader that gave up at the bad child would
        // leave entry 9 at 0.
        const std::string xml = std::string("<S>") + c.child + R"(<PROPERTY ID="9" VALUE="1"/></S>)";
        const auto announced = readInto(xml, map);
        EXPECT_EQ(map.getProperty<int>(5), c.expected) << c.child;
        // A skipped child is silent: listeners hear of id 5 just when its text was accepted.
        const std::vector<int> expected = c.announced ? std::vector<int>{5, 9} : std::vector<int>{9};
        EXPECT_EQ(announced, expected) << c.child;
        EXPECT_EQ(map.getProperty<int>(9), 1) << c.child;
    }

    // Out-of-range texts keep the value.
    PropertyContainer map;
    map.setProperty(1, 3, false);
    map.setProperty(2, 4u, false);
    map.setProperty(3, 0.5f, false);
    // Each integer text is one step beyond the largest value of its type: 2147483647 for int and
    // 4294967295 for unsigned int. 1e999 is beyond both float and double. The numbers are neither
    // clamped nor wrapped.
    const auto announced = readInto(
        R"(<S><PROPERTY ID="1" VALUE="2147483648"/><PROPERTY ID="2" VALUE="4294967296"/><PROPERTY ID="3" VALUE="1e999"/></S>)",
        map);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(map.getProperty<int>(1), 3);
    EXPECT_EQ(map.getProperty<unsigned int>(2), 4u);
    EXPECT_EQ(map.getProperty<float>(3), 0.5f);
}

TEST(PropertiesXml, IdsThatAreNoNumberNameEntryZero)
{
    PropertyContainer map;
    map.setProperty(0, std::string("zero"), false);
    // The id is more lenient than a numeric value: a VALUE without digits leaves an int entry
    // alone, but an ID without digits counts as 0. Both children therefore hit entry 0, and the
    // later one wins.
    const auto announced = readInto(R"(<S><PROPERTY ID="abc" VALUE="first"/><PROPERTY ID="" VALUE="second"/></S>)", map);
    EXPECT_EQ(announced, (std::vector<int>{0, 0}));
    EXPECT_EQ(map.getProperty<std::string>(0), "second");
}

TEST(PropertiesXml, StringsAndValuesWithoutTextForm)
{
    PropertyContainer map;
    map.setProperty(1, std::string("a"), false);
    map.setProperty(2, std::string("b"), false);
    map.setProperty(3, Region{4, 5}, false);
    map.setProperty(4, Variant(), false);

    const auto announced =
        readInto(R"(<S><PROPERTY ID="1" VALUE=""/><PROPERTY ID="2"/><PROPERTY ID="3" VALUE="x"/><PROPERTY ID="4" VALUE="y"/></S>)",
                 map);
    // All four are announced, including 3 and 4 whose contents stay as they were. An announcement
    // thus means that a child was matched and accepted, not that the value is different.
    EXPECT_EQ(announced, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(map.getProperty<std::string>(1), "");
    // For a string entry a missing VALUE reads as the empty string and replaces "b"; for an int
    // entry the same child would be skipped.
    EXPECT_EQ(map.getProperty<std::string>(2), "");
    EXPECT_EQ(map.getProperty<Region>(3).start, 4);
    EXPECT_TRUE(map.getVariant(4).isEmpty());

    // A value without a text form goes out empty and comes back unchanged.
    std::unique_ptr<juce::XmlElement> element(PropertiesXml::propertiesToXml("S", &map));
    // The Region was written as VALUE="", and reading that back must not clear it, or saving and
    // loading would lose values that cannot be written.
    PropertiesXml::propertiesFromXml(element.get(), &map);
    EXPECT_EQ(map.getProperty<Region>(3).end, 5);
}

TEST(PropertiesXml, MalformedDocumentsAndNullArgumentsChangeNothing)
{
    PropertyContainer map;
    map.setProperty(1, 5, false);
    // Where these texts carry a number it is 6, not the stored 5, so a reader that used the part
    // before the error would be caught.
    const char* broken[] = {
        "",
        "<S><PROPERTY ID=\"1\" VALUE=\"6\"></S>",
        "<S><PROPERTY ID=\"1\" VALUE=\"6/></S>",
        "<S><PROPERTY ID=1 VALUE=6/></S>",
        "\xff\xfe<\x00S",
        "<S><PROPERTY ID=\"1\" VALUE=\"&bogus;\"/>",
    };
    for (const char* text : broken)
    {
        auto element = parse(text);
        // The element may be null here, when the text did not parse, and is passed on without a
        // test on purpose: propertiesFromXml has to accept that.
        PropertiesXml::propertiesFromXml(element.get(), &map);
        EXPECT_EQ(map.getProperty<int>(1), 5) << text;
    }
    auto element = parse(R"(<S><PROPERTY ID="1" VALUE="6"/></S>)");
    // Each call has one null argument and one good one, so both checks are exercised on their own.
    PropertiesXml::propertiesFromXml(element.get(), nullptr);
    PropertiesXml::propertiesFromXml(nullptr, &map);
    EXPECT_EQ(map.getProperty<int>(1), 5);

    // Repeated ids: each is read in document order.
    IdListener listener;
    map.addListener(&listener);
    element = parse(R"(<S><PROPERTY ID="1" VALUE="6"/><PROPERTY ID="1" VALUE="8"/></S>)");
    PropertiesXml::propertiesFromXml(element.get(), &map);
    map.removeListener(&listener);
    EXPECT_EQ(map.getProperty<int>(1), 8);
    // Both children are announced although the second overwrites the first, 6 and then 8; repeats
    // are not merged.
    EXPECT_EQ(listener.ids, (std::vector<int>{1, 1}));
}

// getLanguageCode takes its setting from entry 4 of a global container, so the steps here share
// state with each other and with whatever runs later in the same process.
TEST(LanguageCode, FromTheInterfaceLanguageSetting)
{
    using velk::editing::properties::_gPropertiesContainer;
    using velk::editing::properties::getLanguageCode;
    using velk::localization::Language;
    // The index is the numeric value of the Language enumerator, so the order of this list has to
    // follow the enumeration. Value 7, for example, gives "jp".
    const char* codes[] = {"en", "de", "fr", "es", "it", "zh-hans", "zh-hant", "jp", "nl"};
    for (int value = 0; value < 9; ++value)
    {
        _gPropertiesContainer.setProperty(4, static_cast<Language>(value), false);
        EXPECT_EQ(getLanguageCode(), codes[value]) << value;
    }
    // Values beyond the list on either side, 42 and -1, must give an empty text and not index past
    // the table.
    _gPropertiesContainer.setProperty(4, static_cast<Language>(42), false);
    EXPECT_EQ(getLanguageCode(), "");
    _gPropertiesContainer.setProperty(4, static_cast<Language>(-1), false);
    EXPECT_EQ(getLanguageCode(), "");
    // A value of another type reads as the default, English.
    _gPropertiesContainer.setProperty(4, 1, false);
    // The stored int 1 must not be taken for the enumerator with value 1, which would give "de".
    EXPECT_EQ(getLanguageCode(), "en");

    // The translator may replace a code; an unknown language is not translated.
    std::vector<std::string> asked;
    // The translator receives the code, not the language's name, and its return value becomes the
    // result. It records what it was asked, so the test can also see when it was not called.
    velk::localization::initTranslation([&asked](const std::string& text) {
        asked.push_back(text);
        return text == "jp" ? std::string("ja") : text;
    });
    _gPropertiesContainer.setProperty(4, Language::Japanese, false);
    EXPECT_EQ(getLanguageCode(), "ja");
    _gPropertiesContainer.setProperty(4, Language::Dutch, false);
    EXPECT_EQ(getLanguageCode(), "nl");
    _gPropertiesContainer.setProperty(4, static_cast<Language>(42), false);
    EXPECT_EQ(getLanguageCode(), "");
    // The unknown language 42 gave an empty result without the translator being asked, so two
    // calls are recorded for three lookups.
    EXPECT_EQ(asked, (std::vector<std::string>{"jp", "nl"}));
    // The installed lambda refers to the local `asked`, so it has to be replaced before this test
    // returns. Entry 4 is set back to a plain value for the same reason: both outlive the test.
    velk::localization::initTranslation({});
    _gPropertiesContainer.setProperty(4, Language::English, false);
}

TEST(PropertiesXml, StringsOfAnyBytesGoOutAsWellFormedText)
{
    // Bytes that are no UTF-8 (a Latin-1 file name, a cut sequence, encoded
    // surrogates, values beyond U+10FFFF) and characters XML 1.0 cannot hold
    // (control characters but tab, line feed and carriage return; U+FFFE and
    // U+FFFF) become U+FFFD, NUL bytes are dropped; valid text passes unchanged.
    // The result reads back exactly and the other entries are untouched.
    const std::string replacement = "\xef\xbf\xbd";
    // Invalid bytes are replaced one by one: the cut sequence E4 B8 gives two U+FFFD, an encoded
    // surrogate three and F4 90 80 80 four. A well-formed but forbidden character such as U+FFFE
    // gives one for its three bytes. 7F is allowed in XML 1.0 and stays, as does a U+FFFD already
    // present. The NUL case needs an explicit length, or the string would end after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xe9.wav", "caf" + replacement + ".wav"},
        {"cut \xe4\xb8", "cut " + replacement + replacement},
        {"\x01\x02\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80", replacement + replacement + replacement + "\x7f \xc3\xa9 \xf0\x9f\x98\x80"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", replacement + replacement + replacement},
        {"\xed\xa0\x80!", replacement + replacement + replacement + "!"},
        {"\xf4\x90\x80\x80!", replacement + replacement + replacement + replacement + "!"},
        {"\xc0\xaf overlong", replacement + replacement + " overlong"},
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto& [text, expected] : cases)
    {
        PropertyContainer source;
        source.setProperty(1, 11, false);
        source.setProperty(2, text, false);
        source.setProperty(3, 33, false);
        std::unique_ptr<juce::XmlElement> written(PropertiesXml::propertiesToXml("S", &source));
        PropertyContainer target;
        target.setProperty(1, 0, false);
        target.setProperty(2, std::string(), false);
        target.setProperty(3, 0, false);
        const auto announced = readInto(written->toString().toStdString(), target);
        EXPECT_EQ(announced, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(target.getProperty<int>(1), 11);
        EXPECT_EQ(target.getProperty<std::string>(2), expected);
        EXPECT_EQ(target.getProperty<int>(3), 33);
    }

    // The same holds for bytes that reach a document from outside.
    PropertyContainer map;
    map.setProperty(8, std::string(), false);
    // The literal is split after \xc8 because the following 0 would otherwise be taken into the
    // hex escape. C8 opens a two-byte sequence, but "0" cannot continue it, so C8 alone is
    // replaced and the "0" survives. The reference &#x4e2d; becomes the bytes E4 B8 AD.
    const std::string xml = "<S><PROPERTY ID=\"8\" VALUE=\"a\xc8" "0&#x4e2d;\"/></S>";
    auto element = juce::parseXML(juce::String::fromUTF8(xml.data(), static_cast<int>(xml.size())));
    ASSERT_NE(element, nullptr);
    PropertiesXml::propertiesFromXml(element.get(), &map);
    EXPECT_EQ(map.getProperty<std::string>(8), "a" + replacement + "0\xe4\xb8\xad");
}

TEST(PropertiesXml, ParsingOutsideText)
{
    struct Case
    {
        std::string text;
        bool parses;
    };
    // A byte order mark, a declaration, comments and instructions are accepted before the document
    // element. The inline entity cases vary the letter case of the keyword and hide a ">" in a
    // comment, so the check may not stop at the first ">" it meets. In the long case `a` holds 10
    // characters and each further entity repeats the one before ten times: 100 for `b`, 1000 for
    // `c`, up to 10^8 for `h`.
    const Case cases[] = {
        {R"(<S><PROPERTY ID="1" VALUE="2"/></S>)", true},
        {"\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- settings --> <?app x?>\n<S/>", true},
        {"<!DOCTYPE S><S>text<!-- c -->more</S>", true},
        {"", false},
        {"   ", false},
        {"<?xml version=\"1.0\"", false},
        {"<!-- open", false},
        {"<S><PROPERTY ID=\"1\"></S>", false},
        // JUCE's parser never returns from these: instructions inside the document.
        {"<S><?x?>text</S>", false},
        {"<S><?O?>O", false},
        {"<S><A/><?x?></S>", false},
        // References: complete ones parse; JUCE reads past the text on an unterminated one.
        {R"(<S><P VALUE="a &amp; b &#65; &#x42;"/></S>)", true},
        {"<S><P V=\"&#x4", false},
        {"<S>&amp</S>", false},
        {"<S>a & b</S>", false},
        // A document type naming an outside definition parses; one that
        // declares entities inline does not, since JUCE expands them without
        // bound (this one asks for 10^8 characters).
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE S SYSTEM \"s.dtd\">\n<S/>", true},
        {R"(<!DOCTYPE S [<!ENTITY e "x">]><S V="&e;"/>)", false},
        {R"(<!-- c --><!doctype S [<!ENTITY e "x">]><S/>)", false},
        {R"(<!DOCTYPE S <!-- > --> [<!ENTITY e "x">]><S/>)", false},
        {"<!DOCTYPE S [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
         "<S V=\"&h;\"/>",
         false},
        {"<!DOCTYPE S", false},
    };
    for (const Case& c : cases)
    {
        auto element = PropertiesXml::parseXml(juce::String::fromUTF8(c.text.data(), static_cast<int>(c.text.size())));
        // Compares just whether a tree came back; what the tree holds is checked against JUCE's
        // reader further down.
        EXPECT_EQ(element != nullptr, c.parses) << c.text;
    }

    // Bytes that are no UTF-8 arrive as U+FFFD.
    const std::string latin1 = "<S><PROPERTY ID=\"8\" VALUE=\"caf\xe9\"/></S>";
    auto element = PropertiesXml::parseXml(juce::String::fromUTF8(latin1.data(), static_cast<int>(latin1.size())));
    ASSERT_NE(element, nullptr);
    PropertyContainer map;
    map.setProperty(8, std::string(), false);
    PropertiesXml::propertiesFromXml(element.get(), &map);
    EXPECT_EQ(map.getProperty<std::string>(8), "caf\xef\xbf\xbd");
}

// What we write is XML 1.0 to an outside parser too (Python's expat refuses
// character references to control characters), and it reads the same texts.
TEST(PropertiesXml, AnOutsideParserReadsWhatIsWritten)
{
    VELK_NEED(velk::testsupport::havePythonModules("xml.etree.ElementTree"), "/usr/bin/python3");
    // The position in this list is also the property id. The last text is given its length, 8, so
    // that the NUL and the four letters after it are part of it.
    const std::vector<std::string> texts = {
        "plain", "a&b<c>d\"e'f", "tab\tline\nreturn\r", "\x01\x02\x1f bell\x07", "\xef\xbf\xbe\xef\xbf\xbf",
        "caf\xe9", "\xe4\xb8\xad \xf0\x9f\x98\x80", std::string("nul\0byte", 8),
    };
    PropertyContainer source;
    for (std::size_t i = 0; i < texts.size(); ++i)
        source.setProperty(int(i), texts[i], false);
    std::unique_ptr<juce::XmlElement> written(PropertiesXml::propertiesToXml("SETTINGS", &source));
    const velk::testsupport::TemporaryFolder folder("velk-xml");
    ASSERT_TRUE(folder.valid());
    const std::string path = folder.file("settings.xml");
    ASSERT_TRUE(juce::File(path).replaceWithText(written->toString()));

    // Each VALUE as hexadecimal UTF-8, one line per PROPERTY, in document order.
    const std::string script = "import sys, xml.etree.ElementTree as E\n"
                               "for p in E.parse(sys.argv[1]).getroot():\n"
                               "    print(p.get('ID'), p.get('VALUE').encode('utf-8').hex())\n";
    const std::string scriptPath = folder.file("read.py");
    ASSERT_TRUE(juce::File(scriptPath).replaceWithText(script));
    // Single quotes keep paths with blanks together in the shell. 2>&1 sends Python's error text
    // into the same pipe, so a failure below can print it.
    FILE* pipe = ::popen(("/usr/bin/python3 '" + scriptPath + "' '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before pclose, which then waits for the script and gives its
    // exit status. A parse error in Python ends with a status other than 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        out.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;

    PropertyContainer target;
    for (std::size_t i = 0; i < texts.size(); ++i)
        target.setProperty(int(i), std::string(), false);
    readInto(written->toString().toStdString(), target);
    std::string expected;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        // The expected text comes from our own reader and not from `texts`, since some texts are
        // altered when written. The question is whether both parsers see the same bytes. Group
        // size 0 prints the hex digits without blanks, as Python's hex() does: "plain" gives the
        // line "0 706c61696e".
        const std::string ours = target.getProperty<std::string>(int(i));
        expected += std::to_string(i) + " " + juce::String::toHexString(ours.data(), int(ours.size()), 0).toStdString() + "\n";
    }
    EXPECT_EQ(out, expected);
}

namespace
{
// Goes through PropertiesXml::parseXml, whereas parse() above uses JUCE's reader. The explicit
// length takes the place of the terminating NUL. Null means the document was refused.
std::unique_ptr<juce::XmlElement> parseOutside(const std::string& text)
{
    return PropertiesXml::parseXml(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

// Every node with its tag, attributes in order and text, one per line.
std::string describe(const juce::XmlElement& element, int depth = 0)
{
    // Two blanks per level make the depth of a node part of the compared text. The brackets around
    // texts and values make blanks at their ends visible.
    std::string out(size_t(depth) * 2, ' ');
    // A text node has neither a tag of interest nor attributes or children, so it is finished
    // here.
    if (element.isTextElement())
        return out + "text [" + element.getText().toStdString() + "]\n";
    out += "<" + element.getTagName().toStdString() + ">";
    for (int i = 0; i < element.getNumAttributes(); ++i)
        out += " " + element.getAttributeName(i).toStdString() + "=[" + element.getAttributeValue(i).toStdString() + "]";
    out += "\n";
    for (const auto* child : element.getChildIterator())
        out += describe(*child, depth + 1);
    return out;
}
} // namespace

// Documents JUCE's own parser reads give the same tree from ours.
TEST(PropertiesXml, WellFormedDocumentsReadAsJuceReadsThem)
{
    PropertyContainer binary;
    std::string bytes;
    // Puts each of the 256 byte values into one string, so the writer's output for arbitrary
    // binary data is among the documents compared below.
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    binary.setProperty(0, bytes, false);
    binary.setProperty(1, std::string("line\nreturn\r\ntab\t \"q\" 'a' <&>"), false);
    std::unique_ptr<juce::XmlElement> written(PropertiesXml::propertiesToXml("SETTINGS", &binary));

    // No expected trees are written down: JUCE's result is the reference, also for the finer
    // points such as blank text between elements, line ends, empty CDATA sections and whatever
    // follows the document element.
    const std::string documents[] = {
        "<S/>",
        "<S a=\"1\" b='2' c = \"3\"></S>",
        R"(<S><A x="&amp;&lt;&gt;&quot;&apos;"/><B>t &amp; u &lt;v&gt;</B></S>)",
        "<S>  lead <!-- gone --> trail  <A/>  \n  <B/>\n</S>",
        "<S>a<!--c-->b<!--d--> <C/> <!--e-->\n</S>",
        "<S>x<![CDATA[<b> & ]]>y<![CDATA[]]><![CDATA[   ]]>z</S>",
        "<S><![CDATA[one\r\ntwo\rthree]]></S>",
        "<S>x\r\ny\rz\n</S>",
        "<S v=\"a\tb\nc\r\nd\re\" w='&#9;&#10;&#13;'/>",
        "<S a=\"x>y\" b=\"'\" c='\"'>a > b ] c</S>",
        "<S>&#x4e2d;&#65;&#x1F600;&#233;</S>",
        "<S> &#32; </S><!-- after --><?after?>\n",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!-- c --> <?app x?>\n<S>caf\xc3\xa9</S>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE S SYSTEM \"s.dtd\">\n<!-- c --><?p q?><S/>",
        "<!DOCTYPE S><S>text<!-- c -->more</S>",
        "<a:S xmlns:a=\"urn:x\"><a:B a:c=\"1\" d.e-f_g=\"2\"/></a:S>",
        "<S a=\"\xc3\xb6\xe4\xb8\xad\"/>",
        "<S>\n  <P ID=\"1\"/>\n  <P ID=\"2\">text</P>\n  <Q><R><T>deep</T></R></Q>\n</S>\n",
        "<S><?x?><A/></S>",
        "<S><A/></S>\n<!-- after \xc3\xa9 --> junk & < \xff",
        written->toString().toStdString(),
        written->toString(juce::XmlElement::TextFormat().singleLine()).toStdString(),
    };
    for (const std::string& text : documents)
    {
        // Each document passes through JUCE's reader first, so one on which it does not return,
        // such as an instruction inside the document followed by text, must not be added to the
        // list.
        const auto theirs = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        ASSERT_NE(theirs, nullptr) << text;
        const auto ours = parseOutside(text);
        // JUCE hangs on an instruction inside the document when text follows:
        // every one there is refused.
        if (text.find("<S><?x?>") != std::string::npos)
        {
            // Here the two readers differ on purpose: JUCE reads this document, since no text
            // follows the instruction, and ours still returns null.
            EXPECT_EQ(ours, nullptr) << text;
            continue;
        }
        ASSERT_NE(ours, nullptr) << text;
        EXPECT_EQ(describe(*ours), describe(*theirs)) << text;
        // Passing false makes the order of attributes count. The text comparison above gives the
        // readable difference when something is off, and this one confirms it on the trees
        // themselves.
        EXPECT_TRUE(ours->isEquivalentTo(theirs.get(), false)) << text;
    }
}

// Each bound of the reader: the document at the bound reads, one step beyond
// it is refused.
TEST(PropertiesXml, DocumentsBeyondTheReadersBoundsAreRefused)
{
    using Limits = PropertiesXml::Limits;
    // The outermost element counts as depth 1: nested(2) is <a><a></a></a>.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i)
        {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    };
    // The names a0, a1 and so on are all different, so the document is not turned down for a
    // repeated attribute instead.
    auto attributes = [](int count) {
        std::string text = "<S";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"\"";
        return text + "/>";
    };
    auto elements = [](std::size_t count) {
        // The document element, then text and empty elements in turn.
        std::string text = "<S>";
        // Text nodes count towards the bound like elements do. They alternate because two texts in
        // a row would be one node: a count of 4 gives <S>t<e/>t</S>.
        for (std::size_t i = 1; i < count; ++i)
            text += i % 2 ? "t" : "<e/>";
        return text + "</S>";
    };
    auto names = [](std::size_t count) {
        // One element per name, the names in falling order.
        std::string text = "<S>";
        // Each name sits in an element of its own, so the bound on attributes per element stays
        // out of play. The document holds one element more than it has names, so Limits::elements
        // must be greater than Limits::attributeNames for the case at the bound to pass.
        for (std::size_t i = count; i > 0; --i)
            text += "<e a" + std::to_string(i) + "=\"\"/>";
        return text + "</S>";
    };
    // "<S/>" takes four bytes and blanks fill the rest, so the size bound also covers what comes
    // after the document element. The count must be at least 4.
    auto padded = [](std::size_t bytes) { return "<S/>" + std::string(bytes - 4, ' '); };
    struct Case
    {
        const char* what;
        // Builds a document that has exactly the given amount of the thing under test and stays
        // within the other bounds.
        std::function<std::string(std::size_t)> make;
        std::size_t bound;
    };
    const Case cases[] = {
        {"depth", [&](std::size_t n) { return nested(int(n)); }, std::size_t(Limits::depth)},
        {"attributes", [&](std::size_t n) { return attributes(int(n)); }, std::size_t(Limits::attributesPerElement)},
        {"elements", elements, Limits::elements},
        {"attribute names", names, Limits::attributeNames},
        {"document bytes", padded, Limits::documentBytes},
    };
    for (const Case& c : cases)
    {
        auto atBound = parseOutside(c.make(c.bound));
        EXPECT_NE(atBound, nullptr) << c.what;
        // One unit more is enough for a refusal, so the limits are inclusive: the bound itself is
        // the largest amount that still reads.
        EXPECT_EQ(parseOutside(c.make(c.bound + 1)), nullptr) << c.what;
    }
    // One attribute may fill the document (a whole encoded state).
    const std::string value(Limits::documentBytes - 9, 'x');
    auto longest = parseOutside("<S v=\"" + value + "\"/>");
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(longest->getStringAttribute("v").toStdString(), value);
}

// Long runs of references, which JUCE's parser copies once per reference,
// and what the writer makes of binary data read in linear time.
TEST(PropertiesXml, LongReferenceRunsReadInLinearTime)
{
    std::string run;
    // 600000 references of five bytes make 3 MB, used once as a value and once as text. The
    // document of about 6 MB has to stay within Limits::documentBytes, or it would be refused
    // before its speed could be judged.
    for (int i = 0; i < 600000; ++i)
        run += "&amp;";
    PropertyContainer binary;
    // 2^20 bytes, none of them valid UTF-8, so each one turns into a U+FFFD of its own; read back,
    // the string has three times the length.
    binary.setProperty(0, std::string(1 << 20, '\xff'), false);
    std::unique_ptr<juce::XmlElement> written(PropertiesXml::propertiesToXml("SETTINGS", &binary));
    const std::string texts[] = {"<S v=\"" + run + "\">" + run + "</S>", written->toString().toStdString()};

    // Only the two parses are timed. The texts are built before the clock starts and the contents
    // compared after it stops.
    const auto started = std::chrono::steady_clock::now();
    const auto runs = parseOutside(texts[0]);
    const auto back = parseOutside(texts[1]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Linear reading takes well under a tenth of this; copying per reference
    // takes minutes.
    EXPECT_LT(seconds, 3.0);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->getStringAttribute("v"), juce::String::repeatedString("&", 600000));
    EXPECT_EQ(runs->getAllSubText(), juce::String::repeatedString("&", 600000));
    ASSERT_NE(back, nullptr);
    PropertyContainer target;
    target.setProperty(0, std::string(), false);
    PropertiesXml::propertiesFromXml(back.get(), &target);
    // Contents are checked as well as time, so a reader that is fast because it drops or shortens
    // something does not pass.
    std::string expected;
    for (int i = 0; i < (1 << 20); ++i)
        expected += "\xef\xbf\xbd";
    EXPECT_EQ(target.getProperty<std::string>(0), expected);
}

TEST(PropertiesXml, TextsJucesReaderWouldCopyForMinutesAreToldApart)
{
    // Puts `between` after each reference, the last one included: refs(2, "'") gives &amp;'&amp;'.
    const auto refs = [](int n, const std::string& between = "") {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "&amp;" + between;
        return s;
    };
    std::string manyValues = "<P>";
    for (int i = 0; i < 5; ++i)
        manyValues += "<V name=\"" + std::to_string(i) + "\" val=\"" + refs(60000) + "\"/>";
    manyValues += "</P>";
    struct Case
    {
        const char* what;
        std::string text;
        // True when the text may be handed to JUCE's own reader.
        bool suits;
    };
    // Neither the total number of references nor the longest run settles the answer alone. 400000
    // references pass when spread over 20000 values, and 90000 pass in a single one. 120000 in one
    // value fail, and so do five values of 60000, although each run is shorter than one that
    // passes. The squares of the run lengths, added up, sort the cases rightly: 8 million and 8.1
    // billion pass, 14.4 and 18 billion fail.
    const Case cases[] = {
        {"settings as JUCE writes them", "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"a\" val=\"x &amp; y\"/>"
                                         "<VALUE name=\"b\"><LIST N=\"&quot;q&quot;\"/></VALUE></PROPERTIES>", true},
        {"long text without references", "<P v=\"" + std::string(4 << 20, 'x') + "\">" + std::string(4 << 20, 'y') +
                                             "</P>", true},
        {"references spread over many values", "<P>" + [&] {
             std::string s;
             for (int i = 0; i < 20000; ++i)
                 s += "<V v=\"" + refs(20) + "\"/>";
             return s;
         }() + "</P>", true},
        {"ten thousand in one value", "<P v=\"" + refs(10000) + "\"/>", true},
        {"ninety thousand in one value", "<P v=\"" + refs(90000) + "\"/>", true},
        {"a long run in one value", "<P v=\"" + refs(120000) + "\"/>", false},
        {"a long run in a text", "<P>" + refs(120000) + "</P>", false},
        {"character references", "<P v=\"" + [] {
             std::string s;
             for (int i = 0; i < 120000; ++i)
                 s += "&#x41;";
             return s;
         }() + "\"/>", false},
        {"the other quote inside the value", "<P v=\"" + refs(120000, "'") + "\"/>", false},
        {"shorter runs in several values", manyValues, false},
    };
    for (const Case& c : cases)
    {
        // Names the case in each failure message, since the texts themselves can be megabytes
        // long.
        SCOPED_TRACE(c.what);
        const juce::String text = juce::String::fromUTF8(c.text.c_str(), int(c.text.size()));
        EXPECT_EQ(PropertiesXml::suitsJuceReader(text), c.suits);
        // Texts judged unsuitable are not given to JUCE's reader here, as the test would then run
        // for as long as the check is meant to prevent.
        if (c.suits)
        {
            // What passes, JUCE's own reader reads at once.
            const auto started = std::chrono::steady_clock::now();
            EXPECT_NE(juce::parseXML(text), nullptr);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);
        }
    }
}
