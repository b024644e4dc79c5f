// The plug-in manager over the project's test VST3s (a gain, one with
// latency, one that crashes and one that hangs when loaded): its layout,
// scans through the validator and what they show, removing rows, sorting,
// dropped files, the VST3 folders and the menu arrangement.

#include "core/PropertyContainer.h"
#include "core/tests/support/ScopedGuards.h"
#include "engine/HostedPluginFormats.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "engine/ui/PlugInManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace
{
using velk::PropertyContainer;
using velk::audio::PlugInManager;
using velk::audio::PlugInScanner;
using Clock = std::chrono::steady_clock;

// Change broadcasts and other posted messages are delivered while the loop runs here, so a check
// on something that arrives as a message needs a pump before it.
void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Counts the scans the scanner completed (it calls on its worker).
class Completions : public PlugInScanner::Listener
{
public:
    void plugInDiscovered(const std::string&) override {}
    void scanCompleted(const std::vector<std::string>&) override
    {
        // The lock is needed because the worker raises the count while the test's thread polls it
        // through get().
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    int get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    // Waits (dispatching messages, so the manager's own messages arrive
    // too) until `target` scans have completed and every message posted
    // before (the known list's changes, the manager's own) is handled.
    bool waitFor(int target, int seconds = 60)
    {
        // The target is a running total for the whole test: a test that has waited for 1 waits for
        // 2 after its next scan, even if the manager was replaced in between.
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until)
        {
            if (get() >= target)
            {
                // The count rises on the worker before the messages about the scan have been
                // handled here. Returning at once would let a test read an outdated table or
                // status line.
                const bool handled = velk::enginetest::handlePostedMessages();
                pump(100);
                return handled;
            }
            pump(20);
        }
        // Reached on timeout; callers wrap the call in ASSERT_TRUE, so the test ends here instead
        // of checking a half-finished scan.
        return false;
    }

private:
    std::mutex mutex;
    int count = 0;
};

// A temporary folder that lasts as long as its test. Removal doesn't follow symbolic links, so the
// linked plug-in bundles themselves stay in place.
class Folder
{
public:
    Folder() : root(juce::File::createTempFile("pluginmanager"))
    {
        // createTempFile only picks an unused name, so the folder still has to be made.
        root.createDirectory();
    }
    ~Folder() { root.deleteRecursively(); }
    // Creates the folder on first use and returns the same one afterwards, so tests also call it
    // just to get a path. The name may contain slashes, as in "vst3-4/0".
    juce::File sub(const juce::String& name) const
    {
        auto f = root.getChildFile(name);
        f.createDirectory();
        return f;
    }
    // Links a built test bundle into a folder under the given name. The link's path is what a scan
    // sees and what ends up in the blacklist.
    juce::File link(const char* bundle, const juce::String& folder, const juce::String& name) const
    {
        auto target = sub(folder).getChildFile(name);
        juce::File(bundle).createSymbolicLink(target, true);
        return target;
    }
    juce::File root;
};

// Owns everything the manager is handed by reference or pointer. The known list, the settings and
// the recorded callbacks outlive a manager, so a test can destroy one, look at what it left behind
// and make another.
class PluginManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        velk::audio::hosting::addPlatformFormats(formats, juce::FileSearchPath(folders.sub("lv2").getFullPathName()));
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        settings = std::make_unique<juce::PropertiesFile>(folders.root.getChildFile("settings.xml"), options);
        // The arrangement the choice box should start with. A test that wants another one sets it
        // before makeManager, since the box takes its selection when the manager is made.
        editing.setProperty(PlugInManager::pluginSortingSetting, 2, false);
    }
    void TearDown() override
    {
        // The manager must go first. It holds a raw pointer to the settings, and completions,
        // warnings and boxes are declared after it, so without this reset they would be destroyed
        // while the manager and its scanner could still call into them.
        manager.reset();
        settings.reset();
    }

    // Builds a manager whose scans stay inside the test's folders. Call it with no manager alive:
    // the assignment constructs the new one before it destroys the old one, and for a moment both
    // would work on the same list and settings. The loops below therefore reset the manager at the
    // end of each case.
    void makeManager(const juce::File& vst3Folder)
    {
        manager = std::make_unique<PlugInManager>(formats, known, settings.get(), &editing);
        auto& scanner = manager->getScanner();
        // The formats other than VST3 look in the test's own "lv2" folder, which is empty unless a
        // test links something into it, so installed plug-ins don't change the results.
        for (int i = 0; i < formats.getNumFormats(); ++i)
            if (formats.getFormat(i)->getName() != velk::audio::hosting::vst3FormatName)
                scanner.setSearchPath(i, juce::FileSearchPath(folders.sub("lv2").getFullPathName()));
        // With an empty argument the VST3 path stays as the manager set it. The tests that do this
        // don't start a scan.
        if (vst3Folder != juce::File())
            scanner.setSearchPath(manager->getVst3FormatIndex(), juce::FileSearchPath(vst3Folder.getFullPathName()));
        scanner.setValidatorProgram(juce::File(VELK_VETTLER_PROGRAM));
        // A hanging plug-in keeps its validator busy until this limit, so three seconds bound the
        // wait for it. The test that destroys the manager during a scan measures its time against
        // the same limit.
        auto limit = std::make_shared<PropertyContainer>();
        limit->setProperty(PlugInScanner::maxValidationTimeSetting, 3.0, false);
        scanner.setEditingSettings(limit);
        // Recorded as "title | text", so one search can cover both parts. The handler captures the
        // fixture, which therefore has to outlive the manager.
        scanner.setWarningHandler([this](const std::string& title, const std::string& text) {
            warnings.push_back(title + " | " + text);
        });
        scanner.addListener(&completions);
        manager->setInfoBox([this](const juce::String& title, const juce::String& text) {
            boxes.add(title + " | " + text);
        });
    }

    // A copy of the validator without execute permission.
    juce::File notExecutableValidator() const
    {
        const auto copy = folders.root.getChildFile("NotExecutable");
        // An empty File reports the failure; callers assert existsAsFile() on the result. The copy
        // has to exist, because a missing validator is a separate case with a different message.
        if (!juce::File(VELK_VETTLER_PROGRAM).copyFileTo(copy) || !copy.setExecutePermission(false))
            return {};
        return copy;
    }

    // Dispatches messages until the manager shows the end of a scan (the
    // status changed, the scan buttons enabled again), and a little longer.
    void waitUntilTheScanIsOver()
    {
        // On timeout this returns without a word, and the caller's checks on the status and the
        // buttons then fail.
        const auto until = Clock::now() + std::chrono::seconds(20);
        // The label and both buttons are checked together, because a changed text alone doesn't
        // prove that the manager accepts a new scan.
        const auto over = [&] {
            return manager->getStatusLabel().getText() != "Starting scan..." && manager->getScanButton().isEnabled()
                   && manager->getRescanAllButton().isEnabled();
        };
        while (!over() && Clock::now() < until)
            pump(20);
        pump(200); // nothing later changes it
    }

    // The status line shows `status`, or begins with it when `prefix`.
    void expectStatus(const juce::String& status, bool prefix)
    {
        // The prefix form is for messages that go on with details of the failure. An expected
        // empty status needs the exact form, since every text starts with an empty string.
        const juce::String shown = manager->getStatusLabel().getText();
        if (prefix)
            EXPECT_TRUE(shown.startsWith(status)) << shown;
        else
            EXPECT_EQ(shown, status);
    }

    // Known names in the list's order.
    juce::StringArray knownNames() const
    {
        // Covers the plug-ins alone, in the order the last sort gave them; rowNames() also
        // includes the blacklisted files shown in the table.
        juce::StringArray names;
        for (const auto& type : known.getTypes())
            names.add(type.name);
        return names;
    }

    juce::StringArray rowNames()
    {
        // Column 1 holds the name. The known plug-ins come first and the blacklisted files follow
        // as further rows.
        juce::StringArray names;
        for (int r = 0; r < manager->getNumRows(); ++r)
            names.add(manager->getCellText(r, 1));
        return names;
    }

    // Declared first and so destroyed last: the settings file lies in this folder.
    Folder folders;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<juce::PropertiesFile> settings;
    PropertyContainer editing;
    std::unique_ptr<PlugInManager> manager;
    // Shared by every manager a test makes, so its count carries on from one to the next.
    Completions completions;
    std::vector<std::string> warnings;
    juce::StringArray boxes;
};

