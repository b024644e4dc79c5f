#include "dsp/restoration/NeuralProcessor.h"

#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace np_settings
{
float silenceThreshold = static_cast<float>(std::pow(10.0, -9.6));
}

namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

bool formatSet(const AudioFormat& f)
{
    return f.getNumOfChannels() >= 1 && f.sampleRate > 0.0;
}

} // namespace

int neuralScaleExponent(const AudioFormat& input, const AudioFormat& model, bool roundUp)
{
    if (!formatSet(input) || !(model.sampleRate > 0.0))
        return 0;
    const double ratio = std::log2(input.sampleRate / model.sampleRate);
    const double rounded = roundUp ? std::ceil(ratio) : std::round(ratio);
    return std::isfinite(rounded) ? static_cast<int>(std::clamp(rounded, -16.0, 16.0)) : 0;
}

int scaledFrameSize(int size, int p)
{
    const double v = std::nearbyint(std::ldexp(static_cast<double>(size), p));
    return v > 0.0 && v < double(1 << 24) ? static_cast<int>(v) : 0;
}

bool neuralSizesUsable(int fft, int frame, int hop)
{
    return hop > 0 && frame >= 2 * hop && fft >= frame && (frame == 2 * hop || frame == 4 * hop);
}

template <bool R>
void BasicNeuralProcessor<R>::SpectrumRing::reserve(size_t n)
{
    if (n <= slots.size())
        return;
    std::vector<ComplexSignal32> grown;
    grown.reserve(n);
    for (size_t i = 0; i < count; ++i)
        grown.push_back(std::move(at(i)));
    grown.resize(n);
    slots = std::move(grown);
    head = 0;
}

template <bool R>
void BasicNeuralProcessor<R>::SpectrumRing::push(const ComplexSignal32& s)
{
    if (count == slots.size())
        reserve(std::max<size_t>(4, 2 * count));
    ComplexSignal32& slot = slots[(head + count) % slots.size()];
    ++count;
    if (s.getData() == nullptr)
    {
        slot = s;
        return;
    }
    const int channels = s.getNumOfChannels(), bins = s.getNumOfSamples();
    prepare(slot, channels, bins);
    for (int c = 0; c < channels; ++c)
        std::copy(s.getReadPointer(c), s.getReadPointer(c) + bins, slot.getWritePointer(c));
}

template <bool R>
void BasicNeuralProcessor<R>::SpectrumRing::popFront()
{
    if (count == 0)
        return;
    head = (head + 1) % slots.size();
    --count;
}

template <bool R>
BasicNeuralProcessor<R>::BasicNeuralProcessor() : BaseSpectralProcessor(1)
{
}

template <bool R>
BasicNeuralProcessor<R>::~BasicNeuralProcessor() = default;

template <bool R>
bool BasicNeuralProcessor<R>::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    if (!formatSet(m_modelInputFormat) || !formatSet(m_modelOutputFormat) || input.sampleRate != output.sampleRate
        || !(input == output))
        return false;
    updateBlockSize();
    if (m_frameLength.load() == 0)
        return false;
    if constexpr (R)
        reset();
    return true;
}

template <bool R>
void BasicNeuralProcessor<R>::adoptModel(const neural::NeuralModel* model)
{
    m_modelInputFormat = AudioFormat();
    m_modelOutputFormat = AudioFormat();
    if (model == nullptr)
        return;
    m_model = *model;
    m_modelInputFormat.createDefaultChannelMapping(m_model.getInputChannelCount());
    m_modelInputFormat.sampleRate = m_model.getSampleRate();
    m_modelOutputFormat.createDefaultChannelMapping(m_model.getOutputChannelCount());
    m_modelOutputFormat.sampleRate = m_model.getSampleRate();
}

template <bool R>
void BasicNeuralProcessor<R>::updateBlockSize()
{
    const int p = formatSet(m_modelInputFormat) ? neuralScaleExponent(m_inputFormat, m_modelOutputFormat, R) : 0;
    const Lock lock(getProcessingLock());
    const int fft = scaledFrameSize(m_model.getFftSize(), p);
    const int frame = scaledFrameSize(m_model.getWindowSize(), p);
    const int hop = scaledFrameSize(m_model.getHopSize(), p);
    m_scaleExponent = p;
    // Output kinds other than 0 and 1 would give no output frames at all.
    const int kind = m_model.getOutputMode();
    if (neuralSizesUsable(fft, frame, hop) && (kind == 0 || kind == 1))
    {
        m_fftSize = fft;
        m_frameLength = frame;
        m_hopSize = hop;
        generateWindows();
        // Frames wait at most the model's latency; the output of one frame is
        // at most the waiting ones and the frame itself.
        const size_t waiting = size_t(std::max(m_model.getLatency(), 0)) + 2;
        m_pendingInputs.reserve(waiting);
        m_pendingOutputs.reserve(waiting);
        m_outputSpectra.reserve(waiting);
        reserveHookFrames(waiting);
        reserveFrameSpectra(waiting, fft / 2 + 1);
    }
    else
        m_frameLength = 0; // unconfigured: the input passes
    reset();
}

