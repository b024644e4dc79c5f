#include "installer/backend/updater/Version.h"

#include <cctype>

namespace velk::installer
{
namespace
{
bool allDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string withoutLeadingZeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return std::string(digits);
}

// Numbers of any length, compared by value.
int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::vector<std::string_view> split(std::string_view text, char at)
{
    std::vector<std::string_view> parts;
    for (;;)
    {
        const auto found = text.find(at);
        parts.push_back(text.substr(0, found));
        if (found == std::string_view::npos)
            return parts;
        text.remove_prefix(found + 1);
    }
}

bool isPieceChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '~';
}
} // namespace

std::optional<Version> parseVersion(std::string_view text)
{
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    std::string_view build;
    if (const auto plus = text.find('+'); plus != std::string_view::npos)
    {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        for (const auto piece : split(build, '.'))
        {
            if (piece.empty())
                return std::nullopt;
            for (const char c : piece)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                    return std::nullopt;
        }
    }
    size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    // The numbers end at the last digit before the pre-release part.
    Version version;
    for (const auto number : split(text.substr(0, end), '.'))
    {
        if (!allDigits(number))
            return std::nullopt;
        version.numbers.push_back(withoutLeadingZeros(number));
    }
    while (version.numbers.size() < 3)
        version.numbers.push_back("0");
    std::string_view rest = text.substr(end);
    if (rest.empty())
        return version;
    if (rest.front() == '-')
    {
        rest.remove_prefix(1);
        if (rest.empty())
            return std::nullopt;
    }
    else if (!std::isalpha(static_cast<unsigned char>(rest.front())) && rest.front() != '~')
        return std::nullopt;
    for (const auto piece : split(rest, '.'))
    {
        if (piece.empty())
            return std::nullopt;
        for (const char c : piece)
            if (!isPieceChar(c))
                return std::nullopt;
        version.preRelease.emplace_back(piece);
    }
    return version;
}

int compareVersions(const Version& a, const Version& b)
{
    const size_t common = std::min(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < common; ++i)
        if (const int c = compareNumbers(a.numbers[i], b.numbers[i]); c != 0)
            return c;
    const auto& longer = a.numbers.size() > b.numbers.size() ? a.numbers : b.numbers;
    for (size_t i = common; i < longer.size(); ++i)
        if (longer[i] != "0")
            return &longer == &a.numbers ? 1 : -1;

    if (a.preRelease.empty() != b.preRelease.empty())
        return a.preRelease.empty() ? 1 : -1;
    const size_t pieces = std::max(a.preRelease.size(), b.preRelease.size());
    for (size_t i = 0; i < pieces; ++i)
    {
        const bool hasA = i < a.preRelease.size(), hasB = i < b.preRelease.size();
        if (!hasA || !hasB)
        {
            // A missing piece is below a number and above a text.
            const auto& present = hasA ? a.preRelease[i] : b.preRelease[i];
            const int missingSide = allDigits(present) ? -1 : 1;
            return hasA ? -missingSide : missingSide;
        }
        const auto& x = a.preRelease[i];
        const auto& y = b.preRelease[i];
        const bool nx = allDigits(x), ny = allDigits(y);
        int c = 0;
        if (nx && ny)
            c = compareNumbers(withoutLeadingZeros(x), withoutLeadingZeros(y));
        else if (nx != ny)
            c = nx ? -1 : 1;
        else
            c = x < y ? -1 : x > y ? 1 : 0;
        if (c != 0)
            return c;
    }
    return 0;
}
} // namespace velk::installer
