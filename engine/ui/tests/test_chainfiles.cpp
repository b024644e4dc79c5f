// Chain files through the chain editor: what is saved comes back byte for
// byte (also with a plug-in that is not installed), failures keep the old
// file and the folder setting and say why, a refused file leaves the chain
// as it was, and the panels start in the last folder with their filter.
#include "support/EngineUiTestSupport.h"

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/EditingSettings.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velk;
using namespace velk::audio;

namespace
{
using Names = std::vector<std::string>;
// The title that the failure alerts share. The catcher keeps each alert as a pair, with the title
// first and the message second.
const char* const sorry = "Sorry, an error occurred :(";

// Reads in binary mode, so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string.
std::string readAll(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lastChainFolder()
{
    return editing::getLastChainFolder();
}

// Writes the property directly, so a test can plant a folder that no file panel has chosen and see
// later whether it was replaced.
void setLastChainFolder(const std::string& folder)
{
    editing::properties::_gPropertiesContainer.setProperty<std::string>(editing::settings::lastChainFolder, folder,
                                                                        false);
}

// Answers the next file panel with the path (or cancels with an empty one)
// and keeps what the panel was given.
struct PanelAnswer
{
    // The hook is a single static, so only one answer can be active at a time. It captures this
    // object's address, which means the object must stay where it is while a panel is shown.
    explicit PanelAnswer(std::string answer)
    {
        ui::NativeFileChooser::showHook = [this, answer](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
            title = chooser.title;
            folder = chooser.initialDirectory;
            filters.assign(chooser.filters.begin(), chooser.filters.end());
            this->mode = mode;
            // What the panel was given has been recorded by now, so a test can look at the title
            // and filters of a cancelled panel too.
            if (answer.empty())
                return false;
            chooser.results.push_back(answer);
            return true;
        };
    }
    // The hook holds a pointer to this object and must not outlive it.
    ~PanelAnswer() { ui::NativeFileChooser::showHook = nullptr; }
    std::string title, folder;
    std::vector<files::FileFilter> filters;
    // Starts as openFile, so a check for saveFile also fails when the hook was never called.
    ui::FileChooserMode mode = ui::FileChooserMode::openFile;
};

class ChainFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        auto& h = enginetest::host();
        ASSERT_FALSE(h.gain.empty()) << "the test VST3 gain plug-in";
        amp = h.add(hosting::lv2FormatName, enginetest::swhAmp);
        ASSERT_FALSE(amp.empty()) << "swh-lv2's amp";
        // A start value no test file lies in. Failed or refused files must leave it as it is, and
        // a successful panel must replace it.
        setLastChainFolder("/nowhere");
    }

    // A chain of the amp, a built-in and the VST3 gain; row 1 bypassed, row 2 soloed.
    std::shared_ptr<CompositeAudioProcessor> makeChain(EngineProcessorFactory& factory)
    {
        auto chain = std::make_shared<CompositeAudioProcessor>();
        // The chain is given only the factory's address. The tests therefore declare the factory
        // before the chain, so that it is destroyed after it.
        chain->setProcessorFactory(&factory);
        chain->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
        EXPECT_TRUE(enginetest::addHostedMembers(*chain, amp));
        chain->setSoloIndex(2);
        return chain;
    }

    std::string amp;
    uitest::TempFolder folder;
    // Keeps the alerts in the order they came, so the tests can check both how many failures were
    // reported and what each one said.
    enginetest::MenuAndAlertCatcher catcher;
};
} // namespace

