/*
 * Runs the plug-in scanner against real bundles, real child processes and a real temporary folder,
 * and tests the result format, the argument vectors and the process wrapper by themselves. A scan
 * test links bundles into PlugInFolders, builds a ScanSetup over them, starts a scan and calls
 * waitForCompletion with the running total of scans, since the recorder's counters add up. What
 * came of the scan is then read from the known list, its blacklist, the recorder and the collected
 * warnings. Waiting has to dispatch messages, because warnings arrive on the message thread. A
 * ScopedTemporaryFolder must exist before the scan starts, so that the scanner and its children
 * work in it.
 */
#include "core/PropertyContainer.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/PluginScanner.h"
#include "engine/Validation.h"
#include "engine/ValidationProcess.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>
#include "core/tests/support/ExternalTools.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <atomic>
#include <sys/stat.h>
#include <sys/file.h>
#include <fcntl.h>
#include <dirent.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace velk;
using namespace velk::audio;

namespace
{
using Clock = std::chrono::steady_clock;

// Records what the scanner reports; waits for the end of a scan.
class ScanRecorder : public PlugInScanner::Listener
{
public:
    // The callbacks lock because they may come from another thread than the one that polls in
    // waitForCompletion.
    void scanStarted() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++started;
    }
    void plugInDiscovered(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        discovered.push_back(name);
    }
    // The list of failures is replaced by each scan, while the started, completed and discovered
    // records add up over the recorder's life. The list and the count change under one lock, so a
    // waiter that sees the new count also finds the failures that belong to it.
    void scanCompleted(const std::vector<std::string>& failedNames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failed = failedNames;
        ++completed;
        m_changed.notify_all();
    }
    // Waits (dispatching messages) until `count` scans have completed and
    // what they posted before (warnings) is handled.
    bool waitForCompletion(int count, std::chrono::seconds limit)
    {
        // On a steady clock, so that setting the system time can neither cut the wait short nor
        // stretch it.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline)
        {
            bool done = false;
            {
                // Held for the comparison alone. The dispatch loop below must run without the
                // lock: a recorder callback delivered by a dispatched message would otherwise
                // block on a mutex its own thread holds.
                std::lock_guard<std::mutex> lock(m_mutex);
                // The count is a total since the recorder was made. After a first scan, the second
                // is awaited with 2; asking for 1 again would return at once, before the second
                // scan has done anything.
                done = completed >= count;
            }
            if (done)
                return enginetest::handlePostedMessages();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        // The time ran out. Tests wrap the call in an assertion, since the checks after it make no
        // sense on a half-finished scan.
        return false;
    }

    int started = 0;
    int completed = 0;
    std::vector<std::string> discovered;
    std::vector<std::string> failed;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// No child of this test process is left, running or unreaped.
bool noChildrenLeft()
{
    // With WNOHANG, waitpid gives 0 while a child still runs, the child's id when one has ended
    // unreaped, and -1 with ECHILD when there is none at all; so either kind of leftover makes
    // this false. An ended child found here is reaped by the call, so asking a second time would
    // no longer show it.
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Counts the entries in the temporary folder that bear the name prefix of a scan's private folder.
// The folder is looked up on each call, so the count follows the TMPDIR that a
// ScopedTemporaryFolder has set.
int countScanFolders()
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File::getSpecialLocation(juce::File::tempDirectory),
                                                           false, "Tessiva-Vettler-*",
                                                           juce::File::findFilesAndDirectories))
        (void)entry, ++count;
    return count;
}

// A temporary folder of the test's own (TMPDIR), so that other test
// programs running at the same time do not show in it.
class ScopedTemporaryFolder
{
public:
    // The name is chosen before TMPDIR changes, so the new folder lies inside the temporary folder
    // that was valid until then. Child processes inherit the variable and so use the same folder.
    ScopedTemporaryFolder() : m_folder(juce::File::createTempFile("tmpdir"))
    {
        m_folder.createDirectory();
        const char* previous = std::getenv("TMPDIR");
        // Being unset is kept apart from being empty, so that the destructor can restore either.
        // The text is copied before setenv, which may invalidate the pointer getenv gave.
        m_hadPrevious = previous != nullptr;
        if (m_hadPrevious)
            m_previous = previous;
        ::setenv("TMPDIR", m_folder.getFullPathName().toRawUTF8(), 1);
    }
    // Puts the environment back before deleting the folder, so that nothing is directed to a
    // folder that is gone. The tests declare this object before their ScanSetup; the scanner is
    // therefore destroyed first and the folder is no longer in use here.
    ~ScopedTemporaryFolder()
    {
        if (m_hadPrevious)
            ::setenv("TMPDIR", m_previous.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        m_folder.deleteRecursively();
    }

private:
    juce::File m_folder;
    bool m_hadPrevious = false;
    std::string m_previous;
};

// The names in a folder.
std::vector<std::string> entriesOf(const juce::File& folder)
{
    std::vector<std::string> names;
    // Not recursive and without hidden files: the tests compare two such listings of the temporary
    // folder, one taken before a scan and one after it.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories
                                                                              | juce::File::ignoreHiddenFiles))
        names.push_back(entry.getFile().getFileName().toStdString());
    return names;
}

// Processes whose parent is `parent` (from /proc), and whether a process is
// still alive (a zombie counts as gone).
std::set<pid_t> childrenOf(pid_t parent)
{
    // Finds the children of any process, not just of this one, which waitpid could not do: the
    // validators of a separately started host are grandchildren of the test.
    std::set<pid_t> children;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                           juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        // In /proc the folders with purely numeric names are the processes; the others hold system
        // information.
        if (!name.containsOnly("0123456789"))
            continue;
        std::ifstream stat(("/proc/" + name + "/stat").toStdString());
        std::string line;
        std::getline(stat, line);
        // The line reads "id (command) state parent ...", and the command may itself hold blanks
        // and brackets, so the last closing bracket is the one to trust. For "42 (a) b) S 7 1",
        // the text from two characters after it is "S 7 1", which gives state S and parent 7.
        const auto close = line.rfind(')');
        // A process may end between the listing and the reading; its line is then empty and it is
        // passed over.
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t parentId = 0;
        fields >> state >> parentId;
        if (parentId == parent && state != 'Z')
            children.insert(pid_t(name.getIntValue()));
    }
    return children;
}

