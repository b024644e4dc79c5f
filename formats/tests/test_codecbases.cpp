// The decoder and encoder bases: opening files, the reader defaults, warnings,
// and the safe replacement of an existing file by createFile.
#include "core/tests/support/ScopedGuards.h"
#include <gtest/gtest.h>

#include "core/Localization.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/Metadata.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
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
    EXPECT_EQ(folder.entries().size(), 2u);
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
