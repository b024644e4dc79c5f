/*
 * Turns each spectrum into magnitudes and phases, builds every enabled voice from them and sums
 * the voices into one output spectrum. shiftSpectrum() does the frame's shared work (parameter
 * changes, phase advances, peaks, envelope), and processVoice() then reads those results, so it
 * depends on that order. Between frames the class keeps the last analysis phases and magnitudes
 * and a running phase per voice. Bin maps are rebuilt only when a voice's ratio or the number of
 * bins changes. With timbre kept, the envelope is divided out before the voices and multiplied
 * back once after their sum.
 */
#include "dsp/dynamics/PitchScaleModification.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
std::string named(const char* prefix, int n)
{
    return std::string(prefix) + std::to_string(n);
}

constexpr double twoPi = 2.0 * std::numbers::pi;
} // namespace

PitchScaleModification::PitchScaleModification()
{
    for (int n = 0; n < numVoices; ++n)
    {
        // Only voice 0 starts enabled. The slot bases lie four apart, one slot per voice, so
        // numVoices cannot grow without moving them.
        enableVoice[size_t(n)].initialize(named("EnableVoice", n), "", {"Off", "On"}, n == 0);
        interval[size_t(n)].initialize(named("TransposeInterval", n), "", 0, 12, 0, 0);
        direction[size_t(n)].initialize(named("TransposeDirection", n), "", Up, Down, Up, 0);
        fineTuning[size_t(n)].initialize(named("FineTuning", n), "", -100.0f, 100.0f, 0.0f, 0);
        volume[size_t(n)].initialize(named("Volume", n), "", -48.0f, 12.0f, 0.0f, 0);
        pan[size_t(n)].initialize(named("Pan", n), "", -100.0f, 100.0f, 0.0f, 0);
        setParameterSlot(EnableVoiceBase + n, &enableVoice[size_t(n)]);
        setParameterSlot(TransposeIntervalBase + n, &interval[size_t(n)]);
        setParameterSlot(TransposeDirectionBase + n, &direction[size_t(n)]);
        setParameterSlot(FineTuningBase + n, &fineTuning[size_t(n)]);
        setParameterSlot(VolumeBase + n, &volume[size_t(n)]);
        setParameterSlot(PanBase + n, &pan[size_t(n)]);
    }
    maintainTimbre.initialize("MaintainTimbre", "", {"Off", "On"}, true);
    timbreSmoothing.initialize("TimbreSmoothing", "Hz", 10.0f, 2000.0f, 500.0f, 1);
    setParameterSlot(MaintainTimbreIndex, &maintainTimbre);
    setParameterSlot(TimbreSmoothingIndex, &timbreSmoothing);
    m_lowLatencyWindow = false;
}

PitchScaleModification::~PitchScaleModification() = default;

bool PitchScaleModification::setFormat(const AudioFormat& input, const AudioFormat& out)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, out);
    // Written as a negation so that a NaN rate is refused too.
    if (input.getNumOfChannels() != out.getNumOfChannels() || !(input.sampleRate >= 12.5))
    {
        m_frameLength = 0; // passes blocks through until a format is accepted
        return false;
    }
    // Frames last about 80 ms: 44100 / 12.5 = 3528 gives 4096 samples and a hop of 512. The cap
    // keeps the cast within range for huge rates.
    const int n = dynamics::nearestPowerOfTwo(static_cast<int64_t>(std::min(input.sampleRate / 12.5, 1.0e8)));
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = std::max(1, n / 8);
    generateWindows();
    reset();
    formants.setFormat(input, out);
    formants.setParameterValue(FormantScaling::SmoothingWidthIndex, timbreSmoothing.getValue());
    reset();
    updateMapScale(true);
    const int channels = input.getNumOfChannels(), bins = n / 2 + 1;
    // Sized here, ahead of the first frame; shiftSpectrum() resizes them only if a spectrum
    // arrives in another shape.
    const size_t cells = size_t(channels) * size_t(bins);
    magnitude.assign(cells, 0.0f);
    phase.assign(cells, 0.0f);
    advance.assign(cells, 0.0f);
    envelope.assign(cells, 0.0f);
    mapped.assign(size_t(bins), 0.0f);
    peaks.clear();
    peaks.reserve(cells);
    return true;
}

void PitchScaleModification::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseSpectralProcessor::flush();
}

double PitchScaleModification::getVoiceRatio(int n) const
{
    // The direction turns the interval alone, not the fine tuning: 7 semitones down with +50 cents
    // is -6.5 semitones, a ratio of about 0.687.
    const double s = direction[size_t(n)].getValue() != Up ? -1.0 : 1.0;
    return std::exp2((double(fineTuning[size_t(n)].getValue()) / 100.0 + s * double(interval[size_t(n)].getValue())) / 12.0);
}

