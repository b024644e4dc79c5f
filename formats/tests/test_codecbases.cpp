// The decoder and encoder bases: opening files, the reader defaults, warnings,
// and the safe replacement of an existing file by createFile.
#include "core/tests/support/ScopedGuards.h"
#include <gtest/gtest.h>
#include "core/tests/support/ExternalTools.h"

#include "core/Localization.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/Metadata.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velk::files;
using velk::audio::AudioFormat;
using velk::audio::Signal32;
namespace fs = std::filesystem;

namespace
{
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/velk_codecs_XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class ProbeDecoder : public BaseAudioDecoder
{
public:
    explicit ProbeDecoder(bool accept) : m_accept(accept) {}
    bool openStream(std::shared_ptr<InputStream> stream) override
    {
        ++openStreamCalls;
        seen = stream;
        if (m_accept)
        {
            m_stream = stream;
            m_format = AudioFormat(2, 48000.0);
            m_numOfSourceSamples = stream->getLength() / 4;
        }
        return m_accept;
    }
    int read(Signal32&) override { return 0; }
    void close() override
    {
        if (m_stream)
            m_stream->close();
        m_stream.reset();
    }

    int openStreamCalls = 0;
    std::shared_ptr<InputStream> seen;

private:
    bool m_accept;
    std::shared_ptr<InputStream> m_stream;
};

// Writes every block's first channel as raw floats; can be told to report a
// failed write, and to flag clipping like integer encoders do.
class RawEncoder : public BaseAudioEncoder
{
public:
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const AudioFormat& format) override
    {
        if (refuseStart)
            return false;
        m_stream = stream;
        m_format = format;
        return m_stream->writeFully("RAW!", 4) || (reportWriteFailure(), true);
    }
    void write(const Signal32& block) override
    {
        if (!m_stream)
            return;
        for (int i = 0; i < block.getNumOfSamples(); ++i)
        {
            const float v = block.getReadPointer(0)[i];
            if (integer && (v > 1.0f || v < -1.0f))
                setClipping();
            if (!m_stream->writeValue(v))
                reportWriteFailure();
        }
        if (failNextWrite)
            reportWriteFailure();
    }
    bool closeEncoder() override
    {
        if (closesStreamItself && m_stream)
            m_stream->close();
        m_stream.reset();
        return BaseAudioEncoder::closeEncoder();
    }

    bool refuseStart = false;
    bool failNextWrite = false;
    bool integer = true;
    bool closesStreamItself = false;

private:
    std::shared_ptr<OutputStream> m_stream;
    AudioFormat m_format;
};

Signal32 block(int length, float value)
{
    return Signal32(1, length, value);
}

const std::string clippingText =
    "Clipping occurred during encoding. Please use a floating point rendering format or limit the signal to 0 dBFS.";
} // namespace

class ReaderBase : public velk::audio::BaseAudioReader
{
public:
    int read(Signal32&) override { return 0; }
};

TEST(AudioReaderBase, DefaultsTouchNothing)
{
    ReaderBase reader;
    EXPECT_FALSE(reader.canSeek());
    EXPECT_FALSE(reader.setPosition(10));
    EXPECT_EQ(reader.getNumOfSourceSamples(), 0);
    EXPECT_EQ(reader.getFormat().getNumOfChannels(), 0);
    try
    {
        (void)reader.getPosition();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Call to tell in source that's not seekable");
    }
    reader.setPaused(true);
    EXPECT_TRUE(reader.isPaused());
}

