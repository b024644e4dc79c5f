/*
 * Mixes the edited clips of the assigned regions into the host's block. prepareToPlay creates the
 * thread pool and one entry per region; a null pool marks the renderer as unprepared, so regions
 * added then are only remembered. For each block processBlock clears the buffer and asks seekTo
 * for every entry's chain, which activeChain picks, and the chain's audio is added at the region's
 * place in the block. The entry's nextSample ties these steps together: it tells whether the chain
 * already stands where the block needs it or has to be moved.
 */
#include "PlugIns/TessivaARA/TessivaARAPlaybackRenderer.h"

#include "core/audio/AudioFormatConversion.h"
#include "document/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::ara
{
TessivaARAPlaybackRenderer::~TessivaARAPlaybackRenderer()
{
    releaseResources();
}

void TessivaARAPlaybackRenderer::addPlaybackRegion(PlaybackRegion* region)
{
    // A region is kept once: a second entry for it would add its audio twice.
    if (region == nullptr || std::find(regions.begin(), regions.end(), region) != regions.end())
        return;
    regions.push_back(region);
    if (threadPool != nullptr)
        addEntry(region);
}

void TessivaARAPlaybackRenderer::addEntry(PlaybackRegion* region)
{
    // The entry registers itself with its clip by address, so it lives on the heap, where growth
    // of the vector can't move it.
    auto entry = std::make_unique<Entry>();
    entry->owner = this;
    entry->region = region;
    buildOwnChain(*entry);
    entries.push_back(std::move(entry));
}

TessivaARAPlaybackRenderer::Entry::~Entry()
{
    // Without this the clip would keep a pointer to a destroyed listener.
    if (clip != nullptr)
        clip->removeListener(this);
}

void TessivaARAPlaybackRenderer::Entry::contentChanged(audio::AudioClip* changed)
{
    if (changed != clip.get())
        return;
    // The box the audio thread handed back is released here, before the next one is offered for
    // the exchange in activeChain.
    retired.store(nullptr);
    fresh.store(owner->makeOwnChain(*this));
}

void TessivaARAPlaybackRenderer::removePlaybackRegion(PlaybackRegion* region)
{
    std::erase(regions, region);
    std::erase_if(entries, [&](const auto& e) { return e->region == region; });
}

void TessivaARAPlaybackRenderer::prepareToPlay(double rate, int maximumSamplesPerBlock, int channels)
{
    // Old entries go before the new rate, block size and channel count are set. The pool must also
    // exist before addEntry runs, because makeOwnChain returns null without one.
    releaseResources();
    sampleRate = rate;
    maxSamplesPerBlock = std::max(1, maximumSamplesPerBlock);
    numChannels = std::max(1, channels);
    threadPool = std::make_shared<ThreadPool>(1);
    scratch = Signal32(numChannels, maxSamplesPerBlock, 0.0f);
    // Its row pointers are made on first use: here, not on the audio thread.
    scratch.getWritePointers();
    for (auto* region : regions)
        addEntry(region);
}

void TessivaARAPlaybackRenderer::releaseResources()
{
    entries.clear();
    threadPool.reset();
}

long long TessivaARAPlaybackRenderer::getNumOfUnderruns() const
{
    long long total = 0;
    // Counts the current own chains only: the count of a chain that an edit replaced isn't carried
    // over, so the total can fall.
    for (const auto& e : entries)
        if (e->own.buffered != nullptr)
            total += e->own.buffered->getNumOfUnderruns();
    return total;
}

TessivaARAPlaybackRenderer::Chain TessivaARAPlaybackRenderer::makeChain(std::shared_ptr<BaseAudioReader> reader) const
{
    const auto format = reader->getFormat();
    std::shared_ptr<audio::AudioFormatConversion> conversion;
    // The conversion stays null when rate and channel count both match, and the reader's audio
    // then needs no change of format.
    if (!(format.sampleRate == sampleRate) || format.getNumOfChannels() != numChannels)
    {
        audio::AudioFormat output;
        output.createDefaultChannelMapping(numChannels);
        output.sampleRate = sampleRate;
        conversion = std::make_shared<audio::AudioFormatConversion>();
        conversion->setFormat(format, output);
    }
    auto output = std::make_shared<audio::AudioProcessingReader>(reader, conversion);
    return { std::move(reader), std::move(output), nullptr, format.sampleRate };
}

std::shared_ptr<TessivaARAPlaybackRenderer::Chain> TessivaARAPlaybackRenderer::makeOwnChain(const Entry& entry) const
{
    if (entry.clip == nullptr || threadPool == nullptr)
        return nullptr;
    auto reader = entry.clip->createAudioReader(0);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (reader == nullptr || reader->getFormat().getNumOfChannels() < 1 || !(reader->getFormat().sampleRate > 0.0))
        return nullptr;
    // Half a second at the host's rate: 24000 frames at 48000 Hz.
    const int bufferFrames = static_cast<int>(std::nearbyint(sampleRate * 0.5));
    auto buffered = std::make_shared<audio::BufferedAudioReader>(reader, std::max(bufferFrames, 1), threadPool);
    buffered->setNeverWait(true);
    auto chain = std::make_shared<Chain>(makeChain(buffered));
    chain->buffered = std::move(buffered);
    const auto& p = entry.region->getProperties();
    if (entry.region->hasValidTimes())
        chain->output->setPosition(secondsToFrames(p.startInModificationTime, chain->sourceRate));
    return chain;
}

void TessivaARAPlaybackRenderer::buildOwnChain(Entry& entry)
{
    auto* modification = dynamic_cast<TessivaARAAudioModification*>(&entry.region->getAudioModification());
    if (entry.clip != nullptr)
        entry.clip->removeListener(&entry);
    entry.clip = modification != nullptr ? modification->clip : nullptr;
    // makeOwnChain reads entry.clip, so the clip is set first. The new chain already stands at the
    // region's first sample, hence nextSample 0, or -1 when there is no chain.
    entry.ownBox = makeOwnChain(entry);
    entry.own = entry.ownBox != nullptr ? *entry.ownBox : Chain {};
    entry.nextSample = entry.ownBox != nullptr ? 0 : -1;
    if (entry.clip != nullptr)
        entry.clip->addListener(&entry);
}

void TessivaARAPlaybackRenderer::preposition(Entry& entry, Chain& chain)
{
    const auto& p = entry.region->getProperties();
    if (!entry.region->hasValidTimes() || chain.output == nullptr)
        return;
    chain.output->setPosition(secondsToFrames(p.startInModificationTime, chain.sourceRate));
    entry.nextSample = 0;
}

TessivaARAPlaybackRenderer::Chain* TessivaARAPlaybackRenderer::activeChain(Entry& entry)
{
    auto* modification = dynamic_cast<TessivaARAAudioModification*>(&entry.region->getAudioModification());
    if (modification == nullptr || modification->clip == nullptr)
        return nullptr;
    // A modification whose clip was replaced gets a chain over the new one.
    if (modification->clip != entry.clip)
        buildOwnChain(entry);
    if (auto box = entry.fresh.exchange(nullptr))
    {
        // The old box is parked before own is overwritten, so the assignment doesn't have to drop
        // the last reference to the old readers. While the host reader plays, nextSample describes
        // that chain and is left alone.
        entry.retired.store(std::move(entry.ownBox));
        entry.ownBox = std::move(box);
        entry.own = *entry.ownBox;
        if (!entry.onHost)
            entry.nextSample = -1;
    }
    auto hostReader = entry.clip->hostPlaybackReader.load();
    if (hostReader != nullptr)
    {
        // The chain holds its source, so an unchanged pointer means the same reader and the chain
        // is reused. For a new one, nextSample -1 forces a seek, as no offset in a region is
        // negative.
        if (hostReader != entry.host.source)
        {
            entry.host = makeChain(std::move(hostReader));
            entry.nextSample = -1;
        }
        if (!entry.onHost)
            entry.nextSample = -1;
        entry.onHost = true;
        return &entry.host;
    }
    // Back from the host reader: the own chain stood still meanwhile, so its position has to be
    // set anew.
    if (entry.onHost)
    {
        entry.host = {};
        entry.onHost = false;
        entry.nextSample = -1;
    }
    return entry.own.output != nullptr ? &entry.own : nullptr;
}

bool TessivaARAPlaybackRenderer::processBlock(const RenderBuffer& buffer, const RenderPosition& position)
{
    if (buffer.numSamples > maxSamplesPerBlock || buffer.numChannels != numChannels || buffer.numSamples < 0)
        return false;
    const int samples = buffer.numSamples;
    // Cleared first because regions are added on top of each other; where none plays, the block
    // stays silent.
    for (int c = 0; c < buffer.numChannels; ++c)
        std::fill_n(buffer.channels[c], samples, 0.0f);
    if (samples == 0 || threadPool == nullptr)
        return true;
    const long long blockStart = position.timeInSamples.value_or(0);
    long long blockEnd = blockStart;
    // A block end that would overflow makes the block empty, so no region sounds in it.
    if (__builtin_add_overflow(blockStart, static_cast<long long>(samples), &blockEnd))
        blockEnd = blockStart;
    if (!position.isPlaying)
    {
        // Stopped where the host put its position: each region reads ahead
        // from there, so that playing starts with sound.
        if (position.timeInSamples)
            for (auto& owned : entries)
                seekTo(*owned, blockStart, blockEnd);
        return true;
    }
    scratch.setSize(numChannels, samples);

    for (auto& owned : entries)
    {
        Entry& entry = *owned;
        long long start = 0, end = 0;
        auto* chain = seekTo(entry, blockStart, blockEnd, &start, &end);
        if (chain == nullptr)
            continue;
        chain->output->read(scratch);
        // The read moves the chain by the whole block, even if the region covers only part. With a
        // region from 1000 and a block from 768 to 1280, 280 of 512 samples are mixed at index 232
        // and nextSample becomes 512; the next block has offset 280, so seekTo moves the chain
        // back.
        entry.nextSample += samples;
        const long long count = end - start;
        const long long at = start - blockStart;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* from = scratch.getReadPointer(c);
            float* to = buffer.channels[c] + at;
            for (long long i = 0; i < count; ++i)
                to[i] += from[i];
        }
    }
    return true;
}

