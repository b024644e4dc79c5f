// Noise profile files: the bytes written (checked with xxd and cmp), the two
// forms read back, and the refused files and failed saves that keep the
// profile and the old file, each with its alert.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/NoiseProfileFile.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"
#include "engine/ui/EngineAlerts.h"
#include "support/NoiseProfileSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velk::audio
{
namespace
{
using noisetest::fileBytes;
using noisetest::profileOf;
using noisetest::sameSignal;
using noisetest::writeBytes;
using Mode = Zuverozr::NoiseProfileMode;
using Bytes = std::vector<std::uint8_t>;

// Collects the standard output of a shell command. The exit status is dropped and a failed popen
// gives an empty string, so a missing tool shows up as a mismatch in the caller's comparison.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Plain hex of a file's bytes, by xxd.
std::string hexOf(const std::string& path, int length = -1)
{
    // Two hex digits stand for one byte and tr joins the lines, so byte n of the file starts at
    // character 2n of the result. A negative length reads the whole file. The path sits in single
    // quotes, so it must not contain one itself.
    return run("xxd -p -c 100000" + (length >= 0 ? " -l " + std::to_string(length) : std::string()) + " '" + path
               + "' | tr -d '\\n'");
}

bool sameFiles(const std::string& a, const std::string& b)
{
    // cmp exits with 0 just for equal files; a difference and a file that cannot be opened both
    // give false here.
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Records the title and message of each warning while it lives. The hook is a global that captures
// this object's address, so the object must not move, and two at once would replace each other's
// hook. The destructor sets the hook to null and does not put back an earlier one.
struct Alerts
{
    Alerts()
    {
        warningAlertHook = [this](const juce::String& title, const juce::String& message) {
            shown.emplace_back(title.toStdString(), message.toStdString());
        };
    }
    ~Alerts() { warningAlertHook = nullptr; }
    std::vector<std::pair<std::string, std::string>> shown;
};

// The folder is declared before the alerts, so it is made first and removed last. Each test gets a
// fresh pair, which lets a test count alerts from zero.
class NoiseProfileFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("xxd", "cmp", "sox");
        ASSERT_TRUE(folder.valid());
    }
    // A panel of a processor with a learned stereo profile in "Static".
    std::unique_ptr<QuorinUI> learnedPanel(QuorinProcessor& p, int channels = 2)
    {
        noisetest::learnProfile(p, channels, Mode::Static);
        // The panel is given the processor's address, so the processor has to outlive it. The
        // tests declare the processor first, which destroys the panel before it.
        return std::make_unique<QuorinUI>(&p);
    }

    testsupport::TemporaryFolder folder{"velk-noiseprofile"};
    Alerts alerts;
};
} // namespace

