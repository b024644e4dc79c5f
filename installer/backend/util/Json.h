#pragma once

// JSON from outside: bounded parsing and member reads in which a member of
// the wrong type counts as absent.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::installer
{
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Replies and files larger than this are refused unread.
constexpr size_t maxBodyBytes = size_t(8) << 20;
// Arrays and objects nested deeper than this are refused before parsing.
constexpr int maxNesting = 64;

// The parsed value, or nothing with the reason in `error`.
std::optional<Json> parseBounded(std::string_view text, std::string& error);
std::optional<Json> parseBounded(std::string_view text);

// The member's value when it has the asked type, else the type's empty value.
std::string textOf(const Json& object, const char* key);
bool boolOf(const Json& object, const char* key);
std::optional<int64_t> integerOf(const Json& object, const char* key);
// The member when it is an object (or an array); a shared null otherwise.
const Json& objectOf(const Json& object, const char* key);
const Json& arrayOf(const Json& object, const char* key);
// Follows a path of object members; null when any step is missing.
const Json& pathOf(const Json& object, std::initializer_list<const char*> keys);

// One line of JSON with <, > and & written as \u003c, \u003e and \u0026, and
// bad UTF-8 replaced.
std::string dumpSafe(const Json& value);
std::string dumpSafe(const OrderedJson& value);

// True for an address whose scheme is http or https (letter case ignored)
// and that names a host.
bool isWebAddress(std::string_view address);
} // namespace velk::installer
