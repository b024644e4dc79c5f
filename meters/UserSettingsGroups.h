#pragma once

// Settings of a panel or window as one XML group of the user settings: an
// element named by the group with one child per key, the value's text in its
// attribute "Value".

#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace velk
{
using SettingKeyList = std::vector<std::pair<int, std::string>>;

// Stores the group; keys whose ids the container lacks are left out.
void savePropertiesToUserSettings(juce::PropertySet& userSettings, const PropertyContainer& properties,
                                  const juce::String& group, const SettingKeyList& keys);

// Sets each listed property the container already holds from its stored
// child (tag compared without case) as a new value of the property's type,
// with notification. Missing children, texts that do not convert and a
// missing or malformed group change nothing.
void loadPropertiesFromUserSettings(const juce::PropertySet& userSettings, PropertyContainer& properties,
                                    const juce::String& group, const SettingKeyList& keys);

// A value equal to `value` that shares nothing with it (number, enumeration
// and text types; others are shared).
Variant detachedCopy(const Variant& value);

// `value`'s type read from `text`; empty when the type has no text form or
// the text does not convert.
Variant parsedLike(const Variant& value, const std::string& text);
} // namespace velk