TEST(AudioDecoderBase, OpenFile)
{
    TempFolder folder;
    // Missing file: openStream is never called.
    ProbeDecoder missing(true);
    EXPECT_FALSE(missing.openFile(File(folder.file("nothing.raw"))));
    EXPECT_EQ(missing.openStreamCalls, 0);
    EXPECT_EQ(missing.getFilePath(), folder.file("nothing.raw"));

    writeAll(folder.file("a.raw"), std::string(400, 'x'));
    // Refused: false and the stream closed.
    ProbeDecoder refusing(false);
    EXPECT_FALSE(refusing.openFile(File(folder.file("a.raw"))));
    ASSERT_EQ(refusing.openStreamCalls, 1);
    auto* fileStream = dynamic_cast<FileStream*>(refusing.seen.get());
    ASSERT_NE(fileStream, nullptr);
    EXPECT_FALSE(fileStream->isOpen());

    ProbeDecoder accepting(true);
    EXPECT_TRUE(accepting.openFile(File(folder.file("a.raw"))));
    EXPECT_EQ(accepting.getNumOfSourceSamples(), 100);
    EXPECT_EQ(accepting.getFormat().getNumOfChannels(), 2);
    EXPECT_TRUE(dynamic_cast<FileStream*>(accepting.seen.get())->isOpen());
    accepting.close();

    // The base refuses every stream.
    class Plain : public BaseAudioDecoder
    {
    public:
        int read(Signal32&) override { return 0; }
        void close() override {}
    } plain;
    EXPECT_FALSE(plain.openStream(std::make_shared<MemoryStream>()));
    EXPECT_FALSE(plain.openFile(File(folder.file("a.raw"))));
}

TEST(AudioEncoderBase, ClippingWarningIsReportedOnceAfterClose)
{
    RawEncoder encoder;
    auto stream = std::make_shared<MemoryStream>();
    ASSERT_TRUE(encoder.createStreamEncoder(stream, AudioFormat(1, 44100.0)));
    encoder.write(block(16, 1.5f));
    EXPECT_TRUE(encoder.closeEncoder());
    std::list<std::string> warnings = {"stale"};
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{clippingText});
    encoder.getWarnings(warnings);
    EXPECT_TRUE(warnings.empty());

    RawEncoder floats;
    floats.integer = false;
    ASSERT_TRUE(floats.createStreamEncoder(std::make_shared<MemoryStream>(), AudioFormat(1, 44100.0)));
    floats.write(block(16, 1.5f));
    floats.closeEncoder();
    floats.getWarnings(warnings);
    EXPECT_TRUE(warnings.empty());
}

TEST(AudioEncoderBase, CloseErasesPropertiesAndAnchors)
{
    RawEncoder encoder;
    encoder.setProperty(velk::files::metadata::Title, std::string("Song"), true);
    encoder.setProperty(0, true, true);
    encoder.setAnchorSupport(std::make_shared<velk::AnchorSupport>());
    ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), AudioFormat(1, 44100.0)));
    EXPECT_TRUE(encoder.closeEncoder());
    EXPECT_TRUE(encoder.getValues().empty());
    EXPECT_EQ(encoder.getAnchorSupport(), nullptr);
    // The base refuses every stream.
    class Plain : public BaseAudioEncoder
    {
    public:
        void write(const Signal32&) override {}
    } plain;
    EXPECT_FALSE(plain.createStreamEncoder(std::make_shared<MemoryStream>(), AudioFormat(1, 44100.0)));
}

TEST(AudioEncoderBase, CreateFileReplacesTheOldFileWhenComplete)
{
    TempFolder folder;
    const std::string target = folder.file("take.raw");
    writeAll(target, "OLD CONTENT");
    ::chmod(target.c_str(), 0640);

    RawEncoder encoder;
    ASSERT_TRUE(encoder.createFile(File(target), AudioFormat(1, 44100.0)));
    encoder.write(block(8, 0.25f));
    // Until the encoder is closed the user's file is untouched.
    EXPECT_EQ(readAll(target), "OLD CONTENT");
    EXPECT_LE(folder.entries().size(), 2u) << "at most one (hidden) temporary file beside it";
    EXPECT_TRUE(encoder.closeEncoder());
    const std::string written = readAll(target);
    ASSERT_EQ(written.size(), 4u + 8 * 4);
    EXPECT_EQ(written.substr(0, 4), "RAW!");
    // No temporary file is left, and the permissions of the old file stay.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_TRUE(warnings.empty());

    // A new file in a folder given by a relative path.
    {
        const velk::testsupport::ScopedWorkingDirectory inFolder(folder.path);
        RawEncoder relative;
        ASSERT_TRUE(relative.createFile(File("new.raw"), AudioFormat(1, 44100.0)));
        EXPECT_TRUE(relative.closeEncoder());
    }
    EXPECT_EQ(readAll(folder.file("new.raw")), "RAW!");
}

