// The libburn recorder without a real drive: its speeds, its drive list,
// libburn's stdio pseudo drive (a real libburn drive that refuses audio
// tracks) for burning and erasing, and the data source libburn reads,
// whose bytes must equal the disc image's sectors of the same project.

#include "recording/LibburnRecorder.h"
#include "support/ConstantReader.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/MediaFileFormatManager.h"

#include <libburn/libburn.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace velk::cd
{
namespace
{
std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a task tells, and its end.
class Log : public BaseTask::Listener
{
public:
    void taskStarted(BaseTask*, const std::string& text) override { note(text); }
    void taskStatusUpdate(BaseTask*, const std::string& text, float) override { note(text); }
    void taskCompleted(BaseTask*) override
    {
        std::lock_guard lock(mutex);
        ++completed;
        ended.notify_all();
    }
    void taskFailed(BaseTask*, const std::string& message) override
    {
        std::lock_guard lock(mutex);
        failures.push_back(message);
        ended.notify_all();
    }
    bool waitForEnd()
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, std::chrono::seconds(60), [&] { return completed + failures.size() > 0; });
    }
    std::mutex mutex;
    std::condition_variable ended;
    int completed = 0;
    std::vector<std::string> failures;
    std::vector<std::string> texts;

private:
    void note(const std::string& text)
    {
        std::lock_guard lock(mutex);
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
    }
};

std::shared_ptr<editing::AudioCdTrack> constantTrack(long long samples, float level, double pause)
{
    auto track = std::make_shared<editing::AudioCdTrack>();
    track->readerSource = [samples, level] { return std::make_shared<cdtest::ConstantReader>(samples, level); };
    track->reader = track->readerSource();
    track->name = "constant";
    track->pause = pause;
    return track;
}

// The recorder's speeds in sectors per second, as the burn passes them on
// (× 2352 ÷ 1000 kB/s), in libburn's whole kilobytes, rounded up as its
// header asks (4X is 706).
TEST(LibburnSpeed, SectorsPerSecondBecomeWholeKilobytesRoundedUp)
{
    const std::pair<int, int> cases[] = {{0, 0},      {-75, 0},     {75, 177},    {300, 706},
                                         {600, 1412}, {750, 1764},  {1800, 4234}, {3000, 7056}};
    for (const auto& [sectors, kilobytes] : cases)
        EXPECT_EQ(toLibburnSpeed(double(sectors) * bytesPerFrame / 1000.0), kilobytes) << sectors << " sectors/s";
}

// libburn lists the machine's optical drives (/dev/sr*); the recorder's
// default list is those drives, then the disc image when its folder is set.
TEST(LibburnDrives, TheDefaultListIsLibburnsDrivesThenTheDiscImage)
{
    ASSERT_TRUE(LibburnRecorder::isAvailable());
    size_t opticalDrives = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        opticalDrives += entry.path().filename().string().rfind("sr", 0) == 0;
    const auto drives = LibburnRecorder().getDeviceNames();
    EXPECT_EQ(drives.size(), opticalDrives);
    const auto backends = AudioCDRecorder::defaultBackends();
    ASSERT_FALSE(backends.empty());
    EXPECT_NE(dynamic_cast<LibburnRecorder*>(backends.front().get()), nullptr) << "real drives are not listed";

    testsupport::TemporaryFolder folder{"velk-libburn-list"};
    ::unsetenv("VELK_DISC_IMAGE_FOLDER");
    EXPECT_EQ(AudioCDRecorder().getDeviceNames(), drives);
    ::setenv("VELK_DISC_IMAGE_FOLDER", folder.path().c_str(), 1);
    auto withImage = drives;
    withImage.push_back("Disc image");
    EXPECT_EQ(AudioCDRecorder().getDeviceNames(), withImage);
    ::unsetenv("VELK_DISC_IMAGE_FOLDER");
}

class PseudoDrive : public ::testing::Test
{
protected:
    std::string address(const std::string& name) const { return "stdio:" + (folder.path() / name).string(); }

    // The recorder over those drives; the task's log once it has ended.
    void run(AudioCDRecorder& recorder, Log& log, bool erase, bool full = false)
    {
        recorder.listeners.push_back(&log);
        if (erase)
            recorder.startErasing(full);
        else
            recorder.startBurning(false);
        ASSERT_TRUE(log.waitForEnd()) << "the task did not end";
        // No second end report comes later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.completed + log.failures.size(), 1u);
    }

