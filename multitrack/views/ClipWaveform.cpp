/*
 * Draws the waveform of an audio clip between clip samples s0 and s1 and keeps finished pictures
 * for reuse. buildAll looks each request up by its Shape, merges duplicates into one Job, and
 * fills that job's per-column extremes either from the peak file (envelopeColumns) or from the
 * audio (sampleColumns). draw then turns the columns, or a joined curve when there are fewer
 * samples than columns, into a coverage mask and the mask into black of varying alpha. The caches
 * are used on the calling thread, while forEachWithScratch shares sampling and plain drawing
 * between it and the workers, each thread with its own Scratch. Columns start as lo 1 and hi -1,
 * and one whose lo stays above its hi is left undrawn.
 */
#include "multitrack/views/ClipWaveform.h"

#include "core/ThreadPool.h"
#include "document/PeakEnvelope.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/ClipAudioReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Where this is not defined it counts as 0 in the #if tests below, and the plain loops do all the
// folding with the same results.
#define VELK_WAVEFORM_SSE 1
#endif

namespace velk
{
using editing::ClipAudioReader;
using editing::ClipMediaSource;
using editing::TimelineClip;

namespace
{
// The clip reader's blocks: the same pieces whatever the picture.
constexpr int readBlock = 4096;

// Folds n samples into lo and hi as std::min and std::max one by one would
// (NaNs are passed over); four lanes at a time where SSE is there.
void foldRun(const float* samples, int64_t n, float& lo, float& hi) noexcept
{
    int64_t i = 0;
#if VELK_WAVEFORM_SSE
    // Two accumulators per extreme take eight samples a round, and the plain loop takes what is
    // left: with n = 21 the rounds cover 16 samples and the plain loop 5. lo and hi seed every
    // lane, so what was folded in earlier calls still counts.
    if (n >= 16)
    {
        // min_ps (s, l) is s < l ? s : l, as std::min (l, s); max_ps likewise.
        __m128 l0 = _mm_set1_ps(lo), l1 = l0, h0 = _mm_set1_ps(hi), h1 = h0;
        for (; i + 8 <= n; i += 8)
        {
            const __m128 a = _mm_loadu_ps(samples + i), b = _mm_loadu_ps(samples + i + 4);
            // The accumulator must stay the second operand: the instruction returns that one when
            // either is NaN, so a NaN sample changes nothing. Swapped, a NaN would replace the
            // accumulator, the next sample would replace the NaN, and the minimum so far would be
            // lost.
            l0 = _mm_min_ps(a, l0);
            l1 = _mm_min_ps(b, l1);
            h0 = _mm_max_ps(a, h0);
            h1 = _mm_max_ps(b, h1);
        }
        alignas(16) std::array<float, 8> lows, highs;
        _mm_store_ps(lows.data(), l0);
        _mm_store_ps(lows.data() + 4, l1);
        _mm_store_ps(highs.data(), h0);
        _mm_store_ps(highs.data() + 4, h1);
        for (int u = 0; u < 8; ++u)
        {
            lo = std::min(lo, lows[size_t(u)]);
            hi = std::max(hi, highs[size_t(u)]);
        }
    }
#endif
    for (; i < n; ++i)
    {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
}

// Folds n interleaved frames of little-endian 16-bit samples into lo[c] and
// hi[c] for each of the channels; eight samples at a time where SSE2 is
// there and the channels fill its lanes evenly.
void foldStored16(const uint8_t* bytes, int64_t n, int channels, int16_t* lo, int16_t* hi) noexcept
{
    const int64_t samples = n * channels;
    int64_t i = 0;
#if VELK_WAVEFORM_SSE
    // channels must be above zero, as it divides here. With 1, 2, 4 or 8 channels each group of
    // eight samples begins on channel 0; with 3 or 6 the plain loop does all the work. For 20
    // stereo frames, 40 samples, the rounds take 32 and the plain loop the last 4 frames.
    if (8 % channels == 0 && samples >= 32)
    {
        // Lane u holds channel u % channels throughout.
        __m128i l0 = _mm_set1_epi16(INT16_MAX), l1 = l0, h0 = _mm_set1_epi16(INT16_MIN), h1 = h0;
        for (; i + 16 <= samples; i += 16)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i + 16));
            l0 = _mm_min_epi16(l0, a);
            l1 = _mm_min_epi16(l1, b);
            h0 = _mm_max_epi16(h0, a);
            h1 = _mm_max_epi16(h1, b);
        }
        alignas(16) std::array<int16_t, 8> lows, highs;
        _mm_store_si128(reinterpret_cast<__m128i*>(lows.data()), _mm_min_epi16(l0, l1));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs.data()), _mm_max_epi16(h0, h1));
        for (int u = 0; u < 8; u += channels)
            for (int c = 0; c < channels; ++c)
            {
                lo[c] = std::min(lo[c], lows[size_t(u + c)]);
                hi[c] = std::max(hi[c], highs[size_t(u + c)]);
            }
    }
