// The label and region lists bound to a clip editor: columns, sorting,
// clicks, in-place edits with their undo names, Delete, the menu's clear,
// files and clipboard (judged by xclip), and how selected rows are drawn.

#include "ui/tests/support/GuiTestSupport.h"

#include "captions/AnchorListEditor.h"
#include "captions/PanelSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipEditor.h"

#include "support/CaptionTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace
{
using namespace velk;
using captiontest::mouse;
using captiontest::pumpUntil;



// Lists the visible columns from left to right. The flag passed as true counts visible columns
// alone, and both header calls need the same value, as an index among visible columns is not an
// index among all of them.
std::vector<juce::String> columnTitles(AnchorListEditor& list)
{
    std::vector<juce::String> titles;
    auto& header = list.getTable().getHeader();
    for (int i = 0; i < header.getNumColumns(true); ++i)
        titles.push_back(header.getColumnName(header.getColumnIdOfIndex(i, true)));
    return titles;
}

// Fixture with one mono-rate clip of 20 seconds at 48 kHz, an editor showing it and two lists that
// are not attached yet. A test first adds its anchors and then calls bind(). As 48000 samples are
// one second, the expected times can be worked out by hand: position 96000 is shown as
// 00:00:02:000.
class AnchorList : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, because the components need a display. The
    // helper returns an error text, and an empty one means success.
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }

    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(800, 300);
        clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 20), 48000.0);
        editor->setContent(clip);
        // The message loop runs until the editor reports the clip's length, for at most 2 seconds,
        // so that tests start with the content in place.
        pumpUntil([&] { return editor->getContentLength() == clip->getLength(); }, 2000);
        captions::warningHook = [this](const juce::String&, const juce::String& text) { warnings.add(text); };
        labels = std::make_unique<AnchorListEditor>("Label List", "Label List",
                                                    std::set{AnchorType::Marker, AnchorType::TrackSplit});
        regions = std::make_unique<AnchorListEditor>("Region List", "Region List",
                                                     std::set{AnchorType::Region, AnchorType::SamplerLoop});
        labels->setSize(400, 300);
        regions->setSize(400, 300);
    }
    // The hook captures this fixture but is stored outside it. Without the reset, a later warning
    // would call into a destroyed object.
    void TearDown() override { captions::warningHook = nullptr; }

    // Puts an anchor straight into the clip, bypassing the lists. Point types are passed length 0.
    // The anchor is returned so that a test can check the same object after an edit.
    std::shared_ptr<Anchor> add(AnchorType type, long long position, long long length, const std::string& name)
    {
        auto anchor = Anchor::create(type, position, length);
        anchor->setName(name);
        clip->AnchorSupport::addAnchor(anchor);
        return anchor;
    }
    // Attaches both lists to the editor. Tests call it again after an import, an undo or another
    // change to the clip, before they read rows.
    void bind()
    {
        labels->attach(editor.get());
        regions->attach(editor.get());
    }

    // Members are destroyed in reverse order, so both lists go before the clip and the editor they
    // were attached to. Keep the editor declared first.
    std::unique_ptr<ClipEditor> editor;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<AnchorListEditor> labels, regions;
    // Texts of the warnings in the order they were raised; the hook's first argument is dropped.
    juce::StringArray warnings;
};

TEST_F(AnchorList, ColumnsFollowTheTypes)
{
    EXPECT_EQ(columnTitles(*labels), (std::vector<juce::String>{"Name", "Position"}));
    EXPECT_EQ(columnTitles(*regions), (std::vector<juce::String>{"Name", "Begin", "End", "Duration"}));
    // One type that has a length is enough to bring the Begin, End and Duration columns.
    AnchorListEditor loops("loops", "loops", {AnchorType::SamplerLoop});
    EXPECT_EQ(columnTitles(loops), (std::vector<juce::String>{"Name", "Begin", "End", "Duration"}));
}

