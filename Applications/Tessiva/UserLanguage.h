#pragma once

// The interface language the user prefers, read from the locale variables of
// the environment.

#include "core/Localization.h"

#include <functional>
#include <string>

namespace velk::userlanguage
{
using Environment = std::function<const char*(const char*)>;

// The first preferred language as a tag such as "de-CH" or "zh-Hant-TW":
// LANGUAGE (its first entry), else LC_ALL, LC_MESSAGES, LANG; "_" as "-",
// codeset and modifier dropped, "C" and "POSIX" as "en". Chinese gets the
// script from the territory: TW, HK and MO traditional, others simplified.
std::string preferredLanguageTag(const Environment& environment);
// The language of a tag: "zh-hant..." traditional Chinese, else by the first
// two letters (en, de, fr, es, it, ja, nl, zh); English for any other.
localization::Language languageOfTag(const std::string& tag);
// The territory of the first locale variable of LC_ALL, LC_MESSAGES and LANG
// ("CH" for de_CH.UTF-8); empty without one.
std::string territoryCode(const Environment& environment);
std::string territoryCode();
// Both, over the process environment.
localization::Language detect();
} // namespace velk::userlanguage
