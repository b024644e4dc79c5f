#pragma once

// The built-in processors that the chain editor's add menu offers, in four
// groups; an entry without an identifier is a separator.

#include "core/UUID.h"

#include <vector>

namespace velk::audio
{
struct AddMenuEntry
{
    const char* text; // before translation; null for a separator
    UUID identifier;
};

struct AddMenuGroup
{
    const char* title;
    std::vector<AddMenuEntry> entries;
};

const std::vector<AddMenuGroup>& getAddMenuGroups();
} // namespace velk::audio