TEST_F(ChainFilesTest, SaveClearLoadSaveGivesTheSameFile)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    auto chain = makeChain(factory);
    ChainEditor editor(&h.formats, &h.known, chain);
    const juce::File first = folder.file("first.chain"), second = folder.file("second.chain");
    ASSERT_TRUE(editor.save(first));
    EXPECT_EQ(readAll(first).substr(0, 4), "UBRF");
    // A new file has the usual mode; a replaced one keeps its own.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(first.getFullPathName().toRawUTF8(), &info), 0);
    // The mask can only be read by setting it, so it was set to 0 and put back at once. With a
    // mask of 022, a new file gets 0666 & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    // Under the common mask of 022 this differs from the mode of a new file, so a save that swaps
    // in a new file without carrying the mode over would be noticed.
    ASSERT_EQ(::chmod(first.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_TRUE(editor.save(first));
    ASSERT_EQ(::stat(first.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640);

    // Saved through a link: the link stays and the file it names is replaced.
    const juce::File link = folder.file("link.chain");
    const std::string saved = readAll(first);
    // Spoils the target first. Otherwise the right bytes would already be there, and the
    // comparison after the save would prove nothing.
    std::ofstream(first.getFullPathName().toStdString(), std::ios::trunc) << "stale";
    // The link's target is relative, so it is resolved from the folder the link is in and not from
    // the working directory.
    ASSERT_EQ(::symlink("first.chain", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(editor.save(link));
    // A save that put a regular file in place of the link would fail here, and the file behind it
    // would still read "stale".
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(readAll(first), saved);
    ASSERT_EQ(::stat(first.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640);
    // Removes only the link. The file it pointed to is loaded next.
    ASSERT_TRUE(link.deleteFile());

    editor.clearChain();
    ASSERT_EQ(chain->getNumOfProcessors(), 0);
    ASSERT_TRUE(editor.load(first));
    EXPECT_EQ(enginetest::memberNames(*chain), (Names{"Simple amplifier", "Remove DC Offset", "VelkTestGain"}));
    EXPECT_FALSE(chain->isBypassed(0));
    EXPECT_TRUE(chain->isBypassed(1));
    EXPECT_FALSE(chain->isBypassed(2));
    EXPECT_EQ(chain->getSoloIndex(), 2);
    // The names alone could come from newly made plug-ins with default values. This shows that the
    // member's own state was loaded as well.
    EXPECT_FLOAT_EQ(chain->getProcessor(2)->getParameterValue(0), 0.25f);
    ASSERT_EQ(editor.getElements().size(), 3u) << "the rows are rebuilt";
    EXPECT_TRUE(editor.getElements()[2].soloButton->getToggleState());
    // The button shows the opposite of the bypass flag: it is off for the bypassed row 1.
    EXPECT_FALSE(editor.getElements()[1].bypassButton->getToggleState());

    ASSERT_TRUE(editor.save(second));
    // cmp exits with 0 only when the files are identical. Saving what was loaded must therefore
    // add nothing, lose nothing and keep the order.
    EXPECT_EQ(uitest::run({"/usr/bin/cmp", first.getFullPathName().toStdString(),
                           second.getFullPathName().toStdString()}),
              0)
        << "cmp";
    EXPECT_TRUE(catcher.alerts.empty());
    EXPECT_EQ(folder.path().string().empty(), false);
    // Looks for names that begin with a dot among the files left by four saves.
    EXPECT_TRUE(juce::File(folder.path().string()).findChildFiles(juce::File::findFiles, false, ".*").isEmpty())
        << "no temporary file is left behind";
}

TEST_F(ChainFilesTest, AMemberWhosePlugInIsNotInstalledKeepsItsStateByteForByte)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    auto chain = makeChain(factory);
    const juce::File full = folder.file("full.chain"), again = folder.file("again.chain");
    {
        ChainEditor editor(&h.formats, &h.known, chain);
        ASSERT_TRUE(editor.save(full));
    }

    // The same application without the test VST3 on its known list.
    juce::KnownPluginList without;
    // Copies each known type except the gain plug-in, so the amplifier can still be made and only
    // member 2 is missing.
    for (const auto& type : h.known.getTypes())
        if (type.createIdentifierString().toStdString() != h.gain)
            without.addType(type);
    EngineProcessorFactory reduced(&h.formats, &without);
    auto other = std::make_shared<CompositeAudioProcessor>();
    other->setProcessorFactory(&reduced);
    other->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
    ChainEditor editor(&h.formats, &without, other);
    ASSERT_TRUE(editor.load(full));
    ASSERT_EQ(other->getNumOfProcessors(), 3);
    // The place of the missing plug-in is kept by the same wrapper class, only without an
    // instance. Dropping the member instead would shift the chain and lose its state at the next
    // save.
    auto* missing = dynamic_cast<JuceProcessorWrapper*>(other->getProcessor(2).get());
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->hasInstance());
    EXPECT_EQ(missing->getName(), "Unavailable Plug-in");
    // It passes audio through.
    const Signal32 out = missing->process(Signal32(1, 8, 0.5f), false);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[7], 0.5f);
    ASSERT_TRUE(editor.save(again));
    // The wrapper has no plug-in to ask for its state, so it has to write back the bytes it was
    // loaded with. The comparison covers the whole file, including the bypass and solo settings.
    EXPECT_EQ(readAll(again), readAll(full));
}

TEST_F(ChainFilesTest, FailedSavesKeepTheOldFileAndTheFolderAndSayWhy)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    auto chain = makeChain(factory);
    ChainEditor editor(&h.formats, &h.known, chain);

    // A read-only file system: a tmpfs of its own, remounted read-only.
    const std::string mountPoint = folder.path().string() + "/ro";
    ASSERT_TRUE(juce::File(mountPoint).createDirectory());
    // Mounting needs administrator rights. Without them the test stops here and shows errno.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0) << "tmpfs mount: " << errno;
    const juce::File locked(mountPoint + "/locked.chain");
    // The old content has to be written before the remount, which ends all writing.
    ASSERT_TRUE(locked.replaceWithText("OLD CHAIN"));
    // A read-only file system refuses root as well, whereas permission bits on a file or folder
    // would not stop a test that runs as root.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    {
        PanelAnswer answer(locked.getFullPathName().toStdString());
        // Goes through the panel and not through save, because a successful panel changes the
        // folder setting, and this one must not.
        editor.showSaveFileChooser();
        EXPECT_EQ(answer.mode, ui::FileChooserMode::saveFile);
    }
    // Read before the unmount, as the content of a tmpfs is gone with it.
    EXPECT_EQ(readAll(locked), "OLD CHAIN");
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    ASSERT_EQ(catcher.alerts.size(), 1u);
    EXPECT_EQ(catcher.alerts[0].first, sorry);
    EXPECT_EQ(catcher.alerts[0].second, "Invalid file name");
    EXPECT_EQ(lastChainFolder(), "/nowhere");

    // A write that fails midway (the file size limit stands in for a full disk).
    const juce::File old = folder.file("old.chain");
    ASSERT_TRUE(old.replaceWithText(std::string(5000, 'o')));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit holds for the whole process and
    // would also affect a test log written to a file.
    const bool written = editor.save(old);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(old), std::string(5000, 'o'));
    ASSERT_EQ(catcher.alerts.size(), 2u);
    EXPECT_EQ(catcher.alerts[1].first, sorry);
    EXPECT_EQ(catcher.alerts[1].second, "The file could not be written completely.");
    // Only old.chain may be left. The mount point "ro" is in the same folder but is a directory,
    // so it is not counted.
    EXPECT_EQ(juce::File(folder.path().string()).getNumberOfChildFiles(juce::File::findFiles), 1)
        << "the unfinished temporary file is removed";

    // A full disk: a tmpfs of four pages, three of them taken.
    const std::string fullPoint = folder.path().string() + "/full";
    ASSERT_TRUE(juce::File(fullPoint).createDirectory());
    ASSERT_EQ(::mount("tmpfs", fullPoint.c_str(), "tmpfs", 0, "size=16k"), 0) << "tmpfs mount: " << errno;
    const juce::File kept(fullPoint + "/kept.chain");
    // The 4000 bytes fit in one page of 4096. The filler then asks for 64 KiB, far more than is
    // left of the 16 KiB, so it takes what there is and its own write stops short.
    std::ofstream(kept.getFullPathName().toStdString()) << std::string(4000, 'k');
    std::ofstream(fullPoint + "/filler", std::ios::binary) << std::string(64 * 1024, 'f');
    const bool onFullDisk = editor.save(kept);
    // Everything is read before the unmount and judged after it: the files vanish with the tmpfs,
    // and a failing ASSERT would otherwise return with it still mounted.
    const std::string keptBytes = readAll(kept);
    const int filesLeft = juce::File(fullPoint).getNumberOfChildFiles(juce::File::findFiles, "*");
    const bool hidden = !juce::File(fullPoint).findChildFiles(juce::File::findFiles, false, ".*").isEmpty();
    ::umount2(fullPoint.c_str(), MNT_DETACH);
    EXPECT_FALSE(onFullDisk);
    EXPECT_EQ(keptBytes, std::string(4000, 'k'));
    // The two files are kept.chain and the filler.
    EXPECT_EQ(filesLeft, 2);
    EXPECT_FALSE(hidden) << "no temporary file is left on the full disk";
    ASSERT_EQ(catcher.alerts.size(), 3u);
    EXPECT_EQ(catcher.alerts[2].first, sorry);
    EXPECT_EQ(catcher.alerts[2].second, "The file could not be written completely.");
    EXPECT_EQ(lastChainFolder(), "/nowhere");
}

