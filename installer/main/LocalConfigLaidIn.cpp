/*
 * Takes the local configuration from the file laid into the program, if present.
 */
#include "installer/backend/config/Config.h"

namespace velk::installer
{
std::optional<std::string> localConfigText()
{
    if (const auto laidIn = laidInFile("config/config.local.json"))
        return std::string(*laidIn);
    return std::nullopt;
}
} // namespace velk::installer
