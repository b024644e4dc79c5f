// The chain editor, the chain effect's panel and the apply window in real
// windows on a private X server, driven with xdotool and photographed:
// colours and geometry, the grip drag with its drop marker, the scroll bar,
// the context menu, Clear all, the preview keys. VELK_SHOT_DIR, when set,
// keeps the screenshots there.
#include "core/tests/support/ScopedGuards.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "engine/ui/ChainEditor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class EngineWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "ImageMagick's import";
    }

    void open(const std::vector<std::string>& args)
    {
        static int counter = 0;
        title = "velk-enginewindows-" + std::to_string(++counter);
        std::vector<std::string> all{VELK_GALLERY_DIR "/velk-enginewindows", "--title", title};
        all.insert(all.end(), args.begin(), args.end());
        child = std::make_unique<uitest::Child>(all);
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    juce::Image shot(const std::string& name)
    {
        uitest::xdotool({"sleep", "0.3"});
        auto image = uitest::screenshot(window);
        if (const char* dir = std::getenv("VELK_SHOT_DIR"); dir != nullptr && image.isValid())
        {
            juce::File file(juce::String(dir) + "/" + name + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
        return image;
    }

    void move(int x, int y) { uitest::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}); }

    // Waits for a line of the program's output that is the text (at most
    // 15 s by default: a busy machine delivers late).
    bool waitFor(const std::string& line, int ms = 15000)
    {
        for (int i = 0; i < ms / 50; ++i)
        {
            std::istringstream in(child->output());
            for (std::string l; std::getline(in, l);)
                if (l == line)
                    return true;
            uitest::xdotool({"sleep", "0.05"});
        }
        return false;
    }

    std::string lastLine(const std::string& word)
    {
        std::istringstream in(child->output());
        std::string found;
        for (std::string l; std::getline(in, l);)
            if (l.rfind(word, 0) == 0)
                found = l;
        return found;
    }

    void expectColour(const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
    {
        const auto actual = image.getPixelAt(x, y);
        EXPECT_TRUE(uitest::near(actual, expected.withAlpha(juce::uint8(255)), tolerance))
            << "(" << x << ", " << y << ") " << uitest::describe(actual) << " instead of " << uitest::describe(expected);
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

const juce::Colour background(0xff16161c), outline(0xff4d4d4d), rowColour(0xff454954), marker(0xffeeac18);
} // namespace

TEST_F(EngineWindowTest, AnEmptyChainShowsOnlyTheAddButton)
{
    open({"--scene", "chain", "--rows", "0", "--size", "400x300"});
    const auto image = shot("chain-empty");
    ASSERT_EQ(image.getWidth(), 400);
    ASSERT_EQ(image.getHeight(), 300);
    // The outline; along the top and left edges the theme's inner shadow lies over it.
    for (auto [x, y] : {std::pair{399, 150}, {200, 299}, {399, 299}, {399, 8}})
        expectColour(image, x, y, outline);
    for (auto [x, y] : {std::pair{0, 150}, {200, 0}})
    {
        EXPECT_LT(image.getPixelAt(x, y).getRed(), outline.getRed());
        EXPECT_GT(image.getPixelAt(x, y).getRed(), background.getRed());
    }
    expectColour(image, 200, 150, background);
    const juce::Rectangle<int> add(368, 6, 21, 21);
    EXPECT_GT(uitest::countDifferent(image, add, background, 8), 10) << "the plus sign";
    EXPECT_EQ(uitest::countDifferent(image, {7, 7, 392, 292}, background, 8),
              uitest::countDifferent(image, add, background, 8))
        << "nothing else is drawn";
}

TEST_F(EngineWindowTest, RowsAndTheGripDragWithItsDropMarker)
{
    open({"--scene", "chain", "--rows", "3", "--size", "400x300"});
    ASSERT_TRUE(waitFor("order 0 1 2")) << child->output();
    auto image = shot("chain-rows");
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // The row's fill, left of the remove button and right of the name.
        for (int x : {150, 250, 330})
            expectColour(image, x, 4 + 28 * i + 13, rowColour);
        expectColour(image, 396, 4 + 28 * i + 13, rowColour);
        expectColour(image, 398, 4 + 28 * i + 13, background);
        EXPECT_GT(uitest::countDifferent(image, {20, 3 + 28 * i + 3, 21, 21}, rowColour, 8), 10) << "bypass icon";
        EXPECT_GT(uitest::countDifferent(image, {41, 3 + 28 * i + 3, 21, 21}, rowColour, 8), 10) << "solo icon";
        // The grip: three bars at x 8 .. 13.
        EXPECT_GT(uitest::countDifferent(image, {8, 4 + 28 * i + 7, 6, 14}, rowColour, 8), 6) << "grip";
    }
    EXPECT_EQ(uitest::countDifferent(image, {0, 85, 400, 2}, marker, 8), 800 - 0)
        << "no drop marker before a drag";

    // Row 0 by its grip below row 2: the marker shows before the release.
    // A busy machine may paint the marker a little after the move, or lose
    // the press of a window it has just shown: then the row goes back to
    // its place and the drag starts again.
    int offMarker = -1;
    for (int drag = 0; drag < 3 && offMarker != 0; ++drag)
    {
        if (drag > 0)
        {
            move(10, 17);
            uitest::xdotool({"mouseup", "1"});
            uitest::xdotool({"sleep", "0.3"});
            ASSERT_EQ(lastLine("order"), "order 0 1 2") << child->output();
        }
        move(10, 17);
        uitest::xdotool({"sleep", "0.2"});
        uitest::xdotool({"mousedown", "1"});
        move(60, 60);
        move(200, 4 + 3 * 28 + 10);
        for (int attempt = 0; attempt < 20 && offMarker != 0; ++attempt)
        {
            if (attempt > 0)
                uitest::xdotool({"sleep", "0.1"});
            image = shot("chain-drag");
            offMarker = uitest::countDifferent(image, {1, 86, 398, 2}, marker, 8);
        }
    }
    EXPECT_EQ(offMarker, 0) << "the 2-pixel drop marker at y 86";
    uitest::xdotool({"mouseup", "1"});
    ASSERT_TRUE(waitFor("order 1 2 0")) << child->output();

    // Dropping row 0 on row 1 changes nothing; a release in a gap cancels.
    move(10, 17);
    uitest::xdotool({"mousedown", "1"});
    move(200, 4 + 28 + 13);
    image = shot("chain-drag-next");
    EXPECT_GT(uitest::countDifferent(image, {1, 30, 398, 2}, marker, 8), 300) << "no marker for the next row";
    uitest::xdotool({"mouseup", "1"});
    move(10, 4 + 56 + 13);
    uitest::xdotool({"mousedown", "1"});
    move(200, 4 + 26); // the two-pixel gap below row 0
    uitest::xdotool({"mouseup", "1"});
    uitest::xdotool({"sleep", "0.3"});
    EXPECT_EQ(lastLine("order"), "order 1 2 0");
}

TEST_F(EngineWindowTest, AShortEditorScrollsAndTheRightClickOffersTheChainMenu)
{
    open({"--scene", "chain", "--rows", "5", "--size", "400x90"});
    auto image = shot("chain-scroll");
    EXPECT_GT(uitest::countDifferent(image, {381, 1, 18, 88}, background, 8), 20) << "the scroll bar's thumb";
    expectColour(image, 376, 17, rowColour);
    expectColour(image, 378, 17, background); // rows end 20 pixels earlier

    move(200, 17);
    uitest::xdotool({"click", "3"});
    ASSERT_TRUE(waitFor("menu Load Processing Chain File...|Save Processing Chain File...|-|Clear Processing Chain"))
        << child->output();
    uitest::xdotool({"key", "Escape"});
}

TEST_F(EngineWindowTest, TheChainEffectsPanelShowsItsRowsAndClearAllEmptiesIt)
{
    uitest::TempFolder config; // the chain effect's user presets
    velk::testsupport::ScopedEnvironmentVariable home{"XDG_CONFIG_HOME", config.path().string()};
    open({"--scene", "chaineffect", "--rows", "3"});
    ASSERT_TRUE(waitFor("order 0 1 2")) << child->output();
    auto image = shot("chain-effect");
    ASSERT_EQ(image.getWidth(), 640);
    ASSERT_EQ(image.getHeight(), 320);
    // The editor at (16, 64, 608, 204): its rows, its background below them.
    for (int i = 0; i < 3; ++i)
        for (int x : {16 + 150, 16 + 450})
            expectColour(image, x, 64 + 4 + 28 * i + 13, rowColour);
    expectColour(image, 320, 64 + 180, background);
    expectColour(image, 16 + 300, 64 + 4 + 28 * 3 + 13, background);
    // The load, save and clear buttons below it, on the panel's own ground.
    const juce::Colour ground = image.getPixelAt(400, 290);
    EXPECT_FALSE(uitest::near(ground, background, 4)) << "the panel's ground is not the editor's";
    for (const juce::Rectangle<int> button : {juce::Rectangle<int>(16, 276, 32, 28), {48, 276, 32, 28},
                                              {88, 276, 120, 28}})
        EXPECT_GT(uitest::countDifferent(image, button, ground, 8), 60) << button.toString();
    EXPECT_EQ(uitest::countDifferent(image, {220, 276, 400, 28}, ground, 8), 0) << "nothing right of Clear all";

    // A busy machine may lose the click of a window it has just shown: Clear
    // all is clicked again until the chain is empty (at most three times).
    bool cleared = false;
    for (int attempt = 0; attempt < 3 && !cleared; ++attempt)
    {
        move(148, 290);
        uitest::xdotool({"sleep", "0.2"});
        uitest::xdotool({"click", "1"});
        cleared = waitFor("order ", 5000);
    }
    ASSERT_TRUE(cleared) << child->output();
    image = shot("chain-effect-cleared");
    for (int i = 0; i < 3; ++i)
        expectColour(image, 16 + 150, 64 + 4 + 28 * i + 13, background);
}

TEST_F(EngineWindowTest, ApplyWindowBarGeometryColoursAndKeys)
{
    open({"--scene", "apply"});
    const auto image = shot("apply");
    ASSERT_EQ(image.getWidth(), 400);
    ASSERT_EQ(image.getHeight(), 194);
    const juce::Colour base(0xff454954);
    const int top = 150;
    expectColour(image, 200, top + 10, base.withMultipliedBrightness(0.75f));
    expectColour(image, 200, top + 22, base.withMultipliedBrightness(0.75f));
    expectColour(image, 200, top + 43, base.withMultipliedBrightness(0.5f), 4);
    EXPECT_GT(uitest::countDifferent(image, {16, top + 8, 88, 28}, base.withMultipliedBrightness(0.75f), 6), 500)
        << "the main button";
    EXPECT_EQ(uitest::countDifferent(image, {112, top + 8, 40, 14}, base.withMultipliedBrightness(0.75f), 3), 0)
        << "no presets button for a built-in effect";
    for (int x : {400 - 104, 400 - 76, 400 - 48})
        EXPECT_GT(uitest::countDifferent(image, {x, top + 8, 28, 14}, base.withMultipliedBrightness(0.75f), 6), 50)
            << "transport button at " << x;

    // Whether the window itself or its main button has the focus, the keys
    // reach the apply window.
    uitest::xdotool({"key", "space"});
    ASSERT_TRUE(waitFor("preview")) << child->output();
    uitest::xdotool({"key", "space"});
    ASSERT_TRUE(waitFor("stop")) << child->output();
    uitest::xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor("apply")) << child->output();
}