    testsupport::TemporaryFolder folder{"velk-libburn"};
};

// A pseudo drive is listed by the names libburn gives it; an address that
// leads to no drive by the address, and access to it is refused.
TEST_F(PseudoDrive, DrivesAreListedByVendorAndProduct)
{
    const auto missing = "/nonexistent-velk/drive";
    LibburnRecorder recorder({address("pseudo"), missing});
    EXPECT_EQ(recorder.getDeviceNames(), (std::vector<std::string>{"YOYODYNE WARP DRIVE", missing}));
    EXPECT_TRUE(recorder.acquireExclusiveAccess(0));
    EXPECT_FALSE(recorder.acquireExclusiveAccess(0)) << "a drive is grabbed once";
    recorder.releaseExclusiveAccess(0);
    EXPECT_TRUE(recorder.acquireExclusiveAccess(0)) << "released drives can be grabbed again";
    recorder.releaseExclusiveAccess(0);
    EXPECT_FALSE(recorder.acquireExclusiveAccess(1));
    EXPECT_FALSE(recorder.acquireExclusiveAccess(2));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "pseudo")) << "listing wrote the drive";

    AudioCDRecorder cd({std::make_shared<LibburnRecorder>(std::vector<std::string>{missing})});
    cd.layout = std::make_shared<editing::AudioCdLayout>();
    cd.layout->addTrack(constantTrack(44100, 0.5f, 2.0));
    Log log;
    run(cd, log, false);
    EXPECT_EQ(log.failures, std::vector<std::string>{"Couldn't open or write to the CD device"});
}

// libburn refuses audio on a pseudo drive: the burn ends in one failure
// with libburn's own text, writes nothing and leaves the project as it was.
TEST_F(PseudoDrive, ABurnOfAudioFailsWithLibburnsRefusal)
{
    // A new file, and one that holds data already.
    const auto existing = folder.path() / "existing";
    std::ofstream(existing) << "data before the burn";
    for (const std::string name : {"new", "existing"})
    {
        SCOPED_TRACE(name);
        auto layout = std::make_shared<editing::AudioCdLayout>();
        layout->addTrack(constantTrack(44100 * 5, 0.5f, 2.0));
        layout->addTrack(constantTrack(30001, -0.25f, 0.5));
        layout->mediaCatalogNumber = "0123456789012";
        const auto tracks = layout->getTracks();
        AudioCDRecorder recorder({std::make_shared<LibburnRecorder>(std::vector<std::string>{address(name)})});
        recorder.layout = layout;
        recorder.speed = 600;
        Log log;
        run(recorder, log, false);
        EXPECT_EQ(log.completed, 0);
        ASSERT_EQ(log.failures.size(), 1u);
        EXPECT_NE(log.failures[0].find("audio track prohibited by non-CD"), std::string::npos) << log.failures[0];
        EXPECT_EQ(log.texts, (std::vector<std::string>{"Initializing burning engine", "Writing to CD"}));
        EXPECT_EQ(layout->getTracks(), tracks);
        EXPECT_EQ(layout->mediaCatalogNumber, "0123456789012");
        EXPECT_EQ(tracks[0]->pause, 2.0);
        EXPECT_EQ(tracks[1]->pause, 0.5);
        EXPECT_EQ(tracks[0]->reader->getPosition(), 0) << "the burn read the project's own reader";
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "new"));
    const auto bytes = readBytes(existing);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "data before the burn");
}

// A pseudo drive cannot be blanked: quick and full erases fail with
// libburn's text and leave the file alone.
TEST_F(PseudoDrive, AnEraseFailsWithLibburnsRefusal)
{
    const auto existing = folder.path() / "existing";
    std::ofstream(existing) << "data before the erase";
    for (const bool full : {false, true})
    {
        SCOPED_TRACE(full ? "full erase" : "quick erase");
        AudioCDRecorder recorder({std::make_shared<LibburnRecorder>(std::vector<std::string>{address("existing")})});
        Log log;
        run(recorder, log, true, full);
        EXPECT_EQ(log.completed, 0);
        ASSERT_EQ(log.failures.size(), 1u);
        EXPECT_NE(log.failures[0].find("unsuitable for blanking"), std::string::npos) << log.failures[0];
        EXPECT_EQ(log.texts, (std::vector<std::string>{"Initializing burning engine", "Erasing rewritable CD"}));
    }
    const auto bytes = readBytes(existing);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "data before the erase");
}

