/*
 * Turns the output of a neural model into a mask per frequency bin, shaped by user controls, and
 * keeps the spectra that a panel can draw. Loading finds the model file, reads it without holding
 * the processing lock, then swaps it in under the lock and rebuilds the bin frequencies and
 * emphasis offsets. Each process call refreshes those offsets if a shelf or peak control changed
 * and hands the block to NeuralProcessor; processModelOutput shapes a frame into a part to keep
 * and its complement. A version number ties the offsets to the exponents cached between frames.
 * Failed loads go to one registry shared by all processors, which has its own mutex.
 */
#include "dsp/neural/removal/BaseRNAProcessor.h"

#include "core/dsp/IirFilter.h"
#include "core/files/File.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/restoration/FrameSizing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Files whose failed load was already reported, until one of them loads.
struct WarningRegistry
{
    // Guards the set and the sink. The counter is atomic, so it can be read without this mutex.
    std::mutex mutex;
    std::set<std::string> reported;
    std::atomic<long long> count{0};
    BaseRNAProcessor::WarningSink sink;
};

WarningRegistry& warnings()
{
    // Built on first use, which C++ makes thread-safe, so it is ready for processors created at
    // any point of start-up.
    static WarningRegistry registry;
    return registry;
}

bool haveDisplay()
{
    // A variable that is set but empty counts as absent. This looks at the environment alone and
    // opens no connection to a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0')
            return true;
    return false;
}

// Keeps the block's buffer when it is ours and large enough.
template <typename S>
void prepare(S& s, int channels, int length)
{
    // Any difference in channels or length leads to setSize. On a match the old values stay, which
    // the smoothing in updateDisplaySpectra depends on; other callers have to overwrite every bin.
    if (s.getData() == nullptr || s.getNumOfChannels() != channels || s.getNumOfSamples() != length)
        s.setSize(channels, length);
    s.ensureUnique();
}
} // namespace

