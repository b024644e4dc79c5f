// The editor program itself under a window manager, with a fresh home and a
// JACK server of its own: its first window, the View menu, quitting and the
// next start.

#include "engine/tests/JackTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
const juce::Colour contentColour(0xff454954);

std::string editorPath()
{
    return std::string(VELK_EDITOR_DIR) + "/Tessiva";
}

juce::Point<int> windowPosition(const std::string& id)
{
    std::string text;
    uitest::run({"xwininfo", "-id", id}, &text);
    const auto info = juce::String(text);
    return {info.fromFirstOccurrenceOf("Absolute upper-left X:", false, false).getIntValue(),
            info.fromFirstOccurrenceOf("Absolute upper-left Y:", false, false).getIntValue()};
}

class EditorWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_NE(uitest::findProgram("openbox"), "") << "openbox is not installed";
        windowManager = new uitest::Child({"openbox"});
        uitest::pump(500);
    }

    void SetUp() override
    {
        for (const char* tool : {"xdotool", "xwininfo", "/usr/bin/import", "jackd"})
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
        ASSERT_TRUE(juce::File(editorPath()).existsAsFile()) << editorPath();
        // One JACK server runs on a machine at a time: another test's may
        // still be ending.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            jack = std::make_unique<jacktest::JackServer>(48000, 512);
            if (jack->isRunning())
                break;
            jack.reset();
            uitest::pump(2000);
        }
        ASSERT_TRUE(jack != nullptr && jack->isRunning()) << "jackd with the dummy driver";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("HOME", temp.path().string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CONFIG_HOME", (temp.path() / "config").string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_DATA_HOME", (temp.path() / "data").string()));
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CACHE_HOME", (temp.path() / "cache").string()));
        // A runtime folder of its own, so that editors of other tests are not handed over to.
        std::filesystem::create_directories(temp.path() / "runtime");
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_RUNTIME_DIR", (temp.path() / "runtime").string()));
    }

    // Starts the editor and waits until its window has settled.
    std::string start()
    {
        editor = std::make_unique<uitest::Child>(std::vector<std::string>{editorPath()});
        const auto id = uitest::findWindow("Tessiva");
        uitest::pump(1500);
        return id;
    }

    bool quitWithKeys(const std::string& id)
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::pump(200);
        uitest::xdotool({"key", "ctrl+q"});
        for (int i = 0; i < 100 && editor->running(); ++i)
            uitest::pump(100);
        return !editor->running();
    }

    void click(const std::string& id, int x, int y, bool press = true)
    {
        uitest::xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        uitest::pump(400);
        if (press)
            uitest::xdotool({"click", "1"});
        uitest::pump(400);
    }

    // View > Analyzers > Show or Hide Time Display, as a user picks it.
    void toggleTimeDisplay(const std::string& id)
    {
        click(id, 113, 12);
        click(id, 140, 36, false);
        click(id, 360, 36, false);
        click(id, 412, 115);
        uitest::pump(500);
    }

    juce::String settingsText() const
    {
        return juce::File((temp.path() / "config/Velk Digital/Tessiva7.xml").string()).loadFileAsString();
    }

    static uitest::Child* windowManager;
    uitest::TempFolder temp;
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> env;
    std::unique_ptr<jacktest::JackServer> jack;
    std::unique_ptr<uitest::Child> editor;
};

uitest::Child* EditorWindow::windowManager = nullptr;

