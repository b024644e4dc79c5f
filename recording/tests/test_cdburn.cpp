// Burning audio CD projects to the disc image and erasing it, judged by
// cd-info and cdrdao, and the image's samples against sox's raw output of
// the same sources.

#include "recording/AudioCDRecorder.h"
#include "support/ConstantReader.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velk::cd
{
namespace
{
// Runs the command through the shell and returns its output with the error output mixed in. The
// status is the raw value of pclose, 0 when the command succeeded; if the pipe cannot be opened,
// the text is empty and the status is left untouched.
std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r"))
    {
        std::array<char, 4096> chunk{};
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), n);
        const int result = ::pclose(pipe);
        if (status != nullptr)
            *status = result;
    }
    return output;
}

// A file that cannot be opened gives an empty vector, so callers compare sizes or contents to
// notice it.
std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts what the tasks tell.
class TaskLog : public BaseTask::Listener
{
public:
    void taskStarted(BaseTask*, const std::string&) override { ++started; }
    void taskCompleted(BaseTask*) override
    {
        // Counted before end() releases a waiting test, so the test finds the count already
        // raised.
        ++completed;
        end("");
    }
    void taskFailed(BaseTask*, const std::string& message) override
    {
        // The push takes no lock of its own; the mutex that end() takes next makes it visible to a
        // test returning from waitForEnd.
        failures.push_back(message);
        end(message);
    }
    void taskStatusUpdate(BaseTask*, const std::string&, float percent) override { lastPercent = percent; }
    // Returns at once when the end came before the call, and false when the time runs out.
    bool waitForEnd(int seconds = 60)
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return ends > 0; });
    }
    std::atomic<int> started{0}, completed{0};
    std::atomic<float> lastPercent{-1.0f};
    std::vector<std::string> failures;
    // Completions and failures together, guarded by the mutex while a task runs; above 1 means
    // that a task reported more than one end.
    int ends = 0;

private:
    void end(const std::string&)
    {
        // Notifies while holding the mutex, so a woken test cannot leave and destroy the log while
        // notify_all is still using it.
        std::lock_guard lock(mutex);
        ++ends;
        ended.notify_all();
    }
    std::mutex mutex;
    std::condition_variable ended;
};

// Fixture for burns into a folder. The image has a subfolder of its own, so tests can check that
// it is empty while the source files lie beside it.
class DiscImageBurn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "cd-info", "cdrdao");
        // The tracks are loaded through this manager, so its formats have to be registered before
        // the first track() call.
        formats.registerDefaultFileFormats();
        imageFolder = folder.path() / "image";
        std::filesystem::create_directories(imageFolder);
    }

    // A stereo 16-bit WAV of that many samples (two tones, or one per call).
    std::string makeWav(const std::string& name, long long samples, int rate = 44100, int channels = 2)
    {
        const auto path = (folder.path() / name).string();
        // The trailing s makes sox count samples instead of seconds, so the file has exactly the
        // length that the frame arithmetic of the tests expects.
        const std::string command = "sox -r " + std::to_string(rate) + " -c " + std::to_string(channels)
                                    + " -n -b 16 '" + path + "' synth " + std::to_string(samples)
                                    + "s sine 440 sine 661 vol 0.6";
        EXPECT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        return path;
    }

    // A failed load is recorded as a test failure with its error text, but the test goes on with
    // the track.
    std::shared_ptr<editing::AudioCdTrack> track(const std::string& path, double pause)
    {
        auto t = std::make_shared<editing::AudioCdTrack>();
        std::string error;
        EXPECT_TRUE(t->load(files::File(path), &formats, error)) << error;
        t->pause = pause;
        return t;
    }

    // Burns the project to the image; the log of the task.
    void burn(AudioCDRecorder& recorder, TaskLog& log)
    {
        // The listener is added before the start, or a burn that fails at once could end unheard.
        // The log must stay alive until that end.
        recorder.listeners.push_back(&log);
        recorder.startBurning(false);
        // An ASSERT leaves only this helper, not the test, so callers still have to check the log.
        ASSERT_TRUE(log.waitForEnd()) << "the burn did not end";
    }

    // Three short tracks with pauses of 2, 0.5 and 0 s burnt to the image;
    // its cue sheet, empty when the burn failed.
    static constexpr long long shortLengths[] = {44100, 30000, 22050};
    // At 75 frames a second the pauses take 150, 37 (37.5 cut off) and 0 frames.
    static constexpr double shortPauses[] = {2.0, 0.5, 0.0};
    std::string burnShortTracks()
    {
        // A frame holds 588 stereo samples, so the three lengths fill 75, 52 and 38 frames, the
        // last two with padding. With the pauses the BIN has 352 frames.
        auto layout = std::make_shared<editing::AudioCdLayout>();
        for (int i = 0; i < 3; ++i)
            layout->addTrack(track(makeWav("r" + std::to_string(i) + ".wav", shortLengths[i]), shortPauses[i]));
        AudioCDRecorder recorder({std::make_shared<DiscImageRecorder>(imageFolder.string())});
        recorder.layout = layout;
        TaskLog log;
        burn(recorder, log);
        EXPECT_EQ(log.completed.load(), 1);
        // Reports failure through the empty path, because gtest's ASSERT macros cannot be used in
        // a function that returns a value.
        return log.completed.load() == 1 ? (imageFolder / "disc.cue").string() : std::string();
    }

    // The image's BIN in a folder of that name, under a sheet that makes its
    // first second a data track and the rest an audio track. (libcdio takes
    // the BIN's name from the sheet's own name.)
    std::filesystem::path mixedSheet(const std::string& name)
    {
        // Needs a burnt image. Each call within a test needs its own name, because copy_file
        // throws when the target exists.
        const auto mixedFolder = folder.path() / name;
        std::filesystem::create_directories(mixedFolder);
        std::filesystem::copy_file(imageFolder / "disc.bin", mixedFolder / "mixed.bin");
        const auto sheet = mixedFolder / "mixed.cue";
        // The temporary stream closes at the end of the statement, so the sheet is complete on
        // disk before it is read. INDEX 01 00:01:00 is frame 75, which leaves 277 of the short
        // image's 352 frames to the audio track.
        std::ofstream(sheet) << "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n";
        return sheet;
    }

    testsupport::TemporaryFolder folder{"velk-cdburn"};
    std::filesystem::path imageFolder;
    files::MediaFileFormatManager formats;
};