BaseRNAProcessor::BaseRNAProcessor(const std::string& modelFileName, bool maskComplement)
{
    m_sensitivity.initialize("Sensitivity", "%", -100.0f, 100.0f, 0.0f, 1);
    m_maximumAttenuation.initialize("Maximum Attenuation", "dB", -60.0f, 0.0f, -60.0f, 1);
    m_lowShelfEnable.initialize("Low Shelf Enable", "", false);
    m_lowShelfFrequency.initialize("Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 100.0f, 0,
                                   ProcessorParameter::Logarithmic);
    m_lowShelfEmphasis.initialize("Low Shelf Emphasis", "%", -100.0f, 100.0f, 0.0f, 0);
    m_lowShelfSlope.initialize("Low Shelf Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0);
    m_peakEnable.initialize("Peak Enable", "", false);
    m_peakFrequency.initialize("Peak Frequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, ProcessorParameter::Logarithmic);
    m_peakEmphasis.initialize("Peak Emphasis", "%", -100.0f, 100.0f, 0.0f, 0);
    m_peakBandwidth.initialize("Peak Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    m_peakSlope.initialize("Peak Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0);
    m_highShelfEnable.initialize("High Shelf Enable", "", false);
    m_highShelfFrequency.initialize("High Shelf Frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0,
                                    ProcessorParameter::Logarithmic);
    m_highShelfEmphasis.initialize("High Shelf Emphasis", "%", -100.0f, 100.0f, 0.0f, 0);
    m_highShelfSlope.initialize("High Shelf Slope", "% / oct.", 3.0f, 96.0f, 12.0f, 0);
    m_soloNoise.initialize("Solo Noise", "", false);
    // The order here must match the parameter indices: process asks about the run from
    // LowShelfEnableIndex to HighShelfSlopeIndex, so the shelf and peak controls have to stay next
    // to each other.
    ProcessorParameter* table[numParameters] = {
        &m_sensitivity,     &m_maximumAttenuation, &m_lowShelfEnable,    &m_lowShelfFrequency,
        &m_lowShelfEmphasis, &m_lowShelfSlope,     &m_peakEnable,        &m_peakFrequency,
        &m_peakEmphasis,    &m_peakBandwidth,      &m_peakSlope,         &m_highShelfEnable,
        &m_highShelfFrequency, &m_highShelfEmphasis, &m_highShelfSlope,  &m_soloNoise};
    for (int i = 0; i < numParameters; ++i)
        setParameterSlot(i, table[i]);
    // An empty name leaves the processor without a model. Loading here runs before the constructor
    // body of a derived class, so m_expectedModelId still has its initial value and overrides of
    // derived classes are not reached.
    if (!modelFileName.empty())
        loadModel(modelFileName, maskComplement);
    setSilenceHoldFrames(silentFramesBeforeSkipping);
}

BaseRNAProcessor::~BaseRNAProcessor() = default;

std::vector<std::filesystem::path> BaseRNAProcessor::modelFolders()
{
    std::filesystem::path dataHome;
    // A relative or empty value is ignored, and the folder under the user's home is taken instead.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        dataHome = xdg;
    else
        dataHome = std::filesystem::path(
                       juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString())
                   / ".local" / "share";
    std::vector<std::filesystem::path> folders;
    // The order is the search order: a model in the user's folder hides one of the same name
    // installed for the whole system.
    for (const auto& root : {dataHome, std::filesystem::path("/usr/local/share"), std::filesystem::path("/usr/share")})
        folders.push_back(root / makerFolderName / "AIModels");
    return folders;
}

std::filesystem::path BaseRNAProcessor::resolveModelFile(const std::string& modelFileName)
{
    return resolveModelFile(modelFileName, modelFolders());
}

// Returns a path even if no folder has the file, so that the caller has a definite place to try
// and to name in its warning. An absolute file name resolves to itself, because joining a folder
// with an absolute path gives that path.
std::filesystem::path BaseRNAProcessor::resolveModelFile(const std::string& modelFileName,
                                                         const std::vector<std::filesystem::path>& folders)
{
    if (folders.empty())
        return modelFileName;
    for (const auto& folder : folders)
    {
        // With an error code, a folder that cannot be read counts as not having the file instead
        // of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / modelFileName, error))
            return folder / modelFileName;
    }
    return folders.front() / modelFileName;
}

void BaseRNAProcessor::loadModel(const std::string& modelFileName, bool maskComplement)
{
    const std::string path = resolveModelFile(modelFileName).string();
    // The file is read without the lock, so that processing never waits for it.
    neural::NeuralModel fresh;
    const bool loaded = fresh.loadModel(files::File(path), m_expectedModelId);
    {
        // Path, complement flag and model change under one lock, so a frame never meets a new
        // model with the old flag. The model comes first, since the bin table and windows depend
        // on its sizes. The calls below lock again, which the recursive mutex allows.
        const Lock lock(getProcessingLock());
        m_modelPath = path;
        m_maskComplement = maskComplement;
        if (loaded)
        {
            adoptModel(&fresh);
            updateBlockSize();
            generateWindows();
            reset();
        }
        else
        {
            // Without a working model no format is accepted.
            adoptModel(nullptr);
        }
    }
    // Reporting waits until the processing lock is released, so neither the sink nor the message
    // code can hold up audio. A success re-arms the warning for this path.
    if (loaded)
        forgetWarning(path);
    else
        reportLoadFailure(path, modelFileName);
}

long long BaseRNAProcessor::getWarningCount() noexcept
{
    // Counts reported failures: repeats for a path already in the set are not added, and
    // forgetting a path does not lower the number.
    return warnings().count.load();
}

void BaseRNAProcessor::setWarningSinkForTesting(WarningSink sink)
{
    auto& w = warnings();
    const std::lock_guard<std::mutex> lock(w.mutex);
    // An empty sink brings back the message box or the error stream.
    w.sink = std::move(sink);
}

void BaseRNAProcessor::forgetWarningsForTesting()
{
    auto& w = warnings();
    const std::lock_guard<std::mutex> lock(w.mutex);
    w.reported.clear();
}

void BaseRNAProcessor::forgetWarning(const std::string& path)
{
    auto& w = warnings();
    const std::lock_guard<std::mutex> lock(w.mutex);
    w.reported.erase(path);
}

void BaseRNAProcessor::reportLoadFailure(const std::string& path, const std::string& fileName)
{
    auto& w = warnings();
    WarningSink sink;
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        // insert gives false for a path already present, so many processors asking for the same
        // missing model cause one warning.
        if (!w.reported.insert(path).second)
            return;
        w.count.fetch_add(1);
        // The sink is copied and called after the mutex is released. It can then call the
        // functions above, which would otherwise deadlock on this non-recursive mutex.
        sink = w.sink;
    }
    const juce::String title = juce::translate("Error");
    const juce::String text = juce::translate("Unable to load the model from the file #FILENAME#.")
                                  .replace("#FILENAME#", juce::String::fromUTF8(fileName.c_str()));
    if (sink)
    {
        sink(title.toStdString(), text.toStdString());
        return;
    }
    // Never a modal box: processors are made on workers and in scanners.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && haveDisplay()
        && juce::MessageManager::callAsync([title, text] {
               // DISPLAY may name a server nobody runs: no screen, no box.
               if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
               {
                   std::cerr << title << ": " << text << std::endl;
                   return;
               }
               // Runs later on the message thread, when the reporting function may long have
               // returned; hence title and text are captured by value.
               juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
           }))
        return;
    // Reached without a message manager, without a display variable, or when the callback could
    // not be posted.
    std::cerr << title << ": " << text << std::endl;
}