TEST_F(NoiseProfileFiles, TheBytesWrittenWithAndWithoutAProfile)
{
    // No profile: the marker alone.
    QuorinProcessor empty;
    QuorinUI emptyPanel(&empty);
    const std::string none = folder.file("none.profile");
    // Sixteen hex digits are eight bytes, and the whole file is compared, so this also shows that
    // nothing follows the marker.
    ASSERT_TRUE(emptyPanel.saveProfile(none));
    EXPECT_EQ(hexOf(none), "38d6c44ab61725d5");

    // A mono profile: marker, then channels, bins, levels, rate, then runs.
    QuorinProcessor mono;
    // The panel is made before the histogram is replaced below, so the save has to take the
    // profile from the processor at the time of saving.
    auto panel = learnedPanel(mono, 1);
    const auto* h = mono.getNoiseHistogram();
    ASSERT_NE(h, nullptr);
    // Clearing one bin gives the single all-zero run.
    auto cleared = std::make_unique<NoiseHistogram>(*h);
    // The histogram is handed out as const, so the edit goes into a copy that is then moved back
    // into the processor. Zeroing all levels of channel 0, bin 0 makes the first run in the file
    // predictable: length 144, count 0.
    std::fill_n(cleared->getBinCounts(0, 0), cleared->getNumLevels(), 0);
    mono.setNoiseHistogram(std::move(cleared));
    const int bins = mono.getNoiseHistogram()->getNumBins();
    const std::string path = folder.file("mono.profile");
    ASSERT_TRUE(panel->saveProfile(path));
    const Bytes bytes = fileBytes(path);
    // 28 is the fixed part: 8 marker bytes, three 4-byte integers and an 8-byte rate. The runs
    // start there, at hex character 56. The check comes first because the copies below read up to
    // that offset.
    ASSERT_GE(bytes.size(), 28u);
    std::int32_t header[3];
    // Channels, bins and levels lie at offsets 8, 12 and 16, and the rate at 20. Copying the bytes
    // out avoids reading an integer or a double through a misaligned pointer.
    std::memcpy(header, bytes.data() + 8, sizeof header);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], bins);
    EXPECT_EQ(header[2], 144);
    double rate = 0.0;
    std::memcpy(&rate, bytes.data() + 20, sizeof rate);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(hexOf(path, 8), "38d6c44ab61725d5");
    // The first bin is one run of 144 zero counts.
    EXPECT_EQ(hexOf(path).substr(56, 10), "9000000000");
    // Every run is five bytes.
    EXPECT_EQ((bytes.size() - 28) % 5, 0u);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(NoiseProfileFiles, SavedLoadedAndSavedAgainFilesAreEqualAndTheOlderFormLoads)
{
    QuorinProcessor source;
    auto panel = learnedPanel(source);
    const std::string first = folder.file("first.profile"), second = folder.file("second.profile");
    ASSERT_TRUE(panel->saveProfile(first));

    // Into the other panel kind: the same profile, the same bytes again; the
    // mode is not touched.
    QuorinLightProcessor other;
    QuorinLightUI otherPanel(&other);
    ASSERT_TRUE(otherPanel.loadProfile(first));
    // 1 is the default mode of this processor, and nothing here sets it, so an unchanged value
    // shows that loading a profile leaves the mode alone.
    EXPECT_EQ(other.getParameterValue(Zuverozr::NoiseProfileModeIndex), 1.0f);
    EXPECT_TRUE(sameSignal(profileOf(other), profileOf(source)));
    ASSERT_TRUE(otherPanel.saveProfile(second));
    EXPECT_TRUE(sameFiles(first, second));
    // Saving over a file replaces it.
    ASSERT_TRUE(otherPanel.saveProfile(second));
    // A save that appended to the existing file would make it longer than the first one and fail
    // here.
    EXPECT_TRUE(sameFiles(first, second));

    // The older form: version 1 installs its magnitudes; version 2 changes
    // nothing and says nothing.
    auto table = [&](std::int32_t version, float value) {
        // Builds an older-form file: a different 8-byte marker, then version, channels and bin
        // count, then one float per channel and bin, all of the same value. It holds no sample
        // rate. With two channels the size is 20 + 8 * bins bytes.
        Bytes b = {0x80, 0x4D, 0xAF, 0x81, 0x35, 0x3B, 0x1C, 0xA5};
        // The bin count is taken from a learned profile, so the table fits the resolution the
        // processor itself uses.
        const std::int32_t channels = 2, count = source.getNoiseHistogram()->getNumBins();
        for (std::int32_t v : {version, channels, count})
            b.insert(b.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4);
        for (int i = 0; i < channels * count; ++i)
            b.insert(b.end(), reinterpret_cast<std::uint8_t*>(&value), reinterpret_cast<std::uint8_t*>(&value) + 4);
        return b;
    };
    writeBytes(folder.file("v1.profile"), table(1, 0.01f));
    writeBytes(folder.file("v2.profile"), table(2, 0.5f));
    QuorinProcessor reader;
    QuorinUI readerPanel(&reader);
    ASSERT_TRUE(readerPanel.loadProfile(folder.file("v1.profile")));
    const Signal32 fromTable = profileOf(reader);
    ASSERT_EQ(fromTable.getNumOfChannels(), 2);
    // Magnitudes are rounded to levels 1 dB apart. One step down from 0.01 is about 0.0089, a
    // distance of 0.0011, which the tolerance of 0.0012 still admits.
    EXPECT_NEAR(fromTable.getReadPointer(1)[5], 0.01f, 0.0012f) << "within the 1 dB level";
    // The load reports success although nothing is installed. The table holds 0.5 instead of 0.01,
    // so a version 2 file that did get installed would change the profile compared next.
    EXPECT_TRUE(readerPanel.loadProfile(folder.file("v2.profile")));
    EXPECT_TRUE(sameSignal(profileOf(reader), fromTable));
    EXPECT_TRUE(alerts.shown.empty());
}

