#pragma once

// Plug-in folders for scans that must find exactly one plug-in: Debian's LV2
// amplifier (a link to its installed bundle), and an empty folder for the
// other format.

#include <juce_core/juce_core.h>

#include <filesystem>

namespace velk::shelltest
{
struct PluginFolders
{
    juce::File lv2, none;
    // Why the folders could not be made; empty when they stand.
    juce::String problem;
};

inline PluginFolders amplifierFolders(const std::filesystem::path& where)
{
    PluginFolders folders{juce::File((where / "lv2").string()), juce::File((where / "no-plugins").string()), {}};
    const juce::File bundle("/usr/lib/lv2/amp-swh.lv2");
    if (!bundle.isDirectory())
        folders.problem = "swh-lv2 is not installed";
    else if (!folders.lv2.createDirectory() || !folders.none.createDirectory()
             || !bundle.createSymbolicLink(folders.lv2.getChildFile("amp-swh.lv2"), true))
        folders.problem = "cannot make the plug-in folders in " + juce::String(where.string());
    return folders;
}
} // namespace velk::shelltest
