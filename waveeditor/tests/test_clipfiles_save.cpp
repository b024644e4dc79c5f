// Saving a clip in place, under a new name, as a range, as region files and
// as a new clip, judged by flac, ffmpeg and Python.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/tests/support/ClipFilesHost.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/resource.h>

using namespace velk;
using clipfilestest::Document;
using clipfilestest::TestHost;
using codectest::quoted;
using codectest::run;
namespace md = files::metadata;
namespace fs = std::filesystem;

namespace
{
// Returns the exit status alone, for setup steps that must end with 0 before the test can go on.
int sh(const std::string& command)
{
    return run(command, true).status;
}

// Reads a whole file without translating line ends. A file that cannot be opened gives an empty
// string, so comparing with known content also shows that the file is still there.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empty vectors never count as equal here, so a decoder that returned nothing cannot pass for a
// match. The sizes are compared before memcmp reads either buffer.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && !a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}


// A 24-bit stereo file of noise made by sox.
std::string makeTake(const testsupport::TemporaryFolder& folder, const std::string& name, double seconds = 3.0)
{
    const std::string path = folder.file(name);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_EQ(sh("sox -n -r 44100 -b 24 -c 2 " + quoted(path) + " synth " + std::to_string(seconds) +
                 " whitenoise sine 440 gain -3"),
              0);
    return path;
}

// (offset, length) of every cue point of a WAV file, in cue id order, read
// with Python's struct from the cue chunk and the adtl list's ltxt entries.
std::vector<std::pair<long long, long long>> cuePoints(const std::string& path)
{
    // The walk starts at byte 12, behind "RIFF", the size and "WAVE". Chunks are padded to even
    // sizes, hence n&1: a body of 5 bytes advances by 8 + 5 + 1 = 14. Cue entries are 24 bytes
    // each and the last field is taken as the offset. An id without an ltxt entry gets length 0,
    // which is how a plain marker shows.
    const auto r = run("/usr/bin/python3 -c 'import struct,sys\n"
                       "d=open(sys.argv[1],\"rb\").read()\n"
                       "p=12;cues={};lens={}\n"
                       "while p+8<=len(d):\n"
                       "  i=d[p:p+4];n=struct.unpack(\"<I\",d[p+4:p+8])[0];b=d[p+8:p+8+n]\n"
                       "  if i==b\"cue \":\n"
                       "    for k in range(struct.unpack(\"<I\",b[:4])[0]):\n"
                       "      c,pos,ch,cs,bs,off=struct.unpack(\"<II4sIII\",b[4+24*k:28+24*k]);cues[c]=off\n"
                       "  if i==b\"LIST\" and b[:4]==b\"adtl\":\n"
                       "    q=4\n"
                       "    while q+8<=len(b):\n"
                       "      s=b[q:q+4];m=struct.unpack(\"<I\",b[q+4:q+8])[0]\n"
                       "      if s==b\"ltxt\":\n"
                       "        c,l=struct.unpack(\"<II\",b[q+8:q+16]);lens[c]=l\n"
                       "      q+=8+m+(m&1)\n"
                       "  p+=8+n+(n&1)\n"
                       "for c in sorted(cues): print(cues[c],lens.get(c,0))' " +
                       quoted(path));
    std::vector<std::pair<long long, long long>> points;
    std::istringstream lines(r.out);
    // Each printed line is one pair; reading ends with the output. A file without a cue chunk
    // gives an empty list.
    for (long long offset, length; lines >> offset >> length;)
        points.emplace_back(offset, length);
    return points;
}

// Paths are relative to the folder and include subfolders as entries of their own, so a file in
// "Music" yields both "Music" and "Music/name". A set makes the order of the directory walk
// irrelevant.
std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// Makes every write past 64 KiB fail, as a full disk does, while alive.
class FullDisk
{
public:
    // Lowers the process's file size limit. Going past it raises SIGXFSZ, which by default ends
    // the process, so the signal is ignored first and the write fails with an error instead. Only
    // the soft limit changes: the hard one stays, which lets the destructor raise the soft limit
    // again without privileges.
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 65536;
        active = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    // Undoes the steps in reverse. The limit is lifted before the old signal handling returns, so
    // no write can meet the limit while the signal would end the process. Both settings hold for
    // the whole process, so an object should live no longer than the writes it is meant to stop.
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // True if the limit was really set. The test asserts it, since otherwise the save would simply
    // succeed and the failure path would go untested.
    bool active = false;

private:
    struct rlimit saved {};
    void (*previous)(int) = nullptr;
};
} // namespace

