#pragma once

// Real disc drives through libburn, behind the same recorder interface as
// the disc image. Drives are listed by vendor and product, grabbed for a
// burn or an erase, and written as CD-DA in one pass (SAO) with the tracks'
// pre-gaps, ISRCs and the disc's catalog number. libburn's own message
// texts become the failures.
//
// libburn is initialised once per process, on first use, and shut down at
// exit. Its message queue is the process's one: two drives busy at the same
// time may see each other's messages.

#include "recording/AudioCDRecorder.h"

#include <mutex>
#include <string>
#include <vector>

namespace burn
{
struct burn_source;
struct burn_disc;
struct burn_drive_info;
} // namespace burn

namespace velk::cd
{
// A write speed in kB/s as libburn takes it: a whole number of 1000-byte
// kilobytes, fractions rounded up; 0 or less (the drive's fastest) is 0.
int toLibburnSpeed(double kilobytesPerSecond) noexcept;

// A libburn data source that reads a producer's track, whole frames of
// 16-bit little-endian stereo, then the end. The producer is not owned and
// must outlive the source; the caller holds the one reference
// (burn_source_free).
burn::burn_source* makeBurnSource(AudioTrackProducer& producer);

// The disc as libburn writes it: one session of CD-DA tracks fed by the
// layout's producers (prepared here), each with its pre-gap and, when well
// formed, its ISRC. Null when libburn refuses a track. Free with
// burn_disc_free.
burn::burn_disc* makeBurnDisc(DiscLayout& layout);

class LibburnRecorder : public RecorderBackend
{
public:
    // Without addresses, the drives libburn finds on the first listing;
    // with addresses, exactly those drives (libburn's "stdio:" pseudo
    // drives among them).
    explicit LibburnRecorder(std::vector<std::string> addresses = {});
    ~LibburnRecorder() override;

    // Vendor and product of each drive, or its address when it names none.
    std::vector<std::string> getDeviceNames() override;
    std::vector<double> getSpeeds(int device) override;
    bool acquireExclusiveAccess(int device) override;
    void releaseExclusiveAccess(int device) override;
    std::string burn(int device, DiscLayout& layout, double speedKilobytes, const std::function<bool()>& cancelled,
                     const std::function<void(float)>& progress) override;
    // A blank cannot be interrupted; `cancelled` is not asked.
    std::string erase(int device, bool fullErase, const std::function<bool()>& cancelled,
                      const std::function<void(float)>& progress) override;
    void eject(int device) override;

    // Whether libburn started in this process.
    static bool isAvailable();

private:
    struct Drive
    {
        std::string address;
        std::string name;
        burn::burn_drive_info* grabbed = nullptr;
    };
    void listDrives();
    Drive* findDrive(int device);

    std::vector<std::string> fixedAddresses;
    std::vector<Drive> drives;
    bool listed = false;
    std::mutex mutex;
};
} // namespace velk::cd
