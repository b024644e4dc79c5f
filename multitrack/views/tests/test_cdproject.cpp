// The CD project view without a window: import, the track clipboard and
// removal with undo, the fill meter, the layout, and the project file it
// writes, reads back and keeps whole when a save fails.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "multitrack/views/CdProjectFile.h"
#include "multitrack/views/CdProjectView.h"
#include "ui/themes/DarkTheme.h"
#include "workspace/NativeFileChooser.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

namespace velk
{
namespace
{
// Runs a shell command and returns its output, stderr included, with the exit status as the last
// line. A silent success is therefore exactly "rc=0", which some tests compare whole; others only
// check that the text ends with it.
juce::String run(const juce::String& command)
{
    juce::ChildProcess process;
    if (!process.start(juce::StringArray{"/bin/sh", "-c", command + " 2>&1; echo \"rc=$?\""}))
        return "rc=start-failed";
    // Trimming drops the newline that echo adds; with it, the endsWith("rc=0") checks would fail.
    return process.readAllProcessOutput().trim();
}

// Gives each test a temporary folder, a format manager and the list of messages that went to the
// application's error hook, so a test can judge what the user would have been told without a
// window.
class CdProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the same path can be made a directory next.
        folder = juce::File::createTempFile("cdproject");
        ASSERT_TRUE(folder.createDirectory());
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
    }
    void TearDown() override
    {
        // Both hooks are static and may capture the fixture or a test's locals. Clearing them here
        // also covers a test that left early through a failed ASSERT.
        BaseApplication::errorHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        folder.deleteRecursively();
    }

    // A 44.1 kHz stereo file of that many seconds made by sox.
    juce::File audio(const juce::String& name, double seconds, const juce::String& extra = "sine 440")
    {
        const auto file = folder.getChildFile(name);
        const auto out = run("sox -n -r 44100 -c 2 -b 16 '" + file.getFullPathName() + "' synth "
                             + juce::String(seconds) + " " + extra);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. If sox
        // fails, the file is returned all the same and the test goes on with the failure recorded.
        EXPECT_TRUE(out.endsWith("rc=0")) << out;
        return file;
    }

    std::unique_ptr<CdLayoutDocumentView> newView() { return std::make_unique<CdLayoutDocumentView>("CD Project 1", &formats); }

    // Opens a project file the way the main window does.
    std::unique_ptr<CdLayoutDocumentView> open(const juce::File& file)
    {
        std::vector<shellfiles::CdTrackEntry> entries;
        EXPECT_EQ(shellfiles::readCdProject(file.loadFileAsString(), entries), shellfiles::CdProjectResult::ok);
        CdLayoutDocumentView::Loader loader(newView());
        loader.beginLoading();
        // A track that fails to load adds its message to errors and the loop goes on, so the
        // remaining entries are still tried. The project file is handed to findTrackFile along
        // with the stored path, which lets a moved project find its audio.
        for (const auto& entry : entries)
        {
            juce::String error;
            if (!loader.addTrack(shellfiles::findTrackFile(entry.path, file), entry.pause, entry.isrc, error))
                errors.add(error);
        }
        // Called after the last track: the tests expect the view to be unmodified from here on,
        // with this file as its source.
        loader.endLoading(file);
        return std::unique_ptr<CdLayoutDocumentView>(static_cast<CdLayoutDocumentView*>(loader.getView()));
    }

    // The tracks as bare addresses, so that tests compare identity: the same track entered twice
    // gives the same pointer twice, which equal contents would not prove. Nothing here keeps the
    // tracks alive.
    std::vector<const editing::AudioCdTrack*> entries(const CdLayoutDocumentView& view) const
    {
        std::vector<const editing::AudioCdTrack*> out;
        for (const auto& t : view.project->getTracks())
            out.push_back(t.get());
        return out;
    }

    // Declared first, so JUCE is initialised before the other members are built and shut down
    // after they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    files::MediaFileFormatManager formats;
    juce::File folder;
    juce::StringArray errors;
};

