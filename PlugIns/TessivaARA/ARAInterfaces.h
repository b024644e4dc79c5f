#pragma once

// The host model the editor's host edition works on: documents, region
// sequences, audio sources, audio modifications and playback regions, the
// host's controllers (audio access, archiving, playback, model update) and
// archive streams. A host (or an adapter to one) builds the model objects and
// calls the document controller; the plug-in's own classes derive from the
// modification and controller bases.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::ara
{
// What the factory tells the host.
namespace factory
{
inline constexpr int lowestApiGeneration = 3;
inline constexpr int highestApiGeneration = 6;
inline constexpr const char* identifier = "com.VelkDigital.TessivaARA.Factory";
inline constexpr const char* pluginName = "Tessiva";
inline constexpr const char* manufacturerName = "Velk Digital";
inline constexpr const char* informationUrl = "https://www.velkdigital.example";
inline constexpr const char* version = "7.7.0";
inline constexpr const char* documentArchiveId = "com.VelkDigital.TessivaARA.DocumentArchive.1.0.0";
inline constexpr int compatibleArchiveIdCount = 0;
inline constexpr const char* const* compatibleArchiveIds = nullptr;
inline constexpr int analyzableContentTypeCount = 0;
inline constexpr const int* analyzableContentTypes = nullptr;
inline constexpr uint32_t supportedPlaybackTransformationFlags = 0;
inline constexpr bool supportsStoringAudioFileChunks = false;
} // namespace factory

// Content-update scope flags. A set flag says that this part is unchanged.
namespace scope
{
inline constexpr uint32_t samplesUnchanged = 1u << 0;
inline constexpr uint32_t notesUnchanged = 1u << 1;
inline constexpr uint32_t timingUnchanged = 1u << 2;
inline constexpr uint32_t tuningUnchanged = 1u << 3;
inline constexpr uint32_t harmoniesUnchanged = 1u << 4;
// Only the signal changed.
inline constexpr uint32_t signalChanged = notesUnchanged | timingUnchanged | tuningUnchanged | harmoniesUnchanged;
} // namespace scope

class AudioSource;
class AudioModification;
class PlaybackRegion;
class RegionSequence;
class Document;
class DocumentController;

// Reads a source's samples as floats, one buffer per channel.
class HostAudioReader
{
public:
    virtual ~HostAudioReader() = default;
    // False when the host could not deliver the samples.
    virtual bool readSamples(long long position, int count, float* const* buffers) = 0;
};

// The host's side of the controller.
class HostAudioAccessController
{
public:
    virtual ~HostAudioAccessController() = default;
    // Null when the host cannot make a reader for the source.
    virtual std::unique_ptr<HostAudioReader> createAudioReader(const AudioSource& source) = 0;
};

class HostArchivingController
{
public:
    virtual ~HostArchivingController() = default;
    virtual void notifyDocumentArchivingProgress(float value) = 0;
    virtual void notifyDocumentUnarchivingProgress(float value) = 0;
};

class HostPlaybackController
{
public:
    virtual ~HostPlaybackController() = default;
    virtual void requestStartPlayback() = 0;
    virtual void requestStopPlayback() = 0;
    virtual void requestSetPlaybackPosition(double seconds) = 0;
};

class HostModelUpdateController
{
public:
    virtual ~HostModelUpdateController() = default;
    virtual void notifyAudioModificationContentChanged(const AudioModification& modification, uint32_t scopeFlags) = 0;
    virtual void notifyPlaybackRegionContentChanged(const PlaybackRegion& region, uint32_t scopeFlags) = 0;
    virtual void notifyDocumentDataChanged() = 0;
};

// The controllers a host hands the document controller; any may be null.
struct HostInstance
{
    HostAudioAccessController* audioAccess = nullptr;
    HostArchivingController* archiving = nullptr;
    HostPlaybackController* playback = nullptr;
    HostModelUpdateController* modelUpdate = nullptr;
};

// Archive streams. A failed read or write sets the failure flag for good.
class ArchiveOutputStream
{
public:
    virtual ~ArchiveOutputStream() = default;
    virtual bool write(const void* data, size_t size) = 0;
    virtual bool failed() const = 0;
};

class ArchiveInputStream
{
public:
    virtual ~ArchiveInputStream() = default;
    // All size bytes or false (and the flag set).
    virtual bool read(void* data, size_t size) = 0;
    // Bytes the stream still holds.
    virtual uint64_t remaining() const = 0;
    virtual bool failed() const = 0;
};

// Which modifications to store, in order.
struct StoreObjectsFilter
{
    std::vector<AudioModification*> modifications;
};

// Where each archived persistent id goes; an id missing here (or mapped to
// null) is not to be restored.
struct RestoreObjectsFilter
{
    RestoreObjectsFilter() = default;
    RestoreObjectsFilter(std::map<std::string, AudioModification*> map) : modifications(std::move(map)) {}
    virtual ~RestoreObjectsFilter() = default;
    // The modification the archived id goes to; null when none.
    virtual AudioModification* find(const std::string& archivedId) const
    {
        const auto found = modifications.find(archivedId);
        return found != modifications.end() ? found->second : nullptr;
    }
    std::map<std::string, AudioModification*> modifications;
};

class AudioSourceListener
{
public:
    virtual ~AudioSourceListener() = default;
    virtual void didEnableAudioSourceSamplesAccess(AudioSource* source, bool enable) = 0;
};

class AudioModificationListener
{
public:
    virtual ~AudioModificationListener() = default;
    virtual void didUpdateAudioModificationContent(AudioModification* modification, uint32_t scopeFlags) = 0;
};

class PlaybackRegionListener
{
public:
    virtual ~PlaybackRegionListener() = default;
    virtual void didUpdatePlaybackRegionContent(PlaybackRegion* region, uint32_t scopeFlags) = 0;
    // The host changed the region's times or name.
    virtual void didUpdatePlaybackRegionProperties(PlaybackRegion* region) { (void)region; }
};

class RegionSequenceListener
{
public:
    virtual ~RegionSequenceListener() = default;
    virtual void didAddPlaybackRegionToRegionSequence(RegionSequence* sequence, PlaybackRegion* region) = 0;
    virtual void willRemovePlaybackRegionFromRegionSequence(RegionSequence* sequence, PlaybackRegion* region) = 0;
};

class DocumentListener
{
public:
    virtual ~DocumentListener() = default;
    virtual void didAddRegionSequenceToDocument(Document* document, RegionSequence* sequence) = 0;
    virtual void willRemoveRegionSequenceFromDocument(Document* document, RegionSequence* sequence) = 0;
};

// Listener lists that tolerate removal during a callback.
template <typename Listener>
class ListenerList
{
public:
    void add(Listener* listener)
    {
        for (auto* l : listeners)
            if (l == listener)
                return;
        listeners.push_back(listener);
    }
    void remove(Listener* listener) { std::erase(listeners, listener); }
    bool contains(const Listener* listener) const
    {
        for (auto* l : listeners)
            if (l == listener)
                return true;
        return false;
    }
    template <typename Call>
    void call(Call&& callback) const
    {
        const auto copy = listeners;
        for (auto* l : copy)
            if (contains(l))
                callback(*l);
    }

private:
    std::vector<Listener*> listeners;
};

class AudioSource
{
public:
    struct Properties
    {
        std::string name;
        std::string persistentId;
        int channels = 1;
        double sampleRate = 44100.0;
        long long sampleCount = 0;
    };

    AudioSource(DocumentController& controller, Properties properties);
    virtual ~AudioSource() = default;

    DocumentController& getDocumentController() const noexcept { return controller; }
    const std::string& getName() const noexcept { return props.name; }
    const std::string& getPersistentId() const noexcept { return props.persistentId; }
    int getChannelCount() const noexcept { return props.channels; }
    double getSampleRate() const noexcept { return props.sampleRate; }
    long long getSampleCount() const noexcept { return props.sampleCount; }
    // True when the numbers can be read from: 1 to 64 channels, a rate above
    // 0 up to 1,536,000 Hz and a count of 0 or more.
    bool hasValidFormat() const noexcept;
    bool isSampleAccessEnabled() const noexcept { return sampleAccess; }

    // Host calls.
    void enableAudioSourceSamplesAccess(bool enable);

    ListenerList<AudioSourceListener> listeners;
    std::vector<AudioModification*> modifications;

private:
    DocumentController& controller;
    Properties props;
    bool sampleAccess = false;
};

class AudioModification
{
public:
    AudioModification(AudioSource& source, std::string persistentId, const void* hostReference);
    virtual ~AudioModification();

    AudioSource& getAudioSource() const noexcept { return source; }
    const std::string& getPersistentId() const noexcept { return persistentId; }
    const void* getHostReference() const noexcept { return hostReference; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

    // Tells the modification's own listeners (not the host).
    void notifyContentChanged(uint32_t scopeFlags);

    ListenerList<AudioModificationListener> listeners;

private:
    friend class PlaybackRegion;
    AudioSource& source;
    std::string persistentId;
    const void* hostReference;
    std::vector<PlaybackRegion*> regions;
};

class PlaybackRegion
{
public:
    struct Properties
    {
        double startInModificationTime = 0.0;
        double durationInModificationTime = 0.0;
        double startInPlaybackTime = 0.0;
        double durationInPlaybackTime = 0.0;
        std::string name;
    };

    PlaybackRegion(AudioModification& modification, RegionSequence* sequence, Properties properties);
    virtual ~PlaybackRegion();

    AudioModification& getAudioModification() const noexcept { return modification; }
    RegionSequence* getRegionSequence() const noexcept { return sequence; }
    const Properties& getProperties() const noexcept { return props; }
    // False when any of the times is not finite, or a duration is negative:
    // such a region plays nothing.
    bool hasValidTimes() const noexcept;
    // Host call; the region's listeners hear of it.
    void updateProperties(const Properties& properties);

    void notifyContentChanged(uint32_t scopeFlags);

    ListenerList<PlaybackRegionListener> listeners;

private:
    AudioModification& modification;
    RegionSequence* sequence;
    Properties props;
};

class RegionSequence
{
public:
    explicit RegionSequence(std::string name) : name(std::move(name)) {}
    const std::string& getName() const noexcept { return name; }
    std::vector<PlaybackRegion*> regions;
    ListenerList<RegionSequenceListener> listeners;

private:
    std::string name;
};

// What the host selected in its views.
struct ViewSelection
{
    std::vector<PlaybackRegion*> playbackRegions;
    std::vector<RegionSequence*> regionSequences;
    double startTime = 0.0;
    double duration = 0.0;
    bool hasTimeRange = false;

    // The selected regions, or else those of the selected sequences that
    // overlap the time range (all of them without a range).
    std::vector<PlaybackRegion*> getEffectivePlaybackRegions() const;
};

class EditorViewListener
{
public:
    virtual ~EditorViewListener() = default;
    virtual void onNewSelection(const ViewSelection& selection) = 0;
};

// The host's view of one plug-in window: what the user selected in the
// host, announced to the window's listeners.
class EditorView
{
public:
    explicit EditorView(DocumentController& owner) : controller(owner) {}
    DocumentController& getDocumentController() const noexcept { return controller; }
    const ViewSelection& getViewSelection() const noexcept { return selection; }
    // Host call.
    void notifySelection(const ViewSelection& newSelection);

    ListenerList<EditorViewListener> listeners;

private:
    DocumentController& controller;
    ViewSelection selection;
};

class Document
{
public:
    std::string name;
    ListenerList<DocumentListener> listeners;
    std::vector<std::unique_ptr<RegionSequence>> regionSequences;
    std::vector<std::unique_ptr<AudioSource>> audioSources;
    std::vector<std::unique_ptr<AudioModification>> audioModifications;
    std::vector<std::unique_ptr<PlaybackRegion>> playbackRegions;
};

// The plug-in side of one host document. The host makes the model objects
// through it, archives through it and owns it; derived classes make the
// plug-in's own modifications and store and restore them.
class DocumentController
{
public:
    explicit DocumentController(const HostInstance& host) : host(host) {}
    virtual ~DocumentController() = default;
    DocumentController(const DocumentController&) = delete;
    DocumentController& operator=(const DocumentController&) = delete;

    const HostInstance& getHostInstance() const noexcept { return host; }
    Document& getDocument() noexcept { return document; }

    // Host calls on the model.
    AudioSource* createAudioSource(AudioSource::Properties properties);
    AudioModification* createAudioModification(AudioSource& source, std::string persistentId,
                                               const void* hostReference, const AudioModification* toClone);
    // Sequences and regions are announced to the document's and the
    // sequence's listeners as they come and before they go.
    RegionSequence* createRegionSequence(std::string name);
    void destroyRegionSequence(RegionSequence* sequence);
    PlaybackRegion* createPlaybackRegion(AudioModification& modification, RegionSequence* sequence,
                                         PlaybackRegion::Properties properties);
    void destroyPlaybackRegion(PlaybackRegion* region);
    void destroyAudioModification(AudioModification* modification);

    // The plug-in's notices: the object's own listeners hear of a content
    // change at once; with toHost, the host hears of it (and of changed
    // document data) at its next model update, in order, each notice once.
    void notifyAudioModificationContentChanged(AudioModification& modification, uint32_t scopeFlags, bool toHost);
    void notifyPlaybackRegionContentChanged(PlaybackRegion& region, uint32_t scopeFlags, bool toHost);
    void notifyDocumentDataChanged() noexcept { documentDataChanged = true; }
    // Host call: delivers what waits to its model update controller.
    void notifyModelUpdates();

    virtual bool doStoreObjectsToStream(ArchiveOutputStream& stream, const StoreObjectsFilter* filter) = 0;
    virtual bool doRestoreObjectsFromStream(ArchiveInputStream& stream, const RestoreObjectsFilter* filter) = 0;

protected:
    virtual std::unique_ptr<AudioModification> doCreateAudioModification(AudioSource& source,
                                                                          std::string persistentId,
                                                                          const void* hostReference,
                                                                          const AudioModification* toClone) = 0;

private:
    struct ContentNotice
    {
        const AudioModification* modification = nullptr; // else the region's
        const PlaybackRegion* region = nullptr;
        uint32_t scopeFlags = 0;
    };

    HostInstance host;
    Document document;
    std::vector<ContentNotice> pendingNotices;
    bool documentDataChanged = false;
};

// Seconds to frames, rounded half up.
inline long long secondsToFrames(double seconds, double rate) noexcept
{
    return static_cast<long long>(std::floor(seconds * rate + 0.5));
}
} // namespace velk::ara