void PitchScaleModification::updateMapScale(bool force)
{
    const int bins = std::max(1, m_fftSize.load() / 2 + 1);
    for (int n = 0; n < numVoices; ++n)
    {
        // Each flag is read on the left of ||, so all three are consumed. Were changed on the
        // left, the short circuit would leave flags set and rebuild the map again on a later
        // frame.
        bool changed = consumeParameterModified(TransposeIntervalBase + n);
        changed = consumeParameterModified(FineTuningBase + n) || changed;
        changed = consumeParameterModified(TransposeDirectionBase + n) || changed;
        if (!(changed || force || maps[size_t(n)].getNumBins() != bins))
            continue;
        const double r = getVoiceRatio(n);
        ratios[size_t(n)] = r;
        maps[size_t(n)].createInterpolationMap(bins, bins, [r](double p) { return p / r; });
        // Source bin of every output bin: j / r to the nearest, at least 1.
        auto& source = sourceBins[size_t(n)];
        source.resize(size_t(bins));
        for (int j = 0; j < bins; ++j)
        {
            const int64_t t = dynamics::roundToEven(double(j) / r);
            // The upper limit is bins, one past the last bin, and marks an output bin without a
            // source; processVoice() skips it. With 2049 bins and r = 0.5, bin 1500 would need bin
            // 3000 and gets 2049.
            source[size_t(j)] = int(std::clamp<int64_t>(t < 2 ? 1 : t, 1, int64_t(bins)));
        }
    }
}

void PitchScaleModification::processVoice(int n, int channels, int bins)
{
    // Adds one voice to output, which must already be cleared. Needs the maps from
    // updateMapScale() and the magnitudes, advances and peaks of the current frame, with
    // previousMagnitude still from the frame before.
    const double r = ratios[size_t(n)];
    // The phase that bin 1 gains in one hop; bin t gains t times as much. With a hop of an eighth
    // of the frame it is pi / 4.
    const double omega = twoPi * double(m_hopSize.load()) / double(m_frameLength.load());
    auto& s = voicePhase[size_t(n)];
    const size_t cells = size_t(channels) * size_t(bins);
    // A voice without phases of this shape, as on the first frame, starts from the measured ones.
    if (s.size() != cells)
        s = phase;
    const auto& entries = maps[size_t(n)].getEntries();
    const float level = std::pow(10.0f, volume[size_t(n)].getValue() / 20.0f);
    const float p = pan[size_t(n)].getValue() / 100.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* a = magnitude.data() + size_t(c) * size_t(bins);
        const float* ph = phase.data() + size_t(c) * size_t(bins);
        const float* d = advance.data() + size_t(c) * size_t(bins);
        const float* prev = previousMagnitude.data() + size_t(c) * size_t(bins);
        float* sc = s.data() + size_t(c) * size_t(bins);
        // 1. The magnitudes moved along frequency.
        for (int j = 0; j < bins && j < int(entries.size()); ++j)
        {
            const auto& e = entries[size_t(j)];
            float sum = 0.0f;
            for (int k = e.start; k < e.end && k < bins; ++k)
                sum += e.weights[size_t(k - e.start)] * a[k];
            mapped[size_t(j)] = sum;
        }
        // 4. Phases.
        sc[0] = ph[0];
        const int* source = sourceBins[size_t(n)].data();
        for (int j = 1; j < bins; ++j)
        {
            const int t = source[j];
            if (t >= bins)
                continue;
            // A jump in level by more than half counts as an onset: the voice takes the measured
            // phase, since carrying the old one forward would smear the attack.
            if (a[t] > 1.5f * prev[t])
                sc[j] = ph[j];
            else
            {
                // w is the deviation from the expected advance, wrapped to within half a turn. For
                // t = 10 and omega = pi / 4, 2.5 pi is expected; a measured 0.6 pi leaves -1.9 pi,
                // wrapped to 0.1 pi. The true advance is 2.6 pi, and r = 2 makes it 5.2 pi.
                double w = double(d[t]) - double(t) * omega;
                w -= twoPi * std::floor(w / twoPi + 0.5);
                const double next = double(sc[j]) + r * (double(t) * omega + w);
                // Kept within one turn so that single precision holds it.
                sc[j] = float(next - twoPi * std::floor(next / twoPi));
            }
        }
        // 5. Peak locking.
        for (const Peak& pk : peaks)
            if (pk.channel == c && bins >= 3)
            {
                // The limits keep both neighbours inside the spectrum. They are set half a turn
                // from the peak, and these phases stay in voicePhase as the start for the next
                // frame.
                const int64_t t = std::clamp<int64_t>(dynamics::roundToEven(double(pk.bin) * r), 1, bins - 2);
                sc[t - 1] = sc[t] - float(std::numbers::pi);
                sc[t + 1] = sc[t] - float(std::numbers::pi);
            }
        // 6-8. Level, pan, and into the sum.
        float g = level;
        // Pan only lowers the far side and applies to two channels alone: +50 gives gains of 0.5
        // left and 1 right.
        if (channels == 2)
            g *= c == 0 ? std::min(1.0f, 1.0f - p) : std::min(1.0f, 1.0f + p);
        std::complex<float>* y = output.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            y[j] += std::polar(mapped[size_t(j)] * g, sc[j]);
    }
}

