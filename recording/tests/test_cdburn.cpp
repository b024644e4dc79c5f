// Burning audio CD projects to the disc image and erasing it, judged by
// cd-info and cdrdao, and the image's samples against sox's raw output of
// the same sources.

#include "recording/AudioCDRecorder.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

#include <array>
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
    void taskCompleted(BaseTask*) override { end(""); ++completed; }
    void taskFailed(BaseTask*, const std::string& message) override
    {
        failures.push_back(message);
        end(message);
    }
    void taskStatusUpdate(BaseTask*, const std::string&, float percent) override { lastPercent = percent; }
    bool waitForEnd(int seconds = 60)
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return ends > 0; });
    }
    std::atomic<int> started{0}, completed{0};
    std::atomic<float> lastPercent{-1.0f};
    std::vector<std::string> failures;
    int ends = 0;

private:
    void end(const std::string&)
    {
        std::lock_guard lock(mutex);
        ++ends;
        ended.notify_all();
    }
    std::mutex mutex;
    std::condition_variable ended;
};

class DiscImageBurn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "cd-info", "cdrdao");
        formats.registerDefaultFileFormats();
        imageFolder = folder.path() / "image";
        std::filesystem::create_directories(imageFolder);
    }

    // A stereo 16-bit WAV of that many samples (two tones, or one per call).
    std::string makeWav(const std::string& name, long long samples, int rate = 44100, int channels = 2)
    {
        const auto path = (folder.path() / name).string();
        const std::string command = "sox -r " + std::to_string(rate) + " -c " + std::to_string(channels)
                                    + " -n -b 16 '" + path + "' synth " + std::to_string(samples)
                                    + "s sine 440 sine 661 vol 0.6";
        EXPECT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        return path;
    }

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
        recorder.listeners.push_back(&log);
        recorder.startBurning(false);
        ASSERT_TRUE(log.waitForEnd()) << "the burn did not end";
    }

    testsupport::TemporaryFolder folder{"velk-cdburn"};
    std::filesystem::path imageFolder;
    files::MediaFileFormatManager formats;
};

TEST(Pcm16, FullScaleAndHalfScaleWords)
{
    const std::pair<float, int16_t> cases[] = {{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {0.0f, 0},
                                               {2.0f, 32767}, {-3.0f, -32768}, {1.0f / 32768.0f, 1}};
    for (const auto& [sample, word] : cases)
        EXPECT_EQ(toPcm16(sample), word) << sample;
}

TEST_F(DiscImageBurn, ThreeTracksWithPreGapsAndCatalogAsTheJudgesReadThem)
{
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
    EXPECT_NEAR(image->lastRequestedSpeed, 1411.2, 1e-9);
    for (const char* name : {"disc.bin", "disc.cue", "disc.toc"})
        EXPECT_TRUE(std::filesystem::exists(imageFolder / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(imageFolder / "disc.bin.part"));

    // cd-info: each track starts (index 1) after the earlier tracks and its
    // own pre-gap; the catalog number is read back.
    const auto cueInfo = runCommand("cd-info --no-cddb --no-device-info --cue-file '" + (imageFolder / "disc.cue").string() + "'");
    SCOPED_TRACE(cueInfo);
    EXPECT_NE(cueInfo.find("Media Catalog Number (MCN): 0123456789012"), std::string::npos);
    const int64_t frames[] = {1875, 752, 375};
    const int64_t gaps[] = {150, 37, 0};
    int64_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        at += gaps[i];
        char line[64];
        std::snprintf(line, sizeof line, "%3d: %s  %06lld audio", i + 1, toMsf(at + 150).c_str(), (long long)at);
        EXPECT_NE(cueInfo.find(line), std::string::npos) << "cd-info has no line " << line;
        at += frames[i];
    }
    char leadout[64];
    std::snprintf(leadout, sizeof leadout, "%s  %06lld leadout", toMsf(at + 150).c_str(), (long long)at);
    EXPECT_NE(cueInfo.find(leadout), std::string::npos) << leadout;

    // cdrdao: pre-gap, start and end of each track.
    int status = 0;
    const auto toc = runCommand("cd '" + imageFolder.string() + "' && cdrdao show-toc disc.toc", &status);
    SCOPED_TRACE(toc);
    EXPECT_EQ(status, 0);
    EXPECT_NE(toc.find("CATALOG NUMBER: 0123456789012"), std::string::npos);
    at = 0;
    for (int i = 0; i < 3; ++i)
    {
        std::ostringstream expected;
        char text[160];
        if (gaps[i] > 0)
        {
            std::snprintf(text, sizeof text, "PREGAP %s(%6lld)", toMsf(gaps[i]).c_str(), (long long)gaps[i]);
            EXPECT_NE(toc.find(text), std::string::npos) << text;
        }
        at += gaps[i];
        std::snprintf(text, sizeof text, "START  %s(%6lld)\n          END    %s(%6lld)", toMsf(at).c_str(),
                      (long long)at, toMsf(at + frames[i]).c_str(), (long long)(at + frames[i]));
        EXPECT_NE(toc.find(text), std::string::npos) << text;
        at += frames[i];
    }
    const auto readTest = runCommand("cd '" + imageFolder.string() + "' && cdrdao read-test --swap disc.toc", &status);
    EXPECT_EQ(status, 0) << readTest;

    // The BIN: every track's pre-gap as zeros, then sox's 16-bit
    // little-endian raw samples padded with zeros to whole frames.
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
    {
        expected.insert(expected.end(), size_t(std::trunc(pauses[i] * 75)) * bytesPerFrame, 0);
        const auto raw = folder.path() / ("t" + std::to_string(i) + ".raw");
        ASSERT_EQ(std::system(("sox '" + paths[size_t(i)] + "' -t raw -e signed -b 16 -L '" + raw.string() + "'").c_str()), 0);
        auto bytes = readBytes(raw);
        ASSERT_EQ(bytes.size(), size_t(lengths[i]) * 4);
        bytes.resize((bytes.size() + bytesPerFrame - 1) / bytesPerFrame * bytesPerFrame, 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    const auto bin = readBytes(imageFolder / "disc.bin");
    ASSERT_EQ(bin.size(), expected.size());
    EXPECT_TRUE(bin == expected) << "the image's samples are not sox's";
}
} // namespace
} // namespace velk::cd
