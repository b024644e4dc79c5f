// Help pages and the copyright line.

#include "Applications/Tessiva/AppFolders.h"
#include "Applications/Tessiva/BaseApplication.h"
#include "core/LanguageCode.h"
#include "ui/widgets/WidgetSupport.h"

#ifndef VELK_COMPANY_NAME
#define VELK_COMPANY_NAME "Velk Digital"
#endif

namespace velk
{
// Builds the path without checking that the page exists: "de" gives Help/de/index.html. The caller
// has to test it.
juce::File BaseApplication::getHelpFile(const juce::String& languageCode) const
{
    return appfolders::sharedDataFile("Help/" + languageCode + "/index.html");
}

void BaseApplication::showHelp()
{
    const auto code = juce::String::fromUTF8(editing::properties::getLanguageCode().c_str());
    auto page = getHelpFile(code);
    // An empty code would leave the language folder out of the path, so it takes the English page
    // as a missing translation does.
    if (code.isEmpty() || !page.exists())
        page = getHelpFile("en");
    widgets::openWithDesktop(page.getFullPathName());
}

juce::String BaseApplication::getCopyrightInfo()
{
    return juce::String::fromUTF8("\xc2\xa9 " VELK_BUILD_YEAR " " VELK_COMPANY_NAME ". ") +
           widgets::tr("All rights reserved.");
}
} // namespace velk
