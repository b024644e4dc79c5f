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
    // The saturation step comes first, so the contrast step below judges the adjusted colour.
    // contrasting shifts a bright colour towards black and a dark one towards white, which keeps
    // the change visible on either.
    c = c.withMultipliedSaturation(focused ? 1.3f : 0.9f);
    // Tested before highlighted because a pressed control is usually under the mouse as well; it
    // then gets 0.2 alone, not both steps.
    if (pressed)
        return c.contrasting(0.2f);
    if (highlighted)
        return c.contrasting(0.1f);
    return c;
}

// A vertical gradient from y1 to y2, brighter at the top.
juce::ColourGradient shading(juce::Colour c, float y1, float y2)
{
    // The strength follows y2 itself, not the distance from y1. A y2 of 16 gives k = 1.1, and from
    // 32 on it stays at 1.2, with the bottom at 1 / 1.2 = 0.83 of the brightness.
    const float k = std::min(1.0f + y2 / 160.0f, 1.2f);
    return juce::ColourGradient(c.withMultipliedBrightness(k), 0.0f, y1, c.withMultipliedBrightness(1.0f / k), 0.0f,
                                y2, false);
}

juce::Colour halvedAlpha(juce::Colour c)
{
    return colours::withScaledAlpha(c, 0.5f);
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
    // A corner is rounded only if neither edge that meets there touches a neighbour. A button
    // connected on the left gets two square left corners, so a row of buttons reads as one bar.
    outline.addRoundedRectangle(0.1f, 0.1f, width - 0.2f, height - 0.2f, 3.0f, 3.0f, !(left || top),
                                !(right || top), !(left || bottom), !(right || bottom));
    // Packs the four connections into bits 0 to 3, for example left and bottom as 1 + 8 = 9,
    // because they change the outline and so belong in the cache key.
    const auto sides = std::uint32_t(left) | std::uint32_t(right) << 1 | std::uint32_t(top) << 2 |
                       std::uint32_t(bottom) << 3;
    // The key has to name everything the lambda's picture depends on: colour, size and connected
    // sides. Focus, highlight and press are already contained in c. A new input to the drawing
    // must be added here too, or differing buttons would share one image.
    drawThroughCache(g, ImageKey(buttonImage).add(c).add(width).add(height).add(sides),
                     juce::Rectangle<float>(width, height), [&](juce::Graphics& target) {
                         target.setGradientFill(shading(c, 0.0f, std::trunc(height - 0.2f)));
                         target.fillPath(outline);
                     });
    // The focus ring goes straight onto g and stays out of the cached image. The size test
    // protects the divisions by width and height below.
    if (button.hasKeyboardFocus(false) && width > 0.0f && height > 0.0f)
    {
        g.setColour(juce::Colour(0xa0eeac18));
        // Scaling about the centre pulls the outline in by one pixel on each side: at width 100
        // the factor is 0.98. The transform acts on the path before stroking, so the line stays 3
        // thick.
        g.strokePath(outline, juce::PathStrokeType(3.0f),
                     juce::AffineTransform::scale((width - 2.0f) / width, (height - 2.0f) / height, width * 0.5f,
                                                  height * 0.5f));
    }
}

juce::Font DarkTheme::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // Both terms carry fontScaling, so the cap takes hold at a button height of 25 in either
    // scale: 0.6 * 25 = 15.
    return juce::Font(std::min(0.6f * float(buttonHeight) * fontScaling, 15.0f * fontScaling));
}

void DarkTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown)
{
    // An unticked button uses the control face at half brightness, so on and off differ in
    // brightness as well as hue.
    auto colour = button.getToggleState() ? ownColour(highlightColourId)
                                          : ownColour(controlColourId).withMultipliedBrightness(0.5f);
    colour = stateColour(colour, button.hasKeyboardFocus(true), isHighlighted, isDown);
    // Fading comes after the state colour, so a disabled button still keeps its on or off colour,
    // only at half the alpha.
    if (!button.isEnabled())
        colour = halvedAlpha(colour);
    drawToggleLayout(g, button, isHighlighted, isDown, colour);
}

void DarkTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                            bool ticked, bool, bool isHighlighted, bool isDown)
{
    auto mark = stateColour(ownColour(juce::Slider::rotarySliderFillColourId), component.hasKeyboardFocus(true),
                            isHighlighted, isDown);
    // Enabled is asked of the component itself; the argument of that meaning is left unnamed and
    // unused.
    if (!component.isEnabled())
        mark = halvedAlpha(mark);
    drawTickBoxWithMark(g, component, x, y, w, h, ticked, isHighlighted, isDown, mark);
}

void DarkTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The thumb radius serves as the full thickness of the groove, not half of it.
    const float r = float(getSliderThumbRadius(slider));
    const bool enabled = slider.isEnabled();
    // The filled part is opaque under the mouse or while dragging and about 70 percent (0xb2)
    // otherwise. A disabled slider ignores its own colour and shows white at about 30 percent.
    const auto value = enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId)
                                     .withAlpha(juce::uint8(slider.isMouseOverOrDragging() ? 0xff : 0xb2))
                               : juce::Colour(0x4cffffff);
    if (isHorizontalStyle(style))
    {
        // Centres the groove: y 0, height 40 and r 16 give t = 12, a groove from 12 to 28 and a
        // value bar from 15 to 25.
        const float t = float(y) + float(height) / 2.0f - r / 2.0f;
        fillGradientRect(g, {float(x) - 3.0f, t, float(width) + 6.0f, r},
                         juce::ColourGradient(juce::Colour(0x40000000), 0.0f, t, juce::Colour(0x26000000), 0.0f,
                                              t + r / 2.0f, false));
        g.setColour(value);
        // The limits at 0 keep the bar from getting a negative size when the groove is thinner
        // than 6 or the position lies before x.
        g.fillRect(juce::Rectangle<float>(float(x), t + 3.0f, std::max(0.0f, sliderPos - float(x)),
                                          std::max(0.0f, r - 6.0f)));
    }
    else if (isVerticalStyle(style))
    {
        const float l = float(x) + float(width) / 2.0f - r / 2.0f;
        fillGradientRect(g, {l, float(y) - 3.0f, r, float(height) + 6.0f},
                         juce::ColourGradient(juce::Colour(0x40000000), l, 0.0f, juce::Colour(0x26000000), l + r / 2.0f,
                                              0.0f, false));
        g.setColour(value);
        // Coordinates grow downwards, so the bar hangs from the slider position to the lower end:
        // y 0, height 100 and position 30 give a bar 70 tall.
        g.fillRect(juce::Rectangle<float>(l + 3.0f, sliderPos, std::max(0.0f, r - 6.0f),
                                          std::max(0.0f, float(y + height) - sliderPos)));
    }
}

void DarkTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    // Half the thumb's width, 6 less than the radius to leave a margin: radius 16 gives a = 10 and
    // a thumb of 20 by 28.
    const float a = float(getSliderThumbRadius(slider) - 6);
    const bool enabled = slider.isEnabled();
    // Each state is masked with enabled, so a disabled slider always takes the plain look.
    const auto colour = stateColour(slider.findColour(juce::Slider::thumbColourId),
                                    enabled && slider.hasKeyboardFocus(false),
                                    enabled && slider.isMouseOverOrDragging(), enabled && slider.isMouseButtonDown());
    // Used only by the glass shapes of the two and three value styles further down.
    const float outline = enabled ? 0.8f : 0.3f;
    const float fx = float(x), fy = float(y), fw = float(width), fh = float(height);

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        juce::Path thumb;
        // Built around the origin so that it can be turned and then moved to the slider position
        // without an offset.
        thumb.addRoundedRectangle(-a, -1.4f * a, 2.0f * a, 2.8f * a, 3.0f);
        if (style == juce::Slider::LinearVertical)
        {
            // The gradient is in component coordinates; the transform given to fillPath moves only
            // the path. The shading therefore has to be placed at the slider position separately.
            g.setGradientFill(shading(colour, std::trunc(sliderPos - a), std::trunc(sliderPos + a)));
            g.fillPath(thumb, juce::AffineTransform::translation(fx + fw / 2.0f, sliderPos));
        }
        else
        {
            g.setGradientFill(shading(colour, fy, fy + fh));
            // A quarter turn makes the upright shape lie along the track: with a = 10 it is 28
            // wide and 20 high.
            g.fillPath(thumb, juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                                  .translated(sliderPos, fy + fh / 2.0f));
        }
        if (a > 0.0f)
        {
            // The grip line across the middle is half as long as the thumb is broad. Truncating
            // the position puts it on a whole pixel, so it stays one sharp line.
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
    // Other styles, such as the bar styles, have no thumb here.
    if (!three && !two)
        return;
    const bool vertical = isVerticalStyle(style);
    // The sphere marks the current value. It is drawn before the two range pointers, so they lie
    // on top where they meet.
    if (three)
    {
        if (vertical)
            drawGlassSphere(g, fx + fw / 2.0f - a, sliderPos - a, 2.0f * a, colour, outline);
        else
            drawGlassSphere(g, sliderPos - a, fy + fh / 2.0f - a, 2.0f * a, colour, outline);
    }
    if (vertical)
    {
        // Limits the offset of the maximum pointer on a narrow slider: fw 20 and a 10 give s = 8,
        // which sets that pointer 2 pixels lower than a would.
        const float s = std::min(a, 0.4f * fw);
        // The minimum pointer sits left of the centre line and the maximum right of it, each held
        // at the slider's edge. With fx 0, fw 30 and a 10 they start at x = 0 and x = 10, so they
        // overlap by 10.
        drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * a), minSliderPos - a, 2.0f * a, colour, outline, 1);
        drawGlassPointer(g, std::min(fx + fw - 2.0f * a, fx + fw / 2.0f), maxSliderPos - s, 2.0f * a, colour, outline,
                         3);
    }
    else
    {
        // The same layout turned on its side; here the minimum pointer takes the limited offset
        // and the maximum the full one.
        const float s = std::min(a, 0.4f * fh);
        drawGlassPointer(g, minSliderPos - s, std::max(0.0f, fy + fh / 2.0f - 2.0f * a), 2.0f * a, colour, outline, 2);
        drawGlassPointer(g, maxSliderPos - a, std::min(fy + fh - 2.0f * a, fy + fh / 2.0f), 2.0f * a, colour, outline,
                         4);
    }
}

void DarkTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                 float startAngle, float endAngle, juce::Slider& slider)
{
    // Halves are whole numbers: 61 by 50 gives min(30, 25) - 2 = 23. A side under 6 pixels leaves
    // no radius, and the method returns before drawing.
    const float r = float(std::min(width / 2, height / 2) - 2);
    const float cx = float(x) + float(width) / 2.0f, cy = float(y) + float(height) / 2.0f;
    const float angle = startAngle + proportion * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const bool hover = enabled && slider.isMouseOverOrDragging();
    if (r <= 0.0f)
        return;

    juce::Path value;
    // The inner circle is 0.8 of the outer, so this is a ring segment. It ends at angle, exactly
    // where the dark remainder starts.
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
    // Nine tenths of the ring's inner diameter: r = 50 gives d = 72, which leaves a gap of 4
    // between knob and ring.
    const float d = 2.0f * r * 0.8f * 0.9f;
    const juce::Rectangle<float> knob(cx - d / 2.0f, cy - d / 2.0f, d, d);
    const auto knobShading = shading(knobColour, 0.0f, float(height));
    // The shading spans the slider's height rather than the knob's, so the knob's top and that
    // height are part of the key; the same knob placed lower has other shades.
    drawThroughCache(g, ImageKey(knobImage).add(knobColour).add(d).add(knob.getY()).add(float(height)), knob,
                     [&](juce::Graphics& target) {
                         target.setGradientFill(knobShading);
                         target.fillEllipse(knob);
                     });

    if (enabled)
    {
        juce::Path pointer;
        // A small triangle pointing up, half a radius above the origin, then turned by the value's
        // angle and moved to the centre. At r = 50 its tip is 33.5 from the centre, inside the
        // knob's 36.
        pointer.addPolygon({0.0f, -0.5f * r}, 3, 0.17f * r, 0.0f);
        g.setColour(juce::Colours::black);
        g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));
    }
}

void DarkTheme::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                             int buttonH, juce::ComboBox& box)
{
    fillGradientRect(g, {0.0f, 0.0f, float(width), float(height)},
                     shading(box.findColour(juce::ComboBox::backgroundColourId), 0.0f, float(height)));
    const bool enabled = box.isEnabled();
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // Keyboard focus shows only as a thicker frame, 2 pixels instead of 1. The frame follows the
    // background fill, which would otherwise cover it.
    g.drawRect(0, 0, width, height, enabled && box.hasKeyboardFocus(true) ? 2 : 1);

    drawComboBoxArrows(g, box, buttonX, buttonY, buttonW, buttonH);
}

void DarkTheme::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const bool enabled = label.isEnabled();
    // While the label is edited its text is left out, because the editor on top shows it.
    if (!label.isBeingEdited())
    {
        drawLabelText(g, label);
        const float f = enabled ? 1.0f : 0.5f;
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(f));
    }
    else if (enabled)
        g.setColour(label.findColour(juce::Label::outlineColourId));
    g.drawRect(label.getLocalBounds());
}

void DarkTheme::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar&, int width, int height, int direction, bool,
                                    bool isHighlighted, bool isDown)
{
    // The inset of the face, half of it on each side: 0.35 when idle and 0.6 when active, so the
    // face shrinks slightly under the mouse.
    const float s = isHighlighted || isDown ? 1.2f : 0.7f;
    auto colour = ownColour(controlColourId).withMultipliedSaturation(0.9f);
    if (isDown)
        colour = colour.contrasting(0.2f);
    else if (isHighlighted)
        colour = colour.contrasting(0.1f);
    fillGradientRect(g, {0.5f * s, 0.5f * s, float(width) - s, float(height) - s},
                     shading(colour, std::trunc(0.5f * s), std::trunc(float(height) - s)));

    drawScrollbarCaret(g, width, height, direction);
}

void DarkTheme::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    // Fills the whole clip region, so the size arguments are not needed.
    g.fillAll(ownColour(juce::PopupMenu::backgroundColourId));
}

} // namespace velk
