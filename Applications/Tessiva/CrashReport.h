#pragma once

// What happens when the editor dies of a fatal signal: the signal handler
// writes the back trace into a file prepared at start-up and starts the
// editor again as "Tessiva --crash-report <file> ...", which tells the user
// and opens a prepared crash-report mail; the crashed process then ends by
// SIGKILL.

#include <juce_core/juce_core.h>

namespace velk
{
class CrashHandler
{
public:
    // Installs the hook; throws when another handler is alive. The report
    // file goes into the folder (made private beforehand by the caller).
    CrashHandler(const juce::String& version, const juce::String& folder);
    virtual ~CrashHandler();

    // Facts known only after start-up, handed to the report: the language
    // code and the temporary folder.
    void setFacts(const juce::String& languageCode, const juce::String& temporaryFolder);

    const juce::String& getVersion() const { return version; }
    juce::String getReportFile() const;

    // The alert and the mail link for a back trace.
    static void sendReport(const juce::String& backTrace);
    // The mail link of a report (the body escaped as a query parameter).
    static juce::String makeReportLink(const juce::String& backTrace, const juce::String& version,
                                       const juce::String& languageCode, const juce::String& temporaryFolder);
    // The "--crash-report <file> <language> <temporary folder>" mode; false
    // when the arguments are not of that mode.
    static bool runReportMode(const juce::StringArray& arguments);

    static constexpr const char* option = "--crash-report";

private:
    juce::String version;
};

extern CrashHandler* g_crashHandler;
} // namespace velk
