/*
 * Plays the host's part, so that a test can drive the document controller and then look at what it
 * asked for. MockHost passes itself to its controller as all four host interfaces, serves samples
 * from a map keyed by source id, and keeps reads, requests and progress in the order they came.
 * Its store and restore take the archive through plain byte vectors. The free functions make
 * samples with sox and read a clip back in the same planar form, so the two can be compared
 * directly. Files go to a folder named after the running test, so these helpers work only inside
 * one.
 */
#pragma once

// A host for the tests: sources are raw float files made by sox (or samples
// handed in), archives live in memory, and every request and notice is
// recorded.

#include "PlugIns/TessivaARA/TessivaARADocumentController.h"
#include "core/audio/Signals.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velk::ara::test
{
// Planar samples of a source.
using Planar = std::vector<std::vector<float>>;

// Runs a shell command; the test fails when the tool is missing or fails.
inline bool run(const std::string& command)
{
    // A tool the shell can't find also gives a non-zero status. The check is an EXPECT, so the
    // caller carries on and has to look at the returned bool.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

// The running test's folder, one of this process's (another run of the same
// test never shares it), removed when the program ends.
inline std::filesystem::path scratchDir()
{
    // current_test_info() is null when no test is running, so this can't be called from a global's
    // constructor or from main.
    auto dir = std::filesystem::temp_directory_path()
               / ("velk-ara-" + std::to_string(::getpid()) + "-"
                  + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An existing folder is no error, so repeated calls in one test return the same folder with
    // its files still in it.
    std::filesystem::create_directories(dir);
    testsupport::removeAtExit(dir);
    return dir;
}

// Raw floats that sox synthesises ("sine 440", "whitenoise"), as planar
// channels.
inline Planar soxSamples(int channels, double rate, long long frames, const std::string& effect)
{
    const auto file = scratchDir() / "source.f32";
    // The "s" after the frame count makes sox count samples; without it 1000 would mean 1000
    // seconds. The rate is cut to a whole number.
    const std::string command = "sox -r " + std::to_string(static_cast<int>(rate)) + " -c "
                                + std::to_string(channels) + " -n -t f32 '" + file.string() + "' synth " + std::to_string(frames) + "s "
                                + effect + " gain -3";
    Planar out(static_cast<size_t>(channels));
    // A failed command gives the right number of channels, each empty, so callers can still index
    // them.
    if (!run(command))
        return out;
    std::ifstream in(file, std::ios::binary);
    std::vector<float> interleaved(static_cast<size_t>(frames * channels));
    // Four bytes a float: 1000 frames of two channels are 8000 bytes, and a shorter file fails the
    // check below.
    in.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 4));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(interleaved.size() * 4)) << command;
    // Sox writes the channels interleaved: with two channels, frame 2 of channel 1 is at 2 * 2 + 1
    // = 5.
    for (long long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].push_back(interleaved[static_cast<size_t>(f * channels + c)]);
    return out;
}

