// Alert boxes in both themes: the icon lies inside the box and clear of the
// text and the buttons, and neither text nor icon is cut, found from the
// pixels of the box drawn in memory and of real boxes on a private X server
// at scale 1 and 2.
#include "support/GuiTestSupport.h"
#include "support/ThemeTestSupport.h"


#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

using namespace velk;

namespace
{
// What a box's pixels show: the bounds of the icon's and of the text's
// pixels, in the image's coordinates.
struct Found
{
    juce::Rectangle<int> icon, text;
    int iconPixels = 0, textPixels = 0;
};

// The text is drawn in white over the background, so its pixels (edges
// included) lie on the line between the two colours; the icon's translucent
// tints lie off that line. Controls (scaled to the image) are left out.
Found analyse(const juce::Image& image, juce::Colour background, const std::vector<juce::Rectangle<int>>& controls,
              int scale)
{
    const float p[3] = {background.getFloatRed(), background.getFloatGreen(), background.getFloatBlue()};
    const float d[3] = {1.0f - p[0], 1.0f - p[1], 1.0f - p[2]};
    const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    Found found;
    int iconX0 = 1 << 30, iconY0 = 1 << 30, iconX1 = -1, iconY1 = -1;
    int textX0 = 1 << 30, textY0 = 1 << 30, textX1 = -1, textY1 = -1;
    // The box's one-pixel outline is no part of either.
    const auto inside = image.getBounds().reduced(scale);
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
        {
            bool onControl = false;
            for (const auto& c : controls)
                onControl = onControl || c.expanded(scale).contains(x, y);
            if (onControl)
                continue;
            const auto c = image.getPixelAt(x, y);
            const float v[3] = {c.getFloatRed() - p[0], c.getFloatGreen() - p[1], c.getFloatBlue() - p[2]};
            const float t = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / dd;
            const float off = std::sqrt(std::pow(v[0] - t * d[0], 2.0f) + std::pow(v[1] - t * d[1], 2.0f) +
                                        std::pow(v[2] - t * d[2], 2.0f));
            if (off > 12.0f / 255.0f)
            {
                ++found.iconPixels;
                iconX0 = std::min(iconX0, x), iconY0 = std::min(iconY0, y);
                iconX1 = std::max(iconX1, x), iconY1 = std::max(iconY1, y);
            }
            else if (t > 0.25f)
            {
                ++found.textPixels;
                textX0 = std::min(textX0, x), textY0 = std::min(textY0, y);
                textX1 = std::max(textX1, x), textY1 = std::max(textY1, y);
            }
        }
    if (iconX1 >= 0)
        found.icon = {iconX0, iconY0, iconX1 - iconX0 + 1, iconY1 - iconY0 + 1};
    if (textX1 >= 0)
        found.text = {textX0, textY0, textX1 - textX0 + 1, textY1 - textY0 + 1};
    return found;
}

// The checks every box passes; `what` names the case in messages.
void expectClearLayout(const juce::Image& image, juce::Colour background,
                       const std::vector<juce::Rectangle<int>>& controls, int scale, const std::string& what)
{
    const auto found = analyse(image, background, controls, scale);
    const auto box = image.getBounds();
    SCOPED_TRACE(what + ": icon " + found.icon.toString().toStdString() + ", text " +
                 found.text.toString().toStdString());
    // A whole icon of a useful size, away from the box's edges: nothing cut.
    EXPECT_GT(found.iconPixels, 300 * scale * scale);
    EXPECT_GE(found.icon.getWidth(), 24 * scale);
    EXPECT_LE(std::abs(found.icon.getWidth() - found.icon.getHeight()), 3 * scale);
    EXPECT_TRUE(box.reduced(8 * scale).contains(found.icon));
    // The text is there, inside the box and clear of the icon.
    EXPECT_GT(found.textPixels, 100 * scale * scale);
    EXPECT_TRUE(box.reduced(4 * scale).contains(found.text));
    EXPECT_FALSE(found.icon.intersects(found.text));
    EXPECT_GE(found.text.getX() - found.icon.getRight(), 8 * scale);
    for (const auto& c : controls)
    {
        SCOPED_TRACE("control " + c.toString().toStdString());
        EXPECT_TRUE(box.contains(c));
        EXPECT_FALSE(c.intersects(found.icon));
        EXPECT_FALSE(c.intersects(found.text));
    }
}

std::vector<juce::Rectangle<int>> controlsOf(juce::AlertWindow& box)
{
    std::vector<juce::Rectangle<int>> controls;
    for (auto* child : box.getChildren())
        if (child->isVisible() && dynamic_cast<juce::Label*>(child) == nullptr)
            controls.push_back(child->getBounds());
    return controls;
}

class AlertDisplay : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }
};

using AlertBoxDrawing = AlertDisplay;
using AlertBoxWindow = AlertDisplay;

