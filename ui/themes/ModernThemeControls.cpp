// Drawing of buttons, boxes, sliders, text editors, menus and tooltips in the
// modern theme.
#include "ui/themes/ModernTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Black or white, whichever stands out on the colour, opaque.
juce::Colour contrastingOf(juce::Colour c)
{
    return c.contrasting(1.0f).withAlpha(juce::uint8(0xff));
}
} // namespace

// On a miss, juce::DropShadow paints a white mask, which is tinted at device resolution and
// stored; a hit only draws the stored image. Call this before filling the shape, so that the shape
// covers the middle of its shadow. The tag stands for the outline: paths of different form but
// equal bounds need different tags.
void ModernTheme::drawShadow(juce::Graphics& g, const juce::Path& path, const juce::DropShadow& shadow, int shape)
{
    // The area juce::DropShadow works in, not cut to the clip: the whole
    // shadow is kept for the next paint.
    const auto area = (path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded(shadow.radius + 1);
    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;
    const auto bounds = path.getBounds();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The position is taken relative to the area, so whole-pixel moves find the same entry. With
    // radius 4 and no x offset, a path at x 20.5 has its area at 15 and one at 21.5 has it at 16;
    // both give 5.5.
    const ShadowKey key{shape,
                        shadow.radius,
                        shadow.offset.x,
                        shadow.offset.y,
                        bounds.getX() - float(area.getX()),
                        bounds.getY() - float(area.getY()),
                        bounds.getWidth(),
                        bounds.getHeight(),
                        scale,
                        shadow.colour.getARGB()};
    auto found = shadows.find(key);
    if (found == shadows.end())
    {
        // A dragged linear thumb makes a new key at every sub-pixel place.
        if (shadows.size() >= 64)
            shadows.clear();
        // The mask holds opacity alone, at logical size, and must start out cleared.
        juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        {
            // The inner block ends this drawing context before the mask is read below.
            juce::Graphics m(mask);
            // Moves the area's top left corner to pixel (0, 0) of the mask.
            m.setOrigin(-area.getPosition());
            juce::DropShadow(juce::Colours::white, shadow.radius, shadow.offset).drawForPath(m, path);
        }
        // Coloured and enlarged as drawing the mask through the scale would.
        juce::Image tinted(juce::Image::ARGB, std::max(1, juce::roundToInt(float(area.getWidth()) * scale)),
                           std::max(1, juce::roundToInt(float(area.getHeight()) * scale)), true);
        {
            juce::Graphics t(tinted);
            // The tinted image is in device pixels: at a scale of 1.5, an area 48 wide gives an
            // image 72 wide.
            t.addTransform(juce::AffineTransform::scale(scale));
            t.setColour(shadow.colour);
            // The last argument makes the mask's alpha a stencil for the current colour, so the
            // shadow's own colour and alpha enter here.
            t.drawImageAt(mask, 0, 0, true);
        }
        found = shadows.emplace(key, tinted).first;
    }
    // Scaling by the inverse brings the stored image back to logical size, so that its pixels
    // match the device's once the context applies its own scale. The move comes after the scaling
    // and is therefore in logical units.
    g.drawImageTransformed(found->second, juce::AffineTransform::scale(1.0f / scale)
                                              .translated(float(area.getX()), float(area.getY())));
}

void ModernTheme::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width, int height, int direction,
                                      bool, bool isHighlighted, bool isDown)
{
    // s is the whole inset, half of it on each side: a button 16 wide gets a face 14.8 wide when
    // hovered or pressed and 15.3 otherwise.
    const float s = isHighlighted || isDown ? 1.2f : 0.7f;
    g.setColour(prepareForegroundColour(ownColour(controlTextColourId), isHighlighted, bar.isEnabled(), false));
    g.fillRect(juce::Rectangle<float>(0.5f * s, 0.5f * s, float(width) - s, float(height) - s));
    // Drawn after the fill, which would cover it.
    drawScrollbarCaret(g, width, height, direction);
}

