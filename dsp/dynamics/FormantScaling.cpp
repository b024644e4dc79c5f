/*
 * Moves the spectral envelope of each frame along the frequency axis while the phases stay as they
 * are. Both entry points take the processing lock and hand one spectrum to scaleSpectrum, which
 * takes magnitudes, has generateFormantSignal trace an envelope with a sliding maximum, and turns
 * the ratio of moved to original envelope into a smoothed gain per bin. The working vectors and
 * the output spectrum are members shared between frames, so the lock must be held throughout.
 * setFormat sizes them for the transform length; a spectrum of another size makes them grow on
 * demand.
 */
#include "dsp/dynamics/FormantScaling.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
FormantScaling::FormantScaling()
{
    scaling.initialize("FormantScaling", "%", 10.0f, 1000.0f, 100.0f, 1);
    width.initialize("SmoothingWidth", "Hz", 50.0f, 2000.0f, 500.0f, 0);
    setParameterSlot(FormantScalingIndex, &scaling);
    setParameterSlot(SmoothingWidthIndex, &width);
}

FormantScaling::~FormantScaling() = default;

bool FormantScaling::setFormat(const AudioFormat& input, const AudioFormat& out)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, out);
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(input.sampleRate >= 25.0))
    {
        m_frameLength = 0;
        transformSize = 0;
        return false;
    }
    rate = input.sampleRate;
    const int n = dynamics::blockSizeForRate(rate);
    transformSize = n;
    m_fftSize = n;
    m_frameLength = n;
    m_hopSize = n / 2;
    generateWindows();
    reset();
    // Room for any smoothing width, the sliding maximum and the output
    // spectrum, so that frames allocate nothing.
    kernel.reserve(size_t(n));
    updateFilters();
    const size_t bins = size_t(n / 2 + 1) * size_t(std::max(1, input.getNumOfChannels()));
    magnitudes.assign(bins, 0.0f);
    envelope.assign(bins, 0.0f);
    gain.assign(size_t(n / 2 + 1), 0.0f);
    smoothed.assign(size_t(n / 2 + 1), 0.0f);
    window.assign(size_t(n / 2 + 1), 0);
    output = ComplexSignal32(std::max(1, input.getNumOfChannels()), n / 2 + 1);
    return true;
}

// Width in Hz as a count of bins from 1 to n: 500 Hz at n = 2048 and 48000 Hz gives 21.33, so 21.
// The cap at n keeps the kernel within the capacity setFormat reserves.
int FormantScaling::widthInBins(int n) const
{
    const double r = rate > 0.0 ? rate : 48000.0;
    const int64_t l = dynamics::roundToEven(double(n) * double(width.getValue()) / r);
    return l < 2 ? 1 : int(std::min<int64_t>(l, n));
}

void FormantScaling::updateFilters()
{
    const int n = transformSize > 0 ? transformSize : 2048;
    smoothingBins = widthInBins(n);
    kernel.resize(size_t(smoothingBins));
    dynamics::normalisedHannKernel(kernel.data(), smoothingBins);
}

void FormantScaling::generateFormantSignal(const float* a, float* e, int channels, int bins)
{
    if (consumeParameterModified(SmoothingWidthIndex) || smoothingBins == 0)
        updateFilters();
    // The scaling needs no rebuild here, as scaleSpectrum reads its value for every frame.
    consumeParameterModified(FormantScalingIndex);
    // The width is in Hz: spectra of another transform size (the pitch
    // shifter's) get as many of their own bins.
    const int l = bins == transformSize / 2 + 1 ? smoothingBins : widthInBins(std::max(1, 2 * (bins - 1)));
    // With l = 21 the maximum spans 10 bins on either side of j; an even l = 22 reaches 11 ahead
    // and 10 behind.
    const int ahead = l / 2;           // bins after j
    const int behind = l - 1 - ahead;  // bins before j
    if (window.size() < size_t(bins))
        window.resize(size_t(bins));
    for (int c = 0; c < channels; ++c)
    {
        const float* row = a + size_t(c) * size_t(bins);
        float* out = e + size_t(c) * size_t(bins);
        // Monotonic queue of candidates, largest first; emptied per row, so
        // one spectrum never reaches into the next.
        int head = 0, tail = 0, next = 0;
        for (int j = 0; j < bins; ++j)
        {
            for (; next <= std::min(j + ahead, bins - 1); ++next)
            {
                // A candidate no larger than the newcomer can't win again, since it also leaves
                // the range sooner. Each bin is queued once per row, so bins entries suffice
                // without wrapping.
                while (tail > head && row[window[size_t(tail - 1)]] <= row[next])
                    --tail;
                window[size_t(tail++)] = next;
            }
            // Stops before the queue runs empty, because the last bin queued is never below j.
            while (window[size_t(head)] < j - behind)
                ++head;
            out[j] = row[window[size_t(head)]];
        }
    }
}

