/*
 * Turns drags, wheel notches and typed text into slider values and carries them to the attached
 * processor. Notified value changes meet in valueChanged, which opens the gesture and writes the
 * value; closeGesture ends it from the drag end, the mouse release, the wheel timer or the
 * destructor. Plain input goes on to juce::Slider, while input with a fine modifier is worked out
 * here, with lastEventTime as the shared rate limit. Until attach has run, texts come from
 * juce::Slider and nothing is written.
 */
#include "ui/panels/ProcessorParameterSlider.h"

#include "ui/panels/ProcessorSettingsManager.h"

#include <cmath>

namespace velk::audio
{
ProcessorParameterSlider::ProcessorParameterSlider(const juce::String& componentName) : juce::Slider(componentName)
{
    // Listening to nested children brings in events of the slider's own text box too, which is why
    // handlers below compare e.eventComponent with this.
    addMouseListener(this, true);
}

ProcessorParameterSlider::~ProcessorParameterSlider()
{
    // An open gesture is ended on the processor here, so the processor has to outlive the slider.
    closeGesture();
    removeMouseListener(this);
}

void ProcessorParameterSlider::attach(BaseAudioProcessor* p, int index)
{
    // Set before the range and value, whose changes can refresh the text through getTextFromValue.
    // p must not be null.
    processor = p;
    parameterIndex = index;
    const ParameterDescription d = p->getParameterDescription(index);
    defaultValue = d.defaultValue;
    // In double: a float tenth or hundredth puts whole values a few millionths off.
    fineStep = std::pow(10.0, -double(d.numDecimalPlaces));
    // A JUCE range must not be empty, so equal limits are widened by one step: 0 to 0 with one
    // decimal becomes 0 to 0.1.
    const double lo = d.minValue, hi = std::max(double(d.maxValue), lo + fineStep);
    setRange(lo, hi, fineStep);
    // Without a notification valueChanged does not run, so attaching opens no gesture and stores
    // no undo state.
    setValue(p->getParameterValue(index), juce::dontSendNotification);
    setDoubleClickReturnValue(true, defaultValue);
    if (d.unit.empty())
        setTextValueSuffix({});
    else
        setTextValueSuffix(" " + juce::String::fromUTF8(d.unit.c_str()));
}

bool ProcessorParameterSlider::isFineModifier(const juce::ModifierKeys& m)
{
    return m.isCtrlDown() || m.isAltDown() || m.isCommandDown();
}

bool ProcessorParameterSlider::isHorizontalStyle() const
{
    switch (getSliderStyle())
    {
    case LinearHorizontal:
    case LinearBar:
    case RotaryHorizontalDrag:
    case TwoValueHorizontal:
    case ThreeValueHorizontal:
        return true;
    default:
        return false;
    }
}

bool ProcessorParameterSlider::parentsEnabled() const
{
    for (auto* c = static_cast<const juce::Component*>(this); c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return false;
    return true;
}

void ProcessorParameterSlider::valueChanged()
{
    // Only the first change of a gesture gets in here, so a whole drag makes one undo state. It
    // has to be stored before the write below, while the processor still holds the old value.
    if (!inGesture && processor != nullptr && processor->hasParameter(parameterIndex))
    {
        // The settings before the user's change, for settings undo.
        if (auto* manager = dynamic_cast<velk::ProcessorSettingsManager*>(processor); manager && writesToProcessor)
            manager->storeUndoState();
        processor->beginParameterGesture(parameterIndex);
        inGesture = true;
    }
    if (writesToProcessor && processor != nullptr)
        processor->setParameterValue(parameterIndex, float(getValue()), nullptr, true);
}

juce::String ProcessorParameterSlider::getTextFromValue(double value)
{
    if (processor == nullptr || !processor->hasParameter(parameterIndex))
        return juce::Slider::getTextFromValue(value);
    // The slider holds its values on its interval; where it sits at the
    // parameter's own value, that value is shown (a hosted plug-in's default
    // of 10 ms rather than the nearest step's 10.09 ms).
    const float actual = processor->getParameterValue(parameterIndex);
    const juce::NormalisableRange<double> steps(getMinimum(), getMaximum(), getInterval());
    if (std::abs(steps.snapToLegalValue(double(actual)) - value) < 1e-9)
        value = actual;
    juce::String text = juce::String::fromUTF8(processor->formatParameterValue(parameterIndex, float(value)).c_str());
    // Texts that carry the unit lose it here: the suffix adds it once.
    const juce::String suffix = getTextValueSuffix();
    text = text.trimEnd();
    // The unit is compared without its leading blank, so with the suffix " ms" both "10 ms" and
    // "10ms" end up as "10 ms".
    if (suffix.trim().isNotEmpty() && text.endsWith(suffix.trim()))
        text = text.dropLastCharacters(suffix.trim().length()).trimEnd();
    if (text.isEmpty())
        return juce::Slider::getTextFromValue(value);
    return text + suffix;
}

double ProcessorParameterSlider::getValueFromText(const juce::String& text)
{
    juce::String typed = text.trim();
    const juce::String unit = getTextValueSuffix().trim();
    if (unit.isNotEmpty() && typed.endsWith(unit))
        typed = typed.dropLastCharacters(unit.length()).trimEnd();
    float value = 0.0f;
    if (processor != nullptr && processor->hasParameter(parameterIndex) &&
        processor->parseParameterValue(parameterIndex, typed.toStdString(), value))
        return value;
    return juce::Slider::getValueFromText(text);
}

void ProcessorParameterSlider::closeGesture()
{
    if (inGesture && processor != nullptr)
        processor->endParameterGesture(parameterIndex);
    // Clearing the flag makes a repeated call do nothing, so overlapping callers send one end per
    // begin.
    inGesture = false;
}

void ProcessorParameterSlider::stoppedDragging()
{
    closeGesture();
}

void ProcessorParameterSlider::mouseEnter(const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        juce::Slider::mouseEnter(e);
    else
        repaint();
}

void ProcessorParameterSlider::mouseExit(const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        juce::Slider::mouseExit(e);
    else
        repaint();
}

void ProcessorParameterSlider::mouseDown(const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    juce::Slider::mouseDown(e);
    lastMousePosition = e.getPosition();
    lastEventTime = juce::Time::getMillisecondCounterHiRes();
    fineRemainder = 0.0;
}

void ProcessorParameterSlider::mouseUp(const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    juce::Slider::mouseUp(e);
    closeGesture(); // a drag that moved only finely has no slider drag end
}

void ProcessorParameterSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    if (!isFineModifier(e.mods))
    {
        if (parentsEnabled())
            juce::Slider::mouseDrag(e);
        return;
    }
    const double now = juce::Time::getMillisecondCounterHiRes();
    // lastMousePosition stays as it was, so the skipped pixels count in the next accepted event.
    if (now - lastEventTime <= fineEventIntervalMs)
        return;
    const juce::Point<int> position = e.getPosition();
    const int distance =
        isHorizontalStyle() ? position.x - lastMousePosition.x : lastMousePosition.y - position.y;
    // With a step of 0.1, 3 pixels from 5.0 want 5.075: 5.1 is shown and -0.025 kept. One more
    // pixel wants 5.1 again, so 4 pixels make exactly one step.
    const double wanted = getValue() + fineRemainder + distance * double(fineStep) * 0.25;
    const double limited = juce::jlimit(getMinimum(), getMaximum(), wanted);
    const double shown = juce::jlimit(getMinimum(), getMaximum(),
                                      getMinimum() + getInterval() * std::round((limited - getMinimum()) / getInterval()));
    // Keep what the step did not show, unless the end of the range took it.
    fineRemainder = (wanted >= getMinimum() && wanted <= getMaximum()) ? wanted - shown : 0.0;
    setValue(shown, juce::sendNotificationSync);
    lastMousePosition = position;
    lastEventTime = now;
}

void ProcessorParameterSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isFineModifier(e.mods))
    {
        // Momentum events that follow a fine notch after the modifier is released are dropped, or
        // they would move the value in coarse steps. A real notch ends that state.
        if (!wheel.isInertial)
            fineWheelActive = false;
        else if (fineWheelActive)
            return;
        juce::Slider::mouseWheelMove(e, wheel);
        return;
    }
    fineWheelActive = true;
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (now - lastEventTime > fineEventIntervalMs)
    {
        if (!wheel.isInertial)
        {
            bool up = wheel.deltaY >= 0.0f;
            if (wheel.isReversed)
                up = !up;
            setValue(getValue() + (up ? fineStep : -fineStep), juce::sendNotificationSync);
            // Each accepted notch restarts the timer: notches at 0, 100 and 200 ms share one
            // gesture, which closes at about 450 ms.
            startTimer(fineWheelEndMs);
        }
        lastEventTime = now;
    }
}

void ProcessorParameterSlider::timerCallback()
{
    stopTimer();
    fineWheelActive = false;
    // While the button is held, the gesture is left for the drag end or mouseUp to close.
    if (!isMouseButtonDown())
        closeGesture();
}
} // namespace velk::audio
