/*
 * Turns each input block into a mix of dry signal, early reflections and a late tail, with
 * pre-delay, stereo narrowing, dispersion and ramped gains on the way. Parameter changes raise
 * flags, which a pass at the start of a block collects about every 0.1 s of processed audio. A new
 * reflection set takes too long for that pass, so a rebuild thread makes it, a ticket number
 * matches it to its request, and a later block fades it in. With a worker pool and a latency of 2
 * or more, blocks of half the latency run on one worker and their results come out later. The
 * processing lock guards the engine's state, the pool lock guards the queue of blocks, and until
 * setFormat succeeds blocks come out silent.
 */
#include "dsp/reverb/Reverberation.h"

#include "dsp/reverb/OutputStage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <numbers>
#include <thread>

namespace velk::audio
{
namespace
{
// Peaks up to this value count as silence; 2.5e-6 is about -112 dB relative to 1.0.
constexpr float kSilenceThreshold = 2.5e-6f;
// Seconds between parameter passes, counted in processed audio and not in wall time, so an offline
// render behaves like a live one.
constexpr double kPassInterval = 0.1;
constexpr double kHistorySeconds = 1.1; // longer than any reflection set
// A set requested while processing is taken up this long (in processed
// audio) after the request: the block is fixed by the request, not by how
// fast the rebuild thread is. Long enough for a rebuild in real time.
constexpr double kTakeUpSeconds = 0.1;
// The modulation's depth in seconds at its extremes (depth 100 %, 0.1 Hz):
// see updateModulation().
constexpr float kLongestModulationDepth = 3.0f / 0.1f / 1000.0f;

// Shared by every engine in the process; the rebuild job polls it.
std::atomic<bool> g_holdRebuilds{false};

// 20 dB gives 10 and -48 dB gives about 0.004. No finite level in the parameters' range gives 0,
// which is why the mutes are handled apart in updateGains().
float dbToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// s sized to channels x length in a buffer only it holds; the samples are
// left as they were.
void reshape(Signal32& s, int channels, int length)
{
    // A buffer that is large enough is reused only while nothing else holds it. A caller may still
    // hold a block returned earlier, and writing into that would change samples already handed
    // out. A length of 0 still allocates one sample.
    if (s.getData() == nullptr || s.getData()->channels < channels || s.getData()->length < length ||
        s.getData().use_count() > 1)
        s = Signal32(channels, std::max(length, 1));
    s.setSize(channels, length);
}

// Serves both to clear a buffer and, in setFormat, to give it its working size ahead of
// processing.
void fill(Signal32& s, int channels, int length, float value)
{
    reshape(s, channels, length);
    for (int c = 0; c < channels; ++c)
        std::fill(s.getWritePointer(c), s.getWritePointer(c) + length, value);
}

// dst = a copy of src in a buffer the engine owns (no allocation once sized).
void copyInto(Signal32& dst, const Signal32& src)
{
    // If src is another handle on dst's own buffer, the use count is above 1 and reshape takes a
    // new buffer, so source and target never overlap.
    reshape(dst, src.getNumOfChannels(), src.getNumOfSamples());
    for (int c = 0; c < src.getNumOfChannels(); ++c)
        std::copy(src.getReadPointer(c), src.getReadPointer(c) + src.getNumOfSamples(), dst.getWritePointer(c));
}

// out = a x (1 - ramp) + b x ramp, a half-cosine ramp from 0 to 1 over the block.
void crossfade(Signal32& a, const Signal32& b)
{
    // For a block of 4 the weights of b are 0, 0.146, 0.5 and 0.854; the full 1 is left to the
    // next block, which must then come from b alone. A block of one sample stays entirely a, and
    // channels that b lacks keep a unchanged.
    const int n = a.getNumOfSamples();
    const int channels = std::min(a.getNumOfChannels(), b.getNumOfChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* x = a.getWritePointer(c);
        const float* y = b.getReadPointer(c);
        for (int k = 0; k < n; ++k)
        {
            const float up = n < 2 ? 0.0f : (1.0f - std::cos(std::numbers::pi_v<float> * k / n)) / 2.0f;
            x[k] = x[k] * (1.0f - up) + y[k] * up;
        }
    }
}
} // namespace

// Parameters are registered first, then their flags are cleared, then a first reflection set is
// published so that m_set is never null, and last the rebuild job is installed.
Reverberation::Reverberation(bool)
{
    struct Own
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
    };
    // The loop below runs to the size of m_floats, so this table and that array have to grow
    // together.
    const Own floats[] = {
        {DryLevel, "Dry Level", "dB", -48, 18, 0},        {ReverbLevel, "Reverb Level", "dB", -48, 18, 0},
        {ErBoost, "ER Boost", "dB", -48, 18, 0},          {PreDelay, "Pre-Delay", "ms", 0, 500, 0},
        {StereoSpread, "Stereo Spread", "%", 0, 150, 100}, {Dispersion, "Dispersion", "%", 0, 100, 0},
        {Swirl, "Swirl", "%", -100, 100, 0},              {Bloom, "Bloom", "%", 25, 200, 100},
        {ModulationRate, "Modulation Rate", "Hz", 0.1f, 5, 1}, {ModulationDepth, "Modulation Depth", "Hz", 0, 100, 0},
    };
    for (std::size_t i = 0; i < m_floats.size(); ++i)
    {
        m_floats[i].initialize(floats[i].name, floats[i].unit, floats[i].minimum, floats[i].maximum,
                               floats[i].defaultValue, 1);
        setParameterSlot(floats[i].index, &m_floats[i]);
    }
    const std::pair<int, const char*> switches[] = {{DryMute, "Dry Mute"}, {ReverbMute, "Reverb Mute"}, {ErMute, "ER Mute"}};
    for (std::size_t i = 0; i < m_switches.size(); ++i)
    {
        // Only Dry Mute starts on, so a new engine puts out just the reverberation.
        m_switches[i].initialize(switches[i].second, "", switches[i].first == DryMute);
        setParameterSlot(switches[i].first, &m_switches[i]);
    }
    // The order of the choices matters: selectLateReverb() takes value 0 as the spectral tail and
    // any other value as m_fdn.
    m_algorithm.initialize("Algorithm", "", {"Zazad Irud", "Legacy Hall"}, ReverbAlgorithm::ZazadIrud);
    setParameterSlot(Algorithm, &m_algorithm);
    m_erType.initialize("EarlyReflectionsType", "", EarlyReflections::patternNames(), EarlyReflectionsType::WideMedium);
    setParameterSlot(ErType, &m_erType);
    registerReverbTimeParam(true);
    std::size_t nextFloat = 0, nextSwitch = 0;
    for (const reverb::ParameterRow& row : reverb::lateReverbParameterRows())
    {
        // From the shared table only Freeze, Room Size and the rows from DecaySet up to
        // ParameterCount are taken. The rows let through have to fit m_lateFloats and
        // m_lateSwitches, whose counters are not checked against the arrays' sizes.
        if (row.index != Freeze && row.index != RoomSize && (row.index < reverb::DecaySet || row.index >= ParameterCount))
            continue;
        if (row.isSwitch)
        {
            m_lateSwitches[nextSwitch].initialize(row.name, "", row.defaultValue != 0.0f);
            setParameterSlot(row.index, &m_lateSwitches[nextSwitch++]);
        }
        else
        {
            m_lateFloats[nextFloat].initialize(row.name, row.unit, row.minimum, row.maximum, row.defaultValue,
                                               row.decimals,
                                               row.logarithmic ? ProcessorParameter::Logarithmic : ProcessorParameter::Linear);
            setParameterSlot(row.index, &m_lateFloats[nextFloat++]);
        }
    }
    const char* groups[3] = {"Dry", "Reverb", "ER"};
    const char* axes[3] = {"Left/Right", "Back/Front", "Bottom/Top"};
    for (int g = 0; g < 3; ++g)
        for (int k = 0; k < 6; ++k)
        {
            const bool pan = k < 3;
            // Laid out as group x 6 + axis, pans before divergences: 0 to 5 are the dry signal's,
            // 6 to 11 the reverb's. Index 9 is 1 x 6 + 3, the reverb's left/right divergence.
            // updateGains() reads them by these numbers.
            m_internalPans[static_cast<std::size_t>(g * 6 + k)].initialize(
                std::string(groups[g]) + " " + axes[k % 3] + (pan ? " Pan" : " Divergence"), "%", pan ? -100.0f : 0.0f,
                100.0f, pan ? 0.0f : 100.0f, 1);
        }
    // Starting with no flag raised loses nothing: setFormat ends in reset(), which computes
    // modulation, dispersion, pre-delay and gains from the values whatever the flags say.
    for (ProcessorParameter* p : m_parameters)
        if (p != nullptr)
            for (int reader = 0; reader < ProcessorParameter::maxModifiedReaders; ++reader)
                p->clearModified(reader);

