#pragma once

// The algorithmic reverb processor: early reflections and a late tail from
// one of two late reverbs, pre-delayed, narrowed, given per-speaker gains,
// summed, optionally dispersed, with the dry input added last.
//
// Parameter changes reach processing in passes at most once per 0.1 s of
// processed audio, and not while a rebuilt reflection set is awaited.
// setFormat and setEstimatedBlockSize apply pending changes on the calling
// thread (a new set included), so a stream prepared after its settings were
// made renders the same samples every time. A change met while processing
// has its set rendered on the rebuild thread and crossfaded in over the
// first block that starts 0.1 s of processed audio after the request; a set
// that is not ready by then is taken up by the first block after it is.
// Callers do not say whether they run in real time, so no block ever waits
// for the rebuild: only that late case depends on the machine (an offline
// render that changes settings mid-stream, faster than the rebuild thread).
// process() never throws.
//
// Pool mode: with a processing latency L of at least 2 and a worker pool,
// process() queues the input, cuts it into blocks of L / 2 that the pool's
// worker processes, and returns their results one block late: the output is
// the processed input from its first sample, delivered at most L - 1
// samples after each sample entered. The binding sets the latency and
// creates the pool under getPoolLock().

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/Delay.h"
#include "core/dsp/FirFilter.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/Panning.h"
#include "dsp/reverb/OutputStage.h"
#include "dsp/reverb/RandomReverb.h"
#include "core/audio/SharedHandOver.h"
#include "dsp/reverb/UpdateSequencer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
enum class ReverbAlgorithm : int32_t
{
    ZazadIrud = 0,
    LegacyHall = 1
};

class Reverberation : public BaseAudioProcessor
{
public:
    enum Index : int
    {
        DryLevel = 0,
        DryMute,
        ReverbLevel,
        ReverbMute,
        ErBoost,
        ErMute,
        Algorithm,
        ErType,
        ReverbTime,
        Freeze,
        RoomSize,
        PreDelay,
        StereoSpread,
        Dispersion,
        Swirl,
        Bloom,
        ModulationRate,
        ModulationDepth,
        ParameterCount = 56
    };

    // The argument has no effect.
    explicit Reverberation(bool unused = false);
    ~Reverberation() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    bool allowChannelCountChange() const override { return true; }
    // The base's rules, then forwarded to the current early reflections and
    // late reverb when they hold the index.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "Ravozaz 2"; }

    // (Re)initialises "Reverb Time" on a logarithmic or linear scale. Keeps
    // the current value (both scales share the range) and tells the listeners
    // that the description of index 8 changed.
    void registerReverbTimeParam(bool logarithmic);

    // Processing latency in samples; 1 counts as 0. Call under getPoolLock().
    void setProcessingLatency(int samples);
    int getProcessingLatency() const { return m_latency.load(); }
    // Creates the one-worker pool when there is none. Under getPoolLock().
    void createWorkerPool();
    bool hasWorkerPool() const { return m_hasPool.load(); }
    std::recursive_mutex& getPoolLock() const { return m_poolLock; }
    // Waits for the blocks in flight and drops them; withdraws a rebuild not
    // yet started and drops a rebuilt set not yet installed (the next
    // parameter pass asks for a new one).
    void clearProcessingQueue();
    // Empties the pool input queue (the caller's side; under getPoolLock()).
    void clearPoolInput();

    // Inspection for tests and panels.
    std::shared_ptr<EarlyReflections> getEarlyReflections() const { return m_view.get(); }
    const BaseLateReverb& getCurrentLateReverb() const { return *m_currentLate.load(); }
    const RandomReverb& getSpectralLateReverb() const { return m_spectral; }
    const FdnReverb& getNetworkLateReverb() const { return m_fdn; }
    bool isRebuildPending() const
    {
        return m_awaitedTicket.load() != 0 || m_sequencer.isRequested() || m_sequencer.isBusy() ||
               m_sequencer.hasResult();
    }
    // Processed samples since the last reset, and the position of the block
    // boundary from which an awaited set is taken up (-1 when none is).
    int64_t getProcessedSamples() const { return m_processedSamples.load(std::memory_order_relaxed); }
    int64_t getRebuildDue() const { return m_rebuildDue.load(std::memory_order_relaxed); }
    // Tests: while held, rebuild jobs wait before they start (30 s at most),
    // as on a loaded machine.
    static void holdRebuildsForTests(bool hold);
    // Tests: while the returned guard lives, the calling thread holds every
    // lock that the rebuild thread and readers of the reflection set take;
    // processing never waits for them.
    class LockHold
    {
    public:
        explicit LockHold(std::unique_lock<std::mutex> jobStore) : m_jobStore(std::move(jobStore)) {}