// The anchors are added out of order, at 2, 1 and 3 seconds, so a list that kept the order of
// insertion would fail. The caption belongs to neither list's types, which is why the label list
// has three rows and the region list one.
TEST_F(AnchorList, RowsSortAndClicksSelect)
{
    add(AnchorType::Marker, 96000, 0, "beta");
    add(AnchorType::TrackSplit, 48000, 0, "Zulu");
    add(AnchorType::Marker, 144000, 0, "alpha");
    auto region = add(AnchorType::Region, 240000, 48000, "r");
    add(AnchorType::Caption, 0, 48000, "not listed");
    bind();
    ASSERT_EQ(labels->getNumRows(), 3);
    EXPECT_EQ(labels->getCellText(0, AnchorListEditor::nameColumn), "Zulu") << "sorted by position first";
    EXPECT_EQ(labels->getCellText(0, AnchorListEditor::beginColumn), "00:00:01:000");
    labels->getTable().getHeader().setSortColumnId(AnchorListEditor::nameColumn, true);
    uitest::pump(50); // the header re-sorts asynchronously
    // The comparison goes by character code: "Z" is 90 and "a" is 97, so "Zulu" comes ahead of
    // "alpha".
    EXPECT_EQ(labels->getCellText(0, 1), "Zulu") << "upper case before lower case";
    EXPECT_EQ(labels->getCellText(1, 1), "alpha");
    EXPECT_EQ(labels->getCellText(2, 1), "beta");
    // A row past the end, here 7 of 3, gives an empty text.
    EXPECT_EQ(labels->getCellText(7, 1), "");

    ASSERT_EQ(regions->getNumRows(), 1);
    EXPECT_EQ(regions->getCellText(0, AnchorListEditor::endColumn), "00:00:06:000");
    EXPECT_EQ(regions->getCellText(0, AnchorListEditor::durationColumn), "00:00:01:000");
    // The handler is called directly with a made-up event. A click on the region from 240000 of
    // length 48000 selects 240000 to 288000 and puts the cursor at its start.
    regions->cellClicked(0, 1, mouse(*regions));
    EXPECT_TRUE(editor->getSelection().hasTimeRange);
    EXPECT_EQ(editor->getSelection().timeRange.start, 240000);
    EXPECT_EQ(editor->getSelection().timeRange.end, 288000);
    EXPECT_EQ(editor->getCursorPosition(), 240000);

    // The clip's time offset shows in positions, not in durations.
    clip->setProperty(files::metadata::BextTimeReference, 48000ull * 3600, false);
    // Attaching again makes the list take up the new offset. 48000 * 3600 samples are one hour, so
    // the region at 5 seconds now begins at 01:00:05:000.
    regions->attach(editor.get());
    EXPECT_EQ(regions->getCellText(0, AnchorListEditor::beginColumn), "01:00:05:000");
    EXPECT_EQ(regions->getCellText(0, AnchorListEditor::durationColumn), "00:00:01:000");
    (void) region;
}

