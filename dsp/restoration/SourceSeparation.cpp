/*
 * Splits a stream of spectra into stems by running mask models on a thread pool and multiplying
 * their masks with the input; the last stem takes what the models leave over. separate drives it:
 * it collects finished masks from each model's lane, queues the new frame, and emits the oldest
 * frame once each model has a mask for it. Caller and workers meet at the state word of a job,
 * which holds frame number and stage together, so a job runs once even when both reach for it.
 * Changes of model, format or lag first settle running jobs through collectPending, then restart
 * the stream, then size the buffers.
 */
#include "dsp/restoration/SourceSeparation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// The order is shared by parameters, masks, stems and writers. An index below modelCount also
// selects the model and its file, so reordering the names would load different files into the
// lanes.
const std::array<std::string, SourceSeparation::stemCount> stemNames = {"Vocals", "Piano", "Bass", "Drums", "Other"};

// Queue room per job: a job the caller ran itself leaves its offer queued
// until a worker drops it.
constexpr size_t queueSlotsPerJob = 4;
} // namespace

// Runs the job if it is still queued for this frame, on whichever thread gets here first, and
// returns false otherwise. Because the frame is part of the compared word, a late offer cannot
// start a slot that has since been refilled for another frame.
bool SourceSeparation::ModelJob::claimAndRun(int64_t frame) noexcept
{
    uint64_t expected = word(frame, Queued);
    // Acquire pairs with the release store of Queued in pushToModels, so the thread that wins sees
    // the model and source written before it.
    if (!state.compare_exchange_strong(expected, word(frame, Running), std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return false;
    // The method is noexcept and may run on a pool thread, so an exception is kept in the job and
    // handed to collectLane. The hook sits inside the same block, so a throw from it counts as a
    // model failure too.
    try
    {
        if (hook != nullptr && *hook)
            (*hook)(modelIndex);
        produced = model->process(*source, frames);
    }
    catch (...)
    {
        produced = 0;
        failure = std::current_exception();
    }
    // Released last: whoever reads Done with acquire also sees produced, failure and the output
    // frames.
    state.store(word(frame, Done), std::memory_order_release);
    state.notify_all();
    return true;
}

// Runs the posted jobs of one model in frame order. The draining flag admits one worker at a time,
// which matters because a model carries state from frame to frame; an offer that finds the lane
// taken just returns.
void SourceSeparation::ModelLane::drain() noexcept
{
    for (;;)
    {
        bool expected = false;
        if (!draining.compare_exchange_strong(expected, true))
            return;
        int64_t n = next.load();
        while (n < posted.load())
        {
            // A frame this model skipped, or one withdrawn, is not claimed.
            job(n).claimAndRun(n);
            next.store(++n);
        }
        // The flag is cleared before next and posted are compared again. With the check first, a
        // frame posted between check and clear could be left behind, its own offer having already
        // returned.
        draining.store(false);
        // A frame queued while this worker was leaving, whose own offer
        // found the lane taken.
        if (next.load() >= posted.load())
            return;
    }
}

// Out-of-range stems are clamped, not refused: -1 gives the first name and 99 the last.
const std::string& SourceSeparation::getStemName(int stem)
{
    return stemNames[static_cast<std::size_t>(std::clamp(stem, 0, stemCount - 1))];
}

std::string SourceSeparation::getModelFileName(int stem)
{
    return getStemName(stem) + "Separation.quavix";
}

SourceSeparation::SourceSeparation()
    : BaseSpectralProcessor(stemCount + 1), m_pool(std::make_shared<ThreadPool>(ThreadPool::getHardwareThreadCount()))
{
    // The Hann pair: analysis x synthesis is a 2H Hann one hop from the end.
    m_lowLatencyWindow = false;
    for (int s = 0; s < stemCount; ++s)
    {
        const std::string& name = stemNames[size_t(s)];
        m_gains[size_t(s)].initialize(name + " Gain", "dB", -48.0f, 12.0f, 0.0f, 1);
        m_mutes[size_t(s)].initialize("Mute " + name, "", false);
        m_solos[size_t(s)].initialize("Solo " + name, "", false);
        m_sensitivities[size_t(s)].initialize(name + " Sensitivity", "%", -100.0f, 100.0f, 0.0f, 1);
        setParameterSlot(gainIndex(s), &m_gains[size_t(s)]);
        setParameterSlot(muteIndex(s), &m_mutes[size_t(s)]);
        setParameterSlot(soloIndex(s), &m_solos[size_t(s)]);
        setParameterSlot(sensitivityIndex(s), &m_sensitivities[size_t(s)]);
    }
    // Four models at four slots each make room for 16 offers.
    m_pool->reserve(queueSlotsPerJob * modelCount);
}

SourceSeparation::~SourceSeparation()
{
    // A running job finishes and queued offers are dropped before the
    // models and the lanes their offers point to go.
    m_pool->stop();
}

int SourceSeparation::getNumModels() const
{
    const Lock lock(getProcessingLock());
    return static_cast<int>(m_models.size());
}

// Counts jobs in every stage but Idle: queued, running, and done but not yet collected.
int SourceSeparation::getNumPendingResults() const
{
    const Lock lock(getProcessingLock());
    int pending = 0;
    for (const ModelLane& lane : m_lanes)
        for (size_t j = 0; j < lane.capacity; ++j)
            pending += ModelJob::stateOf(lane.jobs[j].state.load(std::memory_order_acquire)) != ModelJob::Idle;
    return pending;
}

// Takes no lock itself, so callers hold the processing lock while they read the model list.
// Without models the result is 0.
int SourceSeparation::largestModelLatency() const
{
    int latency = 0;
    for (const auto& m : m_models)
        latency = std::max(latency, m->getLatency());
    return latency;
}

// Collects one model's jobs strictly in frame order and stops at the first unfinished one it may
// not wait for, so a later finished frame stays in the ring until its predecessors are through.
// With wait set, frames up to until are run or waited for. Returns the first failure met and still
// goes on past it, leaving those slots free.
std::exception_ptr SourceSeparation::collectLane(int model, bool keepFrames, bool wait, int64_t until)
{
    ModelLane& lane = m_lanes[size_t(model)];
    std::exception_ptr failure;
    while (lane.capacity > 0 && lane.collectNext < m_framesQueued)
    {
        const int64_t f = lane.collectNext;
        ModelJob& job = lane.job(f);
        uint64_t w = job.state.load(std::memory_order_acquire);
        // Skipped by this model, or withdrawn.
        if (ModelJob::frameOf(w) != f || ModelJob::stateOf(w) == ModelJob::Idle)
        {
            ++lane.collectNext;
            continue;
        }
        if (ModelJob::stateOf(w) != ModelJob::Done)
        {
            if (!wait || f > until)
                break;
            // Not started by a worker yet: it runs here rather than being waited for.
            job.claimAndRun(f);
            w = job.state.load(std::memory_order_acquire);
            // A worker claimed the job first. wait returns when the word no longer equals w, and
            // the loop reads it again because only Done ends the wait.
            while (ModelJob::stateOf(w) != ModelJob::Done)
            {
                job.state.wait(w, std::memory_order_acquire);
                w = job.state.load(std::memory_order_acquire);
            }
        }
        if (job.failure)
        {
            if (!failure)
                failure = job.failure;
            job.failure = nullptr;
        }
        else
        {
            // The model read this frame; its outputs follow the frames it read.
            if (lane.consumedCount == lane.consumed.size() && !lane.consumed.empty())
            {
                // A full list drops its oldest frame number to make room for the new one.
                lane.consumedHead = (lane.consumedHead + 1) % lane.consumed.size();
                --lane.consumedCount;
            }
            if (!lane.consumed.empty())
                lane.consumed[(lane.consumedHead + lane.consumedCount++) % lane.consumed.size()] = f;
            takeOutputs(model, job, keepFrames);
        }
        // Idle comes after the masks have been copied out, because pushToModels takes an Idle slot
        // as free to refill.
        job.state.store(ModelJob::word(f, ModelJob::Idle), std::memory_order_release);
        ++lane.collectNext;
    }
    return failure;
}

// Pairs each output with the oldest frame the model has read and not yet answered, which handles a
// model that returns its first mask some frames late. queuedOutputs is the frame number the next
// queued mask will stand for. If it is 5 and the output belongs to frame 7, frames 5 and 6 get
// repeated masks first and the output is then queued as frame 7.
void SourceSeparation::takeOutputs(int model, ModelJob& job, bool keep)
{
    ModelLane& lane = m_lanes[size_t(model)];
    for (int r = 0; r < job.produced; ++r)
    {
        int64_t frame = lane.queuedOutputs;
        // The pairing is used up even when the output is discarded below; otherwise all later
        // outputs would be matched to frames that are too early.
        if (lane.consumedCount > 0)
        {
            frame = lane.consumed[lane.consumedHead];
            lane.consumedHead = (lane.consumedHead + 1) % lane.consumed.size();
            --lane.consumedCount;
        }
        // A frame already given a last mask: this result came too late.
        if (!keep || frame < lane.queuedOutputs)
            continue;
        while (lane.queuedOutputs < frame)
            appendMask(model, nullptr);
        appendMask(model, &job.frames[size_t(r)]);
    }
}

// Queues one mask for the next frame of this model. A null mask means the result is missing: the
// previous one is repeated, or zeros are used before there is any, which leaves that part of the
// signal to the remainder stem. Each such substitute adds one to m_lateResults.
void SourceSeparation::appendMask(int model, const ComplexSignal32* mask)
{
    ModelLane& lane = m_lanes[size_t(model)];
    if (mask != nullptr)
    {
        m_modelOutputs[size_t(model)].pushBack(*mask);
        copyInto(*mask, lane.lastMask);
        lane.hasLastMask = true;
    }
    else
    {
        if (!lane.hasLastMask)
            for (int c = 0; c < lane.lastMask.getNumOfChannels(); ++c)
                std::fill_n(lane.lastMask.getWritePointer(c), lane.lastMask.getNumOfSamples(),
                            std::complex<float>(0.0f, 0.0f));
        m_modelOutputs[size_t(model)].pushBack(lane.lastMask);
        m_lateResults.fetch_add(1, std::memory_order_relaxed);
    }
    ++lane.queuedOutputs;
}

// Leaves every lane with no job queued or running, which is needed before models, buffers, sizes
// or the hook are changed. With keepFrames false the finished masks are thrown away, and queued
// jobs are withdrawn so that only those already running cost time.
std::exception_ptr SourceSeparation::collectPending(bool keepFrames)
{
    std::exception_ptr failure;
    for (int i = 0; i < modelCount; ++i)
    {
        ModelLane& lane = m_lanes[size_t(i)];
        if (!keepFrames)
            // Dropped anyway: jobs no worker has started are withdrawn.
            for (int64_t f = lane.collectNext; f < m_framesQueued && lane.capacity > 0; ++f)
            {
                uint64_t expected = ModelJob::word(f, ModelJob::Queued);
                lane.job(f).state.compare_exchange_strong(expected, ModelJob::word(f, ModelJob::Idle));
            }
        // Every frame number is below m_framesQueued, so this limit lets the call wait for all of
        // them.
        std::exception_ptr e = collectLane(i, keepFrames, true, m_framesQueued);
        if (e && !failure)
            failure = e;
        // A worker may still be leaving the lane.
        while (lane.draining.load())
            std::this_thread::yield();
    }
    return failure;
}

// Starts again at frame 0 with empty queues and reset models. Needs the processing lock and may
// block until a running model finishes.
void SourceSeparation::restartStream()
{
    collectPending(false);
    for (ModelLane& lane : m_lanes)
    {
        // No worker reads a job again once none is posted.
        lane.posted.store(0);
        while (lane.draining.load())
            std::this_thread::yield();
        // next is zeroed only after posted is 0 and the lane is empty. Were posted still at its
        // old count, a late offer would walk next up to it again and pass over the first frames of
        // the new stream.
        lane.next.store(0);
        lane.collectNext = 0;
        lane.consumedHead = lane.consumedCount = 0;
        lane.queuedOutputs = 0;
        lane.hasLastMask = false;
        for (size_t j = 0; j < lane.capacity; ++j)
            lane.jobs[j].state.store(ModelJob::word(0, ModelJob::Idle));
    }
    m_framesQueued = 0;
    m_framesEmitted = 0;
    BaseSpectralProcessor::flush();
    m_pendingInputs.clear();
    for (auto& q : m_modelOutputs)
        q.clear();
    for (auto& m : m_models)
        m->reset();
}

// Gives each lane lag + 1 jobs: the frames that may be outstanding plus the new one. A lag of 2
// gives three slots, so frame 3 reuses the slot of frame 0.
void SourceSeparation::resizeLanes()
{
    const int lag = m_lag.load();
    const auto capacity = size_t(lag + 1);
    for (int i = 0; i < modelCount; ++i)
    {
        ModelLane& lane = m_lanes[size_t(i)];
        // Only while idle (after a restart): no worker reads the jobs then.
        if (lane.capacity != capacity)
        {
            lane.jobs = std::make_unique<ModelJob[]>(capacity);
            lane.capacity = capacity;
        }
        for (size_t j = 0; j < capacity; ++j)
        {
            lane.jobs[j].hook = &m_jobHook;
            lane.jobs[j].modelIndex = i;
        }
        // The list holds frames read but not yet answered, hence the model latency on top of the
        // ring size.
        lane.consumed.resize(capacity + size_t(largestModelLatency()) + 4);
        lane.consumedHead = lane.consumedCount = 0;
    }
}

// Returns how many frames a result may take before it is needed. Outside real-time mode it is 1,
// as separate then waits for the previous frame. In real-time mode a hop of 1024 gives 2 for
// blocks of 512 and 4 for blocks of 2500, which span up to three hops; the upper end is 65.
int SourceSeparation::lagFor(int estimatedBlock) const
{
    const int hop = getHopSize();
    if (!m_realTime.load() || hop <= 0)
        return 1;
    // The frames of one block, and one more: a frame's result is then used
    // in a later block than the one that queued it.
    const int perBlock = estimatedBlock > 0 ? (estimatedBlock + hop - 1) / hop : 1;
    return std::clamp(perBlock, 1, 64) + 1;
}

// Does nothing when neither the lag nor the ring size changes. Otherwise the order matters: jobs
// are settled while the old ring stands, the stream restarts, and only then are the lanes resized,
// because resizing replaces the job array.
void SourceSeparation::updateLag()
{
    const int lag = lagFor(getEstimatedBlockSize());
    if (lag == m_lag.load() && m_lanes.front().capacity == size_t(lag + 1))
        return;
    collectPending(false);
    m_lag.store(lag);
    restartStream();
    reserveFrameBuffers();
}

// With a hop set, the real-time lag is at least 2 and the other lag is 1, so a change of mode also
// changes the lag and restarts the stream. That restart is what lets pushToModels switch between
// shared and per-job input.
void SourceSeparation::setRealTime(bool realTime)
{
    const Lock lock(getProcessingLock());
    m_realTime.store(realTime);
    updateLag();
}

void SourceSeparation::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    if (samples == getEstimatedBlockSize())
        return;
    BaseSpectralProcessor::setEstimatedBlockSize(samples);
    // updateLag returns early when the new size gives the same lag, so the reset and the sizing
    // below are done here in any case.
    updateLag();
    // Preparation sizes the buffers for blocks up to the estimate.
    reset();
    reserveFrameBuffers();
}

void SourceSeparation::setJobHookForTests(std::function<void(int)> hook)
{
    const Lock lock(getProcessingLock());
    // Jobs hold a pointer to m_jobHook and may be calling it, so they are settled before it is
    // replaced.
    collectPending(false);
    m_jobHook = std::move(hook);
}

// Sizes the queues, scratch and job buffers ahead of processing. Call it after a restart, since
// resizeLanes may replace the jobs. Without models, a frame length or channels it leaves
// everything as it is.
void SourceSeparation::reserveFrameBuffers()
{
    const int channels = m_inputFormat.getNumOfChannels();
    if (m_models.empty() || getFrameLength() <= 0 || channels < 1)
        return;
    // A real transform of 2048 points has 1025 bins.
    const int bins = std::max(getFftSize(), getFrameLength()) / 2 + 1;
    const int modelInput = std::max(1, m_modelInputFormat.getNumOfChannels());
    const int modelOutput = std::max(1, m_modelOutputFormat.getNumOfChannels());
    const int latency = largestModelLatency();
    const int lag = m_lag.load();
    // Frames wait for the slowest model's output, lag frames behind; a
    // faster model's results wait for it as well.
    const size_t depth = size_t(latency + lag) + 3;
    // With a latency of 1 and a lag of 2 the depth is 6, and each mask queue gets 9 places.
    m_pendingInputs.reserve(depth, channels, bins);
    for (auto& q : m_modelOutputs)
        q.reserve(depth + size_t(lag) + 1, modelOutput, bins);
    prepare(m_modelInput, modelInput, bins);
    prepare(m_channelScratch, channels, bins);
    m_channelRow.reserve(size_t(bins));
    for (auto& m : m_masks)
        prepare(m, channels, bins);
    for (auto& m : m_stems)
        prepare(m, channels, bins);
    prepare(m_remix, channels, bins);
    m_sets.resize(stemCount + 1);
    resizeLanes();
    for (ModelLane& lane : m_lanes)
    {
        for (size_t j = 0; j < lane.capacity; ++j)
        {
            ModelJob& job = lane.jobs[j];
            if (m_realTime.load())
                prepare(job.input, modelInput, bins);
            if (job.frames.empty())
                job.frames.resize(1);
            prepare(job.frames.front(), modelOutput, bins);
        }
        prepare(lane.lastMask, modelOutput, bins);
    }
    // Stem writers' copies for output blocks up to the estimate: whole hops,
    // at most one more than the block holds.
    const int longest = std::max(getEstimatedBlockSize(), BlockLengthRange::preparedShortest) + 2 * getHopSize();
    for (Signal32& copy : m_writerBlocks)
        if (!hasRoom(copy, channels, longest))
            copy = Signal32(channels, longest);
}

// Loads one model per lane and accepts the set only if all agree on rate, channels and frame
// sizes, because they share one input spectrum and one hop. The old models go first, so a failed
// load leaves none.
bool SourceSeparation::loadModelFiles(const files::File& folder)
{
    const Lock lock(getProcessingLock());
    // The current models may still be running a frame.
    collectPending(false);
    m_models.clear();
    std::vector<std::unique_ptr<neural::NeuralModel>> loaded;
    for (int s = 0; s < modelCount; ++s)
    {
        auto model = std::make_unique<neural::NeuralModel>();
        if (!model->loadModel(folder.getChild(getModelFileName(s)), 0))
            return false;
        if (!loaded.empty())
        {
            const neural::NeuralModel& first = *loaded.front();
            if (model->getSampleRate() != first.getSampleRate()
                || model->getInputChannelCount() != first.getInputChannelCount()
                || model->getOutputChannelCount() != first.getOutputChannelCount()
                || model->getFftSize() != first.getFftSize() || model->getWindowSize() != first.getWindowSize()
                || model->getHopSize() != first.getHopSize())
                return false;
        }
        loaded.push_back(std::move(model));
    }
    m_models = std::move(loaded);
    const neural::NeuralModel& first = *m_models.front();
    m_modelInputFormat = AudioFormat(first.getInputChannelCount(), first.getSampleRate());
    m_modelOutputFormat = AudioFormat(first.getOutputChannelCount(), first.getSampleRate());
    updateBlockSize();
    return true;
}

// Input and output must match in channels and rate. Otherwise running jobs are settled, the frame
// length becomes 0 and the result is false. Without models a matching format is accepted; with
// them it also needs usable frame sizes.
bool SourceSeparation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    const bool stored = BaseAudioProcessor::setFormat(input, output);
    if (!stored || input.getNumOfChannels() != output.getNumOfChannels() || input.sampleRate != output.sampleRate)
    {
        collectPending(false);
        m_frameLength = 0;
        return false;
    }
    updateBlockSize();
    if (m_models.empty())
        return true;
    return getFrameLength() > 0;
}

