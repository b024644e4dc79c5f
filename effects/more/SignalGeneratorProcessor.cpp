/*
 * Synthesises tones and noise into a block of its own, taking no sample values from the input
 * unless bypassed. setFormat() has to run first: it seeds the noise source, sizes the filter
 * states and computes the high-pass, and process() then picks the tone or the noise path and
 * applies the level. Phase, sweep position and filter states carry over between blocks, so the
 * signal continues without a break at block borders. The panel reaches the processor through its
 * numbered parameters.
 */
#include "effects/more/SignalGeneratorProcessor.h"

#include "dsp/dynamics/BlockBuffers.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace velk::audio
{
const UUID SignalGeneratorProcessor::m_uuid = processor_ids::SignalGeneratorProcessor;

namespace
{
// Wide enough for "1000.00 Hz" and "3600.00 seconds" beside the slider.
constexpr int valueBoxWidth = 110;

// A range test that relies on the three tonal types being the first and consecutive enum values; a
// new type placed among them would change the path taken.
bool isTonal(int32_t type) noexcept
{
    return type >= SignalGeneratorProcessor::Sine && type <= SignalGeneratorProcessor::LinearSweep;
}
} // namespace

SignalGeneratorProcessor::SignalGeneratorProcessor()
{
    duration.initialize("SignalDuration", "seconds", 0.01f, 3600.0f, 10.0f, 2);
    type.initialize("SignalType", "", Sine, BrownNoise, Sine, 0);
    level.initialize("SignalLevel", "", -96.0f, 12.0f, -12.0f, 2);
    // The lower limit stays above zero because the exponential sweep divides by the start
    // frequency.
    startFrequency.initialize("StartFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2);
    endFrequency.initialize("EndFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2);
    setParameterSlot(SignalDuration, &duration);
    setParameterSlot(SignalTypeIndex, &type);
    setParameterSlot(SignalLevel, &level);
    setParameterSlot(StartFrequency, &startFrequency);
    setParameterSlot(EndFrequency, &endFrequency);
    // About 0.328 and 0.0427, or -9.7 dB and -27.4 dB. They scale the filtered noise down before
    // the user's level is applied.
    pinkGain = float(std::pow(10.0, -0.4845));
    brownGain = float(std::pow(10.0, -1.37));
    initializePresetHandling(this);
}

SignalGeneratorProcessor::~SignalGeneratorProcessor() = default;

bool SignalGeneratorProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // A false result does not end the method: the state below is rebuilt either way and the result
    // is returned at the end.
    const bool result = BaseAudioProcessor::setFormat(input, output);
    const int channels = std::max(input.getNumOfChannels(), 0);
    noiseGenerator.initializeGaussian(channels, 1.0f, 0.0f, static_cast<unsigned>(std::rand()));
    noiseFilterState = Signal32(channels, 7, 0.0f);
    // Without a positive rate the taps stay zero, which makes brown noise silent.
    highPassTaps = {};
    if (input.sampleRate > 0.0)
    {
        // The last argument is 1/sqrt(2), the Q of a Butterworth response. Dividing all taps by a0
        // spares the sample loop that division.
        const auto c = IirCoefficients::createHighPass(20.0, input.sampleRate, 0.7071067811865);
        const double a0 = c.denominator.at(0);
        highPassTaps = {c.numerator.at(0) / a0, c.numerator.at(1) / a0, c.numerator.at(2) / a0,
                        c.denominator.at(1) / a0, c.denominator.at(2) / a0};
    }
    highPassState.assign(size_t(channels) * 2, 0.0);
    // The parameter named output hides the member, so this-> is required to reach the block.
    dynamics::reserveBlockFor(*this, this->output);
    // Reads the rate through getInputFormat(), so it has to follow the base call.
    reset();
    return result;
}

void SignalGeneratorProcessor::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
}

ProcessingInfo SignalGeneratorProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Generator;
    const double n = double(duration.getValue()) * getInputFormat().sampleRate;
    // The cast truncates, so half a sample is added first: 2.5 s at 11025 Hz is 27562.5 and
    // becomes 27563.
    info.generatedLength = static_cast<int64_t>(n > 0.0 ? n + 0.5 : n - 0.5);
    return info;
}