TEST_F(CdProjectTest, LayoutOfTheTableAndTheBarAt1000By600)
{
    auto view = newView();
    view->setBounds(0, 0, 1000, 600);
    EXPECT_EQ(view->getName(), "CD Project 1");
    // The bar takes the lower 40 pixels, 600 - 560, with 24-pixel controls 8 below its top.
    // Across: 8 + 160 = 168, 168 + 200 = 368, a gap of 16 to 384, 384 + 100 = 484, and 484 + 508 =
    // 992, which leaves 8 at the right.
    EXPECT_EQ(view->trackTable.getBounds(), juce::Rectangle<int>(0, 0, 1000, 560));
    EXPECT_EQ(view->mcnLabel.getBounds(), juce::Rectangle<int>(8, 568, 160, 24));
    EXPECT_EQ(view->mcnEditor.getBounds(), juce::Rectangle<int>(168, 568, 200, 24));
    EXPECT_EQ(view->fillMeterLabel.getBounds(), juce::Rectangle<int>(384, 568, 100, 24));
    EXPECT_EQ(view->fillMeter.getBounds(), juce::Rectangle<int>(484, 568, 508, 24));
    auto& header = view->trackTable.getHeader();
    const juce::StringArray titles{"#", "Source file", "Pause", "Begin", "End", "Duration", "ISRC"};
    // Left edges of the columns, and the right end of the last one: widths of 32, 240, 60 and then
    // four times 100.
    const int edges[] = {0, 32, 272, 332, 432, 532, 632, 732};
    for (int i = 0; i < titles.size(); ++i)
    {
        // JUCE looks up a name by column id, which starts at 1 here, but a position by index,
        // which starts at 0.
        EXPECT_EQ(header.getColumnName(i + 1), titles[i]);
        EXPECT_EQ(header.getColumnPosition(i).getX(), edges[i]) << titles[i];
    }
}

// The themed view at 1000 x 600 with three tracks: the bar's background is
// the theme's and the meter shows the fill. The picture is kept for looking at.
TEST_F(CdProjectTest, PaintsTheThemedViewWithItsTableAndBar)
{
    DarkTheme theme(localization::English);
    auto view = newView();
    view->setLookAndFeel(&theme);
    view->setBounds(0, 0, 1000, 600);
    ASSERT_TRUE(view->importAudioFiles({audio("Opening.wav", 60), audio("Middle.wav", 120), audio("Ending.wav", 30)}, -1));
    view->trackTable.setIsrc(1, "DEA122600002");
    view->trackTable.selectRow(1);
    view->mcnEditor.setText("0123456789012", juce::dontSendNotification);
    // Lets messages that are already posted be handled before the picture is taken.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const auto image = view->createComponentSnapshot(view->getLocalBounds());

    // The theme's background painted alone at the view's size, so that pixels at the same
    // coordinates can be compared.
    juce::Image background(juce::Image::RGB, 1000, 600, true);
    {
        juce::Graphics g(background);
        theme.paintBackground(g, 1000, 600);
    }
    // x = 376 lies between the editor's right edge at 368 and the label's left edge at 384; y =
    // 580 is within the controls' rows, 568 to 592.
    EXPECT_EQ(image.getPixelAt(376, 580), background.getPixelAt(376, 580)) << "the gap between editor and label";
    // y = 563 lies between the table's bottom at 560 and the top of the controls at 568.
    EXPECT_EQ(image.getPixelAt(500, 563), background.getPixelAt(500, 563)) << "above the bar's controls";

    // This local folder hides the fixture's, so the picture is not deleted by TearDown.
    const auto folder = juce::File(VELK_SOURCE_DIR).getChildFile("build/multitrack/screens");
    folder.createDirectory();
    juce::FileOutputStream out(folder.getChildFile("cd-project-view.png"));
    // A JUCE file stream opens an existing file at its end. Without the rewind and the truncation
    // a second run would add its picture behind the old one.
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
    // The view lets go of the theme before either is destroyed, as JUCE wants no component to be
    // using a look and feel that goes away.
    view->setLookAndFeel(nullptr);
}

