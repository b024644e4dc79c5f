#include "dsp/restoration/SourceSeparation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

const std::array<std::string, SourceSeparation::stemCount> stemNames = {"Vocals", "Piano", "Bass", "Drums", "Other"};

} // namespace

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
}

SourceSeparation::~SourceSeparation()
{
    // Tasks still running use the models: wait for them before they go.
    collectPending(false);
}

int SourceSeparation::getNumModels() const
{
    const Lock lock(getProcessingLock());
    return static_cast<int>(m_models.size());
}

int SourceSeparation::getNumPendingResults() const
{
    const Lock lock(getProcessingLock());
    return static_cast<int>(m_pendingResults.size());
}

std::exception_ptr SourceSeparation::collectPending(bool keepFrames)
{
    std::exception_ptr failure;
    for (std::size_t i = 0; i < m_pendingResults.size(); ++i)
    {
        try
        {
            const int produced = m_pendingResults[i].get();
            if (keepFrames && i < m_modelOutputs.size())
                for (int f = 0; f < produced; ++f)
                    // Taken over, so that the caller's masks are its own to
                    // write while the model runs its next frame.
                    m_modelOutputs[i].push_back(std::move(m_modelFrames[i][size_t(f)]));
        }
        catch (...)
        {
            if (!failure)
                failure = std::current_exception();
        }
    }
    m_pendingResults.clear();
    return failure;
}

void SourceSeparation::restartStream()
{
    collectPending(false);
    BaseSpectralProcessor::flush();
    m_pendingInputs.clear();
    for (auto& m : m_masks)
        m = ComplexSignal32();
    for (auto& q : m_modelOutputs)
        q.clear();
    for (auto& m : m_models)
        m->reset();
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
    m_pendingResults.clear();
    m_pendingResults.reserve(m_models.size());
    for (size_t i = 0; i < m_models.size() && i < m_modelFrames.size(); ++i)
    {
        neural::NeuralModel* m = m_models[i].get();
        Frames* frames = &m_modelFrames[i];
        m_pendingResults.push_back(m_pool->add([m, frames, spectrum]() {
            // The caller took the previous frames over, so the model fills
            // fresh entries; any it shares with its own state get a copy,
            // since the caller reads them while the model runs again.
            const int produced = m->process(spectrum, *frames);
            for (int f = 0; f < produced; ++f)
                (*frames)[size_t(f)].ensureUnique();
            return produced;
        }));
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
    if (models == modelCount && m_pendingResults.size() == models)
    {
        std::exception_ptr failure = collectPending(true);
        if (!failure)
            for (const auto& q : m_modelOutputs)
                for (const ComplexSignal32& f : q)
                    if (f.getNumOfSamples() != bins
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
        pushToModels(ensureChannelFormat(m_pendingInputs.back(), m_modelInputFormat.getNumOfChannels()));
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
            masks[size_t(i)] = ensureChannelFormat(m_modelOutputs[size_t(i)].front(), channels);
            m_modelOutputs[size_t(i)].pop_front();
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
        Signal32 copy(block.getNumOfChannels(), block.getNumOfSamples());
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
