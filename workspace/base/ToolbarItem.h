#pragma once

// One button of the command toolbar. It lives here, below the toolkit, so that
// document views can list their toolbar items without the toolbar itself;
// CommandToolbar names these types as CommandToolbar::ToolbarItem and
// CommandToolbar::DropDownListener.

#include <vector>

namespace juce
{
class Button;
}

namespace velk
{

class IconButton;

class ToolbarDropDownListener
{
public:
    virtual ~ToolbarDropDownListener() = default;
    virtual void showToolbarDropdown(juce::Button* button, int commandId) = 0;
};

struct ToolbarItem
{
    enum ButtonType : int
    {
        iconButton = 0,
        iconButtonWithName = 1,
        repeatingIconButton = 2,
        iconButtonWithDropDown = 3,
        separator = 4 // with a negative command id
    };

    int commandId = -1;             // negative: a gap without a button
    IconButton* button = nullptr;   // filled by the toolbar, which owns the button
    int buttonType = iconButton;
    ToolbarDropDownListener* dropDownListener = nullptr;
    std::vector<int> subCommands;   // shown in the drop-down without a listener; counted for the toggle state
};

} // namespace velk
