// The session file and its folders: the bytes of a new session, round trips
// that cmp equal and render the same, the reader's bounds on crafted files,
// moved and missing content, saving into other folders, failed and killed
// saves, and the crash-recovery copy.

#include "core/Anchor.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFWriter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/dynamics/FadeCurve.h"
#include "multitrack/model/SessionFileIds.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Checks that a Timeline comes back from storage unchanged, both as bytes in memory through
// TimelineCodec and as real files through the session_files functions. The SessionFile fixture
// gives its tests a temporary folder with content folders and a session that already points there,
// so a plain save copies no content. Odd input is made either by encoding a session that holds odd
// values or by patching bytes at offsets counted from an object's id, so those tests depend on the
// layout of id, size and data. Results are compared as whole byte strings, rendered samples or
// decoded values. The last test works without the fixture, on media paths that name nothing.
extern char** environ;

using namespace velk;
using namespace velk::editing;
namespace fs = std::filesystem;
namespace sf = velk::editing::session_files;
using velk::audio::AudioFormat;
using velk::audio::Signal32;

namespace
{
// Reads in binary mode so that the bytes can be compared exactly. A file that cannot be opened
// gives the same empty string as an empty file, which is why callers such as the killed-save test
// check for emptiness first.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True only for exit status 0. With cmp and diff that means no difference was found; a difference
// and a command that failed to run both give false. Callers put paths in single quotes, so a path
// must not contain one.
bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}


// Gives the bytes as two-digit pairs parted by single spaces, so that a mismatch reads well in a
// test's output. A range that runs past the end is cut short: asking for 16 bytes where 10 remain
// gives 10 pairs, which then fails the comparison instead of reading outside the string.
std::string hex(const std::string& bytes, size_t from, size_t count)
{
    std::string out;
    // Room for the longest cell, a space and two digits, plus the closing zero.
    char cell[4];
    for (size_t i = from; i < from + count && i < bytes.size(); ++i)
    {
        // The cast to uint8_t comes before the widening to unsigned: where char is signed, a byte
        // such as 0xdd would otherwise widen to a negative number and print as more than two
        // digits. The first pair goes without the leading space.
        std::snprintf(cell, sizeof cell, i == from ? "%02x" : " %02x", unsigned(uint8_t(bytes[i])));
        out += cell;
    }
    return out;
}

// The id's bytes in the order getBytes gives them, which is also their order in the file. That
// lets the tests find an object by searching the encoded bytes for its id.
std::string bytesOf(const UUID& id)
{
    const auto b = id.getBytes();
    return std::string(b.begin(), b.end());
}

// Copies the bytes rather than casting a pointer, since the offsets in a session file need not be
// aligned. The stored numbers are little-endian, so the value is right on a little-endian machine.
// The caller makes sure that at + 8 lies within the bytes.
int64_t le64(const std::string& bytes, size_t at)
{
    int64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

// The 32-bit counterpart of le64, used here for the object count that follows a list's 16-byte id.
// The caller makes sure that at + 4 lies within the bytes.
int32_t le32(const std::string& bytes, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Renders the session from frame 0 to its length and interleaves the channels, so the result holds
// length times channels values and frame f of channel c lies at f * channels + c. Two renders
// compare equal only if length, channel count and every sample agree.
std::vector<float> render(Timeline& session)
{
    const int channels = session.getAudioFormat().getNumOfChannels();
    const int64_t length = session.getLength();
    auto reader = session.createAudioReader(0);
    reader->setPosition(0);
    std::vector<float> out;
    for (int64_t done = 0; done < length;)
    {
        // The last block is cut to what is left: a length of 10000 frames is read as 4096, 4096
        // and 1808.
        const int n = int(std::min<int64_t>(4096, length - done));
        Signal32 block(channels, n);
        EXPECT_EQ(reader->read(block), n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                out.push_back(block.getReadPointer(c)[i]);
        // Advances by the amount asked for, not by what read returned, so the loop ends even when
        // a short read has already failed the expectation above.
        done += n;
    }
    return out;
}

// The decoded session of encoded bytes.
std::shared_ptr<Timeline> decodeBytes(const std::string& bytes, const std::string& folder,
                                      TimelineCodec::DecodeReport* report = nullptr)
{
    // The bytes go into a stream of their own, so a test can patch its string and decode it again.
    // Writing leaves the position at the end, hence the return to 0 before decoding.
    auto memory = std::make_shared<files::MemoryStream>();
    memory->write(bytes.data(), int(bytes.size()));
    memory->setPosition(0);
    return TimelineCodec::decode(memory, nullptr, folder, report);
}

std::string encodeBytes(Timeline& session)
{
    // A failed encode is recorded by the expectation but does not stop the test; the caller then
    // gets whatever was written so far.
    auto memory = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(TimelineCodec::encode(&session, memory));
    const auto v = memory->toVector();
    return std::string(v.begin(), v.end());
}

// The walker's lines for a file, or "" when it rejects the file.
std::string walk(const fs::path& file)
{
    // The script path is joined from string literals when compiling, with VELK_SOURCE_DIR as the
    // root. Both paths are quoted for the shell, so neither may hold a single quote.
    return sessiontest::commandOutput("/usr/bin/python3 '" VELK_SOURCE_DIR "/multitrack/model/tests/support/ubf_walk.py' '"
                  + file.string() + "'");
}

// The 8-4-4-4-12 text form the walker prints.
std::string text(const UUID& id)
{
    std::string t = id.toString();
    // The first 23 characters are the groups of 8, 4, 4 and 4 digits with their three dashes (8 +
    // 1 + 4 + 1 + 4 + 1 + 4). toString leaves out the dash before the last 12 digits, and the
    // walker prints it, so it is put in here.
    return t.substr(0, 23) + "-" + t.substr(23);
}

// Despite the parameter's name, the text may stand anywhere in the line, not just at its end. A
// line that holds it twice still counts once.
size_t countLines(const std::string& text, const std::string& suffix)
{
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(suffix) != std::string::npos)
            ++n;
    return n;
}

// Gives each test its own content folders and an empty stereo session. Helpers that can fail use
// expectations that do not end the test, so tests check returned pointers themselves before using
// them.
class SessionFile : public ::testing::Test
{
public:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "cmp", "diff", "/usr/bin/python3");
        // Both content folders have to exist before a session is saved and opened here:
        // openSession asks for them unless its last argument is false.
        root = folder / "Interview";
        fs::create_directories(root / sf::audioFolderName);
        fs::create_directories(root / sf::peakFolderName);
        session = newSession(sessiontest::stereoFormat());
    }

    // A session without tracks whose session folder is already the fixture's root. Saving into
    // root is therefore a save into its own folder; with another folder set, saving would try to
    // copy content first.
    std::shared_ptr<Timeline> newSession(const AudioFormat& format)
    {
        auto s = std::make_shared<Timeline>();
        s->setAudioRenderFormat(format);
        s->setProperty(Timeline::sessionFolder, root.string(), true);
        return s;
    }

    // A clip file in the content folders (sox noise or tones) and its clip.
    std::shared_ptr<TimelineClip> addClip(Timeline& s, int track, int64_t start, const std::string& name,
                                          const std::string& synth, int channels = 2)
    {
        const std::string audio = (root / sf::audioFolderName / (name + ".wav")).string();
        const std::string peaks = (root / sf::peakFolderName / (name + ".peaks")).string();
        sessiontest::makeSoxFile(audio, channels, synth);
        // The peak file holds a placeholder word. The tests that use it need a regular file under
        // the right name, and nothing here reads peaks from it.
        std::ofstream(peaks) << "peaks";
        // Format and length are taken from the file sox made instead of from the arguments, so the
        // clip agrees with its file even if sox rounds the duration.
        files::WaveDecoder probe;
        EXPECT_TRUE(probe.openFile(audio));
        auto clip = std::make_shared<TimelineClip>(track, start, files::File(audio), files::File(peaks),
                                                   probe.getFormat(), probe.getNumOfSourceSamples(), nullptr);
        s.insertClip(clip, false);
        return clip;
    }

    // Leaves the outcome to the caller, since several tests expect the save to fail and compare
    // its message.
    sf::Outcome save(Timeline& s, const fs::path& file) { return sf::saveSession(s, file.string()); }

    // Records a failure with the message from openSession and still returns the null pointer, so
    // callers follow it with an ASSERT_NE before they use the session.
    std::shared_ptr<Timeline> open(const fs::path& file, bool checkContent = true)
    {
        auto opened = sf::openSession(file.string(), nullptr, checkContent);
        EXPECT_TRUE(opened.session != nullptr) << opened.message;
        return opened.session;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the session
    // must let go of its files before the folder object does.
    testsupport::TemporaryFolder folder;
    fs::path root;
    std::shared_ptr<Timeline> session;
};

// Three tracks with curves, clip groups, anchors of every type, sends,
// colours, fades and titles.
void fillRich(Timeline& s, const std::function<std::shared_ptr<TimelineClip>(int, int64_t, const std::string&,
                                                                                 const std::string&)>& clip)
{
    for (int t = 0; t < 3; ++t)
    {
        auto track = s.addTrack();
        track->setProperty(TimelineTrack::trackName, "Track " + std::to_string(t + 1), true);
        // Adds the same step to each of the three colour bytes: the third track, t = 2, gets
        // 0xff102030 + 0x020202 = 0xff122232, the value that the decode test looks for.
        track->setProperty(TimelineTrack::color, uint32_t(0xff102030u + 0x10101u * uint32_t(t)), true);
        track->setProperty(TimelineTrack::volume, -3.5f * float(t), true);
        track->setProperty(TimelineTrack::leftToRightPan, 0.25f * float(t) - 0.25f, true);
        // The first track has three levels and the others one, so neither matches the session's
        // two buses. That makes the decoder both cut and fill the lists.
        track->sendLevels = t == 0 ? std::vector<float>{0.5f, 0.25f, 0.125f} : std::vector<float>{0.75f};
        auto& curve = track->createAutomationCurve(t == 1 ? TimelineTrack::LeftRightPanCurve
                                                          : TimelineTrack::VolumeCurve);
        // Each point is position, value, inBend and outBend. The bends differ from point to point,
        // so a decoder that swapped the two would be noticed.
        curve.points = {{0.25, -12.0f, 0.0f, 0.3f}, {0.5, -6.0f, 0.1f, 0.2f}, {1.5, 0.0f, 0.0f, 0.0f}};
    }
    s.getTrack(2)->setProperty(TimelineTrack::isMuted, true, true);
    s.getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::volume, -2.0f, true);
    std::vector<UUID> ids;
    const char* synths[] = {"synth 0.5 sine 220 vol 0.3", "synth 0.4 pinknoise vol 0.2", "synth 0.3 sine 440 vol 0.3",
                            "synth 0.6 brownnoise vol 0.2"};
    for (int i = 0; i < 4; ++i)
    {
        // i % 3 puts clips 0 and 3 on the first track and one clip on each of the others. The
        // starts are 12000 apart, so clip 3 begins at 36000, well after clip 0 has ended.
        auto c = clip(i % 3, int64_t(i) * 12000, "clip" + std::to_string(i), synths[i]);
        c->setProperty(TimelineClip::title, "Take " + std::to_string(i), true);
        c->setProperty(TimelineClip::startFadeLength, int64_t(1000 + i), true);
        c->setProperty(TimelineClip::endFadeLength, int64_t(2000), true);
        c->setProperty(TimelineClip::endCurvature, 0.5f, true);
        c->setProperty(TimelineClip::crossFadeFunction, audio::FadeCurve::FadeFunction(1), true);
        ids.push_back(c->clipId);
    }
    // Clips 0 and 2 are each in two groups, one group has a single clip and the last has none. A
    // reader that allows a clip one group, or drops empty groups, changes the list.
    s.clipGroups = {{ids[0], ids[1]}, {ids[2]}, {ids[3], ids[0], ids[2]}, {}};
    s.addAnchor(Anchor::create(AnchorType::Marker, 100));
    s.addAnchor(Anchor::create(AnchorType::Region, 2000, 5000));
    s.addAnchor(Anchor::create(AnchorType::SamplerLoop, 3000, 400));
    s.addAnchor(Anchor::create(AnchorType::TrackSplit, 9000));
}

