/*
 * Proves that a clip's recovery record brings the clip back, or is refused with the right status.
 * Records are built in memory, copied on disk, put together by hand and left behind by child
 * processes killed in the middle of their work. The child tests are disabled ones that a parent
 * test starts by name in the same binary; the two share a folder through an environment variable,
 * and lines the child prints pace the parent. The folder for temporary audio is one static setting
 * for the whole process, so a test sets it before making clips and clears it afterwards. The last
 * part reads a system call trace to check the order of writes, syncs and renames.
 */
#include "core/audio/NumberFormat.h"
#include "core/files/MemoryStream.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/ClipRecovery.h"
#include "document/ReverseTask.h"
#include "document/SpecialPasteTask.h"
#include "document/TransferTasks.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/WaveEncoder.h"
#include "document/TemporaryAudio.h"
#include "document/tests/support/ChildProcess.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace velk;
using namespace velk::cliptest;
using audio::ClipRecovery;
using audio::PasteMode;
using Status = ClipRecovery::Status;
using codectest::quoted;
using codectest::run;
namespace fs = std::filesystem;

namespace
{
// A clip whose audio lies in a store of its own manager, as after an import.
std::shared_ptr<AudioClip> storedClip(const Signal32& samples, double rate)
{
    // The clip gets its format first because the store below copies it from the clip. The segments
    // then come from the clip's own manager, so a record of this clip names no other manager.
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(AudioFormat(samples.getNumOfChannels(), rate));
    auto manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    store->setFormat(clip->getAudioFormat());
    {
        // The writer lives only in this inner scope, so it is gone before the store is committed.
        auto writer = store->createAudioWriter();
        writer->write(samples);
    }
    // The commit yields segments indexed by channel; each goes to the start of its own channel. No
    // change is committed on the clip here, so a test that needs a written record has to cause one
    // itself.
    const auto segments = manager->commit(store);
    for (int c = 0; c < samples.getNumOfChannels(); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[size_t(c)], false);
    return clip;
}

// The test's temporary folder doubles as the clips' folder while it lives.
class RecoveryFolder
{
public:
    // The member is built before this body runs and destroyed after the destructor's body, so the
    // static setting names the folder only while it exists. Two of these alive at once would
    // overwrite each other's setting.
    explicit RecoveryFolder(const std::string& name) : folder(name)
    {
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.file("")));
    }
    ~RecoveryFolder() { audio::TemporarySegmentManager::setTemporaryFolder(files::File()); }
    std::string path() const { return folder.file(""); }
    codectest::TempFolder folder;
};

