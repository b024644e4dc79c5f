// Translation files as users and translators write them, well-formed or not:
// whole pairs are read, escaped quotes kept, and broken lines dropped before
// the framework's reader, which reads past the end of such a line (the
// address-sanitized run of this test catches that).
#include "core/TranslationFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace velk::localization
{
namespace
{
struct Case
{
    const char* name;
    const char* text;
    std::vector<std::pair<const char*, const char*>> translated; // original, expected
};

const Case cases[] = {
    {"whole file",
     "language: German\ncountries: de at ch\n\n\"Gain\" = \"Verst\xc3\xa4rkung\"\n\"Reset\"=\"Zur\xc3\xbc" "cksetzen\"\n",
     {{"Gain", "Verst\xc3\xa4rkung"}, {"Reset", "Zur\xc3\xbc" "cksetzen"}, {"Other", "Other"}}},
    {"no translated text", "\"a\" =\n\"b\" = \"B\"\n", {{"a", "a"}, {"b", "B"}}},
    {"no closing quote", "\"unterminated = \"x\n\"b\" = \"B\"", {{"unterminated = ", "unterminated = "}, {"b", "B"}}},
    {"no original text", "language:\n\n= \"\"\n\"a\" =\n", {{"a", "a"}}},
    {"translation not closed", "\"a\" = \"b\\\"\n\"c\" = \"C\"\r\n", {{"a", "a"}, {"c", "C"}}},
    {"no equals sign", "\"a\" \"b\"\n\"c\" x = \"C\"\n\"d\" = x \"D\"\n", {{"a", "a"}, {"c", "c"}, {"d", "d"}}},
    {"escaped quotes", "\"say \\\"hi\\\"\" = \"sag \\\"hallo\\\"\"  trailing\n", {{"say \"hi\"", "sag \"hallo\""}}},
    {"indented, blank lines and comments", "  \"x\" = \"X\"  \n\n// note\n\t\"y\" = \"Y\"", {{"x", "X"}, {"y", "Y"}}},
    {"a lone quote", "\"", {{"\"", "\""}}},
};
} // namespace

TEST(TranslationFile, WholePairsAreReadAndBrokenLinesDropped)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto strings = readTranslations(juce::String::fromUTF8(c.text));
        ASSERT_NE(strings, nullptr);
        for (const auto& [original, expected] : c.translated)
            EXPECT_EQ(strings->translate(juce::String::fromUTF8(original)).toStdString(), expected) << original;
    }
    const auto german = readTranslations(juce::String::fromUTF8(cases[0].text));
    EXPECT_EQ(german->getLanguageName(), "German");
    EXPECT_EQ(german->getCountryCodes().joinIntoString(" "), "de at ch");
}

// The largest file read, as one line that never closes its quote: read in
// one pass, not once per character.
TEST(TranslationFile, ALongUnclosedLineIsReadInOnePass)
{
    juce::String line = "\"";
    line = line.paddedRight('x', int(maximumTranslationFileSize));
    const auto start = std::chrono::steady_clock::now();
    const auto strings = readTranslations(line + "\n\"a\" = \"A\"");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(strings->translate("a"), "A");
    EXPECT_LT(seconds, 5.0);
}
} // namespace velk::localization
