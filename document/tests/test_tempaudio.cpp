// Temporary stores and their manager: files, byte layouts of stores and of
// the recovery block, placement of concurrent stores, failures.

#include "core/files/MemoryStream.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "document/tests/SegmentTestSupport.h"
#include "document/tests/support/FailingSyncs.h"
#include "document/tests/support/PageCacheCounts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>

using namespace velk;
using namespace velk::audio;
using namespace velk::segtest;

namespace
{
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

float floatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Block k of a test signal: channel c, frame f of the store -> a value that
// names store, channel and frame.
Signal32 testBlock(int id, int channels, long long first, int length)
{
    Signal32 block(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            block.getWritePointer(c)[k] = rampValue(id, c, first + k) * 1e-7f;
    return block;
}

void writeFrames(BaseAudioWriter& writer, int id, int channels, long long frames, int blockSize)
{
    for (long long p = 0; p < frames; p += blockSize)
        writer.write(testBlock(id, channels, p, int(std::min<long long>(blockSize, frames - p))));
}

// A float store of a manager of its own, with its writer.
struct OwnStore
{
    explicit OwnStore(const AudioFormat& format)
    {
        store = manager->create(manager, NumberFormat::Float32);
        store->setFormat(format);
        writer = store->createAudioWriter();
        concrete = dynamic_cast<TemporaryAudio::AudioWriter*>(writer.get());
    }
    std::shared_ptr<TemporarySegmentManager> manager = std::make_shared<TemporarySegmentManager>();
    std::shared_ptr<TemporaryAudio> store;
    std::shared_ptr<BaseAudioWriter> writer;
    TemporaryAudio::AudioWriter* concrete = nullptr;
};

class TempAudio : public ::testing::Test
{
protected:
    void SetUp() override { TemporarySegmentManager::setTemporaryFolder(files::File(folder.path())); }
    void TearDown() override { TemporarySegmentManager::setTemporaryFolder(files::File()); }

    std::shared_ptr<TemporaryAudio> newStore(int channels = 2, double rate = 44100.0)
    {
        auto store = manager->create(manager, NumberFormat::Int16);
        if (store != nullptr)
            store->setFormat(AudioFormat(channels, rate));
        return store;
    }

    ScratchFolder folder;
    std::shared_ptr<TemporarySegmentManager> manager = std::make_shared<TemporarySegmentManager>();
};
} // namespace

TEST_F(TempAudio, FirstCreateMakesTwoFilesThatTheManagerDeletes)
{
    EXPECT_TRUE(filesIn(folder.path()).empty());
    auto first = newStore();
    ASSERT_NE(first, nullptr);
    std::vector<std::string> names = filesIn(folder.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("audio", 0), 0u);
    EXPECT_EQ(names[1].rfind("envelope", 0), 0u);
    EXPECT_EQ(manager->getAudioPath(), folder.file(names[0]));
    struct stat st;
    ASSERT_EQ(::stat(manager->getAudioPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = newStore();
    EXPECT_EQ(filesIn(folder.path()).size(), 2u);
    EXPECT_EQ(first->getNumberFormat(), NumberFormat::Float32); // whatever was asked

    first.reset();
    second.reset();
    manager.reset();
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

TEST_F(TempAudio, WritesWholeBlocksAndLevelsThenFlushesTheRest)
{
    auto store = newStore(2, 44100.0);
    auto writer = store->createAudioWriter();
    ASSERT_NE(writer, nullptr);
    auto* concrete = dynamic_cast<TemporaryAudio::AudioWriter*>(writer.get());
    ASSERT_NE(concrete, nullptr);
    EXPECT_EQ(concrete->getBlockSize(), 65268);
    EXPECT_EQ(concrete->writeBlock(Signal32(2, 0)), 0);
    EXPECT_EQ(concrete->writeBlock(Signal32(3, 10, 0.0f)), 0); // other channel count

    writeFrames(*writer, 1, 2, 100000, 1024);
    EXPECT_EQ(store->getLength(), 65268);
    EXPECT_EQ(fileBytes(manager->getAudioPath()).size(), 65268u * 8);
    EXPECT_EQ(store->getNumOfEnvelopeLevels(), 148);

    const std::vector<AudioSegment> segments = manager->commit(store);
    EXPECT_EQ(store->getLength(), 100000);
    EXPECT_EQ(store->getNumOfEnvelopeLevels(), 226);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].channel, 1);
    EXPECT_EQ(segments[1].end, 100000);
    EXPECT_EQ(manager->getAudioEnd(), 800000);
    EXPECT_EQ(manager->getEnvelopeEnd(), 226 * 16);

    // After the commit the store takes no more writers.
    writer.reset();
    EXPECT_EQ(store->createAudioWriter(), nullptr);
}

TEST_F(TempAudio, BlockSizesAndWriteModesStoreTheSameBytesAndLevels)
{
    // Lengths around B (65,268 at 44.1 kHz), the last pattern repeating to
    // the end. The caller refills one buffer of each length in place, as the
    // import does, so a writer that kept the buffer would store later samples.
    struct Case
    {
        const char* name;
        std::vector<int> lengths;
    };
    const std::vector<Case> cases = {
        { "import blocks", { 65536 } },
        { "exactly B", { 65268 } },
        { "B + 1", { 65269 } },
        { "B - 1", { 65267 } },
        { "small then large", { 1, 268, 200000 } },
        { "odd sizes", { 1000, 441, 130536, 7 } },
    };
    const int channels = 3;
    const long long total = 400000;
    const Signal32 whole = testBlock(9, channels, 0, int(total));

    // The bytes every case must give: frames interleaved, and the envelope
    // of the whole signal written at once.
    std::vector<uint8_t> audio(size_t(total) * channels * 4);
    for (long long f = 0; f < total; ++f)
        for (int c = 0; c < channels; ++c)
            std::memcpy(audio.data() + (f * channels + c) * 4, whole.getReadPointer(c) + f, 4);
    auto levels = std::make_shared<files::MemoryStream>();
    EnvelopeEncoder(levels, AudioFormat(channels, 44100.0)).writeBlock(whole);
    const std::vector<uint8_t> envelope = levels->toVector();
    ASSERT_EQ(envelope.size(), size_t(total / 441) * channels * 8);

    // Writing behind, starting the disk writes early, and writing uncached
    // (behind: larger blocks, or on its own: as cached) store the same.
    for (const int mode : { 0, 1, 2, 3, 4, 5, 7 })
        for (const auto& c : cases)
        {
            const bool behind = (mode & 1) != 0;
            const bool early = (mode & 2) != 0;
            const bool uncached = (mode & 4) != 0;
            SCOPED_TRACE(std::string(c.name) + (behind ? ", writing behind" : "") + (early ? ", early writeback" : "")
                         + (uncached ? ", uncached" : ""));
            OwnStore made(AudioFormat(channels, 44100.0));
            auto& [own, store, writer, concrete] = made;
            ASSERT_NE(concrete, nullptr);
            concrete->setWriteBehind(behind);
            concrete->setEarlyWriteback(early);
            concrete->setUncachedWrites(uncached);
            // 2 MiB of 12-byte frames, in levels of 441.
            EXPECT_EQ(concrete->getBlockSize(), behind && uncached ? 174636 : 65268);
            std::map<int, Signal32> buffers;
            size_t next = 0;
            for (long long done = 0; done < total;)
            {
                const int wanted = c.lengths[std::min(next++, c.lengths.size() - 1)];
                const int n = int(std::min<long long>(wanted, total - done));
                Signal32& block = buffers.try_emplace(n, channels, n).first->second;
                for (int ch = 0; ch < channels; ++ch)
                    std::memcpy(block.getWritePointer(ch), whole.getReadPointer(ch) + done, size_t(n) * 4);
                ASSERT_EQ(concrete->writeBlock(block), n);
                EXPECT_EQ(block.getData().use_count(), 1) << "the writer holds the caller's buffer";
                done += n;
            }
            writer.reset();
            ASSERT_EQ(own->commit(store).size(), size_t(channels));
            EXPECT_EQ(store->getLength(), total);
            EXPECT_EQ(store->getNumOfEnvelopeLevels(), total / 441);
            EXPECT_TRUE(fileBytes(own->getAudioPath()) == audio);
            EXPECT_TRUE(fileBytes(own->getEnvelopePath()) == envelope);

            // Read back through the store's reader, across block borders.
            auto reader = store->createAudioReader(0);
            Signal32 back(channels, 70001);
            ASSERT_TRUE(reader->setPosition(65000));
            ASSERT_EQ(reader->read(back), 70001);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ(std::memcmp(back.getReadPointer(ch), whole.getReadPointer(ch) + 65000, 70001 * 4), 0);
        }
}

// With early writeback the disk writes of each block start as it is
// written, so the page cache holds few dirty pages of the store when it is
// flushed (at most the page two blocks share).
TEST_F(TempAudio, EarlyWritebackLeavesFewDirtyPages)
{
    OwnStore made(AudioFormat(2, 48000.0));
    auto& [own, store, writer, concrete] = made;
    ASSERT_NE(concrete, nullptr);
    concrete->setEarlyWriteback(true);
    const int blocks = 24;
    for (int i = 0; i < blocks; ++i)
        ASSERT_EQ(concrete->writeBlock(testBlock(6, 2, 48000LL * i, 48000)), 48000);
    ASSERT_TRUE(concrete->flush());

    cliptest::PageCacheCounts counts;
    std::string reason;
    ASSERT_TRUE(cliptest::readPageCacheCounts(own->getAudioPath(), counts, reason)) << reason;
    const uint64_t pages = (uint64_t(blocks) * 48000 * 8 + 4095) / 4096;
    EXPECT_GT(counts.cached, 0u);
    EXPECT_LE(counts.dirty, uint64_t(blocks) + 2) << "of " << pages << " pages; is " << folder.path()
                                                   << " on a file system with writeback?";
}

// A commit leaves nothing of either file in the page cache that the disk
// does not hold yet (the kernel's own counts), however the store was written.
TEST_F(TempAudio, ACommitLeavesNoUnwrittenPagesOfItsFiles)
{
    for (const int mode : { 0, 1, 3 })
    {
        const bool behind = (mode & 1) != 0;
        const bool uncached = (mode & 2) != 0;
        SCOPED_TRACE(std::string(behind ? "writing behind" : "writing at once") + (uncached ? ", uncached" : ""));
        OwnStore made(AudioFormat(2, 48000.0));
        auto& [own, store, writer, concrete] = made;
        ASSERT_NE(concrete, nullptr);
        concrete->setWriteBehind(behind);
        concrete->setUncachedWrites(uncached);
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(concrete->writeBlock(testBlock(7, 2, 48000LL * i, 48000)), 48000);
        writer.reset();
        ASSERT_EQ(own->commit(store).size(), 2u);
        for (const std::string& path : { own->getAudioPath(), own->getEnvelopePath() })
        {
            cliptest::PageCacheCounts counts;
            std::string reason;
            ASSERT_TRUE(cliptest::readPageCacheCounts(path, counts, reason)) << reason;
            if (!uncached)
            {
                EXPECT_GT(counts.cached, 0u) << path;
            }
            EXPECT_EQ(counts.dirty, 0u) << path;
            EXPECT_EQ(counts.writeback, 0u) << path;
        }
    }
}

// With early writeback the files are synced while the store is written, not
// only at its commit: a sync that fails shows in the writer before its
// flush. Without early writeback nothing syncs before the commit. Either
// way the commit fails. Run in a child process, since the failing syncs
// cannot be taken back.
TEST_F(TempAudio, EarlyWritebackSyncsTheFilesWhileTheStoreIsWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        if (!cliptest::failDataSyncs())
            std::_Exit(2);
        // Twice the sync interval in blocks of 65,536 frames.
        const int blocks = int(2 * TemporaryAudio::AudioWriter::syncInterval / (65536 * 8)) + 1;
        for (const int mode : { 0, 1, 2, 3 })
        {
            const bool behind = (mode & 1) != 0;
            const bool early = (mode & 2) != 0;
            OwnStore made(AudioFormat(2, 48000.0));
            auto& [own, store, writer, concrete] = made;
            if (concrete == nullptr)
                std::_Exit(3);
            concrete->setWriteBehind(behind);
            concrete->setEarlyWriteback(early);
            const Signal32 block = testBlock(8, 2, 0, 65536);
            for (int i = 0; i < blocks; ++i)
                concrete->writeBlock(block);
            // The sync started ahead fails within a few seconds.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (early && !writer->hasWriteFailed() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (writer->hasWriteFailed() != early)
            {
                std::fprintf(stderr, "%s, %s: %s before the flush\n", behind ? "written behind" : "written at once",
                             early ? "early writeback" : "no early writeback",
                             early ? "no failed sync" : "a failed sync");
                std::_Exit(1);
            }
            // Either way the commit's own sync fails the store.
            writer.reset();
            if (!own->commit(store).empty() || !store->hasFailed())
                std::_Exit(4);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TempAudio, AFailedAudioWriteFailsTheStoreInBothWriteModes)
{
    // A file size limit of 1 MiB stops the audio file within the third
    // block (uncached, within the first); written behind, the failure shows
    // at the latest in the flush.
    for (const int mode : { 0, 1, 3 })
    {
        const bool behind = (mode & 1) != 0;
        const bool uncached = (mode & 2) != 0;
        SCOPED_TRACE(std::string(behind ? "writing behind" : "writing at once") + (uncached ? ", uncached" : ""));
        OwnStore made(AudioFormat(2, 44100.0));
        auto& [own, store, writer, concrete] = made;
        ASSERT_NE(concrete, nullptr);
        concrete->setWriteBehind(behind);
        concrete->setUncachedWrites(uncached);

        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 1 << 20;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 8; ++i)
            concrete->writeBlock(testBlock(4, 2, i * 65536LL, 65536));
        const bool flushed = concrete->flush();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);

        EXPECT_FALSE(flushed);
        EXPECT_TRUE(store->hasFailed());
        EXPECT_TRUE(writer->hasWriteFailed());
        EXPECT_EQ(concrete->writeBlock(testBlock(4, 2, 0, 10)), 0);
        EXPECT_TRUE(own->commit(store).empty());
    }
}

// Written uncached behind a store of an odd length, so that it starts off a
// page border, a store's whole pages go past the page cache while the disk
// keeps up (one block at a time here), and the file holds its bytes.
TEST_F(TempAudio, UncachedWritesPassThePageCacheAtAnyOffset)
{
    auto first = newStore(2, 48000.0);
    {
        auto writer = first->createAudioWriter();
        writeFrames(*writer, 1, 2, 1001, 1001);
    }
    ASSERT_EQ(manager->commit(first).size(), 2u);

    auto second = newStore(2, 48000.0);
    ASSERT_EQ(second->getAudioOffset(), 8008);
    auto writer = second->createAudioWriter();
    auto* concrete = dynamic_cast<TemporaryAudio::AudioWriter*>(writer.get());
    ASSERT_NE(concrete, nullptr);
    concrete->setWriteBehind(true);
    concrete->setUncachedWrites(true);
    const int block = concrete->getBlockSize();
    EXPECT_EQ(block, 262080); // 2 MiB of stereo floats in levels of 480
    const int blocks = 4;
    const long long frames = (long long)blocks * block + 333;
    const Signal32 whole = testBlock(2, 2, 0, int(frames));
    for (long long done = 0; done < frames; done += block)
    {
        const int n = int(std::min<long long>(block, frames - done));
        Signal32 part(2, n);
        for (int c = 0; c < 2; ++c)
            std::memcpy(part.getWritePointer(c), whole.getReadPointer(c) + done, size_t(n) * 4);
        ASSERT_EQ(concrete->writeBlock(part), n);
        ASSERT_TRUE(concrete->flush());
    }
    writer.reset();
    ASSERT_EQ(manager->commit(second).size(), 2u);

    // The first store's pages, and at most the two partial pages of each
    // block written.
    cliptest::PageCacheCounts counts;
    std::string reason;
    ASSERT_TRUE(cliptest::readPageCacheCounts(manager->getAudioPath(), counts, reason)) << reason;
    const uint64_t pages = uint64_t((8008 + frames * 8 + 4095) / 4096);
    EXPECT_LE(counts.cached, uint64_t(2 + 2 * (blocks + 1)))
        << "of " << pages << " pages; can " << folder.path() << " be written past the page cache (O_DIRECT)?";
    EXPECT_EQ(counts.dirty, 0u);

    const std::vector<uint8_t> bytes = fileBytes(manager->getAudioPath());
    ASSERT_EQ(bytes.size(), size_t(8008 + frames * 8));
    bool same = true;
    for (long long f = 0; f < frames && same; ++f)
        for (int c = 0; c < 2; ++c)
            same = same && floatAt(bytes, size_t(8008 + (f * 2 + c) * 4)) == whole.getReadPointer(c)[f];
    EXPECT_TRUE(same);
    auto reader = second->createAudioReader(0);
    Signal32 back(2, int(frames));
    ASSERT_EQ(reader->read(back), int(frames));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(back.getReadPointer(c), whole.getReadPointer(c), size_t(frames) * 4), 0);
}

