#pragma once

// What every panel of these effects shares: the undo state stored on the
// binding's settings manager, and the set-up and refresh of labels, boxes,
// parameter sliders and curves in one style. Message thread only.

#include "core/PropertyContainer.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"
#include "effects/dynamics/DynamicsPanelSupport.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velk
{
class CurveEditor;
}

namespace velk::audio::panel_frame
{
// The colour of every curve display.
inline const juce::Colour curveColour{0xFFEEAC18};

// Stores an undo state on the processor's settings manager (nothing for a
// processor without one).
void storeUndoState(BaseAudioProcessor* processor);

// A label that is not editable, in the regular style of that height. The
// text is translated unless told otherwise.
void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float fontHeight,
                juce::Justification justification = juce::Justification::centredLeft, bool translate = true);

// A box that is not editable, centred left, empty without a selection and
// "(no choices)" without items; items (text, id) translated unless told
// otherwise.
void setUpComboBox(juce::ComboBox& box, const juce::String& name, const std::vector<std::pair<const char*, int>>& items,
                   bool translate = true);

// Style and value box of a parameter slider (before it is attached).
void setUpSlider(ProcessorParameterSlider& slider, juce::Slider::SliderStyle style,
                 juce::Slider::TextEntryBoxPosition box, int boxWidth, int boxHeight);

// Range, step and value of an attached slider again from its parameter,
// without change notification.
void refreshSlider(ProcessorParameterSlider& slider, BaseAudioProcessor* processor);

// Heights (0 bottom .. 1 top, one per point) shown as curve 0 of the editor
// in the curve colour, line 1.5, no fill; the editor is repainted.
void showCurve(CurveEditor& editor, const Signal32& heights);

// The parameter value an edited band field stands for, held within the
// parameter's range and written (no sender, with notification unless told
// otherwise); returned so that the band continues with it.
float writeClamped(BaseAudioProcessor* processor, int index, float value, bool notify = true);

// The parameters behind one band of an equalizer editor (-1: the band has no
// such field).
struct BandParameters
{
    int enable, frequency, gain, bandwidth, slope;
    // In gesture and reset order.
    std::vector<int> values() const;
};

// The band shown for the parameters: the type when the switch is above 0.5,
// else 8 (disabled); gain 0 and bandwidth 1 where the band has none.
EqualizerCurveEditor::BandDefinition bandOf(const BaseAudioProcessor& processor, const BandParameters& band, int type,
                                            juce::Colour colour);
// An edited band (decibels, octaves, dB per octave) written back field by
// field in the order frequency, gain, bandwidth, slope, each held within its
// parameter's range, and the held values put back into the band.
void writeBand(BaseAudioProcessor* processor, const BandParameters& band, EqualizerCurveEditor::BandDefinition& d,
               bool notify = true);

// The editor band types of the five-band output equalizers: low cut, low
// shelf, peak, high shelf, high cut.
inline constexpr int outputBandTypes[5] = {3, 0, 1, 2, 6};

// A frequency span for an equalizer editor: grid, handles, curves and the
// shading above half the rate rebuilt, then a repaint.
void setFrequencySpan(EqualizerCurveEditor& editor, float lowest, float highest, double sampleRate);

// Two level sliders locked offset apart (dry minus other): the partner of
// the slider that changed follows with an asynchronous notification, so
// that its own parameter follows through it.
void keepLevelsApart(const juce::Slider* changed, juce::Slider& dry, juce::Slider& other, float offset);

// The two switches of the reverb panels, kept as panel properties: 0
// "IgnoreLevels" (presets leave the levels alone) and 1 "LockLevels" (the
// dry and reverb sliders move together, the offset between them kept from
// when the lock was set or either slider was last taken).
inline constexpr int ignoreLevelsProperty = 0, lockLevelsProperty = 1;
class LevelSwitches
{
public:
    // The presets of the panel's processor always leave alwaysIgnored alone.
    LevelSwitches(ProcessorUI& panel, juce::Button& ignore, juce::Button& lock, juce::Slider& dry,
                  juce::Slider& reverb, std::set<int> alwaysIgnored = {});
    // Missing properties set (with notification): ignore as given, lock off;
    // then no offset, and the presets' ignore list handed to the settings.
    void setDefaults(bool ignoreLevels);
    // Their keys, lock first, after the base's.
    static void addKeys(std::vector<std::pair<int, std::string>>& list);
    // The switch of a changed panel property shows it (without
    // notification); the lock takes the sliders' offset, the ignore switch
    // hands the ignore list on. Nothing for another id.
    void propertyChanged(int id);
    // A click on either switch sets its property to the opposite (with
    // notification); false for another button.
    bool clicked(const juce::Button* button);
    // The offset from the dry or reverb slider as it is taken.
    void sliderDragStarted(const juce::Slider* slider);
    // With the lock on, the partner of a changed level follows.
    void sliderValueChanged(const juce::Slider* slider);
    float getOffset() const noexcept { return offset; }

private:
    void takeOffset() { offset = float(dry.getValue() - reverb.getValue()); }
    // The always ignored parameters, with the ignore switch on also the
    // first three (dry level, dry mute, reverb level), to the processor's
    // settings manager (nothing without one).
    void updateIgnoreList();

    ProcessorUI& panel;
    juce::Button &ignore, &lock;
    juce::Slider &dry, &reverb;
    const std::set<int> alwaysIgnored;
    float offset = 0.0f;
};

// The output meter of the reverb and chorus panels: bars only (an axis
// beside it is its scale), 5 s peak hold, -60 .. 0 dB uniform, no
// oversampling, transparent background and faint bar backdrop.
void setUpOutputMeter(LevelMeter& meter, const AudioFormat& format);

// The processor's output format, read under its processing lock.
AudioFormat outputFormatOf(BaseAudioProcessor& processor);

// Hands the formats a processor announces, on whatever thread changed them,
// to a meter on the message thread; until then the meter drops blocks of
// another channel count. It listens to the processor itself from its
// construction to its destruction (which waits for an announcement in
// progress), so no announcement reaches a panel still being built or
// already half destroyed. Declared after the meter it feeds.
class MeterFormatFollower : public BaseAudioProcessor::Listener, private juce::AsyncUpdater
{
public:
    MeterFormatFollower(LevelMeter& meter, BaseAudioProcessor& processor);
    ~MeterFormatFollower() override;
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    // Any thread.
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    // Message thread: applies a posted format now.
    void deliver();
    // The processor's input rate as last announced, 48 kHz while it has
    // none; read without the processor's lock.
    double getSampleRate() const;

private:
    void handleAsyncUpdate() override { deliver(); }
    LevelMeter& meter;
    BaseAudioProcessor& processor;
    dynamicspanel::FormatMailbox mailbox;
    std::atomic<double> inputRate{0.0};
};

// On/off parameters shown by toggles: on from 0.5.
inline bool isOn(float value) noexcept
{
    return value >= 0.5f;
}
} // namespace velk::audio::panel_frame