// All a source delivers, read the way libburn reads it: a sector a call.
std::vector<uint8_t> drain(burn::burn_source* source)
{
    std::vector<uint8_t> bytes;
    std::vector<unsigned char> sector(bytesPerFrame, 0xEE);
    for (int n; (n = source->read(source, sector.data(), int(sector.size()))) > 0;)
        bytes.insert(bytes.end(), sector.begin(), sector.begin() + n);
    return bytes;
}

// libburn's feed of a project equals the disc image's sectors of the same
// project, track by track, while the image's pre-gaps (libburn writes its
// own) are zeros; the disc holds one audio track per project track.
TEST(LibburnFeed, EqualsTheDiscImagesSectorsPerTrack)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder{"velk-libburn-feed"};
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    const long long lengths[] = {44100, 30001, 22050};
    const double pauses[] = {2.0, 0.5, 0.0};
    auto layout = std::make_shared<editing::AudioCdLayout>();
    for (int i = 0; i < 3; ++i)
    {
        const auto path = (folder.path() / ("t" + std::to_string(i) + ".wav")).string();
        const auto command = "sox -r 44100 -c 2 -n -b 16 '" + path + "' synth " + std::to_string(lengths[i])
                             + "s sine " + std::to_string(300 + 100 * i) + " sine 555 vol 0.7 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto track = std::make_shared<editing::AudioCdTrack>();
        std::string error;
        ASSERT_TRUE(track->load(files::File(path), &formats, error)) << error;
        track->pause = pauses[i];
        layout->addTrack(track);
    }
    const auto imageFolder = folder.path() / "image";
    std::filesystem::create_directories(imageFolder);
    {
        AudioCDRecorder recorder({std::make_shared<DiscImageRecorder>(imageFolder.string())});
        recorder.layout = layout;
        Log log;
        recorder.listeners.push_back(&log);
        recorder.startBurning(false);
        ASSERT_TRUE(log.waitForEnd());
        ASSERT_EQ(log.completed, 1);
    }
    const auto bin = readBytes(imageFolder / "disc.bin");

    DiscLayout disc;
    for (const auto& track : layout->getTracks())
    {
        std::string error;
        disc.tracks.push_back(std::make_unique<AudioTrackProducer>(track->createIndependentReader(error),
                                                                   int(track->pause * framesPerSecond)));
    }
    size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        auto& producer = *disc.tracks[size_t(i)];
        const size_t gap = size_t(producer.getPreGapFrames()) * bytesPerFrame;
        const size_t size = size_t((lengths[i] + 587) / 588) * bytesPerFrame;
        ASSERT_LE(at + gap + size, bin.size());
        EXPECT_TRUE(std::all_of(bin.begin() + long(at), bin.begin() + long(at + gap), [](uint8_t b) { return b == 0; }));
        at += gap;
        ASSERT_TRUE(producer.prepare());
        burn::burn_source* source = makeBurnSource(producer);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->get_size(source), off_t(size));
        const auto fed = drain(source);
        burn::burn_source_free(source);
        ASSERT_EQ(fed.size(), size);
        EXPECT_TRUE(std::equal(fed.begin(), fed.end(), bin.begin() + long(at))) << "the feed differs from the image";
        at += size;
    }
    EXPECT_EQ(at, bin.size());

    // The disc libburn is handed: three audio tracks of those lengths, fed
    // from the start of each track again.
    burn::burn_disc* burnDisc = makeBurnDisc(disc);
    ASSERT_NE(burnDisc, nullptr);
    int sessions = 0, tracks = 0;
    burn::burn_session** sessionList = burn::burn_disc_get_sessions(burnDisc, &sessions);
    ASSERT_EQ(sessions, 1);
    burn::burn_track** trackList = burn::burn_session_get_tracks(sessionList[0], &tracks);
    ASSERT_EQ(tracks, 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(burn::burn_track_get_mode(trackList[i]) & BURN_AUDIO, BURN_AUDIO);
        EXPECT_EQ(burn::burn_track_get_sectors(trackList[i]), int((lengths[i] + 587) / 588)) << "track " << i + 1;
    }
    burn::burn_disc_free(burnDisc);
}
} // namespace
} // namespace velk::cd