void ModernTheme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                       bool isHighlighted, bool isDown)
{
    // Listening for focus changes starts with the first button painted; later calls return at
    // once.
    watchFocusChanges();
    const float width = float(button.getWidth()), height = float(button.getHeight());
    // An empty button has to stop here, since the focus ring below divides by both sizes.
    if (width <= 0.0f || height <= 0.0f)
        return;
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    // Each connected edge gets a darker strip, at most 2 pixels thick. The face painted later is
    // inset by 0.75 there, so that much of the strip stays visible as a dividing line.
    g.setColour(colours::darkened(backgroundColour, 0.2f));
    const float sw = std::min(width, 2.0f), sh = std::min(height, 2.0f);
    if (left)
        g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, sw, height));
    if (right)
        g.fillRect(juce::Rectangle<float>(width - sw, 0.0f, sw, height));
    if (top)
        g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, sh));
    if (bottom)
        g.fillRect(juce::Rectangle<float>(0.0f, height - sh, width, sh));

    const float l = left ? 0.75f : 0.0f, r = right ? 0.75f : 0.0f, t = top ? 0.75f : 0.0f, b = bottom ? 0.75f : 0.0f;
    juce::Path face;
    // A corner is rounded only if neither of its two edges is connected: with a neighbour on the
    // left alone, both left corners are square and both right ones keep the radius of 3.
    face.addRoundedRectangle(l, t, width - l - r, height - t - b, 3.0f, 3.0f, !(left || top), !(right || top),
                             !(left || bottom), !(right || bottom));
    g.setColour(prepareBackgroundColour(backgroundColour, isHighlighted, button.isEnabled(), isDown));
    g.fillPath(face);

    if (isDown)
    {
        // A pressed face is darkened twice, by a gradient fading out 8 pixels below the top and by
        // a weaker one fading out 4 pixels from the left. Past those points the transparent end
        // colour carries on, so the rest of the face is unchanged.
        g.setGradientFill(juce::ColourGradient(juce::Colour(0x33000000), 0.0f, 0.0f, juce::Colour(0x00000000), 0.0f,
                                               8.0f, false));
        g.fillPath(face);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0x1a000000), 0.0f, 0.0f, juce::Colour(0x00000000), 4.0f,
                                               0.0f, false));
        g.fillPath(face);
    }

    if (wasFocusedByTabKey(button))
    {
        // A stroke is centred on its outline, so the face is first shrunk about the button's
        // centre by 2 pixels in each direction: at a width of 100 the factor is 0.98. The line
        // itself keeps its 2 pixels, as only the path is scaled.
        g.setColour(contrastingOf(ownColour(panelColourId)));
        g.strokePath(face, juce::PathStrokeType(2.0f),
                     juce::AffineTransform::scale((width - 2.0f) / width, (height - 2.0f) / height, width * 0.5f,
                                                  height * 0.5f));
    }
}

juce::Font ModernTheme::getTextButtonFont(juce::TextButton&, int)
{
    // The size does not follow the button's height.
    return juce::Font(15.0f * fontScaling);
}

void ModernTheme::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown)
{
    // Undoes the pressed shift, the font and the colour when the method returns.
    juce::Graphics::ScopedSaveState state(g);
    g.setFont(getTextButtonFont(button, button.getHeight()));
    const auto colour = ownColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId);
    g.setColour(prepareForegroundColour(colour, isHighlighted, button.isEnabled(), isDown));
    if (isDown)
        g.addTransform(juce::AffineTransform::translation(0.25f, 0.25f));
    // The box leaves 4 pixels on each side and cannot go below zero in a button smaller than 8.
    // Text that is too long is squeezed to 95 percent of its width at most and then cut short.
    g.drawFittedText(button.getButtonText(), 4, 4, std::max(0, button.getWidth() - 8),
                     std::max(0, button.getHeight() - 8), juce::Justification::centred, 1, 0.95f);
}

