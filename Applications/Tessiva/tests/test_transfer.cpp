// The transfer pipe: messages and frames as the host plug-in speaks them,
// the checks of the pipe's files, and the running editor served by a Python
// client over the FIFOs.

#include "Applications/Tessiva/TransferConnection.h"
#include "Applications/Tessiva/tests/support/TransferEditorFixture.h"
#include "core/audio/Signals.h"
#include "core/tests/support/ExternalTools.h"
#include "document/AudioClip.h"
#include "document/Selection.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace velk
{
namespace
{
using namespace transfer;

// Takes ints so that values above 127, such as 0x9E, can be written without casts. Zero bytes are
// kept, since the string carries its own length.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// Copies the value's bytes in the machine's own order; on a little-endian machine the int32 value
// 2 gives 02 00 00 00.
template <typename T>
std::string le(T value)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// Builds a clip message: type byte 1, a 32-bit channel count, one 32-bit id per speaker, the rate
// as a double, then the path and a zero byte. Two speakers and "/p" take 1 + 4 + 8 + 8 + 3 = 24
// bytes. A given count replaces the true one, so a test can make the count contradict the ids that
// follow.
std::string clipPayload(std::vector<int32_t> speakers, double rate, const std::string& path,
                        std::optional<int32_t> count = std::nullopt)
{
    std::string out(1, '\1');
    out += le<int32_t>(count.value_or(int32_t(speakers.size())));
    for (auto id : speakers)
        out += le<int32_t>(id);
    out += le<double>(rate);
    out += path;
    out.push_back('\0');
    return out;
}

// The size is passed along because payloads contain zero bytes, and at which one a text ends is
// for the parser to find.
std::optional<Message> parse(const std::string& payload)
{
    return parseMessage(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

// The expected length reply is 17 bytes: four of magic, the payload length 9 in four, the type
// byte 0, and 48000, which is 0xBB80, in eight with the low byte first.
TEST(TransferMessages, ValidMessagesAreReadField_ByField)
{
    auto host = parse(bytes({0}) + "HostX" + bytes({0}));
    ASSERT_TRUE(host && std::holds_alternative<HostNameMessage>(*host));
    EXPECT_EQ(std::get<HostNameMessage>(*host).name, "HostX");

    auto clip = parse(clipPayload({2, 3}, 44100.0, "/run/x/transfer1.tmp"));
    ASSERT_TRUE(clip && std::holds_alternative<ClipMessage>(*clip));
    const auto& c = std::get<ClipMessage>(*clip);
    // Speaker ids 2 and 3 on the wire are left and right.
    EXPECT_EQ(c.speakers, (std::vector<audio::SpeakerId>{audio::SpeakerId::L, audio::SpeakerId::R}));
    EXPECT_EQ(c.sampleRate, 44100.0);
    EXPECT_EQ(c.path, "/run/x/transfer1.tmp");

    auto request = parse(bytes({3}));
    EXPECT_TRUE(request && std::holds_alternative<LengthRequest>(*request));

    // The replies' bytes as the plug-in reads them.
    EXPECT_EQ(frame(lengthReplyPayload(48000)), bytes({0x2C, 0x9E, 0xB4, 0xF2, 9, 0, 0, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(renderedFilePayload("/a"), bytes({1}) + "/a" + bytes({0}));
}

TEST(TransferMessages, MalformedMessagesAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A valid message of 24 bytes, which the last four cases shorten at chosen places.
    const std::string good = clipPayload({2, 3}, 48000.0, "/p");
    // In "more channels than ids" a reader that believed the count of 3 would take the first four
    // bytes of the rate for a third id. With 0x7fffffff the size of the ids, four times the count,
    // no longer fits in 32 bits. The cuts leave 3 of the rate's 8 bytes, 2 of the first id's 4,
    // and 2 of the count's 4.
    const std::map<std::string, std::string> cases = {
        {"empty", ""},
        {"type 2", bytes({2})},
        {"type 4", bytes({4})},
        {"type -1", bytes({0xFF})},
        {"host name without zero", bytes({0}) + "Host"},
        {"no channels", clipPayload({}, 48000.0, "/p")},
        {"negative channel count", clipPayload({2, 3}, 48000.0, "/p", -2)},
        {"more channels than ids", clipPayload({2, 3}, 48000.0, "/p", 3)},
        {"huge channel count", clipPayload({2}, 48000.0, "/p", 0x7fffffff)},
        {"speaker id 0", clipPayload({0, 3}, 48000.0, "/p")},
        {"speaker id 22", clipPayload({2, 22}, 48000.0, "/p")},
        {"negative speaker id", clipPayload({-3}, 48000.0, "/p")},
        {"rate 0", clipPayload({2, 3}, 0.0, "/p")},
        {"negative rate", clipPayload({2, 3}, -44100.0, "/p")},
        {"rate NaN", clipPayload({2, 3}, nan, "/p")},
        {"rate infinite", clipPayload({2, 3}, inf, "/p")},
        {"path without zero", good.substr(0, good.size() - 1)},
        {"cut inside the rate", good.substr(0, 1 + 4 + 8 + 3)},
        {"cut inside the ids", good.substr(0, 1 + 4 + 2)},
        {"cut inside the count", good.substr(0, 3)},
    };
    for (const auto& [name, payload] : cases)
        EXPECT_FALSE(parse(payload).has_value()) << name;
}

TEST(TransferFrames, StreamSplitsIntoPayloadsAndRecoversFromGarbage)
{
    const std::string a = frame(bytes({3}));
    const std::string b = frame(bytes({0}) + "H" + bytes({0}));
    // The header announces one byte more than a payload may have, and the body really follows, so
    // the reader has to get past it to find the next frame.
    std::string oversized = le<uint32_t>(frameMagic) + le<uint32_t>(uint32_t(maxPayloadBytes + 1));
    oversized += std::string(maxPayloadBytes + 1, '\3');
    const std::string empty = frame("");
    // Two payloads are expected from this: those of a and b. The garbage, the empty frame and the
    // oversized one yield none, and the five bytes at the end are a frame that never completes.
    const std::string stream = "garbage" + a + empty + oversized + b + a.substr(0, 5);

    // Whole, and byte by byte: the same payloads.
    for (size_t piece : {stream.size(), size_t(1), size_t(7)})
    {
        // A fresh reader for each piece size, because it keeps unfinished input between calls to
        // feed.
        FrameReader reader;
        std::vector<std::string> got;
        // The last piece may be shorter than the others, hence the minimum. The payload is copied
        // inside the callback, so nothing depends on the pointer after feed returns.
        for (size_t i = 0; i < stream.size(); i += piece)
            reader.feed(reinterpret_cast<const uint8_t*>(stream.data()) + i, std::min(piece, stream.size() - i),
                        [&](const uint8_t* p, size_t n) { got.emplace_back(reinterpret_cast<const char*>(p), n); });
        EXPECT_EQ(got, (std::vector<std::string>{bytes({3}), bytes({0}) + "H" + bytes({0})})) << "pieces of " << piece;
    }
}

TEST(TransferFiles, OnlyTheUsersOwnFifosAndFilesCount)
{
    struct Case
    {
        mode_t mode;
        uid_t uid;
        bool fifo;
        bool file;
    };
    const uid_t me = ::getuid();
    for (const Case& c : {Case{S_IFIFO | 0600, me, true, false}, Case{S_IFIFO | 0666, me + 1, false, false},
                          Case{S_IFLNK | 0777, me, false, false}, Case{S_IFREG | 0600, me, false, true},
                          Case{S_IFREG | 0600, me + 1, false, false}, Case{S_IFDIR | 0700, me, false, false}})
    {
        // The records are filled in by hand, so other owners and file types can be checked without
        // root and without creating files.
        struct stat info{};
        info.st_mode = c.mode;
        info.st_uid = c.uid;
        // One link is what an ordinary file has. The regular file of this user passes with it, and
        // the record below fails with two.
        info.st_nlink = 1;
        EXPECT_EQ(isOwnFifo(info, me), c.fifo) << std::oct << c.mode << " uid " << c.uid;
        EXPECT_EQ(isOwnRegularFile(info, me), c.file) << std::oct << c.mode << " uid " << c.uid;
    }
    struct stat linked{};
    linked.st_mode = S_IFREG | 0600;
    linked.st_uid = me;
    linked.st_nlink = 2;
    EXPECT_FALSE(isOwnRegularFile(linked, me)) << "a hard link elsewhere would be deleted with it";

    // A name counts when it is a direct child of the folder and starts with the incoming prefix.
    // "velk-digital-2" would get past a plain comparison of leading characters, and the entry with
    // ".." starts with the right folder but leaves it.
    const std::map<std::string, bool> names = {
        {"/run/u/velk-digital/transfer123.tmp", true},
        {"/run/u/velk-digital/render1.tmp", false},
        {"/run/u/velk-digital/other.tmp", false},
        {"/run/u/velk-digital/sub/transfer1.tmp", false},
        {"/run/u/velk-digital/../transfer1.tmp", false},
        {"/run/u/velk-digital-2/transfer1.tmp", false},
        {"/tmp/victim", false},
        {"transfer1.tmp", false},
    };
    for (const auto& [path, inside] : names)
        EXPECT_EQ(namesFileInFolder(path, "/run/u/velk-digital", incomingPrefix), inside) << path;
}

// Frames of a known pattern: channel c of frame k holds k + c / 8.
class PatternReader : public audio::BaseAudioReader
{
public:
    // The position carries on from block to block, so a block that was skipped or repeated shifts
    // the values: channel 1 of frame 10 holds 10.125. The largest values used need fewer than the
    // 24 bits of a float's precision, so they can be compared exactly.
    int read(audio::Signal32& block) override
    {
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            for (int k = 0; k < block.getNumOfSamples(); ++k)
                block.getWritePointer(c)[k] = float(position + k) + float(c) / 8.0f;
        position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }
    long long position = 0;
};

class CollectingWriter : public audio::BaseAudioWriter
{
public:
    // Keeps the block sizes and interleaves the samples, so channel ch of frame k is found at k *
    // channels + ch.
    void write(const audio::Signal32& block) override
    {
        blocks.push_back(block.getNumOfSamples());
        for (int k = 0; k < block.getNumOfSamples(); ++k)
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                samples.push_back(block.getReadPointer(c)[k]);
    }
    std::vector<int> blocks;
    std::vector<float> samples;
};

TEST(TransferFiles, FramesGoThroughWholeBlocksWithTheChannelsTheHostExpects)
{
    uitest::TempFolder temp;
    const std::string path = (temp.path() / "frames").string();
    // The expected blocks follow from a block size of 65536 frames: 65537 splits into 65536 and 1,
    // and 70000 into 65536 and 4464. No frames means no call to the writer.
    struct Case
    {
        int readerChannels;
        int channels;
        long long frames;
        std::vector<int> blocks;
    };
    // More channels than the clip has: the rest are silent; fewer: the first.
    for (const Case& c : {Case{2, 2, 65537, {65536, 1}}, Case{2, 3, 70000, {65536, 4464}},
                          Case{3, 1, 65536, {65536}}, Case{1, 1, 0, {}}})
    {
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            PatternReader reader;
            ASSERT_TRUE(writeFrames(reader, c.readerChannels, c.channels, c.frames, fd));
            ::close(fd);
        }
        // A sample takes four bytes, so 65537 frames of two channels are 524,296 bytes.
        EXPECT_EQ(std::filesystem::file_size(path), uintmax_t(c.frames * c.channels * 4));
        // Two bytes more than the frames: not a frame of their own.
        std::ofstream(path, std::ios::app | std::ios::binary) << "xy";
        const int fd = ::open(path.c_str(), O_RDONLY);
        CollectingWriter writer;
        // The smallest frame here is four bytes, so the two extra ones cannot change the count.
        EXPECT_EQ(readFrames(fd, c.channels, writer), c.frames);
        ::close(fd);
        EXPECT_EQ(writer.blocks, c.blocks);
        // Mismatches are counted and reported once, since one expectation per sample could fail
        // many thousands of times.
        int wrong = 0;
        for (long long k = 0; k < c.frames; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const float want = ch < c.readerChannels ? float(k) + float(ch) / 8.0f : 0.0f;
                wrong += writer.samples[size_t(k * c.channels + ch)] != want;
            }
        EXPECT_EQ(wrong, 0) << c.readerChannels << " to " << c.channels;
    }
    // A write that cannot complete reports failure.
    const int full = ::open("/dev/full", O_WRONLY);
    // On Linux this device opens normally and then fails writes as if the disk were full, so the
    // failure comes from the write itself.
    ASSERT_GE(full, 0);
    PatternReader reader;
    EXPECT_FALSE(writeFrames(reader, 2, 2, 10, full));
    ::close(full);
}

// A pipe folder of the test's own.
class PipeFolder : public ::testing::Test
{
protected:
    // Makes the run folder but not the pipe's folder inside it, because the tests choose that
    // folder's mode themselves.
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(run().c_str(), 0700), 0);
        folder = run() + "/velk-digital";
        pipe = folder + "/velk-digital-tessiva-transfer";
    }
    std::string run() const { return (temp.path() / "run").string(); }

    uitest::TempFolder temp;
    std::string folder, pipe;
};

TEST_F(PipeFolder, PlantedFifosAreRefusedAndNothingIsServed)
{
    enum class Plant
    {
        linkToFifo,
        regularFile,
        otherOwner
    };
    for (Plant plant : {Plant::linkToFifo, Plant::regularFile, Plant::otherOwner})
    {
        // Each round starts from an empty folder of mode 0700, so a refusal can be put down to the
        // planted file and not to the folder.
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string in = pipeNameIn(pipe);
        const std::string elsewhere = run() + "/fifo";
        // This name lies outside the folder just cleared, and mkfifo fails if it already exists.
        std::filesystem::remove(elsewhere);
        switch (plant)
        {
            case Plant::linkToFifo:
                // The link's target is a genuine FIFO of this user, so a check that followed links
                // would accept it. The link itself has to be looked at.
                ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
                ASSERT_EQ(::symlink(elsewhere.c_str(), in.c_str()), 0);
                break;
            case Plant::regularFile:
                std::ofstream(in) << "x";
                break;
            case Plant::otherOwner:
                ASSERT_EQ(::mkfifo(in.c_str(), 0666), 0);
                // Only root can give a file away; as another user the check
                // itself is covered by OnlyTheUsersOwnFifosAndFilesCount.
                if (::geteuid() == 0)
                    ASSERT_EQ(::chown(in.c_str(), 65534, 65534), 0);
                else
                    ASSERT_EQ(::chmod(in.c_str(), 0666), 0);
                break;
        }
        // Without root the FIFO cannot be given away, so the server is told to expect the next
        // user id instead. This user's own FIFO then looks like someone else's.
        PipeServer server(pipe, plant == Plant::otherOwner && ::geteuid() != 0 ? ::getuid() + 1 : ::getuid());
        std::string error;
        EXPECT_FALSE(server.start([](const uint8_t*, size_t) {}, error)) << int(plant);
        EXPECT_FALSE(server.isRunning());
        EXPECT_NE(error.find("not a FIFO of this user"), std::string::npos) << error;
        // Looks at the name itself without following it, so a planted link counts as present in
        // its own right.
        struct stat info{};
        EXPECT_EQ(::lstat(in.c_str(), &info), 0) << "a refused file is left alone";
    }
    // A folder that others may enter is refused too.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask; chmod sets it in full, so the folder really
    // is open to others.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    PipeServer server(pipe);
    std::string error;
    EXPECT_FALSE(server.start([](const uint8_t*, size_t) {}, error));
    EXPECT_FALSE(std::filesystem::exists(pipeNameIn(pipe)));
}

TEST_F(PipeFolder, OwnFifosAreMadePrivateAndRemovedAtTheEnd)
{
    // One FIFO left by an editor that ended without removing it is taken
    // over; the other is made.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The outgoing side is the one left over, and the incoming one is missing, so a single start
    // goes through both paths.
    ASSERT_EQ(::mkfifo(pipeNameOut(pipe).c_str(), 0600), 0);
    {
        PipeServer server(pipe);
        std::string error;
        ASSERT_TRUE(server.start([](const uint8_t*, size_t) {}, error)) << error;
        for (const auto& path : {pipeNameIn(pipe), pipeNameOut(pipe)})
        {
            struct stat info{};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
            // The mask 077 covers the rights of group and others; none of them may be set.
            EXPECT_EQ(info.st_mode & 077, 0u) << path;
        }
        // Nobody reads the other end: a send ends, failed, in bounded time.
        const auto before = std::chrono::steady_clock::now();
        // Opening a FIFO for writing normally blocks until a reader comes. The send is given a
        // limit of 300, and the three seconds below leave room for a slow machine.
        EXPECT_FALSE(server.send(frame(lengthReplyPayload(1)), 300));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    }
    // The server went out of scope with the block above, and its end removes both FIFOs, the one
    // it took over as well as the one it made.
    EXPECT_FALSE(std::filesystem::exists(pipeNameIn(pipe)));
    EXPECT_FALSE(std::filesystem::exists(pipeNameOut(pipe)));
}

using shelltest::TransferEditor;

TEST_F(TransferEditor, AHostsClipOpensAsItsTabAndGoesBackEdited)
{
    ASSERT_TRUE(content().isTransferConnected());
    const std::string frames = folder + "/transfer42.tmp";
    const std::string original = (temp.path() / "original.f32").string();
    EXPECT_EQ(client("length"), "0 0") << "no clip yet";
    // 65537 frames are one more than a block of 65536, so the clip crosses a block boundary. The
    // client also keeps a copy under the second path, which is needed because the editor deletes
    // the frames file after reading.
    EXPECT_EQ(client("clip HostX 2 65537 '" + frames + "' '" + original + "'"), "");
    // The clip is opened on the message thread, so the test has to keep that thread running while
    // it waits.
    ASSERT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 1; }));
    EXPECT_EQ(tabName(0), "HostX");
    EXPECT_EQ(tabs().selectedTab, tabs().getTabComponent(0));
    EXPECT_FALSE(std::filesystem::exists(frames)) << "the read frames file is deleted";

    auto clip = content().getTransferredClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->getLength(), 65537);
    EXPECT_EQ(clip->getNumOfChannels(), 2);
    EXPECT_EQ(clip->getProperty<std::string>(1, std::string()), "HostX");
    EXPECT_FALSE(clip->isModified());
    // Sample for sample what the host wrote, across the block boundary.
    {
        std::ifstream in(original, std::ios::binary);
        // The host's copy is interleaved, two floats to a frame, while the clip is read into
        // separate channels; the index k * 2 + c joins the two.
        std::vector<float> expected(65537 * 2);
        in.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * 4));
        audio::Signal32 got(2, 65537);
        auto reader = clip->createAudioReader(0);
        reader->read(got);
        int differ = 0;
        for (int k = 0; k < 65537; ++k)
            for (int c = 0; c < 2; ++c)
                differ += got.getReadPointer(c)[k] != expected[size_t(k) * 2 + size_t(c)];
        EXPECT_EQ(differ, 0);
    }
    EXPECT_EQ(client("length"), "0 65537");

    // Edits on the message thread: the length told follows them.
    clip->smoothSplices = false;
    // Each edit is enclosed in initChange and commitChange. The mute comes first, so deleting 37
    // frames at the start moves the silence from 100-200 to 63-163 and leaves 65537 - 37 = 65500
    // frames. The render below passes the same 100, 200 and 37 to the client.
    clip->initChange(true, "Mute");
    clip->mute(Selection::fromTimeRange(100, 200));
    clip->commitChange();
    clip->initChange(true, "Delete");
    clip->deleteSelection(Selection::fromTimeRange(0, 37));
    clip->commitChange();
    ASSERT_EQ(clip->getLength(), 65500);
    EXPECT_EQ(client("length"), "0 65500");

    // Any other clip stays where it is, and nothing is sent.
    auto other = std::make_shared<audio::AudioClip>();
    // This clip carries the host's name too, so it is refused for not being the transferred object
    // and not for its name.
    other->setProperty(1, std::string("HostX"), false);
    EXPECT_FALSE(application->sendAudioClipToMaster(other));
    EXPECT_FALSE(application->sendAudioClipToMaster(nullptr));
    EXPECT_EQ(tabs().getNumTabs(), 1);

    // The client waits for the editor's answer, so it runs on another thread while this one sends
    // the clip and pumps messages.
    auto rendered = std::async(std::launch::async, [&] {
        return client("render 20 '" + original + "' 2 100 200 37");
    });
    // The client opens its end first; the render waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(application->sendAudioClipToMaster(clip));
    // A wait of zero only asks whether the client has finished; a real wait would stop the message
    // thread.
    ASSERT_TRUE(pumpUntil([&] { return rendered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(rendered.get(), "ok " + folder) << "byte for byte, in the pipe's folder";
    ASSERT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 0; })) << "the tab closes";
    EXPECT_FALSE(clip->isModified()) << "returned counts as saved";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(TransferEditor, ARenderThatSendsNothingKeepsTheViewModified)
{
    const std::string frames = folder + "/transfer7.tmp";
    EXPECT_EQ(client("clip HostX 1 10 '" + frames + "' '" + (temp.path() / "o.f32").string() + "'"), "");
    ASSERT_TRUE(pumpUntil([&] { return content().getTransferredClip() != nullptr; }));
    auto clip = content().getTransferredClip();
    // The edit marks the clip as modified, so the check at the end can tell whether a failed
    // return has cleared that mark.
    clip->initChange(true, "Mute");
    clip->mute(Selection::fromTimeRange(0, 5));
    clip->commitChange();
    ASSERT_TRUE(clip->isModified());
    // No host reads the answer.
    EXPECT_FALSE(application->sendAudioClipToMaster(clip));
    uitest::pump(200);
    // The failure is reported exactly once.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Nothing was sent")) << errors[0];
    EXPECT_EQ(tabs().getNumTabs(), 1);
    EXPECT_TRUE(clip->isModified());
    // The file it could not hand over is not left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind("render", 0), 0u) << entry.path();
}