// The start of a session file written by hand: the header, the session's
// list and its stereo 48 kHz project data; the session's list stays open.
void beginStereoSession(files::UbfWriter& w)
{
    using namespace ts7;
    w.writeHeader();
    // This list is left open on purpose. The caller adds its own lists inside it and later counts
    // it among the open lists it passes to endSession.
    w.enterObjectList(multitrackSessionUuid);
    w.enterObjectList(projectDataUuid);
    w.enterObjectList(audioFormatUuid);
    const double rate = 48000.0;
    w.writeSingleObject(sampleRateUuid, &rate, 8);
    const uint8_t speakers[] = {2, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    w.writeSingleObject(channelVectorUuid, speakers, sizeof speakers);
    w.exitObjectList();
    w.exitObjectList();
}

// Closes that many open lists of a hand-written session and gives its bytes;
// empty when the writer failed.
std::string endSession(files::UbfWriter& w, files::MemoryStream& memory, int openLists)
{
    // The count must equal the lists still open, the session's own included. The session opened by
    // beginStereoSession with a track list, a track and a curve list inside it makes 4.
    for (int i = 0; i < openLists; ++i)
        w.exitObjectList();
    // The failure is asked for after the lists are closed, so an error while closing them counts
    // too. The tests then stop at their check for empty bytes.
    if (w.hasFailed())
        return {};
    const auto raw = memory.toVector();
    return std::string(raw.begin(), raw.end());
}
} // namespace

// Pins the layout with fixed offsets instead of comparing with the decoder, so a change made to
// both encoder and decoder in the same way is still noticed here.
TEST_F(SessionFile, ANewEmptySessionHasTheBytesOfTheFormat)
{
    const fs::path file = root / "Empty.session";
    const auto saved = save(*session, file);
    ASSERT_TRUE(saved.ok) << saved.message << ": " << saved.reason;
    const std::string bytes = readAll(file);
    ASSERT_GT(bytes.size(), 100u);
    const std::string marker = bytesOf(files::ubf::objectListId);
    EXPECT_EQ(bytes.substr(0, 4), "UBRF");
    EXPECT_EQ(bytes.substr(4, 16), marker);
    // The size field counts what follows it: 4 bytes of signature, 16 of list marker and 8 of size
    // come before, which makes 28. The last byte of the file is thus the last byte of the
    // outermost list.
    EXPECT_EQ(le64(bytes, 20), int64_t(bytes.size()) - 28);
    EXPECT_EQ(hex(bytes, 28, 16), "dd 0a 31 5a 6a 22 7a 45 80 e3 75 c7 ac 37 3e 42");
    // A list's content starts with its 16-byte id and a 32-bit object count. The id starts at 28,
    // so the count lies at 44 and the first nested object at 48.
    EXPECT_EQ(hex(bytes, 44, 4), "05 00 00 00");
    // The first object inside is itself a list and repeats the same pattern: marker at 48, size at
    // 64, its id at 72 and its count at 88.
    EXPECT_EQ(bytes.substr(48, 16), marker);
    EXPECT_EQ(hex(bytes, 72, 16), "42 d7 60 40 65 c3 e6 43 b3 4d d7 f5 69 e8 63 56");
    EXPECT_EQ(le32(bytes, 88), 8);

    const size_t rate = bytes.find(bytesOf(ts7::sampleRateUuid));
    ASSERT_NE(rate, std::string::npos);
    // For a single object the id is followed by the 8-byte size at + 16 and the data at + 24. For
    // a list, the search finds the id inside the list's content, so + 16 is its 32-bit object
    // count instead.
    EXPECT_EQ(le64(bytes, rate + 16), 8);
    EXPECT_EQ(hex(bytes, rate + 24, 8), "00 00 00 00 00 70 e7 40");
    const size_t speakers = bytes.find(bytesOf(ts7::channelVectorUuid));
    ASSERT_NE(speakers, std::string::npos);
    EXPECT_EQ(le64(bytes, speakers + 16), 10);
    const size_t tracks = bytes.find(bytesOf(ts7::trackListUuid));
    ASSERT_NE(tracks, std::string::npos);
    EXPECT_EQ(le32(bytes, tracks + 16), 0);
    const size_t anchors = bytes.find(bytesOf(ts7::anchorListUuid));
    ASSERT_NE(anchors, std::string::npos);
    // The anchors are kept as one object whose data begins with a file signature of its own, so
    // what lies at + 24 is a complete nested file and not a plain record.
    EXPECT_EQ(bytes.substr(anchors + 24, 4), "UBRF");

    const std::string tree = walk(file);
    ASSERT_FALSE(tree.empty()) << "the walker rejects the file";
    EXPECT_EQ(countLines(tree, " list:" + text(ts7::projectDataUuid)), 1u);
    // An empty session still stores both of its buses.
    EXPECT_EQ(countLines(tree, "/" + text(ts7::busListUuid) + " list:" + text(ts7::busDataUuid)), 2u);
    EXPECT_EQ(countLines(tree, "/" + text(ts7::trackListUuid) + " list:"), 0u);
}

