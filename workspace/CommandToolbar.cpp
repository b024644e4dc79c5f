/*
 * Builds a row of buttons from a list of items, keeps them in step with the command manager and
 * turns clicks into commands. The buttons are owned by one list while the items hold plain
 * pointers to them, which also lead back from a clicked button to its command. Layout runs from
 * left to right over the items and leaves the logo the space at the right end. Replacing the items
 * deletes the old buttons, so nothing may hold on to an item or button across a call to a listener
 * or an open menu.
 */
#include "workspace/CommandToolbar.h"

#include <algorithm>
#include <cmath>

namespace velk
{
CommandToolbar::CommandToolbar(juce::ApplicationCommandManager* manager, CommandSet* set)
    : commandManager(manager), commandSet(set)
{
    if (commandManager != nullptr)
        commandManager->addListener(this);
    setColour(backgroundColourId, juce::Colour(0xff454954));
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

CommandToolbar::~CommandToolbar()
{
    // Unregistered first, so that no command callback reaches a toolbar whose items and buttons
    // are going away.
    if (commandManager != nullptr)
        commandManager->removeListener(this);
    items.clear();
    buttons.clear();
    logoButton.reset();
    logo.reset();
}

void CommandToolbar::setLogoButton(std::unique_ptr<juce::Drawable> newLogo, const juce::String& link)
{
    logoButton.reset();
    logo = std::move(newLogo);
    logoButton = std::make_unique<juce::DrawableButton>("logoButton", juce::DrawableButton::ImageFitted);
    logoButton->setImages(logo.get());
    logoButton->setWantsKeyboardFocus(false);
    logoButton->setMouseClickGrabsKeyboardFocus(false);
    if (link.isNotEmpty())
    {
        logoButton->onClick = [link] { juce::URL(link).launchInDefaultBrowser(); };
        logoButton->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    }
    addAndMakeVisible(*logoButton);
    updateLayout();
}

void CommandToolbar::setToolbarItems(const std::vector<ToolbarItem>& newItems)
{
    // A caller may pass getToolbarItems() back in to rebuild the buttons; the list is then already
    // in place.
    if (&newItems != &items)
        items = newItems;
    // Pointers copied in with the items, or left from the last build, must go before the buttons
    // they may point to are deleted.
    for (auto& item : items)
        item.button = nullptr;
    buttons.clear();

    const int count = int(items.size());
    for (int i = 0; i < count; ++i)
    {
        auto& item = items[size_t(i)];
        if (item.commandId < 0)
            continue;
        const auto* d = commandSet != nullptr ? commandSet->findDescription(item.commandId) : nullptr;
        if (d == nullptr)
            continue; // no such command: left as a gap

        juce::String tooltip = d->description;
        if (!d->defaultKeyPresses.isEmpty())
            tooltip += " (" + d->defaultKeyPresses.getReference(0).getTextDescriptionWithIcons() + ")";
        auto button = std::make_unique<IconButton>(d->name, tooltip);
        button->setButtonText(d->name);
        if (d->icon != nullptr)
            button->setIcon(d->icon->createCopy());

        // A side is joined to its neighbour unless a separator or the end of the row is there. For
        // A, separator, B, C: A has no joined side, B is joined on the right and C on the left.
        int edges = 0;
        if (i > 0 && items[size_t(i - 1)].buttonType != ToolbarItem::separator)
            edges |= juce::Button::ConnectedOnLeft;
        if (i < count - 1 && items[size_t(i + 1)].buttonType != ToolbarItem::separator)
            edges |= juce::Button::ConnectedOnRight;
        button->setConnectedEdges(edges);
        button->setWantsKeyboardFocus(false);
        button->setMouseClickGrabsKeyboardFocus(false);
        button->addListener(this);

        int width = 32;
        switch (item.buttonType)
        {
        case ToolbarItem::iconButtonWithName:
            button->setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
            // The name's width is rounded up so that it is not cut: a text 57.3 pixels wide gives
            // 58 + 42 = 100.
            width = int(std::ceil(button->getFont().getStringWidthFloat(d->name))) + 42;
            break;
        case ToolbarItem::iconButtonWithDropDown:
            button->setStyleFlags(IconButton::iconStyle | IconButton::dropDownStyle);
            button->setDropDownListener(this);
            width = 44;
            break;
        case ToolbarItem::repeatingIconButton:
            // While held down, the button clicks again every 25 milliseconds, after a first wait
            // of the same length.
            button->setRepeatSpeed(25, 25);
            break;
        default:
            break;
        }
        button->setSize(width, 28);

        // Must be set before updateState, which does nothing for an item without a button. The
        // pointer stays good when the unique_ptr is moved into the list below.
        item.button = button.get();
        updateState(item);
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }
    updateLayout();
}

IconButton* CommandToolbar::findButton(int commandId) const
{
    for (const auto& item : items)
        if (item.commandId == commandId && item.button != nullptr)
            return item.button;
    return nullptr;
}

const ToolbarItem* CommandToolbar::itemOf(const juce::Button* button) const
{
    for (const auto& item : items)
        if (item.button != nullptr && item.button == button)
            return &item;
    return nullptr;
}

// The button shows as toggled when its own command or one of its sub-commands is ticked, so a
// drop-down button reflects a choice made inside its menu. Enabling depends on the main command
// alone. The toggle is set without notification, so a refresh does not act like a click.
void CommandToolbar::updateState(const ToolbarItem& item)
{
    if (item.button == nullptr || commandManager == nullptr)
        return;
    const auto* info = commandManager->getCommandForID(item.commandId);
    if (info == nullptr)
        return;
    bool ticked = (info->flags & juce::ApplicationCommandInfo::isTicked) != 0;
    for (int sub : item.subCommands)
        if (const auto* subInfo = commandManager->getCommandForID(sub))
            ticked = ticked || (subInfo->flags & juce::ApplicationCommandInfo::isTicked) != 0;
    item.button->setEnabled((info->flags & juce::ApplicationCommandInfo::isDisabled) == 0);
    item.button->setToggleState(ticked, juce::dontSendNotification);
}

void CommandToolbar::applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo&) {}

void CommandToolbar::applicationCommandListChanged()
{
    for (const auto& item : items)
        if (item.commandId >= 0)
            updateState(item);
}

void CommandToolbar::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
}