    // Makes the first block run a parameter pass at once, as 0 is later than this plus any
    // interval.
    m_lastPassTime = -DBL_MAX;
    m_currentLate.store(&m_spectral);
    m_set = std::make_shared<EarlyReflections>();
    m_set->lateReverb = &m_spectral;
    publishSet();
    for (FirFilter& filter : m_dispersionFilters)
        filter.setPartitionLayout(4, true);
    // One job, run again by every request: posting it neither locks nor
    // allocates. It answers the newest ticket posted.
    m_sequencer.setJob([this]() -> RebuiltSet {
        m_retired.releaseAll(); // replaced sets are released here, off the audio thread
        RebuiltSet rebuilt;
        // Read before the build starts. If a newer request is posted meanwhile, this result
        // carries the older number and takeUpRebuiltSet() retires it instead of installing it.
        rebuilt.ticket = m_postedTicket.load();
        // The hold is bounded: 30000 sleeps of at least 1 ms, so about half a minute, after which
        // the build goes on even if the hold is never lifted.
        for (int i = 0; i < 30000 && g_holdRebuilds.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failed build still answers its ticket, so that passes go on.
        try
        {
            rebuilt.set = buildReflectionSet();
        }
        catch (...)
        {
            // takeUpRebuiltSet() clears the awaited ticket before it looks at the set, so on null
            // the current set simply plays on.
            rebuilt.set.reset();
        }
        return rebuilt;
    });
}

Reverberation::~Reverberation()
{
    // Queued pool blocks point to this object and to its slots, so they have to finish before the
    // members are destroyed.
    clearProcessingQueue();
}

void Reverberation::holdRebuildsForTests(bool hold)
{
    g_holdRebuilds.store(hold);
}

void Reverberation::setProcessingLatency(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    // Pool blocks are half the latency long, and half of 1 would be a block of 0 samples. Anything
    // below 2 therefore means no pool mode.
    const int latency = samples < 2 ? 0 : samples;
    if (latency == m_latency.load())
        return;
    // Blocks in flight belong to the old mode: drained before the switch.
    clearProcessingQueue();
    // Stored with the pool lock still held, so processPooled() cannot queue a block of the old
    // length between the drain and the change.
    m_latency.store(latency);
    preparePoolSlots();
    notifyLatencyChanged();
}

void Reverberation::preparePoolSlots()
{
    // The lock is recursive because setProcessingLatency() and createWorkerPool() already hold it
    // when they call this.
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    const int half = m_latency.load() / 2;
    const int channels = getInputFormat().getNumOfChannels();
    // With blocks pending the slots are left alone, as the worker may be reading their inputs or
    // writing their outputs.
    if (m_pool == nullptr || half < 1 || channels < 1 || m_poolPending > 0)
        return;
    // A long block queues one piece per half latency, and a busy worker
    // falls behind by several blocks.
    const size_t depth = std::max<size_t>(64, size_t(4 * (4096 / half + 1)));
    // A half latency of 256 gives 4 x (16 + 1) = 68 slots; 512 gives 36, raised to 64. The ring is
    // never made smaller here, and the head may return to 0 only because nothing is pending.
    if (m_poolSlots.size() < depth)
    {
        m_poolSlots.resize(depth);
        m_poolHead = 0;
    }
    for (auto& slot : m_poolSlots)
    {
        if (slot == nullptr)
            slot = std::make_unique<PoolSlot>();
        // The same test as keep() in processPooled(), so an input prepared here is used there
        // without allocating.
        if (slot->input.getData() == nullptr || slot->input.getData().use_count() != 1 ||
            slot->input.getNumOfChannels() != channels || slot->input.getNumOfSamples() != half)
            slot->input = Signal32(channels, half);
    }
}

void Reverberation::createWorkerPool()
{
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    if (m_pool == nullptr)
    {
        // One thread only: each block continues from the state the one before left, so blocks must
        // run one at a time and in the order they were queued.
        m_pool = std::make_unique<ThreadPool>(1);
        // An atomic copy of the pool's presence, which process() and getProcessingInfo() read
        // without taking the pool lock.
        m_hasPool.store(true);
        preparePoolSlots();
        notifyLatencyChanged();
    }
}

// Waits for every queued block and drops its output, then withdraws any rebuild under way. Must
// not be called with the processing lock held: the worker needs that lock to finish a block, and
// both threads would wait for ever. Input gathered for a block not yet full stays;
// clearPoolInput() drops that.
void Reverberation::clearProcessingQueue()
{
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    for (; m_poolPending > 0; --m_poolPending)
    {
        PoolSlot& slot = *m_poolSlots[m_poolHead];
        waitForPoolBlock(slot);
        slot.state.store(PoolSlot::Idle);
        m_poolHead = (m_poolHead + 1) % m_poolSlots.size();
    }
    // A result that still arrives belongs to an older ticket.
    m_ticket.fetch_add(1);
    // Withdrawing leaves m_awaitedTicket as it is. The next block finds it different from m_ticket
    // and asks for the set again.
    m_sequencer.clearRequest();
    m_sequencer.clearResult();
}

void Reverberation::clearPoolInput()
{
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    m_poolInput.skip(m_poolInput.getNumOfSamples());
}

// May be called again to change between a linear and a logarithmic scale: the first call adds the
// parameter, later ones only announce the new description.
void Reverberation::registerReverbTimeParam(bool logarithmic)
{
    const bool first = m_parameters.size() <= static_cast<std::size_t>(ReverbTime) ||
                       m_parameters[static_cast<std::size_t>(ReverbTime)] == nullptr;
    // initialize() leaves the modified flags alone; the value is restored.
    const float current = first ? 2.0f : m_reverbTime.getValue();
    m_reverbTime.initialize("Reverb Time", "s", 0.1f, 32.0f, 2.0f, 1,
                            logarithmic ? ProcessorParameter::Logarithmic : ProcessorParameter::Linear);
    // initialize() above went back to the default of 2 s. A time of 4.5 s set before a change of
    // scale is 4.5 s again after this line.
    m_reverbTime.m_value.store(current);
    if (first)
        setParameterSlot(ReverbTime, &m_reverbTime);
    else
        notifyParameterDescriptionChanged(ReverbTime);
}

bool Reverberation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    clearProcessingQueue(); // before the processing lock: the worker needs it
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    // Kept as an atomic so that processPooled() can shape empty and silent blocks without the
    // processing lock.
    m_outputChannels.store(output.getNumOfChannels());
    // Stays false if the formats are refused below; processBlock() then returns silence and
    // settlePendingChanges() does nothing.
    m_formatted = false;
    // The rate test is written with a negation so that NaN is refused as well as zero and negative
    // rates.
    if (input.sampleRate != output.sampleRate || !(input.sampleRate > 0.0) || input.getNumOfChannels() == 0 ||
        output.getNumOfChannels() == 0)
        return false;
    input.updateSpeakerDescriptions();
    output.updateSpeakerDescriptions();
    m_modulationDelay.setFormat(input.getNumOfChannels(), input.sampleRate);
    // The longest depth is 3 / 0.1 / 1000 = 0.03 s. The delay swings by the depth about a centre
    // of the same size, so it can reach 0.06 s.
    m_modulationDelay.reserve(std::max(getEstimatedBlockSize(), 1), 2.0f * kLongestModulationDepth);
    m_modulationRate = m_modulationDepth = -1.0f; // set again for the new rate
    m_spectral.setEstimatedBlockSize(getEstimatedBlockSize());
    m_spectral.setFormat(input, output);
    m_fdn.setEstimatedBlockSize(getEstimatedBlockSize());
    m_fdn.setFormat(input, output);
    m_set->lateReverb = m_currentLate.load();
    m_set->setEstimatedBlockSize(getEstimatedBlockSize());
    m_set->setFormat(input, output);
    m_outputPanning.setFormat(output);
    m_dispersionDesigner.prepare(input.sampleRate);
    // Buffers that designDispersion() picks from, sized here so that a new design during
    // processing finds one that fits.
    for (Signal32& response : m_dispersionResponses)
        response = Signal32(output.getNumOfChannels(), std::max(m_dispersionDesigner.getLength(), 1));
    // With room for every output channel, updateGains() and the copies into the previous gains do
    // not allocate during a block.
    for (auto* gains : {&m_dryGains, &m_reverbGains, &m_erGains, &m_previousDry, &m_previousReverb, &m_previousEr})
        gains->reserve(static_cast<std::size_t>(output.getNumOfChannels()));