#endif
    // i is a whole number of frames here.
    for (const uint8_t* at = bytes + 2 * i; i < samples; i += channels)
        for (int c = 0; c < channels; ++c, at += 2)
        {
            int16_t v;
            // Copied as bytes, since the address need not be aligned for int16_t. The value is in
            // the machine's own byte order, which is why StoredFrames opens on little-endian
            // machines only.
            std::memcpy(&v, at, 2);
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
}

// Opaque white blended at an edge coverage (0 ... 255) onto a mask pixel.
inline void blendEdge(uint8_t& pixel, int alpha) noexcept
{
    // source is 0 at alpha 0 and 255 at alpha 255, and the sum below cannot pass 255. Alpha 127
    // gives source 127: an empty pixel becomes 127, a full one ((255 * 129) >> 8) + 127 = 255.
    const int source = ((alpha + 1) * 255) >> 8;
    pixel = uint8_t(((pixel * (0x100 - source)) >> 8) + source);
}

// The picture's alpha for a mask coverage: 0x80 at full coverage.
const std::array<uint8_t, 256>& alphaOfCoverage()
{
    // Rounded to the nearest: coverage 255 gives 32767 / 255 = 128, coverage 1 gives 1 and
    // coverage 0 gives 0. The table is built on first use, and the language lets one thread build
    // it while others wait, which matters as draw runs on several.
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = uint8_t((c * 0x80 + 127) / 255);
        return t;
    }();
    return table;
}
} // namespace

// Splits the band into a partly covered first row, full rows and a partly covered last row. With
// top = 1.5 and bandHeight = 2, t is 384 and b is 896: row 1 gets edge alpha 255 - 128 = 127, row
// 2 is set to 0xff and row 3 gets 896 & 255 = 128. column points at the column's pixel in row 0,
// and lineStride is the step to the next row.
void addColumnBand(uint8_t* column, int lineStride, int height, float top, float bandHeight) noexcept
{
    // JUCE's rasterising of a float rectangle one whole pixel wide, in
    // 1/256 pixel steps, clipped to the picture.
    const int t = juce::roundToInt(256.0f * top), b = juce::roundToInt(256.0f * (top + bandHeight));
    int topAlpha, bottomAlpha, firstRow, fullTop, fullBottom, lastRow;
    if ((t >> 8) == (b >> 8))
    {
        // The band begins and ends in one row, so its coverage is its height in 1/256 steps: from
        // 1.25 to 1.75 that is 448 - 320 = 128. Setting fullTop equal to fullBottom leaves the
        // loop over full rows empty.
        topAlpha = b - t;
        bottomAlpha = 0;
        firstRow = t >> 8;
        fullTop = fullBottom = lastRow = firstRow + 1;
    }
    else
    {
        firstRow = t >> 8;
        if ((t & 255) == 0)
        {
            topAlpha = 0;
            fullTop = firstRow;
        }
        else
        {
            topAlpha = 255 - (t & 255);
            fullTop = firstRow + 1;
        }
        bottomAlpha = b & 255;
        fullBottom = b >> 8;
        // A band that ends right on a row boundary does not touch the row below it: ending at 3.0,
        // lastRow is 3 and row 3 stays as it was.
        lastRow = fullBottom + (bottomAlpha != 0 ? 1 : 0);
    }
    // Past this test firstRow is below height, and a bottom row with any coverage is row 0 or
    // lower down, so each edge below has only its other end left to check.
    if (lastRow <= 0 || firstRow >= height)
        return;
    if (topAlpha != 0 && firstRow >= 0)
        blendEdge(column[ptrdiff_t(firstRow) * lineStride], topAlpha);
    for (int y = std::max(0, fullTop), end = std::min(fullBottom, height); y < end; ++y)
        column[ptrdiff_t(y) * lineStride] = 0xff;
    if (bottomAlpha != 0 && fullBottom < height)
        blendEdge(column[ptrdiff_t(fullBottom) * lineStride], bottomAlpha);
}

namespace
{
// One set of workers for every builder, up to seven beside the calling
// thread; none when no thread can be started.
std::shared_ptr<ThreadPool> sharedWorkers()
{
    // Made on first use and shared from then on; a std::system_error is remembered as null and the
    // start is not tried again. One hardware thread gives 0 workers, 4 give 3 and 16 give 7.
    static const std::shared_ptr<ThreadPool> pool = []() -> std::shared_ptr<ThreadPool> {
        try
        {
            return std::make_shared<ThreadPool>(std::clamp(ThreadPool::getHardwareThreadCount() - 1, 0, 7));
        }
        catch (const std::system_error&)
        {
            return nullptr;
        }
    }();
    return pool;
}
} // namespace

ClipWaveformBuilder::ClipWaveformBuilder() = default;
ClipWaveformBuilder::~ClipWaveformBuilder() = default;

// peakBytes counts what peaks holds, so the two must be reset together, or the eviction in peaksOf
// would work from a wrong total.
void ClipWaveformBuilder::forget()
{
    pictures.clear();
    peaks.clear();
    peakBytes = 0;
}