// A file that cannot be opened gives an empty vector, just as an empty file does, so compare the
// result with bytes known not to be empty.
std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends the value's bytes in the machine's own order. Callers spell out the type because it
// fixes the field's width: put<uint16_t>(out, 1) adds two bytes, while a deduced int would add
// four and shift everything after it.
template <typename T>
void put(std::vector<uint8_t>& out, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The manager's part of a record on its own. Its length depends on the manager, so tests call this
// to measure where the fields behind it begin.
std::vector<uint8_t> managerBlock(const audio::TemporarySegmentManager& manager)
{
    auto stream = std::make_shared<files::MemoryStream>();
    manager.saveState(stream);
    return stream->toVector();
}

// Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
// "aaa", at 0 and at 1.
size_t occurrences(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    size_t count = 0;
    for (auto it = haystack.begin();
         (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
        ++count;
    return count;
}

// The recovery records ("clip<n>.tmp") in a folder.
std::vector<std::string> recordsIn(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        // More than 8 characters means at least one between "clip" and ".tmp", so "clip.tmp"
        // itself is left out. What stands between them is not checked for digits here.
        if (name.rfind("clip", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".tmp")
            found.push_back(entry.path().string());
    }
    return found;
}

// Works on bytes in memory, so the clip may stay alive, whereas recover refuses the record file of
// a live clip. The map comes from the caller: records parsed with the same map share the managers
// they name.
ClipRecovery::Result roundTrip(AudioClip& clip, ClipRecovery::ManagerMap& managers)
{
    const auto bytes = ClipRecovery::serialise(clip);
    return ClipRecovery::parse(bytes.data(), bytes.size(), managers);
}

// One bit per channel: { false, true } selects the second channel of a stereo clip only.
Selection channelSelection(long long b, long long e, std::vector<bool> bits)
{
    Selection s = Selection::fromTimeRange(b, e);
    s.setChannelSelection(ChannelSelection(bits.begin(), bits.end()));
    return s;
}

// The count is the total of task ends since the recorder was attached, not the number still to
// come. After the end, the task's follow-up function, if it has one, is called here on the test's
// own thread. A failed assertion leaves only this helper; the calling test goes on.
void waitForTask(AudioClip& clip, ClipRecorder& recorder, int count, const std::shared_ptr<BaseTask>& task = nullptr)
{
    (void) clip;
    ASSERT_TRUE(recorder.waitForEnds(count));
    if (task != nullptr && task->getPostTaskFunction())
        task->getPostTaskFunction()();
}

} // namespace

// The mono record is spelled out field by field, so a change of order or width shows up as a byte
// difference. The cases after it check meaning instead: edit a clip, serialise, parse, and compare
// what can be read back.
TEST(Recovery, RecordLayoutAndRoundTrips)
{
    RecoveryFolder folder("recovery_layout");
    const Signal32 mono = testSignal(1, 1000, 3);
    auto clip = storedClip(mono, 44100.0);
    const auto manager = clip->getSegmentManager();
    const auto segment = clip->getSegmentList(0).front();
    const auto* store = dynamic_cast<audio::TemporaryAudio*>(segment.source.get());
    ASSERT_NE(store, nullptr);

    // The exact bytes of a mono clip with one segment of its own store.
    std::vector<uint8_t> expected;
    // The head is 8 bytes of sample rate, 2 of channel count and 2 per channel for its speaker,
    // which makes 12 for mono and 14 for stereo. The manager's block follows directly; other tests
    // compute offsets from this.
    put<double>(expected, 44100.0);
    put<uint16_t>(expected, 1);
    put<uint16_t>(expected, uint16_t(clip->getAudioFormat().speakers[0]));
    const auto block = managerBlock(*manager);
    expected.insert(expected.end(), block.begin(), block.end());
    // Each channel has a 4-byte segment count and then its segments. The last 2-byte field before
    // the id is the segment's kind: 0 for a range of a store, 1 for silence.
    put<uint32_t>(expected, 1);
    put<int64_t>(expected, 0);
    put<int64_t>(expected, 1000);
    put<uint16_t>(expected, 0);
    put<uint16_t>(expected, 0);
    // The clip's own manager is named by its 16-byte id alone, since its block already stands in
    // the head. A manager first met in a segment has its whole block after the id, as the manager
    // test further down builds it.
    uint8_t id[16];
    manager->getId().copyBytesTo(id);
    expected.insert(expected.end(), id, id + 16);
    // Format and offsets are asked of the store, because where the samples lie within the
    // manager's files is not for the test to fix. The 1000 between them and the level count is the
    // store's length in frames.
    put<uint16_t>(expected, uint16_t(store->getNumberFormat()));
    put<int64_t>(expected, store->getAudioOffset());
    put<int64_t>(expected, store->getEnvelopeOffset());
    put<int64_t>(expected, 1000);
    put<int64_t>(expected, store->getNumOfEnvelopeLevels());
    for (int i = 0; i < 12; ++i)
        put<uint32_t>(expected, 0);
    put<uint16_t>(expected, 5);
    put<int32_t>(expected, 4);
    put<int32_t>(expected, 4);
    put<float>(expected, 120.0f);
    put<int32_t>(expected, 69);
    put<float>(expected, 0.0f);
    put<int32_t>(expected, 0);
    put<int32_t>(expected, 0);
    put<uint32_t>(expected, 0);
    // The clip has no anchors, so the tail of its record must equal what an empty AnchorSupport
    // writes.
    auto anchors = std::make_shared<files::MemoryStream>();
    AnchorSupport().saveAnchorState(anchors);
    const auto anchorBytes = anchors->toVector();
    expected.insert(expected.end(), anchorBytes.begin(), anchorBytes.end());
    EXPECT_EQ(ClipRecovery::serialise(*clip), expected);

    // A change writes exactly that to the record file.
    clip->initChange(false, "touch");
    // Nothing is edited between the two calls, so the file must hold the same bytes as the record
    // built by hand.
    clip->commitChange();
    EXPECT_EQ(bytesOf(clip->getRecoveryPath()), expected);

    // Each edit gets a fresh stereo clip of 10,000 frames, so cases cannot affect each other. The
    // check receives the edited clip and the one parsed from its record.
    struct Case
    {
        const char* name;
        std::function<void(AudioClip&)> edit;
        std::function<void(AudioClip& original, AudioClip& recovered)> check;
    };
    const std::vector<Case> cases {
        { "a second manager's block is written once",
          [](AudioClip& c) {
              // The clipboard and the other clip end with this function, while the pasted segments
              // stay in the edited clip. Pasting the same board twice gives the record several
              // segments of one foreign manager, whose block must still appear once.
              auto other = storedClip(testSignal(2, 3000, 5), 44100.0);
              Clipboard board;
              other->copy(Selection::fromTimeRange(0, 3000), board);
              c.smoothSplices = false;
              c.paste(Selection(), 100, board, PasteMode::Insert, true);
              c.paste(Selection(), 5000, board, PasteMode::Insert, true);
          },
          [](AudioClip& original, AudioClip& recovered) {
              const auto bytes = ClipRecovery::serialise(original);
              // The insert at frame 100 splits the first segment, so segment 0 is the clip's own
              // audio 0..100 and segment 1 is the first pasted range, which leads to the other
              // manager.
              const auto& otherStore = dynamic_cast<audio::TemporaryAudio&>(
                  *original.getSegmentList(0)[1].source);
              EXPECT_EQ(occurrences(bytes, managerBlock(*otherStore.getManager())), 1u);
              EXPECT_TRUE(sameBits(readClip(recovered), readClip(original)));
          } },
        { "a muted range comes back as silence",
          [](AudioClip& c) {
              c.smoothSplices = false;
              c.mute(Selection::fromTimeRange(3000, 4000));
          },
          [](AudioClip& original, AudioClip& recovered) {
              const Signal32 back = readClip(recovered);
              EXPECT_TRUE(sameBits(back, readClip(original)));
              // The range ends before frame 4000, so 3500 lies in its middle and 3999 is the last
              // muted frame.
              EXPECT_EQ(back.getReadPointer(0)[3500], 0.0f);
              EXPECT_EQ(back.getReadPointer(1)[3999], 0.0f);
          } },
        { "metadata and anchors survive, the caption client does not",
          [](AudioClip& c) {
              c.setProperty(AudioClip::TitleProperty, Variant(std::string("Title")), false);
              c.setProperty(4097, Variant(std::string("Artist")), false);
              c.setProperty(AudioClip::CaseNumberProperty, Variant(std::string("42")), false);
              c.setProperty(AudioClip::ClientProperty, Variant(std::string("Client")), false);
              c.setProperty(AudioClip::TempoProperty, Variant(96.5f), false);
              c.setProperty(AudioClip::FilePathProperty, Variant(std::string("/music/take.wav")), false);
              c.addAnchor(Anchor::create(AnchorType::Region, 100, 900), true);
          },
          [](AudioClip&, AudioClip& recovered) {
              EXPECT_EQ(recovered.getProperty<std::string>(AudioClip::TitleProperty, ""), "Title");
              EXPECT_EQ(recovered.getProperty<std::string>(4097, ""), "Artist");
              EXPECT_EQ(recovered.getProperty<std::string>(AudioClip::CaseNumberProperty, ""), "42");
              EXPECT_FALSE(recovered.hasProperty(AudioClip::ClientProperty));
              EXPECT_EQ(recovered.getProperty<float>(AudioClip::TempoProperty, 0.0f), 96.5f);
              EXPECT_EQ(recovered.getProperty<std::string>(AudioClip::FilePathProperty, ""), "/music/take.wav");
              ASSERT_EQ(recovered.getNumOfAnchors(), 1u);
              EXPECT_EQ(recovered.getAnchorList().front()->getType(), AnchorType::Region);
              EXPECT_EQ(recovered.getAnchorList().front()->getLength(), 900);
          } },
        { "a mono store in one channel of a stereo clip",
          [](AudioClip& c) {
              // The pasted samples lie in channel 0 of their store but in channel 1 of the clip,
              // so the record has to keep the two apart. The check at frame 1500 falls inside the
              // overwritten range 1000..3000.
              auto other = storedClip(testSignal(1, 2000, 8), 44100.0);
              Clipboard board;
              other->copy(Selection::fromTimeRange(0, 2000), board);
              c.smoothSplices = false;
              c.paste(channelSelection(1000, 3000, { false, true }), 0, board, PasteMode::Overwrite, true);
          },
          [](AudioClip& original, AudioClip& recovered) {
              const auto bytes = ClipRecovery::serialise(original);
              const Signal32 back = readClip(recovered);
              EXPECT_TRUE(sameBits(back, readClip(original)));
              EXPECT_NE(back.getReadPointer(1)[1500], back.getReadPointer(0)[1500]);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto stereo = storedClip(testSignal(2, 10000, 4), 44100.0);
        c.edit(*stereo);
        // A new map for each case, so that parsing cannot pick up a manager opened for an earlier
        // one.
        ClipRecovery::ManagerMap managers;
        auto result = roundTrip(*stereo, managers);
        ASSERT_EQ(result.status, Status::Recovered);
        c.check(*stereo, *result.clip);
        // The recovered clip serialises to the same record.
        // The recovered clip serialises to the same record up to the anchors
        // (their loader fills in every property's default).
        auto prefix = [](const std::vector<uint8_t>& bytes) {
            // Cuts the record at the first place where the tag occurs. If the tag is not found,
            // the search returns the end and the whole record is compared.
            const std::string tag = "UBRF";
            return std::vector<uint8_t>(bytes.begin(), std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()));
        };
        EXPECT_EQ(prefix(ClipRecovery::serialise(*result.clip)), prefix(ClipRecovery::serialise(*stereo)));
        EXPECT_EQ(result.clip->getPositionList(true), stereo->getPositionList(true));
    }
}

// Goes through the results a record can have: in use, recovered, empty, damaged and missing. The
// order matters: the manager's files are unlinked last, since the steps before need them.
TEST(Recovery, RecordFilesFromDiskAndTheirFailures)
{
    RecoveryFolder folder("recovery_files");
    auto clip = storedClip(testSignal(2, 5000, 2), 48000.0);
    clip->smoothSplices = false;
    clip->deleteSelection(Selection::fromTimeRange(10, 20));
    const std::string livePath = clip->getRecoveryPath();
    ClipRecovery::ManagerMap managers;
    // Held by a live clip: refused, also within one process.
    EXPECT_EQ(ClipRecovery::recover(livePath, managers).status, Status::InUse);

    // A copy of the record: recovered, replaced by a record of its own.
    const std::string copyPath = folder.folder.file("clip1.tmp");
    // No clip holds the copy, so it can be recovered although the original is still live. The clip
    // has no anchors, so the two record files can be compared whole and not just up to the
    // anchors.
    fs::copy_file(livePath, copyPath);
    auto result = ClipRecovery::recover(copyPath, managers);
    ASSERT_EQ(result.status, Status::Recovered);
    EXPECT_FALSE(fs::exists(copyPath));
    EXPECT_TRUE(fs::exists(result.clip->getRecoveryPath()));
    EXPECT_EQ(bytesOf(result.clip->getRecoveryPath()), bytesOf(livePath));
    EXPECT_TRUE(sameBits(readClip(*result.clip), readClip(*clip)));

    // Empty and damaged records.
    const std::string empty = folder.folder.file("clip2.tmp");
    std::ofstream(empty).close();
    EXPECT_EQ(ClipRecovery::recover(empty, managers).status, Status::Empty);
    const auto bytes = ClipRecovery::serialise(*clip);
    // Tries the record at every shorter length. Zero bytes are Empty, and any other cut is
    // Damaged, even one that lacks only the last byte, so a half-written record cannot pass as a
    // complete one.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        const auto r = ClipRecovery::parse(bytes.data(), cut, managers);
        ASSERT_EQ(r.status, cut == 0 ? Status::Empty : Status::Damaged) << "cut at " << cut;
    }
    // Counts far beyond the bytes left fail without allocating for them.
    std::vector<uint8_t> huge = bytes;
    // Offset of the first channel's segment count: 8 for the rate, 2 for the channel count, 2
    // speakers of 2 bytes, then the manager's block. Four bytes of 0xff make that count
    // 4,294,967,295.
    const size_t firstCount = 8 + 2 + 4 + managerBlock(*clip->getSegmentManager()).size();
    std::memset(huge.data() + firstCount, 0xff, 4);
    EXPECT_EQ(ClipRecovery::parse(huge.data(), huge.size(), managers).status, Status::Damaged);
    // The own manager's files gone: the clip is given up.
    ::unlink(clip->getSegmentManager()->getAudioPath().c_str());
    ::unlink(clip->getSegmentManager()->getEnvelopePath().c_str());
    // The old map may still hold the manager opened by the recoveries above. With an empty one,
    // parse has to look for the files again and finds them gone.
    ClipRecovery::ManagerMap fresh;
    EXPECT_EQ(ClipRecovery::parse(bytes.data(), bytes.size(), fresh).status, Status::Missing);
}

TEST(Recovery, ClipsSharingAManagerKeepItUntilTheLastGoes)
{
    RecoveryFolder folder("recovery_shared");
    auto first = storedClip(testSignal(2, 8000, 6), 44100.0);
    AudioClip second(*first); // shares the manager
    second.smoothSplices = false;
    second.deleteSelection(Selection::fromTimeRange(0, 100));
    first->mute(Selection::fromTimeRange(0, 100));
    const std::string audioPath = first->getSegmentManager()->getAudioPath();

    // Both records are parsed with one map and name the same manager id, so they must end up with
    // one manager object. It is not the object the original clips use: parsing opens the same
    // files a second time.
    ClipRecovery::ManagerMap managers;
    auto a = roundTrip(*first, managers);
    auto b = roundTrip(second, managers);
    ASSERT_EQ(a.status, Status::Recovered);
    ASSERT_EQ(b.status, Status::Recovered);
    EXPECT_EQ(a.clip->getSegmentManager(), b.clip->getSegmentManager());
    EXPECT_NE(a.clip->getSegmentManager(), first->getSegmentManager());
    EXPECT_EQ(managers.size(), 1u);

    // Read now, because the clip is emptied two lines down.
    const Signal32 expected = readClip(second);
    // Lets go of the owners one by one: both original clips, the map, then the first recovered
    // clip. The audio file must outlive even the manager object that made it, and disappear only
    // with the last recovered clip.
    first.reset();
    second = AudioClip();
    managers.clear();
    a.clip.reset();
    EXPECT_TRUE(fs::exists(audioPath));
    EXPECT_TRUE(sameBits(readClip(*b.clip), expected));
    b.clip.reset();
    EXPECT_FALSE(fs::exists(audioPath));
}

// Child jobs -------------------------------------------------------------------


namespace
{
// Slows every block down, so an apply over a whole clip runs for seconds.
class SlowProcessor : public FactorProcessor
{
public:
    // Every block costs at least 20 ms, so a hundred blocks take two seconds or more. The factor
    // 0.9 changes the samples, so audio from an unfinished apply would show up in the comparison.
    SlowProcessor() : FactorProcessor(0.9f) {}
    Signal32 process(const Signal32& input, bool bypass) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FactorProcessor::process(input, bypass);
    }
};

// The atomic exchange lets just the first update through, whichever thread it comes from. The
// parent waits for this single line as proof that the slow apply is under way.
class ProgressListener : public BaseTask::Listener
{
public:
    void taskCompleted(BaseTask*) override {}
    void taskStatusUpdate(BaseTask*, const std::string&, float) override
    {
        if (!told.exchange(true))
            tellParent("PROGRESS");
    }
    std::atomic<bool> told { false };
};

// Name of the environment variable through which the parent tells a child which folder to work in.
const char* const childFolderVariable = "VELK_RECOVERY_FOLDER";
} // namespace

namespace
{
// Anchors found in the file go into the object the caller passes, which the import task then gets
// as well. The error text stays in here, so a caller can only check the returned pointer.
std::shared_ptr<files::BaseAudioDecoder> openFile(const std::string& path, std::shared_ptr<AnchorSupport> anchors)
{
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    std::string error;
    return formats.createAudioDecoderFromFile(files::File(path), error, std::move(anchors));
}

// Saves the clip as 32-bit float WAV with its title, artist and anchors.
bool exportClip(AudioClip& clip, const std::string& path)
{
    auto encoder = std::make_shared<files::WaveEncoder>();
    // 32-bit float keeps the clip's samples from being rounded to integers, so two exports of
    // equal clips can be compared bit by bit.
    encoder->setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Float32), false);
    for (const int id : { int(files::metadata::Title), int(files::metadata::Artist) })
        if (clip.hasProperty(id))
            encoder->setProperty(id, clip.getVariant(id), false);
    auto anchors = std::make_shared<AnchorSupport>();
    AnchorSupport::copyAnchors(clip, *anchors, 0);
    encoder->setAnchorSupport(anchors);
    if (!encoder->createFile(files::File(path), clip.getAudioFormat()))
        return false;
    TaskLog log;
    // The task is run directly on this thread and not started on the clip, so its last logged
    // event tells the outcome as soon as run returns. The clip's own recorder counts nothing for
    // it.
    editing::ExportAudioTask task("Save", encoder, clip.createAudioReader(0), 0, clip.getLength(), &log);
    task.run();
    return log.events.back() == "completed";
}