// Each session: save, reopen, save again: cmp equal, the walker's tree as the
// format says, and the reopened session renders the same samples.
TEST_F(SessionFile, SessionsRoundTripByteForByte)
{
    // One session to take through saving and reopening, with the number of track and clip lists
    // the walker has to find in its file.
    struct Case
    {
        const char* name;
        AudioFormat format;
        std::function<void(SessionFile&, Timeline&)> fill;
        size_t tracks, clips;
    };
    // Gives fillRich a clip maker tied to one fixture and one session. The inner lambda keeps
    // references to both, so it must not outlive the fill call it is made for.
    auto clipMaker = [](SessionFile& f, Timeline& s) {
        return [&f, &s](int track, int64_t start, const std::string& name, const std::string& synth) {
            return f.addClip(s, track, start, name, synth, s.getAudioFormat().getNumOfChannels());
        };
    };
    const std::vector<Case> cases{
        {"empty", AudioFormat(2, 48000.0), [](SessionFile&, Timeline&) {}, 0, 0},
        {"rich", AudioFormat(2, 44100.0), [&](SessionFile& f, Timeline& s) { fillRich(s, clipMaker(f, s)); }, 3, 4},
        {"surround", AudioFormat(6, 48000.0),
         [&](SessionFile& f, Timeline& s) {
             // The track is set to six channels before the six-channel clip is added, so the
             // session format, the track and the file agree.
             s.addTrack()->setProperty(TimelineTrack::trackChannelCount, int16_t(6), true);
             f.addClip(s, 0, 480, "six", "synth 0.5 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600 vol 0.2", 6);
         },
         1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = newSession(c.format);
        // Filled after newSession has set the format, because the clip maker asks the session for
        // its channel count when it makes the files.
        c.fill(*this, *s);
        const fs::path file = root / (std::string(c.name) + ".session");
        ASSERT_TRUE(save(*s, file).ok);
        const fs::path first = root / (std::string(c.name) + ".first");
        fs::copy_file(file, first, fs::copy_options::overwrite_existing);

        // The first file was copied aside because the session read back is saved over the same
        // name. Only the copy still holds the first bytes for cmp.
        auto reopened = open(file);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(size_t(reopened->getNumTracks()), c.tracks);
        // Byte equality after a second save shows that decoding neither lost nor altered anything
        // the encoder writes, including ids and the order of objects.
        ASSERT_TRUE(save(*reopened, file).ok);
        EXPECT_TRUE(shell("cmp -s '" + first.string() + "' '" + file.string() + "'")) << "saved again differs";
        // Equal bytes alone would not show that the reopened session plays: its media files have
        // to be found and read as well, and that is what the render covers.
        EXPECT_EQ(render(*reopened), render(*s));
        EXPECT_EQ(reopened->getAudioFormat(), c.format);

        const std::string tree = walk(file);
        ASSERT_FALSE(tree.empty()) << "the walker rejects the file";
        const std::string list = " list:";
        EXPECT_EQ(countLines(tree, "/" + text(ts7::trackListUuid) + list + text(ts7::trackDataUuid)),
                  c.tracks);
        EXPECT_EQ(countLines(tree, "/" + text(ts7::clipListUuid) + list + text(ts7::clipPropertiesUuid)),
                  c.clips);
        EXPECT_EQ(countLines(tree, "/" + text(ts7::busListUuid) + list + text(ts7::busDataUuid)), 2u);
        std::remove(first.c_str());
        // The fuzz target's seeds are these files.
        if (const char* seeds = std::getenv("VELK_SESSION_SEEDS"))
            fs::copy_file(file, fs::path(seeds) / file.filename(), fs::copy_options::overwrite_existing);
    }
}

// Compares decoded values one by one. This covers what a byte round trip cannot: a value the
// encoder never wrote would be absent from both files and still compare equal.
TEST_F(SessionFile, TheRichSessionComesBackWhole)
{
    fillRich(*session, [this](int track, int64_t start, const std::string& name, const std::string& synth) {
        return addClip(*session, track, start, name, synth);
    });
    const std::string bytes = encodeBytes(*session);
    auto back = decodeBytes(bytes, root.string());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->getNumTracks(), 3);
    EXPECT_EQ(back->getTrack(1)->getProperty<std::string>(TimelineTrack::trackName), "Track 2");
    EXPECT_EQ(back->getTrack(2)->getProperty<uint32_t>(TimelineTrack::color), 0xff122232u);
    EXPECT_TRUE(back->getTrack(2)->getProperty<bool>(TimelineTrack::isMuted));
    EXPECT_EQ(back->getBus(Timeline::AuxiliaryBus)->getProperty<float>(AudioBus::volume), -2.0f);
    // Sends: a longer list is cut to the buses, a shorter one filled with 0.
    EXPECT_EQ(back->getTrack(0)->sendLevels, (std::vector<float>{0.5f, 0.25f}));
    // The three stored levels 0.5, 0.25 and 0.125 come back as the first two, and the single 0.75
    // gets a 0 for the second bus.
    EXPECT_EQ(back->getTrack(1)->sendLevels, (std::vector<float>{0.75f, 0.0f}));
    // Curves come back ordered by position.
    const auto* curve = back->getTrack(0)->getAutomationCurve(TimelineTrack::VolumeCurve);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->points.size(), 3u);
    EXPECT_EQ(curve->points[0].position, 0.25);
    EXPECT_EQ(curve->points[0].outBend, 0.3f);
    EXPECT_EQ(curve->points[1].inBend, 0.1f);
    EXPECT_NE(back->getTrack(1)->getAutomationCurve(TimelineTrack::LeftRightPanCurve), nullptr);
    EXPECT_EQ(back->clipGroups, session->clipGroups);
    EXPECT_EQ(back->getAnchorList({AnchorType::Marker, AnchorType::Region, AnchorType::SamplerLoop,
                                   AnchorType::TrackSplit})
                  .size(),
              4u);
    const auto clip = back->getTrack(0)->clips.at(0);
    EXPECT_EQ(clip->getProperty<std::string>(TimelineClip::title), "Take 0");
    EXPECT_EQ(clip->getProperty<int64_t>(TimelineClip::startFadeLength), 1000);
    EXPECT_EQ(clip->getProperty<audio::FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction),
              audio::FadeCurve::FadeFunction(1));
    // The id has to survive as it was, since the clip groups refer to clips by these ids.
    EXPECT_EQ(clip->clipId, session->getTrack(0)->clips.at(0)->clipId);
}

// Decode cases on sessions whose held values are the odd ones.
TEST_F(SessionFile, StoredValuesAreReadSafely)
{
    // One odd value to store and what must come back. set runs on a session with one track and one
    // clip whose source range is 0 to 100, and check looks at the decoded session.
    struct Case
    {
        const char* name;
        std::function<void(Timeline&, TimelineClip&)> set;
        std::function<void(Timeline&)> check;
    };
    // In the 100-sample range an offset of -10 comes back as -10 + 100 = 90 and one of 250 as 250
    // - 2 * 100 = 50. A range of length 0 has no such remainder, so its offset of 7 comes back as
    // 0.
    const std::vector<Case> cases{
        {"negative offset wraps", [](Timeline&, TimelineClip& c) { c.sourceOffset = -10; },
         [](Timeline& s) { EXPECT_EQ(s.getTrack(0)->clips.at(0)->sourceOffset, 90); }},
        {"long offset reduces", [](Timeline&, TimelineClip& c) { c.sourceOffset = 250; },
         [](Timeline& s) { EXPECT_EQ(s.getTrack(0)->clips.at(0)->sourceOffset, 50); }},
        {"empty range", [](Timeline&, TimelineClip& c) { c.sourceEnd = c.sourceStart; c.sourceOffset = 7; },
         [](Timeline& s) { EXPECT_EQ(s.getTrack(0)->clips.at(0)->sourceOffset, 0); }},
        {"empty track name", [](Timeline& s, TimelineClip&) {
             s.getTrack(0)->setProperty(TimelineTrack::trackName, std::string(), true); },
         [](Timeline& s) { EXPECT_EQ(s.getTrack(0)->getProperty<std::string>(TimelineTrack::trackName), "Untitled"); }},
        {"bad tempo and meter", [](Timeline& s, TimelineClip&) {
             // Each of the three values is unusable in its own way: not a number, zero and
             // negative. The decoder answers with the defaults, 120 and 4/4, instead of refusing
             // the session.
             s.setProperty(Timeline::tempo, std::nanf(""), true);
             s.setProperty(Timeline::meterNumerator, int32_t(0), true);
             s.setProperty(Timeline::meterDenominator, int32_t(-3), true); },
         [](Timeline& s) {
             EXPECT_EQ(s.getProperty<float>(Timeline::tempo), 120.0f);
             EXPECT_EQ(s.getProperty<int32_t>(Timeline::meterNumerator), 4);
             EXPECT_EQ(s.getProperty<int32_t>(Timeline::meterDenominator), 4); }},
        {"file name with folders", [](Timeline& s, TimelineClip&) {
             // Only the last part of the stored name is kept, so the name read from a file cannot
             // lead out of the session folder.
             s.setProperty(Timeline::sessionFilename, std::string("../../etc/evil.session"), true); },
         [](Timeline& s) { EXPECT_EQ(s.getProperty<std::string>(Timeline::sessionFilename), "evil.session"); }},
        {"stored format differs from the file", [](Timeline&, TimelineClip& c) {
             // The clip claims five channels while its file on disk has two. When the file can be
             // read its own format wins, so the decoded media source reports two.
             c.mediaSource = std::make_shared<ClipMediaSource>(c.mediaSource->getAudioFile(), c.mediaSource->getPeakFile(),
                                                               AudioFormat(5, 48000.0), c.mediaSource->getLength()); },
         [](Timeline& s) { EXPECT_EQ(s.getTrack(0)->clips.at(0)->mediaSource->getAudioFormat().getNumOfChannels(), 2); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = newSession(sessiontest::stereoFormat());
        s->addTrack();
        // sox reads the suffix s as samples, so the file is exactly 100 samples long and matches
        // the source range set below.
        auto clip = addClip(*s, 0, 0, "clip", "synth 100s sine 100");
        clip->sourceStart = 0;
        clip->sourceEnd = 100;
        c.set(*s, *clip);
        auto back = decodeBytes(encodeBytes(*s), root.string());
        ASSERT_NE(back, nullptr);
        c.check(*back);
    }
}

// Crafted files: what cannot make a session gives none, and what is out of
// bounds is left out or cut to what the bytes hold.
TEST_F(SessionFile, CraftedFilesStayInsideTheirBounds)
{
    // One value out of bounds with the expected outcome: decodes says whether a session comes back
    // at all, and leftOut how many clips the report must count as dropped.
    struct Case
    {
        const char* name;
        std::function<void(Timeline&, TimelineClip&)> set;
        bool decodes;
        int leftOut;
    };
    // The encoder writes these values as the session holds them, so the decoder is what has to
    // judge them. A bad format, or a clip without a path or its length, refuses the whole session,
    // while a clip whose ranges make no sense costs only that clip. 64 speakers are still accepted
    // and 65 are not.
    const std::vector<Case> cases{
        {"zero rate", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(2, 0.0)); }, false, 0},
        {"negative rate", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(2, -48000.0)); }, false, 0},
        {"rate not a number", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(2, std::nan(""))); },
         false, 0},
        {"65 speakers", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(65, 48000.0)); }, false, 0},
        {"no speakers", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(0, 48000.0)); }, false, 0},
        {"64 speakers", [](Timeline& s, TimelineClip&) { s.setAudioRenderFormat(AudioFormat(64, 48000.0)); }, true, 0},
        {"no clip path", [](Timeline&, TimelineClip& c) { c.removeProperty(TimelineClip::audioFilePath, false); }, false,
         0},
        {"no peak path", [](Timeline&, TimelineClip& c) { c.removeProperty(TimelineClip::peakFilePath, false); }, false,
         0},
        {"no length", [](Timeline&, TimelineClip& c) { c.removeProperty(TimelineClip::originalLength, false); }, false,
         0},
        {"end before start", [](Timeline&, TimelineClip& c) { c.timelineEnd = c.timelineStart - 1; }, true, 1},
        {"negative start", [](Timeline&, TimelineClip& c) { c.sourceStart = -5; }, true, 1},
        {"source end before start", [](Timeline&, TimelineClip& c) { c.sourceEnd = c.sourceStart - 10; }, true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = newSession(sessiontest::stereoFormat());
        s->addTrack();
        auto clip = addClip(*s, 0, 0, "clip", "synth 0.1 sine 100");
        // A second, sound clip on the same track shows that leaving out the first does not harm
        // its neighbours.
        addClip(*s, 0, 10000, "other", "synth 0.1 sine 200");
        c.set(*s, *clip);
        TimelineCodec::DecodeReport report;
        auto back = decodeBytes(encodeBytes(*s), root.string(), &report);
        EXPECT_EQ(back != nullptr, c.decodes);
        if (back != nullptr)
        {
            EXPECT_EQ(report.leftOutClips, c.leftOut);
            // Of the two clips made above, exactly the ones counted as left out may be gone; with
            // leftOut at 1 the track holds one clip.
            EXPECT_EQ(back->getTrack(0)->clips.size(), size_t(2 - c.leftOut));
        }
    }

    // Counts larger than their bytes, and buses beyond two, written by hand.
    using namespace ts7;
    auto memory = std::make_shared<files::MemoryStream>();
    files::UbfWriter w(memory);
    beginStereoSession(w);
    // Three buses are written where a session has two. The first becomes the master bus, the
    // second the auxiliary bus, and the third is dropped without an error.
    w.enterObjectList(busListUuid);
    for (const char* name : {"One", "Two", "Three"})
    {
        w.enterObjectList(busDataUuid);
        w.writeSingleObject(nameUuid, name, int(std::strlen(name)));
        w.exitObjectList();
    }
    w.exitObjectList();
    w.enterObjectList(clipGroupsListUuid);
    // The first two bytes are the count, 0x7fff = 32767. After them come 17 bytes: one full id of
    // 16 bytes and one byte over, which must not become a second id.
    const uint8_t group[] = {0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    w.writeSingleObject(clipGroupDataUuid, group, sizeof group);
    w.exitObjectList();
    w.enterObjectList(trackListUuid);
    w.enterObjectList(trackDataUuid);
    w.enterObjectList(curveListUuid);
    // Two bytes for the kind of curve, four for the count, which is 0x7fffffff, then room for one
    // 20-byte point: an 8-byte position and three 4-byte floats. The point itself is all zeros.
    uint8_t curve[6 + 20] = {0, 0, 0xff, 0xff, 0xff, 0x7f};
    w.writeSingleObject(curvePropertiesUuid, curve, sizeof curve);
    // Four lists are still open here: session, track list, track and curve list. The bus and group
    // lists were closed above.
    std::string bytes = endSession(w, *memory, 4);
    ASSERT_FALSE(bytes.empty());
    // The track list announces more tracks than it holds.
    const size_t trackList = bytes.find(bytesOf(trackListUuid));
    ASSERT_NE(trackList, std::string::npos);
    const int32_t many = 1000000;
    // Overwrites the count that follows the list's 16-byte id. The list's size is left alone, so
    // the decoder has to stop at the end of the bytes and find one track, not a million.
    std::memcpy(bytes.data() + trackList + 16, &many, 4);
    auto crafted = decodeBytes(bytes, root.string());
    ASSERT_NE(crafted, nullptr);
    EXPECT_EQ(crafted->getBus(Timeline::MasterBus)->getProperty<std::string>(AudioBus::name), "One");
    EXPECT_EQ(crafted->getBus(Timeline::AuxiliaryBus)->getProperty<std::string>(AudioBus::name), "Two");
    ASSERT_EQ(crafted->clipGroups.size(), 1u);
    EXPECT_EQ(crafted->clipGroups[0].size(), 1u) << "a group holds only the ids its bytes hold";
    ASSERT_EQ(crafted->getNumTracks(), 1);
    const auto* points = crafted->getTrack(0)->getAutomationCurve(TimelineTrack::VolumeCurve);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->points.size(), 1u) << "a curve holds only the points its bytes hold";

    // Not a session at all.
    EXPECT_EQ(decodeBytes("RIFF....WAVEfmt ", root.string()), nullptr);
}