TEST_F(CdProjectTest, FillMeterCountsTracksWithTheirPausesOverA74MinuteDisc)
{
    auto view = newView();
    EXPECT_EQ(view->fillFraction, 0.0);
    ASSERT_TRUE(view->importAudioFiles({audio("a.wav", 60), audio("b.wav", 120), audio("c.wav", 30)}, -1));
    // 60 + 120 + 30 seconds of audio and a 2-second pause for each of the three tracks make 216;
    // the disc holds 74 * 60 = 4440 seconds. That is a fill of about 0.049.
    EXPECT_NEAR(view->fillFraction, 216.0 / 4440.0, 1e-9);
    view->undo();
    EXPECT_EQ(view->fillFraction, 0.0);
}

TEST_F(CdProjectTest, ImportKeepsWhatLoadedReportsTheRestOnceAndIsOneUndoStep)
{
    auto view = newView();
    const auto first = audio("first.wav", 1);
    // One good file, one missing and one directory. The import still returns true because a track
    // was loaded.
    EXPECT_TRUE(view->importAudioFiles({first, folder.getChildFile("gone.wav"), folder}, -1));
    ASSERT_EQ(view->project->getTracks().size(), 1u);
    // Both refusals arrive in a single message, one line each, in the order the files were given.
    ASSERT_EQ(errors.size(), 1) << errors.joinIntoString("|");
    EXPECT_EQ(errors[0], "gone.wav does not exist.\n" + folder.getFileName() + " does not exist.");
    EXPECT_EQ(view->project->getChangeDepth(), 0);
    ASSERT_EQ(view->project->getUndoNames().size(), 1u);
    EXPECT_EQ(view->project->getUndoNames().front(), "Import audio file(s)");
    EXPECT_TRUE(view->isContentModified());
    // The first undo takes back the whole import; the second finds nothing left and returns false.
    EXPECT_TRUE(view->undo());
    EXPECT_TRUE(view->project->getTracks().empty());
    EXPECT_FALSE(view->undo());

    // A FIFO or a device is no audio file: not opened (a FIFO would block),
    // reported as missing.
    const auto fifo = folder.getChildFile("pipe.wav");
    ASSERT_TRUE(run("mkfifo '" + fifo.getFullPathName() + "'").endsWith("rc=0"));
    errors.clear();
    // With no loadable file among them the import returns false. Reading /dev/zero would never
    // reach an end.
    EXPECT_FALSE(view->importAudioFiles({fifo, juce::File("/dev/zero")}, -1));
    EXPECT_EQ(errors.joinIntoString("|"), "pipe.wav does not exist.\nzero does not exist.");
}

