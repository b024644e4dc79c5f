// The CD project tab alone in its 1000 x 600 gallery window on a private X
// server, with the dark theme: the bar's children where the layout puts
// them, the fill meter filled to its share from the left, and the picture
// kept beside the gallery for a look.

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace ui = velk::uitest;

class CdProjectGalleryWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "xdotool", "import");
        ASSERT_EQ(ui::startPrivateDisplay(), "") << "private X server";
    }
    void TearDown() override
    {
        if (child != nullptr)
            child->stop();
    }

    // Seconds of silence as FLAC (small on disk).
    std::string silence(const std::string& name, int seconds)
    {
        const auto path = folder.file(name);
        const auto command = "sox -V1 -n -r 44100 -c 2 -b 16 '" + path + "' trim 0 " + std::to_string(seconds);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    velk::jacktest::TempFolder folder;
    std::unique_ptr<ui::Child> child;
};

TEST_F(CdProjectGalleryWindow, TheBarAndTheFillMeterIn1000By600)
{
    const std::string title = "velk-cdproject-" + std::to_string(::getpid());
    const auto boundsFile = folder.file("bounds.json");
    // 60, 120 and 30 s with pauses of 2, 2 and 0.5 s: 214.5 s of the disc's 4440.
    child = std::make_unique<ui::Child>(std::vector<std::string>{
        std::string(VELK_GALLERY_DIR) + "/velk-cdprojectgallery", "--title", title, "--bounds", boundsFile, "--track",
        silence("Opening theme.flac", 60), "--track", silence("Second.flac", 120), "--isrc", "DEA122600002",
        "--track", silence("Third.flac", 30), "--pause", "0.5"});
    const auto window = ui::waitForReadyWindow(*child, title);
    ASSERT_FALSE(window.empty()) << child->output();
    EXPECT_EQ(child->output().find("error"), std::string::npos) << child->output();

    std::map<std::string, juce::Rectangle<int>> bounds;
    const auto json = juce::JSON::parse(juce::File(boundsFile).loadFileAsString());
    if (auto* object = json.getDynamicObject())
        for (const auto& entry : object->getProperties())
            if (const auto* v = entry.value.getArray(); v != nullptr && v->size() == 4)
                bounds[entry.name.toString().toStdString()] = {int((*v)[0]), int((*v)[1]), int((*v)[2]), int((*v)[3])};
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {{"mcnLabel", {8, 568, 160, 24}},
                                                                     {"mcnEditor", {168, 568, 200, 24}},
                                                                     {"fillMeterLabel", {384, 568, 100, 24}},
                                                                     {"fillMeter", {484, 568, 508, 24}}};
    for (const auto& [name, area] : expected)
        EXPECT_EQ(bounds[name], area) << name;

    const auto shot = ui::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    {
        juce::File out(std::string(VELK_GALLERY_DIR) + "/cdproject-gallery.png");
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(shot, stream);
    }
    // The meter is filled from its left over 214.5 / 4440 of its width
    // (about 25 pixels), and not beyond.
    const auto meter = bounds["fillMeter"];
    const int filledTo = meter.getX() + int(meter.getWidth() * 214.5 / 4440.0);
    const auto filled = shot.getPixelAt(meter.getX() + 6, meter.getCentreY() + 8);
    const auto empty = shot.getPixelAt(filledTo + 40, meter.getCentreY() + 8);
    EXPECT_GT(std::abs(filled.getBrightness() - empty.getBrightness()), 0.1f)
        << ui::describe(filled) << " " << ui::describe(empty);
    EXPECT_TRUE(ui::near(shot.getPixelAt(meter.getRight() - 30, meter.getCentreY() + 8), empty, 6));
}
} // namespace