TEST_F(TempAudio, StoreBytesAndEnvelopeRecordsInTheFiles)
{
    auto first = newStore(2, 44100.0);
    {
        auto writer = first->createAudioWriter();
        writeFrames(*writer, 1, 2, 1000, 300);
        EXPECT_EQ(first->createAudioWriter(), nullptr); // one writer per store
    }
    manager->commit(first);
    EXPECT_EQ(manager->getAudioEnd(), 8000);
    EXPECT_EQ(manager->getEnvelopeEnd(), 32);

    auto second = newStore(2, 44100.0);
    EXPECT_EQ(second->getAudioOffset(), 8000);
    EXPECT_EQ(second->getEnvelopeOffset(), 32);
    {
        auto writer = second->createAudioWriter();
        writeFrames(*writer, 2, 2, 500, 500);
    }
    manager->commit(second);

    const std::vector<uint8_t> audio = fileBytes(manager->getAudioPath());
    ASSERT_EQ(audio.size(), 8000u + 4000u);
    // Frame 3 of the first store: channel 0 then 1, float32 little-endian.
    EXPECT_EQ(floatAt(audio, (3 * 2 + 0) * 4), rampValue(1, 0, 3) * 1e-7f);
    EXPECT_EQ(floatAt(audio, (3 * 2 + 1) * 4), rampValue(1, 1, 3) * 1e-7f);
    EXPECT_EQ(floatAt(audio, 8000 + (7 * 2 + 1) * 4), rampValue(2, 1, 7) * 1e-7f);

    // Level records: min c0, min c1, max c0, max c1.
    const std::vector<uint8_t> envelope = fileBytes(manager->getEnvelopePath());
    ASSERT_EQ(envelope.size(), 32u + 16u);
    EXPECT_EQ(floatAt(envelope, 16 + 0), rampValue(1, 0, 441) * 1e-7f);
    EXPECT_EQ(floatAt(envelope, 16 + 4), rampValue(1, 1, 441) * 1e-7f);
    EXPECT_EQ(floatAt(envelope, 16 + 8), rampValue(1, 0, 881) * 1e-7f);
    EXPECT_EQ(floatAt(envelope, 16 + 12), rampValue(1, 1, 881) * 1e-7f);
    EXPECT_EQ(floatAt(envelope, 32 + 8), rampValue(2, 0, 440) * 1e-7f);

    // Reading frame 0 of the second store gives its own first frame.
    auto reader = second->createAudioReader(0);
    Signal32 block(2, 4);
    ASSERT_TRUE(reader->setPosition(0));
    EXPECT_EQ(reader->read(block), 4);
    EXPECT_EQ(block.getReadPointer(1)[0], rampValue(2, 1, 0) * 1e-7f);
    // Past the end: silent and not counted.
    ASSERT_TRUE(reader->setPosition(498));
    EXPECT_EQ(reader->read(block), 2);
    EXPECT_EQ(block.getReadPointer(0)[1], rampValue(2, 0, 499) * 1e-7f);
    EXPECT_EQ(block.getReadPointer(0)[2], 0.0f);
    EXPECT_FALSE(reader->setPosition(501));
    EXPECT_FALSE(reader->setPosition(-1));
    // Wrong channel count: 0, block untouched.
    Signal32 mono(1, 4, 7.0f);
    EXPECT_EQ(reader->read(mono), 0);
    EXPECT_EQ(mono.getReadPointer(0)[0], 7.0f);

    // The envelope reader sees only the store's own records.
    auto levels = first->createEnvelopeReader();
    EXPECT_EQ(levels->getNumOfSamplesPerEnvelopeLevel(), 441);
    Signal32 mn(2, 3), mx(2, 3);
    levels->seek(1);
    ASSERT_TRUE(levels->readEnvelope(mn, mx));
    EXPECT_EQ(mx.getReadPointer(0)[0], rampValue(1, 0, 881) * 1e-7f);
    EXPECT_EQ(mx.getReadPointer(0)[1], 0.0f); // not the second store's level
}

