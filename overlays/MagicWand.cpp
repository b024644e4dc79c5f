/*
 * Selects a connected patch of similar loudness in a clip's spectrogram, starting from one point
 * in time and frequency, and returns it as a closed outline. A task wraps the work for background
 * use and calls growMagicWandRegion, which builds a column reader and a flood fill over pairs of
 * frame and row. The fill asks the reader for one spectrum per frame, keeps a bit per row instead
 * of the magnitudes, and spreads to adjacent rows and frames. The outline is drawn from each
 * frame's low and high row, so it needs a fill that ran to its end.
 */
#include "overlays/MagicWand.h"

#include "core/Localization.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace velk::audio
{
// MagicWandColumns ------------------------------------------------------------------

int MagicWandColumns::defaultBlockSize(double sampleRate)
{
    // The result is the power of two nearer to a twelfth-and-a-half of a second's samples, and a
    // tie takes the smaller. At 44100 Hz P is 3528 and c stops at 4096, which is 568 away against
    // 1480 for 2048, so 4096 wins. At 32000 Hz P is 2560 and 2048 wins.
    const int P = static_cast<int>(sampleRate / 12.5);
    int c = 1;
    while (c < P && c < (1 << 30))
        c *= 2;
    return c - P < std::abs(P - c / 2) ? c : std::max(c / 2, 1);
}

MagicWandColumns::MagicWandColumns(const MagicWandSource& source, int channelIndex)
    : mapping(source.mapping), axis(source.axis), channel(channelIndex)
{
    if (source.source == nullptr || mapping == nullptr)
        return;
    auto r = source.source->createAudioReader(0);
    if (r == nullptr)
        return;
    const AudioFormat format = r->getFormat();
    const int channels = format.getNumOfChannels();
    fs = format.sampleRate;
    if (channels <= 0 || channel < 0 || channel >= channels || !(fs > 0.0))
        return;
    N = source.blockSize > 0 ? source.blockSize : defaultBlockSize(fs);
    // Applies to a requested block size as well as to the default, which can come out as 1 at very
    // low rates.
    N = std::max(N, 4);
    // The reader is stored once the source, channel and rate have passed, so an early return above
    // leaves it unassigned and the buffers below unsized.
    reader = std::move(r);

    block = Signal32(channels, N, 0.0f);
    windowed = Signal32(1, N, 0.0f);
    spectrum = ComplexSignal32(1, N / 2 + 1);
    transform.allocate(N);
    window.resize(static_cast<size_t>(N));
    // A Hann window sampled at half steps, so it is symmetric and neither end sample is zero.
    for (int n = 0; n < N; ++n)
        window[static_cast<size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / N));
    bins.resize(static_cast<size_t>(N / 2 + 1));
    rowValues.resize(rows);
    const double nyquist = fs / 2.0;
    // The map takes positions from 0 to 1 along the rows to fractions of the Nyquist frequency,
    // which spreads the N / 2 + 1 linear bins over rows spaced evenly on the mapped axis.
    map.createInterpolationMap(N / 2 + 1, rows, [this, nyquist](double p) { return rowFrequency(rows * p) / nyquist; });
}

// Row 0 lies at axis.start and row number rows at axis.end, evenly spaced in mapped units. Rows
// outside that span extrapolate, which the outline uses for edges one row beyond the last accepted
// one.
double MagicWandColumns::rowFrequency(double row) const
{
    return mapping->inverse(axis.start + (static_cast<double>(axis.end) - axis.start) * row / rows);
}

// The result can equal rows, one past the last valid index, for a frequency at or above the top of
// the axis. The seed search in grow brings that back into range before it indexes a column.
int MagicWandColumns::rowOf(float frequency) const
{
    const double span = static_cast<double>(axis.end) - axis.start;
    const double row = (mapping->forward(frequency) - axis.start) * rows / span;
    if (!(row > 0.0)) // NaN too
        return 0;
    return row >= rows ? rows : static_cast<int>(row);
}