// Scales the models' frame sizes to the current rate and rebuilds everything that depends on them.
// Jobs are settled before the sizes change.
void SourceSeparation::updateBlockSize()
{
    const Lock lock(getProcessingLock());
    if (!m_models.empty())
    {
        const int p = neuralScaleExponent(m_inputFormat, m_modelOutputFormat, false);
        const neural::NeuralModel& first = *m_models.front();
        const int fft = scaledFrameSize(first.getFftSize(), p);
        const int frame = scaledFrameSize(first.getWindowSize(), p);
        const int hop = scaledFrameSize(first.getHopSize(), p);
        collectPending(false);
        if (neuralSizesUsable(fft, frame, hop))
        {
            m_fftSize = fft;
            m_frameLength = frame;
            m_hopSize = hop;
            generateWindows();
        }
        else
            m_frameLength = 0; // passes the input through
        // Computed after the new hop is known and before the buffers are sized, since both the
        // block-to-hop ratio and the ring size depend on it.
        m_lag.store(lagFor(getEstimatedBlockSize()));
    }
    reset();
    reserveFrameBuffers();
}

ProcessingInfo SourceSeparation::getProcessingInfo() const
{
    ProcessingInfo info = BaseSpectralProcessor::getProcessingInfo();
    int latency = 0;
    {
        const Lock lock(getProcessingLock());
        latency = largestModelLatency();
    }
    // Waiting for masks delays the output by lag plus model latency in hops: with a hop of 1024, a
    // lag of 2 and a latency of 1 that part alone is 3072 samples.
    info.blockLatency = getHopSize() * (getOverlapCount() + getSynthesisOffset() + m_lag.load() + latency);
    return info;
}

