// Drawing that both themes share: menus, window title bars, tables, toolbars,
// groups, scroll bars, progress bars, toggle buttons and tick boxes.
#include "ui/themes/BaseTheme.h"

#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/IconButton.h"

#include <algorithm>
#include <cmath>

namespace velk
{
juce::Font BaseTheme::getPopupMenuFont()
{
    // The height is already multiplied by fontScaling here, so drawPopupMenuItem and the menu bar,
    // which take this font, must not scale it a second time.
    return juce::Font(getLanguage() == localization::Japanese ? "Hiragino Sans" : "Lucida Grande",
                      15.0f * fontScaling, juce::Font::plain);
}

// The row is used up from its edges inwards: r first loses the icon column on the left, then the
// submenu strip and a small gap on the right, and the text and shortcut share what is left. Moving
// a step changes the room of all later ones.
void BaseTheme::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                  bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                  const juce::String& text, const juce::String& shortcutKeyText,
                                  const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // Leaves the two one-pixel rows around the middle: in a row 10 high, 4 pixels are skipped,
        // the dark line falls on y = 4 and the light one on y = 5.
        r.removeFromTop(r.getHeight() / 2 - 1);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(r.removeFromTop(1));
        g.setColour(juce::Colour(0x66ffffff));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    // A colour given for the item replaces the theme's text colour, but a highlighted item
    // replaces both below, so that its text suits the highlighted background.
    auto colour = textColour != nullptr ? *textColour : ownColour(juce::PopupMenu::textColourId);
    auto r = area.reduced(1);
    if (isHighlighted)
    {
        g.setColour(ownColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        colour = ownColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);
    // This has to follow setColour, which would set the opacity anew. The faded colour then stays
    // in force for the tick, the submenu arrow, the text and the shortcut.
    if (!isActive)
        g.setOpacity(0.3f);

    auto font = getPopupMenuFont();
    // Keeps the font within its row whatever the scaling: a row 20 high allows about 15.4, so a
    // font of 15 stays as it is and one of 22.5 is reduced.
    const float maxHeight = float(area.getHeight()) / 1.3f;
    if (font.getHeight() > maxHeight)
        font.setHeight(maxHeight);
    g.setFont(font);

    // The column is taken off even when there is neither icon nor tick, so the texts of all rows
    // of one height start at the same x. For an area 22 high, r is 20 high, the column 25 wide and
    // the icon area 19 x 14.
    const auto iconArea = r.removeFromLeft(std::min(r.getWidth(), r.getHeight() * 5 / 4)).reduced(3).toFloat();
    if (icon != nullptr)
    {
        const auto natural = naturalArea(*icon);
        // An empty drawable has no size to divide by in the scale below, so it is skipped.
        if (natural.getWidth() > 0.0f && natural.getHeight() > 0.0f)
        {
            // The cap of 1 means icons are only ever shrunk: one of 28 x 28 in an area of 19 x 14
            // gets the scale 0.5 and is drawn 14 x 14, while one of 10 x 10 keeps its size.
            const float scale = std::min(1.0f, std::min(iconArea.getWidth() / natural.getWidth(),
                                                        iconArea.getHeight() / natural.getHeight()));
            icon->drawWithin(g, iconArea.withSizeKeepingCentre(natural.getWidth() * scale, natural.getHeight() * scale),
                             juce::RectanglePlacement::centred, 1.0f);
        }
    }
    else if (isTicked)
    {
        // Reached only without an icon, since both use the same column. The path is scaled to the
        // icon area with its proportions kept.
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea, true));
    }

    if (hasSubMenu)
    {
        // The arrow's size comes from the uncapped menu font, not from the one fitted to the row
        // above. It is h high and 0.6 h wide, and its strip is removed from r so that neither text
        // nor shortcut runs into it.
        const float h = 0.6f * getPopupMenuFont().getAscent();
        const auto strip = r.removeFromRight(int(h));
        const float x = float(strip.getX()), m = float(r.getCentreY());
        juce::Path arrow;
        arrow.addTriangle(x, m - h / 2.0f, x, m + h / 2.0f, x + 0.6f * h, m);
        g.fillPath(arrow);
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is set smaller and slightly narrower than the item's text: a font of 15
        // gives 11.25.
        g.setFont(font.withHeight(font.getHeight() * 0.75f).withHorizontalScale(0.95f));
        const auto space = juce::String::fromUTF8(localization::translate("Space").c_str());
        // U+2423 is the open box sign that JUCE puts in a shortcut's description for the space
        // bar; the translated word is shown in its place.
        const auto shortcut = shortcutKeyText.replace(juce::String::charToString(juce::juce_wchar(0x2423)), space);
        g.drawText(shortcut, r, juce::Justification::centredRight, true);
    }
}