// The counter is the caller's and is raised before the wait, so the first task waits for 1 end,
// the second for 2. Any other task that ends on this clip must be counted in it too, or a later
// wait returns early.
void runOnClip(AudioClip& clip, ClipRecorder& recorder, int& ended, std::shared_ptr<BaseTask> task)
{
    clip.startTask(task);
    ASSERT_TRUE(recorder.waitForEnds(++ended));
    ASSERT_EQ(recorder.events.back(), "completed");
}
} // namespace

// The edits of the crash test, ending in a slow apply that the parent kills.
TEST(RecoveryChild, DISABLED_EditThenHang)
{
    // The parent sets this variable when it starts the child. The test cannot run without it,
    // since a string cannot be built from a null pointer.
    const std::string folder = std::getenv(childFolderVariable);
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder));
    auto clip = std::make_shared<AudioClip>();
    clip->smoothSplices = false;
    ClipRecorder recorder;
    clip->addListener(&recorder);
    int ended = 0;
    auto anchors = std::make_shared<AnchorSupport>();
    auto decoder = openFile(folder + "/source.wav", anchors);
    ASSERT_NE(decoder, nullptr);
    runOnClip(*clip, recorder, ended,
              std::make_shared<editing::ImportAudioTask>("Open", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0,
                                                         anchors));

    clip->deleteSelection(Selection::fromTimeRange(1000, 5000));
    auto mono = storedClip(testSignal(1, 10000, 12), 44100.0);
    Clipboard board;
    mono->copy(Selection::fromTimeRange(0, 10000), board);
    clip->paste(channelSelection(20000, 30000, { false, true }), 0, board, PasteMode::Overwrite, true);
    clip->mute(Selection::fromTimeRange(40000, 41000));
    // Starts a task of its own, so its end is waited for and counted before the next edit.
    clip->applyProcessor(Selection::fromTimeRange(0, clip->getLength()), std::make_shared<FactorProcessor>(0.5f));
    ASSERT_TRUE(recorder.waitForEnds(++ended));
    clip->addAnchor(Anchor::create(AnchorType::Region, 50000, 10000), true);
    // By now the marker stands at 132300 - 4000 = 128300 and the region covers 50000..60000, so
    // the reversed range 140000..200000 touches neither.
    runOnClip(*clip, recorder, ended, std::make_shared<editing::ReverseTask>(clip, Selection::fromTimeRange(140000, 200000)));
    auto other = storedClip(testSignal(1, 48000, 13), 48000.0);
    Clipboard converted;
    other->copy(Selection::fromTimeRange(0, 48000), converted);
    // The clipboard is at 48 kHz and the clip at 44.1 kHz, so the paste runs as a converting task.
    // One second goes in at frame 60000: the marker moves by 44,100, and the region, which starts
    // before that, stays.
    auto task = clip->paste(Selection(), 60000, converted, PasteMode::Insert, true);
    waitForTask(*clip, recorder, ++ended, task);

    // The reference is taken after the last finished edit and before the slow one, so it holds
    // what recovery has to bring back. READY is sent once the file is complete.
    ASSERT_TRUE(exportClip(*clip, folder + "/ref.wav"));
    tellParent("READY");
    ProgressListener progress;
    auto slow = std::make_shared<editing::ApplyProcessorTask>("Slow", clip.get(),
                                                              Selection::fromTimeRange(0, clip->getLength()),
                                                              std::make_shared<SlowProcessor>(), 2048, 1.0f, 0.0f);
    // Attached before the start, so that the first progress update is not missed.
    slow->addListener(&progress);
    clip->startTask(slow);
    // Keeps the process alive until the parent kills it. Were the test to return, the clips would
    // be destroyed in the ordinary way and there would be no crash to recover from.
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// The parent makes a tagged source file, lets the child edit it, kills the child during the slow
// apply and recovers from what lies in the folder. The recovered clip must match the child's own
// export sample by sample.
TEST(Recovery, SurvivesKillDuringAnEdit)
{
    for (const char* tool : { "sox", "ffmpeg", "cmp" })
        ASSERT_TRUE(codectest::haveTool(tool)) << tool << " is required";
    codectest::TempFolder folder("recovery_kill");
    const std::string dir = folder.file("");
    // 10 s of stereo by sox, title and artist by ffmpeg, a cue marker at 3 s.
    const std::string raw = folder.file("raw.wav"), source = folder.file("source.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(raw) + " synth 10 sine 440 pinknoise gain -6").status, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(raw) + " -metadata title='Night Take' -metadata artist='The Players' "
                  + quoted(source))
                  .status,
              0);
    // Appends a cue chunk with one marker at 3 s: 3 * 44100 = 132300. Its size is 28, made of 4
    // bytes for the number of points and 24 for the point. The size in the file's header is then
    // rewritten to cover the added chunk.
    const std::string addCue = R"(
