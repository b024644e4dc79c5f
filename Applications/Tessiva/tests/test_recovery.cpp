// The start-up recovery in the editor's own process: which files of the
// temporary folder count as leftovers, which of them "Delete" may remove
// (only the user's plain files with the agreed names, inside the folder,
// that nobody holds; never session files), and what each answer of the
// question does to the tabs and the files.

#include "Applications/Tessiva/RecoveryFiles.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/LanguageCode.h"
#include "document/AudioClip.h"
#include "document/ClipRecovery.h"
#include "document/TemporaryAudio.h"
#include "document/TemporaryAudioFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk
{
namespace
{
namespace fs = std::filesystem;
using audio::AudioClip;

void write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clip with one second of audio in its own manager's files and a written
// record, as an open document has.
std::shared_ptr<AudioClip> liveClip(const std::string& sourcePath = {})
{
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(audio::AudioFormat(2, 44100.0));
    auto manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    store->setFormat(clip->getAudioFormat());
    {
        auto writer = store->createAudioWriter();
        writer->write(audio::Signal32(2, 44100, 0.25f));
    }
    const auto segments = manager->commit(store);
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[size_t(c)], false);
    if (!sourcePath.empty())
        clip->setProperty(AudioClip::FilePathProperty, Variant(sourcePath), false);
    EXPECT_TRUE(clip->writeRecoveryRecord());
    return clip;
}

TEST(RecoveryFileRules, AgreedNames)
{
    const struct
    {
        const char* name;
        const char* prefix;
        bool agreed;
    } cases[] = {
        {"audio1234.tmp", "audio", true},   {"envelope7.tmp", "envelope", true}, {"clip0.tmp", "clip", true},
        {"audio.tmp", "audio", false},      {"audio12.tmp.x", "audio", false},   {"audio1a.tmp", "audio", false},
        {"xaudio1.tmp", "audio", false},    {"envelope1.tmp", "audio", false},   {"audio-1.tmp", "audio", false},
        {"session3.tmp", "session", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecoveryFiles::hasAgreedName(c.name, c.prefix), c.agreed) << c.name;
}

TEST(RecoveryFileRules, OnlyUnheldPlainFilesOfTheUserInsideTheFolderAreRemoved)
{
    uitest::TempFolder temp;
    const auto folder = temp.path() / "cache";
    const auto elsewhere = temp.path() / "elsewhere";
    fs::create_directories(folder / "sub");
    fs::create_directories(elsewhere);
    const juce::File folderFile(folder.string());

    write(folder / "audio1.tmp", "plain");
    write(elsewhere / "audio2.tmp", "outside");
    fs::create_symlink(elsewhere / "audio2.tmp", folder / "audio3.tmp");
    fs::create_directory(folder / "audio4.tmp");
    write(folder / "audio5x.tmp", "odd name");
    write(folder / "audio6.tmp", "linked twice");
    fs::create_hard_link(folder / "audio6.tmp", elsewhere / "other");
    write(folder / "audio7.tmp", "held");
    ASSERT_EQ(::mkfifo((folder / "audio8.tmp").c_str(), 0600), 0);
    write(folder / "audio9.tmp", "another user's");
    const bool otherUser = ::geteuid() == 0 && ::chown((folder / "audio9.tmp").c_str(), 65534, 65534) == 0;
    write(folder / "envelope10.tmp", "wrong family");

    audio::TemporaryAudioFile holder;
    ASSERT_TRUE(holder.open(files::File((folder / "audio7.tmp").string())));

    const struct
    {
        std::string path;
        const char* prefix;
        bool removed;
    } cases[] = {
        {(folder / "audio1.tmp").string(), "audio", true},
        {(elsewhere / "audio2.tmp").string(), "audio", false},
        {(folder / "sub/../../elsewhere/audio2.tmp").string(), "audio", false},
        {"audio1.tmp", "audio", false}, // relative
        {(folder / "audio3.tmp").string(), "audio", false},
        {(folder / "audio4.tmp").string(), "audio", false},
        {(folder / "audio5x.tmp").string(), "audio", false},
        {(folder / "audio6.tmp").string(), "audio", false},
        {(folder / "audio7.tmp").string(), "audio", false},
        {(folder / "audio8.tmp").string(), "audio", false},
        {(folder / "envelope10.tmp").string(), "audio", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(RecoveryFiles::removeUnheld(folderFile, c.path, c.prefix), c.removed) << c.path;
        if (!c.removed && c.path[0] == '/')
        {
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.path))) << c.path;
        }
    }
    EXPECT_FALSE(fs::exists(folder / "audio1.tmp"));
    EXPECT_TRUE(fs::exists(elsewhere / "audio2.tmp")) << "a link's target was removed";
    if (otherUser)
        EXPECT_FALSE(RecoveryFiles::removeUnheld(folderFile, (folder / "audio9.tmp").string(), "audio"));
    else
        std::cout << "not run as root: the file of another user was not made\n";

    // Once its holder closes it, the file may go.
    holder.close();
    EXPECT_TRUE(RecoveryFiles::removeUnheld(folderFile, (folder / "audio7.tmp").string(), "audio"));
    // While a clean-up holds a file exclusively, no holder opens it.
    write(folder / "audio12.tmp", "x");
    {
        const int fd = ::open((folder / "audio12.tmp").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        audio::TemporaryAudioFile late;
        EXPECT_FALSE(late.open(files::File((folder / "audio12.tmp").string())));
        ::close(fd);
        EXPECT_TRUE(late.open(files::File((folder / "audio12.tmp").string())));
    }
    // Through a path with ".." that stays in the folder.
    write(folder / "audio11.tmp", "x");
    EXPECT_TRUE(RecoveryFiles::removeUnheld(folderFile, (folder / "sub/../audio11.tmp").string(), "audio"));
}

class RecoveryFolder : public shelltest::RunningEditor
{
protected:
    void SetUp() override
    {
        shelltest::RunningEditor::SetUp();
        folder = temp.path() / "recovery";
        fs::create_directories(folder);
        editing::properties::_gPropertiesContainer.setProperty(editing_settings::temporaryFolderPath,
                                                               Variant(folder.string()), true);
        RecoveryFiles::questionHook = [this] {
            ++questions;
            return answer;
        };
        getShellParts().clipViewFromClip.factory = [](std::shared_ptr<AudioClip> clip, const juce::String& name) {
            return new ClipView(std::move(clip), name);
        };
    }

    void TearDown() override
    {
        RecoveryFiles::questionHook = nullptr;
        shelltest::RunningEditor::TearDown();
    }

    class ClipView : public shelltest::TestView
    {
    public:
        ClipView(std::shared_ptr<AudioClip> c, const juce::String& name) : TestView(name), clip(std::move(c)) {}
        bool isContentModified() override { return clip->isModified(); }
        std::shared_ptr<AudioClip> clip;
    };

    // A record of the clip as a run that ended would leave it: a copy that
    // nobody holds, under a name of the family.
    fs::path leftRecord(const AudioClip& clip, const std::string& name)
    {
        const auto path = folder / name;
        fs::copy_file(clip.getRecoveryPath(), path);
        return path;
    }

    juce::File folderFile() const { return juce::File(folder.string()); }

    fs::path folder;
    RecoveryFiles::Answer answer = RecoveryFiles::Answer::keep;
    int questions = 0;
};

TEST_F(RecoveryFolder, SurveySortsTheFamiliesAndLeavesHeldAndDamagedRecordsOut)
{
    auto clip = liveClip();
    const auto whole = leftRecord(*clip, "clip100.tmp");
    const auto bytes = bytesOf(whole);
    write(folder / "clip200.tmp", bytes.substr(0, bytes.size() / 2));
    write(folder / "clip300.tmp", bytes + "trailing");
    write(folder / "clip400.tmp", "");
    write(folder / "session5.tmp", "<session/>");
    write(folder / "audio6.tmp", "x");

    const auto found = RecoveryFiles::survey(folderFile());
    ASSERT_EQ(found.records.size(), 1) << "only the whole, unheld record";
    EXPECT_EQ(found.records[0].getFullPathName().toStdString(), whole.string());
    ASSERT_EQ(found.emptyRecords.size(), 1);
    EXPECT_EQ(found.emptyRecords[0].getFileName(), "clip400.tmp");
    ASSERT_EQ(found.sessions.size(), 1);
    const std::vector<std::string> named{clip->getSegmentManager()->getAudioPath(),
                                         clip->getSegmentManager()->getEnvelopePath()};
    EXPECT_EQ(found.namedFiles, named);

    // Delete: the unheld record, the empty one and the loose audio file go;
    // the live clip's own record and files (held), the damaged records and
    // the session stay.
    RecoveryFiles::removeLeftovers(folderFile(), found);
    EXPECT_FALSE(fs::exists(whole));
    EXPECT_FALSE(fs::exists(folder / "clip400.tmp"));
    EXPECT_FALSE(fs::exists(folder / "audio6.tmp"));
    for (const auto& kept : {folder / "clip200.tmp", folder / "clip300.tmp", folder / "session5.tmp",
                             fs::path(clip->getRecoveryPath()), fs::path(named[0]), fs::path(named[1])})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST_F(RecoveryFolder, NothingToRecoverAsksNothingAndTouchesNothing)
{
    write(folder / "audio1.tmp", "x");
    write(folder / "envelope1.tmp", "x");
    write(folder / "session1.tmp", "<session/>");
    write(folder / "clip9.tmp", "not a record");
    auto live = liveClip(); // its record is held
    answer = RecoveryFiles::Answer::remove;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(tabs().getNumTabs(), 0);
    for (const char* name : {"audio1.tmp", "envelope1.tmp", "session1.tmp", "clip9.tmp"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(live->getRecoveryPath()));
}

TEST_F(RecoveryFolder, TheAnswersRecoverKeepOrDelete)
{
    auto unnamed = liveClip();
    auto named = liveClip("/music/Song.take.flac");
    const auto first = leftRecord(*unnamed, "clip100.tmp");
    const auto second = leftRecord(*named, "clip200.tmp");
    write(folder / "session1.tmp", "<session/>");

    // Closed without a button: everything stays, no tab.
    answer = RecoveryFiles::Answer::keep;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(tabs().getNumTabs(), 0);
    EXPECT_TRUE(fs::exists(first) && fs::exists(second));

    // Recover: one modified tab per record, the later at the front, named
    // after its file or numbered; the records read are gone, each clip keeps
    // a record of its own; the session file stays.
    answer = RecoveryFiles::Answer::recover;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 2);
    ASSERT_EQ(tabs().getNumTabs(), 2);
    EXPECT_EQ(tabName(0), "Song.take");
    EXPECT_EQ(tabName(1), "Recovered1");
    for (int i = 0; i < 2; ++i)
    {
        auto* view = dynamic_cast<ClipView*>(tabs().getTabComponent(i));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isContentModified()) << i;
        EXPECT_EQ(view->documentContainer, &tabs());
        EXPECT_EQ(view->clip->getLength(), 44100);
        EXPECT_TRUE(fs::exists(view->clip->getRecoveryPath()));
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(folder / "session1.tmp"));
    EXPECT_EQ(dynamic_cast<ClipView*>(tabs().getTabComponent(0))->clip->getProperty<std::string>(
                  AudioClip::FilePathProperty, ""),
              "/music/Song.take.flac");

    // Only held records and the session are left now: no question.
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 2);
}

