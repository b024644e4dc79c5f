/*
 * Turns a CD project into sectors for a device and reports on the way. A start method queues a
 * task; on the worker, a burn copies the track list, opens a reader for each track, checks the
 * project and wraps the readers in producers. Then runOnDevice finds the backend behind the chosen
 * index, acquires it, runs the work and releases it. The backend pulls the audio from the
 * producers, so a track needs prepare before its first produceData. Disc lengths are counted in
 * frames of 588 stereo samples, and each producer rounds its track up to whole ones.
 */
#include "recording/AudioCDRecorder.h"
#include "recording/LibburnRecorder.h"

#include "core/Localization.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velk::cd
{
namespace
{
std::string tr(const char* text)
{
    return localization::translate(text);
}

const char* const deviceError = "Couldn't open or write to the CD device";

// Tests the length and the ASCII digits only; no check digit is computed.
bool isCatalogNumber(const std::string& text)
{
    return text.size() == 13 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops a part of a frame: 2.0 s gives 150 frames, 0.999 s gives 74.925 and so 74. The pause must
// have passed the tests in checkProject, which keep the product within an int.
int preGapFrames(double pause)
{
    return static_cast<int>(std::trunc(pause * framesPerSecond));
}
} // namespace

std::string wellFormedIsrc(const std::string& typed)
{
    // "us-abc-24-00001" becomes "USABC2400001", 12 characters, and passes. Only hyphens are
    // dropped, so a space stays in and fails the test below.
    std::string code;
    for (char c : typed)
        if (c != '-')
            code += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool ok = code.size() == 12
                    && std::all_of(code.begin(), code.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    return ok ? code : std::string();
}

std::string toMsf(int64_t frames)
{
    char text[32];
    // 4730 frames give 01:03:05: 4730 / 4500 is 1, 4730 / 75 is 63 and leaves 3 seconds, and 5
    // frames remain. Minutes do not wrap at 60.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / (60 * framesPerSecond)),
                  static_cast<long long>((frames / framesPerSecond) % 60),
                  static_cast<long long>(frames % framesPerSecond));
    return text;
}

int16_t toPcm16(float sample) noexcept
{
    // Only NaN differs from itself. It would pass through the clamp, and lrint has no defined
    // result for it.
    if (!(sample == sample))
        return 0;
    // The range is uneven: 1.0 scales to 32768 and is held at 32767, while -1.0 fits exactly as
    // -32768.
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(scaled));
}

// Producer -----------------------------------------------------------------------

AudioTrackProducer::AudioTrackProducer(std::shared_ptr<audio::BaseAudioReader> source, int preGapLength)
    : reader(std::move(source)), preGap(std::max(0, preGapLength))
{
}

int64_t AudioTrackProducer::getLengthInFrames() const
{
    const int64_t samples = reader != nullptr ? std::max<int64_t>(0, reader->getNumOfSourceSamples()) : 0;
    // Rounds up: 588 samples take 1 frame, 589 take 2, and an empty or null source takes none.
    return (samples + samplesPerFrame - 1) / samplesPerFrame;
}

// Both positions must go back together: produceData works out what is left from its own position,
// while the reader delivers from its own.
bool AudioTrackProducer::prepare()
{
    position = 0;
    return reader != nullptr && reader->setPosition(0);
}

size_t AudioTrackProducer::produceData(uint8_t* buffer, size_t bytes)
{
    // The loop below writes delivered samples only, so this fill is what turns padding and short
    // reads into silence.
    std::fill(buffer, buffer + bytes, uint8_t(0));
    if (reader == nullptr)
        return bytes;
    const int64_t total = std::max<int64_t>(0, reader->getNumOfSourceSamples());
    // Four bytes make one stereo sample. A track of 1000 samples has 2 frames, which is 4704 bytes
    // or 1176 samples; wanted becomes 1000 and the last 176 stay zero.
    const int wanted = int(std::min<int64_t>(int64_t(bytes / 4), std::max<int64_t>(0, total - position)));
    if (wanted > 0)
    {
        // The block's size tells the reader how much to deliver, so it must equal wanted. It is
        // allocated again only when that changes, as for a shorter last piece.
        if (block.getNumOfChannels() != 2 || block.getNumOfSamples() != wanted)
            block = audio::Signal32(2, wanted);
        // Holds the returned count to 0..wanted, so that no value from the reader can take the
        // loop outside the block or the buffer.
        const int64_t delivered = std::clamp<int64_t>(reader->read(block), 0, wanted);
        for (int c = 0; c < 2; ++c)
        {
            const float* samples = block.getReadPointer(c);
            for (int64_t i = 0; i < delivered; ++i)
            {
                // As an unsigned word, -2 is 0xFFFE and is stored as FE FF. The right sample at
                // index 1 goes to bytes 6 and 7.
                const auto word = static_cast<uint16_t>(toPcm16(samples[i]));
                buffer[size_t(i) * 4 + size_t(c) * 2] = uint8_t(word & 0xff);
                buffer[size_t(i) * 4 + size_t(c) * 2 + 1] = uint8_t(word >> 8);
            }
        }
        // Advances by the amount asked for even after a short read, so the track keeps the length
        // already announced to the backend.
        position += wanted;
    }
    return bytes;
}

size_t AudioTrackProducer::producePreGap(uint8_t* buffer, size_t bytes)
{
    std::fill(buffer, buffer + bytes, uint8_t(0));
    return bytes;
}

// Disc image -----------------------------------------------------------------------

DiscImageRecorder::DiscImageRecorder(std::string imageFolder) : folder(std::move(imageFolder)) {}

std::shared_ptr<DiscImageRecorder> DiscImageRecorder::fromEnvironment()
{
    const char* value = std::getenv("VELK_DISC_IMAGE_FOLDER");
    if (value == nullptr || *value == '\0')
        return nullptr;
    return std::make_shared<DiscImageRecorder>(value);
}

bool DiscImageRecorder::hasMedium() const
{
    // With the error code form, a folder that cannot be examined counts as no medium instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

// The entry stays listed while the folder is missing, so device indices do not shift; getSpeeds
// and acquireExclusiveAccess show the missing medium.
std::vector<std::string> DiscImageRecorder::getDeviceNames()
{
    return {tr("Disc image")};
}

std::vector<double> DiscImageRecorder::getSpeeds(int)
{
    if (!hasMedium())
        return {};
    // Multiples of 75 frames × 2352 bytes, or 176.4 kB/s: 1, 4, 8, 24 and 40 times playing speed.
    return {176.4, 705.6, 1411.2, 4233.6, 7056.0};
}

bool DiscImageRecorder::acquireExclusiveAccess(int device)
{
    return device == 0 && hasMedium();
}

// Acquiring only checks the index and the folder and holds nothing, so there is nothing to give
// back.
void DiscImageRecorder::releaseExclusiveAccess(int) {}

std::string DiscImageRecorder::burn(int, DiscLayout& layout, double speedKilobytes,
                                    const std::function<bool()>& cancelled,
                                    const std::function<void(float)>& progress)
{
    // The speed is only recorded; it does not slow the writing.
    lastRequestedSpeed = speedKilobytes;
    const std::filesystem::path base(folder);
    const auto bin = base / "disc.bin", cue = base / "disc.cue", toc = base / "disc.toc";
    // Appends to the full name, as in "disc.bin.part", so the final rename stays within one
    // directory.
    auto part = [](const std::filesystem::path& p) { return std::filesystem::path(p.string() + ".part"); };
    // Errors are ignored because some of the files may not have been created yet.
    auto discard = [&] {
        std::error_code error;
        for (const auto& p : {bin, cue, toc})
            std::filesystem::remove(part(p), error);
    };

    int64_t totalFrames = 0;
    for (const auto& track : layout.tracks)
        totalFrames += track->getPreGapFrames() + track->getLengthInFrames();

    std::string cueText, tocText;
    if (!layout.mediaCatalogNumber.empty())
    {
        cueText += "CATALOG " + layout.mediaCatalogNumber + "\n";
        tocText += "CATALOG \"" + layout.mediaCatalogNumber + "\"\n";
    }
    cueText += "FILE \"disc.bin\" BINARY\n";
    tocText = "// The samples of disc.bin are 16-bit little-endian (cdrdao reads them with --swap).\nCD_DA\n" + tocText;

    std::ofstream out(part(bin), std::ios::binary | std::ios::trunc);
    if (!out)
        return tr(deviceError);
    // 32 frames, 75264 bytes: the largest piece written at once, for pre-gaps and audio alike.
    std::vector<uint8_t> buffer(size_t(bytesPerFrame) * 32);
    int64_t written = 0;
    int number = 1;
    for (auto& track : layout.tracks)
    {
        // Positions count from the start of disc.bin, pre-gaps included. With a gap of 150 and
        // 4500 frames of audio, the first track has INDEX 00 at 00:00:00 and INDEX 01 at 00:02:00;
        // the next one starts at frame 4650, 01:02:00.
        const int64_t start = written;
        const int gap = track->getPreGapFrames();
        const int64_t frames = track->getLengthInFrames();
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", number++);
        cueText += head;
        // An ISRC that is not well formed is left out of both sheets and does not fail the burn.
        const auto isrc = wellFormedIsrc(track->isrc);
        if (!isrc.empty())
            cueText += "    ISRC " + isrc + "\n";
        if (gap > 0)
            cueText += "    INDEX 00 " + toMsf(start) + "\n";
        cueText += "    INDEX 01 " + toMsf(start + gap) + "\n";
        tocText += "\nTRACK AUDIO\n";
        if (!isrc.empty())
            tocText += "ISRC \"" + isrc + "\"\n";
        // The length covers gap and audio together, and START says how much of it is pre-gap.
        tocText += "FILE \"disc.bin\" " + toMsf(start) + " " + toMsf(gap + frames) + "\n";
        if (gap > 0)
            tocText += "START " + toMsf(gap) + "\n";

        for (int64_t done = 0; done < gap;)
        {
            const int64_t n = std::min<int64_t>(gap - done, 32);
            AudioTrackProducer::producePreGap(buffer.data(), size_t(n) * bytesPerFrame);
            out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n * bytesPerFrame));
            done += n;
        }
        written += gap;
        track->prepare();
        for (int64_t done = 0; done < frames;)
        {
            if (cancelled && cancelled())
            {
                // The file is closed first because some platforms refuse to delete an open one.
                out.close();
                discard();
                return {};
            }
            const int64_t n = std::min<int64_t>(frames - done, 32);
            track->produceData(buffer.data(), size_t(n) * bytesPerFrame);
            out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n * bytesPerFrame));
            done += n;
            written += n;
            // Reports about once per 750 frames, ten seconds of audio. A piece of at most 32
            // frames cannot jump over the window: after 736 comes 768, and 768 % 750 is 18.
            if (progress && totalFrames > 0 && (written % 750) < 32)
                progress(float(written) / float(totalFrames));
        }
    }
    out.close();
    // Stream errors stick, so one test after close covers all the writes above and the last flush.
    if (!out)
    {
        discard();
        return tr("Write operation failed");
    }
    // The sheets also get temporary names. Until the renames below, an earlier image in the folder
    // is unchanged, even when this burn is cancelled or a write fails.
    for (const auto& [path, text] : {std::pair{cue, cueText}, std::pair{toc, tocText}})
    {
        std::ofstream file(part(path), std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file)
        {
            discard();
            return tr("Write operation failed");
        }
    }
    std::error_code error;
    for (const auto& p : {bin, cue, toc})
        std::filesystem::rename(part(p), p, error);
    if (error)
    {
        discard();
        return tr("Write operation failed");
    }
    if (progress)
        progress(1.0f);
    return {};
}

