#pragma once

// Burning audio CD projects and erasing rewritable discs. AudioCDRecorder
// holds the settings of the next burn or erase and runs each as a task on
// its one-worker pool; the disc itself is written by a recorder backend:
// real drives through libburn (LibburnRecorder.h), and the disc-image
// recorder ("Disc image"), listed when VELK_DISC_IMAGE_FOLDER names a
// folder, which writes disc.bin, disc.cue and disc.toc there.
//
// Tasks run on the pool's worker and report through BaseTask::Listener.

#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"
#include "recording/AudioCdLayout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::cd
{
constexpr int samplesPerFrame = 588;
constexpr int bytesPerFrame = 2352;
constexpr int framesPerSecond = 75;
// A disc ends at 99:59:74 at the latest.
constexpr int64_t maximumDiscFrames = int64_t(100) * 60 * framesPerSecond;

// "MM:SS:FF" of a frame count.
std::string toMsf(int64_t frames);

// An ISRC as written to a disc: twelve letters and digits (country, owner,
// year, number), the hyphens people type between the parts left out and
// letters in capitals; empty when the text is no ISRC.
std::string wellFormedIsrc(const std::string& typed);

// The 16-bit word of a sample: × 32768, clipped, rounded to nearest.
int16_t toPcm16(float sample) noexcept;

// One track's audio as the disc takes it: 16-bit little-endian interleaved
// stereo, padded with zeros to whole frames.
class AudioTrackProducer
{
public:
    AudioTrackProducer(std::shared_ptr<audio::BaseAudioReader> reader, int preGapFrames);

    // (source samples + 587) ÷ 588.
    int64_t getLengthInFrames() const;
    int getPreGapFrames() const noexcept { return preGap; }
    // Seeks to the start.
    bool prepare();
    // Fills `bytes` bytes (whole stereo samples) and returns `bytes`. What
    // the reader does not deliver, the padding of the last frame included,
    // is zeros.
    size_t produceData(uint8_t* buffer, size_t bytes);
    static size_t producePreGap(uint8_t* buffer, size_t bytes);

    // The track's ISRC, written to the disc when it is a well-formed one.
    std::string isrc;

private:
    std::shared_ptr<audio::BaseAudioReader> reader;
    int preGap;
    int64_t position = 0;
    audio::Signal32 block;
};

// What a burn writes: the tracks' producers and the disc's catalog number.
struct DiscLayout
{
    std::vector<std::unique_ptr<AudioTrackProducer>> tracks;
    std::string mediaCatalogNumber;
};

class RecorderBackend
{
public:
    virtual ~RecorderBackend() = default;
    // Names and indices come from this one list.
    virtual std::vector<std::string> getDeviceNames() = 0;
    // Write speeds in kB/s of the medium in the device; empty without one.
    virtual std::vector<double> getSpeeds(int device) = 0;
    virtual bool acquireExclusiveAccess(int device) = 0;
    virtual void releaseExclusiveAccess(int device) = 0;
    // Writes the disc in one pass; `cancelled` is asked between pieces and
    // `progress` told 0..1. Empty when done (or cancelled), else the error.
    virtual std::string burn(int device, DiscLayout& layout, double speedKilobytes,
                             const std::function<bool()>& cancelled, const std::function<void(float)>& progress) = 0;
    virtual std::string erase(int device, bool fullErase, const std::function<bool()>& cancelled,
                              const std::function<void(float)>& progress) = 0;
    virtual void eject(int device) { (void)device; }
};

// Writes the disc as an image in a folder: disc.bin with every sector
// (pre-gaps as zeros), disc.cue and disc.toc, each first as a temporary file
// renamed when complete. A folder that does not exist is a device without
// a medium.
class DiscImageRecorder : public RecorderBackend
{
public:
    explicit DiscImageRecorder(std::string folder);
    // The recorder of VELK_DISC_IMAGE_FOLDER, or null when it is not set.
    static std::shared_ptr<DiscImageRecorder> fromEnvironment();

    std::vector<std::string> getDeviceNames() override;
    std::vector<double> getSpeeds(int device) override;
    bool acquireExclusiveAccess(int device) override;
    void releaseExclusiveAccess(int device) override;
    std::string burn(int device, DiscLayout& layout, double speedKilobytes, const std::function<bool()>& cancelled,
                     const std::function<void(float)>& progress) override;
    std::string erase(int device, bool fullErase, const std::function<bool()>& cancelled,
                      const std::function<void(float)>& progress) override;

    const std::string& getFolder() const noexcept { return folder; }
    // The speed last asked for (kB/s).
    double lastRequestedSpeed = 0.0;

private:
    bool hasMedium() const;
    std::string folder;
};

class AudioCDRecorder
{
public:
    // The backends whose devices are listed, in order; by default libburn's
    // drives, then the disc image recorder when VELK_DISC_IMAGE_FOLDER is set.
    explicit AudioCDRecorder(std::vector<std::shared_ptr<RecorderBackend>> backends = defaultBackends());
    virtual ~AudioCDRecorder();

    static std::vector<std::shared_ptr<RecorderBackend>> defaultBackends();

    std::vector<std::string> getDeviceNames();
    // Speeds of the chosen device in kB/s.
    std::vector<double> getSpeeds();
    std::shared_ptr<BaseTask> startBurning(bool ejectWhenDone);
    std::shared_ptr<BaseTask> startErasing(bool fullErase);

    // The checks a burn makes before touching a device: catalog number,
    // pauses and the disc's length. Empty when the project can be burnt.
    static std::string checkProject(const editing::AudioCdTrackList& tracks, const std::string& catalogNumber,
                                    const std::vector<int64_t>& trackSamples);

    std::vector<BaseTask::Listener*> listeners;
    // Sectors per second; 0 asks for the device's fastest.
    int speed = 0;
    int deviceIndex = 0;
    std::shared_ptr<editing::AudioCdLayout> layout;

private:
    friend class DeviceTask;
    // The backend and its own index of a device of the joint list.
    RecorderBackend* findDevice(int index, int& backendIndex);

    std::vector<std::shared_ptr<RecorderBackend>> backends;
    std::unique_ptr<ThreadPool> threadPool;
};
} // namespace velk::cd
