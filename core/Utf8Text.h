#pragma once

// Text from outside as well-formed UTF-8.

#include <cstddef>
#include <string>

namespace velk::text
{
// The bytes as well-formed UTF-8: a byte that does not begin a well-formed
// sequence (overlong forms, surrogates and values beyond U+10FFFF included)
// becomes U+FFFD, and NUL bytes are dropped. Well-formed text without NUL
// bytes passes unchanged.
std::string wellFormedUtf8(const char* data, std::size_t size);
std::string wellFormedUtf8(const std::string& text);
} // namespace velk::text