// A home of the test's own for the application object's settings and the
// clips' temporary files.
struct ScratchHome
{
    ScratchHome()
    {
        const auto home = scratchDir() / "home";
        std::filesystem::create_directories(home);
        // An empty sub leaves HOME at the home folder itself, and the others point to folders
        // below it. The variables last as long as the objects in env.
        for (const auto& [name, sub] : { std::pair<const char*, const char*> { "HOME", "" }, { "XDG_CONFIG_HOME", "config" },
                                         { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" } })
            env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(name, (home / sub).string()));
    }
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> env;
};

class MockHost : public HostAudioAccessController,
                 public HostArchivingController,
                 public HostPlaybackController,
                 public HostModelUpdateController
{
public:
    struct Read
    {
        long long position;
        int count;
    };

    MockHost() : controller(HostInstance { this, this, this, this }) {}

    // HostAudioAccessController
    std::unique_ptr<HostAudioReader> createAudioReader(const AudioSource& source) override
    {
        // Counted before the refusal, so readersMade is the number of requests, including those
        // answered with null.
        ++readersMade;
        if (refuseReaders)
            return nullptr;
        // An id that addSource never stored throws here. The reader refers to the map's entry
        // instead of copying it; adding sources under other ids leaves that entry in place.
        return std::make_unique<Reader>(*this, samples.at(source.getPersistentId()));
    }
    // HostArchivingController
    void notifyDocumentArchivingProgress(float value) override { archiveProgress.push_back(value); }
    void notifyDocumentUnarchivingProgress(float value) override { unarchiveProgress.push_back(value); }
    // HostPlaybackController
    void requestStartPlayback() override { requests.push_back("start"); }
    void requestStopPlayback() override { requests.push_back("stop"); }
    void requestSetPlaybackPosition(double seconds) override
    {
        // std::to_string writes six decimals, so 1.5 is recorded as "position 1.500000".
        requests.push_back("position " + std::to_string(seconds));
    }
    // HostModelUpdateController
    void notifyAudioModificationContentChanged(const AudioModification& m, uint32_t flags) override
    {
        // The flags appear in decimal: scope::signalChanged reads "modification m 30".
        requests.push_back("modification " + m.getPersistentId() + " " + std::to_string(flags));
    }
    void notifyPlaybackRegionContentChanged(const PlaybackRegion& r, uint32_t flags) override
    {
        requests.push_back("region " + r.getProperties().name + " " + std::to_string(flags));
    }
    void notifyDocumentDataChanged() override { requests.push_back("document data"); }

    // Length and channel count come from the planar data, so Planar(2) makes an empty source of
    // two channels. Both are read before the data is moved away.
    AudioSource* addSource(const std::string& id, double rate, Planar planar, bool access)
    {
        const long long frames = planar.empty() ? 0 : static_cast<long long>(planar[0].size());
        const int channels = static_cast<int>(planar.size());
        // Must be stored before access is enabled or a modification is made, since either can ask
        // for a reader that looks the id up here.
        samples[id] = std::move(planar);
        auto* source = controller.createAudioSource({ id + " name", id, channels, rate, frames });
        if (access)
            source->enableAudioSourceSamplesAccess(true);
        return source;
    }
    TessivaARAAudioModification* addModification(AudioSource& source, const std::string& id,
                                                 const AudioModification* clone = nullptr)
    {
        return dynamic_cast<TessivaARAAudioModification*>(
            controller.createAudioModification(source, id, nullptr, clone));
    }

    // The bytes written so far are returned even when the store fails, so a test that cares has to
    // pass ok.
    std::vector<uint8_t> store(const std::vector<AudioModification*>& modifications, bool* ok = nullptr)
    {
        MemoryArchiveOutputStream out;
        StoreObjectsFilter filter { modifications };
        const bool stored = controller.doStoreObjectsToStream(out, &filter);
        if (ok != nullptr)
            *ok = stored;
        return out.bytes;
    }
    bool restore(const std::vector<uint8_t>& bytes, const RestoreObjectsFilter& filter)
    {
        MemoryArchiveInputStream in(bytes.data(), bytes.size());
        return controller.doRestoreObjectsFromStream(in, &filter);
    }

    // Declared before the controller, so the environment points to the test's folder before the
    // controller is built and until it is gone.
    ScratchHome home;
    TessivaARADocumentController controller;
    std::map<std::string, Planar> samples;
    std::vector<Read> reads;
    std::vector<float> archiveProgress, unarchiveProgress;
    std::vector<std::string> requests;
    int readersMade = 0;
    bool refuseReaders = false;
    // Reads starting at this position fail.
    long long failingReadAt = -1;

private:
    class Reader : public HostAudioReader
    {
    public:
        Reader(MockHost& owner, const Planar& planar) : host(owner), data(planar) {}
        bool readSamples(long long position, int count, float* const* buffers) override
        {
            // Recorded before the failure check, so a read that fails is listed too.
            host.reads.push_back({ position, count });
            if (position == host.failingReadAt)
                return false;
            // Nothing limits the range here: position + count must stay within the source's
            // length.
            for (size_t c = 0; c < data.size(); ++c)
                for (int i = 0; i < count; ++i)
                    buffers[c][i] = data[c][static_cast<size_t>(position + i)];
            return true;
        }

    private:
        MockHost& host;
        const Planar& data;
    };
};

// Every sample of the clip, planar.
inline Planar clipSamples(audio::AudioClip& clip)
{
    Planar out(static_cast<size_t>(clip.getNumOfChannels()));
    auto reader = clip.createAudioReader(0);
    const long long frames = clip.getLength();
    // An empty clip still gives one empty vector a channel, so its channel count takes part in a
    // comparison.
    if (frames == 0 || reader == nullptr)
        return out;
    // The whole clip is read as one block, so its length must fit an int.
    Signal32 block(clip.getNumOfChannels(), static_cast<int>(frames));
    reader->read(block);
    for (int c = 0; c < clip.getNumOfChannels(); ++c)
        out[static_cast<size_t>(c)].assign(block.getReadPointer(c), block.getReadPointer(c) + frames);
    return out;
}
} // namespace velk::ara::test
