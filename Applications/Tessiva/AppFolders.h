#pragma once

// Where the editor keeps its files, after the XDG base-directory rules.

#include <juce_core/juce_core.h>

namespace velk::appfolders
{
// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when absolute, else
// ~/.config, ~/.local/share, ~/.cache.
juce::File configHome();
juce::File dataHome();
juce::File cacheHome();
// XDG_MUSIC_DIR of user-dirs.dirs in the config home, else ~/Music.
juce::File musicFolder();
// The first existing "Velk Digital/Tessiva/<relative>" under the data home,
// /usr/local/share and /usr/share; the data home's when none exists.
juce::File sharedDataFile(const juce::String& relative);
// Makes the folder with its parents; false with a message naming it.
bool makeFolder(const juce::File& folder, juce::String& error);
} // namespace velk::appfolders
