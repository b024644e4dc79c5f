#pragma once

// The row of command buttons at the top of the main window: one IconButton per
// item with the command's icon, name and tooltip from the command set, its
// enabled and toggled state from the command manager, and drop-down menus.

#include "ui/widgets/IconButton.h"
#include "workspace/base/CommandSet.h"
#include "workspace/base/ToolbarItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class CommandToolbar : public juce::ApplicationCommandManagerListener,
                       public juce::Component,
                       public juce::Button::Listener,
                       public IconButton::DropDownListener
{
public:
    using ToolbarItem = velk::ToolbarItem;
    using DropDownListener = velk::ToolbarDropDownListener;

    static constexpr int backgroundColourId = 0x2001900;

    CommandToolbar(juce::ApplicationCommandManager* commandManager, CommandSet* commandSet);
    ~CommandToolbar() override;

    // Replaces every button by one per item (a negative id is a gap).
    void setToolbarItems(const std::vector<ToolbarItem>& newItems);
    const std::vector<ToolbarItem>& getToolbarItems() const { return items; }
    // The button of the first item with the command, or null.
    IconButton* findButton(int commandId) const;
    bool isDropDownShowing() const { return dropDownShowing; }
    // Puts the logo at the right end, replacing an earlier one. With a link a
    // click opens it in the default browser; without, the logo is a picture.
    // Sized from the logo's aspect ratio and the toolbar's height, it is
    // hidden while it does not fit beside the items.
    void setLogoButton(std::unique_ptr<juce::Drawable> logo, const juce::String& link);
    juce::DrawableButton* getLogoButton() const noexcept { return logoButton.get(); }

    void applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo&) override;
    void applicationCommandListChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void dropDownButtonClicked(juce::Button* button) override;

    void updateLayout();

private:
    const ToolbarItem* itemOf(const juce::Button* button) const;
    void updateState(const ToolbarItem& item);

    juce::ApplicationCommandManager* commandManager; // not owned
    std::vector<std::unique_ptr<IconButton>> buttons;
    std::vector<ToolbarItem> items;
    CommandSet* commandSet; // not owned
    bool dropDownShowing = false;
    std::unique_ptr<juce::DrawableButton> logoButton;
    std::unique_ptr<juce::Drawable> logo;
};
} // namespace velk