void CommandToolbar::resized()
{
    updateLayout();
}

void CommandToolbar::updateLayout()
{
    // Items without a button advance by 8 pixels. Two 32-pixel buttons with a gap between them sit
    // at 8 and 48, and x ends at 80.
    int x = 8;
    for (const auto& item : items)
    {
        if (item.button != nullptr)
        {
            item.button->setBounds(x, 8, item.button->getWidth(), item.button->getHeight());
            x += item.button->getWidth();
        }
        else
            x += 8;
    }
    if (logoButton == nullptr)
        return;
    const auto box = logo != nullptr ? logo->getDrawableBounds() : juce::Rectangle<float>();
    const int height = getHeight();
    const int w = box.getHeight() > 0.0f ? int(box.getWidth() / box.getHeight()) * (height - 8) : 0;
    const bool fits = w < getWidth() - x;
    if (fits)
    {
        // Leaves 4 pixels around the logo. With a toolbar of 800 by 44 and w = 108, m is 116 and
        // the logo covers x 688 to 796, y 4 to 40.
        const int m = std::min(getWidth(), w + 8);
        logoButton->setBounds(getWidth() - m + 4, 4, std::max(0, m - 8), std::max(0, height - 8));
    }
    logoButton->setVisible(fits);
}

void CommandToolbar::buttonClicked(juce::Button* button)
{
    const auto* item = itemOf(button);
    if (item == nullptr || commandManager == nullptr)
        return;
    // Invoked asynchronously: the command runs after this click has been handled, so it may
    // replace the items without deleting the button in the middle of its own callback.
    commandManager->invoke(juce::ApplicationCommandTarget::InvocationInfo(item->commandId), true);
}

void CommandToolbar::dropDownButtonClicked(juce::Button* button)
{
    if (dropDownShowing)
        return;
    const auto* item = itemOf(button);
    if (item == nullptr)
        return;
    // Copied out because the item may be gone once the listener has been called.
    const int commandId = item->commandId;
    juce::Component::SafePointer<CommandToolbar> self(this);

    if (item->dropDownListener != nullptr)
    {
        dropDownShowing = true;
        item->dropDownListener->showToolbarDropdown(button, commandId);
        // The listener may have replaced the items or deleted the toolbar.
        if (self != nullptr)
            dropDownShowing = false;
        return;
    }
    if (item->subCommands.empty() || commandManager == nullptr)
        return;

    juce::PopupMenu menu;
    // The main command heads its own menu, followed by the sub-commands in their listed order.
    menu.addCommandItem(commandManager, commandId);
    for (int sub : item->subCommands)
        menu.addCommandItem(commandManager, sub);
    // Shown without waiting: the items (and this toolbar) may be replaced while
    // the menu is open; the chosen command is invoked by the framework.
    dropDownShowing = true;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(button), [self](int) {
        if (self != nullptr)
            self->dropDownShowing = false;
    });
}
} // namespace velk
