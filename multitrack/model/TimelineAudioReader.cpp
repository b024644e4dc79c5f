#include "multitrack/model/TimelineAudioReader.h"

#include "document/AudioProcessingReader.h"
#include "dsp/dynamics/LatencyHandler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace velk::editing
{
namespace
{
void clear(audio::Signal32& block, int channels, int length)
{
    if (block.getNumOfChannels() != channels || block.getNumOfSamples() != length)
        block.setSize(channels, length);
    block.ensureUnique();
    for (int c = 0; c < channels; ++c)
        std::fill(block.getWritePointer(c), block.getWritePointer(c) + length, 0.0f);
}

void scale(audio::Signal32& block, const std::vector<float>& gains)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
    {
        const float g = size_t(c) < gains.size() ? gains[size_t(c)] : 0.0f;
        if (g == 1.0f)
            continue;
        float* d = block.getWritePointer(c);
        for (int i = 0; i < block.getNumOfSamples(); ++i)
            d[i] *= g;
    }
}

void addScaled(audio::Signal32& into, const audio::Signal32& from, float factor)
{
    if (factor == 0.0f)
        return;
    const int n = std::min(into.getNumOfSamples(), from.getNumOfSamples());
    for (int c = 0; c < into.getNumOfChannels() && c < from.getNumOfChannels(); ++c)
    {
        float* d = into.getWritePointer(c);
        const float* s = from.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            d[i] += factor * s[i];
    }
}

// into += from x gains[c] per channel; from is only read (it may be a
// chain's own buffer).
void addWithGains(audio::Signal32& into, const audio::Signal32& from, const std::vector<float>& gains)
{
    const int n = std::min(into.getNumOfSamples(), from.getNumOfSamples());
    for (int c = 0; c < into.getNumOfChannels() && c < from.getNumOfChannels(); ++c)
    {
        const float g = size_t(c) < gains.size() ? gains[size_t(c)] : 0.0f;
        float* d = into.getWritePointer(c);
        const float* s = from.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            d[i] += s[i] * g;
    }
}

// into = from x gains[c] per channel, in into's own buffer.
void setWithGains(audio::Signal32& into, const audio::Signal32& from, const std::vector<float>& gains)
{
    const int channels = from.getNumOfChannels(), n = from.getNumOfSamples();
    if (into.getNumOfChannels() != channels || into.getNumOfSamples() != n)
        into.setSize(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float g = size_t(c) < gains.size() ? gains[size_t(c)] : 0.0f;
        float* d = into.getWritePointer(c);
        const float* s = from.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            d[i] = s[i] * g;
    }
}

void gainsOf(const audio::AudioFormat& format, const MixSnapshot::Gains& g, std::vector<float>& gains)
{
    getGainVector(format, std::pow(10.0f, g.volume / 20.0f), g.leftToRightPan / 100.0f, g.backToFrontPan / 100.0f,
                  g.channelStates, gains);
}

// A chain's output of a block, or the block itself for an empty chain that
// does not mix down to mono. A chain that returns another shape has its
// output padded or cut to the block in `fitted`.
audio::Signal32 runChain(const std::shared_ptr<audio::CompositeAudioProcessor>& chain, const audio::Signal32& in,
                         audio::Signal32& fitted)
{
    if (chain == nullptr || (chain->getNumOfProcessors() == 0 && !chain->isMono()))
        return in;
    audio::Signal32 out = chain->process(in, false);
    if (out.getNumOfChannels() != in.getNumOfChannels() || out.getNumOfSamples() != in.getNumOfSamples())
    {
        clear(fitted, in.getNumOfChannels(), in.getNumOfSamples());
        for (int c = 0; c < fitted.getNumOfChannels() && c < out.getNumOfChannels(); ++c)
            std::memcpy(fitted.getWritePointer(c), out.getReadPointer(c),
                        sizeof(float) * size_t(std::min(out.getNumOfSamples(), in.getNumOfSamples())));
        return fitted;
    }
    return out;
}
} // namespace

// One block's tracks, shared out by claims: the claim word holds the
// block's generation, its track count and the next track to read, so a
// worker that comes late to a block claims nothing of the next one.
struct TimelineAudioReader::BlockWork
{
    static constexpr int indexBits = 20;
    static constexpr uint64_t indexMask = (uint64_t(1) << indexBits) - 1;