bool BaseRNAProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // The base goes first because the code below reads the format it stores. A refused format
    // leaves the spectra and offsets as they were.
    if (!NeuralProcessor::setFormat(input, output))
        return false;
    clearDisplaySpectra();
    updateBlockSize();
    // The shaped masks and exponents of a frame, made before the first.
    const int channels = m_outputFormat.getNumOfChannels(), bins = getFftSize() / 2 + 1;
    // An FFT size of 0 gives 0 / 2 + 1 = 1 bin, so the test for more than one bin also covers
    // having no transform size.
    if (channels > 0 && bins > 1)
    {
        prepare(m_keep, channels, bins);
        prepare(m_removal, channels, bins);
        // Reserves room without changing the size, so the first frame still computes its exponents
        // but need not allocate for them.
        m_exponents.reserve(size_t(bins));
    }
    return true;
}

void BaseRNAProcessor::reset()
{
    NeuralProcessor::reset();
    // loadModel calls this with the lock already held, so the mutex has to stay recursive.
    const Lock lock(getProcessingLock());
    clearDisplaySpectra();
}

void BaseRNAProcessor::clearDisplaySpectra()
{
    const int channels = m_outputFormat.getNumOfChannels(), bins = getFftSize() / 2 + 1;
    // No samples (the next frame starts the smoothing), with the room of one
    // frame unless a panel still holds the buffer.
    for (Signal32* s : {&m_smoothedInput, &m_removedSpectrum})
        emptyWithRoom(*s, channels, bins < 2 ? 0 : bins);
}

void BaseRNAProcessor::updateBlockSize()
{
    const Lock lock(getProcessingLock());
    rebuildBinTable();
    m_emphasisOffsets = getEmphasisOffsets(m_binFrequencies);
    // Tells processModelOutput to recompute its exponents even if the bin count and the
    // sensitivity are the same as before.
    ++m_offsetsVersion;
}