    private:
        std::unique_lock<std::mutex> m_jobStore;
    };
    LockHold holdSharedLocksForTests() { return LockHold(m_sequencer.holdJobStoreForTests()); }
    // A rebuilt set waits to be installed by the next block.
    bool isRebuildIdleWithResult() const
    {
        return !m_sequencer.isRequested() && !m_sequencer.isBusy() && m_sequencer.hasResult();
    }

    // Output writers: changed under the processing lock only.
    std::vector<BaseAudioWriter*> outputWriters;

private:
    Signal32 processSafely(const Signal32& input, bool bypass);
    Signal32 processPooled(const Signal32& input, bool bypass);
    bool isOnValue(int index) const { return getParameterValue(index) != 0.0f; }
    Signal32 processBlock(const Signal32& input, bool bypass);
    void parameterPass();
    // Applies the flagged changes. here: a new set is built and installed on
    // this thread (not real-time; also when `rebuild` asks for one), else
    // one is requested from the rebuild thread.
    void applyChanges(bool here, bool rebuild);
    // setFormat's and setEstimatedBlockSize's part: pending changes, and a
    // set still awaited, applied now.
    void settlePendingChanges();
    std::shared_ptr<EarlyReflections> buildReflectionSet();
    void requestRebuild();
    void takeUpRebuiltSet(int64_t blockStart, Signal32& er, const Signal32& in, int historyBefore,
                          int historyWriteBefore);
    // Hands a set to the rebuild thread for release (not the audio thread's job).
    void retire(std::shared_ptr<EarlyReflections> set);
    // Shows m_set to other threads (again on a later block when a reader
    // was busy).
    void publishSet();
    // The response for the current Dispersion value, in one of the kept
    // buffers that the filter does not hold.
    const Signal32& designDispersion();
    void updateGains();
    void updatePreDelay();
    void updateModulation();
    void installDispersion(const Signal32& response);
    // Filters m_wet through the dispersion, fading a pending response in.
    void applyDispersion();
    // Readies the spare filter for a fade (not real-time).
    void prepareSpareDispersion();
    void selectLateReverb();
    void appendHistory(const Signal32& block);
    Signal32 silentOutput(int length);
    void preDelay(Signal32& block, std::vector<std::vector<float>>& ring, int& position);

    // The output channel count for the pool's side, which reads it without
    // the processing lock that setFormat holds.
    std::atomic<int> m_outputChannels{0};
    std::vector<float> m_dryGains, m_reverbGains, m_erGains;
    std::vector<float> m_previousDry, m_previousReverb, m_previousEr;
    bool m_previousBypass = false;
    float m_silenceTime = 0.0f;
    double m_lastPassTime = 0.0;
    double m_processedTime = 0.0;
    // The current reflection set: the processing side's own, read and
    // replaced under the processing lock only. Other threads see it through
    // m_view; replaced sets are parked for the rebuild thread to release.
    std::shared_ptr<EarlyReflections> m_set;
    PublishedPointer<EarlyReflections> m_view;
    bool m_viewStale = false;
    ParkingRing<EarlyReflections, 16> m_retired;
    RandomReverb m_spectral;
    FdnReverb m_fdn;
    std::atomic<BaseLateReverb*> m_currentLate{nullptr};
    Signal32 m_pendingDispersion;
    reverb::DispersionDesigner m_dispersionDesigner;
    // Multichannel responses sized by setFormat, rewritten while processing:
    // one for each filter and one pending.
    std::array<Signal32, 3> m_dispersionResponses;
    // The running filter and a spare of the same layout that takes over its
    // past input when a new response is faded in (no copy of a filter while
    // processing).
    std::array<FirFilter, 2> m_dispersionFilters;
    int m_dispersionCurrent = 0;
    FirFilter& dispersionFilter() { return m_dispersionFilters[static_cast<std::size_t>(m_dispersionCurrent)]; }
    FirFilter& spareDispersionFilter()
    {
        return m_dispersionFilters[static_cast<std::size_t>(1 - m_dispersionCurrent)];
    }
    FractionalDelay m_modulationDelay; // random delay modulation of the network's input
    float m_modulationRate = -1.0f, m_modulationDepth = -1.0f; // as last set
    Panning m_outputPanning;
    bool m_formatted = false;