template <bool R>
void BasicNeuralProcessor<R>::reserveFrameSpectra(size_t waiting, int bins)
{
    // Wide enough for the input's and the model's channels alike.
    const int channels = std::max({m_inputFormat.getNumOfChannels(), m_modelInputFormat.getNumOfChannels(),
                                   m_modelOutputFormat.getNumOfChannels(), 1});
    const auto keep = [&](ComplexSignal32& s) {
        if (!hasRoom(s, channels, bins))
            s = ComplexSignal32(channels, bins);
    };
    for (SpectrumRing* ring : {&m_pendingInputs, &m_pendingOutputs})
        for (ComplexSignal32& slot : ring->slots)
            keep(slot);
    while (m_outputSpectra.size() < waiting)
        m_outputSpectra.emplace_back();
    for (ComplexSignal32& z : m_outputSpectra)
        keep(z);
    keep(m_modelInput);
    keep(m_mask);
    // The model's output frames: entries it has no use for wait in its
    // spares until it gives frames.
    m_modelFrames.reserve(waiting);
    while (m_modelFrames.size() < waiting)
        m_modelFrames.emplace_back();
    for (ComplexSignal32& z : m_modelFrames)
        keep(z);
    m_channelRow.reserve(size_t(bins));
    const int inputs = m_inputFormat.getNumOfChannels();
    if (inputs > 0 && (m_ones.getNumOfChannels() != inputs || m_ones.getNumOfSamples() != bins))
        m_ones = ComplexSignal32(inputs, bins, std::complex<float>(1.0f, 0.0f));
}

template <bool R>
ProcessingInfo BasicNeuralProcessor<R>::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Effect;
    info.blockLatency = (getOverlapCount() + getSynthesisOffset() + m_model.getLatency()) * getHopSize();
    return info;
}

template <bool R>
void BasicNeuralProcessor<R>::reset()
{
    flush();
    const Lock lock(getProcessingLock());
    m_pendingInputs.clear();
    m_pendingOutputs.clear();
    m_model.reset();
}

template <bool R>
Signal32 BasicNeuralProcessor<R>::process(const Signal32& input, bool bypass)
{
    return BaseSpectralProcessor::process(input, bypass);
}