TEST_F(CdProjectTest, CommandsAreEnabledByTheProjectsState)
{
    auto view = newView();
    using V = CdLayoutDocumentView;
    // Asks the view afresh on each call, so the answer follows the project's state at that moment.
    const auto enabled = [&view](int id) {
        juce::ApplicationCommandInfo info(id);
        view->getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    };
    const auto file = audio("a.wav", 1);
    // A step and the commands checked after it. The steps run in order on the same view, so each
    // state builds on the one before: "selected" needs the imported track, and "undone" takes that
    // import back, which empties the project and disables burning again.
    struct State
    {
        const char* name;
        std::function<void()> step;
        std::vector<std::pair<int, bool>> expected;
    };
    const State states[] = {
        {"empty", [] {}, {{V::burnCd, false}, {V::play, false}, {V::cut, false}, {V::copy, false}, {V::removeTracks, false},
                          {V::undoCommand, false}, {V::redoCommand, false}, {V::importAudioFile, true}, {V::eraseCd, true}}},
        {"imported", [&] { view->importAudioFiles({file}, -1); },
         {{V::burnCd, true}, {V::cut, false}, {V::undoCommand, true}, {V::redoCommand, false}}},
        {"selected", [&] { view->trackTable.selectRow(0); }, {{V::cut, true}, {V::copy, true}, {V::removeTracks, true}}},
        {"undone", [&] { view->undo(); }, {{V::burnCd, false}, {V::undoCommand, false}, {V::redoCommand, true}}},
    };
    for (const auto& state : states)
    {
        state.step();
        for (const auto& [id, expected] : state.expected)
            EXPECT_EQ(enabled(id), expected) << state.name << ", command " << juce::String::toHexString(id);
    }
    // Commands reach the view's operations.
    view->redo();
    // The track is back after the redo, but Copy works on the selection, so the row is selected
    // anew.
    view->trackTable.selectRow(0);
    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(V::copy)));
    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(V::pasteCommand)));
    EXPECT_EQ(view->project->getTracks().size(), 2u);
    // The undo names run from newest to oldest: the paste now stands before the import.
    EXPECT_EQ(view->project->getUndoNames().front(), "Paste");
    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(V::undoCommand)));
    EXPECT_EQ(view->project->getTracks().size(), 1u);

    // Without an engine nothing plays: Stop stays ticked, Play does not.
    const auto ticked = [&view](int id) {
        juce::ApplicationCommandInfo info(id);
        view->getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    };
    EXPECT_TRUE(ticked(V::stop)) << "Stop is ticked while nothing plays";
    EXPECT_FALSE(ticked(V::play));
    errors.clear();
    // The command counts as handled, hence true, although nothing starts; it must not raise an
    // error message either.
    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(V::play)));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
    EXPECT_TRUE(ticked(V::stop));
}

TEST_F(CdProjectTest, ClipboardPastesAtTheSelectionAndRemovesRowsByPosition)
{
    auto view = newView();
    ASSERT_TRUE(view->importAudioFiles({audio("a.wav", 1), audio("b.wav", 1), audio("c.wav", 1)}, -1));
    const auto original = entries(*view);
    const auto* a = original[0];
    const auto* b = original[1];
    const auto* c = original[2];

    // Copy all three; paste with row 1 selected, then with no row.
    view->trackTable.selectRangeOfRows(0, 2);
    view->copySelection();
    struct Case
    {
        // -1 stands for no selected row.
        int selectedRow;
        std::vector<const editing::AudioCdTrack*> expected;
    };
    // The clipboard holds {a, b, c}. With row 1 selected it goes in before that row: a, then a b
    // c, then b c. Without a selection it goes to the front of those six, which gives nine
    // entries.
    for (const auto& step : {Case{1, {a, a, b, c, b, c}}, Case{-1, {a, b, c, a, a, b, c, b, c}}})
    {
        if (step.selectedRow >= 0)
            view->trackTable.selectRow(step.selectedRow);
        else
            view->trackTable.deselectAllRows();
        view->paste();
        EXPECT_EQ(entries(*view), step.expected) << "row " << step.selectedRow;
    }
    // Each paste is one undo step, so two undos bring back the three imported tracks.
    ASSERT_TRUE(view->undo());
    ASSERT_TRUE(view->undo());
    ASSERT_EQ(entries(*view), original);

    // Track a pasted twice, at rows 0 and 1: cutting row 1 leaves row 0.
    view->trackTable.selectRow(0);
    view->copySelection();
    view->paste();
    ASSERT_EQ(entries(*view), (std::vector<const editing::AudioCdTrack*>{a, a, b, c}));
    // A pause edited in one entry shows in both.
    view->trackTable.selectRow(1);
    ASSERT_TRUE(view->trackTable.setPauseOfSelection(1, "0.5"));
    // Both rows hold the same shared track object and not two copies, which is why one edit
    // reaches both.
    EXPECT_EQ(view->project->getTracks()[0], view->project->getTracks()[1]);
    EXPECT_EQ(view->project->getTracks()[0]->pause, 0.5);
    view->trackTable.selectRow(1);
    view->cutSelection();
    ASSERT_EQ(view->project->getTracks().size(), 3u);
    EXPECT_EQ(view->project->getTracks()[0]->pause, 0.5);
    EXPECT_EQ(view->project->getTracks()[1].get(), b);
    // Undo puts the same object back at row 1, so the two rows share one track again.
    ASSERT_TRUE(view->undo());
    EXPECT_EQ(view->project->getTracks().size(), 4u);
    EXPECT_EQ(view->project->getTracks()[0], view->project->getTracks()[1]);

    // The table's own Remove and the drag reorder take rows by position too.
    view->trackTable.selectRow(1);
    view->trackTable.deleteSelection();
    ASSERT_EQ(view->project->getTracks().size(), 3u);
    EXPECT_EQ(view->project->getTracks()[1].get(), b);
    view->undo();
    view->trackTable.selectRow(1);
    // The target is an insertion point counted in the list before the move. 4 is behind the last
    // row, so {a, a, b, c} becomes {a, b, c, a}.
    view->trackTable.moveSelectionTo(4);
    ASSERT_EQ(view->project->getTracks().size(), 4u);
    EXPECT_EQ(view->project->getTracks()[0], view->project->getTracks()[3]);
    EXPECT_EQ(view->project->getTracks()[1].get(), b);

    // With the two entries apart ({a, b, c, a}), removing the last row by its
    // track object would take the first one instead.
    const std::vector<const editing::AudioCdTrack*> threeLeft{view->project->getTracks()[0].get(), b, c};
    // Row 3 is the second a. Removing the first match would leave {b, c, a}, which differs from
    // the expected {a, b, c}, so the order shows which row went. Cut, Remove and the table's
    // Delete are each tried from the same four rows.
    view->trackTable.selectRow(3);
    view->cutSelection();
    EXPECT_EQ(entries(*view), threeLeft) << "Cut";
    ASSERT_TRUE(view->undo());
    view->trackTable.selectRow(3);
    view->removeSelection();
    EXPECT_EQ(entries(*view), threeLeft) << "Remove Selected Track(s)";
    ASSERT_TRUE(view->undo());
    view->trackTable.selectRow(3);
    view->trackTable.deleteSelection();
    EXPECT_EQ(entries(*view), threeLeft) << "the table's Delete";
}

