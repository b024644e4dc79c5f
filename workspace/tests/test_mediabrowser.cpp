// The media file browser on real folders: what it lists, the places and the
// typed paths of its combo, the parent folder, keys, drag descriptions, the
// listeners, the stored last folder, and the folder watcher with the list's
// refresh after changes on disk.

#include "core/LanguageCode.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "engine/tests/JackTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "workspace/FileSystemWatcher.h"
#include "workspace/MediaFileBrowser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using velk::editing::properties::_gPropertiesContainer;

using velk::jacktest::waitFor;

// The condition is never true, so waitFor runs for its whole time and pending messages and timers
// get their turn.
void pump(int milliseconds)
{
    waitFor([] { return false; }, milliseconds);
}

// The temporary stream is closed at the end of the statement, so the file is complete on return.
// An existing file is overwritten.
void touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

// Each test gets its own temporary folder with HOME pointing into it, so the places the browser
// offers are made by the test. The last folder lives in a global property container and is emptied
// before and after each test, so none starts in another's folder.
class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a folder nothing below makes sense; a fatal failure here keeps the test body
        // from running.
        ASSERT_TRUE(folder.valid());
        fs::create_directories(home / "Music");
        fs::create_directories(home / "Documents");
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, std::string(), false);
        formats.registerDefaultFileFormats();
    }
    void TearDown() override
    {
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, std::string(), false);
    }

    // A browser opened on a folder, its first scan finished.
    std::unique_ptr<MediaFileBrowser> openAt(const fs::path& start)
    {
        // The browser picks its folder while it is constructed, so the setting has to be in place
        // before that.
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, start.string(), false);
        auto browser = std::make_unique<MediaFileBrowser>(&formats, nullptr);
        settle(*browser);
        return browser;
    }

    // Waits until the scan is done and its change message has arrived.
    static void settle(MediaFileBrowser& browser)
    {
        // The result is not checked: a scan that takes longer than five seconds shows up as a
        // failure in the caller's own expectations.
        waitFor([&] { return !browser.isStillLoading(); }, 5000);
        pump(30);
    }

    // The names the rows show, folders marked with a trailing "/".
    static std::vector<std::string> rows(MediaFileBrowser& browser)
    {
        std::vector<std::string> names;
        for (int row = 0; row < browser.getNumRows(); ++row)
        {
            // isDirectory follows symbolic links, so a link to a folder is marked with "/" as
            // well.
            const juce::File file = browser.getRowFile(row);
            names.push_back(file.getFileName().toStdString() + (file.isDirectory() ? "/" : ""));
        }
        return names;
    }

    // A folder below the test's own with the sub-folders and (empty) files.
    fs::path makeFolder(const std::string& name, std::initializer_list<const char*> folders,
                        std::initializer_list<const char*> files) const
    {
        // The sub-folders are made before the files, so a file may be given as "x/inner.wav" when
        // "x" is among the folders.
        const fs::path made = folder / name;
        fs::create_directories(made);
        for (const char* f : folders)
            fs::create_directories(made / f);
        for (const char* f : files)
            touch(made / f);
        return made;
    }

    // Calls the list's handler directly with an event built by hand: the click count is 2 and the
    // position is left at zero, as the row is passed separately.
    static void doubleClick(MediaFileBrowser& browser, int row)
    {
        const auto now = juce::Time::getCurrentTime();
        browser.listBoxItemDoubleClicked(row, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                                               1.0f, 0, 0, 0, 0, &browser.getFileList(),
                                                               &browser.getFileList(), now, {}, now, 2, false));
    }

    juce::File juceFile(const fs::path& p) const { return juce::File(juce::String(p.string())); }

    // Has to stay the first member: home and homeVariable are built from it, and it is destroyed
    // last, after HOME has been handled by its own guard.
    velk::testsupport::TemporaryFolder folder{"velk-browser"};
    fs::path home = folder / "home";
    velk::testsupport::ScopedEnvironmentVariable homeVariable{"HOME", (folder / "home").string()};
    velk::files::MediaFileFormatManager formats;
};