TEST_F(ChainFilesTest, AFileThatIsNotAChainLeavesTheChainAsItWasAndSaysSo)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    auto chain = makeChain(factory);
    ChainEditor editor(&h.formats, &h.known, chain);
    // Opened only to see it closed by the load attempt, even though the file turns out to be
    // refused.
    editor.openProcessorEditor(0);
    ASSERT_NE(editor.getOpenPanel(0), nullptr);
    const auto before = enginetest::memberNames(*chain);
    // Members loaded afresh could have the same names. The same address shows that the old member
    // was never replaced.
    const auto* firstMember = chain->getProcessor(0).get();

    const juce::File wav = folder.file("tone.wav");
    // Makes a sound file of 0.1 s: a well-formed file of another type, unlike the damaged chain
    // file tried further down.
    ASSERT_EQ(uitest::run({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", wav.getFullPathName().toStdString(),
                           "synth", "0.1", "sine", "440"}),
              0)
        << "sox";
    {
        PanelAnswer answer(wav.getFullPathName().toStdString());
        editor.showLoadFileChooser();
    }
    EXPECT_EQ(enginetest::memberNames(*chain), before);
    EXPECT_EQ(chain->getProcessor(0).get(), firstMember);
    EXPECT_EQ(chain->getSoloIndex(), 2);
    EXPECT_EQ(editor.getOpenPanel(0), nullptr) << "open panels are closed first";
    ASSERT_EQ(catcher.alerts.size(), 1u);
    EXPECT_EQ(catcher.alerts[0].first, sorry);
    EXPECT_EQ(catcher.alerts[0].second, "This file is not a processing chain file.");
    EXPECT_EQ(lastChainFolder(), "/nowhere");

    // A chain file cut short: the members loaded so far do not replace the chain.
    const juce::File whole = folder.file("whole.chain"), cut = folder.file("cut.chain");
    ASSERT_TRUE(editor.save(whole));
    const std::string bytes = readAll(whole);
    // Keeps two thirds, for example 600 of 900 bytes. The start of the file is intact, so loading
    // gets under way and fails only partway through.
    ASSERT_TRUE(cut.replaceWithData(bytes.data(), bytes.size() * 2 / 3));
    // Makes the current chain differ from the one in the file. With equal chains, names taken over
    // from the cut file could go unnoticed.
    chain->removeProcessor(1);
    const auto shorter = enginetest::memberNames(*chain);
    EXPECT_FALSE(editor.load(cut));
    EXPECT_EQ(enginetest::memberNames(*chain), shorter);

    EXPECT_FALSE(editor.load(folder.file("missing.chain")));
    // The last alert is taken, so this check does not depend on how many alerts the cut file
    // caused.
    EXPECT_EQ(catcher.alerts.back().second, "Invalid file name");
}