TEST(Pcm16, FullScaleAndHalfScaleWords)
{
    // The scale is 32768, so +1.0 would be one step too large and is held at 32767, while -1.0
    // fits exactly. Values beyond full scale are clipped, and 1/32768 is the smallest step.
    const std::pair<float, int16_t> cases[] = {{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {0.0f, 0},
                                               {2.0f, 32767}, {-3.0f, -32768}, {1.0f / 32768.0f, 1}};
    for (const auto& [sample, word] : cases)
        EXPECT_EQ(toPcm16(sample), word) << sample;
}

TEST_F(DiscImageBurn, ThreeTracksWithPreGapsAndCatalogAsTheJudgesReadThem)
{
    // 1875 and 375 whole frames, and in the middle one sample more than 751 frames (751 * 588 =
    // 441588), so that track takes a 752nd frame that is nearly all padding.
    const long long lengths[] = {1102500, 441589, 220500};
    const double pauses[] = {2.0, 0.5, 0.0};
    auto layout = std::make_shared<editing::AudioCdLayout>();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        paths.push_back(makeWav("t" + std::to_string(i) + ".wav", lengths[i]));
        layout->addTrack(track(paths.back(), pauses[i]));
    }
    layout->mediaCatalogNumber = "0123456789012";
    auto image = std::make_shared<DiscImageRecorder>(imageFolder.string());
    AudioCDRecorder recorder({image});
    recorder.layout = layout;
    recorder.speed = 600; // 8X
    TaskLog log;
    burn(recorder, log);
    ASSERT_EQ(log.completed.load(), 1) << (log.failures.empty() ? "" : log.failures[0]);
    // The recorder's speed counts frames a second and the image's thousands of bytes: 600 frames
    // of 2352 bytes are 1411.2, eight times 176.4.
    EXPECT_NEAR(image->lastRequestedSpeed, 1411.2, 1e-9);
    for (const char* name : {"disc.bin", "disc.cue", "disc.toc"})
        EXPECT_TRUE(std::filesystem::exists(imageFolder / name)) << name;
    // The partial file must not remain beside the finished image.
    EXPECT_FALSE(std::filesystem::exists(imageFolder / "disc.bin.part"));

    // cd-info: each track starts (index 1) after the earlier tracks and its
    // own pre-gap; the catalog number is read back.
    const auto cueInfo = runCommand("cd-info --no-cddb --no-device-info --cue-file '" + (imageFolder / "disc.cue").string() + "'");
    SCOPED_TRACE(cueInfo);
    EXPECT_NE(cueInfo.find("Media Catalog Number (MCN): 0123456789012"), std::string::npos);
    // The lengths above in frames, rounded up, and below them the pauses in frames, cut off.
    const int64_t frames[] = {1875, 752, 375};
    const int64_t gaps[] = {150, 37, 0};
    // Running position in the BIN. Each round adds the pre-gap before the check and the track's
    // length after it, so the tracks start at 150, 2062 and 2814.
    int64_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        at += gaps[i];
        char line[64];
        // cd-info prints the time with the disc's two second offset and the sector number without
        // it, hence the added 150: the first track shows the time of frame 300 beside sector 150.
        std::snprintf(line, sizeof line, "%3d: %s  %06lld audio", i + 1, toMsf(at + 150).c_str(), (long long)at);
        EXPECT_NE(cueInfo.find(line), std::string::npos) << "cd-info has no line " << line;
        at += frames[i];
    }
    char leadout[64];
    // After the loop the position is the end of the last track, sector 3189, where the lead-out
    // begins.
    std::snprintf(leadout, sizeof leadout, "%s  %06lld leadout", toMsf(at + 150).c_str(), (long long)at);
    EXPECT_NE(cueInfo.find(leadout), std::string::npos) << leadout;

    // cdrdao: pre-gap, start and end of each track.
    int status = 0;
    // Runs inside the image folder because the sheet is passed by its bare name.
    const auto toc = runCommand("cd '" + imageFolder.string() + "' && cdrdao show-toc disc.toc", &status);
    SCOPED_TRACE(toc);
    EXPECT_EQ(status, 0);
    EXPECT_NE(toc.find("CATALOG NUMBER: 0123456789012"), std::string::npos);
    at = 0;
    for (int i = 0; i < 3; ++i)
    {
        std::ostringstream expected;
        char text[160];
        // The last track has no pause, so no PREGAP line is looked for.
        if (gaps[i] > 0)
        {
            std::snprintf(text, sizeof text, "PREGAP %s(%6lld)", toMsf(gaps[i]).c_str(), (long long)gaps[i]);
            EXPECT_NE(toc.find(text), std::string::npos) << text;
        }
        at += gaps[i];
        // Unlike cd-info, cdrdao's times here have no added offset, and END is the first frame
        // after the track: track 1 runs from 150 to 2025.
        std::snprintf(text, sizeof text, "START  %s(%6lld)\n          END    %s(%6lld)", toMsf(at).c_str(),
                      (long long)at, toMsf(at + frames[i]).c_str(), (long long)(at + frames[i]));
        EXPECT_NE(toc.find(text), std::string::npos) << text;
        at += frames[i];
    }
    // Makes cdrdao go through the audio data itself and not just the sheet; the BIN is
    // little-endian, which is why the samples are swapped.
    const auto readTest = runCommand("cd '" + imageFolder.string() + "' && cdrdao read-test --swap disc.toc", &status);
    EXPECT_EQ(status, 0) << readTest;

    // The BIN: every track's pre-gap as zeros, then sox's 16-bit
    // little-endian raw samples padded with zeros to whole frames.
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
    {
        // The pause is cut to whole frames, as in the burn: 0.5 s is 37.5 frames, so 37 frames or
        // 87024 zero bytes.
        expected.insert(expected.end(), size_t(std::trunc(pauses[i] * 75)) * bytesPerFrame, 0);
        const auto raw = folder.path() / ("t" + std::to_string(i) + ".raw");
        ASSERT_EQ(std::system(("sox '" + paths[size_t(i)] + "' -t raw -e signed -b 16 -L '" + raw.string() + "'").c_str()), 0);
        auto bytes = readBytes(raw);
        // Four bytes for each stereo sample; a reference of another length would make the
        // comparison below meaningless.
        ASSERT_EQ(bytes.size(), size_t(lengths[i]) * 4);
        // Rounds up to whole frames: the middle track's 1766356 bytes grow to 1768704, which adds
        // 587 silent samples.
        bytes.resize((bytes.size() + bytesPerFrame - 1) / bytesPerFrame * bytesPerFrame, 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    const auto bin = readBytes(imageFolder / "disc.bin");
    // The sizes are checked first, and the contents as one truth value, so a mismatch gives a
    // short message instead of a dump of the bytes.
    ASSERT_EQ(bin.size(), expected.size());
    EXPECT_TRUE(bin == expected) << "the image's samples are not sox's";
}
} // namespace
} // namespace velk::cd

