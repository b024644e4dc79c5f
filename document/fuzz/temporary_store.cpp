// Reopening temporary storage from outside bytes: a manager's recovery block
// (first byte 0) or a store rebuilt from its stored values (first byte 1)
// over real files, then read through its audio and envelope readers. No
// input may crash, hang, or read or allocate beyond what it names.

#include "core/files/MemoryStream.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// Real files for the rebuilt stores to refer to: one committed store of two channels with 5000
// frames each, in a folder of its own.
struct Storage
{
    std::string folder;
    std::shared_ptr<TemporarySegmentManager> manager;
    std::shared_ptr<TemporaryAudio> store;

    Storage()
    {
        char name[] = "/tmp/velk-fuzz-store-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        folder = name;
        // Set before the manager and store are created, so that the folder is already in place
        // when they need one.
        TemporarySegmentManager::setTemporaryFolder(files::File(folder));
        manager = std::make_shared<TemporarySegmentManager>();
        store = manager->create(manager, NumberFormat::Float32);
        if (store == nullptr)
            std::abort();
        store->setFormat(AudioFormat(2, 44100.0));
        auto writer = store->createAudioWriter();
        Signal32 block(2, 5000);
        // Channel 0 is a ramp from 0 to 0.99 repeating every 100 frames; channel 1 is the same
        // ramp lowered by 1, so the two differ in every frame.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 5000; ++k)
                block.getWritePointer(c)[k] = float(k % 100) / 100.0f - float(c);
        writer->write(block);
        // The writer is let go before the commit, so nothing holds the store open for writing by
        // then. The commit must give one segment per channel.
        writer.reset();
        if (manager->commit(store).size() != 2)
            std::abort();
    }
    ~Storage()
    {
        // Members would otherwise be destroyed only after this body, too late for rmdir, which
        // removes nothing but an empty folder. The store goes before the manager that created it.
        store.reset();
        manager.reset();
        ::rmdir(folder.c_str());
    }
};

Storage& storage()
{
    // Built by the first input that needs a store and shared by all later ones, so the files are
    // written once per process.
    static Storage s;
    return s;
}

// Takes the next value in the machine's byte order and moves on. Input that runs out leaves the
// remaining bytes zero: with 3 bytes left, an int64_t gets those 3 and five zeros, and later calls
// return 0.
template <typename T>
T take(const uint8_t*& data, size_t& size)
{
    T value {};
    const size_t n = std::min(size, sizeof(T));
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// Position and level are passed on unchecked, so they may be negative or past the end. Only the
// audio reader's count is checked; for the envelope it is enough that the read returns.
void readStore(const std::shared_ptr<TemporaryAudio>& store, long long position, int frames, long long level, int levels)
{
    const int channels = store->getNumOfChannels();
    if (auto reader = store->createAudioReader(0))
    {
        Signal32 block(channels, frames);
        reader->setPosition(position);
        const int got = reader->read(block);
        if (got < 0 || got > frames)
            std::abort();
    }
    if (auto envelope = store->createEnvelopeReader())
    {
        Signal32 mn(channels, levels), mx(channels, levels);
        envelope->seek(level);
        envelope->readEnvelope(mn, mx);
    }
}

// Leads with mode byte 0, which the entry point strips before loadState sees the rest.
std::vector<uint8_t> managerBlock(const std::string& audio, const std::string& envelope, int64_t audioEnd,
                                  int64_t envelopeEnd)
{
    files::MemoryStream s;
    s.writeValue<uint8_t>(0);
    const uint8_t id[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    s.writeFully(id, 16);
    s.writeString(audio);
    s.writeString(envelope);
    s.writeValue(audioEnd);
    s.writeValue(envelopeEnd);
    return s.toVector();
}

// The order and width of these fields must match the take calls in the entry point. They are
// packed without padding, 56 bytes in all with the mode byte.
std::vector<uint8_t> storeValues(uint16_t numberFormat, int64_t audioOffset, int64_t envelopeOffset, int64_t length,
                                 int64_t levels, uint8_t channels, int64_t position, uint16_t frames, int64_t level,
                                 uint16_t levelCount)
{
    std::vector<uint8_t> out { 1 };
    auto put = [&out](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof(v));
    };
    put(numberFormat);
    put(audioOffset);
    put(envelopeOffset);
    put(length);
    put(levels);
    put(channels);
    put(position);
    put(frames);
    put(level);
    put(levelCount);
    return out;
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    seeds->push_back(managerBlock("/nonexistent-velk/audio1.tmp", "/nonexistent-velk/envelope1.tmp", 8000, 32));
    seeds->push_back(managerBlock("", "", 0, 0));
    seeds->push_back(storeValues(5, 0, 0, 5000, 11, 2, 100, 512, 0, 11));
    // Reads over the end: 64 frames from 990 in a length of 1000, and 3 levels from level 1 where
    // 2 are stored.
    seeds->push_back(storeValues(2, 4000, 16, 1000, 2, 1, 990, 64, 1, 3));
    // Levels -2 to 5 overlap the 5 stored ones on both sides, and 4096 frames are asked of 2500.
    seeds->push_back(storeValues(6, 0, 0, 2500, 5, 2, 0, 4096, -2, 8));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    // Any first byte other than 0 selects the store path below.
    if (mode == 0)
    {
        auto manager = std::make_shared<TemporarySegmentManager>();
        auto stream = std::make_shared<files::MemoryStream>(data, int(size));
        manager->loadState(stream);
        auto out = std::make_shared<files::MemoryStream>();
        // Saving runs whether or not the load succeeded, so a manager left by a refused block must
        // also be storable.
        manager->saveState(out);
        return 0;
    }

    Storage& s = storage();
    const auto numberFormat = take<uint16_t>(data, size);
    const auto audioOffset = take<int64_t>(data, size);
    const auto envelopeOffset = take<int64_t>(data, size);
    const auto length = take<int64_t>(data, size);
    const auto levels = take<int64_t>(data, size);
    // Maps any byte to 1 .. 8 channels: 0 gives 1, 7 gives 8 and 8 gives 1 again.
    const int channels = 1 + take<uint8_t>(data, size) % 8;
    const auto position = take<int64_t>(data, size);
    // At most 4096 frames, and 1024 levels below, so the read buffers stay small whatever the
    // input says; length, offsets and positions keep their full range.
    const int frames = take<uint16_t>(data, size) % 4097;
    const auto level = take<int64_t>(data, size);
    const int levelCount = take<uint16_t>(data, size) % 1025;
    auto store = TemporaryAudio::restore(s.manager, AudioFormat(channels, 44100.0), NumberFormat(numberFormat),
                                         audioOffset, envelopeOffset, length, levels);
    // Values that restore refuses give no store, and the input ends there.
    if (store != nullptr)
        readStore(store, position, frames, level, levelCount);
    return 0;
}
