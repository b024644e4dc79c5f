/*
 * Keeps one stereo clip at 44100 Hz into which files are imported and recordings inserted, with
 * track split anchors marking where each track begins. Tracks are worked out from those anchors on
 * request, then read through a copy of the restoration chain for export or for a CD layout.
 * Import, analysis and export run as tasks on the clip, whose listener callbacks report back here.
 * Callbacks for export tasks update the current run and its log, while those for other tasks leave
 * closures in a queue that deliver() empties. stateLock guards the run pointer, the current file
 * name and that queue.
 */
#include "wizards/CleaningSession.h"

#include "core/Anchor.h"
#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/ProcessorFactory.h"
#include "document/AudioProcessingReader.h"
#include "document/NoiseAnalysisTask.h"
#include "document/Selection.h"
#include "document/SpecialPasteTask.h"
#include "document/TrackSplitAnalysisTask.h"
#include "document/TransferTasks.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "formats/Metadata.h"
#include "recording/AudioCdLayout.h"
#include "formats/MediaFileFormatManager.h"
#include "wizards/BatchNaming.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velk::wizards
{
using localization::translate;

namespace
{
// The clip's audio over one track's range, silence after it.
class TrackSourceReader : public audio::BaseAudioReader
{
public:
    // The range counts clip samples, while positions given to and reported by this reader count
    // from 0 at the range's start.
    TrackSourceReader(std::shared_ptr<audio::BaseAudioReader> clipReader, types::Range<long long> trackRange)
        : source(std::move(clipReader)), range(trackRange)
    {
        m_format = source->getFormat();
        source->setPosition(range.start);
    }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override
    {
        // With a track range starting at 44100, position 1000 puts the source at 45100. A negative
        // position is taken as 0, so the reader cannot be moved into the track before.
        position = std::max(0LL, p);
        return source->setPosition(range.start + position);
    }
    long long getPosition() const override { return position; }
    long long getNumOfSourceSamples() const override { return range.end - range.start; }
    // Fills the whole block and returns its full size even past the end, so callers must take the
    // track's length from getNumOfSourceSamples().
    int read(audio::Signal32& block) override
    {
        const int n = block.getNumOfSamples();
        const long long left = std::max(0LL, getNumOfSourceSamples() - position);
        if (left > 0)
            source->read(block);
        // The source knows nothing of the range's end and may have read on into the next track, so
        // that part is overwritten. With 100 samples left and a block of 256, samples 100 to 255
        // become silence. Past the end, from is 0 and the whole block is cleared.
        const int from = int(std::min<long long>(left, n));
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + n, 0.0f);
        position += n;
        return n;
    }

private:
    std::shared_ptr<audio::BaseAudioReader> source;
    types::Range<long long> range;
    long long position = 0;
};
// A track through a chain that other tracks share: the chain is reset and
// the reading set up only when the track is first read (a burn makes the
// readers of all its tracks before it reads the first).
class ChainTrackReader : public audio::BaseAudioReader
{
public:
    ChainTrackReader(std::shared_ptr<audio::BaseAudioReader> trackSource, std::shared_ptr<audio::BaseAudioProcessor> c)
        : source(std::move(trackSource)), chain(std::move(c))
    {
        m_format = source->getFormat();
    }
    bool canSeek() const override { return true; }
    // Touches neither the source nor the shared chain, since another track may still be using the
    // chain. The move takes effect at the next read.
    bool setPosition(long long p) override
    {
        processed.reset();
        start = std::max(0LL, p);
        position = start;
        return true;
    }
    long long getPosition() const override { return position; }
    long long getNumOfSourceSamples() const override { return source->getNumOfSourceSamples(); }
    // Because the chain's state belongs to whichever track is being read, tracks sharing a chain
    // must be read one after another. Alternating blocks between two of them would run both
    // through the same state.
    int read(audio::Signal32& block) override
    {
        if (processed == nullptr)
        {
            // The reset drops what the previous track, or the reading before a seek, left in the
            // chain. The source is placed before the new processing reader starts to draw from it.
            chain->reset();
            source->setPosition(start);
            processed = std::make_shared<audio::AudioProcessingReader>(source, chain);
        }
        const int n = processed->read(block);
        position += n;
        return n;
    }

private:
    std::shared_ptr<audio::BaseAudioReader> source;
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    std::shared_ptr<audio::AudioProcessingReader> processed;
    long long start = 0, position = 0;
};
} // namespace