void BaseRNAProcessor::rebuildBinTable()
{
    const int n = getFftSize();
    // The processing rate, so that the offsets sit where the panel draws them.
    const double rate = m_inputFormat.sampleRate > 0.0 ? m_inputFormat.sampleRate : m_model.getSampleRate();
    m_binFrequencies.clear();
    if (n <= 0)
        return;
    // One entry per bin from 0 Hz up to half the rate. With n = 2048 at 48000 Hz that is 1025
    // entries, the second at about 23.44 Hz and the last at 24000 Hz.
    m_binFrequencies.resize(size_t(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        m_binFrequencies[size_t(k)] = static_cast<float>(double(k) * rate / double(n));
}

Signal32 BaseRNAProcessor::getEmphasisOffsets(const std::vector<float>& frequencies) const
{
    const int n = int(frequencies.size());
    const bool low = m_lowShelfEnable.getValue(), peak = m_peakEnable.getValue(),
               high = m_highShelfEnable.getValue();
    // With all filters off the offsets are zero, which is also what a response of 1 gives in
    // decibels.
    if (!low && !peak && !high)
        return Signal32(1, n, 0.0f);
    Signal32 row(1, n, 1.0f);
    // The responses are multiplied, so they add up once converted to decibels. Emphasis is passed
    // as a tenth of its percentage and slope as a sixth: 50 % becomes 5, and 12 % per octave
    // becomes 2.
    if (low)
        row = row * Butterworth::evaluateLowShelfFilter(frequencies, m_lowShelfEmphasis.getValue() / 10.0f,
                                                        m_lowShelfFrequency.getValue(),
                                                        m_lowShelfSlope.getValue() / 6.0f, 0.0f);
    // The peak's exponent stays 2 whatever "Peak Slope" holds, as presets expect.
    if (peak)
        row = row * Butterworth::evaluatePeakFilter(frequencies, m_peakEmphasis.getValue() / 10.0f,
                                                    m_peakFrequency.getValue(), m_peakBandwidth.getValue(), 2.0f);
    if (high)
        row = row * Butterworth::evaluateHighShelfFilter(frequencies, m_highShelfEmphasis.getValue() / 10.0f,
                                                         m_highShelfFrequency.getValue(),
                                                         m_highShelfSlope.getValue() / 6.0f, 0.0f);
    Signal32 offsets = Signal32::toDecibel(row);
    float* e = offsets.getWritePointer(0);
    // Brings decibels to the scale of the sensitivity term in processModelOutput: 10 dB gives
    // 0.75, the same as a sensitivity of 100 (0.0075 * 100), so the two can simply be added.
    for (int k = 0; k < n; ++k)
        e[k] = e[k] * 0.0075f * 10.0f;
    return offsets;
}

Signal32 BaseRNAProcessor::process(const Signal32& input, bool bypass)
{
    {
        const Lock lock(getProcessingLock());
        const int count = getNumOfParameters();
        // The first shelf control has index 2, so at least three parameters must exist; the upper
        // index is cut to the last one present.
        if (count >= 3 && wereParametersModified(LowShelfEnableIndex, std::min(int(HighShelfSlopeIndex), count - 1)))
        {
            m_emphasisOffsets = getEmphasisOffsets(m_binFrequencies);
            ++m_offsetsVersion;
        }
        // Must follow the check above, which would otherwise find the change marks already
        // cleared.
        consumeParametersModified(0, count - 1);
    }
    return NeuralProcessor::process(input, bypass);
}

ComplexSignal32 BaseRNAProcessor::processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput)
{
    const int bins = modelOutput.getNumOfSamples();
    const int channels = std::min(m_outputFormat.getNumOfChannels(), modelOutput.getNumOfChannels());
    prepare(m_keep, channels, bins);
    prepare(m_removal, channels, bins);

    // The exponents B = e^s per bin change only with "Sensitivity" and the
    // offsets: they are kept between frames.
    const float sensitivity = m_sensitivity.getValue();
    if (int(m_exponents.size()) != bins || sensitivity != m_exponentSensitivity
        || m_exponentOffsetsVersion != m_offsetsVersion)
    {
        // The offsets are used only if they cover every bin; otherwise the sensitivity acts alone.
        const float* offsets = m_emphasisOffsets.getNumOfSamples() >= bins && m_emphasisOffsets.getData() != nullptr
                                   ? m_emphasisOffsets.getReadPointer(0)
                                   : nullptr;
        m_exponents.resize(size_t(bins));
        for (int k = 0; k < bins; ++k)
        {
            // s = 0 gives B = 1, which leaves the mask as it is. A sensitivity of 100 gives s =
            // 0.75 and B of about 2.117, one of -100 gives B of about 0.472.
            const float s = 0.0075f * sensitivity + (offsets != nullptr ? offsets[k] : 0.0f);
            m_exponents[size_t(k)] = static_cast<float>(std::exp(double(s)));
        }
        m_exponentSensitivity = sensitivity;
        m_exponentOffsetsVersion = m_offsetsVersion;
    }

    // The lowest gain as a linear factor: -60 dB gives 0.001. At 0 dB it is 1, so the mask becomes
    // 1 in every bin and nothing is removed.
    const float g = static_cast<float>(std::pow(10.0, double(m_maximumAttenuation.getValue()) / 20.0));
    const float* exponents = m_exponents.data();
    constexpr float pi = 3.1415927f;
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* m = modelOutput.getReadPointer(c);
        std::complex<float>* keep = m_keep.getWritePointer(c);
        std::complex<float>* removal = m_removal.getWritePointer(c);
        // A model of fewer channels gives copies of one row: shaped once.
        if (c > 0 && std::memcmp(m, modelOutput.getReadPointer(c - 1), sizeof(std::complex<float>) * size_t(bins)) == 0)
        {
            // Channels are handled in rising order, so the row before this one is already
            // finished.
            std::copy_n(m_keep.getReadPointer(c - 1), bins, keep);
            std::copy_n(m_removal.getReadPointer(c - 1), bins, removal);
            continue;
        }
        // The only per-bin scalar loop. A' e^{iP} = M' (w + 1e-12)^(B - 1):
        // the shaping scales the complex value, so its phase is kept without
        // taking it apart.
        for (int k = 0; k < bins; ++k)
        {
            const std::complex<float> v = m_maskComplement ? -1.0f * m[k] + 1.0f : m[k];
            const float b = exponents[k];
            float factor = 1.0f;
            if (b != 1.0f)
            {
                const float a = std::sqrt(v.real() * v.real() + v.imag() * v.imag());
                // For B above 1 the magnitude first passes through an S-curve that keeps 0, 0.5
                // and 1 in place and pushes other values towards the nearer end.
                const float w = b < 1.0f ? a : 0.5f - 0.5f * std::cos(pi * a);
                // With a = 0.5 and B = 2.117 the factor is 0.5^1.117, about 0.461, and the
                // magnitude falls to about 0.23: more sensitivity, more removal. The small
                // constant matters for B below 1, where a zero magnitude would otherwise give
                // infinity, and zero times infinity is NaN.
                factor = std::pow(w + 1e-12f, b - 1.0f);
            }
            // Maps 0..1 onto g..1, so a mask of 0 still lets g through and a mask of 1 stays 1.
            keep[k] = v * ((1.0f - g) * factor) + g;
            // The complex complement: both masks add up to 1 in each bin, so soloed noise is what
            // the normal output leaves out.
            removal[k] = -1.0f * keep[k] + 1.0f;
        }
    }
    // The display gets the removal mask in both modes, so switching solo does not change what is
    // drawn.
    updateDisplaySpectra(input, m_removal);
    return m_soloNoise.getValue() ? m_removal : m_keep;
}

