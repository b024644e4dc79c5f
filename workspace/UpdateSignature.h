#pragma once

// Detached Ed25519 signatures of downloaded update files.

#include "workspace/UpdateFeed.h"

#include <juce_core/juce_core.h>

namespace velk::updates
{
// The settings value holding the PEM public key that update files must be
// signed with; without it the built-in key of the maker is used.
inline constexpr const char* publicKeySetting = "UPDATE-PUBLIC-KEY";

// The maker's built-in public key (PEM).
const char* builtInPublicKey();

// Signatures are 64 raw bytes, fetched from the file's address + ".sig".
inline constexpr int signatureSize = 64;

// Whether the regular file (not a link) carries a valid Ed25519 signature of
// its whole content by the PEM public key. `checked` receives the identity
// of the file that was read, so the caller can make sure it opens that file.
bool verifyFileSignature(const juce::File& file, const juce::MemoryBlock& signature, const juce::String& publicKeyPem,
                         FileIdentity& checked);
} // namespace velk::updates