TEST_F(CdProjectTest, TheFileIsTheXmlLibrarysLayoutAndReadsBackByteForByte)
{
    auto view = newView();
    // The second name holds characters that XML must escape, and so does the ISRC with quotes set
    // below.
    ASSERT_TRUE(view->importAudioFiles({audio("one.wav", 1), audio("two & <three>.wav", 1), audio("four.wav", 1)}, -1));
    const double pauses[] = {0.0, 0.5, 2.0};
    for (int row = 0; row < 3; ++row)
    {
        view->trackTable.selectRow(row);
        ASSERT_TRUE(view->trackTable.setPauseOfSelection(row, juce::String(pauses[row])));
    }
    view->trackTable.setIsrc(1, "US-\"Q\"-26-00001");
    view->mcnEditor.setText("0123456789012", juce::sendNotification);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the editor tells its listeners later
    EXPECT_EQ(view->project->mediaCatalogNumber, "0123456789012");

    const auto file = folder.getChildFile("Album.cdp");
    ASSERT_TRUE(view->saveFile(file)) << errors.joinIntoString("|");
    EXPECT_FALSE(view->isContentModified());
    EXPECT_EQ(view->getSourceFile(), file);
    // The project also keeps the saved file's full path, as its property 0.
    EXPECT_EQ(view->project->getProperty<std::string>(0, ""), file.getFullPathName().toStdString());

    // Read as raw bytes, so that the line ends are judged as they are on disk.
    juce::MemoryBlock written;
    ASSERT_TRUE(file.loadFileAsData(written));
    const juce::String text(static_cast<const char*>(written.getData()), written.getSize());
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<cdproject>\r\n  <tracklist>\r\n"))
        << text;
    EXPECT_TRUE(text.endsWith("</cdproject>\r\n"));
    // Once each CR LF pair is removed, a line feed that is left would have been a bare one.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    for (const char* pause : {"pause=\"0.0\"", "pause=\"0.5\"", "pause=\"2.0\""})
        EXPECT_TRUE(text.contains(pause)) << pause;
    const auto lint = run("xmllint --noout '" + file.getFullPathName() + "'");
    // Compared whole, so a warning printed by xmllint fails the test too.
    EXPECT_EQ(lint, "rc=0");

    auto reopened = open(file);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
    ASSERT_EQ(reopened->project->getTracks().size(), 3u);
    EXPECT_EQ(reopened->project->getTracks()[1]->isrc, "US-\"Q\"-26-00001");
    EXPECT_EQ(reopened->project->getTracks()[1]->pause, 0.5);
    // The catalogue number does not come back: open() gets only a path, a pause and an ISRC for
    // each track.
    EXPECT_EQ(reopened->project->mediaCatalogNumber, "");
    EXPECT_FALSE(reopened->isContentModified());
    EXPECT_EQ(reopened->getSourceFile(), file);
    // Saving the reopened project under another name must give the same bytes, so nothing is lost
    // or reformatted on the way through reader and writer.
    const auto again = folder.getChildFile("Again.cdp");
    ASSERT_TRUE(reopened->saveFile(again));
    EXPECT_EQ(run("cmp '" + file.getFullPathName() + "' '" + again.getFullPathName() + "'"), "rc=0");
}