// Returns one weighted magnitude per row for the N samples from start. The pointer is to a shared
// buffer that the next call overwrites, so callers must finish with a column before asking for
// another.
const float* MagicWandColumns::magnitudes(long long start)
{
    ++reads;
    reader->setPosition(start);
    reader->read(block);
    vec::mul(block.getReadPointer(channel), window.data(), windowed.getWritePointer(0), N);
    transform.forward(windowed.getReadPointer(0), spectrum.getWritePointer(0));
    const int count = N / 2 + 1;
    vec::magnitudes(spectrum.getReadPointer(0), bins.data(), count);
    const auto& entries = map.getEntries();
    for (int r = 0; r < rows; ++r)
    {
        const MapScale::LinearMapEntry& e = entries[static_cast<size_t>(r)];
        // An entry that starts at or past the last bin gives a count of zero or less, and its row
        // stays at 0.
        const int n = std::min(e.end, count) - e.start;
        const float* w = e.weights.data();
        const float* b = bins.data() + e.start;
        float v = 0.0f;
        for (int k = 0; k < n; ++k)
            v += w[k] * b[k];
        rowValues[static_cast<size_t>(r)] = v;
    }
    return rowValues.data();
}

// The growth -------------------------------------------------------------------------

namespace
{
constexpr int rows = MagicWandColumns::rows;
// Rows are packed 64 to a word, so rows has to remain a multiple of 64 or the last ones would have
// no bit.
constexpr int words = rows / 64;

// What the growth keeps of a frame for the whole call. "Seen" rows are the
// rows examined or waiting in the queue: a pair is queued once at most, which
// examines the same pairs in the same order as queueing it once per
// neighbour, without the copies that multiply along every path to a row.
struct FrameRecord
{
    // Both edges start at the first row examined, then move one row outside an accepted row that
    // reaches them: accepting row 100 first gives 99 and 101, and accepting 101 next moves high to
    // 102. They are signed because accepting row 0 gives a low of -1.
    int16_t low = 0;
    int16_t high = 0;
    int32_t slot = -1;      // its bits among the recently used frames, or -1
    uint32_t runOffset = 0; // otherwise its seen rows as [begin, end) pairs
    uint16_t runCount = 0;  // in the run pool
    bool read = false;      // its column was read: low and high hold
};

// A breadth-first fill whose memory stays small on long clips: recently used frames hold their
// seen and accepted rows as bits in a fixed number of slots, while older frames shrink to runs of
// seen rows. Accepted bits are dropped at that point and recomputed from the audio if the frame is
// examined again. It keeps references to the columns and the request, so both must outlive it.
class RegionGrowth
{
public:
    // At least four slots are needed because takeSlot refuses to evict the current frame and its
    // two neighbours; with three it could search forever.
    RegionGrowth(MagicWandColumns& c, const MagicWandRequest& r, int hotFrames)
        : columns(c), request(r), hop(c.getHop()), slots(std::max(hotFrames, 4))
    {
        seenBits.assign(static_cast<size_t>(slots) * words, 0);
        acceptedBits.assign(static_cast<size_t>(slots) * words, 0);
        slotFrame.assign(static_cast<size_t>(slots), 0);
        slotUsed.assign(static_cast<size_t>(slots), 0);
        slotAccepted.assign(static_cast<size_t>(slots), 0);
    }