TEST_F(RecoveryFolder, ARecordWhoseFilesAreGoneIsKept)
{
    fs::path record;
    {
        auto clip = liveClip();
        record = leftRecord(*clip, "clip100.tmp");
    } // the clip deletes its files
    answer = RecoveryFiles::Answer::recover;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(tabs().getNumTabs(), 0);
    EXPECT_TRUE(fs::exists(record));
    // "Delete" then removes it.
    answer = RecoveryFiles::Answer::remove;
    RecoveryFiles::recoverFiles(content());
    EXPECT_FALSE(fs::exists(record));
}

// B plays audio of A's store besides its own, and B's own audio file is
// gone, so a record of B cannot be recovered. A's two files.
std::vector<fs::path> shareTheFilesOfAWithB(AudioClip& a, AudioClip& b)
{
    const auto fromA = a.getSegmentList(0).front();
    for (int c = 0; c < 2; ++c)
        b.insertSegment(b.getSingleChannelSelection(c), 0, fromA, false);
    EXPECT_TRUE(b.writeRecoveryRecord());
    std::filesystem::remove(b.getSegmentManager()->getAudioPath());
    return {a.getSegmentManager()->getAudioPath(), a.getSegmentManager()->getEnvelopePath()};
}

TEST_F(RecoveryFolder, AKeptRecordKeepsTheFilesOfItsOtherManagers)
{
    auto a = liveClip();
    auto b = liveClip();
    const auto aFiles = shareTheFilesOfAWithB(*a, *b);
    const auto record = leftRecord(*b, "clip100.tmp");

    answer = RecoveryFiles::Answer::recover;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(tabs().getNumTabs(), 0);
    EXPECT_TRUE(fs::exists(record));
    for (const auto& file : aFiles)
        EXPECT_TRUE(fs::exists(file)) << "a file of the kept record went: " << file;
}