TEST_F(CdProjectTest, AMovedProjectFindsItsFilesBesideItAndSavesTheNewPaths)
{
    auto view = newView();
    ASSERT_TRUE(view->importAudioFiles({audio("x.wav", 1), audio("y.wav", 1)}, -1));
    ASSERT_TRUE(view->saveFile(folder.getChildFile("P.cdp")));
    const auto moved = folder.getSiblingFile(folder.getFileName() + "-moved");
    ASSERT_TRUE(folder.moveFileTo(moved));
    // TearDown deletes whatever folder names, so it has to follow the move.
    folder = moved;
    // The paths in the file still name the old directory, which is gone; the tracks can only be
    // found beside the project file.
    auto reopened = open(moved.getChildFile("P.cdp"));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
    ASSERT_EQ(reopened->project->getTracks().size(), 2u);
    ASSERT_TRUE(reopened->saveFile(moved.getChildFile("P.cdp")));
    const auto text = moved.getChildFile("P.cdp").loadFileAsString();
    EXPECT_TRUE(text.contains(moved.getChildFile("y.wav").getFullPathName())) << text;
}

TEST_F(CdProjectTest, AFailedSaveKeepsTheOldFileAndTheProjectModified)
{
    auto view = newView();
    ASSERT_TRUE(view->importAudioFiles({audio("t.wav", 1)}, -1));
    // A read-only file system, so that the refusal holds for root too.
    const auto locked = folder.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    const auto lockedPath = locked.getFullPathName().toStdString();
    ASSERT_EQ(::mount("tmpfs", lockedPath.c_str(), "tmpfs", 0, "size=1m"), 0)
        << "mounting a tmpfs needs CAP_SYS_ADMIN: " << std::strerror(errno);
    // Unmounts when the test body ends, also after a failed ASSERT, and so before TearDown deletes
    // the folder. MNT_DETACH lets the unmount succeed even while something in it is still in use.
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{lockedPath};
    const auto old = locked.getChildFile("Old.cdp");
    // Written while the file system still accepts writes; the remount below then makes it
    // read-only.
    ASSERT_TRUE(old.replaceWithText("old contents"));
    ASSERT_EQ(::mount("tmpfs", lockedPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    // Save As into the read-only folder: false, the reason shown, "*" and the name kept.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        // Stands in for the panel: it supplies the chosen path, and true means the user confirmed.
        chooser.results.push_back(old.getFullPathName().toStdString());
        return true;
    };
    EXPECT_FALSE(view->saveFileAs());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(std::strerror(EROFS))) << errors[0];
    EXPECT_TRUE(view->isContentModified());
    EXPECT_EQ(view->getName(), "CD Project 1");
    EXPECT_EQ(view->getSourceFile(), juce::File());
    EXPECT_EQ(old.loadFileAsString(), "old contents");
    // Remounting without MS_RDONLY makes the folder writable again for the steps below.
    ASSERT_EQ(::mount("tmpfs", lockedPath.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0) << std::strerror(errno);

    // A cancelled panel leaves the project unsaved.
    ui::NativeFileChooser::showHook = [](ui::NativeFileChooser&, ui::FileChooserMode) { return false; };
    // The failed Save As left the project without a file, so this save has to ask for one, and the
    // hook answers as a cancelled panel.
    EXPECT_FALSE(view->saveToDefault());
    EXPECT_TRUE(view->isContentModified());

    // A disk that takes no more than 100 bytes: the old file stays as it was.
    std::string big(4000, 'o');
    // 4000 bytes, far above the limit of 100, so that a truncated or partly overwritten file would
    // differ.
    ASSERT_TRUE(old.replaceWithText(big));
    // Done before the limit is set, because sox would inherit it and could not write its WAV
    // files.
    ASSERT_TRUE(view->importAudioFiles({audio("u.wav", 1), audio("v.wav", 1)}, -1));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; it can be raised again up to the hard one without
    // privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errors.clear();
    // The result is kept and checked later, so the limit and the signal handler are restored
    // before any expectation can write output.
    const bool written = view->saveFile(old);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(old.loadFileAsString().toStdString(), big);
    EXPECT_TRUE(view->isContentModified());
    // Old.cdp must be the only entry in the folder.
    EXPECT_EQ(locked.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "a temporary file was left behind";
}

TEST(CdProjectPauseText, ShortestTextWithADigitAfterThePoint)
{
    // 0.1 asks for the shortest digits that still name the same double. A whole number such as
    // 123456 gets ".0", while 1e7 takes the exponent form and gets no point.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {0.5, "0.5"}, {2.0, "2.0"}, {1.25, "1.25"}, {0.1, "0.1"}, {1e7, "1e+07"}, {123456.0, "123456.0"}};
    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ(cdproject::pauseText(value), text);
        EXPECT_EQ(juce::String(text).getDoubleValue(), value) << text;
    }
}
} // namespace
} // namespace velk