// Tells by /proc whether a process still runs, because the validators asked about are not children
// of the test and cannot be waited for. An ended process may remain as a zombie until its new
// parent reaps it, so state Z counts as gone just like a missing stat file.
bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    // The state letter stands two characters after the bracket. The length is checked first, so
    // that a shortened line counts as not alive instead of being read past its end.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Settings that hold nothing but the longest time, in seconds, that one validation may take. Tests
// pick it by purpose: 3 to see a hang ended soon, 60 or 600 so that the limit plays no part.
std::shared_ptr<PropertyContainer> timeLimit(double seconds)
{
    auto settings = std::make_shared<PropertyContainer>();
    settings->setProperty(PlugInScanner::maxValidationTimeSetting, seconds, false);
    return settings;
}

// Plug-in folders made for a test: a VST3 folder and an LV2 folder holding
// links to chosen bundles.
class PlugInFolders
{
public:
    // The root is placed in the temporary folder valid at construction. Declared before a
    // ScopedTemporaryFolder, the plug-in folders stay outside it and do not show in its listings.
    PlugInFolders() : m_root(juce::File::createTempFile("scan"))
    {
        m_root.createDirectory();
        vst3 = m_root.getChildFile("vst3");
        lv2 = m_root.getChildFile("lv2");
        vst3.createDirectory();
        lv2.createDirectory();
    }
    ~PlugInFolders() { m_root.deleteRecursively(); }

    // Returns the path of the link, not of the bundle it points to: the scanner lists and
    // blacklists a plug-in under the path where it found it, and the tests compare with that.
    juce::File linkVst3(const char* bundle, const juce::String& name)
    {
        const auto link = vst3.getChildFile(name);
        // The name may contain folders, as in "one/VelkTestHang.vst3", which have to exist before
        // the link can be made.
        link.getParentDirectory().createDirectory();
        juce::File(bundle).createSymbolicLink(link, true);
        return link;
    }
    // Links a bundle of the system's own LV2 plug-ins, so the tests that use this need those
    // bundles installed under /usr/lib/lv2.
    void linkLv2(const char* bundleName)
    {
        juce::File("/usr/lib/lv2").getChildFile(bundleName).createSymbolicLink(lv2.getChildFile(bundleName), true);
    }

    juce::File vst3, lv2;

private:
    juce::File m_root;
};

// The application's plug-in objects and a scanner over the test folders.
struct ScanSetup
{
    // Wires a scanner to the test folders. The warning handler keeps `this` and the scanner keeps
    // the addresses of the members, so a ScanSetup has to stay where it was built.
    explicit ScanSetup(PlugInFolders& folders, double limitSeconds = 3.0)
    {
        hosting::addPlatformFormats(formats, juce::FileSearchPath(folders.lv2.getFullPathName()));
        scanner = std::make_unique<PlugInScanner>(&formats, &known);
        for (int i = 0; i < formats.getNumFormats(); ++i)
        {
            // Search paths are set by the format's index, so the format is recognised by its name.
            // The LV2 format gets the LV2 folder and every other one the VST3 folder.
            const auto name = formats.getFormat(i)->getName();
            scanner->setSearchPath(i, juce::FileSearchPath(name == hosting::lv2FormatName
                                                               ? folders.lv2.getFullPathName()
                                                               : folders.vst3.getFullPathName()));
        }
        scanner->setValidatorProgram(juce::File(VELK_VETTLER_PROGRAM));
        scanner->setEditingSettings(timeLimit(limitSeconds));
        scanner->setWarningHandler([this](const std::string& title, const std::string& text) {
            // Title and text are joined by " | ", which lets tests compare a whole warning at once
            // or cut the text out after the separator.
            warnings.push_back(title + " | " + text);
            warnedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });
        scanner->addListener(&recorder);
    }

    // Compares the plug-in's plain name exactly, not its descriptive name, which may carry a
    // channel tag.
    bool knows(const juce::String& name) const
    {
        for (const auto& type : known.getTypes())
            if (type.name == name)
                return true;
        return false;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    ScanRecorder recorder;
    // Declared after the formats, the known list and the recorder, whose addresses it is given,
    // and therefore destroyed before them. Tests may also reset it early to see what its
    // destruction does.
    std::unique_ptr<PlugInScanner> scanner;
    std::vector<std::string> warnings;
    bool warnedOnMessageThread = false;
};
} // namespace

// The LV2 host's texts, one character per byte, read back as UTF-8; texts
// that cannot have come from it stay.
TEST(PlugInScan, Lv2TextsAreReadBackAsUtf8)
{
    // In the first pair the two characters U+00CE and U+00BC are really the bytes CE BC, which
    // together are the UTF-8 form of the letter mu. In the third, U+00E9 taken as the single byte
    // E9 is not valid UTF-8, so the text stays. In the fourth, U+03BC does not fit into one byte,
    // so the text cannot have been read byte by byte.
    const struct
    {
        juce::String given, expected;
    } cases[] = {
        {juce::String(juce::CharPointer_UTF8("\xc3\x8e\xc2\xbc-Law")), juce::String::fromUTF8("\xce\xbc-Law")},
        {"Simple amplifier", "Simple amplifier"},
        {juce::String::fromUTF8("Caf\xc3\xa9"), juce::String::fromUTF8("Caf\xc3\xa9")}, // Latin-1 "é" alone
        {juce::String::fromUTF8("\xce\xbc-Law"), juce::String::fromUTF8("\xce\xbc-Law")}, // already right
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hosting::lv2TextAsUtf8(c.given), c.expected) << c.given;
}