    const int inputs = input.getNumOfChannels();
    const int outputs = output.getNumOfChannels();
    // At 48 kHz this is 52801 samples per input channel.
    const int historyLength = static_cast<int>(kHistorySeconds * input.sampleRate) + 1;
    m_history.assign(static_cast<std::size_t>(inputs), std::vector<float>(static_cast<std::size_t>(historyLength), 0.0f));
    // Half a second matches the largest Pre-Delay of 500 ms. At 48 kHz that is a delay of 24000
    // samples, which needs a ring of 24001: the sample being written and 24000 before it.
    const int delayLength = static_cast<int>(0.5 * input.sampleRate) + 1;
    m_lateDelay.assign(static_cast<std::size_t>(outputs), std::vector<float>(static_cast<std::size_t>(delayLength), 0.0f));
    m_erDelay = m_lateDelay;
    const int block = std::max(getEstimatedBlockSize(), 1);
    fill(m_dryBuffer, outputs, block, 0.0f);
    fill(m_silence, outputs, block, 0.0f);
    fill(m_wet, outputs, block, 0.0f);
    // Sized for the whole history, the most that takeUpRebuiltSet() can copy into it when it
    // primes a new set.
    fill(m_prime, inputs, historyLength, 0.0f);
    fill(m_late, outputs, block, 0.0f);
    fill(m_er, outputs, block, 0.0f);
    fill(m_faded, outputs, block, 0.0f);
    fill(m_modulated, inputs, block, 0.0f);
    // Has to be set before the calls below, which do their work only for a formatted engine.
    // Pending changes are settled first, so that reset() starts the stream with the final
    // reflection set and late reverb.
    m_formatted = true;
    settlePendingChanges();
    reset();
    prepareSpareDispersion();
    return true;
}

void Reverberation::prepareSpareDispersion()
{
    if (!m_formatted)
        return;
    // The running filter's layout, and a ring grown by a block of the usual
    // length as processing grows the running filter's.
    const int block = std::max(getEstimatedBlockSize(), 1);
    FirFilter& spare = spareDispersionFilter();
    spare.setImpulseResponse(designDispersion());
    spare.updateBlockSize(block);
    const Signal32 zeros = silentOutput(block);
    // The output is dropped: the silent block is run only to size the filter's buffers, so that
    // applyDispersion() can later switch to it within a block.
    spare.process(zeros);
}

void Reverberation::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    m_spectral.setEstimatedBlockSize(samples);
    m_fdn.setEstimatedBlockSize(samples);
    m_set->prepareBlockSize(samples);
    // A set still awaited may have been prepared for the old block size; this call withdraws it
    // and builds it again with the new one.
    settlePendingChanges();
    prepareSpareDispersion();
}

ProcessingInfo Reverberation::getProcessingInfo() const
{
    // Only a latency that pool mode really adds is reported.
    ProcessingInfo info;
    info.blockLatency = m_hasPool.load() ? m_latency.load() : 0;
    return info;
}

