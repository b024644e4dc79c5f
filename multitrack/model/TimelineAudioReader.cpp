#include "multitrack/model/TimelineAudioReader.h"

#include "document/AudioProcessingReader.h"
#include "dsp/dynamics/LatencyHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

std::vector<float> gainsOf(const audio::AudioFormat& format, const MixSnapshot::Gains& g)
{
    std::vector<float> gains;
    getGainVector(format, std::pow(10.0f, g.volume / 20.0f), g.leftToRightPan / 100.0f, g.backToFrontPan / 100.0f,
                  g.channelStates, gains);
    return gains;
}

// A chain's output of a block, or the block itself for an empty chain that
// does not mix down to mono.
audio::Signal32 runChain(const std::shared_ptr<audio::CompositeAudioProcessor>& chain, const audio::Signal32& in)
{
    if (chain == nullptr || (chain->getNumOfProcessors() == 0 && !chain->isMono()))
        return in;
    audio::Signal32 out = chain->process(in, false);
    if (out.getNumOfChannels() != in.getNumOfChannels() || out.getNumOfSamples() != in.getNumOfSamples())
    {
        // A chain that returns another shape is padded or cut to the block.
        audio::Signal32 fitted;
        clear(fitted, in.getNumOfChannels(), in.getNumOfSamples());
        for (int c = 0; c < fitted.getNumOfChannels() && c < out.getNumOfChannels(); ++c)
            std::memcpy(fitted.getWritePointer(c), out.getReadPointer(c),
                        sizeof(float) * size_t(std::min(out.getNumOfSamples(), in.getNumOfSamples())));
        return fitted;
    }
    return out;
}
} // namespace

std::shared_ptr<ThreadPool> TimelineAudioReader::getMixPool()
{
    static const std::shared_ptr<ThreadPool> shared =
        std::make_shared<ThreadPool>(std::max(1, ThreadPool::getHardwareThreadCount()));
    return shared;
}

TimelineAudioReader::TimelineAudioReader(Timeline& timeline)
    : session(timeline), pool(getMixPool()), lastSnapshot(timeline.takeMixSnapshot())
{
    m_format = session.getAudioFormat();
    m_format.updateSpeakerDescriptions();
}

TimelineAudioReader::~TimelineAudioReader()
{
    for (auto& job : jobs)
        if (job.valid())
            job.wait();
}

bool TimelineAudioReader::setPosition(long long value)
{
    const std::lock_guard lock(readerLock);
    for (auto& chain : chains)
        if (chain.head != nullptr && !chain.head->setPosition(value))
            return false;
    position = value;
    queue.skip(queue.getNumOfSamples());
    return true;
}

long long TimelineAudioReader::getPosition() const
{
    const std::lock_guard lock(readerLock);
    return position - queue.getNumOfSamples();
}

long long TimelineAudioReader::getNumOfSourceSamples() const
{
    return session.getLength();
}

void TimelineAudioReader::setPaused(bool paused)
{
    const std::lock_guard lock(readerLock);
    m_paused = paused;
}

int TimelineAudioReader::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    const std::lock_guard lock(readerLock);
    block.ensureUnique();
    if (m_paused)
    {
        for (int c = 0; c < channels; ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + n, 0.0f);
        return n;
    }
    while (queue.getNumOfSamples() < n)
        mixBlock(channels, n);
    queue.get(block);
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
        if (c.walk != nullptr && c.track == t.track && c.chain == t.chain && c.processed == processed)
            continue;
        // A new track at this index (insertion, removal, undo): a new walk
        // from the current position.
        c.track = t.track;
        c.chain = t.chain;
        c.processed = processed;
        c.walk = std::make_shared<TrackAudioReader>(m_format);
        if (processed)
            c.head = std::make_shared<audio::AudioProcessingReader>(
                c.walk, std::make_shared<audio::LatencyHandler>(t.chain));
        else
            c.head = c.walk;
        c.head->setPosition(position);
    }
}

void TimelineAudioReader::readTrack(TrackChain& c, const std::shared_ptr<const MixSnapshot>& snapshot,
                                    size_t index, int channels, int length)
{
    c.walk->setState(snapshot, index);
    clear(c.block, channels, length);
    c.head->read(c.block);
    const MixSnapshot::Track& t = snapshot->tracks[index];
    getGainVector(m_format, std::pow(10.0f, t.volume / 20.0f), t.leftToRightPan / 100.0f,
                  t.backToFrontPan / 100.0f, t.channelStates, c.gains);
    scale(c.block, c.gains);
    if (feedAnalyzers.load() && t.track != nullptr)
        t.track->feedAnalyzerOutputs(c.block);
}

void TimelineAudioReader::mixBlock(int channels, int n)
{
    if (auto latest = session.tryTakeMixSnapshot())
        lastSnapshot = std::move(latest);
    const std::shared_ptr<const MixSnapshot>& snapshot = lastSnapshot;
    syncChains(*snapshot);

    jobs.resize(chains.size());
    for (size_t i = 0; i < chains.size(); ++i)
        jobs[i] = pool->add([this, &snapshot, i, channels, n] { readTrack(chains[i], snapshot, i, channels, n); });
    for (auto& job : jobs)
        job.get();

    busBlocks.resize(snapshot->buses.size());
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
                const audio::Signal32 curve =
                    t.sendCurve->generateCurve(1, n, double(position) / rate, double(position + n) / rate);
                const float* v = curve.getReadPointer(0);
                for (int c = 0; c < channels; ++c)
                {
                    float* d = busBlocks[b].getWritePointer(c);
                    const float* s = chains[i].block.getReadPointer(c);
                    for (int k = 0; k < n; ++k)
                        d[k] += s[k] * std::exp(0.115129255f * v[k]);
                }
            }
            else
                addScaled(busBlocks[b], chains[i].block, b < t.sendLevels.size() ? t.sendLevels[b] : 0.0f);
        }
    }
    position += n;

    bool haveMix = false;
    if (!snapshot->buses[Timeline::MasterBus].muted)
    {
        mix = busBlocks[Timeline::MasterBus];
        scale(mix, gainsOf(m_format, snapshot->buses[Timeline::MasterBus]));
        haveMix = true;
    }
    for (size_t b = 1; b < busBlocks.size(); ++b)
    {
        if (snapshot->buses[b].muted)
            continue;
        audio::Signal32 bus = runChain(snapshot->buses[b].chain, busBlocks[b]);
        bus.ensureUnique();
        scale(bus, gainsOf(m_format, snapshot->buses[b]));
        if (haveMix)
            addScaled(mix, bus, 1.0f);
        else
            mix = bus;
        haveMix = true;
    }
    // No active bus: the block is silence, never nothing.
    if (!haveMix)
        clear(mix, channels, n);
    queue.add(runChain(snapshot->buses[Timeline::MasterBus].chain, mix));
    mix = audio::Signal32();
    ++mixedBlocks;
}
} // namespace velk::editing
