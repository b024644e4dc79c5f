// The gallery's scenes in real windows on a private X server, driven by
// xdotool (real input events) and photographed with ImageMagick.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using velk::uitest::describe;
using velk::uitest::near;

namespace
{
class Scene
{
public:
    Scene(const std::string& scene, const std::string& lang, const std::string& size,
          const std::vector<std::string>& extra = {})
    {
        static int counter = 0;
        title = "velk-" + scene + "-" + lang + "-" + std::to_string(++counter);
        std::vector<std::string> args{VELK_GALLERY, "--scene", scene, "--theme", "dark", "--lang", lang,
                                      "--size", size, "--title", title};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<velk::uitest::Child>(args);
        if (child->started() && child->waitForLine("ready"))
            window = velk::uitest::findWindow(title);
        if (!window.empty())
        {
            velk::uitest::xdotool({"windowfocus", "--sync", window});
            // Let the first paint reach the server.
            velk::uitest::xdotool({"sleep", "0.3"});
        }
    }

    bool ok() const { return !window.empty(); }
    // A screenshot once the window shows its first paint (its bottom centre
    // is no longer the unpainted black), or the last one after 5 seconds.
    juce::Image shot() const
    {
        juce::Image image;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            image = velk::uitest::screenshot(window);
            if (image.isValid() && image.getPixelAt(image.getWidth() / 2, image.getHeight() - 1) != juce::Colour(0xff000000))
                break;
            velk::uitest::xdotool({"sleep", "0.1"});
        }
        return image;
    }
    // Moves the real pointer to window coordinates and clicks.
    // Screenshots until one passes the test (repaints are asynchronous), or
    // the last one after 5 seconds.
    juce::Image shotUntil(const std::function<bool(const juce::Image&)>& ready) const
    {
        juce::Image image;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            image = shot();
            if (image.isValid() && ready(image))
                break;
            velk::uitest::xdotool({"sleep", "0.1"});
        }
        return image;
    }
    bool click(int x, int y) const
    {
        return velk::uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && velk::uitest::xdotool({"click", "1"}) && velk::uitest::xdotool({"sleep", "0.3"});
    }
    std::string output() const { return child->output(); }
    bool says(const std::string& line) const { return child->waitForLine(line, 3000); }
    // The input sent so far has been handled (see waitForInputMarker).
    bool handled() const { return velk::uitest::waitForInputMarker(*child, window); }
    bool visible() const
    {
        std::string out;
        return velk::uitest::run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &out) == 0
               && !out.empty();
    }

    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

// True when each pixel of the area lies between the backdrop (the same pixel
// in the other picture) and the colour, channel by channel.
bool onlyBlendsOf(const juce::Image& image, const juce::Image& backdrop, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt(x, y), b = backdrop.getPixelAt(x, y);
            auto between = [](int v, int a, int c) { return v >= std::min(a, c) - 2 && v <= std::max(a, c) + 2; };
            if (!between(p.getRed(), b.getRed(), colour.getRed()) || !between(p.getGreen(), b.getGreen(), colour.getGreen())
                || !between(p.getBlue(), b.getBlue(), colour.getBlue()))
                return false;
        }
    return true;
}

int count(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test)
{
    int n = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(image.getPixelAt(x, y)))
                ++n;
    return n;
}
} // namespace

TEST_F(WindowTest, PanelBackgroundAndSnapshot)
{
    velk::uitest::TempFolder temp;
    const auto png = temp.file("panel.png");
    Scene scene("panel", "en", "600x400", {"--snapshot", png.getFullPathName().toStdString()});
    ASSERT_TRUE(scene.ok()) << scene.output();
    const auto image = scene.shot();
    ASSERT_EQ(image.getWidth(), 600);
    ASSERT_EQ(image.getHeight(), 400);
    EXPECT_TRUE(near(image.getPixelAt(300, 100), juce::Colour(52, 55, 63), 2)) << describe(image.getPixelAt(300, 100));
    EXPECT_TRUE(near(image.getPixelAt(300, 399), juce::Colour(35, 37, 42), 2)) << describe(image.getPixelAt(300, 399));
    // The header band with its subtitle marker.
    EXPECT_EQ(image.getPixelAt(54, 28).getARGB(), 0xffffde6fu) << describe(image.getPixelAt(54, 28));
    ASSERT_TRUE(scene.says("snapshot"));
    const auto written = juce::ImageFileFormat::loadFrom(png);
    ASSERT_TRUE(written.isValid());
    EXPECT_EQ(written.getPixelAt(300, 100), image.getPixelAt(300, 100));
}

