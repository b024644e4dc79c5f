// Drawing of buttons, sliders, boxes and bars in the dark theme.
#include "ui/themes/DarkTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Saturation up for a focused control, down otherwise; contrast for pressed
// and highlighted states.
juce::Colour stateColour(juce::Colour c, bool focused, bool highlighted, bool pressed)
{
    c = c.withMultipliedSaturation(focused ? 1.3f : 0.9f);
    if (pressed)
        return c.contrasting(0.2f);
    if (highlighted)
        return c.contrasting(0.1f);
    return c;
}

// A vertical gradient from y1 to y2, brighter at the top.
juce::ColourGradient shading(juce::Colour c, float y1, float y2)
{
    const float k = std::min(1.0f + y2 / 160.0f, 1.2f);
    return juce::ColourGradient(c.withMultipliedBrightness(k), 0.0f, y1, c.withMultipliedBrightness(1.0f / k), 0.0f,
                                y2, false);
}

juce::Colour halvedAlpha(juce::Colour c)
{
    return colours::withScaledAlpha(c, 0.5f);
}

bool isHorizontal(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
           || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}

bool isVertical(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical
           || style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical;
}
} // namespace

void DarkTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                     bool isHighlighted, bool isDown)
{
    const auto c = stateColour(backgroundColour, button.hasKeyboardFocus(true), isHighlighted, isDown);
    const float width = float(button.getWidth()), height = float(button.getHeight());
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
    juce::Path outline;
    outline.addRoundedRectangle(0.1f, 0.1f, width - 0.2f, height - 0.2f, 3.0f, 3.0f, !(left || top),
                                !(right || top), !(left || bottom), !(right || bottom));
    g.setGradientFill(shading(c, 0.0f, std::trunc(height - 0.2f)));
    g.fillPath(outline);
    if (button.hasKeyboardFocus(false) && width > 0.0f && height > 0.0f)
    {
        g.setColour(juce::Colour(0xa0eeac18));
        g.strokePath(outline, juce::PathStrokeType(3.0f),
                     juce::AffineTransform::scale((width - 2.0f) / width, (height - 2.0f) / height, width * 0.5f,
                                                  height * 0.5f));
    }
}

juce::Font DarkTheme::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    return juce::Font(std::min(0.6f * float(buttonHeight) * fontScaling, 15.0f * fontScaling));
}

void DarkTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown)
{
    const float height = float(button.getHeight());
    const float b = std::min(0.75f * height, defaultFontHeight * fontScaling);
    const float w = 1.2f * b;
    const bool enabled = button.isEnabled();
    if (button.getButtonText().isNotEmpty())
        drawTickBox(g, button, 4.0f, (height - w) * 0.5f, w, w, button.getToggleState(), enabled, isHighlighted,
                    isDown);
    else
    {
        auto colour = button.getToggleState() ? ownColour(highlightColourId)
                                              : ownColour(controlColourId).withMultipliedBrightness(0.5f);
        colour = stateColour(colour, button.hasKeyboardFocus(true), isHighlighted, isDown);
        if (!enabled)
            colour = halvedAlpha(colour);
        drawBuiltInImage(g, "PowerOff", colour, {4.0f, (height - w) * 0.5f, b, b});
    }

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(b));
    if (!enabled)
        g.setOpacity(0.5f);
    const int box = int(w);
    if (button.getWidth() > box + 9)
        g.drawFittedText(button.getButtonText(), box + 7, 0, button.getWidth() - box - 9, button.getHeight(),
                         juce::Justification::centredLeft, 10);
}

void DarkTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                            bool ticked, bool, bool isHighlighted, bool isDown)
{
    auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    const bool radio = toggle != nullptr && toggle->getRadioGroupId() > 0;
    const bool enabled = component.isEnabled();
    const bool focused = component.hasKeyboardFocus(true);
    const float d = 0.9f * w;
    const juce::Rectangle<float> box(x, y + (h - d) * 0.5f, d, d);
    const float thickness = !enabled ? 0.4f : (focused || isHighlighted || isDown) ? 1.2f : 0.7f;
    auto mark = stateColour(ownColour(juce::Slider::rotarySliderFillColourId), focused, isHighlighted, isDown);
    if (!enabled)
        mark = halvedAlpha(mark);

    g.setColour(juce::Colour(0x33000000));
    if (radio)
        g.fillEllipse(box);
    else
        g.fillRect(box);
    g.setColour(focused ? mark : juce::Colour(0x33ffffff));
    if (radio)
        g.drawEllipse(box, thickness);
    else
        g.drawRect(box, thickness);
    if (ticked)
    {
        const juce::Rectangle<float> inner(x + 0.2f * d, y + (h - 0.6f * d) * 0.5f, 0.6f * d, 0.6f * d);
        g.setColour(mark);
        if (radio)
            g.fillEllipse(inner);
        else
            g.fillRect(inner);
    }
}

void DarkTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float r = float(getSliderThumbRadius(slider));
    const bool enabled = slider.isEnabled();
    const auto value = enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId)
                                     .withAlpha(juce::uint8(slider.isMouseOverOrDragging() ? 0xff : 0xb2))
                               : juce::Colour(0x4cffffff);
    if (isHorizontal(style))
    {
        const float t = float(y) + float(height) / 2.0f - r / 2.0f;
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(0x40000000), 0.0f, t, juce::Colour(0x26000000), 0.0f, t + r / 2.0f, false));
        g.fillRect(juce::Rectangle<float>(float(x) - 3.0f, t, float(width) + 6.0f, r));
        g.setColour(value);
        g.fillRect(juce::Rectangle<float>(float(x), t + 3.0f, std::max(0.0f, sliderPos - float(x)),
                                          std::max(0.0f, r - 6.0f)));
    }
    else if (isVertical(style))
    {
        const float l = float(x) + float(width) / 2.0f - r / 2.0f;
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(0x40000000), l, 0.0f, juce::Colour(0x26000000), l + r / 2.0f, 0.0f, false));
        g.fillRect(juce::Rectangle<float>(l, float(y) - 3.0f, r, float(height) + 6.0f));
        g.setColour(value);
        g.fillRect(juce::Rectangle<float>(l + 3.0f, sliderPos, std::max(0.0f, r - 6.0f),
                                          std::max(0.0f, float(y + height) - sliderPos)));
    }
}

void DarkTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    const float a = float(getSliderThumbRadius(slider) - 6);
    const bool enabled = slider.isEnabled();
    const auto colour = stateColour(slider.findColour(juce::Slider::thumbColourId),
                                    enabled && slider.hasKeyboardFocus(false),
                                    enabled && slider.isMouseOverOrDragging(), enabled && slider.isMouseButtonDown());
    const float outline = enabled ? 0.8f : 0.3f;
    const float fx = float(x), fy = float(y), fw = float(width), fh = float(height);

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        juce::Path thumb;
        thumb.addRoundedRectangle(-a, -1.4f * a, 2.0f * a, 2.8f * a, 3.0f);
        if (style == juce::Slider::LinearVertical)
        {
            g.setGradientFill(shading(colour, std::trunc(sliderPos - a), std::trunc(sliderPos + a)));
            g.fillPath(thumb, juce::AffineTransform::translation(fx + fw / 2.0f, sliderPos));
        }
        else
        {
            g.setGradientFill(shading(colour, fy, fy + fh));
            g.fillPath(thumb, juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                                  .translated(sliderPos, fy + fh / 2.0f));
        }
        if (a > 0.0f)
        {
            g.setColour(juce::Colour(0x66000000));
            if (style == juce::Slider::LinearVertical)
                g.fillRect(juce::Rectangle<float>(fx + (fw - a) / 2.0f, std::trunc(sliderPos), a, 1.0f));
            else
                g.fillRect(juce::Rectangle<float>(std::trunc(sliderPos), fy + (fh - a) / 2.0f, 1.0f, a));
        }
        return;
    }

    const bool three = style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
    const bool two = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
    if (!three && !two)
        return;
    const bool vertical = isVertical(style);
    if (three)
    {
        if (vertical)
            drawGlassSphere(g, fx + fw / 2.0f - a, sliderPos - a, 2.0f * a, colour, outline);
        else
            drawGlassSphere(g, sliderPos - a, fy + fh / 2.0f - a, 2.0f * a, colour, outline);
    }
    if (vertical)
    {
        const float s = std::min(a, 0.4f * fw);
        drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * a), minSliderPos - a, 2.0f * a, colour, outline, 1);
        drawGlassPointer(g, std::min(fx + fw - 2.0f * a, fx + fw / 2.0f), maxSliderPos - s, 2.0f * a, colour, outline,
                         3);
    }
    else
    {
        const float s = std::min(a, 0.4f * fh);
        drawGlassPointer(g, minSliderPos - s, std::max(0.0f, fy + fh / 2.0f - 2.0f * a), 2.0f * a, colour, outline, 2);
        drawGlassPointer(g, maxSliderPos - a, std::min(fy + fh - 2.0f * a, fy + fh / 2.0f), 2.0f * a, colour, outline,
                         4);
    }
}

int DarkTheme::getSliderThumbRadius(juce::Slider& slider)
{
    return std::min(std::min(slider.getWidth() / 2, slider.getHeight() / 2), 12) + 2;
}

void DarkTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                 float startAngle, float endAngle, juce::Slider& slider)
{
    const float r = float(std::min(width / 2, height / 2) - 2);
    const float cx = float(x) + float(width) / 2.0f, cy = float(y) + float(height) / 2.0f;
    const float angle = startAngle + proportion * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const bool hover = enabled && slider.isMouseOverOrDragging();
    if (r <= 0.0f)
        return;

    juce::Path value;
    value.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, startAngle, angle, 0.8f);
    g.setColour(enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(hover ? 1.0f : 0.7f)
                        : juce::Colour(0x80808080));
    g.fillPath(value);

    juce::Path rest;
    rest.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, angle, endAngle, 0.8f);
    g.setColour(juce::Colour(0x20000000));
    g.fillPath(rest);

    auto knobColour = slider.findColour(juce::Slider::thumbColourId)
                          .withMultipliedSaturation(slider.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (hover)
        knobColour = knobColour.contrasting(0.1f);
    const float d = 2.0f * r * 0.8f * 0.9f;
    g.setGradientFill(shading(knobColour, 0.0f, float(height)));
    g.fillEllipse(cx - d / 2.0f, cy - d / 2.0f, d, d);

    if (enabled)
    {
        juce::Path pointer;
        pointer.addPolygon({0.0f, -0.5f * r}, 3, 0.17f * r, 0.0f);
        g.setColour(juce::Colours::black);
        g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));
    }
}

void DarkTheme::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                             int buttonH, juce::ComboBox& box)
{
    g.setGradientFill(shading(box.findColour(juce::ComboBox::backgroundColourId), 0.0f, float(height)));
    g.fillRect(0, 0, width, height);
    const bool enabled = box.isEnabled();
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRect(0, 0, width, height, enabled && box.hasKeyboardFocus(true) ? 2 : 1);

    auto arrow = box.findColour(juce::ComboBox::arrowColourId);
    if (!enabled)
        arrow = arrow.withMultipliedAlpha(0.3f);
    const float bx = float(buttonX), by = float(buttonY), bw = float(buttonW), bh = float(buttonH);
    juce::Path arrows;
    arrows.addTriangle(bx + bw / 2.0f, by + bh * 0.25f, bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f, by + bh * 0.45f);
    arrows.addTriangle(bx + bw / 2.0f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f, by + bh * 0.55f);
    g.setColour(arrow);
    g.fillPath(arrows);
}