import struct, sys
p = sys.argv[1]
d = open(p, 'rb').read()
cue = b'cue ' + struct.pack('<II', 28, 1) + struct.pack('<II4sIII', 1, 132300, b'data', 0, 0, 132300)
d = d + cue
open(p, 'wb').write(d[:4] + struct.pack('<I', len(d) - 8) + d[8:])
)";
    std::ofstream(folder.file("cue.py")) << addCue;
    ASSERT_EQ(run("/usr/bin/python3 " + quoted(folder.file("cue.py")) + " " + quoted(source)).status, 0);

    // Home and cache point into the test's folder as well, so files a program keeps in those
    // places stay out of the user's own.
    ChildProcess child("RecoveryChild.DISABLED_EditThenHang",
                       { { childFolderVariable, dir }, { "HOME", dir }, { "XDG_CACHE_HOME", dir } });
    ASSERT_TRUE(child.started());
    // If no line arrives, the text "timeout" takes its place, so the assertion fails with a
    // readable value and nothing is read from an empty optional.
    ASSERT_EQ(child.readLine(60000).value_or("timeout"), "READY");
    ASSERT_EQ(child.readLine(60000).value_or("timeout"), "PROGRESS");
    {
        // Every record is held by a live clip of the child.
        ClipRecovery::ManagerMap managers;
        // Counted because the loop would also pass if it found no record at all.
        int live = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("clip", 0) == 0)
            {
                EXPECT_EQ(ClipRecovery::recover(entry.path().string(), managers).status, Status::InUse);
                ++live;
            }
        EXPECT_GE(live, 1);
    }
    child.kill();

    // Set in the parent too, because a recovered clip writes a new record of its own.
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(dir));
    ClipRecovery::ManagerMap managers;
    std::vector<std::shared_ptr<AudioClip>> recovered;
    // The list is complete before the first recovery. Each recovery replaces a record by a new
    // one, which a directory walk still in progress could come across.
    const std::vector<std::string> records = recordsIn(dir);
    for (const auto& path : records)
    {
        auto result = ClipRecovery::recover(path, managers);
        if (result.status == Status::Recovered)
            recovered.push_back(result.clip);
        else
            EXPECT_EQ(result.status, Status::Empty) << path;
    }
    // The child also made helper clips for its pastes. Their records may be empty, but exactly one
    // record, that of the edited clip, may hold a clip.
    ASSERT_EQ(recovered.size(), 1u);
    AudioClip& clip = *recovered.front();
    ASSERT_TRUE(exportClip(clip, folder.file("rec.wav")));
    // Decoding both files to bare samples leaves out headers and tags, so cmp judges the audio
    // alone.
    ASSERT_EQ(run("ffmpeg -v error -i " + quoted(folder.file("ref.wav")) + " -f f32le " + quoted(folder.file("ref.raw"))).status, 0);
    ASSERT_EQ(run("ffmpeg -v error -i " + quoted(folder.file("rec.wav")) + " -f f32le " + quoted(folder.file("rec.raw"))).status, 0);
    // Guards against two empty or short files being equal. The expected length is 441000 - 4000 +
    // 44100 = 481,100 frames, at 8 bytes each about 3.8 million bytes.
    EXPECT_GT(fs::file_size(folder.file("ref.raw")), 3000000u);
    EXPECT_EQ(run("cmp " + quoted(folder.file("ref.raw")) + " " + quoted(folder.file("rec.raw"))).status, 0);
    // The killed apply would have scaled everything by 0.9: its half-rendered store is not in the clip.
    EXPECT_EQ(clip.getProperty<std::string>(AudioClip::TitleProperty, ""), "Night Take");
    EXPECT_EQ(clip.getProperty<std::string>(4097, ""), "The Players");
    std::vector<std::pair<AnchorType, long long>> anchors;
    for (const auto& anchor : clip.getAnchorList())
        anchors.emplace_back(anchor->getType(), anchor->getPosition());
    // The marker moved by the delete (-4,000) and the converting paste (+44,100).
    EXPECT_EQ(anchors, (std::vector<std::pair<AnchorType, long long>> { { AnchorType::Marker, 132300 - 4000 + 44100 },
                                                                         { AnchorType::Region, 50000 } }));
    const auto probe = codectest::ffprobe(folder.file("rec.wav"));
    EXPECT_EQ(probe.count("format.tags.title") ? probe.at("format.tags.title") : "", "Night Take");
    EXPECT_TRUE(fs::exists(clip.getRecoveryPath()));
    EXPECT_GT(fs::file_size(clip.getRecoveryPath()), 0u);
    audio::TemporarySegmentManager::setTemporaryFolder(files::File());
}

