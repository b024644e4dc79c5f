#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velk::localization
{
// User-interface languages. Stored as a 32-bit integer in property maps.
enum Language : int32_t
{
    English = 0,
    German = 1,
    French = 2,
    Spanish = 3,
    Italian = 4,
    SimplifiedChinese = 5,
    TraditionalChinese = 6,
    Japanese = 7,
    Dutch = 8,
};

// English display name of a language ("Simplified Chinese", ...); empty for
// values outside the enumeration. Never translated.
std::string getLanguageName(Language language);

// Text-to-text translation function.
using Translator = std::function<std::string(const std::string&)>;

// The process-wide translator: empty until the application installs one at
// start-up. Install it before other threads start translating.
extern Translator g_translator;

// Installs (or, with an empty function, removes) the process-wide translator.
void initTranslation(Translator translate);

// The text passed through g_translator when one is installed, else unchanged.
std::string translate(const std::string& text);
} // namespace velk::localization
