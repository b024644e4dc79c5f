/*
 * Stores new audio in one region each of a shared audio file and envelope file. A store hands out
 * a single writer, which encodes incoming frames into slots, writes full slots to the audio file,
 * directly or on its own thread, and the matching peak records to the envelope file. The store's
 * atomic length gives each block its file offset, and its atomic failure flag carries errors back
 * from the threads. Readers see the frames counted when they were created. Pending frames reach
 * the file only through later writes, a flush or the writer's destruction.
 */
#include "document/TemporaryAudio.h"

#include "document/TemporarySegmentManager.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cstring>

#include <pthread.h>
#include <sched.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::audio
{
namespace
{
constexpr int readAheadBytes = 65536;
constexpr int maxChannels = TemporaryAudio::maximumChannels;

bool validNumberFormat(NumberFormat format)
{
    const auto value = static_cast<int32_t>(format);
    // The value may come from stored data and lie outside the enumeration, so its range is checked
    // before its sample size is looked up.
    return value >= 0 && value <= 6 && bytesPerSampleOf(format) > 0;
}
} // namespace

TemporaryAudio::TemporaryAudio(std::shared_ptr<TemporarySegmentManager> manager, NumberFormat numberFormat,
                               long long audioOffset, long long envelopeOffset)
    : m_manager(std::move(manager)),
      m_numberFormat(numberFormat),
      m_audioOffset(audioOffset),
      m_envelopeOffset(envelopeOffset),
      m_audioLimit(LLONG_MAX),
      m_envelopeLimit(LLONG_MAX)
{
}

TemporaryAudio::~TemporaryAudio()
{
    // Shared ownership has already ended here, so the manager is given a plain pointer, which is
    // valid only during this call.
    if (m_manager != nullptr)
        m_manager->storeDestroyed(this);
}

std::shared_ptr<TemporaryAudio> TemporaryAudio::restore(const std::shared_ptr<TemporarySegmentManager>& manager,
                                                        const AudioFormat& format, NumberFormat numberFormat,
                                                        long long audioOffset, long long envelopeOffset,
                                                        long long length, long long envelopeLevels)
{
    if (manager == nullptr || !validNumberFormat(numberFormat))
        return {};
    const int channels = format.getNumOfChannels();
    if (channels < 1 || channels > maxChannels)
        return {};
    if (audioOffset < 0 || envelopeOffset < 0 || length < 0 || envelopeLevels < 0)
        return {};
    const long long frameBytes = (long long)bytesPerSampleOf(numberFormat) * channels;
    const long long recordBytes = 8LL * channels;
    // Dividing the room left instead of multiplying the counts keeps the test itself from
    // overflowing. Once it passes, the region ends computed below fit in a long long.
    if (length > (LLONG_MAX - audioOffset) / frameBytes || envelopeLevels > (LLONG_MAX - envelopeOffset) / recordBytes)
        return {};

    auto store = std::make_shared<TemporaryAudio>(manager, numberFormat, audioOffset, envelopeOffset);
    store->m_format = format;
    store->m_length = length;
    store->m_envelopeLevels = envelopeLevels;
    // Both flags close the store for good: createAudioWriter returns nothing and setFormat is
    // ignored from now on.
    store->m_committed = true;
    store->m_hadWriter = true;
    // For stereo floats, 1000 frames from offset 4096 end at 4096 + 1000 x 8 = 12096; 10 envelope
    // levels take 10 x 16 = 160 bytes.
    store->m_audioLimit = audioOffset + length * frameBytes;
    store->m_envelopeLimit = envelopeOffset + envelopeLevels * recordBytes;
    manager->coverRegion(store->m_audioLimit, store->m_envelopeLimit);
    return store;
}

std::shared_ptr<BaseAudioReader> TemporaryAudio::createAudioReader(int)
{
    if (m_manager == nullptr || !m_manager->areFilesOpen() || getNumOfChannels() < 1)
        return {};
    // The reader shares ownership of the store, so the store must itself be held by a shared
    // pointer.
    return std::make_shared<AudioReader>(shared_from_this());
}

std::shared_ptr<BaseEnvelopeReader> TemporaryAudio::createEnvelopeReader()
{
    const AudioFormat format = getAudioFormat();
    const long long begin = m_envelopeOffset;
    // The window covers the levels recorded at this moment; later ones need a new reader.
    const long long end = begin + getNumOfEnvelopeLevels() * 8LL * format.getNumOfChannels();
    std::shared_ptr<const TemporaryAudioFile> file;
    if (m_manager != nullptr)
        file = m_manager->getEnvelopeFile();
    auto window = std::make_shared<TemporaryAudioFile::InputWindow>(file, types::Range<long long>(begin, end));
    return std::make_shared<EnvelopeDecoder>(std::move(window), format);
}

AudioFormat TemporaryAudio::getAudioFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

long long TemporaryAudio::getLength() const
{
    return m_length.load();
}

bool TemporaryAudio::isMissing() const
{
    return m_manager == nullptr || !m_manager->areFilesOpen();
}

int TemporaryAudio::getNumOfChannels() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format.getNumOfChannels();
}

