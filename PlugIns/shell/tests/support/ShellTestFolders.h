#pragma once

// A fresh settings, data and cache folder for the shell's tests, named in
// the XDG variables a plug-in reads.

#include "core/tests/support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace velk::shelltest
{
// Makes <root>/config, data and cache under a new temporary folder and
// points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at them. The root
// is removed when the program ends (the plug-ins loaded read and write there
// until then).
inline juce::File makeTestFolders(const char* name)
{
    auto root = juce::File::createTempFile(name);
    root.createDirectory();
    testsupport::removeAtExit(root.getFullPathName().toStdString());
    for (const auto& [variable, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                        std::pair{"XDG_CACHE_HOME", "cache"}})
    {
        root.getChildFile(sub).createDirectory();
        ::setenv(variable, root.getChildFile(sub).getFullPathName().toRawUTF8(), 1);
    }
    return root;
}
} // namespace velk::shelltest