// Takes one scanner through three scans that build on each other: the first judges everything, the
// second has nothing to do, and the third judges just the file taken off the blacklist. The order
// matters, as each step relies on the lists the one before it left behind.
TEST(PlugInScan, ValidatesInChildProcessesBlacklistsCrashingAndHangingPlugIns)
{
    PlugInFolders folders;
    const auto gain = folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
    folders.linkVst3(VELK_TEST_VST3_Latency, "VelkTestLatency.vst3");
    const auto crash = folders.linkVst3(VELK_TEST_VST3_Crash, "VelkTestCrash.vst3");
    const auto hang = folders.linkVst3(VELK_TEST_VST3_Hang, "VelkTestHang.vst3");
    folders.linkLv2("ZamComp.lv2");
    folders.linkLv2("amp-swh.lv2");
    folders.linkLv2("u_law-swh.lv2"); // a name beyond ASCII
    const ScopedTemporaryFolder temporary;

    ScanSetup setup(folders, 3.0);
    // Taken after the setup and before the scan, so that files the host itself makes while loading
    // its formats are not mistaken for leftovers of the validators.
    const auto hostsOwn = entriesOf(juce::File::getSpecialLocation(juce::File::tempDirectory));
    const auto start = Clock::now();
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(60)));
    const auto took = Clock::now() - start;

    // Found and listed: both working VST3s and the Debian LV2 plug-ins.
    EXPECT_TRUE(setup.knows("VelkTestGain"));
    EXPECT_TRUE(setup.knows("VelkTestLatency"));
    EXPECT_TRUE(setup.knows("ZamComp"));
    EXPECT_TRUE(setup.knows("Simple amplifier"));
    EXPECT_TRUE(setup.knows(juce::String::fromUTF8("\xce\xbc-Law Compressor")));
    EXPECT_FALSE(setup.knows("VelkTestCrash"));
    EXPECT_FALSE(setup.knows("VelkTestHang"));
    // A lower bound, because one LV2 bundle may hold several plug-ins; the five are the names
    // looked up above.
    EXPECT_GE(setup.recorder.discovered.size(), 5u);
    EXPECT_EQ(1, setup.recorder.started);
    for (const auto& type : setup.known.getTypes())
        EXPECT_FALSE(type.descriptiveName.contains("[")) << "only VST effects get channel tags";

    // The crash and the hang (killed after the 3 s limit) are blacklisted.
    const auto blacklist = setup.known.getBlacklistedFiles();
    EXPECT_TRUE(blacklist.contains(crash.getFullPathName()));
    EXPECT_TRUE(blacklist.contains(hang.getFullPathName()));
    EXPECT_FALSE(blacklist.contains(gain.getFullPathName()));
    // The crash and the hang, nothing else. The scanner's own list equals the one it reported
    // because this is its first scan.
    EXPECT_EQ(2u, setup.recorder.failed.size());
    EXPECT_EQ(setup.recorder.failed, setup.scanner->getFailedFiles());
    EXPECT_FALSE(setup.scanner->getLastFoundName().empty());
    // The scan cannot be done before the hanging plug-in has used up its 3 seconds. The upper
    // bound shows that the hang ended by that limit and did not hold up the rest.
    EXPECT_GE(took, std::chrono::seconds(3)) << "the hang was given its time";
    EXPECT_LT(took, std::chrono::seconds(30));

    // Never more than two validators at once; none left behind; the private
    // result folder is gone, and nothing of the validators (the killed hang
    // included) stays in the temporary folder.
    EXPECT_EQ(2, setup.scanner->getMostValidationsInFlight());
    // Has to hold right after completion, without a pause: a scan reports its end only once its
    // validators are reaped.
    EXPECT_TRUE(noChildrenLeft());
    EXPECT_EQ(0, countScanFolders());
    EXPECT_EQ(hostsOwn, entriesOf(juce::File::getSpecialLocation(juce::File::tempDirectory)))
        << "only the host's own files";

    // What was listed can be hosted by its identifier.
    auto pluginFactory = std::make_shared<JuceProcessorFactory>(&setup.known, &setup.formats);
    // Each listed type is loaded here in the test's own process by its identifier string, the way
    // a host would do it later. A listing that could not be opened again would be useless even
    // though its validation passed.
    for (const auto& type : setup.known.getTypes())
    {
        JuceProcessorWrapper wrapper(pluginFactory, type.createIdentifierString().toStdString());
        ASSERT_TRUE(wrapper.hasInstance()) << type.name;
        EXPECT_EQ(type.name.toStdString(), wrapper.getName());
        ASSERT_TRUE(wrapper.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0))) << type.name;
        // One block in stereo must come back with the same channel count and length, which shows
        // that the instance runs and does not merely load.
        const Signal32 out = wrapper.process(Signal32(2, 1024, 0.1f), false);
        EXPECT_EQ(2, out.getNumOfChannels()) << type.name;
        EXPECT_EQ(1024, out.getNumOfSamples()) << type.name;
    }
    const auto typesAfterFirst = setup.known.getNumTypes();

    // A second scan finds nothing new: nothing is validated again (LV2
    // listings stay up to date while their bundles are unchanged, blacklisted
    // files are skipped).
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(2, std::chrono::seconds(30)));
    EXPECT_EQ(2, setup.recorder.started);
    // The blacklisted files are skipped, and a skipped file is not a failure, so the list is empty
    // although the first scan reported two.
    EXPECT_TRUE(setup.recorder.failed.empty());
    // The highest number in flight is counted anew for each scan: 2 in the first and 0 here, which
    // is how the tests tell that no validator was started at all.
    EXPECT_EQ(0, setup.scanner->getMostValidationsInFlight());
    EXPECT_EQ(typesAfterFirst, setup.known.getNumTypes());

    // After leaving the blacklist, a file is validated again.
    setup.known.removeFromBlacklist(crash.getFullPathName());
    // One failure is expected, not two: the crashing plug-in is judged and blacklisted again,
    // while the hanging one is still on the blacklist and stays skipped.
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(3, std::chrono::seconds(30)));
    EXPECT_EQ(1u, setup.recorder.failed.size());
    EXPECT_TRUE(setup.known.getBlacklistedFiles().contains(crash.getFullPathName()));
    EXPECT_TRUE(noChildrenLeft());
}

TEST(PlugInScan, PathsWithQuotesAndBlanksReachTheValidatorAsOneArgument)
{
    PlugInFolders folders;
    // The bundle keeps its name (its binary is found by it); the folder
    // above it carries quotes, blanks and what looks like an option.
    const juce::File injected = folders.vst3.getSiblingFile("injected");
    // The inserted path has slashes of its own, so this makes a chain of nested folders, from one
    // named `Odd " -out ` down to one named `injected "q`. Split at its quotes and blanks, the
    // path would turn into a second -out option naming the injected file.
    const auto odd = folders.linkVst3(VELK_TEST_VST3_Gain,
                                      "Odd \" -out " + injected.getFullPathName() + " \"q/VelkTestGain.vst3");
    ScanSetup setup(folders);
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(30)));
    EXPECT_TRUE(setup.recorder.failed.empty());
    ASSERT_EQ(1, setup.known.getNumTypes());
    EXPECT_EQ(odd.getFullPathName(), setup.known.getTypes()[0].fileOrIdentifier);
    // This file would appear if the validator had taken the -out inside the path for an option and
    // written its result there.
    EXPECT_FALSE(injected.exists());
}