TEST_F(TempAudio, StoresMadeWhileAnotherIsWrittenGetTheirOwnRegions)
{
    auto a = newStore(2);
    auto b = newStore(1);
    ASSERT_TRUE(a && b);
    EXPECT_GE(b->getAudioOffset(), a->getAudioOffset() + TemporarySegmentManager::audioMargin);
    EXPECT_GE(b->getEnvelopeOffset(), a->getEnvelopeOffset() + TemporarySegmentManager::envelopeMargin);

    // Written at the same time from two threads, committed in either order.
    std::thread ta([&] {
        auto w = a->createAudioWriter();
        writeFrames(*w, 1, 2, 200000, 4096);
    });
    std::thread tb([&] {
        auto w = b->createAudioWriter();
        writeFrames(*w, 2, 1, 150000, 1000);
    });
    ta.join();
    tb.join();
    ASSERT_EQ(manager->commit(b).size(), 1u);
    ASSERT_EQ(manager->commit(a).size(), 2u);

    auto c = newStore(2);
    EXPECT_GE(c->getAudioOffset(), b->getAudioOffset() + 150000 * 4);
    {
        auto w = c->createAudioWriter();
        writeFrames(*w, 3, 2, 5000, 5000);
    }
    manager->commit(c);

    for (auto [store, id, channels, length] :
         { std::tuple { a, 1, 2, 200000 }, std::tuple { b, 2, 1, 150000 }, std::tuple { c, 3, 2, 5000 } })
    {
        auto reader = store->createAudioReader(0);
        Signal32 all(channels, length);
        ASSERT_EQ(reader->read(all), length);
        for (int ch = 0; ch < channels; ++ch)
            for (int k : { 0, length / 2, length - 1 })
                EXPECT_EQ(all.getReadPointer(ch)[k], rampValue(id, ch, k) * 1e-7f) << id << "/" << ch << "/" << k;
    }
    // The holes cost no disk space.
    struct stat st;
    ASSERT_EQ(::stat(manager->getAudioPath().c_str(), &st), 0);
    EXPECT_LT((long long)st.st_blocks * 512, 64LL << 20);
}