TEST(AudioEncoderBase, FailedSavesLeaveTheOldFile)
{
    TempFolder folder;
    const std::string target = folder.file("take.raw");

    // The encoder reports a failed write.
    writeAll(target, "OLD CONTENT");
    {
        RawEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(target), AudioFormat(1, 44100.0)));
        encoder.failNextWrite = true;
        encoder.write(block(8, 0.25f));
        EXPECT_FALSE(encoder.closeEncoder());
        std::list<std::string> warnings;
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings, std::list<std::string>{"Unable to write the file take.raw. An existing file of that name "
                                                   "was left unchanged."});
    }
    EXPECT_EQ(readAll(target), "OLD CONTENT");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});

    // The encoder refuses to start.
    {
        RawEncoder encoder;
        encoder.refuseStart = true;
        EXPECT_FALSE(encoder.createFile(File(target), AudioFormat(1, 44100.0)));
    }
    EXPECT_EQ(readAll(target), "OLD CONTENT");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});

    // An abandoned encoder (never closed) leaves nothing behind.
    {
        RawEncoder encoder;
        ASSERT_TRUE(encoder.createFile(File(target), AudioFormat(1, 44100.0)));
        encoder.write(block(8, 0.25f));
    }
    EXPECT_EQ(readAll(target), "OLD CONTENT");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});

    // No such folder: false, nothing created.
    RawEncoder nowhere;
    EXPECT_FALSE(nowhere.createFile(File(folder.file("missing/take.raw")), AudioFormat(1, 44100.0)));
    EXPECT_FALSE(fs::exists(folder.file("missing")));
}

TEST(AudioEncoderBase, DiskFullDuringTheSaveLeavesTheOldFile)
{
    // The file system refuses writes past 64 KiB, as a full disk would.
    TempFolder folder;
    const std::string target = folder.file("take.raw");
    const std::string old(100000, 'o');
    writeAll(target, old);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // Also when the encoder closes the stream itself before the base does.
    bool closed[2] = {true, true};
    std::size_t warningCount[2] = {0, 0};
    for (int selfClose = 0; selfClose < 2; ++selfClose)
    {
        RawEncoder encoder;
        encoder.closesStreamItself = selfClose == 1;
        if (encoder.createFile(File(target), AudioFormat(1, 44100.0)))
        {
            for (int i = 0; i < 16; ++i)
                encoder.write(block(4096, 0.1f));
            closed[selfClose] = encoder.closeEncoder();
            std::list<std::string> warnings;
            encoder.getWarnings(warnings);
            warningCount[selfClose] = warnings.size();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    for (int selfClose = 0; selfClose < 2; ++selfClose)
    {
        EXPECT_FALSE(closed[selfClose]) << selfClose;
        EXPECT_EQ(warningCount[selfClose], 1u) << selfClose;
    }
    EXPECT_EQ(readAll(target), old);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});
}

TEST(AudioEncoderBase, StreamWriteFailuresAreReported)
{
    class FullStream : public OutputStream
    {
    public:
        int write(const void*, int count) override { return count > 0 ? count / 2 : 0; }
        bool setPosition(long long) override { return true; }
        long long getPosition() const override { return 0; }
        bool close() override { return true; }
    };
    RawEncoder encoder;
    ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<FullStream>(), AudioFormat(1, 44100.0)));
    encoder.write(block(4, 0.5f));
    EXPECT_TRUE(encoder.hasWriteFailed());
    EXPECT_FALSE(encoder.closeEncoder());
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, std::list<std::string>{"The audio data could not be written completely."});
}