TEST(PlugInScan, DestroyingTheScannerEndsItsValidatorsWithoutBlacklisting)
{
    PlugInFolders folders;
    // A bundle keeps its own name (its binary is found by it), so each copy
    // lives in a folder of its own.
    const auto first = folders.linkVst3(VELK_TEST_VST3_Hang, "one/VelkTestHang.vst3");
    const auto second = folders.linkVst3(VELK_TEST_VST3_Hang, "two/VelkTestHang.vst3");
    // Three hanging plug-ins for at most two validators: at the moment of destruction two are
    // running and one still waits for its turn, so both situations are covered.
    folders.linkVst3(VELK_TEST_VST3_Hang, "three/VelkTestHang.vst3");
    // The limit of 60 seconds lies far beyond the test's length, so a blacklisted file could only
    // come from the destruction, not from a validation that ran out of time.
    ScanSetup setup(folders, 60.0);
    setup.scanner->scanForChanges();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Plain sleeping is enough here: the scan starts its validators without the message loop being
    // run.
    while (setup.scanner->getMostValidationsInFlight() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(2, setup.scanner->getMostValidationsInFlight());

    const auto start = Clock::now();
    setup.scanner.reset();
    // Well below the 60 second limit, so the scanner ends its validators itself and does not wait
    // for them.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(noChildrenLeft()) << "validators killed and reaped";
    EXPECT_TRUE(setup.known.getBlacklistedFiles().isEmpty()) << "stopped, not failed: " << setup.known.getBlacklistedFiles().joinIntoString(",");
    // An interrupted scan does not report completion; listeners hear of scans that ran to their
    // end.
    EXPECT_EQ(0, setup.recorder.completed);
}

TEST(PlugInScan, AMissingValidatorIsReportedOnTheMessageThread)
{
    PlugInFolders folders;
    folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
    ScanSetup setup(folders);
    setup.scanner->setValidatorProgram(folders.vst3.getChildFile("no-such-validator"));
    setup.scanner->scanForChanges();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waits for the warning and not for a completed scan: without a validator the scan does not
    // begin, as the zero starts below confirm, and waitForCompletion would run into its limit.
    while (setup.warnings.empty() && Clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_EQ(1u, setup.warnings.size());
    EXPECT_EQ("Sorry, an error occurred :( | Unable to find the Vettler executable file. Please reinstall the "
              "application",
              setup.warnings[0]);
    EXPECT_TRUE(setup.warnedOnMessageThread);
    EXPECT_EQ(0, setup.recorder.started);
    EXPECT_EQ(0, setup.known.getNumTypes());
}

TEST(PlugInScan, TypesOfFormatsThatAreGoneArePruned)
{
    PlugInFolders folders;
    // The setup adds no format named "VST", so the entry made below belongs to a format this host
    // does not have.
    ScanSetup setup(folders);
    juce::PluginDescription old;
    old.name = "Old";
    old.pluginFormatName = "VST";
    old.fileOrIdentifier = "/nowhere/Old.so";
    setup.known.addType(old);
    ASSERT_EQ(1, setup.known.getNumTypes());
    setup.scanner->scanForChanges();
    // Checked before any message is dispatched or the scan awaited, so the pruning must be done by
    // the time scanForChanges returns.
    EXPECT_EQ(0, setup.known.getNumTypes()) << "pruned on the calling thread";
    ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(10)));
    EXPECT_TRUE(setup.recorder.failed.empty());
    EXPECT_TRUE(setup.scanner->getVstFileSearchPath().getNumPaths() == 0) << "no VST format here";
}

// Feeds result texts straight into the scanner's parser, one row after another, without any
// validator or scan. Each row states whether the file counts as failed, whether it is blacklisted
// and which name was found last.
TEST(PlugInScan, ResultsAreReadFromTheDeclarationOnAndTaggedForVstEffects)
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    PlugInScanner scanner(&formats, &known);
    ScanRecorder recorder;
    scanner.addListener(&recorder);

    const std::string declaration = validation::xmlDeclaration;
    auto match = [](const char* format, int inputs, bool instrument) {
        return std::string("<match descriptiveName=\"Effect\" name=\"Effect\" pluginFormatName=\"") + format
               + "\" numInputChannels=\"" + std::to_string(inputs) + "\" isInstrument=\""
               + (instrument ? "1" : "0") + "\"/>";
    };
    struct Case
    {
        const char* what;
        std::string text;
        bool failed;
        std::string lastName; // empty: nothing found
        bool blacklisted;
    };
    // A result needs both the declaration and a true success attribute, and whatever precedes the
    // declaration is ignored. VST effects get a tag from their input count: 1 gives [M], 2 [S], 6
    // [5.1], 8 [7.1], and other counts stand as numbers, even 0 and -1. The format name is matched
    // in either case. A VST instrument is the odd row: it is found and keeps its plain name, yet
    // its file is blacklisted without being a failure.
    const Case cases[] = {
        {"no declaration", "<r success=\"1\">" + match("VST3", 2, false) + "</r>", true, "", true},
        {"empty", "", true, "", true},
        {"success false", declaration + "<r success=\"0\">" + match("VST3", 2, false) + "</r>", true, "", true},
        {"success absent", declaration + "<r>" + match("VST3", 2, false) + "</r>", true, "", true},
        {"not XML after the declaration", declaration + "<r success=", true, "", true},
        {"text before the declaration", "noise\n" + declaration + "<r success=\"yes\">" + match("VST3", 2, false) + "</r>",
         false, "Effect", false},
        {"declaration in other case", "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?><r success=\"true\">"
                                          + match("VST3", 1, false) + "</r>",
         false, "Effect", false},
        {"success without matches", declaration + "<r success=\"1\"/>", false, "", false},
        {"VST mono", declaration + "<r success=\"1\">" + match("VST", 1, false) + "</r>", false, "Effect [M]", false},
        {"VST stereo", declaration + "<r success=\"1\">" + match("vst", 2, false) + "</r>", false, "Effect [S]", false},
        {"VST 4", declaration + "<r success=\"1\">" + match("VST", 4, false) + "</r>", false, "Effect [4]", false},
        {"VST 5.1", declaration + "<r success=\"1\">" + match("VST", 6, false) + "</r>", false, "Effect [5.1]", false},
        {"VST 7.1", declaration + "<r success=\"1\">" + match("VST", 8, false) + "</r>", false, "Effect [7.1]", false},
        {"VST 0", declaration + "<r success=\"1\">" + match("VST", 0, false) + "</r>", false, "Effect [0]", false},
        {"VST -1", declaration + "<r success=\"1\">" + match("VST", -1, false) + "</r>", false, "Effect [-1]", false},
        {"VST instrument", declaration + "<r success=\"1\">" + match("VST", 2, true) + "</r>", false, "Effect", true},
        {"LV2 keeps its name", declaration + "<r success=\"1\">" + match("LV2", 2, false) + "</r>", false, "Effect",
         false},
    };
    for (const auto& c : cases)
    {
        // All rows use the same path, so an entry left by the row before would be taken for this
        // row's.
        known.clearBlacklistedFiles();
        // The scanner's failures add up over the rows, since no scan starts in between; a row
        // failed when the list grew by exactly one.
        const auto failedBefore = scanner.getFailedFiles().size();
        scanner.parseResult("/plug/ins/file", "file", c.text);
        EXPECT_EQ(c.failed, scanner.getFailedFiles().size() == failedBefore + 1) << c.what;
        EXPECT_EQ(c.blacklisted, known.getBlacklistedFiles().contains("/plug/ins/file")) << c.what;
        // The last found name survives rows that find nothing, so it is compared only where a row
        // names one.
        if (!c.lastName.empty())
        {
            EXPECT_EQ(c.lastName, scanner.getLastFoundName()) << c.what;
        }
    }
    // Found types wait for the end of the scan; parsing alone adds nothing.
    EXPECT_EQ(0, known.getNumTypes());
}