// "Save As..." to FLAC: the file passes the reference decoder and holds the
// clip; once it is complete the clip takes its name with an empty history.
// Until then, and for good when the encoder's writes fail, the clip stays
// modified under its old identity and the old file stays intact.
TEST(ClipFilesSave, SaveAsTakesTheNewIdentityOnlyAfterSuccess)
{
    VELK_NEED_TOOLS("sox", "ffmpeg", "flac");
    testsupport::TemporaryFolder folder("clipfiles-saveas");
    const std::string original = makeTake(folder, "take.wav");
    const std::string originalBytes = fileBytes(original);

    Document doc;
    ASSERT_TRUE(doc.open(original));
    // Removes 4000 samples, which gives the clip the one undo step and the modified state that the
    // failed saves must preserve. The remaining 128300 samples are 769800 bytes as 24-bit stereo,
    // far above the limit of 65536.
    doc.clip->deleteSelection(Selection::fromTimeRange(1000, 5000));
    ASSERT_TRUE(doc.clip->isModified());
    const auto undo = doc.clip->getUndoNames();
    ASSERT_EQ(undo.size(), 1u);

    // A full disk, in place and under a new name.
    const std::string renamed = folder.file("renamed.wav");
    for (const bool inPlace : { true, false })
    {
        SCOPED_TRACE(inPlace ? "in place" : "save as");
        {
            // The block covers finishTasks as well, because the tasks do the writing. The limit is
            // gone again before the files are examined.
            FullDisk disk;
            ASSERT_TRUE(disk.active);
            // Used by the panel of saveFileAs; saving in place goes to the clip's own path.
            doc.host.chosenFile = files::File(renamed);
            ASSERT_TRUE(inPlace ? doc.files->saveToDefault() : doc.files->saveFileAs());
            // Saving has begun: nothing is marked yet.
            EXPECT_TRUE(doc.clip->isModified());
            EXPECT_TRUE(doc.host.finishTasks(*doc.clip));
        }
        // Both passes share one document, so the last message is the one from this pass.
        EXPECT_EQ(doc.host.failureMessages().back(), "Error occurred while encoding audio.");
        EXPECT_TRUE(doc.clip->isModified());
        EXPECT_EQ(doc.clip->getUndoNames(), undo);
        EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), original);
        EXPECT_EQ(doc.host.viewName, "take.wav");
        EXPECT_EQ(doc.host.sourceFile.getFullPath(), original);
        // The extension is remembered on success only, so at this point the setting must not even
        // exist.
        EXPECT_EQ(doc.host.settings.count("LastAudioExtension"), 0u);
        // In the first pass take.wav is itself the target, so the partial output of the failed
        // encoder must not have replaced it.
        EXPECT_EQ(fileBytes(original), originalBytes);
        EXPECT_FALSE(fs::exists(renamed));
    }
    // Listing the whole folder also catches temporary files left behind under names the test does
    // not know.
    EXPECT_EQ(filesIn(folder.path()), std::set<std::string>({ "take.wav" }));

    // The real save, as 24-bit FLAC.
    const std::string flac = folder.file("take.flac");
    doc.host.chosenFile = files::File(flac);
    // The clip comes from a 24-bit file. Asking FLAC for 24 bits is what lets the exact comparison
    // below succeed, as fewer bits would round the samples.
    doc.host.formats.getFileFormatFromFile(files::File(flac))
        ->getSettings()
        .setProperty(md::SampleNumberFormat, Variant(audio::NumberFormat::Int24), true);
    const std::vector<float> clipSamples = cliptest::interleaved(cliptest::readClip(*doc.clip));
    ASSERT_TRUE(doc.files->saveFileAs());
    // The recent files list has the new name as soon as the save has begun, while the view keeps
    // the old one until the tasks are finished.
    EXPECT_EQ(doc.host.recentFiles.back().getFullPath(), flac);
    EXPECT_EQ(doc.host.viewName, "take.wav");
    ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
    // The two messages are those of the failed passes above; the real save adds none.
    EXPECT_EQ(doc.host.failureMessages().size(), 2u);
    EXPECT_EQ(run("flac -s -t " + quoted(flac), true).status, 0);
    const std::string decoded = folder.file("decoded.wav");
    // The flac tool decodes the file to a WAV, and ffmpeg then merely reads that WAV. The samples
    // compared are therefore the reference decoder's.
    ASSERT_EQ(sh("flac -s -d -o " + quoted(decoded) + " " + quoted(flac)), 0);
    EXPECT_TRUE(sameBits(codectest::ffmpegSamples(decoded), clipSamples));
    EXPECT_FALSE(doc.clip->isModified());
    EXPECT_TRUE(doc.clip->getUndoNames().empty());
    EXPECT_TRUE(doc.clip->getRedoNames().empty());
    EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), flac);
    EXPECT_EQ(doc.host.viewName, "take.flac");
    EXPECT_EQ(doc.host.sourceFile.getFullPath(), flac);
    EXPECT_EQ(doc.host.settings["LastAudioExtension"], ".flac");
    // These fields are checked on the clip: a finished save leaves them among its properties.
    EXPECT_EQ(doc.clip->getProperty(md::CartProducerAppId, ""), "Tessiva");
    EXPECT_EQ(doc.clip->getProperty(md::CartProducerAppVersion, ""), "7.7.0");
    EXPECT_EQ(doc.clip->getProperty(md::CartLevelReference, ""), "32768");
    EXPECT_EQ(fileBytes(original), originalBytes);

    // A cancelled panel changes nothing.
    doc.host.chosenFile = files::File();
    // A default File is what the host's panel returns on cancel. The save reports false and the
    // name from the last save stays.
    EXPECT_FALSE(doc.files->saveFileAs());
    EXPECT_EQ(doc.host.viewName, "take.flac");
}

