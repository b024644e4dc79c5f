/*
 * Keeps the host's model objects linked to each other while they are created, changed and
 * destroyed. The DocumentController owns them through the unique_ptr lists of its Document; among
 * themselves they use plain pointers and references, which constructors enter in the other
 * object's list and destructors take out again. An object must therefore go before the one it
 * refers to: regions before their modification, modifications before their source. Content changes
 * reach an object's own listeners directly, while those meant for the host are queued until
 * notifyModelUpdates().
 */
#include "PlugIns/TessivaARA/ARAInterfaces.h"

#include <algorithm>
#include <utility>

namespace velk::ara
{
namespace
{
// Runs before() and then deletes the item when the list owns it; false when
// it does not (nothing runs).
template <typename T, typename Before>
bool eraseOwned(std::vector<std::unique_ptr<T>>& list, const T* item, Before&& before)
{
    const auto owns = [&](const auto& p) { return p.get() == item; };
    if (std::find_if(list.begin(), list.end(), owns) == list.end())
        return false;
    before();
    // Searches again by pointer instead of keeping the iterator from above, because before() runs
    // listener code that could change the list and invalidate it.
    std::erase_if(list, owns);
    return true;
}
} // namespace

AudioSource::AudioSource(DocumentController& owner, Properties properties)
    : controller(owner), props(std::move(properties))
{
}

// The upper limit on the rate is inclusive and a count of 0 passes, so an empty source is valid. A
// NaN or infinite rate is turned down by isfinite.
bool AudioSource::hasValidFormat() const noexcept
{
    return props.channels >= 1 && props.channels <= 64 && std::isfinite(props.sampleRate) && props.sampleRate > 0.0
           && props.sampleRate <= 1536000.0
           && props.sampleCount >= 0;
}

void AudioSource::enableAudioSourceSamplesAccess(bool enable)
{
    // The flag is set first, so a listener that asks isSampleAccessEnabled() sees the new state.
    // Listeners are called even when the value stays the same.
    sampleAccess = enable;
    listeners.call([&](AudioSourceListener& l) { l.didEnableAudioSourceSamplesAccess(this, enable); });
}

AudioModification::AudioModification(AudioSource& audioSource, std::string id, const void* reference)
    : source(audioSource), persistentId(std::move(id)), hostReference(reference)
{
    source.modifications.push_back(this);
}

// Writes to the source's list, so the source must still exist here.
AudioModification::~AudioModification()
{
    std::erase(source.modifications, this);
}

void AudioModification::notifyContentChanged(uint32_t scopeFlags)
{
    listeners.call([&](AudioModificationListener& l) { l.didUpdateAudioModificationContent(this, scopeFlags); });
}

PlaybackRegion::PlaybackRegion(AudioModification& owner, RegionSequence* regionSequence, Properties properties)
    : modification(owner), sequence(regionSequence), props(std::move(properties))
{
    modification.regions.push_back(this);
    if (sequence != nullptr)
        sequence->regions.push_back(this);
}

// Reaches into both the modification and the sequence, so both must outlive the region. When a
// Document is destroyed this holds through its member order: playbackRegions is declared last and
// so destroyed first.
PlaybackRegion::~PlaybackRegion()
{
    std::erase(modification.regions, this);
    if (sequence != nullptr)
        std::erase(sequence->regions, this);
}

// Start times may be negative, and a duration of 0 still counts as valid.
bool PlaybackRegion::hasValidTimes() const noexcept
{
    const double values[] = { props.startInModificationTime, props.durationInModificationTime,
                              props.startInPlaybackTime, props.durationInPlaybackTime };
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return props.durationInPlaybackTime >= 0.0 && props.durationInModificationTime >= 0.0;
}

void PlaybackRegion::updateProperties(const Properties& properties)
{
    // Stored unchecked and before the call, so listeners read the new values from the region and
    // use hasValidTimes() to judge them.
    props = properties;
    listeners.call([&](PlaybackRegionListener& l) { l.didUpdatePlaybackRegionProperties(this); });
}

void EditorView::notifySelection(const ViewSelection& newSelection)
{
    selection = newSelection;
    listeners.call([&](EditorViewListener& l) { l.onNewSelection(selection); });
}

void PlaybackRegion::notifyContentChanged(uint32_t scopeFlags)
{
    listeners.call([&](PlaybackRegionListener& l) { l.didUpdatePlaybackRegionContent(this, scopeFlags); });
}

std::vector<PlaybackRegion*> ViewSelection::getEffectivePlaybackRegions() const
{
    if (!playbackRegions.empty())
        return playbackRegions;
    std::vector<PlaybackRegion*> result;
    for (auto* sequence : regionSequences)
        for (auto* region : sequence->regions)
        {
            const auto& p = region->getProperties();
            if (!hasTimeRange
                || (p.startInPlaybackTime < startTime + duration
                    && p.startInPlaybackTime + p.durationInPlaybackTime > startTime))
                result.push_back(region);
        }
    return result;
}

AudioSource* DocumentController::createAudioSource(AudioSource::Properties properties)
{
    document.audioSources.push_back(std::make_unique<AudioSource>(*this, std::move(properties)));
    return document.audioSources.back().get();
}

AudioModification* DocumentController::createAudioModification(AudioSource& source, std::string persistentId,
                                                               const void* hostReference,
                                                               const AudioModification* toClone)
{
    auto made = doCreateAudioModification(source, std::move(persistentId), hostReference, toClone);
    // A derived class may refuse by returning null; the document then stays as it was.
    if (made == nullptr)
        return nullptr;
    document.audioModifications.push_back(std::move(made));
    return document.audioModifications.back().get();
}

RegionSequence* DocumentController::createRegionSequence(std::string name)
{
    document.regionSequences.push_back(std::make_unique<RegionSequence>(std::move(name)));
    auto* sequence = document.regionSequences.back().get();
    document.listeners.call([&](DocumentListener& l) { l.didAddRegionSequenceToDocument(&document, sequence); });
    return sequence;
}

// The loop ends because destroying a region also takes it out of sequence->regions, in the
// region's destructor. Listeners are told of the sequence's removal when it is already empty but
// still alive.
void DocumentController::destroyRegionSequence(RegionSequence* sequence)
{
    if (!eraseOwned(document.regionSequences, sequence, [&] {
            // Its regions go first, each announced, as a host removes them.
            while (!sequence->regions.empty())
                destroyPlaybackRegion(sequence->regions.back());
            document.listeners.call(
                [&](DocumentListener& l) { l.willRemoveRegionSequenceFromDocument(&document, sequence); });
        }))
        return;
}

PlaybackRegion* DocumentController::createPlaybackRegion(AudioModification& modification, RegionSequence* sequence,
                                                         PlaybackRegion::Properties properties)
{
    document.playbackRegions.push_back(std::make_unique<PlaybackRegion>(modification, sequence, std::move(properties)));
    auto* region = document.playbackRegions.back().get();
    // The region's constructor has already linked it, so listeners find it in sequence->regions. A
    // region without a sequence is announced to nobody.
    if (sequence != nullptr)
        sequence->listeners.call(
            [&](RegionSequenceListener& l) { l.didAddPlaybackRegionToRegionSequence(sequence, region); });
    return region;
}

void DocumentController::destroyPlaybackRegion(PlaybackRegion* region)
{
    eraseOwned(document.playbackRegions, region, [&] {
        if (auto* sequence = region->getRegionSequence())
            sequence->listeners.call(
                [&](RegionSequenceListener& l) { l.willRemovePlaybackRegionFromRegionSequence(sequence, region); });
        // A queued notice holds a plain pointer to the region, which notifyModelUpdates() would
        // otherwise follow after the region is deleted.
        std::erase_if(pendingNotices, [&](const ContentNotice& n) { return n.region == region; });
    });
}

void DocumentController::destroyAudioModification(AudioModification* modification)
{
    // Drops the notices that point to this modification before it is deleted. Its regions must be
    // gone by now, since their destructors still use it.
    std::erase_if(pendingNotices, [&](const ContentNotice& n) { return n.modification == modification; });
    std::erase_if(document.audioModifications, [&](const auto& m) { return m.get() == modification; });
}

void DocumentController::notifyAudioModificationContentChanged(AudioModification& modification, uint32_t scopeFlags,
                                                               bool toHost)
{
    modification.notifyContentChanged(scopeFlags);
    if (toHost)
        pendingNotices.push_back({ &modification, nullptr, scopeFlags });
}

void DocumentController::notifyPlaybackRegionContentChanged(PlaybackRegion& region, uint32_t scopeFlags, bool toHost)
{
    region.notifyContentChanged(scopeFlags);
    if (toHost)
        pendingNotices.push_back({ nullptr, &region, scopeFlags });
}

void DocumentController::notifyModelUpdates()
{
    // The queue and the flag are emptied before any host call, so a notice raised during delivery
    // waits for the next update instead of changing the list being walked. Without a model update
    // controller, whatever was waiting is dropped.
    auto notices = std::move(pendingNotices);
    pendingNotices.clear();
    const bool dataChanged = std::exchange(documentDataChanged, false);
    auto* update = host.modelUpdate;
    if (update == nullptr)
        return;
    for (const auto& n : notices)
    {
        if (n.modification != nullptr)
            update->notifyAudioModificationContentChanged(*n.modification, n.scopeFlags);
        else
            update->notifyPlaybackRegionContentChanged(*n.region, n.scopeFlags);
    }
    if (dataChanged)
        update->notifyDocumentDataChanged();
}
} // namespace velk::ara