// Passes the value on at once to the published reflection set and the active late reverb, besides
// raising the flag for the next pass. The set is reached through m_view because m_set may be
// exchanged by a block on another thread. The inactive late reverb is not told; selectLateReverb()
// hands it every value when it is chosen.
void Reverberation::setParameterValue(int index, float value, const void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    // Own references: a rebuilt set may replace the current one meanwhile.
    if (const auto er = m_view.get(); er != nullptr && er->hasParameter(index))
        er->setParameterValue(index, value, this, false);
    // Read once into a local pointer, so that the test and the call concern the same object even
    // if the algorithm changes in between.
    if (BaseLateReverb* late = m_currentLate.load(); late != nullptr && late->hasParameter(index))
        late->setParameterValue(index, value, this, false);
}

void Reverberation::updateGains()
{
    // Into the kept vectors: no allocation once setFormat sized them.
    const auto& p = m_internalPans;
    // The tail and the reflections share the reverb's pans and divergences and differ only in
    // their gain.
    const auto gains = [&](float gain, std::vector<float>& out) {
        m_outputPanning.getChannelGains(gain, p[6].getValue(), p[7].getValue(), p[8].getValue(), p[9].getValue(),
                                        p[10].getValue(), p[11].getValue(), out);
    };
    // A mute gives exactly 0, which processBlock() relies on when it compares the dry gains with 0
    // to skip the dry path.
    m_outputPanning.getChannelGains(isOnValue(DryMute) ? 0.0f : dbToGain(getParameterValue(DryLevel)),
                                    p[0].getValue(), p[1].getValue(), p[2].getValue(), p[3].getValue(),
                                    p[4].getValue(), p[5].getValue(), m_dryGains);
    const float reverb = dbToGain(getParameterValue(ReverbLevel));
    gains(isOnValue(ReverbMute) ? 0.0f : reverb, m_reverbGains);
    // Freeze silences the reflections, so that only the held tail is heard.
    gains(isOnValue(ErMute) || isOnValue(Freeze) ? 0.0f : reverb, m_erGains);
}

void Reverberation::updatePreDelay()
{
    const double rate = getInputFormat().sampleRate;
    const int capacity = m_lateDelay.empty() ? 0 : static_cast<int>(m_lateDelay[0].size()) - 1;
    // Fractions of a sample are cut off: 0.1 ms at 44.1 kHz is 4.41, so 4 samples. The clamp keeps
    // the delay below the ring's size, which preDelay() needs for its single wrap, and gives 0
    // while there is no ring.
    m_delaySamples = std::clamp(static_cast<int>(getParameterValue(PreDelay) * rate / 1000.0), 0, std::max(capacity, 0));
}

void Reverberation::updateModulation()
{
    // Depth 100 at 1 Hz: 3 ms about a centre of the same size.
    const float rate = getParameterValue(ModulationRate);
    // The depth falls as the rate rises: 50 % at 2 Hz gives 0.75 ms, while 100 % at 0.1 Hz gives
    // 30 ms, the extreme that setFormat reserves for.
    const float depth = getParameterValue(ModulationDepth) / 100.0f * (3.0f / rate) / 1000.0f;
    // A reset keeps what is set (a new design restarts the modulation).
    if (rate == m_modulationRate && depth == m_modulationDepth)
        return;
    m_modulationRate = rate;
    m_modulationDepth = depth;
    m_modulationDelay.setDelay(0.0f, ModulationGenerator::Random, depth, rate, 0.0f, 0.0f);
}

// Returns a reference to one of the kept buffers, with the same response in every output channel.
// The result has to be installed or stored in m_pendingDispersion before the next design, which
// may otherwise pick the same buffer.
const Signal32& Reverberation::designDispersion()
{
    // A response still pending is replaced by this one: its buffer is free.
    m_pendingDispersion = Signal32();
    const Signal32& mono = m_dispersionDesigner.design(getParameterValue(Dispersion));
    const int channels = getOutputFormat().getNumOfChannels();
    const int length = mono.getNumOfSamples();
    Signal32* target = nullptr;
    // A use count of 1 means only this array holds the buffer, so it can be overwritten without
    // changing a response in use elsewhere.
    for (Signal32& response : m_dispersionResponses)
        if (response.getData() != nullptr && response.getData().use_count() == 1 &&
            response.getNumOfChannels() == channels && response.getNumOfSamples() == length)
        {
            target = &response;
            break;
        }
    if (target == nullptr)
    {
        // Not met while processing: every change is taken up by the next block.
        target = &m_dispersionResponses[0];
        *target = Signal32(channels, length);
    }
    for (int c = 0; c < channels; ++c)
        std::copy_n(mono.getReadPointer(0), length, target->getWritePointer(c));
    return *target;
}

// Replaces the running filter's response without a fade, for a stream that is being reset or set
// up, or when no fade is possible.
void Reverberation::installDispersion(const Signal32& response)
{
    dispersionFilter().setImpulseResponse(response);
    const int block = getEstimatedBlockSize();
    if (block > 0)
        dispersionFilter().updateBlockSize(block);
}

// Filters m_wet in place through m_faded. A pending response is faded in over this one block,
// except while a state is being loaded, when it is installed directly.
void Reverberation::applyDispersion()
{
    FirFilter& current = dispersionFilter();
    if (m_pendingDispersion.getNumOfSamples() > 0 && !isLoadingState())
    {
        // The new response continues from the same history and is faded in
        // over the block.
        FirFilter& next = spareDispersionFilter();
        // The spare first takes over the running filter's past input, so its output starts as if
        // it had filtered the stream all along.
        if (next.continueFrom(current))
        {
            next.setImpulseResponse(m_pendingDispersion);
            m_pendingDispersion = Signal32();
            // Both filters must read the same unfiltered m_wet, so the results are gathered in
            // m_faded and m_wet is overwritten only after the second one has run.
            copyInto(m_faded, current.process(m_wet));
            crossfade(m_faded, next.process(m_wet));
            // From the next block on the new filter runs alone, and the old one becomes the spare
            // for the next change.
            m_dispersionCurrent = 1 - m_dispersionCurrent;
            copyInto(m_wet, m_faded);
            return;
        }
        // A spare never prepared for this layout cannot take over: the
        // response is swapped in without a fade.
    }
    if (m_pendingDispersion.getNumOfSamples() > 0)
    {
        installDispersion(m_pendingDispersion);
        m_pendingDispersion = Signal32();
    }
    copyInto(m_faded, current.process(m_wet));
    copyInto(m_wet, m_faded);
}

// Called by applyChanges() with the processing lock held. The chosen reverb is reset so that no
// tail from its last use is heard, and then given every parameter it knows, since it missed the
// changes made while it was inactive.
void Reverberation::selectLateReverb()
{
    BaseLateReverb* late = getParameterValue(Algorithm) == 0.0f ? static_cast<BaseLateReverb*>(&m_spectral) : &m_fdn;
    late->reset();
    for (int i = 0; i < getNumOfParameters(); ++i)
        if (late->hasParameter(i) && hasParameter(i))
            late->setParameterValue(i, getParameterValue(i), this, false);
    m_currentLate.store(late);
    m_set->lateReverb = late;
}

