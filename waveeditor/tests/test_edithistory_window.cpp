// The edit history panel in a window on a private X server, driven with
// xdotool: the rows as drawn (the current-state line, the dimmed redo rows,
// the focused selection), times in the time format, and double clicks that
// switch the clip's state.

#include "support/ClipEditorTestSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/DarkTheme.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/EditHistoryComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;

// Fixture shared by the three tests. SetUp loads one clip into an editor and shows the panel in
// its own window, but leaves the panel without an editor; each test calls setClipEditor itself,
// and again after changing the clip's steps.
class EditHistoryWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // gtest still runs TearDown when this assertion ends SetUp early, so TearDown has to cope
        // with window, panel and editor being null.
        ASSERT_TRUE(displayError.empty()) << displayError;
        juce::LookAndFeel::setDefaultLookAndFeel(&theme);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(800, 300);
        clip = cliptest::makeClip(cliptest::testSignal(2, 44100), 44100.0);
        clip->setProperty(audio::AudioClip::FilePathProperty, std::string("/tmp/x.wav"), false);
        editor->setContent(clip);
        pumpUntil([&] { return editor->getContentLength() == clip->getLength(); }, 2000);
        panel = new EditHistoryComponent();
        panel->setSize(340, 300);
        window = std::make_unique<uitest::TestWindow>("Edit history test");
        // Non-owned means the window never deletes the panel, which is why TearDown does. The true
        // makes the window take its size from the panel.
        window->setContentNonOwned(panel, true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        pump(300);
    }
    void TearDown() override
    {
        // The order matters: the window refers to the panel and the panel was handed a raw pointer
        // to the editor, so each goes before what it points at.
        window.reset();
        delete panel;
        editor.reset();
        // The properties container is global and outlives the fixture, so a mode set by one test
        // would otherwise carry over into the next.
        editing::properties::_gPropertiesContainer.setProperty(editing_settings::timeMode, 0, false);
        // The theme is a member and dies after TearDown; JUCE must not keep it as the default look
        // and feel beyond that.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Adds one undo step that carries a name and a time range. No samples are touched between
    // opening and committing the change, as the panel's rows need only the step itself.
    void record(const std::string& name, long long begin, long long end)
    {
        clip->initChange(true, name,
                         audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::Mute,
                                                             Selection::fromTimeRange(begin, end), nullptr));
        clip->commitChange();
    }
    juce::Image snapshot()
    {
        panel->getTable().repaint();
        pump(200);
        // Paints the panel into an image instead of grabbing the screen. With the local bounds as
        // the area, image pixels and the rectangles from cell() share one coordinate system.
        return panel->createComponentSnapshot(panel->getLocalBounds());
    }
    // A cell's area in the panel.
    juce::Rectangle<int> cell(int row, int column)
    {
        auto& table = panel->getTable();
        return panel->getLocalArea(&table, table.getCellPosition(column, row, true));
    }
    // Brightness is the largest of the three colour channels, so white gives 1.0 and an untouched
    // transparent image gives 0.
    float brightestIn(const juce::Image& image, juce::Rectangle<int> area)
    {
        float brightest = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                brightest = std::max(brightest, image.getPixelAt(x, y).getBrightness());
        return brightest;
    }
    juce::Colour background() { return panel->getTable().findColour(juce::ListBox::backgroundColourId); }
    // A real double click at the cell's centre.
    void doubleClick(int row)
    {
        const auto centre = panel->localPointToGlobal(cell(row, 1).getCentre());
        ASSERT_TRUE(uitest::xdotool({"mousemove", std::to_string(centre.x), std::to_string(centre.y)}));
        pump(100);
        // Real X button events, 60 ms apart, close enough for JUCE to count them as one double
        // click.
        ASSERT_TRUE(uitest::xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        pump(400);
    }
    void keep(const char* name, const juce::Image& image)
    {
        // JUCE opens an existing file for appending, so the stream is rewound and cut off;
        // otherwise a second run would add its image behind the old one.
        juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile(name));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // Members initialise in declaration order: the private display has to be up before the JUCE
    // initialiser below connects to it, and the theme needs JUCE running.
    std::string displayError = uitest::startPrivateDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    DarkTheme theme{localization::English};
    std::unique_ptr<ClipEditor> editor;
    std::shared_ptr<audio::AudioClip> clip;
    EditHistoryComponent* panel = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F(EditHistoryWindow, RowsLinesAndDimming)
{
    EXPECT_EQ(panel->getTable().getNumRows(), 0) << "no editor: an empty table";
    panel->setClipEditor(editor.get());
    ASSERT_EQ(panel->getTable().getNumRows(), 1);
    auto shot = snapshot();
    keep("edithistory-loaded.png", shot);
    const auto highlight = panel->findColour(BaseTheme::highlightColourId);
    for (int column = 1; column <= 3; ++column)
    {
        const auto area = cell(0, column);
        // getBottom() is exclusive, so bottom - 1 is the cell's last pixel row. Together with the
        // check on bottom - 2 this pins the line to a thickness of one pixel.
        EXPECT_TRUE(uitest::near(shot.getPixelAt(area.getCentreX(), area.getBottom() - 1), highlight, 2))
            << column << " " << uitest::describe(shot.getPixelAt(area.getCentreX(), area.getBottom() - 1));
        EXPECT_FALSE(uitest::near(shot.getPixelAt(area.getCentreX(), area.getBottom() - 2), highlight, 2));
    }
    EXPECT_NEAR(brightestIn(shot, cell(0, 1)), 1.0f, 0.01f) << "the loaded state in white";

    record("Edit 1", 100, 200);
    record("Edit 2", 300, 400);
    record("Edit 3", 500, 600);
    // Three steps less two leaves one undo and two redo states. With row 0 for the loaded state
    // that makes four rows, and row 1 is current.
    clip->undo(2);
    panel->setClipEditor(editor.get());
    ASSERT_EQ(panel->getTable().getNumRows(), 4);
    shot = snapshot();
    keep("edithistory-undone.png", shot);
    // Row 1 is current; rows 2 and 3 are white at alpha 128 over the row.
    const auto half = background().overlaidWith(juce::Colours::white.withAlpha(juce::uint8(128)));
    for (int row = 2; row <= 3; ++row)
    {
        // Antialiased glyph edges blend towards the background, so the brightest pixel stands for
        // the text colour. Starting from the background makes a cell without text fail the
        // comparison.
        juce::Colour brightest = background();
        const auto area = cell(row, 1);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (shot.getPixelAt(x, y).getBrightness() > brightest.getBrightness())
                    brightest = shot.getPixelAt(x, y);
        EXPECT_TRUE(uitest::near(brightest, half, 2)) << row << " " << uitest::describe(brightest);
    }
    // The line has to follow the current state, from row 0 in the first snapshot to row 1 here.
    const auto line = cell(1, 2);
    EXPECT_TRUE(uitest::near(shot.getPixelAt(line.getCentreX(), line.getBottom() - 1), highlight, 2));

    // A focused selected row: the control colour at 0x4C over the list.
    panel->getTable().selectRow(2);
    panel->getTable().grabKeyboardFocus();
    shot = snapshot();
    // A point near the corner of the last column, meant to miss the text and lying above the
    // bottom pixel row, so only the selection's fill is sampled.
    const auto empty = cell(2, 3).getBottomRight() - juce::Point<int>(3, 6);
    const auto expected = background().overlaidWith(panel->findColour(BaseTheme::controlColourId).withAlpha(juce::uint8(0x4C)));
    EXPECT_TRUE(uitest::near(shot.getPixelAt(empty.x, empty.y), expected, 2))
        << uitest::describe(shot.getPixelAt(empty.x, empty.y)) << " vs " << uitest::describe(expected);
}

// A row's index equals the number of steps applied once it is chosen: from state 1, row 3 redoes 3
// - 1 = 2 steps, and row 0 then undoes all three.
TEST_F(EditHistoryWindow, DoubleClicksSwitchTheState)
{
    record("Edit 1", 100, 200);
    record("Edit 2", 300, 400);
    record("Edit 3", 500, 600);
    clip->undo(2);
    panel->setClipEditor(editor.get());
    doubleClick(3);
    EXPECT_EQ(clip->getUndoStates().size(), 3u) << "the last row redoes two steps";
    panel->setClipEditor(editor.get());
    doubleClick(0);
    EXPECT_TRUE(clip->getUndoStates().empty()) << "row 0 undoes every step";
    EXPECT_EQ(clip->getRedoStates().size(), 3u);
}

TEST_F(EditHistoryWindow, TimesFollowTheTimeFormat)
{
    record("Edit 1", 44100, 88200);
    // Sample 44100 at 44100 Hz is exactly one second, so mode 0 reads 00:00:01:000 and mode 9 the
    // bare sample number.
    for (const auto& [mode, begin] : {std::pair<int, const char*>{0, "00:00:01:000"}, {9, "44100"}})
    {
        editing::properties::_gPropertiesContainer.setProperty(editing_settings::timeMode, mode, false);
        panel->setClipEditor(editor.get());
        // Starts out transparent, so any brightness found later was drawn by paintCell. The
        // wording is checked separately through TimeString, because the image only proves that
        // something was drawn.
        juce::Image cellImage(juce::Image::ARGB, cell(1, 2).getWidth(), cell(1, 2).getHeight(), true);
        juce::Graphics g(cellImage);
        // The text the cell draws, as TimeString gives it.
        EXPECT_EQ(TimeString::format(44100, 44100.0, panel->getTimeSettings(), false).removeCharacters(" \u2009"),
                  begin)
            << mode;
        panel->paintCell(g, 1, 2, cellImage.getWidth(), cellImage.getHeight(), false);
        EXPECT_GT(brightestIn(cellImage, cellImage.getBounds()), 0.5f) << "the begin is drawn";
    }
}
} // namespace