// Clip lists written by hand: each stored value is the first object of its
// id in the clip's list, wherever it lies; an empty first one counts as none,
// and nothing after an object whose size runs past the list is found.
TEST_F(SessionFile, AClipTakesTheFirstObjectOfEachIdInItsList)
{
    using namespace ts7;
    // An object to write into a clip's list as it stands. The bytes may be empty, and the same id
    // may be used more than once.
    struct Object
    {
        UUID id;
        std::string bytes;
    };
    // The value's bytes as this machine keeps them, with the width of the type passed in. Callers
    // therefore name the type, as in int64_t(1000), or the object would have the wrong size.
    auto number = [](auto v) {
        std::string b(sizeof v, '\0');
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // Five 64-bit values and a 16-byte id, 56 bytes in all. The fourth value comes back as
    // timelineStart, and the id repeats one byte, so a test can tell the clips apart by the first
    // byte of clipId.
    auto data = [&](int64_t start, uint8_t id) {
        std::string b;
        for (int64_t v : {int64_t(0), int64_t(1000), int64_t(0), start, start + 1000})
            b += number(v);
        return b + std::string(16, char(id));
    };
    // Its size is made to run past the clip's list below.
    const UUID overrun(0x0bad0bad, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8});
    // The folder is never made, so both files are missing. The clips keep their stored paths and
    // format, which lets the checks compare them with what was written.
    const std::string audio = (folder / "gone" / "a.wav").string();
    const std::string peaks = (folder / "gone" / "a.peaks").string();
    const std::vector<std::vector<Object>> clips{
        // Backwards, with second copies that are not taken.
        {{clipDataUuid, data(0, 1)},
         {endCurvatureUuid, number(0.25f)},
         {titleUuid, std::string("First")},
         {titleUuid, std::string("Second")},
         {originalLengthUuid, number(int64_t(1000))},
         {originalLengthUuid, number(int64_t(5))},
         {peakFilePathUuid, peaks},
         {audioFilePathUuid, audio},
         {audioFilePathUuid, std::string("/elsewhere/b.wav")}},
        // Empty first copies count as none.
        {{audioFilePathUuid, audio},
         {peakFilePathUuid, peaks},
         {originalLengthUuid, number(int64_t(1000))},
         {titleUuid, ""},
         {titleUuid, std::string("Later")},
         {startFadeLengthUuid, ""},
         {startFadeLengthUuid, number(int64_t(7))},
         {clipDataUuid, data(2000, 2)}},
        // Nothing after the overrun is found: no title.
        {{audioFilePathUuid, audio},
         {peakFilePathUuid, peaks},
         {originalLengthUuid, number(int64_t(1000))},
         {clipDataUuid, data(4000, 3)},
         {overrun, std::string("x")},
         {titleUuid, std::string("Hidden")}},
        // Its data after the overrun: left out.
        {{audioFilePathUuid, audio},
         {peakFilePathUuid, peaks},
         {originalLengthUuid, number(int64_t(1000))},
         {overrun, std::string("x")},
         {clipDataUuid, data(6000, 4)}},
    };
    auto memory = std::make_shared<files::MemoryStream>();
    files::UbfWriter w(memory);
    beginStereoSession(w);
    w.enterObjectList(trackListUuid);
    w.enterObjectList(trackDataUuid);
    w.enterObjectList(clipListUuid);
    const double rate = 48000.0;
    const uint8_t speakers[] = {2, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    for (const auto& clip : clips)
    {
        w.enterObjectList(clipPropertiesUuid);
        // The format comes first in each clip's list, ahead of the objects under test, so it is
        // found even in the clips that have an overrun.
        w.enterObjectList(audioFormatUuid);
        w.writeSingleObject(sampleRateUuid, &rate, 8);
        w.writeSingleObject(channelVectorUuid, speakers, sizeof speakers);
        w.exitObjectList();
        for (const auto& object : clip)
            w.writeSingleObject(object.id, object.bytes.data(), int(object.bytes.size()));
        w.exitObjectList();
    }
    std::string bytes = endSession(w, *memory, 4);
    ASSERT_FALSE(bytes.empty());
    // Gives each overrun object a size of 2^40 bytes, far beyond its list. The writer would store
    // the true size, so it is changed afterwards, 16 bytes after the id, and the bytes that follow
    // keep their places.
    for (size_t at = bytes.find(bytesOf(overrun)); at != std::string::npos; at = bytes.find(bytesOf(overrun), at + 1))
    {
        const int64_t tooLong = int64_t(1) << 40;
        std::memcpy(bytes.data() + at + 16, &tooLong, 8);
    }

    TimelineCodec::DecodeReport report;
    auto back = decodeBytes(bytes, root.string(), &report);
    ASSERT_NE(back, nullptr);
    // Just the fourth clip is lost, because its data comes after the overrun. The third has its
    // data before it and loses no more than its title.
    EXPECT_EQ(report.leftOutClips, 1);
    const auto& decoded = back->getTrack(0)->clips;
    ASSERT_EQ(decoded.size(), 3u);
    const TimelineClip& first = *decoded[0];
    EXPECT_EQ(first.clipId.getBytes()[0], 1);
    EXPECT_EQ(first.getProperty<std::string>(TimelineClip::title, "none"), "First");
    EXPECT_EQ(first.getProperty<std::string>(TimelineClip::audioFilePath), audio);
    EXPECT_EQ(first.getProperty<std::string>(TimelineClip::peakFilePath), peaks);
    EXPECT_EQ(first.getProperty<int64_t>(TimelineClip::originalLength), 1000);
    EXPECT_EQ(first.mediaSource->getLength(), 1000);
    EXPECT_EQ(first.getProperty<float>(TimelineClip::endCurvature), 0.25f);
    EXPECT_EQ(first.getProperty<float>(TimelineClip::startCurvature), 0.75f) << "not stored: the default";
    const TimelineClip& second = *decoded[1];
    EXPECT_EQ(second.clipId.getBytes()[0], 2);
    // The empty first title settles the matter: the decoder does not go on to "Later". The start
    // fade works the same way and comes back as 0, not as the 7 stored second.
    EXPECT_FALSE(second.hasProperty(TimelineClip::title));
    EXPECT_EQ(second.getProperty<int64_t>(TimelineClip::startFadeLength), 0);
    const TimelineClip& third = *decoded[2];
    EXPECT_EQ(third.clipId.getBytes()[0], 3);
    EXPECT_EQ(third.timelineStart, 4000);
    EXPECT_FALSE(third.hasProperty(TimelineClip::title));
}

// Points at the same position form a step in the curve, so their order carries meaning. The test
// covers that order for a session as encoded and for records moved by hand.
TEST_F(SessionFile, EqualCurvePositionsKeepTheirStoredOrder)
{
    auto track = session->addTrack();
    auto& curve = track->createAutomationCurve(TimelineTrack::VolumeCurve);
    curve.points = {{2.0, -1.0f, 0, 0}, {1.0, -2.0f, 0, 0}, {1.0, -3.0f, 0, 0}, {1.0, -4.0f, 0, 0}};
    std::string bytes = encodeBytes(*session);
    // Written in position order; turn the stored order of the last two
    // around and move the later position to the front.
    const auto back = decodeBytes(bytes, root.string());
    ASSERT_NE(back, nullptr);
    const auto& points = back->getTrack(0)->getAutomationCurve(TimelineTrack::VolumeCurve)->points;
    ASSERT_EQ(points.size(), 4u);
    std::vector<float> values;
    for (const auto& p : points)
        values.push_back(p.value);
    // The point at 2.0 moves from the front to the end, and the three at 1.0 keep the order in
    // which they were given.
    EXPECT_EQ(values, (std::vector<float>{-2.0f, -3.0f, -4.0f, -1.0f}));

    // Stored out of order by hand: 2.0 first, then the three at 1.0 reversed.
    const size_t at = bytes.find(bytesOf(ts7::curvePropertiesUuid));
    ASSERT_NE(at, std::string::npos);
    // Skips the object's id and size, 24 bytes, and the curve's own 6 bytes of kind and count, to
    // reach the first 20-byte record.
    const size_t first = at + 24 + 6;
    std::string records[4];
    for (int i = 0; i < 4; ++i)
        records[i] = bytes.substr(first + size_t(i) * 20, 20);
    // Whole records are exchanged, so the count and the object's size still hold and nothing else
    // in the file needs to change.
    const std::string reordered = records[3] + records[2] + records[1] + records[0];
    bytes.replace(first, 80, reordered);
    const auto crafted = decodeBytes(bytes, root.string());
    ASSERT_NE(crafted, nullptr);
    values.clear();
    for (const auto& p : crafted->getTrack(0)->getAutomationCurve(TimelineTrack::VolumeCurve)->points)
        values.push_back(p.value);
    // The positions read are now 2.0, 1.0, 1.0 and 1.0. Each of the equal ones goes behind those
    // already there but before 2.0, so the reversed order is what comes back.
    EXPECT_EQ(values, (std::vector<float>{-4.0f, -3.0f, -2.0f, -1.0f}));
}

// Positions that are no number, stored by hand among ordered and unordered
// ones: each point goes where the search by position puts it among the points
// read before, as for any other stored order.
TEST_F(SessionFile, CurvePositionsThatAreNoNumberKeepTheSearchedPlaces)
{
    const double nan = std::nan("");
    const std::vector<double> stored{1.0, 1.0, 4.0, 1.0, nan, nan, 1.0, 2.0, 2.0, nan, 5.0, 4.0};
    auto track = session->addTrack();
    auto& curve = track->createAutomationCurve(TimelineTrack::VolumeCurve);
    // Positions are first 0, 1, 2 and so on, so record i is sure to hold point i whatever order
    // the encoder puts them in. The value repeats the index, which makes the final order readable.
    for (size_t i = 0; i < stored.size(); ++i)
        curve.points.push_back({double(i), float(i), 0, 0});
    std::string bytes = encodeBytes(*session);
    const size_t at = bytes.find(bytesOf(ts7::curvePropertiesUuid));
    ASSERT_NE(at, std::string::npos);
    // Replaces just the 8-byte position at the start of each 20-byte record. The value behind it
    // stays, so every point can still be recognised after decoding.
    for (size_t i = 0; i < stored.size(); ++i)
        std::memcpy(bytes.data() + at + 24 + 6 + i * 20, &stored[i], 8);
    const auto back = decodeBytes(bytes, root.string());
    ASSERT_NE(back, nullptr);
    // A comparison with a position that is no number is false, so a search for the first later
    // position passes over it. Point 7 (2.0) meets 1.0 in the middle, then two such positions, and
    // lands at the end. Point 8, also 2.0, meets the 4.0 of point 2 in the middle and lands before
    // it. A stable sort by position need not give this order, so replacing the search would change
    // how such files open.
    std::vector<float> order;
    for (const auto& p : back->getTrack(0)->getAutomationCurve(TimelineTrack::VolumeCurve)->points)
        order.push_back(p.value);
    // The places the binary search over the points read before gives.
    EXPECT_EQ(order, (std::vector<float>{0, 1, 3, 6, 8, 2, 4, 5, 7, 9, 11, 10}));
}

// The session file stores the paths of its content, which stop being true when the folder moves.
// This covers how openSession finds the files again by name in the content folders beside the
// session file.
TEST_F(SessionFile, AMovedFolderReopensWithEveryClipAndAMissingOneIsSilent)
{
    session->addTrack();
    session->addTrack();
    addClip(*session, 0, 0, "voice", "synth 0.5 sine 300 vol 0.4");
    addClip(*session, 1, 4800, "music", "synth 0.5 pinknoise vol 0.3");
    // Rendered before the move, as the reference for the session opened from the new place.
    const auto before = render(*session);
    ASSERT_TRUE(save(*session, root / "Moved.session").ok);
    const fs::path moved = folder / "elsewhere";
    ASSERT_TRUE(shell("mv '" + root.string() + "' '" + moved.string() + "'"));

    auto reopened = open(moved / "Moved.session");
    ASSERT_NE(reopened, nullptr);
    // The folder is taken from where the file was opened, not from what was stored in it; the
    // search for the clips' files depends on this.
    EXPECT_EQ(reopened->getProperty<std::string>(Timeline::sessionFolder), moved.string());
    for (int t = 0; t < 2; ++t)
    {
        const auto& clip = reopened->getTrack(t)->clips.at(0);
        EXPECT_FALSE(clip->mediaSource->isMissing()) << t;
        EXPECT_EQ(fs::path(clip->mediaSource->getAudioFile().getFullPath()).parent_path(),
                  moved / sf::audioFolderName);
    }
    EXPECT_EQ(render(*reopened), before);

    // One file deleted: missing, and its part renders silent.
    fs::remove(moved / sf::audioFolderName / "music.wav");
    auto without = open(moved / "Moved.session");
    ASSERT_NE(without, nullptr);
    EXPECT_TRUE(without->getTrack(1)->clips.at(0)->mediaSource->isMissing());
    const auto rendered = render(*without);
    // A missing file does not shorten the session: its clip keeps its place and length on the
    // timeline.
    ASSERT_EQ(rendered.size(), before.size());
    for (size_t i = 4800 * 2 + 24000 * 2; i < rendered.size(); ++i)
        ASSERT_EQ(rendered[i], 0.0f) << "frame " << i / 2;
}

// Opening a FIFO for reading can wait forever for a writer, so the kind of file has to be looked
// at before it is opened. The clip is then treated like one whose file is gone.
TEST_F(SessionFile, AClipNamingNoRegularFileIsMissingAndNeverOpened)
{
    session->addTrack();
    auto clip = addClip(*session, 0, 0, "voice", "synth 0.2 sine 300");
    // Encoded while the file is still a proper one. Both rounds decode these same bytes, and only
    // what lies at the path changes.
    const std::string bytes = encodeBytes(*session);
    for (const char* kind : {"fifo", "folder"})
    {
        SCOPED_TRACE(kind);
        const fs::path audio = clip->mediaSource->getAudioFile().getFullPath();
        // Clears the wave file in the first round and the FIFO in the second; remove_all would
        // also take a folder.
        fs::remove_all(audio);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo(audio.c_str(), 0600), 0);
        else
            fs::create_directory(audio);
        auto back = decodeBytes(bytes, root.string());
        ASSERT_NE(back, nullptr);
        const auto& source = back->getTrack(0)->clips.at(0)->mediaSource;
        EXPECT_TRUE(source->isMissing());
        // A missing source gives no reader, so whoever renders has to allow for a null pointer
        // here.
        EXPECT_EQ(source->createAudioReader(0), nullptr);
        const auto silent = render(*back); // would block on the FIFO if it were opened
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    }
}

