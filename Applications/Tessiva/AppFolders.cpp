/*
 * Works out the per-user and shared folders and creates folders on request. The lookups return
 * paths without creating anything or promising that they exist; makeFolder is the one function
 * here that writes to the disk. musicFolder builds on configHome, and sharedDataFile on dataHome.
 */
#include "Applications/Tessiva/AppFolders.h"

namespace velk::appfolders
{
namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File fromEnvironment(const char* variable, const char* fallback)
{
    // An unset variable gives empty text, which fails the test below. The slash test also turns
    // away "~/x", which JUCE counts as absolute.
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});
    // Only an absolute path counts, as the base directory rules say.
    if (juce::File::isAbsolutePath(value) && value.startsWithChar('/'))
        return juce::File(value);
    return home().getChildFile(fallback);
}
} // namespace

juce::File configHome()
{
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

juce::File dataHome()
{
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

juce::File cacheHome()
{
    return fromEnvironment("XDG_CACHE_HOME", ".cache");
}

juce::File musicFolder()
{
    juce::StringArray lines;
    // A missing file leaves no lines, and the loop falls through to the default.
    configHome().getChildFile("user-dirs.dirs").readLines(lines);
    for (auto line : lines)
    {
        line = line.trim();
        if (!line.startsWith("XDG_MUSIC_DIR="))
            continue;
        // For example, a value of "$HOME/Audio" in quotes loses them here, and substring(5) then
        // keeps "/Audio" to follow the home path.
        auto value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        if (value.startsWith("$HOME"))
            value = home().getFullPathName() + value.substring(5);
        if (value.startsWithChar('/'))
            return juce::File(value);
    }
    return home().getChildFile("Music");
}

juce::File sharedDataFile(const juce::String& relative)
{
    const juce::File roots[] = {dataHome(), juce::File("/usr/local/share"), juce::File("/usr/share")};
    for (const auto& root : roots)
    {
        const auto file = root.getChildFile("Velk Digital/Tessiva").getChildFile(relative);
        if (file.exists())
            return file;
    }
    // Callers get a path even when nothing was found, so they have to test it themselves, as
    // installTranslation does.
    return roots[0].getChildFile("Velk Digital/Tessiva").getChildFile(relative);
}

bool makeFolder(const juce::File& folder, juce::String& error)
{
    if (folder.isDirectory())
        return true;
    const auto result = folder.createDirectory();
    if (result.wasOk() && folder.isDirectory())
        return true;
    error = "Cannot make the folder " + folder.getFullPathName() +
            (result.failed() ? ": " + result.getErrorMessage() : juce::String());
    return false;
}
} // namespace velk::appfolders
