#pragma once

// Version texts of the manager's version list: "v1.2", "1.3.0-beta.2+b7".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::installer
{
struct Version
{
    std::vector<std::string> numbers; // decimal, leading zeros removed, at least three
    std::vector<std::string> preRelease;
};

// An optional "v", dot-separated numbers (completed with zeros to three), an
// optional pre-release ("-" and pieces starting with a digit, or an optional
// "-" and pieces starting with a letter, "-" or "~") and optional "+" build
// data. Nothing for any other text.
std::optional<Version> parseVersion(std::string_view text);

// Below zero, zero or above zero as a is older than, equal to or newer than b.
// Extra numeric segments count only when one is not zero; no pre-release is
// newer than any; pre-release pieces: numbers by value, a number below a
// text, texts in byte order, a missing piece below a number and above a text.
int compareVersions(const Version& a, const Version& b);
} // namespace velk::installer
