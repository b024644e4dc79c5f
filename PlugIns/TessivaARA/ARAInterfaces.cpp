#include "PlugIns/TessivaARA/ARAInterfaces.h"

#include <algorithm>

namespace velk::ara
{
AudioSource::AudioSource(DocumentController& owner, Properties properties)
    : controller(owner), props(std::move(properties))
{
}

bool AudioSource::hasValidFormat() const noexcept
{
    return props.channels >= 1 && props.channels <= 64 && std::isfinite(props.sampleRate) && props.sampleRate > 0.0
           && props.sampleRate <= 1536000.0
           && props.sampleCount >= 0;
}

void AudioSource::enableAudioSourceSamplesAccess(bool enable)
{
    sampleAccess = enable;
    listeners.call([&](AudioSourceListener& l) { l.didEnableAudioSourceSamplesAccess(this, enable); });
}

AudioModification::AudioModification(AudioSource& audioSource, std::string id, const void* reference)
    : source(audioSource), persistentId(std::move(id)), hostReference(reference)
{
    source.modifications.push_back(this);
}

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

PlaybackRegion::~PlaybackRegion()
{
    std::erase(modification.regions, this);
    if (sequence != nullptr)
        std::erase(sequence->regions, this);
}

bool PlaybackRegion::hasValidTimes() const noexcept
{
    const double values[] = { props.startInModificationTime, props.durationInModificationTime,
                              props.startInPlaybackTime, props.durationInPlaybackTime };
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return props.durationInPlaybackTime >= 0.0 && props.durationInModificationTime >= 0.0;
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
    if (made == nullptr)
        return nullptr;
    document.audioModifications.push_back(std::move(made));
    return document.audioModifications.back().get();
}

RegionSequence* DocumentController::createRegionSequence(std::string name)
{
    document.regionSequences.push_back(std::make_unique<RegionSequence>(std::move(name)));
    return document.regionSequences.back().get();
}

PlaybackRegion* DocumentController::createPlaybackRegion(AudioModification& modification, RegionSequence* sequence,
                                                         PlaybackRegion::Properties properties)
{
    document.playbackRegions.push_back(std::make_unique<PlaybackRegion>(modification, sequence, std::move(properties)));
    return document.playbackRegions.back().get();
}

void DocumentController::destroyPlaybackRegion(PlaybackRegion* region)
{
    std::erase_if(document.playbackRegions, [&](const auto& r) { return r.get() == region; });
}

void DocumentController::destroyAudioModification(AudioModification* modification)
{
    std::erase_if(document.audioModifications, [&](const auto& m) { return m.get() == modification; });
}
} // namespace velk::ara