TEST_F(TempAudio, SaveStateWritesTheRecoveryBlock)
{
    files::MemoryStream block;
    const uint8_t id[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
    block.writeFully(id, 16);
    block.writeString("/t/audio1.tmp");
    block.writeString("/t/envelope1.tmp");
    block.writeValue<int64_t>(8000);
    block.writeValue<int64_t>(32);
    const std::vector<uint8_t> written = block.toVector();
    ASSERT_EQ(written.size(), 69u);

    // The files are gone: false, but the values are kept and saved again.
    auto loaded = std::make_shared<TemporarySegmentManager>();
    EXPECT_FALSE(loaded->loadState(std::make_shared<files::MemoryStream>(written.data(), int(written.size()))));
    EXPECT_FALSE(loaded->areFilesOpen());
    EXPECT_EQ(loaded->getId().toString(), "33221100-5544-7766-8899aabbccddeeff");
    EXPECT_EQ(loaded->getAudioEnd(), 8000);
    auto out = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(loaded->saveState(out));
    EXPECT_EQ(out->toVector(), written);

    // Truncated blocks: false, members unchanged.
    for (size_t cut : { 0u, 15u, 18u, 40u, 68u })
    {
        auto fresh = std::make_shared<TemporarySegmentManager>();
        const UUID before = fresh->getId();
        EXPECT_FALSE(fresh->loadState(std::make_shared<files::MemoryStream>(written.data(), int(cut))));
        EXPECT_EQ(fresh->getId(), before);
        EXPECT_TRUE(fresh->getAudioPath().empty());
    }
}

TEST_F(TempAudio, LoadStateReopensTheFilesOrKeepsThemClosed)
{
    auto store = newStore(2);
    {
        auto w = store->createAudioWriter();
        writeFrames(*w, 4, 2, 3000, 3000);
    }
    manager->commit(store);
    auto saved = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(manager->saveState(saved));
    const std::vector<uint8_t> block = saved->toVector();

    // Reopened after a crash: the stores come back from their values.
    auto reopened = std::make_shared<TemporarySegmentManager>();
    ASSERT_TRUE(reopened->loadState(std::make_shared<files::MemoryStream>(block.data(), int(block.size()))));
    EXPECT_TRUE(reopened->areFilesOpen());
    EXPECT_EQ(reopened->getId(), manager->getId());
    EXPECT_EQ(reopened->getAudioEnd(), 24000);
    EXPECT_FALSE(reopened->loadState(std::make_shared<files::MemoryStream>(block.data(), int(block.size()))));
    auto restored = TemporaryAudio::restore(reopened, AudioFormat(2, 44100.0), NumberFormat::Float32,
                                            store->getAudioOffset(), store->getEnvelopeOffset(), 3000, 6);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->isCommitted());
    auto reader = restored->createAudioReader(0);
    Signal32 b(2, 3000);
    EXPECT_EQ(reader->read(b), 3000);
    EXPECT_EQ(b.getReadPointer(1)[2999], rampValue(4, 1, 2999) * 1e-7f);
    // Values that cannot describe a store.
    EXPECT_EQ(TemporaryAudio::restore(reopened, AudioFormat(2, 44100.0), NumberFormat(9), 0, 0, 10, 0), nullptr);
    EXPECT_EQ(TemporaryAudio::restore(reopened, AudioFormat(2, 44100.0), NumberFormat::Float32, -8, 0, 10, 0), nullptr);
    EXPECT_EQ(TemporaryAudio::restore(reopened, AudioFormat(), NumberFormat::Float32, 0, 0, 10, 0), nullptr);
    EXPECT_EQ(TemporaryAudio::restore(reopened, AudioFormat(2, 44100.0), NumberFormat::Float32, 8, 0,
                                      (1LL << 62), 0),
              nullptr);
    restored.reset();
    reader.reset();
    reopened.reset(); // deletes the files, as the original would have
    EXPECT_TRUE(filesIn(folder.path()).empty());

    // With the envelope file deleted: false, closed, nothing deleted.
    auto other = std::make_shared<TemporarySegmentManager>();
    auto s = other->create(other, NumberFormat::Float32);
    ASSERT_NE(s, nullptr);
    auto otherState = std::make_shared<files::MemoryStream>();
    other->saveState(otherState);
    const std::string audioPath = other->getAudioPath();
    ::unlink(other->getEnvelopePath().c_str());
    const std::vector<uint8_t> otherBlock = otherState->toVector();
    auto broken = std::make_shared<TemporarySegmentManager>();
    EXPECT_FALSE(broken->loadState(std::make_shared<files::MemoryStream>(otherBlock.data(), int(otherBlock.size()))));
    EXPECT_FALSE(broken->areFilesOpen());
    broken.reset();
    EXPECT_EQ(::access(audioPath.c_str(), F_OK), 0);
}

