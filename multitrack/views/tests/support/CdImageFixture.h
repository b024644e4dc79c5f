#pragma once

// A disc image for the CD import tests: tracks made by sox (44.1 kHz
// stereo, 16 bits) burnt with the disc-image recorder into a folder, and
// the BIN's bytes to judge what is read back.

#include "recording/AudioCDRecorder.h"
#include "recording/AudioCdLayout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace velk::cdimage
{
struct BurnEnd : BaseTask::Listener
{
    void taskCompleted(BaseTask*) override { completed = true; }
    void taskFailed(BaseTask*, const std::string& message) override
    {
        failure = message;
        failed = true;
    }
    std::atomic<bool> completed{false}, failed{false};
    std::string failure;
};

// Burns one track per length (seconds of a sine, each its own pitch) into
// `folder`, without pauses; the cue sheet's path, empty on failure.
inline std::string burnImage(const std::filesystem::path& folder, const std::vector<double>& seconds,
                             files::MediaFileFormatManager& formats)
{
    std::filesystem::create_directories(folder / "image");
    auto layout = std::make_shared<editing::AudioCdLayout>();
    for (size_t i = 0; i < seconds.size(); ++i)
    {
        const auto wav = (folder / ("source" + std::to_string(i) + ".wav")).string();
        const auto command = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds[i])
                             + " sine " + std::to_string(300 + 200 * i) + " sine 700 vol 0.5";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        auto track = std::make_shared<editing::AudioCdTrack>();
        std::string error;
        EXPECT_TRUE(track->load(files::File(wav), &formats, error)) << error;
        track->pause = 0.0;
        layout->addTrack(track);
    }
    cd::AudioCDRecorder recorder({std::make_shared<cd::DiscImageRecorder>((folder / "image").string())});
    recorder.layout = layout;
    BurnEnd end;
    recorder.listeners.push_back(&end);
    recorder.startBurning(false);
    for (int i = 0; i < 6000 && !end.completed && !end.failed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(end.completed.load()) << end.failure;
    return end.completed ? (folder / "image" / "disc.cue").string() : std::string();
}

inline std::vector<uint8_t> binBytes(const std::string& cue)
{
    std::ifstream in(std::filesystem::path(cue).replace_extension(".bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The BIN's sample of a channel at a frame from the disc's start, as a float.
inline float binSample(const std::vector<uint8_t>& bin, long long frame, int channel)
{
    const size_t at = size_t(frame) * 4 + size_t(channel) * 2;
    if (at + 1 >= bin.size())
        return 0.0f;
    return float(int16_t(uint16_t(bin[at] | (bin[at + 1] << 8)))) / 32768.0f;
}
} // namespace velk::cdimage
