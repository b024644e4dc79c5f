#pragma once

// The application's table of commands. Adding a command also registers it
// with the command manager, which then routes it to the focused target,
// keeps its key mappings and builds its menu entries.

#include "workspace/base/CommandDescription.h"

namespace velk
{
class CommandSet
{
public:
    explicit CommandSet(juce::ApplicationCommandManager* commandManager);
    virtual ~CommandSet();

    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // Takes ownership of the description (never null). An id already present
    // is replaced: its old description and registration go first.
    void addCommand(int commandId, CommandDescription* description);

    // The description of the id, or null.
    CommandDescription* findDescription(int commandId) const;

    // Copies name, description, category and every key press of the id's
    // description into the info, as command targets answer getCommandInfo;
    // the flags are left to the target. False when the id is unknown.
    bool fillCommandInfo(int commandId, juce::ApplicationCommandInfo& info) const;

    // Deletes every description; the command manager keeps its registrations.
    void clear();

    juce::ApplicationCommandManager* getCommandManager() const { return commandManager; }
    int size() const { return descriptions.size(); }

private:
    juce::ApplicationCommandManager* commandManager; // not owned
    juce::HashMap<int, CommandDescription*> descriptions{101}; // owned
};
} // namespace velk
