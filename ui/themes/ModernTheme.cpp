/*
 * Sets the theme's colours, paints plain backgrounds and headers, and tracks which component the
 * Tab key focused. The constructor hands the shared colours to the base and then applies a table
 * of widget colours that the drawing code looks up at paint time. Focus tracking starts only with
 * watchFocusChanges; from then on globalFocusChanged keeps tabFocused current and repaints the
 * components concerned, and wasFocusedByTabKey answers from it.
 */
#include "ui/themes/ModernTheme.h"

#include <algorithm>
#include <utility>

namespace velk
{
// The given language is handed on, so that Chinese and Japanese text gets
// the faces that hold its glyphs; the font scaling stays 1 in every language.
ModernTheme::ModernTheme(localization::Language language) : BaseTheme(language, 1.0f, 22.0f)
{
    using namespace colours;
    const juce::Colour control(0xff323232), controlText(0xb2ffffff), highlight(0xffffc531), panel(0xff1e1e1e),
        display(0xff121212);
    const juce::Colour white(0xffffffff), clear(0x00000000);
    const juce::Colour red(0xffff4a4a), green(0xff00ad50);
    setSharedColours(control, highlight, panel, display);
    // withAlpha replaces the alpha and does not multiply it: controlText is 0xb2ffffff, so popup
    // menu text becomes 0xccffffff, which is more opaque than ordinary text.
    const std::pair<int, juce::Colour> table[] = {
        {controlTextColourId, controlText},
        {hoverBackgroundColourId, juce::Colour(0xff141414)},
        {hoverForegroundColourId, white},
        {signalRedColourId, red},
        {signalYellowColourId, highlight},
        {signalGreenColourId, green},
        {juce::Label::textColourId, controlText},
        {juce::Label::textWhenEditingColourId, controlText},
        {juce::Label::outlineColourId, clear},
        {juce::Slider::backgroundColourId, clear},
        {juce::Slider::trackColourId, display},
        {juce::Slider::rotarySliderOutlineColourId, clear},
        {juce::Slider::textBoxTextColourId, controlText},
        {juce::Slider::textBoxOutlineColourId, control},
        {juce::TextButton::textColourOffId, controlText},
        {juce::TextButton::textColourOnId, panel},
        {juce::TextEditor::textColourId, controlText},
        {juce::TextEditor::highlightedTextColourId, panel},
        {juce::TextEditor::focusedOutlineColourId, highlight.withAlpha(juce::uint8(0x80))},
        {juce::TextEditor::outlineColourId, clear},
        {juce::TextEditor::shadowColourId, clear},
        {juce::CaretComponent::caretColourId, controlText},
        {juce::ComboBox::textColourId, controlText},
        {juce::ComboBox::outlineColourId, clear},
        {juce::ComboBox::buttonColourId, control},
        {juce::ComboBox::arrowColourId, controlText},
        {juce::ComboBox::focusedOutlineColourId, highlight.withAlpha(juce::uint8(0x80))},
        {juce::ListBox::backgroundColourId, display},
        {juce::ListBox::outlineColourId, clear},
        {juce::PopupMenu::highlightedTextColourId, highlight.contrasting(1.0f)},
        {juce::PopupMenu::backgroundColourId, display.withAlpha(juce::uint8(0xfc))},
        {juce::PopupMenu::textColourId, controlText.withAlpha(juce::uint8(0xcc))},
        {juce::PopupMenu::headerTextColourId, panel.contrasting(1.0f)},
        {juce::TabbedButtonBar::tabOutlineColourId, panel},
        {0x2001101, controlText.withAlpha(juce::uint8(0x66))},
        {0x2001100, controlText.withAlpha(juce::uint8(0x66))},
        {juce::TooltipWindow::textColourId, white},
        {juce::TooltipWindow::backgroundColourId, display},
        {juce::TooltipWindow::outlineColourId, white},
        {0x2002000, panel},
        {0x2002001, display},
        {0x2002002, highlight},
        {0x2002003, red},
        {0x2002004, green},
    };
    for (const auto& [id, colour] : table)
        setColour(id, colour);
}

ModernTheme::~ModernTheme()
{
    // The desktop holds a plain pointer to the listener, so a registered theme must leave the list
    // before it goes.
    if (watchingFocus)
        juce::Desktop::getInstance().removeFocusChangeListener(this);
}

juce::Font ModernTheme::getSubtitleFont() const
{
    return titleFont.withHeight(14.0f * fontScaling);
}

void ModernTheme::paintBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(ownColour(panelColourId));
    g.fillRect(0, 0, width, height);
}