TEST_F(RecoveryFolder, ARecoveredClipLeavesTheFilesItSharesWithAKeptRecord)
{
    // One run's two clips, of which only A comes back.
    auto a = liveClip();
    auto b = liveClip();
    const auto aFiles = shareTheFilesOfAWithB(*a, *b);
    leftRecord(*a, "clip100.tmp");
    const auto keptRecord = leftRecord(*b, "clip200.tmp");
    // As after a crash: nobody holds the files and nobody will delete them.
    a->getSegmentManager()->releaseFiles();
    b->getSegmentManager()->releaseFiles();

    answer = RecoveryFiles::Answer::recover;
    RecoveryFiles::recoverFiles(content());
    ASSERT_EQ(tabs().getNumTabs(), 1);
    EXPECT_TRUE(fs::exists(keptRecord));

    // The recovered clip is closed unsaved: its files stay for B's record.
    std::weak_ptr<AudioClip> recovered = dynamic_cast<ClipView*>(tabs().getTabComponent(0))->clip;
    tabs().closeDocument(dynamic_cast<ClipView*>(tabs().getTabComponent(0)));
    ASSERT_TRUE(recovered.expired());
    for (const auto& file : aFiles)
        EXPECT_TRUE(fs::exists(file)) << "a file of the kept record went: " << file;

    // At the next start "Delete" removes them with the record.
    answer = RecoveryFiles::Answer::remove;
    RecoveryFiles::recoverFiles(content());
    EXPECT_FALSE(fs::exists(keptRecord));
    for (const auto& file : aFiles)
        EXPECT_FALSE(fs::exists(file)) << file;
}

