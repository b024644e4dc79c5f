/*
 * Converts between a short language code and the user-interface language kept under id 4 of a
 * process-wide container. Reading goes from the setting through a switch to the translator;
 * writing searches a table and stores the match. The two directions mirror each other only while
 * no translator changes the code.
 */
#include "core/LanguageCode.h"

#include "core/Localization.h"

namespace velk::editing::properties
{
velk::PropertyContainer _gPropertiesContainer;

std::string getLanguageCode()
{
    using namespace velk::localization;
    // Id 4: the user-interface language.
    const Language language = _gPropertiesContainer.getProperty<Language>(4, English);

    // Stays null when the stored number matches no case, which then yields an empty string.
    const char* code = nullptr;
    switch (language)
    {
        case English: code = "en"; break;
        case German: code = "de"; break;
        case French: code = "fr"; break;
        case Spanish: code = "es"; break;
        case Italian: code = "it"; break;
        case SimplifiedChinese: code = "zh-hans"; break;
        case TraditionalChinese: code = "zh-hant"; break;
        case Japanese: code = "jp"; break; // the files use "jp", not the ISO code
        case Dutch: code = "nl"; break;
    }
    if (code == nullptr)
        return {};
    // A translation file may replace the code.
    if (g_translator)
        return g_translator(code);
    return code;
}

bool setLanguageFromCode(const std::string& code)
{
    using namespace velk::localization;
    // Codes must match exactly: "EN" or plain "zh" finds nothing and returns false.
    static const std::pair<const char*, Language> codes[] = {
        {"en", English}, {"de", German},          {"fr", French},           {"es", Spanish}, {"it", Italian},
        {"zh-hans", SimplifiedChinese}, {"zh-hant", TraditionalChinese}, {"jp", Japanese}, {"ja", Japanese},
        {"nl", Dutch}};
    for (const auto& [text, language] : codes)
        if (code == text)
        {
            _gPropertiesContainer.setProperty(4, language, true);
            return true;
        }
    return false;
}
} // namespace velk::editing::properties
