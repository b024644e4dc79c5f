/*
 * Fills a modification's clip from a host audio source and swaps new content into an existing
 * clip. ClipContentWriter first gathers blocks in a separate store, finish turns them into
 * segments, and replaceClipContent then puts these into the clip under its mutex, so a failed load
 * leaves the old audio alone. The modification listens to its source, so a clip made before
 * samples were available is filled once the host enables access.
 */
#include "PlugIns/TessivaARA/TessivaARAAudioModification.h"

#include "document/TemporaryAudio.h"

#include <algorithm>
#include <cstring>

namespace velk::ara
{
namespace
{
constexpr int blockFrames = 0x10000;

audio::AudioFormat defaultFormat(int channels, double rate)
{
    audio::AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.sampleRate = rate;
    return format;
}
} // namespace

ClipContentWriter::ClipContentWriter(audio::AudioClip& target, const audio::AudioFormat& contentFormat)
    : clip(target), format(contentFormat)
{
    auto manager = clip.getSegmentManager();
    // Without a segment manager or a store the writer stays null and ok() reports false; write
    // must not be called then.
    store = manager != nullptr ? manager->create(manager, audio::NumberFormat::Float32) : nullptr;
    if (store == nullptr)
        return;
    store->setFormat(format);
    writer = store->createAudioWriter();
}

bool ClipContentWriter::finish(ClipContent& content)
{
    if (writer == nullptr || writer->hasWriteFailed())
        return false;
    content.format = format;
    content.segments.clear();
    // Nothing is committed for zero frames: the content then has a format but no segments, which
    // replaceClipContent turns into an empty clip.
    if (frames > 0)
    {
        content.segments = clip.getSegmentManager()->commit(store);
        if (content.segments.size() != static_cast<size_t>(format.getNumOfChannels()))
            return false;
    }
    return true;
}

void replaceClipContent(audio::AudioClip& clip, const ClipContent& content)
{
    clip.initChange(false, "Load");
    {
        const std::lock_guard<std::recursive_mutex> lock(clip.getMutex());
        const long long length = clip.getLength();
        // The old audio goes before the format changes, so the new channel layout is applied to an
        // empty clip.
        if (length > 0)
            clip.deleteTimeRange(ChannelSelection {}, { 0, length }, false);
        clip.setFormat(content.format);
        for (size_t c = 0; c < content.segments.size(); ++c)
            clip.insertSegment(clip.getSingleChannelSelection(static_cast<int>(c)), 0, content.segments[c], false);
        clip.setAnchorList(content.anchors);
    }
    clip.commitChange();
}

TessivaARAAudioModification::TessivaARAAudioModification(AudioSource& source, std::string persistentId,
                                                         const void* hostReference,
                                                         const TessivaARAAudioModification* toClone)
    : AudioModification(source, std::move(persistentId), hostReference)
{
    if (toClone != nullptr && toClone->clip != nullptr)
    {
        // A clone copies the other modification's clip, edits included, and does not read the
        // source. View settings are not taken over; the visible range covers the whole copy.
        clip = std::make_shared<audio::AudioClip>(*toClone->clip);
        visibleRangeEnd = clip->getLength();
    }
    else
    {
        clip = std::make_shared<audio::AudioClip>();
        if (source.hasValidFormat())
            clip->setFormat(defaultFormat(source.getChannelCount(), source.getSampleRate()));
        if (source.isSampleAccessEnabled())
            loadSource(source);
    }
    verticalRangeMin = -1.0f;
    verticalRangeMax = 1.0f;
    source.listeners.add(this);
}

TessivaARAAudioModification::~TessivaARAAudioModification()
{
    getAudioSource().listeners.remove(this);
}

void TessivaARAAudioModification::loadSource(AudioSource& source)
{
    if (!source.hasValidFormat())
        return;
    const int channels = source.getChannelCount();
    const auto format = defaultFormat(channels, source.getSampleRate());
    ClipContentWriter writer(*clip, format);
    if (!writer.ok())
        return;
    bool titled = false;
    if (source.isSampleAccessEnabled())
    {
        auto* access = source.getDocumentController().getHostInstance().audioAccess;
        auto reader = access != nullptr ? access->createAudioReader(source) : nullptr;
        const long long total = source.getSampleCount();
        // Blocks hold at most 65536 frames: a source of 150000 is read as 65536, 65536 and 18928.
        // The lower bound of 1 keeps the buffer from having no frames when the source is empty.
        Signal32 block(channels, static_cast<int>(std::min<long long>(blockFrames, std::max(total, 1LL))));
        std::vector<float*> pointers(static_cast<size_t>(channels));
        for (long long p = 0; p < total; p += blockFrames)
        {
            const int count = static_cast<int>(std::min<long long>(blockFrames, total - p));
            if (count != block.getNumOfSamples())
                block.setSize(channels, count);
            // Fetched again for each block because setSize may have moved the samples.
            for (int c = 0; c < channels; ++c)
                pointers[static_cast<size_t>(c)] = block.getWritePointer(c);
            // Silence is written at full block length, so the audio after a failed block keeps its
            // position.
            if (reader == nullptr || !reader->readSamples(p, count, pointers.data()))
                for (int c = 0; c < channels; ++c)
                    std::fill_n(pointers[static_cast<size_t>(c)], count, 0.0f);
            writer.write(block);
        }
        titled = true;
    }
    ClipContent content;
    if (!writer.finish(content))
        return;
    // replaceClipContent overwrites the anchor list, so the clip's present anchors are carried
    // over in the content.
    content.anchors = clip->getAnchorList();
    replaceClipContent(*clip, content);
    if (titled)
        clip->setProperty(audio::AudioClip::ShownNameProperty, Variant(source.getName()), true);
    visibleRangeStart = 0;
    visibleRangeEnd = clip->getLength();
}

void TessivaARAAudioModification::didEnableAudioSourceSamplesAccess(AudioSource* source, bool enable)
{
    // Only an empty clip is filled; otherwise switching access off and on would overwrite restored
    // or edited audio with the source.
    if (enable && source != nullptr && clip != nullptr && clip->getLength() == 0)
        loadSource(*source);
}
} // namespace velk::ara