void SignalGeneratorProcessor::reset()
{
    // Restarts the tone and the sweep. The noise filter states are not touched here; setFormat()
    // clears those.
    phaseSum = 0.0;
    sweepPosition = 0.0;
    const double period = double(duration.getValue()) * getInputFormat().sampleRate;
    // The share of the sweep covered by one sample: 10 s at 48000 Hz gives 1/480000. An empty
    // period gives 0, which holds a sweep at its start frequency.
    positionIncrement = period > 0.0 ? 1.0 / period : 0.0;
}

Signal32 SignalGeneratorProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    // Must be tested before the loop below clears the flag. A new duration changes the sweep's
    // speed from here on but keeps the position reached.
    if (duration.isModified())
    {
        const double period = double(duration.getValue()) * getInputFormat().sampleRate;
        positionIncrement = period > 0.0 ? 1.0 / period : 0.0;
    }
    for (ProcessorParameter* p : {static_cast<ProcessorParameter*>(&duration), static_cast<ProcessorParameter*>(&type),
                                  static_cast<ProcessorParameter*>(&level),
                                  static_cast<ProcessorParameter*>(&startFrequency),
                                  static_cast<ProcessorParameter*>(&endFrequency)})
        p->clearModified();

    const int n = std::max(input.getNumOfSamples(), 0);
    const int32_t kind = type.getValue();
    Signal32& out = output;
    if (isTonal(kind))
    {
        dynamics::prepareBlock(out, std::max(input.getNumOfChannels(), 0), n);
        generateTone(out, kind);
    }
    else
    {
        // The noise path takes its channel count from the generator as set up in setFormat(), the
        // tone path from the input block.
        dynamics::prepareBlock(out, noiseGenerator.getNumChannels(), n);
        generateNoise(out, kind, n);
    }
    // Decibels to a linear factor: -12 dB gives about 0.251.
    const float gain = static_cast<float>(std::pow(10.0f, level.getValue() / 20.0f));
    for (int c = 0; c < out.getNumOfChannels(); ++c)
    {
        float* p = out.getWritePointer(c);
        for (int i = 0; i < out.getNumOfSamples(); ++i)
            p[i] *= gain;
    }
    return out;
}

void SignalGeneratorProcessor::generateTone(Signal32& out, int32_t kind)
{
    const double rate = getInputFormat().sampleRate;
    // phaseSum adds up frequencies in Hz, and this factor turns the sum into radians. At 48000 Hz
    // a 1000 Hz sine reaches 48000, one full cycle, after 48 samples. Summing keeps the phase
    // continuous when the frequency changes.
    const double toPhase = rate > 0.0 ? 2.0 * std::numbers::pi / rate : 0.0;
    const int channels = out.getNumOfChannels();
    for (int i = 0; i < out.getNumOfSamples(); ++i)
    {
        const float v = static_cast<float>(std::sin(toPhase * phaseSum));
        for (int c = 0; c < channels; ++c)
            out.getWritePointer(c)[i] = v;
        // Type and frequencies are read again for each sample, so a change takes effect within the
        // block.
        kind = type.getValue();
        const float s = startFrequency.getValue(), e = endFrequency.getValue();
        if (kind == Sine)
            phaseSum += s;
        else if (kind == ExponentialSweep)
            phaseSum += double(s) * std::pow(double(e / s), sweepPosition);
        else if (kind == LinearSweep)
            phaseSum += double(s) + double(e - s) * sweepPosition;
        // Wraps at 1, so a run longer than the duration starts the sweep again.
        sweepPosition = std::fmod(sweepPosition + positionIncrement, 1.0);
    }
}

