// The test build: config/config.local.json is the file named by
// VELK_INSTALLER_LOCAL_CONFIG, so that tests point the addresses at their
// own server. Release programs never link this.

#include "installer/backend/config/Config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velk::installer
{
std::optional<std::string> localConfigText()
{
    const char* path = std::getenv("VELK_INSTALLER_LOCAL_CONFIG");
    if (path == nullptr || path[0] == 0)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace velk::installer
