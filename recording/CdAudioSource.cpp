/*
 * Lists the tracks of a disc through libcdio and reads single audio tracks as float samples.
 * readDiscTracks opens the disc just long enough to query it; createTrackReader opens it again and
 * hands that handle to a TrackReader, which owns it until destruction. Its read() turns the sample
 * position into a sector and an offset, and load() keeps one sector in a buffer, filled through
 * paranoia or by a plain sector read. Position and buffer are shared by these calls without a
 * lock.
 */
#include "recording/CdAudioSource.h"

#include "recording/AudioCdLayout.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velk::cd
{
namespace
{
// Samples per channel in one sector: 588 frames of 4 bytes (two 16-bit channels) make the 2352
// bytes, and 75 sectors make a second.
constexpr int sectorSamples = 588;
constexpr int sectorBytes = 2352;

void quietLog(cdio_log_level_t, const char*) {}

// The log handler is global to libcdio, so it is set once per process, before the first cdio_open
// can log anything.
void beQuiet()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(quietLog); });
}

class TrackReader : public audio::BaseAudioReader
{
public:
    // Takes ownership of the handle. For an image, or when the drive cannot be identified or
    // opened, paranoia stays null and load() uses plain sector reads.
    TrackReader(CdIo_t* handle, DiscTrack discTrack) : disc(handle), track(discTrack)
    {
        if (cdio_get_driver_id(disc) != DRIVER_BINCUE && cdio_get_driver_id(disc) != DRIVER_CDRDAO
            && cdio_get_driver_id(disc) != DRIVER_NRG)
        {
            // A drive: paranoia's verified reads.
            drive = cdio_cddap_identify_cdio(disc, CDDA_MESSAGE_FORGETIT, nullptr);
            if (drive != nullptr && cdio_cddap_open(drive) == 0)
            {
                paranoia = cdio_paranoia_init(drive);
                // FULL includes the NEVERSKIP bit and the XOR clears it, so paranoia may give up
                // on a damaged spot instead of retrying without end.
                if (paranoia != nullptr)
                    cdio_paranoia_modeset(paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
            }
        }
        buffer.resize(sectorBytes);
    }
    // Released in reverse order of creation: paranoia works on the drive, and the drive on the
    // disc handle. The drive is closed without freeing that handle, because cdio_destroy does so
    // next.
    ~TrackReader() override
    {
        if (paranoia != nullptr)
            cdio_paranoia_free(paranoia);
        if (drive != nullptr)
            cdio_cddap_close_no_free_cdio(drive);
        cdio_destroy(disc);
    }

    audio::AudioFormat getFormat() const override { return editing::AudioCdTrack::cdFormat(); }
    bool canSeek() const override { return true; }
    // A negative position becomes 0; one past the end is accepted, and read() then delivers
    // nothing.
    bool setPosition(long long p) override
    {
        position = std::max(0LL, p);
        bufferedSector = -1;
        return true;
    }
    long long getPosition() const override { return position; }
    long long getNumOfSourceSamples() const override { return (long long)track.getNumOfSectors() * sectorSamples; }

    // Delivers up to one signal's worth across sector borders. From position 1000 with 500 samples
    // wanted, sector 1 gives 176 from offset 412, then sector 2 gives 324. Fewer are returned at
    // the track's end or when a sector fails; the position then stays at the failed sector, so the
    // next call tries it again.
    int read(audio::Signal32& signal) override
    {
        const int n = signal.getNumOfSamples();
        const int channels = signal.getNumOfChannels();
        // Cleared first, so that the part after a short read and channels beyond the second are
        // silent.
        for (int c = 0; c < channels; ++c)
            std::fill(signal.getWritePointer(c), signal.getWritePointer(c) + n, 0.0f);
        const long long total = getNumOfSourceSamples();
        int delivered = 0;
        while (delivered < n && position < total)
        {
            const long sector = long(position / sectorSamples);
            if (!load(sector))
                break;
            const int offset = int(position % sectorSamples);
            const int count = int(std::min<long long>({sectorSamples - offset, n - delivered, total - position}));
            for (int i = 0; i < count; ++i)
            {
                // Each channel is a signed 16-bit value, low byte first: bytes 00 80 give -32768,
                // which becomes -1.0.
                const uint8_t* frame = buffer.data() + (offset + i) * 4;
                const int16_t left = int16_t(frame[0] | (frame[1] << 8));
                const int16_t right = int16_t(frame[2] | (frame[3] << 8));
                if (channels > 0)
                    signal.getWritePointer(0)[delivered + i] = float(left) / 32768.0f;
                if (channels > 1)
                    signal.getWritePointer(1)[delivered + i] = float(right) / 32768.0f;
            }
            delivered += count;
            position += count;
        }
        return delivered;
    }

private:
    // The track's sector (counted from its first) in the buffer.
    bool load(long sector)
    {
        // A read often ends inside a sector, and the next one takes the rest from the buffer.
        if (sector == bufferedSector)
            return true;
        const lsn_t lsn = lsn_t(track.firstSector + sector);
        if (lsn > track.lastSector)
            return false;
        bool ok = false;
        if (paranoia != nullptr)
        {
            if (sector != bufferedSector + 1)
                cdio_paranoia_seek(paranoia, lsn, SEEK_SET);
            if (const int16_t* data = cdio_paranoia_read(paranoia, nullptr))
            {
                // Copied because the data belongs to paranoia and holds only until its next read.
                std::memcpy(buffer.data(), data, sectorBytes);
                ok = true;
            }
        }
        else
            ok = cdio_read_audio_sectors(disc, buffer.data(), lsn, 1) == DRIVER_OP_SUCCESS;
        // After a failure the buffer counts as empty, so leftover bytes are never delivered as
        // this sector.
        bufferedSector = ok ? sector : -1;
        return ok;
    }

    CdIo_t* disc;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    DiscTrack track;
    long long position = 0;
    long bufferedSector = -1;
    std::vector<uint8_t> buffer;
};
} // namespace

