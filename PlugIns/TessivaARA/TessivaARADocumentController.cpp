/*
 * Saves audio modifications to the host's archive and restores them. The stream holds a record
 * count, then per record a zero-terminated id, frame count, channel count, sample rate, audio
 * blocks, anchor state and view state. Writer and Reader remember the first failure, so later
 * calls do nothing. Restoring reads a whole record into temporary content before it touches the
 * clip, then notifies the modification and its playback regions. Store and restore must keep the
 * same field order and widths. The controller also starts and closes the shared application object
 * when asked to.
 */
#include "PlugIns/TessivaARA/TessivaARADocumentController.h"
#include "PlugIns/TessivaARA/TessivaARAApplication.h"

#include "core/files/MemoryStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velk::ara
{
namespace
{
static_assert(std::endian::native == std::endian::little, "the archive is written in the machine's byte order");

// Once a write fails, ok stays false and later calls skip the stream. A caller can therefore write
// many fields and test ok once at the end.
class Writer
{
public:
    explicit Writer(ArchiveOutputStream& s) : stream(s) {}
    template <typename T>
    bool value(T v)
    {
        return ok && (ok = stream.write(&v, sizeof v));
    }
    bool bytes(const void* data, size_t size) { return ok && (ok = size == 0 || stream.write(data, size)); }
    bool text(const std::string& s) { return bytes(s.data(), s.size()) && value<uint8_t>(0); }
    bool ok = true;

private:
    ArchiveOutputStream& stream;
};

// Counterpart of Writer: a failed read or a call to fail() leaves ok false, and no later call
// reads on from a wrong position.
class Reader
{
public:
    explicit Reader(ArchiveInputStream& s) : stream(s) {}
    template <typename T>
    bool value(T& v)
    {
        return ok && (ok = stream.read(&v, sizeof v));
    }
    bool bytes(void* data, size_t size) { return ok && (ok = size == 0 || stream.read(data, size)); }
    // Up to the zero byte; never longer than the stream.
    bool text(std::string& s)
    {
        s.clear();
        for (;;)
        {
            char c = 0;
            if (!value(c))
                return false;
            if (c == 0)
                return true;
            s.push_back(c);
        }
    }
    uint64_t remaining() const { return stream.remaining(); }
    // Marks data that was read but is not acceptable, and returns false so that a caller can
    // return the result directly.
    bool fail() { return ok = false; }
    bool ok = true;

private:
    ArchiveInputStream& stream;
};

// The smallest record: an empty id, no audio and no anchor state.
constexpr uint64_t minimumRecordBytes = 1 + 8 + 4 + 8 + 4 + 1 + 1 + 8 + 8 + 4 + 4;

// Holds the view fields until the whole record has been accepted. The field widths are those of
// the archive.
struct ViewState
{
    int8_t tool = 0;
    int8_t viewMode = 0;
    int64_t visibleStart = 0;
    int64_t visibleEnd = 0;
    float verticalMin = -1.0f;
    float verticalMax = 1.0f;
};

// Reads the audio, anchors and view state of one record into content and
// state; the clip is used only for its temporary storage.
bool readRecordBody(Reader& in, audio::AudioClip& clip, ClipContent& content, ViewState& state)
{
    int64_t frames = 0;
    int32_t channels = 0;
    double rate = 0.0;
    if (!in.value(frames) || !in.value(channels) || !in.value(rate))
        return false;
    // Checked before anything is allocated. The frame count is compared by division because
    // multiplying it could overflow: with 8000 bytes left, two channels allow at most 8000 / (4 *
    // 2) = 1000 frames. The channel test comes first, so the divisor is never zero. NaN would pass
    // both rate comparisons, hence isfinite.
    if (channels < 1 || channels > TessivaARADocumentController::maxChannels || !std::isfinite(rate) || rate <= 0.0
        || rate > TessivaARADocumentController::maxSampleRate
        || frames < 0 || static_cast<uint64_t>(frames) > in.remaining() / (4u * static_cast<uint64_t>(channels)))
        return in.fail();
    audio::AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.sampleRate = rate;
    ClipContentWriter writer(clip, format);
    if (!writer.ok())
        return in.fail();
    Signal32 block;
    for (int64_t done = 0; done < frames;)
    {
        int32_t n = 0;
        if (!in.value(n))
            return false;
        // A block has at least one frame, so the loop advances, and no more than are still due:
        // with 1000 frames declared and 900 done, a block of 101 is refused. The blocks therefore
        // add up to exactly the declared count.
        if (n < 1 || n > TessivaARADocumentController::blockFrames || n > frames - done
            || static_cast<uint64_t>(n) * 4u * static_cast<uint64_t>(channels) > in.remaining())
            return in.fail();
        if (block.getNumOfChannels() != channels || block.getNumOfSamples() != n)
            block.setSize(channels, n);
        // Samples are stored channel after channel within a block, not interleaved.
        for (int c = 0; c < channels; ++c)
            if (!in.bytes(block.getWritePointer(c), static_cast<size_t>(n) * sizeof(float)))
                return false;
        writer.write(block);
        done += n;
    }
    int32_t anchorBytes = 0;
    if (!in.value(anchorBytes))
        return false;
    // Tested before the vector is sized, so a wrong length cannot cause an allocation larger than
    // the rest of the stream.
    if (anchorBytes < 0 || static_cast<uint64_t>(anchorBytes) > in.remaining())
        return in.fail();
    std::vector<uint8_t> anchorState(static_cast<size_t>(anchorBytes));
    if (!in.bytes(anchorState.data(), anchorState.size()))
        return false;
    if (!in.value(state.tool) || !in.value(state.viewMode) || !in.value(state.visibleStart)
        || !in.value(state.visibleEnd) || !in.value(state.verticalMin) || !in.value(state.verticalMax))
        return false;
    if (!std::isfinite(state.verticalMin) || !std::isfinite(state.verticalMax))
        return in.fail();
    content.anchors.clear();
    // Anchor state that is too short or lacks the leading tag is not an error; the record is
    // restored with no anchors.
    if (anchorState.size() >= 4 && std::memcmp(anchorState.data(), "UBRF", 4) == 0)
    {
        AnchorSupport anchors;
        anchors.loadAnchorState(
            std::make_shared<files::MemoryStream>(anchorState.data(), static_cast<int>(anchorState.size())));
        content.anchors = anchors.getAnchorList();
    }
    // Segments are committed only after every field has been read and checked.
    if (!writer.finish(content))
        return in.fail();
    return true;
}
} // namespace

std::unique_ptr<AudioModification> TessivaARADocumentController::doCreateAudioModification(
    AudioSource& source, std::string persistentId, const void* hostReference, const AudioModification* toClone)
{
    // The cast gives null when there is nothing to clone or it is of another type, and the new
    // modification then starts from the source.
    return std::make_unique<TessivaARAAudioModification>(
        source, std::move(persistentId), hostReference, dynamic_cast<const TessivaARAAudioModification*>(toClone));
}

TessivaARADocumentController::TessivaARADocumentController(const HostInstance& host, bool application)
    : DocumentController(host), withApplication(application)
{
    if (withApplication)
        getApp();
}

TessivaARADocumentController::~TessivaARADocumentController()
{
    // The pointer is null when an earlier onClose has already deleted the object.
    if (withApplication && g_araApp != nullptr)
        g_araApp->onClose();
}

bool TessivaARADocumentController::doStoreObjectsToStream(ArchiveOutputStream& stream, const StoreObjectsFilter* filter)
{
    auto* archiving = getHostInstance().archiving;
    const auto progress = [&](float value) {
        if (archiving != nullptr)
            archiving->notifyDocumentArchivingProgress(value);
    };
    std::vector<TessivaARAAudioModification*> modifications;
    // Collected first because the count precedes the records and must match them. Without a filter
    // the list stays empty and the archive holds just a count of 0.
    if (filter != nullptr)
        for (auto* m : filter->modifications)
            if (auto* own = dynamic_cast<TessivaARAAudioModification*>(m); own != nullptr && own->clip != nullptr)
                modifications.push_back(own);
    Writer out(stream);
    const auto count = static_cast<int64_t>(modifications.size());
    if (!out.value(count))
        return false;
    Signal32 block;
    for (int64_t i = 0; i < count; ++i)
    {
        auto& modification = *modifications[static_cast<size_t>(i)];
        auto& clip = *modification.clip;
        // A clip that yields no reader is still stored, with 0 frames and the clip's own channel
        // count, so its anchors and view state are kept.
        auto reader = clip.createAudioReader(0);
        const int64_t frames = reader != nullptr ? reader->getNumOfSourceSamples() : 0;
        const int32_t channels = reader != nullptr ? reader->getFormat().getNumOfChannels() : clip.getNumOfChannels();
        out.text(modification.getPersistentId());
        out.value(frames);
        out.value(channels);
        out.value(clip.getAudioFormat().sampleRate);
        // Testing out.ok here stops reading audio as soon as a write has failed.
        for (int64_t done = 0; done < frames && out.ok;)
        {
            const int n = static_cast<int>(std::min<int64_t>(blockFrames, frames - done));
            if (block.getNumOfChannels() != channels || block.getNumOfSamples() != n)
                block.setSize(channels, n);
            reader->read(block);
            out.value(static_cast<int32_t>(n));
            for (int c = 0; c < channels; ++c)
                out.bytes(block.getReadPointer(c), static_cast<size_t>(n) * sizeof(float));
            done += n;
        }
        // The anchor state goes through memory because its length must be written before its
        // bytes.
        auto anchors = std::make_shared<files::MemoryStream>(1024);
        clip.saveAnchorState(anchors);
        out.value(static_cast<int32_t>(anchors->getLength()));
        out.bytes(anchors->getData(), static_cast<size_t>(anchors->getLength()));
        out.value(static_cast<int8_t>(modification.tool));
        out.value(static_cast<int8_t>(modification.viewMode));
        out.value(static_cast<int64_t>(modification.visibleRangeStart));
        out.value(static_cast<int64_t>(modification.visibleRangeEnd));
        out.value(modification.verticalRangeMin);
        out.value(modification.verticalRangeMax);
        // One test covers the whole record, since Writer keeps the first failure.
        if (!out.ok)
            return false;
        // With four records this reports 0, 0.25, 0.5 and 0.75; the call after the loop reports 1.
        progress(static_cast<float>(i) / static_cast<float>(count));
    }
    progress(1.0f);
    return true;
}

// Records are applied one at a time, so a failure in the third returns false with the first two
// already restored.
bool TessivaARADocumentController::doRestoreObjectsFromStream(ArchiveInputStream& stream,
                                                              const RestoreObjectsFilter* filter)
{
    auto* archiving = getHostInstance().archiving;
    const auto progress = [&](float value) {
        if (archiving != nullptr)
            archiving->notifyDocumentUnarchivingProgress(value);
    };
    Reader in(stream);
    int64_t count = 0;
    if (!in.value(count))
        return false;
    // Bounds the count by the smallest possible record, 51 bytes: with 510 bytes left, a count of
    // 11 is refused before the loop starts.
    if (count > 0 && static_cast<uint64_t>(count) > in.remaining() / minimumRecordBytes)
        return false;
    for (int64_t i = 0; i < count; ++i)
    {
        progress(static_cast<float>(i) / static_cast<float>(count));
        std::string id;
        if (!in.text(id) || filter == nullptr)
            return false;
        // A record carries no total length, so one with an unknown id cannot simply be skipped;
        // the restore ends here.
        auto* modification = dynamic_cast<TessivaARAAudioModification*>(filter->find(id));
        if (modification == nullptr || modification->clip == nullptr)
            return false;
        ClipContent content;
        ViewState state;
        if (!readRecordBody(in, *modification->clip, content, state))
            return false;
        // The clip object stays the same and only its content changes, so pointers to it remain
        // valid.
        replaceClipContent(*modification->clip, content);
        modification->tool = state.tool;
        modification->viewMode = state.viewMode;
        modification->visibleRangeStart = state.visibleStart;
        modification->visibleRangeEnd = state.visibleEnd;
        modification->verticalRangeMin = state.verticalMin;
        modification->verticalRangeMax = state.verticalMax;
        // Sent after the clip and view state are both in place, so listeners that react at once
        // see the restored values.
        modification->notifyContentChanged(scope::signalChanged);
        for (auto* region : modification->getPlaybackRegions())
            region->notifyContentChanged(scope::signalChanged);
    }
    progress(1.0f);
    return !stream.failed();
}

bool MemoryArchiveOutputStream::write(const void* data, size_t size)
{
    // With a limit of 100 and 90 bytes held, 10 more fit and 11 fail. Taking the minimum keeps the
    // subtraction from wrapping around. A refused write adds nothing, and all later ones fail too.
    if (failure || size > limit - std::min(limit, bytes.size()))
        return !(failure = true);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
}

bool MemoryArchiveInputStream::read(void* out, size_t count)
{
    // Comparing with the bytes left avoids the overflow that position + count could have. A read
    // that is too long copies nothing and makes later reads fail.
    if (failure || count > size - position)
        return !(failure = true);
    // Returns before memcpy, which must not be given null pointers even for zero bytes.
    if (count == 0)
        return true;
    std::memcpy(out, data + position, count);
    position += count;
    return true;
}
} // namespace velk::ara
