/*
 * Drives real disc recorders through libburn: lists them, reads their speeds, and burns or erases
 * on a drive that was grabbed beforehand. One process-wide Library object holds the lock, the
 * count of grabbed drives and the last scan, and the recorders share it. A burn turns the layout
 * into a libburn disc whose sources pull bytes from the track producers, starts the write, then
 * polls until the drive is idle. Locks are taken in one order, the recorder's own mutex before the
 * library's, and neither is held while a burn or an erase is being polled.
 */
#include "recording/LibburnRecorder.h"

#include "core/Localization.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace velk::cd
{
using namespace burn;

namespace
{
std::string tr(const char* text)
{
    return localization::translate(text);
}

// The library for the whole process: started on first use, finished at
// exit. Scanning, grabbing, releasing and the message queue go through its
// lock; libburn refuses a bus scan while drives are grabbed, so the last
// scan's list stands in then.
class Library
{
public:
    static Library& get()
    {
        // A function-local static, so that concurrent first callers still initialise libburn once.
        static Library library;
        return library;
    }
    ~Library()
    {
        std::lock_guard lock(mutex);
        // If initialisation failed there is nothing to finish.
        if (!ready)
            return;
        if (grabbedDrives > 0)
            burn_abort(4, nullptr, nullptr); // cancels the drives, then finishes
        else
            burn_finish();
    }

    // Messages of severity SORRY and worse since the last call, one a line.
    std::string takeMessages()
    {
        // Each message is removed from the queue as it is read. Trailing white space and commas
        // are cut, lines left empty are dropped, and the rest are joined without a final newline.
        std::string text;
        int code = 0, osError = 0;
        char message[BURN_MSGS_MESSAGE_LEN];
        char severity[80];
        while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, message, &osError, severity) > 0)
        {
            std::string line(message);
            while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.back())) || line.back() == ','))
                line.pop_back();
            if (line.empty())
                continue;
            if (!text.empty())
                text += "\n";
            text += line;
        }
        return text;
    }

    std::mutex mutex;
    // Stays false when libburn did not start; listings are then empty and acquiring a drive fails.
    bool ready = false;
    // Counts grabs across all recorders in the process. It changes only in grab() and letGo(), and
    // a value above zero rules out a new bus scan.
    int grabbedDrives = 0;
    std::vector<std::pair<std::string, std::string>> lastScan; // address, name

private:
    Library()
    {
        ready = burn_initialize() != 0;
        if (ready)
            // Queued for the tasks' failures, never printed.
            burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                     const_cast<char*>("libburn: "));
    }
};