TEST(PlugInScan, ResultRoundTripAndArgumentRules)
{
    juce::PluginDescription d;
    // Quotes, ampersand and angle brackets have a meaning in XML, so this name comes back
    // unchanged only if writing escapes them and reading undoes it.
    d.name = "N \"&<>";
    d.descriptiveName = "Desc";
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.manufacturerName = "Maker";
    d.version = "1.2";
    d.fileOrIdentifier = "/a/b c.vst3";
    // The milliseconds are not zero on purpose: a time rounded to whole seconds would fail the
    // comparison. The negative id likewise shows that the sign survives.
    d.lastFileModTime = juce::Time(1700000000123);
    d.lastInfoUpdateTime = juce::Time(1700000001456);
    d.uniqueId = -12345;
    d.isInstrument = true;
    d.hasSharedContainer = true;
    d.numInputChannels = 6;
    d.numOutputChannels = 2;
    const auto result = validation::parseResult(validation::createResult(true, {d}));
    ASSERT_TRUE(result.success);
    ASSERT_EQ(1u, result.matches.size());
    const auto& r = result.matches[0];
    EXPECT_EQ(d.name, r.name);
    EXPECT_EQ(d.descriptiveName, r.descriptiveName);
    EXPECT_EQ(d.pluginFormatName, r.pluginFormatName);
    EXPECT_EQ(d.category, r.category);
    EXPECT_EQ(d.manufacturerName, r.manufacturerName);
    EXPECT_EQ(d.version, r.version);
    EXPECT_EQ(d.fileOrIdentifier, r.fileOrIdentifier);
    EXPECT_EQ(d.lastFileModTime, r.lastFileModTime);
    EXPECT_EQ(d.lastInfoUpdateTime, r.lastInfoUpdateTime);
    EXPECT_EQ(d.uniqueId, r.uniqueId);
    EXPECT_TRUE(r.isInstrument);
    EXPECT_TRUE(r.hasSharedContainer);
    EXPECT_EQ(6, r.numInputChannels);
    EXPECT_EQ(2, r.numOutputChannels);
    // A result marked as unsuccessful stays so even when it carries a match.
    EXPECT_FALSE(validation::parseResult(validation::createResult(false, {d})).success);

    // Argument vectors: values pass as they are, unsafe ones are refused.
    const validation::Request request{"VST3", "/p/with \"quote\" and -out x", "/tmp/r.xml"};
    const auto arguments = validation::makeArguments("/bin/Vettler", request);
    // The program and three pairs of option and value make seven entries, and the identifier
    // stands at index 4. It is passed as one entry without any added quoting, since no shell
    // splits the vector.
    ASSERT_EQ(7u, arguments.size());
    EXPECT_EQ("/p/with \"quote\" and -out x", arguments[4]);
    // The parser takes the vector without the program's name, hence the start at the second entry.
    const auto parsed = validation::parseArguments({arguments.begin() + 1, arguments.end()});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(request.fileOrIdentifier, parsed->fileOrIdentifier);
    EXPECT_EQ(request.resultFile, parsed->resultFile);
    EXPECT_EQ(request.formatName, parsed->formatName);

    // Control characters, an empty value and bytes that are not UTF-8 are refused on both sides,
    // so neither relies on the other's check. The text with the zero byte needs its length, 3 + 1
    // + 4 = 8; without it the string would end at "nul" and be acceptable.
    for (const std::string& bad : {std::string("line\nbreak"), std::string("tab\there"), std::string(),
                                  std::string("nul\0byte", 8), std::string("\xff\xfe")})
    {
        EXPECT_TRUE(validation::makeArguments("/bin/Vettler", {"VST3", bad, "/tmp/r.xml"}).empty());
        EXPECT_FALSE(validation::parseArguments({"-f", "VST3", "-id", bad, "-out", "/tmp/r.xml"}).has_value());
    }
    // Every option is needed exactly once and under its exact name: here one is missing, next one
    // is given twice, then one is unknown. The last line shows that their order is free.
    EXPECT_FALSE(validation::parseArguments({"-f", "VST3", "-id", "x"}).has_value());
    EXPECT_FALSE(validation::parseArguments({"-f", "VST3", "-f", "x", "-out", "y"}).has_value());
    EXPECT_FALSE(validation::parseArguments({"-f", "VST3", "-id", "x", "-o", "y"}).has_value());
    EXPECT_TRUE(validation::parseArguments({"-out", "y", "-id", "x", "-f", "VST3"}).has_value());
}

TEST(PlugInScan, ResultFilesAreWrittenWholeAndNeverThroughLinks)
{
    const juce::File folder = juce::File::createTempFile("results");
    folder.createDirectory();
    const auto path = folder.getChildFile("r.xml").getFullPathName().toStdString();
    EXPECT_TRUE(validation::writeResultFile(path, "first"));
    EXPECT_TRUE(validation::writeResultFile(path, "second")) << "an old result is replaced";
    EXPECT_EQ("second", validation::readResultFile(path));

    const auto target = folder.getChildFile("target");
    target.replaceWithText("keep");
    const auto link = folder.getChildFile("link.xml");
    target.createSymbolicLink(link, true);
    // Writing through the link is refused as a whole: the target keeps its text, and reading
    // through the same link gives nothing even though the target has content.
    EXPECT_FALSE(validation::writeResultFile(link.getFullPathName().toStdString(), "evil"));
    EXPECT_EQ("keep", target.loadFileAsString());
    EXPECT_TRUE(validation::readResultFile(link.getFullPathName().toStdString()).empty());
    // A missing folder is not created for the result; the write fails.
    EXPECT_FALSE(validation::writeResultFile(folder.getChildFile("missing/r.xml").getFullPathName().toStdString(), "x"));
    folder.deleteRecursively();
}