CleaningSession::CleaningSession(const files::MediaFileFormatManager& formatManager, audio::ProcessorFactory& f)
    : formats(formatManager), factory(f), format(2, 44100.0),
      userChain(std::make_shared<audio::CompositeAudioProcessor>()),
      restorationChain(std::make_shared<audio::CompositeAudioProcessor>()), clip(std::make_shared<audio::AudioClip>())
{
    userChain->setProcessorFactory(&factory);
    restorationChain->setProcessorFactory(&factory);
    // Click repair is switched off through its parameters and not by a bypass, which is why the
    // bypass loop below leaves its index out. copyChain() looks at the same switches, and at the
    // dethump switch, which keeps its default here.
    auto dehummer = std::make_shared<audio::MolvarProcessor>();
    dehummer->setParameterValue(audio::Dehummer::HarmonicsIndex, 6.0f, nullptr, false);
    auto declicker = std::make_shared<audio::TaskelProcessor>();
    declicker->setParameterValue(audio::Ruzederer::EnableClickRemovalIndex, 0.0f, nullptr, false);
    declicker->setParameterValue(audio::Ruzederer::EnableDecrackleIndex, 0.0f, nullptr, false);
    // Each index is the stage's place in the chain and is used again for bypassing and in
    // copyChain(), so the stages must be added in the order of these constants.
    restorationChain->addProcessor(clipRepairIndex, std::make_shared<audio::BrevinProcessor>());
    restorationChain->addProcessor(clickRepairIndex, declicker);
    restorationChain->addProcessor(humRepairIndex, dehummer);
    restorationChain->addProcessor(noiseRepairIndex, std::make_shared<audio::QuorinProcessor>());
    restorationChain->addProcessor(userChainIndex, userChain);
    restorationChain->setFormat(format, format);
    for (int index : {int(clipRepairIndex), int(humRepairIndex), int(noiseRepairIndex)})
        restorationChain->setBypassed(index, true);
    clip->setFormat(format);
    // Registered last, so callbacks find the chains and the clip's format already set up.
    clip->addListener(this);
}

// The listener stays attached while cancelled tasks wind down, because their callbacks still use
// the members of this object. The wait is limited to 60 seconds.
CleaningSession::~CleaningSession()
{
    for (const auto& task : clip->getRunningTasks())
        task->cancel();
    waitUntilIdle(60000);
    clip->removeListener(this);
}

// Returns once the import is queued. A file that cannot be opened is reported through error, while
// a failure during the import itself arrives later through taskFailed() and deliver().
bool CleaningSession::importFile(const std::filesystem::path& file, std::string& error)
{
    auto decoder = formats.createAudioDecoderFromFile(files::File(file.string()), error, nullptr);
    if (decoder == nullptr)
    {
        if (error.empty())
            error = translate("The file cannot be read.");
        return false;
    }
    // The split is made at 0 and not at the clip position, which is handed to the import task
    // separately. Its name, the file name without extension, becomes the track's title.
    auto anchors = std::make_shared<AnchorSupport>();
    auto split = Anchor::create(AnchorType::TrackSplit, 0, 0);
    split->setName(file.stem().string());
    anchors->addAnchor(split);
    std::shared_ptr<audio::BaseAudioReader> reader = decoder;
    if (!(decoder->getFormat() == format))
        reader = std::make_shared<audio::AudioProcessingReader>(
            decoder, editing::makeOfflineConversion(decoder->getFormat(), format));
    // Asked of the reader after any conversion and not of the decoder, because the clip's
    // positions count samples at the clip's own rate.
    const long long length = reader->getNumOfSourceSamples();
    // Imports still queued have not grown the clip yet.
    const long long position = std::max(clip->getLength(), queuedEnd);
    // Two files of 1000 and 500 samples queued on an empty clip get positions 0 and 1000, and
    // queuedEnd ends at 1500, even if neither import has run yet.
    queuedEnd = position + length;
    auto task = std::make_shared<editing::ImportAudioTask>(
        translate("Importing the audio file ") + file.filename().string(), reader, 0, length, clip, position, anchors);
    clip->startTask(task);
    return true;
}