template <bool R>
void BasicNeuralProcessor<R>::generateWindows()
{
    const Lock lock(getProcessingLock());
    if (!formatSet(m_outputFormat))
        return;
    const int n = m_frameLength.load(), h = m_hopSize.load(), f = m_fftSize.load();
    if (n <= 0 || h <= 0 || f <= 0)
        return;
    std::vector<double> analysis(static_cast<size_t>(n), 0.0);
    std::vector<double> synthesis(static_cast<size_t>(n), 0.0);
    const double pi = std::numbers::pi;
    int offset = 0;
    if (n < 3 * h)
    {
        for (int i = 0; i < n; ++i)
        {
            analysis[size_t(i)] = std::sin(pi * (i + 0.5) / n);
            synthesis[size_t(i)] = analysis[size_t(i)] / f;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
            analysis[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n);
        const int start = (n - 2 * h) / 2;
        for (int m = 0; m < 2 * h && start + m < n; ++m)
            synthesis[size_t(start + m)] = 0.5 - 0.5 * std::cos(2.0 * pi * (m + 0.5) / (2.0 * h));
        for (int i = 0; i < n; ++i)
            synthesis[size_t(i)] /= f * analysis[size_t(i)];
        offset = 1;
    }
    const auto rows = [&](const std::vector<double>& w, int channels) {
        Signal32 s(std::max(channels, 1), n);
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            for (int i = 0; i < n; ++i)
                s.getWritePointer(c)[i] = static_cast<float>(w[size_t(i)]);
        return s;
    };
    m_analysisWindow = rows(analysis, m_inputFormat.getNumOfChannels());
    m_synthesisWindow = rows(synthesis, m_outputFormat.getNumOfChannels());
    m_synthesisOffset = offset;
    m_overlapCount = 2;
    if (m_transform.getSize() != f)
        m_transform.allocate(f);
    notifyLatencyChanged();
}

template <bool R>
ComplexSignal32 BasicNeuralProcessor<R>::ensureChannelFormat(const ComplexSignal32& spectrum, int channels)
{
    ComplexSignal32 out;
    std::vector<std::complex<float>> row;
    return ensureChannelFormat(spectrum, channels, out, row);
}

template <bool R>
const ComplexSignal32& BasicNeuralProcessor<R>::ensureChannelFormat(const ComplexSignal32& spectrum, int channels,
                                                                   ComplexSignal32& out,
                                                                   std::vector<std::complex<float>>& row)
{
    const int have = spectrum.getNumOfChannels();
    if (have == channels)
        return spectrum;
    const int bins = spectrum.getNumOfSamples();
    prepare(out, std::max(channels, 0), bins);
    row.assign(size_t(bins), {0.0f, 0.0f});
    for (int c = 0; c < have; ++c)
        for (int k = 0; k < bins; ++k)
            row[size_t(k)] += spectrum.getReadPointer(c)[k];
    if (have > 1)
        for (auto& v : row)
            v *= 1.0f / static_cast<float>(have);
    for (int c = 0; c < channels; ++c)
        std::copy(row.begin(), row.end(), out.getWritePointer(c));
    return out;
}

template <bool R>
ComplexSignal32& BasicNeuralProcessor<R>::nextOutputSpectrum(int channels, int bins)
{
    if (m_outputSpectraUsed == m_outputSpectra.size())
        m_outputSpectra.emplace_back();
    ComplexSignal32& z = m_outputSpectra[m_outputSpectraUsed++];
    prepare(z, channels, bins);
    return z;
}

template <bool R>
ComplexSignal32 BasicNeuralProcessor<R>::processModelOutput(const ComplexSignal32&, const ComplexSignal32& modelOutput)
{
    return modelOutput;
}

template <bool R>
Signal32 BasicNeuralProcessor<R>::estimatePhases(const Signal32& weights, const Signal32& magnitudes,
                                                 const Signal32& phases)
{
    const int channels = weights.getNumOfChannels();
    const int bins = weights.getNumOfSamples();
    if (bins < 2 || magnitudes.getNumOfChannels() != channels || phases.getNumOfChannels() != channels
        || magnitudes.getNumOfSamples() != bins || phases.getNumOfSamples() != bins)
        return Signal32();
    // The frame at twice the rate: 2 bins - 1 bins, 4 (bins - 1) samples.
    const int length = 4 * (bins - 1);
    if (m_phaseTransform.getSize() != length)
        m_phaseTransform.allocate(length);
    ComplexSignal32 wide(channels, 2 * bins - 1, std::complex<float>(0.0f, 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            wide.getWritePointer(c)[k] = std::polar(weights.getReadPointer(c)[k] * magnitudes.getReadPointer(c)[k],
                                                    phases.getReadPointer(c)[k]);
    Signal32 time(channels, length);
    m_phaseTransform.inverseReal(wide, time);
    double power = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            power += double(time.getReadPointer(c)[i]) * time.getReadPointer(c)[i];
    const double rms = std::sqrt(power / (double(channels) * length));
    const auto scale = static_cast<float>(std::pow(10.0, 0.075) / (rms + 1e-12));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            time.getWritePointer(c)[i] = std::atan(time.getReadPointer(c)[i] * scale);
    ComplexSignal32 back(channels, 2 * bins - 1);
    m_phaseTransform.forwardReal(time, back);
    const int f = getFftSize();
    const double rate = m_inputFormat.sampleRate > 0.0 ? m_inputFormat.sampleRate : 1.0;
    const int low = std::min(f / 2, static_cast<int>(std::nearbyint(1000.0 * f / rate)));
    Signal32 out(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const float a = k < low ? 1.0f : weights.getReadPointer(c)[k];
            out.getWritePointer(c)[k] = a * phases.getReadPointer(c)[k] + (1.0f - a) * std::arg(back.getReadPointer(c)[k]);
        }
    return out;
}

template <bool R>
SpectrumList BasicNeuralProcessor<R>::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    const Lock lock(getProcessingLock());
    SpectralFrameOutput output;
    runFrame(spectrum, frame, bypass, output);
    SpectrumList result = this->spectrumList();
    for (size_t i = 0; i < output.size(); ++i)
        result.push_back(output[i][0]);
    return result;
}

template <bool R>
void BasicNeuralProcessor<R>::processSpectra(const std::vector<ComplexSignal32>& spectra,
                                             const std::vector<Signal32>& frames, SpectralFrameOutput& output,
                                             bool bypass)
{
    const Lock lock(getProcessingLock());
    if (spectra.empty() || frames.empty())
        return;
    runFrame(spectra[0], frames[0], bypass, output);
}

template <bool R>
void BasicNeuralProcessor<R>::runFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass,
                                       SpectralFrameOutput& output)
{
    m_outputSpectraUsed = 0;
    if constexpr (!R)
    {
        if (m_silenceHoldFrames > 0)
        {
            double power = 0.0;
            for (int c = 0; c < frame.getNumOfChannels(); ++c)
                for (int i = 0; i < frame.getNumOfSamples(); ++i)
                    power += double(frame.getReadPointer(c)[i]) * frame.getReadPointer(c)[i];
            const long long count = static_cast<long long>(frame.getNumOfChannels()) * frame.getNumOfSamples();
            const auto rms = static_cast<float>(std::sqrt(power / double(std::max(count, 1LL))));
            bool silentPath = false;
            if (np_settings::silenceThreshold > rms)
            {
                ++m_silentFrameCount;
                // Frames still waiting for the model are all silent only once
                // the run is longer than the model's delay.
                const long long needed = std::max<long long>(m_silenceHoldFrames, m_model.getLatency() + 1LL);
                if (m_silenceBypass || m_silentFrameCount >= needed)
                {
                    m_silenceBypass = true;
                    silentPath = true;
                }
            }
            else
            {
                m_silentFrameCount = 0;
                m_silenceBypass = false;
            }
            if (silentPath)
            {
                const int channels = spectrum.getNumOfChannels(), bins = spectrum.getNumOfSamples();
                if (m_ones.getData() == nullptr || m_ones.getNumOfChannels() != channels
                    || m_ones.getNumOfSamples() != bins)
                    m_ones = ComplexSignal32(channels, bins, std::complex<float>(1.0f, 0.0f));
                processModelOutput(spectrum, m_ones);
                // Waiting frames leave first, in order, as they are (they are
                // silent); the model starts afresh after the silence.
                if (!m_pendingInputs.empty())
                {
                    for (size_t i = 0; i < m_pendingInputs.count; ++i)
                        output.add(m_pendingInputs.at(i));
                    m_pendingInputs.clear();
                    m_pendingOutputs.clear();
                    m_model.reset();
                }
                output.add(spectrum);
                return;
            }
        }
    }

    m_pendingInputs.push(spectrum);
    const ComplexSignal32& x =
        ensureChannelFormat(m_pendingInputs.at(m_pendingInputs.count - 1), m_modelInputFormat.getNumOfChannels(),
                            m_modelInput, m_channelRow);
    const int produced = m_model.process(x, m_modelFrames);
    for (int i = 0; i < produced; ++i)
        m_pendingOutputs.push(m_modelFrames[size_t(i)]);
    const int kind = m_model.getOutputMode();
    while (!m_pendingOutputs.empty() && !m_pendingInputs.empty())
    {
        // Popped slots keep their samples until a later frame refills them.
        const ComplexSignal32& input = m_pendingInputs.front();
        m_pendingInputs.popFront();
        const ComplexSignal32& mask =
            ensureChannelFormat(m_pendingOutputs.front(), input.getNumOfChannels(), m_mask, m_channelRow);
        m_pendingOutputs.popFront();
        const ComplexSignal32 y = processModelOutput(input, mask);
        if (bypass)
        {
            output.add(input);
            continue;
        }
        const int channels = input.getNumOfChannels();
        const int bins = std::min(input.getNumOfSamples(), y.getNumOfSamples());
        ComplexSignal32& z = nextOutputSpectrum(channels, input.getNumOfSamples());
        for (int c = 0; c < channels; ++c)
            std::fill(z.getWritePointer(c), z.getWritePointer(c) + input.getNumOfSamples(),
                      std::complex<float>(0.0f, 0.0f));
        for (int c = 0; c < channels && c < y.getNumOfChannels(); ++c)
        {
            const std::complex<float>* xi = input.getReadPointer(c);
            const std::complex<float>* yi = y.getReadPointer(c);
            std::complex<float>* o = z.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                o[k] = kind == 0 ? yi[k] * xi[k] : std::polar(std::abs(yi[k]), std::arg(xi[k]));
        }
        output.add(z);
    }
}

template class BasicNeuralProcessor<false>;
template class BasicNeuralProcessor<true>;
} // namespace velk::audio