void SourceSeparation::reset()
{
    const Lock lock(getProcessingLock());
    restartStream();
}

ComplexSignal32 SourceSeparation::ensureChannelFormat(const ComplexSignal32& spectrum, int channels)
{
    return NeuralProcessor::ensureChannelFormat(spectrum, channels);
}

// Fills one job per model and only then posts them, so the lanes can run side by side. The caller
// must have collected earlier frames first, because a slot that is not Idle makes its model skip
// this frame.
void SourceSeparation::pushToModels(const ComplexSignal32& spectrum)
{
    const int64_t frame = m_framesQueued;
    // Waiting, every job of the frame is collected before the next one.
    const bool shared = !m_realTime.load();
    // One buffer can serve all models only because no earlier job is still reading it. The
    // spectrum may already be m_modelInput, which separate passes as conversion scratch, and then
    // needs no copy.
    if (shared && &spectrum != &m_modelInput)
        copyInto(spectrum, m_modelInput);
    for (size_t i = 0; i < m_models.size() && i < m_lanes.size(); ++i)
    {
        ModelLane& lane = m_lanes[i];
        if (lane.capacity == 0)
            continue;
        ModelJob& job = lane.job(frame);
        // Still busy with a frame a whole ring ago: this model skips the frame.
        if (ModelJob::stateOf(job.state.load(std::memory_order_acquire)) != ModelJob::Idle)
            continue;
        job.model = m_models[i].get();
        if (shared)
            job.source = &m_modelInput;
        else
        {
            // In real-time mode a job can outlive this call while the next frame is prepared, so
            // each one reads its own copy.
            copyInto(spectrum, job.input);
            job.source = &job.input;
        }
        job.produced = 0;
        job.failure = nullptr;
        job.state.store(ModelJob::word(frame, ModelJob::Queued), std::memory_order_release);
    }
    m_framesQueued = frame + 1;
    for (size_t i = 0; i < m_models.size() && i < m_lanes.size(); ++i)
    {
        ModelLane& lane = m_lanes[i];
        // Posted after the jobs are marked Queued. The other way round, a worker could find the
        // slot not yet queued, move next past it and leave the frame to the collecting thread.
        lane.posted.store(m_framesQueued);
        // One pointer: the closure is stored without allocating. The queue is
        // busy while a worker takes an offer: one more try. A frame still not
        // offered is taken by the next offer, or else by the collection
        // (withdrawn in real-time mode).
        std::function<void()> offer = [&lane]() { lane.drain(); };
        if (!m_pool->tryPost(offer))
            m_pool->tryPost(offer);
    }
}