// An edit made after the save began is not in the file: the clip stays
// modified and its history stays, while the clip takes the new name.
TEST(ClipFilesSave, EditsDuringTheSaveStayUnsaved)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("clipfiles-during");
    const std::string original = makeTake(folder, "take.wav", 2.0);
    Document doc;
    ASSERT_TRUE(doc.open(original));
    // This edit makes the clip modified and gives it one undo step before the first save.
    doc.clip->deleteSelection(Selection::fromTimeRange(0, 100));
    for (const bool inPlace : { true, false })
    {
        SCOPED_TRACE(inPlace ? "in place" : "save as");
        // The gate is started ahead of the save and opened only after the next edit. This fixes
        // the order without timing: the save has begun, the edit follows, and then the save can
        // complete.
        auto gate = std::make_shared<cliptest::GateTask>();
        doc.clip->startTask(gate);
        doc.host.chosenFile = files::File(folder.file("copy.wav"));
        ASSERT_TRUE(inPlace ? doc.files->saveToDefault() : doc.files->saveFileAs());
        doc.clip->deleteSelection(Selection::fromTimeRange(0, 100));
        gate->open();
        ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
        EXPECT_TRUE(doc.host.failureMessages().empty());
        EXPECT_TRUE(doc.clip->isModified());
        // One step came from before the loop and each pass adds one, so 2 and then 3. The count
        // would fall if a save cleared the history.
        EXPECT_EQ(doc.clip->getUndoNames().size(), inPlace ? 2u : 3u);
        // Taking the new name does not depend on the clip being unmodified: the second pass
        // renames the view although an edit is still unsaved.
        EXPECT_EQ(doc.host.viewName, inPlace ? "take.wav" : "copy.wav");
    }
}