    TimelineAudioReader* owner = nullptr;
    // The block's parameters, written before the claim word publishes it.
    const std::shared_ptr<const MixSnapshot>* snapshot = nullptr;
    int channels = 0, length = 0;
    int64_t start = 0;
    uint32_t count = 0;
    uint64_t generation = 0;
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> finished{0};
    // The reader's share and one per posted helper.
    std::atomic<int> shares{1};
};

bool TimelineAudioReader::claimTrack(BlockWork& w, size_t& index)
{
    uint64_t c = w.claim.load(std::memory_order_acquire);
    for (;;)
    {
        const uint64_t count = (c >> BlockWork::indexBits) & BlockWork::indexMask, next = c & BlockWork::indexMask;
        if (next >= count)
            return false;
        if (w.claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            index = size_t(next);
            return true;
        }
    }
}

// Only while the reader waits for the block: the claim keeps it alive.
void TimelineAudioReader::readClaimed(BlockWork& w, size_t index)
{
    TimelineAudioReader& r = *w.owner;
    // Read before the last track is counted: the reader may then start the
    // next block and write the work again.
    const uint32_t count = w.count;
    try
    {
        r.readTrack(r.chains[index], *w.snapshot, index, w.channels, w.length, w.start);
    }
    catch (...)
    {
        r.chains[index].error = std::current_exception();
    }
    if (w.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
        w.finished.notify_one();
}

void TimelineAudioReader::help(BlockWork* w)
{
    size_t index = 0;
    while (claimTrack(*w, index))
        readClaimed(*w, index);
    if (w->shares.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete w;
}

std::shared_ptr<ThreadPool> TimelineAudioReader::getMixPool()
{
    static const std::shared_ptr<ThreadPool> shared =
        std::make_shared<ThreadPool>(std::max(1, ThreadPool::getHardwareThreadCount()));
    return shared;
}

TimelineAudioReader::TimelineAudioReader(Timeline& timeline)
    : session(timeline), pool(getMixPool()), lastSnapshot(timeline.takeMixSnapshot()), work(new BlockWork)
{
    m_format = session.getAudioFormat();
    m_format.updateSpeakerDescriptions();
    work->owner = this;
    // The session's tracks have their places from the start; the walks of
    // those without effects are made on the workers.
    chains.resize(lastSnapshot->tracks.size());
    // The buses' gain lists and the queue's nodes are made here, not while
    // playing.
    busBlocks.resize(lastSnapshot->buses.size());
    busGains.resize(lastSnapshot->buses.size());
    for (size_t b = 0; b < busGains.size(); ++b)
        gainsOf(m_format, lastSnapshot->buses[b], busGains[b]);
    queue.reserve(2);
    // Room in the pool's queue for this reader's helpers, so that waking
    // them never allocates.
    helperSlots = size_t(std::max(0, pool->getNumWorkers()));
    pool->reserve(helperSlots);
}

TimelineAudioReader::~TimelineAudioReader()
{
    pool->release(helperSlots);
    // Helpers still queued claim nothing (every block was read whole) and
    // the last of them deletes the work.
    if (work->shares.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete work;
}

bool TimelineAudioReader::setPosition(long long value)
{
    if (value == noRequest)
        return false;
    // The latest request wins; the next read takes it up.
    requestedPosition.store(value, std::memory_order_release);
    return true;
}

long long TimelineAudioReader::getPosition() const
{
    const long long requested = requestedPosition.load(std::memory_order_acquire);
    return requested != noRequest ? requested : playPosition.load(std::memory_order_acquire);
}

// On the reading thread, before a read mixes: the next block starts at the
// requested position, and every track chain is sought there (also to where
// it stands: a seek starts the chains' processing afresh) by the worker
// that reads it next.
void TimelineAudioReader::takeSeekRequest()
{
    long long requested = requestedPosition.load(std::memory_order_acquire);
    if (requested == noRequest)
        return;
    position = requested;
    for (auto& chain : chains)
        chain.at = unpositioned;
    queue.skip(queue.getNumOfSamples());
    playPosition.store(requested, std::memory_order_release);
    // A request that came meanwhile stays for the next read.
    requestedPosition.compare_exchange_strong(requested, noRequest, std::memory_order_acq_rel);
}

long long TimelineAudioReader::getNumOfSourceSamples() const
{
    return session.getLength();
}

int TimelineAudioReader::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    const std::lock_guard lock(readLock);
    takeSeekRequest();
    block.ensureUnique();
    if (m_paused.load(std::memory_order_acquire))
    {
        for (int c = 0; c < channels; ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + n, 0.0f);
        return n;
    }
    while (queue.getNumOfSamples() < n)
        mixBlock(channels, n);
    queue.get(block);
    playPosition.store(position - queue.getNumOfSamples(), std::memory_order_release);
    return n;
}

void TimelineAudioReader::syncChains(const MixSnapshot& snapshot)
{
    chains.resize(snapshot.tracks.size());
    for (size_t i = 0; i < chains.size(); ++i)
    {
        TrackChain& c = chains[i];
        const MixSnapshot::Track& t = snapshot.tracks[i];
        const bool processed = t.chain != nullptr && t.chain->getNumOfProcessors() > 0;
        if (c.walk != nullptr && !c.remake && c.track == t.track && c.chain == t.chain && c.processed == processed)
            continue;
        // A new track at this index (insertion, removal, undo): a new walk
        // from the current position. A plain walk is made (and the old one
        // let go) by the worker that reads the track next; a chain's head is
        // made here, where its processors are set to the format as before.
        c.track = t.track;
        c.chain = t.chain;
        c.processed = processed;
        c.remake = !processed;
        if (processed)
        {
            c.walk = std::make_shared<TrackAudioReader>(m_format);
            c.head = std::make_shared<audio::AudioProcessingReader>(
                c.walk, std::make_shared<audio::LatencyHandler>(t.chain));
        }
        // Positioned by the worker that reads it first.
        c.at = unpositioned;
    }
}

void TimelineAudioReader::readTrack(TrackChain& c, const std::shared_ptr<const MixSnapshot>& snapshot,
                                    size_t index, int channels, int length, int64_t start)
{
    if (c.remake)
    {
        c.walk = std::make_shared<TrackAudioReader>(m_format);
        c.head = c.walk;
        c.remake = false;
    }
    c.walk->setState(snapshot, index);
    const int64_t at = std::exchange(c.at, unpositioned); // until the read has ended
    if (at != start && !c.head->setPosition(start))
        throw std::runtime_error("A track of the mixdown could not seek");
    clear(c.block, channels, length);
    c.head->read(c.block);
    c.at = start + length;
    const MixSnapshot::Track& t = snapshot->tracks[index];
    getGainVector(m_format, std::pow(10.0f, t.volume / 20.0f), t.leftToRightPan / 100.0f,
                  t.backToFrontPan / 100.0f, t.channelStates, c.gains);
    scale(c.block, c.gains);
    if (feedAnalyzers.load() && t.track != nullptr)
        t.track->feedAnalyzerOutputs(c.block);
}

void TimelineAudioReader::readTracks(const std::shared_ptr<const MixSnapshot>& snapshot, int channels, int n)
{
    const size_t count = chains.size();
    if (count == 0)
        return;
    if (count > BlockWork::indexMask)
    {
        for (size_t i = 0; i < count; ++i)
            readTrack(chains[i], snapshot, i, channels, n, position);
        return;
    }
    BlockWork& w = *work;
    w.snapshot = &snapshot;
    w.channels = channels;
    w.length = n;
    w.start = position;
    w.count = uint32_t(count);
    w.finished.store(0, std::memory_order_relaxed);
    w.generation = (w.generation + 1) & ((uint64_t(1) << (64 - 2 * BlockWork::indexBits)) - 1);
    w.claim.store(w.generation << (2 * BlockWork::indexBits) | uint64_t(count) << BlockWork::indexBits,
                  std::memory_order_release);
    // Up to one helper per worker reads the tracks: clip readers are made
    // and files opened there, never on the reading thread. Only when the
    // queue has room for none does the reading thread read them itself.
    // A post fails while a worker takes a closure from the queue: it is
    // tried again a few times rather than waited for.
    const size_t helpers = std::min(count, helperSlots);
    size_t posted = 0;
    for (size_t attempts = 0; posted < helpers && attempts < 16 * helpers; ++attempts)
    {
        w.shares.fetch_add(1, std::memory_order_relaxed);
        std::function<void()> closure = [p = &w] { help(p); };
        if (pool->tryPost(closure))
            ++posted;
        else
            w.shares.fetch_sub(1, std::memory_order_relaxed);
    }
    size_t index = 0;
    while (posted == 0 && claimTrack(w, index))
        readClaimed(w, index);
    // A real-time reader stays on its processor a little before it sleeps:
    // asleep, it is woken late on a loaded machine (a virtual machine's
    // idle processor waits for its host). Spinning ends by the time half the
    // block would have played, and at most after a few milliseconds.
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
    {
        const double rate = m_format.sampleRate > 0.0 ? m_format.sampleRate : 48000.0;
        const auto budget = std::chrono::duration<double>(std::min(0.5 * double(n) / rate, 0.003));
        const auto until = std::chrono::steady_clock::now()
                           + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
        for (unsigned spins = 0; w.finished.load(std::memory_order_acquire) < w.count; ++spins)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until)
                break;
        }
    }
    for (uint32_t done; (done = w.finished.load(std::memory_order_acquire)) < w.count;)
        w.finished.wait(done, std::memory_order_acquire);
    for (auto& chain : chains)
        if (chain.error != nullptr)
        {
            const std::exception_ptr error = std::exchange(chain.error, nullptr);
            std::rethrow_exception(error);
        }
}