TEST_F(TransferEditor, FramesFilesGiveTheirWholeFramesAndANewClipReplacesTheOld)
{
    struct Case
    {
        int channels;
        int bytes;
        long long frames;
    };
    std::shared_ptr<audio::AudioClip> previous;
    int index = 0;
    // A file that is not there (bytes -1) still gives its clip, an empty one.
    for (const Case& c : {Case{2, 10, 1}, Case{1, 3, 0}, Case{3, 12000, 1000}, Case{2, -1, 0}})
    {
        // The index gives each case a file name of its own.
        const std::string frames = folder + "/transfer" + std::to_string(index++) + ".tmp";
        if (c.bytes >= 0)
            std::ofstream(frames, std::ios::binary) << std::string(size_t(c.bytes), '\0');
        EXPECT_EQ(client("clipfile " + std::to_string(c.channels) + " '" + frames + "'"), "");
        // The earlier clip may still be held when the client returns, so the wait is for a
        // different object. Keeping the earlier one alive in previous also means the new clip
        // cannot reuse its address and look unchanged.
        ASSERT_TRUE(pumpUntil([&] {
            auto now = content().getTransferredClip();
            return now != nullptr && now != previous;
        }));
        auto clip = content().getTransferredClip();
        EXPECT_EQ(clip->getLength(), c.frames) << c.bytes << " bytes";
        EXPECT_EQ(clip->getNumOfChannels(), c.channels);
        EXPECT_FALSE(std::filesystem::exists(frames));
        EXPECT_EQ(client("length"), "0 " + std::to_string(c.frames));
        // Only the newest clip has a tab.
        ASSERT_TRUE(pumpUntil([&] { return tabs().getNumTabs() == 1; }));
        previous = clip;
    }
}