TEST_F(EditorWindow, FirstStartShowsTheDefaultWindowAndTheNextStartTheLastOne)
{
    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    auto first = uitest::screenshot(id);
    ASSERT_EQ(first.getWidth(), 1024);
    ASSERT_EQ(first.getHeight(), 600);

    // The menu bar, then the toolbar strip with New (and its drop-down part)
    // at 8, Open at 52 and Save at 84, 28 high from 8 below the strip's top.
    int menuBottom = 0;
    while (menuBottom < 100 && !uitest::near(first.getPixelAt(300, menuBottom), contentColour, 3))
        ++menuBottom;
    ASSERT_LT(menuBottom, 40) << "no toolbar strip below the menu bar";
    const int strip = menuBottom;
    for (int y : {strip + 2, strip + 40})
        EXPECT_TRUE(uitest::near(first.getPixelAt(300, y), contentColour, 3)) << y;
    for (int x : {10, 50, 54, 82, 86, 114})
        EXPECT_FALSE(uitest::near(first.getPixelAt(x, strip + 22), contentColour, 3)) << "button face at " << x;
    for (int x : {4, 120})
        EXPECT_TRUE(uitest::near(first.getPixelAt(x, strip + 22), contentColour, 3)) << "strip at " << x;
    EXPECT_TRUE(uitest::near(first.getPixelAt(30, strip + 5), contentColour, 3)) << "above the buttons";
    EXPECT_FALSE(uitest::near(first.getPixelAt(30, strip + 9), contentColour, 3)) << "top of the buttons";
    EXPECT_TRUE(uitest::near(first.getPixelAt(30, strip + 37), contentColour, 3)) << "below the buttons";

    // The meters on the right and at the bottom: their dark faces.
    const juce::Rectangle<int> levelMeter(900, 110, 110, 120), spectrum(760, 420, 220, 120);
    EXPECT_GT(uitest::countDifferent(first, levelMeter, contentColour, 10), levelMeter.getWidth() * 30);
    EXPECT_GT(uitest::countDifferent(first, spectrum, contentColour, 10), spectrum.getWidth() * 60);

    // The time display opens below the level meter from the View menu.
    const juce::Rectangle<int> belowMeter(892, 250, 130, 40);
    const auto before = uitest::countDifferent(first, belowMeter, juce::Colour(0xff16161c), 12);
    toggleTimeDisplay(id);
    auto shown = uitest::screenshot(id);
    EXPECT_NE(uitest::countDifferent(shown, belowMeter, juce::Colour(0xff16161c), 12), before)
        << "the time display did not appear";
    const auto place = windowPosition(id);

    ASSERT_TRUE(quitWithKeys(id)) << "Ctrl+Q did not end the editor";
    const auto text = settingsText();
    for (const char* key : {"DOCKING-STATE", "LEVELMETER", "SPECTRUM-ANALYZER", "LOUDNESSMETER", "mainWindowPosition"})
        EXPECT_TRUE(text.contains("name=\"" + juce::String(key) + "\"")) << key;
    EXPECT_TRUE(text.contains("NAME=\"Time Display\""));

    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto again = uitest::screenshot(id);
    EXPECT_EQ(windowPosition(id), place);
    // The same arrangement: the dock below the toolbar looks the same, apart
    // from a few pixels of focus marks.
    const juce::Rectangle<int> dockArea(0, strip + 44, 1024, 600 - strip - 44);
    int differing = 0;
    for (int y = dockArea.getY(); y < dockArea.getBottom(); ++y)
        for (int x = 0; x < dockArea.getRight(); ++x)
            if (!uitest::near(again.getPixelAt(x, y), shown.getPixelAt(x, y), 8))
                ++differing;
    EXPECT_LT(differing, dockArea.getWidth() * dockArea.getHeight() / 50);
    // Kept beside the program for a look.
    for (const auto& [name, image] : {std::pair<const char*, const juce::Image*>{"first.png", &first},
                                      {"shown.png", &shown},
                                      {"again.png", &again}})
    {
        juce::FileOutputStream out(juce::File(std::string(VELK_EDITOR_DIR) + "/editorwindow-" + name));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(*image, out);
    }

    // A second time hides it again.
    toggleTimeDisplay(id);
    const auto hidden = uitest::screenshot(id);
    EXPECT_EQ(uitest::countDifferent(hidden, belowMeter, juce::Colour(0xff16161c), 12),
              uitest::countDifferent(first, belowMeter, juce::Colour(0xff16161c), 12));
    ASSERT_TRUE(quitWithKeys(id));
}

// The first panel of the stored arrangement, from the left or the top.
juce::String firstStoredPanel(const juce::String& settings)
{
    auto document = juce::parseXML(settings);
    if (document == nullptr)
        return {};
    for (auto* value : document->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "DOCKING-STATE")
            if (auto* main = value->getChildByName("MAIN"))
            {
                auto* node = main->getFirstChildElement();
                while (node != nullptr && node->getTagName() != "CONTENT")
                    node = node->getFirstChildElement();
                return node != nullptr ? node->getStringAttribute("NAME") : juce::String();
            }
    return {};
}