// Many clips naming the same few files, found where stored, found by name,
// missing or no regular file, in one decode: each clip comes out as its own
// stored paths say, and a later decode sees files removed meanwhile.
TEST_F(SessionFile, ClipsNamingTheSameFilesEachComeOutAsTheirPathsSay)
{
    const fs::path audio = root / sf::audioFolderName;
    const fs::path peaks = root / sf::peakFolderName;
    const fs::path gone = folder / "gone";
    sessiontest::makeSoxFile((audio / "mono.wav").string(), 1, "synth 0.1 sine 300");
    std::ofstream(peaks / "mono.peaks") << "peaks";
    // A peak file under the name another clip's audio file has.
    std::ofstream(peaks / "x.wav") << "peaks";
    // A pair of stored paths and what the clip must show after decoding. The media source's files
    // and the clip's path properties are listed apart because they differ when a file is not
    // found.
    struct Case
    {
        const char* name;
        fs::path storedAudio, storedPeaks;
        fs::path audio, peaks;       // the media source's files
        fs::path audioProperty, peakProperty;
        bool missing;
        int channels;
    };
    // A file that is found puts its new path into the property as well. One that is not keeps the
    // stored path in the property, while the media source names the place in the content folder
    // where it was looked for. In the x.wav case the same stored path succeeds for the peaks and
    // fails for the audio, so an answer for one kind must not be reused for the other.
    const std::vector<Case> cases{
        {"where stored", audio / "mono.wav", peaks / "mono.peaks", audio / "mono.wav", peaks / "mono.peaks",
         audio / "mono.wav", peaks / "mono.peaks", false, 1},
        {"found by name", gone / "mono.wav", gone / "mono.peaks", audio / "mono.wav", peaks / "mono.peaks",
         audio / "mono.wav", peaks / "mono.peaks", false, 1},
        {"nowhere", gone / "lost.wav", gone / "lost.peaks", audio / "lost.wav", peaks / "lost.peaks",
         gone / "lost.wav", gone / "lost.peaks", true, 2},
        {"same stored name as audio and as peaks", gone / "x.wav", gone / "x.wav", audio / "x.wav", peaks / "x.wav",
         gone / "x.wav", peaks / "x.wav", true, 2},
        {"a folder", audio, gone / "mono.peaks", audio, peaks / "mono.peaks", audio, peaks / "mono.peaks", true, 2},
    };
    auto s = newSession(sessiontest::stereoFormat());
    s->addTrack();
    // Every case twice, the cases in turn.
    for (size_t i = 0; i < 2 * cases.size(); ++i)
    {
        const Case& c = cases[i % cases.size()];
        // Every clip claims stereo. The mono file has one channel, so a channel count of 1 after
        // decoding proves that the file was read, and 2 that the stored format was kept.
        s->insertClip(std::make_shared<TimelineClip>(0, int64_t(i) * 1000, files::File(c.storedAudio.string()),
                                                     files::File(c.storedPeaks.string()), sessiontest::stereoFormat(),
                                                     1000, nullptr),
                      false);
    }
    const std::string bytes = encodeBytes(*s);
    auto back = decodeBytes(bytes, root.string());
    ASSERT_NE(back, nullptr);
    const auto& clips = back->getTrack(0)->clips;
    // The clips lie 1000 apart in the order they were made, so clip i belongs to case i % 5: clips
    // 0 and 5 share a case and must come out alike.
    ASSERT_EQ(clips.size(), 2 * cases.size());
    for (size_t i = 0; i < clips.size(); ++i)
    {
        const Case& c = cases[i % cases.size()];
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(i));
        const auto& clip = *clips[i];
        EXPECT_EQ(clip.mediaSource->getAudioFile().getFullPath(), c.audio.string());
        EXPECT_EQ(clip.mediaSource->getPeakFile().getFullPath(), c.peaks.string());
        EXPECT_EQ(clip.getProperty<std::string>(TimelineClip::audioFilePath), c.audioProperty.string());
        EXPECT_EQ(clip.getProperty<std::string>(TimelineClip::peakFilePath), c.peakProperty.string());
        EXPECT_EQ(clip.mediaSource->isMissing(), c.missing);
        EXPECT_EQ(clip.mediaSource->getAudioFormat().getNumOfChannels(), c.channels);
    }

    // Removed since: the next decode finds it missing.
    fs::remove(audio / "mono.wav");
    // Decodes the same bytes a second time. What the first decode learned about files must not be
    // carried over, or the removed file would still seem to be there.
    auto after = decodeBytes(bytes, root.string());
    ASSERT_NE(after, nullptr);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& clip = *after->getTrack(0)->clips.at(i);
        EXPECT_TRUE(clip.mediaSource->isMissing()) << i;
        // The first two cases both lead to the removed file, one directly and one by name. Each
        // falls back to its own stored path and to the stored stereo format.
        EXPECT_EQ(clip.getProperty<std::string>(TimelineClip::audioFilePath), cases[i].storedAudio.string()) << i;
        EXPECT_EQ(clip.mediaSource->getAudioFormat().getNumOfChannels(), 2) << i;
    }
}