juce::Font DarkTheme::getLabelFont(juce::Label& label)
{
    auto font = label.getFont();
    return font.withHeight(font.getHeight() * fontScaling);
}

void DarkTheme::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const bool enabled = label.isEnabled();
    if (!label.isBeingEdited())
    {
        const float f = enabled ? 1.0f : 0.5f;
        const auto font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(f));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        const int lines = std::max(1, int(float(area.getHeight()) / font.getHeight()));
        g.drawFittedText(label.getText(), area, label.getJustificationType(), lines, 1.0f);
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(f));
    }
    else if (enabled)
        g.setColour(label.findColour(juce::Label::outlineColourId));
    g.drawRect(label.getLocalBounds());
}

void DarkTheme::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                              bool isVertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    g.setColour(bar.findColour(juce::ScrollBar::backgroundColourId));
    g.fillRect(x, y, width, height);
    auto thumb = bar.findColour(juce::ScrollBar::thumbColourId);
    if (isMouseOver || isMouseDown)
        thumb = thumb.withAlpha(juce::uint8(std::min(255, thumb.getAlpha() * 2)));
    g.setColour(thumb);
    const int t = std::max(thumbSize, 10) - 8;
    if (isVertical)
        g.fillRect(x + 4, thumbStart + 4, width - 9, t);
    else
        g.fillRect(thumbStart + 4, y + 4, t, height - 9);
}

void DarkTheme::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar&, int width, int height, int direction, bool,
                                    bool isHighlighted, bool isDown)
{
    const float s = isHighlighted || isDown ? 1.2f : 0.7f;
    auto colour = ownColour(controlColourId).withMultipliedSaturation(0.9f);
    if (isDown)
        colour = colour.contrasting(0.2f);
    else if (isHighlighted)
        colour = colour.contrasting(0.1f);
    g.setGradientFill(shading(colour, std::trunc(0.5f * s), std::trunc(float(height) - s)));
    g.fillRect(juce::Rectangle<float>(0.5f * s, 0.5f * s, float(width) - s, float(height) - s));

    static const char* const carets[] = {"CaretUp", "CaretRight", "CaretDown", "CaretLeft"};
    const int q = height / 4;
    drawBuiltInImage(g, carets[std::clamp(direction, 0, 3)], ownColour(controlTextColourId),
                     juce::Rectangle<int>(q, q, std::max(0, width - 2 * q), std::max(0, height - 2 * q)).toFloat());
}

void DarkTheme::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                const juce::String& text)
{
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    g.fillAll(background);
    g.setColour(foreground);
    if (progress >= 0.0 && progress < 1.0)
    {
        const float w = std::clamp(float(progress) * float(width - 2), 0.0f, float(std::max(0, width - 2)));
        g.fillRect(juce::Rectangle<float>(1.0f, 1.0f, w, float(height - 2)));
    }
    else
    {
        const int sw = 2 * height;
        if (sw > 0)
        {
            const int phase = int((juce::Time::getMillisecondCounter() / 15) % juce::uint32(sw));
            juce::Path stripes;
            const float h = float(height), half = float(sw) / 2.0f;
            for (int x = -phase; x < width + sw; x += sw)
            {
                const float fx = float(x);
                stripes.startNewSubPath(fx, 0.0f);
                stripes.lineTo(fx + half, 0.0f);
                stripes.lineTo(fx, h);
                stripes.lineTo(fx - half, h);
                stripes.closeSubPath();
            }
            g.fillPath(stripes);
        }
    }
    if (text.isNotEmpty())
    {
        g.setColour(juce::Colour::contrasting(background, foreground));
        g.setFont(juce::Font(0.6f * float(height) * fontScaling));
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}
} // namespace velk