void ModernTheme::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown)
{
    // When off, the symbol takes the text colour at half brightness with its alpha unchanged, so
    // translucent white turns into translucent grey.
    const auto symbol = button.getToggleState() ? ownColour(highlightColourId)
                                                : ownColour(controlTextColourId).withMultipliedBrightness(0.5f);
    // The pressed state goes to the layout but does not alter the symbol's colour.
    drawToggleLayout(g, button, isHighlighted, isDown,
                     prepareForegroundColour(symbol, isHighlighted, button.isEnabled(), false));
}

void ModernTheme::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                              bool ticked, bool, bool isHighlighted, bool isDown)
{
    // The enabled state is asked of the component; the argument is ignored.
    const auto mark = prepareForegroundColour(ownColour(controlTextColourId), isHighlighted, component.isEnabled(),
                                              false);
    drawTickBoxWithMark(g, component, x, y, w, h, ticked, isHighlighted, isDown, mark);
}

void ModernTheme::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // findColour lets a colour set on this one editor win over the theme's.
    g.setColour(prepareBackgroundColour(editor.findColour(juce::TextEditor::backgroundColourId), editor.isMouseOver(),
                                        editor.isEnabled(), false));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f);
}

void ModernTheme::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Focus held by a child of the editor counts too.
    if (editor.hasKeyboardFocus(true))
    {
        g.setColour(contrastingOf(editor.findColour(juce::TextEditor::backgroundColourId)));
        // Inset by 1, so that the 2-pixel stroke has its outer edge on the editor's bounds.
        g.drawRoundedRectangle(1.0f, 1.0f, float(width - 2), float(height - 2), 3.0f, 2.0f);
    }
    else
    {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
        g.drawRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f, 1.0f);
    }
}

void ModernTheme::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(ownColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f);
}

void ModernTheme::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                               int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    g.setColour(prepareBackgroundColour(ownColour(juce::ComboBox::backgroundColourId), box.isMouseOverOrDragging(true),
                                        enabled, isButtonDown));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f);
    // A disabled box shows the plain outline even while it holds the focus.
    const bool focused = enabled && box.hasKeyboardFocus(true);
    // With the theme's own colours the frame appears only on focus, as the outline colour is fully
    // transparent.
    g.setColour(box.findColour(focused ? juce::ComboBox::buttonColourId : juce::ComboBox::outlineColourId));
    g.drawRect(0, 0, width, height, focused ? 2 : 1);
    drawComboBoxArrows(g, box, buttonX, buttonY, buttonW, buttonH);
}

void ModernTheme::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.setColour(prepareBackgroundColour(label.findColour(juce::Label::backgroundColourId),
                                        label.isMouseOverOrDragging(true), label.isEnabled(), false));
    g.fillRoundedRectangle(label.getLocalBounds().toFloat(), 3.0f);
    // During editing the label's editor shows the text, so it is not drawn here as well.
    if (!label.isBeingEdited())
        drawLabelText(g, label);
}

void ModernTheme::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float, float, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto value = prepareBackgroundColour(ownColour(juce::Slider::rotarySliderFillColourId), slider.isMouseOver(),
                                               slider.isEnabled(), false);
    const auto track = slider.findColour(juce::Slider::trackColourId);
    // A style that is neither horizontal nor vertical gets no track.
    if (isHorizontalStyle(style))
    {
        // Centres a track 4 pixels thick: with y at 0 and a height of 20 it runs from 8 to 12.
        const float t = float(y) + float(height) / 2.0f - 2.0f;
        g.setColour(track);
        g.fillRect(juce::Rectangle<float>(float(x), t, float(width), 4.0f));
        g.setColour(value);
        // Painted over the full track, from the left end to the thumb. A position left of x gives
        // an empty bar instead of a negative width.
        g.fillRect(juce::Rectangle<float>(float(x), t, std::max(0.0f, sliderPos - float(x)), 4.0f));
    }
    else if (isVerticalStyle(style))
    {
        const float l = float(x) + float(width) / 2.0f - 2.0f;
        g.setColour(track);
        g.fillRect(juce::Rectangle<float>(l, float(y), 4.0f, float(height)));
        g.setColour(value);
        // Low values lie at the bottom, so the filled part runs from the thumb down: with y at 0,
        // a height of 100 and the thumb at 30, it is 70 high.
        g.fillRect(juce::Rectangle<float>(l, sliderPos, 4.0f, std::max(0.0f, float(y + height) - sliderPos)));
    }
}