// Reads a fixed-size field that may lack a terminator, hence the bounded length, and strips the
// padding spaces at both ends.
std::string trimmed(const char* text, size_t size)
{
    std::string s(text, strnlen(text, size));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

// Joins vendor and product with a space, leaves the space out when the vendor is empty, and falls
// back on the address when both are.
std::string driveName(const burn_drive_info& info, const std::string& address)
{
    const auto vendor = trimmed(info.vendor, sizeof info.vendor);
    const auto product = trimmed(info.product, sizeof info.product);
    std::string name = vendor;
    if (!product.empty())
        name += (name.empty() ? "" : " ") + product;
    return name.empty() ? address : name;
}

// Grabs the drive at an address; null when libburn cannot. Under the lock.
burn_drive_info* grab(Library& library, const std::string& address, bool load)
{
    burn_drive_info* infos = nullptr;
    // libburn takes the address as a writable char pointer, so it gets a copy.
    std::string adr = address;
    if (burn_drive_scan_and_grab(&infos, adr.data(), load ? 1 : 0) <= 0)
    {
        if (infos != nullptr)
            burn_drive_info_free(infos);
        return nullptr;
    }
    // Counted only after a successful grab, so each one needs exactly one letGo().
    ++library.grabbedDrives;
    return infos;
}

// Call with the library's lock held. The drive handle is read out of `infos`, so the release comes
// before the free, and neither may be used afterwards.
void letGo(Library& library, burn_drive_info* infos, bool eject)
{
    burn_drive_release(infos->drive, eject ? 1 : 0);
    burn_drive_info_free(infos);
    --library.grabbedDrives;
}

// Blank, appendable and full discs count; an empty tray or an unsuitable medium does not.
bool holdsDisc(burn_drive* drive)
{
    const auto status = burn_disc_get_status(drive);
    return status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE || status == BURN_DISC_FULL;
}

// The source's state: the producer, the bytes it has and those delivered.
struct SourceState
{
    // Not owned: it has to stay alive until libburn has finished reading.
    AudioTrackProducer* producer;
    off_t size;
    off_t delivered = 0;
    // The size libburn set through setSourceSize, or 0 while it has set none.
    off_t fixedSize = 0;
};

// Hands over at most what is left of the track, and 0 marks its end. With 4704 bytes left,
// requests of 4096 return 4096, then 608, then 0.
int readSource(burn_source* source, unsigned char* buffer, int size)
{
    auto* state = static_cast<SourceState*>(source->data);
    const off_t left = state->size - state->delivered;
    if (size <= 0 || left <= 0)
        return 0;
    const auto n = static_cast<size_t>(std::min<off_t>(left, size));
    state->producer->produceData(buffer, n);
    state->delivered += off_t(n);
    return static_cast<int>(n);
}

off_t sourceSize(burn_source* source)
{
    const auto* state = static_cast<SourceState*>(source->data);
    // A size set by libburn replaces only the reported one; readSource still stops at the
    // producer's own length.
    return state->fixedSize > 0 ? state->fixedSize : state->size;
}

int setSourceSize(burn_source* source, off_t size)
{
    static_cast<SourceState*>(source->data)->fixedSize = size;
    return 1;
}

// Called by libburn when the last reference to the source goes. It deletes the state and leaves
// the producer alone.
void freeSource(burn_source* source)
{
    delete static_cast<SourceState*>(source->data);
}

// Polls a busy drive every 100 ms until it is idle again.
void waitWhileBusy(burn_drive* drive, const std::function<void(const burn_progress&)>& pass)
{
    // The callback also gets the final, idle status, so it runs at least once. It runs on the
    // calling thread, which is blocked here until the drive is done.
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        burn_progress progress{};
        const auto status = burn_drive_get_status(drive, &progress);
        pass(progress);
        if (status == BURN_DRIVE_IDLE)
            return;
    }
}
} // namespace

int toLibburnSpeed(double kilobytesPerSecond) noexcept
{
    // Written as a negated comparison so that NaN ends up here as well as zero and negative
    // speeds.
    if (!(kilobytesPerSecond > 0.0))
        return 0;
    // libburn asks for fractions rounded up (4X is 706); a hair of slack
    // keeps whole numbers whole.
    const double rounded = std::ceil(kilobytesPerSecond - 1e-6);
    // Clamped before the cast, because converting a double beyond the int range is undefined. A
    // speed of 176.4 becomes 177, while 1764.0 stays 1764.
    return rounded >= 2147483647.0 ? 2147483647 : static_cast<int>(rounded);
}

burn_source* makeBurnSource(AudioTrackProducer& producer)
{
    // Allocated with calloc because libburn disposes of the source with free(). The state behind
    // `data` comes from new and is deleted by freeSource instead.
    auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
    if (source == nullptr)
        return nullptr;
    // This one reference belongs to the caller.
    source->refcount = 1;
    source->read = readSource;
    // No subchannel data is supplied.
    source->read_sub = nullptr;
    source->get_size = sourceSize;
    source->set_size = setSourceSize;
    source->free_data = freeSource;
    source->next = nullptr;
    source->data = new SourceState{&producer, off_t(producer.getLengthInFrames()) * bytesPerFrame};
    return source;
}