TEST_F(EditorWindow, APanelDraggedOntoTheLeftEdgeStaysThereAtTheNextStart)
{
    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto before = uitest::screenshot(id);
    // From the loudness meter's title strip to the dock's left button, in steps.
    uitest::xdotool({"mousemove", "--window", id, "520", "389"});
    uitest::pump(300);
    uitest::xdotool({"mousedown", "1"});
    for (int step = 1; step <= 20; ++step)
    {
        const int x = 520 + (24 - 520) * step / 20, y = 389 + (334 - 389) * step / 20;
        uitest::xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        uitest::pump(60);
    }
    uitest::pump(400);
    uitest::xdotool({"mouseup", "1"});
    uitest::pump(800);
    const auto after = uitest::screenshot(id);
    // Moved by the window manager, as a user drags the title bar.
    uitest::xdotool({"windowmove", "--sync", id, "150", "120"});
    uitest::pump(500);
    const auto place = windowPosition(id);
    EXPECT_NE(place, juce::Point<int>());
    ASSERT_TRUE(quitWithKeys(id));
    EXPECT_EQ(firstStoredPanel(settingsText()), "Loudness Meter");

    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto again = uitest::screenshot(id);
    EXPECT_EQ(windowPosition(id), place);
    int differing = 0;
    for (int y = 70; y < 600; ++y)
        for (int x = 0; x < 1024; ++x)
            if (!uitest::near(again.getPixelAt(x, y), after.getPixelAt(x, y), 8))
                ++differing;
    EXPECT_LT(differing, 1024 * 530 / 50);
    EXPECT_FALSE(uitest::near(again.getPixelAt(60, 200), before.getPixelAt(60, 200), 8))
        << "the left edge looks as before the drag";
    juce::FileOutputStream out(juce::File(std::string(VELK_EDITOR_DIR) + "/editorwindow-dragged.png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(again, out);
    ASSERT_TRUE(quitWithKeys(id));
}

std::string mapState(const std::string& id)
{
    std::string text;
    uitest::run({"xwininfo", "-id", id}, &text);
    return juce::String(text).fromFirstOccurrenceOf("Map State:", false, false).upToFirstOccurrenceOf("\n", false, false)
        .trim().toStdString();
}

TEST_F(EditorWindow, FloatingPanelsAreMinimisedAndRestoredWithTheWindow)
{
    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // View > Show or Hide Caption Editor: never placed, so it floats.
    click(id, 113, 12);
    click(id, 140, 135);
    const auto floating = uitest::findWindow("Caption Editor", 5000);
    ASSERT_FALSE(floating.empty()) << "no floating caption editor";
    EXPECT_EQ(mapState(floating), "IsViewable");

    uitest::xdotool({"windowminimize", "--sync", id});
    for (int i = 0; i < 30 && mapState(floating) == "IsViewable"; ++i)
        uitest::pump(100);
    EXPECT_NE(mapState(floating), "IsViewable");
    uitest::xdotool({"windowactivate", "--sync", id});
    for (int i = 0; i < 30 && mapState(floating) != "IsViewable"; ++i)
        uitest::pump(100);
    EXPECT_EQ(mapState(floating), "IsViewable");

    // A second launch for the same user hands over to the running editor and
    // ends.
    EXPECT_EQ(uitest::run({editorPath()}, nullptr, 20000), 0);
    EXPECT_TRUE(editor->running());
    ASSERT_TRUE(quitWithKeys(id));
}

TEST_F(EditorWindow, ClosingTheWindowQuitsLikeTheQuitCommand)
{
    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // The window manager's close: Alt+F4 in openbox.
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::pump(200);
    uitest::xdotool({"key", "alt+F4"});
    for (int i = 0; i < 100 && editor->running(); ++i)
        uitest::pump(100);
    EXPECT_FALSE(editor->running());
    EXPECT_TRUE(settingsText().contains("name=\"DOCKING-STATE\""));
}
} // namespace
} // namespace velk