int TemporaryAudio::getFrameBytes() const
{
    // getNumOfChannels takes the store's mutex, which is not recursive, so this must not be called
    // with it held.
    return bytesPerSampleOf(m_numberFormat) * getNumOfChannels();
}

void TemporaryAudio::setFormat(const AudioFormat& format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The writer copies channel count and sample rate when it is built and derives its block
    // layout from them, so the format may not change after that.
    if (m_hadWriter || m_length.load() > 0 || m_committed.load())
        return;
    m_format.speakers = format.speakers;
    m_format.speakerDescriptions = format.speakerDescriptions;
    m_format.sampleRate = format.sampleRate;
    if (m_format.speakerDescriptions.size() != m_format.speakers.size())
        m_format.updateSpeakerDescriptions();
}

std::shared_ptr<BaseAudioWriter> TemporaryAudio::createAudioWriter()
{
    if (m_manager == nullptr || !m_manager->areFilesOpen())
        return {};
    {
        // The right to write is claimed under the lock, so of two concurrent callers only one gets
        // a writer. The lock is released before the writer is built, because its constructor calls
        // getAudioFormat, which takes the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        const int channels = m_format.getNumOfChannels();
        if (m_hadWriter || m_committed.load() || channels < 1 || channels > maxChannels
            || !validNumberFormat(m_numberFormat))
            return {};
        m_hadWriter = true;
    }
    auto writer = std::make_shared<AudioWriter>(shared_from_this());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeWriter = writer.get();
    return writer;
}

bool TemporaryAudio::flushWriter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lock order is the store's mutex first, then the writer's. Writer code that holds its own
    // mutex must therefore use only the store's atomics and fixed members, never getAudioFormat or
    // getNumOfChannels, or the two could deadlock.
    if (m_activeWriter != nullptr && !m_activeWriter->flush())
        return false;
    return !m_failed.load();
}

void TemporaryAudio::writerDestroyed(AudioWriter* writer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing the plain pointer under the lock means flushWriter can't reach a writer that is
    // gone.
    if (m_activeWriter == writer)
        m_activeWriter = nullptr;
}

// ---------------------------------------------------------------------------

TemporaryAudio::AudioWriter::AudioWriter(std::shared_ptr<TemporaryAudio> store) : m_store(std::move(store))
{
    const AudioFormat format = m_store->getAudioFormat();
    m_channels = format.getNumOfChannels();
    m_bytesPerSample = bytesPerSampleOf(m_store->m_numberFormat);
    m_conversion.setFormat(m_store->m_numberFormat, false);
    m_samplesPerLevel = getSamplesPerEnvelopeLevel(format.sampleRate);

    const auto& manager = m_store->m_manager;
    // The limit is passed by address, so a limit lowered while the writer is at work takes effect.
    // The store has to outlive the window for this.
    m_audio = std::make_shared<TemporaryAudioFile::OutputWindow>(manager->getAudioFile(), m_store->m_audioOffset,
                                                                 &m_store->m_audioLimit);
    m_envelope = std::make_shared<TemporaryAudioFile::OutputWindow>(manager->getEnvelopeFile(),
                                                                    m_store->m_envelopeOffset, &m_store->m_envelopeLimit);
    m_encoder = std::make_unique<EnvelopeEncoder>(m_envelope, format);
    arrangeSlots();
}