void TimelineAudioReader::mixBlock(int channels, int n)
{
    if (auto latest = session.tryTakeMixSnapshot())
        lastSnapshot = std::move(latest);
    const std::shared_ptr<const MixSnapshot>& snapshot = lastSnapshot;
    syncChains(*snapshot);

    readTracks(snapshot, channels, n);

    // Sized when the reader was made; the buses' blocks keep their buffers.
    busBlocks.resize(snapshot->buses.size());
    busGains.resize(snapshot->buses.size());
    for (size_t b = 0; b < busBlocks.size(); ++b)
        if (!snapshot->buses[b].muted)
            clear(busBlocks[b], channels, n);
    const double rate = m_format.sampleRate > 0.0 ? m_format.sampleRate : 1.0;
    for (size_t i = 0; i < chains.size(); ++i)
    {
        const MixSnapshot::Track& t = snapshot->tracks[i];
        for (size_t b = 0; b < busBlocks.size(); ++b)
        {
            if (snapshot->buses[b].muted)
                continue;
            if (b == Timeline::AuxiliaryBus && t.sendCurve != nullptr)
            {
                // Grows only with a longer block than any before.
                if (curveGains.size() < size_t(n))
                    curveGains.resize(size_t(n));
                float* v = curveGains.data();
                t.sendCurve->renderInto(v, n, double(position) / rate, double(position + n) / rate);
                for (int k = 0; k < n; ++k)
                    v[k] = std::exp(0.115129255f * v[k]);
                for (int c = 0; c < channels; ++c)
                {
                    float* d = busBlocks[b].getWritePointer(c);
                    const float* s = chains[i].block.getReadPointer(c);
                    for (int k = 0; k < n; ++k)
                        d[k] += s[k] * v[k];
                }
            }
            else
                addScaled(busBlocks[b], chains[i].block, b < t.sendLevels.size() ? t.sendLevels[b] : 0.0f);
        }
    }
    position += n;

    // The mix in its own buffer: the main bus times its gains (silence when
    // it is muted), then every other active bus's chain output times the
    // bus's gains. Chain outputs are only read, never written.
    if (snapshot->buses[Timeline::MasterBus].muted)
        clear(mix, channels, n);
    else
    {
        gainsOf(m_format, snapshot->buses[Timeline::MasterBus], busGains[Timeline::MasterBus]);
        setWithGains(mix, busBlocks[Timeline::MasterBus], busGains[Timeline::MasterBus]);
    }
    for (size_t b = 1; b < busBlocks.size(); ++b)
    {
        if (snapshot->buses[b].muted)
            continue;
        const audio::Signal32 bus = runChain(snapshot->buses[b].chain, busBlocks[b], fitted);
        gainsOf(m_format, snapshot->buses[b], busGains[b]);
        addWithGains(mix, bus, busGains[b]);
    }
    // The queue shares the output until read takes it out, so the mix's
    // buffer is the reader's alone again at the next block.
    queue.add(runChain(snapshot->buses[Timeline::MasterBus].chain, mix, fitted));
    ++mixedBlocks;
}
} // namespace velk::editing
