#pragma once

// Detached Ed25519 signatures over bytes in memory.

#include <string_view>

namespace velk::updates
{
// Whether `signature` (64 raw bytes) is a valid Ed25519 signature of `bytes`
// by the PEM public key; false for a key of another kind or that cannot be read.
bool verifyEd25519(std::string_view bytes, std::string_view signature, std::string_view publicKeyPem);
} // namespace velk::updates