void BaseTheme::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll(ownColour(juce::PopupMenu::backgroundColourId));
}

juce::Font BaseTheme::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return getPopupMenuFont();
}

void BaseTheme::drawMenuBarItem(juce::Graphics& g, int width, int height, int, const juce::String& itemText,
                                bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar)
{
    // A disabled bar is tested first, so its items get neither the highlighted background nor the
    // highlighted text, even under the mouse. The colours come from the bar's findColour, so
    // colours set on the bar itself count.
    if (!bar.isEnabled())
        g.setColour(colours::withScaledAlpha(bar.findColour(juce::PopupMenu::textColourId), 0.5f));
    else if (isMouseOverItem || isMenuOpen)
    {
        g.fillAll(bar.findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.setColour(bar.findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
        g.setColour(bar.findColour(juce::PopupMenu::textColourId));
    g.setFont(getMenuBarFont(bar, 0, itemText));
    g.drawText(itemText, 0, 0, width, height, juce::Justification::centred, true);
}

// Icon and name are placed as one block of width w. It is centred on the whole bar, then moved to
// lie within the title space that the window buttons leave free.
void BaseTheme::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int width, int height,
                                           int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                           bool drawTitleTextOnLeft)
{
    g.fillAll(window.getBackgroundColour());
    const bool active = window.isActiveWindow();
    const juce::Font font(0.6f * float(height) * fontScaling);
    g.setFont(font);
    const int t = int(std::ceil(font.getStringWidthFloat(window.getName())));
    // Both stay 0 without a usable icon, which gives the name the whole block. The height test
    // also guards the division by the image's height.
    int iconW = 0, iconH = 0;
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = int(font.getHeight());
        iconW = iconH * icon->getWidth() / icon->getHeight() + 4;
    }
    int w = std::min(t + iconW, titleSpaceW);
    // With a bar 400 wide, a title space from 10 to 310 and a block of 280, centring gives x = 60.
    // The block would end at 340, so the next step moves it back to x = 30. As w is at most
    // titleSpaceW, that step cannot push it left of the space.
    int x = drawTitleTextOnLeft ? titleSpaceX : std::max(titleSpaceX, (width - w) / 2);
    if (x + w > titleSpaceX + titleSpaceW)
        x = titleSpaceX + titleSpaceW - w;
    if (icon != nullptr && iconW > 0)
    {
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, x, (height - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        x += iconW + 4;
        w -= iconW;
    }
    auto colour = window.findColour(juce::DocumentWindow::textColourId);
    // 0x99 of 255 is 0.6, the opacity the icon of an inactive window gets above. The cast selects
    // the overload that takes an 8-bit alpha instead of a fraction.
    if (!active)
        colour = colour.withAlpha(juce::uint8(0x99));
    g.setColour(colour);
    g.drawText(window.getName(), x, 0, w, height, juce::Justification::centredLeft, true);
}

// Returns a new button that the calling window takes over and deletes, or null for a type other
// than the three below. The colours are copied from the theme's table when the button is made.
juce::Button* BaseTheme::createDocumentWindowButton(int buttonType)
{
    const char* name = nullptr;
    const char* image = nullptr;
    switch (buttonType)
    {
    case juce::DocumentWindow::minimiseButton:
        name = "minimize";
        image = "Minimize";
        break;
    case juce::DocumentWindow::maximiseButton:
        name = "maximize";
        image = "Square";
        break;
    case juce::DocumentWindow::closeButton:
        name = "close";
        image = "Cross";
        break;
    default:
        return nullptr;
    }
    auto* button = new IconButton(name, {});
    button->setIcon(images::create(image));
    button->setColour(juce::TextButton::textColourOffId, ownColour(controlColourId));
    button->setColour(juce::TextButton::textColourOnId, ownColour(highlightColourId));
    // The flag is added to those the button already has, so that its other style settings survive.
    button->setStyleFlags(button->getStyleFlags() | IconButton::noBackgroundStyle);
    return button;
}

void BaseTheme::drawGroupComponentOutline(juce::Graphics& g, int width, int height, const juce::String& text,
                                          const juce::Justification&, juce::GroupComponent& group)
{
    const juce::Font font(defaultFontHeight * fontScaling, juce::Font::bold);
    const float fh = font.getHeight();
    const float tw = font.getStringWidthFloat(text);
    juce::Path shape;
    // A tab for the title, rounded at its top corners only, and the body below it. The body starts
    // 6 pixels above the tab's lower edge. As both are in one path, that overlap is filled once,
    // and a translucent outline colour does not come out darker there.
    shape.addRoundedRectangle(0.0f, 0.0f, tw + 24.0f, fh + 12.0f, 5.0f, 5.0f, true, true, false, false);
    shape.addRectangle(0.0f, fh + 6.0f, float(width), float(height) - fh - 12.0f);
    g.setColour(group.findColour(juce::GroupComponent::outlineColourId));
    g.fillPath(shape);
    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.setFont(font);
    g.drawText(text, 0, 0, int(tw + 24.0f), int(fh + 12.0f), juce::Justification::centred, false);
}

void BaseTheme::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    juce::LookAndFeel_V3::drawTabButton(button, g, isMouseOver, isMouseDown);
}

void BaseTheme::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const int width = header.getWidth(), height = header.getHeight();
    g.setColour(juce::Colour(0x80000000));
    g.fillRect(0, height - 1, width, 1);
    const auto panel = ownColour(panelColourId);
    g.setColour(panel);
    g.fillRect(0, 0, width, height - 1);
    g.setColour(colours::darkened(panel, 0.2f));
    // Passing true counts the visible columns only, which is also what getColumnPosition's index
    // refers to. Each column gets a darker line on its last pixel column.
    for (int i = 0; i < header.getNumColumns(true); ++i)
    {
        const auto column = header.getColumnPosition(i);
        g.fillRect(column.getRight() - 1, 0, 1, height);
    }
}