std::optional<std::vector<DiscTrack>> readDiscTracks(const std::string& source)
{
    beQuiet();
    CdIo_t* disc = cdio_open(source.c_str(), DRIVER_UNKNOWN);
    if (disc == nullptr)
        return std::nullopt;
    const track_t first = cdio_get_first_track_num(disc);
    const track_t count = cdio_get_num_tracks(disc);
    const lsn_t end = cdio_get_disc_last_lsn(disc);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || end == CDIO_INVALID_LSN)
    {
        cdio_destroy(disc);
        return std::nullopt;
    }
    std::vector<DiscTrack> tracks;
    // Counted in int, since track_t is too narrow for the sum in every case; a CD numbers its
    // tracks up to 99. A skipped track leaves a gap, so an index in the result need not be its
    // number minus one.
    for (int i = first; i < int(first) + int(count) && i <= 99; ++i)
    {
        DiscTrack track;
        track.number = i;
        track.audio = cdio_get_track_format(disc, track_t(i)) == TRACK_FORMAT_AUDIO;
        track.firstSector = cdio_get_track_lsn(disc, track_t(i));
        track.lastSector = cdio_get_track_last_lsn(disc, track_t(i));
        // Only tracks that lie inside the disc.
        if (track.firstSector == CDIO_INVALID_LSN || track.lastSector == CDIO_INVALID_LSN || track.firstSector < 0
            || track.lastSector < track.firstSector || track.lastSector >= end)
            continue;
        tracks.push_back(track);
    }
    cdio_destroy(disc);
    return tracks;
}

// Checks the range before the disc is opened, but does not compare it with the disc's size.
std::shared_ptr<audio::BaseAudioReader> createTrackReader(const std::string& source, const DiscTrack& track)
{
    if (!track.audio || track.lastSector < track.firstSector || track.firstSector < 0)
        return nullptr;
    beQuiet();
    CdIo_t* disc = cdio_open(source.c_str(), DRIVER_UNKNOWN);
    if (disc == nullptr)
        return nullptr;
    return std::make_shared<TrackReader>(disc, track);
}
} // namespace velk::cd