// libburn's objects are reference counted: adding a track to a session or a session to a disc
// takes a reference, so the local one is dropped afterwards and the returned disc keeps everything
// alive. The producers are only pointed to, so the layout has to outlive the disc.
burn_disc* makeBurnDisc(DiscLayout& layout)
{
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    bool first = true;
    for (auto& producer : layout.tracks)
    {
        burn_track* track = burn_track_create();
        // The header's byte order for audio is little-endian: the producer's
        // own, so no swapping.
        burn_track_define_data(track, 0, 0, 1, BURN_AUDIO);
        burn_track_set_byte_swap(track, 0);
        const int gap = producer->getPreGapFrames();
        // libburn gives the first track 150 frames at least; a later track
        // without a pause gets none.
        burn_track_set_pregap_size(track, gap > 0 ? gap : (first ? 150 : -1), 0);
        // A malformed code comes back empty, and the track is then written without one.
        if (auto isrc = wellFormedIsrc(producer->isrc); !isrc.empty())
        {
            // Twelve characters plus the terminating zero.
            char code[13] = {};
            std::memcpy(code, isrc.data(), 12);
            if (burn_track_set_isrc_string(track, code, 0) <= 0)
                burn_track_clear_isrc(track);
        }
        // The producer is prepared before a source is built on it, since the source takes its
        // length at that moment.
        producer->prepare();
        burn_source* source = makeBurnSource(*producer);
        // A source that could not be allocated takes the same failure path as one libburn refuses.
        const auto status = source != nullptr ? burn_track_set_source(track, source) : BURN_SOURCE_FAILED;
        if (source != nullptr)
            burn_source_free(source); // the track holds it
        if (status != BURN_SOURCE_OK || burn_session_add_track(session, track, BURN_POS_END) <= 0)
        {
            // This track and the local references to session and disc are dropped; tracks added
            // earlier go with the session.
            burn_track_free(track);
            burn_session_free(session);
            burn_disc_free(disc);
            return nullptr;
        }
        burn_track_free(track); // the session holds it
        first = false;
    }
    burn_session_free(session); // the disc holds it
    return disc;
}

// Recorder ------------------------------------------------------------------------------

LibburnRecorder::LibburnRecorder(std::vector<std::string> addresses) : fixedAddresses(std::move(addresses)) {}

LibburnRecorder::~LibburnRecorder()
{
    // Both locks are plain mutexes taken in this order throughout the class; reversing it in one
    // place could deadlock.
    std::lock_guard own(mutex);
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    for (auto& drive : drives)
        if (drive.grabbed != nullptr)
        {
            letGo(library, drive.grabbed, false);
            drive.grabbed = nullptr;
        }
}

bool LibburnRecorder::isAvailable()
{
    return Library::get().ready;
}