    bool grow(const std::atomic<bool>* cancel, const std::function<void(float)>& progress)
    {
        const long long time = request.time;
        // Frames are counted from the clicked time, which is frame 0. Division truncates toward
        // zero, so with the time inside the range the limits fall inside it too: a start 10000
        // samples earlier with a hop of 512 gives -19, not -20.
        minFrame = (request.range.start - time) / hop;
        maxFrame = (request.range.end - time) / hop;
        const double span = static_cast<double>(std::max(maxFrame - minFrame + 1, 1LL));
        int reported = -1;

        // The seed is queued without a seen mark, since the row may still snap to another one; the
        // row finally used is marked when examined.
        queue.push_back({0, columns.rowOf(request.frequency)});
        long long steps = 0;
        while (!queue.empty())
        {
            if ((++steps & 1023) == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed))
                return false;
            const Pair p = queue.front();
            queue.pop_front();
            ++examined;
            const long long f = p.frame;
            int r = p.row;
            // Must be set before hot is called, because takeSlot protects the frames around
            // current from eviction.
            current = f;

            FrameRecord& record = frame(f);
            const int slot = hot(f, record);
            if (!record.read)
            {
                if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
                    return false;
                record.read = true;
                record.low = record.high = static_cast<int16_t>(r);
                ++created;
                const float* m = columns.magnitudes(blockStart(f));
                if (!bandSet)
                {
                    // The seed snaps to the loudest of the rows three below
                    // to two above.
                    const int from = std::max(r - 3, 0), to = std::min(r, rows - 3) + 2;
                    // Clamping keeps the window on valid rows: a row of 0 searches 0 to 2, and a
                    // row equal to rows searches the last three. Among equal magnitudes the lowest
                    // row wins.
                    int best = from;
                    for (int k = from + 1; k <= to; ++k)
                        if (m[k] > m[best])
                            best = k;
                    r = best;
                    record.low = record.high = static_cast<int16_t>(r);
                    // The band is fixed here for the whole fill. A seed magnitude of 0.4 with
                    // tolerance 2 accepts 0.2 to 0.8, both included; a tolerance below 1 would put
                    // lower above upper for any audible seed.
                    lower = m[r] / request.tolerance;
                    upper = m[r] * request.tolerance;
                    bandSet = true;
                }
                storeAccepted(slot, m);
                if (progress)
                {
                    const int percent = static_cast<int>(100.0 * static_cast<double>(created) / span);
                    if (percent != reported)
                    {
                        reported = percent;
                        progress(std::min(static_cast<float>(percent) / 100.0f, 1.0f));
                    }
                }
            }
            else if (slotAccepted[static_cast<size_t>(slot)] == 0)
            {
                // The frame was read earlier but lost its accepted bits when its slot was taken,
                // so its column is computed again against the same band.
                storeAccepted(slot, columns.magnitudes(blockStart(f)));
                ++rereads;
            }

            markSeen(slot, r);
            // A rejected row keeps its seen mark, so it is not queued again, and it neither widens
            // the frame nor spreads further.
            if (!testBit(acceptedBits, slot, r))
                continue;

            if (r <= record.low)
                record.low = static_cast<int16_t>(r - 1);
            if (r >= record.high)
                record.high = static_cast<int16_t>(r + 1);
            lowFrame = std::min(lowFrame, f);
            highFrame = std::max(highFrame, f);
            if (r >= 2 && !testBit(seenBits, slot, r - 1))
                queueOnce(slot, f, r - 1);
            if (r <= rows - 2 && !testBit(seenBits, slot, r + 1))
                queueOnce(slot, f, r + 1);
            // Both tests bound the neighbour rather than f, so a seed one frame outside the range
            // can still step into it.
            if (f > minFrame && f - 1 <= maxFrame)
                queueNeighbour(f - 1, r);
            if (f + 1 >= minFrame && f < maxFrame)
                queueNeighbour(f + 1, r);
        }
        return true;
    }