void ModernTheme::paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth,
                                        const juce::String& title, const juce::String& subtitle,
                                        const juce::Colour& markerColour)
{
    // The control text colour is translucent, so the title takes it with full alpha.
    g.setColour(ownColour(controlTextColourId).withAlpha(juce::uint8(0xff)));
    g.setFont(titleFont);
    if (subtitle.isEmpty())
    {
        // Without a subtitle the title sits 6 pixels lower, at 17 instead of 11, and no marker is
        // drawn.
        g.drawText(title, juce::Rectangle<int>(56, 17, width - 48, height - 1), juce::Justification::topLeft, true);
        return;
    }
    const juce::Rectangle<int> r(56, 11, titleWidth - 48, height - 6);
    g.drawText(title, r, juce::Justification::topLeft, true);

    // Three bars, 5, 8 and 3 high, all ending at y = 8. They are built at the origin and moved
    // into place when filled.
    juce::Path marker;
    marker.addRectangle(0.0f, 3.0f, 2.0f, 5.0f);
    marker.addRectangle(3.0f, 0.0f, 2.0f, 8.0f);
    marker.addRectangle(6.0f, 5.0f, 2.0f, 3.0f);

    g.setColour(juce::Colour(0x66ffffff));
    g.setFont(getSubtitleFont());
    // The subtitle starts 12 right of and 20 below the title's corner, which clears the 8-pixel
    // marker. The minimum keeps its width and height from going below zero: with a titleWidth of
    // 200, r is 152 wide and the subtitle gets 140.
    const int s = std::min(r.getWidth(), 12), t = std::min(r.getHeight(), 20);
    g.drawText(subtitle, juce::Rectangle<int>(56 + s, 11 + t, r.getWidth() - s, r.getHeight() - t),
               juce::Justification::topLeft, true);
    // A fully transparent marker colour leaves the subtitle's translucent white in use.
    if (markerColour.getAlpha() != 0)
        g.setColour(markerColour);
    g.fillPath(marker, juce::AffineTransform::translation(56.0f, 34.0f));
}

// Focus changes reach desktop listeners asynchronously, shortly after the key
// press or click that made them: a change while the Tab key is down counts as
// a Tab-key move, any other (a click, a direct grab) does not.
void ModernTheme::watchFocusChanges()
{
    // The flag limits registration to the first call and tells the destructor whether there is a
    // listener to remove.
    if (watchingFocus)
        return;
    watchingFocus = true;
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

void ModernTheme::globalFocusChanged(juce::Component* focused)
{
    // Taken before tabFocused changes, so that the component losing the ring is repainted too.
    // When Tab moves from A to B, both repaint; a later click elsewhere sets tabFocused to null
    // and repaints B.
    auto previous = tabFocused;
    tabFocused = focused != nullptr && juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::tabKey) ? focused : nullptr;
    if (previous != nullptr && previous != tabFocused)
        previous->repaint();
    if (tabFocused != nullptr)
        tabFocused->repaint();
}

bool ModernTheme::wasFocusedByTabKey(const juce::Component& component) const
{
    // Both tests are needed: the report of a change comes late, so tabFocused can still name a
    // component that has already lost the focus. A focused child does not count.
    return component.hasKeyboardFocus(false) && tabFocused.getComponent() == &component;
}
} // namespace velk
