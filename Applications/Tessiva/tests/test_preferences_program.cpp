// The preferences in the built editor, driven with keys and clicks: Ctrl+,
// opens the 720 x 580 "Preferences" window, "Cancel" closes it, and "OK"
// after choosing another language asks "Restart Required"; "No" keeps the
// editor running, and the language is in the settings file after quitting.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace velk
{
namespace
{
bool windowGone(const std::string& title, int milliseconds)
{
    return jacktest::waitFor(
        [&] { return uitest::run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}) != 0; },
        milliseconds);
}

class PreferencesProgram : public editortest::EditorProgramTest
{
protected:
    std::string openPreferences(const std::string& main)
    {
        uitest::xdotool({"windowactivate", "--sync", main});
        uitest::pump(300);
        uitest::xdotool({"key", "ctrl+comma"});
        const auto id = uitest::findWindow("Preferences", 20000);
        uitest::pump(800);
        return id;
    }
};

TEST_F(PreferencesProgram, OpensFromItsKeyAndAsksToRestartForANewLanguage)
{
    const auto main = start();
    ASSERT_FALSE(main.empty()) << editor->output();

    auto id = openPreferences(main);
    ASSERT_FALSE(id.empty()) << "Ctrl+, opened no Preferences window\n" << editor->output();
    const auto shot = uitest::screenshot(id);
    EXPECT_EQ(shot.getWidth(), 720);
    EXPECT_EQ(shot.getHeight(), 580);
    editortest::keepScreenshot("preferences-program", shot);
    // "Cancel", the second button of the bottom row.
    click(id, 198, 550);
    EXPECT_TRUE(windowGone("Preferences", 10000)) << "Cancel left the window open";
    ASSERT_TRUE(editor->running());

    // The language row's list: the entry after "English" is "German".
    id = openPreferences(main);
    ASSERT_FALSE(id.empty()) << editor->output();
    click(id, 470, 361);
    uitest::pump(500);
    uitest::xdotool({"key", "Down"});
    uitest::xdotool({"key", "Return"});
    uitest::pump(500);
    editortest::keepScreenshot("preferences-program-language", uitest::screenshot(id));
    click(id, 74, 550); // "OK"
    const auto question = uitest::findWindow("Restart Required", 15000);
    ASSERT_FALSE(question.empty()) << "no restart question\n" << editor->output();
    editortest::keepScreenshot("preferences-restart", uitest::screenshot(question));
    uitest::xdotool({"windowactivate", "--sync", question});
    uitest::xdotool({"key", "Escape"}); // "No"
    EXPECT_TRUE(windowGone("Restart Required", 10000));
    uitest::pump(1500);
    ASSERT_TRUE(editor->running()) << "the editor quit after No";

    ASSERT_TRUE(quitWithKeys(main)) << editor->output();
    const auto settings = juce::parseXML(settingsText());
    ASSERT_NE(settings, nullptr);
    juce::String stored;
    for (auto* value : settings->getChildIterator())
        if (value->getStringAttribute("name") == "EDITINGSETTINGS")
            if (auto* editing = value->getFirstChildElement())
                if (auto* language = editing->getChildByName("USERINTERFACELANGUAGE"))
                    stored = language->getStringAttribute("Value");
    EXPECT_EQ(stored, "1") << "German is not the stored interface language";
}
} // namespace
} // namespace velk