namespace
{
// One channel's running sum and high-pass, its state held in locals over the
// block (the block's rows could alias the state otherwise).
struct BrownChannel
{
    // White noise on entry, brown noise on return.
    float* samples;
    float* sum;
    double* state;
};

// Brown noise for channels side by side: each channel's recursion waits on
// its previous sample, so two channels in one loop run at the speed of one.
template <size_t count>
void brownBlock(const std::array<BrownChannel, count>& channels, float gain, const std::array<double, 5>& taps, int n)
{
    // The order must match the one in which setFormat() fills highPassTaps.
    const auto [b0, b1, b2, a1, a2] = taps;
    float sum[count];
    double z0[count], z1[count];
    for (size_t c = 0; c < count; ++c)
    {
        sum[c] = *channels[c].sum;
        z0[c] = channels[c].state[0];
        z1[c] = channels[c].state[1];
    }
    for (int j = 0; j < n; ++j)
        for (size_t c = 0; c < count; ++c)
        {
            // The running sum turns white noise brown but drifts without limit; the high-pass
            // removes that drift.
            sum[c] += channels[c].samples[j];
            const double x = double(gain * sum[c]);
            const double y = b0 * x + z0[c];
            // Uses z1 from the previous sample, so it has to come before z1 is updated.
            z0[c] = b1 * x - a1 * y + z1[c];
            z1[c] = b2 * x - a2 * y;
            channels[c].samples[j] = float(y);
        }
    // Stored back so that the next block continues from here without a jump.
    for (size_t c = 0; c < count; ++c)
    {
        *channels[c].sum = sum[c];
        channels[c].state[0] = z0[c];
        channels[c].state[1] = z1[c];
    }
}

// Pink noise for one channel, its seven states in locals over the block.
void pinkBlock(float* p, float* state, float gain, int n)
{
    float b0 = state[0], b1 = state[1], b2 = state[2], b3 = state[3], b4 = state[4], b5 = state[5], b6 = state[6];
    for (int j = 0; j < n; ++j)
    {
        const float x = p[j];
        // Six one-pole filters with staggered corners add up to roughly -3 dB per octave. The
        // coefficients are fixed, so the corners move with the sample rate.
        b0 = 0.99886f * b0 + 0.0555179f * x;
        b1 = 0.99332f * b1 + 0.0750759f * x;
        b2 = 0.969f * b2 + 0.153852f * x;
        b3 = 0.8665f * b3 + 0.3104856f * x;
        b4 = 0.55f * b4 + 0.5329522f * x;
        b5 = -0.7616f * b5 - 0.016898f * x;
        p[j] = (0.5362f * x + b0 + b1 + b2 + b3 + b4 + b5 + b6) * gain;
        // Set after the output is formed, so it contributes the previous sample.
        b6 = 0.115926f * x;
    }
    const float after[7] = {b0, b1, b2, b3, b4, b5, b6};
    std::copy(after, after + 7, state);
}
} // namespace

void SignalGeneratorProcessor::generateNoise(Signal32& out, int32_t kind, int n)
{
    // White noise is finished after this step; the other two types filter it in place.
    for (int c = 0; c < out.getNumOfChannels(); ++c)
        noiseGenerator.fillVector(out.getWritePointer(c), n);
    const int channels = std::min(out.getNumOfChannels(), noiseFilterState.getNumOfChannels());
    if (kind == BrownNoise)
    {
        const auto channel = [&](int c) {
            // The running sum uses the first of the seven columns that hold the pink filter's
            // states.
            return BrownChannel{out.getWritePointer(c), noiseFilterState.getWritePointer(c),
                                highPassState.data() + 2 * c};
        };
        // Five channels run as (0, 1), (2, 3) and then 4 alone.
        int c = 0;
        for (; c + 2 <= channels; c += 2)
            brownBlock<2>({channel(c), channel(c + 1)}, brownGain, highPassTaps, n);
        if (c < channels)
            brownBlock<1>({channel(c)}, brownGain, highPassTaps, n);
    }
    else if (kind == PinkNoise)
        for (int c = 0; c < channels; ++c)
            pinkBlock(out.getWritePointer(c), noiseFilterState.getWritePointer(c), pinkGain, n);
}

std::string SignalGeneratorProcessor::getName() const
{
    return "Signal Generator";
}

UUID SignalGeneratorProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* SignalGeneratorProcessor::createUserInterface()
{
    return new SignalGeneratorUI(this);
}

// ---------------------------------------------------------------------------