    // Walks the high edge left to right and the low edge back, in samples and Hz. The ends reach N
    // / 8 samples outward and the edges one bin width: 512 samples and about 10.8 Hz for N = 4096
    // at 44100 Hz. Gaps between a frame's low and high row are not drawn. Growth moves one frame
    // at a time, so each frame from lowFrame to highFrame has a record.
    void outline(TimeFrequencyGeometry& geometry) const
    {
        const long long time = request.time;
        const int N = columns.getBlockSize();
        const double binWidth = columns.getSampleRate() / N;
        const auto freq = [this](int row) { return columns.rowFrequency(row); };
        const long long left = time + lowFrame * hop - N / 8;
        const long long right = time + highFrame * hop + N / 8;
        geometry.startPath(left, static_cast<float>(freq(find(lowFrame).high)));
        for (long long f = lowFrame; f <= highFrame; ++f)
            geometry.addLineTo(time + f * hop, static_cast<float>(freq(find(f).high) + binWidth));
        geometry.addLineTo(right, static_cast<float>(freq(find(highFrame).high)));
        geometry.addLineTo(right, static_cast<float>(freq(find(highFrame).low)));
        for (long long f = highFrame; f >= lowFrame; --f)
            geometry.addLineTo(time + f * hop, static_cast<float>(freq(find(f).low) - binWidth));
        geometry.addLineTo(left, static_cast<float>(freq(find(lowFrame).low)));
        geometry.endPath();
    }

    void fill(MagicWandStatistics& s) const
    {
        s.framesRead = columns.getReads();
        s.framesReread = rereads;
        s.pairsExamined = examined;
        s.peakStateBytes = std::max(peakBytes, currentBytes());
    }

private:
    struct Pair
    {
        long long frame;
        int row;
    };

    static constexpr int chunkFrames = 1024;
    using Chunk = std::unique_ptr<FrameRecord[]>;

    // Rounds down for negative frames too, so the index within a chunk is never negative: frame -1
    // is in chunk -1 at index 1023, and frame -1025 is in chunk -2.
    static long long chunkOf(long long f) { return f >= 0 ? f / chunkFrames : -((-f - 1) / chunkFrames) - 1; }

    // Centres the block on the frame's time, so it can begin before the clip does.
    long long blockStart(long long f) const { return request.time - columns.getBlockSize() / 2 + f * hop; }

    // Records stay where their chunk put them.
    FrameRecord& frame(long long f)
    {
        const long long c = chunkOf(f);
        if (c != lastChunk || lastRecords == nullptr)
        {
            auto it = chunks.find(c);
            if (it == chunks.end())
                it = chunks.emplace(c, Chunk(new FrameRecord[chunkFrames])).first;
            lastChunk = c;
            lastRecords = it->second.get();
        }
        return lastRecords[f - c * chunkFrames];
    }

    // A frame's record without creating one (every frame of the region has
    // one).
    const FrameRecord& find(long long f) const
    {
        static const FrameRecord none;
        const long long c = chunkOf(f);
        auto it = chunks.find(c);
        return it == chunks.end() ? none : it->second[static_cast<size_t>(f - c * chunkFrames)];
    }

    static bool testBit(const std::vector<uint64_t>& bits, int slot, int r)
    {
        return ((bits[static_cast<size_t>(slot) * words + size_t(r >> 6)] >> (r & 63)) & 1) != 0;
    }

    void markSeen(int slot, int r)
    {
        seenBits[static_cast<size_t>(slot) * words + size_t(r >> 6)] |= uint64_t(1) << (r & 63);
    }

    void queueOnce(int slot, long long f, int r)
    {
        // Marking at queueing time, not at examination, is what stops a second neighbour from
        // queueing the same pair.
        markSeen(slot, r);
        queue.push_back({f, r});
        if ((queue.size() & 4095) == 0)
            peakBytes = std::max(peakBytes, currentBytes());
    }

    // Queues (f, r) of a neighbouring frame unless it was seen.
    void queueNeighbour(long long f, int r)
    {
        FrameRecord& record = frame(f);
        // Asking the runs first avoids taking a slot, and perhaps evicting another frame, for a
        // row that was already seen.
        if (record.slot < 0 && isSeenInRuns(record, r))
            return;
        const int slot = hot(f, record);
        if (!testBit(seenBits, slot, r))
            queueOnce(slot, f, r);
    }

