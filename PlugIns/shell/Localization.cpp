/*
 * Turns a language tag into a translation file and installs that file's texts. A display language
 * is reduced to a code, the code and a name give a path, and the path's contents become the
 * framework's current mappings, which the hook then consults for the core's texts.
 */
#include "PlugIns/shell/Localization.h"

#include "core/LocaleEnvironment.h"
#include "core/Localization.h"

#include <cstdlib>
#include <iostream>

namespace velk::pluginlanguage
{
namespace
{
juce::File xdgFolder(const char* variable, const char* fallback)
{
    // Only an absolute path is accepted; an unset, empty or relative value gives the fallback
    // below the home folder.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return juce::File(juce::String::fromUTF8(value));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(fallback);
}
} // namespace

juce::String defaultCodeFor(const juce::String& displayLanguage)
{
    const int dash = displayLanguage.indexOfChar('-');
    const auto language = dash < 0 ? displayLanguage : displayLanguage.substring(0, dash);
    // Without a dash the region is empty, so plain "zh" becomes "zh-hans", while "en-US" becomes
    // "en".
    const auto region = dash < 0 ? juce::String() : displayLanguage.substring(dash + 1);
    if (!language.equalsIgnoreCase("zh"))
        return language;
    const bool traditional =
        region.equalsIgnoreCase("hk") || region.equalsIgnoreCase("tw") || region.equalsIgnoreCase("mo");
    return language + (traditional ? "-hant" : "-hans");
}

juce::String displayLanguage()
{
    return juce::String::fromUTF8(localization::environmentLanguageTag().c_str());
}

juce::File translationFile(const juce::String& name, const juce::String& code)
{
    const auto folder = name.replaceCharacter(':', ' ');
    const auto file = name.removeCharacters(" :");
    // For the name "A:B" and code "de" this gives folder "A B" and file "AB_de.loc".
    const auto relative = "Velk Digital/" + folder + "/Localization/" + file + "_" + code + ".loc";
    const juce::File roots[] = {xdgFolder("XDG_DATA_HOME", ".local/share"), juce::File("/usr/local/share"),
                                juce::File("/usr/share")};
    // The user's own data folder comes first, so a file there wins over a system-wide one.
    for (const auto& root : roots)
        if (const auto candidate = root.getChildFile(relative); candidate.existsAsFile())
            return candidate;
    return roots[0].getChildFile(relative);
}

bool installTranslations(const juce::File& file)
{
    if (file.existsAsFile())
    {
        // The size is checked before reading, so an oversized file is never loaded into memory.
        if (file.getSize() > maximumTranslationFileSize)
            std::cerr << "Translation file too large, left untranslated: " << file.getFullPathName() << std::endl;
        else
        {
            juce::String text;
            if (juce::FileInputStream in(file); in.openedOk())
                text = in.readEntireStreamAsString();
            if (text.isNotEmpty())
            {
                // The framework takes ownership of the mappings, hence the release().
                juce::LocalisedStrings::setCurrentMappings(localization::readTranslations(text).release());
                return true;
            }
        }
    }
    // A missing, oversized, unopened or empty file ends here; clearing the mappings keeps a
    // previously installed language from staying active.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    return false;
}

void installTranslationHook()
{
    // The current mappings are looked up on each call, so the hook need not be set again after a
    // language change.
    localization::initTranslation([](const std::string& text) {
        return juce::translate(juce::String::fromUTF8(text.c_str())).toStdString();
    });
}

juce::File settingsFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config").getChildFile("Velk Digital");
}
} // namespace velk::pluginlanguage