void BaseTheme::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                      int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    if (isMouseDown)
        g.fillAll(ownColour(highlightColourId));
    else if (isMouseOver)
        g.fillAll(ownColour(panelColourId));

    // A margin of 4 on both sides. Raising the width to at least 8 first keeps the area from
    // becoming negative: a column 5 wide gets an area 0 wide.
    juce::Rectangle<int> area(4, 0, std::max(width, 8) - 8, height);
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // The sort mark's box is cut from the right of the area before the name is drawn, so the
        // name is fitted beside it. The box is never wider than the area itself.
        const auto box = area.removeFromRight(std::min(height / 2, area.getWidth())).reduced(2).toFloat();
        juce::Path triangle;
        // Only the shape matters, as it is scaled to the box afterwards. With y growing downwards,
        // the tip at -0.8 points up for forwards and the one at 0.8 points down for backwards.
        triangle.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour(juce::Colour(0x99000000));
        g.fillPath(triangle, triangle.getTransformToScaleToFit(box, true));
    }
    g.setColour(isMouseDown ? juce::Colours::black : juce::Colours::white);
    g.setFont(juce::Font(0.5f * float(height) * fontScaling));
    g.drawFittedText(columnName, area, juce::Justification::centredLeft, 1);
}

void BaseTheme::paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar& toolbar)
{
    const auto c = toolbar.findColour(juce::Toolbar::backgroundColourId);
    const bool vertical = toolbar.isVertical();
    // The gradient runs across the bar's short side: from left to right when it is vertical, from
    // top to bottom when it is horizontal.
    g.setGradientFill(juce::ColourGradient(c.withMultipliedBrightness(1.1f), 0.0f, 0.0f,
                                           c.withMultipliedBrightness(0.9f), vertical ? float(width - 1) : 0.0f,
                                           vertical ? 0.0f : float(height - 1), false));
    g.fillAll();
}
void BaseTheme::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                              bool isVertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    auto thumb = bar.findColour(juce::ScrollBar::thumbColourId);
    // Under the mouse or while dragged the thumb is twice as opaque, an alpha of 96 becoming 192.
    // The cap comes before the cast, as 200 doubled would otherwise wrap round to 144.
    if (isMouseOver || isMouseDown)
        thumb = thumb.withAlpha(juce::uint8(std::min(255, thumb.getAlpha() * 2)));
    // A very small thumb counts as 10 long, so at least 2 pixels remain after the inset. A thumb
    // of 30 is drawn 22 long, 4 in from either end.
    const int t = std::max(thumbSize, 10) - 8;
    const auto thumbArea = isVertical ? juce::Rectangle<int>(x + 4, thumbStart + 4, width - 9, t)
                                      : juce::Rectangle<int>(thumbStart + 4, y + 4, t, height - 9);
    // The translucent background is blended pixel by pixel: where an opaque
    // thumb covers whole device pixels, it is left out.
    juce::RectangleList<int> background(juce::Rectangle<int>(x, y, width, height));
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A translucent thumb needs the background beneath it to blend with. At a scale such as 1.5
    // the thumb's edges can cover device pixels in part, and without the background what lies
    // behind the bar would show through there.
    if (thumb.isOpaque() && std::abs(scale - std::round(scale)) < 1.0e-4f)
        background.subtract(thumbArea);
    g.setColour(bar.findColour(juce::ScrollBar::backgroundColourId));
    g.fillRectList(background);
    g.setColour(thumb);
    g.fillRect(thumbArea);
}