TessivaARAPlaybackRenderer::Chain* TessivaARAPlaybackRenderer::seekTo(Entry& entry, long long blockStart,
                                                                      long long blockEnd, long long* start,
                                                                      long long* end)
{
    const auto* region = entry.region;
    if (!region->hasValidTimes())
        return nullptr;
    const auto& p = region->getProperties();
    const double regionStartSeconds = p.startInPlaybackTime;
    // A negative duration gives an empty region, not one that ends before it starts.
    const double regionEndSeconds = std::max(p.startInPlaybackTime + p.durationInPlaybackTime, regionStartSeconds);
    const long long regionStart = secondsToFrames(regionStartSeconds, sampleRate);
    const long long regionEnd = std::max(secondsToFrames(regionEndSeconds, sampleRate), regionStart);
    const long long from = std::max(blockStart, regionStart);
    const long long to = std::min(regionEnd, blockEnd);
    // Called before the overlap test, so that a changed clip, an edit or a host reader is taken up
    // even while the region is outside the block.
    auto* chain = activeChain(entry);
    if (chain == nullptr)
        return nullptr;
    if (from >= to)
    {
        // Ahead of the region: its first samples are read ahead in time.
        if (blockEnd <= regionStart && entry.nextSample != 0)
            preposition(entry, *chain);
        return nullptr;
    }
    // Host samples from the region's start; the reader takes clip frames.
    const long long offset = from - regionStart;
    // Consecutive blocks match and read straight on; a jump of the host or an unknown position
    // (-1) leads to a seek. Example: host 48000 Hz, clip 44100 Hz, region at 2 s playing the clip
    // from 1 s. A block at 120000 has offset 24000, or 0.5 s, so the clip position is 44100 +
    // 22050 = 66150.
    if (offset != entry.nextSample)
    {
        const double clipRate = chain->sourceRate;
        const long long clipPosition = secondsToFrames(p.startInModificationTime, clipRate)
                                       + secondsToFrames(static_cast<double>(offset) / sampleRate, clipRate);
        chain->output->setPosition(clipPosition);
        entry.nextSample = offset;
    }
    if (start != nullptr)
        *start = from;
    if (end != nullptr)
        *end = to;
    return chain;
}
} // namespace velk::ara
