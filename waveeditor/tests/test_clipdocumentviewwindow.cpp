// The clip document view in a real window on a private X server: where its
// children lie at 1200 x 400, which of them show in each view mode, the
// channel strip of mono, stereo and 5.1 clips, axes that hide on low lanes,
// and the format question of an empty clip. The screenshots stay beside the
// gallery for a look.
#include "GuiTestSupport.h"

#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using velk::testsupport::TemporaryFolder;

// What one run of the gallery program reported about its view. The fixture's show() fills it from
// three sources: the bounds file, the lines the program printed and a screenshot of its window.
// The tests then compare these plain numbers and names, so no test touches a component directly. A
// scene whose window never came up stays empty.
struct Scene
{
    std::map<std::string, std::vector<int>> bounds;
    // Names the program printed as hidden. A child that doesn't exist is absent here too, so a
    // count of 0 proves visibility only together with an entry in bounds.
    std::set<std::string> hidden;
    // Per channel: button x y w h, toggle (1 on), axis x y w h, shown (1).
    std::vector<std::vector<int>> channels;
    juce::Image shot;
};

class ClipDocumentViewWindow : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. The display comes first because the
    // gallery windows, the key presses and the screenshots all need it.
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }

    // Runs the gallery program once in the given mode and size and turns what it left behind into
    // a Scene. It returns a value, so it can't use the ASSERT macros, which return void: a missing
    // window is recorded with ADD_FAILURE and the caller goes on with an empty scene.
    Scene show(const std::string& name, int channels, const std::string& mode, int height = 400)
    {
        Scene scene;
        // The window is looked up by this title, so the scene name and the process id keep it
        // apart from windows of other scenes and other test processes.
        const std::string title = "velk-clipview-" + name + "-" + std::to_string(::getpid());
        const std::string boundsFile = folder.file(name + ".json");
        velk::uitest::Child child({std::string(VELK_GALLERY_DIR) + "/velk-clipdocumentviewgallery", "--title", title,
                                   "--channels", std::to_string(channels), "--mode", mode, "--height",
                                   std::to_string(height), "--bounds", boundsFile});
        const std::string window = velk::uitest::waitForReadyWindow(child, title);
        if (window.empty())
        {
            ADD_FAILURE() << name << ": " << child.output();
            return scene;
        }
        scene.shot = velk::uitest::screenshot(window);
        if (scene.shot.isValid())
        {
            juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/clipdocumentview-" + name + ".png"));
            // JUCE opens an existing file for appending. Without going back to the start and
            // truncating, a second run would add its picture behind the old one.
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(scene.shot, out);
        }
        const auto json = juce::JSON::parse(juce::File(boundsFile).loadFileAsString());
        if (auto* object = json.getDynamicObject())
            for (const auto& entry : object->getProperties())
            {
                std::vector<int> r;
                for (const auto& v : *entry.value.getArray())
                    r.push_back(int(v));
                scene.bounds[entry.name.toString().toStdString()] = r;
            }
        std::istringstream out(child.output());
        for (std::string line; std::getline(out, line);)
        {
            std::istringstream words(line);
            std::string first;
            words >> first;
            // The word "hidden" has two meanings: at the start of a line it is followed by a
            // child's name, while inside a channel line it is the state of the axis.
            if (first == "hidden")
            {
                std::string what;
                words >> what;
                scene.hidden.insert(what);
            }
            else if (first == "channel")
            {
                int index = 0;
                std::string word;
                std::vector<int> values;
                // The index is taken off first so that it doesn't end up among the values;
                // channels are stored in the order they were printed.
                words >> index;
                // Labels are dropped and states become 1 or 0, so "button 8 90 20 20 on" gives 8,
                // 90, 20, 20, 1. Any other word must be a number, as std::stoi throws otherwise.
                while (words >> word)
                {
                    if (word == "on" || word == "shown")
                        values.push_back(1);
                    else if (word == "off" || word == "hidden")
                        values.push_back(0);
                    else if (word != "button" && word != "axis")
                        values.push_back(std::stoi(word));
                }
                scene.channels.push_back(values);
            }
        }
        return scene;
    }

    TemporaryFolder folder{"velk-clipdocumentviewwindow"};
};

