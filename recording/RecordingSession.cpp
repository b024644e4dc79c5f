/*
 * Keeps a recording apart from the clip until it is committed. The engine is armed either with a
 * writer that discards its input, for metering only, or with the writer of a temporary segment
 * store created for the first take and reused after each pause. Committing detaches the engine,
 * turns the store into segments and places them in the clip as one change that is rolled back on
 * failure. Labels are held relative to the start of the recording and are shifted to the insertion
 * point at the same time. Operations that can fail return an error text, and an empty text means
 * success.
 */
#include "recording/RecordingSession.h"

#include "core/Localization.h"
#include "document/SegmentedAudioReaders.h"
#include "document/TemporarySegmentManager.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace velk::recording
{
namespace
{
std::string tr(const char* text)
{
    return localization::translate(text);
}

// Keeps nothing: armed while the window only meters and monitors.
class DiscardingWriter : public audio::BaseAudioWriter
{
public:
    void write(const audio::Signal32&) override {}
};
} // namespace

// Leading spaces are skipped and the rest after the number is ignored: "5 s" gives 5, and text
// without a number gives 0. Infinite, overflowing and NaN input also gives 0, so callers can do
// arithmetic on the result. Negative values pass through.
double readLeadingNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value))
        return 0.0;
    return value;
}

