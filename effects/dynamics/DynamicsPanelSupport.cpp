/*
 * Computes what the dynamics panels draw and sets up the widgets they draw it with. Level geometry
 * is shared by three functions: transferCurve() and placeLevelHandles() turn decibels into graph
 * positions from 0 to 1, and dragLevelHandle() turns a dragged position back, so their formulas
 * must change together. Histories and meters use the same negative range as the bottom of their
 * scale. Two pieces cross threads: the writer lists change under the processor's lock, and
 * FormatMailbox has a mutex of its own.
 */
#include "effects/dynamics/DynamicsPanelSupport.h"

#include "core/vector/DisplayLevels.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio::dynamicspanel
{
// Needs lowest at or below -10, since std::clamp requires ordered bounds. With lowest -60 a stored
// -75 gives -60 and a stored -3 gives -10; fallback is returned unclamped.
float gainRange(const PropertyContainer& properties, int id, float lowest, float fallback)
{
    const float value = properties.getProperty<float>(id, fallback);
    // NaN compares false with both bounds and would pass through std::clamp unchanged.
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, lowest, -10.0f);
}

Curve historyCurve(const Signal32& history, int channel, float range, juce::Colour fill, float fillBase)
{
    Curve curve;
    curve.lineColour = juce::Colours::transparentBlack;
    curve.fillColour = fill;
    curve.thickness = 1.0f;
    curve.fillBase = fillBase;
    const int n = history.getNumOfSamples();
    if (channel < 0 || channel >= history.getNumOfChannels() || n <= 0)
        return curve;
    std::vector<float> heights(size_t(n), 0.0f);
    vec::levelsToDisplay(history.getReadPointer(channel), range, heights.data(), n);
    curve.points.ensureStorageAllocated(n);
    // Samples spread evenly over 0 to 1: of five, index 2 lands at 0.5. A single sample goes to
    // the right edge, as n - 1 would divide by zero.
    for (int i = 0; i < n; ++i)
        curve.points.add({n > 1 ? float(i) / float(n - 1) : 1.0f, heights[size_t(i)]});
    return curve;
}

void setUpBarMeter(LevelMeter& meter)
{
    meter.compact = 1;
    meter.holdTime = 5.0f;
    meter.setOversamplingFactor(1);
    meter.setColour(0x2002000, juce::Colours::transparentBlack);
    meter.setColour(0x2002001, juce::Colour(0x33000000));
    meter.updateLayout();
}

void setMeterRange(LevelMeter& meter, bool gain, float range)
{
    meter.meterMode = int32_t(gain ? LevelMeter::LevelMeterMode::gainReduction
                                   : LevelMeter::LevelMeterMode::digitalFullScale);
    meter.scaleTop = 0.0f;
    meter.midLevel = std::min(0.0f, range);
    meter.scaleBottom = range;
    meter.lowerThreshold = gain ? range : -14.0f;
    meter.upperThreshold = gain ? range : -10.0f;
    meter.updateAxis();
    meter.reset();
}

// Adding a listed writer again changes nothing. The list keeps a bare pointer, so the owner must
// call removeWriter() before the writer is destroyed.
void addWriter(BaseAudioProcessor& processor, std::vector<BaseAudioWriter*>& list, BaseAudioWriter* writer)
{
    const std::lock_guard<std::recursive_mutex> lock(processor.getProcessingLock());
    if (std::find(list.begin(), list.end(), writer) == list.end())
        list.push_back(writer);
}

void removeWriter(BaseAudioProcessor& processor, std::vector<BaseAudioWriter*>& list, BaseAudioWriter* writer)
{
    const std::lock_guard<std::recursive_mutex> lock(processor.getProcessingLock());
    list.erase(std::remove(list.begin(), list.end(), writer), list.end());
}

void followFormat(LevelMeter& meter, const AudioFormat& format)
{
    if (!(meter.format == format))
        meter.setFormat(format);
}

