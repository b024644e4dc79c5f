/*
 * Supplies the shared building blocks of the effect panels: icon drawings as SVG text, set-up
 * helpers for labels, sliders and icon buttons, two-way transfer between buttons and switch
 * parameters, and change detection for displayed signals. The set-up helpers configure a widget
 * the caller already has and end by making it a visible child of the given parent. For change
 * detection, add() collects signals into a candidate list and changed() then compares that list
 * with the one accepted last.
 */
#include "effects/restoration/RepairPanelParts.h"

#include "ui/widgets/WidgetSupport.h"

#include <cstring>

namespace velk::audio::repairpanel
{
// Adjacent raw literals join into one SVG document with nothing between them. A raw literal ends
// at the first closing parenthesis followed by a quote, so an attribute such as
// transform="rotate(45)" would cut it short without a custom delimiter.
const char* const soloIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">)"
    R"(<path d="M24 72 V52 A40 40 0 0 1 104 52 V72" fill="none" stroke="#ffffff" stroke-width="8"/>)"
    R"(<rect x="16" y="56" width="20" height="32" rx="4" fill="#ffffff"/>)"
    R"(<rect x="92" y="56" width="20" height="32" rx="4" fill="#ffffff"/></svg>)";
const char* const midSideIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="64" viewBox="0 0 96 64">)"
    R"(<circle cx="34" cy="32" r="24" fill="none" stroke="#ffffff" stroke-width="6"/>)"
    R"(<circle cx="62" cy="32" r="24" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
// SVG y coordinates grow downwards: a path from y 56 to y 16 climbs to the right.
const char* const lowCutIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M16 56 C32 20 44 16 60 16 H116" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const highCutIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M12 16 H68 C84 16 96 20 112 56" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const detectIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<circle cx="32" cy="32" r="18" fill="none" stroke="#ffffff" stroke-width="5"/>)"
    R"(<path d="M32 2 V20 M32 44 V62 M2 32 H20 M44 32 H62" stroke="#ffffff" stroke-width="5"/></svg>)";
const char* const linkIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="64" viewBox="0 0 96 64">)"
    R"(<rect x="6" y="18" width="48" height="28" rx="14" fill="none" stroke="#ffffff" stroke-width="6"/>)"
    R"(<rect x="42" y="18" width="48" height="28" rx="14" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const oddHarmonicsIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="64" viewBox="0 0 96 64">)"
    R"(<path d="M12 60 V8 M40 60 V24 M68 60 V40" stroke="#ffffff" stroke-width="8"/>)"
    R"(<path d="M26 60 V44 M54 60 V52 M82 60 V56" stroke="#ffffff" stroke-width="3" opacity="0.5"/></svg>)";
const char* const notchIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="64" viewBox="0 0 128 64">)"
    R"(<path d="M8 12 H50 C58 12 60 56 64 56 C68 56 70 12 78 12 H120" fill="none" stroke="#ffffff" stroke-width="6"/></svg>)";
const char* const scopeIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
    R"(<circle cx="26" cy="26" r="18" fill="none" stroke="#ffffff" stroke-width="6"/>)"
    R"(<path d="M39 39 L58 58" stroke="#ffffff" stroke-width="8"/></svg>)";

// The visible text is translated, while the component name stays as passed in.
void setUpLabel(juce::Component& parent, juce::Label& label, const char* name, const char* text,
                juce::Justification justification, float height, bool bold)
{
    label.setName(name);
    label.setText(widgets::tr(text), juce::dontSendNotification);
    label.setFont(juce::Font(height, bold ? juce::Font::bold : juce::Font::plain)
                      .withTypefaceStyle(bold ? "Bold" : "Regular"));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    parent.addAndMakeVisible(label);
}

// A null tooltip or listener is skipped. The slider keeps a plain pointer to the listener, which
// must therefore stay valid until it is removed or the slider is gone.
void setUpSlider(juce::Component& parent, ProcessorParameterSlider& slider, KnobStyle style, int boxWidth,
                 int boxHeight, const char* tooltip, juce::Slider::Listener* listener)
{
    switch (style)
    {
    case KnobStyle::rotary:
        slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        // The false means that the text box is not read-only, so values can also be typed in.
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, boxWidth, boxHeight);
        break;
    case KnobStyle::linearVertical:
        slider.setSliderStyle(juce::Slider::LinearVertical);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, boxWidth, boxHeight);
        break;
    case KnobStyle::linearHorizontal:
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, boxWidth, boxHeight);
        break;
    }
    if (tooltip != nullptr)
        slider.setTooltip(widgets::tr(tooltip));
    if (listener != nullptr)
        slider.addListener(listener);
    parent.addAndMakeVisible(slider);
}

void setUpIconButton(juce::Component& parent, IconButton& button, const char* caption, const char* svg,
                     bool showText, juce::Button::Listener* listener)
{
    button.setButtonText(widgets::tr(caption));
    button.setIcon(widgets::drawableFromSvg(svg));
    // The caption is set in either case; showText only decides whether the text flag joins the
    // icon flag.
    button.setStyleFlags(showText ? (IconButton::iconStyle | IconButton::textStyle) : IconButton::iconStyle);
    if (listener != nullptr)
        button.addListener(listener);
    parent.addAndMakeVisible(button);
}

void flipIntoParameter(BaseAudioProcessor& processor, juce::Button& button, int index)
{
    // The flip happens here, so a button that also toggles itself on clicks would flip twice.
    // Listeners are not notified, and the next line reads the new state: a button that was off
    // writes 1.0.
    button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
    processor.setParameterValueAndNotifyAsGesture(index, button.getToggleState() ? 1.0f : 0.0f);
}

// The opposite direction to flipIntoParameter(): the parameter is read and never written. The
// comparison is strict, so exactly 0.5 shows as off.
void showSwitch(juce::Button& button, const BaseAudioProcessor& processor, int index)
{
    button.setToggleState(processor.getParameterValue(index) > 0.5f, juce::dontSendNotification);
}

bool hasStereoInput(const BaseAudioProcessor& processor)
{
    // Exactly two channels are required; mono and multichannel inputs both give false.
    return processor.getInputFormat().getNumOfChannels() == 2;
}
size_t ShownValues::valuesIn(const Signal32& s)
{
    // Both factors are widened before multiplying, so a large signal cannot overflow int.
    return s.getData() != nullptr ? size_t(s.getNumOfChannels()) * size_t(s.getNumOfSamples()) : size_t(0);
}

void ShownValues::add(const Signal32& s)
{
    // The dimensions go in front of the samples so that equal data in another layout still
    // differs: 2 channels of 3 samples begin with 2, 3 and 3 channels of 2 samples with 3, 2, both
    // followed by six values. A channel count of -1 marks a signal without data.
    candidate.push_back(float(s.getData() != nullptr ? s.getNumOfChannels() : -1));
    candidate.push_back(float(s.getNumOfSamples()));
    if (s.getData() != nullptr)
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            candidate.insert(candidate.end(), s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
}

bool ShownValues::changed()
{
    // Sizes are compared first, which keeps memcmp inside both lists. The comparison is bitwise:
    // an identical NaN counts as unchanged, while 0.0 and -0.0 count as different.
    if (candidate.size() == shown.size()
        && std::memcmp(candidate.data(), shown.data(), candidate.size() * sizeof(float)) == 0)
        return false;
    // Swapping avoids copying the samples, but leaves the previous values in candidate. As add()
    // only appends, each round of collecting has to start from an empty candidate.
    std::swap(shown, candidate);
    return true;
}
} // namespace velk::audio::repairpanel
