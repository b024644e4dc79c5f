// The CD track table: its times, its in-place edits with undo, reordering
// and deleting, and how it paints.

#include "recording/AudioCdTrackTable.h"
#include "support/ConstantReader.h"
#include "ui/themes/DarkTheme.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace velk::editing
{
namespace
{
// Checks the track table by filling it with synthetic tracks, editing through its methods or a key
// press, and comparing the cell texts, track fields and undo names that result. The track builder
// below makes the tracks, `fill` adds them to the table's layout as one change, and `names` reads
// their order back. The tests reach that layout through the table, so an edit made by the table
// and an undo made on the layout act on the same tracks. Two tests render the table into an image
// and probe its pixels, with a theme that has to be detached before the test returns.
std::shared_ptr<AudioCdTrack> trackOf(double seconds, const std::string& name, double pause = 2.0)
{
    auto track = std::make_shared<AudioCdTrack>();
    track->reader = std::make_shared<cdtest::ConstantReader>(static_cast<long long>(seconds * 44100), 0.1f);
    track->name = name;
    track->filePath = files::File("/music/" + name);
    track->pause = pause;
    return track;
}

// gtest builds a new fixture object for each test, so rows, selection and undo steps of one test
// don't reach the next.
class CdTableTest : public ::testing::Test
{
protected:
    // The picture, for a look, in build/recording/screens.
    static void keep(const juce::Image& image, const char* name)
    {
        const auto folder = juce::File(VELK_SOURCE_DIR).getChildFile("build/recording/screens");
        folder.createDirectory();
        // A `FileOutputStream` on an existing file starts at its end. Without the rewind and the
        // truncation a second run would append its picture, or keep the tail of a longer old one.
        juce::FileOutputStream out(folder.getChildFile(name));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    void fill(std::initializer_list<double> seconds)
    {
        auto& layout = *table.getLayout();
        layout.initChange(true, "Add");
        int n = 0;
        for (double s : seconds)
            layout.addTrack(trackOf(s, "track" + std::to_string(++n) + ".wav"));
        layout.commitChange();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& t : table.getLayout()->getTracks())
            out.push_back(t->name);
        return out;
    }
    AudioCdTrackTable table;
};

TEST_F(CdTableTest, BeginEndAndDurationFollowThePauses)
{
    fill({60, 30, 90});
    // A track begins at the previous end plus its own pause, except that row 0 begins at 0. Row 1:
    // 60 + 2 = 62 s, ending at 92 s. Row 2: 92 + 2 = 94 s, ending at 184 s, which is 00:03:04:000.
    const char* const expected[3][3] = {{"00:00:00:000", "00:01:00:000", "00:01:00:000"},
                                        {"00:01:02:000", "00:01:32:000", "00:00:30:000"},
                                        {"00:01:34:000", "00:03:04:000", "00:01:30:000"}};
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(table.getCellText(row, AudioCdTrackTable::beginColumn), expected[row][0]) << row;
        EXPECT_EQ(table.getCellText(row, AudioCdTrackTable::endColumn), expected[row][1]) << row;
        EXPECT_EQ(table.getCellText(row, AudioCdTrackTable::durationColumn), expected[row][2]) << row;
        EXPECT_EQ(table.getCellText(row, AudioCdTrackTable::numberColumn), juce::String(row + 1));
    }
    // The first track was built with the default pause of 2 s like the others, yet its cell reads
    // 0.00.
    EXPECT_EQ(table.getCellText(0, AudioCdTrackTable::pauseColumn), "0.00");
    EXPECT_EQ(table.getCellText(1, AudioCdTrackTable::pauseColumn), "2.00");
    EXPECT_EQ(table.getCellTooltip(1, AudioCdTrackTable::sourceColumn), "/music/track2.wav");
    EXPECT_EQ(table.getHeader().getColumnName(AudioCdTrackTable::sourceColumn), "Source file");
    EXPECT_EQ(table.getHeader().getColumnWidth(AudioCdTrackTable::sourceColumn), 240);

    // Row 0's pause cannot be edited; row 1's can.
    table.setBounds(0, 0, 800, 300);
    const juce::MouseEvent* none = nullptr;
    (void)none;
    // A hand-made event with a click count of 2. The row and column go to the callback as
    // arguments, so the event's position is left at its default.
    juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                           &table, &table, juce::Time(), {}, juce::Time(), 2, false);
    // Row 0 has to come first: once row 1 has opened the editor, its visibility no longer tells
    // whether row 0 was refused.
    table.cellDoubleClicked(0, AudioCdTrackTable::pauseColumn, click);
    EXPECT_FALSE(table.cellEditor.isVisible());
    table.cellDoubleClicked(1, AudioCdTrackTable::pauseColumn, click);
    EXPECT_TRUE(table.cellEditor.isVisible());
    EXPECT_EQ(table.cellEditor.getText(), "2.00");
}