// Only the newest format is kept: two posts before a take deliver the second one.
void FormatMailbox::post(const AudioFormat& format)
{
    const std::lock_guard<std::mutex> hold(lock);
    posted = format;
    pending = true;
}

// Leaves format untouched when it returns false, and clears pending so that one post is delivered
// once.
bool FormatMailbox::take(AudioFormat& format)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!pending)
        return false;
    format = posted;
    pending = false;
    return true;
}

void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float height)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(height, juce::Font::plain).withTypefaceStyle("Regular"));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

void setUpKnob(juce::Component& panel, juce::Slider::Listener* listener, ProcessorParameterSlider& knob, int textWidth,
               const juce::String& tooltip)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textWidth, 20);
    knob.setTooltip(tooltip);
    knob.addListener(listener);
    panel.addAndMakeVisible(knob);
}

void showParameter(const BaseAudioProcessor& processor, int index, juce::Slider& slider)
{
    float lo = 0.0f, hi = 1.0f;
    processor.getParameterRange(index, lo, hi);
    // A parameter whose lo equals hi would give an empty range, but a JUCE slider needs its end
    // above its start: 0 to 0 with a 0.1 step becomes 0 to 0.1.
    slider.setRange(lo, std::max(double(hi), lo + slider.getInterval()), slider.getInterval());
    slider.setValue(processor.getParameterValue(index), juce::dontSendNotification);
}

void addGraphAndMeters(juce::Component& panel, juce::Component& graph, juce::Component& levelMeter,
                       juce::Component& changeMeter)
{
    graph.setName("gainCurveComponent");
    levelMeter.setName("levelMeter");
    changeMeter.setName("changeMeter");
    for (juce::Component* c : {&graph, &levelMeter, &changeMeter})
        panel.addAndMakeVisible(c);
}

void addTimeKnobs(juce::Component& panel, juce::Slider::Listener* listener, ProcessorParameterSlider& attack,
                  juce::Label& attackLabel, ProcessorParameterSlider& release, juce::Label& releaseLabel)
{
    using widgets::tr;
    // Value boxes wide enough for "500.00 ms" and "5000.00 ms".
    setUpKnob(panel, listener, attack, 72,
              tr("Sets the reaction time in milliseconds of the dynamic processor when the level is increasing."));
    setUpLabel(attackLabel, "attackTimeLabel", tr("Attack\ntime (ms)"));
    panel.addAndMakeVisible(attackLabel);
    setUpKnob(panel, listener, release, 78,
              tr("Sets the reaction time in milliseconds of the dynamic processor when the level is decreasing."));
    setUpLabel(releaseLabel, "releaseTimeLabel", tr("Release\ntime (ms)"));
    panel.addAndMakeVisible(releaseLabel);
}

Curve transferCurve(int width, float range, float threshold, float ratio, float knee)
{
    Curve curve;
    curve.lineColour = juce::Colours::white;
    curve.fillColour = juce::Colours::transparentBlack;
    curve.thickness = 1.5f;
    // One pixel would divide by zero below; the negated test also turns away a NaN range.
    if (width < 2 || !(range < 0.0f))
        return curve;
    curve.points.ensureStorageAllocated(width);
    for (int i = 0; i < width; ++i)
    {
        const float x = float(i) / float(width - 1);
        // x 0 is range and x 1 is 0 dB; for -60 the middle is -30, and an output of -30 maps back
        // to 0.5.
        const float level = range - x * range;
        const float output = dynamics::staticCurve(level, threshold, ratio, knee);
        curve.points.add({x, (output - range) / -range});
    }
    return curve;
}