namespace
{
// The CD import dialog in its gallery window over an image of two audio
// tracks and a data track, the second row selected: its children where the
// layout puts them, the selected row in a colour of its own, white text.
TEST_F(CdProjectGalleryWindow, TheImportDialogsLayoutAndRowsIn600By480)
{
    const auto bin = folder.file("disc.bin");
    const auto audio = folder.file("audio.raw");
    // 3.4 s and 2 s of tone, then a second of data sectors.
    ASSERT_EQ(std::system(("sox -V1 -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw '" + audio
                           + "' synth 5.4 sine 440 && cat '" + audio + "' > '" + bin + "' && head -c "
                           + std::to_string(75 * 2352) + " /dev/zero >> '" + bin + "'")
                              .c_str()),
              0);
    const auto cue = folder.file("disc.cue");
    ASSERT_TRUE(juce::File(cue).replaceWithText("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 01 00:03:30\n"
                                                "  TRACK 03 MODE1/2352\n    INDEX 01 00:05:30\n"));
    const std::string title = "velk-cdimport-" + std::to_string(::getpid());
    const auto boundsFile = folder.file("import-bounds.json");
    child = std::make_unique<ui::Child>(std::vector<std::string>{std::string(VELK_GALLERY_DIR)
                                                                     + "/velk-cdprojectgallery",
                                                                 "--title", title, "--bounds", boundsFile, "--import",
                                                                 cue, "--select", "1"});
    const auto window = ui::waitForReadyWindow(*child, title);
    ASSERT_FALSE(window.empty()) << child->output();
    EXPECT_EQ(child->output().find("error"), std::string::npos) << child->output();

    std::map<std::string, juce::Rectangle<int>> bounds;
    const auto json = juce::JSON::parse(juce::File(boundsFile).loadFileAsString());
    if (auto* object = json.getDynamicObject())
        for (const auto& entry : object->getProperties())
            if (const auto* v = entry.value.getArray(); v != nullptr && v->size() == 4)
                bounds[entry.name.toString().toStdString()] = {int((*v)[0]), int((*v)[1]), int((*v)[2]), int((*v)[3])};
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"deviceLabel", {16, 16, 148, 24}},   {"deviceComboBox", {164, 16, 420, 24}},
        {"trackTable", {16, 56, 568, 364}},   {"extractButton", {16, 436, 112, 28}},
        {"cancelButton", {144, 436, 112, 28}}, {"playButton", {520, 436, 32, 28}},
        {"m_pauseButton", {552, 436, 32, 28}}};
    for (const auto& [name, area] : expected)
        EXPECT_EQ(bounds[name], area) << name;

    const auto shot = ui::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    ASSERT_EQ(shot.getWidth(), 600);
    ASSERT_EQ(shot.getHeight(), 480);
    {
        juce::File out(std::string(VELK_GALLERY_DIR) + "/cdimport-gallery.png");
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(shot, stream);
    }
    // Down the table right of the columns: the colour runs of the rows. The
    // selected row is one row high and set off from the rows around it,
    // which share their colour.
    const auto table = bounds["trackTable"];
    const int x = table.getRight() - 20;
    std::vector<std::pair<juce::Colour, int>> runs;
    for (int y = table.getY(); y < table.getBottom(); ++y)
    {
        const auto c = shot.getPixelAt(x, y);
        if (runs.empty() || !ui::near(c, runs.back().first, 4))
            runs.emplace_back(c, 0);
        ++runs.back().second;
    }
    // The theme's colours: its highlight for the selection, the list's
    // background for the other rows.
    const juce::ScopedJuceInitialiser_GUI gui;
    const velk::DarkTheme theme(velk::localization::English);
    const auto highlight = theme.findColour(velk::BaseTheme::highlightColourId);
    const auto background = theme.findColour(juce::ListBox::backgroundColourId);
    ASSERT_FALSE(ui::near(highlight, background, 12));
    bool selectedRow = false;
    for (size_t i = 1; i + 1 < runs.size(); ++i)
        selectedRow |= runs[i].second >= 16 && runs[i].second <= 32 && ui::near(runs[i].first, highlight, 4)
                       && runs[i - 1].second >= 16 && ui::near(runs[i - 1].first, background, 4)
                       && ui::near(runs[i + 1].first, background, 4);
    EXPECT_TRUE(selectedRow) << runs.size() << " colour runs down the table";
    // Below the header, the cells' text.
    const auto rows = table.withTrimmedTop(32);
    const int white = rows.getWidth() * rows.getHeight() - ui::countDifferent(shot, rows, juce::Colours::white, 60);
    EXPECT_GT(white, 100) << "the cells' text is white";
}
} // namespace