void BaseTheme::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                const juce::String& text)
{
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    g.fillAll(background);
    g.setColour(foreground);
    // From 0 up to but not including 1 the bar is filled in proportion. Everything else, including
    // exactly 1, negative values and NaN, gets the moving stripes below.
    if (progress >= 0.0 && progress < 1.0)
    {
        // The upper bound is kept at 0 or more because std::clamp needs its bounds in order, which
        // a bar less than 2 wide would break. At width 102 and progress 0.25 the fill is 25 wide.
        const float w = std::clamp(float(progress) * float(width - 2), 0.0f, float(std::max(0, width - 2)));
        g.fillRect(juce::Rectangle<float>(1.0f, 1.0f, w, float(height - 2)));
    }
    else
    {
        const int sw = 2 * height;
        // A bar without height has no stripe period, and the remainder below would divide by zero.
        if (sw > 0)
        {
            // The offset grows by one pixel every 15 ms and wraps after one period, so the stripes
            // drift to the left without a jump. A bar 20 high has a period of 40 pixels, or 600
            // ms. It comes from the clock, so nothing is stored between paints.
            const int phase = int((juce::Time::getMillisecondCounter() / 15) % juce::uint32(sw));
            juce::Path stripes;
            const float h = float(height), half = float(sw) / 2.0f;
            // Each stripe leans, its lower edge lying half a period to the left of its upper one.
            // Going on past the right edge draws those whose top is outside but whose foot still
            // reaches into the bar.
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
        // The text can lie over both the filled and the empty part, so its colour has to stand out
        // from both.
        g.setColour(juce::Colour::contrasting(background, foreground));
        g.setFont(juce::Font(0.6f * float(height) * fontScaling));
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}
int BaseTheme::getSliderThumbRadius(juce::Slider& slider)
{
    // Half the shorter side, at most 12, plus 2: a slider of 100 x 20 gives 12, and no slider
    // gives more than 14.
    return std::min(std::min(slider.getWidth() / 2, slider.getHeight() / 2), 12) + 2;
}

juce::Label* BaseTheme::createSliderTextBox(juce::Slider& slider)
{
    auto* box = LookAndFeel_V3::createSliderTextBox(slider);
    // drawLabelText reads this value back as the limit for narrowing; where a label leaves it at
    // 0, that method keeps the text at full width.
    box->setMinimumHorizontalScale(0.7f);
    return box;
}

// Returns a scaled copy and leaves the label's own font as it was, so calling it repeatedly does
// not make the text grow.
juce::Font BaseTheme::getLabelFont(juce::Label& label)
{
    auto font = label.getFont();
    return font.withHeight(font.getHeight() * fontScaling);
}

void BaseTheme::drawToggleLayout(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown,
                                 juce::Colour symbolColour)
{
    const float height = float(button.getHeight());
    // b is the text height and the measure for the symbol: a button 20 high gives at most 15, and
    // then a tick box of 18 placed 1 pixel from the top.
    const float b = std::min(0.75f * height, defaultFontHeight * fontScaling);
    const float w = 1.2f * b;
    const bool enabled = button.isEnabled();
    if (button.getButtonText().isNotEmpty())
        drawTickBox(g, button, 4.0f, (height - w) * 0.5f, w, w, button.getToggleState(), enabled, isHighlighted,
                    isDown);
    else
        drawBuiltInImage(g, "PowerOff", symbolColour, {4.0f, (height - w) * 0.5f, b, b});

    // Colour and font are set only now because drawing the box or symbol changes the colour of g.
    // The opacity follows for the same reason, as setColour would undo it.
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(b));
    if (!enabled)
        g.setOpacity(0.5f);
    const int box = int(w);
    // The text starts 7 pixels after the box's width and ends 2 before the right edge. The test
    // ensures that its width, the button's less box + 9, is above zero.
    if (button.getWidth() > box + 9)
        g.drawFittedText(button.getButtonText(), box + 7, 0, button.getWidth() - box - 9, button.getHeight(),
                         juce::Justification::centredLeft, 10);
}

void BaseTheme::drawTickBoxWithMark(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                    float h, bool ticked, bool isHighlighted, bool isDown, juce::Colour mark)
{
    // The component may be of another class than a toggle button; the cast then gives null and the
    // box is drawn square.
    auto* toggle = dynamic_cast<juce::ToggleButton*>(&component);
    const bool radio = toggle != nullptr && toggle->getRadioGroupId() > 0;
    const bool enabled = component.isEnabled();
    const bool focused = component.hasKeyboardFocus(true);
    // The box is a little smaller than the width given, starts at x and is centred in the height.
    // For w = 18 it measures 16.2, and the mark inside is 9.72 with 3.24 free on each side.
    const float d = 0.9f * w;
    const juce::Rectangle<float> box(x, y + (h - d) * 0.5f, d, d);
    // Being disabled is tested first, so such a box keeps the thin line even when it has the focus
    // or the mouse is over it.
    const float thickness = !enabled ? 0.4f : (focused || isHighlighted || isDown) ? 1.2f : 0.7f;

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

void BaseTheme::drawScrollbarCaret(juce::Graphics& g, int width, int height, int direction)
{
    static const char* const carets[] = {"CaretUp", "CaretRight", "CaretDown", "CaretLeft"};
    const int q = height / 4;
    // Clamping keeps an unexpected direction within the array: -1 draws the caret up and 7 the one
    // to the left. The margin q comes from the height on both axes, and a side too short for it
    // becomes 0, not negative.
    drawBuiltInImage(g, carets[std::clamp(direction, 0, 3)], ownColour(controlTextColourId),
                     juce::Rectangle<int>(q, q, std::max(0, width - 2 * q), std::max(0, height - 2 * q)).toFloat());
}

void BaseTheme::drawComboBoxArrows(juce::Graphics& g, juce::ComboBox& box, int buttonX, int buttonY, int buttonW,
                                   int buttonH)
{
    auto arrow = box.findColour(juce::ComboBox::arrowColourId);
    if (!box.isEnabled())
        arrow = arrow.withMultipliedAlpha(0.3f);
    const float bx = float(buttonX), by = float(buttonY), bw = float(buttonW), bh = float(buttonH);
    juce::Path arrows;
    // The upper triangle has its tip at a quarter of the height and its base at 0.45; the lower
    // one mirrors it from 0.55 to 0.75. In a button 20 high they span 5 to 9 and 11 to 15.
    arrows.addTriangle(bx + bw / 2.0f, by + bh * 0.25f, bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f, by + bh * 0.45f);
    arrows.addTriangle(bx + bw / 2.0f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f, by + bh * 0.55f);
    g.setColour(arrow);
    g.fillPath(arrows);
}

void BaseTheme::drawLabelText(juce::Graphics& g, juce::Label& label)
{
    const float f = label.isEnabled() ? 1.0f : 0.5f;
    const auto font = getLabelFont(label);
    g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(f));
    g.setFont(font);
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    // As many whole lines as fit, but at least one: an area 40 high with a font of 15 allows 2,
    // and one lower than the font still shows a line.
    const int lines = std::max(1, int(float(area.getHeight()) / font.getHeight()));
    // Text is not narrowed unless the label asks for it.
    const float narrowest = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale() : 1.0f;
    g.drawFittedText(label.getText(), area, label.getJustificationType(), lines, narrowest);
}

void BaseTheme::fillGradientRect(juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool down = gradient.point1.x == gradient.point2.x, across = gradient.point1.y == gradient.point2.y;
    // down equals across in two cases: a slanting gradient, where both are false, and one whose
    // points coincide, where both are true. Sending both away here ensures that to - from below is
    // never zero.
    if (gradient.isRadial || down == across || scale < 1.0f || std::abs(scale - std::round(scale)) > 1.0e-4f)
    {
        g.setGradientFill(gradient);
        g.fillRect(area);
        return;
    }
    // Only bands inside the clip are drawn. Their colours are still worked out from the gradient's
    // own points, so a partial repaint matches the rest.
    area = area.getIntersection(g.getClipBounds().toFloat());
    if (area.isEmpty())
        return;
    const float from = down ? gradient.point1.y : gradient.point1.x, to = down ? gradient.point2.y : gradient.point2.x;
    const float start = down ? area.getY() : area.getX(), end = down ? area.getBottom() : area.getRight();
    const float step = 1.0f / std::round(scale);
    // The bands start on the grid of device pixels, not at the area's edge. At scale 2 the step is
    // 0.5; an area from 3.3 has its first band at 3.0, cut to 3.3 to 3.5 below.
    for (float band = std::floor(start / step) * step; band < end; band += step)
    {
        const float a = std::max(start, band), b = std::min(end, band + step);
        if (b <= a)
            continue;
        // The band's colour is the gradient's at its device pixels' centres.
        const float centre = band + step * 0.5f;
        // For a gradient from 0 to 10, the band at 3.0 with step 0.5 has its centre at 3.25 and so
        // the position 0.325. Bands before or after the gradient's points take its end colours.
        const double position = juce::jlimit(0.0, 1.0, double((centre - from) / (to - from)));
        g.setColour(gradient.getColourAtPosition(position));
        if (down)
            g.fillRect(juce::Rectangle<float>(area.getX(), a, area.getWidth(), b - a));
        else
            g.fillRect(juce::Rectangle<float>(a, area.getY(), b - a, area.getHeight()));
    }
}

// Not the opposite of isVerticalStyle: rotary and button styles give false in both, so callers
// have to test for each.
bool BaseTheme::isHorizontalStyle(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
           || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}

bool BaseTheme::isVerticalStyle(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical
           || style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical;
}
} // namespace velk