void ModernTheme::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    // Bars and sliders with two or three values keep JUCE's own thumbs.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
    {
        juce::LookAndFeel_V2::drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                    style, slider);
        return;
    }
    const bool enabled = slider.isEnabled(), hover = slider.isMouseOverOrDragging();
    const auto u = prepareBackgroundColour(slider.findColour(juce::Slider::thumbColourId), hover, enabled, false);
    // v is half the thumb's shorter side, so the radius must be above 7 for the thumb to have an
    // area. A radius of 15 gives v = 8: 16 by 24 on a horizontal slider, 32 by 16 on a vertical
    // one.
    const float v = float(getSliderThumbRadius(slider) - 7);
    const float fx = float(x), fy = float(y), fw = float(width), fh = float(height);
    juce::Path thumb;
    juce::Rectangle<float> indicator;
    if (style == juce::Slider::LinearHorizontal)
    {
        // Built around the origin, then moved so that its centre lies at the slider position and
        // halfway across the slider.
        thumb.addRoundedRectangle(-v, -1.5f * v, 2.0f * v, 3.0f * v, 6.0f);
        thumb.applyTransform(juce::AffineTransform::translation(sliderPos, fy + fh / 2.0f));
        indicator = {sliderPos - 1.0f, fy + (fh - 12.0f) / 2.0f, 2.0f, 12.0f};
    }
    else
    {
        thumb.addRoundedRectangle(-2.0f * v, -v, 4.0f * v, 2.0f * v, 6.0f);
        thumb.applyTransform(juce::AffineTransform::translation(fx + fw / 2.0f, sliderPos));
        indicator = {fx + (fw - 12.0f) / 2.0f, sliderPos - 1.0f, 12.0f, 2.0f};
    }
    // The style serves as the shape tag, which keeps the two thumb forms apart from each other and
    // from the rotary knob's -1.
    drawShadow(g, thumb, juce::DropShadow(juce::Colour(0x80000000), 4, {0, 4}), int(style));
    g.setColour(u);
    g.fillPath(thumb);
    g.setColour(u.contrasting(0.09f));
    g.strokePath(thumb, juce::PathStrokeType(2.0f));
    g.setColour(prepareForegroundColour(ownColour(controlTextColourId), hover, enabled, false));
    // Two pixels thick with a 1-pixel outline, the indicator comes out solid.
    g.drawRect(indicator, 1.0f);
}

void ModernTheme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    const float r = float(std::min(width / 2, height / 2) - 2);
    // The ring is 4 pixels thick, so a smaller radius would leave no hole, and a radius of zero
    // would divide by zero below.
    if (r <= 4.0f)
        return;
    const float cx = float(x) + float(width) / 2.0f, cy = float(y) + float(height) / 2.0f;
    // Goes evenly from start to end: from -2.4 to 2.4, a proportion of 0.75 gives 1.2.
    const float angle = startAngle + proportion * (endAngle - startAngle);
    const bool enabled = slider.isEnabled(), hover = slider.isMouseOverOrDragging();
    // The hole as a fraction of the radius, chosen so that the ring stays 4 pixels thick at every
    // size: a radius of 40 gives 0.9.
    const float inner = 1.0f - 4.0f / r;

    juce::Path value;
    value.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, startAngle, angle, inner);
    g.setColour(prepareBackgroundColour(ownColour(juce::Slider::rotarySliderFillColourId), hover, enabled, false));
    g.fillPath(value);

    juce::Path rest;
    // Starts at the angle where the value's segment ends, so the two meet without overlapping.
    rest.addPieSegment(cx - r, cy - r, 2.0f * r, 2.0f * r, angle, endAngle, inner);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.fillPath(rest);

    // The knob takes 70 percent of the hole's diameter: a radius of 40 gives 80 * 0.9 * 0.7 =
    // 50.4.
    const float d = 2.0f * r * inner * 0.7f;
    juce::Path knob;
    knob.addEllipse(cx - d / 2.0f, cy - d / 2.0f, d, d);
    const auto k = prepareBackgroundColour(slider.findColour(juce::Slider::thumbColourId), hover, enabled, false);
    drawShadow(g, knob, juce::DropShadow(juce::Colour(0xb0000000), 8, {0, 2}), -1);
    g.setColour(k);
    g.fillPath(knob);
    g.setColour(k.contrasting(0.09f));
    g.strokePath(knob, juce::PathStrokeType(2.0f));

    if (enabled)
    {
        juce::Path pointer;
        // Points straight up from the centre, which is where the ring's angle zero lies. After
        // scaling by 0.65, a radius of 40 puts the base 13 and the tip about 17.7 from the centre,
        // inside the knob's 25.2.
        pointer.addTriangle(-6.2f, -r / 2.0f, 0.0f, -r / 2.0f - 7.254f, 6.2f, -r / 2.0f);
        g.setColour(prepareForegroundColour(ownColour(controlTextColourId), hover, enabled, false));
        // The order matters: the pointer turns about the origin and only then moves to the
        // slider's centre. Moved first, it would swing around the component's corner.
        g.fillPath(pointer, juce::AffineTransform::scale(0.65f).rotated(angle).translated(cx, cy));
    }
}

