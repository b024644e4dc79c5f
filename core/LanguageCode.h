#pragma once

// The shared editing settings and the language code of the user-interface
// language, as used in the names of translation and help files.

#include "core/PropertyContainer.h"

#include <string>

namespace velk::editing::properties
{
// The process-wide editing settings, filled by the application at start-up.
// Id 4 holds the user-interface language (velk::localization::Language).
extern velk::PropertyContainer _gPropertiesContainer;

// "en", "de", "fr", "es", "it", "zh-hans", "zh-hant", "jp" or "nl" for the
// languages 0 to 8 (English when the setting is missing or not a Language),
// passed through the installed translator; empty for any other value.
std::string getLanguageCode();
// Sets id 4 (with notification) to the language of a code that
// getLanguageCode gives without a translator ("ja" is taken for "jp" too);
// false, changing nothing, for any other code.
bool setLanguageFromCode(const std::string& code);
} // namespace velk::editing::properties