// Random kills ---------------------------------------------------------------

namespace
{
constexpr int scriptSteps = 400;
// Parent and child must use the same seed and step count. The hashes of the replay say something
// about the child's clip only if both make the same edits.
constexpr unsigned scriptSeed = 20261219;

// Each byte is mixed in by an exclusive or and a multiplication, so order matters as well as
// content. The comparison is by bits: 0.0 and -0.0 hash differently.
uint64_t hashOf(AudioClip& clip)
{
    const std::vector<float> samples = interleaved(readClip(clip));
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (size_t i = 0; i < samples.size() * 4; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h ^ uint64_t(clip.getLength());
}

// A seeded run of small edits on a clip of thousands of segments; the child
// and the parent's replay run the same one.
class EditScript
{
public:
    // Any change to how many random numbers are drawn, or in which order, changes all later steps,
    // but alike in parent and child, since both run this code.
    EditScript() : rng(scriptSeed)
    {
        const Signal32 audio = testSignal(2, 64000, 21);
        auto whole = storedClip(audio, 44100.0);
        const auto segments = whole->getSegmentList(0);
        clip = std::make_shared<AudioClip>();
        clip->setFormat(whole->getAudioFormat());
        clip->smoothSplices = false;
        // 3,200 pieces of 20 frames, in an order of their own.
        std::vector<int> order(3200);
        // 1237 shares no factor with 3200, so each piece is used exactly once: 0, 1237, 2474, 511
        // and so on. Pieces that are neighbours in the clip are never neighbours in the source.
        for (int i = 0; i < 3200; ++i)
            order[size_t(i)] = (i * 1237) % 3200;
        for (int c = 0; c < 2; ++c)
        {
            long long at = 0;
            for (const int i : order)
            {
                clip->insertSegment(clip->getSingleChannelSelection(c), at,
                                    audio::AudioSegment(i * 20, i * 20 + 20, c, whole->getSegmentList(c)[0].source),
                                    false);
                at += 20;
            }
        }
        (void) segments;
        // One channel at 48 kHz against the clip's two at 44.1 kHz, so that pasting from it calls
        // for a conversion.
        other = storedClip(testSignal(1, 20000, 22), 48000.0);
        clip->addListener(&recorder);
        // An empty change makes the clip write its record, so there is something to recover even
        // if the child is killed before its first step.
        clip->initChange(false, "Start");
        clip->commitChange();
    }
    // Members are destroyed in reverse order, so the recorder goes before the clip. It has to be
    // taken off the clip first, or the clip would be left with a pointer to a dead listener.
    ~EditScript() { clip->removeListener(&recorder); }

    // Gives 0 to below - 1. For a bound of zero or less it returns 0 without drawing a number. The
    // plain remainder gives the same values everywhere, which the standard's distributions do not
    // promise.
    long long pick(long long below) { return below > 0 ? (long long) (rng() % uint64_t(below)) : 0; }

    void step()
    {
        const long long length = clip->getLength();
        const int op = int(rng() % 6);
        // Start and length are drawn for each kind of step, even undo and redo, which ignore them.
        // With 64,000 frames the start is at most 63,699 and the length at most 200, so the range
        // ends before the clip does.
        const long long a = pick(std::max(length - 300, 1LL));
        const long long n = 1 + pick(200);
        switch (op)
        {
            case 0:
                // At 20,000 frames or fewer the range is muted and not cut, so deletes cannot use
                // up the clip over a long run.
                if (length > 20000)
                    clip->deleteSelection(Selection::fromTimeRange(a, a + n));
                else
                    clip->mute(Selection::fromTimeRange(a, a + n));
                break;
            case 1:
            {
                Clipboard board;
                clip->copy(Selection::fromTimeRange(a, a + n), board);
                clip->paste(Selection(), pick(length), board, PasteMode::Insert, true);
                break;
            }
            case 2:
            {
                Clipboard board;
                // The start is at most 18,999 and the length at most 449, so the copy stays within
                // the 20,000 frames of the other clip.
                const long long from = pick(19000);
                other->copy(Selection::fromTimeRange(from, from + 50 + pick(400)), board);
                auto task = clip->paste(Selection::fromTimeRange(a, a + n), 0, board, PasteMode::Overwrite, true);
                // A paste that came back with a task is waited for and finished here, so the clip
                // is in its final state when the step returns. If the end does not come, the
                // process aborts, since later states could not be compared any more.
                if (task != nullptr)
                {
                    ++tasks;
                    if (!recorder.waitForEnds(tasks))
                        std::abort();
                    task->getPostTaskFunction()();
                }
                break;
            }
            case 3: clip->mute(Selection::fromTimeRange(a, a + n)); break;
            case 4: clip->undo(1); break;
            default: clip->redo(1); break;
        }
    }

    std::mt19937 rng;
    std::shared_ptr<AudioClip> clip, other;
    ClipRecorder recorder;
    int tasks = 0;
};
} // namespace

// Says "0" for the starting state and then each step's number after the step is done, so a number
// the parent reads stands for a finished edit. The sleep leaves the process there to be killed.
TEST(RecoveryChild, DISABLED_RunScript)
{
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(std::getenv(childFolderVariable)));
    EditScript script;
    tellParent("0");
    for (int i = 1; i <= scriptSteps; ++i)
    {
        script.step();
        tellParent(std::to_string(i));
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(Recovery, RandomKillsNeverLeaveADamagedRecord)
{
    // The replay: the hash of the clip after every step.
    std::vector<uint64_t> hashes;
    {
        // /dev/shm is kept in memory on Linux, so the replay's files need no disk. The process id
        // keeps test runs at the same time out of each other's folder.
        const std::string shm = "/dev/shm/velk_replay_" + std::to_string(::getpid());
        fs::create_directories(shm);
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(shm));
        {
            // The script ends with this scope, before the folder setting is cleared and the folder
            // removed.
            EditScript script;
            // Entry 0 is the starting state and entry i the state after step i, 401 entries in
            // all.
            hashes.push_back(hashOf(*script.clip));
            for (int i = 1; i <= scriptSteps; ++i)
            {
                script.step();
                hashes.push_back(hashOf(*script.clip));
            }
        }
        audio::TemporarySegmentManager::setTemporaryFolder(files::File());
        fs::remove_all(shm);
    }

    std::mt19937 rng(7);
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        codectest::TempFolder folder("recovery_random_" + std::to_string(run));
        const std::string dir = folder.file("");
        // Starting below zero makes the loop read at least the line "0", even when the target is
        // step 0.
        int last = -1;
        {
            ChildProcess child("RecoveryChild.DISABLED_RunScript",
                               { { childFolderVariable, dir }, { "HOME", dir }, { "XDG_CACHE_HOME", dir } });
            ASSERT_TRUE(child.started());
            // Targets run from 0 to 199, the first half of the script, so the child normally still
            // has steps to do when the kill comes.
            const int target = int(rng() % (scriptSteps / 2));
            while (last < target)
            {
                const auto line = child.readLine(60000);
                ASSERT_TRUE(line.has_value()) << "the child stopped after step " << last;
                last = std::stoi(*line);
            }
            // A moment later, often inside the next record's rewrite.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
            child.kill();
            // Steps the child finished before it died may still be in the
            // pipe; it reads as ended once they are taken.
            while (const auto line = child.readLine(5000))
                last = std::stoi(*line);
        }
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(dir));
        ClipRecovery::ManagerMap managers;
        int recovered = 0;
        const std::vector<std::string> records = recordsIn(dir);
        for (const auto& path : records)
        {
            auto result = ClipRecovery::recover(path, managers);
            // Damaged or Missing fails here: wherever the kill falls, a record is either whole or
            // empty.
            ASSERT_TRUE(result.status == Status::Recovered || result.status == Status::Empty)
                << path << " status " << int(result.status);
            if (result.status != Status::Recovered)
                continue;
            ++recovered;
            const uint64_t h = hashOf(*result.clip);
            // The record is written before the step's number is sent, so a kill in between leaves
            // it one step ahead. If 57 was the last number read, the state after 57 or after 58 is
            // right. After step 400 there is no next one, hence the bound.
            const bool atLast = h == hashes[size_t(last)];
            const bool atNext = size_t(last) + 1 < hashes.size() && h == hashes[size_t(last) + 1];
            EXPECT_TRUE(atLast || atNext) << "killed after step " << last;
        }
        EXPECT_EQ(recovered, 1);
        managers.clear();
        audio::TemporarySegmentManager::setTemporaryFolder(files::File());
    }
}