TEST(PlugInScan, ChildProcessesReportExitSignalAndAreReaped)
{
    using State = validation::ValidationProcess::State;
    {
        validation::ValidationProcess p;
        ASSERT_TRUE(p.start({"/bin/sh", "-c", "exit 3"}));
        while (p.poll() == State::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(State::Exited, p.getState());
        EXPECT_EQ(3, p.getExitCode());
    }
    {
        validation::ValidationProcess p;
        // The shell ends itself with SIGSEGV only when the variable arrived whole, blank included.
        // Otherwise the test command fails and the shell exits normally, which would show as
        // Exited instead of Signalled.
        ASSERT_TRUE(p.start({"/bin/sh", "-c", "test \"$VELK_PROBE\" = 'a b' && kill -SEGV $$"}, {{"VELK_PROBE", "a b"}}));
        while (p.poll() == State::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(State::Signalled, p.getState()) << "the environment entry arrived";
        EXPECT_EQ(SIGSEGV, p.getTerminationSignal());
    }
    {
        // A process and the child it started both end when it is dropped.
        validation::ValidationProcess p;
        // The shell leaves one sleep in the background and waits for the other. Both would last
        // far longer than the test, so it is the destructor at the end of this block that has to
        // end them.
        ASSERT_TRUE(p.start({"/bin/sh", "-c", "sleep 100 & sleep 100"}));
        EXPECT_EQ(State::Running, p.poll());
    }
    {
        validation::ValidationProcess p;
        // A program that cannot be executed is reported by start itself, not later by poll as an
        // exit code.
        EXPECT_FALSE(p.start({"/nonexistent/program"}));
        EXPECT_EQ(State::Failed, p.getState());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(noChildrenLeft());
}

// Not a test: the host side of the next test, run in a process of its own
// (hence disabled here): scans the folder named by VELK_SCAN_HOST_VST3
// (hanging plug-ins) and waits to be killed.
TEST(PlugInScan, DISABLED_HostProcessForKillTest)
{
    // The variable doubles as a guard: someone running all disabled tests gets a failure at once
    // instead of a loop that never ends.
    const char* folder = std::getenv("VELK_SCAN_HOST_VST3");
    if (folder == nullptr)
        FAIL() << "run only as the host of PlugInScan.KilledHostTakesItsValidatorsAndFoldersWithIt";
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    hosting::addPlatformFormats(formats, juce::FileSearchPath());
    PlugInScanner scanner(&formats, &known);
    for (int i = 0; i < formats.getNumFormats(); ++i)
        scanner.setSearchPath(i, formats.getFormat(i)->getName() == hosting::vst3FormatName
                                     ? juce::FileSearchPath(folder)
                                     : juce::FileSearchPath());
    scanner.setValidatorProgram(juce::File(VELK_VETTLER_PROGRAM));
    // Ten minutes, so that the validators are still hanging when the host is killed and do not end
    // by their own time limit.
    scanner.setEditingSettings(timeLimit(600.0));
    scanner.scanForChanges();
    // Has no way out; the process ends when the test that started it kills it.
    for (;;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
}

// A host killed with SIGKILL while its validators hang: no validator is left
// running, and the next scan removes the private folder the host left.
TEST(PlugInScan, KilledHostTakesItsValidatorsAndFoldersWithIt)
{
    // Two hanging plug-ins occupy both validators the scanner runs at once, so the test knows how
    // many children to wait for.
    PlugInFolders folders;
    folders.linkVst3(VELK_TEST_VST3_Hang, "one/VelkTestHang.vst3");
    folders.linkVst3(VELK_TEST_VST3_Hang, "two/VelkTestHang.vst3");
    const ScopedTemporaryFolder temporary;

    // The process wrapper starts this same test program again, restricted to the disabled test
    // above. It inherits TMPDIR, so the host's private folder appears in this test's temporary
    // folder.
    validation::ValidationProcess host;
    ASSERT_TRUE(host.start({juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                .getFullPathName()
                                .toStdString(),
                            "--gtest_also_run_disabled_tests",
                            "--gtest_filter=PlugInScan.DISABLED_HostProcessForKillTest"},
                           {{"VELK_SCAN_HOST_VST3", folders.vst3.getFullPathName().toStdString()}}));
    std::set<pid_t> validators;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (validators.size() < 2 && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The ids are collected while the host lives; once it is dead, its children get another
        // parent and can no longer be found through it.
        validators = childrenOf(host.getProcessId());
    }
    ASSERT_EQ(2u, validators.size()) << "the host did not start its validators: " << host.getErrorOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // both well inside the plug-in
    EXPECT_EQ(1, countScanFolders());

    ::kill(host.getProcessId(), SIGKILL);
    // Polling until the state changes also reaps the host, so that it is truly gone before the
    // time for its validators starts to count.
    while (host.poll() == validation::ValidationProcess::State::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto killedAt = Clock::now();
    bool anyAlive = true;
    while (anyAlive && Clock::now() - killedAt < std::chrono::seconds(3))
    {
        anyAlive = false;
        // The validators may take a moment to notice the host's death, so they are looked at again
        // every 20 ms for up to 3 seconds.
        for (pid_t pid : validators)
            anyAlive = anyAlive || isAlive(pid);
        if (anyAlive)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(anyAlive) << "a validator outlived its host";
    // SIGKILL gave the host no chance to tidy up, so its folder must still be there; otherwise the
    // removal checked further down would prove nothing.
    EXPECT_EQ(1, countScanFolders()) << "the dead host's folder is still there";

    // The next scan (of a working plug-in) removes it and leaves nothing.
    PlugInFolders working;
    working.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
    ScanSetup setup(working);
    // This listing still contains the dead host's folder, which is why the comparison below cannot
    // simply excuse every name found in it.
    const auto hostsOwn = entriesOf(juce::File::getSpecialLocation(juce::File::tempDirectory));
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(30)));
    EXPECT_TRUE(setup.knows("VelkTestGain"));
    EXPECT_EQ(0, countScanFolders());
    auto left = entriesOf(juce::File::getSpecialLocation(juce::File::tempDirectory));
    // A name is excused when it was there before the scan and does not carry the scan folders'
    // prefix. The dead host's folder was in the first listing but has the prefix, so it would
    // remain in the list and fail the check.
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& name) {
                                  return std::find(hostsOwn.begin(), hostsOwn.end(), name) != hostsOwn.end()
                                         && name.rfind("Tessiva-Vettler-", 0) != 0;
                              }),
               left.end());
    EXPECT_EQ(std::vector<std::string>{}, left) << "only this host's own files stay";
}

// Another host cleans up the folders of hosts that are gone: those whose lock
// it can take. A scan's folder is locked from the moment it bears its name,
// so that such a clean-up, running while scans start, never finds one free.
TEST(PlugInScan, AScanFolderIsLockedFromTheMomentItAppears)
{
    PlugInFolders folders;
    folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
    const ScopedTemporaryFolder temporary;
    // Worked out once before the thread starts, so the watcher uses a fixed path and does not read
    // the environment.
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
    std::atomic<bool> stop{false};
    // The first counts the scan folders the watcher managed to open, the second those whose lock
    // it could take while they still existed.
    std::atomic<int> looks{0}, taken{0};
    std::thread watcher([&] {
        while (!stop.load())
        {
            DIR* dir = ::opendir(base.c_str());
            if (dir == nullptr)
                continue;
            while (const dirent* entry = ::readdir(dir))
            {
                if (std::string(entry->d_name).rfind("Tessiva-Vettler-", 0) != 0)
                    continue;
                // Opens folders only and does not follow links. Failure is expected now and then,
                // as a scan may remove its folder between the listing and this call.
                const int fd = ::open((base + "/" + entry->d_name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (fd < 0)
                    continue;
                ++looks;
                // The lock is tried without waiting. A folder removed after it was opened can be
                // locked too, but has a link count of 0 and is not counted. Closing the descriptor
                // gives up a lock that was taken.
                struct stat status {};
                // Free and not yet removed (a removed folder has no links).
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0)
                    ++taken;
                ::close(fd);
            }
            ::closedir(dir);
        }
    });
    ScanSetup setup(folders, 30.0);
    // The moment between naming and locking a folder would be very short, so many scans are run to
    // give the watcher many chances to hit it.
    constexpr int scans = 80;
    bool completed = true;
    for (int i = 1; i <= scans && completed; ++i)
    {
        // A full rescan, because a scan for changes would skip the unchanged plug-in from the
        // second round on.
        setup.scanner->rescanAll();
        completed = setup.recorder.waitForCompletion(i, std::chrono::seconds(30));
    }
    // The watcher is stopped and joined before the assertion, which leaves the test when it fails;
    // destroying a thread that is still joinable would end the whole program.
    stop = true;
    watcher.join();
    ASSERT_TRUE(completed);
    EXPECT_TRUE(setup.knows("VelkTestGain"));
    // Without this, a watcher that never met a folder would let the next check pass for nothing.
    EXPECT_GT(looks.load(), 0) << "the watcher saw no scan's folder";
    EXPECT_EQ(0, taken.load()) << "a scan's folder could be taken by another host's clean-up";
}

// A validator that cannot do its work is no reason to blacklist a plug-in:
// it is reported to the user once, with the reason.
TEST(PlugInScan, ValidatorTroubleIsReportedAndBlacklistsNothing)
{
    // The validator cannot write its result: the temporary folder has no
    // free inode once the host made its private folder in it.
    {
        PlugInFolders folders; // outside the temporary folder that is mounted over
        const auto gain = folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
        const ScopedTemporaryFolder temporary;
        ScanSetup setup(folders);
        // The file system is mounted on top of this folder after the setup has been built. Its two
        // inodes go to its own root and to the scan's private folder, so creating the result file
        // fails with "No space left on device".
        const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
        if (::mount("tmpfs", base.c_str(), "tmpfs", 0, "size=1m,nr_inodes=2") != 0
            && !velk::testsupport::requirement(false, std::string("a tmpfs mount (run as root): ") + std::strerror(errno)))
            GTEST_SKIP() << "SKIPPED: a tmpfs cannot be mounted here (" << std::strerror(errno)
                         << "); run as root to test";
        setup.scanner->scanForChanges();
        // Kept in a variable so that the unmount below takes place before any assertion can leave
        // the test.
        const bool completed = setup.recorder.waitForCompletion(1, std::chrono::seconds(30));
        // Gives a second warning time to arrive; the exact count below would otherwise be taken
        // too early to show that the trouble is reported once.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        ::umount2(base.c_str(), MNT_DETACH);
        ASSERT_TRUE(completed);
        EXPECT_TRUE(setup.known.getBlacklistedFiles().isEmpty());
        EXPECT_TRUE(setup.recorder.failed.empty());
        ASSERT_EQ(1u, setup.warnings.size()) << "found " << setup.known.getNumTypes() << " types, started "
                                             << setup.recorder.started;
        EXPECT_NE(std::string::npos, setup.warnings[0].find("could not be validated")) << setup.warnings[0];
        EXPECT_NE(std::string::npos, setup.warnings[0].find("No space left on device")) << setup.warnings[0];
        EXPECT_TRUE(setup.warnedOnMessageThread);
        (void)gain;
    }
    // The validator cannot be started (no execute permission): said once,
    // at once.
    {
        PlugInFolders folders;
        folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
        // A second plug-in, so that a warning for each file would show up as two.
        folders.linkVst3(VELK_TEST_VST3_Latency, "VelkTestLatency.vst3");
        const auto copy = folders.vst3.getChildFile("NotExecutable");
        ASSERT_TRUE(juce::File(VELK_VETTLER_PROGRAM).copyFileTo(copy));
        // Readable but not executable: the program is found, so the check for a missing validator
        // passes and the failure comes when it is started. Unlike with a missing one, the scan
        // runs to completion here.
        ASSERT_EQ(0, ::chmod(copy.getFullPathName().toRawUTF8(), 0644));
        ScanSetup setup(folders);
        setup.scanner->setValidatorProgram(copy);
        const auto start = Clock::now();
        setup.scanner->scanForChanges();
        ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(30)));
        // Starting is not tried again and again until some limit; the scan gives up quickly.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        ASSERT_EQ(1u, setup.warnings.size());
        EXPECT_NE(std::string::npos, setup.warnings[0].find("Unable to start the plug-in validator"))
            << setup.warnings[0];
        EXPECT_NE(std::string::npos, setup.warnings[0].find("Permission denied")) << setup.warnings[0];
        EXPECT_TRUE(setup.warnedOnMessageThread);
        EXPECT_TRUE(setup.known.getBlacklistedFiles().isEmpty());
        EXPECT_EQ(0, setup.known.getNumTypes());
    }
    EXPECT_TRUE(noChildrenLeft());
}