// Each case edits one cell of a fresh anchor named "x" at 48000, which has length 48000 if its
// type has an extent and 0 otherwise. It then compares the anchor and the undo list with the
// expected values.
TEST_F(AnchorList, InPlaceEditsAreNamedChanges)
{
    struct Case
    {
        AnchorType type;
        // Column 1 edits the name, 2 the begin, 3 the end and 4 the duration.
        int column;
        const char* typed;
        long long position, length;
        std::string name;
        const char* undo; // empty: nothing changes
    };
    // Moving the begin keeps the length: 3.5 seconds gives 168000 and still 48000. Moving the end
    // keeps the begin: 4.25 seconds is 204000, less 48000 leaves 156000. An end before the begin,
    // or a negative duration, gives length 0 and still counts as a change. Blanks inside a time
    // are accepted, while a text that is no time leaves the anchor and the undo list alone.
    const std::vector<Case> cases = {
        {AnchorType::TrackSplit, 1, "Intro", 48000, 0, "Intro", "Renamed Track split"},
        {AnchorType::Marker, 2, "00:00:03:000", 144000, 0, "x", "Moved Label"},
        {AnchorType::Region, 2, "00 : 00:03 :500", 168000, 48000, "x", "Moved Region marker"},
        {AnchorType::Region, 3, "00:00:00:500", 48000, 0, "x", "Moved end of Region marker"},
        {AnchorType::Region, 3, "00:00:04:250", 48000, 156000, "x", "Moved end of Region marker"},
        {AnchorType::SamplerLoop, 4, "00:00:00:001", 48000, 48, "x", "Changed duration of Sampler loop"},
        {AnchorType::Region, 4, "-00:00:01:000", 48000, 0, "x", "Changed duration of Region marker"},
        {AnchorType::Region, 4, " - 00:00:00:250", 48000, 0, "x", "Changed duration of Region marker"},
        {AnchorType::Region, 2, "nonsense", 48000, 48000, "x", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        // Removing the previous case's anchor makes the new one row 0, the row that is edited
        // below.
        clip->clearAnchors({AnchorType::Marker, AnchorType::Region, AnchorType::SamplerLoop, AnchorType::TrackSplit});
        const auto anchor = add(c.type, 48000, c.type == AnchorType::Marker || c.type == AnchorType::TrackSplit ? 0 : 48000, "x");
        bind();
        auto& list = c.type == AnchorType::Marker || c.type == AnchorType::TrackSplit ? *labels : *regions;
        // Counted after the setup, so whatever clearing and adding put into the undo list does not
        // matter.
        const auto undoBefore = clip->getUndoNames().size();
        // The same three steps as a user's edit: a double click opens the inline editor, text is
        // typed, Return commits it. The editor closes even when the text is refused.
        list.cellDoubleClicked(0, c.column, mouse(list));
        ASSERT_TRUE(list.getInlineEditor().isVisible());
        list.getInlineEditor().setText(c.typed);
        list.textEditorReturnKeyPressed(list.getInlineEditor());
        EXPECT_FALSE(list.getInlineEditor().isVisible());
        EXPECT_EQ(anchor->getPosition(), c.position);
        EXPECT_EQ(anchor->getLength(), c.length);
        EXPECT_EQ(anchor->getName(), c.name);
        // Looks at the first character, as comparing the pointer with "" would not compare texts.
        if (*c.undo == 0)
            EXPECT_EQ(clip->getUndoNames().size(), undoBefore);
        else
        {
            ASSERT_EQ(clip->getUndoNames().size(), undoBefore + 1);
            // The newest undo name is at the front of the list.
            EXPECT_EQ(clip->getUndoNames().front(), c.undo);
        }
    }
}

TEST_F(AnchorList, DeleteRemovesSelectedRowsAsOneStep)
{
    add(AnchorType::Marker, 1000, 0, "a");
    add(AnchorType::Marker, 2000, 0, "b");
    add(AnchorType::Marker, 3000, 0, "c");
    bind();
    const juce::KeyPress del(juce::KeyPress::deleteKey);
    EXPECT_FALSE(labels->keyPressed(del, labels.get())) << "no row: the key passes on";
    labels->getTable().selectRow(0);
    // The last argument keeps row 0 selected; by default selectRow() drops the other rows first.
    labels->getTable().selectRow(2, false, false);
    // Shift+Delete and Backspace are not taken, and they leave the selection as it is, so the
    // plain Delete that follows still finds both rows.
    EXPECT_FALSE(labels->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0),
                                    labels.get()));
    EXPECT_FALSE(labels->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey), labels.get()));
    EXPECT_TRUE(labels->keyPressed(del, labels.get()));
    ASSERT_EQ(clip->getNumOfAnchors(), 1u);
    EXPECT_EQ(clip->getAnchorList().front()->getName(), "b");
    EXPECT_EQ(clip->getUndoNames().front(), "Remove anchor(s)");
    // A single undo brings back both "a" and "c", which shows that the two removals were one step.
    clip->undo(1);
    EXPECT_EQ(clip->getNumOfAnchors(), 3u);

    // Detached, the list offers no menu, builds an empty one when asked, and reports that nothing
    // was deleted.
    labels->attach(nullptr);
    EXPECT_FALSE(labels->canShowMenu()) << "no menu without an editor";
    EXPECT_EQ(labels->createContextMenu().getNumItems(), 0);
    EXPECT_FALSE(labels->deleteCurrentSelection());
    ClipEditor empty(nullptr);
    labels->attach(&empty);
    EXPECT_FALSE(labels->canShowMenu()) << "no menu for an editor without audio";
}