// A full and a quick erase do the same here, and cancellation is not asked for.
std::string DiscImageRecorder::erase(int, bool, const std::function<bool()>&, const std::function<void(float)>& progress)
{
    std::error_code error;
    for (const char* name : {"disc.bin", "disc.cue", "disc.toc"})
        std::filesystem::remove(std::filesystem::path(folder) / name, error);
    if (error)
        return tr("Erase operation failed");
    if (progress)
        progress(1.0f);
    return {};
}

// Tasks ------------------------------------------------------------------------------

// A task that works on the recorder's chosen device: exclusive access, the
// work, release, and exactly one end report.
class DeviceTask : public BaseTask
{
public:
    explicit DeviceTask(AudioCDRecorder* owner) : recorder(owner) {}

protected:
    // The work returns an error text, empty for none. The device index is read here on the worker,
    // so the choice at the time the task runs counts. When acquiring fails, neither the release
    // nor afterRelease is called.
    void runOnDevice(const std::string& statusText, const std::function<std::string(RecorderBackend&, int)>& work,
                     const std::function<void(RecorderBackend&, int)>& afterRelease = {})
    {
        int device = 0;
        RecorderBackend* backend = recorder->findDevice(recorder->deviceIndex, device);
        if (backend == nullptr || !backend->acquireExclusiveAccess(device))
        {
            notifyTaskFailed(deviceError);
            return;
        }
        setStatusText(statusText);
        notifyTaskStatusUpdate(getProgress());
        const std::string error = work(*backend, device);
        backend->releaseExclusiveAccess(device);
        // Runs whatever the outcome, so a disc is also ejected after a failed or cancelled burn,
        // and before listeners get the end report.
        if (afterRelease)
            afterRelease(*backend, device);
        // Cancellation is tested first, since a cancelled burn returns an empty text just like a
        // finished one.
        if (isCancelled())
            notifyTaskCancelled();
        else if (!error.empty())
            notifyTaskFailed(error);
        else
            notifyTaskCompleted();
    }
    std::function<bool()> cancelled()
    {
        return [this] { return isCancelled(); };
    }
    std::function<void(float)> progress()
    {
        // Backends count 0..1 and tasks count percent: 0.25 is reported as 25.
        return [this](float fraction) { notifyTaskStatusUpdate(fraction * 100.0f); };
    }