SignalGeneratorUI::SignalGeneratorUI(SignalGeneratorProcessor* processor) : ProcessorUI(processor), generator(processor)
{
    using P = SignalGeneratorProcessor;
    namespace pf = panel_frame;
    const std::pair<juce::Label*, std::pair<const char*, const char*>> labels[] = {
        {&typeLabel, {"signalTypeLabel", "Signal type:"}},
        {&durationLabel, {"durationLabel", "Duration (seconds):"}},
        {&amplitudeLabel, {"amplitudeLabel", "Amplitude (dB):"}},
        {&startLabel, {"startFrequencyLabel", "Start frequency (Hz):"}},
        {&endLabel, {"endFrequencyLabel", "End frequency (Hz):"}}};
    for (const auto& [label, texts] : labels)
    {
        pf::setUpLabel(*label, texts.first, texts.second, 15.0f);
        addAndMakeVisible(*label);
    }
    // Ids are the signal type plus one, because JUCE reserves id 0 for no selection. The items
    // must keep the enum's order, since comboBoxChanged() uses the index as the type.
    pf::setUpComboBox(typeCombo, "signalTypeCombo",
                      {{"Sine", 1},
                       {"Exponential sweep", 2},
                       {"Linear sweep", 3},
                       {"White noise", 4},
                       {"Pink noise", 5},
                       {"Brown noise", 6}});
    typeCombo.addListener(this);
    addAndMakeVisible(typeCombo);

    const std::pair<ProcessorParameterSlider*, int> sliders[] = {
        {&amplitudeSlider, P::SignalLevel}, {&startSlider, P::StartFrequency},
        {&endSlider, P::EndFrequency}, {&durationSlider, P::SignalDuration}};
    for (const auto& [slider, index] : sliders)
    {
        pf::setUpSlider(*slider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, valueBoxWidth, 20);
        slider->addListener(this);
        addAndMakeVisible(*slider);
    }
    // A skew below 1 gives short durations more of the track: the middle stands at 0.5^2.5, about
    // 18 percent of the range.
    durationSlider.setSkewFactor(0.4);

    header.setName("header");
    addAndMakeVisible(header);
    header.attach(this);
    for (const auto& [slider, index] : sliders)
        slider->attach(processor, index);
    setSize(panelWidth, panelHeight);
    updateParameterControls();
}

SignalGeneratorUI::~SignalGeneratorUI()
{
    typeCombo.removeListener(this);
    for (auto* slider : {&durationSlider, &amplitudeSlider, &startSlider, &endSlider})
        slider->removeListener(this);
}

void SignalGeneratorUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void SignalGeneratorUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    header.setBounds(0, 0, w, 48);
    typeLabel.setBounds(8, 56, 150, 24);
    typeCombo.setBounds(168, 56, w - 184, 24);
    durationLabel.setBounds(8, 96, 150, 24);
    durationSlider.setBounds(160, 88, w - 176, 34);
    amplitudeLabel.setBounds(8, 136, 150, 24);
    amplitudeSlider.setBounds(160, 128, w - 176, 34);
    startLabel.setBounds(8, 176, 150, 24);
    startSlider.setBounds(160, 168, w - 176, 34);
    endLabel.setBounds(8, 216, 150, 24);
    endSlider.setBounds(160, 208, w - 176, 34);
}

void SignalGeneratorUI::updateParameterControls()
{
    const int kind = int(std::lround(generator->getParameterValue(SignalGeneratorProcessor::SignalTypeIndex)));
    // Sent without notification; otherwise a refresh would run comboBoxChanged() and store an undo
    // state.
    typeCombo.setSelectedId(kind + 1, juce::dontSendNotification);
    for (auto* slider : {&durationSlider, &amplitudeSlider, &startSlider, &endSlider})
        panel_frame::refreshSlider(*slider, generator);
    // Noise uses neither frequency, and a plain sine only the start frequency.
    startSlider.setEnabled(isTonal(kind));
    endSlider.setEnabled(kind == SignalGeneratorProcessor::ExponentialSweep ||
                         kind == SignalGeneratorProcessor::LinearSweep);
}

// The slider stores the undo state itself when its gesture opens.
void SignalGeneratorUI::sliderDragStarted(juce::Slider*) {}

void SignalGeneratorUI::comboBoxChanged(juce::ComboBox* box)
{
    // The index is -1 when nothing is selected, which is no valid type.
    if (box != &typeCombo || box->getSelectedItemIndex() < 0)
        return;
    // Stored before the write, so that undo returns to the previous type.
    generator->storeUndoState();
    generator->setParameterValue(SignalGeneratorProcessor::SignalTypeIndex, float(box->getSelectedItemIndex()),
                                 nullptr, true);
}
} // namespace velk::audio