// Runs on the rebuild thread, or on the caller's when changes are settled at once. It works on a
// new object that no one else sees until it is returned.
std::shared_ptr<EarlyReflections> Reverberation::buildReflectionSet()
{
    auto er = std::make_shared<EarlyReflections>();
    er->lateReverb = m_currentLate.load();
    for (int i = 0; i < getNumOfParameters(); ++i)
        if (er->hasParameter(i) && hasParameter(i))
            er->setParameterValue(i, getParameterValue(i), this, false);
    AudioFormat input, output;
    int block;
    {
        // Held only to copy the formats and the block size, so the long build that follows does
        // not hold up a block when it runs on the rebuild thread.
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        input = getInputFormat();
        output = getOutputFormat();
        block = getEstimatedBlockSize();
    }
    er->setEstimatedBlockSize(block);
    er->setFormat(input, output);
    if (block > 0)
    {
        // Silent blocks here size the convolver's buffers for the usual
        // and the longest block met, so that installing the set
        // allocates nothing on the audio thread.
        const int longest = std::max(block, m_longestBlock.load(std::memory_order_relaxed));
        er->prepareBlockSize(longest);
        er->primeHistory(Signal32(input.getNumOfChannels(), er->getImpulseResponseLength(), 0.0f));
        for (const int length : {block, longest})
            er->process(Signal32(input.getNumOfChannels(), length, 0.0f), false);
        // The silent blocks above must not count as the set's past; its real history is primed
        // when it is installed.
        er->reset();
    }
    return er;
}

void Reverberation::requestRebuild()
{
    const uint64_t ticket = m_ticket.fetch_add(1) + 1;
    // 0 in m_awaitedTicket means that nothing is awaited. While it is set, parameterPass() does
    // nothing, so requests from blocks do not overlap and later changes are gathered into the next
    // one.
    m_awaitedTicket.store(ticket);
    const int64_t delay = std::llround(kTakeUpSeconds * getInputFormat().sampleRate);
    // At 48 kHz a request made in the block starting at sample 96000 is due at 100800, and the
    // first block that starts there or later may take the set.
    m_rebuildDue.store(m_processedSamples.load(std::memory_order_relaxed) + delay, std::memory_order_relaxed);
    // Stored before the post, because the job reads it as soon as it starts.
    m_postedTicket.store(ticket);
    m_sequencer.post();
}

void Reverberation::retire(std::shared_ptr<EarlyReflections> set)
{
    // Released here only when every place is taken (no rebuild ran for
    // many replacements).
    m_retired.park(set);
}

void Reverberation::publishSet()
{
    std::shared_ptr<EarlyReflections> shown = m_set;
    // When publishing does not succeed it is not waited for: m_viewStale makes processBlock() try
    // again in the next block. Until then setParameterValue() reaches the set published before.
    m_viewStale = !m_view.tryPublish(shown);
    if (!m_viewStale)
        retire(std::move(shown)); // what the spare holder held
}

void Reverberation::parameterPass()
{
    // With blocks of 1024 samples at 48 kHz, 21.3 ms each, a pass comes with every fifth block as
    // long as no set is awaited. Changes made in between stay flagged.
    if (m_awaitedTicket.load() != 0 || !(m_processedTime > m_lastPassTime + kPassInterval))
        return;
    applyChanges(false, false);
    m_lastPassTime = m_processedTime;
}

// Takes up every change on the calling thread, including the build of a reflection set, and so is
// meant for setup calls and not for a block. Before a successful setFormat the flags are left
// raised for the call made there.
void Reverberation::settlePendingChanges()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (!m_formatted)
        return;
    // A set still awaited is withdrawn and built here instead; a result
    // that arrives for it later no longer counts.
    const bool awaited = m_awaitedTicket.exchange(0) != 0;
    m_rebuildDue.store(-1, std::memory_order_relaxed);
    // A build already running for the withdrawn request now finishes with an outdated ticket and
    // is retired when a block meets it.
    m_ticket.fetch_add(1);
    m_sequencer.clearRequest();
    applyChanges(true, awaited);
}

// With here set, everything is complete on return; otherwise a reflection set is only requested
// and a dispersion response is left pending for applyDispersion() to fade in.
void Reverberation::applyChanges(bool here, bool rebuild)
{
    // Every flag is taken in one atomic step; what is written meanwhile
    // stays flagged for the next pass.
    bool changed[ParameterCount];
    for (int i = 0; i < ParameterCount; ++i)
        changed[i] = consumeParameterModified(i);
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Comes before the rebuild, since buildReflectionSet() ties the new set to whichever late
    // reverb is current.
    if (changed[Algorithm])
        selectLateReverb();
    rebuild = rebuild || m_rebuildWanted || changed[ReverbTime] || changed[RoomSize] || changed[Bloom] ||
              changed[ErBoost] || changed[ErType] || changed[Algorithm];
    // Every parameter from OutputSet on calls for a new reflection set, so one added in that range
    // needs no entry in the list above.
    for (int i = reverb::OutputSet; i < ParameterCount; ++i)
        rebuild = rebuild || changed[i];
    // Without a format nothing is built and m_rebuildWanted keeps its value.
    if (rebuild && m_formatted)
    {
        m_rebuildWanted = false;
        if (here)
        {
            m_set = buildReflectionSet(); // the old set goes here, on this thread
            publishSet();
        }
        else
            requestRebuild();
    }
    if (changed[PreDelay])
        updatePreDelay();
    if (changed[ModulationRate] || changed[ModulationDepth])
        updateModulation();
    if (changed[Dispersion])
    {
        // The pending copy is a second handle on the kept buffer, which stops the next design from
        // overwriting it.
        const Signal32& response = designDispersion();
        if (here)
        {
            installDispersion(response);
            m_pendingDispersion = Signal32();
        }
        else
            m_pendingDispersion = response;
    }
    // Only the target gains change here; the block then ramps to them from the previous ones.
    if (changed[DryLevel] || changed[DryMute] || changed[ReverbLevel] || changed[ReverbMute] || changed[ErMute] ||
        changed[Freeze])
        updateGains();
}

void Reverberation::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (m_formatted)
    {
        updateModulation();
        installDispersion(designDispersion());
        m_pendingDispersion = Signal32();
        m_modulationDelay.reset();
        updatePreDelay();
        for (auto* ring : {&m_lateDelay, &m_erDelay})
            for (auto& row : *ring)
                std::fill(row.begin(), row.end(), 0.0f);
        m_lateDelayPos = m_erDelayPos = 0;
        m_set->reset();
        m_currentLate.load()->reset();
        updateGains();
    }
    // With equal previous and current gains the first block starts at its final level instead of
    // ramping from the old stream's.
    m_previousDry = m_dryGains;
    m_previousReverb = m_reverbGains;
    m_previousEr = m_erGains;
    m_silenceTime = 0.0f;
    m_lastPassTime = -DBL_MAX;
    m_processedTime = 0.0;
    m_processedSamples.store(0, std::memory_order_relaxed);
    // An awaited set keeps its distance from the new stream's start.
    if (m_awaitedTicket.load() != 0)
        m_rebuildDue.store(std::llround(kTakeUpSeconds * getInputFormat().sampleRate), std::memory_order_relaxed);
    // The old samples stay in the ring but are not read again: priming goes back at most
    // m_historyCount samples.
    m_historyWrite = m_historyCount = 0;
    m_previousBypass = false;
}