// Reported failures write nothing and start no task.
TEST(ClipFilesSave, FailuresAreReportedBeforeAnythingIsWritten)
{
    testsupport::TemporaryFolder folder("clipfiles-savefail");
    // One case for each stage that can refuse: an extension no format claims, a target folder that
    // does not exist, and a channel count the format cannot hold.
    const struct
    {
        std::string path;
        int channels;
        std::string error;
    } cases[] = {
        { folder.file("clip.xyz"), 2, "Unable to determine the format of clip.xyz" },
        { folder.file("missing/clip.wav"), 2, "Unable to encode the file clip.wav" },
        { folder.file("clip.mp3"), 3, "MP3 files can only be mono or stereo." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The clip is built in memory, so this test needs no outside tools.
        Document doc(cliptest::makeClip(cliptest::testSignal(c.channels, 1000)));
        EXPECT_FALSE(doc.save(c.path, { 0, 1000 }, ClipFiles::getDefaultAnchorKinds()));
        EXPECT_EQ(doc.host.errors, std::vector<std::string>({ c.error }));
        EXPECT_TRUE(doc.host.started.empty());
    }
    // The folder must be entirely empty, which also shows that "missing" was not created on the
    // way.
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

// A saved range keeps the parts of range anchors inside it and the points
// within it (both ends included), moved to the range's start.
TEST(ClipFilesSave, AnchorsOfASavedRange)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_TRUE(testsupport::havePythonModules("struct"));
    testsupport::TemporaryFolder folder("clipfiles-range");
    Document doc;
    ASSERT_TRUE(doc.open(makeTake(folder, "take.wav", 5.0)));
    const long long second = 44100;
    // Starts at 1.5 s and lasts 2.5 s, so it ends at 4 s and covers the saved range from 2 to 3 s
    // on both sides. Cut to the range it becomes offset 0 with a length of 44100.
    auto region = Anchor::create(AnchorType::Region, second * 3 / 2, second * 5 / 2);
    region->setName("Intro");
    doc.clip->addAnchor(region, false);
    doc.clip->addAnchor(Anchor::create(AnchorType::Marker, 3 * second), false);     // at the end: kept
    doc.clip->addAnchor(Anchor::create(AnchorType::Marker, 3 * second + 1), false); // past it: dropped
    doc.clip->addAnchor(Anchor::create(AnchorType::Marker, 2 * second - 1), false); // before it: dropped
    doc.clip->addAnchor(Anchor::create(AnchorType::TrackSplit, 5 * second / 2), false); // kind not saved
    const std::string part = folder.file("part.wav");
    ASSERT_TRUE(doc.save(part, { 2 * second, 3 * second }, ClipFiles::getDefaultAnchorKinds()));
    EXPECT_TRUE(doc.host.failureMessages().empty());
    const auto points = cuePoints(part);
    // The first pair is the trimmed region. The second is the marker at the end of the range: 3 s
    // - 2 s = 44100, with no length.
    EXPECT_EQ(points, (std::vector<std::pair<long long, long long>>{ { 0, second }, { second, 0 } }));
    // Trimming and moving apply to what is written: the clip keeps its five anchors, and the
    // region still starts at 1.5 s.
    EXPECT_EQ(doc.clip->getAnchorList().size(), 5u);
    EXPECT_EQ(region->getPosition(), second * 3 / 2);
}

// Region files are named from the title, the file name or "Untitled", stay
// inside the target folder whatever the region's name, and repeated names
// are numbered.
TEST(ClipFilesSave, RegionFiles)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_TRUE(testsupport::havePythonModules("struct"));
    testsupport::TemporaryFolder folder("clipfiles-regions");
    const std::string source = makeTake(folder, "gig.wav", 4.0);
    // A title is put directly before the region's name, while a file name or "Untitled" is
    // followed by " - ". The last case mixes path separators with repeats: the first "Intro" keeps
    // its plain name and numbering starts at (2).
    const struct
    {
        const char* title;
        bool saved;
        std::vector<const char*> regions;
        std::set<std::string> expected;
    } cases[] = {
        { "Live", true, { "Intro", "Outro" }, { "LiveIntro.wav", "LiveOutro.wav" } },
        { "", true, { "Intro" }, { "gig - Intro.wav" } },
        { "", false, { "Intro" }, { "Untitled - Intro.wav" } },
        { "", false, { "../x", "a/b", "Intro", "Intro", "Intro" },
          { "Untitled - .._x.wav", "Untitled - a_b.wav", "Untitled - Intro.wav", "Untitled - Intro (2).wav",
            "Untitled - Intro (3).wav" } },
    };
    const long long second = 44100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected.begin()->c_str());
        testsupport::TemporaryFolder target("clipfiles-regions-target");
        Document doc;
        ASSERT_TRUE(doc.open(source));
        // An empty path makes the opened clip look like one that was never saved, which takes the
        // file name away as a source for the names.
        if (!c.saved)
            doc.clip->setProperty(audio::AudioClip::FilePathProperty, std::string(), true);
        if (*c.title != '\0')
            doc.clip->setProperty(md::Title, std::string(c.title), true);
        // The regions lie end to end, half a second each. Five of them take 2.5 s and stay within
        // the 4 s of audio.
        long long at = 0;
        for (const char* name : c.regions)
        {
            auto region = Anchor::create(AnchorType::Region, at, second / 2);
            region->setName(name);
            doc.clip->addAnchor(region, false);
            at += second / 2;
        }
        // This folder does not exist yet, and that is what brings up the question checked below.
        doc.host.musicFolder = files::File(target.file("Music"));
        doc.files->showSaveRegionsDialog();
        ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
        // The missing folder was offered and made.
        ASSERT_EQ(doc.host.questions.size(), 1u);
        EXPECT_EQ(doc.host.questions[0].text,
                  "The target folder " + target.file("Music") + " does not exist. Would you like to create it?");
        EXPECT_EQ(doc.host.dialogChoices.getProperty(ClipFiles::TargetFolderEntry, ""), target.file("Music"));
        EXPECT_EQ(doc.host.storedChoices.size(), 1u);
        std::set<std::string> expected;
        for (const auto& name : c.expected)
            expected.insert("Music/" + name);
        // The folder itself is an entry in the listing, next to the files in it.
        expected.insert("Music");
        // The listing starts one level above "Music", so a region named "../x" that escaped its
        // folder would turn up here.
        EXPECT_EQ(filesIn(target.path()), expected);
        EXPECT_TRUE(doc.host.failureMessages().empty());
        EXPECT_TRUE(doc.host.errors.empty());
    }

    // Existing files are asked about one by one; "No" skips that region.
    // Labels and captions only: the region's own marker is not written.
    testsupport::TemporaryFolder target("clipfiles-regions-ask");
    Document doc;
    ASSERT_TRUE(doc.open(source));
    for (const char* name : { "A", "B" })
    {
        auto region = Anchor::create(AnchorType::Region, second, second);
        region->setName(name);
        doc.clip->addAnchor(region, false);
        // The files carry the names the regions will get, "gig - A.wav" and "gig - B.wav", and a
        // content that tells whether they were replaced.
        std::ofstream(target.file(std::string("gig - ") + name + ".wav")) << "old";
    }
    // Starts from the default choices and changes the folder alone, so the defaults for everything
    // else are tested too.
    PropertyContainer choices = doc.files->createSaveRegionsChoices();
    choices.setProperty(ClipFiles::TargetFolderEntry, target.path().string(), false);
    // Used up in order: "No" for A, "Yes" for B.
    doc.host.answers = { false, true };
    doc.files->saveRegions(choices);
    ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
    ASSERT_EQ(doc.host.questions.size(), 2u);
    EXPECT_EQ(doc.host.questions[0].text,
              "The target file " + target.file("gig - A.wav") + " already exists. Would you like to overwrite it?");
    EXPECT_EQ(fileBytes(target.file("gig - A.wav")), "old");
    EXPECT_EQ(cuePoints(target.file("gig - B.wav")), (std::vector<std::pair<long long, long long>>{}));
    // One second of stereo is 88200 floats, which proves that B was really replaced by audio.
    EXPECT_EQ(codectest::ffmpegSamples(target.file("gig - B.wav")).size(), size_t(2 * second));
}