TEST_F(WindowTest, IconButtonsColoursAndDropDownClicks)
{
    Scene scene("iconbuttons", "en", "600x120");
    ASSERT_TRUE(scene.ok()) << scene.output();
    const auto image = scene.shot();
    // Buttons sit at y 16..48: play 16, caption 68, plain 200, dropDown 252 (64 wide), red 328, disabled 380.
    // A shifted strip of the same rows serves as the backdrop (the panel is a vertical gradient).
    const juce::Image backdrop = image.getClippedImage({500, 0, 40, 120}).createCopy();
    juce::Image shifted(juce::Image::ARGB, 600, 120, true);
    {
        juce::Graphics g(shifted);
        for (int x = 0; x < 600; x += 40)
            g.drawImageAt(backdrop, x, 0);
    }
    EXPECT_TRUE(onlyBlendsOf(image, shifted, {328, 16, 40, 32}, juce::Colours::red));
    EXPECT_GT(count(image, {328, 16, 40, 32}, [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 30; }), 50);
    // No face behind the plain button: its corner is the backdrop.
    EXPECT_TRUE(near(image.getPixelAt(203, 20), shifted.getPixelAt(203, 20), 1)) << describe(image.getPixelAt(203, 20));
    // The faced button's corner is the light control face.
    EXPECT_GT(image.getPixelAt(20, 32).getBlue(), 150);
    // The drop-down arrow, dark red while enabled.
    EXPECT_GT(count(image, {284, 16, 32, 32}, [](juce::Colour c) { return c.getARGB() == 0xff8b0000u; }), 5);
    EXPECT_EQ(count(image, {412, 16, 32, 32}, [](juce::Colour c) { return c.getARGB() == 0xff8b0000u; }), 0);

    // Right of width - height / 2 = 48: the drop-down callback, no click.
    ASSERT_TRUE(scene.click(252 + 60, 32));
    EXPECT_TRUE(scene.says("dropdown dropDown")) << scene.output();
    ASSERT_TRUE(scene.handled()) << scene.output();
    EXPECT_EQ(scene.output().find("clicked dropDown"), std::string::npos) << scene.output();
    // Left of it: a click.
    ASSERT_TRUE(scene.click(252 + 20, 32));
    EXPECT_TRUE(scene.says("clicked dropDown")) << scene.output();
    // The disabled button does neither.
    ASSERT_TRUE(scene.click(380 + 60, 32));
    ASSERT_TRUE(scene.click(380 + 20, 32));
    ASSERT_TRUE(scene.handled()) << scene.output();
    EXPECT_EQ(scene.output().find("disabled"), std::string::npos) << scene.output();
}

TEST_F(WindowTest, TabMovesFocusOntoATextButtonWithItsRing)
{
    Scene scene("controls", "en", "600x340");
    ASSERT_TRUE(scene.ok()) << scene.output();
    // A click on an empty part of the scene gives it the focus (the scene
    // takes it by itself too, but only once its window has the input focus).
    ASSERT_TRUE(scene.click(580, 320));
    const auto before = scene.shot();
    ASSERT_TRUE(velk::uitest::xdotool({"key", "Tab"}));
    ASSERT_TRUE(scene.says("focus textButton")) << scene.output();
    // The first text button is at (16, 16, 110, 26): its ring runs one pixel in.
    const auto ringed = before.getPixelAt(17, 29).overlaidWith(juce::Colour(0xa0eeac18));
    const auto after = scene.shotUntil([&](const juce::Image& i) { return near(i.getPixelAt(17, 29), ringed, 4); });
    EXPECT_TRUE(near(after.getPixelAt(17, 29), ringed, 4))
        << describe(after.getPixelAt(17, 29)) << " expected " << describe(ringed);
    EXPECT_TRUE(near(after.getPixelAt(70, 29), before.getPixelAt(70, 29), 4)) << "the face stays";
    // A click on it reaches its listener.
    ASSERT_TRUE(scene.click(70, 29));
    EXPECT_TRUE(scene.says("clicked textButton")) << scene.output();
}