// Clips of equal stored values share what was read; each still holds its
// own values, and a change to one reaches no other.
TEST_F(SessionFile, ClipsReadFromEqualValuesStayApart)
{
    // The stored values of one clip. The paths are the same for all of them, so the clips differ
    // only in these fields.
    struct Case
    {
        const char* title; // empty: none
        int64_t startFade, endFade;
        float startCurvature, endCurvature;
        int channels;
    };
    // The first two are equal in every value, and the third and the last differ only in their
    // channel count. Reuse that compared too few values would give one clip the values of another.
    const std::vector<Case> cases{
        {"", 0, 0, 0.75f, 0.75f, 2},       {"", 0, 0, 0.75f, 0.75f, 2},      {"A", 500, 500, 0.25f, 0.75f, 1},
        {"A", 250, 500, 0.75f, 0.25f, 2},  {"B", 500, 250, 0.5f, 0.5f, 1},   {"A", 500, 500, 0.25f, 0.75f, 6},
    };
    const audio::AudioFormat surround(6, 48000.0);
    auto s = newSession(sessiontest::stereoFormat());
    s->addTrack();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        auto clip = std::make_shared<TimelineClip>(0, int64_t(i) * 2000, files::File("/gone/a.wav"),
                                                   files::File("/gone/a.peaks"), audio::AudioFormat(c.channels, 48000.0),
                                                   1000, nullptr);
        // No property is set for an empty title, so decoding has to keep "no title" apart from an
        // empty one; expectCase reads such a clip with the default "(none)".
        if (*c.title != 0)
            clip->setProperty(TimelineClip::title, std::string(c.title), false);
        clip->setProperty(TimelineClip::startFadeLength, c.startFade, false);
        clip->setProperty(TimelineClip::endFadeLength, c.endFade, false);
        clip->setProperty(TimelineClip::startCurvature, c.startCurvature, false);
        clip->setProperty(TimelineClip::endCurvature, c.endCurvature, false);
        s->insertClip(std::move(clip), false);
    }
    auto back = decodeBytes(encodeBytes(*s), root.string());
    ASSERT_NE(back, nullptr);
    const auto& clips = back->getTrack(0)->clips;
    ASSERT_EQ(clips.size(), cases.size());
    // The defaults passed to getProperty are values that no case uses, so a property that is
    // missing shows up as a difference instead of matching by chance.
    const auto expectCase = [&](const TimelineClip& clip, const Case& c) {
        EXPECT_EQ(clip.getProperty<std::string>(TimelineClip::title, "(none)"), *c.title != 0 ? c.title : "(none)");
        EXPECT_EQ(clip.getProperty<int64_t>(TimelineClip::startFadeLength, -1), c.startFade);
        EXPECT_EQ(clip.getProperty<int64_t>(TimelineClip::endFadeLength, -1), c.endFade);
        EXPECT_EQ(clip.getProperty<float>(TimelineClip::startCurvature, -1.0f), c.startCurvature);
        EXPECT_EQ(clip.getProperty<float>(TimelineClip::endCurvature, -1.0f), c.endCurvature);
        const auto format = clip.mediaSource->getAudioFormat();
        ASSERT_EQ(format.getNumOfChannels(), c.channels);
        // The descriptions have to belong to the clip's own speakers, one for each and in the same
        // order, even when the rest of the clip was shared with one of another format.
        ASSERT_EQ(format.speakerDescriptions.size(), format.speakers.size());
        for (size_t k = 0; k < format.speakers.size(); ++k)
            EXPECT_EQ(format.speakerDescriptions[k]->id, format.speakers[k]);
    };
    for (size_t i = 0; i < clips.size(); ++i)
    {
        SCOPED_TRACE(i);
        expectCase(*clips[i], cases[i]);
    }

    // A change to a clip read from the same bytes as another leaves that one.
    clips[0]->setProperty(TimelineClip::startFadeLength, int64_t(7), true);
    clips[0]->setProperty(TimelineClip::title, std::string("changed"), true);
    clips[2]->setProperty(TimelineClip::endCurvature, 0.5f, true);
    // Clip 1 equals clip 0 as stored, and clip 5 equals clip 2 but for the format. Checking them
    // after the changes shows that writing to one clip does not go through to values it shares.
    for (size_t i = 1; i < clips.size(); ++i)
        if (i != 2)
        {
            SCOPED_TRACE(i);
            expectCase(*clips[i], cases[i]);
        }

    // A media source made with descriptions of other speakers describes its own.
    audio::AudioFormat stale = surround;
    // Makes six descriptions, after which the speakers are replaced by two. The media source has
    // to notice the mismatch and make the descriptions again.
    stale.updateSpeakerDescriptions();
    stale.speakers = sessiontest::stereoFormat().speakers;
    const ClipMediaSource source(files::File("/gone/a.wav"), files::File("/gone/a.peaks"), stale, 10);
    const auto made = source.getAudioFormat();
    ASSERT_EQ(made.speakerDescriptions.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_EQ(made.speakerDescriptions[k]->id, made.speakers[k]);
}