namespace velk::cd
{
namespace
{
using SlowReader = cdtest::ConstantReader;

// A track without a file: its audio comes from the given function, which can be called again for a
// fresh, independent reader.
std::shared_ptr<editing::AudioCdTrack> sourceTrack(std::function<std::shared_ptr<audio::BaseAudioReader>()> source,
                                                   double pause = 0.0)
{
    auto track = std::make_shared<editing::AudioCdTrack>();
    track->readerSource = std::move(source);
    // Calls the track's copy, because the parameter was moved from in the line above.
    track->reader = track->readerSource();
    track->name = "cut";
    track->pause = pause;
    return track;
}

// A short read and the padding of the last frame come out as zeros.
TEST(TrackProducer, ShortReadsAndThePaddingAreZeros)
{
    // The reader is 10 samples short on each read: asked for 1000 it delivers 990 and fills the
    // other ten with 0.77, which must not reach the disc.
    AudioTrackProducer producer(std::make_shared<SlowReader>(1000, 0.5f, 10), 0);
    // 1000 samples are more than one frame of 588, so two frames, or 1176 samples, are produced.
    EXPECT_EQ(producer.getLengthInFrames(), 2);
    ASSERT_TRUE(producer.prepare());
    // Filled with a pattern that is neither the level nor silence, so bytes the producer leaves
    // unwritten fail the check.
    std::vector<uint8_t> buffer(2 * bytesPerFrame, 0xAB);
    EXPECT_EQ(producer.produceData(buffer.data(), buffer.size()), buffer.size());
    for (size_t i = 0; i < buffer.size(); i += 2)
    {
        const int16_t word = int16_t(buffer[i] | (buffer[i + 1] << 8));
        const size_t sample = i / 4;
        // 0.5 is the word 16384. From sample 990 on everything is zero: the ten missing samples
        // and the 176 of padding.
        EXPECT_EQ(word, sample < 990 ? 16384 : 0) << "byte " << i;
        // Stops at the first bad word, which otherwise could be followed by over two thousand more
        // messages.
        if (::testing::Test::HasFailure())
            break;
    }
}

// Checks before any device is touched: the catalog number, pauses, the
// disc's length and the device index; no file is written.
TEST_F(DiscImageBurn, RefusedProjectsWriteNothing)
{
    struct Case
    {
        const char* name;
        std::string catalog;
        double pause;
        long long samples;
        int device;
        const char* message;
    };
    // 264600000 samples are exactly 450000 frames, so the single sample added in the table makes
    // the project one frame too long.
    const long long hundredMinutes = 44100LL * 60 * 100;
    // Each row breaks one rule and leaves the other values valid, so the message shows which check
    // refused it. 1e300 is finite and positive, so it passes the pause check and has to be caught
    // by the length check.
    const Case cases[] = {
        {"short catalog number", "12345", 2.0, 44100, 0, "The media catalog number must consist of 13 digits."},
        {"letters in the catalog number", "01234567890AB", 2.0, 44100, 0,
         "The media catalog number must consist of 13 digits."},
        {"negative pause", "", -5.0, 44100, 0, "The pause before a track must be 0 seconds or more."},
        {"endless pause", "", std::numeric_limits<double>::infinity(), 44100, 0,
         "The pause before a track must be 0 seconds or more."},
        {"huge pause", "", 1e300, 44100, 0, "The CD project is too long for an audio CD."},
        {"a frame past a hundred minutes", "", 0.0, hundredMinutes + 1, 0,
         "The CD project is too long for an audio CD."},
        {"device outside the list", "", 2.0, 44100, 3, "Couldn't open or write to the CD device"},
        {"negative device index", "", 2.0, 44100, -1, "Couldn't open or write to the CD device"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto layout = std::make_shared<editing::AudioCdLayout>();
        // A copy, so the source function that the track keeps does not refer to the loop's row.
        const long long samples = c.samples;
        layout->addTrack(sourceTrack([samples] { return std::make_shared<SlowReader>(samples, 0.1f); }, c.pause));
        layout->mediaCatalogNumber = c.catalog;
        AudioCDRecorder recorder({std::make_shared<DiscImageRecorder>(imageFolder.string())});
        recorder.layout = layout;
        // The recorder's list holds one device, so 0 is the only valid index.
        recorder.deviceIndex = c.device;
        TaskLog log;
        burn(recorder, log);
        // Stops here when there is no message, as the next line reads the first one.
        ASSERT_EQ(log.failures.size(), 1u);
        EXPECT_EQ(log.failures[0], c.message);
        EXPECT_EQ(log.completed.load(), 0);
        // The folder is shared by all rows, so a file left by one of them would fail the following
        // ones too.
        EXPECT_TRUE(std::filesystem::is_empty(imageFolder)) << "files were written";
    }
}

// A cancelled burn aborts once: one taskFailed with an empty message as its
// only end, and no image left behind.
TEST_F(DiscImageBurn, CancelEndsTheBurnWithOneEmptyFailure)
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    // The cancel has to meet a running burn; ten minutes of audio with a 2 ms sleep on every read
    // provide one.
    layout->addTrack(sourceTrack([] { return std::make_shared<SlowReader>(44100LL * 600, 0.1f, 0, 2); }));
    AudioCDRecorder recorder({std::make_shared<DiscImageRecorder>(imageFolder.string())});
    recorder.layout = layout;
    TaskLog log;
    // Started by hand instead of through burn(), which would wait for the end before the test
    // could cancel.
    recorder.listeners.push_back(&log);
    auto task = recorder.startBurning(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    task->cancel();
    ASSERT_TRUE(log.waitForEnd(20));
    // Leaves time for a second, wrong report to arrive before the ends are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.failures, std::vector<std::string>{""});
    EXPECT_EQ(log.completed.load(), 0);
    // The vector above catches a second failure; this count also catches a completion following
    // the cancel.
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
}

// The burn reads the project as it was when it started, each track
// through its own reader: edits meanwhile do not reach the disc.
TEST_F(DiscImageBurn, TheBurnUsesTheProjectAsItStarted)
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    // Two seconds of audio with a sleep on every read, so that the burn is still at work when the
    // edits below are made.
    auto slow = sourceTrack([] { return std::make_shared<SlowReader>(44100LL * 2, 0.25f, 0, 1); });
    layout->addTrack(slow);
    layout->mediaCatalogNumber = "1111111111111";
    AudioCDRecorder recorder({std::make_shared<DiscImageRecorder>(imageFolder.string())});
    recorder.layout = layout;
    TaskLog log;
    recorder.listeners.push_back(&log);
    recorder.startBurning(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Edits of the live project and a read of the track's shared reader.
    layout->addTrack(sourceTrack([] { return std::make_shared<SlowReader>(44100, 0.9f); }));
    layout->mediaCatalogNumber = "2222222222222";
    slow->reader->setPosition(44100);
    ASSERT_TRUE(log.waitForEnd());
    ASSERT_EQ(log.completed.load(), 1);
    const auto bin = readBytes(imageFolder / "disc.bin");
    // 88200 samples are exactly 150 frames, or 352800 bytes, and there is no pre-gap. The track
    // added during the burn would lengthen the image by 75 frames.
    EXPECT_EQ(bin.size(), size_t(150) * bytesPerFrame * 0 + size_t((88200 + 587) / 588) * bytesPerFrame);
    // The first word, little-endian: 0.25 * 32768 is 8192, the level of the original track and not
    // that of the added one.
    EXPECT_EQ(int16_t(bin[0] | (bin[1] << 8)), 8192);
    const auto cue = readBytes(imageFolder / "disc.cue");
    const std::string cueText(cue.begin(), cue.end());
    // The sheet is checked as well as the samples, since the catalog number and the track list
    // were both edited during the burn.
    EXPECT_NE(cueText.find("CATALOG 1111111111111"), std::string::npos) << cueText;
    EXPECT_EQ(cueText.find("TRACK 02"), std::string::npos) << cueText;
}

// The image recorder's speeds, erase, and a folder that does not exist
// acting as no medium.
TEST_F(DiscImageBurn, EraseRemovesTheImageAndAMissingFolderIsNoMedium)
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    layout->addTrack(track(makeWav("e.wav", 44100), 2.0));
    auto image = std::make_shared<DiscImageRecorder>(imageFolder.string());
    AudioCDRecorder recorder({image});
    recorder.layout = layout;
    EXPECT_EQ(recorder.getDeviceNames(), std::vector<std::string>{"Disc image"});
    // 1, 4, 8, 24 and 40 times 176.4, the thousands of bytes that one second of CD audio takes
    // (44100 samples of 4 bytes).
    EXPECT_EQ(recorder.getSpeeds(), (std::vector<double>{176.4, 705.6, 1411.2, 4233.6, 7056.0}));
    {
        TaskLog log;
        burn(recorder, log);
        ASSERT_EQ(log.completed.load(), 1);
    }
    const auto cue = (imageFolder / "disc.cue").string();
    // Shows that cd-info does find a track list while the image exists, so its absence after the
    // erase means something.
    EXPECT_NE(runCommand("cd-info --no-cddb --no-device-info --cue-file '" + cue + "'").find("CD-ROM Track List"),
              std::string::npos);
    {
        TaskLog log;
        // Replaces the list instead of adding to it, because the recorder still points to the
        // first log, which was destroyed with its block.
        recorder.listeners = {&log};
        recorder.startErasing(true);
        ASSERT_TRUE(log.waitForEnd());
        EXPECT_EQ(log.completed.load(), 1);
    }
    // Erasing removes the files but keeps the folder: is_empty would throw if the folder were
    // gone.
    EXPECT_TRUE(std::filesystem::is_empty(imageFolder));
    int status = 0;
    const auto after = runCommand("cd-info --no-cddb --no-device-info --cue-file '" + cue + "'", &status);
    EXPECT_NE(status, 0) << after;
    EXPECT_EQ(after.find("CD-ROM Track List"), std::string::npos) << after;

    // This folder is never created. The recorder offers no speeds for it, and erasing ends with
    // the device error, reported once.
    AudioCDRecorder missing({std::make_shared<DiscImageRecorder>((imageFolder / "gone").string())});
    missing.layout = layout;
    EXPECT_TRUE(missing.getSpeeds().empty());
    TaskLog log;
    missing.listeners = {&log};
    missing.startErasing(false);
    ASSERT_TRUE(log.waitForEnd());
    EXPECT_EQ(log.failures, std::vector<std::string>{"Couldn't open or write to the CD device"});
}

// The model: clamped insertion, removal of the first entry only, undo and
// redo of whole track lists with the same objects.
TEST(AudioCdProject, ListEditsAndUndo)
{
    editing::AudioCdLayout layout;
    auto a = std::make_shared<editing::AudioCdTrack>(), b = std::make_shared<editing::AudioCdTrack>(),
         c = std::make_shared<editing::AudioCdTrack>(), d = std::make_shared<editing::AudioCdTrack>();
    // A new track starts with a pause of 2 seconds and, without a source, lasts 0 seconds.
    EXPECT_EQ(a->pause, 2.0);
    EXPECT_EQ(a->getDurationInSeconds(), 0.0);
    // The three additions between initChange and commitChange form one step, so a single undo
    // empties the list.
    layout.initChange(true, "Add tracks");
    layout.addTrack(a);
    layout.addTrack(b);
    layout.addTrack(c);
    layout.commitChange();
    layout.undo(1);
    EXPECT_TRUE(layout.getTracks().empty());
    layout.redo(1);
    // The list holds shared pointers and is compared by them, so redo has to bring back the same
    // objects and not equal copies.
    EXPECT_EQ(layout.getTracks(), (editing::AudioCdTrackList{a, b, c}));
    // An index below 0 is taken as the front and, further down, one past the end as the end.
    layout.insertTrack(-5, d);
    EXPECT_EQ(layout.getTracks().front(), d);
    layout.removeTrack(d);
    // Puts the same track into the list a second time, so that the removal below has two
    // candidates.
    layout.insertTrack(100, a);
    EXPECT_EQ(layout.getTracks(), (editing::AudioCdTrackList{a, b, c, a}));
    layout.removeTrack(a);
    // Only the first of the two entries went; the one at the end is still there.
    EXPECT_EQ(layout.getTracks(), (editing::AudioCdTrackList{b, c, a}));
    // This track is no longer in the list, so removing it changes nothing.
    layout.removeTrack(d);
    EXPECT_EQ(layout.getTracks().size(), 3u);
    // A variant that holds a number is no track list and is refused with an exception.
    EXPECT_THROW(layout.setContentFromVariant(Variant(3)), std::runtime_error);

    std::string error;
    editing::AudioCdTrack missing;
    // The missing file is noticed before the format manager is needed, so null will do here. The
    // name and path are set even though the load fails, as the checks below show.
    EXPECT_FALSE(missing.load(files::File("/nonexistent/take.wav"), nullptr, error));
    EXPECT_EQ(error, "take.wav does not exist.");
    EXPECT_EQ(missing.name, "take.wav");
    EXPECT_EQ(missing.filePath.getFullPath(), "/nonexistent/take.wav");
}

// The CD reader: the decoder itself at 44.1 kHz stereo, converted from
// 48 kHz and from mono within 90 dB of sox's very high quality resampler.
TEST_F(DiscImageBurn, TracksReadInTheCdFormat)
{
    auto direct = track(makeWav("direct.wav", 44100), 2.0);
    // A source already in the CD format is handed out as it is: the very same reader object, with
    // no converter around it.
    EXPECT_EQ(direct->createReader(), direct->reader);
    for (const auto& [rate, channels] : {std::pair{48000, 2}, std::pair{44100, 1}})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        const auto name = "src" + std::to_string(rate) + "_" + std::to_string(channels);
        // Two seconds at the source's own rate: 96000 samples at 48 kHz have to become about
        // 88200.
        auto converted = track(makeWav(name + ".wav", rate * 2, rate, channels), 2.0);
        auto reader = converted->createReader();
        ASSERT_NE(reader, converted->reader);
        EXPECT_EQ(reader->getFormat(), editing::AudioCdTrack::cdFormat());
        const auto raw = folder.path() / (name + ".f32");
        // The reference is sox's conversion of the same file, written as interleaved 32-bit floats
        // without a header.
        ASSERT_EQ(std::system(("sox '" + (folder.path() / (name + ".wav")).string() + "' -t raw -e floating-point -b 32 '"
                               + raw.string() + "' rate -v 44100 channels 2")
                                  .c_str()),
                  0);
        const auto bytes = readBytes(raw);
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
        // Two floats make one stereo sample, so this is the length per channel.
        const int n = int(reference.size() / 2);
        audio::Signal32 block(2, n);
        reader->setPosition(0);
        reader->read(block);
        // Away from the ends, where the filters start and stop.
        double signal = 0.0, noise = 0.0;
        // Skips 2000 samples at both ends; the sums cover both channels together.
        for (int i = 2000; i < n - 2000; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double r = reference[size_t(i) * 2 + size_t(c)];
                const double e = block.getReadPointer(c)[i] - r;
                signal += r * r;
                noise += e * e;
            }
        // 90 dB means that the energy of the difference is at most a billionth of the signal's.
        // The lower bound avoids a division by zero when both results are identical.
        EXPECT_GE(10.0 * std::log10(signal / std::max(noise, 1e-30)), 90.0);
    }
}
} // namespace
} // namespace velk::cd