// Separators and control characters become "_", and so does each dot of a name that is nothing but
// dots; in ".._x" the dots may stay. An empty name becomes "_". The limit is 255 bytes, not
// characters: 254 letters and a two-byte character make 256, so the character is dropped whole and
// 254 bytes remain.
TEST(ClipFilesSave, LegalFileNames)
{
    const struct
    {
        std::string name;
        std::string legal;
    } cases[] = {
        { "Intro", "Intro" },   { "../x", ".._x" }, { "a/b\\c", "a_b_c" }, { "..", "__" },
        { ".", "_" },           { "", "_" },        { "tab\there", "tab_here" },
        { std::string(300, 'a'), std::string(255, 'a') },
        // Cut before a character that would not fit whole.
        { std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipFiles::makeLegalFileName(c.name), c.legal) << c.name;
}

// "Save Selection As..." proposes a sibling of the clip's file and keeps the
// clip's identity; "Create Clip from Selection" opens the chosen audio once
// suffixed.
TEST(ClipFilesSave, SelectionAsFileAndAsClip)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    testsupport::TemporaryFolder folder("clipfiles-selection");
    const std::string song = makeTake(folder, "song.wav", 3.0);
    Document doc;
    ASSERT_TRUE(doc.open(song));
    // The edit leaves the clip modified, so the check below can show that exporting a part does
    // not count as saving the clip.
    doc.clip->deleteSelection(Selection::fromTimeRange(0, 10));
    // The remembered extension shapes the proposal, and the file then chosen has another one. So
    // .flac is proposed, .wav is written, and .wav is remembered.
    doc.host.settings["LastAudioExtension"] = ".flac";
    // The working folder is set but must not be used yet: as long as the clip has a file, the
    // proposal goes next to that file.
    doc.host.workingDirectory = files::File(folder.file("cwd"));
    doc.host.chosenFile = files::File(folder.file("part.wav"));
    doc.files->exportTimeRange({ 44100, 88200 });
    ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
    EXPECT_EQ(doc.host.proposedFiles.back().getFullPath(), folder.file("song - Selection.flac"));
    EXPECT_EQ(codectest::ffmpegSamples(folder.file("part.wav")).size(), size_t(2 * 44100));
    EXPECT_EQ(doc.host.settings["LastAudioExtension"], ".wav");
    EXPECT_TRUE(doc.clip->isModified());
    EXPECT_EQ(doc.host.viewName, "song.wav");
    EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), song);

    doc.clip->setProperty(audio::AudioClip::FilePathProperty, std::string(), true);
    doc.host.chosenFile = files::File();
    doc.files->exportTimeRange({ 0, 10 });
    // Without a path there is neither a folder nor a name to build on, so the proposal is a bare
    // "Selection" in the working folder. Its extension is the .wav remembered from the export
    // above.
    EXPECT_EQ(doc.host.proposedFiles.back().getFullPath(), folder.file("cwd") + "/Selection.wav");

    // "Save As..." of a never-saved clip proposes the view's name with the
    // remembered extension in the working folder.
    doc.host.viewName = "Recording 1";
    doc.host.settings["LastAudioExtension"] = ".aiff";
    EXPECT_FALSE(doc.files->saveFileAs());
    EXPECT_EQ(doc.host.proposedFiles.back().getFullPath(), folder.file("cwd") + "/Recording 1.aiff");
    // With no extension remembered .wav is the fallback, and with no working folder the proposal
    // is a name without any directory.
    doc.host.settings.erase("LastAudioExtension");
    doc.host.workingDirectory = files::File();
    EXPECT_FALSE(doc.files->saveFileAs());
    EXPECT_EQ(doc.host.proposedFiles.back().getFullPath(), "Recording 1.wav");
    // Puts the name back, because the title of the new clip below is built from it.
    doc.host.viewName = "song.wav";

    Selection selection = Selection::fromTimeRange(44100, 88200);
    // Selects the second channel alone, so the new clip is mono and its channel 0 must match
    // channel 1 of the source.
    selection.setChannelSelection(ChannelSelection({ false, true }));
    doc.files->createClipFromSelection(selection);
    ASSERT_EQ(doc.host.createdClips.size(), 1u);
    // These references point into createdClips. They are last used before the next call appends to
    // that vector, which may move its elements.
    const auto& [created, name] = doc.host.createdClips[0];
    EXPECT_EQ(name, "song.wav (selection)");
    EXPECT_EQ(created->getNumOfChannels(), 1);
    EXPECT_EQ(created->getLength(), 44100);
    const audio::Signal32 all = cliptest::readClip(*doc.clip);
    const audio::Signal32 part = cliptest::readClip(*created);
    // The selection counts in samples of the edited clip, so the comparison reads that clip as it
    // is now, from 44100 on.
    EXPECT_EQ(std::memcmp(part.getReadPointer(0), all.getReadPointer(1) + 44100, 44100 * sizeof(float)), 0);

    doc.host.viewName = name;
    doc.files->createClipFromSelection(selection);
    // An empty range creates no clip, which is why the count below is 2 and not 3.
    doc.files->createClipFromSelection(Selection::fromTimeRange(5, 5));
    ASSERT_EQ(doc.host.createdClips.size(), 2u);
    EXPECT_EQ(doc.host.createdClips[1].second, "song.wav (selection)");
}