TEST_F(BrowserTest, ListsSubFoldersAndLoadableFilesInNaturalOrder)
{
    const fs::path media = folder / "media";
    // The hidden folder, the hidden file, the text file, the file without an extension and the
    // link to nowhere must all be missing from the rows.
    fs::create_directories(media / ".cache");
    fs::create_directories(media / "x");
    for (const char* name : {"a.wav", "b.txt", "A2.WAV", "Take 10.flac", "Take 9.flac", ".hidden.wav", "noext"})
        touch(media / name);
    fs::create_symlink(media / "x", media / "link");
    fs::create_symlink(media / "gone", media / "dangling.wav");

    auto browser = openAt(media);
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(media));
    // Folders and files are mixed in one order that ignores case and compares digits as numbers,
    // so "Take 9" comes before "Take 10" and "a.wav" before "A2.WAV".
    EXPECT_EQ(rows(*browser),
              (std::vector<std::string>{"a.wav", "A2.WAV", "link/", "Take 9.flac", "Take 10.flac", "x/"}));
    EXPECT_EQ(browser->getFolderCombo().getText(), juceFile(media).getFullPathName());
}

TEST_F(BrowserTest, FiltersAsTheFormatRegistrySays)
{
    MediaFileBrowser browser(&formats, nullptr);
    // None of these paths needs to exist, as the answers come from the name. ".x.wav" passes as a
    // file although the test above shows that hidden files are not listed, so this check alone
    // does not decide what appears. In "f.wav.txt" only the last extension counts.
    const struct
    {
        const char* path;
        bool file, folder;
    } cases[] = {
        {"/m/a.wav", true, true},   {"/m/A.WAV", true, true},     {"/m/b.txt", false, true},
        {"/m/c.Flac", true, true},  {"/m/d.aifc", true, true},    {"/m/e", false, true},
        {"/m/.cache", false, false}, {"/m/.x.wav", true, false},  {"/m/f.wav.txt", false, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(browser.isFileSuitable(juce::File(c.path)), c.file) << c.path;
        EXPECT_EQ(browser.isDirectorySuitable(juce::File(c.path)), c.folder) << c.path;
    }
    // Without a format manager no file is suitable, whatever its extension.
    MediaFileBrowser withoutFormats(nullptr, nullptr);
    EXPECT_FALSE(withoutFormats.isFileSuitable(juce::File("/m/a.wav")));
}

TEST_F(BrowserTest, StartsInTheStoredFolderElseMusicElseDocuments)
{
    const fs::path takes = folder / "Takes";
    fs::create_directories(takes);
    touch(home / "Music" / "a.wav");
    struct Case
    {
        std::string stored;
        bool withMusic;
        fs::path expected;
    };
    // A stored value is used only if it is an absolute path to an existing folder. Otherwise Music
    // is taken, and Documents if there is no Music.
    const std::vector<Case> cases = {
        {takes.string(), true, takes},
        {(folder / "missing").string(), true, home / "Music"},
        {"", true, home / "Music"},
        {"relative/path", true, home / "Music"},
        {(home / "Music" / "a.wav").string(), true, home / "Music"}, // a file
        {(folder / "missing").string(), false, home / "Documents"},
    };
    for (const auto& c : cases)
    {
        // Music is not made again for later passes, so the case without it has to stand last.
        if (!c.withMusic)
            fs::remove_all(home / "Music");
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, c.stored, false);
        MediaFileBrowser browser(&formats, nullptr);
        // Checked without settle: the folder and the combo's text are set by the constructor and
        // do not wait for the scan.
        EXPECT_EQ(browser.getCurrentFolder(), juceFile(c.expected)) << "stored " << c.stored;
        EXPECT_EQ(browser.getFolderCombo().getText(), juceFile(c.expected).getFullPathName());
    }
}