    // Not owned: the recorder must outlive its tasks.
    AudioCDRecorder* recorder;
};

// Does everything that can fail without a disc first: opening the readers, then checking the
// project. Only then is the device acquired.
class RecordingTask : public DeviceTask
{
public:
    RecordingTask(AudioCDRecorder* owner, bool eject) : DeviceTask(owner), ejectWhenDone(eject) {}

    void run() override
    {
        setStatusText(tr("Initializing burning engine"));
        notifyTaskStarted(getStatusText());
        // The burn works on the project as it is now.
        editing::AudioCdTrackList tracks;
        std::string catalog;
        if (recorder->layout != nullptr)
        {
            tracks = recorder->layout->getTracks();
            catalog = recorder->layout->mediaCatalogNumber;
        }
        // Each track is read through a reader of its own.
        std::vector<std::shared_ptr<audio::BaseAudioReader>> readers;
        std::vector<int64_t> samples;
        for (const auto& track : tracks)
        {
            std::string error;
            auto reader = track != nullptr ? track->createIndependentReader(error) : nullptr;
            if (reader == nullptr)
            {
                notifyTaskFailed(error.empty() ? tr("Write operation failed") : error);
                return;
            }
            // Counted on the converted reader, so in samples at 44,100 Hz, the unit checkProject
            // and the producers use. This comes before the move, which empties the pointer.
            samples.push_back(reader->getNumOfSourceSamples());
            readers.push_back(std::move(reader));
        }
        if (auto problem = AudioCDRecorder::checkProject(tracks, catalog, samples); !problem.empty())
        {
            notifyTaskFailed(problem);
            return;
        }
        DiscLayout disc;
        disc.mediaCatalogNumber = catalog;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            // The indices match because the loop above either adds a reader for every track or
            // ends the task.
            disc.tracks.push_back(std::make_unique<AudioTrackProducer>(readers[i], preGapFrames(tracks[i]->pause)));
            disc.tracks.back()->isrc = tracks[i]->isrc;
        }
        // 300 sectors per second × 2352 / 1000 is 705.6 kB/s; 0 stays 0 and keeps its meaning.
        const double kilobytes = double(recorder->speed) * bytesPerFrame / 1000.0;
        runOnDevice(
            tr("Writing to CD"),
            [&](RecorderBackend& backend, int device) {
                return backend.burn(device, disc, kilobytes, cancelled(), progress());
            },
            [&](RecorderBackend& backend, int device) {
                if (ejectWhenDone)
                    backend.eject(device);
            });
    }

