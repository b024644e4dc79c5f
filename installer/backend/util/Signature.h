#pragma once

// Detached Ed25519 signatures of what the manager downloads: 64 raw bytes at
// the file's address followed by ".sig", by the maker's key (a PEM public key
// laid in with the configuration as "VDSigningPublicKey").

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::installer
{
inline constexpr size_t signatureSize = 64;

// Whether the signature is a valid Ed25519 signature of the bytes by the key.
bool verifySignature(std::string_view bytes, std::string_view signature, const std::string& publicKeyPem);

// The same for the whole content of a regular file (not a link).
bool verifyFileSignature(const std::string& path, std::string_view signature, const std::string& publicKeyPem);

// Fetches the signature at address + ".sig" into `signature`; false with the
// reason in `error` when there is none of the right size.
bool fetchSignature(const std::string& address, std::string& signature, std::string& error);

// Checks the downloaded file against the signature at its address + ".sig"
// with the configured key. Empty when it passes, else what the user is told.
std::string checkDownloadSignature(const std::string& path, const std::string& address);
} // namespace velk::installer