// Captions travel in a side file only when the application has a captions
// editor; "Save As..." asks before it replaces one, and before it replaces
// an MP4 that held more than audio. "No" saves nothing.
TEST(ClipFilesSave, CaptionsAndVideoQuestions)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("clipfiles-captions");
    const std::string talk = makeTake(folder, "talk.wav", 1.0);
    std::ofstream(folder.file("talk.captions")) << "old";
    for (const bool editor : { false, true })
    {
        SCOPED_TRACE(editor ? "with a captions editor" : "without one");
        Document doc;
        // Set before opening, because opening already loads the side file when there is an editor.
        doc.host.captionsEditor = editor;
        ASSERT_TRUE(doc.open(talk));
        EXPECT_EQ(doc.host.loadedCaptions, editor ? std::vector<files::File>{ files::File(folder.file("talk.captions")) }
                                                  : std::vector<files::File>{});
        doc.clip->addAnchor(Anchor::create(AnchorType::Caption, 100, 200), false);
        ASSERT_TRUE(doc.clip->containsCaptions());

        // In place: the side file is written without a question.
        ASSERT_TRUE(doc.files->saveToDefault());
        ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
        // talk.captions exists in both passes, so this shows that saving in place replaces the
        // clip's own side file without asking.
        EXPECT_TRUE(doc.host.questions.empty());
        EXPECT_EQ(doc.host.savedCaptions.size(), editor ? 1u : 0u);

        // Save As over an existing side file asks first.
        const std::string other = folder.file(editor ? "other.wav" : "other2.wav");
        std::ofstream(folder.file(editor ? "other.captions" : "other2.captions")) << "keep";
        doc.host.chosenFile = files::File(other);
        doc.host.answers = { false };
        EXPECT_FALSE(doc.files->saveFileAs());
        ASSERT_EQ(doc.host.questions.size(), 1u);
        EXPECT_EQ(doc.host.questions[0].title, "Overwrite Captions File?");
        EXPECT_EQ(doc.host.questions[0].text,
                  std::string("This clip contains captions that will be saved to the file \"") +
                      (editor ? "other.captions" : "other2.captions") +
                      "\", and a file with the same name is already present in the target folder. Would you like to "
                      "proceed and overwrite the file?");
        // The answer is needed before the audio is written: after a "No" the target must not exist
        // at all.
        EXPECT_FALSE(fs::exists(other));
    }

    Document doc;
    ASSERT_TRUE(doc.open(talk));
    doc.clip->setProperty(md::VideoFile, true, true);
    // The upper-case extension shows that the format is recognised whatever the case of the
    // letters.
    const std::string movie = folder.file("movie.MP4");
    std::ofstream(movie) << "video";
    doc.host.chosenFile = files::File(movie);
    doc.host.answers = { false };
    EXPECT_FALSE(doc.files->saveFileAs());
    ASSERT_EQ(doc.host.questions.size(), 1u);
    EXPECT_EQ(doc.host.questions[0].title, "Overwrite File with Audio Only?");
    EXPECT_EQ(doc.host.questions[0].text, "You are about to replace the file \"movie.MP4\" with a file that only "
                                          "contains audio. Are you sure that you want to proceed?");
    // The old content is still there, so the question came before the file was opened for writing.
    EXPECT_EQ(fileBytes(movie), "video");
    EXPECT_EQ(doc.host.viewName, "talk.wav");
}