#include "recording/CdAudioSource.h"

namespace velk::cd
{
namespace
{
// The image read back through libcdio: every audio track from its first
// sample equals the BIN's sectors after its pre-gap; a data track has no
// reader.
TEST_F(DiscImageBurn, TheImageReadsBackTrackByTrack)
{
    const auto& lengths = shortLengths;
    const auto& pauses = shortPauses;
    const auto cue = burnShortTracks();
    ASSERT_FALSE(cue.empty());
    const auto tracks = readDiscTracks(cue);
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 3u);
    const auto bin = readBytes(imageFolder / "disc.bin");
    // Takes the values 150, 262 and 314: the pre-gap is added before the checks, the track's own
    // frames at the end of the round.
    long expectedFirst = 0;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        const auto& t = (*tracks)[size_t(i)];
        expectedFirst += long(std::trunc(pauses[i] * 75));
        // Rounds up to whole sectors: 30000 samples need 52.
        const long sectors = long((lengths[i] + 587) / 588);
        EXPECT_EQ(t.number, i + 1);
        EXPECT_TRUE(t.audio);
        EXPECT_EQ(t.firstSector, expectedFirst);
        // libcdio counts the next track's pre-gap into this track.
        const long nextGap = i < 2 ? long(std::trunc(pauses[i + 1] * 75)) : 0;
        // So track 1 is listed with 75 + 37 = 112 sectors, track 2 with 52 and track 3 with 38.
        EXPECT_EQ(t.getNumOfSectors(), sectors + nextGap);
        auto reader = createTrackReader(cue, t);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getFormat(), editing::AudioCdTrack::cdFormat());
        // Reads the source's own length, without the padding or the next pre-gap, in a single call
        // that has to deliver all of it.
        const int n = int(lengths[i]);
        audio::Signal32 block(2, n);
        ASSERT_EQ(reader->read(block), n);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c)
            {
                // Byte position of the word: whole sectors, then 4 bytes per stereo sample and 2
                // per channel. Track 1 starts at byte 352800.
                const size_t at = size_t(expectedFirst) * bytesPerFrame + size_t(k) * 4 + size_t(c) * 2;
                const int16_t word = int16_t(bin[at] | (bin[at + 1] << 8));
                // Exact equality is right here: a 16-bit word divided by a power of two has an
                // exact float value.
                ASSERT_EQ(block.getReadPointer(c)[k], float(word) / 32768.0f) << "sample " << k;
            }
        // Leaves out the next pre-gap, which the next round adds itself.
        expectedFirst += sectors;
    }

    // A data track in the sheet: listed, but no reader.
    const auto mixed = mixedSheet("mixed");
    const auto withData = readDiscTracks(mixed.string());
    ASSERT_TRUE(withData.has_value());
    ASSERT_EQ(withData->size(), 2u);
    EXPECT_FALSE((*withData)[0].audio);
    EXPECT_EQ(createTrackReader(mixed.string(), (*withData)[0]), nullptr);
    EXPECT_NE(createTrackReader(mixed.string(), (*withData)[1]), nullptr);
    // A sheet that does not exist gives no value at all, which differs from a disc with an empty
    // list.
    EXPECT_FALSE(readDiscTracks((imageFolder / "none.cue").string()).has_value());
}
} // namespace
} // namespace velk::cd