TEST_F(BrowserTest, StoresTheFolderShownAndReopensThere)
{
    const fs::path takes = home / "Music" / "Takes";
    fs::create_directories(takes);
    {
        // The inner block destroys this browser before the setting is read, so the test sees what
        // is left for the next start.
        auto browser = openAt(home / "Music");
        // The synchronous notification runs the combo's change handler before setText returns, as
        // if the path had been typed and confirmed.
        browser->getFolderCombo().setText(juceFile(takes).getFullPathName(), juce::sendNotificationSync);
        settle(*browser);
        ASSERT_EQ(browser->getCurrentFolder(), juceFile(takes));
        // A typed path that does not exist afterwards does not replace it.
        browser->getFolderCombo().setText(juceFile(folder / "nowhere").getFullPathName(), juce::sendNotificationSync);
    }
    EXPECT_EQ(_gPropertiesContainer.getProperty<std::string>(MediaFileBrowser::lastMediaFolderSettingId, {}),
              juceFile(takes).getFullPathName().toStdString());
    // Built directly, because openAt would overwrite the stored folder that is under test.
    MediaFileBrowser again(&formats, nullptr);
    EXPECT_EQ(again.getCurrentFolder(), juceFile(takes));
}

TEST_F(BrowserTest, ComboOffersRootAndPlacesAndFollowsTypedPaths)
{
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Filme");
    // Written before the browser is opened. $HOME stands for the test's home, so "My Videos" must
    // lead to Filme and not to a default folder.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    const fs::path media = makeFolder("media", {"x"}, {"a.wav"});
    auto browser = openAt(media);
    auto& combo = browser->getFolderCombo();

    EXPECT_EQ(combo.getItemText(0), "/ [Hard Drive]");
    EXPECT_EQ(combo.getItemId(0), MediaFileBrowser::firstRootItemId);
    // The ids do not follow the order of the list: Desktop comes first with id 2, My Documents
    // second with id 1. Code that handles a choice has to go by id, not by position.
    const std::vector<std::pair<int, std::string>> places = {
        {2, "Desktop"}, {1, "My Documents"}, {3, "My Music"}, {4, "My Videos"}, {5, "My Pictures"}};
    // One root and five places; the loop below reads positions 1 to 5 and depends on this.
    ASSERT_EQ(combo.getNumItems(), 6);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(combo.getItemId(i + 1), places[size_t(i)].first);
        EXPECT_EQ(combo.getItemText(i + 1).toStdString(), places[size_t(i)].second);
    }

    // Typed text that names nothing leaves the list and keeps the text.
    for (const std::string& typed : {(folder / "nowhere").string(), std::string("not/absolute"), (media / "a.wav").string()})
    {
        combo.setText(juce::String(typed), juce::sendNotificationSync);
        settle(*browser);
        EXPECT_EQ(browser->getCurrentFolder(), juceFile(media)) << typed;
        // The two rows are "x" and "a.wav", so the list was not emptied by the failed path.
        EXPECT_EQ(browser->getNumRows(), 2) << typed;
    }
    // The text shows the last path typed while the browser still shows media, so the combo's text
    // is no proof of the current folder.
    EXPECT_EQ(combo.getText(), juceFile(media / "a.wav").getFullPathName());

    combo.setText(juceFile(media / "x").getFullPathName(), juce::sendNotificationSync);
    settle(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(media / "x"));
    EXPECT_EQ(browser->getNumRows(), 0);

    // After a choice the combo shows the folder's full path and not the item's name: id 4 gives
    // the path of Filme, not "My Videos".
    const std::vector<std::pair<int, fs::path>> chosen = {
        {4, home / "Filme"}, {3, home / "Music"}, {1, home / "Documents"}, {MediaFileBrowser::firstRootItemId, "/"}};
    for (const auto& [id, expected] : chosen)
    {
        combo.setSelectedId(id, juce::sendNotificationSync);
        settle(*browser);
        EXPECT_EQ(browser->getCurrentFolder(), juceFile(expected)) << id;
        EXPECT_EQ(combo.getText(), juceFile(expected).getFullPathName()) << id;
    }
    // The content of "/" differs between machines, so only a lower bound can be checked.
    EXPECT_GT(browser->getNumRows(), 3); // "/" has its system folders
}

