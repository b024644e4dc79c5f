// The clip editor in a real window on a private X server, photographed and
// read with numpy: a 10 s 48 kHz stereo sine made by sox, the lanes and
// their gap, the waveform colour, an expanded channel, the red bands of a
// wider vertical range and the shading outside a host's region.
#include "GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using velk::testsupport::TemporaryFolder;

// Reads the editor's pixels (rows x 1002 x 3 bytes) and prints one line of
// numbers: the rows at column 500 whose colour is the lane frame's, the
// rows of the gap colour, the rows of the waveform colour in lane 0, the
// rows tinted red in lane 0, and the mean brightness left of the region
// (column 100), inside it (column 300) and right of it (column 800) over
// rows 2 to 20, and the brightest row of lane 0 at column 500.
const char* judge = R"(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(402, 1002, 3).astype(int)
frame = a[0, 500]
col = a[:, 500]
def rows(colour, lo=0, hi=402, tol=3):
    return [y for y in range(lo, hi) if np.all(np.abs(col[y] - colour) <= tol)]
gap = np.array([0x16, 0x16, 0x1c])
bg = np.array([0x16, 0x16, 0x1c])
red = np.round(bg + (np.array([255, 0, 0]) - bg) * 0x1a / 255.0)
wave = np.array([0xff, 0xde, 0x6f])
print('frame', *rows(frame))
g = rows(gap, 197, 205)
print('gap', len(g), min(g) if g else -1, max(g) if g else -1)
w = rows(wave, 1, 197)
print('wave', len(w), min(w) if w else -1, max(w) if w else -1)
r = rows(red, 1, 197, 2)
print('red', len(r), min(r) if r else -1, max(r) if r else -1)
print('shade', *[int(a[2:21, x].mean()) for x in (100, 300, 800)])
print('bright', int(np.argmax(a[1:197, 500].sum(axis=1))) + 1)
)";

class ClipEditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(velk::testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        wav = folder.file("sine.wav");
        ASSERT_EQ(std::system(("sox -D -n -r 48000 -c 2 -e floating-point -b 32 '" + wav
                               + "' synth 10 sine 1000 vol 0.5 2>/dev/null")
                                  .c_str()),
                  0);
        std::ofstream(folder.file("judge.py")) << judge;
    }

    // The scene's judged numbers, by line name.
    std::map<std::string, std::vector<int>> photograph(const std::string& scene)
    {
        const std::string title = "velk-clipeditor-" + scene + "-" + std::to_string(::getpid());
        velk::uitest::Child child({std::string(VELK_GALLERY_DIR) + "/velk-clipeditorgallery", "--title", title,
                                   "--file", wav, "--scene", scene});
        const std::string window = velk::uitest::waitForReadyWindow(child, title);
        if (window.empty())
        {
            ADD_FAILURE() << scene << ": " << child.output();
            return {};
        }
        int dx = 0, dy = 0;
        {
            std::istringstream out(child.output());
            for (std::string line; std::getline(out, line);)
                if (line.rfind("content ", 0) == 0)
                    std::istringstream(line.substr(8)) >> dx >> dy;
        }
        const juce::Image image = velk::uitest::screenshot(window);
        if (!image.isValid() || image.getWidth() < dx + 1002 || image.getHeight() < dy + 402)
        {
            ADD_FAILURE() << scene << ": no screenshot of the editor";
            return {};
        }
        const std::string shot = folder.file(scene + ".rgb");
        {
            std::ofstream out(shot, std::ios::binary);
            for (int y = 0; y < 402; ++y)
                for (int x = 0; x < 1002; ++x)
                {
                    const juce::Colour c = image.getPixelAt(dx + x, dy + y);
                    const char rgb[3] = {char(c.getRed()), char(c.getGreen()), char(c.getBlue())};
                    out.write(rgb, 3);
                }
        }
        {
            juce::PNGImageFormat png;
            juce::FileOutputStream pngOut(juce::File(folder.file(scene + ".png")));
            png.writeImageToStream(image, pngOut);
        }
        if (const char* keep = std::getenv("VELK_KEEP_SCREENSHOTS"))
            juce::File(folder.file(scene + ".png")).copyFileTo(juce::File(std::string(keep) + "/" + scene + ".png"));

        std::string output;
        if (velk::uitest::run({"/usr/bin/python3", folder.file("judge.py"), shot}, &output) != 0)
        {
            ADD_FAILURE() << "numpy judge failed";
            return {};
        }
        std::map<std::string, std::vector<int>> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string name;
            words >> name;
            for (int v; words >> v;)
                lines[name].push_back(v);
        }
        return lines;
    }

    TemporaryFolder folder{"velk-clipeditorwindow"};
    std::string wav;
};

TEST_F(ClipEditorWindow, LanesGapAndWaveform)
{
    auto plain = photograph("plain");
    // Frames around lane 0 (rows 1 to 196) and lane 1 (rows 205 to 400).
    EXPECT_EQ(plain["frame"], (std::vector<int>{0, 197, 204, 401}));
    EXPECT_EQ(plain["gap"], (std::vector<int>{6, 198, 203}));
    // Half scale: the band covers the middle half of lane 0.
    ASSERT_EQ(plain["wave"].size(), 3u);
    EXPECT_NEAR(plain["wave"][1], 50, 2);
    EXPECT_NEAR(plain["wave"][2], 148, 2);
    EXPECT_EQ(plain["red"][0], 0) << "no tint within full scale";

    auto expanded = photograph("expanded");
    // The other lane 24 rows, lane 1 368 rows.
    EXPECT_EQ(expanded["frame"], (std::vector<int>{0, 25, 32, 401}));
}

TEST_F(ClipEditorWindow, AWiderRangeTintsTheQuartersRed)
{
    auto range = photograph("range");
    // Rows 1 to 49 and 147 to 196 of lane 0: 99 rows.
    ASSERT_EQ(range["red"].size(), 3u);
    EXPECT_NEAR(range["red"][0], 99, 2);
    EXPECT_NEAR(range["red"][1], 1, 1);
    EXPECT_NEAR(range["red"][2], 196, 1);
}

TEST_F(ClipEditorWindow, OnlyBothRegionEndsDarkenTheOutside)
{
    const auto plain = photograph("plain")["shade"];
    ASSERT_EQ(plain.size(), 3u);
    for (const char* scene : {"start", "end"})
        EXPECT_EQ(photograph(scene)["shade"], plain) << scene << " alone shades nothing";
    const auto region = photograph("region")["shade"];
    ASSERT_EQ(region.size(), 3u);
    // Black at alpha 0xCC leaves a fifth of the brightness outside.
    EXPECT_NEAR(region[0], plain[0] * 0x33 / 255.0, 2.0);
    EXPECT_EQ(region[1], plain[1]);
    EXPECT_NEAR(region[2], plain[2] * 0x33 / 255.0, 2.0);
}
} // namespace

namespace
{
TEST_F(ClipEditorWindow, TheSpectrogramShowsTheToneAtItsMelRow)
{
    auto spectrogram = photograph("spectrogram");
    ASSERT_EQ(spectrogram["bright"].size(), 1u);
    // Mel scale over 0 ... 24 kHz: 1 kHz lies 1000 / 4016 of the lane up.
    const double mel1k = 1127.0 * std::log(1.0 + 1000.0 / 700.0), melTop = 1127.0 * std::log(1.0 + 24000.0 / 700.0);
    EXPECT_NEAR(spectrogram["bright"][0], 197.0 - 196.0 * mel1k / melTop, 1.5);
}
} // namespace