TEST_F(TransferEditor, TheEditorEndsCleanlyWhileAHostKeepsSendingClips)
{
    ASSERT_TRUE(content().isTransferConnected());
    // Both values are shared between the host thread and this one, hence atomic.
    std::atomic<bool> ended{false};
    std::atomic<int> sent{0};
    std::thread host([&] {
        // Stops after 60 clips or as soon as the flag is set, so the thread ends even if nothing
        // else stops it.
        for (int i = 0; i < 60 && !ended; ++i)
        {
            const auto name = std::to_string(100 + i);
            shelltest::runTransferClient(pipe, "clip Host" + name + " 1 48000 '" + folder + "/transfer" + name + ".tmp' '"
                                        + (temp.path() / (name + ".f32")).string() + "'");
            ++sent;
        }
    });
    // A failing ASSERT leaves the test early, and destroying a thread that is still joinable ends
    // the whole program. This object is declared after the thread, so it is destroyed first, sets
    // the flag and joins.
    struct Join
    {
        std::atomic<bool>& ended;
        std::thread& thread;
        ~Join()
        {
            ended = true;
            if (thread.joinable())
                thread.join();
        }
    } joinAtTheEnd{ended, host};
    // Each new clip takes the place of the one before.
    ASSERT_TRUE(pumpUntil([&] { return sent >= 2 && tabs().getNumTabs() == 1; })) << "no clips arrived";
    // The end comes while clips are still on their way; the connection is
    // closed before anything it calls goes.
    application->shutdown();
    application.reset();
    // Messages queued before the end are delivered now, with the application gone; one that still
    // reached for it would show up here.
    uitest::pump(200);
    ended = true;
    // After this join the guard above finds the thread no longer joinable and does nothing more.
    host.join();
    EXPECT_FALSE(std::filesystem::exists(pipe + "_in")) << "the pipe stayed after the end";
}