// With a view that reopens sessions: whole copies nobody holds are offered;
// "Recover" hands each to it, "Delete" removes them; a copy a running
// editor holds is neither offered nor removed.
TEST_F(RecoveryFolder, SessionCopiesAreRecoveredOrDeletedUnlessHeld)
{
    std::vector<std::string> reopened;
    getShellParts().recoveredSession.factory = [&reopened](const juce::File& copy) -> BaseDocumentView* {
        reopened.push_back(copy.getFileName().toStdString());
        // A copy that does not read gives no view.
        return copy.getFileName() == "session3.tmp" ? nullptr : new shelltest::TestView("Interview.session");
    };
    write(folder / "session1.tmp", "a session");
    write(folder / "session2.tmp", "another");
    write(folder / "session3.tmp", "unreadable");
    write(folder / "session4.tmp", "");
    write(folder / "session5.tmp", "held");
    const int holder = ::open((folder / "session5.tmp").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const auto found = RecoveryFiles::survey(folderFile());
    ASSERT_EQ(found.sessions.size(), 3);
    ASSERT_EQ(found.emptySessions.size(), 1);

    answer = RecoveryFiles::Answer::recover;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(reopened, (std::vector<std::string>{"session1.tmp", "session2.tmp", "session3.tmp"}));
    EXPECT_EQ(tabs().getNumTabs(), 2);
    EXPECT_FALSE(fs::exists(folder / "session4.tmp")) << "a session that never changed holds nothing";
    EXPECT_TRUE(fs::exists(folder / "session5.tmp"));

    answer = RecoveryFiles::Answer::remove;
    RecoveryFiles::recoverFiles(content());
    EXPECT_EQ(questions, 2);
    for (const char* gone : {"session1.tmp", "session2.tmp", "session3.tmp"})
        EXPECT_FALSE(fs::exists(folder / gone)) << gone;
    EXPECT_TRUE(fs::exists(folder / "session5.tmp")) << "a held copy was removed";
    ::close(holder);
    getShellParts().recoveredSession.factory = nullptr;
}

TEST_F(RecoveryFolder, SessionFilesAreNeverRecoveredNorDeleted)
{
    // Without a view that reopens sessions, their files only stay.
    auto clip = liveClip();
    leftRecord(*clip, "clip100.tmp");
    write(folder / "session1.tmp", "<session/>");
    answer = RecoveryFiles::Answer::remove;
    RecoveryFiles::recoverFiles(content());
    EXPECT_TRUE(fs::exists(folder / "session1.tmp"));
    answer = RecoveryFiles::Answer::recover;
    leftRecord(*clip, "clip101.tmp");
    RecoveryFiles::recoverFiles(content());
    EXPECT_TRUE(fs::exists(folder / "session1.tmp"));
    EXPECT_EQ(tabs().getNumTabs(), 1) << "only the clip comes back";
}
} // namespace
} // namespace velk
