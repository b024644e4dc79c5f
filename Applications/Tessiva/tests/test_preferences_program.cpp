// The preferences in the built editor, driven with keys and clicks: Ctrl+,
// opens the 720 x 580 "Preferences" window, "Cancel" closes it, and "OK"
// after choosing another language asks "Restart Required"; "No" keeps the
// editor running, and the language is in the settings file after quitting.
// The speech recognition page's model, device and option reach the settings
// file after "OK", and after "Cancel" the file is as it was.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"

#include <gtest/gtest.h>

#include <fstream>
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
    // The settings file's bytes.
    std::string settingsBytes() const
    {
        std::ifstream in(temp.path() / "config/Velk Digital/Tessiva7.xml", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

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
TEST_F(PreferencesProgram, TheSpeechPageStoresItsChoicesOnOkAndNothingOnCancel)
{
    // Two installed models; the stored default is the first.
    const auto models = temp.path() / "data/Velk Digital/AIModels";
    std::filesystem::create_directories(models);
    std::ofstream(models / "WhisperModels.json")
        << R"({"models": [{"name": "Tiny English", "fileName": "ggml-tiny.en.bin"},)"
        << R"( {"name": "Base", "fileName": "ggml-base.bin"}]})";
    std::ofstream(models / "ggml-tiny.en.bin") << "model";
    std::ofstream(models / "ggml-base.bin") << "model";
    const auto dump = temp.path() / "components.txt";
    env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dump.string()));

    // A first run writes every setting; the dock layout it stores comes back
    // from a second run in another order, which stays from then on.
    std::string main;
    for (int run = 0; run < 2; ++run)
    {
        main = start();
        ASSERT_FALSE(main.empty()) << editor->output();
        ASSERT_TRUE(quitWithKeys(main)) << editor->output();
    }
    const std::string before = settingsBytes();
    const std::string tiny = (models / "ggml-tiny.en.bin").string();
    const std::string base = (models / "ggml-base.bin").string();
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"<WHISPERMODELFILE Value=\"" + tiny + "\"/>", "<WHISPERMODELFILE Value=\"" + base + "\"/>"},
        {"<WHISPERDEVICEID Value=\"0\"/>", "<WHISPERDEVICEID Value=\"1\"/>"},
        {"<USEGPUWHISPER Value=\"1\"/>", "<USEGPUWHISPER Value=\"0\"/>"}};
    // The editing settings' value in the file's text.
    const auto editingSettings = [](const std::string& text) {
        const auto from = text.find("<VALUE name=\"EDITINGSETTINGS\">");
        const auto to = text.find("</VALUE>", from);
        return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to - from);
    };
    std::string changed = editingSettings(before);
    ASSERT_FALSE(changed.empty()) << before;
    for (const auto& [was, now] : stored)
    {
        const auto at = changed.find(was);
        ASSERT_NE(at, std::string::npos) << was << " is not in the settings file\n" << before;
        changed.replace(at, was.size(), now);
    }

    const struct
    {
        const char* button;
        juce::Point<int> at; // in the window
        bool keeps;
    } cases[] = {
        {"Cancel", {198, 550}, true},
        {"OK", {74, 550}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        main = start();
        ASSERT_FALSE(main.empty()) << editor->output();
        const auto id = openPreferences(main);
        ASSERT_FALSE(id.empty()) << editor->output();
        const auto tab = waitForComponent(dump, "Speech Recognition Settings");
        ASSERT_FALSE(tab.isEmpty()) << "no speech recognition tab";
        uitest::xdotool({"mousemove", std::to_string(tab.getCentreX()), std::to_string(tab.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        const auto device = waitForComponent(dump, "deviceCombo");
        ASSERT_FALSE(device.isEmpty()) << "the speech page did not come up";
        const auto option = waitForComponent(dump, "languageToggle");
        ASSERT_FALSE(option.isEmpty());

        // The second row (below the table's 28-pixel header, rows 32 high),
        // "GPU" from the device list, and the option off.
        const int rowY = device.getY() + 48 + 28 + 32 + 16;
        uitest::xdotool({"mousemove", std::to_string(device.getX() + 200), std::to_string(rowY)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(400);
        uitest::xdotool({"mousemove", std::to_string(device.getCentreX()), std::to_string(device.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        ASSERT_FALSE(waitForComponent(dump, "menu", 10000).isEmpty()) << "the device list did not open";
        uitest::xdotool({"key", "Down"});
        uitest::xdotool({"key", "Return"});
        uitest::pump(500);
        uitest::xdotool({"mousemove", std::to_string(option.getX() + 12), std::to_string(option.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(500);
        editortest::keepScreenshot(juce::String("preferences-speech-") + c.button, uitest::screenshot(id));

        click(id, c.at.x, c.at.y);
        ASSERT_TRUE(windowGone("Preferences", 10000)) << c.button << " left the window open";
        ASSERT_TRUE(quitWithKeys(main)) << editor->output();
        const std::string after = settingsBytes();
        if (c.keeps)
            EXPECT_TRUE(after == before) << "the settings file changed:\n" << after;
        else // "OK" also stores the device page's set-up.
            EXPECT_EQ(editingSettings(after), changed);
    }
}
} // namespace
} // namespace velk