TEST_F(TempAudio, LoadStateOpensOnlyFilesThatLookLikeItsOwn)
{
    // A recovery block naming some other file must not get it written to or
    // deleted.
    const std::string precious = folder.file("song.wav");
    const std::string audioLike = folder.file("audio77.tmp");
    const std::string link = folder.file("envelope78.tmp");
    std::ofstream(precious) << "keep";
    std::ofstream(audioLike) << "";
    ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);
    const std::string hardLinked = folder.file("envelope79.tmp");
    ASSERT_EQ(::link(precious.c_str(), hardLinked.c_str()), 0);

    for (auto [audio, envelope] : { std::pair { precious, link }, std::pair { audioLike, precious },
                                    std::pair { audioLike, link }, std::pair { audioLike, hardLinked } })
    {
        files::MemoryStream block;
        const uint8_t id[16] = {};
        block.writeFully(id, 16);
        block.writeString(audio);
        block.writeString(envelope);
        block.writeValue<int64_t>(0);
        block.writeValue<int64_t>(0);
        const auto bytes = block.toVector();
        auto m = std::make_shared<TemporarySegmentManager>();
        EXPECT_FALSE(m->loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()))))
            << audio << " " << envelope;
        m.reset();
    }
    EXPECT_EQ(fileBytes(precious).size(), 4u);
    EXPECT_EQ(::access(audioLike.c_str(), F_OK), 0);
}