private:
    bool ejectWhenDone;
};

class EraseTask : public DeviceTask
{
public:
    EraseTask(AudioCDRecorder* owner, bool full) : DeviceTask(owner), fullErase(full) {}

    void run() override
    {
        setStatusText(tr("Initializing burning engine"));
        notifyTaskStarted(getStatusText());
        runOnDevice(tr("Erasing rewritable CD"), [&](RecorderBackend& backend, int device) {
            return backend.erase(device, fullErase, cancelled(), progress());
        });
    }

private:
    bool fullErase;
};

// Recorder ---------------------------------------------------------------------------

AudioCDRecorder::AudioCDRecorder(std::vector<std::shared_ptr<RecorderBackend>> recorderBackends)
    : backends(std::move(recorderBackends)), threadPool(std::make_unique<ThreadPool>(1))
{
}

AudioCDRecorder::~AudioCDRecorder()
{
    // Tasks hold a plain pointer to this object, so the pool goes while the backends and settings
    // still exist.
    threadPool.reset();
}

// The order fixes the device numbering: the image recorder comes after all the drives.
std::vector<std::shared_ptr<RecorderBackend>> AudioCDRecorder::defaultBackends()
{
    std::vector<std::shared_ptr<RecorderBackend>> list;
    list.push_back(std::make_shared<LibburnRecorder>());
    if (auto image = DiscImageRecorder::fromEnvironment())
        list.push_back(std::move(image));
    return list;
}