// Call with the recorder's mutex held but not the library's, which is locked in here and is not
// recursive.
void LibburnRecorder::listDrives()
{
    if (listed)
        return;
    // Set before the work, so even a failed listing is not repeated. The list never changes
    // afterwards, which keeps device indices and the pointers from findDrive() valid.
    listed = true;
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    if (!library.ready)
        return;
    if (!fixedAddresses.empty())
    {
        // Each named drive grabbed for a moment to learn its names.
        for (const auto& address : fixedAddresses)
        {
            std::string name = address;
            // A drive that cannot be grabbed right now still gets its place in the list, under its
            // address, so indices match the given addresses.
            if (auto* infos = grab(library, address, false))
            {
                name = driveName(infos[0], address);
                letGo(library, infos, false);
            }
            drives.push_back({address, name});
        }
        // Messages from these brief grabs are discarded so that they do not turn up in a later
        // task's failure.
        library.takeMessages();
        return;
    }
    if (library.grabbedDrives == 0)
    {
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        int done = 0;
        // Zero means the scan is still running, so it is asked again every 10 ms.
        while ((done = burn_drive_scan(&infos, &count)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Cleared even when the scan failed, so a stale list is not taken for a fresh one.
        library.lastScan.clear();
        if (done > 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                char address[BURN_DRIVE_ADR_LEN] = {};
                if (burn_drive_get_adr(&infos[i], address) <= 0)
                    continue;
                library.lastScan.emplace_back(address, driveName(infos[i], address));
            }
        }
        // Freed at once: a scanned drive stays locked until then.
        if (infos != nullptr)
            burn_drive_info_free(infos);
        library.takeMessages();
    }
    for (const auto& [address, name] : library.lastScan)
        drives.push_back({address, name});
}

// Lists the drives on first use, so the precondition of listDrives() holds for callers here too.
// An index out of range gives null.
LibburnRecorder::Drive* LibburnRecorder::findDrive(int device)
{
    listDrives();
    return device >= 0 && device < int(drives.size()) ? &drives[size_t(device)] : nullptr;
}

std::vector<std::string> LibburnRecorder::getDeviceNames()
{
    std::lock_guard own(mutex);
    listDrives();
    std::vector<std::string> names;
    for (const auto& drive : drives)
        names.push_back(drive.name);
    return names;
}

std::vector<double> LibburnRecorder::getSpeeds(int device)
{
    std::lock_guard own(mutex);
    auto* drive = findDrive(device);
    if (drive == nullptr)
        return {};
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    burn_drive_info* infos = drive->grabbed;
    // A drive this recorder already holds is used as it is; otherwise it is grabbed for the query
    // and let go at the end.
    const bool borrowed = infos == nullptr;
    if (borrowed && (infos = grab(library, drive->address, false)) == nullptr)
        return {};
    std::vector<double> speeds;
    // Without a disc the result is an empty list.
    if (holdsDisc(infos->drive))
    {
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(infos->drive, &list) > 0)
        {
            for (auto* d = list; d != nullptr; d = d->next)
                if (d->write_speed > 0)
                    speeds.push_back(double(d->write_speed));
            burn_drive_free_speedlist(&list);
        }
        // Falls back on the drive's single write speed when the descriptor list yields nothing
        // usable.
        if (speeds.empty() && burn_drive_get_write_speed(infos->drive) > 0)
            speeds.push_back(double(burn_drive_get_write_speed(infos->drive)));
        // std::unique drops only adjacent duplicates, so the sort comes first: 7056, 1764, 7056
        // becomes 1764, 7056.
        std::sort(speeds.begin(), speeds.end());
        speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
    }
    if (borrowed)
        letGo(library, infos, false);
    library.takeMessages();
    return speeds;
}

bool LibburnRecorder::acquireExclusiveAccess(int device)
{
    std::lock_guard own(mutex);
    auto* drive = findDrive(device);
    // A second acquire fails even for the same recorder; the access is not counted.
    if (drive == nullptr || drive->grabbed != nullptr)
        return false;
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    if (!library.ready)
        return false;
    // Unlike the other grabs, this one lets libburn load the tray.
    drive->grabbed = grab(library, drive->address, true);
    library.takeMessages();
    return drive->grabbed != nullptr;
}

void LibburnRecorder::releaseExclusiveAccess(int device)
{
    std::lock_guard own(mutex);
    auto* drive = findDrive(device);
    // Releasing a drive that is not held does nothing, so a repeated call is harmless.
    if (drive == nullptr || drive->grabbed == nullptr)
        return;
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    letGo(library, drive->grabbed, false);
    drive->grabbed = nullptr;
}

void LibburnRecorder::eject(int device)
{
    std::lock_guard own(mutex);
    auto* drive = findDrive(device);
    // A drive still held here is left alone, so exclusive access has to be released before an
    // eject.
    if (drive == nullptr || drive->grabbed != nullptr)
        return;
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    if (auto* infos = grab(library, drive->address, false))
        letGo(library, infos, true);
    library.takeMessages();
}