    // Input history (the most recent input, to prime new reflection sets).
    std::vector<std::vector<float>> m_history;
    int m_historyWrite = 0, m_historyCount = 0;
    // Pre-delay rings of the late and early signals.
    std::vector<std::vector<float>> m_lateDelay, m_erDelay;
    int m_lateDelayPos = 0, m_erDelayPos = 0, m_delaySamples = 0;

    Signal32 m_dryBuffer, m_silence, m_wet, m_late, m_er, m_faded, m_prime, m_modulated;

    std::array<TypedProcessorParameter<float>, 10> m_floats;
    std::array<BoolProcessorParameter, 3> m_switches;
    TypedProcessorParameter<ReverbAlgorithm> m_algorithm;
    TypedProcessorParameter<EarlyReflectionsType> m_erType;
    TypedProcessorParameter<float> m_reverbTime;
    std::array<TypedProcessorParameter<float>, 29> m_lateFloats;
    std::array<BoolProcessorParameter, 11> m_lateSwitches;
    // Pans and divergences (dry, reverb, early reflections) that exist but
    // are not in the list; they keep their defaults.
    std::array<TypedProcessorParameter<float>, 18> m_internalPans;

    mutable std::recursive_mutex m_poolLock;
    std::atomic<int> m_latency{0};
    // The longest block processed so far: a rebuilt set is sized for it too.
    std::atomic<int> m_longestBlock{0};
    std::atomic<bool> m_hasPool{false};
    SignalQueue32 m_poolInput;
    // A pool block's kept input and output; a slot is rewritten only after
    // its result was collected.
    struct PoolSlot
    {
        enum : int
        {
            Idle,
            Queued,
            Done,
            Failed
        };
        Signal32 input;
        Signal32 output;
        bool bypass = false;
        // Written by the worker when the block is done; waited on by the caller.
        std::atomic<int> state{Idle};
    };
    void runPoolBlock(PoolSlot& slot);
    // Waits until the slot's block has run; its final state.
    static int waitForPoolBlock(PoolSlot& slot);
    // Pending slots oldest first, in a ring that grows only past its most
    // blocks in flight (slot addresses stay while it grows).
    // Slots and their input blocks for the pool's usual depth, made off the
    // audio thread (pool lock held): a slot first used while processing
    // would allocate its block there.
    void preparePoolSlots();
    std::vector<std::unique_ptr<PoolSlot>> m_poolSlots;
    size_t m_poolHead = 0;
    size_t m_poolPending = 0;
    Signal32 m_poolOutput;
    Signal32 m_poolEmpty;
    bool m_poolFailureReported = false;
    std::unique_ptr<ThreadPool> m_pool;

    // Rebuild bookkeeping. Every request and every withdrawal takes a new
    // ticket; a result counts only for the ticket it was requested with.
    struct RebuiltSet
    {
        std::shared_ptr<EarlyReflections> set; // none when the job failed
        uint64_t ticket = 0;
    };
    std::atomic<uint64_t> m_ticket{0};
    std::atomic<uint64_t> m_awaitedTicket{0}; // 0: no set awaited
    std::atomic<uint64_t> m_postedTicket{0};  // the ticket the rebuild job answers
    std::atomic<int64_t> m_rebuildDue{-1};
    std::atomic<int64_t> m_processedSamples{0};
    bool m_rebuildWanted = false; // a withdrawn request, asked again by the next pass

    // Last, so that its worker stops before anything its jobs read goes.
    UpdateSequencer<RebuiltSet> m_sequencer;
};
} // namespace velk::audio