// A plug-in whose file changed since the last scan is validated again; an
// unchanged one is not.
TEST(PlugInScan, AChangedPlugInFileIsValidatedAgain)
{
    PlugInFolders folders;
    // A copy of its own, so that changing it touches nothing the other tests use.
    const juce::File bundle = folders.vst3.getChildFile("VelkTestGain.vst3");
    ASSERT_TRUE(juce::File(VELK_TEST_VST3_Gain).copyDirectoryTo(bundle));
    const ScopedTemporaryFolder temporary;
    ScanSetup setup(folders, 10.0);

    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(60)));
    ASSERT_TRUE(setup.knows("VelkTestGain"));
    // One plug-in means at most one validator, so in this test 1 stands for "validated" and 0 for
    // "skipped".
    EXPECT_EQ(1, setup.scanner->getMostValidationsInFlight());

    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(2, std::chrono::seconds(30)));
    EXPECT_EQ(0, setup.scanner->getMostValidationsInFlight()) << "unchanged: not validated again";

    // The bundle changes (a newer version installed over it).
    const juce::Time later = bundle.getLastModificationTime() + juce::RelativeTime::seconds(60);
    // The time is moved a full minute ahead instead of being set to now, so the difference does
    // not depend on how finely the file system stores times or how fast the test runs.
    ASSERT_TRUE(bundle.setLastModificationTime(later));
    setup.scanner->scanForChanges();
    ASSERT_TRUE(setup.recorder.waitForCompletion(3, std::chrono::seconds(60)));
    EXPECT_EQ(1, setup.scanner->getMostValidationsInFlight()) << "changed: validated again";
    EXPECT_TRUE(setup.knows("VelkTestGain"));
    EXPECT_TRUE(setup.recorder.failed.empty());
    EXPECT_TRUE(noChildrenLeft());
}

