#include "installer/backend/util/Json.h"

#include <algorithm>
#include <cctype>

namespace velk::installer
{
namespace
{
const Json& nullJson()
{
    static const Json value;
    return value;
}

// The deepest nesting of arrays and objects, counted outside strings; stops
// as soon as the limit is passed.
bool nestingWithin(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

template <typename J>
std::string escapeMarkup(const J& value)
{
    const auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    // <, > and & appear only inside strings in JSON text.
    for (const char c : text)
    {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}
} // namespace

std::optional<Json> parseBounded(std::string_view text, std::string& error)
{
    if (text.size() > maxBodyBytes)
    {
        error = "the reply is larger than " + std::to_string(maxBodyBytes) + " bytes";
        return std::nullopt;
    }
    if (!nestingWithin(text, maxNesting))
    {
        error = "the reply nests deeper than " + std::to_string(maxNesting) + " levels";
        return std::nullopt;
    }
    try
    {
        return Json::parse(text.begin(), text.end());
    }
    catch (const Json::exception& e)
    {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<Json> parseBounded(std::string_view text)
{
    std::string ignored;
    return parseBounded(text, ignored);
}

std::string textOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<int64_t> integerOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX))
        return static_cast<int64_t>(it->get<uint64_t>());
    return std::nullopt;
}

const Json& objectOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : nullJson();
}

const Json& arrayOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : nullJson();
}

const Json& pathOf(const Json& object, std::initializer_list<const char*> keys)
{
    const Json* at = &object;
    for (const char* key : keys)
    {
        if (!at->is_object())
            return nullJson();
        const auto it = at->find(key);
        if (it == at->end())
            return nullJson();
        at = &*it;
    }
    return *at;
}

std::string dumpSafe(const Json& value)
{
    return escapeMarkup(value);
}

std::string dumpSafe(const OrderedJson& value)
{
    return escapeMarkup(value);
}

bool isWebAddress(std::string_view address)
{
    std::string lower(address.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    size_t rest = 0;
    if (lower.rfind("https://", 0) == 0)
        rest = 8;
    else if (lower.rfind("http://", 0) == 0)
        rest = 7;
    else
        return false;
    if (address.size() <= rest)
        return false;
    const char first = address[rest];
    if (first == '/' || first == '?' || first == '#')
        return false;
    // No blanks or control characters, which would end the address early.
    return std::none_of(address.begin(), address.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}
} // namespace velk::installer