TEST_F(BrowserTest, ParentFolderStopsAtTheRoot)
{
    const fs::path deep = folder / "a" / "b";
    fs::create_directories(deep);
    auto browser = openAt(deep);
    // triggerClick posts a message and returns, so the click is handled only while pump runs. The
    // key press below is a direct call and can be checked at once.
    browser->getParentFolderButton().triggerClick();
    pump(50);
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(folder / "a"));
    EXPECT_TRUE(browser->keyPressed(juce::KeyPress(juce::KeyPress::leftKey), nullptr));
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(folder.path()));

    browser->getFolderCombo().setSelectedId(MediaFileBrowser::firstRootItemId, juce::sendNotificationSync);
    settle(*browser);
    ASSERT_EQ(browser->getCurrentFolder().getFullPathName(), "/");
    // Kept for comparison: at the root both the button and the key must leave the folder and its
    // rows as they are.
    const int rootRows = browser->getNumRows();
    browser->getParentFolderButton().triggerClick();
    pump(50);
    // The key is consumed even though there is no parent to go to.
    EXPECT_TRUE(browser->keyPressed(juce::KeyPress(juce::KeyPress::leftKey), nullptr));
    settle(*browser);
    EXPECT_EQ(browser->getCurrentFolder().getFullPathName(), "/");
    EXPECT_EQ(browser->getNumRows(), rootRows);
}

TEST_F(BrowserTest, KeysEnterFoldersAndSelectAll)
{
    const fs::path media = makeFolder("media", {"sub"}, {"a.wav", "b.wav", "c.wav"});
    auto browser = openAt(media);
    // The rows are a.wav, b.wav, c.wav and sub, so row 0 is a file and row 3 the folder in the
    // steps below.
    ASSERT_EQ(browser->getNumRows(), 4);
    auto& list = browser->getFileList();
    // commandModifier is Ctrl on Linux. The key is tried with both spellings of the letter, and
    // both must select everything.
    const juce::KeyPress ctrlA('a', juce::ModifierKeys::commandModifier, 'a');
    const juce::KeyPress ctrlUpperA('A', juce::ModifierKeys::commandModifier, 'A');

    // Without multiple selection Ctrl+A is left to others.
    list.selectRow(1);
    EXPECT_FALSE(browser->keyPressed(ctrlA, nullptr));
    EXPECT_EQ(list.getNumSelectedRows(), 1);

    browser->setMultipleSelectionEnabled(true);
    for (const auto& key : {ctrlA, ctrlUpperA})
    {
        // Goes back to one selected row in each pass, so the second key cannot pass on the
        // selection left by the first.
        list.selectRow(1);
        EXPECT_TRUE(browser->keyPressed(key, nullptr));
        EXPECT_EQ(list.getNumSelectedRows(), 4);
        EXPECT_TRUE(list.isRowSelected(3)); // the last row too
    }
    // Other Ctrl combinations are not consumed, even with multiple selection on.
    EXPECT_FALSE(browser->keyPressed(juce::KeyPress('o', juce::ModifierKeys::commandModifier, 'o'), nullptr));

    // Right arrow: not on a file, into a folder.
    list.selectRow(0);
    // Returning false leaves the key to others, and the folder stays as it was.
    EXPECT_FALSE(browser->keyPressed(juce::KeyPress(juce::KeyPress::rightKey), nullptr));
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(media));
    list.selectRow(3);
    EXPECT_TRUE(browser->keyPressed(juce::KeyPress(juce::KeyPress::rightKey), nullptr));
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(media / "sub"));
    // Space without a selection and without a preview does nothing but is consumed.
    settle(*browser);
    EXPECT_TRUE(browser->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), nullptr));
    // -1 means that no row is playing; the folder just entered is empty, so there is nothing to
    // play.
    EXPECT_EQ(browser->getPlayingRow(), -1);
}