// Makes an entry for a plug-in that doesn't exist on disk, for tests that need rows without a
// scan. File and id both derive from the name, so different names give separate entries in the
// known list.
juce::PluginDescription description(const juce::String& name, const juce::String& format,
                                    const juce::String& category, const juce::String& maker)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = format;
    d.category = category;
    d.manufacturerName = maker;
    d.fileOrIdentifier = "/nowhere/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = name.hashCode();
    d.version = "1.0";
    return d;
}

// The numbers follow from a 16 pixel margin. The right-hand buttons are 140 wide with gaps of 8:
// 800 - 16 - 140 = 644, then 644 - 148 = 496 and 496 - 148 = 348. They end at 556 + 28 = 584,
// which is 600 - 16. The status line fills 524 to 556 directly above them, and the sorting box
// runs from 148 to 784.
TEST_F(PluginManagerTest, LaysOutItsControlsAt800By600)
{
    makeManager({});
    ASSERT_EQ(manager->getBounds(), juce::Rectangle<int>(0, 0, 800, 600));
    EXPECT_EQ(manager->getCloseButton().getBounds(), juce::Rectangle<int>(16, 556, 140, 28));
    EXPECT_EQ(manager->getScanButton().getBounds(), juce::Rectangle<int>(348, 556, 140, 28));
    EXPECT_EQ(manager->getRescanAllButton().getBounds(), juce::Rectangle<int>(496, 556, 140, 28));
    EXPECT_EQ(manager->getFoldersButton().getBounds(), juce::Rectangle<int>(644, 556, 140, 28));
    EXPECT_EQ(manager->getStatusLabel().getBounds(), juce::Rectangle<int>(16, 524, 768, 32));
    EXPECT_EQ(manager->getSortingLabel().getBounds(), juce::Rectangle<int>(16, 496, 132, 24));
    EXPECT_EQ(manager->getSortingBox().getBounds(), juce::Rectangle<int>(148, 496, 636, 24));
    EXPECT_EQ(manager->getTable().getBounds(), juce::Rectangle<int>(16, 16, 768, 468));
    EXPECT_EQ(manager->getSortingBox().getSelectedId(), 2);
    EXPECT_EQ(manager->getSortingBox().getNumItems(), 3);
    EXPECT_EQ(manager->getSortingBox().getItemText(0), juce::String("Format > Category > Manufacturer > Plug-in"));
    EXPECT_EQ(manager->getSortingLabel().getText(), juce::String("Menu sorting:"));
    auto& header = manager->getTable().getHeader();
    EXPECT_EQ(header.getSortColumnId(), 1);
    EXPECT_TRUE(header.isSortedForwards());
    // The argument true counts visible columns, so a hidden one would fail this check.
    EXPECT_EQ(header.getNumColumns(true), 5);

    manager->setVisible(true);
    // Calling the handler directly takes effect before the next line, without dispatching
    // messages. Closing hides the manager; it stays alive for its owner to destroy.
    manager->buttonClicked(&manager->getCloseButton());
    EXPECT_FALSE(manager->isVisible());
}