namespace velk
{
namespace
{
// The seeds of the project file reader's fuzz target are this writer's
// output; the reader gives each back as written.
TEST(CdProjectSeeds, WriterOutputReadsBackAsWritten)
{
    const auto seeds = juce::File(VELK_SOURCE_DIR "/Applications/Tessiva/fuzz/seeds/shell_files");
    // Builds tracks numbered from 1 whose pauses cycle through 2.0, 0.5 and 0.0, so track 4 has
    // 2.0 again. The paths are only text here: no audio is loaded.
    const auto make = [](int count, const std::string& path, const std::string& isrc) {
        editing::AudioCdTrackList tracks;
        for (int i = 0; i < count; ++i)
        {
            auto t = std::make_shared<editing::AudioCdTrack>();
            t->filePath = files::File(path + std::to_string(i + 1) + ".flac");
            t->pause = i % 3 == 0 ? 2.0 : i % 3 == 1 ? 0.5 : 0.0;
            t->isrc = isrc;
            tracks.push_back(t);
        }
        return tracks;
    };
    const struct
    {
        const char* file;
        editing::AudioCdTrackList tracks;
    } cases[] = {{"written-empty.cdp", make(0, "", "")},
                 {"written-one-track.cdp", make(1, "/music/album/track", "DEA122600001")},
                 {"written-99-tracks.cdp", make(99, "/music/long album/track ", "USXYZ2600099")},
                 {"written-escaped.cdp", make(2, "/music/\"quoted\" & <angled> 'apos'/\xc3\xa9t\xc3\xa9 ", "<&\">")}};
    // Set this variable to rewrite the stored seeds after the writer's output has changed on
    // purpose; otherwise a difference fails the test.
    const bool regenerate = std::getenv("VELK_WRITE_SEEDS") != nullptr;
    for (const auto& c : cases)
    {
        const auto text = cdproject::projectText(c.tracks);
        const auto seed = seeds.getChildFile(c.file);
        // The arguments ask for UTF-8 without a byte order mark and leave the line ends as the
        // writer made them.
        if (regenerate)
            ASSERT_TRUE(seed.replaceWithText(text, false, false, nullptr));
        EXPECT_EQ(seed.loadFileAsString(), text) << c.file << ": the seed is not the writer's output";
        std::vector<shellfiles::CdTrackEntry> read;
        ASSERT_EQ(shellfiles::readCdProject(text, read), shellfiles::CdProjectResult::ok) << c.file;
        ASSERT_EQ(read.size(), c.tracks.size()) << c.file;
        for (size_t i = 0; i < read.size(); ++i)
        {
            EXPECT_EQ(read[i].path.toStdString(), c.tracks[i]->filePath.getFullPath());
            EXPECT_EQ(read[i].pause, c.tracks[i]->pause);
            EXPECT_EQ(read[i].isrc.toStdString(), c.tracks[i]->isrc);
        }
    }
}
} // namespace
} // namespace velk