TEST_F(BrowserTest, DragsFilePathsButNeverFolders)
{
    const fs::path media = makeFolder("media", {"x"}, {"a.wav", "b.wav"});
    auto browser = openAt(media);
    ASSERT_EQ(browser->getNumRows(), 3);
    // addRange takes a half-open range, so {r, r + 1} adds exactly the row r.
    auto set = [](std::initializer_list<int> rows) {
        juce::SparseSet<int> s;
        for (int r : rows)
            s.addRange({r, r + 1});
        return s;
    };
    // Rows 0 and 1 are the files, row 2 is the folder "x". The result is an array of full paths,
    // the form that DocumentTabPane accepts as a drag.
    const juce::var two = browser->getDragSourceDescription(set({0, 1}));
    ASSERT_TRUE(two.isArray());
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].toString(), juceFile(media / "a.wav").getFullPathName());
    EXPECT_EQ(two[1].toString(), juceFile(media / "b.wav").getFullPathName());
    // One folder among the rows voids the whole drag; the file in row 0 is not offered by itself.
    // A row outside the list, such as 7 of 3, has the same effect.
    EXPECT_TRUE(browser->getDragSourceDescription(set({0, 2})).isVoid());
    EXPECT_TRUE(browser->getDragSourceDescription(set({1, 7})).isVoid());
    // An empty selection gives an empty array and not a void value, so callers have to tell the
    // two apart.
    const juce::var none = browser->getDragSourceDescription(set({}));
    EXPECT_TRUE(none.isArray());
    EXPECT_EQ(none.size(), 0);
}

// Several listeners write to one log held by reference, so it shows the order in which they were
// called. The log has to outlive them.
class Chosen : public MediaFileBrowser::Listener
{
public:
    explicit Chosen(std::vector<std::string>& l, std::string n) : log(l), name(std::move(n)) {}
    void fileSelected(const juce::File& file) override { log.push_back(name + " " + file.getFileName().toStdString()); }
    std::vector<std::string>& log;
    std::string name;
};

TEST_F(BrowserTest, ReturnAndDoubleClickHandFilesToListenersAndEnterFolders)
{
    const fs::path media = makeFolder("media", {"x"}, {"a.wav", "x/inner.wav"});
    auto browser = openAt(media);
    std::vector<std::string> log;
    Chosen first(log, "first"), second(log, "second");
    browser->addListener(&first);
    browser->addListener(&second);

    // Row 0 is a.wav; both listeners hear of it, in the order they were added.
    browser->returnKeyPressed(0);
    EXPECT_EQ(log, (std::vector<std::string>{"first a.wav", "second a.wav"}));
    browser->removeListener(&first);
    browser->returnKeyPressed(5); // outside the list
    doubleClick(*browser, 0);
    EXPECT_EQ(log.back(), "second a.wav");
    // Two entries from the first return key, none from row 5, and one from the double click, as
    // only the second listener is left.
    EXPECT_EQ(log.size(), 3u);

    // Row 1 is the folder "x". Entering it tells the listeners nothing, so the log stays at three.
    browser->returnKeyPressed(1);
    settle(*browser);
    EXPECT_EQ(browser->getCurrentFolder(), juceFile(media / "x"));
    EXPECT_EQ(rows(*browser), std::vector<std::string>{"inner.wav"});
    EXPECT_EQ(log.size(), 3u);
}

