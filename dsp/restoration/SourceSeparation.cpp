#include "dsp/restoration/SourceSeparation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

const std::array<std::string, SourceSeparation::stemCount> stemNames = {"Vocals", "Piano", "Bass", "Drums", "Other"};

// Queue room per job: a job the caller ran itself leaves its offer queued
// until a worker drops it.
constexpr size_t queueSlotsPerJob = 4;
} // namespace

bool SourceSeparation::ModelJob::claimAndRun() noexcept
{
    int expected = Queued;
    if (!state.compare_exchange_strong(expected, Running, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    try
    {
        produced = model->process(*input, frames);
    }
    catch (...)
    {
        produced = 0;
        failure = std::current_exception();
    }
    state.store(Done, std::memory_order_release);
    state.notify_all();
    return true;
}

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
    m_pool->reserve(queueSlotsPerJob * modelCount);
}

SourceSeparation::~SourceSeparation()
{
    // Jobs still running use the models: wait for them before they go, and
    // stop the workers before the jobs their queued offers point to.
    collectPending(false);
    m_pool->stop();
}

int SourceSeparation::getNumModels() const
{
    const Lock lock(getProcessingLock());
    return static_cast<int>(m_models.size());
}

int SourceSeparation::getNumPendingResults() const
{
    const Lock lock(getProcessingLock());
    return m_jobsInFlight;
}

std::exception_ptr SourceSeparation::collectPending(bool keepFrames)
{
    std::exception_ptr failure;
    for (int i = 0; i < m_jobsInFlight; ++i)
    {
        ModelJob& job = m_jobs[size_t(i)];
        // Not started by a worker yet: it runs here rather than being waited for.
        job.claimAndRun();
        int state = job.state.load(std::memory_order_acquire);
        while (state != ModelJob::Done)
        {
            job.state.wait(state, std::memory_order_acquire);
            state = job.state.load(std::memory_order_acquire);
        }
        if (job.failure)
        {
            if (!failure)
                failure = job.failure;
        }
        else if (keepFrames)
            for (int f = 0; f < job.produced; ++f)
                m_modelOutputs[size_t(i)].pushBack(job.frames[size_t(f)]);
        job.failure = nullptr;
        job.state.store(ModelJob::Idle, std::memory_order_relaxed);
    }
    m_jobsInFlight = 0;
    return failure;
}

void SourceSeparation::restartStream()
{
    collectPending(false);
    BaseSpectralProcessor::flush();
    m_pendingInputs.clear();
    for (auto& q : m_modelOutputs)
        q.clear();
    for (auto& m : m_models)
        m->reset();
}

void SourceSeparation::reserveFrameBuffers()
{
    const int channels = m_inputFormat.getNumOfChannels();
    if (m_models.empty() || getFrameLength() <= 0 || channels < 1)
        return;
    const int bins = std::max(getFftSize(), getFrameLength()) / 2 + 1;
    const int modelInput = std::max(1, m_modelInputFormat.getNumOfChannels());
    const int modelOutput = std::max(1, m_modelOutputFormat.getNumOfChannels());
    int latency = 0;
    for (const auto& m : m_models)
        latency = std::max(latency, m->getLatency());
    // Frames wait for the slowest model's output, one frame behind.
    const size_t depth = size_t(latency) + 3;
    m_pendingInputs.reserve(depth, channels, bins);
    for (auto& q : m_modelOutputs)
        q.reserve(depth, modelOutput, bins);
    prepare(m_modelInput, modelInput, bins);
    prepare(m_channelScratch, channels, bins);
    m_channelRow.reserve(size_t(bins));
    for (auto& m : m_masks)
        prepare(m, channels, bins);
    for (auto& m : m_stems)
        prepare(m, channels, bins);
    prepare(m_remix, channels, bins);
    m_sets.resize(stemCount + 1);
    for (ModelJob& job : m_jobs)
    {
        if (job.frames.empty())
            job.frames.resize(1);
        prepare(job.frames.front(), modelOutput, bins);
    }
}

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
        for (const auto& m : m_models)
            latency = std::max(latency, m->getLatency());
    }
    info.blockLatency = getHopSize() * (getOverlapCount() + getSynthesisOffset() + 1 + latency);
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

void SourceSeparation::pushToModels(const ComplexSignal32& spectrum)
{
    // Results not collected are dropped: the jobs and their input are rewritten.
    if (m_jobsInFlight > 0)
        collectPending(false);
    if (&spectrum != &m_modelInput)
        copyInto(spectrum, m_modelInput);
    std::array<bool, modelCount> offered{};
    for (size_t i = 0; i < m_models.size() && i < m_jobs.size(); ++i)
    {
        ModelJob& job = m_jobs[i];
        job.model = m_models[i].get();
        job.input = &m_modelInput;
        job.produced = 0;
        job.failure = nullptr;
        job.state.store(ModelJob::Queued, std::memory_order_release);
        ++m_jobsInFlight;
        // One pointer: the closure is stored without allocating.
        std::function<void()> offer = [&job]() { job.claimAndRun(); };
        offered[i] = m_pool->tryPost(offer);
    }
    // The queue is busy while a worker takes a job: one more try each. A job
    // still not offered is left to the collection, which runs it.
    for (int i = 0; i < m_jobsInFlight; ++i)
        if (!offered[size_t(i)])
        {
            ModelJob& job = m_jobs[size_t(i)];
            std::function<void()> offer = [&job]() { job.claimAndRun(); };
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

    // 1. The previous frame's masks.
    if (models == modelCount && size_t(m_jobsInFlight) == models)
    {
        std::exception_ptr failure = collectPending(true);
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
            restartStream();
            std::rethrow_exception(failure);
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
    for (const auto& s : m_solos)
        solo = solo || s.getValue();
    const auto ready = [&] {
        if (m_pendingInputs.empty())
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
        std::array<ComplexSignal32, stemCount>& masks = m_masks;
        ComplexSignal32& other = masks[Other];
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
                const auto a = static_cast<float>(std::exp(-0.01 * sigma));
                for (int c = 0; c < channels; ++c)
                {
                    std::complex<float>* v = m.getWritePointer(c);
                    for (int k = 0; k < bins; ++k)
                    {
                        const float mag = std::abs(v[k]);
                        const float phase = std::arg(v[k]);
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
            const bool silent = m_mutes[size_t(s)].getValue() || (solo && !m_solos[size_t(s)].getValue());
            if (!silent)
            {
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
        std::vector<ComplexSignal32>& slots = output.addFrame();
        for (size_t o = 0; o < slots.size() && o < sets.size(); ++o)
            slots[o] = sets[o];
    });
}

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

void SourceSeparation::addStemWriter(int stem, BaseAudioWriter* writer)
{
    const Lock lock(getProcessingLock());
    if (stem >= 0 && stem < stemCount && writer != nullptr)
        m_writers[size_t(stem)].push_back(writer);
}

void SourceSeparation::removeStemWriter(int stem, BaseAudioWriter* writer)
{
    const Lock lock(getProcessingLock());
    if (stem >= 0 && stem < stemCount)
        std::erase(m_writers[size_t(stem)], writer);
}

int SourceSeparation::getNumStemWriters(int stem) const
{
    const Lock lock(getProcessingLock());
    return stem >= 0 && stem < stemCount ? int(m_writers[size_t(stem)].size()) : 0;
}
} // namespace velk::audio