// Returns a handle on m_silence and clears it at every call. If a caller still holds the last one,
// fill() moves to a new buffer.
Signal32 Reverberation::silentOutput(int length)
{
    fill(m_silence, getOutputFormat().getNumOfChannels(), length, 0.0f);
    return m_silence;
}

void Reverberation::appendHistory(const Signal32& block)
{
    if (m_history.empty())
        return;
    const int capacity = static_cast<int>(m_history[0].size());
    const int n = block.getNumOfSamples();
    // Of a block longer than the ring only the end can survive: with a capacity of 5 and 7 samples
    // the first 2 are skipped.
    const int skip = std::max(0, n - capacity);
    for (int c = 0; c < static_cast<int>(m_history.size()); ++c)
    {
        // Input channels the block lacks are recorded as zeros, so that all rows stay aligned in
        // time.
        const float* src = c < block.getNumOfChannels() ? block.getReadPointer(c) : nullptr;
        float* ring = m_history[static_cast<std::size_t>(c)].data();
        // Up to the ring's end, then from its start.
        int w = m_historyWrite;
        for (int k = skip; k < n;)
        {
            // With a capacity of 5, the write position at 3 and 4 samples, the first run fills
            // places 3 and 4 and the second 0 and 1.
            const int run = std::min(n - k, capacity - w);
            if (src != nullptr)
                std::copy(src + k, src + k + run, ring + w);
            else
                std::fill(ring + w, ring + w + run, 0.0f);
            k += run;
            w += run;
            if (w == capacity)
                w = 0;
        }
    }
    // Advanced once after all channels, since each starts from the same position; in the example
    // (3 + 4) % 5 = 2.
    m_historyWrite = (m_historyWrite + (n - skip)) % capacity;
    m_historyCount = std::min(capacity, m_historyCount + n - skip);
}

void Reverberation::preDelay(Signal32& block, std::vector<std::vector<float>>& ring, int& position)
{
    if (ring.empty())
        return;
    const int size = static_cast<int>(ring[0].size());
    const int n = block.getNumOfSamples();
    const int channels = std::min(block.getNumOfChannels(), static_cast<int>(ring.size()));
    int pos = position;
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getWritePointer(c);
        float* r = ring[static_cast<std::size_t>(c)].data();
        // Every channel starts again from the block's first position; the member is updated only
        // after the last one.
        pos = position;
        for (int k = 0; k < n; ++k)
        {
            r[pos] = x[k];
            // The delay is less than the ring's size, so one addition brings the index back:
            // position 10 with a delay of 480 in a ring of 24001 gives -470, then 23531.
            int read = pos - m_delaySamples;
            if (read < 0)
                read += size;
            x[k] = r[read];
            if (++pos == size)
                pos = 0;
        }
    }
    position = pos;
}

Signal32 Reverberation::process(const Signal32& input, bool bypass)
{
    // buildReflectionSet() prepares new sets for this length too, so that installing one does not
    // allocate when a host exceeds its estimated block size.
    if (input.getNumOfSamples() > m_longestBlock.load(std::memory_order_relaxed))
        m_longestBlock.store(input.getNumOfSamples(), std::memory_order_relaxed);
    // Pool mode needs both a latency and a worker; with only one of them blocks run directly on
    // the calling thread.
    if (m_latency.load() >= 2 && m_hasPool.load())
    {
        try
        {
            return processPooled(input, bypass);
        }
        catch (...)
        {
            return Signal32();
        }
    }
    return processSafely(input, bypass);
}

// Gathers input, queues it in blocks of half the latency and returns the results of all pending
// blocks but the newest, waiting for the worker where necessary. With halves of 256 and calls of
// 512, the first call queues two blocks and returns 256 samples; the second has three pending and
// returns 512. The output's length can therefore differ from the input's.
Signal32 Reverberation::processPooled(const Signal32& input, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    // Gives s this shape on a buffer that only s holds.
    const auto keep = [](Signal32& s, int channels, int length) {
        // Unlike reshape(), this asks for the exact shape and not just enough room.
        if (s.getData() == nullptr || s.getData().use_count() != 1 || s.getNumOfChannels() != channels ||
            s.getNumOfSamples() != length)
            s = Signal32(channels, length);
    };
    m_poolInput.add(input);
    const int half = m_latency.load() / 2;
    while (m_poolInput.getNumOfSamples() >= half && m_pool != nullptr)
    {
        // Also true for a ring with no slots yet, which grows to 4 before the modulo below could
        // divide by 0.
        if (m_poolPending == m_poolSlots.size())
        {
            std::vector<std::unique_ptr<PoolSlot>> grown(std::max<size_t>(4, 2 * m_poolSlots.size()));
            // Only the pointers move, so a block the worker holds stays at its address. Pending
            // slots go to the front in their order, which lets the head start at 0 again.
            for (size_t i = 0; i < m_poolPending; ++i)
                grown[i] = std::move(m_poolSlots[(m_poolHead + i) % m_poolSlots.size()]);
            for (size_t i = m_poolPending; i < grown.size(); ++i)
                grown[i] = std::make_unique<PoolSlot>();
            m_poolSlots = std::move(grown);
            m_poolHead = 0;
        }
        PoolSlot* slot = m_poolSlots[(m_poolHead + m_poolPending) % m_poolSlots.size()].get();
        // The slot's own input: the caller never shares a buffer with the worker.
        keep(slot->input, m_poolInput.getNumOfChannels(), half);
        m_poolInput.get(slot->input);
        // A closure of two pointers: queued without allocating.
        slot->bypass = bypass;
        // Marked before the post: the worker may finish at once, and a later store of Queued would
        // hide its result and leave the reader waiting.
        slot->state.store(PoolSlot::Queued);
        if (!m_pool->post([this, slot] { runPoolBlock(*slot); }))
            slot->state.store(PoolSlot::Failed);
        // A block that could not be posted counts too. It comes out silent in its turn and the
        // blocks after it keep their place in time.
        ++m_poolPending;
    }
    if (m_poolPending < 2)
    {
        // Nothing due yet: an empty block in the output layout, kept.
        const int channels = m_outputChannels.load();
        if (m_poolEmpty.getData() == nullptr || m_poolEmpty.getNumOfChannels() != channels)
            m_poolEmpty = Signal32(channels, 0);
        return m_poolEmpty;
    }
    // Every block but the newest, in order, into one output block.
    const size_t ready = m_poolPending - 1;
    for (size_t i = 0; i < ready; ++i)
    {
        PoolSlot& slot = *m_poolSlots[(m_poolHead + i) % m_poolSlots.size()];
        // Waiting for each block first makes the outputs final before their lengths are added up
        // below.
        if (waitForPoolBlock(slot) == PoolSlot::Failed)
        {
            if (!m_poolFailureReported)
            {
                m_poolFailureReported = true;
                std::fprintf(stderr, "Reverberation: a pool block failed; it comes out silent\n");
            }
            const int channels = m_outputChannels.load();
            // Silence of the full half latency, so the failure does not shorten the stream.
            keep(slot.output, channels, half);
            for (int c = 0; c < channels; ++c)
                std::fill_n(slot.output.getWritePointer(c), half, 0.0f);
        }
        slot.state.store(PoolSlot::Idle);
    }
    int length = 0;
    int rows = 0;
    for (size_t i = 0; i < ready; ++i)
    {
        const Signal32& out = m_poolSlots[(m_poolHead + i) % m_poolSlots.size()]->output;
        length += out.getNumOfSamples();
        rows = std::max(rows, out.getNumOfChannels());
    }
    keep(m_poolOutput, rows, length);
    int at = 0;
    for (size_t i = 0; i < ready; ++i)
    {
        // The head advances at the end of each turn, so it needs no offset here, unlike in the two
        // loops above.
        const Signal32& out = m_poolSlots[m_poolHead]->output;
        for (int c = 0; c < rows; ++c)
        {
            float* y = m_poolOutput.getWritePointer(c) + at;
            if (c < out.getNumOfChannels())
                std::copy_n(out.getReadPointer(c), out.getNumOfSamples(), y);
            else
                std::fill_n(y, out.getNumOfSamples(), 0.0f);
        }
        at += out.getNumOfSamples();
        m_poolHead = (m_poolHead + 1) % m_poolSlots.size();
    }
    // Leaves exactly one block pending.
    m_poolPending -= ready;
    return m_poolOutput;
}