TEST_F(AnchorList, ClearAllAndPasteThroughTheSystemClipboard)
{
    VELK_NEED_TOOLS("xclip");
    add(AnchorType::Marker, 4800, 0, "one");
    add(AnchorType::Marker, 9600, 0, "tab\there");
    add(AnchorType::Region, 48000, 24000, "region stays");
    bind();
    // Both ends are included, so this selects the two labels.
    labels->getTable().selectRangeOfRows(0, 1);
    labels->performMenuItem(AnchorListEditor::copyToClipboard);
    // The program owns the selection: xclip reads it while the message loop
    // answers. A fresh process may take a moment to own it.
    std::string shown;
    // Starts as a failure, so the loop runs at least once; it stops at the first successful read
    // or after 20 tries.
    int status = -1;
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt)
    {
        pumpUntil([] { return false; }, 100);
        // xclip asks this process for the clipboard's content, and the message loop has to answer.
        // Waiting for xclip on this thread would block that answer, so it runs on another thread
        // while this one pumps messages. The text is read after get(), when that thread has
        // finished writing it.
        auto reading = std::async(std::launch::async,
                                  [&] { return uitest::run({"xclip", "-selection", "clipboard", "-o"}, &shown); });
        pumpUntil([&] { return reading.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000);
        status = reading.get();
    }
    ASSERT_EQ(status, 0);
    // At 48 kHz, 4800 samples are 100 ms and 9600 are 200 ms. A name containing the separating tab
    // is put in quotes, and lines end in CR LF.
    EXPECT_EQ(shown, "00:00:00:100\tone\r\n00:00:00:200\t\"tab\there\"\r\n");

    labels->performMenuItem(AnchorListEditor::clearAll);
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 0u);
    EXPECT_EQ(clip->getNumOfAnchors(), 1u) << "other lists' anchors stay";
    EXPECT_EQ(clip->getUndoNames().front(), "Remove all anchors");

    const auto file = juce::File::createTempFile(".txt");
    file.replaceWithText("00:00:02:000\tpasted\n00:00:03:000\tsecond\n");
    ASSERT_EQ(std::system(("xclip -selection clipboard -i < '" + file.getFullPathName().toStdString() + "'").c_str()),
              0);
    // xclip has read its input before the command returns and keeps the selection from a
    // background process, so the file is no longer needed.
    file.deleteFile();
    uitest::pump(200);
    bind();
    bool pasteEnabled = false;
    for (juce::PopupMenu::MenuItemIterator it(labels->createContextMenu()); it.next();)
        if (it.getItem().itemID == AnchorListEditor::pasteFromClipboard)
            pasteEnabled = it.getItem().isEnabled;
    EXPECT_TRUE(pasteEnabled);
    labels->performMenuItem(AnchorListEditor::pasteFromClipboard);
    const auto pasted = clip->getAnchorList({AnchorType::Marker});
    // The pasted lines carry no type; in the label list, which also shows track splits, they
    // become markers. Plain line feeds are accepted although copying writes CR LF.
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted.front()->getName(), "pasted");
    EXPECT_EQ(pasted.front()->getPosition(), 96000);
    EXPECT_EQ(clip->getUndoNames().front(), "Paste anchors");
}

