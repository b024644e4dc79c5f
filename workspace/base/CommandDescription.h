#pragma once

// What the menus, the toolbar and the key editor show of one command: its
// texts, its default key press and its icon.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class CommandDescription
{
public:
    CommandDescription(const juce::String& name, const juce::String& description, const juce::String& category,
                       const juce::KeyPress& defaultKeyPress, std::unique_ptr<juce::Drawable> icon);
    // Without a default key press.
    CommandDescription(const juce::String& name, const juce::String& description, const juce::String& category,
                       std::unique_ptr<juce::Drawable> icon);

    juce::String name;        // the menu entry's text and the toolbar button's name
    juce::String description; // one line: the toolbar button's tooltip
    juce::String category;    // the menu group, e.g. "File"
    juce::Array<juce::KeyPress> defaultKeyPresses; // none or one
    std::unique_ptr<juce::Drawable> icon;          // may be null
};
} // namespace velk