TEST_F(TempAudio, FailedWritesFailTheStore)
{
    // A committed region with a large envelope puts the next store's
    // envelope far behind its audio.
    auto big = TemporaryAudio::restore(manager, AudioFormat(2, 44100.0), NumberFormat::Float32, 0, 0, 0, 1 << 24);
    ASSERT_NE(big, nullptr);
    auto store = newStore(2);
    ASSERT_GE(store->getEnvelopeOffset(), (1LL << 24) * 16);
    ASSERT_LT(store->getAudioOffset(), 1 << 20);

    // The file size limit fails the envelope write (as a full disk would),
    // while the audio write would still have fitted.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto writer = store->createAudioWriter();
    auto* concrete = dynamic_cast<TemporaryAudio::AudioWriter*>(writer.get());
    ASSERT_NE(concrete, nullptr);
    int accepted = 0;
    for (int i = 0; i < 100; ++i)
        accepted += concrete->writeBlock(testBlock(5, 2, i * 4096LL, 4096));
    const bool flushed = concrete->flush();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(flushed);
    EXPECT_TRUE(store->hasFailed());
    EXPECT_LT(accepted, 100 * 4096);
    EXPECT_EQ(store->getLength(), 0); // the failure came before any audio
    EXPECT_EQ(concrete->writeBlock(testBlock(5, 2, 0, 10)), 0);
    EXPECT_TRUE(manager->commit(store).empty());
    EXPECT_EQ(manager->getAudioEnd(), 0);
}