// Files that are not profiles, or that cannot be read, show the alert and
// keep the profile; nothing is thrown.
TEST_F(NoiseProfileFiles, RefusedFilesShowTheAlertAndKeepTheProfile)
{
    QuorinProcessor p;
    auto panel = learnedPanel(p);
    const Signal32 before = profileOf(p);
    const std::string good = folder.file("good.profile");
    ASSERT_TRUE(panel->saveProfile(good));
    // The damaged files below are made from these accepted bytes, so each one differs from a valid
    // profile in a single known way.
    const Bytes goodBytes = fileBytes(good);

    // sox picks the output format from the extension, so the tone is written as .wav and renamed
    // afterwards.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 '" + folder.file("tone.wav") + "' synth 0.2 sine 440 2>/dev/null")
                              .c_str()),
              0);
    std::filesystem::rename(folder.file("tone.wav"), folder.file("tone.profile"));
    // An empty processor saves exactly these eight bytes, yet loading them counts as a refusal and
    // does not clear the profile.
    writeBytes(folder.file("marker.profile"), Bytes(goodBytes.begin(), goodBytes.begin() + 8));
    // Runs are five bytes long, so dropping three leaves the last one with its length and one byte
    // of its count.
    writeBytes(folder.file("short.profile"), Bytes(goodBytes.begin(), goodBytes.end() - 3));
    writeBytes(folder.file("empty.profile"), {});
    Bytes overrun = goodBytes;
    overrun[28] = 200; // the first run passes its bin's 144 levels
    writeBytes(folder.file("overrun.profile"), overrun);
    Bytes huge = goodBytes;
    const std::int32_t many = 0x7fffffff;
    // Offset 12 is the bin count. The file stays as short as before, and 0x7fffffff bins times 144
    // levels no longer fits in 32 bits.
    std::memcpy(huge.data() + 12, &many, 4);
    writeBytes(folder.file("huge.profile"), huge);
    std::filesystem::create_directory(folder.file("folder.profile"));

    struct Case
    {
        const char* file;
        const char* what;
    };
    for (const Case c : {Case{"tone.profile", "a WAV file"}, Case{"marker.profile", "the marker alone"},
                         Case{"short.profile", "a profile ending early"}, Case{"empty.profile", "an empty file"},
                         Case{"overrun.profile", "runs overrunning a bin"}, Case{"huge.profile", "huge counts"},
                         Case{"missing.profile", "no file"}, Case{"folder.profile", "a folder"}})
    {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the count of one below belongs to this load alone.
        alerts.shown.clear();
        EXPECT_FALSE(panel->loadProfile(folder.file(c.file)));
        EXPECT_TRUE(sameSignal(profileOf(p), before));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].first, "Error occurred");
        EXPECT_EQ(alerts.shown[0].second,
                  std::string("The file ") + c.file + " does not seem to be a valid noise profile file.");
    }

    // A file of mode 000, read by an ordinary user.
    const std::string locked = folder.file("locked.profile");
    // The content is valid, so the refusal can come just from the missing read permission.
    writeBytes(locked, goodBytes);
    ::chmod(locked.c_str(), 0);
    ::chmod(folder.path().c_str(), 0755);
    alerts.shown.clear();
    bool loaded = true;
    {
        // Root ignores mode bits, so a test run as root switches its effective user for the load.
        // The folder's mode 0755 lets that user reach the file. The real user id stays 0, which is
        // what allows switching back before the checks.
        const bool asUser = ::geteuid() != 0 || ::seteuid(65534) == 0;
        ASSERT_TRUE(asUser);
        loaded = panel->loadProfile(locked);
        if (::getuid() == 0)
            ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_FALSE(loaded);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].second, "The file locked.profile does not seem to be a valid noise profile file.");
    EXPECT_TRUE(sameSignal(profileOf(p), before));
}

// A save that cannot finish keeps the old file whole and says so.
TEST_F(NoiseProfileFiles, FailedSavesKeepTheOldFile)
{
    QuorinProcessor p;
    auto panel = learnedPanel(p);
    const std::string old(5000, 'o');
    // Expects exactly one alert since the last clearing, then clears again so that the next failed
    // save also counts from zero.
    auto expectKept = [&](const std::string& path, const char* name) {
        std::ifstream in(path, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, old);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].first, "Error occurred");
        EXPECT_EQ(alerts.shown[0].second, std::string("Unable to write noise profile to ") + name);
        alerts.shown.clear();
    };

    // Halfway: writes past 64 bytes fail, as on a full disk.
    const std::string halfway = folder.file("halfway.profile");
    std::ofstream(halfway, std::ios::binary) << old;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would end the process by default. Ignored, it lets the write past the limit fail
    // with an error instead, so this must come before the limit is lowered.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered; the hard one stays, so the old value can be set again.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked after the limit is lifted, since the limit applies to any
    // file this process writes, including redirected test output.
    const bool written = panel->saveProfile(halfway);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    expectKept(halfway, "halfway.profile");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
        << "no temporary file is left";

    // A read-only folder: a read-only tmpfs.
    const std::string mountPoint = folder.file("ro");
    std::filesystem::create_directory(mountPoint);
    // Mounting needs the matching privilege. The file system starts out writable so that the old
    // file can be put there, and is remounted read-only afterwards.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0) << "tmpfs mount: " << errno;
    const std::string readOnly = mountPoint + "/kept.profile";
    std::ofstream(readOnly, std::ios::binary) << old;
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const bool intoReadOnly = panel->saveProfile(readOnly);
    EXPECT_FALSE(intoReadOnly);
    expectKept(readOnly, "kept.profile");
    ::umount2(mountPoint.c_str(), MNT_DETACH);

    // A full disk: a tmpfs of four pages, three of them taken.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k"), 0);
    const std::string full = mountPoint + "/full.profile";
    std::ofstream(full, std::ios::binary) << old;
    // With 4 KiB pages the 5000 old bytes occupy two of the four. The filler asks for 64 KiB, more
    // than is left, and is cut off when the space runs out.
    std::ofstream(mountPoint + "/filler", std::ios::binary) << std::string(64 * 1024, 'f');
    const bool onFullDisk = panel->saveProfile(full);
    // The two entries expected are the old file and the filler. Both this count and the content
    // are read before the unmount, after which the path no longer leads to these files.
    const auto left = std::distance(std::filesystem::directory_iterator(mountPoint), {});
    std::ifstream in(full, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_FALSE(onFullDisk);
    EXPECT_EQ(kept, old);
    EXPECT_EQ(left, 2) << "no temporary file is left on the full disk";
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].second, "Unable to write noise profile to full.profile");
}
} // namespace velk::audio
