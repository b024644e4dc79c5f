/*
 * Keeps one process-wide translation function, which translate looks up on each call, so a newly
 * installed one takes effect at once.
 */
#include "core/Localization.h"

namespace velk::localization
{
Translator g_translator;

std::string getLanguageName(Language language)
{
    switch (language)
    {
        case English: return "English";
        case German: return "German";
        case French: return "French";
        case Spanish: return "Spanish";
        case Italian: return "Italian";
        case SimplifiedChinese: return "Simplified Chinese";
        case TraditionalChinese: return "Traditional Chinese";
        case Japanese: return "Japanese";
        case Dutch: return "Dutch";
    }
    return {};
}

void initTranslation(Translator translate)
{
    g_translator = std::move(translate);
}

std::string translate(const std::string& text)
{
    // The test is required, since calling an empty std::function throws std::bad_function_call.
    return g_translator ? g_translator(text) : text;
}
} // namespace velk::localization