// Checks the exact message for each way that opening can fail, and that no session comes back with
// it. The messages name the file without its folder.
TEST_F(SessionFile, OpeningReportsWhatIsWrong)
{
    ASSERT_TRUE(save(*session, root / "Good.session").ok);
    // make prepares the file when its case runs and gives its path, so the cases leave their files
    // behind in order.
    struct Case
    {
        const char* name;
        std::function<fs::path()> make;
        std::string message;
        bool checkContent;
    };
    const std::vector<Case> cases{
        {"wave renamed", [&] {
             // sox picks the file type by the extension, so the sound is made as .wav and renamed
             // afterwards. The result can be opened but holds no session, which gives the parse
             // message and not the open one.
             const fs::path p = root / "Sound.session";
             sessiontest::makeSoxFile(p.string() + ".wav", 1, "synth 0.1 sine 100");
             fs::rename(p.string() + ".wav", p);
             return p; },
         "Unable to parse Sound.session", true},
        {"unreadable", [&] { return root / "Nothing.session"; }, "Unable to open Nothing.session", true},
        {"fifo", [&] {
             // Has to be refused without a blocking open, or the test would hang here.
             const fs::path p = root / "Pipe.session";
             ::mkfifo(p.c_str(), 0600);
             return p; },
         "Unable to open Pipe.session", true},
        {"no peak folder", [&] {
             // The folder made here is used again after the loop, where the same file opens once
             // the content check is switched off. This case must therefore stay in the list.
             const fs::path other = folder / "NoPeaks";
             fs::create_directories(other / sf::audioFolderName);
             fs::copy_file(root / "Good.session", other / "Good.session");
             return other / "Good.session"; },
         "Unable to locate content files", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto opened = sf::openSession(c.make().string(), nullptr, c.checkContent);
        EXPECT_EQ(opened.session, nullptr);
        EXPECT_EQ(opened.message, c.message);
    }
    // Offered after a crash, the content folders are not asked for.
    EXPECT_NE(sf::openSession((folder / "NoPeaks" / "Good.session").string(), nullptr, false).session, nullptr);
}

// Runs three kinds of target in turn on one session: its own folder under another name, a folder
// that is taken, and a new one. The last save moves the session, so the checks on the old folder
// have to come before it.
TEST_F(SessionFile, SavingIntoOtherFoldersCopiesContentFirst)
{
    session->addTrack();
    addClip(*session, 0, 0, "voice", "synth 0.3 sine 300 vol 0.4");
    ASSERT_TRUE(save(*session, root / "Talk.session").ok);

    // Its own folder through a link: nothing is copied.
    const fs::path link = folder / "link";
    fs::create_directory_symlink(root, link);
    // The two paths differ as text, so the folders must be compared by what they lead to. Taken
    // for another folder, this would find content folders already there and be refused.
    ASSERT_TRUE(save(*session, link / "Talk.session").ok);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / sf::audioFolderName), fs::directory_iterator()), 1);

    // A folder that holds content already: refused before anything is written.
    const fs::path taken = folder / "taken";
    // One of the two content folders is enough to be refused, even though it is empty.
    fs::create_directories(taken / sf::audioFolderName);
    const auto refused = save(*session, taken / "Talk.session");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Cannot overwrite audio and peak file folders that already exist in the specified folder.");
    EXPECT_EQ(std::distance(fs::directory_iterator(taken), fs::directory_iterator()), 1) << "nothing was written";
    // After a refusal the session must still point to its old folder, or its next save would look
    // for content where none was copied.
    EXPECT_EQ(session->getProperty<std::string>(Timeline::sessionFolder), root.string());

    // A new folder: the content folders are copied, the file names the copies,
    // and the session goes on in the new folder.
    const fs::path fresh = folder / "fresh";
    fs::create_directory(fresh);
    // After this save the session itself belongs to the new folder: its folder, its file name and
    // its clips' media sources all change, not just the file on disk.
    ASSERT_TRUE(save(*session, fresh / "Copy.session").ok);
    EXPECT_TRUE(shell("diff -r '" + (root / sf::audioFolderName).string() + "' '"
                      + (fresh / sf::audioFolderName).string() + "'"));
    EXPECT_TRUE(shell("diff -r '" + (root / sf::peakFolderName).string() + "' '"
                      + (fresh / sf::peakFolderName).string() + "'"));
    EXPECT_EQ(session->getProperty<std::string>(Timeline::sessionFolder), fresh.string());
    EXPECT_EQ(session->getProperty<std::string>(Timeline::sessionFilename), "Copy.session");
    const auto& clip = session->getTrack(0)->clips.at(0);
    EXPECT_EQ(fs::path(clip->mediaSource->getAudioFile().getFullPath()).parent_path(), fresh / sf::audioFolderName);
    files::File audio, peaks;
    // A recording made after the save has to land in the new folder as well, so the session's own
    // idea of its folder is tested, not only the existing clips.
    auto writer = session->createAudioClipWriter("Later", sessiontest::stereoFormat(), audio, peaks);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(fs::path(audio.getFullPath()).parent_path(), fresh / sf::audioFolderName);
    // Closes the recording before the folders are changed and the session is opened again.
    writer.reset();
    // The old folder can go: the saved file needs only the new one.
    fs::remove_all(root);
    auto reopened = open(fresh / "Copy.session");
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(reopened->getTrack(0)->clips.at(0)->mediaSource->isMissing());
}

// A read-only folder and a full disk (tmpfs mounts): the old file stays
// whole and the session keeps its name, folder and modified state.
TEST_F(SessionFile, AFailedSaveLeavesTheOldFileAndTheSessionAsTheyWere)
{
    VELK_NEED(::geteuid() == 0, "mounting a small file system (root)");
    session->addTrack();
    // Three clips and the long track name set below make the session file larger than the space
    // left on the full disk later on. A smaller session might fit, and nothing would fail.
    for (int i = 0; i < 3; ++i)
        addClip(*session, 0, i * 48000, "clip" + std::to_string(i), "synth 0.2 sine 300");
    session->setProperty(Timeline::sessionFilename, std::string("Original.session"), true);
    // The modified state comes from a committed change, so the session really has something
    // unsaved when the saves fail.
    session->initChange(true, "Rename");
    session->getTrack(0)->setProperty(TimelineTrack::trackName, std::string(4000, 'n'), true);
    session->commitChange();
    ASSERT_TRUE(session->isModified());

    const fs::path readOnly = folder / "ro";
    fs::create_directory(readOnly);
    ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=16k"), 0) << errno;
    // The target is another folder than the session's own, so this also covers a save that fails
    // before the session may move. The mount is taken away right after, so that it does not stay
    // behind if a later check ends the test.
    const auto onReadOnly = save(*session, readOnly / "Session.session");
    ::umount2(readOnly.c_str(), MNT_DETACH);
    EXPECT_FALSE(onReadOnly.ok);
    EXPECT_EQ(onReadOnly.message, "Unable to create the file Session.session");
    EXPECT_FALSE(onReadOnly.reason.empty());

    // Full: a session file in its own folder, the disk filled up.
    const fs::path full = folder / "full";
    fs::create_directory(full);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << errno;
    fs::create_directories(full / sf::audioFolderName);
    fs::create_directories(full / sf::peakFolderName);
    const std::string old(3000, 'o');
    std::ofstream(full / "Kept.session", std::ios::binary) << old;
    // Makes the full disk the session's own folder, so the save goes straight to writing the file
    // and does not stop at copying content.
    session->setProperty(Timeline::sessionFolder, full.string(), true);
    // 64 KiB less the 56 KiB filler and the 3000-byte old file leaves about 5 KiB, or a single
    // page where pages have 4 KiB. The new file needs more than 4000 bytes for the track name
    // alone and then the rest of the session.
    std::ofstream(full / "filler", std::ios::binary) << std::string(56 * 1024, 'f');
    const auto onFull = save(*session, full / "Kept.session");
    // Read before the unmount, since a tmpfs loses its files with it. The expectations wait until
    // after, so the mount is gone whatever they find.
    const std::string kept = readAll(full / "Kept.session");
    const bool leftTemporary = fs::exists(full / ".Kept.session.new");
    ::umount2(full.c_str(), MNT_DETACH);
    EXPECT_FALSE(onFull.ok);
    EXPECT_EQ(onFull.message, "Unable to save to the file Kept.session");
    EXPECT_EQ(kept, old);
    EXPECT_FALSE(leftTemporary);
    // Had the failed save marked the session as saved or taken the new name, the user could close
    // it and lose the change.
    EXPECT_TRUE(session->isModified());
    EXPECT_EQ(session->getProperty<std::string>(Timeline::sessionFilename), "Original.session");
    EXPECT_EQ(session->getProperty<std::string>(Timeline::sessionFolder), full.string());
}