TEST_F(WindowTest, OwnTitleBarIsFlatAndDimsWhileInactive)
{
    Scene scene("titlebar", "en", "500x200");
    ASSERT_TRUE(scene.ok()) << scene.output();
    const auto active = scene.shot();
    ASSERT_GT(active.getWidth(), 500);
    // Flat background in the window's colour; the title in white.
    EXPECT_EQ(active.getPixelAt(4, 4).getARGB(), 0xff454954u) << describe(active.getPixelAt(4, 4));
    EXPECT_EQ(active.getPixelAt(4, 20).getARGB(), 0xff454954u);
    const juce::Rectangle<int> titleArea(100, 0, 300, 24);
    auto brightest = [&](const juce::Image& image) {
        int best = 0;
        count(image, titleArea, [&](juce::Colour c) {
            best = std::max(best, int(c.getRed()));
            return false;
        });
        return best;
    };
    EXPECT_GE(brightest(active), 250);
    // Three title-bar buttons drawn as icons in the control colour, no faces.
    EXPECT_GT(count(active, {active.getWidth() - 100, 0, 100, 24},
                    [](juce::Colour c) { return near(c, juce::Colour(0xffc3c6cc), 30); }),
              10);

    // Another window takes the focus: the title drops to alpha 0x99.
    Scene other("panel", "en", "200x100");
    ASSERT_TRUE(other.ok());
    const int expected = 0x45 + ((255 - 0x45) * 0x99) / 255;
    const auto inactive = scene.shotUntil([&](const juce::Image& i) { return brightest(i) < 240; });
    const int dimmed = brightest(inactive);
    EXPECT_NEAR(dimmed, expected, 6);
}

TEST_F(WindowTest, AboutBoxLayoutAndOk)
{
    velk::uitest::TempFolder temp;
    const auto json = temp.file("bounds.json");
    Scene scene("about", "en", "440x240", {"--dump-bounds", json.getFullPathName().toStdString()});
    ASSERT_TRUE(scene.ok()) << scene.output();
    const auto bounds = juce::JSON::parse(json);
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {{"velkLabel", {62, 56, 362, 40}},
                                                                     {"versionLabel", {62, 96, 362, 24}},
                                                                     {"okButton", {330, 200, 94, 24}},
                                                                     {"copyrightLabel", {16, 200, 314, 24}}};
    for (const auto& [name, r] : expected)
    {
        const auto b = bounds[name];
        ASSERT_TRUE(b.isArray()) << name;
        EXPECT_EQ(juce::Rectangle<int>(b[0], b[1], b[2], b[3]), r) << name;
    }
    const auto image = scene.shot();
    EXPECT_EQ(image.getWidth(), 440);
    EXPECT_EQ(image.getHeight(), 240);
    // Title and version text are there.
    EXPECT_GT(count(image, {62, 56, 362, 40}, [](juce::Colour c) { return c.getRed() > 240 && c.getBlue() > 240; }), 100);
    ASSERT_TRUE(scene.click(377, 212));
    EXPECT_TRUE(scene.says("hidden")) << scene.output();
    EXPECT_FALSE(scene.visible());
}

TEST_F(WindowTest, MenusDrawEveryLanguageWithoutTheTypefacesFolder)
{
    velk::uitest::TempFolder data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    for (const char* lang : {"en", "de", "ja", "zh-Hans"})
    {
        Scene scene("menu", lang, "400x300");
        ASSERT_TRUE(scene.ok()) << lang << scene.output();
        // The menu opens once the window has the focus; then its first paint.
        ASSERT_TRUE(scene.says("menu open")) << lang << scene.output();
        velk::uitest::xdotool({"sleep", "0.3"});
        std::string root = "root";
        const auto screen = velk::uitest::screenshot(root);
        ASSERT_TRUE(screen.isValid());
        // The menu opens at (20, 20); its first item holds the sample word.
        const juce::Rectangle<int> firstItem(40, 20, 120, 22);
        const int text = count(screen, firstItem, [](juce::Colour c) { return c.getBrightness() > 0.8f; });
        EXPECT_GT(text, 20) << lang;
        // Escape closes the menu without a choice.
        velk::uitest::xdotool({"key", "Escape"});
        EXPECT_TRUE(scene.says("menu 0")) << lang << scene.output();
    }
    if (saved.empty())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