// Keeps the arrival time along with each folder, so a test can measure how long a change was held
// back.
class Changes : public FileSystemWatcher::Listener
{
public:
    void folderChanged(const juce::File& folder) override
    {
        folders.push_back(folder);
        times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<juce::File> folders;
    std::vector<std::chrono::steady_clock::time_point> times;
};

TEST_F(BrowserTest, WatcherGathersEventsOfASecondPerWatch)
{
    const fs::path watched = folder / "watched";
    fs::create_directories(watched / "deeper");
    FileSystemWatcher watcher;
    Changes changes;
    watcher.addListener(&changes);
    watcher.addFolder(juceFile(watched));
    watcher.addFolder(juceFile(watched)); // twice: two watches
    // A folder that does not exist is kept in the list but gets no watch: four folders, three
    // active watches.
    watcher.addFolder(juceFile(folder / "missing"));
    watcher.addFolder(juceFile(watched / "deeper"));
    EXPECT_EQ(watcher.getNumWatchedFolders(), 4);
    EXPECT_EQ(watcher.getNumActiveWatches(), 3);

    // Taken before the first file is made, so the measured delay covers the whole time from the
    // first event.
    const auto start = std::chrono::steady_clock::now();
    // Five files at 40 ms each take about 200 ms, well within the second, so together with the
    // removal they must lead to one report per watch.
    for (int i = 0; i < 5; ++i)
    {
        touch(watched / ("t" + std::to_string(i) + ".wav"));
        pump(40);
    }
    fs::remove(watched / "t0.wav");
    fs::create_directories(folder / "missing"); // made after the watch: not seen
    touch(folder / "missing" / "late.wav");
    ASSERT_TRUE(waitFor([&] { return changes.folders.size() >= 2; }, 3000));
    // Waits for longer than another second, so a report that came too many would be caught by the
    // exact count.
    pump(1500);
    ASSERT_EQ(changes.folders.size(), 2u);
    EXPECT_EQ(changes.folders[0], juceFile(watched));
    EXPECT_EQ(changes.folders[1], juceFile(watched));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(changes.times[0] - start).count();
    // The reports are held back for about a second; 50 ms below that are allowed for timer
    // tolerance and half a second above it for a slow machine.
    EXPECT_GE(delay, 950);
    EXPECT_LE(delay, 1500);

    // A change in a sub-folder reaches its own watch only.
    touch(watched / "deeper" / "d.wav");
    ASSERT_TRUE(waitFor([&] { return changes.folders.size() >= 3; }, 2500));
    pump(300);
    ASSERT_EQ(changes.folders.size(), 3u);
    EXPECT_EQ(changes.folders[2], juceFile(watched / "deeper"));

    // A watched folder that goes reports it once (its parent's two entries
    // too); one made again under its name is not watched.
    fs::remove_all(watched / "deeper");
    // From three reports to six: one from the folder's own watch and one from each of the parent's
    // two. The lost watch also takes the active ones from 3 to 2.
    ASSERT_TRUE(waitFor([&] { return changes.folders.size() >= 6; }, 2500));
    EXPECT_EQ(watcher.getNumActiveWatches(), 2);
    fs::create_directories(watched / "deeper");
    ASSERT_TRUE(waitFor([&] { return changes.folders.size() >= 8; }, 2500)); // the parent's two
    // The new folder has the old name but no watch, and its parent does not report what happens
    // inside it, so the count has to stay at eight.
    touch(watched / "deeper" / "again.wav");
    pump(1500);
    EXPECT_EQ(changes.folders.size(), 8u);
    // changes is destroyed before watcher, as it was declared later, so it must not stay
    // registered.
    watcher.removeListener(&changes);
}

// More events than the system queues (fs.inotify.max_queued_events) while
// the loop is busy: the lost events may have been anyone's, so every watched
// folder reports.
TEST_F(BrowserTest, WatcherReportsEveryFolderAfterLostEvents)
{
    // The limit differs between systems, so it is read and the number of files follows from it.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int limit = 0;
    ASSERT_TRUE(limitFile >> limit) << "the inotify queue limit";
    ASSERT_LE(limit, 100000) << "too many files to make";
    const fs::path busy = makeFolder("busy", {}, {});
    const fs::path quiet = makeFolder("quiet", {}, {});
    FileSystemWatcher watcher;
    Changes changes;
    watcher.addListener(&changes);
    watcher.addFolder(juceFile(busy));
    watcher.addFolder(juceFile(quiet));
    // With a limit of 16384 the loop runs from 0 to 8208 and makes 8209 files, which is 16418
    // events and so more than fit. There must be no pump in here, or the queue would be read in
    // between.
    for (int i = 0; i <= limit / 2 + 16; ++i) // two events a file: created, closed
        touch(busy / std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return changes.folders.size() >= 2; }, 3000));
    pump(1200);
    // Each folder reports once, in the order added, although nothing was changed in quiet.
    ASSERT_EQ(changes.folders.size(), 2u);
    EXPECT_EQ(changes.folders[1], juceFile(quiet));
    watcher.removeListener(&changes);
}