TEST_F(AnchorList, FilesImportAsOneStepAndRefusalsChangeNothing)
{
    uitest::TempFolder folder;
    add(AnchorType::Region, 48000, 24000, "old");
    add(AnchorType::Marker, 1000, 0, "label stays");
    bind();
    const juce::File csv(folder.path().string() + "/regions.csv");
    // The second argument picks the format: 0 writes the CSV file, 1 the marker XML.
    ASSERT_TRUE(regions->exportTo(csv, 0));
    EXPECT_EQ(csv.loadFileAsString(), "From,To,Text\r\n00:00:01:000,00:00:01:500,old\r\n");
    const juce::File kalvio(folder.path().string() + "/regions.xml");
    ASSERT_TRUE(regions->exportTo(kalvio, 1));

    csv.replaceWithText("From,To,Text\r\n00:00:02:000,00:00:03:000,new\r\n00:00:05:000,00:00:04:000,back\r\n");
    ASSERT_TRUE(regions->importFrom(csv));
    bind();
    // The import replaces the list's own anchors, so "old" is gone and two rows remain, not three.
    // Labels are untouched.
    ASSERT_EQ(regions->getNumRows(), 2);
    EXPECT_EQ(regions->getCellText(0, 1), "new");
    EXPECT_EQ(regions->getRows()[1]->getLength(), 0) << "an end before the begin gives length 0";
    EXPECT_EQ(clip->getUndoNames().front(), "Import Anchor CSV file");
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 1u);
    // One undo takes out both imported regions and restores the replaced one.
    clip->undo(1);
    bind();
    ASSERT_EQ(regions->getNumRows(), 1);
    EXPECT_EQ(regions->getCellText(0, 1), "old");

    ASSERT_TRUE(regions->importFrom(kalvio));
    EXPECT_EQ(clip->getUndoNames().front(), "Import Kalvio Marker file");
    clip->undo(1);

    // A copy, so it can be compared after the refused imports.
    const auto undoBefore = clip->getUndoNames();
    const juce::File frames(folder.path().string() + "/frames.xml");
    // The first time is in milliseconds, the second ends in a frame number. One such time is
    // enough to refuse the whole file.
    frames.replaceWithText("<r><kalvio:markerLists><m><kalvio:position>00:00:01.000</kalvio:position></m>"
                           "<m><kalvio:position>00:00:10:12</kalvio:position></m></kalvio:markerLists></r>");
    const juce::File other(folder.path().string() + "/x.txt");
    other.replaceWithText("x");
    EXPECT_FALSE(regions->importFrom(frames));
    EXPECT_FALSE(regions->importFrom(other));
    EXPECT_FALSE(regions->importFrom(juce::File(folder.path().string() + "/missing.xml")));
    EXPECT_EQ(clip->getUndoNames(), undoBefore);
    bind();
    ASSERT_EQ(regions->getNumRows(), 1);
    EXPECT_EQ(regions->getCellText(0, 1), "old");
    // The order matters, and nothing is cleared before this point, so the check also shows that
    // the successful exports and imports raised no warning.
    EXPECT_EQ(warnings, juce::StringArray({"The file frames.xml is encoded with time codes in frames. Only "
                                           "milliseconds are supported.",
                                           "The format of x.txt is not supported.",
                                           "The file missing.xml does not exist."}));

    // A failing export keeps the old file and says so.
    warnings.clear();
    EXPECT_FALSE(regions->exportTo(juce::File(folder.path().string() + "/no/such/folder.csv"), 0));
    // The message gives the file's name without its folder.
    EXPECT_EQ(warnings, juce::StringArray({"Unable to open the file folder.csv for writing"}));
}

TEST_F(AnchorList, SelectedRowsAreFilledAndDrawnInBlack)
{
    for (int i = 0; i < 3; ++i)
        add(AnchorType::Marker, 48000 * (i + 1), 0, "WWWWWWWWWW");
    bind();
    const juce::Colour fill(0xff3060c0);
    labels->setColour(0x2001002, fill);
    // Dark but not black, so that the count of black pixels in an unselected row can be exactly 0.
    labels->getTable().setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff202020));
    labels->getTable().selectRow(1);
    labels->getTable().updateContent();
    const auto image = labels->createComponentSnapshot(labels->getLocalBounds());
    const int rowHeight = labels->getTable().getRowHeight();
    const int header = labels->getTable().getHeader().getHeight();
    // Counts the pixels of one row that match a colour exactly, within the leftmost 170 columns.
    // Rows start below the header, so row 1 begins at header + rowHeight. Smoothed glyph edges
    // have mixed colours and do not count, hence the low limit of 20 for text.
    const auto rowPixels = [&](int row, juce::Colour colour) {
        int count = 0;
        for (int y = header + row * rowHeight; y < header + (row + 1) * rowHeight; ++y)
            for (int x = 0; x < 170; ++x)
                count += image.getPixelAt(x, y).withAlpha(1.0f) == colour ? 1 : 0;
        return count;
    };
    EXPECT_GT(rowPixels(1, fill), 170 * rowHeight / 2) << "the selected row's fill";
    EXPECT_GT(rowPixels(1, juce::Colours::black), 20) << "black text on the selected row";
    EXPECT_EQ(rowPixels(0, juce::Colours::black), 0);
    EXPECT_GT(rowPixels(0, juce::Colours::white), 20) << "white text on other rows";
    EXPECT_EQ(rowPixels(0, fill), 0);
    image.rescaled(image.getWidth(), image.getHeight());
    juce::PNGImageFormat png;
    juce::FileOutputStream out(juce::File("/tmp/velk-anchorlist.png"));
    // JUCE opens an existing file for appending. Going back to the start and truncating replaces
    // the picture of an earlier run.
    out.setPosition(0);
    out.truncate();
    png.writeImageToStream(image, out);
}
} // namespace
