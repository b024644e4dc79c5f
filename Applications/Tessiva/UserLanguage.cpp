/*
 * Works out the interface language and the territory from environment variables. detect turns the
 * environment into a tag and the tag into a language, while territoryCode reads the locale
 * variables on its own and does not look at LANGUAGE. The variables come in through a function, so
 * the rules can run on any set of values.
 */
#include "Applications/Tessiva/UserLanguage.h"

#include "core/LocaleEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velk::userlanguage
{
namespace
{
std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

std::string preferredLanguageTag(const Environment& environment)
{
    const auto locale = localization::environmentLanguageTag(environment);
    const auto dash = locale.find('-');
    const auto language = lower(locale.substr(0, dash));
    if (language != "zh")
        return locale;
    const auto territory = dash == std::string::npos ? std::string() : lower(locale.substr(dash + 1));
    // The script is already named, so the tag stays as it is.
    if (territory.rfind("hans", 0) == 0 || territory.rfind("hant", 0) == 0)
        return locale;
    // "zh-TW" becomes "zh-Hant-TW" and "zh-SG" becomes "zh-Hans-SG"; a bare "zh" becomes "zh-Hans"
    // with nothing appended.
    const bool traditional = territory == "tw" || territory == "hk" || territory == "mo";
    std::string tag = traditional ? "zh-Hant" : "zh-Hans";
    if (!territory.empty())
        tag.append("-").append(locale, dash + 1, std::string::npos);
    return tag;
}

localization::Language languageOfTag(const std::string& tag)
{
    using namespace localization;
    const auto code = lower(tag);
    // Tested before the table, whose "zh" entry would otherwise match and give simplified Chinese.
    if (code.rfind("zh-hant", 0) == 0)
        return TraditionalChinese;
    static const std::pair<const char*, Language> byPrefix[] = {{"en", English}, {"de", German},  {"fr", French},
                                                                {"es", Spanish}, {"it", Italian}, {"ja", Japanese},
                                                                {"nl", Dutch},   {"zh", SimplifiedChinese}};
    for (const auto& [prefix, language] : byPrefix)
        if (code.rfind(prefix, 0) == 0)
            return language;
    return English;
}

std::string territoryCode(const Environment& environment)
{
    // The first variable that is set and not empty decides, even if it names no territory:
    // LC_ALL=C gives an empty result although LANG may be de_CH.UTF-8.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = environment(name); value != nullptr && value[0] != 0)
        {
            std::string locale(value);
            // Codeset and modifier go first, so "de_DE@euro" is cut to "de_DE" and gives "DE".
            locale = locale.substr(0, locale.find_first_of(".@"));
            const auto separator = locale.find('_');
            return separator == std::string::npos ? std::string() : locale.substr(separator + 1);
        }
    return {};
}

std::string territoryCode()
{
    return territoryCode([](const char* name) { return std::getenv(name); });
}

localization::Language detect()
{
    return languageOfTag(preferredLanguageTag([](const char* name) { return std::getenv(name); }));
}
} // namespace velk::userlanguage