namespace
{
// A tmpfs mounted for one test (the test runs as root); unmounted at the end.
class MountedTmpfs
{
public:
    explicit MountedTmpfs(const std::string& options)
    {
        if (folder.path.empty())
            return;
        if (::mount("tmpfs", folder.path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            reason = std::strerror(errno);
    }
    ~MountedTmpfs()
    {
        if (mounted)
            ::umount2(folder.path.c_str(), MNT_DETACH);
    }
    bool remount(bool readOnly)
    {
        return ::mount("tmpfs", folder.path.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    TempFolder folder;
    bool mounted = false;
    std::string reason;
};

#define REQUIRE_TMPFS(fs)                                                                                   \
    if (!velk::testsupport::requirement((fs).mounted, "a tmpfs mount (run as root): " + (fs).reason))      \
    GTEST_SKIP() << "SKIPPED: a tmpfs cannot be mounted here (" << (fs).reason << "); run as root to test"

std::string firstWarning(BaseAudioEncoder& encoder)
{
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    return warnings.empty() ? std::string() : warnings.front();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Hidden temporary files of saves of take.raw in the folder.
std::vector<std::string> temporaries(const TempFolder& folder)
{
    std::vector<std::string> found;
    for (const auto& name : folder.entries())
        if (name.rfind(".take.raw.", 0) == 0)
            found.push_back(name);
    return found;
}

// Saves 8 samples of `value` to `path`; the warning when it failed.
std::string save(const std::string& path, float value = 0.25f)
{
    RawEncoder encoder;
    if (!encoder.createFile(File(path), AudioFormat(1, 44100.0)))
    {
        const std::string warning = firstWarning(encoder);
        return warning.empty() ? "refused without a warning" : warning;
    }
    encoder.write(block(8, value));
    return encoder.closeEncoder() ? std::string() : firstWarning(encoder);
}

// A child process that runs `work`, tells the parent over a pipe that it is
// done, then waits to be killed.
pid_t runAndHold(const std::function<void()>& work)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(ready[0]);
        work();
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!told && child > 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Runs `work` in a child process as the user `uid`; its text.
std::string inChildAs(uid_t uid, const std::function<std::string()>& work)
{
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(report[0]);
        const std::string text = ::setgid(uid) == 0 && ::setuid(uid) == 0 ? work() : "no user change";
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

// Runs the check with unnamed temporary files, then with named ones (as on
// file systems without unnamed files); unnamed ones are the default again
// afterwards, also when the check failed.
void withEachTemporaryKind(const std::function<void(bool unnamed)>& check)
{
    struct Restore
    {
        ~Restore() { BaseAudioEncoder::setUnnamedTemporaryFilesForTesting(true); }
    } restore;
    for (const bool unnamed : {true, false})
    {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        BaseAudioEncoder::setUnnamedTemporaryFilesForTesting(unnamed);
        check(unnamed);
    }
}

void killAndReap(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
} // namespace

// The new file reaches the disk before it takes the target's name, and the
// name before the save reports success: fsync of the file, rename, fsync of
// the folder, in that order (seen with strace on a real save).
TEST(AudioEncoderBase, SavesAreSyncedBeforeAndAfterTheRename)
{
    if (const char* path = std::getenv("VELK_SAVE_ONLY"))
    {
        // The traced run: one save, nothing else.
        EXPECT_EQ(save(path), "");
        return;
    }
    ASSERT_EQ(std::system("command -v strace > /dev/null"), 0) << "strace is needed for this test";
    TempFolder folder;
    const std::string target = folder.file("take.raw");
    writeAll(target, "OLD");
    const std::string log = folder.file("trace.log");
    const std::string command = "VELK_SAVE_ONLY='" + target + "' strace -f -qq -o '" + log +
                                "' -e trace=openat,fsync,fdatasync,linkat,rename,renameat,renameat2 "
                                "/proc/" + std::to_string(::getpid()) + "/exe " +
                                "--gtest_filter=AudioEncoderBase.SavesAreSyncedBeforeAndAfterTheRename > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(readAll(target).substr(0, 4), "RAW!");

    // The order of the calls that matter, with the descriptors they use.
    std::istringstream lines(readAll(log));
    std::string line;
    std::map<std::string, std::string> opened; // descriptor -> what it is now
    std::vector<std::string> order;
    while (std::getline(lines, line))
    {
        const auto result = line.rfind("= ");
        const std::string value = result == std::string::npos ? "" : line.substr(result + 2);
        const std::string fd = value.substr(0, value.find(' '));
        if (contains(line, "openat("))
            opened[fd] = contains(line, "O_TMPFILE") && contains(line, folder.path) ? "file"
                         : contains(line, "O_DIRECTORY") && contains(line, "\"" + folder.path + "\"") ? "folder"
                                                                                                      : "other";
        else if (contains(line, "fsync("))
        {
            const auto open = line.find("fsync(") + 6;
            const std::string& kind = opened[line.substr(open, line.find(')', open) - open)];
            if (kind == "file" || kind == "folder")
                order.push_back("sync " + kind);
        }
        else if (contains(line, "rename") && contains(line, target + "\"") && value.rfind("0", 0) == 0)
            order.push_back("rename");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sync file", "rename", "sync folder"})) << readAll(log);
}

// Saving through a symbolic link writes the file the link names, with that
// file's permissions, and keeps the link; a link to a file not yet there
// creates it.
TEST(AudioEncoderBase, SavingOverALinkReplacesTheLinkedFile)
{
    TempFolder folder;
    fs::create_directory(folder.file("real"));
    const std::string real = folder.file("real/take.raw");
    writeAll(real, "OLD CONTENT");
    ::chmod(real.c_str(), 0604);

    const struct
    {
        const char* what;
        std::string link;
        std::string linkText;
    } cases[] = {
        {"absolute link", folder.file("absolute.raw"), real},
        {"relative link", folder.file("relative.raw"), "real/take.raw"},
        {"link to a link", folder.file("twice.raw"), "absolute.raw"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::symlink(c.linkText.c_str(), c.link.c_str()), 0);
        writeAll(real, "OLD CONTENT");
        EXPECT_EQ(save(c.link), "");
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(readAll(real).substr(0, 4), "RAW!");
        struct stat status {};
        ASSERT_EQ(::stat(real.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0604u);
    }
    EXPECT_EQ(fs::directory_iterator(folder.file("real"))->path().filename(), "take.raw") << "no temporary left";

    const std::string dangling = folder.file("dangling.raw");
    ASSERT_EQ(::symlink("real/new.raw", dangling.c_str()), 0);
    EXPECT_EQ(save(dangling), "");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readAll(folder.file("real/new.raw")).substr(0, 4), "RAW!");

    const std::string loop = folder.file("loop.raw");
    ASSERT_EQ(::symlink("loop.raw", loop.c_str()), 0);
    EXPECT_TRUE(contains(save(loop), "Too many levels of symbolic links"));
}

// A save the file system refuses says why, in the warning the user sees,
// and leaves the old file.
TEST(AudioEncoderBase, RefusedSavesReportTheSystemsReason)
{
    // No free inode: the root folder and the old file use both.
    {
        MountedTmpfs full("size=1m,nr_inodes=2");
        REQUIRE_TMPFS(full);
        const std::string target = full.folder.file("take.raw");
        writeAll(target, "OLD CONTENT");
        const std::string warning = save(target);
        EXPECT_TRUE(contains(warning, "Unable to write the file take.raw.")) << warning;
        EXPECT_TRUE(contains(warning, "No space left on device")) << warning;
        EXPECT_EQ(readAll(target), "OLD CONTENT");
    }
    // A read-only file system.
    {
        MountedTmpfs readOnly("size=1m");
        REQUIRE_TMPFS(readOnly);
        const std::string target = readOnly.folder.file("take.raw");
        writeAll(target, "OLD CONTENT");
        ASSERT_TRUE(readOnly.remount(true));
        const std::string warning = save(target);
        EXPECT_TRUE(contains(warning, "Read-only file system")) << warning;
        EXPECT_EQ(readAll(target), "OLD CONTENT");
        readOnly.remount(false);
    }
    // No permission: a user other than root saving into root's folder.
    {
        TempFolder folder;
        ::chmod(folder.path.c_str(), 0755);
        const std::string target = folder.file("take.raw");
        writeAll(target, "OLD CONTENT");
        ::chmod(target.c_str(), 0666);
        const std::string warning = inChildAs(65534, [&] { return save(target); });
        EXPECT_TRUE(contains(warning, "Permission denied")) << warning;
        EXPECT_EQ(readAll(target), "OLD CONTENT");
    }
}

// A rename that fails at the end is reported, and leaves the old file (or
// what replaced it) and no temporary file.
TEST(AudioEncoderBase, FailedRenamesLeaveNoTemporaryFile)
{
    withEachTemporaryKind([](bool unnamed) {
        // The target replaced by a folder while the save runs.
        {
            TempFolder folder;
            const std::string target = folder.file("take.raw");
            writeAll(target, "OLD CONTENT");
            RawEncoder encoder;
            ASSERT_TRUE(encoder.createFile(File(target), AudioFormat(1, 44100.0)));
            encoder.write(block(8, 0.25f));
            fs::remove(target);
            fs::create_directories(target + "/inside");
            EXPECT_FALSE(encoder.closeEncoder());
            const std::string warning = firstWarning(encoder);
            EXPECT_TRUE(contains(warning, "Unable to write the file take.raw.")) << warning;
            EXPECT_TRUE(contains(warning, "Is a directory") || contains(warning, "Directory not empty")) << warning;
            EXPECT_TRUE(fs::is_directory(target + "/inside"));
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});
        }
        // The folder made read-only after the file was created (by its owner,
        // not root, whom permissions do not stop).
        {
            TempFolder folder;
            const std::string target = folder.file("take.raw");
            writeAll(target, "OLD CONTENT");
            ASSERT_EQ(::chown(folder.path.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            const std::string warning = inChildAs(65534, [&] {
                RawEncoder encoder;
                if (!encoder.createFile(File(target), AudioFormat(1, 44100.0)))
                    return std::string("refused");
                encoder.write(block(8, 0.25f));
                ::chmod(folder.path.c_str(), 0555);
                return encoder.closeEncoder() ? std::string("succeeded") : firstWarning(encoder);
            });
            ::chmod(folder.path.c_str(), 0700);
            EXPECT_TRUE(contains(warning, "Permission denied")) << warning;
            EXPECT_EQ(readAll(target), "OLD CONTENT");
            if (unnamed)
                EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});
            else
            {
                // A named file cannot be removed from a read-only folder; the
                // next save of the file sweeps it.
                EXPECT_EQ(temporaries(folder).size(), 1u);
                EXPECT_EQ(inChildAs(65534, [&] { return save(target); }), "");
                EXPECT_EQ(folder.entries(), std::vector<std::string>{"take.raw"});
            }
        }
    });
}

// A save killed half way: nothing of it stays once the next save of that
// file succeeds; a temporary file whose save is still running stays.
TEST(AudioEncoderBase, KilledSavesLeaveNothingAfterTheNextSave)
{
    withEachTemporaryKind([](bool unnamed) {
        TempFolder folder;
        const std::string target = folder.file("take.raw");
        writeAll(target, "OLD CONTENT");

        // A save killed with SIGKILL while it writes.
        const pid_t killed = runAndHold([&] {
            static RawEncoder encoder;
            if (encoder.createFile(File(target), AudioFormat(1, 44100.0)))
                encoder.write(block(4096, 0.25f));
        });
        ASSERT_GT(killed, 0);
        killAndReap(killed);
        EXPECT_EQ(readAll(target), "OLD CONTENT");
        EXPECT_EQ(temporaries(folder).size(), unnamed ? 0u : 1u);

        // Another save of the same file, still running in a live process,
        // and one of an older crash, left with a name.
        const pid_t running = runAndHold([&] {
            static RawEncoder encoder;
            BaseAudioEncoder::setUnnamedTemporaryFilesForTesting(false);
            if (encoder.createFile(File(target), AudioFormat(1, 44100.0)))
                encoder.write(block(16, 0.5f));
        });
        ASSERT_GT(running, 0);
        writeAll(folder.file(".take.raw.12345.tmp"), "left by a crash");
        writeAll(folder.file(".take.raw.notours.tmp"), "not a name of ours");
        const auto before = temporaries(folder);

        EXPECT_EQ(save(target), "");
        const auto after = temporaries(folder);
        EXPECT_EQ(after.size(), 2u) << "the running save's file and the foreign name stay";
        EXPECT_NE(std::find(after.begin(), after.end(), ".take.raw.notours.tmp"), after.end());
        EXPECT_EQ(std::find(after.begin(), after.end(), ".take.raw.12345.tmp"), after.end());

        killAndReap(running);
        EXPECT_EQ(save(target), "");
        EXPECT_EQ(temporaries(folder), std::vector<std::string>{".take.raw.notours.tmp"});
        EXPECT_EQ(readAll(target).substr(0, 4), "RAW!");
        EXPECT_GT(before.size(), after.size());
    });
}
