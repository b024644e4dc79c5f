/*
 * Keeps command descriptions by id and mirrors them into the command manager, if there is one. The
 * map holds raw pointers, so replacing, clearing and destroying have to delete them by hand. A
 * pointer from findDescription is therefore good only until its id is replaced or the set is
 * cleared.
 */
#include "workspace/base/CommandSet.h"

namespace velk
{
CommandSet::CommandSet(juce::ApplicationCommandManager* manager) : commandManager(manager) {}

CommandSet::~CommandSet()
{
    clear();
}

void CommandSet::addCommand(int commandId, CommandDescription* description)
{
    jassert(description != nullptr);
    if (description == nullptr)
        return;
    // The manager's entry is removed along with the description, so its old texts and key mappings
    // don't linger beside the new ones.
    if (descriptions.contains(commandId))
    {
        delete descriptions[commandId];
        descriptions.remove(commandId);
        if (commandManager != nullptr)
            commandManager->removeCommand(commandId);
    }
    descriptions.set(commandId, description);

    juce::ApplicationCommandInfo info(commandId);
    info.shortName = description->name;
    info.description = description->description;
    info.categoryName = description->category;
    info.flags = 0;
    // The text character is set to 0, which makes JUCE compare key presses by key code and
    // modifiers alone.
    for (const auto& key : description->defaultKeyPresses)
        info.defaultKeypresses.add(juce::KeyPress(key.getKeyCode(), key.getModifiers(), 0));
    if (commandManager != nullptr)
        commandManager->registerCommand(info);
}

CommandDescription* CommandSet::findDescription(int commandId) const
{
    // For an id it doesn't hold, the map returns a default value, here null.
    return descriptions[commandId];
}

bool CommandSet::fillCommandInfo(int commandId, juce::ApplicationCommandInfo& info) const
{
    const auto* d = findDescription(commandId);
    if (d == nullptr)
        return false;
    info.shortName = d->name;
    info.description = d->description;
    info.categoryName = d->category;
    info.defaultKeypresses = d->defaultKeyPresses;
    return true;
}

void CommandSet::clear()
{
    for (juce::HashMap<int, CommandDescription*>::Iterator i(descriptions); i.next();)
        delete i.getValue();
    descriptions.clear();
}
} // namespace velk
