#pragma once

// The global editing settings that the engine's windows read and write (the
// application's one settings container).

#include "core/LanguageCode.h"

#include <string>

namespace velk::editing
{
namespace settings
{
constexpr int lastChainFolder = 3;       // string: the chain panels' folder
constexpr int autoCloseAfterProcess = 6; // bool, true when absent
constexpr int pluginSorting = 10;        // int, a PlugInMenuSorting
constexpr int outputVolume = 12;         // float, the output level in dB
} // namespace settings

// Arrangements of the plug-in menus.
enum PlugInMenuSorting : int
{
    formatCategoryManufacturer = 1,
    formatManufacturer = 2,
    formatCategory = 3
};

inline bool getAutoCloseAfterProcess()
{
    return properties::_gPropertiesContainer.getProperty<bool>(settings::autoCloseAfterProcess, true);
}

inline std::string getLastChainFolder()
{
    return properties::_gPropertiesContainer.getProperty<std::string>(settings::lastChainFolder, std::string());
}

inline int getPlugInMenuSorting()
{
    return properties::_gPropertiesContainer.getProperty<int>(settings::pluginSorting, formatManufacturer);
}
} // namespace velk::editing
