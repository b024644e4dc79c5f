#pragma once

// Language choice, translation files and the settings folder of the plug-ins.

#include "core/TranslationFile.h"

#include <juce_core/juce_core.h>

namespace velk::pluginlanguage
{
// Translation files larger than this are refused.
inline constexpr juce::int64 maximumTranslationFileSize = localization::maximumTranslationFileSize;

// The default language code of a display language such as "en-US": the part
// before the first "-", and for "zh" "-hant" when the rest is "hk", "tw" or
// "mo" (any case), "-hans" for every other rest.
juce::String defaultCodeFor(const juce::String& displayLanguage);

// The display language: the locale variables' tag (Platform).
juce::String displayLanguage();

// <root>/Velk Digital/<folder>/Localization/<file>_<code>.loc, <folder> the
// name with colons as blanks, <file> the name without blanks and colons,
// <root> the first of $XDG_DATA_HOME (~/.local/share), /usr/local/share and
// /usr/share that holds the file (the first when none does).
juce::File translationFile(const juce::String& name, const juce::String& code);

// Installs the file's translations as the framework's mappings, or removes
// the mappings when the file is missing, unreadable or too large; true when
// translations were installed.
bool installTranslations(const juce::File& file);

// The translation hook of the core's texts: the framework's translation.
void installTranslationHook();

// $XDG_CONFIG_HOME/Velk Digital (~/.config when unset): the settings folder.
juce::File settingsFolder();
} // namespace velk::pluginlanguage