int readWholeNumber(const std::string& text)
{
    size_t i = 0;
    // The cast matters because isspace is undefined for negative char values, which bytes of UTF-8
    // text can have.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps the next multiplication far from overflow however long
        // the text is. The cap lies one above INT_MAX so that INT_MIN can still be reached:
        // "-2147483648" is exact, while "2147483648" becomes 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value < INT_MIN ? INT_MIN : -value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

RecordingSession::RecordingSession(audio::AudioIO* engineToUse, std::shared_ptr<audio::AudioClip> target)
    : engine(engineToUse), clip(std::move(target))
{
}

RecordingSession::~RecordingSession()
{
    end();
}

// Arms the engine so that input flows while nothing is being recorded. If a take already exists
// its writer is used again, so arming does not cut the recording off from its store.
std::string RecordingSession::begin()
{
    if (engine == nullptr || clip == nullptr)
        return tr("There is no audio device.");
    const auto format = clip->getAudioFormat();
    auto sink = writer != nullptr ? writer : std::make_shared<DiscardingWriter>();
    if (!engine->arm(format, sink, format, this))
        return engine->getLastError();
    return {};
}

// Detaches the engine first and frees afterwards, because the engine may still use the writer and
// a reader on the pre-roll clip until then. It runs when the window is hidden and again from the
// destructors, so it has to cope with members already released.
void RecordingSession::end()
{
    if (engine != nullptr)
    {
        engine->stopRecording();
        engine->disconnectSource();
        engine->disarm(this);
    }
    labels.clearAnchors({AnchorType::Marker});
    writer.reset();
    temporary.reset();
    preRollClip.reset();
}

long long RecordingSession::getRecordedLength() const noexcept
{
    return engine != nullptr ? engine->getRecordedSampleCount() : 0;
}

// Has a meaning only for a delayed start, which is timer mode 1. The result can drop below 0 once
// the delay has passed, so a caller that displays it must clamp it.
double RecordingSession::getRemainingPreRoll() const noexcept
{
    if (engine == nullptr || engine->timerStartMode.load() != 1)
        return 0.0;
    return engine->timerStartDelay.load() - engine->getTimerElapsedTime();
}

// A pre-roll belongs to the start of a recording, so resuming after a pause gets none. The negated
// comparison also turns NaN into 0. For example, 2 s at 48000 Hz is 96000 samples. The clip must
// not be null.
long long RecordingSession::preRollSamples(double seconds) const
{
    if (getRecordedLength() != 0 || !(seconds > 0.0))
        return 0;
    return std::llround(double(float(seconds)) * clip->getAudioFormat().sampleRate);
}

std::string RecordingSession::armForRecord(double preRollSeconds)
{
    if (engine == nullptr || clip == nullptr)
        return tr("There is no audio device.");
    const auto format = clip->getAudioFormat();
    // Done for the first take only. Later takes find the writer still set and continue in the same
    // store.
    if (writer == nullptr)
    {
        auto manager = clip->getSegmentManager();
        auto store = manager != nullptr ? manager->create(manager, audio::NumberFormat::Float32) : nullptr;
        if (store == nullptr)
            return tr("Unable to create new audio segment.");
        store->setFormat(format);
        auto storeWriter = store->createAudioWriter();
        if (storeWriter == nullptr)
            return tr("Unable to create new audio segment.");
        // Paced by the input, the writes go on to the disk at once: the
        // commit then waits for almost nothing when the clip syncs its
        // recovery record.
        if (auto* own = dynamic_cast<audio::TemporaryAudio::AudioWriter*>(storeWriter.get()))
            own->setEarlyWriteback(true);
        // The members are set once both steps have succeeded, so after a failure the writer is
        // still null and the next attempt starts over.
        temporary = std::move(store);
        writer = std::move(storeWriter);
    }

    const long long preRoll = preRollSamples(preRollSeconds);
    if (preRoll < 1)
    {
        if (preRollClip != nullptr)
            engine->disconnectSource();
        preRollClip.reset();
    }
    else
    {
        // Before position 0 the copy is silence, so the pre-roll lasts the
        // chosen time wherever the insertion point lies.
        preRollClip = std::make_shared<audio::SegmentedAudio>(
            clip->extractTimeRange({insertPosition - preRoll, insertPosition}));
        preRollClip->setFormat(format);
        // The reader holds a plain pointer to the clip, which is why preRollClip is kept as a
        // member while the source is connected.
        auto reader = std::make_shared<audio::SegmentedAudio::AudioReader>(preRollClip.get());
        if (!engine->connectSource(reader))
        {
            preRollClip.reset();
            return engine->getLastError();
        }
        reader->setPaused(false);
        engine->play(0, {}, false);
    }
    if (!engine->arm(format, writer, format, this))
    {
        // The error is copied before the clean-up, as further engine calls could change it.
        const std::string error = engine->getLastError();
        if (preRollClip != nullptr)
            engine->disconnectSource();
        preRollClip.reset();
        return error.empty() ? tr("Unable to initialize audio device") : error;
    }
    return {};
}

std::string RecordingSession::record(double preRollSeconds)
{
    // Read before arming, to tell a new recording from a resumed one: only a new one waits for the
    // pre-roll.
    const bool fresh = getRecordedLength() == 0;
    if (auto error = armForRecord(preRollSeconds); !error.empty())
    {
        engine->stopRecording();
        return error;
    }
    // Rounded through float exactly as in preRollSamples, so the start delay and the length of the
    // audio played before it agree.
    const double seconds = double(float(preRollSeconds));
    if (fresh && seconds > 0.0)
    {
        engine->timerStartMode = 1;
        engine->timerStartDelay = seconds;
        // The stop and level values are set as well, since those already in the engine would
        // otherwise apply to this recording.
        engine->timerStopMode = 0;
        engine->timerStopDuration = 600.0;
        engine->timerSilenceDuration = 5.0;
        engine->timerThreshold = -48.0f;
        engine->timerRecord();
        return {};
    }
    engine->startRecording();
    return {};
}

std::string RecordingSession::startTimerRecord(double preRollSeconds)
{
    if (auto error = armForRecord(preRollSeconds); !error.empty())
    {
        engine->stopRecording();
        return error;
    }
    engine->timerRecord();
    return {};
}

// Keeps the writer, the store and the labels, so that recording can be resumed or committed.
void RecordingSession::pause()
{
    if (engine != nullptr)
        engine->stopRecording();
}

void RecordingSession::clear()
{
    if (engine == nullptr)
        return;
    engine->stopRecording();
    // A count of 0 makes the next take a new recording, with its own store and pre-roll.
    engine->setRecordedSampleCount(0);
    engine->disconnectSource();
    engine->disarm(this);
    writer.reset();
    temporary.reset();
    preRollClip.reset();
}

// The position counts from the start of the recording, not of the clip. The number continues
// across both: with three markers in the clip and one in the recording, the name ends in 5. The
// label is not stored until addLabel is called.
std::shared_ptr<Anchor> RecordingSession::makeLabel() const
{
    auto label = Anchor::create(AnchorType::Marker, getRecordedLength(), 0);
    label->setFlag(false);
    const size_t inClip = clip != nullptr ? clip->getAnchorList({AnchorType::Marker}).size() : 0;
    const size_t inRecording = labels.getAnchorList({AnchorType::Marker}).size();
    label->setName(tr("Label") + " " + std::to_string(inClip + inRecording + 1));
    return label;
}

void RecordingSession::addLabel(std::shared_ptr<Anchor> label)
{
    if (label != nullptr)
        labels.addAnchor(std::move(label));
}

// Without a recording this just stops the engine and reports success. Once initChange has run,
// every way out has to end in commitChange or rollbackChange, or the clip is left with an open
// change.
std::string RecordingSession::commit(bool overwrite, const std::function<bool()>& askCrop)
{
    if (engine != nullptr)
    {
        engine->stopRecording();
        engine->disconnectSource();
        // Writes out what is still queued.
        engine->disarm(this);
    }
    preRollClip.reset();
    writer.reset();
    if (temporary == nullptr || clip == nullptr)
        return {};

    clip->initChange(true, tr("Record audio"));
    const auto segments = clip->getSegmentManager()->commit(temporary);
    const int channels = clip->getNumOfChannels();
    // The loop below takes one segment per channel by index, so fewer segments than channels must
    // not get past this point.
    if (segments.empty() || int(segments.size()) < channels)
    {
        clip->rollbackChange();
        return tr("The recorded audio could not be written.");
    }
    const long long length = segments[0].getLength();
    if (length <= 0)
    {
        clip->rollbackChange();
        return {};
    }

    const long long position = insertPosition;
    // Cropped, the recording keeps only the part that fits the selection.
    long long kept = length;
    if (overwrite)
    {
        // A selection that ends at or before the insertion point counts as
        // empty: only the recorded length is replaced.
        const auto selection = selectionRange;
        const bool noSelection = selection.start == selection.end || selection.end <= position;
        // With position 1000, length 500 and a selection ending at 1300, only 300 samples fit, so
        // the question is asked. Yes deletes 1000 to 1300 and keeps 300; No, or no callback,
        // deletes 1000 to 1500. Only the end of the selection counts, not where it starts.
        if (noSelection || selection.end - position >= length || askCrop == nullptr || !askCrop())
            clip->deleteTimeRange(ChannelSelection(), {position, position + length}, true);
        else
        {
            clip->deleteTimeRange(ChannelSelection(), {position, selection.end}, true);
            kept = selection.end - position;
        }
    }
    // Each channel gets its own segment; the anchors move once, by what
    // stays of the recording.
    for (int i = 0; i < channels; ++i)
    {
        auto segment = segments[size_t(i)];
        segment.end = segment.start + kept;
        clip->insertSegment(clip->getSingleChannelSelection(i), position, segment, i == 0);
    }
    // Copied after the insertion, which moves the clip's anchors and would otherwise shift the new
    // labels too. A label at 200 lands at 1200 for position 1000.
    AnchorSupport::copyAnchors(labels, *clip, position);
    labels.clearAnchors({AnchorType::Marker});
    clip->commitChange();
    return {};
}
} // namespace velk::recording
