#pragma once

// The settings laid into the program: config/config.json, overridden member
// by member by config/config.local.json, and the model list
// config/aimodels.json. The configuration folder on the disk.

#include "installer/backend/model/Records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::installer
{
struct AiModel
{
    std::string name;
    std::string fileName;
};

// A laid-in file by name ("config/config.json"); nothing when absent.
std::optional<std::string_view> laidInFile(std::string_view name);

// The text of config/config.local.json: the laid-in file in a release build;
// a test build reads the file named by VELK_INSTALLER_LOCAL_CONFIG instead.
// Defined by the program's build (one of two small libraries).
std::optional<std::string> localConfigText();

// The value when the member exists with that type; "" or false otherwise.
std::string getConfigText(const std::string& key);
bool getConfigBool(const std::string& key);

std::optional<AiModel> getModelFile(const std::string& fileName);
std::vector<File> getAiModelFiles();

// $XDG_CONFIG_HOME (default ~/.config) and the last element of the program's
// own path, links resolved.
std::string getConfigDir();
// The user's configuration folder alone.
std::string userConfigFolder();
} // namespace velk::installer