std::string LibburnRecorder::burn(int device, DiscLayout& layout, double speedKilobytes,
                                  const std::function<bool()>& cancelled, const std::function<void(float)>& progress)
{
    burn_drive* drive = nullptr;
    {
        // The lock covers only the lookup, so that other calls are not blocked for the whole burn.
        // The handle stays usable only while the drive is grabbed, so exclusive access must be
        // kept until this method returns.
        std::lock_guard own(mutex);
        auto* d = findDrive(device);
        if (d == nullptr || d->grabbed == nullptr)
            return tr("Write operation failed");
        drive = d->grabbed->drive;
    }
    auto& library = Library::get();
    int64_t totalFrames = 0;
    for (size_t i = 0; i < layout.tracks.size(); ++i)
    {
        const int gap = layout.tracks[i]->getPreGapFrames();
        totalFrames += (i == 0 ? std::max(gap, 150) : gap) + layout.tracks[i]->getLengthInFrames();
    }

    {
        std::lock_guard lock(library.mutex);
        library.takeMessages(); // what came before is not this burn's
    }
    burn_write_opts* options = burn_write_opts_new(drive);
    burn_disc* disc = makeBurnDisc(layout);
    // Either one may have failed, so the other is freed if it exists.
    if (options == nullptr || disc == nullptr)
    {
        if (options != nullptr)
            burn_write_opts_free(options);
        if (disc != nullptr)
            burn_disc_free(disc);
        return tr("Write operation failed");
    }
    burn_write_opts_set_write_type(options, BURN_WRITE_SAO, BURN_BLOCK_SAO);
    burn_write_opts_set_simulate(options, 0);
    burn_write_opts_set_underrun_proof(options, 1);
    if (!layout.mediaCatalogNumber.empty())
    {
        unsigned char catalog[13] = {};
        // The field is exactly 13 bytes without a terminator; the bound keeps a longer string from
        // overrunning it and a shorter one from being read past its end.
        std::memcpy(catalog, layout.mediaCatalogNumber.data(), std::min<size_t>(13, layout.mediaCatalogNumber.size()));
        burn_write_opts_set_mediacatalog(options, catalog);
        burn_write_opts_set_has_mediacatalog(options, 1);
    }
    burn_drive_set_speed(drive, 0, toLibburnSpeed(speedKilobytes));

    // Returns while libburn goes on writing in its own thread, which pulls the audio through
    // readSource. Options, disc and producers therefore have to last until the wait below ends.
    burn_disc_write(options, disc);
    bool aborted = false;
    waitWhileBusy(drive, [&](const burn_progress& p) {
        if (progress && totalFrames > 0 && p.buffered_bytes > 0)
            progress(float(std::min(1.0, double(p.buffered_bytes) / (double(totalFrames) * bytesPerFrame))));
        // The cancel is sent once, and polling goes on, because the drive needs time to stop and
        // must be idle before anything is freed.
        if (!aborted && cancelled && cancelled())
        {
            burn_drive_cancel(drive);
            aborted = true;
        }
    });
    // Meaningful only once the drive is idle again.
    const bool wroteWell = burn_drive_wrote_well(drive) > 0;
    burn_write_opts_free(options);
    burn_disc_free(disc);
    std::string messages;
    {
        std::lock_guard lock(library.mutex);
        messages = library.takeMessages();
    }
    // A cancelled burn also returns an empty string, so the caller has to tell it from success by
    // its own cancel state.
    if (aborted || wroteWell)
        return {};
    return messages.empty() ? tr("Write operation failed") : messages;
}

std::string LibburnRecorder::erase(int device, bool fullErase, const std::function<bool()>&,
                                   const std::function<void(float)>& progress)
{
    burn_drive* drive = nullptr;
    {
        // As in burn(), the lookup is locked and the long operation is not; the drive must stay
        // acquired throughout.
        std::lock_guard own(mutex);
        auto* d = findDrive(device);
        if (d == nullptr || d->grabbed == nullptr)
            return tr("Erase operation failed");
        drive = d->grabbed->drive;
    }
    auto& library = Library::get();
    {
        std::lock_guard lock(library.mutex);
        library.takeMessages();
    }
    // libburn's flag asks for a fast blank, the opposite of `fullErase`, hence the inversion.
    burn_disc_erase(drive, fullErase ? 0 : 1);
    waitWhileBusy(drive, [&](const burn_progress& p) {
        // While blanking, sectors is the upper limit of the steps.
        if (progress && p.sectors > 0 && p.sector > 0)
            progress(float(std::min(1.0, double(p.sector) / double(p.sectors))));
    });
    const bool erasedWell = burn_drive_wrote_well(drive) > 0;
    std::string messages;
    {
        std::lock_guard lock(library.mutex);
        messages = library.takeMessages();
    }
    if (erasedWell)
        return {};
    // Falls back on a general text when libburn queued no message of its own.
    return messages.empty() ? tr("Erase operation failed") : messages;
}
} // namespace velk::cd
