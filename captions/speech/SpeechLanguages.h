#pragma once

// The languages the recogniser accepts: 99 pairs of code and English
// name, "en" first, in the recogniser's own order.

#include <string>
#include <utility>
#include <vector>

namespace velk::editing
{
const std::vector<std::pair<std::string, std::string>>& speechLanguages();
} // namespace velk::editing