// Goes through a whole session in order, and each part builds on the list, blacklist and boxes
// left by the one before. The counts of completed scans and of boxes are therefore totals.
TEST_F(PluginManagerTest, RescanShowsFailuresAsRedRowsInOneBoxAndRowsCanBeRemoved)
{
    const auto vst3 = folders.sub("vst3");
    folders.link(VELK_TEST_VST3_Gain, "vst3", "VelkTestGain.vst3");
    folders.link(VELK_TEST_VST3_Latency, "vst3", "VelkTestLatency.vst3");
    folders.link(VELK_TEST_VST3_Crash, "vst3", "VelkTestCrash.vst3");
    folders.link(VELK_TEST_VST3_Hang, "vst3", "VelkTestHang.vst3");
    // Two of Debian's LV2 plug-ins beside them.
    const auto lv2 = folders.sub("lv2");
    // This is the folder makeManager gives to the formats other than VST3, so the rescan is
    // expected to find exactly these two there.
    for (const char* bundle : {"ZamComp.lv2", "amp-swh.lv2"})
        juce::File("/usr/lib/lv2").getChildFile(bundle).createSymbolicLink(lv2.getChildFile(bundle), true);
    velk::audio::hosting::loadLv2Bundles(formats, juce::FileSearchPath(lv2.getFullPathName()));
    // A stale entry goes with "Rescan all".
    known.addType(description("Stale", "VST3", "Fx", "Nobody"));
    makeManager(vst3);
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;
    manager->addChangeListener(&changes);

    manager->buttonClicked(&manager->getRescanAllButton());
    // The click sets this text itself; no message has been dispatched yet.
    EXPECT_EQ(manager->getStatusLabel().getText(), juce::String("Starting scan..."));
    ASSERT_TRUE(completions.waitFor(1));
    // The streamed text is evaluated only when the check fails, so front() isn't called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(manager->getScanButton().isEnabled());
    EXPECT_TRUE(manager->getStatusLabel().getText().isEmpty());
    EXPECT_GT(changes.count, 0);
    // The counter is a local object while the manager lives on in the fixture, so it has to be
    // unregistered before the test body ends.
    manager->removeChangeListener(&changes);

    // The LV2 plug-ins are known too; they are taken out for the row checks.
    int lv2Types = 0;
    // getTypes() returns a copy, so removing entries from the list inside the loop is fine.
    for (const auto& type : known.getTypes())
        if (type.pluginFormatName == "LV2")
        {
            ++lv2Types;
            known.removeType(type);
        }
    EXPECT_EQ(lv2Types, 2);
    // Points the other formats at an empty folder. Otherwise the later scans would find the two
    // LV2 plug-ins again and shift the rows.
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (i != manager->getVst3FormatIndex())
            manager->getScanner().setSearchPath(i, juce::FileSearchPath(folders.sub("nolv2").getFullPathName()));
    // The removals reach the table as a change message, so the rows are read after it has been
    // dispatched.
    pump(100);
    EXPECT_EQ(knownNames(), juce::StringArray({"VelkTestGain", "VelkTestLatency"}));
    EXPECT_EQ(rowNames(), juce::StringArray({"VelkTestGain", "VelkTestLatency", "VelkTestCrash.vst3",
                                             "VelkTestHang.vst3"}));
    for (int r : {2, 3})
    {
        EXPECT_TRUE(manager->isBlacklistRow(r));
        EXPECT_EQ(manager->getCellText(r, 5), juce::String("Deactivated (virtual instrument or failed to validate)"));
        EXPECT_TRUE(manager->getCellText(r, 2).isEmpty());
    }
    EXPECT_EQ(manager->getCellText(0, 2), juce::String("VST3"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Scan complete | Note that the following files appeared to be plugin files, "
                                    "but failed to load correctly:\n\n"));
    // Either order is accepted, because two validators run side by side and the order in which
    // they finish isn't fixed.
    const auto names = boxes[0].fromFirstOccurrenceOf(":\n\n", false, false);
    EXPECT_TRUE(names == "VelkTestCrash.vst3, VelkTestHang.vst3" || names == "VelkTestHang.vst3, VelkTestCrash.vst3")
        << names;

    // A scan without failures shows no box.
    manager->buttonClicked(&manager->getScanButton());
    ASSERT_TRUE(completions.waitFor(2));
    // Both failing bundles are still in the folder, but they are on the blacklist and so aren't
    // tried again. The count stays at the one box from the rescan.
    EXPECT_EQ(boxes.size(), 1);

    // Rows 2 and 5 of 6 (two known types added): exactly those go.
    known.addType(description("Alpha", "VST3", "Fx", "A"));
    known.addType(description("Zulu", "VST3", "Fx", "Z"));
    pump(100);
    ASSERT_EQ(rowNames(), juce::StringArray({"Alpha", "VelkTestGain", "VelkTestLatency", "Zulu",
                                             "VelkTestCrash.vst3", "VelkTestHang.vst3"}));
    // Row indexes start at 0 and the ranges exclude their end, so this selects row 1
    // (VelkTestGain) and row 4 (VelkTestCrash.vst3). The selection spans both kinds of row, and
    // its indexes must not shift midway: once row 1 is gone, index 4 would mean VelkTestHang.vst3.
    juce::SparseSet<int> rows;
    rows.addRange({1, 2});
    rows.addRange({4, 5});
    manager->getTable().setSelectedRows(rows);
    manager->deleteKeyPressed(4);
    pump(100);
    EXPECT_EQ(rowNames(), juce::StringArray({"Alpha", "VelkTestLatency", "Zulu", "VelkTestHang.vst3"}));

    // The deleted red row is validated again by the next scan.
    manager->buttonClicked(&manager->getScanButton());
    ASSERT_TRUE(completions.waitFor(3));
    ASSERT_EQ(boxes.size(), 2);
    // The text names the crashing file alone, because the hanging one stayed on the blacklist and
    // was skipped.
    EXPECT_TRUE(boxes[1].endsWith(":\n\nVelkTestCrash.vst3")) << boxes[1];
    // The hanging file that was kept, and the crashing one, which failed again.
    EXPECT_TRUE(known.getBlacklistedFiles().size() == 2);
}