namespace
{
// Runs the save loop until it is ready, lets it run a while, kills it.
struct LoopRun
{
    // Stays -1 when nothing was started. The caller has to end the process with this id and wait
    // for it.
    pid_t pid = -1;
    // The path of the file being saved over and over, as the program wrote it into its ready file.
    // Empty means that the program never got so far.
    std::string target;
};

LoopRun startLoop(const std::string& mode, const fs::path& work, const std::string& clip)
{
    // The folder is used for many runs. A ready file left from the one before would end the wait
    // below at once, with nothing running yet.
    fs::remove(work / "ready");
    LoopRun run;
    // argv points into these strings, so they have to live, unchanged, until posix_spawn returns.
    // The list of pointers must end with a null pointer.
    std::vector<std::string> args{VELK_SAVE_LOOP, mode, work.string(), clip};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&run.pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Waits at most 3000 times 5 ms, about 15 seconds, and goes on even if the file never appears;
    // the caller notices by the empty target.
    for (int i = 0; i < 3000 && !fs::exists(work / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The file can exist a moment before its text is written, so the read is put off a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.target = readAll(work / "ready");
    return run;
}
} // namespace

// Kills a separate process with SIGKILL, which it can neither catch nor clean up after. Whatever
// lies on disk then is what a crash would leave, and it must be one of the two complete states the
// program switches between.
TEST_F(SessionFile, AKilledSaveLeavesOneWholeState)
{
    const fs::path work = folder / "loop";
    fs::create_directories(work / sf::audioFolderName);
    fs::create_directories(work / sf::peakFolderName);
    const std::string clip = sessiontest::makeSoxFile((work / "clip.wav").string(), 2, "synth 0.1 sine 300");
    for (const std::string mode : {"file", "recovery"})
    {
        SCOPED_TRACE(mode);
        // Collects which of the two states was found. If one never turned up, the kills would not
        // have shown that the file really changes hands between them.
        std::set<int> seen;
        for (int kill = 0; kill < 12; ++kill)
        {
            const LoopRun run = startLoop(mode, work, clip);
            ASSERT_FALSE(run.target.empty()) << "the loop did not start";
            // Spreads the kills from 15 ms to 15 + 23 * 11 = 268 ms after the start, so they fall
            // at different points of the save.
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + 23 * kill));
            ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
            int status = 0;
            ::waitpid(run.pid, &status, 0);
            // Had the program ended by itself, the file would show a finished save and the round
            // would prove nothing.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the loop ended by itself: " << status;
            const std::string bytes = readAll(run.target);
            // Compares with the complete bytes of both states, kept by the program in the same
            // folder. -1 means a mixture of the two or a part of one.
            const int state = bytes == readAll(work / "state0") ? 0 : bytes == readAll(work / "state1") ? 1 : -1;
            ASSERT_NE(state, -1) << "moment " << kill << ": a torn file of " << bytes.size() << " bytes";
            seen.insert(state);
            auto back = sf::openSession(run.target, nullptr, false);
            ASSERT_NE(back.session, nullptr) << back.message;
            EXPECT_EQ(back.session->getNumTracks(), 100);
            if (mode == "file")
            {
                // The next save takes back what the killed one left.
                ASSERT_TRUE(sf::saveSession(*back.session, run.target).ok);
                // A killed save can leave its temporary file beside the target. The next save has
                // to get past it and leave none behind, instead of failing because the name is
                // taken.
                EXPECT_FALSE(fs::exists(work / ".loop.session.new"));
            }
            else
                fs::remove(run.target);
        }
        EXPECT_EQ(seen.size(), 2u) << "both states were met at some moment";
    }
}

// Follows the copy through its life: made and locked at the start, rewritten on changes and undo,
// readable as a session, and removed when the session closes.
TEST_F(SessionFile, TheRecoveryCopyIsAWholeLockedSession)
{
    // Every session writes its copy from the start.
    {
        // Nothing is set up for this session, neither a folder nor a call to enableRecovery, and
        // it still has a copy that matches its encoded bytes.
        Timeline plain;
        plain.addTrack();
        plain.initChange(true, "Rename");
        plain.getTrack(0)->setProperty(TimelineTrack::trackName, std::string("Written"), true);
        plain.commitChange();
        plain.settleRecovery();
        EXPECT_EQ(readAll(plain.getRecoveryFile().getFullPath()), encodeBytes(plain));
    }

    const fs::path offered = folder / "session123.tmp";
    // Stands for the copy an earlier session left behind. It has to stay until the new session has
    // written its own, or a crash in between would leave no copy at all.
    std::ofstream(offered) << "a copy recovered from";
    session->addTrack();
    addClip(*session, 0, 0, "voice", "synth 0.3 sine 300 vol 0.4");
    sf::enableRecovery(*session, offered.string());
    const std::string copy = session->getRecoveryFile().getFullPath();
    ASSERT_FALSE(copy.empty());
    // Tests the lock from within the same process. flock locks belong to the open file
    // description, so a descriptor opened anew conflicts with the one the session holds. Closing
    // it gives up the lock if the attempt got it after all.
    auto heldByOther = [&] {
        const int fd = ::open(copy.c_str(), O_RDONLY);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    EXPECT_TRUE(heldByOther()) << "held before the first change";
    EXPECT_TRUE(fs::exists(offered));

    // settleRecovery comes after the commit and before the files are looked at, so that the copy
    // on disk has caught up with the change.
    session->initChange(true, "Move");
    session->getTrack(0)->clips.at(0)->timelineStart = 4800;
    // Moves the end by as much as the start, from 0 to 4800, so the clip keeps its length.
    session->getTrack(0)->clips.at(0)->timelineEnd += 4800;
    session->commitChange();
    session->settleRecovery();
    EXPECT_FALSE(fs::exists(offered)) << "the copy it came from goes once its own is written";
    // The copy has been rewritten by now, and the file at this path has to be the locked one. A
    // lock left on a replaced file would not be seen here.
    EXPECT_TRUE(heldByOther());
    EXPECT_EQ(readAll(copy), encodeBytes(*session));
    const fs::path name(copy);
    EXPECT_FALSE(fs::exists(name.parent_path() / ("." + name.filename().string() + ".new")));

    auto recovered = sf::openSession(copy, nullptr, false);
    ASSERT_NE(recovered.session, nullptr);
    EXPECT_EQ(recovered.session->getTrack(0)->clips.at(0)->timelineStart, 4800);
    EXPECT_EQ(render(*recovered.session), render(*session));

    session->undo(1);
    session->settleRecovery();
    EXPECT_EQ(readAll(copy), encodeBytes(*session)) << "undo rewrites it too";
    // Drops the fixture's session while the test goes on; the copy has to be gone once the session
    // is destroyed.
    session.reset();
    EXPECT_FALSE(fs::exists(copy)) << "a session that closes removes its copy";
}

// Snapshots and the file share what an unchanged clip was before; every kind
// of clip edit, made after both were taken, still reaches the file, the undo
// history and the recovery copy, and undo and redo bring each state back.
TEST(SessionSnapshots, EveryClipEditReachesTheFileAndTheUndoHistory)
{
    const AudioFormat stereo(2, 48000.0);
    // What the file and the undo history must agree on, for the edited clip.
    const auto describe = [](Timeline& s) {
        // Looks at the second clip of the second track by index. An edit must therefore leave the
        // clip in that place, or another clip would be described.
        const auto& clip = *s.getTrack(1)->clips.at(1);
        return std::to_string(clip.timelineStart) + "/" + std::to_string(clip.timelineEnd) + " offset "
               + std::to_string(clip.sourceOffset) + " fade "
               + std::to_string(clip.getProperty<int64_t>(TimelineClip::startFadeLength, -1)) + " title "
               + clip.getProperty<std::string>(TimelineClip::title, "-") + " channels "
               + std::to_string(clip.mediaSource->getAudioFormat().getNumOfChannels());
    };
    // One way to change a clip, through the session, through its properties or by writing its
    // members directly. Direct writes tell nobody of the change, so a shared copy kept from before
    // has to be found out of date in another way.
    const struct
    {
        const char* name;
        std::function<void(Timeline&, TimelineClip&)> edit;
    } edits[] = {
        {"moved", [](Timeline& s, TimelineClip& c) {
             // From 48000 to 48700 with a length of 24000, the clip still lies between its
             // neighbours at 0 and 96000 and keeps its index. moveClips is given named variables
             // for both distances.
             int64_t by = 700;
             int tracks = 0;
             s.moveClips({s.getTrack(1)->clips.at(1)}, by, tracks);
             (void) c;
         }},
        {"fade set", [](Timeline&, TimelineClip& c) { c.setProperty(TimelineClip::startFadeLength, int64_t(480), true); }},
        {"title removed", [](Timeline&, TimelineClip& c) { c.removeProperty(TimelineClip::title, true); }},
        {"trimmed in place", [](Timeline&, TimelineClip& c) { c.sourceOffset += 300; }},
        {"other media", [](Timeline&, TimelineClip& c) {
             // No such file exists, so decoding keeps the stored format, and the one channel set
             // here is what the description shows.
             c.mediaSource = std::make_shared<ClipMediaSource>(files::File("/nonexistent/m.wav"),
                                                               files::File("/nonexistent/m.peaks"),
                                                               AudioFormat(1, 48000.0), 48000);
         }},
    };
    for (const auto& e : edits)
    {
        SCOPED_TRACE(e.name);
        auto session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereo);
        session->setRecoveryWriter(nullptr);
        for (int t = 0; t < 2; ++t)
        {
            session->addTrack();
            for (int c = 0; c < 3; ++c)
            {
                auto clip = std::make_shared<TimelineClip>(t, int64_t(c) * 48000, files::File("/nonexistent/a.wav"),
                                                           files::File("/nonexistent/a.peaks"), stereo, 24000,
                                                           nullptr);
                clip->setProperty(TimelineClip::title, std::string("Clip ") + std::to_string(c), true);
                session->insertClip(clip, false);
            }
        }
        const auto fromFile = [&] { return describe(*decodeBytes(encodeBytes(*session), "/nonexistent")); };
        // The file and a snapshot made before the edit: both keep copies.
        const std::string before = fromFile();
        // An empty change is committed first, so the history already holds a step and a snapshot
        // of the unedited clips when the edit arrives. The undo of two steps at the end relies on
        // it.
        session->initChange(true, "Edit");
        session->commitChange();
        session->initChange(true, "Edit");
        e.edit(*session, *session->getTrack(1)->clips.at(1));
        session->commitChange();
        const std::string after = describe(*session);
        // An edit that the description does not show would let the undo and redo checks below pass
        // without testing anything.
        ASSERT_NE(after, before);
        EXPECT_EQ(fromFile(), after);
        ASSERT_TRUE(session->undo(1));
        EXPECT_EQ(describe(*session), before);
        EXPECT_EQ(fromFile(), before);
        // Redo brings back a clip from the history; the file is checked again to show that it
        // follows this clip and not the state that was just undone.
        ASSERT_TRUE(session->redo(1));
        EXPECT_EQ(describe(*session), after);
        EXPECT_EQ(fromFile(), after);
        // An edit of the redone clip, outside any change, reaches the file too.
        session->getTrack(1)->clips.at(1)->timelineEnd += 5;
        // The direct change to timelineEnd has no undo step of its own. The file must show it all
        // the same, and the undo of both steps then returns to the first state without it.
        EXPECT_EQ(fromFile(), describe(*session));
        ASSERT_TRUE(session->undo(2));
        EXPECT_EQ(describe(*session), before);
    }
}