namespace
{
// A record put together by hand: the clip's part before its channel lists
// and the part after them, taken from a clip without segments, around
// channel lists of our own.
struct HandMadeRecord
{
    // A clip without segments writes a zero count of 4 bytes for each channel. Those counts are
    // left out: for stereo, the first part ends 14 bytes plus the block in, and the second starts
    // 8 bytes later.
    explicit HandMadeRecord(int channels)
    {
        AudioClip clip;
        clip.setFormat(AudioFormat(channels, 48000.0));
        const auto bytes = ClipRecovery::serialise(clip);
        const size_t head = 8 + 2 + 2 * size_t(channels) + managerBlock(*clip.getSegmentManager()).size();
        before.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(head));
        after.assign(bytes.begin() + std::ptrdiff_t(head + 4 * size_t(channels)), bytes.end());
    }
    // Silent segments (kind 1) of these lengths in every channel.
    std::vector<uint8_t> withSilence(const std::vector<std::vector<int64_t>>& lengths) const
    {
        // The outer vector needs one entry per channel, or the bytes after the lists would be read
        // as something else. A segment takes 20 bytes here: two of 8 and two of 2.
        std::vector<uint8_t> out = before;
        for (const auto& channel : lengths)
        {
            put<uint32_t>(out, uint32_t(channel.size()));
            for (const int64_t length : channel)
            {
                put<int64_t>(out, 0);
                put<int64_t>(out, length);
                put<uint16_t>(out, 0);
                put<uint16_t>(out, 1);
            }
        }
        out.insert(out.end(), after.begin(), after.end());
        return out;
    }
    std::vector<uint8_t> before, after;
};

// The map is local, so each parse starts without any known manager.
ClipRecovery::Result parseBytes(const std::vector<uint8_t>& bytes, bool openFiles = false)
{
    ClipRecovery::ManagerMap managers;
    return ClipRecovery::parse(bytes.data(), bytes.size(), managers, openFiles);
}
} // namespace

// Lengths whose sum does not fit a frame count, and channel counts beyond a
// store's, are damage; the same records within the bounds read as written.
TEST(Recovery, SegmentSumsAndChannelCountsBeyondTheirBoundsAreDamage)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case
    {
        const char* what;
        std::vector<std::vector<int64_t>> lengths;
        Status status;
    };
    // The largest count is odd, so max / 2 and max / 2 + 1 add up to it exactly, while twice the
    // larger half is one too many. In the last case max + max + 2 is 2 to the power of 64, which
    // would wrap to 0 and look harmless.
    const Case cases[] = {
        {"small", {{5, 7, 1}, {13}}, Status::Recovered},
        {"sum at the largest count", {{max / 2, max / 2 + 1}, {0}}, Status::Recovered},
        {"sum one past it", {{max / 2 + 1, max / 2 + 1}, {1}}, Status::Damaged},
        {"sum wrapping to a small count", {{max, max, 2}, {1}}, Status::Damaged},
    };
    const HandMadeRecord stereo(2);
    for (const Case& c : cases)
    {
        const auto result = parseBytes(stereo.withSilence(c.lengths));
        ASSERT_EQ(result.status, c.status) << c.what;
        if (c.status != Status::Recovered)
            continue;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto list = result.clip->getSegmentList(channel);
            ASSERT_EQ(list.size(), c.lengths[size_t(channel)].size()) << c.what;
            for (size_t i = 0; i < list.size(); ++i)
                EXPECT_EQ(list[i].getLength(), c.lengths[size_t(channel)][i]) << c.what;
        }
    }

    // A store's channel limit bounds the clip's; every silent segment of a
    // record shares one source, however many channels there are.
    const int most = audio::TemporaryAudio::maximumChannels;
    // The limit itself, one past it and far past it. Each channel has 100 and 3 frames of silence,
    // so the clip is 103 long.
    for (const int channels : {most, most + 1, 30000})
    {
        const HandMadeRecord wide(channels);
        std::vector<std::vector<int64_t>> lengths(size_t(channels), std::vector<int64_t>{100, 3});
        const auto result = parseBytes(wide.withSilence(lengths));
        ASSERT_EQ(result.status, channels <= most ? Status::Recovered : Status::Damaged) << channels;
        if (channels > most)
            continue;
        EXPECT_EQ(result.clip->getAudioFormat().getNumOfChannels(), channels);
        const auto first = result.clip->getSegmentList(0).front().source;
        for (const int channel : {0, channels / 2, channels - 1})
            for (const auto& segment : result.clip->getSegmentList(channel))
                EXPECT_EQ(segment.source, first) << channel;
        EXPECT_EQ(result.clip->getLength(), 103);
        // What was recovered at the limit must also be written in a form that can be read again.
        const auto again = ClipRecovery::serialise(*result.clip);
        EXPECT_EQ(parseBytes(again).status, Status::Recovered);
    }
}