TEST_F(PluginManagerTest, HeaderSortsTheKnownListExceptByDescription)
{
    known.addType(description("Bravo", "VST3", "Reverb", "Zed"));
    known.addType(description("Alpha", "LV2", "Delay", "Mike"));
    known.addType(description("Charlie", "AAA", "", "Alfa"));
    makeManager({});
    pump(100);
    EXPECT_EQ(knownNames(), juce::StringArray({"Alpha", "Bravo", "Charlie"})); // by name at start
    // Row 2 is Charlie, whose category is empty; the table shows a dash in its place.
    EXPECT_EQ(manager->getCellText(2, 3), juce::String("-"));

    struct Case
    {
        int column;
        bool forwards;
        juce::StringArray expected;
    };
    // The cases run in order, and the last one relies on the order left by the one before.
    // Ascending formats are AAA, LV2, VST3, categories are empty, Delay, Reverb, and makers are
    // Alfa, Mike, Zed; each gives Charlie, Alpha, Bravo. Column 5 has no sort of its own, so it
    // keeps the descending names.
    const Case cases[] = {
        {2, true, {"Charlie", "Alpha", "Bravo"}},
        {3, true, {"Charlie", "Alpha", "Bravo"}},
        {4, true, {"Charlie", "Alpha", "Bravo"}},
        {1, false, {"Charlie", "Bravo", "Alpha"}},
        {5, true, {"Charlie", "Bravo", "Alpha"}}, // unchanged
    };
    for (const auto& c : cases)
    {
        // Called directly, this sorts the list before it returns, so no messages need dispatching.
        manager->sortOrderChanged(c.column, c.forwards);
        EXPECT_EQ(knownNames(), c.expected) << "column " << c.column;
    }
    auto& header = manager->getTable().getHeader();
    EXPECT_EQ(header.getColumnName(5), juce::String("Description"));
    EXPECT_FALSE((header.getColumnWidth(5) == 0));
    // A click on the header goes through the header's own sort.
    header.setSortColumnId(4, false);
    // The header reports a changed sort column through a message, unlike the direct calls above.
    // Makers descending are Zed, Mike, Alfa, which gives Bravo, Alpha, Charlie.
    pump(100);
    EXPECT_EQ(knownNames(), juce::StringArray({"Bravo", "Alpha", "Charlie"}));
}