void ModernTheme::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const float fw = float(w), fh = float(h);
    juce::Path outer;
    outer.addTriangle(0.0f, fh, fw, 0.0f, fw, fh);
    g.setColour(prepareForegroundColour(ownColour(controlTextColourId), isMouseOver || isMouseDragging, true, false));
    g.fillPath(outer);
    juce::Path inner;
    // Leaves a border of the first triangle showing on all three sides: at 20 by 20 the inner
    // corners are (8.5, 16.5), (16.5, 8.5) and (16.5, 16.5).
    inner.addTriangle(0.425f * fw, 0.825f * fh, 0.825f * fw, 0.425f * fh, 0.825f * fw, 0.825f * fh);
    g.setColour(ownColour(displayColourId));
    g.fillPath(inner);
}

// getTooltipBounds measures this layout and drawTooltip draws it, so a change to the font or the
// width limit reaches both and the text still fits its box.
juce::TextLayout ModernTheme::layoutTooltipText(const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, juce::Font(13.0f, juce::Font::bold), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    return layout;
}

juce::Rectangle<int> ModernTheme::getTooltipBounds(const juce::String& text, juce::Point<int> p,
                                                   juce::Rectangle<int> area)
{
    // The colour has no effect on the measured size.
    const auto layout = layoutTooltipText(text, juce::Colours::black);
    // Adds 8 pixels left and right and 6 above and below: a text of 100 by 15 gets a box of 116 by
    // 27.
    const int w = int(layout.getWidth() + 16.0f), h = int(layout.getHeight() + 12.0f);
    // The tip opens towards the middle of the area. In an area from 0 to 1920, a pointer at 1500
    // puts a box 116 wide at 1372, left of the pointer; a pointer at 300 puts it at 324.
    const int x = p.x > area.getCentreX() ? p.x - w - 12 : p.x + 24;
    const int y = p.y > area.getCentreY() ? p.y - h - 6 : p.y + 6;
    // Moves a box that sticks out back inside and shrinks one larger than the area.
    return juce::Rectangle<int>(x, y, w, h).constrainedWithin(area);
}

void ModernTheme::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour(ownColour(juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f);
    g.setColour(ownColour(juce::TooltipWindow::outlineColourId));
    // Inset so that the 2-pixel border stays within the tip; the maximum keeps tiny sizes from
    // going negative.
    g.drawRoundedRectangle(1.0f, 1.0f, float(std::max(0, width - 2)), float(std::max(0, height - 2)), 3.0f, 2.0f);
    layoutTooltipText(text, ownColour(juce::TooltipWindow::textColourId))
        .draw(g, juce::Rectangle<int>(0, 0, width, height).toFloat());
}
} // namespace velk
