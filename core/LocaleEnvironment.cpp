/*
 * Derives a language tag by taking the first usable locale variable, cutting its suffixes and
 * changing underscores to hyphens.
 */
#include "core/LocaleEnvironment.h"

#include <algorithm>
#include <cstdlib>

namespace velk::localization
{
std::string environmentLanguageTag(const Environment& environment)
{
    std::string locale;
    // A variable that is set but empty counts as unset.
    if (const char* list = environment("LANGUAGE"); list != nullptr && list[0] != 0)
    {
        const std::string entries(list);
        // "de:fr" gives "de"; an empty first entry, as in ":fr", falls through to the other
        // variables.
        locale = entries.substr(0, entries.find(':'));
    }
    if (locale.empty())
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* value = environment(name); value != nullptr && value[0] != 0)
            {
                locale = value;
                break;
            }
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" gives "en" too.
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return "en";
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

std::string environmentLanguageTag()
{
    return environmentLanguageTag([](const char* name) { return std::getenv(name); });
}
} // namespace velk::localization