template <typename Emit>
void SourceSeparation::separate(const std::vector<ComplexSignal32>& spectra, bool bypass, Emit&& emit)
{
    const Lock lock(getProcessingLock());
    if (spectra.empty())
        return;
    const ComplexSignal32& input = spectra.front();
    const int channels = input.getNumOfChannels();
    const int bins = input.getNumOfSamples();
    const auto models = m_models.size();

    // 1. The masks of earlier frames: waited for up to the previous frame,
    // or in real-time mode whatever is done, late ones replaced.
    const int64_t frame = m_framesQueued;
    const int lag = m_lag.load();
    const bool realTime = m_realTime.load();
    // The newest frame that must come out now in real-time mode: at frame 10 with a lag of 2 and a
    // slowest latency of 1, frame 7. It is negative at the start of a stream, when nothing is due.
    const int64_t due = frame - lag - largestModelLatency();
    if (models == modelCount)
    {
        std::exception_ptr failure;
        // Outside real-time mode the lag is 1, so this waits for everything up to the previous
        // frame. In real-time mode it never waits.
        for (int i = 0; i < modelCount; ++i)
            if (std::exception_ptr e = collectLane(i, true, !realTime, frame - lag); e && !failure)
                failure = e;
        // The mixing below reads every mask over this frame's bins and channels, so shapes are
        // checked before any mask is used.
        if (!failure)
            for (const auto& q : m_modelOutputs)
                for (size_t k = 0; k < q.size() && !failure; ++k)
                    if (const ComplexSignal32& f = q[k]; f.getNumOfSamples() != bins
                        || (f.getNumOfChannels() != channels && f.getNumOfChannels() > 1
                            && f.getNumOfChannels() != m_modelOutputFormat.getNumOfChannels()))
                        failure = std::make_exception_ptr(
                            std::runtime_error("a stem model returned a frame of another shape"));
        if (failure)
        {
            // Restarting before the throw leaves no half-collected lane behind; the next call
            // begins a new stream at frame 0.
            restartStream();
            std::rethrow_exception(failure);
        }
        if (realTime && due >= 0)
            for (int i = 0; i < modelCount; ++i)
            {
                ModelLane& lane = m_lanes[size_t(i)];
                if (lane.queuedOutputs > due)
                    continue;
                // Jobs no worker has started by now are withdrawn: the model
                // then starts on a frame whose result can still be in time.
                const int64_t stale = due + m_models[size_t(i)]->getLatency();
                for (int64_t f = lane.collectNext; f <= stale && f < m_framesQueued; ++f)
                {
                    uint64_t expected = ModelJob::word(f, ModelJob::Queued);
                    lane.job(f).state.compare_exchange_strong(expected, ModelJob::word(f, ModelJob::Idle));
                }
                while (lane.queuedOutputs <= due)
                    appendMask(i, nullptr);
            }
    }

    // 2. This frame goes to the models (only with all four).
    if (models == modelCount)
    {
        // A copy: the base rewrites its spectrum buffer for the next frame.
        m_pendingInputs.pushBack(input);
        pushToModels(NeuralProcessor::ensureChannelFormat(m_pendingInputs.back(),
                                                          m_modelInputFormat.getNumOfChannels(), m_modelInput,
                                                          m_channelRow));
    }

    // 3. Frames whose masks are all there.
    bool solo = false;
    // A single soloed stem is enough to silence the stems that are not soloed.
    for (const auto& s : m_solos)
        solo = solo || s.getValue();
    const auto ready = [&] {
        // In real-time mode a frame comes out when it is due, not earlier.
        if (m_pendingInputs.empty() || (realTime && m_framesEmitted > due))
            return false;
        for (const auto& q : m_modelOutputs)
            if (q.empty())
                return false;
        return true;
    };
    while (ready())
    {
        const ComplexSignal32 x = m_pendingInputs.front();
        m_pendingInputs.popFront();
        ++m_framesEmitted;
        std::array<ComplexSignal32, stemCount>& masks = m_masks;
        ComplexSignal32& other = masks[Other];
        // The remainder starts at 1 and loses each model's mask, so all masks add up to 1 and, at
        // neutral settings, the remix equals the input. Masks of 0.5, 0.1, 0.2 and 0.1 leave 0.1.
        // It is complete before any sensitivity is applied, so reshaping one stem does not alter
        // the remainder.
        prepare(other, channels, bins);
        for (int c = 0; c < channels; ++c)
            std::fill_n(other.getWritePointer(c), bins, std::complex<float>(1.0f, 0.0f));
        for (int i = 0; i < modelCount; ++i)
        {
            copyInto(NeuralProcessor::ensureChannelFormat(m_modelOutputs[size_t(i)].front(), channels,
                                                          m_channelScratch, m_channelRow),
                     masks[size_t(i)]);
            m_modelOutputs[size_t(i)].popFront();
            for (int c = 0; c < channels; ++c)
            {
                std::complex<float>* o = other.getWritePointer(c);
                const std::complex<float>* m = masks[size_t(i)].getReadPointer(c);
                for (int k = 0; k < bins; ++k)
                    o[k] -= m[k];
            }
        }

        std::vector<ComplexSignal32>& sets = m_sets;
        sets.resize(stemCount + 1);
        ComplexSignal32& remix = m_remix;
        prepare(remix, channels, bins);
        for (int c = 0; c < channels; ++c)
            std::fill_n(remix.getWritePointer(c), bins, std::complex<float>(0.0f, 0.0f));
        for (int s = 0; s < stemCount; ++s)
        {
            ComplexSignal32& m = masks[size_t(s)];
            const float sigma = m_sensitivities[size_t(s)].getValue();
            if (sigma != 0.0f)
            {
                // Sensitivity bends the mask magnitude and keeps its phase; 0 and 1 stay where
                // they are. At +100, a is about 0.368 and a magnitude of 0.25 rises to about 0.60.
                // At -100, a is about 2.718 and the raised-cosine base pushes 0.25 down to about
                // 0.009.
                const auto a = static_cast<float>(std::exp(-0.01 * sigma));
                for (int c = 0; c < channels; ++c)
                {
                    std::complex<float>* v = m.getWritePointer(c);
                    for (int k = 0; k < bins; ++k)
                    {
                        const float mag = std::abs(v[k]);
                        const float phase = std::arg(v[k]);
                        // The small offset keeps a zero magnitude from being raised to a negative
                        // power, which would give infinity times zero.
                        const float base = a < 1.0f ? mag + 1e-12f
                                                    : 0.5f - 0.5f * std::cos(3.14159265358979f * mag) + 1e-12f;
                        v[k] = std::polar(mag * std::pow(base, a - 1.0f), phase);
                    }
                }
            }
            ComplexSignal32& stem = m_stems[size_t(s)];
            prepare(stem, channels, bins);
            for (int c = 0; c < channels; ++c)
                std::fill_n(stem.getWritePointer(c), bins, std::complex<float>(0.0f, 0.0f));
            // Mute wins over solo: a stem with both set is silent.
            const bool silent = m_mutes[size_t(s)].getValue() || (solo && !m_solos[size_t(s)].getValue());
            if (!silent)
            {
                // Decibels to a linear factor: -20 dB gives 0.1.
                const auto g = static_cast<float>(std::pow(10.0, m_gains[size_t(s)].getValue() / 20.0));
                for (int c = 0; c < channels; ++c)
                {
                    const std::complex<float>* xs = x.getReadPointer(c);
                    const std::complex<float>* ms = m.getReadPointer(c);
                    std::complex<float>* o = stem.getWritePointer(c);
                    std::complex<float>* r = remix.getWritePointer(c);
                    for (int k = 0; k < bins; ++k)
                    {
                        o[k] = g * xs[k] * ms[k];
                        r[k] += o[k];
                    }
                }
            }
            sets[size_t(s + 1)] = stem;
        }
        // Bypass uses the same delayed frame as the remix, so switching it does not shift the
        // signal in time. The stem outputs keep their masks and gains either way.
        sets[0] = bypass ? x : remix;
        emit(sets);
        // Handles let go, so that the next frame writes the kept buffers again.
        for (ComplexSignal32& set : sets)
            set = ComplexSignal32();
    }
}