#include "recording/CdTrackExtraction.h"

namespace velk::cd
{
namespace
{
// The status texts a task shows, each once in order of first showing, and
// a cancel when one of them comes.
class StatusLog : public TaskLog
{
public:
    void taskStarted(BaseTask* task, const std::string& text) override
    {
        // The base class keeps the counts that waitForEnd and the checks rely on, so it is called
        // before the text is noted.
        TaskLog::taskStarted(task, text);
        note(task, text);
    }
    void taskStatusUpdate(BaseTask* task, const std::string& text, float percent) override
    {
        TaskLog::taskStatusUpdate(task, text, percent);
        note(task, text);
    }
    std::vector<std::string> texts;
    // Set before the task runs; while it is empty nothing is cancelled.
    std::string cancelAt;

private:
    void note(BaseTask* task, const std::string& text)
    {
        // Drops only a repeat of the latest text, so the many progress updates of one track leave
        // one entry, but a text that returned after another would be listed again.
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
        // Cancels from inside the task's own report, so the moment depends on the track reached
        // and not on timing. Further updates with the same text cancel again.
        if (!cancelAt.empty() && text == cancelAt)
            task->cancel();
    }
};

// The image's audio tracks read into clips: every clip holds its track's
// sectors of the BIN exactly, is titled "CD Track N" and is read under
// "Importing track N"; a data track is skipped; a cancel during the second
// of three tracks keeps the first clip and ends once, as a cancel.
TEST_F(DiscImageBurn, TracksExtractIntoClipsThatEqualTheImagesSectors)
{
    const auto cue = burnShortTracks();
    ASSERT_FALSE(cue.empty());
    const auto tracks = readDiscTracks(cue);
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 3u);
    const auto bin = readBytes(imageFolder / "disc.bin");