    bool isSeenInRuns(const FrameRecord& record, int r) const
    {
        const uint16_t* runs = runPool.data() + record.runOffset;
        // The last run starting at or before r.
        int lo = 0, hi = record.runCount;
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (runs[2 * mid] <= r)
                lo = mid + 1;
            else
                hi = mid;
        }
        // With runs [3, 7) and [10, 12), row 8 finds the first run and fails against its end 7,
        // while row 11 finds the second and passes. A frame without runs leaves lo at 0 and counts
        // as unseen.
        return lo > 0 && r < runs[2 * (lo - 1) + 1];
    }

    // The frame's slot, its seen rows restored from its runs when it had
    // been put aside; its band bits are then stale until read again.
    int hot(long long f, FrameRecord& record)
    {
        if (record.slot >= 0)
            return record.slot;
        const int slot = takeSlot(f);
        std::fill_n(&seenBits[static_cast<size_t>(slot) * words], words, 0);
        std::fill_n(&acceptedBits[static_cast<size_t>(slot) * words], words, 0);
        slotAccepted[static_cast<size_t>(slot)] = 0;
        // Taken after takeSlot, which may append to the pool and move its storage.
        const uint16_t* runs = runPool.data() + record.runOffset;
        for (int i = 0; i < record.runCount; ++i)
            for (int k = runs[2 * i]; k < runs[2 * i + 1]; ++k)
                markSeen(slot, k);
        // The old runs stay in the pool unused; a later eviction appends a fresh set.
        record.runCount = 0;
        record.slot = slot;
        return slot;
    }

    // Expects cleared bits, since it only sets them. A NaN magnitude fails the comparisons and is
    // rejected.
    void storeAccepted(int slot, const float* m)
    {
        uint64_t* accepted = &acceptedBits[static_cast<size_t>(slot) * words];
        for (int k = 0; k < rows; ++k)
            if (lower <= m[k] && m[k] <= upper)
                accepted[k >> 6] |= uint64_t(1) << (k & 63);
        slotAccepted[static_cast<size_t>(slot)] = 1;
    }

    // A slot for frame f: the oldest holder that is neither the frame being
    // examined nor its neighbours puts its seen rows into the run pool.
    int takeSlot(long long f)
    {
        int slot = nextSlot;
        while (slotUsed[static_cast<size_t>(slot)] != 0 && slotFrame[static_cast<size_t>(slot)] >= current - 1 &&
               slotFrame[static_cast<size_t>(slot)] <= current + 1)
            slot = (slot + 1) % slots;
        nextSlot = (slot + 1) % slots;
        if (slotUsed[static_cast<size_t>(slot)] != 0)
        {
            FrameRecord& record = frame(slotFrame[static_cast<size_t>(slot)]);
            record.runOffset = static_cast<uint32_t>(runPool.size());
            int count = 0;
            for (int k = 0; k < rows;)
            {
                if (!testBit(seenBits, slot, k))
                {
                    ++k;
                    continue;
                }
                const int begin = k;
                while (k < rows && testBit(seenBits, slot, k))
                    ++k;
                runPool.push_back(static_cast<uint16_t>(begin));
                runPool.push_back(static_cast<uint16_t>(k));
                ++count;
            }
            record.runCount = static_cast<uint16_t>(count);
            record.slot = -1;
            // Offsets are stored in 32 bits, so growth stops with an exception well before one
            // could wrap.
            if (runPool.size() > std::numeric_limits<uint32_t>::max() / 2)
                throw std::length_error("magic wand: too many frames put aside");
        }
        slotUsed[static_cast<size_t>(slot)] = 1;
        slotFrame[static_cast<size_t>(slot)] = f;
        return slot;
    }

    std::size_t currentBytes() const
    {
        return chunks.size() * (sizeof(FrameRecord) * chunkFrames + 64) + runPool.capacity() * sizeof(uint16_t) +
               (seenBits.capacity() + acceptedBits.capacity()) * sizeof(uint64_t) +
               slotFrame.capacity() * sizeof(long long) + 2 * slotUsed.capacity() + queue.size() * sizeof(Pair);
    }

    MagicWandColumns& columns;
    const MagicWandRequest& request;
    const long long hop;
    const int slots;
    long long minFrame = 0, maxFrame = 0, lowFrame = 0, highFrame = 0;
    long long current = 0;
    bool bandSet = false;
    float lower = 0.0f, upper = 0.0f;
    long long created = 0, rereads = 0, examined = 0;
    std::deque<Pair> queue;
    std::map<long long, Chunk> chunks;
    long long lastChunk = 0;
    FrameRecord* lastRecords = nullptr;
    std::vector<uint64_t> seenBits, acceptedBits;
    std::vector<long long> slotFrame;
    std::vector<uint8_t> slotUsed, slotAccepted;
    int nextSlot = 0;
    std::vector<uint16_t> runPool;
    std::size_t peakBytes = 0;
};
} // namespace