// Returns a source's whole peak file from the cache, reading it on a miss; null when there is no
// envelope reader, no channel, or the file cannot be measured or read. Use the pointer before the
// next call, which may drop the entry. The cache is changed without a lock, so buildAll gets here,
// through envelopeColumns, before it hands out work.
const ClipWaveformBuilder::Peaks* ClipWaveformBuilder::peaksOf(ClipMediaSource& source)
{
    const auto& file = source.getPeakFile().getFullPath();
    const int channels = source.getAudioFormat().getNumOfChannels();
    const auto key = std::make_tuple(file, channels, audio::getSamplesPerEnvelopeLevel(source.getAudioFormat().sampleRate));
    auto it = peaks.find(key);
    // An entry is compared with its file once per value of paintCount, so many clips of one source
    // cost one look at the file system instead of one each.
    if (it != peaks.end() && it->second.checkedInPaint != paintCount)
    {
        // The file rewritten or grown (a take being recorded).
        std::error_code failed;
        const auto size = std::filesystem::file_size(file, failed);
        const auto modified = failed ? std::filesystem::file_time_type() : std::filesystem::last_write_time(file, failed);
        if (failed || size != it->second.fileSize || modified != it->second.modified)
        {
            peakBytes -= it->second.bytes();
            peaks.erase(it);
            it = peaks.end();
        }
        else
            it->second.checkedInPaint = paintCount;
    }
    if (it != peaks.end())
    {
        it->second.lastUse = ++useCount;
        return &it->second;
    }

    auto envelope = source.createEnvelopeReader();
    if (envelope == nullptr || channels <= 0)
        return nullptr;
    Peaks loaded;
    std::error_code failed;
    // Size and time are taken before the contents are read, so that a write during the reading can
    // still show up as a difference at a later check.
    loaded.fileSize = std::filesystem::file_size(file, failed);
    if (!failed)
        loaded.modified = std::filesystem::last_write_time(file, failed);
    if (failed)
        return nullptr;
    loaded.channels = channels;
    loaded.perLevel = envelope->getNumOfSamplesPerEnvelopeLevel();
    // Whole records only, as the decoder reads them.
    loaded.stored = int64_t(loaded.fileSize / (8u * unsigned(channels)));
    // Channel after channel, not interleaved: record r of channel c is at c * stored + r, and
    // envelopeColumns indexes it the same way.
    loaded.minimum.resize(size_t(loaded.stored) * size_t(channels));
    loaded.maximum.resize(loaded.minimum.size());
    constexpr int64_t piece = 1 << 16;
    audio::Signal32 minimum, maximum;
    envelope->seek(0);
    for (int64_t at = 0; at < loaded.stored; at += piece)
    {
        const int n = int(std::min(piece, loaded.stored - at));
        minimum.setSize(channels, n);
        maximum.setSize(channels, n);
        // Nothing has entered the cache or peakBytes yet, so giving up here leaves both as they
        // were.
        if (!envelope->readEnvelope(minimum, maximum))
            return nullptr;
        for (int c = 0; c < channels; ++c)
        {
            std::copy_n(minimum.getReadPointer(c), n, loaded.minimum.begin() + (c * loaded.stored + at));
            std::copy_n(maximum.getReadPointer(c), n, loaded.maximum.begin() + (c * loaded.stored + at));
        }
    }
    loaded.checkedInPaint = paintCount;
    loaded.lastUse = ++useCount;

    // Room for it: the least recently used go.
    while (!peaks.empty() && peakBytes + loaded.bytes() > peakBudget)
    {
        // The new entry is not in the map yet and cannot be the one dropped. An entry larger than
        // the whole budget empties the map and is then kept all the same.
        auto oldest = std::min_element(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        peakBytes -= oldest->second.bytes();
        peaks.erase(oldest);
    }
    peakBytes += loaded.bytes();
    return &(peaks[key] = std::move(loaded));
}

// Folds peak file levels into the columns. Each return of false comes before a column is touched,
// so sampleColumns can then start from empty ones.
bool ClipWaveformBuilder::envelopeColumns(const TimelineClip& clip, int width, int64_t s0, int64_t s1,
                                          Columns& columns)
{
    // Only where a column spans more than a level of the peak file.
    const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
    // Columns must average two levels or more: at 256 samples a level and 100 columns, s1 - s0 has
    // to be at least 51200. The source must also be at least one level long, which keeps
    // sourceLength above zero for the % below.
    const auto spansTwoLevels = [&](int64_t perLevel) {
        return perLevel >= 1 && sourceLength >= perLevel && double(s1 - s0) / double(width) >= 2.0 * double(perLevel);
    };
    // The level size a peak file of this rate has, before reading one.
    if (!spansTwoLevels(audio::getSamplesPerEnvelopeLevel(clip.mediaSource->getAudioFormat().sampleRate)))
        return false;
    const Peaks* p = peaksOf(*clip.mediaSource);
    if (p == nullptr || !spansTwoLevels(p->perLevel))
        return false;
    const int64_t perLevel = p->perLevel;
    const int channels = clip.mediaSource->getAudioFormat().getNumOfChannels();
    if (channels > p->channels)
        return false;
    const int64_t firstLevel = clip.sourceStart / perLevel;
    const int levels = int((sourceLength + perLevel - 1) / perLevel);
    // Level l of the clip's source range; levels outside the file read as 0.
    const auto level = [&](const std::vector<float>& values, int c, int l) {
        const int64_t at = firstLevel + l;
        return at >= 0 && at < p->stored ? values[size_t(c * p->stored + at)] : 0.0f;
    };
    const double k = double(s1 - s0) / double(width);
    for (int x = 0; x < width; ++x)
    {
        // The clip's columns in source positions; a repeating source wraps.
        const int64_t a = s0 + int64_t(double(x) * k), b = s0 + int64_t(double(x + 1) * k);
        // Each round goes no further than the end of the source range, and the next starts again
        // at its beginning. In a source of 1000 samples, a column of 300 that begins at 900 is
        // folded as 100 samples and then 200.
        for (int64_t q = a; q < b;)
        {
            const int64_t inRange = (clip.sourceOffset + q) % sourceLength;
            const int64_t run = std::min(b - q, sourceLength - inRange);
            // The end is rounded up so that a level touched only in part still counts: at 256
            // samples a level, 600 samples from 500 on give l0 = 1 and l1 = 5, so levels 1 to 4.
            const int l0 = int(inRange / perLevel), l1 = int(std::min<int64_t>(levels, (inRange + run + perLevel - 1) / perLevel));
            for (int c = 0; c < channels; ++c)
            {
                auto& low = columns.lo[size_t(c * width + x)];
                auto& high = columns.hi[size_t(c * width + x)];
                for (int l = l0; l < l1; ++l)
                {
                    low = std::min(low, level(p->minimum, c, l));
                    high = std::max(high, level(p->maximum, c, l));
                }
            }
            q += run;
        }
    }
    return true;
}

namespace
{
// A clip's 16-bit audio file read as stored, when the clip reader gives its
// samples as they are decoded: the same channels and speakers, the whole
// source range in the file, a little-endian machine.
class StoredFrames
{
public:
    // When a condition fails, descriptor stays -1 and sampleColumns takes all samples from the
    // clip reader instead. The decoder made here only tells the format and where the samples
    // begin; the reading goes through a descriptor this object owns.
    StoredFrames(const TimelineClip& clip, int channels)
    {
        if constexpr (std::endian::native != std::endian::little)
            return;
        const auto reader = clip.mediaSource->createAudioReader(0);
        const auto* wave = dynamic_cast<const files::WaveDecoder*>(reader.get());
        // A block align of exactly 2 bytes per channel means frames without padding, which read
        // and foldStored16 count on. The range tests keep the frames asked for within the file's
        // sample count, and the range length above zero for the % in sampleColumns.
        if (wave == nullptr || channels <= 0
            || wave->getProperty<audio::NumberFormat>(files::metadata::SampleNumberFormat, audio::NumberFormat(-1))
                   != audio::NumberFormat::Int16
            || wave->getBlockAlign() != uint32_t(2 * channels)
            || !(wave->getFormat().speakers == clip.mediaSource->getAudioFormat().speakers)
            || wave->getNumOfSourceSamples() < clip.sourceEnd || clip.sourceStart < 0
            || clip.sourceEnd <= clip.sourceStart)
            return;
        descriptor = ::open(clip.mediaSource->getAudioFile().getFullPath().c_str(), O_RDONLY | O_CLOEXEC);
        dataStart = wave->getDataStart();
        frameBytes = 2 * channels;
    }
    ~StoredFrames()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    StoredFrames(const StoredFrames&) = delete;
    StoredFrames& operator=(const StoredFrames&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    // Frames from frame on into bytes; what cannot be read is silence, as
    // the decoder gives it.
    void read(int64_t frame, int64_t n, std::vector<uint8_t>& bytes) const
    {
        const size_t wanted = size_t(n * frameBytes);
        bytes.resize(wanted);
        size_t got = 0;
        while (got < wanted)
        {
            // pread may return fewer bytes than asked for, so the loop goes on from got until all
            // are there; 0 means the end of the file.
            const ssize_t r = ::pread(descriptor, bytes.data() + got, wanted - got,
                                      off_t(dataStart + frame * frameBytes + int64_t(got)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        // The buffer is reused from piece to piece and may still hold older samples past got.
        std::fill(bytes.begin() + std::ptrdiff_t(got), bytes.end(), uint8_t(0));
    }

private:
    int descriptor = -1;
    int64_t dataStart = 0, frameBytes = 0;
};
} // namespace

// Folds samples s0 to s1 into the columns in up to three stretches: the clip reader for the faded
// start, the file itself for the middle, the clip reader again for the rest. A column at a seam is
// fed from both sides, which works because folding only lowers lo and raises hi. It runs on
// several threads at once, so it writes only to the columns and scratch it is given. width must be
// above zero and s1 above s0.
void ClipWaveformBuilder::sampleColumns(const TimelineClip& clip, int width, int64_t s0, int64_t s1,
                                        Columns& columns, Scratch& scratch)
{
    auto& firsts = scratch.firsts;
    auto& block = scratch.block;
    auto& lo = columns.lo;
    auto& hi = columns.hi;
    const int channels = int(lo.size() / size_t(width));
    const int64_t n = s1 - s0;
    const double k = double(width) / double(n);
    const auto columnOf = [&](int64_t j) { return std::clamp(int(double(j) * k), 0, width - 1); };
    // Sample j lies in column columnOf (j); that never falls as j grows, so
    // every column is one run of samples.
    firsts.resize(size_t(width) + 1);
    firsts[0] = 0;
    firsts[size_t(width)] = n;
    for (int x = 1; x < width; ++x)
    {
        const int64_t before = firsts[size_t(x) - 1];
        int64_t j = std::clamp<int64_t>(int64_t(std::ceil(double(x) / k)), before, n);
        // The division above and the multiplication in columnOf may round differently, so j is
        // only an estimate; these two loops move it to the first sample that columnOf really puts
        // at x or later.
        while (j > before && columnOf(j - 1) >= x)
            --j;
        while (j < n && columnOf(j) < x)
            ++j;
        firsts[size_t(x)] = j;
    }
    // The column of sample j.
    const auto columnAt = [&](int64_t j) {
        return int(std::upper_bound(firsts.begin(), firsts.end(), j) - firsts.begin()) - 1;
    };

    // The reader's blocks of readBlock samples from s0 on, each faded as a
    // whole or not at all: those it fades stay its own, the others between
    // them are read as stored.
    const int64_t blocks = (n + readBlock - 1) / readBlock;
    // With both at blocks, the first readBlocks call takes everything and the second nothing,
    // which is the course when the file cannot be read as stored.
    int64_t firstStored = blocks, endStored = blocks;
    const StoredFrames stored(clip, channels);
    if (stored.isOpen())
    {
        const int64_t length = clip.timelineEnd - clip.timelineStart;
        const int64_t startFade = clip.getProperty<int64_t>(TimelineClip::startFadeLength, 0);
        const int64_t endFade = clip.getProperty<int64_t>(TimelineClip::endFadeLength, 0);
        const auto faded = [&](int64_t b) {
            const int64_t q = s0 + b * readBlock, m = std::min<int64_t>(readBlock, s1 - q);
            // Both comparisons include the boundary, so a block that merely touches a fade goes to
            // the reader. With s0 = 0 and a start fade of 5000, blocks 0 and 1 (q = 0 and 4096)
            // are faded and block 2 (q = 8192) is not.
            return (startFade > 0 && q <= startFade && q + m >= 0)
                   || (endFade > 0 && q <= length && q + m >= length - endFade);
        };
        firstStored = 0;
        while (firstStored < blocks && faded(firstStored))
            ++firstStored;
        endStored = firstStored;
        while (endStored < blocks && !faded(endStored))
            ++endStored;
    }

    std::optional<ClipAudioReader> reader;
    const auto readBlocks = [&](int64_t from, int64_t to) {
        if (from >= to)
            return;
        // Made only once a block needs it, then kept for the second stretch, which moves it with
        // setPosition.
        if (!reader)
            reader.emplace(clip, clip.mediaSource->getAudioFormat());
        const int64_t begin = from * readBlock, end = std::min(n, to * readBlock);
        reader->setPosition(s0 + begin);
        int x = columnAt(begin);
        for (int64_t at = begin; at < end;)
        {
            const int m = int(std::min<int64_t>(readBlock, end - at));
            block.setSize(channels, m);
            reader->read(block);
            for (int64_t j = at; j < at + m;)
            {
                // A loop rather than one step, so that a column without samples is passed over.
                while (firsts[size_t(x) + 1] <= j)
                    ++x;
                const int64_t stop = std::min(firsts[size_t(x) + 1], at + m);
                for (int c = 0; c < channels; ++c)
                    foldRun(block.getReadPointer(c) + (j - at), stop - j, lo[size_t(c * width + x)],
                            hi[size_t(c * width + x)]);
                j = stop;
            }
            at += m;
        }
    };
    readBlocks(0, firstStored);
    readBlocks(endStored, blocks);
    if (firstStored >= endStored)
        return;

    // The stored frames' extremes per column, channel c's column x at
    // x * channels + c, decoded at the end as the decoder would decode them.
    const int64_t begin = firstStored * readBlock, end = std::min(n, endStored * readBlock);
    const int firstColumn = columnAt(begin), lastColumn = columnAt(end - 1);
    const size_t cells = size_t(lastColumn - firstColumn + 1) * size_t(channels);
    // The extremes start the wrong way round, so a cell that no sample has reached is known by its
    // lo lying above its hi and is left out at the end.
    scratch.storedLo.assign(cells, INT16_MAX);
    scratch.storedHi.assign(cells, INT16_MIN);
    const int64_t range = clip.sourceEnd - clip.sourceStart;
    constexpr int64_t piece = 16 * readBlock;
    int x = firstColumn;
    for (int64_t at = begin; at < end;)
    {
        // A piece of the source range, to its end at most.
        const int64_t inRange = ((s0 + at + clip.sourceOffset) % range + range) % range;
        // Ending at the source range's end makes the next piece begin at its start again. The
        // double % above keeps the position from going negative: -1 in a range of 1000 becomes
        // 999.
        const int64_t m = std::min({piece, end - at, range - inRange});
        stored.read(clip.sourceStart + inRange, m, scratch.stored);
        for (int64_t j = at; j < at + m;)
        {
            while (firsts[size_t(x) + 1] <= j)
                ++x;
            const int64_t stop = std::min(firsts[size_t(x) + 1], at + m);
            const size_t cell = size_t(x - firstColumn) * size_t(channels);
            foldStored16(scratch.stored.data() + (j - at) * 2 * channels, stop - j, channels,
                         scratch.storedLo.data() + cell, scratch.storedHi.data() + cell);
            j = stop;
        }
        at += m;
    }
    // Only the extremes are decoded, two values per cell instead of every sample, which rests on
    // decoding keeping the order of the values. block can be reused, as both reader stretches are
    // finished.
    audio::NumberFormatConversion decode;
    decode.setFormat(audio::NumberFormat::Int16, false);
    block.setSize(2, int(cells));
    decode.decode(scratch.storedLo.data(), block.getWritePointer(0), int(cells), 1);
    decode.decode(scratch.storedHi.data(), block.getWritePointer(1), int(cells), 1);
    for (int column = firstColumn; column <= lastColumn; ++column)
        for (int c = 0; c < channels; ++c)
        {
            const size_t cell = size_t(column - firstColumn) * size_t(channels) + size_t(c);
            if (scratch.storedLo[cell] > scratch.storedHi[cell])
                continue;
            auto& low = lo[size_t(c * width + column)];
            auto& high = hi[size_t(c * width + column)];
            low = std::min(low, block.getReadPointer(0)[cell]);
            high = std::max(high, block.getReadPointer(1)[cell]);
        }
}

// Builds the key of the picture cache. Whatever a picture comes to depend on must be added here as
// well, or a request could be given a picture made for other values.
ClipWaveformBuilder::Shape ClipWaveformBuilder::shapeOf(const Request& request)
{
    const auto& clip = *request.clip;
    Shape shape;
    shape.audioFile = clip.mediaSource->getAudioFile().getFullPath();
    shape.peakFile = clip.mediaSource->getPeakFile().getFullPath();
    const auto format = clip.mediaSource->getAudioFormat();
    shape.channels = format.getNumOfChannels();
    // Floating-point values go in as their bits: as integers they have a strict order even for
    // NaN, which a map key needs.
    shape.sampleRate = std::bit_cast<uint64_t>(format.sampleRate);
    shape.sourceStart = clip.sourceStart;
    shape.sourceEnd = clip.sourceEnd;
    shape.sourceOffset = clip.sourceOffset;
    shape.length = clip.timelineEnd - clip.timelineStart;
    // The fades as the clip reader takes them.
    shape.startFade = clip.getProperty<int64_t>(TimelineClip::startFadeLength, 0);
    shape.endFade = clip.getProperty<int64_t>(TimelineClip::endFadeLength, 0);
    shape.startCurvature = std::bit_cast<uint32_t>(clip.getProperty<float>(TimelineClip::startCurvature, 0.5f));
    shape.endCurvature = std::bit_cast<uint32_t>(clip.getProperty<float>(TimelineClip::endCurvature, 0.5f));
    shape.width = request.width;
    shape.height = request.height;
    shape.s0 = request.s0;
    shape.s1 = request.s1;
    return shape;
}

juce::Image ClipWaveformBuilder::build(const TimelineClip& clip, int width, int height, int64_t s0, int64_t s1)
{
    return buildAll({{&clip, width, height, s0, s1}}).front();
}

// Returns one image per request, in the order of the requests. Clips are held by pointer and must
// live until the call returns.
std::vector<juce::Image> ClipWaveformBuilder::buildAll(const std::vector<Request>& requests)
{
    std::vector<juce::Image> images(requests.size());
    // The pictures not drawn yet, each once; the peak files are read here.
    std::vector<Job> jobs;
    std::map<Shape, size_t> jobOf;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        auto request = requests[i];
        // The width is divided by later, so it must not be 0. Clamping before shapeOf also lets
        // sizes 0 and 1 share one picture.
        request.width = std::max(request.width, 1);
        request.height = std::max(request.height, 1);
        auto shape = shapeOf(request);
        if (const auto it = pictures.find(shape); it != pictures.end())
        {
            images[i] = it->second;
            continue;
        }
        if (const auto it = jobOf.find(shape); it != jobOf.end())
        {
            jobs[it->second].served.push_back(i);
            continue;
        }
        // jobs.size() is the index that the job added next will have. The shape is copied here
        // because the job takes the original by move.
        jobOf.emplace(shape, jobs.size());
        auto& job = jobs.emplace_back();
        job.request = request;
        job.shape = std::move(shape);
        job.served.push_back(i);
        const auto& clip = *request.clip;
        const auto format = clip.mediaSource->getAudioFormat();
        const int channels = format.getNumOfChannels();
        const int width = request.width;
        // At least one sample per column on average; 500 samples over 800 columns become a curve
        // instead. Such a job gets no columns, and draw reads its few samples itself.
        job.banded = channels > 0 && format.sampleRate > 0 && request.s1 > request.s0
                     && request.s1 - request.s0 >= width;
        if (!job.banded)
            continue;
        // A repeating source's repetitions are shaded by juce::Graphics.
        const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
        job.plain = !(sourceLength > 0 && clip.timelineEnd - clip.timelineStart > sourceLength);
        // Channel c's column x is at c * width + x. Starting at 1 and -1 instead of at infinities
        // loses nothing, as draw clamps to that range.
        job.columns.lo.assign(size_t(width) * size_t(channels), 1.0f);
        job.columns.hi.assign(size_t(width) * size_t(channels), -1.0f);
        // Without the peak file's columns the samples give them.
        job.fromSamples = !envelopeColumns(clip, width, request.s0, request.s1, job.columns);
    }
    // The samples read and the plain pictures drawn on the workers.
    std::vector<Job*> parallel;
    // Pointers into jobs are taken only now that it has stopped growing, since growth could move
    // its elements.
    for (auto& job : jobs)
        if (job.fromSamples || job.plain)
            parallel.push_back(&job);
    forEachWithScratch(parallel.size(), [&](size_t j, Scratch& scratch) {
        // The columns must be complete before draw reads them, so both steps of a job run in one
        // call, on one thread.
        auto& job = *parallel[j];
        if (job.fromSamples)
            sampleColumns(*job.request.clip, job.request.width, job.request.s0, job.request.s1, job.columns,
                          scratch);
        if (job.plain)
            job.image = draw(job, scratch.coverage);
    });
    for (auto& job : jobs)
    {
        // Curves and repeating sources, which need juce::Graphics, are drawn here on the calling
        // thread after the workers are done.
        auto image = job.image.isValid() ? std::move(job.image) : draw(job, scratches.back().coverage);
        // Copies of a juce::Image share their pixels, so the requests served and the cache all
        // hold one picture: drawing into a returned image would change the cached one too.
        for (const size_t i : job.served)
            images[i] = image;
        pictures.emplace(std::move(job.shape), std::move(image));
    }
    return images;
}

void ClipWaveformBuilder::forEachAtOnce(size_t n, const std::function<void(size_t)>& work)
{
    forEachWithScratch(n, [&work](size_t i, Scratch&) { work(i); });
}

void ClipWaveformBuilder::forEachWithScratch(size_t n, const std::function<void(size_t, Scratch&)>& work)
{
    // Comes before the return for n = 0, as buildAll may use scratches.back() afterwards even when
    // there was nothing to share out.
    if (scratches.empty())
        scratches.resize(1);
    if (n == 0)
        return;
    // The workers and this thread take the next call until none is left.
    const int helpers = int(std::min(n - 1, size_t(7)));
    // For one call helpers is 0 and no pool is asked for; for 3 calls it is 2, since this thread
    // works too. Without a pool this thread does everything.
    if (helpers > 0 && workers == nullptr)
        workers = sharedWorkers();
    const int running = workers != nullptr ? std::min(helpers, workers->getNumWorkers()) : 0;
    // Grown before references to the elements are handed out, as growing could move them. Helper h
    // uses scratches[h] with h below running and this thread uses the last, so no two threads
    // share one.
    if (scratches.size() < size_t(running) + 1)
        scratches.resize(size_t(running) + 1);
    std::atomic<size_t> next{0};
    const auto take = [&](Scratch& scratch) {
        // The atomic next++ gives each index to one thread. When a call throws, its thread takes
        // no more indices while the others carry on.
        for (size_t i = next++; i < n; i = next++)
            work(i, scratch);
    };
    std::vector<std::future<void>> helping;
    helping.reserve(size_t(running));
    std::exception_ptr failed;
    try
    {
        for (int h = 0; h < running; ++h)
            helping.push_back(workers->add([&take, &scratch = scratches[size_t(h)]] { take(scratch); }));
        take(scratches.back());
    }
    catch (...)
    {
        // Kept instead of leaving at once: helpers already added still refer to take, next and the
        // scratches.
        failed = std::current_exception();
    }
    // Every helper is done before what the calls use goes.
    for (auto& f : helping)
        f.wait();
    for (auto& f : helping)
        try
        {
            f.get();
        }
        catch (...)
        {
            // The first exception found is passed on and later ones are dropped.
            if (failed == nullptr)
                failed = std::current_exception();
        }
    if (failed != nullptr)
        std::rethrow_exception(failed);
}

// Makes the picture in two steps, a coverage mask and then its conversion to pixels. Without
// channels, a sample rate or samples the mask stays zero and the picture is fully transparent.
juce::Image ClipWaveformBuilder::draw(const Job& job, std::vector<uint8_t>& coverage)
{
    const auto& clip = *job.request.clip;
    const int width = job.request.width, height = job.request.height;
    const int64_t s0 = job.request.s0, s1 = job.request.s1;
    // The coverage mask; JUCE draws into an image of its own what it draws.
    juce::Image drawn;
    std::optional<juce::Image::BitmapData> drawnPixels;
    coverage.assign(size_t(width) * size_t(height), 0);
    uint8_t* mask = coverage.data();
    int maskStride = width;
    const auto format = clip.mediaSource->getAudioFormat();
    const int channels = format.getNumOfChannels();
    if (channels > 0 && format.sampleRate > 0 && s1 > s0)
    {
        const double k = double(width) / double(s1 - s0);
        const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
        const int64_t clipLength = clip.timelineEnd - clip.timelineStart;
        const bool shaded = sourceLength > 0 && clipLength > sourceLength;
        const bool curve = !job.banded;
        const float laneHeight = float(height) / float(channels);
        if (shaded || curve)
        {
            drawn = juce::Image(juce::Image::SingleChannel, width, height, true);
            juce::Graphics g(drawn);
            // Every second repetition of a repeating source is shaded.
            if (shaded)
            {
                g.setColour(juce::Colours::black.withAlpha(0.3f));
                // q is where the source first starts over, counted from s0. With 1000 source
                // samples, an offset of 200, s0 = 0 and a clip of 3000, the shading covers 800 to
                // 1800 and then begins again at 2800.
                for (int64_t q = clip.sourceEnd - (clip.sourceStart + clip.sourceOffset + s0); q < clipLength;
                     q += 2 * sourceLength)
                    g.fillRect(juce::Rectangle<double>(k * double(q), 0.0, k * double(sourceLength), height).toFloat());
            }
            if (curve)
            {
                // Fewer samples than columns: the samples joined as a curve, up
                // to the next one where the clip goes on.
                ClipAudioReader reader(clip, format);
                // The extra sample carries the line to the right edge: 4 samples over 100 columns
                // give k = 25 and the fifth lies at 100; without it the line would end at 75.
                const int n = int(s1 - s0) + (s1 < clipLength ? 1 : 0);
                audio::Signal32 part(channels, n);
                reader.setPosition(s0);
                reader.read(part);
                g.setColour(juce::Colours::white);
                for (int c = 0; c < channels; ++c)
                {
                    // Height 100 and 2 channels give lanes of 50 with their middles at 25 and 75;
                    // in the first lane a sample of 1 lies at y = 0 and one of -1 at y = 50.
                    const float mid = laneHeight * (float(c) + 0.5f);
                    juce::Path line;
                    for (int i = 0; i < n; ++i)
                    {
                        const float px = float(double(i) * k);
                        const float py = mid - std::clamp(part.getReadPointer(c)[i], -1.0f, 1.0f) * laneHeight * 0.5f;
                        if (i == 0)
                            line.startNewSubPath(px, py);
                        else
                            line.lineTo(px, py);
                    }
                    g.strokePath(line, juce::PathStrokeType(1.0f));
                }
            }
        }
        if (drawn.isValid())
        {
            // Opened only after g is gone, so its drawing is finished, and the bands are then
            // blended over the shading in the same pixels. Being declared after drawn, drawnPixels
            // is released before it.
            drawnPixels.emplace(drawn, juce::Image::BitmapData::readWrite);
            mask = drawnPixels->data;
            maskStride = drawnPixels->lineStride;
        }
        if (!curve)
        {
            const auto& lo = job.columns.lo;
            const auto& hi = job.columns.hi;
            for (int c = 0; c < channels; ++c)
            {
                const float mid = laneHeight * (float(c) + 0.5f);
                for (int x = 0; x < width; ++x)
                {
                    const float a = lo[size_t(c * width + x)], b = hi[size_t(c * width + x)];
                    if (a > b)
                        continue;
                    // y grows downwards, so the maximum gives the top edge and the minimum the
                    // bottom one.
                    const float top = mid - std::clamp(b, -1.0f, 1.0f) * laneHeight * 0.5f;
                    const float bottom = mid - std::clamp(a, -1.0f, 1.0f) * laneHeight * 0.5f;
                    // At least one pixel high, so that silence, with both extremes at 0, still
                    // shows as a line.
                    addColumnBand(mask + x, maskStride, height, top, std::max(1.0f, bottom - top));
                }
            }
        }
    }
    // The mask becomes black at alpha 0x80 times its coverage, so that a
    // paint is a plain blend of the picture, never a mask clip.
    juce::Image picture(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    // The picture is created uncleared, so the loop below has to write every pixel.
    juce::Image::BitmapData to(picture, juce::Image::BitmapData::writeOnly);
    const auto& alphaOf = alphaOfCoverage();
    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*>(to.getLinePointer(y));
        const uint8_t* from = mask + ptrdiff_t(y) * maskStride;
        for (int x = 0; x < width; ++x)
            row[x].setARGB(alphaOf[from[x]], 0, 0, 0);
    }
    return picture;
}
} // namespace velk
