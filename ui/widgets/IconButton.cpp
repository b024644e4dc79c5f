/*
 * Draws a button whose icon, caption and drop-down arrow are centred as one group, and splits
 * mouse presses between the button and its drop-down strip. Painting measures the parts first,
 * then cuts the area up from the right and the left, then draws. Icon and arrow are drawn from
 * recoloured copies that are rebuilt when the wanted colour changes, so an ordinary repaint copies
 * nothing.
 */
#include "ui/widgets/IconButton.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/themes/DarkTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
IconButton::IconButton(const juce::String& buttonName, const juce::String& toolTip)
    : juce::TextButton(buttonName, toolTip),
      font(std::clamp(15.0f * BaseTheme::fontScalingOf(*this), 0.1f, 10000.0f)),
      dropDownImage(images::create("CaretDown"))
{
}

IconButton::~IconButton() = default;

void IconButton::setIcon(std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move(newIcon);
    // The cached copy is matched by colour alone, so without this reset the old icon would still
    // be drawn.
    iconCopy.reset();
    repaint();
}

void IconButton::setStyleFlags(juce::uint32 flags)
{
    styleFlags = flags;
    repaint();
}

void IconButton::setMarginProportion(float proportion)
{
    marginProportion = proportion;
    repaint();
}

void IconButton::setFont(const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

bool IconButton::isOnStrip(juce::Point<int> position) const
{
    // The strip is measured from the button's right edge and is half the height wide: at 100 by 24
    // it covers x 89 to 99.
    return (styleFlags & dropDownStyle) != 0 && position.x > getWidth() - getHeight() / 2;
}

void IconButton::mouseDown(const juce::MouseEvent& e)
{
    pressOnStrip = isOnStrip(e.getMouseDownPosition());
    if (pressOnStrip && isEnabled() && dropDownListener != nullptr)
    {
        // The listener is told on the press, not on the release, and TextButton never sees this
        // press, so no ordinary click follows.
        dropDownListener->dropDownButtonClicked(this);
        return;
    }
    juce::TextButton::mouseDown(e);
}

void IconButton::mouseUp(const juce::MouseEvent& e)
{
    if (pressOnStrip && (styleFlags & dropDownStyle) != 0)
    {
        pressOnStrip = false;
        return;
    }
    juce::TextButton::mouseUp(e);
}

namespace
{
// A copy of the source with black replaced by the colour, kept in `copy`
// until the colour changes (the source is replaced by resetting `copy`).
const juce::Drawable* recoloured(const juce::Drawable& source, juce::Colour colour,
                                 std::unique_ptr<juce::Drawable>& copy, juce::Colour& copyColour)
{
    if (copy == nullptr || copyColour != colour)
    {
        // Start from the untouched source each time: a copy that is already recoloured has no
        // black left to replace.
        copy = source.createCopy();
        copy->replaceColour(juce::Colours::black, colour);
        copyColour = colour;
    }
    return copy.get();
}
} // namespace

const juce::Drawable* IconButton::recolouredIcon(juce::Colour colour)
{
    // The icon must not be null here; paintButton checks it before the call.
    return recoloured(*icon, colour, iconCopy, iconCopyColour);
}

const juce::Drawable* IconButton::recolouredArrow(juce::Colour colour)
{
    return recoloured(*dropDownImage, colour, arrowCopy, arrowCopyColour);
}

void IconButton::paintButton(juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto& lf = getLookAndFeel();
    const bool on = getToggleState();
    if ((styleFlags & noBackgroundStyle) == 0)
        lf.drawButtonBackground(g, *this, findColour(on ? buttonOnColourId : buttonColourId), isHighlighted, isDown);

    const float width = float(getWidth()), height = float(getHeight());
    // The margin is a share of the height on all four sides. At 100 by 24 with 0.25 it is 6, which
    // leaves an area of 88 by 12.
    const float m = height * marginProportion;
    juce::Rectangle<float> area(m, m, std::max(0.0f, width - 2.0f * m), std::max(0.0f, height - 2.0f * m));
    if (area.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state(g);
    // Shifts the contents by a quarter pixel while pressed. The background is already drawn and
    // stays put; the saved state undoes the shift at the end.
    if (isDown)
        g.addTransform(juce::AffineTransform::translation(0.25f, 0.25f));

    const bool withText = (styleFlags & textStyle) != 0;
    const bool withDropDown = (styleFlags & dropDownStyle) != 0;
    const float captionWidth = withText ? std::ceil(font.getStringWidthFloat(getButtonText())) : 0.0f;
    float iconWidth = 0.0f;
    if (icon != nullptr)
    {
        const auto natural = naturalArea(*icon);
        // The width the icon takes when scaled to fit with its proportions kept: 24 by 24 in an
        // area of 88 by 12 scales by 0.5 and needs 12. An empty drawing counts as zero, which also
        // avoids dividing by zero.
        if (natural.getWidth() > 0.0f && natural.getHeight() > 0.0f)
            iconWidth = std::min(area.getWidth() / natural.getWidth(), area.getHeight() / natural.getHeight())
                        * natural.getWidth();
    }
    const float dropDownWidth = withDropDown ? height * 0.5f : 0.0f;
    const float gap = withText && iconWidth > 0.0f ? m : 0.0f;
    const float total = captionWidth + iconWidth + gap + dropDownWidth;
    // Centres the group by trimming both ends equally. Caption 40, icon 12, gap 6 and strip 12
    // make 70 of 88, so 9 goes from each side.
    if (area.getWidth() > total)
        area.reduce((area.getWidth() - total) / 2.0f, 0.0f);

    // When space is short the strip is served first, then the icon and the gap, and the caption
    // gets what remains. The min calls keep a part from taking more than is left.
    const auto strip = area.removeFromRight(std::min(dropDownWidth, area.getWidth()));
    juce::Rectangle<float> iconArea = area, captionArea;
    if (withText)
    {
        iconArea = area.removeFromLeft(std::min(area.getWidth(), iconWidth));
        area.removeFromLeft(std::min(gap, area.getWidth()));
        captionArea = area;
    }

    auto colour = findColour(on ? textColourOnId : textColourOffId);
    const bool enabled = isEnabled();
    // A toggled-on button uses its colour unchanged; the theme adjusts the off colour for hover,
    // press and the disabled state.
    if (!on)
        if (auto* theme = BaseTheme::of(*this))
            colour = theme->prepareForegroundColour(colour, isHighlighted, enabled, isDown);

    if (withText)
    {
        g.setFont(font);
        g.setColour(colour);
        g.drawFittedText(getButtonText(), captionArea.toNearestIntEdges(), juce::Justification::centred, 1, 0.95f);
    }

    if (icon != nullptr && dynamic_cast<juce::DrawableComposite*>(icon.get()) != nullptr)
    {
        // Opaque black is the colour the source already has, so no copy is needed.
        const juce::Drawable* drawn = colour == juce::Colour(0xff000000) ? icon.get() : recolouredIcon(colour);
        drawn->draw(g, 1.0f, fitDrawable(*drawn, iconArea));
    }

    if (withDropDown && dropDownImage != nullptr)
    {
        auto arrowArea = strip;
        // Keeps up to 6 pixels free between the contents and the arrow; a strip of 12 leaves 6 for
        // the arrow itself.
        arrowArea.removeFromLeft(std::min(strip.getWidth(), 6.0f));
        // The arrow is dark red while the button is enabled, whatever the caption's colour, and
        // takes the caption's colour when disabled.
        const auto* arrow = recolouredArrow(enabled ? juce::Colour(0xff8b0000) : colour);
        arrow->draw(g, 1.0f, fitDrawable(*arrow, arrowArea));
    }
}
} // namespace velk