// A pause edit over rows 1-3 sets all three and names the change after the
// edited row; undo and redo hold although the tracks are shared; -5 and
// non-numbers that are not finite are refused.
TEST_F(CdTableTest, PauseAndIsrcEditsUndoAndRedo)
{
    fill({10, 10, 10, 10, 10});
    auto& layout = *table.getLayout();
    juce::SparseSet<int> rows;
    // The end of a `juce::Range` is excluded, so {1, 4} selects rows 1, 2 and 3. Row 4 stays
    // outside and must keep its 2 s.
    rows.addRange({1, 4});
    table.setSelectedRows(rows, juce::dontSendNotification);
    ASSERT_TRUE(table.setPauseOfSelection(2, "0.5"));
    // The newest step is at the front. Rows count from 0 but the text counts from 1, so row 2 is
    // track #3.
    EXPECT_EQ(layout.getUndoNames().front(), "Changed duration of pause before track #3");
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(layout.getTracks()[size_t(r)]->pause, 0.5);
    EXPECT_EQ(layout.getTracks()[4]->pause, 2.0);

    table.setIsrc(3, "USABC2600001");
    EXPECT_EQ(layout.getUndoNames().front(), "Changed ISRC of track #4");
    EXPECT_EQ(table.getCellText(3, AudioCdTrackTable::isrcColumn), "USABC2600001");
    // Steps come off newest first: this takes back the ISRC, the next one the pause. `redo(2)`
    // then brings both back in one call.
    layout.undo(1);
    EXPECT_EQ(table.getCellText(3, AudioCdTrackTable::isrcColumn), "");
    layout.undo(1);
    EXPECT_EQ(layout.getTracks()[2]->pause, 2.0);
    layout.redo(2);
    EXPECT_EQ(layout.getTracks()[2]->pause, 0.5);
    EXPECT_EQ(table.getCellText(3, AudioCdTrackTable::isrcColumn), "USABC2600001");

    // Counted after the redo, when both edits are in the list again. A refused edit may not add
    // even an empty step.
    const size_t steps = layout.getUndoNames().size();
    for (const char* refused : {"-5", "inf", "-0.01"})
    {
        EXPECT_FALSE(table.setPauseOfSelection(2, refused)) << refused;
        EXPECT_EQ(layout.getUndoNames().size(), steps) << refused;
    }
    EXPECT_EQ(layout.getTracks()[2]->pause, 0.5);
    // Text without a number is a pause of 0.
    EXPECT_TRUE(table.setPauseOfSelection(2, "abc"));
    // It was 0.5 before, so this edit wrote the 0, which is also the lowest pause accepted.
    EXPECT_EQ(layout.getTracks()[2]->pause, 0.0);
}