TEST_F(PluginManagerTest, DroppedFilesAreValidatedOutOfProcess)
{
    const auto crash = folders.link(VELK_TEST_VST3_Crash, "dropped", "VelkTestCrash.vst3");
    const auto gain = folders.link(VELK_TEST_VST3_Gain, "dropped", "VelkTestGain.vst3");
    // The scan folder is empty, so whatever becomes known or blacklisted here came from the drop.
    makeManager(folders.sub("empty"));
    EXPECT_TRUE(manager->isInterestedInFileDrag({crash.getFullPathName()}));

    // Loaded here, the crashing plug-in would end this test program.
    manager->filesDropped({crash.getFullPathName()}, 10, 10);
    ASSERT_TRUE(completions.waitFor(1));
    // The crash ended the validator's process, and the file is blacklisted under its full path.
    EXPECT_TRUE(known.getBlacklistedFiles().contains(crash.getFullPathName()));
    EXPECT_EQ(known.getNumTypes(), 0);
    EXPECT_EQ(boxes.size(), 1);

    manager->filesDropped({gain.getFullPathName()}, 10, 10);
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_EQ(knownNames(), juce::StringArray({"VelkTestGain"}));
}

// Follows a folder list from the editor into the scanner, through a scan, into the settings and
// back out into a new manager. Each folder holds a different plug-in, so the scan's result shows
// which folders were searched.
TEST_F(PluginManagerTest, FoldersSetTheNextScanAndComeBackInTheNextManager)
{
    folders.link(VELK_TEST_VST3_Gain, "one", "VelkTestGain.vst3");
    folders.link(VELK_TEST_VST3_Latency, "two", "VelkTestLatency.vst3");
    folders.link(VELK_TEST_VST3_Crash, "three", "VelkTestCrash.vst3");
    makeManager(folders.sub("three"));

    manager->buttonClicked(&manager->getFoldersButton());
    auto* editor = manager->getFolderEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getPaths(), std::vector<juce::String>({folders.sub("three").getFullPathName()}));
    EXPECT_EQ(editor->getRemoveButton().getName(), juce::String("removeButton"));
    EXPECT_EQ(editor->getAddButton().getTooltip(), juce::String("Adds a new VST folder"));

    // The shown folder removed, two added (through the chooser's hook), OK.
    std::vector<juce::File> chosen{folders.sub("one"), folders.sub("two")};
    // Stands in for the folder dialog and answers at once, so each click on the add button takes
    // the next entry of chosen. The hook belongs to the class, not to this editor, and refers to a
    // local variable, so it is cleared again after the two clicks.
    velk::PathListEditor::folderChooserHook = [&](std::function<void(const juce::File&)> take) {
        const auto next = chosen.front();
        chosen.erase(chosen.begin());
        take(next);
    };
    // The remove button acts on the selected row, so the row has to be selected first.
    editor->getListBox().selectRow(0);
    editor->buttonClicked(&editor->getRemoveButton());
    editor->buttonClicked(&editor->getAddButton());
    editor->buttonClicked(&editor->getAddButton());
    velk::PathListEditor::folderChooserHook = nullptr;
    editor->buttonClicked(&editor->getOkButton());
    // A search path turns into text with its folders joined by semicolons, in the order they were
    // added.
    const juce::String two = folders.sub("one").getFullPathName() + ";" + folders.sub("two").getFullPathName();
    EXPECT_EQ(manager->getScanner().getSearchPath(manager->getVst3FormatIndex()).toString(), two);
    manager->buttonClicked(&manager->getScanButton());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(knownNames(), juce::StringArray({"VelkTestGain", "VelkTestLatency"}));
    // The crashing plug-in in "three" would be listed here if the removed folder had still been
    // scanned.
    EXPECT_EQ(known.getBlacklistedFiles().size(), 0);

    manager.reset();
    // The folders are stored under a separate key for each format, ending in the format's name.
    EXPECT_EQ(settings->getValue("lastPluginScanPath64_VST3"), two);
    EXPECT_TRUE(settings->containsKey("lastPluginScanPath64_LV2"));
    // Made without makeManager, which sets search paths itself, so the path checked next can only
    // come from the settings.
    manager = std::make_unique<PlugInManager>(formats, known, settings.get(), &editing);
    EXPECT_EQ(manager->getScanner().getSearchPath(manager->getVst3FormatIndex()).toString(), two);
}