void Reverberation::runPoolBlock(PoolSlot& slot)
{
    int result = PoolSlot::Done;
    try
    {
        // Held until the copy below is done: the result may share a buffer with the engine, such
        // as m_wet, which the next block would overwrite.
        const std::lock_guard<std::recursive_mutex> processing(getProcessingLock());
        const Signal32 out = processSafely(slot.input, slot.bypass);
        Signal32& owned = slot.output;
        if (owned.getData() == nullptr || owned.getData().use_count() != 1 ||
            owned.getNumOfChannels() != out.getNumOfChannels() || owned.getNumOfSamples() != out.getNumOfSamples())
            owned = Signal32(out.getNumOfChannels(), out.getNumOfSamples());
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + out.getNumOfSamples(), owned.getWritePointer(c));
    }
    catch (...)
    {
        result = PoolSlot::Failed;
    }
    // The release pairs with the acquire in waitForPoolBlock(), so whoever sees the new state also
    // sees the samples written before it.
    slot.state.store(result, std::memory_order_release);
    slot.state.notify_all();
}

int Reverberation::waitForPoolBlock(PoolSlot& slot)
{
    int state = slot.state.load(std::memory_order_acquire);
    while (state == PoolSlot::Queued)
    {
        // Returns at once if the state has already changed since the load, so a result stored
        // between the two is not missed.
        slot.state.wait(PoolSlot::Queued, std::memory_order_acquire);
        state = slot.state.load(std::memory_order_acquire);
    }
    return state;
}

// Keeps exceptions from the caller: a failed block becomes silence of the same length, and an
// empty block if even that cannot be made.
Signal32 Reverberation::processSafely(const Signal32& input, bool bypass)
{
    try
    {
        return processBlock(input, bypass);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "Reverberation: a block failed (%s); it comes out silent\n", e.what());
    }
    catch (...)
    {
        std::fprintf(stderr, "Reverberation: a block failed; it comes out silent\n");
    }
    try
    {
        return silentOutput(input.getNumOfSamples());
    }
    catch (...)
    {
        return Signal32();
    }
}

// Called once per block, after the current set has written its output to er. If a rebuilt set is
// due and ready it replaces m_set, is primed with the input before this block, and er is faded
// over to its output.
void Reverberation::takeUpRebuiltSet(int64_t blockStart, Signal32& er, const Signal32& in, int historyBefore,
                                     int historyWriteBefore)
{
    // Example: ticket 5 is awaited when clearProcessingQueue() raises m_ticket to 6. The two
    // differ, so the wait is given up and m_rebuildWanted makes the next pass ask again.
    uint64_t awaited = m_awaitedTicket.load();
    if (awaited != 0 && awaited != m_ticket.load())
    {
        // Withdrawn (the queue was cleared): the next pass asks again.
        m_awaitedTicket.store(0);
        m_rebuildDue.store(-1, std::memory_order_relaxed);
        m_rebuildWanted = true;
        awaited = 0;
    }
    // Not before the block the request fixed; never waiting for the worker.
    if ((awaited != 0 && blockStart < m_rebuildDue.load(std::memory_order_relaxed)) || !m_sequencer.hasResult())
        return;
    auto rebuilt = m_sequencer.takeResult();
    if (!rebuilt.has_value())
        return;
    if (awaited == 0 || rebuilt->ticket != awaited)
    {
        retire(std::move(rebuilt->set)); // an older or withdrawn request's set
        return;
    }
    // Cleared before the set is examined, so that parameter passes resume even when the build
    // failed or its formats no longer fit.
    m_awaitedTicket.store(0);
    m_rebuildDue.store(-1, std::memory_order_relaxed);
    std::shared_ptr<EarlyReflections> next = std::move(rebuilt->set);
    if (next == nullptr)
        return;
    if (!(next->getInputFormat() == getInputFormat() && next->getOutputFormat() == getOutputFormat()))
    {
        retire(std::move(next));
        return;
    }
    // A rebuilt set for the current formats is primed and faded in; the
    // replaced set is parked for the rebuild thread to release.
    std::swap(m_set, next);
    publishSet();
    std::shared_ptr<EarlyReflections> replaced = std::move(next);
    retire(std::move(replaced));
    EarlyReflections* installed = m_set.get();
    // While a state is loaded the new set starts without history or fade: this block keeps the old
    // set's output and the next comes from the new one.
    if (isLoadingState())
        return;
    // Only samples from before this block count. The block itself is already in the ring but
    // reaches the set through process() below, and priming with it would feed it twice.
    const int primed = std::min(installed->getImpulseResponseLength(), historyBefore);
    if (primed > 0 && !m_history.empty())
    {
        const int capacity = static_cast<int>(m_history[0].size());
        fill(m_prime, static_cast<int>(m_history.size()), primed, 0.0f);
        Signal32& past = m_prime;
        for (int c = 0; c < past.getNumOfChannels(); ++c)
        {
            const float* ring = m_history[static_cast<std::size_t>(c)].data();
            // With a capacity of 5, a write position of 2 and 4 samples to prime, reading starts
            // at (2 - 4 + 5) % 5 = 3 and goes 3, 4, 0, 1, oldest first.
            int r = (historyWriteBefore - primed + capacity) % capacity;
            float* dst = past.getWritePointer(c);
            for (int k = 0; k < primed; ++k)
            {
                dst[k] = ring[r];
                if (++r == capacity)
                    r = 0;
            }
        }
        installed->primeHistory(past);
    }
    crossfade(er, installed->process(in, false));
}