void BaseRNAProcessor::updateDisplaySpectra(const ComplexSignal32& input, const ComplexSignal32& removal)
{
    const int channels = std::min(input.getNumOfChannels(), removal.getNumOfChannels());
    const int bins = std::min(input.getNumOfSamples(), removal.getNumOfSamples());
    const int n = getFftSize();
    const double rate = m_inputFormat.sampleRate;
    // Written as a negation so that a NaN rate is refused too.
    if (channels <= 0 || bins <= 0 || n <= 0 || !(rate > 0.0))
        return;
    const float scale = 4.0f / float(n);
    // The share of a gap left after one hop, for a fall of 96 dB per second. A hop of 512 at 48000
    // Hz is 1.024 dB, so d is about 0.889.
    const auto d = static_cast<float>(std::pow(10.0, (-double(getHopSize()) * 96.0 / rate) / 20.0));
    // Has to be worked out before prepare, which sets the sizes and would hide that no earlier
    // frame exists.
    const bool first = m_smoothedInput.getData() == nullptr || m_smoothedInput.getNumOfSamples() == 0
                       || m_smoothedInput.getNumOfChannels() != channels || m_smoothedInput.getNumOfSamples() != bins;
    // Copies the panel holds keep their contents: a shared buffer is copied first.
    prepare(m_smoothedInput, channels, bins);
    prepare(m_removedSpectrum, channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = input.getReadPointer(c);
        const std::complex<float>* r = removal.getReadPointer(c);
        float* sm = m_smoothedInput.getWritePointer(c);
        float* out = m_removedSpectrum.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float current = std::sqrt(x[k].real() * x[k].real() + x[k].imag() * x[k].imag()) * scale;
            if (first)
                sm[k] = current;
            else
            {
                const float diff = current - sm[k];
                // Rises are followed at once and falls gradually: from 1 to an input of 0, the
                // next value is d, about 0.889 in the example above.
                sm[k] = sm[k] + std::max(diff, 0.0f) + (1.0f - d) * std::min(diff, 0.0f);
            }
            // Only the input is smoothed; the removal mask is that of the current frame.
            out[k] = sm[k] * std::sqrt(r[k].real() * r[k].real() + r[k].imag() * r[k].imag());
        }
    }
}

juce::Component* BaseRNAProcessor::createUserInterface()
{
    // The processor keeps no pointer to the panel and does not delete it, so that is left to the
    // caller.
    return new BaseRNAUI(this);
}
} // namespace velk::audio
