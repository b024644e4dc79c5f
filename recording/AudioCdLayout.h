#pragma once

// An audio CD project: the ordered tracks of a disc, each with its pause
// and ISRC, under named undo, and the disc's media catalog number; and its
// track, which reads its source in the CD format (stereo, 44,100 Hz).
//
// Message thread; a burn reads a copy of the track list on its own thread.

#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioReader.h"
#include "core/files/File.h"
#include "document/SegmentedAudio.h"
#include "formats/MediaFileFormatManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::editing
{
class AudioCdTrack
{
public:
    AudioCdTrack() = default;
    virtual ~AudioCdTrack() = default;

    // Opens a decoder for the file; false with the reason in `error`.
    bool load(const files::File& file, files::MediaFileFormatManager* manager, std::string& error);
    // The track in the CD format: the source reader itself when it is
    // stereo (left, right) at 44,100 Hz, else a converting reader over it.
    std::shared_ptr<audio::BaseAudioReader> createReader();
    // A CD-format reader of its own, with its own read position: a new
    // decoder for a file, the reader source's reader for a track cut from a
    // clip; empty when neither can be made.
    std::shared_ptr<audio::BaseAudioReader> createIndependentReader(std::string& error) const;
    double getDurationInSeconds() const;

    // The CD format: stereo, 44,100 Hz.
    static audio::AudioFormat cdFormat();
    // A reader over `source` in the CD format.
    static std::shared_ptr<audio::BaseAudioReader> toCdFormat(std::shared_ptr<audio::BaseAudioReader> source);

    files::MediaFileFormatManager* formatManager = nullptr;
    std::shared_ptr<BaseMediaSource> mediaSource;
    files::File filePath;
    std::string name;
    std::string isrc;
    std::shared_ptr<audio::BaseAudioReader> reader;
    double pause = 2.0;
    // For a track cut from a clip: makes a new reader of the track's audio.
    std::function<std::shared_ptr<audio::BaseAudioReader>()> readerSource;
};

using AudioCdTrackList = std::vector<std::shared_ptr<AudioCdTrack>>;

class AudioCdLayout : public ChangeManager, public PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void contentChanged(AudioCdLayout* layout) = 0;
    };

    AudioCdLayout();
    // The track list (the pointers) only.
    AudioCdLayout(const AudioCdLayout& other);
    ~AudioCdLayout() override;

    Variant getContentAsVariant() override;
    void setContentFromVariant(const Variant& content) override;
    void onContentChanged() override;

    void insertTrack(int index, std::shared_ptr<AudioCdTrack> track);
    void addTrack(std::shared_ptr<AudioCdTrack> track);
    void removeTrack(const std::shared_ptr<AudioCdTrack>& track);
    // Removes the entry at the index; entries may share one track object,
    // so rows are removed by position.
    void removeTrackAt(int index);
    // Replaces the entry at the index (for edited copies of a track).
    void replaceTrack(int index, std::shared_ptr<AudioCdTrack> track);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    const AudioCdTrackList& getTracks() const noexcept { return tracks; }

    // A pause the table accepts: finite and not negative.
    static bool isValidPause(double seconds);

    audio::AudioFormat format;
    std::string mediaCatalogNumber;

private:
    AudioCdTrackList tracks;
    std::vector<Listener*> listeners;
};
} // namespace velk::editing