// A click on bare room in the panel leaves the keys with the window's main
// button, not with the panel's first button that takes the focus: Return
// applies.
TEST_F(EngineWindowTest, AfterAClickInThePanelReturnStillApplies)
{
    open({"--scene", "applybutton"});
    shot("applybutton");
    for (const auto& [x, y] : {std::pair{200, 100}, std::pair{60, 20}})
    {
        move(x, y);
        uitest::xdotool({"click", "1"});
        uitest::xdotool({"sleep", "0.3"});
    }
    uitest::xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor("apply")) << child->output();
    EXPECT_EQ(child->output().find("focus previousButton"), std::string::npos) << child->output();
}

TEST_F(EngineWindowTest, AHostedPlugInsApplyWindowHasThePresetsButton)
{
    open({"--scene", "applyplugin"});
    const auto image = shot("apply-plugin");
    const int top = image.getHeight() - 44;
    const juce::Colour bar = juce::Colour(0xff454954).withMultipliedBrightness(0.75f);
    EXPECT_GT(uitest::countDifferent(image, {112, top + 8, 40, 14}, bar, 6), 50) << "the presets button";
}

TEST_F(EngineWindowTest, TheRealOpenPanelLoadsAChainFileIntoAChainWithoutFactoryLink)
{
    uitest::TempFolder folder;
    const juce::File file = folder.file("two.chain");
    {
        juce::AudioPluginFormatManager formats;
        juce::KnownPluginList known;
        velk::audio::EngineProcessorFactory factory(&formats, &known);
        auto chain = std::make_shared<velk::audio::CompositeAudioProcessor>();
        chain->setProcessorFactory(&factory);
        chain->addProcessor(-1, std::make_shared<velk::audio::RemoveOffset>());
        chain->addProcessor(-1, std::make_shared<velk::audio::RemoveOffset>());
        velk::audio::ChainEditor editor(&formats, &known, chain);
        ASSERT_TRUE(editor.save(file));
    }
    open({"--scene", "chainload", "--rows", "0", "--size", "400x300"});
    const std::string panel = uitest::findWindow("Open Processing Chain File");
    ASSERT_FALSE(panel.empty()) << child->output();
    uitest::xdotool({"sleep", "0.3"});
    // The file name box at the bottom of the panel.
    uitest::xdotool({"mousemove", "--window", panel, "300", "432"});
    uitest::xdotool({"click", "1"});
    uitest::xdotool({"type", "--delay", "5", file.getFullPathName().toStdString()});
    uitest::xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor("panel closed", 30000)) << child->output();
    EXPECT_TRUE(waitFor("order Remove_DC_Offset Remove_DC_Offset")) << child->output();
}