void TemporaryAudio::AudioWriter::arrangeSlots()
{
    const int samplesPerLevel = m_samplesPerLevel;
    const bool uncached = m_uncached && m_writePool != nullptr;
    const long long frameBytes = (long long)m_channels * m_bytesPerSample;
    const long long most = uncached ? std::max<long long>(uncachedBlockBytes / frameBytes, 1) : 65536;
    // Blocks hold whole envelope levels wherever possible. With 480 samples per level, 65536 is
    // cut to 65280; uncached stereo floats allow 2097152 / 8 = 262144 frames, cut to 262080. A
    // level longer than the allowance becomes the block itself.
    m_blockSize = samplesPerLevel <= most ? int(most - most % samplesPerLevel) : samplesPerLevel;
    // Without a write thread each write ends before the next slot is filled, so one slot is
    // enough.
    m_slots.resize(m_writePool == nullptr ? 1 : uncached ? uncachedSlots : 4);
    m_nextSlot = 0;
}

TemporaryAudio::AudioWriter::~AudioWriter()
{
    // Flushing comes first, while the store still knows this writer. Deregistering then waits for
    // a flushWriter call under way, as that holds the store's mutex, and the members are destroyed
    // only afterwards.
    flush();
    m_store->writerDestroyed(this);
}

bool TemporaryAudio::AudioWriter::fail()
{
    // The writer's own flag is guarded by its mutex and stops further blocks; the store's is
    // atomic and visible to other threads. The result is false so that callers can return it
    // directly.
    m_failed = true;
    m_store->m_failed = true;
    return false;
}

void TemporaryAudio::AudioWriter::write(const Signal32& block)
{
    writeBlock(block);
}

bool TemporaryAudio::AudioWriter::hasWriteFailed() const
{
    // Asks the store, since a write running on the other thread sets only the store's flag.
    return m_store->hasFailed();
}

int32_t TemporaryAudio::AudioWriter::writeBlock(const Signal32& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int length = block.getNumOfSamples();
    if (m_failed || block.getData() == nullptr || length <= 0 || block.getNumOfChannels() != m_channels)
        return 0;
    m_rows.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c)
        m_rows[size_t(c)] = block.getReadPointer(c);

    // The frames go straight from the caller's rows into the slot being
    // filled, encoded there once; a full slot is written when more follow.
    int offset = 0;
    while (offset < length)
    {
        // A full slot waits here until more frames arrive. With blocks of 65280, a first call with
        // 100000 frames writes one block and leaves 34720 pending for the next call or a flush.
        if (m_pending == m_blockSize && !writeFrames(m_pending))
            return 0;
        if (m_pending == 0 && !claimSlot())
            return 0;
        const int take = std::min(m_blockSize - m_pending, length - offset);
        place(m_rows.data(), offset, take);
        offset += take;
    }
    return length;
}

bool TemporaryAudio::AudioWriter::claimSlot()
{
    // The slot's earlier write must be done before its frames are replaced.
    Slot& slot = m_slots[m_nextSlot];
    // Reading the result also empties the future, so each write is waited for once. Until then the
    // write thread may still be reading this storage.
    if (slot.written.valid() && !slot.written.get())
        return fail();
    constexpr long long align = TemporaryAudioFile::directAlignment;
    const long long frameBytes = (long long)m_channels * m_bytesPerSample;
    // Two alignments of spare room: up to one to reach an aligned address in the storage, and up
    // to one more for the shift within it.
    const size_t room = size_t(frameBytes * m_blockSize + 2 * align);
    if (slot.storage.size() < room)
        slot.storage.resize(room);
    const auto base = reinterpret_cast<uintptr_t>(slot.storage.data());
    // The previous block has already been added to the length, so this is the file offset where
    // the slot's first frame will land.
    const long long at = m_store->m_audioOffset + m_store->m_length.load() * frameBytes;
    // Frames go where the file offset puts them modulo a page, so that
    // their whole pages can be written uncached; floats only where that
    // keeps them aligned (a store after one of odd-sized frames is written
    // through the cache instead).
    const bool floats = m_store->m_numberFormat == NumberFormat::Float32;
    // If the alignment were 4096, a block for offset 10000 would start 1808 bytes past an aligned
    // address, and the file's next page boundary would be an aligned address in memory as well.
    const long long shift = at % align;
    const size_t place = floats && shift % static_cast<long long>(sizeof(float)) != 0 ? 0 : size_t(shift);
    slot.frames = slot.storage.data() + (uintptr_t(align) - base % uintptr_t(align)) % uintptr_t(align) + place;
    return true;
}