// Boxes drawn in memory: the smallest box, long texts, several buttons, an
// input field below the text, each icon kind, in both themes.
TEST_F(AlertBoxDrawing, IconClearOfTextAndControlsInEveryShapeOfBox)
{
    struct Case
    {
        const char* name;
        juce::MessageBoxIconType icon;
        const char* title;
        const char* message;
        std::vector<const char*> buttons;
        bool textEditor;
    };
    const Case cases[] = {
        {"title only", juce::MessageBoxIconType::QuestionIcon, "Quit?", "", {"Yes"}, false},
        {"warning", juce::MessageBoxIconType::WarningIcon, "Sorry, an error occurred :(",
         "An unknown error occurred while initializing the audio engine.", {"OK"}, false},
        {"information", juce::MessageBoxIconType::InfoIcon, "Language changed",
         "The language will be changed when you restart your host application.", {"OK"}, false},
        {"four buttons", juce::MessageBoxIconType::QuestionIcon, "Replace?", "Replace the files?",
         {"Yes", "Yes to all", "No", "Cancel"}, false},
        {"long message", juce::MessageBoxIconType::WarningIcon, "Encoder Warnings",
         "The encoder reported that the chosen bit rate is not available at this sample rate, so the nearest "
         "one was used instead; the tags of the file were shortened to fit the format's limits, and the cover "
         "picture was left out because it is larger than the format can carry.",
         {"OK"}, false},
        {"input field", juce::MessageBoxIconType::QuestionIcon, "Name", "", {"OK", "Cancel"}, true},
    };
    for (const bool modern : {false, true})
    {
        const auto theme = uitest::makeTheme(modern);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        for (const auto& c : cases)
        {
            juce::AlertWindow box(c.title, c.message, c.icon);
            for (const char* b : c.buttons)
                box.addButton(b, 1);
            if (c.textEditor)
                box.addTextEditor("name", "Take 1");
            const auto background = box.findColour(juce::AlertWindow::backgroundColourId);
            for (const int scale : {1, 2})
            {
                const auto image =
                    box.createComponentSnapshot(box.getLocalBounds(), true, float(scale)).convertedToFormat(juce::Image::ARGB);
                std::vector<juce::Rectangle<int>> controls;
                for (const auto& r : controlsOf(box))
                    controls.push_back(r * scale);
                expectClearLayout(image, background, controls, scale,
                                  std::string(modern ? "modern, " : "dark, ") + c.name + ", scale " +
                                      std::to_string(scale));
            }
        }
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
}

// The editor's start-up and quit questions and its error box, shown by the
// gallery as real windows at scale 1 and 2 and photographed.
TEST_F(AlertBoxWindow, EditorsBoxesShowTheirIconInsideAndClear)
{
    ASSERT_NE(uitest::findProgram("/usr/bin/import"), "") << "ImageMagick's import is not installed";
    struct Case
    {
        const char* scene;
        const char* title;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {"recoveryalert", "Crash Recovery", {"Recover", "Delete"}},
        {"quitalert", "You might lose some changes!", {"Yes", "No", "Cancel"}},
        {"warningalert", "Sorry, an error occurred :(", {"OK"}},
    };
    const juce::Colour panel(0xff454954);
    for (const auto& c : cases)
        for (const int scale : {1, 2})
        {
            const std::string what = std::string(c.scene) + " at scale " + std::to_string(scale);
            SCOPED_TRACE(what);
            uitest::Child gallery({VELK_GALLERY, "--scene", c.scene, "--theme", "dark", "--lang", "en", "--size",
                                   "400x300", "--title", std::string("velk-") + c.scene, "--scale",
                                   std::to_string(scale)});
            ASSERT_TRUE(gallery.started());
            ASSERT_TRUE(gallery.waitForLine("alert shown")) << gallery.output();
            const auto window = uitest::findWindow(c.title);
            ASSERT_NE(window, "") << gallery.output();

            int width = 0, height = 0;
            std::vector<juce::Rectangle<int>> controls;
            std::vector<std::string> names;
            for (const auto& line : gallery.lines())
                if (line.rfind("alert ", 0) == 0 && line != "alert shown")
                    std::istringstream(line.substr(6)) >> width >> height;
                else if (line.rfind("control ", 0) == 0)
                {
                    std::istringstream in(line.substr(8));
                    std::string name;
                    int x, y, w, h;
                    in >> name >> x >> y >> w >> h;
                    names.push_back(name);
                    controls.push_back(juce::Rectangle<int>(x, y, w, h) * scale);
                }
            EXPECT_EQ(names, c.buttons);
            ASSERT_GT(width, 0);

            // The first screenshot of the whole box once it is painted.
            juce::Image shot;
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                shot = uitest::screenshot(window);
                if (shot.isValid() && shot.getWidth() == width * scale && shot.getHeight() == height * scale &&
                    uitest::near(shot.getPixelAt(shot.getWidth() / 2, 4 * scale), panel, 2))
                    break;
                uitest::xdotool({"sleep", "0.1"});
            }
            ASSERT_TRUE(shot.isValid());
            ASSERT_EQ(shot.getWidth(), width * scale);
            ASSERT_EQ(shot.getHeight(), height * scale);
            uitest::keepScreenshot(shot, std::string("velk-") + c.scene + "-" + std::to_string(scale * 100) + ".png");
            expectClearLayout(shot.convertedToFormat(juce::Image::ARGB), panel, controls, scale, what);
        }
}
} // namespace