TEST_F(TransferEditor, NamedFilesOutsideTheAgreedPlaceAreNeverDeleted)
{
    // The file is created and later removed only if it was not there before, so one that belongs
    // to somebody else is left as it is.
    const bool madeVictim = !std::filesystem::exists("/tmp/victim");
    if (madeVictim)
        std::ofstream("/tmp/victim") << "precious";
    // The name has the right prefix but the folder is wrong; the next files vary the other
    // conditions one after another.
    const std::string outside = (temp.path() / "transfer-outside.tmp").string();
    std::ofstream(outside) << "precious";
    // The right folder and the right prefix, but a link to a file outside.
    const std::string link = folder + "/transfer-link.tmp";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const std::string unprefixed = folder + "/notes.tmp";
    std::ofstream(unprefixed) << "precious";
    // A regular file with an acceptable name whose link count is 2, which is what gives it away.
    const std::string hardLink = folder + "/transfer-hard.tmp";
    ASSERT_EQ(::link(unprefixed.c_str(), hardLink.c_str()), 0);
    // A name that would pass for a FIFO that has no writer, so opening it in the ordinary way
    // could block.
    const std::string fifo = folder + "/transfer-fifo.tmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {std::string("/tmp/victim"), outside, link, unprefixed,
                                    folder + "/../transfer-outside.tmp", fifo, hardLink})
    {
        EXPECT_EQ(client("clipfile 2 '" + path + "'"), "");
        uitest::pump(300);
        // The length stays 0 because no clip was taken over from the message, and the answer shows
        // that the editor is still serving.
        EXPECT_EQ(client("length"), "0 0") << path;
    }
    uitest::pump(200);
    for (const std::string& path : {std::string("/tmp/victim"), outside, link, unprefixed, fifo, hardLink})
    {
        // lstat looks at the link itself, so a deleted link would be noticed even though its
        // target still exists.
        struct stat info{};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << " was deleted";
    }
    EXPECT_EQ(tabs().getNumTabs(), 0) << "a clip of a refused file is not opened either";
    if (madeVictim)
        std::filesystem::remove("/tmp/victim");
}