    // Takes the second and third track only, to show that titles and status texts follow the
    // disc's numbers and not the position in the request.
    TrackExtractionTask task(cue, {(*tracks)[1], (*tracks)[2]});
    StatusLog log;
    task.addListener(&log);
    // Runs the task on the test's own thread, so its results can be read directly afterwards
    // without waiting.
    task.runAndReportExceptions();
    ASSERT_EQ(log.completed.load(), 1) << (log.failures.empty() ? "" : log.failures.front());
    EXPECT_EQ(log.texts, (std::vector<std::string>{"Importing track 2", "Importing track 3"}));
    const auto clips = task.getClips();
    ASSERT_EQ(clips.size(), 2u);
    for (size_t i = 0; i < clips.size(); ++i)
    {
        // The request began with the second track, so clip 0 belongs to entry 1 of the list.
        const auto& disc = (*tracks)[i + 1];
        SCOPED_TRACE("track " + std::to_string(disc.number));
        EXPECT_EQ(clips[i]->getProperty<std::string>(audio::AudioClip::TitleProperty, std::string()),
                  "CD Track " + std::to_string(disc.number));
        EXPECT_EQ(clips[i]->getAudioFormat(), editing::AudioCdTrack::cdFormat());
        // A clip holds whole sectors, padding included: track 2 gives 52 * 588 = 30576 samples
        // although its source had 30000.
        const long long frames = disc.getNumOfSectors() * 588;
        ASSERT_EQ(clips[i]->getLength(), frames);
        auto reader = clips[i]->createAudioReader(0);
        ASSERT_NE(reader, nullptr);
        audio::Signal32 block(2, int(frames));
        reader->setPosition(0);
        reader->read(block);
        // Differences are counted and checked once, so a wrong clip gives one message instead of
        // thousands.
        long long wrong = 0;
        for (long long k = 0; k < frames; ++k)
            for (int c = 0; c < 2; ++c)
            {
                const size_t at = size_t(disc.firstSector) * bytesPerFrame + size_t(k) * 4 + size_t(c) * 2;
                const int16_t word = int16_t(bin[at] | (bin[at + 1] << 8));
                wrong += block.getReadPointer(c)[k] != float(word) / 32768.0f;
            }
        EXPECT_EQ(wrong, 0);
    }