// A rescan validates every file again, blacklisted ones too, and replaces
// the known list with what it found; when the validator could not judge a
// file, what was known of that file stays, and only the judged files'
// entries are replaced.
TEST(PlugInScan, ARescanReplacesOnlyWhatItJudged)
{
    PlugInFolders folders;
    const auto gain = folders.linkVst3(VELK_TEST_VST3_Gain, "VelkTestGain.vst3");
    const auto latency = folders.linkVst3(VELK_TEST_VST3_Latency, "VelkTestLatency.vst3");
    // A validator that cannot do its work for the latency plug-in.
    const auto partial = folders.vst3.getParentDirectory().getChildFile("partial-validator");
    // The script looks at its fourth argument, the plug-in's path in the vector built by
    // makeArguments. For the latency plug-in it writes a reason to its error output and ends with
    // 3, leaving no result; for others it replaces itself with the real validator, passing all
    // arguments on unchanged.
    ASSERT_TRUE(partial.replaceWithText("#!/bin/sh\ncase \"$4\" in *Latency*) echo 'no result written' >&2; exit 3;; "
                                        "esac\nexec '"
                                        + juce::String(VELK_VETTLER_PROGRAM) + "' \"$@\"\n",
                                        false, false, "\n"));
    ASSERT_TRUE(partial.setExecutePermission(true));

    // Makes an entry as an earlier scan could have left it. Its path decides which file it belongs
    // to, and ids derived from the name keep the entries distinct.
    const auto oldType = [](const juce::String& name, const juce::File& file) {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        d.pluginFormatName = hosting::vst3FormatName;
        d.fileOrIdentifier = file.getFullPathName();
        d.uniqueId = d.deprecatedUid = name.hashCode();
        return d;
    };
    struct Case
    {
        const char* name;
        juce::File validator;
        std::vector<std::string> types; // sorted
        juce::StringArray blacklist;
        size_t warnings;
    };
    // Both rows start with the same four old entries. With everything judged, the two found
    // plug-ins replace the types and the blacklist ends empty. In the second row the gain plug-in
    // alone is judged: it leaves the blacklist and is listed, while "Old latency", "Gone" and the
    // blacklisted /nowhere/Bad.vst3 stay.
    const std::vector<Case> cases{
        {"every file judged", juce::File(VELK_VETTLER_PROGRAM), {"VelkTestGain", "VelkTestLatency"}, {}, 0},
        // The entries of files not judged stay, even that of a vanished file.
        {"one file not judged", partial, {"Gone", "Old latency", "VelkTestGain"}, {"/nowhere/Bad.vst3"}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ScopedTemporaryFolder temporary;
        ScanSetup setup(folders);
        setup.known.addType(oldType("Old latency", latency));
        setup.known.addType(oldType("Gone", folders.vst3.getChildFile("Gone.vst3")));
        // A working plug-in is blacklisted on purpose: that it is listed afterwards shows that a
        // rescan does not skip blacklisted files.
        setup.known.addToBlacklist(gain.getFullPathName());
        setup.known.addToBlacklist("/nowhere/Bad.vst3");
        setup.scanner->setValidatorProgram(c.validator);
        setup.scanner->rescanAll();
        ASSERT_TRUE(setup.recorder.waitForCompletion(1, std::chrono::seconds(60)));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

        std::vector<std::string> types;
        for (const auto& type : setup.known.getTypes())
            types.push_back(type.name.toStdString());
        // The order in the known list is not part of what is tested, so names are sorted to match
        // the table.
        std::sort(types.begin(), types.end());
        EXPECT_EQ(c.types, types);
        EXPECT_EQ(c.blacklist, setup.known.getBlacklistedFiles())
            << setup.known.getBlacklistedFiles().joinIntoString(",");
        // Has to stop the test on failure, as the lines below read the first warning.
        ASSERT_EQ(c.warnings, setup.warnings.size());
        if (c.warnings > 0)
        {
            EXPECT_NE(std::string::npos, setup.warnings[0].find("could not be validated: no result written"))
                << setup.warnings[0];
            // The text starts three characters after the separator's beginning, the length of " |
            // ". The scanner keeps that same text, without the title, as its last problem.
            EXPECT_EQ(setup.warnings[0].substr(setup.warnings[0].find(" | ") + 3), setup.scanner->getLastProblem());
        }
        // A file the validator could not judge is not a failed file; it shows in the warning
        // instead.
        EXPECT_TRUE(setup.recorder.failed.empty());
    }
    EXPECT_TRUE(noChildrenLeft());
}
