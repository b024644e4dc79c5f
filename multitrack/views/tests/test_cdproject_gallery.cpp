// The CD project tab alone in its 1000 x 600 gallery window on a private X
// server, with the dark theme: the bar's children where the layout puts
// them, the fill meter filled to its share from the left, and the picture
// kept beside the gallery for a look.

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"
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