// Each manager a record names runs a thread: a record may bring in only so
// many, and one whose files are gone is not made at all (whether files are
// opened or not), its ranges reading as silence.
TEST(Recovery, ManagersARecordBringsInAreBoundedAndNeedTheirFiles)
{
    RecoveryFolder folder("recovery_managers");
    // A block per manager: id, two paths, two ends.
    auto block = [&](int tag, bool present) {
        // Fills the id with the tag's low byte and puts the next byte at index 1, so more than 256
        // tags still give different ids: 255 has 0 there, 256 has 1.
        std::vector<uint8_t> out(16, uint8_t(tag));
        out[0] = 0x42;
        out[1] = uint8_t(tag >> 8);
        for (int i = 0; i < 2; ++i)
        {
            const std::string path = (present ? folder.path() : std::string("/nonexistent/")) + std::to_string(tag)
                                     + (i == 0 ? ".audio" : ".envelope");
            // A single byte is enough for the files to exist, which is what these cases turn on.
            if (present)
                std::ofstream(path).put('x');
            put<int32_t>(out, int32_t(path.size()));
            out.insert(out.end(), path.begin(), path.end());
        }
        put<int64_t>(out, 0);
        put<int64_t>(out, 0);
        return out;
    };
    const HandMadeRecord mono(1);
    // Builds a mono record with one 10-frame segment per manager. Each manager is new to the
    // record, so its id is followed by its full block, and the id is cut from that block so that
    // the two agree.
    auto naming = [&](int others, bool present) {
        std::vector<uint8_t> out = mono.before;
        put<uint32_t>(out, uint32_t(others));
        for (int m = 0; m < others; ++m)
        {
            const auto own = block(m, present);
            put<int64_t>(out, 0);
            put<int64_t>(out, 10);
            put<uint16_t>(out, 0);
            put<uint16_t>(out, 0); // a store of the clip's layout
            out.insert(out.end(), own.begin(), own.begin() + 16);
            out.insert(out.end(), own.begin(), own.end());
            put<uint16_t>(out, uint16_t(audio::NumberFormat::Float32));
            // The store's two offsets, its length and its level count, in the order of the mono
            // record spelled out above.
            for (int v = 0; v < 4; ++v)
                put<int64_t>(out, 0);
        }
        out.insert(out.end(), mono.after.begin(), mono.after.end());
        return out;
    };
    struct Case
    {
        int others;
        bool present;
        Status status;
        size_t managers; // the clip's own counts
    };
    // The clip's own manager counts: with 255 others there are 256, which is allowed, and with 256
    // others there is one too many. Of 5000 managers without files none is made, so only the
    // clip's own remains.
    const Case cases[] = {
        {255, true, Status::Recovered, 256},
        {256, true, Status::Damaged, 256},
        {5000, false, Status::Recovered, 1},
    };
    for (const Case& c : cases)
    {
        const auto bytes = naming(c.others, c.present);
        for (const bool openFiles : {false, true})
        {
            if (openFiles && c.present)
                continue; // the stand-in files are no manager's
            // The time is measured because thousands of named managers must not cost thousands of
            // threads or long waits.
            const auto started = std::chrono::steady_clock::now();
            ClipRecovery::ManagerMap managers;
            const auto result = ClipRecovery::parse(bytes.data(), bytes.size(), managers, openFiles);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            ASSERT_EQ(result.status, c.status) << c.others;
            EXPECT_EQ(managers.size(), c.managers) << c.others;
            EXPECT_LT(seconds, 5.0) << c.others;
            if (result.status != Status::Recovered)
                continue;
            EXPECT_EQ(result.clip->getLength(), 10LL * c.others);
            // A range keeps its store when the manager's files are there and becomes another kind
            // of source when they are not. The clip's length is the same either way.
            for (const auto& segment : result.clip->getSegmentList(0))
                EXPECT_EQ(dynamic_cast<const audio::TemporaryAudio*>(segment.source.get()) != nullptr, c.present);
        }
    }

    // A store of another clip's manager: read while its files are there,
    // silence of the same length once they are gone.
    auto source = storedClip(testSignal(1, 4000, 3), 48000.0);
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(source->getAudioFormat());
    // The segment is put in directly, so the clip refers to a store of the other clip's manager
    // and keeps an unused manager of its own.
    clip->insertSegment(clip->getSingleChannelSelection(0), 0, source->getSegmentList(0).front(), false);
    const auto bytes = ClipRecovery::serialise(*clip);
    {
        // The scope releases the parsed clip and its map before the files are unlinked.
        ClipRecovery::ManagerMap managers;
        const auto present = ClipRecovery::parse(bytes.data(), bytes.size(), managers);
        ASSERT_EQ(present.status, Status::Recovered);
        EXPECT_EQ(managers.count(source->getSegmentManager()->getId()), 1u);
        EXPECT_TRUE(sameBits(readClip(*present.clip), readClip(*source)));
    }
    ::unlink(source->getSegmentManager()->getAudioPath().c_str());
    ::unlink(source->getSegmentManager()->getEnvelopePath().c_str());
    ClipRecovery::ManagerMap managers;
    // Here another clip's manager is missing, so the clip comes back with silence in that range.
    // When the files of the clip's own manager are gone, as in the test of record files, the
    // result is Missing.
    const auto gone = ClipRecovery::parse(bytes.data(), bytes.size(), managers);
    ASSERT_EQ(gone.status, Status::Recovered);
    EXPECT_EQ(managers.count(source->getSegmentManager()->getId()), 0u);
    EXPECT_EQ(gone.clip->getLength(), 4000);
    EXPECT_TRUE(sameBits(readClip(*gone.clip), Signal32(1, 4000, 0.0f)));
}

// Durable order ---------------------------------------------------------------