    // A cancel while the second of three is read.
    TrackExtractionTask cancelled(cue, *tracks);
    StatusLog cancelLog;
    cancelLog.cancelAt = "Importing track 2";
    cancelled.addListener(&cancelLog);
    cancelled.runAndReportExceptions();
    EXPECT_EQ(cancelLog.completed.load(), 0);
    // A cancel is reported as a failure with an empty message, the same way as in a burn.
    EXPECT_EQ(cancelLog.failures, std::vector<std::string>{""});
    // The finished first clip stays available, while the interrupted second one is not handed out.
    ASSERT_EQ(cancelled.getClips().size(), 1u);
    EXPECT_EQ(cancelled.getClips()[0]->getProperty<std::string>(audio::AudioClip::TitleProperty, std::string()),
              "CD Track 1");

    // A data track is skipped.
    const auto mixed = mixedSheet("mixed-extract");
    const auto withData = readDiscTracks(mixed.string());
    ASSERT_TRUE(withData.has_value());
    TrackExtractionTask skipping(mixed.string(), *withData);
    StatusLog skipLog;
    skipping.addListener(&skipLog);
    skipping.runAndReportExceptions();
    EXPECT_EQ(skipLog.completed.load(), 1);
    // The data track is passed over without a status text and is no failure: the task still
    // completes.
    EXPECT_EQ(skipLog.texts, std::vector<std::string>{"Importing track 2"});
    ASSERT_EQ(skipping.getClips().size(), 1u);
    // The audio track covers the BIN from frame 75 to its end, 277 sectors or 162876 samples.
    EXPECT_EQ(skipping.getClips()[0]->getLength(), (*withData)[1].getNumOfSectors() * 588);
    std::string error;
    // Asked for directly, a data track is an error with a text, unlike in the task, which skips
    // it.
    EXPECT_EQ(extractTrack(mixed.string(), (*withData)[0], {}, error), nullptr);
    EXPECT_EQ(error, "A data track holds no audio.");
}
} // namespace
} // namespace velk::cd
