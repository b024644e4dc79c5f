/*
 * Writes a session to a stream as nested lists of objects, each found by its id, and builds a new
 * session from such a stream. Encoding runs under the session lock and goes through project data,
 * buses, clip groups, anchors and tracks; decoding enters the same lists in the same order, and a
 * list entered has to be left before its sibling is sought. Exceptions raised on the way end in
 * false or an empty pointer at the two entry points, while a clip with unusable placement is
 * merely dropped and counted. Clips keep their encoded bytes between saves, and one cache object
 * per decode holds what was learned of the files the clips name.
 */
#include "multitrack/model/TimelineCodec.h"

#include "multitrack/model/SessionFileIds.h"

#include "core/files/MappedStreams.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFWriter.h"
#include "dsp/dynamics/FadeCurve.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::editing
{

namespace
{
using namespace ts7;
using files::UbfReader;
using files::UbfWriter;

// Five 64-bit placement values (40 bytes) followed by the 16 bytes of the clip id. clipBytes
// writes exactly this many; readClip accepts more and ignores the rest.
constexpr int clipDataSize = 56;
// An 8-byte position and three 4-byte floats: value, inBend, outBend. writeTrack and readCurve
// both step by it.
constexpr int pointSize = 20;
constexpr int maxSpeakers = 64; // the width of the channel masks

// The tables pair a property id in memory with the id it has in the file. For session, bus and
// track the same table serves writing and reading, so a changed entry changes both directions at
// once and files already saved stop matching.
const files::ubf::PropertyIds sessionIds{
    {Timeline::sessionFilename, sessionFilenameUuid}, {Timeline::sessionFolder, sessionFolderUuid},
    {Timeline::meterNumerator, meterNumeratorUuid},   {Timeline::meterDenominator, meterDenominatorUuid},
    {Timeline::tempo, tempoUuid},                     {Timeline::showClipTitles, showClipTitlesUuid},
    {Timeline::resolution, resolutionUuid}};
// Some file ids, such as volumeUuid, also stand in the track table. They do not clash, because a
// bus and a track are each read within their own list.
const files::ubf::PropertyIds busIds{{AudioBus::name, nameUuid},
                                     {AudioBus::volume, volumeUuid},
                                     {AudioBus::leftToRightPan, leftToRightPanUuid},
                                     {AudioBus::backToFrontPan, backToFrontPanUuid},
                                     {AudioBus::channelStates, channelStatesUuid},
                                     {AudioBus::isMuted, isMutedUuid}};
const files::ubf::PropertyIds trackIds{{TimelineTrack::trackType, trackTypeUuid},
                                       {TimelineTrack::trackName, trackNameUuid},
                                       {TimelineTrack::trackChannelCount, trackChannelCountUuid},
                                       {TimelineTrack::trackHeight, trackHeightUuid},
                                       {TimelineTrack::color, colorUuid},
                                       {TimelineTrack::volume, volumeUuid},
                                       {TimelineTrack::leftToRightPan, leftToRightPanUuid},
                                       {TimelineTrack::backToFrontPan, backToFrontPanUuid},
                                       {TimelineTrack::channelStates, channelStatesUuid},
                                       {TimelineTrack::isMuted, isMutedUuid},
                                       {TimelineTrack::isSoloed, isSoloedUuid}};
// Used for writing only. readClip finds the same objects through clipObjectIds, so a property
// added here needs its entry there too.
const files::ubf::PropertyIds clipIds{{TimelineClip::audioFilePath, audioFilePathUuid},
                                      {TimelineClip::peakFilePath, peakFilePathUuid},
                                      {TimelineClip::title, titleUuid},
                                      {TimelineClip::originalLength, originalLengthUuid},
                                      {TimelineClip::crossFadeFunction, crossFadeFunctionUuid},
                                      {TimelineClip::startFadeLength, startFadeLengthUuid},
                                      {TimelineClip::startCurvature, startCurvatureUuid},
                                      {TimelineClip::endFadeLength, endFadeLengthUuid},
                                      {TimelineClip::endCurvature, endCurvatureUuid}};

// Raised inside decode for input that cannot make a session; never leaves it.
struct Malformed : std::exception
{
};

// Appends the value in little-endian order whatever the byte order of the machine.
template <typename T>
void put(std::vector<uint8_t>& out, T value)
{
    uint8_t bytes[sizeof(T)];
    files::detail::toLittleEndian<T>(value, bytes);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Reading past the end gives zero and still moves `at` on, so a run of takes on short input gives
// zeros from there on and no error. With 2 bytes left, take<int32_t> returns 0 and advances by 4.
// Callers that must tell a real zero from a missing value check the size first.
template <typename T>
T take(const std::vector<uint8_t>& in, size_t& at)
{
    T value{};
    if (at + sizeof(T) <= in.size())
        value = files::detail::fromLittleEndian<T>(in.data() + at);
    at += sizeof(T);
    return value;
}

// The bit pattern goes through an integer, so only the byte order is converted and the number
// itself is never rounded.
void putFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put<uint32_t>(out, bits);
}

// The counterpart of putFloat. Missing bytes come out of take as zero bits, which is 0.0f.
float takeFloat(const std::vector<uint8_t>& in, size_t& at)
{
    const uint32_t bits = take<uint32_t>(in, at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Doubles are stored as their 64 bits; writeAudioFormat and the curve points in writeTrack produce
// them.
double takeDouble(const std::vector<uint8_t>& in, size_t& at)
{
    const uint64_t bits = take<uint64_t>(in, at);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// The size is passed as an int, so a payload has to stay below 2 GiB.
void writeBytes(UbfWriter& writer, const UUID& id, const std::vector<uint8_t>& bytes)
{
    writer.writeSingleObject(id, bytes.data(), int(bytes.size()));
}

void writeAudioFormat(UbfWriter& writer, const audio::AudioFormat& format)
{
    // Two objects: the rate as the 8 bytes of a double, and the layout as a 16-bit count followed
    // by a 32-bit id per speaker. Stereo takes 2 + 2 * 4 = 10 bytes. The speaker descriptions are
    // not stored; they are made again on reading.
    writer.enterObjectList(audioFormatUuid);
    std::vector<uint8_t> rate;
    uint64_t bits;
    std::memcpy(&bits, &format.sampleRate, 8);
    put<uint64_t>(rate, bits);
    writeBytes(writer, sampleRateUuid, rate);
    std::vector<uint8_t> speakers;
    // Clamped to what the 16-bit count can hold, so that the count and the ids behind it agree.
    const size_t count = std::min<size_t>(format.speakers.size(), 32767);
    put<int16_t>(speakers, int16_t(count));
    for (size_t i = 0; i < count; ++i)
        put<int32_t>(speakers, int32_t(format.speakers[i]));
    writeBytes(writer, channelVectorUuid, speakers);
    writer.exitObjectList();
}

// A nested container (chain or anchors) as one object.
template <typename Save>
void writeNested(UbfWriter& writer, const UUID& id, Save&& save)
{
    // The container writes into a window on the object's payload. It is given the stream and not
    // the writer, so it cannot disturb the writer's open lists.
    auto window = writer.enterSingleObject(id);
    bool ok = window != nullptr && save(window);
    // The exit comes first in the condition so that it runs even when the save failed; the other
    // way round, the short circuit would leave the object open.
    ok = writer.exitSingleObject() && ok;
    if (!ok)
        throw Malformed(); // caught by encode: a nested write failed
}

void writeChain(UbfWriter& writer, const std::shared_ptr<audio::CompositeAudioProcessor>& chain)
{
    // A missing chain is written as the state of a new, empty one, so the object is there for
    // every bus and track.
    writeNested(writer, processorChainUuid, [&](const std::shared_ptr<files::OutputStream>& window) {
        auto chainToSave = chain != nullptr ? chain : std::make_shared<audio::CompositeAudioProcessor>();
        return chainToSave->saveState(window);
    });
}

// One clip as an item of the clip list, written through scratch (a stream
// kept for the whole encode, so that its buffer is grown once).
std::vector<uint8_t> clipBytes(TimelineClip& clip, const std::shared_ptr<files::MemoryStream>& scratch)
{
    // Rewinding keeps the buffer, so bytes of a longer clip written earlier may still lie behind
    // the new ones. That is why the result below is cut at the stream position and not at the size
    // of the buffer.
    scratch->setPosition(0);
    UbfWriter writer(scratch);
    writer.enterObjectList(clipPropertiesUuid);
    writeAudioFormat(writer, clip.mediaSource->getAudioFormat());
    writer.writeProperties(&clip, clipIds);
    // The order is fixed by readClip, which takes the values in the same sequence and the id from
    // bytes 40 to 55. The track index is not written: on reading it follows from the track the
    // clip is found in.
    std::vector<uint8_t> data;
    data.reserve(clipDataSize);
    for (int64_t v : {clip.sourceStart, clip.sourceEnd, clip.sourceOffset, clip.timelineStart, clip.timelineEnd})
        put<int64_t>(data, v);
    const auto idBytes = clip.clipId.getBytes();
    data.insert(data.end(), idBytes.begin(), idBytes.end());
    writeBytes(writer, clipDataUuid, data);
    writer.exitObjectList();
    // Checked before the bytes are handed back, because writeTrack keeps them on the clip and
    // would write them again on later saves. A failed or unbalanced write must not get that far.
    if (writer.hasFailed() || writer.getOpenDepth() != 0)
        throw Malformed(); // caught by encode
    return std::vector<uint8_t>(scratch->getData(), scratch->getData() + scratch->getPosition());
}

void writeTrack(UbfWriter& writer, TimelineTrack& track, size_t busCount,
                const std::vector<std::shared_ptr<TimelineClip>>& clips,
                const std::shared_ptr<files::MemoryStream>& scratch)
{
    // Runs under the session lock taken by encode, which the clips' getFileBytes and keepFileBytes
    // need as well.
    writer.enterObjectList(trackDataUuid);
    writer.writeProperties(&track, trackIds);
    std::vector<uint8_t> sends;
    // Always one level per bus, 0 where the track holds none: with two buses the object is 8 bytes
    // long.
    for (size_t i = 0; i < busCount; ++i)
        putFloat(sends, i < track.sendLevels.size() ? track.sendLevels[i] : 0.0f);
    writeBytes(writer, sendLevelsUuid, sends);
    writeChain(writer, track.processorChain);

    writer.enterObjectList(curveListUuid);
    for (const auto& [curveId, curve] : track.getAutomationCurves())
    {
        // Ordered by position, equal positions as held: what a reader rebuilds.
        // Points held in order already (no position that is no number, which
        // the sort may move) are not copied.
        const auto before = [](const auto& a, const auto& b) { return a.position < b.position; };
        const bool inOrder = std::is_sorted(curve.points.begin(), curve.points.end(), before)
                             && std::none_of(curve.points.begin(), curve.points.end(),
                                             [](const auto& p) { return std::isnan(p.position); });
        std::vector<audio::AutomationCurve::Point> sorted;
        if (!inOrder)
        {
            sorted = curve.points;
            std::stable_sort(sorted.begin(), sorted.end(), before);
        }
        // An empty `sorted` stands for "no copy was needed". A curve without points counts as in
        // order, so it takes this way too and is written with a count of 0.
        const auto& points = sorted.empty() ? curve.points : sorted;
        // Sized up front and filled through a pointer, since a curve can hold many points. The
        // first 6 bytes are the 16-bit curve id and the 32-bit point count; three points make 6 +
        // 3 * 20 = 66 bytes.
        std::vector<uint8_t> bytes(6 + points.size() * pointSize);
        files::detail::toLittleEndian<int16_t>(int16_t(curveId), bytes.data());
        files::detail::toLittleEndian<int32_t>(int32_t(points.size()), bytes.data() + 2);
        uint8_t* at = bytes.data() + 6;
        for (const auto& point : points)
        {
            uint64_t position;
            std::memcpy(&position, &point.position, 8);
            files::detail::toLittleEndian<uint64_t>(position, at);
            at += 8;
            for (const float f : {point.value, point.inBend, point.outBend})
            {
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                files::detail::toLittleEndian<uint32_t>(bits, at);
                at += 4;
            }
        }
        writeBytes(writer, curvePropertiesUuid, bytes);
    }
    writer.exitObjectList();

    // The clip list as one object holding the list header and each clip's
    // bytes, the ones it kept while it is unchanged: the same bytes as a list
    // written item by item.
    writeNested(writer, files::ubf::objectListId, [&](const std::shared_ptr<files::OutputStream>& window) {
        // The header is put together by hand: the 16 bytes of the list id, then the number of
        // clips as 32 bits. The writer is not involved, as the clips arrive as finished bytes.
        uint8_t head[files::ubf::listHeaderSize];
        clipListUuid.copyBytesTo(head);
        files::detail::toLittleEndian<int32_t>(int32_t(clips.size()), head + 16);
        if (!window->writeFully(head, files::ubf::listHeaderSize))
            return false;
        // How many clips ahead memory is asked for, so that the comparison in getFileBytes finds
        // the clip's state in the cache. With 10 clips, the turn for clip 5 prefetches clip 9 and
        // the last four turns prefetch nothing.
        constexpr size_t ahead = 4;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            if (i + ahead < clips.size())
                clips[i + ahead]->prefetchFrozenState();
            TimelineClip& clip = *clips[i];
            auto bytes = clip.getFileBytes();
            if (bytes == nullptr)
            {
                // Only clips that changed since the last save, or were never saved, are encoded
                // here. If clipBytes throws, nothing is kept on the clip, and the exception leaves
                // the nested object open, which is acceptable because encode then gives up the
                // whole write.
                bytes = std::make_shared<const std::vector<uint8_t>>(clipBytes(clip, scratch));
                clip.keepFileBytes(bytes);
            }
            if (!window->writeFully(bytes->data(), int(bytes->size())))
                return false;
        }
        return true;
    });
    writer.exitObjectList();
}

// Generously more than the file of the session takes.
long long estimatedSize(Timeline& session)
{
    // Used only to reserve memory, never as a limit. One track with 10 clips and a curve of 100
    // points gives 65536 + 16384 + 20480 + 64 + 2000 = 104464 bytes.
    constexpr long long perClip = 2048; // two long paths and a title
    long long size = 64 * 1024;
    for (const auto& track : session.getTracks())
    {
        size += 16 * 1024 + (long long)track->clips.size() * perClip;
        for (const auto& entry : track->getAutomationCurves())
            size += 64 + (long long)entry.second.points.size() * pointSize;
    }
    return size;
}

// Decoding helpers ---------------------------------------------------------

// The payload of the first object with the id in the current scope; false
// when there is none (or it is empty).
bool readObject(UbfReader& reader, const UUID& id, std::vector<uint8_t>& bytes)
{
    // Cleared before the search, so an object that is not there leaves the buffer empty and not
    // with the payload of an earlier one.
    bytes.clear();
    const long long size = reader.seekToObject(id, true);
    if (size <= 0)
        return false;
    // The reader checked the size against its scope, which lies in the stream.
    const bool ok = reader.getStream()->readBytes(bytes, size);
    // Done even after a failed read, so the reader leaves the object in either case; the result is
    // judged afterwards.
    reader.skipObject();
    return ok && !bytes.empty();
}

// The first object of each wanted id in the reader's current scope, found in
// one walk over the object headers: what seekToObject from the scope start
// finds for each id (a header that is no well-formed object ends the walk as
// it ends that search), without a walk per id. The scope is read in one go
// and walked in memory.
template <size_t N>
class FirstObjects
{
public:
    // Reads the stream directly, without telling the reader, and leaves it at the end of the
    // scope. Anything sought later in the same scope has to be searched from the scope start
    // again.
    FirstObjects(const UbfReader& reader, const std::array<UUID, N>& wanted)
    {
        // -1 means not found. Each early return below leaves it in place, so a scope that is too
        // short, too large or unreadable makes every read() return false.
        payloadAt.fill(-1);
        constexpr size_t headerSize = files::ubf::objectHeaderSize;
        auto& stream = *reader.getStream();
        // The upper limit comes from readFully, which takes its length as an int.
        const long long scope = reader.getScopeEnd() - reader.getScopeStart();
        // The reader holds its scope inside the stream.
        if (scope < (long long)headerSize || scope > INT32_MAX || !stream.setPosition(reader.getScopeStart()))
            return;
        // Small scopes, up to 1024 bytes, stay in the object itself and need no allocation; this
        // matters because two of these are built for each clip.
        if (scope > (long long)inPlace.size())
        {
            spill.resize(size_t(scope));
            window = spill.data();
        }
        length = size_t(scope);
        if (!stream.readFully(window, int(scope)))
            return;
        // Counts the ids still to be found, so the walk stops as soon as the last one turns up and
        // skips the objects behind it.
        size_t left = N;
        for (size_t at = 0; left > 0 && at + headerSize <= length;)
        {
            // The payload size follows the 16-byte id. It is compared with what is left behind the
            // header by subtraction: the loop condition guarantees that this is not negative,
            // while adding a huge stored size to `at` could overflow.
            const long long size = files::detail::fromLittleEndian<int64_t>(window + at + 16);
            if (size < 0 || size > (long long)(length - at - headerSize))
                break;
            const UUID id = UUID::fromBytes(window + at);
            // An entry already filled is passed over, so of several objects with the same id the
            // first one counts.
            for (size_t i = 0; i < N; ++i)
                if (payloadAt[i] < 0 && wanted[i] == id)
                {
                    payloadAt[i] = (long long)(at + headerSize);
                    sizes[i] = size;
                    --left;
                }
            // The size is not negative here and the header is longer than nothing, so each turn
            // moves forward and the walk ends even on objects without payload.
            at += headerSize + size_t(size);
        }
    }

    // `window` may point into the object's own array, so a member-wise copy would point into the
    // original.
    FirstObjects(const FirstObjects&) = delete;
    FirstObjects& operator=(const FirstObjects&) = delete;

    // The payload of the object found for wanted[i]; false when there is
    // none (or it is empty), as readObject.
    bool read(size_t i, std::vector<uint8_t>& bytes) const
    {
        // Works from memory alone, so the entries can be read in any order and more than once,
        // whatever the reader has done since.
        bytes.clear();
        if (payloadAt[i] < 0 || sizes[i] <= 0)
            return false;
        const uint8_t* from = window + payloadAt[i];
        bytes.assign(from, from + sizes[i]);
        return true;
    }

private:
    std::array<uint8_t, 1024> inPlace;
    std::vector<uint8_t> spill;
    uint8_t* window = inPlace.data();
    size_t length = 0;
    std::array<long long, N> payloadAt;
    std::array<long long, N> sizes{};
};

// The objects of a clip's list: its properties by their ids, then its data.
constexpr size_t clipPropertyCount = TimelineClip::propertyCount;
// The clip data has no property id and takes the place right behind the last property.
constexpr size_t clipDataIndex = clipPropertyCount;
// Indexed by property id: readClip asks for entry TimelineClip::title and expects titleUuid there.
// Two entries swapped here would read one property from the bytes of the other.
constexpr std::array<UUID, clipPropertyCount + 1> clipObjectIds{
    audioFilePathUuid, peakFilePathUuid,      titleUuid,          originalLengthUuid, crossFadeFunctionUuid,
    startFadeLengthUuid, startCurvatureUuid, endFadeLengthUuid, endCurvatureUuid,   clipDataUuid};
// Stops the build when the property ids are renumbered. It does not look at the order of the array
// above, which has to be kept by hand.
static_assert(TimelineClip::audioFilePath == 0 && TimelineClip::peakFilePath == 1 && TimelineClip::title == 2
              && TimelineClip::originalLength == 3 && TimelineClip::crossFadeFunction == 4
              && TimelineClip::startFadeLength == 5 && TimelineClip::startCurvature == 6
              && TimelineClip::endFadeLength == 7 && TimelineClip::endCurvature == 8);

// Enters the next member list of a collection. False (the scope balanced)
// when the collection holds no further member.
bool enterMember(UbfReader& reader, const UUID& id)
{
    // Whether a list was entered shows only in the scope start, which moves when one was found.
    // The exit below is needed even when none was, as the attempt itself has to be undone. After
    // true, the caller leaves the list.
    const long long outer = reader.getScopeStart();
    reader.enterObjectList(id, false);
    if (reader.getScopeStart() != outer)
        return true;
    reader.exitObjectList();
    return false;
}

// A nested container as its own stream over the object's payload.
std::shared_ptr<files::InputStream> nestedPayload(UbfReader& reader, const UUID& id)
{
    // An empty object counts as absent. The reader steps past the object as soon as the window is
    // open, before the caller has read anything from it.
    const long long size = reader.seekToObject(id, true);
    if (size <= 0)
        return nullptr;
    auto window = reader.openPayload(size);
    reader.skipObject();
    return window;
}

void loadChain(UbfReader& reader, const std::shared_ptr<audio::CompositeAudioProcessor>& chain,
               audio::ProcessorFactory* factory)
{
    if (chain == nullptr)
        return;
    // Set before loadState, so that it is in place while the state is read. When no chain is
    // stored, the chain keeps the contents it had and still gets the factory.
    chain->setProcessorFactory(factory);
    if (auto payload = nestedPayload(reader, processorChainUuid))
        chain->loadState(payload);
}

bool isRegularFile(const std::string& path)
{
    // The overload with an error code is used so that a path that cannot be queried gives false;
    // an exception here would end the whole decode.
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

// The list audioFormat of the reader's current list without its speaker
// descriptions (TimelineCodec::decodeAudioFormat adds them).
audio::AudioFormat readAudioFormat(UbfReader& reader)
{
    audio::AudioFormat format;
    reader.enterObjectList(audioFormatUuid, true);
    const FirstObjects<2> objects(reader, {sampleRateUuid, channelVectorUuid});
    std::vector<uint8_t> bytes;
    // Held back until the layout is accepted. A format without a usable layout is returned with
    // neither, and the callers act on the missing channels: decode refuses the session, clipFormat
    // takes the session's layout.
    double rate = 0.0;
    if (objects.read(0, bytes) && bytes.size() == 8)
    {
        size_t at = 0;
        rate = takeDouble(bytes, at);
    }
    if (objects.read(1, bytes) && bytes.size() >= 2)
    {
        // Two channels need 2 + 2 * 4 = 10 bytes. With 9 the layout is dropped as a whole and not
        // cut down to one channel; bytes beyond the announced count are ignored.
        size_t at = 0;
        const int16_t count = take<int16_t>(bytes, at);
        // A count the bytes do not hold, or wider than the channel masks,
        // gives the empty layout.
        if (count >= 1 && count <= maxSpeakers && bytes.size() >= 2 + size_t(count) * 4)
        {
            format.speakers.resize(size_t(count));
            for (auto& speaker : format.speakers)
                speaker = audio::SpeakerId(take<int32_t>(bytes, at));
            format.sampleRate = rate;
        }
    }
    reader.exitObjectList();
    return format;
}

// What one decode learns of the files its clips name. A session's clips
// mostly name a few files over and over, and the file system is taken to
// stay as it is for the few milliseconds of one decode.
class ClipFiles
{
public:
    // The two content folders are fixed for the life of the object, which is why the path caches
    // can use the stored path alone as their key.
    explicit ClipFiles(const std::string& folder)
        : audioFolder(folder + "/Audio Files"), peakFolder(folder + "/Peak Files")
    {
    }

    // TimelineCodec::validatePath of a stored path in the content folders.
    const std::string& audioPath(const std::string& stored) { return validated(audioPaths, stored, audioFolder); }
    const std::string& peakPath(const std::string& stored) { return validated(peakPaths, stored, peakFolder); }

    bool isRegular(const std::string& path)
    {
        // One lookup both finds and inserts. The false put in for a new path is overwritten at
        // once, so the file system is asked once per path.
        const auto [at, added] = regular.try_emplace(path, false);
        if (added)
            at->second = isRegularFile(path);
        return at->second;
    }

    // The channel count of the WAV file at the path; 0 when it is no regular
    // file or does not open.
    int channels(const std::string& path)
    {
        // The 0 entered first stays when the file is missing or does not open, so a broken file
        // named by hundreds of clips is tried once. isRegular fills a different map, so `at` stays
        // valid across the call.
        const auto [at, added] = fileChannels.try_emplace(path, 0);
        if (added && isRegular(path))
        {
            files::WaveDecoder decoder;
            if (decoder.openFile(files::File(path)))
                at->second = decoder.getFormat().getNumOfChannels();
        }
        return at->second;
    }

    // The stored value of property i of a clip: values read from the same
    // bytes share one held value, as the copies of a clip do (a set replaces
    // a clip's own entry only). A session's clips repeat a few paths,
    // lengths and curvatures.
    template <typename T, size_t N>
    Variant value(const FirstObjects<N>& objects, size_t i, std::vector<uint8_t>& bytes)
    {
        if (!objects.read(i, bytes))
            return {};
        // One cache per property, because the same bytes mean different things for different
        // types: 4 bytes may be a curvature or a short title.
        auto& memo = values[i];
        // Looks straight into `bytes`, so a value seen before costs no string. The view is good
        // only while the buffer is unchanged, which is why the entry below copies it into a key of
        // its own.
        const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (const auto at = memo.find(key); at != memo.end())
            return at->second;
        // Starts out holding a default T, which settles the type before the bytes are read in.
        Variant value{T{}};
        value.fromBinary(bytes);
        // When the cache is full, new values are still read and returned, just not remembered.
        // This bounds the memory for properties that differ from clip to clip, such as titles.
        if (memo.size() < maxRememberedValues)
            memo.emplace(std::string(key), value);
        return value;
    }

    // The format with its speaker descriptions, made once for each distinct
    // layout and rate and shared by the clips that have it.
    const audio::AudioFormat& described(const audio::AudioFormat& format)
    {
        // Rates are matched bit for bit. A plain search is enough, since the list grows only by
        // layouts and rates not met before.
        for (const auto& made : describedFormats)
            if (std::memcmp(&made.sampleRate, &format.sampleRate, sizeof(double)) == 0
                && made.speakers == format.speakers)
                return made;
        describedFormats.push_back(format);
        describedFormats.back().updateSpeakerDescriptions();
        return describedFormats.back();
    }

private:
    using Paths = std::unordered_map<std::string, std::string>;
    // `is_transparent`, together with std::equal_to<>, lets find() take a string_view without
    // building a std::string first. A view and a string of the same characters have to hash alike,
    // so both go through the string_view hash.
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Values = std::unordered_map<std::string, Variant, KeyHash, std::equal_to<>>;
    static constexpr size_t maxRememberedValues = 4096;

    static const std::string& validated(Paths& memo, const std::string& stored, const std::string& folder)
    {
        // The reference returned points into the map, whose elements stay where they are when it
        // grows. readClip relies on this: it holds an audio and a peak path while later calls look
        // up more files.
        auto at = memo.find(stored);
        if (at == memo.end())
            at = memo.emplace(stored, TimelineCodec::validatePath(stored, folder)).first;
        return at->second;
    }

    const std::string audioFolder;
    const std::string peakFolder;
    Paths audioPaths;
    Paths peakPaths;
    std::unordered_map<std::string, bool> regular;
    std::unordered_map<std::string, int> fileChannels;
    // A deque and not a vector, because push_back leaves the references that described() handed
    // out valid.
    std::deque<audio::AudioFormat> describedFormats;
    std::array<Values, clipPropertyCount> values;
};

// The clip's format: the channel count of its file when that opens, the
// stored layout when it fits, else the session's.
audio::AudioFormat clipFormat(audio::AudioFormat stored, const std::string& audioPath,
                              const audio::AudioFormat& session, ClipFiles& clipFiles)
{
    // Replaces a rate that is zero, negative, infinite or not a number. Rate and layout are
    // repaired separately, so a good layout survives a bad rate.
    if (!(std::isfinite(stored.sampleRate) && stored.sampleRate > 0.0))
        stored.sampleRate = session.sampleRate;
    if (stored.getNumOfChannels() < 1 || stored.getNumOfChannels() > maxSpeakers)
        stored.speakers = session.speakers;
    // The file decides the channel count. A clip stored as stereo whose file has 6 channels gets a
    // 6-channel format, still at the stored rate. When the file does not open the count is 0 and
    // the stored layout stands.
    const int channels = clipFiles.channels(audioPath);
    if (channels >= 1 && channels <= maxSpeakers && channels != stored.getNumOfChannels())
    {
        const double rate = stored.sampleRate;
        stored = audio::AudioFormat(channels, rate);
    }
    return clipFiles.described(stored);
}

// One clip of the current clipProperties list; empty when it is left out.
std::shared_ptr<TimelineClip> readClip(UbfReader& reader, int trackIndex, ClipFiles& clipFiles,
                                       const audio::AudioFormat& sessionFormat, std::vector<uint8_t>& bytes)
{
    // Enters and leaves the format's own list, so that the scope is the clip's list again when its
    // objects are looked up on the next line.
    const audio::AudioFormat stored = readAudioFormat(reader);
    const FirstObjects objects(reader, clipObjectIds);
    TimelineClip::StoredValues values;
    // The type given for each property has to match what the rest of the program reads it as.
    // Absent properties stay empty values, which the constructor replaces with those of a new
    // clip.
    values[TimelineClip::audioFilePath] =
        clipFiles.value<std::string>(objects, TimelineClip::audioFilePath, bytes);
    values[TimelineClip::peakFilePath] = clipFiles.value<std::string>(objects, TimelineClip::peakFilePath, bytes);
    values[TimelineClip::title] = clipFiles.value<std::string>(objects, TimelineClip::title, bytes);
    values[TimelineClip::originalLength] = clipFiles.value<int64_t>(objects, TimelineClip::originalLength, bytes);
    values[TimelineClip::crossFadeFunction] =
        clipFiles.value<audio::FadeCurve::FadeFunction>(objects, TimelineClip::crossFadeFunction, bytes);
    values[TimelineClip::startFadeLength] = clipFiles.value<int64_t>(objects, TimelineClip::startFadeLength, bytes);
    values[TimelineClip::startCurvature] = clipFiles.value<float>(objects, TimelineClip::startCurvature, bytes);
    values[TimelineClip::endFadeLength] = clipFiles.value<int64_t>(objects, TimelineClip::endFadeLength, bytes);
    values[TimelineClip::endCurvature] = clipFiles.value<float>(objects, TimelineClip::endCurvature, bytes);
    // Without its two paths and its length no clip can be built, and this ends the whole decode.
    // Bad placement further down only drops the one clip.
    if (!values[TimelineClip::audioFilePath].isType<std::string>()
        || !values[TimelineClip::peakFilePath].isType<std::string>()
        || !values[TimelineClip::originalLength].isType<int64_t>())
        throw Malformed();

    // The scratch buffer again under another name. The last value() call is over, so no key looks
    // into it any more.
    std::vector<uint8_t>& data = bytes;
    if (!objects.read(clipDataIndex, data) || data.size() < size_t(clipDataSize))
        return nullptr;
    size_t at = 0;
    const int64_t sourceStart = take<int64_t>(data, at);
    const int64_t sourceEnd = take<int64_t>(data, at);
    const int64_t sourceOffset = take<int64_t>(data, at);
    const int64_t timelineStart = take<int64_t>(data, at);
    const int64_t timelineEnd = take<int64_t>(data, at);
    const int64_t length = values[TimelineClip::originalLength].get<int64_t>();
    // Empty ranges pass: start and end may be equal. A negative start, an end before its start or
    // a negative length leaves the clip out.
    if (sourceStart < 0 || sourceEnd < sourceStart || timelineStart < 0 || timelineEnd < timelineStart
        || length < 0)
        return nullptr;

    // The path to open, which may differ from the stored one when the file was found only by its
    // name in the content folder.
    const std::string& audioPath =
        clipFiles.audioPath(values[TimelineClip::audioFilePath].getReference<std::string>());
    const std::string& peakPath = clipFiles.peakPath(values[TimelineClip::peakFilePath].getReference<std::string>());
    // The id is taken from its fixed place at byte 40, not from the end of the data, so longer
    // data still gives the right one.
    auto clip = std::make_shared<TimelineClip>(UUID::fromBytes(data.data() + clipDataSize - 16), trackIndex,
                                               timelineStart, files::File(audioPath), files::File(peakPath),
                                               clipFormat(stored, audioPath, sessionFormat, clipFiles), length,
                                               values);
    // A file found in the content folders is saved under where it was
    // found; a missing one keeps its stored path.
    if (clipFiles.isRegular(audioPath))
        clip->setProperty(TimelineClip::audioFilePath, audioPath, true);
    if (clipFiles.isRegular(peakPath))
        clip->setProperty(TimelineClip::peakFilePath, peakPath, true);
    // The constructor takes just a start and a whole length, so the trimmed ranges are set here,
    // before the clip reaches the session and its lock matters.
    clip->sourceStart = sourceStart;
    clip->sourceEnd = sourceEnd;
    clip->timelineStart = timelineStart;
    clip->timelineEnd = timelineEnd;
    // The offset wrapped into the source range, without overflow for any
    // stored values.
    int64_t range = 0;
    // An empty range gets offset 0, as the remainder below would divide by zero.
    if (__builtin_sub_overflow(sourceEnd, sourceStart, &range) || range <= 0)
        clip->sourceOffset = 0;
    else
    {
        // The remainder has the sign of the offset, so a negative one is lifted by the range. For
        // a source from 100 to 500 the range is 400: offset 950 becomes 150, and -30 becomes 370.
        const int64_t r = sourceOffset % range;
        clip->sourceOffset = r < 0 ? r + range : r;
    }
    return clip;
}

void readCurve(const std::vector<uint8_t>& bytes, TimelineTrack& track)
{
    size_t at = 0;
    // Less than the curve id and the count: no curve is created at all.
    if (bytes.size() < 6)
        return;
    const auto curveId = TimelineTrack::AutomationCurveId(take<int16_t>(bytes, at));
    // The smaller of what is announced and what fits: 66 bytes hold (66 - 6) / 20 = 3 points even
    // when 10 are announced, and a negative count gives none. This also keeps the reserve below
    // from asking for memory on the word of the file.
    const int32_t announced = take<int32_t>(bytes, at);
    // Never more points than the bytes hold.
    const size_t count = std::min<size_t>(size_t(std::max(announced, 0)), (bytes.size() - at) / pointSize);
    // Created even when no points follow, so an empty curve comes back as an empty curve.
    auto& curve = track.createAutomationCurve(curveId);
    curve.points.reserve(count);
    // Until a position is no number the points held are in order, and one
    // at or after the last (as the writer stores them) goes at the end.
    bool ordered = true;
    for (size_t i = 0; i < count; ++i)
    {
        audio::AutomationCurve::Point point;
        point.position = takeDouble(bytes, at);
        point.value = takeFloat(bytes, at);
        point.inBend = takeFloat(bytes, at);
        point.outBend = takeFloat(bytes, at);
        // Once false it stays false: with a position that is not a number among the points,
        // comparing with the last one no longer tells that all are in order.
        ordered = ordered && !std::isnan(point.position);
        if (ordered && (curve.points.empty() || curve.points.back().position <= point.position))
        {
            curve.points.push_back(point);
            continue;
        }
        // Inserting behind equal positions keeps them in file order. With 1.0 and 3.0 held, a
        // point at 2.0 goes between them, and a second one at 2.0 goes after the first.
        const auto after = std::upper_bound(curve.points.begin(), curve.points.end(), point.position,
                                            [](double p, const auto& q) { return p < q.position; });
        curve.points.insert(after, point);
    }
}

void readTrack(UbfReader& reader, Timeline& session, audio::ProcessorFactory* factory, ClipFiles& clipFiles,
               TimelineCodec::DecodeReport& report)
{
    auto track = std::make_shared<TimelineTrack>();
    reader.readProperties(track.get(), trackIds);
    // The track joins the session before its clips are read, because insertClip needs it there and
    // the clips carry its index.
    session.addTrack(track);
    const int trackIndex = session.getNumTracks() - 1;

    std::vector<uint8_t> sends;
    if (readObject(reader, sendLevelsUuid, sends))
    {
        // No more than the two buses, and only whole floats: 7 bytes give one level.
        const size_t count = std::min<size_t>(2, sends.size() / 4);
        size_t at = 0;
        for (size_t i = 0; i < count; ++i)
        {
            // The list is extended only as far as levels were stored; a level the file does not
            // hold keeps what the new track started with.
            if (track->sendLevels.size() < i + 1)
                track->sendLevels.resize(i + 1, 0.0f);
            track->sendLevels[i] = takeFloat(sends, at);
        }
    }
    loadChain(reader, track->processorChain, factory);

    reader.enterObjectList(curveListUuid, true);
    std::vector<uint8_t> bytes;
    // Each search goes on from where the reader stands, so the object has to be skipped before the
    // next turn to reach the following curve.
    for (long long size; (size = reader.seekToObject(curvePropertiesUuid, false)) > 0;)
    {
        bytes.clear();
        if (!reader.getStream()->readBytes(bytes, size))
            break;
        reader.skipObject();
        readCurve(bytes, *track);
    }
    reader.exitObjectList();

    // Fetched once per track as the fallback for clips whose stored rate or layout is unusable.
    const audio::AudioFormat sessionFormat = session.getAudioFormat();
    const int clips = reader.enterObjectList(clipListUuid, true);
    // Bounded twice: by the announced count and by the members really there. A list that announces
    // a million clips and holds three ends after three.
    for (int i = 0; i < clips && enterMember(reader, clipPropertiesUuid); ++i)
    {
        auto clip = readClip(reader, trackIndex, clipFiles, sessionFormat, bytes);
        // Left before the result is looked at, so a clip that is dropped leaves the reader in the
        // same place as one that is kept.
        reader.exitObjectList();
        if (clip == nullptr)
            ++report.leftOutClips;
        else
            session.insertClip(std::move(clip), false);
    }
    reader.exitObjectList();
}
} // namespace

// On false the stream may already hold part of a session, so the caller must not take its contents
// for a file.
bool TimelineCodec::encode(Timeline* session, const std::shared_ptr<files::OutputStream>& stream)
{
    if (session == nullptr || stream == nullptr)
        return false;
    // The header and the outermost list do not depend on the session, so they are written before
    // the lock is taken.
    UbfWriter writer(stream);
    if (!writer.writeHeader() || !writer.enterObjectList(multitrackSessionUuid))
        return false;
    try
    {
        // One consistent state: edits wait while the structure is written.
        const std::lock_guard lock(session->getSessionLock());
        // A buffer in memory gets room for the whole file at once instead of
        // being moved as it doubles; room it does not fill costs no pages.
        if (auto* memory = dynamic_cast<files::MemoryStream*>(stream.get()))
            memory->reserve(memory->getPosition() + estimatedSize(*session));
        writer.enterObjectList(projectDataUuid);
        writeAudioFormat(writer, session->getAudioFormat());
        writer.writeProperties(session, sessionIds);
        writer.exitObjectList();

        writer.enterObjectList(busListUuid);
        // The buses carry no id of their own in the file. Decode hands them out by position, so
        // this order must stay as it is.
        for (const auto id : {Timeline::MasterBus, Timeline::AuxiliaryBus})
        {
            const auto bus = session->getBus(id);
            writer.enterObjectList(busDataUuid);
            writer.writeProperties(bus.get(), busIds);
            writeChain(writer, bus->processorChain);
            writer.exitObjectList();
        }
        writer.exitObjectList();

        writer.enterObjectList(clipGroupsListUuid);
        for (const auto& group : session->clipGroups)
        {
            std::vector<uint8_t> bytes;
            // The same form as a channel layout: a 16-bit count, then the entries, here 16 bytes
            // each. A group of three clips takes 2 + 48 = 50 bytes.
            const size_t count = std::min<size_t>(group.size(), 32767);
            put<int16_t>(bytes, int16_t(count));
            for (size_t i = 0; i < count; ++i)
            {
                const auto b = group[i].getBytes();
                bytes.insert(bytes.end(), b.begin(), b.end());
            }
            writeBytes(writer, clipGroupDataUuid, bytes);
        }
        writer.exitObjectList();

        writeNested(writer, anchorListUuid, [&](const std::shared_ptr<files::OutputStream>& window) {
            return session->saveAnchorState(window);
        });

        writer.enterObjectList(trackListUuid);
        // Shared by the clips of all tracks; clipBytes rewinds it for each one.
        const auto scratch = std::make_shared<files::MemoryStream>();
        // The 2 is the number of buses written above, and readTrack takes no more than that many
        // send levels.
        for (const auto& track : session->getTracks())
            writeTrack(writer, *track, 2, track->clips, scratch);
        writer.exitObjectList();
    }
    catch (const Malformed&)
    {
        return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    writer.exitObjectList();
    // The result of most writes above is not looked at where they happen. The writer remembers a
    // failure, and it is asked here once, along with whether every list was closed.
    return !writer.hasFailed() && writer.getOpenDepth() == 0;
}

std::shared_ptr<Timeline> TimelineCodec::decode(const std::shared_ptr<files::InputStream>& stream,
                                                audio::ProcessorFactory* factory, const std::string& folder,
                                                DecodeReport* report)
{
    DecodeReport local;
    // Lets the code below count without asking whether the caller wanted a report. It is reset
    // before the first return, so a caller never sees counts of an earlier decode.
    DecodeReport& told = report != nullptr ? *report : local;
    told = {};
    if (stream == nullptr)
        return nullptr;
    try
    {
        UbfReader reader(stream);
        if (!reader.hasValidHeader())
            return nullptr;
        auto session = std::make_shared<Timeline>();

        reader.enterObjectList(multitrackSessionUuid, true);
        reader.enterObjectList(projectDataUuid, true);
        const audio::AudioFormat format = decodeAudioFormat(reader);
        // A session cannot do without its format, as clips with a broken one fall back on it, so
        // this refuses the whole input.
        if (!(std::isfinite(format.sampleRate) && format.sampleRate > 0.0) || format.getNumOfChannels() < 1
            || format.getNumOfChannels() > maxSpeakers)
            throw Malformed();
        // Has to come before the tracks: readTrack asks the session for its format.
        session->setAudioRenderFormat(format);
        reader.readProperties(session.get(), sessionIds);
        reader.exitObjectList();
        // The 120 covers a missing tempo; one that is stored but zero, negative or not finite is
        // replaced below.
        const float tempo = session->getProperty<float>(Timeline::tempo, 120.0f);
        if (!(std::isfinite(tempo) && tempo > 0.0f))
            session->setProperty(Timeline::tempo, 120.0f, true);
        // Either number of the meter becomes 4 when it is stored as 0 or less, so nothing that
        // divides by it meets a zero.
        for (const int meter : {int(Timeline::meterNumerator), int(Timeline::meterDenominator)})
            if (session->getProperty<int32_t>(meter, 4) < 1)
                session->setProperty(meter, int32_t(4), true);
        // Just the last part of the stored name is kept: "../mix/song" becomes "song".
        session->setProperty(
            Timeline::sessionFilename,
            plainFileName(session->getProperty<std::string>(Timeline::sessionFilename, std::string())), true);

        // Exactly two buses: further stored ones are ignored.
        const int buses = reader.enterObjectList(busListUuid, true);
        // Fewer stored buses are fine too: the session has both from the start, and one that is
        // not in the file keeps its defaults.
        for (int i = 0; i < std::min(buses, 2) && enterMember(reader, busDataUuid); ++i)
        {
            const auto bus = session->getBus(Timeline::DefaultBussID(i));
            reader.readProperties(bus.get(), busIds);
            loadChain(reader, bus->processorChain, factory);
            reader.exitObjectList();
        }
        reader.exitObjectList();

        reader.enterObjectList(clipGroupsListUuid, true);
        std::vector<uint8_t> bytes;
        for (long long size; (size = reader.seekToObject(clipGroupDataUuid, false)) > 0;)
        {
            bytes.clear();
            if (!reader.getStream()->readBytes(bytes, size))
                break;
            reader.skipObject();
            size_t at = 0;
            // With fewer than 2 bytes this gives 0, and the size is tested again below before 2 is
            // subtracted from it, which would wrap around for an unsigned size.
            const int16_t announced = take<int16_t>(bytes, at);
            // As many ids as announced, but no more than the bytes hold: 50 bytes give (50 - 2) /
            // 16 = 3 even if 5 are announced.
            const size_t count = bytes.size() < 2 ? 0
                                                  : std::min<size_t>(size_t(std::max<int16_t>(announced, 0)),
                                                                     (bytes.size() - 2) / 16);
            std::vector<UUID> group;
            group.reserve(count);
            for (size_t i = 0; i < count; ++i)
                group.push_back(UUID::fromBytes(bytes.data() + 2 + i * 16));
            session->clipGroups.push_back(std::move(group));
        }
        reader.exitObjectList();

        // Without stored anchors the session keeps the ones it was made with.
        if (auto anchors = nestedPayload(reader, anchorListUuid))
            session->loadAnchorState(anchors);

        // One for all tracks, so a file used on several of them is checked and opened once. It
        // ends with this decode, and the next one asks the file system afresh.
        ClipFiles clipFiles(folder);
        const int tracks = reader.enterObjectList(trackListUuid, true);
        for (int i = 0; i < tracks && enterMember(reader, trackDataUuid); ++i)
        {
            // Adds to the same report for each track, so the count of dropped clips is that of the
            // whole session.
            readTrack(reader, *session, factory, clipFiles, told);
            reader.exitObjectList();
        }
        reader.exitObjectList();
        // Closes the session list, the first one entered; the exit before it closed the track
        // list.
        reader.exitObjectList();
        return session;
    }
    catch (const std::exception&)
    {
        // A session built halfway is released here, so the caller gets a complete one or none.
        return nullptr;
    }
}

audio::AudioFormat TimelineCodec::decodeAudioFormat(UbfReader& reader)
{
    // The descriptions are added here for a single format. Clips get theirs through
    // ClipFiles::described, which makes them once per distinct format.
    audio::AudioFormat format = readAudioFormat(reader);
    format.updateSpeakerDescriptions();
    return format;
}

std::string TimelineCodec::validatePath(const std::string& path, const std::string& folder)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and its path is kept.
    if (!path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
        return path;
    // Only the file name is carried over: a missing "/old/take1.wav" becomes "take1.wav" in the
    // folder. Whether a file is there is not checked here; readClip asks that separately.
    return folder + "/" + files::File(path).getFileName();
}

std::string TimelineCodec::plainFileName(const std::string& name)
{
    std::string last = files::File(name).getFileName();
    // These two name a directory and not a file, so they are treated as no name at all.
    if (last == "." || last == "..")
        return {};
    return last;
}
} // namespace velk::editing