SpectrumList PitchScaleModification::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return spectrumList({shiftSpectrum(spectrum, bypass)});
}

void PitchScaleModification::processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Only the first spectrum is used. The parameter output hides the member of that name, which
    // shiftSpectrum() fills.
    if (!spectra.empty() && !frames.empty())
        output.add(shiftSpectrum(spectra[0], bypass));
}

const ComplexSignal32& PitchScaleModification::shiftSpectrum(const ComplexSignal32& spectrum, bool bypass)
{
    // Returns before any state is touched: parameter changes stay pending, and the stored phases
    // remain those of the last frame that was not bypassed.
    if (bypass)
        return spectrum;
    const int channels = spectrum.getNumOfChannels(), bins = spectrum.getNumOfSamples();
    const size_t cells = size_t(channels) * size_t(bins);
    if (consumeParameterModified(TimbreSmoothingIndex))
        formants.setParameterValue(FormantScaling::SmoothingWidthIndex, timbreSmoothing.getValue());
    updateMapScale(false);
    std::array<bool, numVoices> switched{};
    for (int n = 0; n < numVoices; ++n)
        switched[size_t(n)] = consumeParameterModified(EnableVoiceBase + n);
    // Clears the remaining flags, so it must come after the calls that look at single ones. Level
    // and pan need no flag because processVoice() reads them for each frame.
    consumeParametersModified(0, getNumOfParameters() - 1);

    // A new shape (format change) starts the stored spectra again.
    if (channels != layoutChannels || bins != layoutBins)
    {
        layoutChannels = channels;
        layoutBins = bins;
        previousPhase.clear();
        previousMagnitude.clear();
        for (auto& v : voicePhase)
            v.clear();
        magnitude.resize(cells);
        phase.resize(cells);
        advance.resize(cells);
        envelope.resize(cells);
        mapped.resize(size_t(bins));
        peaks.reserve(cells);
    }
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
        {
            const size_t i = size_t(c) * size_t(bins) + size_t(j);
            magnitude[i] = std::sqrt(std::norm(x[j]));
            phase[i] = std::arg(x[j]);
            total += magnitude[i];
        }
    }
    // A voice that is off does not advance its phases, so after a switch they are taken anew from
    // this frame.
    for (int n = 0; n < numVoices; ++n)
        if (switched[size_t(n)])
            voicePhase[size_t(n)] = phase;
    if (previousPhase.size() != cells)
    {
        // With no frame before, the advances below come out as zero.
        previousPhase = phase;
        previousMagnitude = magnitude;
    }
    for (size_t i = 0; i < cells; ++i)
        advance[i] = phase[i] - previousPhase[i];

    peaks.clear();
    // With 4096-sample frames and 2049 bins this is about five times the mean magnitude per bin.
    // Peaks are sought before the envelope is divided out, which would flatten them. In silence no
    // bin exceeds 0, so none is found.
    const double threshold = 10.0 * (total / std::max(channels, 1)) / double(m_fftSize.load());
    if (bins >= 3)
        for (int c = 0; c < channels; ++c)
        {
            const float* a = magnitude.data() + size_t(c) * size_t(bins);
            for (int l = 1; l <= bins - 2; ++l)
                if (a[l] > threshold && a[l] > std::max(a[l - 1], a[l + 1]))
                    peaks.push_back({c, l});
        }

    const bool timbre = maintainTimbre.getValue();
    if (timbre)
    {
        formants.generateFormantSignal(magnitude.data(), envelope.data(), channels, bins);
        for (size_t i = 0; i < cells; ++i)
        {
            // Keeps the division defined where the envelope is zero; the same raised value is
            // multiplied back later.
            envelope[i] += 1e-12f;
            magnitude[i] /= envelope[i];
        }
    }
    // A buffer that someone else still holds is replaced, not overwritten, so a spectrum returned
    // earlier keeps its contents.
    if (output.getNumOfChannels() != channels || output.getNumOfSamples() != bins || output.getData() == nullptr ||
        output.getData().use_count() > 1)
        output = ComplexSignal32(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::fill(output.getWritePointer(c), output.getWritePointer(c) + bins, std::complex<float>(0.0f, 0.0f));
    for (int n = 0; n < numVoices; ++n)
        if (enableVoice[size_t(n)].getValue())
            processVoice(n, channels, bins);
    // Stored only after the voices have run, since they compare with the previous frame. With
    // timbre kept, the magnitudes are stored with the envelope divided out, like those they will
    // be compared with.
    previousPhase = phase;
    previousMagnitude = magnitude;
    if (timbre)
        for (int c = 0; c < channels; ++c)
        {
            std::complex<float>* y = output.getWritePointer(c);
            for (int j = 0; j < bins; ++j)
                y[j] *= envelope[size_t(c) * size_t(bins) + size_t(j)];
        }
    return output;
}

std::string PitchScaleModification::getName() const
{
    return "Change pitch";
}
} // namespace velk::audio