TEST_F(ChainFilesTest, PanelsLinkAMissingFactoryStartInTheLastFolderAndNameTheirFilter)
{
    auto& h = enginetest::host();
    EngineProcessorFactory factory(&h.formats, &h.known);
    const juce::File saved = folder.file("sub/chain.chain");
    ASSERT_TRUE(saved.getParentDirectory().createDirectory());
    {
        auto chain = makeChain(factory);
        ChainEditor editor(&h.formats, &h.known, chain);
        PanelAnswer answer(saved.getFullPathName().toStdString());
        editor.showSaveFileChooser();
        // The panel opens in the folder set before it, and only the successful save moves the
        // setting to the folder of the chosen file.
        EXPECT_EQ(answer.folder, "/nowhere");
    }
    EXPECT_EQ(lastChainFolder(), saved.getParentDirectory().getFullPathName().toStdString());

    // No factory link: the load panel links the editor's own.
    auto unlinked = std::make_shared<CompositeAudioProcessor>();
    {
        ChainEditor editor(&h.formats, &h.known, unlinked);
        // Set after the editor was made, so the check below also shows that the folder is looked
        // up when the panel opens and not when the editor is built.
        setLastChainFolder("/elsewhere");
        PanelAnswer answer(saved.getFullPathName().toStdString());
        editor.showLoadFileChooser();
        EXPECT_EQ(answer.folder, "/elsewhere");
        EXPECT_EQ(answer.title, "Open Processing Chain File");
        EXPECT_EQ(enginetest::memberNames(*unlinked), (Names{"Simple amplifier", "Remove DC Offset", "VelkTestGain"}));
        // Without a factory the chain could not create the members named in the file, so the panel
        // lends it the one the editor owns.
        EXPECT_EQ(unlinked->getProcessorFactory(), &editor.getFactory());
    }
    // The factory belongs to the editor and is destroyed with it, so a link left in the chain
    // would dangle.
    EXPECT_EQ(unlinked->getProcessorFactory(), nullptr) << "the link goes with the editor";
    EXPECT_EQ(lastChainFolder(), saved.getParentDirectory().getFullPathName().toStdString());

    // A cancelled panel does nothing.
    {
        ChainEditor editor(&h.formats, &h.known, unlinked);
        PanelAnswer answer("");
        editor.showLoadFileChooser();
        // The three members loaded before must still be there after a cancelled panel.
        EXPECT_EQ(unlinked->getNumOfProcessors(), 3);
    }

    // In another language the open panel's filter keeps its English name.
    localization::initTranslation([](const std::string& text) {
        return text == "Processing Chain File" ? std::string("Verarbeitungskettendatei") : text;
    });
    ChainEditor editor(&h.formats, &h.known, unlinked);
    std::vector<files::FileFilter> openFilters, saveFilters;
    {
        PanelAnswer answer("");
        editor.showLoadFileChooser();
        // Copied out because the answer object, and the filters in it, end with this block.
        openFilters = answer.filters;
    }
    {
        PanelAnswer answer("");
        editor.showSaveFileChooser();
        saveFilters = answer.filters;
    }
    // Taken back before the checks: a failing ASSERT returns at once and would leave the
    // translation in place for later tests.
    localization::initTranslation({});
    ASSERT_EQ(openFilters.size(), 1u);
    EXPECT_EQ(openFilters[0].description, "Processing Chain File");
    EXPECT_EQ(openFilters[0].extensions, (std::vector<std::string>{"chain"}));
    ASSERT_EQ(saveFilters.size(), 1u);
    EXPECT_EQ(saveFilters[0].description, "Verarbeitungskettendatei");
}