void placeLevelHandles(CurveEditor& editor, float range, float threshold, float ratio, float size)
{
    using H = CurveEditor::Handle;
    // The threshold's position on both axes: -20 dB in a -60 dB range gives 0.667.
    const float c = 1.0f - threshold / range;
    auto make = [size](float x, float y, int rotation, juce::uint32 colour, int guides) {
        H h;
        h.x = x;
        h.y = y;
        h.size = size;
        h.shape = H::triangle;
        h.rotation = rotation;
        h.colour = juce::Colour(colour);
        h.guides = guides;
        return h;
    };
    constexpr juce::uint32 thresholdColour = 0xFFEEAC18, ratioColour = 0xFF008000;
    editor.handles.set(0, make(c, 0.0f, 2, thresholdColour, H::verticalGuide));
    editor.handles.set(1, make(0.0f, c, 3, thresholdColour, H::horizontalGuide));
    // The ratio handle marks where a line through (c, c) with slope 1 / ratio leaves the graph.
    // With c 0.667, ratio 4 meets the right edge at 0.75; ratio 0.5 meets the bottom at x 0.333,
    // and its handle takes that x on the top edge.
    if (ratio >= 1.0f)
        editor.handles.set(2, make(1.0f, c + (1.0f - c) / ratio, 1, ratioColour, H::horizontalGuide));
    else
        editor.handles.set(2, make(c - ratio * c, 1.0f, 0, ratioColour, H::verticalGuide));
}

LevelEdit dragLevelHandle(int id, CurveEditor::Handle& handle, float range, float ratio, float b)
{
    switch (id)
    {
    case 0:
        handle.y = 0.0f;
        return {LevelValue::threshold, range * (1.0f - handle.x)};
    case 1:
        handle.x = 0.0f;
        return {LevelValue::threshold, range * (1.0f - handle.y)};
    case 2:
        if (ratio >= 1.0f)
        {
            // At the threshold's height the ratio is infinite: the largest.
            handle.y = std::max(handle.y, b);
            handle.x = 1.0f;
            return {LevelValue::ratio, (1.0f - b) / (handle.y - b)};
        }
        else
        {
            handle.x = std::min(handle.x, b);
            handle.y = 1.0f;
            // Reverses the expanding case of placeLevelHandles(): b 0.667 and x 0.333 give 0.5.
            // The cap of 0.999 keeps the ratio below 1, so the next move takes this branch again;
            // with b 0 the quotient is NaN or infinite and ends at the cap too.
            const float q = (b - handle.x) / b;
            return {LevelValue::ratio, std::isnan(q) ? 0.999f : std::min(q, 0.999f)};
        }
    default:
        return {};
    }
}

float thresholdHandleX(const CurveEditor& editor)
{
    return editor.handles.contains(0) ? editor.handles[0].x : 0.0f;
}

void setUpChoiceBox(juce::ComboBox& box, const std::vector<const char*>& items, const char* tooltip)
{
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable(widgets::tr("(no choices)"));
    // Ids start at 1 because JUCE uses 0 for no selection; DynamicsUI works with the zero-based
    // item index instead.
    int id = 1;
    for (const char* item : items)
        box.addItem(widgets::tr(item), id++);
    box.setTooltip(widgets::tr(tooltip));
}

int oversamplingIndex(float factor)
{
    // Non-finite factors count as 1, and the clamp keeps the int conversion in range. A factor of
    // 8 halves three times but returns 2, the last item.
    const float rounded = std::isfinite(factor) ? std::round(std::clamp(factor, 0.0f, 64.0f)) : 1.0f;
    int n = int(rounded), k = 0;
    while (n > 1)
    {
        n /= 2;
        ++k;
    }
    return std::min(k, 2);
}

void showOversampling(juce::ComboBox& box, float factor)
{
    box.setSelectedItemIndex(oversamplingIndex(factor), juce::dontSendNotification);
}

// With -60 it returns six values, with -65 the same six, and above -10 none.
std::vector<int> rangeChoices(int lowest)
{
    std::vector<int> values;
    for (int v = -10; v >= lowest; v -= 10)
        values.push_back(v);
    return values;
}
} // namespace velk::audio::dynamicspanel