TEST_F(TransferEditor, MalformedMessagesGetNoReply)
{
    // The payloads hold zero bytes and cannot be passed as plain arguments, so they go as hex
    // digits. The bytes are taken as unsigned, because a negative char would print as more than
    // two digits.
    auto hex = [](const std::string& payload) {
        std::string out;
        char two[3];
        for (unsigned char ch : payload)
        {
            std::snprintf(two, sizeof two, "%02x", ch);
            out += two;
        }
        return out;
    };
    const std::string path = folder + "/transfer9.tmp";
    // Eight bytes are one whole frame of two channels, so the file is acceptable and the messages
    // are ignored for their own faults.
    std::ofstream(path, std::ios::binary) << std::string(8, '\0');
    std::string arguments = "silent 2";
    // The counts -2 and 9 contradict the two ids that follow. The last payload is cut to 20 bytes:
    // the rate begins after 13, so it has 7 of its 8 bytes.
    for (const std::string& payload :
         {bytes({2}), bytes({4}), clipPayload({2, 3}, 48000.0, path, -1 - 1), clipPayload({2, 3}, 48000.0, path, 9),
          clipPayload({2, 30}, 48000.0, path), clipPayload({2, 3}, 0.0, path),
          clipPayload({2, 3}, std::numeric_limits<double>::quiet_NaN(), path),
          clipPayload({2, 3}, 48000.0, path).substr(0, 20)})
        arguments += " " + hex(payload);
    arguments += " " + hex(bytes({3}));
    // Only the closing length request is answered, with no clip held.
    EXPECT_EQ(client(arguments), "000000000000000000");
    uitest::pump(200);
    EXPECT_EQ(tabs().getNumTabs(), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << "an ignored message deletes nothing";
}

// Someone else's FIFO under the pipe's name: the editor starts, serves
// nothing and writes nothing there.
class PlantedPipe : public TransferEditor
{
protected:
    // Puts a link where the incoming FIFO belongs. It has to be in place before the editor opens
    // its pipe, or the editor would make a FIFO of its own there.
    void plant() override
    {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        elsewhere = run + "/fifo";
        ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), pipeNameIn(pipe).c_str()), 0);
    }
    std::string elsewhere;
};

TEST_F(PlantedPipe, TheEditorRunsWithoutTransfer)
{
    EXPECT_FALSE(content().isTransferConnected());
    struct stat info{};
    // Asks about the name itself; stat would follow the link and report the FIFO behind it.
    ASSERT_EQ(::lstat(pipeNameIn(pipe).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the planted link is left as it was";
    // A clip handed to it goes nowhere and closes nothing.
    auto clip = std::make_shared<audio::AudioClip>();
    // The refusal is silent, unlike the failed answer to a host, which reports an error.
    EXPECT_FALSE(application->sendAudioClipToMaster(clip));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