Signal32 Reverberation::processBlock(const Signal32& in, bool bypass)
{
    // The whole block runs under the processing lock: a format change or a
    // pool block on another thread never meets it half way.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = in.getNumOfSamples();
    const double rate = getInputFormat().sampleRate;
    if (!m_formatted || !(rate > 0.0))
        return silentOutput(n);

    // Runs before the sample count moves on, so a rebuild requested here is due a fixed distance
    // after this block's start.
    parameterPass();
    const int64_t blockStart = m_processedSamples.load(std::memory_order_relaxed);
    m_processedTime += n / rate;
    m_processedSamples.store(blockStart + n, std::memory_order_relaxed);
    // Only from the second bypassed block on. The first is still processed in full and then resets
    // the engine, so the tail does not return when bypass ends.
    if (bypass && m_previousBypass)
    {
        const Signal32 dry = reverb::convertChannelFormat(in, getInputFormat(), getOutputFormat(), m_dryBuffer);
        for (BaseAudioWriter* w : outputWriters)
            w->write(dry);
        return dry;
    }

    // Silence gate on the largest magnitude.
    if (isOnValue(Freeze))
        m_silenceTime = 0.0f;
    else
    {
        float peak = 0.0f;
        for (int c = 0; c < in.getNumOfChannels(); ++c)
            for (int k = 0; k < n; ++k)
                peak = std::max(peak, std::fabs(in.getReadPointer(c)[k]));
        if (in.getNumOfChannels() > 0 && peak > kSilenceThreshold)
            m_silenceTime = 0.0f;
        else
            m_silenceTime += static_cast<float>(n / rate);
        // With a reverb time of 2 s and no pre-delay the gate closes after more than 4 x 2 + 1 = 9
        // s of silence. Freeze keeps the time at 0, because a held tail must sound on without
        // input.
        if (m_silenceTime > 4.0f * getParameterValue(ReverbTime) + 1.0f + getParameterValue(PreDelay) / 1000.0f)
        {
            const Signal32 zeros = silentOutput(n);
            for (BaseAudioWriter* w : outputWriters)
                w->write(zeros);
            return zeros;
        }
    }

    // Taken before the block is appended, as the point up to which a new set may be primed.
    const int historyBefore = m_historyCount;
    const int historyWriteBefore = m_historyWrite;
    appendHistory(in);

    BaseLateReverb* currentLate = m_currentLate.load();
    const bool spectral = currentLate == &m_spectral;
    // Only the late reverb's input is modulated, and not for the spectral tail; the reflections
    // get the plain input.
    if (!spectral && getParameterValue(ModulationDepth) > 0.0f)
    {
        copyInto(m_modulated, m_modulationDelay.process(in));
        copyInto(m_late, currentLate->process(m_modulated, false));
    }
    else
        copyInto(m_late, currentLate->process(in, false));
    Signal32& late = m_late;
    if (m_viewStale)
        publishSet();
    copyInto(m_er, m_set->process(in, false));
    Signal32& er = m_er;

    takeUpRebuiltSet(blockStart, er, in, historyBefore, historyWriteBefore);

    if (m_delaySamples > 0)
    {
        preDelay(late, m_lateDelay, m_lateDelayPos);
        preDelay(er, m_erDelay, m_erDelayPos);
    }
    const float spread = getParameterValue(StereoSpread);
    // Values of 100 and more change nothing at this point.
    if (spread < 100.0f)
    {
        const float w = std::clamp(spread / 100.0f, 0.0f, 1.0f);
        reverb::applyStereoSpread(er, w, getOutputFormat());
        reverb::applyStereoSpread(late, w, getOutputFormat());
    }
    reverb::applySmoothScaling(m_erGains, m_previousEr, er);
    reverb::applySmoothScaling(m_reverbGains, m_previousReverb, late);
    const int outputs = er.getNumOfChannels();
    reshape(m_wet, outputs, n);
    // The reflections set the channel count; where the tail has fewer channels, they stand alone.
    for (int c = 0; c < outputs; ++c)
    {
        float* w = m_wet.getWritePointer(c);
        const float* a = er.getReadPointer(c);
        if (c < late.getNumOfChannels())
        {
            const float* b = late.getReadPointer(c);
            for (int k = 0; k < n; ++k)
                w[k] = a[k] + b[k];
        }
        else
            for (int k = 0; k < n; ++k)
                w[k] = a[k] + 0.0f;
    }
    if (getParameterValue(Dispersion) > 0.0f)
        applyDispersion();
    // A dry signal muted in this block and the one before adds nothing.
    const auto silent = [](const std::vector<float>& gains) {
        // The previous gains are tested as well, because a mute that has just been switched on
        // still has its ramp down to play in this block.
        return std::all_of(gains.begin(), gains.end(), [](float g) { return g == 0.0f; });
    };
    // The block goes to the writers and this block's gains become the previous ones.
    const auto finish = [&]() -> const Signal32& {
        for (BaseAudioWriter* w : outputWriters)
            w->write(m_wet);
        // reset() clears m_previousBypass and evens out the gains, so the flag has to be stored
        // after it for the next bypassed block to take the short way.
        if (bypass)
            reset();
        m_previousDry = m_dryGains;
        m_previousReverb = m_reverbGains;
        m_previousEr = m_erGains;
        m_previousBypass = bypass;
        return m_wet;
    };
    if (silent(m_dryGains) && silent(m_previousDry))
        return finish();
    {
        const Signal32 converted = reverb::convertChannelFormat(in, getInputFormat(), getOutputFormat(), m_dryBuffer);
        // The conversion may hand back the input itself instead of filling m_dryBuffer, and the
        // gains below are applied in place.
        if (converted.getData() == in.getData())
            copyInto(m_dryBuffer, in); // never scale the caller's block
    }
    Signal32& dry = m_dryBuffer;
    reverb::applySmoothScaling(m_dryGains, m_previousDry, dry);
    Signal32& wet = m_wet;
    // The dry signal joins after the dispersion and so is never dispersed; only channels that both
    // signals have are added.
    for (int c = 0; c < std::min(wet.getNumOfChannels(), dry.getNumOfChannels()); ++c)
    {
        float* w = wet.getWritePointer(c);
        const float* d = dry.getReadPointer(c);
        for (int k = 0; k < n; ++k)
            w[k] += d[k];
    }
    return finish();
}
} // namespace velk::audio