namespace velk
{
namespace
{
// JUCE's alert layout keeps this much of the text area's width free on the
// left of the text when the box shows an icon.
constexpr int alertTextIndent = 80;
constexpr int alertIconMargin = 16;
constexpr int alertIconSize = 56;
constexpr int alertIconGap = 8;
// Where less room than this is left, the icon is omitted altogether.
constexpr int alertSmallestIcon = 16;

// Where the box's icon goes; empty for a box without one or with no room for it.
juce::Rectangle<int> alertIconArea(const juce::AlertWindow& alert, const juce::Rectangle<int>& textArea)
{
    if (alert.getAlertType() == juce::MessageBoxIconType::NoIcon)
        return {};
    const int left = alertIconMargin, top = alertIconMargin;
    // The icon has to end 8 pixels before the indented text. With the text area at x = 0 that
    // leaves 0 + 80 - 8 - 16 = 56, exactly the full size; further right, the cap of 56 applies.
    int size = std::min(alertIconSize, textArea.getX() + alertTextIndent - alertIconGap - left);
    // Stop above every control below the icon; the box's own message label
    // covers the text area and draws nothing.
    int bottom = alert.getHeight() - alertIconMargin;
    // Only children that share the icon's columns, with the gap added on both sides, limit its
    // height. In a box 120 high, a button there at y = 60 lowers the bottom from 104 to 52 and
    // leaves an icon of 36.
    for (auto* child : alert.getChildren())
        if (child->isVisible() && child->getBounds() != textArea && child->getX() < left + size + alertIconGap
            && child->getRight() > left - alertIconGap)
            bottom = std::min(bottom, child->getY() - alertIconGap);
    size = std::min(size, bottom - top);
    if (size < alertSmallestIcon)
        return {};
    return {left, top, size, size};
}
} // namespace

void BaseTheme::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                             juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));

    const auto type = alert.getAlertType();
    const auto icon = alertIconArea(alert, textArea).toFloat();
    if (!icon.isEmpty())
    {
        juce::Path shape;
        juce::uint32 colour = 0;
        char mark = '?';
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            shape.addTriangle(icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(),
                              icon.getBottom());
            // The corner radius shrinks with the icon: 5 at the full 56, 2.5 at 28.
            shape = shape.createPathWithRoundedCorners(5.0f * icon.getHeight() / float(alertIconSize));
            colour = 0x55ff5555;
            mark = '!';
        }
        else
        {
            shape.addEllipse(icon);
            const bool info = type == juce::MessageBoxIconType::InfoIcon;
            colour = info ? 0x605555ff : 0x40b69900;
            mark = info ? 'i' : '?';
        }
        // The mark is cut out of the shape.
        juce::GlyphArrangement glyph;
        glyph.addFittedText(juce::Font(icon.getHeight() * 0.9f, juce::Font::bold), juce::String::charToString(mark),
                            icon.getX(), icon.getY(), icon.getWidth(), icon.getHeight(), juce::Justification::centred,
                            1);
        glyph.createPath(shape);
        // The glyph's outline was added to the same path. With the even-odd rule, what lies inside
        // both outlines counts as outside, so the background shows through the mark; with non-zero
        // winding it could be filled over.
        shape.setUsingNonZeroWinding(false);
        g.setColour(juce::Colour(colour));
        g.fillPath(shape);
    }

    // The text keeps the room JUCE laid it out for, whether or not the icon fits.
    const int indent = type == juce::MessageBoxIconType::NoIcon ? 0 : alertTextIndent;
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // The trim is limited to the area's width, so a text area narrower than the indent becomes
    // empty, not negative.
    textLayout.draw(g, textArea.withTrimmedLeft(std::min(indent, textArea.getWidth())).toFloat());

    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // The outline comes last so that neither the background nor the icon can cover it.
    g.drawRect(alert.getLocalBounds());
}
} // namespace velk