// A fresh home has no Music and no Documents: the browser shows Documents
// empty, lists what is put there once the folder is made, and goes on
// following it.
TEST_F(BrowserTest, AShownFolderMadeAfterTheBrowserOpenedIsListedAndFollowed)
{
    fs::remove_all(home / "Music");
    fs::remove_all(home / "Documents");
    // Neither the stored folder nor Music exists, so Documents is chosen although it is not there
    // either.
    auto browser = openAt(folder / "missing");
    ASSERT_EQ(browser->getCurrentFolder(), juceFile(home / "Documents"));
    EXPECT_EQ(browser->getNumRows(), 0);
    fs::create_directories(home / "Documents");
    touch(home / "Documents" / "a.wav");
    // Nothing tells the browser to reload: the row can only come from its own notice that the
    // folder was made.
    ASSERT_TRUE(waitFor([&] { return browser->getNumRows() == 1; }, 3000)) << "the new folder's file is not listed";
    EXPECT_EQ(rows(*browser), std::vector<std::string>{"a.wav"});
    // Now the folder itself is watched.
    pump(300);
    // The pause above keeps this change apart from the first refresh, so b.wav can appear only if
    // the folder made later is followed too.
    touch(home / "Documents" / "b.wav");
    ASSERT_TRUE(waitFor([&] { return browser->getNumRows() == 2; }, 3000)) << "a later file is not listed";
}

TEST_F(BrowserTest, ListFollowsChangesOnDiskAlsoInFoldersEnteredLater)
{
    const fs::path media = makeFolder("media", {"sub"}, {"a.wav", "b.wav"});
    auto browser = openAt(media);
    ASSERT_EQ(browser->getNumRows(), 3);
    browser->getFileList().selectRow(1); // b.wav

    const auto start = std::chrono::steady_clock::now();
    touch(media / "ab.wav");
    // The time limit leaves about half a second beyond the second for which the watcher gathers
    // events.
    ASSERT_TRUE(waitFor([&] { return browser->getNumRows() == 4; }, 1500)) << "c.wav did not appear in 1.5 s";
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(rows(*browser),
              (std::vector<std::string>{"a.wav", "ab.wav", "b.wav", "sub/"}));
    // The selection stays on its file.
    EXPECT_EQ(browser->getFileList().getSelectedRow(0), 2);

    fs::remove(media / "a.wav");
    ASSERT_TRUE(waitFor([&] { return browser->getNumRows() == 3; }, 1500));

    // Entered by double click (not through the combo): watched as well.
    doubleClick(*browser, 2);
    settle(*browser);
    ASSERT_EQ(browser->getCurrentFolder(), juceFile(media / "sub"));
    ASSERT_EQ(browser->getNumRows(), 0);
    // Shows that the watch moved along with the folder and does not depend on the way it was
    // entered.
    touch(media / "sub" / "c.wav");
    EXPECT_TRUE(waitFor([&] { return browser->getNumRows() == 1; }, 1500)) << "c.wav in the sub-folder";
}
} // namespace