namespace
{
const char* const syncFolderVariable = "VELK_SYNC_FOLDER";

// "audio<digits>.tmp", "envelope<digits>.tmp" or "clip<digits>.tmp".
bool isNamed(const std::string& path, const std::string& prefix)
{
    const std::string name = fs::path(path).filename().string();
    // At least one character must stand between prefix and ending, and all of them must be digits:
    // "clip12.tmp" passes, "clip.tmp" and "clip1a.tmp" do not.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end() - 4,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool isStoreFile(const std::string& path) { return isNamed(path, "audio") || isNamed(path, "envelope"); }

// The calls of a traced run that matter to the order of writes, syncs and
// record renames, in the order strace saw them: a call's start for writes
// and renames, its successful end for syncs.
struct TracedCall
{
    enum Kind { Create, Write, Sync, Rename } kind;
    std::string path; // the file written, created or synced; the new name of a rename
    size_t line = 0;
};

// Reads `strace -f -y` output: "<pid> name(args) = result", or a start
// "<pid> name(args <unfinished ...>" and a later "<pid> <... name resumed>...".
std::vector<TracedCall> readTrace(const std::string& path)
{
    std::vector<TracedCall> calls;
    // A thread can be inside only one system call at a time, so its id is enough to match an
    // unfinished sync with its later end.
    std::map<std::string, TracedCall> pendingSyncs; // by pid
    std::ifstream in(path);
    std::string text;
    size_t number = 0;
    // With -y, strace prints a descriptor together with its path, as in 5</dir/audio1.tmp>. This
    // takes the part between the brackets and gives an empty string if there is none.
    const auto fdPath = [](const std::string& args) {
        const auto open = args.find('<'), close = args.find('>');
        return open != std::string::npos && close != std::string::npos && open < close
                   ? args.substr(open + 1, close - open - 1)
                   : std::string();
    };
    // Counts quoted strings from 0, so index 1 of a rename is its new name. Too few of them give
    // an empty string.
    const auto quotedArg = [](const std::string& args, int index) {
        size_t at = 0;
        for (int i = 0; i <= index; ++i)
        {
            at = args.find('"', at);
            if (at == std::string::npos)
                return std::string();
            const size_t end = args.find('"', at + 1);
            if (i == index)
                return args.substr(at + 1, end - at - 1);
            at = end + 1;
        }
        return std::string();
    };
    // A failed call ends in an error text and not in " = 0", so it does not count as a sync.
    const auto succeeded = [](const std::string& line) { return line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0; };
    while (std::getline(in, text))
    {
        ++number;
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = text.substr(0, space);
        const std::string call = text.substr(text.find_first_not_of(' ', space));
        if (call.rfind("<... ", 0) == 0)
        {
            auto pending = pendingSyncs.find(pid);
            if (pending != pendingSyncs.end() && call.find(" resumed>") != std::string::npos)
            {
                // Recorded under the number of the line where the call ended, since only then is
                // the data known to be synced. A write that began meanwhile has a smaller number.
                if (succeeded(call))
                    calls.push_back({ TracedCall::Sync, pending->second.path, number });
                pendingSyncs.erase(pending);
            }
            continue;
        }
        const size_t paren = call.find('(');
        if (paren == std::string::npos)
            continue;
        const std::string name = call.substr(0, paren);
        const std::string args = call.substr(paren + 1);
        const bool unfinished = call.find("<unfinished ...>") != std::string::npos;
        if (name == "pwrite64" || name == "write" || name == "pwritev" || name == "pwritev2")
        {
            if (isStoreFile(fdPath(args)))
                calls.push_back({ TracedCall::Write, fdPath(args), number });
        }
        else if (name == "fdatasync" || name == "fsync")
        {
            // Syncs are not filtered by file name, because a sync of the folder itself matters as
            // much as one of a store file.
            TracedCall sync { TracedCall::Sync, fdPath(args), number };
            if (unfinished)
                pendingSyncs[pid] = sync;
            else if (succeeded(call))
                calls.push_back(sync);
        }
        else if (name == "openat")
        {
            const std::string opened = quotedArg(args, 0);
            // Opening an existing file adds nothing to the folder, so only calls that may create
            // the file are kept.
            if (isStoreFile(opened) && args.find("O_CREAT") != std::string::npos)
                calls.push_back({ TracedCall::Create, opened, number });
        }
        else if (name == "rename" || name == "renameat" || name == "renameat2")
        {
            const std::string target = quotedArg(args, 1);
            if (isNamed(target, "clip"))
                calls.push_back({ TracedCall::Rename, target, number });
        }
    }
    return calls;
}
} // namespace

// Edits that make new audio along each path that writes it: an apply task
// written behind, a repair on the calling thread, a converting paste task, a
// reverse task, and an insert of another clip's store.
TEST(StoreSyncChild, DISABLED_Edits)
{
    audio::TemporarySegmentManager::setTemporaryFolder(files::File(std::getenv(syncFolderVariable)));
    auto clip = storedClip(testSignal(2, 300000, 31), 44100.0);
    clip->smoothSplices = false;
    ClipRecorder recorder;
    clip->addListener(&recorder);
    // Has a record written before any edit, so the trace also covers the audio the clip started
    // with.
    ASSERT_TRUE(clip->writeRecoveryRecord());
    int ended = 0;

    clip->applyProcessor(Selection::fromTimeRange(0, clip->getLength()), std::make_shared<FactorProcessor>(0.5f));
    ASSERT_TRUE(recorder.waitForEnds(++ended));
    std::string error;
    // Works on the calling thread, so there is no task end to wait for or to count.
    ASSERT_TRUE(clip->interpolate(Selection::fromTimeRange(1000, 1040), error)) << error;
    auto other = storedClip(testSignal(1, 48000, 32), 48000.0);
    Clipboard converted;
    other->copy(Selection::fromTimeRange(0, 48000), converted);
    auto task = clip->paste(Selection(), 5000, converted, PasteMode::Insert, true);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(recorder.waitForEnds(++ended));
    task->getPostTaskFunction()();
    runOnClip(*clip, recorder, ended, std::make_shared<editing::ReverseTask>(clip, Selection::fromTimeRange(0, 100000)));
    auto same = storedClip(testSignal(2, 20000, 33), 44100.0);
    Clipboard plain;
    same->copy(Selection::fromTimeRange(0, 20000), plain);
    // The rates agree, so the paste puts the other clip's segments in directly and returns no
    // task.
    EXPECT_EQ(clip->paste(Selection(), 200, plain, PasteMode::Insert, true), nullptr);
    for (const auto& event : recorder.events)
        EXPECT_EQ(event.rfind("failed", 0), std::string::npos) << event;
    // The recorder was declared after the clip and is destroyed before it, so it must be detached
    // here.
    clip->removeListener(&recorder);
}

// Before a recovery record takes its name, every store byte written so far
// has been synced, and the folder too after the store files were made, so
// that after a power cut a record never names audio the disk lost. strace
// is the judge of the order of the calls.
TEST(Recovery, RecordsNameOnlyAudioOnTheDisk)
{
    ASSERT_TRUE(codectest::haveTool("strace")) << "strace is required";
    codectest::TempFolder folder("recovery_sync");
    // Resolved to its real path, because the folder is compared with the paths strace reports for
    // open descriptors.
    const std::string dir = fs::weakly_canonical(folder.file("")).string();
    const std::string trace = folder.file("trace.txt");
    char self[4096];
    // Finds this test's own program file, to run it again under strace. readlink adds no
    // terminating zero, so one byte of the buffer is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // -f follows the threads that do the writing, -y adds paths to descriptors, and -s 1024 keeps
    // long paths from being cut. The child is a disabled test, hence the extra flag for gtest.
    const auto result = run(std::string(syncFolderVariable) + "=" + quoted(dir) + " HOME=" + quoted(dir)
                            + " XDG_CACHE_HOME=" + quoted(dir) + " strace -f -qq -y -s 1024 -o " + quoted(trace)
                            + " -e trace=openat,write,pwrite64,pwritev,pwritev2,fdatasync,fsync,rename,renameat,renameat2 "
                            + quoted(self) + " --gtest_filter=StoreSyncChild.DISABLED_Edits --gtest_also_run_disabled_tests",
                            true);
    ASSERT_EQ(result.status, 0) << result.out;

    const std::vector<TracedCall> calls = readTrace(trace);
    int renames = 0;
    std::set<std::string> written, created;
    // Per store file: the last write and the last sync seen so far, and
    // whether the folder was synced since the file was made.
    std::map<std::string, size_t> lastWrite, lastSync;
    std::map<std::string, bool> folderSynced;
    for (const auto& call : calls)
        switch (call.kind)
        {
            case TracedCall::Create:
                created.insert(call.path);
                // A new file needs a folder sync of its own, even if the folder was synced earlier
                // for others.
                folderSynced[call.path] = false;
                break;
            case TracedCall::Write:
                written.insert(call.path);
                lastWrite[call.path] = call.line;
                break;
            case TracedCall::Sync:
                // A sync of the folder covers the files made so far; one made later starts as
                // unsynced again.
                if (fs::weakly_canonical(call.path).string() == dir)
                    for (auto& [file, synced] : folderSynced)
                        synced = true;
                else
                    lastSync[call.path] = call.line;
                break;
            case TracedCall::Rename:
                ++renames;
                for (const auto& [file, at] : lastWrite)
                    EXPECT_GT(lastSync[file], at) << fs::path(file).filename() << " written on trace line " << at
                                                  << " and not synced before the record's rename on line " << call.line;
                for (const auto& [file, synced] : folderSynced)
                    EXPECT_TRUE(synced) << fs::path(file).filename() << " made but its folder not synced before the "
                                        << "record's rename on line " << call.line;
                break;
        }
    // The run did what the checks are about: records, and the two files of
    // each of the three clips' managers made and written.
    EXPECT_GE(renames, 6);
    EXPECT_EQ(created.size(), 6u);
    EXPECT_EQ(written.size(), 6u);
}