// Returns false both when the audio cannot be read and when cancelled, and leaves geometry
// untouched in either case. Statistics are filled for a cancelled run as well, but not for an
// unreadable source.
bool growMagicWandRegion(const MagicWandSource& source, const MagicWandRequest& request,
                         TimeFrequencyGeometry& geometry, const std::atomic<bool>* cancel,
                         const std::function<void(float)>& progress, MagicWandStatistics* statistics,
                         int hotFrames)
{
    MagicWandColumns columns(source, request.channel);
    if (!columns.isValid())
        return false;
    RegionGrowth growth(columns, request, hotFrames);
    const bool complete = growth.grow(cancel, progress);
    if (statistics != nullptr)
        growth.fill(*statistics);
    if (!complete)
        return false;
    growth.outline(geometry);
    return true;
}

// MagicWandTask ----------------------------------------------------------------------

MagicWandTask::MagicWandTask(MagicWandSource s, MagicWandRequest r, Finish f)
    : source(std::move(s)), request(r), finish(std::move(f))
{
}

void MagicWandTask::run()
{
    {
        const std::lock_guard<std::mutex> lock(runMutex);
        running = true;
    }
    // Declared before the other work so that it is destroyed last, on every return and on an
    // exception. Waiters are therefore released after finish and the closing notification have
    // returned.
    struct Idle
    {
        MagicWandTask& task;
        ~Idle()
        {
            const std::lock_guard<std::mutex> lock(task.runMutex);
            task.running = false;
            task.idle.notify_all();
        }
    } idleAtEnd{*this};

    if (isCancelled())
    {
        notifyTaskCancelled();
        return;
    }
    notifyTaskStarted(localization::translate("Magic wand selection"));
    TimeFrequencyGeometry region;
    const bool grown = growMagicWandRegion(
        source, request, region, &m_cancelled,
        [this](float share) { notifyTaskStatusUpdate(share * 100.0f); }, &statistics);
    // Checked before the result because a false result may just mean cancellation; a region
    // completed as the cancel arrived is dropped too.
    if (isCancelled())
    {
        notifyTaskCancelled();
        return;
    }
    if (!grown)
    {
        notifyTaskFailed(localization::translate("The audio of the clip cannot be read."));
        return;
    }
    // Runs on the thread executing the task, with a region that ends with this call.
    if (finish)
        finish(region);
    notifyTaskCompleted();
}

bool MagicWandTask::isRunning() const
{
    const std::lock_guard<std::mutex> lock(runMutex);
    return running;
}

// Returns at once when nothing is running. Calling it from finish would wait forever, because
// running is cleared only after finish returns.
void MagicWandTask::waitUntilIdle() const
{
    std::unique_lock<std::mutex> lock(runMutex);
    idle.wait(lock, [this] { return !running; });
}
} // namespace velk::audio