TEST_F(CdTableTest, ReorderAndDeleteTheSelection)
{
    fill({1, 2, 3, 4, 5});
    juce::SparseSet<int> rows;
    rows.addRange({0, 2});
    table.setSelectedRows(rows, juce::dontSendNotification);
    // The target is a row number from before the move: the rows go in front of old row 4, track5.
    // With two rows taken out above it, they land at 4 - 2 = 2, behind track3 and track4.
    table.moveSelectionTo(4);
    EXPECT_EQ(names(), (std::vector<std::string>{"track3.wav", "track4.wav", "track1.wav", "track2.wav", "track5.wav"}));
    EXPECT_EQ(table.getLayout()->getUndoNames().front(), "Reorder tracks");

    // Clears whatever selection the move left, so that the delete really has nothing to work on.
    table.deselectAllRows();
    const size_t steps = table.getLayout()->getUndoNames().size();
    table.deleteSelection();
    EXPECT_EQ(table.getLayout()->getUndoNames().size(), steps) << "Delete with nothing selected made a change";
    table.selectRow(1);
    EXPECT_TRUE(table.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(table.getLayout()->getUndoNames().front(), "Delete");
    EXPECT_FALSE(table.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
}

// Selected rows take the theme's colour 0x2001002; row 0's pause is drawn at
// half opacity. The picture is kept for looking at.
TEST_F(CdTableTest, PaintsSelectedRowsInTheSharedColour)
{
    DarkTheme theme(localization::English);
    table.setLookAndFeel(&theme);
    fill({60, 30, 90});
    // A colour set on the component itself takes precedence over its look-and-feel, so the
    // expected pixel doesn't depend on the theme's own value.
    table.setColour(0x2001002, juce::Colour(0xff3355aa));
    table.setBounds(0, 0, 740, 140);
    table.selectRow(1);
    const auto image = table.createComponentSnapshot(table.getLocalBounds());
    const int rowHeight = table.getRowHeight();
    const int headerHeight = table.getHeader().getHeight();
    // The height is the middle of row 1: header, one full row, half a row. The same x in row 0 is
    // the counter-check that the colour isn't simply painted everywhere.
    EXPECT_EQ(image.getPixelAt(735, headerHeight + rowHeight + rowHeight / 2), juce::Colour(0xff3355aa));
    EXPECT_NE(image.getPixelAt(735, headerHeight + rowHeight / 2), juce::Colour(0xff3355aa));
    keep(image, "cd-track-table.png");
    // The theme is a local and is destroyed before the fixture's table, which must let go of it
    // first.
    table.setLookAndFeel(nullptr);
}
// A whole ISRC shows in its 100-pixel column, narrowed instead of cut: the
// last ink of the cell is a character's full height (an ellipsis would only
// mark the baseline).
TEST_F(CdTableTest, AWholeIsrcIsReadableInItsColumn)
{
    DarkTheme theme(localization::English);
    table.setLookAndFeel(&theme);
    fill({60, 30});
    table.setIsrc(0, "DEA122600002");
    // Only row 0 is measured below; this short code is just there in the kept picture.
    table.setIsrc(1, "DEA12");
    table.setBounds(0, 0, 740, 140);
    const auto image = table.createComponentSnapshot(table.getLocalBounds());
    // The last argument asks for coordinates relative to the table, which match those of the
    // snapshot.
    const auto cell = table.getCellPosition(AudioCdTrackTable::isrcColumn, 0, true);
    ASSERT_EQ(cell.getWidth(), 100);
    // Two pixels in from the corner lies within the margin, where no text is expected.
    const auto background = image.getPixelAt(cell.getX() + 2, cell.getY() + 2);
    // Ink means clearly brighter than the background, so this relies on light text over a dark
    // cell; faint smoothing at the edges of characters doesn't count.
    const auto isInk = [&](int x, int y) {
        return image.getPixelAt(x, y).getBrightness() > background.getBrightness() + 0.15f;
    };
    // The limits start crossed over, so the first ink pixel sets both; -1 stands for no ink found.
    int lastInk = -1, top = cell.getBottom(), bottom = cell.getY();
    // The text's area, inside the cell's 4-pixel margin.
    for (int x = cell.getX() + 4; x < cell.getRight() - 4; ++x)
        for (int y = cell.getY() + 2; y < cell.getBottom() - 2; ++y)
            if (isInk(x, y))
            {
                lastInk = x;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(lastInk, 0) << "no text in the cell";
    // Measures how far the last three ink columns rise above the text's lowest row. The break
    // leaves only the inner loop, but lower rows give smaller values, so the topmost ink decides.
    // With text 10 rows high the limit is 10 * 2 / 3 = 6: dots 2 rows high on the baseline fail, a
    // full character passes.
    int inkHeight = 0;
    for (int y = cell.getY(); y < cell.getBottom(); ++y)
        for (int x = lastInk - 2; x <= lastInk; ++x)
            if (isInk(x, y))
            {
                inkHeight = std::max(inkHeight, bottom - y + 1);
                break;
            }
    EXPECT_GE(inkHeight, (bottom - top + 1) * 2 / 3)
        << "the ISRC ends in an ellipsis: ink to x " << lastInk << ", " << inkHeight << " of " << bottom - top + 1;
    EXPECT_LE(lastInk, cell.getRight() - 4);
    keep(image, "cd-track-table-isrc.png");
    table.setLookAndFeel(nullptr);
}
} // namespace
} // namespace velk::editing