#include <sys/wait.h>
#include <unistd.h>

namespace velk
{
namespace
{
// A process saving a 99-track project over itself in a loop, alternating two
// states, killed with SIGKILL at twelve moments: the file on disk is always
// whole and one of the two.
TEST(CdProjectDurableSave, AKilledSaveLeavesOneOfTheTwoStates)
{
    const auto folder = juce::File::createTempFile("cdkill");
    ASSERT_TRUE(folder.createDirectory());
    const auto target = folder.getChildFile("Loop.cdp");
    // The states differ in every track's path and pause, so a mixture of the two would match
    // neither.
    juce::String states[2];
    for (int s = 0; s < 2; ++s)
    {
        editing::AudioCdTrackList tracks;
        for (int i = 0; i < 99; ++i)
        {
            auto t = std::make_shared<editing::AudioCdTrack>();
            t->filePath = files::File("/music/state" + std::to_string(s) + "/track" + std::to_string(i) + ".flac");
            t->pause = s == 0 ? 2.0 : 0.5;
            tracks.push_back(t);
        }
        states[s] = cdproject::projectText(tracks);
    }
    // Both contents are ready as bytes before the fork, so the child does nothing but save.
    const juce::MemoryBlock bytes[2] = {{states[0].toRawUTF8(), states[0].getNumBytesAsUTF8()},
                                        {states[1].toRawUTF8(), states[1].getNumBytesAsUTF8()}};
    juce::String reason;
    // A first complete save, so that a whole file exists even if the child is killed before
    // finishing one of its own.
    ASSERT_TRUE(cdproject::writeFileDurably(target, bytes[0], reason)) << reason;
    // The wait before the kill is 3000 microseconds plus moment * 7919 modulo 40000, which
    // scatters the kills: moment 5 waits 42595 and moment 6 waits 10514.
    for (int moment = 0; moment < 12; ++moment)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never returns into the test framework: it saves until it is killed, or leaves
        // through _exit, which skips the exit handlers inherited from the parent.
        if (child == 0)
        {
            juce::String why;
            for (int n = 0;; ++n)
                if (!cdproject::writeFileDurably(target, bytes[n % 2], why))
                    ::_exit(3);
        }
        ::usleep(useconds_t(3000 + moment * 7919 % 40000));
        ::kill(child, SIGKILL);
        // Waiting reaps the child and makes sure that it has stopped writing before the file is
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A save that failed ends the child with status 3 and not by a signal, which would make
        // the check below prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving loop ended by itself at moment " << moment;
        const auto text = target.loadFileAsString();
        EXPECT_TRUE(text == states[0] || text == states[1]) << "moment " << moment << ": " << text.length() << " chars";
        std::vector<shellfiles::CdTrackEntry> read;
        EXPECT_EQ(shellfiles::readCdProject(text, read), shellfiles::CdProjectResult::ok);
        EXPECT_EQ(read.size(), 99u);
    }
    folder.deleteRecursively();
}
} // namespace
} // namespace velk