void CleaningSession::recordingInserted(long long at, long long length)
{
    if (length <= 0)
        return;
    // Must be worked out before queuedEnd grows. A recording into an empty session may hold a
    // whole record side, so its splits come from detection; a later one gets a single split at its
    // start.
    const bool wasEmpty = at <= 0 && queuedEnd <= 0;
    // With queuedEnd at 1000, a recording of 500 samples at 400 moves the end to 1500, and one at
    // 1200 moves it to 1700.
    queuedEnd = std::max(queuedEnd, at) + length;
    if (wasEmpty)
    {
        startTrackDetection();
        return;
    }
    // A queued import inserting at `at` moves this split along with the recording.
    clip->initChange(false, "Add Track split");
    auto split = Anchor::create(AnchorType::TrackSplit, at, 0);
    // An unnamed track gets its title from its number in the export and in the CD layout.
    split->setName({});
    clip->addAnchor(split, true);
    clip->commitChange();
}

void CleaningSession::startNoiseEstimation(bool automatic, const Selection& selection)
{
    using Mode = editing::NoiseAnalysisTask::NoiseAnalysisMode;
    auto task = std::make_shared<editing::NoiseAnalysisTask>(clip, selection, automatic ? Mode::Automatic : Mode::NoiseOnly);
    // The task owns this function, so a shared pointer captured in it would keep the task alive in
    // a cycle. The lock succeeds in deliver() because the closure queued by taskCompleted() holds
    // the task.
    std::weak_ptr<editing::NoiseAnalysisTask> weak = task;
    // A plain pointer, so the repair stage must still exist when deliver() runs the function.
    auto* noise = &getRepair(noiseRepairIndex);
    task->setPostTaskFunction([weak, noise] {
        const auto done = weak.lock();
        auto* zuverozr = dynamic_cast<audio::Zuverozr*>(noise);
        if (done == nullptr || zuverozr == nullptr)
            return;
        zuverozr->setParameterValue(audio::Zuverozr::NoiseProfileModeIndex, 1.0f);
        zuverozr->setParameterValue(audio::Zuverozr::MidSideIndex, 1.0f);
        zuverozr->setNoiseHistogram(done->getNoiseHistogram());
    });
    clip->startTask(task);
}

void CleaningSession::startTrackDetection(float minimumPause, float minimumTrack, float thresholdDb)
{
    auto task = std::make_shared<editing::TrackSplitAnalysisTask>(
        editing::TrackSplitAnalysisTask::SplitAnchorType::SplitMarkers, clip);
    // Asks for the found splits to take the place of those already in the clip, including ones
    // named after imported files.
    task->replaceTrackSplits = true;
    task->setProperty(editing::TrackSplitAnalysisTask::MinimumPauseDuration, minimumPause, false);
    task->setProperty(editing::TrackSplitAnalysisTask::MinimumTrackDuration, minimumTrack, false);
    task->setProperty(editing::TrackSplitAnalysisTask::SilenceThreshold, thresholdDb, false);
    clip->startTask(task);
}

