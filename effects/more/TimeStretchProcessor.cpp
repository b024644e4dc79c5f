/*
 * Gives the time-scale modifier a panel on which one parameter, the new duration in percent, can
 * be set by slider, duration or tempo. Typed durations and tempos are turned into a percentage and
 * go through setPercentage, which limits and stores it. updateParameterControls then works out the
 * texts again from the stored parameter, the original tempo property and the processing range, so
 * the editors hold no state of their own. The panel keeps a plain pointer to its processor, which
 * has to outlive it.
 */
#include "effects/more/TimeStretchProcessor.h"

#include "core/Range.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID TimeStretchProcessor::m_uuid = processor_ids::TimeStretchProcessor;

TimeStretchProcessor::TimeStretchProcessor()
{
    initializePresetHandling(this);
}

TimeStretchProcessor::~TimeStretchProcessor() = default;

UUID TimeStretchProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* TimeStretchProcessor::createUserInterface()
{
    // The panel is not kept here; whoever receives the pointer has to delete it.
    return new TimeStretchUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
bool hasDigit(const juce::String& text)
{
    return text.containsAnyOf("0123456789");
}
} // namespace

TimeStretchUI::TimeStretchUI(TimeStretchProcessor* processor) : ProcessorUI(processor), stretch(processor)
{
    namespace pf = panel_frame;
    pf::setUpLabel(percentageLabel, "durationScaleLabel", "New duration (%):", 15.0f);
    percentageLabel.setBounds(16, 56, 150, 24);
    pf::setUpLabel(originalDurationLabel, "originalDurationLabel", "Original duration:", 15.0f);
    originalDurationLabel.setBounds(16, 96, 150, 24);
    pf::setUpLabel(toDurationLabel, "toDurationLabel", "to", 15.0f, juce::Justification::centred);
    toDurationLabel.setBounds(280, 96, 40, 24);
    pf::setUpLabel(originalTempoLabel, "originalTempoLabel", "Original tempo (BPM):", 15.0f);
    originalTempoLabel.setBounds(16, 135, 150, 24);
    pf::setUpLabel(toTempoLabel, "toTempoLabel", "to", 15.0f, juce::Justification::centred);
    toTempoLabel.setBounds(280, 135, 40, 24);
    for (auto* label : {&percentageLabel, &originalDurationLabel, &toDurationLabel, &originalTempoLabel, &toTempoLabel})
        addAndMakeVisible(*label);

    pf::setUpSlider(percentageSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 72, 20); // "400.00 %"
    // A skew below 1 gives the low end of the range more of the slider's length, so small
    // percentages are easier to hit.
    percentageSlider.setSkewFactor(0.4);
    percentageSlider.setTooltip(widgets::tr("Sets the new duration in percent of the original duration"));
    percentageSlider.addListener(this);
    addAndMakeVisible(percentageSlider);

    struct EditorSetUp
    {
        juce::TextEditor* editor;
        const char* name;
        const char* tip;
        const char* text;
        bool readOnly, caret;
        juce::Rectangle<int> bounds;
    };
    // The texts are placeholders: updateParameterControls, called at the end of the constructor,
    // replaces or clears them.
    const EditorSetUp editors[] = {
        {&originalDurationEditor, "originalDurationEditor", "Shows the original duration", "00:00:00:000", true,
         false, {176, 96, 104, 24}},
        {&newDurationEditor, "newDurationEditor", "Enter the desired duration after processing", "00:00:00:000", false,
         true, {320, 96, 104, 24}},
        {&originalTempoEditor, "originalTempoEditor", "Shows the original tempo in BPM", "120.00", false, false,
         {176, 135, 104, 24}},
        {&newTempoEditor, "newTempoEditor", "Enter the desired tempo in BPM after processing", "120.00", false, true,
         {320, 135, 104, 24}}};
    for (const auto& e : editors)
    {
        e.editor->setName(e.name);
        e.editor->setMultiLine(false);
        e.editor->setReadOnly(e.readOnly);
        e.editor->setCaretVisible(e.caret);
        e.editor->setTooltip(widgets::tr(e.tip));
        e.editor->setText(widgets::tr(e.text), false);
        e.editor->setBounds(e.bounds);
        addAndMakeVisible(*e.editor);
    }

    header.setName("header");
    addAndMakeVisible(header);
    setSize(panelWidth, panelHeight);
    header.attach(this);
    for (auto* editor : {&originalTempoEditor, &newTempoEditor, &newDurationEditor})
        editor->addListener(this);
    percentageSlider.attach(processor, TimeScaleModification::TimeScaleFactorIndex);
    // Comes last, when the slider is attached and the editors exist, because it reads the
    // parameter and writes to these controls.
    updateParameterControls();
}

TimeStretchUI::~TimeStretchUI()
{
    percentageSlider.removeListener(this);
    for (auto* editor : {&originalTempoEditor, &newTempoEditor, &newDurationEditor})
        editor->removeListener(this);
}

void TimeStretchUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void TimeStretchUI::resized()
{
    ProcessorUI::resized();
    header.setBounds(0, 0, getWidth(), 48);
    // Only the header and the slider follow the panel's width; the labels and editors keep the
    // bounds from the constructor. At a width of 680 the slider is 488 wide and ends 24 pixels
    // before the edge.
    percentageSlider.setBounds(168, 56, getWidth() - 192, 24);
}

float TimeStretchUI::originalTempo() const
{
    // 120 BPM stands in until an original tempo has been stored.
    return stretch->getProperty<float>(TimeStretchProcessor::originalTempoProperty, 120.0f);
}

long long TimeStretchUI::rangeLength() const
{
    // The -1 lets callers tell a missing range from an empty one, whose length is 0.
    if (!stretch->hasProperty(TimeStretchProcessor::processingRangeProperty))
        return -1;
    const auto range = stretch->getProperty<types::Range<long long>>(TimeStretchProcessor::processingRangeProperty,
                                                                     types::Range<long long>());
    return range.end - range.start;
}

// Refreshes the slider and derives the other texts from the stored percentage. The texts are set
// without change messages, so a refresh does not look like typing.
void TimeStretchUI::updateParameterControls()
{
    panel_frame::refreshSlider(percentageSlider, stretch);
    const float p = stretch->getParameterValue(TimeScaleModification::TimeScaleFactorIndex);
    const float t0 = originalTempo();
    originalTempoEditor.setText(juce::String(t0, 2), false);
    // Tempo runs against duration: 120 BPM at 80 % of the duration gives 120 / 0.8 = 150.00 BPM.
    newTempoEditor.setText(juce::String(t0 / (p / 100.0f), 2), false);
    const long long length = rangeLength();
    // Without a range there is no duration to show, but the tempo fields above are already up to
    // date.
    if (length < 0)
    {
        originalDurationEditor.clear();
        newDurationEditor.clear();
        return;
    }
    const double rate = getCurrentSampleRate();
    const TimeFormatSettings settings;
    const float scaled = p / 100.0f * float(length);
    // The cast cuts off the fraction, so half a sample is added away from zero first: 50 % of 101
    // samples is 50.5 and becomes 51.
    const auto stretched = static_cast<int64_t>(scaled >= 0.0f ? scaled + 0.5f : scaled - 0.5f);
    originalDurationEditor.setText(TimeString::format(length, rate, settings, true), false);
    newDurationEditor.setText(TimeString::format(stretched, rate, settings, true), false);
}

// The parameter itself takes any number: the panel limits it to the range,
// so an infinite quotient becomes the largest duration, and leaves it alone
// for a quotient that is no number (0 / 0).
void TimeStretchUI::setPercentage(double percent)
{
    if (std::isnan(percent))
    {
        // Puts the texts back to what the stored percentage gives, which discards the entry.
        updateParameterControls();
        return;
    }
    const auto d = stretch->getParameterDescription(TimeScaleModification::TimeScaleFactorIndex);
    // After a limited entry the refresh below shows the duration and tempo that really apply, not
    // the ones typed.
    percent = std::clamp(percent, double(d.minValue), double(d.maxValue));
    stretch->setParameterValue(TimeScaleModification::TimeScaleFactorIndex, float(percent), nullptr, true);
    updateParameterControls();
}

void TimeStretchUI::sliderValueChanged(juce::Slider*)
{
    // Writes no parameter; it only brings the duration and tempo texts in line with the current
    // percentage.
    updateParameterControls();
}

// The slider stores the undo state itself when its gesture opens.
void TimeStretchUI::sliderDragStarted(juce::Slider*) {}

void TimeStretchUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &newDurationEditor)
    {
        const long long length = rangeLength();
        int64_t samples = 0;
        // A length of 0 would divide by zero below and -1 means no range. Text without a digit is
        // turned away before parsing, and in each of these cases the parameter stays as it is.
        if (length <= 0 || !hasDigit(editor.getText()) ||
            !TimeString::parse(editor.getText(), getCurrentSampleRate(), TimeFormatSettings(), samples, true))
            return;
        // With a range of 48000 samples, an entry worth 72000 samples gives 150 %.
        setPercentage(double(samples) * 100.0 / double(length));
    }
    else if (&editor == &newTempoEditor)
        setPercentage(double(originalTempo()) * 100.0 / newTempoEditor.getText().getDoubleValue());
    else if (&editor == &originalTempoEditor)
    {
        const float t0 = originalTempoEditor.getText().getFloatValue();
        // Stored before setPercentage, whose refresh reads the tempo back from this property;
        // otherwise the old tempo would reappear in the editor. The new tempo is held and the
        // percentage gives way: 100 BPM to 120 BPM becomes 83.33 %.
        stretch->setProperty(TimeStretchProcessor::originalTempoProperty, t0, true);
        setPercentage(double(t0) * 100.0 / newTempoEditor.getText().getDoubleValue());
    }
}
} // namespace velk::audio
