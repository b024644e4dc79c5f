/*
 * Scales each block by one gain computed from the level and polarity parameters, and shows a panel
 * that edits both. The panel writes parameters through the processor's slots, and process reads
 * them once per block, so a change takes effect at the next block. Format, block size estimate and
 * processing share one lock because all three touch the output buffer.
 */
#include "effects/more/VolumeProcessor.h"

#include "core/Localization.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "effects/more/Volume.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>
#include <mutex>

namespace velk::audio
{
const UUID VolumeProcessor::m_uuid = processor_ids::VolumeProcessor;

VolumeProcessor::VolumeProcessor()
{
    m_level.initialize("VolumeLevel", "dB", -96.0f, 32.0f, 0.0f, 2);
    m_invert.initialize("Invert", "", false);
    // The slot numbers are the indexes the panel uses to read and write the values, so both sides
    // must keep to the enum.
    setParameterSlot(VolumeLevel, &m_level);
    setParameterSlot(Invert, &m_invert);
    initializePresetHandling(this);
}

VolumeProcessor::~VolumeProcessor() = default;

bool VolumeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    // Comes after the base call because it sizes the buffer from the processor's own state, and it
    // runs even when the base refuses the format.
    dynamics::reserveBlockFor(*this, m_output);
    return accepted;
}

void VolumeProcessor::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, m_output);
}

Signal32 VolumeProcessor::process(const Signal32& input, bool bypass)
{
    // Bypassed and empty blocks return before the lock is taken and leave the output buffer
    // untouched.
    if (bypass || input.getData() == nullptr || input.getNumOfChannels() <= 0 || input.getNumOfSamples() <= 0)
        return input;
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The switch is held as a float, 0 or 1, so 0.5 splits off from on. One gain covers the whole
    // block, with no ramp from the previous one.
    const float gain = volume::gainFactor(m_level.getAsFloatValue(), m_invert.getAsFloatValue() > 0.5f);
    volume::applyGain(input, gain, m_output);
    return m_output;
}

std::string VolumeProcessor::getName() const
{
    return localization::translate("Volume");
}

UUID VolumeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* VolumeProcessor::createUserInterface()
{
    // The caller owns the panel, which keeps a plain pointer to this processor and so must be
    // deleted first.
    return new VolumeUI(this);
}

// ---------------------------------------------------------------------------

VolumeUI::VolumeUI(VolumeProcessor* processor) : ProcessorUI(processor), volume(processor)
{
    header.setName("header");
    addAndMakeVisible(header);

    levelLabel.setName("volumeLevelLabel");
    levelLabel.setText(widgets::tr("Volume level (dB)"), juce::dontSendNotification);
    levelLabel.setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
    levelLabel.setJustificationType(juce::Justification::centredLeft);
    levelLabel.setEditable(false, false, false);
    levelLabel.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    levelLabel.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(levelLabel);

    levelSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    levelSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 66, 20);
    levelSlider.attach(processor, VolumeProcessor::VolumeLevel);
    levelSlider.addListener(this);
    addAndMakeVisible(levelSlider);

    invertToggle.setName("invertToggle");
    invertToggle.setButtonText(widgets::tr("Invert phase") + juce::String::fromUTF8(" (\xc3\x98)"));
    invertToggle.addListener(this);
    addAndMakeVisible(invertToggle);

    header.attach(this);
    updateParameterControls();
    // Setting the size triggers resized, so it comes last, once the children exist.
    setSize(panelWidth, panelHeight);
}

VolumeUI::~VolumeUI()
{
    levelSlider.removeListener(this);
    invertToggle.removeListener(this);
}

void VolumeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void VolumeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    header.setBounds(0, 0, w, 48);
    levelLabel.setBounds(16, 56, 640, 24);
    // At the panel's width of 680 the slider spans 16 to 664; the last row ends at 136 of the 148
    // height.
    levelSlider.setBounds(16, 80, w - 32, 24);
    invertToggle.setBounds(16, 112, w - 40, 24);
}

void VolumeUI::updateParameterControls()
{
    levelSlider.setValue(volume->getParameterValue(VolumeProcessor::VolumeLevel), juce::dontSendNotification);
    // Without the silent update, refreshing the toggle would call buttonClicked, which stores an
    // undo step and writes the value back.
    invertToggle.setToggleState(volume->getParameterValue(VolumeProcessor::Invert) > 0.5f,
                                juce::dontSendNotification);
}

// The slider writes its value into the processor and stores the undo state
// when its gesture opens, so the panel adds nothing for it.
void VolumeUI::sliderValueChanged(juce::Slider*) {}

void VolumeUI::sliderDragStarted(juce::Slider*) {}

void VolumeUI::buttonClicked(juce::Button* button)
{
    if (button != &invertToggle)
        return;
    // Stored before the write so that the undo step holds the old polarity; the toggle itself has
    // already flipped by now.
    volume->storeUndoState();
    volume->setParameterValue(VolumeProcessor::Invert, invertToggle.getToggleState() ? 1.0f : 0.0f, nullptr, true);
}
} // namespace velk::audio
