/*
 * A gain effect with a small panel, built to drive the plug-in shell through ordinary and awkward
 * cases. The mode parameter picks the behaviour of process: plain gain, an exception, no output, a
 * shortened block or a single channel. Output comes from a pool of blocks that reset fills ahead
 * and outputBlock hands out, reusing a block only when nobody else holds its data. Counters record
 * which process overload ran, and the two latency parameters feed getProcessingInfo directly.
 */
#include "PlugIns/shell/tests/products/ShellTestEffect.h"

#include <stdexcept>

namespace velk::shelltest
{
namespace
{
constexpr size_t outputPoolSize = 64;
}

ShellTestEffect::ShellTestEffect(std::string n, bool sideChain, bool panel) : name(std::move(n)), withPanel(panel)
{
    gain.initialize("Gain", "dB", -24.0f, 24.0f, 0.0f, 1);
    frequency.initialize("Frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 2, audio::ProcessorParameter::Logarithmic);
    mode.initialize("Mode", "", 0, 4, 0);
    decay.initialize("Decay time", "s", 0.1f, 10.0f, 1.0f, 2);
    latency.initialize("Latency", "samples", 0, 8192, 0);
    further.initialize("Further", "samples", 0, 8192, 0);
    setParameterSlot(gainIndex, &gain);
    setParameterSlot(frequencyIndex, &frequency);
    setParameterSlot(modeIndex, &mode);
    setParameterSlot(decayIndex, &decay);
    setParameterSlot(latencyIndex, &latency);
    setParameterSlot(furtherIndex, &further);
    if (sideChain)
        m_numInputs = 2;
    // Gives the property a value from the start; loading settings skips properties the processor
    // does not have.
    setProperty(displayModeProperty, 0, false);
    // With the full capacity reserved, adding blocks up to that size never moves the existing
    // ones, so references from outputBlock stay valid until reset clears the pool.
    outputPool.reserve(outputPoolSize);
    initializePresetHandling(this);
}

UUID ShellTestEffect::getUniqueIdentifier() const
{
    return UUID(0x5E11E57A, 0x0001, 0x4001, {0x80, 0x01, 0x51, 0x52, 0x53, 0x54, 0x55, 0x01});
}

// The top of the frequency range is half the sample rate, at most 20000 Hz: 32000 gives 16000 and
// 48000 gives 20000. A rate of zero counts as unknown and keeps 20000. The default is lowered too
// if it would lie above the top.
bool ShellTestEffect::setFormat(const audio::AudioFormat& input, const audio::AudioFormat& output)
{
    const float top = input.sampleRate > 0.0 ? std::min(20000.0f, float(input.sampleRate / 2)) : 20000.0f;
    frequency.setRange(20.0f, top, std::min(1000.0f, top));
    return audio::BaseAudioProcessor::setFormat(input, output);
}

audio::ProcessingInfo ShellTestEffect::getProcessingInfo() const
{
    audio::ProcessingInfo info;
    info.blockLatency = latency.getValue();
    info.outputLatency = further.getValue();
    return info;
}

// Fills half the pool with blocks large enough for the current format, treating unset sizes as 1.
// If every block already fits, nothing is allocated.
void ShellTestEffect::reset()
{
    const int channels = std::max(getOutputFormat().getNumOfChannels(), 1);
    const int length = std::max(getEstimatedBlockSize(), 1);
    // A reset from the block path (a latency change) finds them made.
    bool made = outputPool.size() >= outputPoolSize / 2;
    for (const auto& block : outputPool)
        made = made && block.getData()->channels >= channels && block.getData()->length >= length;
    if (made)
        return;
    outputPool.clear();
    for (size_t i = 0; i < outputPoolSize / 2; ++i)
        outputPool.emplace_back(channels, length);
}

// A use count of 1 means only the pool holds the data, so a block whose signal a caller still
// keeps is passed over. If none is free, the pool grows to 64 blocks; after that the last entry is
// replaced by a new one.
audio::Signal32& ShellTestEffect::outputBlock(int channels, int length)
{
    for (auto& block : outputPool)
        if (block.getData().use_count() == 1 && block.getData()->channels >= channels &&
            block.getData()->length >= length)
        {
            block.setSize(channels, length);
            return block;
        }
    if (outputPool.size() < outputPoolSize)
        return outputPool.emplace_back(channels, length);
    outputPool.back() = audio::Signal32(channels, length);
    return outputPool.back();
}

// The call is counted before the mode is looked at, so throwing and empty calls count too. Bypass
// only sets the factor to 1; the modes still apply.
audio::Signal32 ShellTestEffect::process(const audio::Signal32& input, bool bypass)
{
    ++blocks;
    const int m = mode.getValue();
    if (m == throwing)
        throw std::runtime_error(thrownText);
    if (m == emptyOutput)
        return {};
    // Never below zero, even when the input is shorter than shortBy.
    const int length = m == shortBlocks ? std::max(0, input.getNumOfSamples() - shortBy) : input.getNumOfSamples();
    const int channels = m == monoOutput ? 1 : input.getNumOfChannels();
    // Decibels to a linear factor: 0 dB gives 1 and -20 dB gives 0.1.
    const float factor = bypass ? 1.0f : std::pow(10.0f, gain.getValue() / 20.0f);
    auto& out = outputBlock(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        const float* from = input.getReadPointer(c);
        float* to = out.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            to[i] = from[i] * factor;
    }
    return out;
}

void ShellTestEffect::process(const std::vector<audio::Signal32>& inputs, std::vector<audio::Signal32>& outputs,
                              bool bypass)
{
    ++vectorBlocks;
    // The side chain is added to the main input, so tests can hear it.
    if (inputs.size() == 2 && inputs[0].getNumOfSamples() == inputs[1].getNumOfSamples())
    {
        auto& sum = outputBlock(inputs[0].getNumOfChannels(), inputs[0].getNumOfSamples());
        for (int c = 0; c < sum.getNumOfChannels(); ++c)
        {
            const float* a = inputs[0].getReadPointer(c);
            // A side chain with fewer channels repeats its last one, so a mono side chain is added
            // to both channels of a stereo input.
            const float* b = inputs[1].getReadPointer(std::min(c, inputs[1].getNumOfChannels() - 1));
            float* to = sum.getWritePointer(c);
            for (int i = 0; i < sum.getNumOfSamples(); ++i)
                to[i] = a[i] + b[i];
        }
        // Holding this copy keeps the block's use count above 1, so process cannot pick the same
        // block for its output.
        const audio::Signal32 mixed = sum;
        outputs.push_back(process(mixed, bypass));
        // Takes back the count made by the inner process call, so a mixed pair shows only in
        // vectorBlocks.
        --blocks;
        return;
    }
    for (const auto& input : inputs)
        outputs.push_back(process(input, bypass));
}

// The key becomes a tag name in the settings file; renaming it loses stored values.
void ShellTestEffect::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    list.emplace_back(displayModeProperty, "DisplayMode");
}

// The caller owns the panel, and gets null when the effect was made without one.
juce::Component* ShellTestEffect::createUserInterface()
{
    return withPanel ? new ShellTestPanel(this) : nullptr;
}

ShellTestPanel::ShellTestPanel(audio::BaseAudioProcessor* processor) : audio::ProcessorUI(processor)
{
    header.setName("header");
    addAndMakeVisible(header);
    // The text is looked up once, here, so translations must be installed before the panel is
    // made.
    gainLabel.setText(TRANS("Gain"), juce::dontSendNotification);
    gainLabel.setName("gain label");
    gainLabel.setFont(juce::Font(20.0f));
    addAndMakeVisible(gainLabel);
    gainSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    gainSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 90, 22);
    addAndMakeVisible(gainSlider);
    // The panel enlarging itself: a host window must follow.
    growButton.onClick = [this] { setSize(600, 360); };
    addAndMakeVisible(growButton);
    // Calls resized at once, so the children are laid out before the header and slider are
    // attached.
    setSize(defaultWidth, defaultHeight);
    header.attach(this);
    gainSlider.attach(processor, ShellTestEffect::gainIndex);
    updateParameterControls();
}

void ShellTestPanel::updateParameterControls()
{
    // Without a notification, showing the value does not send it back as a change by the user.
    gainSlider.setValue(getProcessor()->getParameterValue(ShellTestEffect::gainIndex), juce::dontSendNotification);
}

void ShellTestPanel::resized()
{
    audio::ProcessorUI::resized();
    const int top = audio::ProcessorHeaderComponent::height;
    header.setBounds(0, 0, getWidth(), top);
    gainLabel.setBounds(16, top + 24, 120, 32);
    // Starts at 140 and leaves 20 pixels at the right: in a panel 600 wide it ends at 580.
    gainSlider.setBounds(140, top + 24, getWidth() - 160, 32);
    growButton.setBounds(16, top + 80, 100, 28);
}

void ShellTestPanel::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}
} // namespace velk::shelltest