SpectrumList FormantScaling::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return spectrumList({scaleSpectrum(spectrum, bypass)});
}

void FormantScaling::processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (!spectra.empty() && !frames.empty())
        output.add(scaleSpectrum(spectra[0], bypass));
}

// Returns the input itself on bypass, otherwise the member output, which a later call may
// overwrite.
const ComplexSignal32& FormantScaling::scaleSpectrum(const ComplexSignal32& spectrum, bool bypass)
{
    if (bypass)
        return spectrum;
    const int channels = spectrum.getNumOfChannels(), bins = spectrum.getNumOfSamples();
    const size_t cells = size_t(channels) * size_t(bins);
    if (magnitudes.size() < cells)
    {
        magnitudes.resize(cells);
        envelope.resize(cells);
    }
    if (gain.size() < size_t(bins))
    {
        gain.resize(size_t(bins));
        smoothed.resize(size_t(bins));
    }
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
            magnitudes[size_t(c) * size_t(bins) + size_t(j)] = std::sqrt(std::norm(x[j]));
    }
    generateFormantSignal(magnitudes.data(), envelope.data(), channels, bins);
    // A buffer somebody else still holds is replaced rather than overwritten, so an earlier result
    // stays intact.
    if (output.getNumOfChannels() != channels || output.getNumOfSamples() != bins || output.getData() == nullptr ||
        output.getData().use_count() > 1)
        output = ComplexSignal32(channels, bins);
    const double factor = double(scaling.getValue()) / 100.0;
    const int l = int(kernel.size()), centre = (l - 1) / 2;
    for (int c = 0; c < channels; ++c)
    {
        const float* e = envelope.data() + size_t(c) * size_t(bins);
        for (int j = 0; j < bins; ++j)
        {
            // At 200 % bin 100 reads the envelope at bin 200, so peaks move down; below 100 % they
            // move up.
            const int64_t k = dynamics::roundToEven(double(j) * factor);
            const float moved = k < bins ? e[k] : 3.9810717e-10f; // 10^-9.6
            // Limits the change to about -16.5 to +8 dB; the 1e-10 floor avoids dividing by zero
            // in silence.
            const float g = std::clamp(moved / std::max(e[j], 1e-10f), 0.15f, 2.5f);
            gain[size_t(j)] = 20.0f * std::log10(g);
        }
        for (int j = 0; j < bins; ++j)
        {
            float sum = 0.0f;
            // Averaging is done in decibels, and beyond either end the edge bin's gain is
            // repeated.
            for (int m = 0; m < l; ++m)
                sum += kernel[size_t(m)] * gain[size_t(std::clamp(j + m - centre, 0, bins - 1))];
            smoothed[size_t(j)] = std::pow(10.0f, sum / 20.0f);
        }
        const std::complex<float>* x = spectrum.getReadPointer(c);
        std::complex<float>* y = output.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            y[j] = x[j] * smoothed[size_t(j)];
    }
    return output;
}

std::string FormantScaling::getName() const
{
    return "Formant scaling";
}
} // namespace velk::audio
