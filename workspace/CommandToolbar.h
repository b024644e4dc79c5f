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
};
} // namespace velk
