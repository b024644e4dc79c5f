/*
 * Carries audio between files, single-clip editing and the multitrack session. The operations that
 * return Started share one path: they open the source and the target, return a message and no task
 * if that fails, and otherwise build a task, change the session where needed and start the task
 * last. Imported clips enter the session before their audio is written, so they carry the task and
 * a length worked out in advance. audioClipOf and returnEditedClip are the two halves of a round
 * trip, tied together by the clip id stored in the edited audio.
 */
#include "multitrack/model/SessionTransfers.h"

#include "core/Localization.h"
#include "document/TransferTasks.h"
#include "formats/BaseAudioDecoder.h"
#include "document/AudioClip.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "multitrack/model/ClipAudioReader.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineAudioReader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace velk::editing::session_transfers
{
using localization::translate;

namespace
{
// Translates first and fills in the token afterwards, so the lookup sees the fixed text and not a
// file name. Only the first token is replaced and the value is not searched again, so a file
// itself named "#FILE#" does no harm; a translation without the token comes back as it is.
std::string withToken(const std::string& text, const std::string& token, const std::string& value)
{
    std::string out = translate(text);
    if (const size_t at = out.find(token); at != std::string::npos)
        out.replace(at, token.size(), value);
    return out;
}

std::string nameOf(const std::string& file)
{
    return std::filesystem::path(file).filename().string();
}

// Drops only the last extension: "take.1.wav" gives "take.1".
std::string baseNameOf(const std::string& file)
{
    return std::filesystem::path(file).stem().string();
}

// The length in session samples of a decoded length at another rate,
// rounded half away from zero.
int64_t atSessionRate(int64_t length, double fileRate, double sessionRate)
{
    // Written as a negation so that a NaN rate is caught along with zero and negative ones. Equal
    // rates return the length untouched, without a trip through double. Otherwise 1000 samples at
    // 44100 become 1088 at 48000 (1088.4 before rounding).
    if (!(fileRate > 0.0) || fileRate == sessionRate)
        return length;
    return int64_t(std::llround(double(length) * sessionRate / fileRate));
}

// The session's rate with the file's channel count in the default layout.
audio::AudioFormat clipFormatFor(const Timeline& session, const audio::AudioFormat& file)
{
    audio::AudioFormat format = session.getAudioFormat();
    format.createDefaultChannelMapping(file.getNumOfChannels());
    format.updateSpeakerDescriptions();
    return format;
}

// A decoded file and the format of its clips in the session.
struct Source
{
    std::shared_ptr<files::BaseAudioDecoder> decoder;
    audio::AudioFormat fileFormat, clipFormat;
};

// On failure the decoder is null and both formats stay as constructed, so callers test the decoder
// before they use either. They pass their result's message as error, which is why they can return
// at once.
Source openSource(const Timeline& session, const files::MediaFileFormatManager& formats, const std::string& file,
                  std::string& error)
{
    Source source;
    source.decoder = formats.createAudioDecoderFromFile(files::File(file), error, nullptr);
    if (source.decoder != nullptr)
    {
        source.fileFormat = source.decoder->getFormat();
        source.clipFormat = clipFormatFor(session, source.fileFormat);
    }
    return source;
}

// Opaque ARGB of hue h (0..1) at saturation and brightness 0.8.
uint32_t colourOfHue(double hue)
{
    const double s = 0.8, v = 0.8;
    // Negative hues count as 0 and whole turns wrap, so 1.0 is the same colour as 0.0. The sector
    // is therefore 0 to 5, and f is the position inside it.
    const double h = std::fmod(std::max(0.0, hue), 1.0) * 6.0;
    const int sector = int(h);
    const double f = h - sector, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    // These starting values are already the answer for sector 0, which the default case leaves
    // alone. Hue 0 gives 0.8, 0.16, 0.16, or 0xffcc2929; hue 0.2 falls in sector 1 with f = 0.2
    // and gives 0xffabcc29.
    double r = v, g = t, b = p;
    switch (sector)
    {
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        case 5: r = v, g = p, b = q; break;
        default: break;
    }
    auto byte = [](double x) { return uint32_t(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return 0xff000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}
} // namespace

// The position in this list is the stem number: importStems indexes it with values below
// SourceSeparationTask::stemCount, so the order and the number of entries must keep in step with
// the task.
std::vector<std::string> stemNames()
{
    return {translate("Vocals"), translate("Piano"), translate("Bass"), translate("Drums"), translate("Other")};
}

// Five seconds past the session's length, counted at the session's rate: at 48000 a length of
// 480000 gives 720000.
int64_t wholeExportEnd(const Timeline& session)
{
    return session.getLength() + int64_t(std::llround(session.getAudioFormat().sampleRate * 5.0));
}

Started exportMixdown(Timeline& session, int64_t start, int64_t end, const files::BaseMediaFileFormat& format,
                      const std::string& file, BaseTask::Listener* listener)
{
    Started result;
    // The end is exclusive, so equal bounds are empty too. Checked before the encoder is made, so
    // that an empty range creates no file.
    if (end <= start)
    {
        result.message = translate("Unable to export because the time range is empty.");
        return result;
    }
    auto encoder = format.createAudioEncoder();
    if (encoder == nullptr)
    {
        result.message = withToken("Unable to create #FORMATNAME# encoder", "#FORMATNAME#", format.getName());
        return result;
    }
    if (!encoder->createFile(files::File(file), session.getAudioFormat()))
    {
        result.message = withToken("Unable to encode the file #FILE#", "#FILE#", nameOf(file));
        return result;
    }
    auto reader = std::make_shared<TimelineAudioReader>(session);
    // Set before the task exists, so the export's reader does not feed the analyzers at any point
    // of the run.
    reader->feedAnalyzers.store(false);
    auto task = std::make_shared<ExportAudioTask>(withToken("Exporting to file #FILE#", "#FILE#", nameOf(file)),
                                                  encoder, reader, start, end, listener);
    {
        // No tail or delay line of earlier playback reaches the file.
        const std::lock_guard lock(session.getSessionLock());
        // Must come before startTask, or the first blocks could be rendered with the old state
        // still in the processors. The lock covers only the resets and is released before the task
        // starts.
        for (const auto id : {Timeline::MasterBus, Timeline::AuxiliaryBus})
            session.getBus(id)->processorChain->reset();
        for (const auto& track : session.getTracks())
            track->processorChain->reset();
    }
    session.startTask(task);
    result.task = task;
    return result;
}

Started importFile(Timeline& session, const files::MediaFileFormatManager& formats, const std::string& file,
                   int track, int64_t position, BaseTask::Listener* listener)
{
    Started result;
    Source source = openSource(session, formats, file, result.message);
    if (source.decoder == nullptr)
        return result;
    const auto& decoder = source.decoder;
    const audio::AudioFormat& fileFormat = source.fileFormat;
    const audio::AudioFormat& format = source.clipFormat;
    files::File audioFile, peakFile;
    std::string reason;
    auto writer = session.createAudioClipWriter(baseNameOf(file), format, audioFile, peakFile, &reason);
    if (writer == nullptr)
    {
        result.message = withToken("Unable to create the file #FILE#", "#FILE#", baseNameOf(file) + ".wav");
        return result;
    }
    auto task = std::make_shared<CopyAudioTask>(withToken("Importing #FILE#", "#FILE#", nameOf(file)), decoder,
                                                writer, format, listener);
    // The clip needs its length now, while the copy has yet to run, so it is computed from the
    // decoder's sample count and converted to the session's rate.
    const int64_t length = atSessionRate(decoder->getNumOfSourceSamples(), fileFormat.sampleRate,
                                         session.getAudioFormat().sampleRate);
    auto clip = std::make_shared<TimelineClip>(track, position, audioFile, peakFile, format, length, task);
    clip->setProperty(TimelineClip::title, baseNameOf(file), true);
    // Passed true because this insert stands alone; the functions that make several changes pass
    // false between initChange and commitChange.
    session.insertClip(clip, true);
    session.startTask(task);
    result.task = task;
    result.clips.push_back(clip);
    return result;
}

// Renders the clip into a new, independent AudioClip in the session's rate with the source's
// channel count. Null when the store, the writer, the seek, a write or the commit fails.
std::shared_ptr<audio::AudioClip> audioClipOf(const TimelineClip& clip, const Timeline& session)
{
    // The clip as it plays, less its fades: the copy shares the source.
    TimelineClip plain(clip, false);
    // Only the local copy loses its fades, and it must lose them before the reader is built from
    // it. returnEditedClip puts the old clip's fades on the replacement, so fades rendered in here
    // would be applied twice.
    plain.setProperty(TimelineClip::startFadeLength, int64_t(0), true);
    plain.setProperty(TimelineClip::endFadeLength, int64_t(0), true);
    const audio::AudioFormat format = clipFormatFor(session, clip.mediaSource->getAudioFormat());
    ClipAudioReader reader(plain, format);
    auto result = std::make_shared<audio::AudioClip>();
    result->setFormat(format);
    const auto& manager = result->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    if (store == nullptr)
        return nullptr;
    store->setFormat(format);
    {
        auto writer = store->createAudioWriter();
        if (writer == nullptr || !reader.setPosition(0))
            return nullptr;
        // The length on the timeline, not that of the source: a clip that repeats its source range
        // is written out with the repeats.
        const int64_t length = clip.timelineEnd - clip.timelineStart;
        audio::Signal32 block(format.getNumOfChannels(), 65536);
        for (int64_t done = 0; done < length;)
        {
            // Blocks of 65536 with a shorter last one: 150000 samples go as 65536, 65536 and
            // 18928. The block is reallocated only when the size differs, which can happen on the
            // last pass alone.
            const int n = int(std::min<int64_t>(65536, length - done));
            if (block.getNumOfSamples() != n)
                block = audio::Signal32(format.getNumOfChannels(), n);
            // The reader fills the whole block, with silence where the file has ended, so the
            // returned count is not needed to keep the length right.
            reader.read(block);
            writer->write(block);
            if (writer->hasWriteFailed())
                return nullptr;
            done += n;
        }
    }
    // The writer's scope has closed by now, so it is let go before the commit. One segment per
    // channel is expected, since segment c goes to channel c below.
    const auto segments = manager->commit(store);
    if (int(segments.size()) != format.getNumOfChannels())
        return nullptr;
    for (size_t c = 0; c < segments.size(); ++c)
        result->insertSegment(result->getSingleChannelSelection(int(c)), 0, segments[c], false);
    result->setProperty(1, std::string("Tessiva"), false);
    result->setProperty(audio::AudioClip::ShownNameProperty,
                        clip.getProperty<std::string>(TimelineClip::title, std::string()), false);
    // The way back to the session: returnEditedClip reads property 4 to find the clip this audio
    // came from, so both must use the same number.
    result->setProperty(4, clip.clipId.toString(), false);
    // Last on purpose, so that the inserts and properties above do not make the new clip count as
    // changed.
    result->markSaved();
    return result;
}

// Takes the session lock for the search only. The returned pointer keeps the clip alive, but the
// clip may leave the session once the lock is released. Null when no track holds the id.
std::shared_ptr<TimelineClip> findClip(Timeline& session, const UUID& id)
{
    const std::lock_guard lock(session.getSessionLock());
    for (const auto& track : session.getTracks())
        for (const auto& clip : track->clips)
            if (clip->clipId == id)
                return clip;
    return nullptr;
}

// Replaces the clip that audioClipOf was given with a new one at the same track and start, backed
// by a new file. The edited audio may differ in length, rate and channel count.
Started returnEditedClip(Timeline& session, const std::shared_ptr<audio::AudioClip>& edited,
                         BaseTask::Listener* listener)
{
    Started result;
    const auto id = UUID::fromString(edited->getProperty<std::string>(4, std::string()));
    // Text that yields no id and an id that no clip carries any more end alike, in the message
    // below.
    auto old = id ? findClip(session, *id) : nullptr;
    if (old == nullptr)
    {
        result.message = translate("The clip is no longer in its multitrack session.");
        return result;
    }
    const audio::AudioFormat editedFormat = edited->getAudioFormat();
    const audio::AudioFormat format = clipFormatFor(session, editedFormat);
    std::string title = edited->getProperty<std::string>(audio::AudioClip::ShownNameProperty, std::string());
    files::File audioFile, peakFile;
    std::string reason;
    // The fallback serves the file name and the task's title; the clip itself gets the title as it
    // was, even when empty.
    const std::string name = title.empty() ? translate("Edited clip") : title;
    auto writer = session.createAudioClipWriter(name, format, audioFile, peakFile, &reason);
    if (writer == nullptr)
    {
        result.message = withToken("Unable to create the file #FILE#", "#FILE#", name + ".wav");
        return result;
    }
    auto task = std::make_shared<CopyAudioTask>(withToken("Rendering #CLIPTITLE#", "#CLIPTITLE#", name),
                                                edited->createAudioReader(0), writer, format, listener);
    // Audio edited at 96000 for a session at 48000 takes half as many samples.
    const int64_t length = atSessionRate(edited->getLength(), editedFormat.sampleRate, format.sampleRate);
    auto clip = std::make_shared<TimelineClip>(old->trackIndex, old->timelineStart, audioFile, peakFile, format,
                                               length, task);
    // The fades and curvatures live on the clip and not in the rendered audio, so they are carried
    // over here. Properties the old clip does not have are skipped, which leaves the new clip's
    // own values.
    for (const int property : {int(TimelineClip::crossFadeFunction), int(TimelineClip::startFadeLength),
                               int(TimelineClip::startCurvature), int(TimelineClip::endFadeLength),
                               int(TimelineClip::endCurvature)})
        if (const auto value = old->getVariant(property); !value.isEmpty())
            clip->setProperty(property, value, true);
    clip->setProperty(TimelineClip::title, title, true);
    {
        const std::lock_guard lock(session.getSessionLock());
        // The insert and the removal form one change, under one hold of the lock, so the session
        // is not seen with both clips or committed with only one of the two steps.
        session.initChange(true, translate("Edited clip"));
        session.insertClip(clip, false);
        session.removeClip(old);
        session.commitChange();
    }
    session.startTask(task);
    result.task = task;
    result.clips.push_back(clip);
    return result;
}

// Makes one track and one clip per chosen stem, all filled by a single separation task. standIn,
// when given, supplies the task's processor and model loader; otherwise the task is built without
// them.
Started importStems(Timeline& session, const files::MediaFileFormatManager& formats, const std::string& file,
                    const std::vector<int32_t>& stems, int track, int64_t position, const files::File& modelFolder,
                    BaseTask::Listener* listener, const Separation* standIn)
{
    Started result;
    std::vector<int32_t> chosen;
    for (const int32_t stem : stems)
        if (stem >= 0 && stem < SourceSeparationTask::stemCount)
            chosen.push_back(stem);
    // Sorted first because unique removes only neighbouring duplicates: 3, 0, 3, -1 loses the -1
    // above and ends as 0, 3. The tracks therefore follow stem order, not the order of the
    // request.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.empty())
    {
        result.message = translate("No stems selected for import");
        return result;
    }
    Source source = openSource(session, formats, file, result.message);
    if (source.decoder == nullptr)
        return result;
    const auto& decoder = source.decoder;
    const audio::AudioFormat& fileFormat = source.fileFormat;
    const audio::AudioFormat& format = source.clipFormat;
    const auto names = stemNames();
    std::vector<std::shared_ptr<audio::BaseAudioWriter>> writers;
    std::vector<std::pair<files::File, files::File>> paths;
    // Every writer is made before the session is touched, so a failure here has only files to
    // undo. chosen, writers and paths stay parallel: index i means the same stem in all three.
    for (const int32_t stem : chosen)
    {
        files::File audioFile, peakFile;
        const std::string clipName = baseNameOf(file) + " - " + names[size_t(stem)];
        auto writer = session.createAudioClipWriter(clipName, format, audioFile, peakFile);
        if (writer == nullptr)
        {
            // Nothing is made: the writers made so far go with their files.
            writers.clear();
            // The writers are released above before their files are removed. Errors are ignored,
            // because the message reports the file that could not be created.
            for (const auto& [audio, peak] : paths)
            {
                std::error_code ignored;
                std::filesystem::remove(audio.getFullPath(), ignored);
                std::filesystem::remove(peak.getFullPath(), ignored);
            }
            result.message = withToken("Unable to create the file #FILE#", "#FILE#", clipName + ".wav");
            return result;
        }
        writers.push_back(writer);
        paths.emplace_back(audioFile, peakFile);
    }
    const double rate = session.getAudioFormat().sampleRate;
    auto task = standIn != nullptr
                    ? std::make_shared<SourceSeparationTask>(decoder, rate, modelFolder, chosen, writers,
                                                             standIn->processor, standIn->loadModels)
                    : std::make_shared<SourceSeparationTask>(decoder, rate, modelFolder, chosen, writers);
    // Added before startTask, so the listener is in place when the task begins.
    if (listener != nullptr)
        task->addListener(listener);
    const int64_t length = atSessionRate(decoder->getNumOfSourceSamples(), fileFormat.sampleRate, rate);
    {
        const std::lock_guard lock(session.getSessionLock());
        session.initChange(true, translate("Import Stems from File"));
        // Clamped under the lock, so the track count still holds when the tracks go in. With 3
        // tracks, -1 gives 0 and 10 gives 3, which appends.
        const int first = std::clamp(track, 0, session.getNumTracks());
        for (size_t i = 0; i < chosen.size(); ++i)
        {
            const std::string& stemName = names[size_t(chosen[i])];
            auto stemTrack = std::make_shared<TimelineTrack>();
            // Spreads the hues evenly and stays below 1, where the wheel would repeat: two stems
            // get 0 and 0.5, five get 0 to 0.8.
            stemTrack->setProperty(TimelineTrack::color, colourOfHue(double(i) / double(chosen.size())), true);
            stemTrack->setProperty(TimelineTrack::trackName, stemName, true);
            // The track goes in before its clip, because the clip refers to it by the index first
            // + i.
            session.insertTrack(first + int(i), stemTrack, false);
            auto clip = std::make_shared<TimelineClip>(first + int(i), position, paths[i].first, paths[i].second,
                                                       format, length, task);
            clip->setProperty(TimelineClip::title, baseNameOf(file) + " - " + stemName, true);
            session.insertClip(clip, false);
            result.clips.push_back(clip);
        }
        // Closes the single change that holds all the new tracks and clips.
        session.commitChange();
    }
    session.startTask(task);
    result.task = task;
    return result;
}
} // namespace velk::editing::session_transfers
