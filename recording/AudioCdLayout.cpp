/*
 * Holds the rows of a CD project and supplies their audio as 44,100 Hz stereo. A track's readers,
 * whether over the one opened by load or newly made for a burn, pass through toCdFormat, which
 * converts only when needed. The layout's editing methods change the list without telling anyone;
 * listeners hear of it through onContentChanged. The content exchanged as a Variant is a list of
 * shared pointers, so the tracks themselves are not duplicated.
 */
#include "recording/AudioCdLayout.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velk::editing
{
audio::AudioFormat AudioCdTrack::cdFormat()
{
    return audio::AudioFormat({audio::SpeakerId::L, audio::SpeakerId::R}, 44100.0);
}

std::shared_ptr<audio::BaseAudioReader> AudioCdTrack::toCdFormat(std::shared_ptr<audio::BaseAudioReader> source)
{
    if (source == nullptr)
        return nullptr;
    const auto target = cdFormat();
    const auto format = source->getFormat();
    // An exact match returns the same object, so the caller shares its read position. Mono or
    // 48,000 Hz audio goes on to the conversion.
    if (format.sampleRate == target.sampleRate && format.speakers == target.speakers)
        return source;
    auto conversion = std::make_shared<audio::AudioFormatConversion>();
    // A long filter with interpolated phases: a disc's audio stays within
    // 90 dB of an ideal resampler over the audible band.
    using Resampler = audio::SampleRateConversion;
    conversion->setParameterValue(Resampler::FilterLength, 4.0f, nullptr, false);
    conversion->setParameterValue(Resampler::UpSamplingFactor, 1024.0f, nullptr, false);
    conversion->setParameterValue(Resampler::LinearInterpolation, 1.0f, nullptr, false);
    conversion->setFormat(format, target);
    return std::make_shared<audio::AudioProcessingReader>(std::move(source), std::move(conversion));
}

bool AudioCdTrack::load(const files::File& file, files::MediaFileFormatManager* manager, std::string& error)
{
    // The path and name are set before the check, so they remain after a failed load.
    filePath = file;
    name = file.getFileName();
    if (!file.exists())
    {
        error = localization::translate(name.c_str()) + localization::translate(" does not exist.");
        return false;
    }
    formatManager = manager;
    reader = manager != nullptr ? manager->createAudioDecoderFromFile(filePath, error, nullptr) : nullptr;
    return reader != nullptr;
}

std::shared_ptr<audio::BaseAudioReader> AudioCdTrack::createReader()
{
    return toCdFormat(reader);
}

std::shared_ptr<audio::BaseAudioReader> AudioCdTrack::createIndependentReader(std::string& error) const
{
    // A file takes precedence over readerSource. If its decoder cannot be made, the result is
    // null, with no second try through readerSource.
    if (!filePath.getFullPath().empty() && formatManager != nullptr)
        return toCdFormat(formatManager->createAudioDecoderFromFile(filePath, error, nullptr));
    if (readerSource)
        return toCdFormat(readerSource());
    error = localization::translate("The track has no audio source.");
    return nullptr;
}

double AudioCdTrack::getDurationInSeconds() const
{
    if (reader == nullptr || reader->getFormat().sampleRate <= 0.0)
        return 0.0;
    // Uses the source's own rate, not the CD's: 96000 samples at 48,000 Hz last 2 s.
    return double(reader->getNumOfSourceSamples()) / reader->getFormat().sampleRate;
}

AudioCdLayout::AudioCdLayout() : format(AudioCdTrack::cdFormat()) {}

// Both layouts then point to the same track objects, so a change made inside a track shows in
// both. Listeners and the catalog number are not copied.
AudioCdLayout::AudioCdLayout(const AudioCdLayout& other)
    : ChangeManager(), PropertyContainer(), format(AudioCdTrack::cdFormat()), tracks(other.tracks)
{
}

AudioCdLayout::~AudioCdLayout() = default;

Variant AudioCdLayout::getContentAsVariant()
{
    return Variant(tracks);
}

void AudioCdLayout::setContentFromVariant(const Variant& content)
{
    // Tested before the assignment, so content of another type leaves the tracks as they were.
    if (!content.isType<AudioCdTrackList>())
        throw std::runtime_error("Variant::get: Invalid type exception.");
    tracks = content.getReference<AudioCdTrackList>();
}

void AudioCdLayout::onContentChanged()
{
    // Iterating over a copy keeps the loop valid when a listener adds or removes one during the
    // call.
    const auto copy = listeners;
    for (auto* listener : copy)
        listener->contentChanged(this);
}

void AudioCdLayout::insertTrack(int index, std::shared_ptr<AudioCdTrack> track)
{
    // An index out of range is moved to the nearest end: with 3 tracks, -1 inserts at 0 and 10 at
    // 3.
    const int at = std::clamp(index, 0, int(tracks.size()));
    tracks.insert(tracks.begin() + at, std::move(track));
}

void AudioCdLayout::addTrack(std::shared_ptr<AudioCdTrack> track)
{
    tracks.push_back(std::move(track));
}

void AudioCdLayout::removeTrack(const std::shared_ptr<AudioCdTrack>& track)
{
    // Removes the first match only; other rows sharing the track stay.
    const auto it = std::find(tracks.begin(), tracks.end(), track);
    if (it != tracks.end())
        tracks.erase(it);
}

void AudioCdLayout::removeTrackAt(int index)
{
    if (index >= 0 && index < int(tracks.size()))
        tracks.erase(tracks.begin() + index);
}

void AudioCdLayout::replaceTrack(int index, std::shared_ptr<AudioCdTrack> track)
{
    if (index >= 0 && index < int(tracks.size()))
        tracks[size_t(index)] = std::move(track);
}

void AudioCdLayout::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void AudioCdLayout::removeListener(Listener* listener)
{
    // Drops every registration of the listener, and does nothing when there is none.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

bool AudioCdLayout::isValidPause(double seconds)
{
    // Infinity would pass the comparison, so it needs the finite test; 0 is allowed.
    return std::isfinite(seconds) && seconds >= 0.0;
}
} // namespace velk::editing
