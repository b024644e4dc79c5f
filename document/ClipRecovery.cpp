#include "document/ClipRecovery.h"

#include "core/audio/NumberFormat.h"
#include "core/files/MemoryStream.h"
#include "document/EmptyAudioSource.h"
#include "document/TemporaryAudio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velk::audio
{
namespace
{
constexpr int firstStringProperty = 4096;
constexpr int stringProperties = 12;
// Bytes of the smallest segment (kind 1).
constexpr size_t minimumSegmentBytes = 20;
// No record of ours comes near this; larger files are not read into memory.
constexpr long long maximumRecordBytes = 1LL << 31;
// Managers a record may bring in besides those already known (each one runs
// a thread): a clip made of the stores of this many other clips is past any
// editing session.
constexpr size_t maximumNewManagers = 256;

class ByteWriter
{
public:
    template <typename T>
    void put(T value)
    {
        const size_t at = out.size();
        out.resize(at + sizeof(T));
        files::detail::toLittleEndian(value, out.data() + at);
    }
    void putBytes(const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
    void putString(const std::string& text)
    {
        put<uint32_t>(static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    std::vector<uint8_t> out;
};

// Reads within the bytes it was given; every failure sticks.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    template <typename T>
    bool get(T& value)
    {
        if (!ok || size - at < sizeof(T))
            return ok = false;
        value = files::detail::fromLittleEndian<T>(data + at);
        at += sizeof(T);
        return true;
    }
    bool getString(std::string& text)
    {
        uint32_t length = 0;
        if (!get(length) || length > remaining())
            return ok = false;
        text.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return true;
    }
    bool skip(size_t count)
    {
        if (!ok || count > remaining())
            return ok = false;
        at += count;
        return true;
    }
    size_t remaining() const { return size - at; }
    size_t position() const { return at; }
    const uint8_t* here() const { return data + at; }
    bool ok = true;

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

std::vector<uint8_t> managerBlock(const TemporarySegmentManager& manager)
{
    auto stream = std::make_shared<files::MemoryStream>();
    manager.saveState(stream);
    return stream->toVector();
}

// The length of the manager block at the reader's position (16-byte id, two
// int32-prefixed paths, two int64 ends); 0 when it does not fit.
size_t managerBlockLength(const ByteReader& reader)
{
    ByteReader probe(reader.here(), reader.remaining());
    int32_t length = 0;
    if (!probe.skip(16) || !probe.get(length) || length < 0 || !probe.skip(size_t(length)) || !probe.get(length)
        || length < 0 || !probe.skip(size_t(length)) || !probe.skip(16))
        return 0;
    return probe.position();
}

// The bookkeeping of one record's managers.
struct RecordManagers
{
    ClipRecovery::ManagerMap& known;
    // Ids of this record's stores whose files are gone: they read as silence.
    std::set<UUID> lost;
    size_t added = 0;
};

// True when both files a manager block names are there.
bool filesExist(const std::string& audioPath, const std::string& envelopePath)
{
    struct stat st;
    return !audioPath.empty() && !envelopePath.empty() && ::lstat(audioPath.c_str(), &st) == 0
           && ::lstat(envelopePath.c_str(), &st) == 0;
}

// Loads the manager block at the reader's position into a new manager, or
// takes the map's one of that id. filesMissing reports a manager whose files
// named in the block could not be reopened. With onlyWithFiles, a manager
// not known yet whose files are not there is not made at all: the result is
// empty, its id goes to the lost ones, its paths are not collected, and
// filesMissing is set.
std::shared_ptr<TemporarySegmentManager> readManager(ByteReader& reader, RecordManagers& managers, bool openFiles,
                                                     bool& filesMissing, std::vector<std::string>* paths,
                                                     bool onlyWithFiles = false)
{
    filesMissing = false;
    const size_t length = managerBlockLength(reader);
    if (length == 0)
    {
        reader.ok = false;
        return {};
    }
    std::string named[2];
    {
        ByteReader block(reader.here(), length);
        block.skip(16);
        for (auto& path : named)
        {
            int32_t size = 0;
            block.get(size);
            path.assign(reinterpret_cast<const char*>(block.here()), size_t(size));
            block.skip(size_t(size));
        }
    }
    const UUID id = UUID::fromBytes(reader.here());
    auto known = managers.known.find(id);
    if (known == managers.known.end() && onlyWithFiles && !filesExist(named[0], named[1]))
    {
        // Looked at (not opened) whether files are opened or not, so that a
        // survey of the record judges it as its recovery will.
        reader.skip(length);
        managers.lost.insert(id);
        filesMissing = true;
        return {};
    }
    if (paths != nullptr)
        paths->insert(paths->end(), named, named + 2);
    if (known != managers.known.end())
    {
        reader.skip(length);
        return known->second;
    }
    if (++managers.added > maximumNewManagers)
    {
        reader.ok = false;
        return {};
    }
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto stream = std::make_shared<files::MemoryStream>(reader.here(), int(length));
    reader.skip(length);
    if (!openFiles)
    {
        // The id and ends without the paths: the manager opens nothing.
        std::vector<uint8_t> bare(reader.here() - length, reader.here() - length + 16);
        bare.resize(24, 0);
        bare.insert(bare.end(), reader.here() - 16, reader.here());
        manager->loadState(std::make_shared<files::MemoryStream>(bare.data(), int(bare.size())));
        managers.known[id] = manager;
        return manager;
    }
    if (!manager->loadState(stream))
        // A manager that never made files names none; it makes new ones when
        // needed. Otherwise its files are gone: its stores read as silence.
        filesMissing = !(manager->getAudioPath().empty() && manager->getEnvelopePath().empty());
    managers.known[id] = manager;
    return manager;
}

AudioFormat formatOf(const std::vector<uint16_t>& ids, double rate)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.createDefaultChannelMapping(int(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        format.speakers[i] = static_cast<SpeakerId>(ids[i]);
    format.updateSpeakerDescriptions();
    return format;
}

bool readSpeakers(ByteReader& reader, std::vector<uint16_t>& ids)
{
    uint16_t count = 0;
    if (!reader.get(count) || size_t(count) * 2 > reader.remaining())
        return reader.ok = false;
    ids.resize(count);
    for (auto& id : ids)
        reader.get(id);
    return reader.ok;
}

template <typename T>
T numberProperty(const PropertyContainer& clip, int id, T fallback)
{
    return clip.getProperty<T>(id, fallback);
}
} // namespace

std::vector<uint8_t> ClipRecovery::serialise(const AudioClip& clip)
{
    ByteWriter w;
    const std::lock_guard<std::recursive_mutex> lock(clip.getMutex());
    const AudioFormat format = clip.getAudioFormat();
    w.put<double>(format.sampleRate);
    w.put<uint16_t>(static_cast<uint16_t>(format.getNumOfChannels()));
    for (const SpeakerId id : format.speakers)
        w.put<uint16_t>(static_cast<uint16_t>(static_cast<int32_t>(id) & 0xffff));
    const auto& own = clip.getSegmentManager();
    TemporarySegmentManager fallback;
    w.putBytes(managerBlock(own != nullptr ? *own : fallback));

    std::set<const TemporarySegmentManager*> written { own.get() };
    // The bytes after a segment's kind depend only on its source (and on
    // whether its manager's block was written yet): kept for the last one.
    const editing::BaseMediaSource* lastSource = nullptr;
    std::vector<uint8_t> sourceBytes;
    uint16_t sourceKind = 1;
    for (int c = 0; c < format.getNumOfChannels(); ++c)
    {
        const AudioSegmentList list = clip.getSegmentList(c);
        w.out.reserve(w.out.size() + list.size() * 72 + 64);
        w.put<uint32_t>(static_cast<uint32_t>(list.size()));
        for (const AudioSegment& segment : list)
        {
            w.put<int64_t>(segment.start);
            w.put<int64_t>(segment.end);
            w.put<uint16_t>(static_cast<uint16_t>(segment.channel));
            if (segment.source.get() != lastSource || lastSource == nullptr)
            {
                lastSource = segment.source.get();
                sourceBytes.clear();
                sourceKind = 1;
                const auto* store = dynamic_cast<const TemporaryAudio*>(lastSource);
                const TemporarySegmentManager* manager = store != nullptr ? store->getManager().get() : nullptr;
                if (manager != nullptr)
                {
                    ByteWriter tail;
                    const AudioFormat storeFormat = store->getAudioFormat();
                    const bool sameLayout = storeFormat.speakers == format.speakers;
                    sourceKind = sameLayout ? 0 : 2;
                    uint8_t id[16];
                    manager->getId().copyBytesTo(id);
                    tail.out.insert(tail.out.end(), id, id + 16);
                    const bool first = written.insert(manager).second;
                    if (first)
                        tail.putBytes(managerBlock(*manager));
                    if (!sameLayout)
                    {
                        tail.put<uint16_t>(static_cast<uint16_t>(storeFormat.getNumOfChannels()));
                        for (const SpeakerId speaker : storeFormat.speakers)
                            tail.put<uint16_t>(static_cast<uint16_t>(static_cast<int32_t>(speaker) & 0xffff));
                    }
                    tail.put<uint16_t>(static_cast<uint16_t>(store->getNumberFormat()));
                    tail.put<int64_t>(store->getAudioOffset());
                    tail.put<int64_t>(store->getEnvelopeOffset());
                    tail.put<int64_t>(store->getLength());
                    tail.put<int64_t>(store->getNumOfEnvelopeLevels());
                    w.put<uint16_t>(sourceKind);
                    w.putBytes(tail.out);
                    // The block goes once: later segments of the store repeat the rest.
                    if (first)
                        tail.out.erase(tail.out.begin() + 16,
                                       tail.out.begin() + 16 + static_cast<std::ptrdiff_t>(managerBlock(*manager).size()));
                    sourceBytes = std::move(tail.out);
                    continue;
                }
            }
            w.put<uint16_t>(sourceKind);
            w.putBytes(sourceBytes);
        }
    }

    for (int i = 0; i < stringProperties; ++i)
        w.putString(clip.getProperty<std::string>(firstStringProperty + i, std::string()));
    w.put<uint16_t>(static_cast<uint16_t>(numberProperty<NumberFormat>(clip, AudioClip::NumberFormatProperty,
                                                                       static_cast<NumberFormat>(5))));
    w.put<int32_t>(numberProperty<int32_t>(clip, AudioClip::MeterNumeratorProperty, 4));
    w.put<int32_t>(numberProperty<int32_t>(clip, AudioClip::MeterDenominatorProperty, 4));
    w.put<float>(numberProperty<float>(clip, AudioClip::TempoProperty, 120.0f));
    w.put<int32_t>(numberProperty<int32_t>(clip, AudioClip::MidiKeyProperty, 69));
    w.put<float>(numberProperty<float>(clip, AudioClip::FineTuningProperty, 0.0f));
    w.put<int32_t>(numberProperty<int32_t>(clip, AudioClip::LoopBeatsProperty, 0));
    w.put<int32_t>(numberProperty<int32_t>(clip, AudioClip::LoopKeyProperty, 0));
    w.putString(clip.getProperty<std::string>(AudioClip::FilePathProperty, std::string()));

    auto anchors = std::make_shared<files::MemoryStream>();
    clip.saveAnchorState(anchors);
    w.putBytes(anchors->toVector());
    return std::move(w.out);
}

ClipRecovery::Result ClipRecovery::parseRecord(const uint8_t* data, size_t size, ManagerMap& managers, bool openFiles,
                                               std::vector<std::string>* paths, bool build)
{
    Result result;
    result.status = Status::Damaged;
    if (size == 0)
    {
        result.status = Status::Empty;
        return result;
    }
    ByteReader r(data, size);
    double rate = 0.0;
    std::vector<uint16_t> speakerIds;
    uint16_t channels = 0;
    if (!r.get(rate) || !(rate > 0.0 && rate <= 1e7) || !r.get(channels) || channels > TemporaryAudio::maximumChannels
        || size_t(channels) * 2 > r.remaining())
        return result;
    speakerIds.resize(channels);
    for (auto& id : speakerIds)
        r.get(id);
    const AudioFormat format = formatOf(speakerIds, rate);

    RecordManagers recordManagers { managers, {}, 0 };
    bool ownMissing = false;
    auto own = readManager(r, recordManagers, openFiles, ownMissing, paths);
    if (!r.ok)
        return result;

    // One store object per stored region, whatever number of segments share it.
    using StoreKey = std::tuple<const TemporarySegmentManager*, bool, std::vector<uint16_t>, uint16_t, int64_t,
                                int64_t, int64_t, int64_t>;
    std::map<StoreKey, std::shared_ptr<TemporaryAudio>> stores;
    std::vector<AudioSegmentList> lists(channels);
    // Silent segments get their source once all are read: one for all.
    long long longestSilence = 0;
    bool silent = false;
    for (auto& list : lists)
    {
        uint32_t count = 0;
        if (!r.get(count) || size_t(count) > r.remaining() / minimumSegmentBytes)
            return result;
        list.reserve(count);
        long long channelLength = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            int64_t start = 0, end = 0;
            uint16_t channel = 0, kind = 0;
            if (!r.get(start) || !r.get(end) || !r.get(channel) || !r.get(kind) || start < 0 || end < start
                || end - start > std::numeric_limits<long long>::max() - channelLength)
                return result;
            channelLength += end - start;
            if (kind == 1)
            {
                list.emplace_back(0, end - start, 0, nullptr);
                longestSilence = std::max<long long>(longestSilence, end - start);
                silent = true;
                continue;
            }
            if (kind != 0 && kind != 2)
                return result;
            if (r.remaining() < 16)
                return result;
            const UUID id = UUID::fromBytes(r.here());
            std::shared_ptr<TemporarySegmentManager> manager;
            auto known = managers.find(id);
            if (known != managers.end())
            {
                manager = known->second;
                r.skip(16);
            }
            else if (recordManagers.lost.count(id) == 0)
            {
                // The id, then the manager's block, which begins with it again.
                bool missing = false;
                r.skip(16);
                // The block must name the manager its id announced.
                if (r.remaining() < 16 || UUID::fromBytes(r.here()) != id)
                    return result;
                manager = readManager(r, recordManagers, openFiles, missing, paths, true);
                if (!r.ok)
                    return result;
            }
            else
                r.skip(16);
            // The clip's own layout is not copied for every segment.
            std::vector<uint16_t> storeSpeakers;
            if (kind == 2 && !readSpeakers(r, storeSpeakers))
                return result;
            const bool ownLayout = kind == 0 || storeSpeakers == speakerIds;
            if (ownLayout)
                storeSpeakers.clear();
            const size_t storeChannels = ownLayout ? channels : storeSpeakers.size();
            uint16_t numberFormat = 0;
            int64_t audioOffset = 0, envelopeOffset = 0, length = 0, levels = 0;
            if (!r.get(numberFormat) || !r.get(audioOffset) || !r.get(envelopeOffset) || !r.get(length)
                || !r.get(levels))
                return result;
            if (manager == nullptr)
            {
                // The store's files are gone: its range reads as silence.
                if (channel >= storeChannels)
                    return result;
                list.emplace_back(0, end - start, 0, nullptr);
                longestSilence = std::max<long long>(longestSilence, end - start);
                silent = true;
                continue;
            }
            const StoreKey key { manager.get(), ownLayout, storeSpeakers, numberFormat, audioOffset, envelopeOffset,
                                 length, levels };
            auto& store = stores[key];
            if (store == nullptr)
                store = TemporaryAudio::restore(manager, ownLayout ? format : formatOf(storeSpeakers, rate),
                                                static_cast<NumberFormat>(numberFormat), audioOffset, envelopeOffset,
                                                length, levels);
            if (store == nullptr || channel >= storeChannels)
                return result;
            list.emplace_back(start, end, channel, store);
        }
    }

    if (silent)
    {
        const auto silence = std::make_shared<EmptyAudioSource>(longestSilence, format);
        for (auto& list : lists)
            for (AudioSegment& segment : list)
                if (segment.source == nullptr)
                    segment.source = silence;
    }

    std::string strings[stringProperties];
    for (auto& text : strings)
        if (!r.getString(text))
            return result;
    uint16_t numberFormat = 0;
    int32_t numerator = 0, denominator = 0, midiKey = 0, loopBeats = 0, loopKey = 0;
    float tempo = 0.0f, fineTuning = 0.0f;
    std::string path;
    if (!r.get(numberFormat) || !r.get(numerator) || !r.get(denominator) || !r.get(tempo) || !r.get(midiKey)
        || !r.get(fineTuning) || !r.get(loopBeats) || !r.get(loopKey) || !r.getString(path))
        return result;
    // The anchors' container fills the rest exactly: its header, then one
    // list object whose size says where it ends. A record cut inside it is
    // damaged, although the container's reader would take what it finds.
    if (r.remaining() < 28 || std::memcmp(r.here(), "UBRF", 4) != 0)
        return result;
    const int64_t listSize = files::detail::fromLittleEndian<int64_t>(r.here() + 20);
    if (listSize < 0 || uint64_t(listSize) != r.remaining() - 28)
        return result;
    AnchorSupport anchors;
    auto anchorStream = std::make_shared<files::MemoryStream>(r.here(), int(r.remaining()));
    if (!anchors.loadAnchorState(anchorStream))
        return result;
    if (ownMissing)
    {
        result.status = Status::Missing;
        return result;
    }
    if (!build)
    {
        result.status = Status::Recovered;
        return result;
    }

    auto clip = std::make_shared<AudioClip>();
    clip->segmentManager = own;
    clip->setFormat(format);
    for (int c = 0; c < channels; ++c)
        clip->setSegmentList(c, std::move(lists[size_t(c)]));
    for (int i = 0; i < stringProperties; ++i)
        if (!strings[i].empty())
            clip->setProperty(firstStringProperty + i, Variant(strings[i]), true);
    clip->setProperty(AudioClip::NumberFormatProperty, Variant(static_cast<NumberFormat>(numberFormat)), true);
    clip->setProperty(AudioClip::MeterNumeratorProperty, Variant(numerator), true);
    clip->setProperty(AudioClip::MeterDenominatorProperty, Variant(denominator), true);
    clip->setProperty(AudioClip::TempoProperty, Variant(tempo), true);
    clip->setProperty(AudioClip::MidiKeyProperty, Variant(midiKey), true);
    clip->setProperty(AudioClip::FineTuningProperty, Variant(fineTuning), true);
    clip->setProperty(AudioClip::LoopBeatsProperty, Variant(loopBeats), true);
    clip->setProperty(AudioClip::LoopKeyProperty, Variant(loopKey), true);
    clip->setProperty(AudioClip::FilePathProperty, Variant(path), true);
    AnchorList list;
    for (const auto& anchor : anchors.getAnchorList())
        list.push_back(anchor);
    clip->setAnchorList(list);
    result.status = Status::Recovered;
    result.clip = std::move(clip);
    return result;
}

namespace
{
// Reads the record file under an exclusive lock; the lock goes with the
// descriptor. Recovered when the bytes were read.
ClipRecovery::Status readRecordFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    using Status = ClipRecovery::Status;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Status::Unreadable;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Status::InUse : Status::Unreadable;
    // The lock must be on the file that the name still refers to: a holder
    // renames a new record over it after locking that one.
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino
        || opened.st_dev != named.st_dev)
        return Status::InUse;
    if (!S_ISREG(opened.st_mode) || opened.st_size > maximumRecordBytes)
        return S_ISREG(opened.st_mode) ? Status::Damaged : Status::Unreadable;
    bytes.assign(static_cast<size_t>(opened.st_size), 0);
    size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return Status::Recovered;
}
} // namespace

ClipRecovery::Result ClipRecovery::parse(const uint8_t* data, size_t size, ManagerMap& managers, bool openFiles)
{
    return parseRecord(data, size, managers, openFiles, nullptr, true);
}

ClipRecovery::Inspection ClipRecovery::inspect(const std::string& path)
{
    Inspection inspection;
    std::vector<uint8_t> bytes;
    inspection.status = readRecordFile(path, bytes);
    if (inspection.status != Status::Recovered)
        return inspection;
    ManagerMap managers;
    inspection.status = parseRecord(bytes.data(), bytes.size(), managers, false, &inspection.files, false).status;
    return inspection;
}

ClipRecovery::Result ClipRecovery::recover(const std::string& path, ManagerMap& managers)
{
    Result result;
    std::vector<uint8_t> bytes;
    result.status = readRecordFile(path, bytes);
    if (result.status != Status::Recovered)
        return result;
    result = parse(bytes.data(), bytes.size(), managers);
    if (result.status != Status::Recovered)
        return result;
    // The recovered clip writes a record of its own before the old one goes.
    if (!result.clip->writeRecoveryRecord())
    {
        result.clip.reset();
        result.status = Status::Unreadable;
        return result;
    }
    ::unlink(path.c_str());
    return result;
}
} // namespace velk::audio