bool TemporaryAudio::AudioWriter::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failed && m_pending > 0)
        writeFrames(m_pending);
    // The writes are awaited before the sync, and both are awaited even after a failure, so no
    // thread still uses the slots when this returns.
    if (!waitForWrites())
        fail();
    if (!waitForSync())
        fail();
    return !m_failed;
}

bool TemporaryAudio::AudioWriter::waitForSync()
{
    if (!m_syncing.valid())
        return true;
    try
    {
        // An exception thrown in the sync comes out of get and counts as a failed sync.
        return m_syncing.get();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void TemporaryAudio::AudioWriter::syncAhead(long long bytes)
{
    if (!m_earlyWriteback)
        return;
    m_bytesSinceSync += bytes;
    if (m_bytesSinceSync < syncInterval)
        return;
    // One sync runs at a time. While it does, the byte count keeps growing, so the next one starts
    // with the first block queued after it has finished.
    if (m_syncing.valid() && m_syncing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // The finished sync's result must be fetched before its future is replaced, or this writer
    // would not learn of a failure.
    if (!waitForSync())
    {
        fail();
        return;
    }
    try
    {
        if (m_syncPool == nullptr)
            m_syncPool = std::make_unique<ThreadPool>(1);
        // Written behind, the sync takes the writes that are done by then;
        // the commit's sync takes the rest.
        m_syncing = m_syncPool->add([manager = m_store->m_manager, store = m_store.get()] {
            const bool ok = manager->syncFiles();
            if (!ok)
                store->m_failed = true;
            return ok;
        });
        m_bytesSinceSync = 0;
    }
    catch (const std::exception&)
    {
        // Without a thread the commit's sync does it all.
    }
}

bool TemporaryAudio::AudioWriter::waitForWrites()
{
    bool ok = true;
    // Goes on after a failure so that no slot is left with a write still running.
    for (Slot& slot : m_slots)
        if (slot.written.valid() && !slot.written.get())
            ok = false;
    return ok;
}

void TemporaryAudio::AudioWriter::setWriteBehind(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Slot count and block size depend on the mode, so it can only change while nothing is pending
    // or written.
    if (on == (m_writePool != nullptr) || m_store->getLength() > 0 || m_pending > 0)
        return;
    if (on)
    {
        m_writePool = std::make_unique<ThreadPool>(1);
        // Woken for every block, the writer would otherwise take the caller's
        // core from it whenever the scheduler places it there; as a batch
        // thread it waits for its turn instead. Its share of the time stays.
        (void)m_writePool->add([] {
            // Batch scheduling accepts only a static priority of 0, which the empty initialiser
            // gives. The result is ignored: if the call fails, the thread keeps its policy and
            // still does its work.
            const sched_param normal {};
            pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
        });
    }
    else
    {
        waitForWrites();
        m_writePool.reset();
    }
    // Must follow the change of the pool, whose presence decides the layout.
    arrangeSlots();
}

void TemporaryAudio::AudioWriter::setEarlyWriteback(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_earlyWriteback = on;
}

void TemporaryAudio::AudioWriter::setUncachedWrites(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_uncached || m_store->getLength() > 0 || m_pending > 0)
        return;
    m_uncached = on;
    arrangeSlots();
}

namespace
{
// Frames of 32-bit floats, channel 0 first, in the machine's order.
// Streamed, two channels go to memory past the processor's caches: frames
// that only the disk reads (uncached writes) neither push the caller's data
// out of the caches nor need their lines read first.
void interleaveFloats(const float* const* rows, int channels, int offset, int n, float* out, bool streamed)
{
    if (channels == 2)
    {
        const float* a = rows[0] + offset;
        const float* b = rows[1] + offset;
        int k = 0;
#if defined(__SSE2__)
        if (streamed)
        {
            // Streaming stores need 16-byte aligned addresses. A slot that starts 8 bytes past one
            // takes a single plain frame first; one that starts 4 bytes past never gets there, and
            // this loop then copies all frames.
            for (; k < n && reinterpret_cast<uintptr_t>(out + 2 * k) % 16 != 0; ++k)
            {
                out[2 * k] = a[k];
                out[2 * k + 1] = b[k];
            }
            // Whole frames start 16-byte aligned, or never do.
            if (reinterpret_cast<uintptr_t>(out + 2 * k) % 16 == 0)
            {
                for (; k + 4 <= n; k += 4)
                {
                    const __m128 x = _mm_loadu_ps(a + k);
                    const __m128 y = _mm_loadu_ps(b + k);
                    // Four frames at a time: the low halves give a0 b0 a1 b1, the high halves a2
                    // b2 a3 b3.
                    _mm_stream_ps(out + 2 * k, _mm_unpacklo_ps(x, y));
                    _mm_stream_ps(out + 2 * k + 4, _mm_unpackhi_ps(x, y));
                }
                // Ordered before the hand-over to the write thread.
                _mm_sfence();
            }
        }
#endif
        // Takes the last one to three frames after streaming, or all of them when nothing was
        // streamed.
        for (; k < n; ++k)
        {
            out[2 * k] = a[k];
            out[2 * k + 1] = b[k];
        }
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* row = rows[c] + offset;
        float* to = out + c;
        for (int k = 0; k < n; ++k)
            to[size_t(k) * size_t(channels)] = row[k];
    }
}
} // namespace

void TemporaryAudio::AudioWriter::place(const float* const* rows, int offset, int n)
{
    if (n <= 0)
        return;
    // The envelope's records are written with the frames of the slot.
    m_span.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c)
        m_span[size_t(c)] = rows[c] + offset;
    // A failure is only noted here; writeFrames reports it before the block's audio is written.
    if (m_encoder->encodeRows(m_span.data(), m_channels, n) != n)
        m_encoderFailed = true;
    Slot& slot = m_slots[m_nextSlot];
    const size_t at = size_t(m_pending) * size_t(m_channels) * size_t(m_bytesPerSample);
    // On a little-endian machine floats already have the file's byte order, so interleaving is
    // enough. Other formats are converted channel by channel, each one sample further in and a
    // whole frame apart.
    if (m_store->m_numberFormat == NumberFormat::Float32 && std::endian::native == std::endian::little)
        interleaveFloats(rows, m_channels, offset, n, reinterpret_cast<float*>(slot.frames + at),
                         m_uncached && m_writePool != nullptr);
    else
    {
        uint8_t* out = slot.frames + at;
        for (int c = 0; c < m_channels; ++c)
            m_conversion.encode(rows[c] + offset, out + size_t(c) * size_t(m_bytesPerSample), n, m_channels);
    }
    m_pending += n;
}

bool TemporaryAudio::AudioWriter::writeFrames(int n)
{
    // Cleared even if the write fails, so that a later flush does not try the same frames again.
    m_pending = 0;
    const long long frameBytes = (long long)m_channels * m_bytesPerSample;
    const long long bytes = frameBytes * n;
    const long long at = m_store->m_length.load() * frameBytes;
    // Subtracting from the limit avoids overflow in the sum. The check comes before anything is
    // written, so a block that does not fit leaves both files untouched.
    if (m_store->m_audioOffset + at > m_store->m_audioLimit.load() - bytes)
        return fail();

    // The position before and after the records are written gives the envelope range whose
    // writeback may be started.
    const long long envelopeFrom = m_envelope->getPosition();
    if (m_encoderFailed || !m_encoder->writeEncoded() || m_encoder->hasFailed() || m_envelope->hasFailed())
        return fail();
    m_store->m_envelopeLevels = m_encoder->getNumOfLevels();
    const long long envelopeBytes = m_envelope->getPosition() - envelopeFrom;

    Slot& slot = m_slots[m_nextSlot];
    m_nextSlot = (m_nextSlot + 1) % m_slots.size();
    // The length grows at the hand-over, not when the write is done, because the next slot takes
    // its file offset from it. With write-behind, data up to the length is complete only after a
    // successful flush.
    m_store->m_length += n;

    // Uncached while the write thread keeps up: nothing queued behind the
    // block when its write begins.
    const bool uncached = m_uncached && m_writePool != nullptr;
    if (uncached)
        m_queuedWrites.fetch_add(1);
    // Starting the disk writes submits them to the device there and then,
    // so written behind both files' start on the writer's own thread.
    const auto write = [audio = m_audio, envelope = m_envelope, store = m_store.get(), data = slot.frames, at, bytes,
                        envelopeFrom, envelopeBytes, early = m_earlyWriteback, uncached, queued = &m_queuedWrites] {
        // The old count includes this block, so 1 means nothing waits behind it. If three blocks
        // are queued before the thread starts, they see 3, 2 and 1, and only the last goes to the
        // disk directly.
        const bool direct = uncached && queued->fetch_sub(1) == 1;
        const bool ok = audio->writeAt(at, data, bytes, direct);
        if (!ok)
            store->m_failed = true;
        else if (early)
            audio->startWriteback(at, bytes);
        if (early)
            envelope->startWriteback(envelopeFrom, envelopeBytes);
        return ok;
    };
    if (m_writePool == nullptr)
    {
        if (!write())
            return fail();
        syncAhead(bytes + envelopeBytes);
        return true;
    }
    // The task uses the slot's storage and a plain pointer to the store. Both stay valid because
    // the slot is not refilled before this future is read, and the destructor's flush waits for
    // it.
    slot.written = m_writePool->add(write);
    syncAhead(bytes + envelopeBytes);
    return true;
}

// ---------------------------------------------------------------------------

TemporaryAudio::AudioReader::AudioReader(std::shared_ptr<TemporaryAudio> store) : m_store(std::move(store))
{
    m_format = m_store->getAudioFormat();
    m_channels = m_format.getNumOfChannels();
    // The length is taken once, so frames written later are outside this reader's window.
    m_numOfSourceSamples = m_store->getLength();
    m_bytesPerSample = bytesPerSampleOf(m_store->m_numberFormat);
    m_conversion.setFormat(m_store->m_numberFormat, false);
    const long long begin = m_store->m_audioOffset;
    const long long end = begin + m_numOfSourceSamples * m_bytesPerSample * m_channels;
    auto window = std::make_shared<TemporaryAudioFile::InputWindow>(m_store->m_manager->getAudioFile(),
                                                                    types::Range<long long>(begin, end));
    m_input = std::make_unique<files::BufferedInputStream>(std::move(window), readAheadBytes,
                                                           m_store->m_manager->getPool());
}

TemporaryAudio::AudioReader::~AudioReader() = default;

bool TemporaryAudio::AudioReader::setPosition(long long frame)
{
    // The position just past the last frame is allowed; a read from there returns 0 frames and
    // silence.
    if (frame < 0 || frame > m_numOfSourceSamples)
        return false;
    return m_input->setPosition(frame * m_bytesPerSample * m_channels);
}

int TemporaryAudio::AudioReader::read(Signal32& block)
{
    if (block.getNumOfChannels() != m_channels || m_channels < 1)
        return 0;
    const int length = block.getNumOfSamples();
    if (length <= 0)
        return 0;
    const long long frameBytes = (long long)m_bytesPerSample * m_channels;
    m_bytes.resize(size_t(frameBytes * length));

    long long got = 0;
    const long long wanted = frameBytes * length;
    // The stream may deliver less than asked, so reading goes on until the block is full or
    // nothing more comes. Each request is capped at 1 << 30 bytes to fit in an int.
    while (got < wanted)
    {
        const int chunk = int(std::min<long long>(wanted - got, 1 << 30));
        const int n = m_input->read(m_bytes.data() + got, chunk);
        if (n <= 0)
            break;
        got += n;
    }
    const int frames = int(got / frameBytes);
    for (int c = 0; c < m_channels; ++c)
    {
        float* row = block.getWritePointer(c);
        if (frames > 0)
            m_conversion.decode(m_bytes.data() + size_t(c) * size_t(m_bytesPerSample), row, frames, m_channels);
        // Clears whatever was not read, which is the whole row when no frame came.
        std::fill(row + frames, row + length, 0.0f);
    }
    // Steps back over a partial frame so that the next read starts on a frame border: 20 bytes of
    // stereo floats are 2 frames, and the remaining 4 bytes are returned to the stream.
    if (got % frameBytes != 0)
        m_input->setPosition(m_input->getPosition() - got % frameBytes);
    return frames;
}
} // namespace velk::audio
