// Recording takes of the multitrack editor: the take clip, the engine armed
// for this editor alone, the take growing while it records and its end.

#include "multitrack/views/MultitrackEditor.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/Localization.h"

#include <algorithm>

namespace velk
{
using localization::translate;
using editing::TimelineClip;
using editing::TimelineTrack;

namespace
{
void replaceToken(std::string& text, const std::string& token, const std::string& value)
{
    if (const auto at = text.find(token); at != std::string::npos)
        text.replace(at, token.size(), value);
}

constexpr juce::int64 takeRefreshMilliseconds = 100;
} // namespace

void MultitrackEditor::startRecord(std::shared_ptr<TimelineTrack> track)
{
    if (track == nullptr || takeClip != nullptr)
        return;
    int index = -1;
    {
        const std::lock_guard lock(timeline->getSessionLock());
        const auto tracks = timeline->getTracks();
        const auto found = std::find(tracks.begin(), tracks.end(), track);
        if (found == tracks.end())
            return;
        index = int(found - tracks.begin());
    }
    setFocusedTrack(index);

    const int channels = std::clamp<int>(track->getProperty<int16_t>(TimelineTrack::trackChannelCount, 2), 1,
                                         audio::AudioIO::maximumNumOfChannels);
    const audio::AudioFormat sessionFormat = timeline->getAudioFormat();
    const audio::AudioFormat format(channels, sessionFormat.sampleRate);
    std::string name = translate("Take #TIME#");
    replaceToken(name, "#TIME#", juce::Time::getCurrentTime().formatted("%Y-%m-%d at %H.%M.%S").toStdString());

    files::File audioFile, peakFile;
    std::string error;
    // Written in place: the take can be read while it grows.
    auto writer = timeline->createAudioClipWriter(name, format, audioFile, peakFile, &error, true);
    if (writer == nullptr)
    {
        std::string message = translate("The take cannot be written: #ERROR#");
        replaceToken(message, "#ERROR#", error);
        BaseApplication::reportError(juce::String::fromUTF8(message.c_str()));
        return;
    }

    // A session that plays goes on: the take starts at the next frame read
    // for playback, and the engine records from where that frame is heard.
    const bool ownsEngine = audioIO != nullptr && ownsPlayback();
    const auto state = ownsEngine ? audioIO->getPlaybackState() : audio::PlaybackState::Stopped;
    auto placeTake = [&](long long start) {
        auto clip = std::make_shared<TimelineClip>(index, start, audioFile, peakFile, format, 0, nullptr);
        clip->setProperty(TimelineClip::title, name, true);
        {
            const std::lock_guard lock(timeline->getSessionLock());
            timeline->initChange(true, translate("Record audio clip"));
            timeline->insertClip(clip, false);
            timeline->commitChange();
            timeline->setRecordingClip(clip);
        }
        takeClip = clip;
        takeWriter = writer.get();
        lastRecordingRefresh = juce::Time::currentTimeMillis();
    };
    const long long provisional = state == audio::PlaybackState::Stopped
                                      ? cursorPosition
                                      : std::max<long long>(audioIO->getPosition(), 0);

    if (audioIO == nullptr)
    {
        placeTake(provisional);
        return failRecordStart(translate("No audio engine to play with."));
    }
    if (!audioIO->arm(format, writer, sessionFormat, this))
    {
        placeTake(provisional);
        takeWriter = nullptr;
        return failRecordStart(audioIO->getLastError());
    }
    audioIO->setRecordedSampleCount(0);
    // Without a range the play goes on past the session's end.
    if (state == audio::PlaybackState::Playing && !audioIO->isLooping())
        audioIO->setPlaybackRange({0, 0});
    if (state == audio::PlaybackState::Paused)
        audioIO->unpause();
    // Another reader's playback (a preview) ends: the take is recorded
    // against the session, played from the cursor.
    if (state == audio::PlaybackState::Stopped && audioIO->getPlaybackState() != audio::PlaybackState::Stopped)
        audioIO->stopPlayback();
    const long long start = audioIO->startRecordingAt(cursorPosition);
    placeTake(start);
    writer.reset(); // the engine holds it; releasing the last holder finishes the files
    if (state != audio::PlaybackState::Stopped)
        return;
    playbackReader = createAudioPlaybackReader(PlayFromCursor, nullptr, true, start);
    if (playbackReader == nullptr || !audioIO->connectSource(playbackReader))
    {
        playbackReader.reset();
        return failRecordStart(audioIO->getLastError());
    }
    audioIO->setPlaybackChannelMask(getPlaybackChannelMask());
    playRange = {start, start};
    audioIO->play(start, {0, 0}, false);
}

void MultitrackEditor::failRecordStart(const std::string& reason)
{
    stopRecord();
    BaseApplication::reportError(juce::String::fromUTF8(reason.c_str()));
}

void MultitrackEditor::stopRecord()
{
    if (takeClip == nullptr)
        return;
    int64_t length = 0;
    if (audioIO != nullptr && takeWriter != nullptr)
    {
        // Only this editor's recording: another client's stays as it is.
        if (audioIO->getWriter().get() == takeWriter)
        {
            audioIO->stopRecording();
            audioIO->disarm(this);
        }
        length = std::max<int64_t>(audioIO->getRecordedSampleCount(), 0);
    }
    takeWriter = nullptr;
    takeClip.reset();
    timeline->updateRecordingClip(length, true);
    repaint();
}

void MultitrackEditor::refreshRecordingTake()
{
    if (takeClip == nullptr || audioIO == nullptr || audioIO->getRecordingState() != audio::RecordingState::Recording)
        return;
    const juce::int64 now = juce::Time::currentTimeMillis();
    if (now - lastRecordingRefresh <= takeRefreshMilliseconds)
        return;
    lastRecordingRefresh = now;
    timeline->updateRecordingClip(std::max<int64_t>(audioIO->getRecordedSampleCount(), 0), false);
    // Room after the growing take, as after the last clip.
    const long long end = takeClip->timelineEnd;
    if (end + end / 10 > contentLength)
        setContentLength(end + end / 10);
    takeClip->waveformBitmap.reset();
    overviewImage = {};
    repaint();
}

void MultitrackEditor::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source,
                                            audio::PlaybackState state)
{
    BaseEditor::playbackStateChanged(source, state);
    if (state != audio::PlaybackState::Stopped || source == nullptr)
        return;
    // Another reader's stop (a preview, another tab) leaves the take.
    callAsync([this, source] {
        if (takeClip != nullptr && source == playbackReader)
            stopRecord();
    });
}
} // namespace velk