// Records each new value of the sorting setting, so a test can check how often it was set as well
// as what it was set to.
class SortingListener : public PropertyContainer::Listener
{
public:
    void propertyChanged(int id, const velk::Variant& value) override
    {
        if (id == PlugInManager::pluginSortingSetting)
            values.push_back(value.get<int>());
    }
    std::vector<int> values;
};

TEST_F(PluginManagerTest, ChoiceBoxSetsTheMenuArrangementAtOnce)
{
    editing.setProperty(PlugInManager::pluginSortingSetting, 3, false);
    makeManager({});
    EXPECT_EQ(manager->getSortingBox().getSelectedId(), 3);
    SortingListener listener;
    editing.addListener(&listener);
    // The synchronous notification runs the box's handler inside this call, so the setting can be
    // read on the next line.
    manager->getSortingBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(editing.getProperty<int>(PlugInManager::pluginSortingSetting, 0), 1);
    // One entry means the choice was written once. The starting value 3 is absent because the
    // listener was added after it was set.
    EXPECT_EQ(listener.values, std::vector<int>({1}));
    editing.removeListener(&listener);
}

// A "Rescan all" that cannot run leaves the known list and its blacklist,
// and so what the application saves of them, as they were; one that runs
// replaces them.
TEST_F(PluginManagerTest, ARescanThatCannotRunKeepsTheKnownListAndOneThatRunsReplacesIt)
{
    const auto vst3 = folders.sub("vst3");
    folders.link(VELK_TEST_VST3_Gain, "vst3", "VelkTestGain.vst3");
    const auto notExecutable = notExecutableValidator();
    ASSERT_TRUE(notExecutable.existsAsFile());
    // A file where the temporary folder should be: no folder can be made in
    // it, not even by root.
    const auto notAFolder = folders.root.getChildFile("plain-file");
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    const auto settingsFile = folders.root.getChildFile("settings.xml");
    // A failed ASSERT in here leaves only the lambda, not the test. The stored XML contains the
    // blacklist as well as the plug-ins, so one comparison covers both.
    const auto storeList = [&] {
        // As the application stores it when it closes.
        settings->setValue("PLUGINLIST64", known.createXml().get());
        ASSERT_TRUE(settings->save());
    };
    // The list as the settings file on disk holds it.
    const auto savedList = [&] {
        // A fresh PropertiesFile reads the file again, so the result doesn't come from values the
        // fixture's settings object holds in memory.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return juce::PropertiesFile(settingsFile, options).getValue("PLUGINLIST64");
    };

    struct Case
    {
        const char* name;
        juce::File validator; // none: the real one
        juce::String temporaryFolder; // none: the usual one
        juce::String status;  // the text, or its start when `prefix`
        bool prefix;
    };
    const std::vector<Case> cases{
        {"no validator", folders.root.getChildFile("no-such-validator"), {},
         "Unable to find the Vettler executable file. Please reinstall the application", false},
        {"no private folder", {}, notAFolder.getFullPathName(),
         "Unable to create a temporary folder for plug-in validation", false},
        {"a validator that cannot start", notExecutable, {}, "Unable to start the plug-in validator", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and carries over between cases, so each one starts by
        // rebuilding it: three plug-ins and two blacklisted files, five rows in all.
        known.clear();
        known.clearBlacklistedFiles();
        for (const char* name : {"Kept", "Also kept", "Kept too"})
            known.addType(description(name, "VST3", "Fx", "Someone"));
        known.addToBlacklist("/nowhere/Bad.vst3");
        known.addToBlacklist("/nowhere/Worse.vst3");
        // Stored in a fixed order here and sorted the same way again before the second store. The
        // texts can then differ only if the content did, not because the manager sorted the table.
        known.sort(juce::KnownPluginList::sortAlphabetically, true);
        storeList();
        const juce::String savedBefore = savedList();
        // Makes sure the store worked; otherwise the final comparison could pass on two empty
        // texts.
        ASSERT_TRUE(savedBefore.contains("Also kept")) << savedBefore;
        const auto namesBefore = knownNames();
        const auto blacklistBefore = known.getBlacklistedFiles();
        warnings.clear();

        makeManager(vst3);
        if (c.validator != juce::File())
            manager->getScanner().setValidatorProgram(c.validator);
        {
            // The variable has to stay set until the scan is over, not just for the click, because
            // the work goes on after the click returns. Leaving the block restores the environment
            // for the next case.
            std::optional<velk::testsupport::ScopedEnvironmentVariable> temporary;
            if (c.temporaryFolder.isNotEmpty())
                temporary.emplace("TMPDIR", c.temporaryFolder.toStdString());
            manager->buttonClicked(&manager->getRescanAllButton());
            waitUntilTheScanIsOver();
        }
        ASSERT_EQ(warnings.size(), 1u);
        // The recorded text begins with the warning's title, so the message is searched for inside
        // it.
        EXPECT_NE(warnings[0].find(c.status.toStdString()), std::string::npos) << warnings[0];
        expectStatus(c.status, c.prefix);
        EXPECT_TRUE(manager->getRescanAllButton().isEnabled());
        EXPECT_TRUE(manager->getScanButton().isEnabled());
        EXPECT_EQ(knownNames(), namesBefore);
        EXPECT_EQ(known.getBlacklistedFiles(), blacklistBefore);
        EXPECT_EQ(rowNames().size(), 5);

        // Closes the manager before storing, so that anything its destruction did to the list
        // would show in the saved text.
        manager.reset();
        known.sort(juce::KnownPluginList::sortAlphabetically, true);
        storeList();
        EXPECT_EQ(savedList(), savedBefore);
    }

    // The same rescan with a validator that runs: only what it found is left.
    makeManager(vst3);
    manager->buttonClicked(&manager->getRescanAllButton());
    ASSERT_TRUE(completions.waitFor(1));
    // The three made-up plug-ins of the last case are gone, although nothing removed them by hand:
    // a completed rescan replaces the whole list.
    EXPECT_EQ(knownNames(), juce::StringArray({"VelkTestGain"}));
    EXPECT_TRUE(known.getBlacklistedFiles().isEmpty());
    EXPECT_EQ(rowNames(), juce::StringArray({"VelkTestGain"}));
}

// However a scan ends, the status line says how once it is over, and the
// scan buttons can be pressed again.
TEST_F(PluginManagerTest, TheStatusShowsTheOutcomeOfAScanThatValidatedNothing)
{
    const auto vst3 = folders.sub("vst3");
    folders.link(VELK_TEST_VST3_Gain, "vst3", "VelkTestGain.vst3");
    const auto notExecutable = notExecutableValidator();
    ASSERT_TRUE(notExecutable.existsAsFile());
    const auto text = folders.root.getChildFile("notes.txt");
    ASSERT_TRUE(text.replaceWithText("not a plug-in"));

    struct Case
    {
        const char* name;
        juce::File validator; // none: the real one
        juce::File folder;
        // Takes the manager as an argument, because each case's manager is made after the table of
        // cases has been built.
        std::function<void(PlugInManager&)> start;
        juce::String status;  // the text, or its start when `prefix`
        bool prefix;
    };
    const auto scan = [](PlugInManager& m) { m.buttonClicked(&m.getScanButton()); };
    const auto rescan = [](PlugInManager& m) { m.buttonClicked(&m.getRescanAllButton()); };
    // The last two cases end without an error, so their status must be empty again; a leftover
    // "Starting scan..." would fail.
    const std::vector<Case> cases{
        {"no validator", folders.root.getChildFile("no-such-validator"), vst3, scan,
         "Unable to find the Vettler executable file. Please reinstall the application", false},
        {"a validator that cannot run", notExecutable, vst3, rescan, "Unable to start the plug-in validator", true},
        {"a dropped file that is no plug-in", {}, vst3,
         [&](PlugInManager& m) { m.filesDropped({text.getFullPathName()}, 10, 10); }, "", false},
        {"nothing new to validate", {}, folders.sub("empty"), scan, "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        makeManager(c.folder);
        if (c.validator != juce::File())
            manager->getScanner().setValidatorProgram(c.validator);
        c.start(*manager);
        waitUntilTheScanIsOver();
        expectStatus(c.status, c.prefix);
        EXPECT_TRUE(manager->getScanButton().isEnabled());
        EXPECT_TRUE(manager->getRescanAllButton().isEnabled());
        // In the dropped-file case the folder does contain the gain plug-in, so zero also shows
        // that a drop validates the dropped files and leaves the folders alone.
        EXPECT_EQ(known.getNumTypes(), 0);
        manager.reset();
    }
}

// The second entry contains a slash. Treated as a path, it would be cut down to "aufx,abcd,efgh",
// so it has to be shown whole. With no known plug-ins, the blacklist rows start at row 0.
TEST_F(PluginManagerTest, BlacklistRowsShowTheFileNameOrTheAudioUnitEntryItself)
{
    known.addToBlacklist("/some/where/Broken.vst3");
    known.addToBlacklist("AudioUnit:Effects/aufx,abcd,efgh");
    makeManager({});
    EXPECT_EQ(manager->getCellText(0, 1), juce::String("Broken.vst3"));
    EXPECT_EQ(manager->getCellText(1, 1), juce::String("AudioUnit:Effects/aufx,abcd,efgh"));
}

TEST_F(PluginManagerTest, DestroyedDuringAScanStopsItAndKeepsItsFolders)
{
    const auto vst3 = folders.sub("vst3");
    folders.link(VELK_TEST_VST3_Hang, "vst3", "VelkTestHang.vst3");
    makeManager(vst3);
    manager->buttonClicked(&manager->getScanButton());
    pump(300); // the hanging plug-in's validator is running
    const auto started = Clock::now();
    manager.reset();
    // Stopped at once rather than after the three-second limit, with nothing
    // held against the plug-in, and no message left for the gone manager.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 2500);
    // Gives any message still addressed to the destroyed manager a chance to be delivered, which
    // would show up here.
    pump(200);
    EXPECT_EQ(known.getBlacklistedFiles().size(), 0);
    // The folder is stored even though its scan was cut short.
    EXPECT_EQ(settings->getValue("lastPluginScanPath64_VST3"), vst3.getFullPathName());
}
// Closing the manager during a "Rescan all" ends the rescan before it
// replaced anything: the user's list is not left half empty, whether files
// were still waiting for a validator or only the last ones were running.
TEST_F(PluginManagerTest, DestroyedDuringARescanKeepsTheKnownList)
{
    struct Case
    {
        const char* name;
        // With 4, two hanging plug-ins occupy both validators while two more wait once the gain is
        // done. With 1, nothing waits and a single validator is still running.
        int hanging; // beside the gain; two validators run at once
    };
    for (const Case& c : {Case{"files waiting", 4}, Case{"the last files running", 1}})
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, "vst3-4" or "vst3-1", so the links of the first aren't
        // scanned in the second.
        const auto vst3 = folders.sub(juce::String("vst3-") + juce::String(c.hanging));
        const auto folder = vst3.getFileName();
        folders.link(VELK_TEST_VST3_Gain, folder, "VelkTestGain.vst3");
        // The links share one file name, so each goes into a numbered subfolder of its own.
        for (int i = 0; i < c.hanging; ++i)
            folders.link(VELK_TEST_VST3_Hang, folder + "/" + juce::String(i), "VelkTestHang.vst3");
        known.clear();
        known.clearBlacklistedFiles();
        known.addType(description("Kept", "VST3", "Fx", "Someone"));
        known.addToBlacklist("/nowhere/Bad.vst3");
        makeManager(vst3);
        manager->buttonClicked(&manager->getRescanAllButton());
        pump(1000); // the gain is judged, hanging plug-ins' validators run
        const auto started = Clock::now();
        manager.reset();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 2500);
        pump(200);
        // The gain had already passed when the manager was destroyed, yet it isn't in the list:
        // results of an unfinished rescan are not merged into it.
        EXPECT_EQ(knownNames(), juce::StringArray({"Kept"})) << knownNames().joinIntoString(", ");
        // The old entry is still there, and the plug-ins whose validators were stopped have not
        // been added as failures.
        EXPECT_EQ(known.getBlacklistedFiles(), juce::StringArray({"/nowhere/Bad.vst3"}))
            << known.getBlacklistedFiles().joinIntoString(", ");
    }
}
} // namespace