TEST_F(ClipDocumentViewWindow, ChildrenLieWhereTheLayoutPutsThemAt1200By400)
{
    const auto scene = show("stereo", 2, "waveform");
    // The edges depend on each other: the editor ends at 80 + 1088 = 1168, where the vertical zoom
    // bar starts, and at 72 + 224 = 296, where the horizontal one starts. The progress bar shares
    // its rows with the detail panels.
    const std::map<std::string, std::vector<int>> expected = {
        {"editor", {80, 72, 1088, 224}},
        {"ruler", {80, 41, 1088, 32}},
        {"overview", {0, 0, 1200, 40}},
        {"verticalZoomBar", {1168, 72, 20, 224}},
        {"horizontalZoomBar", {80, 296, 1088, 20}},
        {"viewSettingsButton", {1168, 296, 20, 20}},
        {"unitLabel", {0, 296, 80, 20}},
        {"clipDetails", {16, 320, 608, 80}},
        {"spectralDetails", {632, 320, 552, 80}},
        {"progressBar", {0, 368, 1200, 32}},
    };
    for (const auto& [name, bounds] : expected)
    {
        const auto found = scene.bounds.find(name);
        if (found == scene.bounds.end())
            ADD_FAILURE() << name << " is missing from the view";
        else
            EXPECT_EQ(found->second, bounds) << name;
    }
    // Only the spectrogram shows the spectral panel; the progress bar waits
    // for a task.
    EXPECT_EQ(scene.hidden.count("spectralDetails"), 1u);
    EXPECT_EQ(scene.hidden.count("progressBar"), 1u);
    EXPECT_EQ(scene.hidden.count("clipDetails"), 0u);
    EXPECT_EQ(scene.hidden.count("editor"), 0u);

    // Two lanes of 224 px: axes reach 16 px beyond their lane, buttons sit
    // centred on it, both selected.
    ASSERT_EQ(scene.channels.size(), 2u);
    // Indexes follow the order given at Scene::channels. The axis spans 32 + 48 = 80, which is the
    // editor's left edge.
    for (const auto& c : scene.channels)
    {
        ASSERT_EQ(c.size(), 10u);
        EXPECT_EQ(c[0], 8);
        EXPECT_EQ(c[2], 20);
        EXPECT_EQ(c[3], 20);
        EXPECT_EQ(c[4], 1) << "a selected channel's button is on";
        EXPECT_EQ(c[5], 32);
        EXPECT_EQ(c[7], 48);
        EXPECT_EQ(c[9], 1);
        // The button's centre row lies on the middle of the axis (the lane's).
        EXPECT_NEAR(c[1] + 10, c[6] + c[8] / 2, 1);
    }
    // The first channel's axis starts above the second's.
    EXPECT_LT(scene.channels[0][6], scene.channels[1][6]);
}

TEST_F(ClipDocumentViewWindow, SpectrogramModeShowsTheSpectralPanel)
{
    const auto scene = show("spectrogram", 2, "spectrogram");
    EXPECT_EQ(scene.hidden.count("spectralDetails"), 0u) << "the spectral details panel is missing or hidden";
    // An empty scene would pass the check on hidden names, so the panel must also have reported
    // its bounds.
    EXPECT_EQ(scene.bounds.count("spectralDetails"), 1u);
    EXPECT_EQ(scene.hidden.count("clipDetails"), 0u);
}

TEST_F(ClipDocumentViewWindow, ChannelStripAndLowLanes)
{
    struct Case
    {
        const char* name;
        int channels;
        int height;
        bool axesShown;
    };
    // At 400 px high, six channels share the editor's 224 px, about 37 each. Even with the 16 px
    // an axis gains, that stays below the 64 it needs to show.
    for (const Case& c : {Case{"mono", 1, 400, true}, Case{"surround", 6, 500, true},
                          Case{"surround-low", 6, 400, false}})
    {
        SCOPED_TRACE(c.name);
        const auto scene = show(c.name, c.channels, "waveform", c.height);
        ASSERT_EQ(int(scene.channels.size()), c.channels);
        for (const auto& channel : scene.channels)
        {
            ASSERT_EQ(channel.size(), 10u);
            EXPECT_EQ(channel[9], c.axesShown ? 1 : 0) << "axis of height " << channel[8];
            // Ties visibility to the height itself: a shown axis is at least 64 px high and a
            // hidden one is lower. Hidden axes therefore have to report their height too.
            EXPECT_EQ(channel[8] >= 64, c.axesShown);
        }
        if (std::string(c.name) == "mono" && scene.shot.isValid())
        {
            // The mono button's picture is one highlighted square.
            const auto& b = scene.channels[0];
            const auto area = juce::Rectangle<int>(b[0], b[1], b[2], b[3]);
            // Bounds count from the view's corner, but the picture may include a window frame. The
            // view is taken to fill the bottom right: a 1200 x 426 picture of a 400 px view moves
            // the button down by 26.
            const auto shotArea = area + juce::Point<int>(scene.shot.getWidth() - 1200, scene.shot.getHeight() - c.height);
            int amber = 0;
            for (int y = shotArea.getY(); y < shotArea.getBottom(); ++y)
                for (int x = shotArea.getX(); x < shotArea.getRight(); ++x)
                    amber += velk::uitest::near(scene.shot.getPixelAt(x, y), juce::Colour(0xffeeac18), 40) ? 1 : 0;
            EXPECT_GE(amber, 4) << "no highlighted square on the mono channel button";
        }
    }
}
TEST_F(ClipDocumentViewWindow, AnEmptyClipAsksForItsFormatStartingAt44100HzAndTwoChannels)
{
    // The limits of typed values are checked without a window (the format
    // question's own test); here the real dialog is confirmed as it starts.
    const std::string title = "velk-clipview-format-" + std::to_string(::getpid());
    velk::uitest::Child child({std::string(VELK_GALLERY_DIR) + "/velk-clipdocumentviewgallery", "--title", title,
                               "--mode", "format"});
    // The program prints this line when it reaches the question, so the search for the dialog
    // starts only then.
    ASSERT_TRUE(child.waitForLine("asking")) << child.output();
    const auto dialog = velk::uitest::findWindow("Please Select the Audio Format");
    ASSERT_FALSE(dialog.empty()) << "no format question\n" << child.output();
    const auto shot = velk::uitest::screenshot(dialog);
    if (shot.isValid())
    {
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/clipdocumentview-format.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    // xdotool sends keys to the focused window, so the dialog has to be active before Return is
    // pressed.
    velk::uitest::xdotool({"windowactivate", "--sync", dialog});
    velk::uitest::pump(300);
    // Return confirms the fields as they start.
    velk::uitest::xdotool({"key", "Return"});
    EXPECT_TRUE(child.waitForLine("format 44100 2")) << child.output();
}
} // namespace