// A track runs from its split to the next one, the last to the clip's end. Audio before the first
// split belongs to no track, and without splits there are no tracks. In a clip of 1000 samples,
// splits at 600, 0 and 0 give 0 to 0, 0 to 600 and 600 to 1000. Empty tracks stay in the list, so
// callers must skip them.
std::vector<CleaningSession::Track> CleaningSession::getTracks() const
{
    auto splits = clip->getAnchorList({AnchorType::TrackSplit});
    std::vector<std::shared_ptr<Anchor>> sorted(splits.begin(), splits.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->getPosition() < b->getPosition(); });
    const long long length = clip->getLength();
    std::vector<Track> tracks;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const long long start = std::min(sorted[i]->getPosition(), length);
        const long long end = i + 1 < sorted.size() ? std::min(sorted[i + 1]->getPosition(), length) : length;
        tracks.push_back({sorted[i]->getName(), {start, end}});
    }
    return tracks;
}

// Gives a separate copy, so changing the settings during a run does not alter audio being written.
// Null means that the chain could not be copied in full or refused the format.
std::shared_ptr<audio::BaseAudioProcessor> CleaningSession::copyChain() const
{
    auto copy = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(factory.duplicateProcessor(restorationChain));
    // A differing count means a stage was lost in copying, and the copy is refused instead of
    // running without it.
    if (copy == nullptr || copy->getNumOfProcessors() != restorationChain->getNumOfProcessors())
        return nullptr;
    // A repair that is switched off is left out of the run's copy: bypassed
    // it would only delay the audio (at the cost of its analysis), and the
    // alignment below drops whatever delay the chain has.
    for (int i = noiseRepairIndex; i >= clipRepairIndex; --i)
    {
        // The loop goes from the last repair to the first because removing a stage moves those
        // behind it down by one; the indices still to be visited stay valid. The user chain lies
        // outside the loop and is kept.
        bool off = copy->isBypassed(i);
        if (i == clickRepairIndex)
        {
            // Click repair does three jobs and counts as off when none of their switches is above
            // 0.5, even if the stage is not bypassed.
            const auto& declicker = *copy->getProcessor(i);
            off = off || (declicker.getParameterValue(audio::Ruzederer::EnableDecrackleIndex) <= 0.5f &&
                          declicker.getParameterValue(audio::Ruzederer::EnableClickRemovalIndex) <= 0.5f &&
                          declicker.getParameterValue(audio::Ruzederer::EnableDethumpIndex) <= 0.5f);
        }
        if (off)
            copy->removeProcessor(i);
    }
    auto lined = std::make_shared<audio::LatencyHandler>(copy);
    if (!lined->setFormat(format, format))
        return nullptr;
    return lined;
}

std::shared_ptr<audio::BaseAudioReader>
CleaningSession::createTrackReader(const Track& track, std::shared_ptr<audio::BaseAudioProcessor> chain) const
{
    // Each track asks the clip for its own reader, so tracks do not move each other's reading
    // position.
    auto source = std::make_shared<TrackSourceReader>(clip->createAudioReader(0), track.range);
    if (chain == nullptr)
        return source;
    return std::make_shared<ChainTrackReader>(source, chain);
}

// All tracks share one copy of the chain, which ChainTrackReader resets as each begins. Without a
// copy, the tracks carry the clip's audio unprocessed.
std::shared_ptr<editing::AudioCdLayout> CleaningSession::makeCdLayout() const
{
    auto layout = std::make_shared<editing::AudioCdLayout>();
    const auto chain = copyChain();
    int number = 0;
    for (const auto& track : getTracks())
    {
        // Empty tracks are counted before they are skipped, so fallback titles follow the track
        // list: if the second of three is empty, an unnamed third is still numbered 3.
        ++number;
        if (track.range.end <= track.range.start)
            continue;
        auto cdTrack = std::make_shared<editing::AudioCdTrack>();
        cdTrack->name = track.title.empty() ? translate("Track") + std::to_string(number) : track.title;
        // The function captures this session, which must therefore outlive any use of the layout.
        cdTrack->pause = 2.0;
        // The burn reads the tracks one after another, each from its start.
        cdTrack->readerSource = [this, track, chain] { return createTrackReader(track, chain); };
        cdTrack->reader = createTrackReader(track, chain);
        layout->addTrack(cdTrack);
    }
    return layout;
}

