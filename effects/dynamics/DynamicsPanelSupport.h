#pragma once

// Pieces the compressor, limiter and multiband panels share: the bounded
// display range, meter histories as filled curves, bare bar meters fed by
// the processor's writer lists, and the captions.

#include "core/PropertyContainer.h"
#include "core/audio/BaseAudioProcessor.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <vector>

namespace velk::audio::dynamicspanel
{
// The stored display range (panel property "GainRange"), limited to
// lowest … -10 dB; a missing, non-float or non-finite value is fallback.
float gainRange(const PropertyContainer& properties, int id, float lowest, float fallback);

// Channel `channel` of a linear history as display heights over range … 0
// dB, a filled curve without a line.
Curve historyCurve(const Signal32& history, int channel, float range, juce::Colour fill, float fillBase);

// A bar meter without scale or settings button: five seconds of history,
// no oversampling, a transparent background and a faint bar backdrop.
void setUpBarMeter(LevelMeter& meter);
// Level meters get the decibel scale with zones at -14 and -10 dB, gain
// meters the gain-reduction scale; both run from range to 0 dB and restart.
void setMeterRange(LevelMeter& meter, bool gain, float range);

// Adds or removes a writer under the processor's lock (message thread).
void addWriter(BaseAudioProcessor& processor, std::vector<BaseAudioWriter*>& list, BaseAudioWriter* writer);
void removeWriter(BaseAudioProcessor& processor, std::vector<BaseAudioWriter*>& list, BaseAudioWriter* writer);

// Meters take the processor's input format when it differs from theirs.
void followFormat(LevelMeter& meter, const AudioFormat& format);

// A format handed over from the thread that set it to the message thread,
// which takes it when the panel base delivers the change.
class FormatMailbox
{
public:
    void post(const AudioFormat& format);
    // True, with the format, when one was posted since the last take.
    bool take(AudioFormat& format);

private:
    std::mutex lock; // held for a copy only
    AudioFormat posted;
    bool pending = false;
};

// A centred, non-editable caption in the regular face of the given height.
void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float height = 13.0f);

// A rotary knob with its value box below, shown on the panel.
void setUpKnob(juce::Component& panel, juce::Slider::Listener* listener, ProcessorParameterSlider& knob, int textWidth,
               const juce::String& tooltip);
// The slider takes the parameter's range (at least one step wide) and value.
void showParameter(const BaseAudioProcessor& processor, int index, juce::Slider& slider);
// The transfer graph and the level and gain meters beside it, named as the
// compressor and the limiter name them.
void addGraphAndMeters(juce::Component& panel, juce::Component& graph, juce::Component& levelMeter,
                       juce::Component& changeMeter);
// The attack and release knobs with their captions.
void addTimeKnobs(juce::Component& panel, juce::Slider::Listener* listener, ProcessorParameterSlider& attack,
                  juce::Label& attackLabel, ProcessorParameterSlider& release, juce::Label& releaseLabel);

// The level-to-level display of a compressor: input level across and output
// level up, both from range to 0 dB.
// The static curve, one point per pixel of the width: white, unfilled.
Curve transferCurve(int width, float range, float threshold, float ratio, float knee);
// Handles 0 and 1 (threshold, on the bottom and left edges) and 2 (ratio: on
// the right edge while compressing, on the top edge while expanding).
void placeLevelHandles(CurveEditor& editor, float range, float threshold, float ratio, float size);

enum class LevelValue
{
    none,
    threshold,
    ratio
};
struct LevelEdit
{
    LevelValue what = LevelValue::none;
    float value = 0.0f;
};
// A dragged level handle's value; pins the handle to its edge. ratio is
// the current ratio (a drag never crosses 1), thresholdX the x of handle 0.
LevelEdit dragLevelHandle(int id, CurveEditor::Handle& handle, float range, float ratio, float thresholdX);
// The x of the editor's handle 0, 0 without one.
float thresholdHandleX(const CurveEditor& editor);

// The panels' 20 ms tick, apart from the panel base's own timer.
class PanelTimer : public juce::Timer
{
public:
    explicit PanelTimer(std::function<void()> onTick) : tick(std::move(onTick)) {}
    ~PanelTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    std::function<void()> tick;
};
constexpr int tickIntervalMs = 20;

// A non-editable choice box of the translated items, with ids from 1.
void setUpChoiceBox(juce::ComboBox& box, const std::vector<const char*>& items, const char* tooltip);
// The oversampling box's item for a factor: the halvings of its rounded
// value down to 1 (1 gives 0, 2 and 3 give 1, 4 gives 2).
int oversamplingIndex(float factor);
// Selects the oversampling item without notification, so that only a
// user's choice writes the parameter (3 shows "2x" and stays 3).
void showOversampling(juce::ComboBox& box, float factor);

// The texts of a display-range menu: -10, -20, … down to lowest.
std::vector<int> rangeChoices(int lowest);
} // namespace velk::audio::dynamicspanel