void SourceSeparation::process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>&,
                               SpectrumSetList& output, bool bypass)
{
    separate(spectra, bypass, [&output](const std::vector<ComplexSignal32>& sets) { output.emplace_back(sets.begin(), sets.end()); });
}

void SourceSeparation::processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>&,
                                      SpectralFrameOutput& output, bool bypass)
{
    separate(spectra, bypass, [&output](const std::vector<ComplexSignal32>& sets) {
        // Fills no more slots than the frame offers, so a caller with fewer outputs gets the remix
        // first and then the stems in order.
        std::vector<ComplexSignal32>& slots = output.addFrame();
        for (size_t o = 0; o < slots.size() && o < sets.size(); ++o)
            slots[o] = sets[o];
    });
}

// Runs the base processing, then hands each stem block to its writers at -12 dB (a factor of about
// 0.251); the outputs themselves stay at full level. Writers are called with the processing lock
// held, so a slow one delays the other users of that lock.
void SourceSeparation::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    const Lock lock(getProcessingLock());
    BaseSpectralProcessor::process(inputs, outputs, bypass);
    const float down = static_cast<float>(std::pow(10.0, -0.6));
    for (int s = 0; s < stemCount; ++s)
    {
        const auto& writers = m_writers[size_t(s)];
        if (writers.empty() || size_t(s + 1) >= outputs.size())
            continue;
        const Signal32& block = outputs[size_t(s + 1)];
        // Kept between blocks; a writer that holds the last one gets it
        // unchanged and this one takes a new buffer.
        Signal32& copy = m_writerBlocks[size_t(s)];
        prepare(copy, block.getNumOfChannels(), block.getNumOfSamples());
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            for (int k = 0; k < block.getNumOfSamples(); ++k)
                copy.getWritePointer(c)[k] = block.getReadPointer(c)[k] * down;
        for (BaseAudioWriter* w : writers)
            w->write(copy);
    }
}

// Only the pointer is kept, so the writer must outlive its registration. Null writers and stems
// out of range are ignored. A writer added twice receives each block twice.
void SourceSeparation::addStemWriter(int stem, BaseAudioWriter* writer)
{
    const Lock lock(getProcessingLock());
    if (stem >= 0 && stem < stemCount && writer != nullptr)
        m_writers[size_t(stem)].push_back(writer);
}

void SourceSeparation::removeStemWriter(int stem, BaseAudioWriter* writer)
{
    const Lock lock(getProcessingLock());
    // Removes every entry of this writer for the stem, duplicates included.
    if (stem >= 0 && stem < stemCount)
        std::erase(m_writers[size_t(stem)], writer);
}

int SourceSeparation::getNumStemWriters(int stem) const
{
    const Lock lock(getProcessingLock());
    return stem >= 0 && stem < stemCount ? int(m_writers[size_t(stem)].size()) : 0;
}
} // namespace velk::audio