std::filesystem::path CleaningSession::albumFolder(const std::filesystem::path& destination, const std::string& album)
{
    return destination / legalFileName(album, translate("Untitled Album"));
}

// Returns false with an error when the export as a whole cannot start. Trouble with a single track
// goes to the log and the others carry on, so true can also mean that no file is being written.
bool CleaningSession::startExport(const std::filesystem::path& destination, const std::string& album,
                                  std::shared_ptr<files::BaseMediaFileFormat> fileFormat, std::string& error)
{
    error.clear();
    if (exporting)
    {
        error = translate("An export is going on.");
        return false;
    }
    if (fileFormat == nullptr || !fileFormat->canSave())
    {
        error = translate("No output file format is chosen.");
        return false;
    }
    // Cleared after the checks above, so a refused call leaves the log of the earlier run in
    // place.
    log.clear();
    const auto folder = albumFolder(destination, album);
    std::error_code fsError;
    std::filesystem::create_directories(folder, fsError);
    // The folder itself is tested and not the error code, so one that already exists is accepted.
    if (!std::filesystem::is_directory(folder))
    {
        log.add(BatchLog::Type::Error, folder.filename().string(),
                translate("Unable to create the folder ") + folder.string());
        error = translate("Unable to create the folder ") + folder.string();
        return false;
    }
    const auto extensions = fileFormat->getFileFilter().getExtensions();
    const std::string extension = extensions.empty() ? std::string() : "." + extensions.front();

    auto next = std::make_shared<ExportRun>();
    std::vector<std::shared_ptr<BaseTask>> tasks;
    RunNames names;
    int number = 0;
    for (const auto& track : getTracks())
    {
        ++number;
        if (track.range.end <= track.range.start)
            continue; // an empty track gives no file
        const std::string fallback = translate("Track") + std::to_string(number);
        const std::string title = track.title.empty() ? fallback : track.title;
        const std::filesystem::path file = names.claim(folder.string(), legalFileName(title, fallback), extension);
        // An existing file is left as it is and its track skipped.
        if (std::filesystem::exists(file, fsError))
        {
            log.add(BatchLog::Type::Error, file.filename().string(), translate("File already exists."));
            continue;
        }
        auto encoder = fileFormat->createAudioEncoder();
        // Each export task gets its own copy of the chain, unlike the CD layout, so no processing
        // state is shared between tasks.
        auto chain = copyChain();
        if (encoder == nullptr || chain == nullptr)
        {
            log.add(BatchLog::Type::Error, file.filename().string(), translate("Unable to create the file."));
            continue;
        }
        encoder->setProperty(files::metadata::Title, Variant(title), false);
        encoder->setProperty(files::metadata::Album, Variant(album), false);
        if (!encoder->createFile(files::File(file.string()), format))
        {
            log.add(BatchLog::Type::Error, file.filename().string(), translate("Unable to create the file."));
            continue;
        }
        auto task = std::make_shared<editing::ExportAudioTask>(file.string(), encoder, createTrackReader(track, chain),
                                                               0, track.range.end - track.range.start);
        next->files[task.get()] = file.string();
        tasks.push_back(task);
    }
    // Counts the tasks made and not the tracks, as a skipped track will never report and would
    // keep the run from ending.
    next->total = tasks.size();
    {
        // The run is published complete, before any task starts. Its file map is not changed
        // afterwards, which lets the callbacks read it without the lock.
        std::lock_guard<std::mutex> guard(stateLock);
        run = next;
        currentFile.clear();
    }
    if (tasks.empty())
        return true;
    // Set before the tasks start: the last one could otherwise finish and clear the flag first,
    // leaving it set for good.
    exporting = true;
    for (auto& task : tasks)
        clip->startTask(task);
    return true;
}

// Null marks a task that is not part of the current export. The pointer stays usable after the
// lock is released because startExport() refuses to replace the run while exporting is set.
const CleaningSession::ExportRun* CleaningSession::runOf(const BaseTask* task) const
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (run != nullptr && run->files.count(task) != 0)
        return run.get();
    return nullptr;
}

