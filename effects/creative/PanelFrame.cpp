/*
 * Gives the effect panels one look and one way of moving values between controls and parameters.
 * Sliders and equalizer bands take their values from the processor, and band edits go back through
 * writeClamped, which returns the value it held within range. LevelSwitches ties two panel
 * properties to two buttons and the level sliders, with the property leading and the button
 * following. MeterFormatFollower carries format changes from the announcing thread to the message
 * thread through a mailbox and an asynchronous update.
 */
#include "effects/creative/PanelFrame.h"

#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio::panel_frame
{
void storeUndoState(BaseAudioProcessor* processor)
{
    // The cast yields null for a null processor as well, so that stores nothing either.
    if (auto* settings = dynamic_cast<velk::ProcessorSettingsManager*>(processor))
        settings->storeUndoState();
}

void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float fontHeight,
                juce::Justification justification, bool translate)
{
    label.setName(name);
    label.setText(translate ? juce::translate(text) : text, juce::dontSendNotification);
    label.setFont(juce::Font(fontHeight, juce::Font::plain).withTypefaceStyle("Regular"));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

void setUpComboBox(juce::ComboBox& box, const juce::String& name, const std::vector<std::pair<const char*, int>>& items,
                   bool translate)
{
    box.setName(name);
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable(juce::translate("(no choices)"));
    for (const auto& [text, id] : items)
        box.addItem(translate ? juce::translate(text) : juce::String(text), id);
}

void setUpSlider(ProcessorParameterSlider& slider, juce::Slider::SliderStyle style,
                 juce::Slider::TextEntryBoxPosition box, int boxWidth, int boxHeight)
{
    slider.setRange(0.0, 10.0, 0.0);
    slider.setSliderStyle(style);
    slider.setTextBoxStyle(box, false, boxWidth, boxHeight);
}

void refreshSlider(ProcessorParameterSlider& slider, BaseAudioProcessor* processor)
{
    const int index = slider.getParameterIndex();
    if (processor == nullptr || index < 0)
        return;
    const ParameterDescription d = processor->getParameterDescription(index);
    // One unit in the last shown decimal: 2 decimals give a step of 0.01, none give 1. The upper
    // end is kept at least one step above the lower, so a parameter fixed at 5 with 1 decimal gets
    // 5 to 5.1 and not an empty range.
    const double step = std::pow(10.0, -double(d.numDecimalPlaces));
    const double lo = d.minValue, hi = std::max(double(d.maxValue), lo + step);
    // The range goes first, because setValue holds the value within the range then in force.
    slider.setRange(lo, hi, step);
    slider.setValue(processor->getParameterValue(index), juce::dontSendNotification);
}

float writeClamped(BaseAudioProcessor* processor, int index, float value, bool notify)
{
    float lo = 0.0f, hi = 0.0f;
    processor->getParameterRange(index, lo, hi);
    if (value < lo)
        value = lo;
    else if (value > hi)
        value = hi;
    processor->setParameterValue(index, value, nullptr, notify);
    return value;
}

std::vector<int> BandParameters::values() const
{
    // The enable switch is left out, so a reset over this list keeps the band on or off. A band
    // with gain and bandwidth at -1 lists only frequency and slope.
    std::vector<int> list;
    for (int index : {frequency, gain, bandwidth, slope})
        if (index >= 0)
            list.push_back(index);
    return list;
}

EqualizerCurveEditor::BandDefinition bandOf(const BaseAudioProcessor& processor, const BandParameters& band, int type,
                                            juce::Colour colour)
{
    EqualizerCurveEditor::BandDefinition d;
    d.type = processor.getParameterValue(band.enable) > 0.5f ? type : 8;
    // Frequency and slope are read without a test for -1, so a band passed here needs both, and
    // its enable index too.
    d.frequency = processor.getParameterValue(band.frequency);
    d.gain = band.gain >= 0 ? processor.getParameterValue(band.gain) : 0.0f;
    d.bandwidth = band.bandwidth >= 0 ? processor.getParameterValue(band.bandwidth) : 1.0f;
    d.slope = processor.getParameterValue(band.slope);
    d.colour = colour;
    return d;
}

void writeBand(BaseAudioProcessor* processor, const BandParameters& band, EqualizerCurveEditor::BandDefinition& d,
               bool notify)
{
    d.frequency = writeClamped(processor, band.frequency, d.frequency, notify);
    if (band.gain >= 0)
        d.gain = writeClamped(processor, band.gain, d.gain, notify);
    if (band.bandwidth >= 0)
        d.bandwidth = writeClamped(processor, band.bandwidth, d.bandwidth, notify);
    d.slope = writeClamped(processor, band.slope, d.slope, notify);
}

void setFrequencySpan(EqualizerCurveEditor& editor, float lowest, float highest, double sampleRate)
{
    editor.minFrequency = lowest;
    editor.maxFrequency = highest;
    editor.sampleRate = sampleRate;
    editor.updateGrid();
    editor.updateHandles();
    editor.updateCurves();
    editor.updateNyquistIndicator();
    editor.repaint();
}

void keepLevelsApart(const juce::Slider* changed, juce::Slider& dry, juce::Slider& other, float offset)
{
    // With an offset of 6, moving other to -12 puts dry at -6, and moving dry to 0 puts other at
    // -6. The partner's own notification comes back here and asks for the value the first slider
    // already has, at which JUCE sends nothing more.
    if (changed == &other)
        dry.setValue(other.getValue() + offset, juce::sendNotificationAsync);
    else if (changed == &dry)
        other.setValue(dry.getValue() - offset, juce::sendNotificationAsync);
}

LevelSwitches::LevelSwitches(ProcessorUI& p, juce::Button& ignoreButton, juce::Button& lockButton,
                             juce::Slider& drySlider, juce::Slider& reverbSlider, std::set<int> ignored)
    : panel(p), ignore(ignoreButton), lock(lockButton), dry(drySlider), reverb(reverbSlider),
      alwaysIgnored(std::move(ignored))
{
}

void LevelSwitches::setDefaults(bool ignoreLevels)
{
    if (!panel.hasProperty(ignoreLevelsProperty))
        panel.setProperty(ignoreLevelsProperty, Variant(ignoreLevels), true);
    if (!panel.hasProperty(lockLevelsProperty))
        panel.setProperty(lockLevelsProperty, Variant(false), true);
    // Setting the lock property above can reach propertyChanged, which takes an offset from the
    // sliders; it is put back to 0 here. The ignore list is handed on even when both properties
    // existed and nothing was set.
    offset = 0.0f;
    updateIgnoreList();
}

void LevelSwitches::addKeys(std::vector<std::pair<int, std::string>>& list)
{
    list.emplace_back(lockLevelsProperty, "LockLevels");
    list.emplace_back(ignoreLevelsProperty, "IgnoreLevels");
}

void LevelSwitches::propertyChanged(int id)
{
    if (id != ignoreLevelsProperty && id != lockLevelsProperty)
        return;
    juce::Button& button = id == ignoreLevelsProperty ? ignore : lock;
    // Without notification, so that showing the property does not count as a click and flip it
    // again.
    button.setToggleState(panel.getProperty<bool>(id, false), juce::dontSendNotification);
    if (id == ignoreLevelsProperty)
        updateIgnoreList();
    else
        takeOffset();
}

bool LevelSwitches::clicked(const juce::Button* button)
{
    if (button != &ignore && button != &lock)
        return false;
    // The new value is the opposite of the lit state, which must still be the one from before the
    // click; the button is switched by propertyChanged, not here. With the lock unlit, a click
    // sets the property to true, then the button lights and the offset is taken.
    panel.setProperty(button == &ignore ? ignoreLevelsProperty : lockLevelsProperty,
                      Variant(!button->getToggleState()), true);
    return true;
}

void LevelSwitches::sliderDragStarted(const juce::Slider* slider)
{
    if (slider == &dry || slider == &reverb)
        takeOffset();
}

void LevelSwitches::sliderValueChanged(const juce::Slider* slider)
{
    if (lock.getToggleState())
        keepLevelsApart(slider, dry, reverb, offset);
}

void LevelSwitches::updateIgnoreList()
{
    auto* settings = panel.getSettingsManager();
    if (settings == nullptr)
        return;
    // Built afresh from the fixed set each time, so switching ignore off drops 0, 1 and 2 again
    // unless they are always ignored.
    std::set<int> ignored = alwaysIgnored;
    if (ignore.getToggleState())
        ignored.insert({0, 1, 2});
    settings->setPresetParametersToIgnore(ignored);
}

void setUpOutputMeter(LevelMeter& meter, const AudioFormat& format)
{
    dynamicspanel::setUpBarMeter(meter);
    meter.setFormat(format);
    dynamicspanel::setMeterRange(meter, false, -60.0f);
}

AudioFormat outputFormatOf(BaseAudioProcessor& processor)
{
    // The returned format is made before the guard is released, so it is copied while the lock is
    // still held.
    const std::lock_guard<std::recursive_mutex> lock(processor.getProcessingLock());
    return processor.getOutputFormat();
}

MeterFormatFollower::MeterFormatFollower(LevelMeter& m, BaseAudioProcessor& p) : meter(m), processor(p)
{
    processor.addListener(this);
    // A format set before the listener was added.
    AudioFormat input, output;
    {
        const std::lock_guard<std::recursive_mutex> lock(processor.getProcessingLock());
        input = processor.getInputFormat();
        output = processor.getOutputFormat();
    }
    formatChanged(input, output);
}

MeterFormatFollower::~MeterFormatFollower()
{
    // Listening ends before the cancel; the other way round, an announcement in between could
    // trigger an update on an object being destroyed.
    processor.removeListener(this);
    cancelPendingUpdate();
}

double MeterFormatFollower::getSampleRate() const
{
    const double rate = inputRate.load();
    return rate > 0.0 ? rate : 48000.0;
}

// Touches only the atomic rate, the mailbox and the asynchronous trigger, not the meter, as it may
// run off the message thread.
void MeterFormatFollower::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    inputRate.store(input.sampleRate);
    mailbox.post(output);
    triggerAsyncUpdate();
}

void MeterFormatFollower::deliver()
{
    AudioFormat format;
    if (mailbox.take(format))
        dynamicspanel::followFormat(meter, format);
}

void showCurve(CurveEditor& editor, const Signal32& heights)
{
    editor.setCurve(0, Curve(heights, curveColour, juce::Colours::transparentBlack, 1.5f));
    editor.repaint();
}

} // namespace velk::audio::panel_frame