std::vector<std::string> AudioCDRecorder::getDeviceNames()
{
    std::vector<std::string> names;
    for (const auto& backend : backends)
        for (const auto& name : backend->getDeviceNames())
            names.push_back(name);
    return names;
}

// Walks the joint list by counts. With 2 drives and 1 image device, index 2 skips the first
// backend and gives device 0 of the second. A negative index or one past the end gives null and
// leaves backendIndex alone.
RecorderBackend* AudioCDRecorder::findDevice(int index, int& backendIndex)
{
    if (index < 0)
        return nullptr;
    int first = 0;
    for (const auto& backend : backends)
    {
        const int count = int(backend->getDeviceNames().size());
        if (index < first + count)
        {
            backendIndex = index - first;
            return backend.get();
        }
        first += count;
    }
    return nullptr;
}

std::vector<double> AudioCDRecorder::getSpeeds()
{
    int device = 0;
    auto* backend = findDevice(deviceIndex, device);
    return backend != nullptr ? backend->getSpeeds(device) : std::vector<double>{};
}

// Sample counts pair with tracks by index; a missing count is taken as 0, a null track as having
// no pause.
std::string AudioCDRecorder::checkProject(const editing::AudioCdTrackList& tracks, const std::string& catalogNumber,
                                          const std::vector<int64_t>& trackSamples)
{
    if (!catalogNumber.empty() && !isCatalogNumber(catalogNumber))
        return tr("The media catalog number must consist of 13 digits.");
    int64_t frames = 0;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const double pause = tracks[i] != nullptr ? tracks[i]->pause : 0.0;
        if (!editing::AudioCdLayout::isValidPause(pause))
            return tr("The pause before a track must be 0 seconds or more.");
        // Compares seconds with a frame count on purpose of range: a pause of 450000 s is far past
        // the limit already, and 450000 × 75 = 33750000 still fits the int in preGapFrames.
        if (pause > double(maximumDiscFrames))
            return tr("The CD project is too long for an audio CD.");
        const int64_t samples = i < trackSamples.size() ? std::max<int64_t>(0, trackSamples[i]) : 0;
        // Rounds as the producers do, so the sum equals the frames a burn writes: a 2 s pause and
        // 589 samples make 150 + 2 = 152.
        frames += preGapFrames(pause) + (samples + samplesPerFrame - 1) / samplesPerFrame;
        if (frames > maximumDiscFrames)
            return tr("The CD project is too long for an audio CD.");
    }
    return {};
}

std::shared_ptr<BaseTask> AudioCDRecorder::startBurning(bool ejectWhenDone)
{
    auto task = std::make_shared<RecordingTask>(this, ejectWhenDone);
    // Listeners are attached before the task is queued, because the worker may start it at once
    // and they would miss the start report.
    for (auto* listener : listeners)
        task->addListener(listener);
    threadPool->addTask(task);
    return task;
}

std::shared_ptr<BaseTask> AudioCDRecorder::startErasing(bool fullErase)
{
    auto task = std::make_shared<EraseTask>(this, fullErase);
    for (auto* listener : listeners)
        task->addListener(listener);
    // The pool has one worker, so an erase queued during a burn waits for it to end.
    threadPool->addTask(task);
    return task;
}
} // namespace velk::cd