void CleaningSession::taskStarted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string&)
{
    if (const auto* r = runOf(task.get()))
    {
        const std::string& file = r->files.at(task.get());
        log.add(BatchLog::Type::Information, file, translate("Started export to file."));
        // Taken after runOf() has released it; the mutex is not recursive, so nesting the two
        // would deadlock.
        std::lock_guard<std::mutex> guard(stateLock);
        currentFile = file;
    }
}

void CleaningSession::taskCompleted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task)
{
    auto* r = const_cast<ExportRun*>(runOf(task.get()));
    if (r == nullptr)
    {
        // The function is queued and not called here, so it runs on the thread that calls
        // deliver().
        if (auto completion = task->getPostTaskFunction())
        {
            std::lock_guard<std::mutex> guard(stateLock);
            // The closure holds the task, whose results the completion reads.
            pending.emplace_back([completion, task](const auto&) { completion(); });
        }
        return;
    }
    const std::string file = std::filesystem::path(r->files.at(task.get())).filename().string();
    log.add(BatchLog::Type::Information, file, translate("Completed processing. File successfully exported."));
    {
        std::lock_guard<std::mutex> guard(stateLock);
        currentFile.clear();
    }
    // finished counts successes, reported counts every outcome. If one of three exports fails,
    // they end at 2 and 3: the run is over but has no summary. fetch_add returns the old value, so
    // exactly one task sees the total reached.
    const bool all = r->finished.fetch_add(1) + 1 == r->total;
    if (all)
    {
        log.add(BatchLog::Type::Information, translate("All"), log.summary());
        exported = true;
    }
    // Cleared last, since a new run may then replace this one and r must not be used any more. The
    // summary and exported are in place by then.
    if (r->reported.fetch_add(1) + 1 == r->total)
        exporting = false;
}

void CleaningSession::taskFailed(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string& message)
{
    if (const auto* r = runOf(task.get()))
    {
        // An empty message stands for a cancelled task.
        log.add(BatchLog::Type::Error, r->files.at(task.get()), message.empty() ? translate("Cancelled.") : message);
        {
            std::lock_guard<std::mutex> guard(stateLock);
            currentFile.clear();
        }
        // A failed export keeps the run from its summary; the run is over
        // once every task of it has reported.
        if (const_cast<ExportRun*>(r)->reported.fetch_add(1) + 1 == r->total)
            exporting = false;
        return;
    }
    const std::string text = message.empty() ? translate("The task was cancelled.") : message;
    std::lock_guard<std::mutex> guard(stateLock);
    pending.emplace_back([text](const auto& onFailure) {
        if (onFailure)
            onFailure(text);
    });
}

// Runs the queued completions and failure messages in the order they came, including any added
// meanwhile. Failures are dropped if onFailure is empty.
void CleaningSession::deliver(const std::function<void(const std::string&)>& onFailure)
{
    for (;;)
    {
        std::function<void(const std::function<void(const std::string&)>&)> next;
        {
            std::lock_guard<std::mutex> guard(stateLock);
            if (pending.empty())
                return;
            next = std::move(pending.front());
            pending.pop_front();
        }
        // Called without the lock, because a closure may lead to calls that take stateLock
        // themselves.
        next(onFailure);
    }
}

float CleaningSession::getTotalProgress() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (run == nullptr || run->total == 0)
        return 0.0f;
    // Three of four files finished give 0.75. Failed files do not count, and the cap keeps even a
    // complete run just below 1.
    return std::min(0.99999f, float(run->finished.load()) / float(run->total));
}

std::string CleaningSession::getCurrentFile() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return currentFile;
}

bool CleaningSession::isBusy() const
{
    return !clip->getRunningTasks().empty();
}

// Blocks the calling thread, looking every 10 ms. The deadline is checked only while tasks run, so
// an idle clip gives true even with a timeout of 0.
bool CleaningSession::waitUntilIdle(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (isBusy())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace velk::wizards
