#pragma once

// The language the locale variables of the environment prefer.

#include <functional>
#include <string>

namespace velk::localization
{
// Reads an environment variable (null when unset).
using Environment = std::function<const char*(const char*)>;

// The first locale the environment prefers, as a tag: LANGUAGE (its first
// entry), else LC_ALL, LC_MESSAGES, LANG; "_" as "-", codeset and modifier
// dropped ("zh_TW.UTF-8" gives "zh-TW"); "C", "POSIX" and none give "en".
std::string environmentLanguageTag(const Environment& environment);
// The same over the process environment.
std::string environmentLanguageTag();
} // namespace velk::localization
